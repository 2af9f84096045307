/*
 * Runs a panorama session behind an opaque handle: frames go in one at a time, and a growing
 * canvas and a reduced preview of it come out. Creation validates the parameters, derives the
 * cylinder geometry and valid band, and allocates the canvas, preview, masks and arena that later
 * calls reuse until release. Each processed frame is blended into the canvas, judged for drift and
 * speed, and followed by a preview redraw if the blend reports an update. The single-frame preview
 * needs no session: it builds temporary handles in a scratch buffer for their geometry and
 * projects a reduced frame into the caller's image.
 */
#include "panorama/pano_handle.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "panorama/pano_arena.h"
#include "panorama/pano_copy.h"
#include "panorama/pano_crop.h"
#include "panorama/pano_cylinder.h"
#include "panorama/pano_resize.h"
#include "platform/android/log.h"

namespace {

const char kTag[] = "PX_PANO";

// Directions 2 and 3 travel along y, 0 and 1 along x. The other axis is the one the valid band
// limits.
bool Vertical(pxInt32 d) { return d == 2 || d == 3; }

// Edges are inclusive, so 10..19 is 10 wide. Rows, cols and area are plain copies of that
// arithmetic and go stale when an edge changes, so this must run after the last edge is set.
void Finish(ZRECT* r) {
  r->rows = r->bottom - r->top + 1;
  r->cols = r->right - r->left + 1;
  r->area = r->rows * r->cols;
}

// Half of m rounded up to even (arithmetic shift).
pxInt32 HalfUpEven(pxInt32 m) { return (m >> 1) + ((m >> 1) & 1); }
// An even start from UpEven and an odd inclusive end from DownOdd give a span of even length that
// covers whole NV21 chroma pairs: 5..10 becomes 6..9.
pxInt32 UpEven(pxInt32 v) { return (v & 1) ? v + 1 : v; }
pxInt32 DownOdd(pxInt32 v) { return (v & 1) ? v : v - 1; }
// Single-precision a * b / c truncated toward zero.
pxInt32 Scale(pxInt32 a, pxInt32 b, pxInt32 c) {
  // The product is formed in float, so it cannot overflow a 32-bit integer; c must not be 0.
  // Scale(400, 1499, 4000) is 149.9, cut to 149.
  return static_cast<pxInt32>(static_cast<float>(a) * static_cast<float>(b) / static_cast<float>(c));
}

bool FitsInt32(uint64_t v) { return v <= static_cast<uint64_t>(INT32_MAX); }

// NV21 bytes of a w x h image in 64 bits.
uint64_t Nv21Bytes(pxInt32 w, pxInt32 h) {
  // Both sides must be positive: a negative one would convert to a huge unsigned value, which is
  // why check_init_param tests Usable first. An odd height drops the half chroma row, so 4 x 5
  // takes 20 + 8 = 28 bytes.
  return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) +
         static_cast<uint64_t>(w) * static_cast<uint64_t>(h >> 1);
}

bool Usable(pxSize s) { return s.s32Width > 0 && s.s32Height > 0; }

// Raw clock() ticks, which measure processor time and not elapsed time.
int Ticks(clock_t a, clock_t b) { return static_cast<int>(b - a); }

pxUInt8* NewBlack(pxInt32 w, pxInt32 h) {
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
  pxUInt8* p = new (std::nothrow) pxUInt8[static_cast<size_t>(Nv21Bytes(w, h))];
  if (p == nullptr) return nullptr;
  std::memset(p, 0, luma);
  // 128 is neutral chroma. Together with luma 0 it shows black, whereas zero chroma would show
  // green.
  std::memset(p + luma, 128, static_cast<size_t>(Nv21Bytes(w, h)) - luma);
  return p;
}

pxUInt8* NewZero(pxInt32 w, pxInt32 h) {
  // The trailing parentheses value-initialise the array, so the mask starts at 0 everywhere.
  return new (std::nothrow) pxUInt8[static_cast<size_t>(w) * static_cast<size_t>(h)]();
}

// Valid band of a handle whose canvas is `canvas` (creation step 5).
void SetValidBand(PXPanoBlend* cd, pxInt32 dir, pxSize canvas, pxFloat32 ratio) {
  const pxInt32 cw = canvas.s32Width, ch = canvas.s32Height;
  const pxInt32 e = get_cy_width(&cd->cy_param, dir);
  // Clearing the low bit keeps the band length even.
  const pxInt32 t = static_cast<pxInt32>(ratio * static_cast<float>(e)) & ~1;
  ZRECT& ir = cd->inter_roi;
  if (Vertical(dir)) {
    const pxInt32 left = HalfUpEven(cw - t);
    ir = ZRECT{left, cw - left - 1, 0, ch - 1, 0, 0, 0};
    // The edges of valid_roi along the travel are left alone here; after init_pano_handle they
    // hold the zeros of its memset.
    cd->valid_roi.left = ir.left;
    cd->valid_roi.right = ir.right;
  } else {
    // The same margin is taken from both sides, so the band stays centred. With ch = 100 and t =
    // 90 the spare 10 halves to 5, goes up to 6, and the band is 6..93: 88 rows, not 90.
    const pxInt32 top = HalfUpEven(ch - t);
    ir = ZRECT{0, cw - 1, top, ch - top - 1, 0, 0, 0};
    cd->valid_roi.top = ir.top;
    cd->valid_roi.bottom = ir.bottom;
  }
  Finish(&ir);
}

void FreeHandle(ZPanoHandle* h) {
  if (h == nullptr) return;
  // Plane 0 owns the whole NV21 block and plane 1 points into it, so plane 1 must not be deleted.
  // Null planes are harmless here, which lets camera_pano_create call this when some allocations
  // have failed.
  delete[] h->capture_data.blend_image.pau8Plane[0];
  delete[] h->capture_data.blend_mask.pau8Plane[0];
  // The arena comes from calloc and so must go back through free, unlike the new[] buffers around
  // it.
  std::free(h->capture_data.init_buf.pBaseMem);
  delete[] h->preview_image.pau8Plane[0];
  delete[] h->preview_mask.pau8Plane[0];
  delete h;
}

// Redraws the part of the preview that matches the valid band of the canvas.
void RefreshPreview(ZPanoHandle* h) {
  // P is the preview rectangle to draw and C the canvas rectangle it is drawn from. P is scaled
  // from the valid band and rounded first, then C is scaled back from P, so that both describe the
  // same part of the scene after rounding. Across the travel, the full preview side shows the band
  // between V's edges.
  PXPanoBlend& cd = h->capture_data;
  const pxInt32 dir = h->move_direct;
  const pxInt32 PW = h->preview_image.s32Width, PH = h->preview_image.s32Height;
  const ZRECT& V = cd.valid_roi;
  const pxInt32 IR = cd.inter_roi.rows, IC = cd.inter_roi.cols;
  const bool first = cd.real_count == 0;
  ZRECT P{}, C{};
  if (Vertical(dir)) {
    if (IR <= 0) return;
    P.left = 0;
    P.right = PW - 1;
    // The strip takes the same share of the preview height as the band takes of inter_roi, cut to
    // an even length.
    const pxInt32 n = Scale(PH, V.rows, IR) & ~1;
    if (dir == 3) {
      P.top = UpEven(Scale(PH, V.top, IR));
      P.bottom = P.top + n - 1;
      // The first strip is pushed against the edge where the travel starts: the bottom for
      // direction 3, the top for 2, the right for 1 and the left for 0.
      if (first) {
        P.bottom = PH - 1;
        P.top = PH - n;
      }
      // After the first strip, one edge of preview_bound moves per refresh, the one on the side of
      // the travel; the other three keep their values.
      h->preview_bound.s32Top = P.top;
    } else {
      P.bottom = DownOdd(Scale(PH, V.bottom, IR));
      P.top = P.bottom + 1 - n;
      if (first) {
        P.top = 0;
        P.bottom = n - 1;
      }
      h->preview_bound.s32Bottom = P.bottom;
    }
    C.left = V.left;
    C.right = V.right;
    C.top = UpEven(Scale(IR, P.top, PH));
    C.bottom = DownOdd(Scale(IR, P.bottom, PH));
  } else {
    if (IC <= 0) return;
    P.top = 0;
    P.bottom = PH - 1;
    const pxInt32 n = Scale(PW, V.cols, IC) & ~1;
    if (dir == 1) {
      P.left = UpEven(Scale(PW, V.left, IC));
      P.right = n + P.left - 1;
      if (first) {
        P.right = PW - 1;
        P.left = PW - n;
      }
      h->preview_bound.s32Left = P.left;
    } else {
      // With PW = 400, IC = 4000 and a band of 500..1499, n is 100, P.right is 149 and P.left is
      // 50. Scaling back gives C.left = 500 and C.right = 1490, lowered to 1489.
      P.right = DownOdd(Scale(PW, V.right, IC));
      P.left = P.right + 1 - n;
      if (first) {
        P.left = 0;
        P.right = n - 1;
      }
      h->preview_bound.s32Right = P.right;
    }
    C.top = V.top;
    C.bottom = V.bottom;
    C.left = UpEven(Scale(IC, P.left, PW));
    C.right = DownOdd(Scale(IC, P.right, PW));
  }
  Finish(&P);
  Finish(&C);
  // The first strip sets all four edges and replaces the single edge written above. pxRect lists
  // left, top, right, bottom, while ZRECT lists left, right, top, bottom.
  if (first) h->preview_bound = pxRect{P.left, P.top, P.right, P.bottom};
  // Rectangles outside either image (never produced by a consistent band)
  // are not drawn.
  const pxInt32 CW = cd.blend_image.s32Width, CH = cd.blend_image.s32Height;
  if (P.rows <= 0 || P.cols <= 0 || C.rows <= 0 || C.cols <= 0) return;
  if (P.left < 0 || P.top < 0 || P.right >= PW || P.bottom >= PH) return;
  if (C.left < 0 || C.top < 0 || C.right >= CW || C.bottom >= CH) return;
  // Image and mask are drawn with the same two rectangles, so the preview mask keeps matching the
  // preview pixels.
  px_resize_inter_linear_roi_nv21(&cd.blend_image, &h->preview_image, &C, &P, cd.init_buf);
  px_resize_inter_linear_roi_gray(&cd.blend_mask, &h->preview_mask, &C, &P, cd.init_buf);
}

}  // namespace

pxUInt32 camera_pano_arena_size(pxInt32 w, pxInt32 h) {
  if (w <= 0 || h <= 0) return 0;
  // Ten bytes per pixel plus a fixed 10 MiB: 1920 x 1080 gives 20736000 + 10485760 = 31221760. A
  // total beyond 32 bits yields 0, which check_init_param turns into a size error.
  const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 10u + 0xA00000u;
  return n > UINT32_MAX ? 0 : static_cast<pxUInt32>(n);
}

// Works on the copy in ip and leaves the caller's structure unchanged. A bad direction or size is
// an error, while tuning values out of range are replaced by defaults. After an error ip may
// already have been overwritten.
pxInt32 check_init_param(const ZPanoInitParam* init_param, ZPanoInitParam* ip) {
  if (init_param == nullptr || ip == nullptr) return PX_PANO_ERR_NULL_ARG;
  *ip = *init_param;
  // As unsigned, a negative direction becomes a large number, so one comparison rejects both ends.
  if (static_cast<pxUInt32>(ip->move_direct) > 3) return PX_PANO_ERR_DIRECTION;
  const pxSize in = ip->capture_input, out = ip->capture_output, pv = ip->preview_output;
  // The canvas may differ from the frame along the travel, but across it the two sides must be
  // equal.
  if (Vertical(ip->move_direct)) {
    if (out.s32Width != in.s32Width) return PX_PANO_ERR_SIZE;
  } else if (out.s32Height != in.s32Height) {
    return PX_PANO_ERR_SIZE;
  }
  // Row-pair workers need even frames; every record holds its sizes and
  // byte counts in 32 bits.
  if (!Usable(in) || !Usable(out) || !Usable(pv)) return PX_PANO_ERR_SIZE;
  // The OR has its low bit set if any of the four sides is odd.
  if ((in.s32Width | in.s32Height | pv.s32Width | pv.s32Height) & 1) return PX_PANO_ERR_SIZE;
  if (!FitsInt32(Nv21Bytes(out.s32Width, out.s32Height)) ||
      !FitsInt32(Nv21Bytes(pv.s32Width, pv.s32Height)) ||
      camera_pano_arena_size(in.s32Width, in.s32Height) == 0)
    return PX_PANO_ERR_SIZE;
  // The range is tested in negated form so that NaN, which fails each comparison, also gets the
  // default. The two ratio tests below rely on the same form.
  if (!(ip->field_angle >= 1e-12f && ip->field_angle <= 180.0f)) ip->field_angle = 45.0f;
  if (ip->max_match_fail_tolerate <= 0) ip->max_match_fail_tolerate = 16;
  if (!(ip->max_reverse_sensitivity >= 1e-12f)) ip->max_reverse_sensitivity = 0.5f;
  if (!(ip->thumb_valid_ratio >= 1e-12f && ip->thumb_valid_ratio <= 1.0f))
    ip->thumb_valid_ratio = 0.9f;
  return PX_PANO_OK;
}

// Fills in geometry and allocates no pixel buffers, so camera_pano_preview_one_frame can use it on
// handles carved from scratch memory. The parameters should already have been through
// check_init_param or be derived from such a set.
void init_pano_handle(ZPanoHandle* pano_handle, const ZPanoInitParam* init_param) {
  // Clears the planes too, so a handle has null buffers until they are allocated.
  std::memset(static_cast<void*>(pano_handle), 0, sizeof(*pano_handle));
  const pxInt32 dir = init_param->move_direct;
  pano_handle->move_direct = dir;
  PXPanoBlend& cd = pano_handle->capture_data;
  cd.src_size = init_param->capture_input;
  // Degrees to radians, computed in double and narrowed at the end: 45 becomes about 0.7854.
  const pxFloat32 theta =
      static_cast<pxFloat32>(static_cast<double>(init_param->field_angle) * 3.141592653589793 / 180);
  init_cylindrical_param(&cd.cy_param, init_param->capture_input, dir, theta);
  // Must follow init_cylindrical_param, because the band length is read from cy_param.
  SetValidBand(&cd, dir, init_param->capture_output, init_param->thumb_valid_ratio);
}

void make_output_info(PXblendOutput* output, pxFloat32 bias_th_ratio, pxFloat32 move_th_ratio,
                      pxInt32 move_direct, const PXPanoBlend* blend_data) {
  // This copies plane pointers, not pixels. The output shares the handle's memory, changes with
  // later frames and dangles after release.
  output->image = blend_data->blend_image;
  output->mask = blend_data->blend_mask;
  const ZRECT& b = blend_data->bound_roi;
  output->bound = pxRect{b.left, b.top, b.right, b.bottom};
  const pxInt32 mx = blend_data->move_offset.x, my = blend_data->move_offset.y;
  output->move_x = mx;
  output->move_y = my;
  const float fx = static_cast<float>(mx), fy = static_cast<float>(my);
  const float sw = static_cast<float>(blend_data->src_size.s32Width);
  const float sh = static_cast<float>(blend_data->src_size.s32Height);
  pxInt32 bias = 0, moving = 0;
  switch (move_direct) {
    case 0:
    case 1:
      // Drift is measured across the travel, against the frame side on that axis. With a ratio of
      // 0.2 and a frame 800 high, a move of -170 exceeds 160 and warns upward.
      if (std::fabs(fy) > bias_th_ratio * sh) bias = my <= 0 ? PX_PANO_WARN_BIAS_UP : PX_PANO_WARN_BIAS_DOWN;
      // Speed counts in the direction of travel alone: positive x for 0, negative x for 1. A fast
      // move backwards raises no warning here. Directions 2 and 3 do the same with y.
      if (move_direct == 0 ? (mx > 0 && fx > move_th_ratio * sw) : (mx < 0 && -fx > move_th_ratio * sw))
        moving = PX_PANO_WARN_TOO_FAST;
      break;
    case 2:
    case 3:
      if (std::fabs(fx) > bias_th_ratio * sw)
        bias = mx <= 0 ? PX_PANO_WARN_BIAS_LEFT : PX_PANO_WARN_BIAS_RIGHT;
      if (move_direct == 2 ? (my > 0 && fy > move_th_ratio * sh) : (my < 0 && -fy > move_th_ratio * sh))
        moving = PX_PANO_WARN_TOO_FAST;
      break;
    default:
      break;
  }
  output->bias_warning = bias;
  output->moving_warning = moving;
}

// The handle is written to the caller's pointer as the last step, so on any error *pano_handle
// keeps its old value and everything allocated so far has been freed.
pxInt32 camera_pano_create(pxVoid** pano_handle, const ZPanoInitParam* init_param) {
  if (pano_handle == nullptr) return PX_PANO_ERR_NULL_ARG;
  ZPanoInitParam ip;
  const pxInt32 checked = check_init_param(init_param, &ip);
  if (checked != PX_PANO_OK) return checked;
  ZPanoHandle* h = new (std::nothrow) ZPanoHandle;
  if (h == nullptr) return PX_PANO_ERR_NO_MEMORY;
  init_pano_handle(h, &ip);
  PXPanoBlend& cd = h->capture_data;
  const pxInt32 dir = ip.move_direct;
  const pxInt32 CW = ip.capture_output.s32Width, CH = ip.capture_output.s32Height;
  const pxInt32 PW = ip.preview_output.s32Width, PH = ip.preview_output.s32Height;
  const pxUInt32 arena = camera_pano_arena_size(ip.capture_input.s32Width, ip.capture_input.s32Height);

  pxUInt8* canvas = NewBlack(CW, CH);
  cd.blend_image = pxImageInfo{PX_IMAGE_TYPE_NV21, CW, CH, {canvas, nullptr, nullptr, nullptr}, {CW, CW, 0, 0}};
  // The interleaved chroma plane starts right after CH rows of luma in the same block.
  if (canvas != nullptr) cd.blend_image.pau8Plane[1] = canvas + static_cast<size_t>(CH) * CW;
  cd.blend_mask = pxImageInfo{PX_IMAGE_TYPE_GREY, CW, CH, {NewZero(CW, CH), nullptr, nullptr, nullptr}, {CW, 0, 0, 0}};
  cd.init_buf = ZMemInfo{static_cast<pxUInt8*>(std::calloc(arena, 1)), arena, 0};
  pxUInt8* preview = NewBlack(PW, PH);
  h->preview_image = pxImageInfo{ip.preview_image_type, PW, PH, {preview, nullptr, nullptr, nullptr}, {PW, PW, 0, 0}};
  if (preview != nullptr) h->preview_image.pau8Plane[1] = preview + static_cast<size_t>(PH) * PW;
  h->preview_mask = pxImageInfo{PX_IMAGE_TYPE_GREY, PW, PH, {NewZero(PW, PH), nullptr, nullptr, nullptr}, {PW, 0, 0, 0}};
  // All five buffers are tested together once their pointers are stored in the handle, so
  // FreeHandle can find each one that succeeded.
  if (canvas == nullptr || cd.blend_mask.pau8Plane[0] == nullptr || cd.init_buf.pBaseMem == nullptr ||
      preview == nullptr || h->preview_mask.pau8Plane[0] == nullptr) {
    FreeHandle(h);
    return PX_PANO_ERR_NO_MEMORY;
  }
  // The per-frame driver relies on its alignment state.
  if (!init_warp_handle(&cd.warp_handle, &cd.cy_param, ip.capture_input, dir, &cd.init_buf) ||
      cd.warp_handle == nullptr) {
    FreeHandle(h);
    return PX_PANO_ERR_SIZE;
  }
  cd.max_match_fail_tolerate = ip.max_match_fail_tolerate;
  // The limit is a fraction of the cylinder's length along the travel: an extent of 1001 with the
  // default 0.5 gives 500.
  const pxInt32 extent = Vertical(dir) ? cd.cy_param.cy_size.s32Height : cd.cy_param.cy_size.s32Width;
  cd.max_reverse_length = static_cast<pxInt32>(static_cast<float>(extent) * ip.max_reverse_sensitivity);
  *pano_handle = h;
  return PX_PANO_OK;
}

// A null handle is accepted and also returns PX_PANO_OK.
pxInt32 camera_pano_release(pxVoid* handle) {
  FreeHandle(static_cast<ZPanoHandle*>(handle));
  return PX_PANO_OK;
}

pxInt32 camera_pano_process(pxVoid* pano_handle, ZPanoRunParam* run_param) {
  ZPanoHandle* h = static_cast<ZPanoHandle*>(pano_handle);
  if (h == nullptr || run_param == nullptr) return PX_PANO_ERR_NULL_ARG;
  PXPanoBlend& cd = h->capture_data;
  const pxImageInfo& src = run_param->capture_src;
  // The projection and warp read the frame by the creation size.
  const bool fits = src.s32Width == cd.src_size.s32Width && src.s32Height == cd.src_size.s32Height &&
                    src.pau8Plane[0] != nullptr && src.pau8Plane[1] != nullptr &&
                    src.as32Pitch[0] >= src.s32Width && src.as32Pitch[1] >= src.s32Width;
  pxInt32 result = PX_PANO_ERR_SIZE;
  // A frame that does not fit is not blended; is_update is cleared so that it does not keep the
  // value of the previous frame.
  if (fits) result = blend_image_to_full_o1(&cd, &src, &run_param->Rotation);
  else cd.is_update = 0;

  PXblendOutput& co = run_param->capture_output;
  // Runs on failure too, so except for null arguments the caller gets the current canvas, mask and
  // bound together with the error code.
  make_output_info(&co, 0.2f, 0.1f, h->move_direct, &cd);
  if (h->move_direct == 3)
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "===============output->move_x:%d, src_width:%d\n============", co.move_x,
                        cd.src_size.s32Width);
  PXblendOutput& po = run_param->preview_output;
  po.move_x = co.move_x;
  po.move_y = co.move_y;
  po.bias_warning = co.bias_warning;
  po.moving_warning = co.moving_warning;
  // The preview is redrawn after a successful blend that set is_update; otherwise the outputs
  // below show the earlier preview.
  if (result == 0 && cd.is_update) RefreshPreview(h);
  po.image = h->preview_image;
  po.mask = h->preview_mask;
  po.bound = h->preview_bound;
  return result;
}

// Looks for the largest internal rectangle in the canvas mask. The result is zeroed before the
// handle is tested, so each PX_PANO_ERR_NO_ROI return leaves an all-zero rectangle.
pxInt32 camera_pano_get_roi(pxVoid* pano_handle, pxRectAll* roi) {
  ZPanoHandle* h = static_cast<ZPanoHandle*>(pano_handle);
  if (roi == nullptr) return PX_PANO_ERR_NULL_ARG;
  *roi = pxRectAll{};
  if (h == nullptr) return PX_PANO_ERR_NO_ROI;
  PXPanoBlend& cd = h->capture_data;
  pxCorpInfo corp{};
  init_corp_info(&corp, &cd.blend_mask, &cd.init_buf);
  if (corp.border_list == nullptr || get_corp_roi_in_vertical(&corp, cd.init_buf) != 1)
    return PX_PANO_ERR_NO_ROI;
  // pxRectAll takes top, bottom, left, right and then cols before rows, an order unlike ZRECT's,
  // so the fields are listed one by one.
  const ZRECT& m = corp.max_internal_roi;
  *roi = pxRectAll{m.top, m.bottom, m.left, m.right, m.cols, m.rows, m.area};
  return PX_PANO_OK;
}

pxInt32 camera_pano_preview_one_frame(const pxImageInfo* src, pxImageInfo* dst,
                                      const ZPanoInitParam* init_param, pxUInt8* ptr_buf,
                                      pxUInt32 buf_length) {
  const clock_t t0 = clock();
  if (src == nullptr || dst == nullptr) return PX_PANO_ERR_NULL_ARG;
  ZPanoInitParam ip;
  const pxInt32 checked = check_init_param(init_param, &ip);
  if (checked != PX_PANO_OK) return checked;
  const pxInt32 dir = ip.move_direct;
  const bool vertical = Vertical(dir);
  if (dst->s32Width <= 0 || dst->s32Height <= 0 || dst->pau8Plane[0] == nullptr ||
      dst->pau8Plane[1] == nullptr || src->pau8Plane[0] == nullptr || src->pau8Plane[1] == nullptr)
    return PX_PANO_ERR_SIZE;
  // The scratch need is ten bytes per destination pixel. A caller's buffer that is absent or
  // smaller is replaced by an own allocation, freed at the single exit below.
  const uint64_t need = static_cast<uint64_t>(dst->s32Height) * static_cast<uint64_t>(dst->s32Width) * 10u;
  if (need > UINT32_MAX) return PX_PANO_ERR_SIZE;
  pxUInt8* own = nullptr;
  ZMemInfo buf{ptr_buf, buf_length, 0};
  if (ptr_buf == nullptr || buf_length < need) {
    own = new (std::nothrow) pxUInt8[static_cast<size_t>(need)];
    if (own == nullptr) return PX_PANO_ERR_NO_MEMORY;
    buf = ZMemInfo{own, static_cast<pxUInt32>(need), 0};
  }
  pxInt32 result = PX_PANO_ERR_SIZE;
  clock_t t1 = t0, t2 = t0, t3 = t0, t4 = t0;
  // The loop runs once. Each break leaves result at PX_PANO_ERR_SIZE and still passes the delete
  // of own.
  do {
    ZPanoHandle* full = CarveArray<ZPanoHandle>(&buf, 1);
    ZPanoHandle* thumb = CarveArray<ZPanoHandle>(&buf, 1);
    if (full == nullptr || thumb == nullptr) break;
    init_pano_handle(full, &ip);
    // The scale maps the full-size valid band onto the side of dst across the travel. With a band
    // 960 wide and dst 240 wide it is 0.25, so a 1080 x 1920 frame is reduced to 270 x 480.
    const float scale = vertical ? static_cast<float>(dst->s32Width) /
                                       static_cast<float>(full->capture_data.inter_roi.cols)
                                 : static_cast<float>(dst->s32Height) /
                                       static_cast<float>(full->capture_data.inter_roi.rows);
    ZPanoInitParam tp = ip;
    tp.capture_input = pxSize{static_cast<pxInt32>(ip.capture_input.s32Width * scale) & ~1,
                              static_cast<pxInt32>(ip.capture_input.s32Height * scale) & ~1};
    tp.capture_output = pxSize{static_cast<pxInt32>(ip.capture_output.s32Width * scale),
                               static_cast<pxInt32>(ip.capture_output.s32Height * scale)};
    // A reduced side below 2 has been rounded down to 0 by the mask above and ends the work here.
    if (!(scale > 0) || !Usable(tp.capture_input)) break;
    init_pano_handle(thumb, &tp);
    const pxInt32 tw = tp.capture_input.s32Width, th = tp.capture_input.s32Height;
    pxUInt8* small = CarveArray<pxUInt8>(&buf, Nv21Bytes(tw, th));
    if (small == nullptr) break;
    t1 = clock();
    pxImageInfo small_img{PX_IMAGE_TYPE_NV21, tw, th, {small, small + static_cast<size_t>(tw) * th, nullptr, nullptr}, {tw, tw, 0, 0}};
    px_resize_inter_linear_roi_nv21(src, &small_img, nullptr, nullptr, buf);
    t2 = clock();
    const PXCYParam& cy = thumb->capture_data.cy_param;
    const pxInt32 cw = cy.cy_size.s32Width, ch = cy.cy_size.s32Height;
    if (cw <= 0 || ch <= 0) break;
    pxInt32* table = nullptr;
    init_table_for_fxy(&table, dir, &cy, &buf);
    pxUInt8* cyl = CarveArray<pxUInt8>(&buf, Nv21Bytes(cw, ch));
    pxUInt8* cyl_mask = CarveArray<pxUInt8>(&buf, static_cast<uint64_t>(cw) * ch);
    // Tested before the buffers are cleared, since any of the carved pointers may be null.
    if (table == nullptr || cyl == nullptr || cyl_mask == nullptr || !cylindrical_project_fits(buf)) break;
    // Scratch memory has arbitrary contents, so the cylinder image starts black and its mask empty
    // before the projection.
    std::memset(cyl, 0, static_cast<size_t>(cw) * ch);
    std::memset(cyl + static_cast<size_t>(cw) * ch, 128, static_cast<size_t>(Nv21Bytes(cw, ch) - static_cast<uint64_t>(cw) * ch));
    std::memset(cyl_mask, 0, static_cast<size_t>(cw) * ch);
    pxImageInfo cyl_img{PX_IMAGE_TYPE_NV21, cw, ch, {cyl, cyl + static_cast<size_t>(cw) * ch, nullptr, nullptr}, {cw, cw, 0, 0}};
    pxImageInfo cyl_msk{PX_IMAGE_TYPE_GREY, cw, ch, {cyl_mask, nullptr, nullptr, nullptr}, {cw, 0, 0, 0}};
    ZRECT whole{0, cw - 1, 0, ch - 1, ch, cw, cw * ch};
    cylindrical_project(&cyl_img, &cyl_msk, &whole, &small_img, &cy, table, dir, buf);
    t3 = clock();
    // The centre band, never more than dst holds.
    ZRECT s{}, d{};
    if (vertical) {
      // The cut is centred across the travel and starts at 0 along it. With cw = 250 and dst 240
      // wide, the spare 10 halves to 5, goes up to 6, and columns 6..245 are taken; the even start
      // keeps chroma pairs whole.
      const pxInt32 cols = dst->s32Width < cw ? dst->s32Width : cw;
      const pxInt32 rows = (ch < dst->s32Height ? ch : dst->s32Height) & ~1;
      s.left = HalfUpEven(cw - cols);
      s.right = s.left + cols - 1;
      s.top = 0;
      s.bottom = rows - 1;
    } else {
      const pxInt32 rows = (dst->s32Height < ch ? dst->s32Height : ch) & ~1;
      const pxInt32 cols = ch > 0 && cw < dst->s32Width ? cw : dst->s32Width;
      s.top = HalfUpEven(ch - rows);
      s.bottom = s.top + rows - 1;
      s.left = 0;
      s.right = cols - 1;
    }
    Finish(&s);
    // Same size as s but placed at the origin of dst, which may be larger than the copied area.
    d = ZRECT{0, s.cols - 1, 0, s.rows - 1, 0, 0, 0};
    Finish(&d);
    if (s.rows <= 0 || s.cols <= 0) break;
    copy_image(&cyl_img, dst, &s, &d);
    t4 = clock();
    result = PX_PANO_OK;
  } while (false);
  delete[] own;
  if (result != PX_PANO_OK) return result;
  const clock_t t5 = clock();
  __android_log_print(ANDROID_LOG_ERROR, kTag, "\n");
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:thumb:1-5 init    = %d\n", Ticks(t0, t1));
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:thumb:2-5 resize  = %d\n", Ticks(t1, t2));
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:thumb:3-5 cy cvt  = %d\n", Ticks(t2, t3));
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:thumb:4-5 get roi = %d\n", Ticks(t3, t4));
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:thumb:5-5 other   = %d\n", Ticks(t4, t5));
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:thumb:all         = %d\n", Ticks(t0, t5));
  return PX_PANO_OK;
}

pxInt32 camera_pano_cutBlack(pxInt32& bound_top, pxInt32& bound_bottom, pxImageInfo* resultImage) {
  if (resultImage == nullptr || resultImage->pau8Plane[0] == nullptr) return PX_PANO_OK;
  const pxInt32 w = resultImage->s32Width, h = resultImage->s32Height;
  const pxInt32 pitch = resultImage->as32Pitch[0];
  auto black = [&](pxInt32 y) {
    const pxUInt8* row = resultImage->pau8Plane[0] + static_cast<ptrdiff_t>(y) * pitch;
    pxInt32 zeros = 0;
    for (pxInt32 x = 0; x < w; ++x) zeros += row[x] == 0;
    // A row counts as black from 20 zero luma bytes on, whatever its width and wherever they lie.
    // An image narrower than 20 pixels therefore has no black rows.
    return zeros >= 20;
  };
  pxInt32 top = -1;
  for (pxInt32 y = 0; y < h; ++y)
    if (!black(y)) {
      top = y;
      break;
    }
  // If each row is black, both bounds keep the caller's values. With rows 0..4 and 95..99 of 100
  // black, they become 5 and 94.
  if (top >= 0) bound_top = top;
  // The upward scan stops before bound_top, so if the top row found is the sole non-black one,
  // bound_bottom is left as it was.
  for (pxInt32 y = h - 1; y > bound_top && y >= 0; --y)
    if (!black(y)) {
      bound_bottom = y;
      break;
    }
  return PX_PANO_OK;
}

void get_alg_version(char* version_str, int str_length) {
  // The text is bounded by the caller's length.
  if (version_str == nullptr || str_length <= 0) return;
  // The full text "pano 1-3-6 " ends in a space and needs 12 bytes with its terminator. A shorter
  // buffer gets a cut but terminated string.
  std::snprintf(version_str, static_cast<size_t>(str_length), "pano %d-%d-%d ", 1, 3, 6);
}
