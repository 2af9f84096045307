// libFuzzer target: the parameter-file container reader, both forms. Inputs
// whose first byte is odd are wrapped into an enciphered container, so the
// deciphered text reaches the string reader as often as the plain file
// reaches the file reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "night/param_container.h"
#include "tests/filters/param_fuzz_fixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfix::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_param_container_" + std::to_string(getpid()) + ".cfg";
  std::vector<unsigned char> file(data, data + size);
  if (size > 0 && (data[0] & 1) != 0) {
    std::vector<unsigned char> body(data + 1, data + size);
    const size_t whole = body.size() - body.size() % 8;
    if (whole >= 8) {
      char* p = reinterpret_cast<char*>(body.data());
      Using_DES(p, p, static_cast<long>(whole), 9, DES_PARA_KEY, false);
    }
    file.assign({1, 2, 3, 4});
    file.resize(fuse_night::kContainerHeaderSize, 0);
    file.insert(file.end(), body.begin(), body.end());
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  fuzzfix::CFlow flow;
  flow.Initialize();
  char version[fuse_night::kCfgVersionSize];
  std::memset(version, 'x', sizeof version);
  std::strcpy(version, "0.0.0.0");
  fuse_night::LoadParameterContainer(&flow, path.c_str(), version);
  // The version text stays terminated within its buffer, and every stored
  // value lies within its range.
  if (std::memchr(version, '\0', sizeof version) == nullptr) __builtin_trap();
  if (!fuzzfix::AllInRange(flow)) __builtin_trap();
  flow.Clear();
  return 0;
}
