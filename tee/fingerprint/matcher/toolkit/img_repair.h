// Local repairs of raw planes: outer rings rebuilt from the rings inside
// them, smoothing outside and along a masked region, alternate-row
// smoothing and pit filling. Only selected pixels change; when dst differs
// from src it first receives a copy (except on the early returns). dst may
// be src. 0, 2 (null plane or a size the operation cannot take) or 9 (no
// scratch; nothing written).
#pragma once

#include <stdint.h>

// Rings 0 to rings - 1 rebuilt from the ring inside each; rings >= rows / 2
// or >= cols / 2 writes nothing, not even the copy.
uint32_t img_refill_border_rings_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                    uint32_t rings, uint8_t* dst);
// mask: rows x cols bytes, non-zero inside the region.
uint32_t img_masked_smooth3x3_u8(const uint8_t* src, const uint8_t* mask, uint32_t rows,
                                 uint32_t cols, uint8_t* dst);
uint32_t img_masked_smooth3x3_u16(const uint16_t* src, const uint8_t* mask, uint32_t rows,
                                  uint32_t cols, uint16_t* dst);
uint32_t img_masked_smooth3x3_s8(const int8_t* src, const uint8_t* mask, uint32_t rows,
                                 uint32_t cols, int8_t* dst);
uint32_t img_masked_smooth3x3_s16(const int16_t* src, const uint8_t* mask, uint32_t rows,
                                  uint32_t cols, int16_t* dst);
// row_flags bit 0 selects the even rows, bit 1 the odd rows; at least 2 rows.
uint32_t img_smooth_alternate_rows_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                      uint32_t row_flags, uint8_t* dst);
uint32_t img_fill_pits_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t threshold,
                          uint8_t* dst);
