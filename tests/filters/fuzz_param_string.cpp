// libFuzzer target: the string reader of the parameter text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/filters/param_fuzz_fixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfix::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  fuzzfix::CFlow flow;
  flow.Initialize();
  int consumed = -1;
  if (flow.LoadParameterFromString(text.c_str(), &consumed)) {
    // What was used lies within the text.
    if (consumed < 0 || static_cast<size_t>(consumed) > size) __builtin_trap();
  }
  // Out-of-range values are refused, never stored.
  if (!fuzzfix::AllInRange(flow)) __builtin_trap();
  flow.Clear();
  return 0;
}
