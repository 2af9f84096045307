// Whole-plane pixel transforms of 8-bit images and the toolkit's fixed-point
// helpers (square root, bit index, table arctangent).
#pragma once

#include <stdint.h>

// Resamples the rows x cols plane src to new_rows x new_cols into dst: a copy
// when the size is unchanged, 2 x 2 means when both sizes halve exactly,
// otherwise 2 x 2 halvings while the source is more than twice the target in
// both directions, then bilinear interpolation. 0, 2 (null plane or a zero
// size) or 9 (no scratch for a halving; dst untouched).
uint32_t img_resample_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                             uint32_t new_rows, uint32_t new_cols);
void img_invert_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
// Codes: 1 mirror rows, 2 reverse row order, 3 half turn, 4 quarter turn
// clockwise (dst is cols x rows), 5 quarter turn counter-clockwise, other: copy.
void img_reorient_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t code,
                         uint8_t* dst);
// Rotates by angle (256 steps per turn) into a buffer it allocates itself
// (fp_img_malloc), sized to the rotated bounding box, 255 where no source pixel
// lands. *dst_out is null when the allocation fails.
void img_rotate_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle,
                       uint8_t** dst_out, uint32_t* out_rows, uint32_t* out_cols,
                       int32_t* row_shift, int32_t* col_shift);
// Copies src onto dst with src (0, 0) at dst (row_off, col_off), clipped;
// src pixels equal to key are skipped unless key is above 255.
void img_paste_pixels(uint8_t* dst, uint32_t rows, uint32_t cols, const uint8_t* src,
                      uint32_t src_rows, uint32_t src_cols, int32_t col_off, int32_t row_off,
                      uint32_t key);

// 32 x 32 real block (row-major) to re and im [vertical 0..31][horizontal 0..16],
// scaled by 1/1024 against the plain transform.
void img_fft32x32(const int32_t* block, int32_t* re, int32_t* im);
// The same with only the first `columns` horizontal frequencies transformed
// vertically (the others keep the rows' half spectra): for callers that read
// no more of the spectrum.
void img_fft32x32_columns(const int32_t* block, int32_t* re, int32_t* im, uint32_t columns);

uint32_t img_isqrt(uint32_t x);
uint32_t img_log2_floor(uint32_t x);
// Angle of (x, y) in 256 steps per turn: 0 along +x, 64 along +y.
uint8_t img_atan2_256(int32_t y, int32_t x);
// Sine and cosine of an angle in 256 steps per turn, 14 fraction bits.
int32_t img_sin256(int32_t angle);
int32_t img_cos256(int32_t angle);
