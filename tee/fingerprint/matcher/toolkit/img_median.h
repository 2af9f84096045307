// Rank filters on raw planes: the 3 x 3 median and the five-point cross
// median, clipped at the plane edges; an even number of window values gives
// the mean of the two middle ones (rounded down unsigned, truncated toward
// zero signed). dst may be src. 0, 2 (null plane, a size the filter cannot
// take) or 9 (no row buffer; nothing written).
#pragma once

#include <stdint.h>

// Any size of at least 1 x 1; a single row or column is copied.
uint32_t img_median3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
uint32_t img_median3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
uint32_t img_median3x3_u32(const uint32_t* src, uint32_t rows, uint32_t cols, uint32_t* dst);
uint32_t img_median3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
uint32_t img_median3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
uint32_t img_median3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);

// At least 2 x 2.
uint32_t img_median_cross_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
uint32_t img_median_cross_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
uint32_t img_median_cross_u32(const uint32_t* src, uint32_t rows, uint32_t cols, uint32_t* dst);
uint32_t img_median_cross_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
uint32_t img_median_cross_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
uint32_t img_median_cross_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);
