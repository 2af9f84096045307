// Sensor diagnostics for the normal world's test tools: register reads, the
// board test, the finger-detect debug reads, sleep and wake, relative
// coordinates, the image quality and the image dimensions.
#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

// Bytes of a response from byte 8 on: what the message carries back.
constexpr uint32_t kDebugOutCapacity = FP_TCI_PAYLOAD_SIZE - 8;
// Bytes of a request from byte 8 on.
constexpr uint32_t kDebugInCapacity = FP_TCI_PAYLOAD_SIZE - 8;
// The sensor's debug commands.
constexpr int32_t kDebugFingerDetect = 41;
constexpr int32_t kDebugFingerStatus = 43;

void LogInvoked(const char* name) { fp_ta_log(FP_LOG_DBG, "fp_ta %s invoked.", name); }

// One of the sensor's debug reads: output length in word 1, output from
// byte 8.
int32_t SensorDebug(int32_t id, const uint8_t* in, uint32_t in_len, void* rsp, uint32_t* rsp_len) {
  uint32_t out_len = kDebugOutCapacity;
  uint8_t* out = static_cast<uint8_t*>(rsp) + 8;
  const int32_t r = fp_sensor_debug(id, in, in_len, out, &out_len);
  // A failed read reports no output.
  if (r != 0 || out_len > kDebugOutCapacity) out_len = 0;
  fp_rsp_word(rsp, 1, out_len);
  if (rsp_len != nullptr) *rsp_len = out_len + 8;
  return r;
}

// The start of a diagnostic with a request and a response: logs the
// invocation, refuses NULL buffers with the handler's message, writes the
// response id and length (and a cleared word 1 when the response has one)
// and requires the service. 0, or the result to return.
int32_t Start(const char* name, const char* null_text, const void* cmd, void* rsp,
              uint32_t* rsp_len, uint32_t id, uint32_t len) {
  LogInvoked(name);
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, %s", name, null_text);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_respond(rsp, rsp_len, id, len);
  if (len >= 8) fp_rsp_word(rsp, 1, 0);
  return fp_ta_require_init(name);
}

}  // namespace

int32_t process_read_reg(const void* cmd, void* rsp, uint32_t* rsp_len) {
  const int32_t start =
      Start("process_read_reg", "input buffer is null", cmd, rsp, rsp_len, TCI_FP_CMD_READ_REG, 8);
  if (start != 0) return start;
  const int32_t value = fp_sensor_read_reg(fp_cmd_word(cmd, 1));
  // The driver answers a register's first four bytes, or its error for an
  // address it does not read (the driver's errors are small negatives).
  if (value < 0 && value >= -1000) return value;
  fp_rsp_word(rsp, 1, static_cast<uint32_t>(value));
  return 0;
}

int32_t process_check_board_test(const void*, void* rsp, uint32_t* rsp_len) {
  LogInvoked("process_check_board_test");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_CHECKBOARD_TEST, 4);
  if (int32_t r = fp_ta_require_init("process_check_board_test")) return r;
  uint32_t result = 0;
  if (fp_checkboard_test(fp_get_sensor_info(), &result) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta ---- process_check_board_test failed----------");
    return FP_TA_ERR_SENSOR;
  }
  return 0;
}

int32_t process_debug_finger_detect(const void* cmd, void* rsp, uint32_t* rsp_len) {
  const int32_t start = Start("process_debug_finger_detect", "input buffer null!",
                              cmd, rsp, rsp_len, TCI_FP_CMD_DEBUG_FINGER_DETECT, 8);
  if (start != 0) return start;
  const uint32_t in_len = fp_cmd_word(cmd, 1);
  if (in_len > kDebugInCapacity) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input length %u beyond the message",
              "process_debug_finger_detect", in_len);
    return FP_TA_ERR_INVALID_INPUT;
  }
  return SensorDebug(kDebugFingerDetect, static_cast<const uint8_t*>(cmd) + 8,
                     in_len, rsp, rsp_len);
}

int32_t process_dbg_finger_status_verficate(const void* cmd, void* rsp, uint32_t* rsp_len) {
  const int32_t start = Start("process_dbg_finger_status_verficate", "input buffer is null!",
                              cmd, rsp, rsp_len, TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE, 8);
  if (start != 0) return start;
  // The status read takes no input; the sensor module refuses a missing
  // input buffer, so it gets an empty one.
  static const uint8_t kNoInput[1] = {0};
  return SensorDebug(kDebugFingerStatus, kNoInput, 0, rsp, rsp_len);
}

int32_t process_deep_sleep(const void*, void* rsp, uint32_t* rsp_len) {
  LogInvoked("process_deep_sleep");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_DEEP_SLEEP, 4);
  if (int32_t r = fp_ta_require_init("process_deep_sleep")) return r;
  close_Sensor();
  return 0;
}

int32_t process_wakeup(const void*, void* rsp, uint32_t* rsp_len) {
  LogInvoked("process_wakeup");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_WAKEUP, 4);
  if (int32_t r = fp_ta_require_init("process_wakeup")) return r;
  return fp_sensor_wakeup();
}

int32_t process_get_rel_coords(const void* cmd, void* rsp, uint32_t* rsp_len) {
  const int32_t start = Start("process_get_rel_coords", "input buffer null!",
                              cmd, rsp, rsp_len, TCI_FP_CMD_GET_REL_COORDS, 16);
  if (start != 0) return start;
  int32_t dx = 0, dy = 0;
  const int32_t r = fp_get_relative_coords(&dx, &dy, fp_cmd_word(cmd, 1) != 0 ? 1 : 0);
  fp_rsp_word(rsp, 1, static_cast<uint32_t>(r));
  fp_rsp_word(rsp, 2, static_cast<uint32_t>(dx));
  fp_rsp_word(rsp, 3, static_cast<uint32_t>(dy));
  return 0;
}

int32_t process_get_image_quality(const void*, void* rsp, uint32_t* rsp_len) {
  LogInvoked("process_get_image_quality");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_GET_IMAGE_QUALITY, 16);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (int32_t r = fp_ta_require_init("process_get_image_quality")) return r;
  fp_sensor_info_t* info =
      fp_ta_config->sv_image_preprocess_ex_flag ? fp_get_ext_sensor_info() : fp_get_sensor_info();
  fp_image_quality_t q = {0, 0, 0};
  const int32_t r = fp_get_image_quality(&info->capture_img, &q);
  fp_rsp_word(rsp, 1, static_cast<uint32_t>(q.coverage));
  fp_rsp_word(rsp, 2, static_cast<uint32_t>(q.quality));
  fp_rsp_word(rsp, 3, static_cast<uint32_t>(q.condition));
  return r;
}

int32_t process_get_image_dimention(const void*, void* rsp, uint32_t* rsp_len) {
  LogInvoked("process_get_image_dimention");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_GET_IMGAGE_DIMENTION, 16);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (int32_t r = fp_ta_require_init("process_get_image_dimention")) return r;
  const fp_image_t& raw = fp_get_sensor_info()->capture_raw_image;
  fp_rsp_word(rsp, 1, static_cast<uint32_t>(static_cast<int32_t>(raw.width)));
  fp_rsp_word(rsp, 2, static_cast<uint32_t>(static_cast<int32_t>(raw.height)));
  fp_rsp_word(rsp, 3, static_cast<uint32_t>(static_cast<int32_t>(raw.bit_width)));
  return 0;
}
