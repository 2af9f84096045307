// Area resize of packed single-channel 8-bit images: area-weighted means
// when the image shrinks (or keeps its size) on both axes, otherwise a
// two-tap interpolation with 11-bit weights from the same area rule. All
// working memory comes from the arena copy passed by value.
#pragma once

#include "panorama/pano_types.h"

// One entry of a decimation table: source index, destination index, weight.
typedef struct tagZDecimateAlpha {
  pxInt32 si;
  pxInt32 di;
  pxFloat32 alpha;
} ZDecimateAlpha;

// src_rows x src_cols into dst_rows x dst_cols. Nothing is written for a size
// below 1 or when the arena copy cannot hold every table and buffer. The area
// path needs 24 (src_rows + src_cols) bytes of tables, 4 (dst_rows + 1) of
// row offsets and 8 dst_cols of accumulators, each block padded to 64 bytes.
void kwResizeInterArea(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols, pxUInt8* dst,
                       pxInt32 dst_rows, pxInt32 dst_cols, ZMemInfo temp_mem);
// The same resize with every area ratio through the general accumulation
// (kwResizeInterArea takes an exact integer shortcut at 2:1, same bytes).
void kwResizeInterArea_c(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols, pxUInt8* dst,
                         pxInt32 dst_rows, pxInt32 dst_cols, ZMemInfo temp_mem);

// Steps of the resize.
pxUInt8 kwSaturate_cast(pxFloat64 v);
// Decimation table of a source length ssize onto dsize cells (scale >= 1);
// returns its entry count (at most 2 ssize). cn is 1.
pxInt32 kwComputeResizeAreaTab(pxInt32 ssize, pxInt32 dsize, pxInt32 cn, pxFloat64 scale,
                               ZDecimateAlpha* tab);
// Area accumulation over every destination row; buf and sum (2 dst_cols
// floats) come from temp_mem, and nothing is written when they do not fit.
void kwResizeArea_Invoker_run(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols,
                              pxUInt8* dst, pxInt32 dst_rows, pxInt32 dst_cols,
                              const ZDecimateAlpha* xtab, pxInt32 xtab_size,
                              const ZDecimateAlpha* ytab, pxInt32 ytab_size,
                              const pxInt32* tabofs, ZMemInfo temp_mem);
// Two-tap path over every destination row (ksize 2); its row buffer comes
// from temp_mem, and nothing is written when it does not fit.
void kwResizeGeneric_spc(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols, pxUInt8* dst,
                         pxInt32 dst_rows, pxInt32 dst_cols, const pxInt32* xofs,
                         const pxInt16* alpha, const pxInt32* yofs, const pxInt16* beta,
                         pxInt32 xmin, pxInt32 xmax, pxInt32 ksize, ZMemInfo temp_mem);
void kwResizeGeneric_Invoker_run(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols,
                                 pxUInt8* dst, pxInt32 dst_rows, pxInt32 dst_cols,
                                 const pxInt32* xofs, const pxInt16* alpha, const pxInt32* yofs,
                                 const pxInt16* beta, pxInt32 xmin, pxInt32 xmax, pxInt32 ksize,
                                 ZMemInfo temp_mem);
void kwHResizeLinear_run(const pxUInt8** src, pxInt32** dst, int count, const int* xofs,
                         const pxInt16* alpha, int swidth, int dwidth, int cn, int xmin,
                         int xmax);
void kwVResizeLinear_run(const pxInt32** src, pxUInt8* dst, const pxInt16* beta, int width);
