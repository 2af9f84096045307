// Removal of the sensor's mark (its fixed pattern) from full captures, and
// the learned per-pixel correction (the slope map) behind it, kept in the
// TEE object "fp_mark_cfg_0". Built for one frame geometry: rows of 64
// pixels, at most 9600 pixels (the 64 x 150 frame of the 0x4D31 sensor).
#pragma once

#include <stdint.h>

#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/fp_image.h"

#define MARK_IMG_WIDTH 64
#define MARK_MAX_PIXELS 9600
#define MARK_DATA_SIZE 38408          // count, check, 9600 slope floats
#define MARK_DATA_SPARE 256
#define MARK_DATA_COUNT_OFFSET 0
#define MARK_DATA_CHECK_OFFSET 4
#define MARK_DATA_SLOPE_OFFSET 8
#define MARK_PATH_SIZE 128
#define MARK_SLOPE_KERNEL 31
#define MARK_PIXEL_KERNEL 5
#define MARK_BAND_STOP_KERNEL 21
#define MARK_PRIMARY_PERCENT 90

// Mask bytes of the last frame.
#define MARK_MASK_SATURATED 0
#define MARK_MASK_NEAR 128
#define MARK_MASK_NORMAL 255

typedef struct mark_state {
  uint8_t* global_data;  // the mark data object: MARK_DATA_SIZE bytes used (+ spare)
  uint32_t masked_count;  // saturated pixels of the last mark_remove
  uint8_t slope_kernel;
  uint8_t pixel_kernel;
  uint8_t band_stop_kernel;
  uint8_t* mask;            // MARK_MAX_PIXELS bytes
  uint8_t* pimg_ori;        // the last frame, 16-bit little-endian samples
  float* slope_coef_value;  // 136 weights of window 31
  float* pixel_coef_value;  // 6 weights of window 5
  uint32_t data_size;
  char* path;               // MARK_PATH_SIZE bytes: the object name
  int32_t img_height, img_width;
  uint8_t img_bit_width;
  cac_adc_t img_adc;
} mark_state;

// The one process-wide record.
mark_state* fp_get_mark_state(void);

int32_t mark_init(void);
int32_t mark_clean(void);
int32_t mark_remove(cac_session_t* session, fp_image_t* frame);
int32_t mark_extract(cac_session_t* session);

int32_t fp_load_mark_data_from_file(mark_state* state, uint32_t group_id);
int32_t fp_store_mark_data_to_file(mark_state* state);

int32_t band_stop_filter(const float* in, int32_t height, int32_t width, uint32_t size, float* out);
int32_t converse_filter(const float* in, int32_t height, int32_t width, uint32_t size,
                        uint8_t enable, float* out);
float mark_masked_mean(const float* in, int32_t height, int32_t width);
int32_t slope_smooth(const float* in, float mean, uint8_t size, uint32_t count, int32_t height,
                     int32_t width);
int32_t filter_region_cali(const uint8_t* mask, uint8_t* region, int32_t height, int32_t width,
                           uint8_t size);
int32_t convert_pixel_from_base(const float* values, int32_t height, int32_t width, uint8_t size,
                                int8_t converse_enable, int8_t bit_width, uint32_t low_code,
                                uint8_t* frame);
int32_t crc_init(uint8_t* object, int32_t length);
int32_t mark_build_coef_table(float* table, int32_t size);
