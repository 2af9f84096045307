// The image descriptor of the sensor stack and the sensor information record
// that bundles one sensor's three images with the chip's identity. Both cross
// into the matcher library, so their 32-bit ARM layout is fixed here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FP_IMAGE_RESOLUTION 508

typedef struct {
  int16_t width;         // pixels per row
  int16_t height;        // rows
  uint16_t resolution;   // always 508
  int8_t bit_width;      // 8 or 16 bits per sample
  uint8_t flag_a;        // always 1
  uint8_t flag_b;        // always 0
  uint16_t frame_count;  // frames held in the buffer
  uint8_t* data;         // pixel buffer owned by the descriptor
  int32_t size;          // bytes of the buffer: width x height x 6
} fp_image_t;

typedef struct {
  fp_image_t capture_img;        // processed 8-bit capture (first member)
  fp_image_t capture_org_image;  // the frame as read from the sensor
  fp_image_t capture_raw_image;  // raw image for the finger judge and spoof check
  uint32_t revision_id;
  uint32_t hw_id;
  uint32_t sensor_id;
} fp_sensor_info_t;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(fp_image_t, resolution) == 4, "fp_image_t layout");
static_assert(offsetof(fp_image_t, bit_width) == 6, "fp_image_t layout");
static_assert(offsetof(fp_image_t, flag_b) == 8, "fp_image_t layout");
static_assert(offsetof(fp_image_t, frame_count) == 10, "fp_image_t layout");
static_assert(offsetof(fp_image_t, data) == 12, "fp_image_t layout");
static_assert(offsetof(fp_image_t, size) == 16, "fp_image_t layout");
static_assert(sizeof(fp_image_t) == 20, "fp_image_t size");
static_assert(offsetof(fp_sensor_info_t, capture_org_image) == 20, "fp_sensor_info_t layout");
static_assert(offsetof(fp_sensor_info_t, capture_raw_image) == 40, "fp_sensor_info_t layout");
static_assert(offsetof(fp_sensor_info_t, revision_id) == 60, "fp_sensor_info_t layout");
static_assert(offsetof(fp_sensor_info_t, hw_id) == 64, "fp_sensor_info_t layout");
static_assert(offsetof(fp_sensor_info_t, sensor_id) == 68, "fp_sensor_info_t layout");
static_assert(sizeof(fp_sensor_info_t) == 72, "fp_sensor_info_t size");
#endif
