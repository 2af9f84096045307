// Shared plumbing of the raw-file fuzz targets: the input goes to a scratch
// file (the readers take a path) and the readers' messages go nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

inline char* FuzzScratchFile() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/cfa_fuzz_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    path = tmpl;
    atexit([] { unlink(path.c_str()); });
  }
  return &path[0];
}

inline char* FuzzWriteInput(const uint8_t* data, size_t size) {
  char* path = FuzzScratchFile();
  FILE* f = fopen(path, "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  return path;
}

inline void FuzzSilenceStdout() {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
}
