// The engine handle: one panorama in progress (canvas and mask, preview and
// its mask, alignment state, one arena), its creation and release, the
// per-frame call with drift and speed warnings and the preview refresh, the
// final crop, and a handle-less single-frame thumbnail.
#pragma once

#include "panorama/pano_blend.h"
#include "panorama/pano_types.h"

// Result codes of the panorama library: 0 success, 0x10xx errors, 0x20xx
// warnings.
enum : pxInt32 {
  PX_PANO_OK = 0,
  PX_PANO_ERR_DIRECTION = 0x1001,     // pan direction outside 0..3
  PX_PANO_ERR_MATCH_FAIL = 0x1004,    // too many failed placements in a row
  PX_PANO_ERR_NO_ROI = 0x1006,        // no crop rectangle in the covered canvas
  PX_PANO_ERR_SIZE = 0x1008,          // sizes the engine cannot serve
  PX_PANO_ERR_NO_MEMORY = 0x1009,     // a heap block could not be allocated
  PX_PANO_ERR_CANVAS_END = 0x100B,    // blended, and the canvas end is reached
  PX_PANO_ERR_REVERSE = 0x100C,       // swept back beyond the tolerance
  PX_PANO_ERR_NULL_ARG = 0x100D,      // a required argument is missing
  PX_PANO_WARN_BIAS_UP = 0x2001,      // horizontal pan drifted, move_y <= 0
  PX_PANO_WARN_BIAS_DOWN = 0x2002,    // horizontal pan drifted, move_y > 0
  PX_PANO_WARN_BIAS_LEFT = 0x2004,    // vertical pan drifted, move_x <= 0
  PX_PANO_WARN_BIAS_RIGHT = 0x2008,   // vertical pan drifted, move_x > 0
  PX_PANO_WARN_TOO_FAST = 0x2080,     // moved more than a tenth of a frame
};

typedef struct tagZPanoInitParam {
  pxImageType capture_image_type;
  pxSize capture_input;   // frame size
  pxSize capture_output;  // canvas size; across the pan equal to the frame's
  pxImageType preview_image_type;
  pxSize preview_output;
  pxFloat32 field_angle;  // degrees one frame spans along the pan
  pxInt32 move_direct;
  pxInt32 max_match_fail_tolerate;
  pxFloat32 max_reverse_sensitivity;
  pxFloat32 thumb_valid_ratio;
  pxUInt8 reserved[460];
} ZPanoInitParam;

typedef struct tagPXblendOutput {
  pxImageInfo image;  // whole canvas or preview
  pxImageInfo mask;
  pxRect bound;       // covered part, inclusive
  pxInt32 move_x;
  pxInt32 move_y;
  pxInt32 bias_warning;
  pxInt32 moving_warning;
} PXblendOutput;

typedef struct tagZPanoRunParam {
  pxInt32 status;  // set by the caller, not read
  pxImageInfo capture_src;
  PXblendOutput capture_output;
  PXblendOutput preview_output;
  RotateData Rotation;
  pxUInt8 reserved[212];
} ZPanoRunParam;

typedef struct tagZPanoHandle {
  pxInt32 move_direct;
  PXPanoBlend capture_data;
  pxImageInfo preview_image;
  pxImageInfo preview_mask;
  pxRect preview_bound;
} ZPanoHandle;

// Crop rectangle, inclusive edges.
typedef struct tagpxRectAll {
  pxInt32 top;
  pxInt32 bottom;
  pxInt32 left;
  pxInt32 right;
  pxInt32 width;
  pxInt32 height;
  pxInt32 area;
} pxRectAll;

// Arena bytes of a handle for frames of w x h (w x h x 10 + 10 MiB); 0 when
// that does not fit 32 bits or the size is not positive.
pxUInt32 camera_pano_arena_size(pxInt32 w, pxInt32 h);

// Copies *init_param into *ip and completes its defaults; 0x1001 for a
// direction above 3, 0x1008 for sizes the engine cannot serve (the canvas
// across the pan differing from the frame, odd or non-positive frame sizes,
// canvas, preview or arena sizes that do not fit their records).
pxInt32 check_init_param(const ZPanoInitParam* init_param, ZPanoInitParam* ip);
// Clears the handle and sets direction, source size, cylinder parameters and
// the valid band from checked parameters.
void init_pano_handle(ZPanoHandle* pano_handle, const ZPanoInitParam* init_param);
// Fills one output record from the capture state.
void make_output_info(PXblendOutput* output, pxFloat32 bias_th_ratio, pxFloat32 move_th_ratio,
                      pxInt32 move_direct, const PXPanoBlend* blend_data);

// 0 with the handle in *pano_handle; 0x1001, 0x1008 or 0x1009 (nothing kept,
// *pano_handle untouched).
pxInt32 camera_pano_create(pxVoid** pano_handle, const ZPanoInitParam* init_param);
// Releases every block of the handle; null accepted; 0.
pxInt32 camera_pano_release(pxVoid* handle);
// Blends run_param->capture_src and fills both output records; the driver's
// result, or 0x1008 (nothing blended) for a frame whose size is not the one
// the handle was created for.
pxInt32 camera_pano_process(pxVoid* pano_handle, ZPanoRunParam* run_param);
// The crop rectangle of the covered canvas; 0, or 0x1006 with zeros.
pxInt32 camera_pano_get_roi(pxVoid* pano_handle, pxRectAll* roi);
// One frame projected and cropped into dst; 0, 0x1001, 0x1008 (also when the
// arena cannot hold its blocks, dst then unwritten) or 0x1009.
pxInt32 camera_pano_preview_one_frame(const pxImageInfo* src, pxImageInfo* dst,
                                      const ZPanoInitParam* init_param, pxUInt8* ptr_buf,
                                      pxUInt32 buf_length);
// Moves bound_top down and bound_bottom up past black luma rows (20 or more
// zero bytes); 0.
pxInt32 camera_pano_cutBlack(pxInt32& bound_top, pxInt32& bound_bottom, pxImageInfo* resultImage);
// "pano 1-3-6 " into version_str.
void get_alg_version(char* version_str, int str_length);
