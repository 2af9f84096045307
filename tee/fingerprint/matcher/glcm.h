// Grey-level co-occurrence matrices: one record per direction, four
// counting variants, and the statistics of the normalised matrix (entropy,
// energy, contrast, homogeneity, read together in that order).
#pragma once

#include <stdint.h>

#include "tee/fingerprint/matcher/ridge_steps.h"

typedef struct {
  int32_t levels;
  uint32_t* counts;       // levels x levels, row: the counted pixel's level
  float* probabilities;   // counts / their total
  int32_t direction;
  float entropy;
  float energy;
  float contrast;
  float homogeneity;
} glcm_t;

// levels 1 to 256; NULL when it cannot be allocated.
glcm_t* glcm_create(int32_t levels, int32_t direction);
int32_t glcm_free(glcm_t* g);
// Partners at distance 3 (direction 0 horizontal, 1 vertical, 2 diagonal).
// 0; -1 no working buffer; 1 no image; 2 no counts.
int32_t glcm_compute(const uint8_t* img, int w, int h, glcm_t* g);
int32_t glcm_compute_in_region(const uint8_t* img, int w, int h, glcm_t* g, const region_rows_t* region);
// Neighbours at distance 1 in four directions, centres at least margin + 1
// from every border. 0; -1 on a missing image or counts or no buffer.
int32_t glcm_compute_adjacent(const uint8_t* img, int w, int h, int margin, glcm_t* g);
int32_t glcm_compute_adjacent_masked(const uint8_t* img, const uint8_t* mask, int w, int h,
                                     int margin, glcm_t* g);
