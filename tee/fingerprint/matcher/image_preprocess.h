// Local contrast normalisation of 8-bit sensor images and the integer box
// filters it is built from. Images are row-major, w x h bytes, no padding.
// All arithmetic is integer; divisions truncate toward zero.
#pragma once

#include <stdint.h>

// The box filters keep one running sum per column in a fixed array.
#define FP_BOX_MAX_WIDTH 162
// Pixel counts and indices of the library are 16-bit.
#define FP_BOX_MAX_PIXELS 32768
#define FP_BOX_MIN_RADIUS 1
#define FP_BOX_MAX_RADIUS 32
// Contrast values run from 0 to 32768; 16384 is "equal to the local mean".
#define FP_CONTRAST_ZERO 16384
#define FP_CONTRAST_MAX 32768

// 1 when the filters may run on a w x h image (w at most 162 columns, fewer
// than 32768 pixels), else 0.
int box_filter_size_ok(int w, int h);

// dst = rounded mean over the clipped (2r + 1)^2 window of every pixel; a
// radius outside 1..32 copies src. Nothing happens for a size the filters do
// not take.
void box_mean_filter(const uint8_t* src, uint8_t* dst, int w, int h, int r);
// img = (box(img, r1) + box(img, r2) + 1) / 2, with A and B as work images.
void box_mean_blend(uint8_t* img, uint8_t* A, uint8_t* B, int w, int h, int r1, int r2);
// 128 x (p - mean) + 16384 limited to 0..32768, the mean being sum / count.
int32_t local_contrast_value(const uint8_t* p, int32_t sum, int32_t count);
// hi/lo = the contrast value of each pixel over its clipped window; src then
// holds the absolute deviation (|value - 16384| + 127) / 128. A radius
// outside 1..32 gives hi = src, lo = 0 and leaves src alone.
void local_contrast_filter(uint8_t* src, uint8_t* hi, uint8_t* lo, int w, int h, int r);
// Steps 1 to 6 of the normalisation with the caller's work images A, B, C:
// the blended image's deviation from its radius-4 mean, divided by the local
// mean absolute deviation and stretched to 0..255.
void contrast_stretch(uint8_t* img, uint8_t* A, uint8_t* B, uint8_t* C, int w, int h);
// The whole normalisation in place: contrast_stretch, then a 3 x 3 weighted
// smoothing of the interior (weights 3 5 3 / 5 8 5 / 3 5 3, divided by 40).
// 0; -1 when a work image cannot be allocated or the size is one the filters
// do not take (at least 8 x 9, at most 162 columns, fewer than 32768
// pixels); the image is then untouched.
int32_t image_preprocess(uint8_t* img, int w, int h);
