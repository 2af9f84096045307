// Helpers of the OpenCL engine tests: a scratch directory and small files.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Gives a test its own temporary directory, a file size query and a working directory change
// undone at scope end. The destructor removes the tree with whatever the test put there, so
// copying is disabled: two owners would delete the same path.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/ocl_test_XXXXXX";
    if (char* p = mkdtemp(tmpl)) path_ = p;
  }
  ~ScratchDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  bool Write(const std::string& name, const std::string& text) const {
    FILE* f = std::fopen(File(name).c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing comes first in the condition, so it happens even after a short write; buffered data
    // may fail to reach the disk only here.
    return std::fclose(f) == 0 && ok;
  }
  bool MakeDir(const std::string& name) const { return mkdir(File(name).c_str(), 0700) == 0; }

 private:
  static void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + "/" + name;
        struct stat st;
        // lstat does not follow links: a symlink to a directory is itself unlinked and its target
        // keeps its contents.
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          RemoveTree(full);
        } else {
          unlink(full.c_str());
        }
      }
      closedir(d);
    }
    rmdir(dir.c_str());
  }
  std::string path_;
};

// A failed stat gives -1, which tells a missing file from an empty one (0).
inline long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Runs the current directory elsewhere for the life of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof(buf)) != nullptr) saved_ = buf;
    ok_ = chdir(dir.c_str()) == 0;
  }
  ~ScopedChdir() {
    // saved_ is empty if getcwd failed; then there is nowhere to return to.
    if (!saved_.empty() && chdir(saved_.c_str()) != 0) std::perror("chdir");
  }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};
