// What the tools do before their work: --help (or -h) anywhere on the
// command line asks for the usage, whole numbers of options are read, and an
// output directory is made with its parents.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tools {

inline bool HelpAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

// A whole decimal number from lo to hi and nothing after it.
inline bool ParseWhole(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || n < lo || n > hi) return false;
  *out = n;
  return true;
}

// Like mkdir -p: false when a directory on the way cannot be made.
inline bool MakeDirs(const std::string& path) {
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      const std::string at = path.substr(0, i);
      if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace tools
