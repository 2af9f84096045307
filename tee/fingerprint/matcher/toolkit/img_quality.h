// Quality and liveness analysis of one fingerprint image: the 25 spectral
// features of the central 80 x 80 region, the quadratic feature-scoring
// model with its two model tables, and the entry points built on them.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/matcher/toolkit/img_object.h"

struct img_features_t {
  uint16_t f[25];  // F0 to F24
};

struct img_score_entry_t {
  uint16_t low;      // lower clamp of the feature
  uint16_t high;     // upper clamp
  uint32_t mean;     // centre, 16.16
  uint32_t scale;    // spread, 16.16; 0 disables both terms
  int16_t w_lin;     // weight of the signed distance
  int16_t w_quad;    // weight of the squared distance
};

// The analysis of one block of the 10 x 10 grid.
struct img_block_record_t {
  uint32_t energy;      // spectral energy
  uint32_t maxima;      // local spectral maxima found
  uint32_t valid;       // maxima whose ridge period is in range
  uint32_t sharp;       // valid maxima that pass the sharpness test
  uint32_t variance;    // pixel variance of the window
  uint32_t has_peak;    // 1 when maxima > 0
  uint32_t best_power;
  uint8_t prominence;
  uint16_t period;      // ridge period of the best peak, 1/256 pixel
  uint8_t orientation;  // doubled angle of the best peak, 256 steps a turn
};

// F3 to F24 from the 100 block records (the analysis's last step).
void img_block_features(const img_block_record_t* records, img_features_t* features);

extern const img_score_entry_t img_model_table_a[25];
extern const img_score_entry_t img_model_table_b[25];

// The published pair of entry points (quality, compare).
struct img_quality_entry_points_t {
  uint32_t (*quality)(void* context, img_t* image, img_quality_t** record_out);
  uint32_t (*compare)(void* context, img_t* a, img_t* b, uint32_t* same);
};
extern const img_quality_entry_points_t img_quality_entry_points;

// 0; 1 for a missing or unequal resolution (features untouched); 9 when the
// rescaled image or the work storage cannot be had; else the mapped code of
// the segmentation.
uint32_t img_pipeline_run(img_t* image, img_features_t* features);
uint32_t img_quality_assess(void* context, img_t* image, uint8_t* grade, uint8_t* area,
                            uint8_t* white, uint16_t* score_b, uint16_t* score_a);
uint32_t img_quality_attach(void* context, img_t* image, img_quality_t** record_out);
uint32_t img_compare(void* context, img_t* a, img_t* b, uint32_t* same);

uint16_t img_feature_score(const img_features_t* features, const img_score_entry_t* table_lin,
                           const img_score_entry_t* table_quad, uint32_t count, uint32_t mode,
                           int32_t bias);
uint16_t img_feature_score_default(const img_features_t* features,
                                   const img_score_entry_t* table_lin,
                                   const img_score_entry_t* table_quad, uint32_t count,
                                   uint32_t mode);
uint16_t img_feature_score_quadratic(const img_features_t* features,
                                     const img_score_entry_t* table, uint32_t count,
                                     int32_t bias);

uint32_t img_size_class(uint16_t rows, uint16_t cols, uint16_t res_y, uint16_t res_x);
uint32_t img_size_class_of(const img_t* image);
uint32_t img_map_error(uint32_t code);
