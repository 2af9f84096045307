/*
 * Puts one panorama engine behind a small C-style interface. pxPanoInit turns the caller's sizes
 * into engine parameters and sets up the engine and a preview buffer; pxPanoProcess packs a frame
 * if needed, has the engine blend it, and describes the canvas and preview to the caller;
 * pxPanoDeInit frees what is held. These three share the module values without a lock, so their
 * calls must not overlap. The single-frame thumbnail and the NV21 reductions use none of that
 * state.
 */
#include "panorama/pano_interface.h"

#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "panorama/pano_math.h"
#include "platform/android/log.h"

namespace {

const char kTag[] = "PX_PANO";
const char kFn[] = "pxPanoProcess";

// Module values: the layer serves one engine at a time. g_live_handle is
// the engine the last pxPanoInit created and nothing has released yet: only
// it is processed or released through the layer, so a handle released by a
// later pxPanoInit is never used again.
pxVoid* g_live_handle = nullptr;
// Allocated by pxPanoInit for the complete preview mosaic and refilled by pxPanoProcess with the
// covered part.
pxUInt8* pOutputPreview = nullptr;
// Holds one tightly packed frame; allocated at the first frame whose luma pitch differs from its
// width, with its size kept in g_input_capture_bytes.
pxUInt8* pInputCapture = nullptr;
size_t g_input_capture_bytes = 0;
pxInt32 i32DownScaleCols = 0;
pxInt32 i32DownScaleRows = 0;
pxInt32 g_dump_cnt = 0;

// Directions 0 and 1 pan horizontally, 2 and 3 vertically.
bool Vertical(pxInt32 d) { return d == 2 || d == 3; }

// Luma plus half as much chroma: 640 x 480 gives 460800. The 64-bit product holds the result for
// positive 32-bit sizes.
uint64_t Nv21Bytes(pxInt32 w, pxInt32 h) {
  return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3u / 2u;
}

// Creation parameters from the caller's sizes; extra is the number of
// frames added to the canvas length (3 and 7 for the engine, 5 for a single
// thumbnail). 0x1008 for sizes whose preview of one frame is empty or whose
// canvas does not fit 32 bits.
pxInt32 MakeParams(const pxPanoInitParam* P, pxInt32 extra_v, pxInt32 extra_h,
                   pxFloat32 reverse_sensitivity, ZPanoInitParam* out) {
  // Clears the reserved bytes too, and leaves a defined record even when a check below fails.
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  const pxInt32 d = P->s32Direction;
  // The unsigned cast turns a negative direction into a large value, so one comparison rejects
  // both ends.
  if (static_cast<pxUInt32>(d) > 3) return PX_PANO_ERR_DIRECTION;
  const pxInt32 FW = P->s32SrcFullImageWidth, FH = P->s32SrcFullImageHeight;
  const pxInt32 sw = P->s32SrcSmallImageWidth, sh = P->s32SrcSmallImageHeight;
  if (sw <= 0 || sh <= 0 || FW <= 0 || FH <= 0) return PX_PANO_ERR_SIZE;
  int64_t cols, rows, cw, ch;
  if (Vertical(d)) {
    cols = P->s32ThumbnailResultWidthV & ~1;
    // The length one frame takes in the preview, from the small image's aspect ratio and rounded
    // down to even for NV21. A width of 240 with a 640 x 480 small image gives 180; a requested
    // height of 1000 then holds 5 whole frames, and with extra_v = 3 the multiple is 8 and the
    // preview 1440 rows.
    const int64_t each = (cols * sh / sw) & ~int64_t{1};
    if (cols <= 0 || each <= 0) return PX_PANO_ERR_SIZE;
    const int64_t multiple = (P->s32ThumbnailResultHeightV & ~1) / each + extra_v;
    rows = each * multiple;
    cw = FW;
    // The same multiple sizes canvas and preview, so both have room for the same number of frames.
    ch = int64_t{FH} * multiple;
  } else {
    rows = P->s32ThumbnailResultHeightH & ~1;
    // The mirrored case: 240 rows and a 640 x 480 small image give 320 columns per frame, so a
    // requested width of 1000 with extra_h = 7 yields 3 + 7 = 10 frames and 3200 columns.
    const int64_t each = (rows * sw / sh) & ~int64_t{1};
    if (rows <= 0 || each <= 0) return PX_PANO_ERR_SIZE;
    const int64_t multiple = (P->s32ThumbnailResultWidthH & ~1) / each + extra_h;
    cols = each * multiple;
    cw = int64_t{FW} * multiple;
    ch = FH;
  }
  // The sizes were worked out in 64 bits so that this test sees the true values before they are
  // narrowed. It also catches a multiple that came out zero or negative from a negative requested
  // length.
  if (rows <= 0 || cols <= 0 || rows > INT32_MAX || cols > INT32_MAX || cw > INT32_MAX ||
      ch > INT32_MAX)
    return PX_PANO_ERR_SIZE;
  out->capture_image_type = PX_IMAGE_TYPE_NV21;
  out->preview_image_type = PX_IMAGE_TYPE_NV21;
  out->capture_input = pxSize{FW, FH};
  out->capture_output = pxSize{static_cast<pxInt32>(cw), static_cast<pxInt32>(ch)};
  out->preview_output = pxSize{static_cast<pxInt32>(cols), static_cast<pxInt32>(rows)};
  out->move_direct = d;
  out->field_angle = 1.0f;
  out->max_match_fail_tolerate = 16;
  out->max_reverse_sensitivity = reverse_sensitivity;
  out->thumb_valid_ratio = 1.0f;
  return PX_PANO_OK;
}

// Copies rows x cols bytes between pitched planes.
void CopyPlane(pxUInt8* dst, pxInt32 dst_pitch, const pxUInt8* src, pxInt32 src_pitch, pxInt32 rows,
               pxInt32 cols) {
  // Copying by rows lets the two pitches differ and leaves any padding in the destination
  // untouched.
  for (pxInt32 y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_pitch, src + static_cast<ptrdiff_t>(y) * src_pitch,
                static_cast<size_t>(cols));
}

// Releases the live engine and both buffers.
void ReleaseLive() {
  // Works with nothing live as well, since release accepts null and delete[] ignores it. Clearing
  // the pointers makes pxPanoProcess refuse the old handle and a second release harmless.
  camera_pano_release(g_live_handle);
  g_live_handle = nullptr;
  delete[] pOutputPreview;
  pOutputPreview = nullptr;
  delete[] pInputCapture;
  pInputCapture = nullptr;
  g_input_capture_bytes = 0;
}

int64_t NowMs() {
  // Wall-clock time, used for the duration in the log and for no decision.
  timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
}

// The result of the final call: what the capture as a whole came to. An
// error of the last frame stands; otherwise a frame that reached past the
// canvas end (its far part cut off) gives 0x100B, and frames handed over
// after the last placed one that their features could not place (the
// mosaic covers less than the sweep) give 0x1004.
pxInt32 FinishResult(const PXPanoBlend& cd, pxInt32 res, pxInt32 unplaced) {
  // The top digit separates errors from warnings: 0x1004 masks to 0x1000 and stands, while 0x2001
  // masks to 0x2000 and can still be replaced by the two checks below.
  if ((res & 0xF000) == 0x1000) return res;
  if (cd.reached_end) return PX_PANO_ERR_CANVAS_END;
  if (unplaced > 0) return PX_PANO_ERR_MATCH_FAIL;
  return res;
}

}  // namespace

pxInt32 pxPanoInit(pxVoid** ppPanoHandle, pxPanoInitParam* pInitParam) {
  if (ppPanoHandle == nullptr || pInitParam == nullptr) return PX_PANO_ERR_NULL_ARG;
  ZPanoInitParam params;
  // Parameters are checked before anything is released, so a rejected call leaves the live engine
  // and its buffers as they were.
  const pxInt32 made = MakeParams(pInitParam, 3, 7, 0.05f, &params);
  if (made != PX_PANO_OK) return made;
  i32DownScaleCols = params.preview_output.s32Width;
  i32DownScaleRows = params.preview_output.s32Height;
  pxVoid* h = nullptr;
  camera_pano_create(&h, &params);
  const uint64_t bytes = Nv21Bytes(i32DownScaleCols, i32DownScaleRows);
  // The SIZE_MAX test matters where size_t has 32 bits: a byte count that would be cut short is
  // treated as a failed allocation.
  pxUInt8* preview = bytes <= SIZE_MAX ? new (std::nothrow) pxUInt8[static_cast<size_t>(bytes)] : nullptr;
  // An engine that was never released goes now, with the buffers sized for
  // it: the layer holds one engine, and the new one's frames and preview
  // may be larger. It goes after the new one exists, so that the old handle
  // cannot come back as the new one's and stays refused.
  ReleaseLive();
  if (preview == nullptr) {
    // Without the preview buffer no frame could be reported: nothing is kept.
    camera_pano_release(h);
    *ppPanoHandle = nullptr;
    return PX_PANO_ERR_NO_MEMORY;
  }
  *ppPanoHandle = h;
  // The caller's pointer serves as a token from here on; the layer compares it with this value
  // before using it.
  g_live_handle = h;
  pOutputPreview = preview;
  g_dump_cnt = 0;
  return PX_PANO_OK;
}

pxInt32 pxPanoDeInit(pxVoid** ppPanoHandle) {
  if (ppPanoHandle != nullptr && *ppPanoHandle != nullptr && *ppPanoHandle != g_live_handle) {
    // A handle the layer has already released (a later pxPanoInit replaced
    // it): forgotten, the live engine stays.
    *ppPanoHandle = nullptr;
    return PX_PANO_OK;
  }
  // The live handle: the engine and both buffers go together, and the caller's pointer is cleared
  // so that a repeated call takes the path below.
  if (ppPanoHandle != nullptr && *ppPanoHandle != nullptr) {
    ReleaseLive();
    *ppPanoHandle = nullptr;
    return PX_PANO_OK;
  }
  // Without a handle just the two buffers go. g_live_handle is kept, but pxPanoProcess refuses it
  // while pOutputPreview is null, and the next pxPanoInit releases it.
  delete[] pOutputPreview;
  pOutputPreview = nullptr;
  delete[] pInputCapture;
  pInputCapture = nullptr;
  g_input_capture_bytes = 0;
  return PX_PANO_OK;
}

pxInt32 pxPanoProcess(pxVoid* pPanoHandle, pxImageInfo* pSmallSrcImage, pxImageInfo* pFullSrcImage,
                      pxPanostate panoState, pxImageInfo* pSmallResultImage,
                      pxImageInfo* pSmallResultMask, pxRect* prcUpdateSmallImage,
                      pxImageInfo* pFullResultImage, pxPoint* pptOutputOffset,
                      pxInt32* ps32Direction, pxInt32* ps32Progress, RotateData* rotation) {
  (void)prcUpdateSmallImage;
  const int64_t t_start = NowMs();
  // The small source image has to be present, but its pixels are not read; the preview comes from
  // the engine. Comparing handles here, before the cast below, keeps a replaced engine from being
  // dereferenced.
  if (pPanoHandle == nullptr || pSmallSrcImage == nullptr || pFullSrcImage == nullptr ||
      pSmallSrcImage->pau8Plane[0] == nullptr || pFullSrcImage->pau8Plane[0] == nullptr ||
      pSmallResultImage == nullptr || pFullResultImage == nullptr || pptOutputOffset == nullptr ||
      ps32Direction == nullptr || ps32Progress == nullptr || pOutputPreview == nullptr ||
      pPanoHandle != g_live_handle)
    return PX_PANO_ERR_NULL_ARG;
  ZPanoHandle* handle = static_cast<ZPanoHandle*>(pPanoHandle);
  // A local copy, so that redirecting the planes to the packing buffer leaves the caller's record
  // unchanged.
  pxImageInfo src = *pFullSrcImage;
  const pxInt32 w = src.s32Width, h = src.s32Height;
  // The engine reads frames by its creation size, and the packing buffer
  // holds one frame of that size.
  if (w != handle->capture_data.src_size.s32Width || h != handle->capture_data.src_size.s32Height ||
      src.pau8Plane[1] == nullptr)
    return PX_PANO_ERR_SIZE;
  ZPanoRunParam run;
  // Zeroing gives the engine a zero rotation when the caller passes none.
  std::memset(static_cast<void*>(&run), 0, sizeof(run));
  run.status = 2;
  // A frame whose luma pitch equals its width is handed on without a copy.
  if (src.as32Pitch[0] != w) {
    const size_t need = static_cast<size_t>(Nv21Bytes(w, h));
    if (pInputCapture == nullptr || g_input_capture_bytes < need) {
      delete[] pInputCapture;
      // The size is reset before allocating, so that a failure leaves a null buffer with size 0
      // and the next frame tries again.
      g_input_capture_bytes = 0;
      pInputCapture = new (std::nothrow) pxUInt8[need];
      if (pInputCapture == nullptr) return PX_PANO_ERR_NO_MEMORY;
      g_input_capture_bytes = need;
    }
    pxUInt8* luma = pInputCapture;
    // Chroma follows the w x h luma bytes directly, as h / 2 rows of w interleaved bytes.
    pxUInt8* chroma = pInputCapture + static_cast<size_t>(w) * h;
    CopyPlane(luma, w, src.pau8Plane[0], src.as32Pitch[0], h, w);
    CopyPlane(chroma, w, src.pau8Plane[1], src.as32Pitch[1], h / 2, w);
    src.pau8Plane[0] = luma;
    src.pau8Plane[1] = chroma;
    src.as32Pitch[0] = w;
    src.as32Pitch[1] = w;
  }
  run.capture_src = src;
  if (rotation != nullptr) run.Rotation = *rotation;
  // The final call hands the last frame over again; what the capture left
  // out is what stood before it.
  const pxInt32 unplaced = handle->capture_data.unplaced_count;
  // An error does not end the call here: the outputs below are still filled from the run record,
  // and the result is returned at the end.
  pxInt32 res = camera_pano_process(pPanoHandle, &run);
  const pxInt32 d = handle->move_direct;

  // The covered part of the canvas.
  const pxImageInfo& I = run.capture_output.image;
  const pxRect& B = run.capture_output.bound;
  // The bounds are inclusive, hence the + 1: 0 to 639 is 640 columns.
  pxInt32 cols = B.s32Right - B.s32Left + 1, rows = B.s32Bottom - B.s32Top + 1;
  const pxInt32 CW = I.s32Width, CH = I.s32Height, S = I.as32Pitch[0];
  // Routine values are logged at error priority throughout this layer, so an entry in the log does
  // not mean that something failed.
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%s, %d, capture_output.bound: [%d,%d,%d,%d]", kFn,
                      __LINE__, B.s32Left, B.s32Top, B.s32Right, B.s32Bottom);
  // If either extent exceeds the canvas, both fall back to the full canvas size.
  if (cols > CW || rows > CH) {
    cols = CW;
    rows = CH;
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%s, %d, real_size.cols:%d,real_size.rows:%d", kFn,
                      __LINE__, cols, rows);
  pxUInt8* Y = I.pau8Plane[0];
  // The canvas keeps its chroma behind CH luma rows of pitch S.
  const ptrdiff_t chroma0 = static_cast<ptrdiff_t>(S) * CH;
  if (d == 1) {
    // Direction 1 fills the canvas from its right end. Rounding cols to even keeps x0 even on an
    // even canvas, so the chroma pointer starts at a whole byte pair.
    const pxInt32 x0 = CW - (cols & ~1);
    pFullResultImage->pau8Plane[0] = Y + x0;
    pFullResultImage->pau8Plane[1] = Y + chroma0 + x0;
  } else if (d == 3) {
    // Direction 3 fills from the bottom. Two luma rows share a chroma row, so y0 = 100 starts at
    // chroma row 50.
    const pxInt32 y0 = CH - rows;
    pFullResultImage->pau8Plane[0] = Y + static_cast<ptrdiff_t>(S) * y0;
    pFullResultImage->pau8Plane[1] = Y + static_cast<ptrdiff_t>(S) * (CH + (y0 >> 1));
  } else {
    pFullResultImage->pau8Plane[0] = Y;
    pFullResultImage->pau8Plane[1] = Y + chroma0;
  }
  pFullResultImage->pau8Plane[2] = pFullResultImage->pau8Plane[3] = nullptr;
  // The full result is a view into the engine's canvas, not a copy: later frames change it, and it
  // must not be used once the engine is released.
  pFullResultImage->s32Width = cols;
  pFullResultImage->s32Height = rows;
  pFullResultImage->as32Pitch[0] = pFullResultImage->as32Pitch[1] = S;
  pFullResultImage->as32Pitch[2] = pFullResultImage->as32Pitch[3] = 0;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%s, %d, pFullResultImage-info:0x%p, 0x%p, [%d,%d,%d,%d], ",
                      kFn, __LINE__, static_cast<void*>(pFullResultImage->pau8Plane[0]),
                      static_cast<void*>(pFullResultImage->pau8Plane[1]), cols, rows, S, S);

  // The preview mosaic, packed.
  const pxImageInfo& PI = run.preview_output.image;
  const pxRect& Q = run.preview_output.bound;
  const pxInt32 PW = PI.s32Width, PH = PI.s32Height;
  pxInt32 roiW = Q.s32Right - Q.s32Left + 1, roiH = Q.s32Bottom - Q.s32Top + 1;
  // A bound that is empty or reaches outside the preview is reported as a 0 x 0 image, and the
  // copies below then move nothing.
  const bool inside = Q.s32Left >= 0 && Q.s32Top >= 0 && Q.s32Right < PW && Q.s32Bottom < PH &&
                      roiW > 0 && roiH > 0;
  if (!inside) roiW = roiH = 0;
  *pSmallResultImage = PI;
  if (inside) {
    pSmallResultImage->pau8Plane[0] += Q.s32Left + static_cast<ptrdiff_t>(Q.s32Top) * PI.as32Pitch[0];
    // The left edge is rounded down to even so that the copied chroma begins with a complete pair.
    pSmallResultImage->pau8Plane[1] +=
        (Q.s32Left & ~1) + static_cast<ptrdiff_t>(Q.s32Top >> 1) * PI.as32Pitch[1];
  }
  pSmallResultImage->s32Width = roiW;
  pSmallResultImage->s32Height = roiH;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%s, %d, pSmallResultImage-info:0x%p, 0x%p, [%d,%d,%d,%d], ",
                      kFn, __LINE__, static_cast<void*>(pSmallResultImage->pau8Plane[0]),
                      static_cast<void*>(pSmallResultImage->pau8Plane[1]), roiW, roiH,
                      PI.as32Pitch[0], PI.as32Pitch[1]);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%s, %d, pSmallResultImage-roi: [%d,%d,%d,%d], ", kFn,
                      __LINE__, Q.s32Left, Q.s32Top, Q.s32Right, Q.s32Bottom);
  // The packed chroma follows the luma directly: a 400 x 240 region puts it at byte 96000 and
  // needs 48000 bytes more.
  pxUInt8* packed_c = pOutputPreview + static_cast<size_t>(roiW) * roiH;
  CopyPlane(pOutputPreview, roiW, pSmallResultImage->pau8Plane[0], PI.as32Pitch[0], roiH, roiW);
  CopyPlane(packed_c, roiW, pSmallResultImage->pau8Plane[1], PI.as32Pitch[1], roiH / 2, roiW);
  // The caller receives the layer's own buffer, which the next call overwrites and a release
  // frees, so a preview that must last has to be copied.
  pSmallResultImage->pau8Plane[0] = pOutputPreview;
  pSmallResultImage->pau8Plane[1] = packed_c;
  pSmallResultImage->as32Pitch[0] = pSmallResultImage->as32Pitch[1] = roiW;

  // The mask is optional; its plane points into the engine's preview mask.
  if (pSmallResultMask != nullptr) {
    const pxImageInfo& M = run.preview_output.mask;
    pSmallResultMask->pau8Plane[0] =
        inside ? M.pau8Plane[0] + Q.s32Left + static_cast<ptrdiff_t>(Q.s32Top) * M.as32Pitch[0]
               : M.pau8Plane[0];
    pSmallResultMask->pau8Plane[1] = nullptr;
    pSmallResultMask->s32Width = roiW;
    pSmallResultMask->s32Height = roiH;
  }

  if (panoState == PX_PANO_STATE_FINISH) {
    pxRectAll cut;
    // When no rectangle is found, cut comes back as zeros. Its zero width and height then make
    // short_crop true, and the source frame is returned instead.
    camera_pano_get_roi(pPanoHandle, &cut);
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s, %d, cut_roi: [%d,%d,%d,%d],\n", kFn, __LINE__,
                        cut.left, cut.top, cut.right, cut.bottom);
    // The crop is given in canvas coordinates, so the offset starts from Y and replaces the
    // direction-dependent pointer set above.
    pFullResultImage->pau8Plane[0] = Y + cut.left + static_cast<ptrdiff_t>(cut.top) * S;
    pFullResultImage->pau8Plane[1] = Y + cut.left + static_cast<ptrdiff_t>(S) * (CH + (cut.top >> 1));
    pFullResultImage->s32Width = cut.width;
    pFullResultImage->s32Height = cut.height;
    // A crop no longer than one frame along the pan gains nothing over the frame itself: with
    // 3000-pixel-wide frames, a 2800-pixel crop is dropped.
    const bool short_crop = Vertical(d) ? cut.height <= pFullSrcImage->s32Height
                                        : cut.width <= pFullSrcImage->s32Width;
    // The result now shares the caller's own planes and pitch, so that frame must outlive the use
    // of the result.
    if (short_crop) *pFullResultImage = *pFullSrcImage;
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "%s, %d, capture pFullResultImage: plane0:0x%p, plane1:0x%p, strd:%d, w:%d, h:%d",
                        kFn, __LINE__, static_cast<void*>(pFullResultImage->pau8Plane[0]),
                        static_cast<void*>(pFullResultImage->pau8Plane[1]),
                        pFullResultImage->as32Pitch[0], pFullResultImage->s32Width,
                        pFullResultImage->s32Height);
  }
  // Done before the warnings are merged below, so that a capture-wide error takes their place.
  if (panoState == PX_PANO_STATE_FINISH) res = FinishResult(handle->capture_data, res, unplaced);
  g_dump_cnt += 1;
  const pxInt32 mx = run.preview_output.move_x, my = run.preview_output.move_y;
  const bool back = res == PX_PANO_ERR_REVERSE;
  // A reverse sweep reports the opposite direction: 1 - d swaps 0 and 1, 5 - d swaps 2 and 3. The
  // offset pairs the covered length along the pan with the engine's movement across it. Progress
  // is the covered share of the preview in percent, so 1600 of 3200 columns gives 50.
  switch (d) {
    case 0:
    case 1:
      *ps32Direction = back ? 1 - d : d;
      *pptOutputOffset = pxPoint{roiW, my};
      *ps32Progress = PW > 0 ? roiW * 100 / PW : 0;
      break;
    default:
      *ps32Direction = back ? 5 - d : d;
      *pptOutputOffset = pxPoint{mx, roiH};
      *ps32Progress = PH > 0 ? roiH * 100 / PH : 0;
      break;
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "%s, %d pano_run_param: move_x:%d, move_y:%d, capture_output.image:[%d-%d, %d]",
                      kFn, __LINE__, mx, my, CW, CH, S);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%s, %d end with g_dump_cnt:%d\n", kFn, __LINE__,
                      g_dump_cnt);
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "%s, %d ps32Direction:%d, pptOutputOffset[%d,%d], ps32Progress:%d\n", kFn,
                      __LINE__, *ps32Direction, pptOutputOffset->s32X, pptOutputOffset->s32Y,
                      *ps32Progress);
  // Warnings are reported when there is no error to return, and both kinds can be combined: 0x2001
  // with 0x2080 gives 0x2081.
  if (res == 0) res = run.capture_output.bias_warning | run.capture_output.moving_warning;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "pxprocessTime = %lld ms\n",
                      static_cast<long long>(NowMs() - t_start));
  __android_log_print(ANDROID_LOG_ERROR, kTag, "return code: %ld", static_cast<long>(res));
  return res;
}

pxInt32 pxPanoPreviewOneFrame(const pxImageInfo* pSrc, pxImageInfo* pDst,
                              const pxPanoInitParam* pInitParam, pxUInt8* pu8Buf,
                              pxUInt32 u32BufLength) {
  // Needs no earlier pxPanoInit. The other pointers are passed to the engine without being checked
  // here.
  if (pInitParam == nullptr) return PX_PANO_ERR_NULL_ARG;
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "pInitParam->s32ThumbnailResultWidthV:%d,pInitParam->s32ThumbnailResultHeightV:%d\n",
                      pInitParam->s32ThumbnailResultWidthV, pInitParam->s32ThumbnailResultHeightV);
  ZPanoInitParam params;
  const pxInt32 made = MakeParams(pInitParam, 5, 5, 0.2f, &params);
  if (made != PX_PANO_OK) return made;
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "pano_init_param.preview_output.s32Height:%d,pano_init_param.preview_output.s32Width:%d\n",
                      params.preview_output.s32Height, params.preview_output.s32Width);
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "pano_init_param.capture_input.s32Height:%d,pano_init_param.capture_input.s32Width:%d\n",
                      params.capture_input.s32Height, params.capture_input.s32Width);
  return camera_pano_preview_one_frame(pSrc, pDst, &params, pu8Buf, u32BufLength);
}

namespace {

// Nearest-neighbour NV21 reduction with one ratio for both axes; source
// positions are held inside the source image.
void Downsample(pxUInt8* yDst, int yDstStrd, pxUInt8* uvDst, int uvDstStrd, int dstWidth,
                int dstHeight, const pxUInt8* ySrc, int ySrcStrd, const pxUInt8* uvSrc,
                int uvSrcStrd, int srcWidth, int srcHeight) {
  // Protects the division by dstWidth and guarantees that the upper limits given to clampi for
  // luma are not negative.
  if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
  // The ratio comes from the widths and is applied to rows too: 1920 to 480 gives 4, so row 10
  // reads source row 40. If the destination is taller than that ratio allows, the last source row
  // is repeated.
  const double r = static_cast<double>(srcWidth) / dstWidth;
  auto clampi = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  for (int i = 0; i < dstHeight; ++i) {
    const pxUInt8* s = ySrc + static_cast<ptrdiff_t>(clampi(kwRound(i * r), srcHeight - 1)) * ySrcStrd;
    pxUInt8* d = yDst + static_cast<ptrdiff_t>(i) * yDstStrd;
    // Clamping matters at the end of a row: enlarging 3 pixels to 6 puts j = 5 at 2.5, which may
    // round to 3, one past the last pixel.
    for (int j = 0; j < dstWidth; ++j) d[j] = s[clampi(kwRound(j * r), srcWidth - 1)];
  }
  const int src_chroma_rows = srcHeight / 2;
  // Without a complete chroma row and pair in the source there is nothing to sample, so just the
  // luma is written.
  if (src_chroma_rows <= 0 || srcWidth < 2) return;
  for (int i = 0; i < dstHeight / 2; ++i) {
    const pxUInt8* s =
        uvSrc + static_cast<ptrdiff_t>(clampi(kwRound(i * r), src_chroma_rows - 1)) * uvSrcStrd;
    pxUInt8* d = uvDst + static_cast<ptrdiff_t>(i) * uvDstStrd;
    for (int j = 0; j + 1 < dstWidth; j += 2) {
      int c = kwRound(j * r);
      // An odd position is the second byte of a pair; stepping back, for instance from 7 to 6,
      // keeps the two chroma components in order.
      if (c & 1) c -= 1;
      // The limit is the start of the last whole pair: a source width of 641 gives 638, so the
      // bytes read are 638 and 639.
      c = clampi(c, (srcWidth - 2) & ~1);
      d[j] = s[c];
      d[j + 1] = s[c + 1];
    }
  }
}

}  // namespace

void YUV420spDownsample2small(pxUInt8* dst, pxUInt8* src, int srcWidth, int srcHeight,
                              int dstWidth, int dstHeight) {
  if (dst == nullptr || src == nullptr || srcWidth <= 0 || srcHeight <= 0) return;
  // Both images are taken as tightly packed, with pitch equal to width and chroma right after the
  // luma, so dst needs room for dstWidth x dstHeight x 3 / 2 bytes.
  Downsample(dst, dstWidth, dst + static_cast<ptrdiff_t>(dstWidth) * dstHeight, dstWidth, dstWidth,
             dstHeight, src, srcWidth, src + static_cast<ptrdiff_t>(srcWidth) * srcHeight, srcWidth,
             srcWidth, srcHeight);
}

void YUV420spDownsample2small_V2(pxUInt8* yDst, int yDstStrd, pxUInt8* uvDst, int uvDstStrd,
                                 int dstWidth, int dstHeight, pxUInt8* ySrc, int ySrcStrd,
                                 pxUInt8* uvSrc, int uvSrcStrd, int srcWidth, int srcHeight) {
  if (yDst == nullptr || uvDst == nullptr || ySrc == nullptr || uvSrc == nullptr) return;
  // Equal sizes need no resampling, so the planes are copied with their own pitches.
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    // CopyPlane converts the width to an unsigned size, so a negative one has to be stopped here.
    if (srcWidth <= 0 || srcHeight <= 0) return;
    CopyPlane(yDst, yDstStrd, ySrc, ySrcStrd, srcHeight, srcWidth);
    CopyPlane(uvDst, uvDstStrd, uvSrc, uvSrcStrd, srcHeight / 2, srcWidth);
    return;
  }
  Downsample(yDst, yDstStrd, uvDst, uvDstStrd, dstWidth, dstHeight, ySrc, ySrcStrd, uvSrc, uvSrcStrd,
             srcWidth, srcHeight);
}
