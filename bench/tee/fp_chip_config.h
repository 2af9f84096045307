// The benchmarks' start: a reset kit with the TA heap, the matcher double
// reporting matcher version 602, and the configuration set of a chip as the
// TA's initialisation fills it.
#pragma once

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tests/tee_cac/chip_config.h"

namespace fp_bench {

// 0 or the initialisation's error.
inline int32_t ResetWithChipConfig(uint16_t hwid) {
  tee_host::Reset("");
  fwk_malloc_init(0);
  return cac_test::InitChipConfig(hwid);
}

}  // namespace fp_bench
