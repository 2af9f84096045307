/*
 * Stubs out the debug save hooks and implements two pixel helpers that work on buffers supplied by
 * the caller. The converter checks sizes, picks a direction from which image has type
 * PX_IMAGE_TYPE_NULL, checks the planes that direction needs, then walks 2 x 2 blocks, since one
 * chroma pair serves four pixels in I420 and NV21. The rectangle painter shares nothing with it:
 * it clamps the rectangle, derives band centre lines and fills bands around them. No state is kept
 * between calls.
 */
#include "panorama/pano_debug.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The buffer is not even terminated here, so a caller that reads it afterwards must have
// initialised it.
void get_file_path(char*, int, const char*, int, int, const char*) {}
void debug_save_full_yuv_image(const char*, int, const pxUInt8*, int, int, int, int, const ZRECT*) {}
void debug_save_full_yuv_image2(const char*, int, int, const pxUInt8*, int, int, int, int,
                                const ZRECT*, bool) {}
void debug_save_txt_for_image(const char*, int, int, const pxUInt8*, int, int, int, int) {}
void debug_save_yuv_jpg_image(const char*, int, int, const pxUInt8*, int, int, int,
                              const ZKeyPoint*, float, bool, pxImageType) {}
void debug_save_txt_for_image_with_uint8(const char*, int, int, const pxUInt8*, int, int) {}
void debug_save_txt_for_image_with_uint16(const char*, int, int, const pxUInt16*, int, int) {}
void debug_save_txt_for_image_with_uint32(const char*, int, int, const pxUInt32*, int, int) {}
void debug_save_txt_for_image_with_int32(const char*, int, int, const pxInt32*, int, int) {}
void debug_save_txt_for_image_with_float32(const char*, int, int, const pxFloat32*, int, int) {}
void debug_save_txt_for_image_with_float64(const char*, int, int, const pxFloat64*, int, int) {}
void debug_save_hf_quality_and_point_num(const char*, int, int, int, int, int, int) {}
void debug_save_jpg_with_match(const char*, int, int, int, const pxUInt8*, const pxUInt8*, int, int,
                               const ZKeyPoint*, const ZKeyPoint*, float, pxImageType) {}
void debug_save_matched_points(const char*, int, int, int, const ZKeyPoint*, const ZKeyPoint*) {}
void debug_save_hf(const char*, int, int, const pxFloat64*, int, int) {}
void debug_save_max_mem_size(const char*, int, int, pxUInt32) {}
void debug_save_mask_4x4_on_yuv_image(const char*, int, int, const pxUInt8*, const pxUInt8*,
                                      pxUInt8, int, int) {}
void debug_save_txt_with_uint32_gray(const char*, int, int, const pxUInt32*, int, int) {}

void debug_save_image(const char* name, int index1, int index2, const pxImageInfo* image,
                      const ZDebugInfo* extra_info) {
  (void)name;
  (void)index1;
  (void)index2;
  (void)extra_info;
  if (image == nullptr || image->enImageType == PX_IMAGE_TYPE_NULL) return;
  if (image->s32Width <= 0 || image->s32Height <= 0) return;
  // Widened before multiplying: 50000 x 50000 x 3 is 7.5 billion, beyond 32 bits.
  const uint64_t bytes = uint64_t(image->s32Width) * uint64_t(image->s32Height) * 3;
  void* scratch = std::malloc(static_cast<size_t>(bytes));
  std::free(scratch);
}

namespace {

// x counts bytes, not pixels, so callers scale it by the layout: 3 per pixel for 4:4:4, 4 per
// pixel pair for YUYV. Nothing is bounds-checked; the pitch must cover the scaled width.
inline pxUInt8* At(const pxImageInfo* img, int plane, int y, int x) {
  return img->pau8Plane[plane] + static_cast<ptrdiff_t>(y) * img->as32Pitch[plane] + x;
}

bool HasPlanes(const pxImageInfo* img, int n) {
  for (int p = 0; p < n; ++p)
    if (img->pau8Plane[p] == nullptr) return false;
  return true;
}

}  // namespace

bool cvt_yuv444_image(const pxImageInfo* src, pxImageInfo* dst) {
  if (src == nullptr || dst == nullptr) return false;
  if (src->s32Width != dst->s32Width || src->s32Height != dst->s32Height) return false;
  // Halves round down, so a 5 x 5 image converts rows and columns 0 to 3 and leaves the
  // destination's last row and column as they were.
  const int hr = src->s32Height / 2, hc = src->s32Width / 2;
  if (src->enImageType == PX_IMAGE_TYPE_NULL) {
    const pxImageType t = dst->enImageType;
    if (t == PX_IMAGE_TYPE_NULL) return false;
    // Decided before the plane check, so this true comes back even when planes are null.
    if (t != PX_IMAGE_TYPE_I420 && t != PX_IMAGE_TYPE_NV21) return true;
    if (!HasPlanes(src, 1) || !HasPlanes(dst, t == PX_IMAGE_TYPE_I420 ? 3 : 2)) return false;
    for (int i = 0; i < hr; ++i)
      for (int j = 0; j < hc; ++j) {
        // Four samples can add up to 1020, too much for 8 bits. The shift drops the remainder:
        // 100, 101, 101, 101 sum to 403 and give 100.
        unsigned u = 0, v = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const pxUInt8* p = At(src, 0, 2 * i + dy, 3 * (2 * j + dx));
            *At(dst, 0, 2 * i + dy, 2 * j + dx) = p[0];
            u += p[1];
            v += p[2];
          }
        if (t == PX_IMAGE_TYPE_I420) {
          *At(dst, 1, i, j) = static_cast<pxUInt8>(u >> 2);
          *At(dst, 2, i, j) = static_cast<pxUInt8>(v >> 2);
        } else {
          // NV21 interleaves chroma with V first, one pair per block, hence byte 2 * j.
          pxUInt8* c = At(dst, 1, i, 2 * j);
          c[0] = static_cast<pxUInt8>(v >> 2);
          c[1] = static_cast<pxUInt8>(u >> 2);
        }
      }
    return true;
  }
  // The source is a YUV layout from here on, so the destination must be 4:4:4; converting one YUV
  // layout directly to another is refused.
  if (dst->enImageType != PX_IMAGE_TYPE_NULL) return false;
  const pxImageType t = src->enImageType;
  if (t != PX_IMAGE_TYPE_I420 && t != PX_IMAGE_TYPE_NV21 && t != PX_IMAGE_TYPE_YUYV) return true;
  if (!HasPlanes(dst, 1) || !HasPlanes(src, t == PX_IMAGE_TYPE_I420 ? 3 : t == PX_IMAGE_TYPE_NV21 ? 2 : 1))
    return false;
  for (int i = 0; i < hr; ++i)
    for (int j = 0; j < hc; ++j)
      for (int dy = 0; dy < 2; ++dy) {
        const int y = 2 * i + dy;
        if (t == PX_IMAGE_TYPE_YUYV) {
          // Four bytes Y0 U Y1 V hold two pixels, and both get the same U and V. Each row carries
          // its own chroma, so the block's two rows are read separately.
          const pxUInt8* g = At(src, 0, y, 4 * j);
          pxUInt8* o = At(dst, 0, y, 3 * 2 * j);
          o[0] = g[0], o[1] = g[1], o[2] = g[3];
          o[3] = g[2], o[4] = g[1], o[5] = g[3];
          continue;
        }
        pxUInt8 u, v;
        if (t == PX_IMAGE_TYPE_I420) {
          u = *At(src, 1, i, j);
          v = *At(src, 2, i, j);
        } else {
          v = At(src, 1, i, 2 * j)[0];
          u = At(src, 1, i, 2 * j)[1];
        }
        for (int dx = 0; dx < 2; ++dx) {
          pxUInt8* o = At(dst, 0, y, 3 * (2 * j + dx));
          o[0] = *At(src, 0, y, 2 * j + dx);
          o[1] = u;
          o[2] = v;
        }
      }
  return true;
}

void debug_draw_rect(void* debug_data, pxUInt8* bgr, int rows, int cols, int line_width) {
  if (debug_data == nullptr || bgr == nullptr || rows <= 0 || cols <= 0) return;
  // The pointer is untyped and cast blindly: it must point to a ZRECT, not to key points.
  const ZRECT& r = *static_cast<const ZRECT*>(debug_data);
  const int64_t lw = line_width;
  const int64_t top = std::max<int64_t>(r.top, 0), bottom = std::min<int64_t>(r.bottom, rows - 1);
  const int64_t left = std::max<int64_t>(r.left, 0), right = std::min<int64_t>(r.right, cols - 1);
  // Centre lines sit line_width inside the edges, so the bands' outer sides meet them. With top
  // 10, bottom 50 and width 2 in a tall image, t is 12 and b is 48, painting rows 10 to 14 and 46
  // to 50.
  const int64_t t = std::min<int64_t>(top + lw, rows - 1), b = std::max<int64_t>(bottom - lw, 0);
  const int64_t l = std::min<int64_t>(left + lw, cols - 1), rr = std::max<int64_t>(right - lw, 0);
  // A rectangle too small for its bands is not drawn at all: top 10, bottom 12 and width 2 give t
  // 12 and b 10.
  if (t > b || l > rr) return;
  auto paint = [&](int64_t y, int64_t x0, int64_t x1) {  // columns x0 .. x1 of row y
    if (y < 0 || y >= rows) return;
    // In a one-column image with width 2 the band would span columns -2 to 2; clamping leaves
    // column 0.
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, cols - 1);
    for (int64_t x = x0; x <= x1; ++x) {
      // Rows are packed without padding, cols * 3 bytes apart.
      pxUInt8* p = bgr + (y * cols + x) * 3;
      p[0] = 0, p[1] = 0, p[2] = 255;
    }
  };
  for (int64_t y = t; y <= b; ++y) {
    paint(y, l - lw, l + lw);
    paint(y, rr - lw, rr + lw);
  }
  // These bands run out to the outer sides of the vertical ones, which cover only rows t to b, and
  // so fill the corners.
  for (int64_t d = -lw; d <= lw; ++d) {
    paint(t + d, l - lw, rr + lw);
    paint(b + d, l - lw, rr + lw);
  }
}
