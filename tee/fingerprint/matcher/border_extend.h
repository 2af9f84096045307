// Border extension of sensor images along the local ridge orientation, the
// block orientation field it uses, and the small single-precision filters
// and trend-removal helpers of the same family. Images are 8-bit, row-major,
// no row padding; float images are single precision. Failures are logged and
// reported as -1.
#pragma once

#include <stdint.h>

#define FP_ORIENT_BLOCK 4

// Grows img in place from sw x sh to ew x eh: columns first, then rows, each
// side padded by half the difference. Each difference must be 0 or an even
// number of at least 2; the buffer must hold ew x eh bytes.
int32_t extend_image_border(uint8_t* img, int sw, int sh, int ew, int eh);
int32_t extend_columns(uint8_t* src, int rows, int cols, int pad, uint8_t* dst);
int32_t extend_rows(const uint8_t* src, int rows, int cols, int pad, uint8_t* dst);
uint8_t edge_fill_from_columns(const uint8_t* img, int rows, int stride, int row, int col, int dir);
uint8_t edge_fill_from_rows(const uint8_t* img, int rows, int cols, int row, int col, int dir);

// One ridge angle per s x s block (radians, in (-pi/2, pi/2]), BR x BC
// blocks row-major.
int32_t image_orientation(const uint8_t* img, int rows, int cols, int s, float* angles, int br,
                          int bc);
int32_t image_to_float(const uint8_t* img, int rows, int cols, float* out);
int32_t sobel_filter(const float* img, int rows, int cols, char axis, float* out);
int32_t block_gain(const float* gx, const float* gy, int rows, int cols, int br, int bc, int s,
                   float* a, float* b);
// taps 3 or 5.
int32_t gauss_filter(const float* img, int rows, int cols, int taps, float* out);
float block_orientation(float a, float b);
int32_t conv3x3_float(const float* img, int rows, int cols, const float kernel[9], float* out);
int32_t conv3x3_u8(const uint8_t* img, int rows, int cols, const float kernel[9], uint8_t* out);
int32_t moving_average(float* a, int n, int window);
int32_t column_trend(const uint8_t* img, int rows, int cols, int32_t* trend);
int32_t row_trend(const uint8_t* img, int rows, int cols, int32_t* trend);
int32_t remove_column_trend(uint8_t* img, int rows, int cols);
int32_t remove_row_trend(uint8_t* img, int rows, int cols);
int32_t normalize_image(uint8_t* img, int rows, int cols);

extern const float kLaplacian3x3[9];
