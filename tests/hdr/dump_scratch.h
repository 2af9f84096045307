// Debug dumps of the HDR stages go to fixed relative paths: a test that
// turns them on works in a scratch directory with the dump folders the
// stages write into, and leaves nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/cfa/temp_dir.h"

namespace hdrtest {

class DumpScratch {
 public:
  explicit DumpScratch(std::initializer_list<const char*> folders) : folders_(folders.begin(), folders.end()) {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.File("")), 0);
    for (const std::string& d : folders_) mkdir(d.c_str(), 0700);
  }
  ~DumpScratch() {
    for (const std::string& d : folders_) {
      for (const std::string& name : Files(d)) unlink((d + "/" + name).c_str());
      rmdir(d.c_str());
    }
    EXPECT_EQ(chdir(saved_), 0);
  }
  DumpScratch(const DumpScratch&) = delete;
  DumpScratch& operator=(const DumpScratch&) = delete;

  static bool Has(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  // Names of the files in a folder.
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(dir);
    }
    return names;
  }

 private:
  TempDir dir_;
  std::vector<std::string> folders_;
  char saved_[4096];
};

}  // namespace hdrtest
