// Integer-factor box reductions of grey images and small float/integer array
// arithmetic of the panorama library's utility set.
#pragma once

#include "panorama/pano_types.h"

// N x N box reductions (N = 2, 4, 8): destination pixel (y, x) is the sum of
// the source block at (N y, N x), shifted right by log2(N^2) (the block mean
// rounded down). The destination has srcRow / N rows and srcCol / N columns;
// the bottom and right remainders are not used, and nothing is written when
// srcRow < N. With align_byte (a power of two) every row of width w occupies
// w rounded up to a multiple of align_byte bytes; for an align_byte that is
// not a power of two nothing is written.
void ScaleGray2(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol);
void ScaleGray4(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                pxInt32 align_byte);
void ScaleGray4_o1(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                   pxInt32 align_byte);
void ScaleGray8(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                pxInt32 align_byte);
// Plain twin of the three reductions (factor N of 2, 4 or 8; ScaleGray2 is
// align_byte 1), the same bytes.
void ScaleGrayN_c(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                  pxInt32 N, pxInt32 align_byte);

// Reduction of a packed srcRow x srcCol image into exactly dstRow x dstCol
// packed pixels: spans srcRow / dstRow and srcCol / dstCol from the top left,
// each block's sum times 1 / (span product) in float, truncated, low 8 bits.
// The destination is cleared first; a span below 1 only clears; dstRow or
// dstCol below 1 writes nothing.
void ScaleGray(const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol, pxUInt8* pDstImg,
               pxInt32 dstRow, pxInt32 dstCol);

// pDst[i] += pM1[i] * pM2[i], one fused multiply-add each.
void AddMultiply(pxFloat32* pDst, const pxFloat32* pM1, const pxFloat32* pM2, pxInt32 len);
// pDst[i] += pM1[i] * (pM2[i] + delta), one fused multiply-add each.
void AddMultiply_m2_delta(pxFloat32* pDst, const pxFloat32* pM1, const pxFloat32* pM2,
                          pxFloat32 delta, pxInt32 len);
// Union of two masks: 255 where either is non-zero, else 0.
void AddImage(const pxUInt8* pImg1, const pxUInt8* pImg2, pxUInt8* pDstImg, pxInt32 len);
// Population variance in float (0 / 0 for an empty array).
pxFloat32 ComputeVariance(const pxInt32* pData, pxInt32 len);
// Mean byte value rounded down; 0 for image_size <= 0.
pxUInt32 get_mean_value_of_gray(const pxUInt8* gray, pxInt32 image_size);
