// Warp of a placed frame into the canvas with a seam band cross-faded
// against what the canvas already holds, by 8 worker threads.
#pragma once

#include "panorama/pano_cylinder.h"
#include "panorama/pano_types.h"

// One warp worker's share: canvas rows [start_row, end_row) and its own
// slice of the arena.
typedef struct tagWarpMergeParam {
  const ZRECT* curr_bound;
  const ZPOINT* last_center;
  const ZRECT* roi;
  const pxImageInfo* src_image;
  const pxFloat64* H;
  const PXCYParam* cy_param;
  pxInt32 merge_length;
  pxImageInfo* blend;
  pxImageInfo* mask;
  ZMemInfo buf;
  pxInt32 start_row;
  pxInt32 end_row;
} WarpMergeParam;

// Row stretch sqrt(1 + (k / F)^2) of a vertical sweep for the fixed focal
// F = 3456 / (2 tan 22.5 deg), single-precision values to 8 decimals.
constexpr int kFinalAnsChartSize = 5000;
extern const double (&final_ans_chart)[kFinalAnsChartSize];

// Paints the frame at roi into the canvas (rH[2], rH[5]: canvas to frame
// cylinder shift), blends the seam, marks mask, then moves last_center to
// roi's centre and writes move_offset. Every block is clipped to the canvas.
// Directions above 3, or an arena without room for the worker records and
// the eight slices, change nothing.
void warp_blend(pxImageInfo* blend, pxImageInfo* mask, ZPOINT* last_center, ZPOINT* move_offset,
                const pxImageInfo* curr_src_image, const pxFloat64* rH, pxInt32 merge_length,
                const ZRECT* roi, const ZRECT* curr_bound, const PXCYParam* cy_param,
                pxInt32 move_direct, ZMemInfo buf);
// Whether buf can hold what warp_blend needs for these cylinder parameters.
bool warp_blend_fits(const PXCYParam* cy_param, ZMemInfo buf);

// Worker bodies (a WarpMergeParam each, rows must start even); they return null.
void* warp_blend_left2right(void* param);
void* warp_blend_right2left(void* param);
void* warp_blend_top2bottom2(void* param);
void* warp_blend_bottom2top(void* param);
