// The first steps of an enrolment as the HAL drives them: the enrol
// challenge, the token that authorises the enrolment, the finger wait and
// the finger-present query.
#include <string.h>

#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"

namespace {

constexpr uint32_t kMaxTokenSize = 256;

}  // namespace

int32_t process_pre_enroll(const void*, void* rsp, uint32_t* rsp_len) {
  if (rsp_len != nullptr) *rsp_len = 16;
  if (rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, p_void_rsp is null!", "process_pre_enroll");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_rsp_word(rsp, 0, FP_TCI_RSP_ID(TCI_FP_CMD_PRE_ENROLL));
  if (int32_t r = fp_ta_require_init("process_pre_enroll")) return r;
  uint64_t challenge = 0;
  const int32_t r = get_enrol_challenge(&challenge);
  memcpy(static_cast<uint8_t*>(rsp) + 8, &challenge, sizeof challenge);
  fp_ta_log(FP_LOG_DBG, "fp_ta changlleID: 0x%8x%8x", static_cast<uint32_t>(challenge >> 32),
            static_cast<uint32_t>(challenge));
  return r;
}

int32_t process_authorize_enrol(const void* cmd, void* rsp, uint32_t* rsp_len) {
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer is null!", "process_authorize_enrol");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint32_t length = fp_cmd_word(cmd, 1);
  if (length > kMaxTokenSize) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, HAT size is %d, max 256, oversize!",
              "process_authorize_enrol", static_cast<int>(length));
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  uint8_t token[kMaxTokenSize];
  memset(token, 0, sizeof token);
  memcpy(token, static_cast<const uint8_t*>(cmd) + 8, length);
  fp_respond(rsp, rsp_len, TCI_FP_CMD_AUTHORIZE_ENROL, 4);
  if (int32_t r = fp_ta_require_init("process_authorize_enrol")) return r;
  const int32_t r = authorize_enrol(token, length);
  if (r != 0) fp_ta_log(FP_LOG_ERR, "fp_ta Authorize Enrol failed:%d", static_cast<int>(r));
  return r;
}

int32_t process_wait_for_finger(const void* cmd, void* rsp, uint32_t* rsp_len) {
  if (rsp_len != nullptr) *rsp_len = 4;
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer is null!", "process_wait_for_finger");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_rsp_word(rsp, 0, FP_TCI_RSP_ID(TCI_FP_CMD_WAIT_FOR_FINGER));
  if (int32_t r = fp_ta_require_init("process_wait_for_finger")) return r;
  const int32_t mode = static_cast<int32_t>(fp_cmd_word(cmd, 1));
  if (fp_wait_finger_down(mode, nullptr, nullptr) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta ---- fpSensor wait for finger failed!----------");
    return FP_TA_ERR_SENSOR;
  }
  return 0;
}

int32_t process_check_finger_present(const void*, void* rsp, uint32_t* rsp_len) {
  fp_respond(rsp, rsp_len, TCI_FP_CMD_CHECK_FINGER_PRESENT, 8);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (int32_t r = fp_ta_require_init("process_check_finger_present")) return r;
  const uint16_t status = static_cast<uint16_t>(fp_check_finger_present());
  memcpy(static_cast<uint8_t*>(rsp) + 4, &status, sizeof status);
  return 0;
}
