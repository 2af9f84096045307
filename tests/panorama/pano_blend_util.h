// The capture side of an engine handle set up the way the engine creates it
// (canvas, mask, cylinder, valid band, arena, alignment state), for the
// driver's tests and benchmarks.
#pragma once

#include <cstring>
#include <vector>

#include "panorama/pano_blend.h"
#include "panorama/pano_cylinder.h"

namespace pano_test {

// Owns the pixel and arena memory that b's descriptors and wi point into, so the vectors must not
// be resized after construction. Tests call Attach once per frame, in sweep order, and read the
// outcome from b and wi.
struct BlendEngine {
  int dir;
  std::vector<pxUInt8> canvas, mask, arena;
  PXPanoBlend b{};
  PXWarpInfo* wi = nullptr;

  // Frames of w x h; the canvas is `length` long along the pan.
  BlendEngine(int w, int h, int direction, int length, float degrees = 1.0f, int tolerate = 16,
              float reverse_sensitivity = 0.5f)
      : dir(direction) {
    const bool vertical = dir >= 2;
    b.src_size = pxSize{w, h};
    init_cylindrical_param(&b.cy_param, b.src_size, dir,
                           static_cast<float>(degrees * 3.141592653589793 / 180));
    const int cw = vertical ? w : length, ch = vertical ? length : h;
    const int e = get_cy_width(&b.cy_param, dir);
    // The band is 90 percent of e, and the margin on each side is rounded up to an even number to
    // stay on whole chroma rows. With e = 238 and ch = 240, t is 214, m is 26 and lo goes from 13
    // to 14, leaving rows 14 to 225.
    const int t = static_cast<int>(0.9f * static_cast<float>(e)) & ~1;
    const int m = (vertical ? cw : ch) - t;
    const int lo = (m >> 1) + ((m >> 1) & 1);
    if (vertical) {
      b.inter_roi = ZRECT{lo, cw - lo - 1, 0, ch - 1, ch, cw - 2 * lo, 0};
      // Only the sides across the pan are set; the other two stay 0 from b's initialiser.
      b.valid_roi.left = lo;
      b.valid_roi.right = cw - lo - 1;
    } else {
      b.inter_roi = ZRECT{0, cw - 1, lo, ch - lo - 1, ch - 2 * lo, cw, 0};
      b.valid_roi.top = lo;
      b.valid_roi.bottom = ch - lo - 1;
    }
    b.inter_roi.area = b.inter_roi.rows * b.inter_roi.cols;
    canvas.assign(size_t(cw) * ch * 3 / 2, 128);
    // Luma 0 with chroma 128 is black, and mask 0 marks canvas not yet covered.
    std::memset(canvas.data(), 0, size_t(cw) * ch);
    mask.assign(size_t(cw) * ch, 0);
    b.blend_image = pxImageInfo{PX_IMAGE_TYPE_NV21, cw, ch, {canvas.data(), canvas.data() + size_t(cw) * ch, nullptr, nullptr}, {cw, cw, 0, 0}};
    b.blend_mask = pxImageInfo{PX_IMAGE_TYPE_GREY, cw, ch, {mask.data(), nullptr, nullptr, nullptr}, {cw, 0, 0, 0}};
    arena.assign(size_t(w) * h * 10 + 0xA00000, 0);
    b.init_buf = ZMemInfo{arena.data(), static_cast<pxUInt32>(arena.size()), 0};
    init_warp_handle(&b.warp_handle, &b.cy_param, b.src_size, dir, &b.init_buf);
    wi = static_cast<PXWarpInfo*>(b.warp_handle);
    b.max_match_fail_tolerate = tolerate;
    const int extent = vertical ? b.cy_param.cy_size.s32Height : b.cy_param.cy_size.s32Width;
    // In pixels along the pan: an extent of 320 at sensitivity 0.1 allows 32.
    b.max_reverse_length = static_cast<int>(static_cast<float>(extent) * reverse_sensitivity);
  }
  // A copy's descriptors would still point into the original's vectors.
  BlendEngine(const BlendEngine&) = delete;

  // The frame must be packed NV21 of src_size. The driver may write to the angles, so the default
  // is a fresh local on each call.
  pxInt32 Attach(std::vector<pxUInt8>& frame, RotateData* rot = nullptr) {
    pxImageInfo src{PX_IMAGE_TYPE_NV21, b.src_size.s32Width, b.src_size.s32Height,
                    {frame.data(), frame.data() + size_t(b.src_size.s32Width) * b.src_size.s32Height, nullptr, nullptr},
                    {b.src_size.s32Width, b.src_size.s32Width, 0, 0}};
    RotateData zero{0, 0, 0};
    return blend_image_to_full_o1(&b, &src, rot ? rot : &zero);
  }
};

}  // namespace pano_test
