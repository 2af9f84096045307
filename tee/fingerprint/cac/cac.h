// Capture auto-gain control (CAC): the session that carries the analog
// front-end settings from one capture to the next, the per-chip table of gain
// factors, the calibration windows per sensor size, and the conversion of a
// pixel code into the gain-independent base value every CAC step and the mark
// removal work in.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Results of a CAC iteration and their names in the log.
typedef enum {
  FP_CAC_OK = 0,
  FP_CAC_CONTRAST = 1,
  FP_CAC_UNSTABLE = 2,
  FP_CAC_SATURATION = 3,
  FP_CAC_LOW_COVERAGE = 4,
  FP_CAC_INIT = 5,
  FP_CAC_UNKNOWN = 6,
  FP_CAC_FINGER_UP = 7,
  FULL_CAC_RESET = 8,
  FULL_CAC_FINISH_OK = 9
} cac_status_t;

const char* cac_status_name(int32_t status);

// ADC settings of one capture; always copied whole.
typedef struct {
  uint8_t gain;              // 0..15, 15 the largest gain
  uint8_t shift;             // below the chip's shift_count
  uint16_t pixel;            // pixel control level (0xFFFF: the chip has no levels)
  uint8_t gain_ext;          // extension of gain 0: 0, 2 or 3
  uint8_t pxl_stage;         // index of `pixel` in the chip's levels (255: not found)
  int16_t dac_data;          // DAC offset code
  uint8_t spare0[2];
  uint8_t image_gain;        // output gain code
  int8_t fifo_16bit;         // non-zero: 16-bit samples
  int8_t accumulate_times;   // accumulated scans
  uint8_t spare1;
} cac_adc_t;

static_assert(sizeof(cac_adc_t) == 14, "cac_adc_t layout");
static_assert(offsetof(cac_adc_t, dac_data) == 6, "cac_adc_t layout");
static_assert(offsetof(cac_adc_t, image_gain) == 10, "cac_adc_t layout");

#define CAC_GAIN_TABLE_SIZE 18

// One row of the CAC chip table. The table is writable: the row a lookup
// returns gets its 0 shift_count / max_gain replaced by 32 / 15.
typedef struct {
  uint16_t hwid;
  uint16_t revid;
  const float* gain_table;    // 18 factors, index 0 the largest
  float shift_step;
  uint8_t full_scale;
  uint8_t default_pixel;
  const float* pixel_factor;  // one per pixel stage (none: NULL)
  const uint8_t* pixel_levels;
  uint8_t level_count;
  float dac_step;
  int32_t fifo_16bit_capable;
  int32_t image_gain_triple;
  int32_t shift_count;
  int32_t max_gain;
} cac_chip_config_t;

#define CAC_HISTORY_LEN 20

typedef struct {
  uint32_t win1_width, win1_height, win1_col, win1_row;
  uint32_t win2_width, win2_height, win2_col, win2_row;
  cac_adc_t adc;        // settings for the next capture
  uint32_t iteration;   // iterations evaluated since creation or reset
  cac_adc_t image_adc;  // settings of the last evaluated image
  uint32_t hist[256];
  uint8_t* mask;        // area1 + area2 bytes
  float* base;          // area1 + area2 base values of the previous iteration
  uint8_t* spare;       // area1 + area2 bytes, kept with the session
  uint32_t area1, area2;
  uint32_t mask_mode;   // non-zero: iterations build finger masks
  cac_chip_config_t* chip;
  int32_t bad_level;    // highest pixel stage + 1 the auto gain may still use
  float hist_high[CAC_HISTORY_LEN];
  float hist_low[CAC_HISTORY_LEN];
  uint32_t hist_count;
  uint32_t saturated;
  float max_signal;
  float signal_ratio;
  // The CAC mode the buffers were sized for: 2 sizes area1 for the whole
  // frame, any other mode for window 1 only.
  uint32_t cac_mode;
} cac_session_t;

// Calibration result words (40 bytes, owned by the sensor device).
enum {
  CAC_CAL_WIN1_WIDTH = 0,
  CAC_CAL_WIN1_HEIGHT,
  CAC_CAL_WIN1_COL,
  CAC_CAL_WIN1_ROW,
  CAC_CAL_WIN2_WIDTH,
  CAC_CAL_WIN2_HEIGHT,
  CAC_CAL_WIN2_COL,
  CAC_CAL_WIN2_ROW,
  CAC_CAL_FULL_WIDTH,
  CAC_CAL_FULL_HEIGHT,
  CAC_CAL_WORDS
};

// Calibration request words (12 words) read or written here.
enum {
  CAC_REQ_SENSOR_MODE = 1,
  CAC_REQ_COL_START = 2,
  CAC_REQ_WIDTH = 3,
  CAC_REQ_ROW_START = 4,
  CAC_REQ_HEIGHT = 5,
  CAC_REQ_FULL_WIDTH = 10,
  CAC_REQ_FULL_HEIGHT = 11,
  CAC_REQ_WORDS = 12
};

// The chip table ends with a row of hardware id 0.
extern cac_chip_config_t cac_chip_table[];

cac_chip_config_t* check_cac_config(uint16_t hwid, uint16_t revid);

uint32_t* calibration_new_req(void);
int32_t calibration_get_req(uint32_t* result, uint32_t* request);
int32_t calibration_finish(uint32_t* result, uint32_t** device_calibration);
void calibration_free(uint32_t* result);

cac_session_t* cac_init(const uint32_t* calibration, uint16_t hwid, uint16_t revid,
                        uint32_t mask_mode, uint32_t* sensor_dev_cfg, uint32_t cac_mode);
int32_t cac_reset_session(cac_session_t* session, uint32_t* sensor_dev_cfg);
void cac_deinit(cac_session_t* session);
// The session a capture in `cac_mode` works on: `*session` when it was made
// for that mode, otherwise a new one from cac_init (the old one released
// once the new one exists). 0, or -1 when no session can be made (the old
// one is then kept, and stays what `*session` points to).
int32_t cac_session_for_mode(cac_session_t** session, const uint32_t* calibration,
                             uint16_t hwid, uint16_t revid, uint32_t mask_mode,
                             uint32_t* sensor_dev_cfg, uint32_t cac_mode);

int32_t cac_get_adc(cac_session_t* session, cac_adc_t* out);
int32_t cac_set_image_adc(cac_session_t* session, const cac_adc_t* in);
int32_t cac_get_image_adc(cac_session_t* session, cac_adc_t* out);
// Column start, width, row start and height of window 1, then of window 2.
int32_t cac_get_windows(cac_session_t* session, uint32_t* windows);

int32_t cac_gain_table_index(const cac_adc_t* adc, uint32_t* index);
float convert_pixel_to_base_4D3x(cac_session_t* session, float pixel, cac_adc_t adc);
