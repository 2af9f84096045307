/*
 * Holds the service's single set of shared state and hands out pointers to it, so a change one
 * command handler makes is seen by the next without a copy. The two sensor records are only
 * pointers here, swapped by their setters and left alone by the context reset, as is the candidate
 * list.
 */
#include "tee/fingerprint/fp_ta_context.h"

#include <string.h>

#include "tee/fingerprint/fp_ta_log.h"

namespace {

fp_sensor_info_t* g_sensor_info = nullptr;
fp_sensor_info_t* g_ext_sensor_info = nullptr;
fp_db_context_t g_db_context;
fp_candidate_list_t g_candidates = {0, {-1, -1, -1, -1, -1}, 1};

}  // namespace

int32_t fp_update_index = -1;
uint32_t fp_last_matched_fid = 0xFFFFFFFFu;

fp_sensor_info_t* fp_get_sensor_info(void) { return g_sensor_info; }
fp_sensor_info_t* fp_get_ext_sensor_info(void) { return g_ext_sensor_info; }
void fp_set_sensor_info(fp_sensor_info_t* info) { g_sensor_info = info; }
void fp_set_ext_sensor_info(fp_sensor_info_t* info) { g_ext_sensor_info = info; }
fp_db_context_t* fp_get_db_context(void) { return &g_db_context; }
fp_candidate_list_t* fp_get_candidate_list(void) { return &g_candidates; }
int fp_capture_since_identify(void) { return g_db_context.capture_since_identify != 0 ? 1 : 0; }
void fp_set_capture_since_identify(int made) {
  g_db_context.capture_since_identify = made != 0 ? 1u : 0u;
}

void fp_match_result_reset(fp_match_result_t* match) {
  fp_ta_log(FP_LOG_DBG, "fp_ta %s", "fp_match_result_reset");
  if (match == nullptr) return;
  match->time_ms = FP_TIME_NONE;
  match->fid32 = 0;
  memset(match->fid, 0, sizeof match->fid);
}

// The zero fill also drops the db pointer without releasing what it points to. Fields whose empty
// value is not zero are set after the fill.
void fp_db_context_reset(void) {
  memset(&g_db_context, 0, sizeof g_db_context);
  g_db_context.active_group_id = FP_ACTIVE_GROUP_NONE;
  g_db_context.capture_time_ms = FP_TIME_NONE;
  fp_match_result_reset(&g_db_context.match_result);
  fp_update_index = -1;
  fp_last_matched_fid = 0xFFFFFFFFu;
}
