// Bilinear resize kernels with 11-bit fixed-point weights: the separable
// region resize used for the feature image and the ORB pyramid, the NV21 and
// grey region resizes of the preview, and their uncalled variants.
#pragma once

#include "panorama/pano_types.h"

// One row range of pxresize_INTER_LINEAR_o1.
typedef struct tagpxResizeGenericInvokerS {
  pxInt32 range_start;
  pxInt32 range_end;
  PXImageR px_src;
  PXImageR px_dst;
  pxInt32* xofs;
  pxInt32* yofs;
  pxInt16* alpha;
  pxInt16* beta;
  ZMemInfo buf;
} pxResizeGenericInvokerS;

// Resizes the region of px_src into the region of px_dst. When the arena
// cannot hold the tables and the scratch of every row range, nothing is
// written (px_resize_linear_o1 then returns false).
void pxresize_INTER_LINEAR_o1(PXImageR px_src, PXImageR px_dst, ZMemInfo buf);
bool px_resize_linear_o1(const PXImageR& px_src, const PXImageR& px_dst, ZMemInfo buf);
// Plain twin of px_resize_linear_o1 (same bytes, 32-bit row kernels).
bool px_resize_linear_o1_c(const PXImageR& px_src, const PXImageR& px_dst, ZMemInfo buf);

// NV21 (planes 0 and 1) and grey (plane 0) region resizes in 2x2 blocks; a
// null rectangle means the whole image. Regions must have even sizes and the
// NV21 source region an even left edge.
void px_resize_inter_linear_roi_nv21(const pxImageInfo* src, pxImageInfo* dst,
                                     const ZRECT* _src_roi, const ZRECT* _dst_roi, ZMemInfo buf);
void px_resize_inter_linear_roi_gray(const pxImageInfo* src, pxImageInfo* dst,
                                     const ZRECT* _src_roi, const ZRECT* _dst_roi, ZMemInfo buf);

// Uncalled variants.
// General form: when px_dst's region is empty its size becomes the source
// size times the inverse scales (rounded); interpolation 3 maps positions in
// the area manner, 2 and 4 take the first two cubic / Lanczos-4 coefficients.
void pxresize_INTER_LINEAR(PXImageR px_src, PXImageR* px_dst, pxFloat64 inv_scale_x,
                           pxFloat64 inv_scale_y, pxInt32 interpolation, ZMemInfo buf);
void pxresize_INTER_LINEAR_o2_reduce(PXImageR px_src, PXImageR px_dst);
void px_resize_INTER_LINEAR_roi(const pxImageInfo* src, pxImageInfo* dst, const ZRECT* src_roi,
                                const ZRECT* dst_roi, ZMemInfo buf);
// Two-pass form of px_resize_inter_linear_roi_nv21 (same results); nothing
// is written when the arena cannot hold its tables.
void px_resize_inter_linear_roi_nv21_o1(const pxImageInfo* src, pxImageInfo* dst,
                                        const ZRECT* _src_roi, const ZRECT* _dst_roi,
                                        ZMemInfo buf);

// Row kernels of pxresize_INTER_LINEAR_o1, plain and NEON (same results).
// Horizontal: D[x] = w0[x] * s0[x] + w1[x] * s1[x], weights interleaved in
// alpha. Vertical: ((((D0 >> 4) * b0) >> 16) + (((D1 >> 4) * b1) >> 16) + 2) >> 2,
// saturated to 0..255.
void px_resize_hpass_c(const pxUInt8* s0, const pxUInt8* s1, const pxInt16* alpha, pxInt32* D,
                       pxInt32 n);
void px_resize_hpass_neon(const pxUInt8* s0, const pxUInt8* s1, const pxInt16* alpha, pxInt32* D,
                          pxInt32 n);
void px_resize_vpass_c(const pxInt32* D0, const pxInt32* D1, pxInt32 b0, pxInt32 b1, pxUInt8* dst,
                       pxInt32 n);
void px_resize_vpass_neon(const pxInt32* D0, const pxInt32* D1, pxInt32 b0, pxInt32 b1,
                          pxUInt8* dst, pxInt32 n);
