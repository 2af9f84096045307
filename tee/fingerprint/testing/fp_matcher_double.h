// A scripted stand-in for the matcher core behind the matcher library: its
// start-up call and its entry points of ialgorithm_t (the library fills the
// others). It returns what the script says, records every call with the
// library's group word at that moment (the word is set to 0 at a reset), and
// counts calls that break the calling order. Templates are kept in a small pool so that tests
// can see leaks. Built like TA code (no C++ runtime), so it can stand in the
// TA image until the real library is linked.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/ialgorithm.h"

#define FP_MATCHER_DOUBLE_TEMPLATES 32
#define FP_MATCHER_DOUBLE_LOG 256
#define FP_MATCHER_DOUBLE_QUEUE 16

typedef struct {
  int startup_result;  // the core's start-up, getIalgorithm's result
  // Result of each slot that returns a plain status (0 by default).
  int32_t slot_result[IALGORITHM_SLOTS];
  // enrolAddImage statuses, consumed in order; 0 once the queue is empty.
  uint32_t add_status[FP_MATCHER_DOUBLE_QUEUE];
  uint32_t add_status_count;
  int32_t progress_step;        // progress gained per accepted image (10)
  algo_quality_t quality;       // written by enrolAddImage and getImageQuality
  int identify_index;           // identifyImage outputs
  // Non-zero: identifyImage finds the candidate unpacked from the template
  // with this serial (-1 when none holds it) instead of identify_index.
  uint32_t identify_serial;
  int identify_score;
  uint32_t packed_size;         // templateGetPackedSize of every template (64)
  int update_updated;           // identifyUpdateTemplate: value of *updated
  int enrol_start_fails;        // enrolStart returns NULL

  // What happened.
  uint32_t calls[IALGORITHM_SLOTS];
  uint32_t group_seen[IALGORITHM_SLOTS];    // the group word at each slot's last call
  uint8_t call_log[FP_MATCHER_DOUBLE_LOG];  // slot numbers in call order
  uint32_t call_log_count;
  uint32_t startup_calls;
  uint32_t contract_violations;
  uint32_t live_templates;
} fp_matcher_script_t;

#ifdef __cplusplus
extern "C" {
#endif

fp_matcher_script_t* fp_matcher_double_script(void);
// Back to the defaults: no calls, no templates, no session, group word 0.
void fp_matcher_double_reset(void);

#ifdef __cplusplus
}
#endif
