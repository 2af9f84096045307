// The configuration table of a chip, as initialisation fills it, with the
// matcher double reporting matcher version 602. For tests and benchmarks;
// needs no test framework.
#pragma once

#include <cstdint>
#include <cstring>

#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"

namespace cac_test {

// 0 or the initialisation's error.
inline int32_t InitChipConfig(uint16_t hwid) {
  fp_matcher_double_reset();
  ialgorithm_t table;
  getIalgorithm(&table, sizeof table);
  const int version = 602;
  memcpy(algo_map_data() + ALGO_MAP_VERSION_OFFSET, &version, sizeof version);
  return fp_ta_config_init(hwid, 0);
}

}  // namespace cac_test
