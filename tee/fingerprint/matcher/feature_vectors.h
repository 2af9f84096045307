// Feature vectors of the liveness classifiers: 8 co-occurrence statistics
// for the finger model, 10 skeleton and texture values for the palm model,
// 32 (or 6) two-class and texture statistics for the spoof model, with the
// image preparation they run first. Images are 8-bit, row-major, at most
// 160 x 160 pixels and 25600 in all.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/matcher/ridge_steps.h"

#define FEATURE_SCRATCH 25600

typedef struct {
  int32_t junction_count;
  float dark_ratio;
} junction_pair;

typedef struct {
  int32_t centre_col;
  int32_t centre_row;
  int32_t unused[3];
  float period_v;
  float period_h;
  float period_sum;
} ridge_record_t;

extern const float ridge_hann_112[112];
extern const float ridge_hann_88[88];

// 0, or -1 when a buffer, table or co-occurrence record cannot be had or
// the size is one the preparation cannot take.
int32_t get_single_features(const uint8_t* image, int width, int height, int levels, float* out);
int32_t get_single_features_palm(uint8_t* image, int width, int height, int levels, float* out);
int32_t get_single_features_spoof(const uint8_t* image, int width, int height, int levels,
                                  int count, float* out);
int32_t palm_image_prepare(uint8_t* work, uint8_t* mask, int width, int height);
int32_t spoof_image_prepare(uint8_t* work, uint8_t* mask, uint8_t* enhanced, uint8_t* final_image,
                            int width, int height);
int32_t palm_region_build(const uint8_t* image, int width, int height, region_rows_t* region);
void skeleton_junction_features(junction_pair* pair, const uint8_t* skel, const uint8_t* mask,
                                int width, int height);
int32_t spoof_features_full(const uint8_t* raw, const uint8_t* enhanced, const uint8_t* final_image,
                            int levels, int width, int height, float* out);
int32_t spoof_features_basic(const uint8_t* raw, const uint8_t* final_image, int width, int height,
                             float* out);
int32_t spoof_features_masked(const uint8_t* raw, const uint8_t* exclusion, const uint8_t* texture,
                              const uint8_t* classes, int levels, int width, int height, float* out);
int32_t ridge_period_features(const uint8_t* image, int rows, int cols, ridge_record_t* record);
// 1 when the preparation takes a width x height image.
int feature_size_ok(int width, int height);
