// The benchmarks' start: a reset kit with the TA heap, the matcher double
// reporting matcher version 602, and the configuration set of a chip as the
// TA's initialisation fills it.
#pragma once

#include <cstring>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"

namespace fp_bench {

// 0 or the initialisation's error.
inline int32_t ResetWithChipConfig(uint16_t hwid) {
  tee_host::Reset("");
  fwk_malloc_init(0);
  fp_matcher_double_reset();
  ialgorithm_t table;
  getIalgorithm(&table, sizeof table);
  const int version = 602;
  memcpy(algo_map_data() + ALGO_MAP_VERSION_OFFSET, &version, sizeof version);
  return fp_ta_config_init(hwid, 0);
}

}  // namespace fp_bench
