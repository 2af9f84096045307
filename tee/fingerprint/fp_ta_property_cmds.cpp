// Run-time properties and feature switches, version and TEE information,
// the fixed answers about tokens and the authenticator version, and the
// reserved and unsupported command ids.
#include <string.h>

#include "tee/fingerprint/fp_ifaa_api.h"
#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

constexpr uint32_t kPropEngineerEnrol = 13;
constexpr uint32_t kPropCacMode = 14;
constexpr uint32_t kPropCaptureThresholds = 15;
constexpr uint32_t kPropThresholdRecovery = 16;
constexpr uint32_t kPropLogLevel = 18;
constexpr uint32_t kPropConfigQuery = 19;
// Divides the tags that SetProperty does not handle itself: from this value up they go to the
// matcher, below it to the sensor.
constexpr uint32_t kPropMatcherFirst = 0x8000;

// Outside the engineering build the log stops at INFO: DBG lines print token
// fields and challenges.
constexpr uint8_t kMaxShippedLogLevel = FP_LOG_INFO;
constexpr uint32_t kMaxEnrolSamples = 32;
// Ten minutes, the longest enrolment challenge lifetime that TA_CONFIG may set.
constexpr uint32_t kMaxChallengeExpireMs = 600000;

// A zero-filled text field of `size` bytes holding at most size - 1 characters.
void PutText(uint8_t* field, uint32_t size, const char* text) {
  // Cleared before the null check, so a missing text gives an all-zero field and no old bytes of
  // the response buffer remain in it.
  memset(field, 0, size);
  if (text == nullptr) return;
  size_t n = strlen(text);
  // A 40-character text in a 32-byte field is cut to 31 characters, which leaves the last byte
  // zero as terminator.
  if (n > size - 1) n = size - 1;
  memcpy(field, text, n);
}

// Works in two stages. Tags handled in the switch touch only the configuration or a global and
// return from there, so they need no initialised service. The other tags fall through to the guard
// below and then reach the sensor or the matcher. The result goes to the client in the response,
// not as the handler's own result.
int32_t SetProperty(uint32_t tag, uint32_t value) {
  fp_ta_config_table* cfg = fp_ta_config;
  switch (tag) {
    case kPropEngineerEnrol:
      if (!FP_TA_ENGINEERING) {
        fp_ta_log(FP_LOG_ERR, "fp_ta engineer enrol mode refused: not an engineering build");
        return FP_TA_ERR_UNSUPPORTED_PROPERTY;
      }
      fp_ta_log(FP_LOG_ERR, "fp_ta engineer_enrol_mode = %d", static_cast<int>(value));
      fp_engineer_enrol_mode = value;
      return 0;
    case kPropCacMode:
      fp_ta_log(FP_LOG_INFO, "fp_ta Debug capture tool fp_config->cac_mode = %d",
                static_cast<int>(value));
      cfg->cac_mode = value;
      return 0;
    case kPropCaptureThresholds:
      // Two thresholds share one word: 0x1E28 gives quality 0x28 (40) and area 0x1E (30). The
      // upper 16 bits are ignored.
      cfg->capture_quality_threshold = value & 0xFF;
      cfg->capture_area_threshold = (value >> 8) & 0xFF;
      fp_ta_log(FP_LOG_INFO, "fp_ta capture_quality_threshold = %d, capture_area_threshold = %d",
                static_cast<int>(cfg->capture_quality_threshold),
                static_cast<int>(cfg->capture_area_threshold));
      return 0;
    case kPropLogLevel: {
      // Only the low byte counts, and it is taken before the cap: 0x103 becomes 3, which a release
      // build lowers to 2. A level of 0 silences fp_ta_log and both matcher log calls.
      uint8_t level = static_cast<uint8_t>(value);
      fp_ta_log(FP_LOG_ERR, "fp_ta set log level: %d", static_cast<int>(level));
      if (!FP_TA_ENGINEERING && level > kMaxShippedLogLevel) {
        fp_ta_log(FP_LOG_ERR, "fp_ta log level %d capped at %d", static_cast<int>(level),
                  static_cast<int>(kMaxShippedLogLevel));
        level = kMaxShippedLogLevel;
      }
      cfg->log_level = level;
      return 0;
    }
    case kPropConfigQuery: {
      // Only queries 1 and 2 have an answer; any other value keeps this error. The threshold
      // itself is returned in the place where other tags return a status.
      int32_t r = FP_TA_ERR_UNSUPPORTED_PROPERTY;
      if (value == 1) r = static_cast<int32_t>(cfg->enrollment_area_threshold);
      if (value == 2) r = static_cast<int32_t>(cfg->enrollment_quality_threshold);
      fp_ta_log(FP_LOG_ERR, "fp_ta SET_PROPERTY_CMD_GET_TA_CFG_INFO, value:%d, ret:%d",
                static_cast<int>(value), static_cast<int>(r));
      return r;
    }
    default:
      break;
  }
  // The rest reach the sensor or the matcher, which exist only while the
  // service is initialised.
  if (int32_t r = fp_ta_require_init("process_set_property")) return r;
  // Tag 16 lies below kPropMatcherFirst, so it must be caught before the range test or it would go
  // to the sensor. Once past the guard it answers 0 whatever the two matcher calls return.
  if (tag == kPropThresholdRecovery) {
    fp_ta_config_recovery();
    algoSetProperty(0x8001, 0);
    algoSetProperty(0x8002, 0);
    return 0;
  }
  // For example, tag 17 goes to the sensor and 0x8001 to the matcher.
  if (tag < kPropMatcherFirst) return fp_sensor_set_property(tag, value);
  return algoSetProperty(static_cast<int32_t>(tag), static_cast<int32_t>(value));
}

// Sets `field` from a TA_CONFIG word when it lies in [low, high]; otherwise
// keeps it and says so.
void SetBounded(const char* name, uint32_t* field, uint32_t value, uint32_t low, uint32_t high) {
  // Both limits are inclusive: with 1 to 32, a value of 32 is stored, while 0 and 33 leave the old
  // setting in place.
  if (value < low || value > high) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s %u out of range %u to %u, ignored", name, value, low, high);
    return;
  }
  fp_ta_log(FP_LOG_INFO, "fp_ta %s, old:%d, new:%d.", name, static_cast<int>(*field),
            static_cast<int>(value));
  *field = value;
}

}  // namespace

// Separates two results: the return value says whether the command could be handled at all, and
// response word 1 carries the outcome of the property. An unknown property therefore still returns
// 0 here.
int32_t process_set_property(const void* cmd, void* rsp, uint32_t* rsp_len) {
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, p_void_cmd is null!", "process_set_property");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_DBG, "fp_ta process_set_property invoked.");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_SET_PROPERTY, 8);
  // Word 0 of a command is its id, so the tag is word 1 and the value word 2.
  const int32_t r = SetProperty(fp_cmd_word(cmd, 1), fp_cmd_word(cmd, 2));
  fp_rsp_word(rsp, 1, static_cast<uint32_t>(r));
  fp_ta_log(FP_LOG_DBG, "fp_ta process_set_property exit. ret:%d", static_cast<int>(r));
  return 0;
}

// Changes only the configuration and so does not ask for an initialised service. The three
// switches in words 1 to 3 are stored as they come; the sample count and the challenge lifetime
// are range-checked, and one out of range is skipped without failing the command.
int32_t process_config_ta_feature(const void* cmd, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_DBG, "fp_ta process_config_ta_feature invoked.");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_TA_CONFIG, 4);
  if (cmd == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_ta_config_table* cfg = fp_ta_config;
  const uint32_t same_finger = fp_cmd_word(cmd, 1);
  const uint32_t same_area = fp_cmd_word(cmd, 2);
  const uint32_t direction = fp_cmd_word(cmd, 3);
  fp_ta_log(FP_LOG_INFO, "fp_ta enrol same finger detect, old:%d, new:%d.",
            static_cast<int>(cfg->enrol_same_finger_detect), static_cast<int>(same_finger));
  fp_ta_log(FP_LOG_INFO, "fp_ta enrol same area detect, old:%d, new:%d.",
            static_cast<int>(cfg->enrol_same_area_detect), static_cast<int>(same_area));
  fp_ta_log(FP_LOG_INFO, "fp_ta gesture_enable_direction, old:%d, new:%d.",
            static_cast<int>(cfg->gesture_enable_direction), static_cast<int>(direction));
  cfg->enrol_same_finger_detect = same_finger;
  cfg->enrol_same_area_detect = same_area;
  cfg->gesture_enable_direction = direction;
  const uint32_t following = fp_cmd_word(cmd, 4);
  fp_ta_log(FP_LOG_INFO, "fp_ta following_item_valid = %d", static_cast<int>(following));
  // Words 5 to 7 are read only when this marker is exactly 3. With any other value those three
  // settings stay as they are, though the switches above have already been stored.
  if (following == 3) {
    SetBounded("enr_samples", &cfg->enr_samples, fp_cmd_word(cmd, 5), 1, kMaxEnrolSamples);
    const uint32_t water = fp_cmd_word(cmd, 6);
    fp_ta_log(FP_LOG_INFO, "fp_ta verify_water_fp_enable, old:%d, new:%d.",
              static_cast<int>(cfg->verify_water_fp_enable), static_cast<int>(water));
    cfg->verify_water_fp_enable = water;
    SetBounded("enroll_challenge_expire_time", &cfg->enroll_challenge_expire_time,
               fp_cmd_word(cmd, 7), 1, kMaxChallengeExpireMs);
  } else {
    fp_ta_log(FP_LOG_INFO,
              "fp_ta following_item_valid:%d, no ini file, do not support ini configuration.",
              static_cast<int>(following));
  }
  // Dumped after all updates, so the log shows the settings in force, including those kept because
  // a new value was refused.
  fp_ta_config_dump();
  return 0;
}

int32_t process_get_version(const void*, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_DBG, "fp_ta process_get_version invoked.");
  // 68 bytes are the 4-byte id and two text fields of 32 bytes, at offsets 4 and 36.
  fp_respond(rsp, rsp_len, TCI_FP_CMD_GET_VERSION, 68);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  uint8_t* out = static_cast<uint8_t*>(rsp);
  PutText(out + 4, 32, FP_TA_VERSION_TEXT);
  PutText(out + 36, 32, FP_TA_DRIVER_VERSION_TEXT);
  return 0;
}

int32_t process_get_tee_info(const void*, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_DBG, "fp_ta process_get_tee_info invoked.");
  // 240 bytes are 60 words. Words 0 to 6 end at byte 28, three 64-byte texts follow at 28, 92 and
  // 156, and they end at byte 220, which is where word 55 starts. Changing a text's size moves all
  // the words after it.
  fp_respond(rsp, rsp_len, TCI_FP_CMD_GET_TEE_INFO, 240);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  // Must come before the sensor record is used: ReleaseService sets that pointer to null.
  if (int32_t r = fp_ta_require_init("process_get_tee_info")) return r;
  const fp_sensor_info_t* info = fp_get_sensor_info();
  const fp_ta_config_table* cfg = fp_ta_config;
  uint8_t* out = static_cast<uint8_t*>(rsp);
  fp_rsp_word(out, 1, info->revision_id);
  fp_rsp_word(out, 2, info->hw_id);
  fp_rsp_word(out, 3, info->sensor_id);
  for (uint32_t i = 4; i <= 6; ++i) fp_rsp_word(out, i, 1);  // storage, token, payment
  PutText(out + 28, 64, cfg->alg_name);
  PutText(out + 92, 64, fp_get_hd_version_name());
  PutText(out + 156, 64, FP_TA_BUILD_ID);
  fp_rsp_word(out, 55, cfg->enrol_same_finger_detect);
  fp_rsp_word(out, 56, cfg->enrol_same_area_detect);
  fp_rsp_word(out, 57, cfg->cac_mode);
  // Only the low byte is reported; counts accepted by TA_CONFIG, 1 to 32, pass unchanged.
  fp_rsp_word(out, 58, cfg->enr_samples & 0xFF);
  fp_rsp_word(out, 59, static_cast<uint32_t>(fp_algo_get_tee_flag()));
  return 0;
}

// Unlike the other answers here, this one has no response id in front: the 8 bytes are the two
// version words themselves.
int32_t process_get_authenticator_ver(const void*, void* rsp, uint32_t* rsp_len) {
  if (rsp_len != nullptr) *rsp_len = 8;
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  uint32_t record[2];
  fp_sec_get_authenticator_ver(record);
  memcpy(rsp, record, sizeof record);
  return 0;
}

// Reads nothing from the command and writes nothing to the response buffer; only the length is
// set.
int32_t process_set_auth_token_key(const void*, void*, uint32_t* rsp_len) {
  // The token key comes from the boot seed; nothing the normal world sends
  // replaces it.
  if (rsp_len != nullptr) *rsp_len = 8;
  return 0;
}

// Accepts the command without effect. The id is read just for the log, with -1 standing for a null
// command.
int32_t process_cmd_reserved(const void* cmd, void*, uint32_t*) {
  fp_ta_log(FP_LOG_INFO, "fp_ta %s invoked, cmd id: %d, it's empty reserved.",
            "process_cmd_reserved", cmd != nullptr ? static_cast<int>(fp_cmd_word(cmd, 0)) : -1);
  return 0;
}

// Echoes the id found in the command, since no fixed id fits here. The error is the handler's own
// result, whereas process_set_property places the same code inside its response.
int32_t process_unsupport_cmd(const void* cmd, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_INFO, "fp_ta process_unsupport_cmd invoked.");
  if (cmd != nullptr) fp_respond(rsp, rsp_len, fp_cmd_word(cmd, 0), 4);
  return FP_TA_ERR_UNSUPPORTED_PROPERTY;
}
