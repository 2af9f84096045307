// The fingerprint benchmarks' HAL side: a 0x4E36 chip model on the sensor
// bus and the HAL's session on the TA image, over a storage directory of
// its own.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"
#include "tools/fp-demo/hal_session.h"

namespace fp_bench {

[[noreturn]] inline void Fail(const char* bench, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
  abort();
}

struct HalRig {
  fpsensor::ChipModel chip;
  fp_demo::HalSession hal{&chip};

  HalRig() : chip(Options()) {}
  static fpsensor::ChipOptions Options() {
    fpsensor::ChipOptions o;
    o.hw_id = 0x4E36;
    return o;
  }
};

// Resets the kit over a new storage directory under TMPDIR, attaches the
// chip and opens the session on the TA image (INIT, group 0 loaded).
inline void OpenHalRig(HalRig* rig, const char* bench) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fpbenchXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) Fail(bench, "no storage directory");
  tee_host::Reset(std::string(buf.data()) + "/storage");
  rig->chip.Attach();
  if (!rig->hal.Open(FP_TA_IMAGE)) Fail(bench, rig->hal.error());
}

}  // namespace fp_bench
