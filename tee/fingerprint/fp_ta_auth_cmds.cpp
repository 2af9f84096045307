// The end of an identification and the last identified id.
#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/fp_ifaa_api.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"

int32_t process_end_authenticate(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_end_authenticate";
  fp_respond(rsp, rsp_len, TCI_FP_CMD_END_AUTHENTICATE, 4);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  fp_identifyFinish();
  int32_t result = 0;
  // The post-CAC step of an identification that captured.
  if (fp_ta_config->cac_mode == 2 && fp_ta_state == FP_TA_STATE_IMAGE_READY) {
    result = fp_post_cac_tail(&fp_get_sensor_info()->capture_org_image);
  }
  if (int32_t r = fp_ta_state_require_session(kFn, 1)) return r;
  fp_ta_state_reset();
  return result;
}

int32_t process_get_last_identify_id(const void*, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_DBG, "fp_ta process_get_last_identify_id invoked.");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_GET_LAST_IDENTIFY_ID, 8);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  const uint32_t id = fp_sec_get_pass_id();
  fp_rsp_word(rsp, 1, id);
  fp_ta_log(FP_LOG_DBG, "fp_ta process_get_last_identify_id :0x%x", id);
  return 0;
}
