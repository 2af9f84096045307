/*
 * Moves pixel rectangles between packed or pitched image buffers and reorders chroma inside a
 * buffer. The region copies work out a start offset per plane and a byte length per row, then
 * leave the moving to CopyRows; a null region means the origin of its image. For interleaved
 * chroma the left edge is rounded down to an even byte, so that a copy starts on a whole pair. The
 * in-place conversions build the new layout in scratch memory and write it back only when it is
 * complete, because source and result overlap. No state is kept between calls, so the functions
 * can be called in any order.
 */
#include "panorama/pano_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "panorama/pano_arena.h"
#include "platform/files/whole_file.h"

namespace {

// Widens row before multiplying, so the offset is computed in ptrdiff_t and a large image cannot
// overflow int.
inline ptrdiff_t At(int row, int pitch, int col) {
  return static_cast<ptrdiff_t>(row) * pitch + col;
}

// Copies rows of len bytes between planes of different pitch. The early return matters because a
// negative len, which a clamped chroma width can become, would turn into a huge size_t. Each row
// goes through memcpy, so source and destination rows must not overlap.
void CopyRows(pxUInt8* dst, int dpitch, const pxUInt8* src, int spitch, int rows, int len) {
  if (len <= 0) return;
  for (int r = 0; r < rows; ++r)
    std::memcpy(dst + At(r, dpitch, 0), src + At(r, spitch, 0), static_cast<size_t>(len));
}

// Top left corner of a region; the zero defaults stand for the whole image when no region is
// given.
struct Origin {
  int x = 0, y = 0;
};

Origin OriginOf(const ZRECT* r) {
  Origin o;
  if (r != nullptr) o.x = r->left, o.y = r->top;
  return o;
}

// Rounds width up to a multiple of align, which must be a power of two for the mask to work. Width
// 720 with align 32 gives (32 - 720) & 31 = 16, so 736; an align below 1 means no padding.
inline int Pitch(int width, int align) {
  if (align < 1) return width;
  return width + ((align - width) & (align - 1));
}

// Takes n bytes from the arena; n is not scaled by sizeof(T). The range check comes first because
// the cast to pxUInt32 would otherwise silently shorten a large request.
template <typename T>
T* Take(ZMemInfo* buf, int64_t n) {
  if (n < 0 || n > static_cast<int64_t>(UINT32_MAX)) return nullptr;
  return static_cast<T*>(AssignMemSpace(buf, static_cast<pxUInt32>(n), 64));
}

}  // namespace

// Two regions, or none, give the smaller of the two sizes; a single region sets the size alone and
// must therefore fit the other image too. dst_rows and src_rows must be the full image heights,
// since they locate the chroma plane.
void copy_image_nv21(pxUInt8* dst_image, const pxUInt8* src_image, pxInt32 dst_rows,
                     pxInt32 dst_cols, pxInt32 src_rows, pxInt32 src_cols, const ZRECT* dst_roi,
                     const ZRECT* src_roi) {
  int R, L;
  if (src_roi == nullptr && dst_roi == nullptr) {
    R = std::min(src_rows, dst_rows), L = std::min(src_cols, dst_cols);
  } else if (dst_roi == nullptr) {
    R = src_roi->rows, L = src_roi->cols;
  } else if (src_roi == nullptr) {
    R = dst_roi->rows, L = dst_roi->cols;
  } else {
    R = std::min(src_roi->rows, dst_roi->rows), L = std::min(src_roi->cols, dst_roi->cols);
  }
  const Origin so = OriginOf(src_roi), d = OriginOf(dst_roi);
  CopyRows(dst_image + At(d.y, dst_cols, d.x), dst_cols, src_image + At(so.y, src_cols, so.x),
           src_cols, R, L);
  // Chroma rows start at the pair of the region's left edge; an odd left edge
  // takes one more pair.
  int CL = L;
  // Luma columns 5 to 14 (left 5, L 10) touch the pairs at bytes 4 to 15, so 12 chroma bytes are
  // needed, not 10. With two regions the extra pair is added only when both left edges are odd.
  if (src_roi != nullptr && dst_roi != nullptr) {
    if ((src_roi->left & 1) && (dst_roi->left & 1)) CL = L + 2;
  } else if (src_roi != nullptr || dst_roi != nullptr) {
    const ZRECT* r = src_roi != nullptr ? src_roi : dst_roi;
    if (r->left & 1) CL = L + 2;
  }
  CL = std::min(CL, std::min(src_cols, dst_cols));
  // The extra pair of an odd left edge must still lie inside each row: a
  // region that ends at the right edge has no pair beyond it.
  if (src_roi != nullptr) CL = std::min(CL, src_cols - (src_roi->left & ~1));
  // With 16 columns, left 5 and L 11, CL is 13 at first, but only 16 - 4 = 12 bytes remain from
  // the rounded edge, and one more would run into the next row.
  if (dst_roi != nullptr) CL = std::min(CL, dst_cols - (dst_roi->left & ~1));
  const pxUInt8* sc = src_image + static_cast<ptrdiff_t>(src_rows) * src_cols;
  pxUInt8* dc = dst_image + static_cast<ptrdiff_t>(dst_rows) * dst_cols;
  if (src_roi != nullptr) sc += (src_roi->left & ~1) + At(src_roi->top / 2, src_cols, 0);
  if (dst_roi != nullptr) dc += (dst_roi->left & ~1) + At(dst_roi->top / 2, dst_cols, 0);
  CopyRows(dc, dst_cols, sc, src_cols, R / 2, CL);
}

// The destination region, or else the whole destination, sets the size; src_roi supplies only its
// origin, so the source must hold that many rows and columns from there.
void copy_image_I420(pxUInt8* dst_image, const pxUInt8* src_image, pxSize dst_size,
                     pxSize src_size, const ZRECT* dst_roi, const ZRECT* src_roi) {
  const int R = dst_roi != nullptr ? dst_roi->rows : dst_size.s32Height;
  const int L = dst_roi != nullptr ? dst_roi->cols : dst_size.s32Width;
  const Origin so = OriginOf(src_roi), d = OriginOf(dst_roi);
  const int sw = src_size.s32Width, sh = src_size.s32Height;
  const int dw = dst_size.s32Width, dh = dst_size.s32Height;
  CopyRows(dst_image + At(d.y, dw, d.x), dw, src_image + At(so.y, sw, so.x), sw, R, L);
  const ptrdiff_t soff = At(so.y / 2, sw / 2, so.x / 2);
  const ptrdiff_t doff = At(d.y / 2, dw / 2, d.x / 2);
  // The second chroma plane starts a quarter of the luma size after the first: for 640x480, at
  // 307200 and 384000. The plane offsets fit the half-size strides below when width and height are
  // even.
  const ptrdiff_t su = static_cast<ptrdiff_t>(sw) * sh, sv = static_cast<ptrdiff_t>(sw) * sh * 5 / 4;
  const ptrdiff_t du = static_cast<ptrdiff_t>(dw) * dh, dv = static_cast<ptrdiff_t>(dw) * dh * 5 / 4;
  CopyRows(dst_image + du + doff, dw / 2, src_image + su + soff, sw / 2, R / 2, L / 2);
  CopyRows(dst_image + dv + doff, dw / 2, src_image + sv + soff, sw / 2, R / 2, L / 2);
}

// Takes its size from the destination side as copy_image_I420 does. Here the chroma stride equals
// the luma stride, as each chroma row holds half as many pairs of two bytes.
void copy_image_NV21(pxUInt8* dst_image, const pxUInt8* src_image, pxSize dst_size,
                     pxSize src_size, const ZRECT* dst_roi, const ZRECT* src_roi) {
  const int R = dst_roi != nullptr ? dst_roi->rows : dst_size.s32Height;
  const int L = dst_roi != nullptr ? dst_roi->cols : dst_size.s32Width;
  const Origin so = OriginOf(src_roi), d = OriginOf(dst_roi);
  const int sw = src_size.s32Width, sh = src_size.s32Height;
  const int dw = dst_size.s32Width, dh = dst_size.s32Height;
  CopyRows(dst_image + At(d.y, dw, d.x), dw, src_image + At(so.y, sw, so.x), sw, R, L);
  const ptrdiff_t soff = static_cast<ptrdiff_t>(sw) * sh + (so.x & ~1) + At(so.y / 2, sw, 0);
  const ptrdiff_t doff = static_cast<ptrdiff_t>(dw) * dh + (d.x & ~1) + At(d.y / 2, dw, 0);
  CopyRows(dst_image + doff, dw, src_image + soff, sw, R / 2, L);
}

bool copy_image(const pxImageInfo* src, pxImageInfo* dst, const ZRECT* src_roi,
                const ZRECT* dst_roi) {
  if (src == nullptr || dst == nullptr) return false;
  const Origin so = OriginOf(src_roi);
  // bottom is inclusive, hence height - 1 here and bottom - top + 1 for the grey row count. The
  // NV21 branch counts by rows instead, so a region must keep both consistent.
  int left = 0, top = 0, bottom = dst->s32Height - 1, rows = dst->s32Height, cols = dst->s32Width;
  if (dst_roi != nullptr) {
    left = dst_roi->left, top = dst_roi->top, bottom = dst_roi->bottom;
    rows = dst_roi->rows, cols = dst_roi->cols;
  }
  if (dst->pau8Plane[0] == src->pau8Plane[0] || dst->enImageType != src->enImageType) return false;
  const int sp0 = src->as32Pitch[0], dp0 = dst->as32Pitch[0];
  if (src->enImageType == PX_IMAGE_TYPE_GREY) {
    CopyRows(dst->pau8Plane[0] + At(top, dp0, left), dp0, src->pau8Plane[0] + At(so.y, sp0, so.x),
             sp0, bottom - top + 1, cols);
    return true;
  }
  if (src->enImageType == PX_IMAGE_TYPE_NV21) {
    const int sp1 = src->as32Pitch[1], dp1 = dst->as32Pitch[1];
    const pxUInt8* sy = src->pau8Plane[0] + At(so.y, sp0, so.x);
    pxUInt8* dy = dst->pau8Plane[0] + At(top, dp0, left);
    const pxUInt8* sc = src->pau8Plane[1] + (so.x & ~1) + At(so.y / 2, sp1, 0);
    pxUInt8* dc = dst->pau8Plane[1] + (left & ~1) + At(top / 2, dp1, 0);
    // Each pass copies two luma rows and the one chroma row they share, each plane with its own
    // pitch.
    for (int i = 0; i < rows / 2; ++i) {
      CopyRows(dy + At(2 * i, dp0, 0), dp0, sy + At(2 * i, sp0, 0), sp0, 2, cols);
      CopyRows(dc + At(i, dp1, 0), dp1, sc + At(i, sp1, 0), sp1, 1, cols);
    }
    return true;
  }
  return true;
}

// Works on packed images, with the chroma directly after rows * cols luma bytes. The scratch comes
// from the heap, not the arena, and holds both chroma planes, as interleaving in place would
// overwrite samples not yet read.
void convert_I420toNv12(pxUInt8* image_data, pxInt32 rows, pxInt32 cols, bool is_forward) {
  const int hr = rows / 2, hc = cols / 2;
  if (hr <= 0 || hc <= 0) return;
  const size_t n = static_cast<size_t>(hr) * hc;
  pxUInt8* tmp = new (std::nothrow) pxUInt8[2 * n];
  if (tmp == nullptr) return;  // no scratch: the image is not touched
  pxUInt8* p1 = image_data + static_cast<ptrdiff_t>(rows) * cols;
  pxUInt8* p2 = p1 + n;
  if (is_forward) {
    // Planes U0 U1 and V0 V1 become V0 U0 V1 U1; the backward branch undoes exactly this.
    for (size_t i = 0; i < n; ++i) {
      tmp[2 * i] = p2[i];
      tmp[2 * i + 1] = p1[i];
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      tmp[n + i] = p1[2 * i];
      tmp[i] = p1[2 * i + 1];
    }
  }
  std::memcpy(p1, tmp, 2 * n);
  delete[] tmp;
}

// Writes the first source chroma plane to the even bytes, the opposite pair order to
// convert_I420toNv12 forward. Source and destination must be separate buffers.
void convert_I420toNv12_normal(pxUInt8* dst_nv21_image, pxInt32 dst_align,
                               const pxUInt8* src_i420_image, pxInt32 src_align, pxInt32 rows,
                               pxInt32 cols) {
  const int sp = Pitch(cols, src_align), dp = Pitch(cols, dst_align);
  CopyRows(dst_nv21_image, dp, src_i420_image, sp, rows, cols);
  const int hr = rows / 2, hc = cols / 2;
  // The chroma pitch is aligned on its own and is not half the luma pitch: 720 columns with align
  // 32 give a luma pitch of 736 but a chroma pitch of 384, not 368.
  const int cp = Pitch(hc, src_align);
  const pxUInt8* U = src_i420_image + static_cast<ptrdiff_t>(sp) * rows;
  const pxUInt8* V = U + static_cast<ptrdiff_t>(hr) * cp;
  pxUInt8* D = dst_nv21_image + static_cast<ptrdiff_t>(dp) * rows;
  for (int r = 0; r < hr; ++r) {
    pxUInt8* d = D + At(r, dp, 0);
    for (int c = 0; c < hc; ++c) {
      d[2 * c] = U[At(r, cp, c)];
      d[2 * c + 1] = V[At(r, cp, c)];
    }
  }
}

// rows and cols count chroma pairs, not luma pixels, and the planes carry no padding. The first
// byte of a pair belongs to u_data whatever it holds, so the caller picks the plane order by the
// order of its pointers.
void split_uv_data(pxUInt8* uv_data, pxUInt8* u_data, pxUInt8* v_data, pxInt32 rows,
                   pxInt32 cols, pxInt32 align_byte, bool is_split) {
  (void)align_byte;
  for (int r = 0; r < rows; ++r) {
    pxUInt8* uv = uv_data + At(r, 2 * cols, 0);
    pxUInt8* u = u_data + At(r, cols, 0);
    pxUInt8* v = v_data + At(r, cols, 0);
    for (int x = 0; x < cols; ++x) {
      if (is_split) {
        u[x] = uv[2 * x];
        v[x] = uv[2 * x + 1];
      } else {
        uv[2 * x] = u[x];
        uv[2 * x + 1] = v[x];
      }
    }
  }
}

// buf is passed by value, so the caller's own ZMemInfo fields stay as they were after the call.
// Each branch takes its whole scratch before the first write to image_data, which is what keeps
// the image unchanged on failure.
bool convert_image_type(pxUInt8* image_data, pxInt32 rows, pxInt32 cols,
                        pxImageType src_image_type, pxImageType dst_image_type, ZMemInfo buf) {
  if (src_image_type == dst_image_type) return true;
  const int hr = rows / 2, hc = cols / 2;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  const int64_t q = static_cast<int64_t>(hr) * hc;
  pxUInt8* Y = image_data;
  pxUInt8* C = image_data + n;  // chroma after the luma plane
  const auto src = src_image_type, dst = dst_image_type;
  // NV21 pairs hold V first. For a 4x4 image n is 16 and q is 4, so U lands at bytes 16 to 19 and
  // V at 20 to 23, over pairs that had to be read beforehand.
  if (src == PX_IMAGE_TYPE_NV21 && dst == PX_IMAGE_TYPE_I420) {
    pxUInt8* u = Take<pxUInt8>(&buf, q);
    pxUInt8* v = Take<pxUInt8>(&buf, q);
    if (u == nullptr || v == nullptr) return false;
    for (int64_t i = 0; i < q; ++i) v[i] = C[2 * i], u[i] = C[2 * i + 1];
    std::memcpy(C, u, static_cast<size_t>(q));
    std::memcpy(C + q, v, static_cast<size_t>(q));
    return true;
  }
  if (src == PX_IMAGE_TYPE_I420 && dst == PX_IMAGE_TYPE_NV21) {
    pxUInt8* t = Take<pxUInt8>(&buf, 2 * q);
    if (t == nullptr) return false;
    const pxUInt8* u = C;
    const pxUInt8* v = C + q;
    for (int64_t i = 0; i < q; ++i) t[2 * i] = v[i], t[2 * i + 1] = u[i];
    std::memcpy(C, t, static_cast<size_t>(2 * q));
    return true;
  }
  // Packed 4:2:2 shrinks to 4:2:0. The result needs scratch because its chroma goes to offset n,
  // where the second half of the YUYV rows still lies: in a 4x4 image byte 16 is the start of row
  // 2.
  if (src == PX_IMAGE_TYPE_YUYV && (dst == PX_IMAGE_TYPE_NV21 || dst == PX_IMAGE_TYPE_I420)) {
    pxUInt8 *ty, *tu = nullptr, *tv = nullptr;
    if (dst == PX_IMAGE_TYPE_NV21) {
      ty = Take<pxUInt8>(&buf, n * 3 / 2);
      if (ty == nullptr) return false;
    } else {
      ty = Take<pxUInt8>(&buf, n);
      tu = Take<pxUInt8>(&buf, q);
      tv = Take<pxUInt8>(&buf, q);
      if (ty == nullptr || tu == nullptr || tv == nullptr) return false;
    }
    const int sp = 2 * cols;
    for (int r = 0; r < rows; ++r) {
      const pxUInt8* s = image_data + At(r, sp, 0);
      for (int x = 0; x < hc; ++x) {
        ty[At(r, cols, 2 * x)] = s[4 * x];
        ty[At(r, cols, 2 * x + 1)] = s[4 * x + 2];
      }
    }
    // Two source rows share one chroma row, so their samples are averaged, rounding down: 100 and
    // 103 give 101. The sum is formed in int and cannot overflow a byte.
    for (int r = 0; r < hr; ++r) {
      const pxUInt8* s0 = image_data + At(2 * r, sp, 0);
      const pxUInt8* s1 = s0 + sp;
      for (int x = 0; x < hc; ++x) {
        const pxUInt8 u = static_cast<pxUInt8>((s0[4 * x + 1] + s1[4 * x + 1]) >> 1);
        const pxUInt8 v = static_cast<pxUInt8>((s0[4 * x + 3] + s1[4 * x + 3]) >> 1);
        if (dst == PX_IMAGE_TYPE_NV21) {
          pxUInt8* c = ty + n + At(r, cols, 2 * x);
          c[0] = v;
          c[1] = u;
        } else {
          tu[At(r, hc, x)] = u;
          tv[At(r, hc, x)] = v;
        }
      }
    }
    if (dst == PX_IMAGE_TYPE_NV21) {
      std::memcpy(image_data, ty, static_cast<size_t>(n * 3 / 2));
    } else {
      std::memcpy(image_data, ty, static_cast<size_t>(n));
      std::memcpy(image_data + n, tu, static_cast<size_t>(q));
      std::memcpy(image_data + n + q, tv, static_cast<size_t>(q));
    }
    return true;
  }
  // The image grows from n * 3 / 2 to 2 * n bytes, so image_data must have room for that. Rows 2k
  // and 2k + 1 both take chroma row k unchanged; converting back averages two equal values and so
  // restores the same chroma.
  if ((src == PX_IMAGE_TYPE_NV21 || src == PX_IMAGE_TYPE_I420) && dst == PX_IMAGE_TYPE_YUYV) {
    pxUInt8* t = Take<pxUInt8>(&buf, 2 * n);
    if (t == nullptr) return false;
    for (int r = 0; r < rows; ++r) {
      const pxUInt8* y = Y + At(r, cols, 0);
      pxUInt8* o = t + At(r, 2 * cols, 0);
      for (int x = 0; x < hc; ++x) {
        pxUInt8 u, v;
        if (src == PX_IMAGE_TYPE_NV21) {
          const pxUInt8* c = C + At(r / 2, cols, 2 * x);
          v = c[0], u = c[1];
        } else {
          u = C[At(r / 2, hc, x)];
          v = C[q + At(r / 2, hc, x)];
        }
        o[4 * x] = y[2 * x];
        o[4 * x + 1] = u;
        o[4 * x + 2] = y[2 * x + 1];
        o[4 * x + 3] = v;
      }
    }
    std::memcpy(image_data, t, static_cast<size_t>(2 * n));
    return true;
  }
  return false;
}

pxInt32 kw_camera_save_yuv(const pxUInt8* image_data, pxInt32 image_size, const char* mark,
                           pxInt32 image_index, pxImageType image_type) {
  const char* suffix = "null";
  switch (image_type) {
    case PX_IMAGE_TYPE_GREY: suffix = "gray"; break;
    case PX_IMAGE_TYPE_I420: suffix = "i420"; break;
    case PX_IMAGE_TYPE_NV21: suffix = "nv21"; break;
    case PX_IMAGE_TYPE_YUYV: suffix = "yuyv"; break;
    default: break;
  }
  // A null mark must be caught before it reaches the %s below.
  if (mark == nullptr) return 0;
  char path[kCameraSavePathChars];
  const int len = std::snprintf(path, sizeof(path), "%s/%s_%d.%s", "r", mark, image_index, suffix);
  // snprintf returns the length the full path would need without its terminator, so a result equal
  // to the buffer size is already cut off.
  if (len < 0 || len >= static_cast<int>(sizeof(path))) return 0;  // would not fit: nothing written
  // A dump replaces any earlier file of the same name entirely, and only once
  // all of it was written and closed: a failed write leaves no cut-off file.
  fuse_files::WholeFileWriter out(path, "wb", 0644);
  if (out.get() == nullptr) return 0;
  // A null image or a size of zero or less makes n zero; the fwrite is then skipped and an empty
  // file is committed.
  const size_t n = image_size > 0 && image_data != nullptr ? static_cast<size_t>(image_size) : 0;
  if (n == 0 || std::fwrite(image_data, 1, n, out.get()) == n) out.Commit();
  return 0;
}
