// Smoothing along a per-pixel direction: a median of five and a mean of
// nine pixels on a short line at a right angle to each byte of an angle
// plane (256 steps per turn, 0 along increasing columns, 64 along
// increasing rows; only the direction modulo half a turn counts). Only the
// inner band is written (rows and columns 2 to size - 3 for the median, 3 to
// size - 4 for the mean); src is not copied to dst. dst may be src. 0, 2
// (null plane; fewer than 2 rows or columns for the median, 3 for the mean)
// or 9 (no row buffer; nothing written).
#pragma once

#include <stdint.h>

uint32_t img_oriented_median5_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                 const uint8_t* angles, uint8_t* dst);
uint32_t img_oriented_mean9_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                               const uint8_t* angles, uint8_t* dst);
