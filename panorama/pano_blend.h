// Per-frame alignment driver: places each attached frame of a sweep on the
// canvas (ORB matching against the last placed frame, pruning, translation
// estimate, gyroscope fallback), decides progress, backward sweeps, failures
// and the canvas end, and warps the frame in.
#pragma once

#include "panorama/pano_cylinder.h"
#include "panorama/pano_orb.h"
#include "panorama/pano_types.h"

// The capture side of an engine handle.
typedef struct tagPXPanoBlend {
  pxInt32 real_count;        // frames blended after the first
  pxSize src_size;           // frame size
  ZRECT bound_roi;           // covered part of the canvas; area 0 before the first frame
  pxImageInfo blend_image;   // the canvas, NV21
  pxImageInfo blend_mask;    // its coverage mask, grey
  pxVoid* warp_handle;       // PXWarpInfo in the arena
  ZPOINT move_offset;        // move of the last placed frame
  pxInt32 max_match_fail_tolerate;
  pxInt32 max_reverse_length;  // canvas pixels a horizontal pan may go back
  PXCYParam cy_param;
  pxFloat64 last_hx;  // canvas translation of the last placed frame
  pxFloat64 last_hy;
  ZRECT inter_roi;  // the band frames may fill
  ZRECT valid_roi;  // the part holding picture
  pxBool is_update;
  ZMemInfo init_buf;  // the engine arena
  // For the capture's finish: frames handed over since the last placed one
  // whose place their features did not give (nothing of them is known to
  // be in the canvas), and whether a frame reached past the canvas end
  // (its far part cut off).
  pxInt32 unplaced_count;
  pxBool reached_end;
} PXPanoBlend;

// Alignment state of one engine handle.
typedef struct tagPXWarpInfo {
  pxInt32 move_direct;
  pxBool fullAffine;
  pxInt32 pixel_delta_frame;
  pxFloat32 down_zoom;
  pxInt32 match_fail_num;
  pxInt32* cy_table;
  ZPOINT last_center;
  ZPOINT_2F* cy_key_last;  // canvas points of the reference frame's key points
  ZPOINT_2F* cy_key_curr;  // cylinder points of the frame in hand
  pxInt32 image_count;
  RotateData preRotdata;
  pxInt32 reverse_count;
  orb_paras key_paras;
  pxORBInfo* last_key;
  pxORBInfo* curr_key;
  ZTime t_total;
  ZTime t_key_des;
  ZTime t_cvt_cy;
  ZTime t_match;
  ZTime t_eliminate;
  ZTime t_ransac;
  ZTime t_warp;
  ZTime t_other;
} PXWarpInfo;

// Carves and fills the alignment state and its fixed buffers from buf (which
// keeps them) and stores it in *warp_handle; false with NULL stored for a
// direction above 3 or when the arena cannot hold every block.
pxBool init_warp_handle(pxVoid** warp_handle, const PXCYParam* cy_param, pxSize src_size,
                        pxInt32 move_direct, ZMemInfo* buf);

// Places one full-resolution NV21 frame. Results: 0 (placed, waiting, or a
// failed placement counted), 0x1004 (too many failed placements in a row),
// 0x100B (placed, canvas end reached), 0x100C (swept back too far).
// *rotation may be replaced by the last placed frame's angles. Keeps
// unplaced_count and reached_end for the capture's finish.
pxInt32 blend_image_to_full_o1(PXPanoBlend* blend_data, const pxImageInfo* curr_src_image,
                               RotateData* rotation);

// Feature-image key points to cylinder coordinates of a horizontal or a
// vertical sweep.
void cvt_points_flat_to_cy_in_horizontal(const pxKeypoint* key_points, pxInt32 point_num,
                                         ZPOINT_2F* cy_points, const PXCYParam* cy_param,
                                         pxFloat32 down_zoom);
void cvt_points_flat_to_cy_in_vertical(const pxKeypoint* key_points, pxInt32 point_num,
                                       ZPOINT_2F* cy_points, const PXCYParam* cy_param,
                                       pxFloat32 down_zoom);
// The frame's rectangle on the canvas from the translation of rH, even on
// top and left, odd on right and bottom; false when it is not a valid
// position (empty, too large, or from a non-finite or out-of-range rH).
pxBool get_roi_in_cylindrical(const pxFloat64* rH, const PXCYParam* cy_param, ZRECT* roi);
