// Calibration windows: the result block the sensor device keeps (two CAC
// windows and the full frame size) and the lookup of the windows by the
// sensor's full frame size.
#include <string.h>

#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

struct WindowEntry {
  uint32_t full_width, full_height;
  const char* label;
  uint32_t col1, row1, width1, height1;
  uint32_t col2, row2, width2, height2;
};

// Window 1 and window 2 as column, row, width, height. 36 x 160 is the
// 4E14 frame after its 40-column capture is packed to 36 columns.
const WindowEntry kWindows[] = {
    {160, 160, "160_160_3", 40, 75, 80, 10, 40, 75, 80, 10},
    {56, 192, "160_160_2", 16, 71, 24, 50, 16, 71, 24, 50},
    {88, 112, "88_112_3", 0, 56, 88, 10, 40, 16, 16, 80},
    {64, 150, "64_150_3", 0, 0, 64, 150, 0, 35, 32, 80},
    {56, 64, "56_64_3", 24, 0, 16, 64, 0, 27, 56, 10},
    {64, 80, "64_80_3", 16, 0, 16, 80, 0, 35, 64, 10},
    {36, 160, "160_36", 0, 0, 32, 160, 0, 35, 32, 80},
};

constexpr uint32_t kResultBytes = CAC_CAL_WORDS * sizeof(uint32_t);

}  // namespace

uint32_t* calibration_new_req(void) {
  uint32_t* r = static_cast<uint32_t*>(fp_tee_calloc(CAC_CAL_WORDS, sizeof(uint32_t)));
  if (r == nullptr) return nullptr;
  r[CAC_CAL_WIN1_WIDTH] = 64;
  r[CAC_CAL_WIN1_HEIGHT] = 56;
  r[CAC_CAL_WIN1_COL] = 56;
  r[CAC_CAL_WIN1_ROW] = 48;
  return r;
}

int32_t calibration_get_req(uint32_t* result, uint32_t* request) {
  if (result == nullptr || request == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "calibration_get_req");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint32_t w = request[CAC_REQ_FULL_WIDTH], h = request[CAC_REQ_FULL_HEIGHT];
  result[CAC_CAL_FULL_WIDTH] = w;
  result[CAC_CAL_FULL_HEIGHT] = h;
  for (const WindowEntry& e : kWindows) {
    if (e.full_width != w || e.full_height != h) continue;
    result[CAC_CAL_WIN1_WIDTH] = e.width1;
    result[CAC_CAL_WIN1_HEIGHT] = e.height1;
    result[CAC_CAL_WIN1_COL] = e.col1;
    result[CAC_CAL_WIN1_ROW] = e.row1;
    result[CAC_CAL_WIN2_WIDTH] = e.width2;
    result[CAC_CAL_WIN2_HEIGHT] = e.height2;
    result[CAC_CAL_WIN2_COL] = e.col2;
    result[CAC_CAL_WIN2_ROW] = e.row2;
    request[CAC_REQ_SENSOR_MODE] = 1;
    request[CAC_REQ_COL_START] = e.col1;
    request[CAC_REQ_WIDTH] = e.width1;
    request[CAC_REQ_ROW_START] = e.row1;
    request[CAC_REQ_HEIGHT] = e.height1;
    fp_ta_log(FP_LOG_DBG, "cac:sensor calibration data %s", e.label);
    return 0;
  }
  fp_ta_log(FP_LOG_ERR, "%s, can not find sensor calibration data!", "calibration_get_req");
  return -1;
}

int32_t calibration_finish(uint32_t* result, uint32_t** device_calibration) {
  if (result == nullptr || device_calibration == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "calibration_finish");
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint32_t* copy = static_cast<uint32_t*>(fp_tee_malloc(kResultBytes));
  if (copy == nullptr) {
    // The device keeps the block it has rather than none: the windows stay
    // known and nothing is lost.
    *device_calibration = result;
    return 0;
  }
  memcpy(copy, result, kResultBytes);
  fp_tee_free(result);
  *device_calibration = copy;
  return 0;
}

void calibration_free(uint32_t* result) { fp_tee_free(result); }
