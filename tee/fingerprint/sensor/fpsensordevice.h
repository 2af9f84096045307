// The sensor device: the layer between the sensor module and the register
// driver. One record describes the identified sensor model (from the sensor
// table), its image format, the CAC values of the single-frame capture and
// the gesture frames; the operations turn each module request into driver
// settings and a driver read. Also the single-frame capture with its CAC
// loop and ADC stamp, the checkerboard and dead-pixel test, and the gesture
// movement estimation.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/fp_image.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/sensor/fpsensordriver.h"

// The image format record the module reads its image sizes from.
typedef struct {
  int16_t width;
  int16_t height;
  uint16_t resolution;
  int8_t bit_width;
  uint8_t flag_a;
  uint8_t flag_b;
  uint32_t final_word;  // always 1
} fpsensor_image_format_t;

// One row of the sensor table; a row of type 0 ends it. rows x cols is the
// image every user of the device sees. The chip is read in capture_groups
// groups of 8 columns; where that is wider than cols (0x4E14: 40 columns of
// which 1 to 36 sense), every captured row is packed to the cols columns
// starting at col_offset. Gesture frames are the quarter-size (2x2 mean)
// capture packed the same way: gesture_width = cols / 2 columns (also their
// row stride) by gesture_height = rows / 2 rows.
typedef struct {
  int32_t sensor_type;
  uint16_t hw_id;
  uint16_t one;
  uint8_t rows;
  uint8_t cols;
  uint8_t depth;
  uint16_t spi_max_khz;
  uint16_t gesture_margin;
  uint16_t gesture_range_x;
  uint16_t gesture_range_y;
  uint16_t gesture_width;
  uint16_t gesture_height;
  uint32_t unused[3];
  uint8_t capture_groups;
  uint8_t col_offset;
} fpsensor_sensor_entry_t;

extern const fpsensor_sensor_entry_t fpsensor_sensor_table[];

typedef struct {
  fpsensor_driver_t* driver;
  fp_image_t image;  // working descriptor over the module's capture_img buffer
  uint8_t kpi_flag;
  uint16_t format_width;
  uint16_t format_height;
  uint16_t format_resolution;
  uint8_t format_bit_width;
  uint8_t format_flag_a;
  uint8_t format_flag_b;
  int32_t cac_type;
  uint32_t* calibration;  // calibration result, NULL until the first open
  int32_t prop_mode;
  uint8_t* gesture_buf_a;
  int32_t gesture_size_a;
  uint8_t* gesture_buf_b;
  int32_t gesture_size_b;
  int32_t sensor_type;
  uint16_t hw_id;
  uint16_t revision_id;
  uint8_t rows;
  uint8_t cols;
  uint8_t depth;
  uint16_t spi_max_khz;  // not applied
  uint8_t sensor_id;
  uint16_t gesture_margin;
  uint16_t gesture_range_x;
  uint16_t gesture_range_y;
  uint16_t gesture_width;
  uint16_t gesture_height;
  int32_t cac_zone_mask;
  int32_t cac_mask_mode;
  int32_t cac_second_window;
  uint32_t dead_pixel_count;
  int32_t autogain_timeout_ms;
  int32_t cfg_word6;
  uint32_t sensor_dev_cfg[FP_DEV_CFG_WORDS];
  uint8_t capture_groups;  // column groups of a full capture
  uint8_t col_offset;      // first image column of a captured row
} fpsensor_device_t;

// Per-capture timings of the single-frame capture: iterations of the last
// capture's CAC loop and the durations (us) of iterations 1 to 9.
typedef struct {
  uint32_t iterations;
  uint32_t iteration_us[10];
} fpsensor_cac_kpi_t;

// Shared with the single-frame capture: the last full capture used 16-bit samples.
extern uint8_t capture_16bit;
// The process-wide CAC session (NULL until the first capture).
extern cac_session_t* fpsensor_cac_session;
extern fpsensor_cac_kpi_t fpsensor_cac_kpi;
// Gesture state: which buffer is the reference (0: A), and whether the last
// call reported a movement.
extern uint8_t gesture_buf_select;
extern uint8_t gesture_moved;

// Identification, defaults, open and close.
int32_t fpsensor_check_hwid(fpsensor_device_t* device);
int32_t fpsensor_device_init(fpsensor_device_t* device);
int32_t fpsensor_hal_open(fpsensor_device_t* device);
int32_t fpsensor_hal_close(fpsensor_device_t* device);
int32_t fpsensor_calibrate(fpsensor_device_t* device);
int32_t fpsensor_hal_wait_for_finger(fpsensor_device_t* device, int32_t mode);
int32_t fpsensor_capture(fpsensor_device_t* device, fp_image_t* image, uint32_t capture_mode,
                         uint8_t row_start, uint8_t row_count, uint8_t col_group_start,
                         uint8_t col_groups, uint8_t gain, uint8_t shift, uint16_t pxl_ctrl,
                         uint8_t extra);
int32_t cac_set_adc(fpsensor_device_t* device, const cac_adc_t* adc);
int32_t fpsensor_check_finger_present_status(fpsensor_device_t* device, uint32_t* status);
int32_t fpsensor_check_finger_present(fpsensor_device_t* device);
int32_t fpsensor_post_cac_process(fp_image_t* image);
int32_t fpsensor_wakeup(fpsensor_device_t* device);
int32_t fpsensor_read_reg(fpsensor_device_t* device, uint32_t address);
int32_t fpsensor_debug(fpsensor_device_t* device, int32_t command, const uint8_t* in,
                       uint32_t in_len, uint8_t* out, uint32_t* out_len);
int32_t fpsensor_get_image_format(fpsensor_device_t* device, fpsensor_image_format_t* out);
int32_t fpsensor_set_property(fpsensor_device_t* device, uint32_t tag, uint32_t value);
int32_t fpsensor_cac_deinit(fpsensor_device_t* device);
int32_t fpsensor_set_finger_detect_en_value(fpsensor_device_t* device, uint32_t value);

// Packs each of `rows` rows of `stride` bytes to `cols` bytes from column
// `offset` on, in place.
void fpsensor_pack_rows(uint8_t* data, uint32_t rows, uint32_t stride, uint32_t offset,
                        uint32_t cols);

// Single-frame capture with CAC.
int32_t fpsensor_capture_single_frame(fpsensor_device_t* device, fp_sensor_info_t* info,
                                      fp_image_t* org);
// The six stamp bytes of these settings, and their placement in the low bits
// of the first 48 pixels.
void fpsensor_adc_stamp_bytes(uint8_t gain, uint8_t shift, uint16_t pixel, int16_t dac_data,
                              uint8_t out[6]);
void fpsensor_stamp_adc(uint8_t* pixels, uint8_t gain, uint8_t shift, uint16_t pixel,
                        int16_t dac_data);

// Checkerboard and dead-pixel test.
int32_t fpsensor_capture_checkboard(fpsensor_device_t* device, void* unused, int32_t inverse);
int32_t fpsensor_check_for_deadPixels(uint32_t* counter, const uint8_t* image, uint8_t* map,
                                      uint8_t rows, uint8_t cols);
int32_t fpsensor_check_dead_zone(uint8_t width, uint32_t index, int32_t sensor_type,
                                 uint32_t* zone_mask, uint32_t counts[12]);
int32_t fp_cmp_u8(const void* a, const void* b);
// Both checkerboards without failing: the OR of both images' zone masks in
// *mask; 0 or a capture error.
int32_t fpsensor_get_deadzone(fpsensor_device_t* device, int32_t inverse, uint32_t* mask);

// Gesture movement estimation.
int32_t fpsensor_gesture_work_init(fpsensor_device_t* device);
int32_t fpsensor_gesture_work_deinit(fpsensor_device_t* device);
int32_t fpsensor_get_relative_coords(fpsensor_device_t* device, int32_t* dx, int32_t* dy,
                                     uint32_t start);
// The block search between a reference and a new gesture frame.
void fpsensor_gesture_search(const fpsensor_device_t* device, const uint8_t* reference,
                             const uint8_t* frame, int32_t* dx, int32_t* dy);
