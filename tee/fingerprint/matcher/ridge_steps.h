// The integer image steps that turn a fingerprint image into a one-pixel
// ridge skeleton (clarity and orientation maps, the finger region, contrast
// normalisation, smoothing along the ridges, two binarisations, cleaning,
// thinning), the histogram equalisation of the finger features and a
// rounded bilinear resize. Images are 8-bit, row-major, width (the row
// length) before height; none of these steps reports an error: they work in
// the caller's buffers and do nothing for sizes they cannot take.
#pragma once

#include <stdint.h>

// The maps keep their column sums for at most 160 columns; the region
// describes at most 160 rows.
#define RIDGE_MAX_WIDTH 160
#define RIDGE_MAX_ROWS 160
#define RIDGE_MAX_RADIUS 18
#define RIDGE_NO_DIRECTION 127
#define REGION_ROW_ENTRIES 81

// Oriented smoothing kernels for orientations 0 to 64 (constant data).
#define RIDGE_KERNEL_ROWS 65
#define RIDGE_KERNEL_TAPS 866
extern const uint16_t ridge_kernel_index[RIDGE_KERNEL_ROWS * 8 + 1];
extern const uint16_t ridge_kernel_dy[RIDGE_KERNEL_TAPS];
extern const int16_t ridge_kernel_dx[RIDGE_KERNEL_TAPS];

// One span per pair of rows: entry k describes row 2k + 1 and serves rows
// 2k and 2k + 1. Empty when last <= 0, first < 0 or last <= first.
typedef struct {
  int16_t first;
  int16_t last;
} region_row_t;

typedef struct {
  region_row_t rows[REGION_ROW_ENTRIES];
} region_rows_t;

void image_halve(const uint8_t* src, uint8_t* dst, int w, int h);
void image_double(const uint8_t* src, uint8_t* dst, int w2, int h2);
// work: 4 x (2r + 1) x w bytes.
void ridge_clarity_map(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h, int r, int f);
void ridge_orientation_map(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h, int r);
void dense_region_mask(const uint8_t* src, uint8_t* dst, int w, int h, int r, int t);
void region_rows_build(const uint8_t* mask, region_rows_t* region, int w, int h);
int region_contains(const region_rows_t* region, int x, int y);
int region_near_edge(const region_rows_t* region, int x, int y, int m);
void ridge_contrast_normalise(uint8_t* img, uint8_t* A, uint8_t* B, uint8_t* C, int w, int h);
void oriented_smooth(const uint8_t* src, uint8_t* dst, const uint8_t* orient,
                     const uint8_t* fallback, const region_rows_t* region, int w, int h, int m);
void binarise_two_means(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h, int r1, int r2);
int8_t edge_density_map(const uint8_t* bin, uint8_t* dens, uint8_t* edges,
                        const region_rows_t* region, int w, int h);
void binarise_adaptive(const uint8_t* src, uint8_t* dst, const uint8_t* cls, uint8_t* work, int w,
                       int h, int r1, int r2, int r3);
void bilevel_clean(uint8_t* img, uint8_t* work, int w, int h);
void ridge_thin(uint8_t* img, int w, int h);
// 0; -1 when its small tables cannot be allocated (dst untouched).
int32_t equalise_with_detail(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h);
void histogram_probabilities(const uint8_t* src, int w, int h, float prob[256], uint32_t counts[256]);
void sparse_local_mean(const uint8_t* src, uint8_t* dst, int w, int h, int r, int s);
int32_t resize_bilinear_rounded(const uint8_t* src, int w, int h, uint8_t* dst, int W, int H);
