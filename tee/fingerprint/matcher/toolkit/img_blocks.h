// Block-wise analysis and enhancement of 8-bit fingerprint images: the
// ridge-content test, the foreground segmentation of the quality analysis,
// the block map, block-guided enhancement and contrast, and the difference
// count of two images. Rows first; row-major with stride cols.
#pragma once

#include <stdint.h>

// 1 when the central region (at most 256 x 192) shows ridge content; 0 also
// when its scratch cannot be had.
uint32_t img_has_content(const uint8_t* pixels, uint32_t rows, uint32_t cols);
// The same test telling the cases apart: 1 content, 0 none, 9 no scratch.
uint32_t img_content_check(const uint8_t* pixels, uint32_t rows, uint32_t cols);
// Stage 1 of the quality analysis with blocks of 12 / scale pixels: grade
// (1 to 100), foreground area in pixels and percentage of white foreground
// pixels. The outputs are cleared first and stay 0 when the block does not
// fit or there is no ridge content. 0, 2 (null plane, scale 0) or 9.
uint32_t img_segment_quality(const uint8_t* pixels, uint32_t rows, uint32_t cols,
                             uint8_t* grade_out, uint32_t* area_out, uint8_t* white_out,
                             uint32_t scale);
// One byte per block: 1 for a block with ridge content, 0 for background.
// 14 when rows != block x nby or cols != block x nbx; 2 for null planes.
uint32_t img_block_map(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t nby,
                       uint32_t nbx, uint32_t block, uint8_t* map);
// Pixels beyond the block grid belong to the nearest block. dst may be buf.
uint32_t img_block_enhance(const uint8_t* buf, uint32_t rows, uint32_t cols, const uint8_t* map,
                           uint32_t block, uint32_t nby, uint32_t nbx, uint32_t t1, uint32_t t2,
                           uint8_t* dst);
void img_block_contrast(const uint8_t* buf, uint32_t rows, uint32_t cols, uint32_t param,
                        const uint8_t* map, uint32_t nby, uint32_t nbx, uint32_t block,
                        uint8_t* dst);
// Enhancement with 12-pixel blocks, resampled to out_rows x out_cols.
uint32_t img_enhance_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t out_rows,
                            uint32_t out_cols, uint8_t* dst);
// Four times the positions whose normalised reduced values differ by more
// than 32; 0xFFFFFFFF when its buffers cannot be had or the planes are null.
uint32_t img_count_differences(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols,
                               uint32_t scale);
