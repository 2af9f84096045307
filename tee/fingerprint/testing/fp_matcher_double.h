// A scripted stand-in for the matcher library: it offers getIalgorithm,
// getIalgorithmVersion and algoConfigInit, the 21 entry points and the
// group word (0 at load and after a reset), returns
// what the script says, records every call, and counts calls that break the
// library's calling order. Templates are kept in a small pool so that tests
// can see leaks. Built like TA code (no C++ runtime), so it can stand in the
// TA image until the real library is linked.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/ialgorithm.h"

#define FP_MATCHER_DOUBLE_TEMPLATES 32
#define FP_MATCHER_DOUBLE_LOG 256
#define FP_MATCHER_DOUBLE_QUEUE 16

typedef struct {
  // Results of the direct entry points.
  int version;        // getIalgorithmVersion (602 by default)
  int get_result;     // getIalgorithm
  int config_result;  // algoConfigInit
  // Result of each slot that returns a plain status (0 by default).
  int32_t slot_result[IALGORITHM_SLOTS];
  // enrolAddImage statuses, consumed in order; 0 once the queue is empty.
  uint32_t add_status[FP_MATCHER_DOUBLE_QUEUE];
  uint32_t add_status_count;
  int32_t progress_step;        // progress gained per accepted image (10)
  algo_quality_t quality;       // written by enrolAddImage and getImageQuality
  int is_finger;                // isFingerJudge output
  int identify_index;           // identifyImage outputs
  int identify_score;
  uint32_t packed_size;         // templateGetPackedSize of every template (64)
  int update_updated;           // identifyUpdateTemplate: value of *updated
  uint32_t tape_bad_mask;       // antiTapeCrackCheck: entries marked bad
  float spoof_score;            // predictFingerSpoof output
  int enrol_start_fails;        // enrolStart returns NULL

  // What happened.
  uint32_t calls[IALGORITHM_SLOTS];
  uint32_t group_seen[IALGORITHM_SLOTS];    // the group word at each slot's last call
  uint8_t call_log[FP_MATCHER_DOUBLE_LOG];  // slot numbers in call order
  uint32_t call_log_count;
  uint32_t get_calls;
  uint32_t config_calls;
  algo_config_t last_config;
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
