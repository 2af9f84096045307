// libFuzzer target: the file reader of the parameter text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/filters/param_fuzz_fixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfix::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_param_file_" + std::to_string(getpid()) + ".txt";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  fuzzfix::CFlow flow;
  flow.Initialize();
  flow.LoadParameterFile(path.c_str());
  // Every value the reader stored lies within its range (it clamps).
  if (!fuzzfix::AllInRange(flow)) __builtin_trap();
  flow.Clear();
  return 0;
}
