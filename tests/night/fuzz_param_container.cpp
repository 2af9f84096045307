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

#include "engine/param_container.h"
#include "tests/night/container_fuzz_input.h"
#include "tests/filters/param_fuzz_fixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfix::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_param_container_" + std::to_string(getpid()) + ".cfg";
  if (!fuzzfix::WriteContainerInput(data, size, path.c_str())) return 0;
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
