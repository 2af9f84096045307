// libFuzzer target: arbitrary bytes as a BMP file, read by the colour and the
// gray reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/images/images.h"

namespace {

volatile unsigned g_sink;

std::string& ScratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_bmp_XXXXXX";
    int fd = mkstemp(&p[0]);
    if (fd >= 0) close(fd);
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string& path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  CBGRImage colour;
  if (colour.LoadBitmapFile(&path[0]) && colour.m_nWidth > 0) {
    // Touch every sample the reader claims to have filled.
    unsigned sum = 0;
    for (long long i = 0; i < (long long)colour.m_nWidth * colour.m_nHeight * 3; ++i)
      sum += colour.m_pData[i];
    g_sink = sum;
  }
  CGrayImage gray;
  gray.LoadBitmapFile(&path[0]);
  return 0;
}
