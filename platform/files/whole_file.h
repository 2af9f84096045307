// Reading and writing whole files given by outside paths, as every reader and
// writer of pictures, raw frames, parameter text and dumps does.
//
// Reading: only a regular file is opened (a directory opens for reading, a
// FIFO blocks the open and has no length), and its length comes from fstat,
// so that sizes are checked against what the file holds before anything is
// allocated.
//
// Writing: the data goes to a temporary file beside the target, which is
// renamed over it only once every byte was written, flushed and closed; a
// failed write leaves the target as it was and no temporary behind. An
// existing target that is not a regular file (a device such as /dev/null or
// /dev/full, a FIFO, a symbolic link) is written in place, with the same
// checks of every write, the flush and the close.
//
// Header only: each library that uses it carries its own copy.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuse_files {

// Opens `path` for reading with stdio `mode` ("rb" or "rt"). Returns null for
// a missing path, anything that is not a regular file, or an open failure;
// otherwise the stream, with the file's length in *length.
inline FILE* OpenRegularFile(const char* path, const char* mode, long long* length) {
  if (path == nullptr) return nullptr;
  // Non-blocking, so that a FIFO without a writer does not hang the open.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<long long>(st.st_size);
  return f;
}

// Owns a stream from OpenRegularFile.
class RegularFile {
 public:
  RegularFile(const char* path, const char* mode) { f_ = OpenRegularFile(path, mode, &length_); }
  ~RegularFile() {
    if (f_ != nullptr) std::fclose(f_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  FILE* get() const { return f_; }
  // Bytes in the file when it was opened.
  long long length() const { return length_; }

 private:
  long long length_ = 0;
  FILE* f_ = nullptr;
};

// A whole-file writer: open, write through get(), then Commit(). Dropping it
// without a successful Commit() leaves the target untouched.
class WholeFileWriter {
 public:
  // `mode` is the stdio mode of the stream ("wb" or "wt"); a new file gets
  // `permissions` under the process's umask, as open(2) gives them, and a
  // replaced file keeps its own.
  WholeFileWriter(const char* path, const char* mode, mode_t permissions = 0666) {
    if (path == nullptr || path[0] == '\0') {
      error_ = ENOENT;
      return;
    }
    const size_t n = std::strlen(path);
    if (n + kSuffixChars + 1 > sizeof target_) {  // no room for the temporary name
      error_ = ENAMETOOLONG;
      return;
    }
    std::memcpy(target_, path, n + 1);
    struct stat st;
    const bool exists = ::lstat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      // Not a file to replace: a device, a FIFO or a link is written in place.
      f_ = std::fopen(path, mode);
      if (f_ == nullptr) error_ = errno;
      return;
    }
    // A fresh name beside the target, created exclusively.
    unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                         reinterpret_cast<uintptr_t>(this);
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::snprintf(temp_, sizeof temp_, "%s.%0*lx", path, kSuffixChars - 1,
                    (seed >> 24) & 0xffffffful);
      fd = ::open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      error_ = errno;
      temp_[0] = '\0';
      return;
    }
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    f_ = ::fdopen(fd, mode);
    if (f_ == nullptr) {
      error_ = errno;
      ::close(fd);
      ::unlink(temp_);
      temp_[0] = '\0';
    }
  }
  ~WholeFileWriter() { Abandon(); }
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  FILE* get() const { return f_; }

  // Writes n bytes through the stream; false (the errno kept for error())
  // when they did not all go through.
  bool Write(const void* data, size_t n) {
    if (f_ == nullptr) return false;
    errno = 0;
    if (n == 0 || std::fwrite(data, 1, n, f_) == n) return true;
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    return false;
  }

  // True when every write went through, the stream flushed and closed, and
  // the file is in place under its name. On false the target is as it was
  // (or, written in place, holds what reached it) and no temporary is left.
  bool Commit() {
    if (f_ == nullptr) {
      if (error_ == 0) error_ = EINVAL;
      return false;
    }
    errno = 0;
    bool ok = std::fflush(f_) == 0 && std::ferror(f_) == 0;
    if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
    if (std::fclose(f_) != 0 && ok) {
      ok = false;
      error_ = errno;
    }
    f_ = nullptr;
    if (temp_[0] == '\0') return ok;
    if (ok && ::rename(temp_, target_) != 0) {
      ok = false;
      error_ = errno;
    }
    if (!ok) ::unlink(temp_);
    temp_[0] = '\0';
    return ok;
  }

  // The errno of the failure that made the file unwritable or Commit()
  // false (0 while nothing failed).
  int error() const { return error_; }

  // Drops what was written.
  void Abandon() {
    if (f_ != nullptr) {
      std::fclose(f_);
      f_ = nullptr;
    }
    if (temp_[0] != '\0') {
      ::unlink(temp_);
      temp_[0] = '\0';
    }
  }

 private:
  static constexpr int kSuffixChars = 8;  // ".%07lx"
  char target_[PATH_MAX] = {};
  char temp_[PATH_MAX] = {};  // empty when writing in place
  FILE* f_ = nullptr;
  int error_ = 0;
};

}  // namespace fuse_files
