// 3 x 3 neighbourhood means on raw planes (rows x cols, row-major): box mean,
// binomial (1 2 1) smoothing, binomial smoothing of zero-inserted upsampled
// planes, weight-plane mean and a frame mean with a fill value outside the
// plane. Windows are clipped at the plane edges. Quotients round down in the
// unsigned members and truncate toward zero in the signed ones. dst may be
// src. Each returns 0, 2 (null plane, fewer than 2 rows or columns, a plane
// too large to address) or 9 (no row buffer; nothing written).
#pragma once

#include <stdint.h>

uint32_t img_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
uint32_t img_mean3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
uint32_t img_mean3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
uint32_t img_mean3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
uint32_t img_mean3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);

uint32_t img_binomial3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
uint32_t img_binomial3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
uint32_t img_binomial3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
uint32_t img_binomial3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
uint32_t img_binomial3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);

uint32_t img_upsample_binomial3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols,
                                     int8_t* dst);

uint32_t img_weighted_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                 const uint8_t* weights, uint8_t* dst);
uint32_t img_weighted_mean3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols,
                                 const uint8_t* weights, int8_t* dst);
uint32_t img_weighted_mean3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, uint16_t* dst);
uint32_t img_weighted_mean3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, int16_t* dst);
uint32_t img_weighted_mean3x3_u32(const uint32_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, uint32_t* dst);
uint32_t img_weighted_mean3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, int32_t* dst);

// Only the frame of the given width along the edges is written; frame 0
// returns 0 at once. 2 also when middle rows exist and 2 x frame reaches cols.
uint32_t img_frame_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t frame,
                              uint8_t fill, uint8_t* dst);
