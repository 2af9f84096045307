// What the matcher library expects of its matcher core: the start-up call
// reached through the call table, the 15 entry points of ialgorithm_t that
// are the core's own, and the head of its enrol session.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/ialgorithm.h"

// Every enrol session handle points at a record that begins with this head.
typedef struct {
  int8_t progress;  // 0 to 100; 100 = complete
} algo_enrol_session_head_t;

#ifdef __cplusplus
extern "C" {
#endif

// The core's start-up, made once per getIalgorithm; its result is
// getIalgorithm's.
int32_t algo_core_startup(void);
// Fills the core's slots 0 to 2 and 5 to 16 of the table; the others are the
// library's and are written after this call.
void algo_core_fill_slots(ialgorithm_t* table);

#ifdef __cplusplus
}
#endif
