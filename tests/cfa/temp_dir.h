// A scratch directory for files written by a test; removed with its
// contents when the test ends.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <deque>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TempDir {
 public:
  // Made under TMPDIR when it is set (the test runner gives each test its own
  // scratch tree), else under /tmp.
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cfa_test_XXXXXX";
    if (mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string p = path_ + "/" + name;
        if (unlink(p.c_str()) != 0) rmdir(p.c_str());  // an empty subdirectory
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  // Path of a file in the directory, as a writable C string for the image
  // operations.
  char* File(const std::string& name) {
    names_.push_back(path_ + "/" + name);
    return &names_.back()[0];
  }
  // Paths that open but are not regular files, as a reader of outside files
  // may be given them: an empty directory and a FIFO without a writer (whose
  // plain open for reading would block).
  std::vector<char*> NotRegularFiles() {
    char* dir = File("a_directory");
    char* fifo = File("a_fifo");
    mkdir(dir, 0700);
    mkfifo(fifo, 0600);
    return {dir, fifo};
  }
  // Names of what the directory holds, sorted (a writer leaves no temporary
  // file behind).
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
  std::deque<std::string> names_;  // stable addresses
};

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return (bool)out;
}

// Caps the size of files this process writes while it lives (writes past the
// cap fail with EFBIG instead of raising SIGXFSZ), to make a write fail part
// way through a regular file.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ = {};
  void (*handler_)(int) = SIG_DFL;
  bool ok_ = false;
};
