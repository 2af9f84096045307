// Small helpers of the panorama tests: an owned arena and synthetic images.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "panorama/pano_orb.h"
#include "panorama/pano_types.h"

namespace pano_test {

// An arena whose base sits `skew` bytes past a 64-byte boundary.
class Arena {
 public:
  explicit Arena(size_t len, size_t skew = 0) : store_(len + 128 + skew) {
    uintptr_t p = reinterpret_cast<uintptr_t>(store_.data());
    p = (p + 63) & ~uintptr_t{63};
    base_ = reinterpret_cast<pxUInt8*>(p) + skew;
    info_.pBaseMem = base_;
    info_.nLen = static_cast<pxUInt32>(len);
    info_.nCurPos = 0;
  }
  ZMemInfo& info() { return info_; }
  pxUInt8* base() const { return base_; }

 private:
  std::vector<pxUInt8> store_;
  pxUInt8* base_;
  ZMemInfo info_;
};

// Deterministic pseudo-random bytes.
inline std::vector<pxUInt8> RandomBytes(size_t n, uint32_t seed) {
  std::vector<pxUInt8> v(n);
  uint32_t s = seed * 2654435761u + 1;
  for (auto& b : v) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<pxUInt8>(s >> 24);
  }
  return v;
}

// A smooth textured grey image: a coarse random field upsampled bilinearly
// by `cell` (blobs of varying brightness).
inline std::vector<pxUInt8> TexturedImage(int w, int h, uint32_t seed, int cell = 8) {
  std::vector<pxUInt8> img(static_cast<size_t>(w) * h);
  const int nw = w / cell + 2, nh = h / cell + 2;
  const auto noise = RandomBytes(static_cast<size_t>(nw) * nh, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = x / cell, cy = y / cell;
      const int fx = x % cell, fy = y % cell;
      const int a = noise[cy * nw + cx], b = noise[cy * nw + cx + 1];
      const int c = noise[(cy + 1) * nw + cx], d = noise[(cy + 1) * nw + cx + 1];
      const int v = ((a * (cell - fx) + b * fx) * (cell - fy) + (c * (cell - fx) + d * fx) * fy) /
                    (cell * cell);
      img[static_cast<size_t>(y) * w + x] = static_cast<pxUInt8>(v);
    }
  return img;
}

inline pxImageInfo GreyInfo(pxUInt8* data, int w, int h, int pitch) {
  pxImageInfo info{};
  info.enImageType = PX_IMAGE_TYPE_GREY;
  info.s32Width = w;
  info.s32Height = h;
  info.pau8Plane[0] = data;
  info.as32Pitch[0] = pitch;
  return info;
}

inline pxImageInfo NV21Info(pxUInt8* data, int w, int h) {
  pxImageInfo info = GreyInfo(data, w, h, w);
  info.enImageType = PX_IMAGE_TYPE_NV21;
  info.pau8Plane[1] = data + static_cast<size_t>(w) * h;
  info.as32Pitch[1] = w;
  return info;
}

inline ZRECT Rect(int left, int top, int cols, int rows) {
  return ZRECT{left, left + cols - 1, top, top + rows - 1, rows, cols, rows * cols};
}

inline PXImageR Region(pxUInt8* buffer, int whole_w, int whole_h, int left, int top, int cols,
                       int rows) {
  PXImageR r{};
  r.data_start = buffer;
  r.whole_size = pxSize{whole_w, whole_h};
  r.step = whole_w;
  r.roi = Rect(left, top, cols, rows);
  r.data = buffer + static_cast<size_t>(top) * whole_w + left;
  return r;
}

// Smallest arena length in [0, hi] for which ok(length) holds, assuming it
// holds for every larger length; hi + 1 when it fails at hi.
template <typename Ok>
size_t SmallestArena(Ok ok, size_t hi) {
  if (!ok(hi)) return hi + 1;
  size_t lo = 0;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (ok(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The ORB settings the alignment driver uses.
inline orb_paras DriverParams() {
  orb_paras p;
  p.nfeatures = 500;
  p.scaleFactor = static_cast<double>(1.2f);
  p.nlevels = 4;
  p.edgeThreshold = 31;
  p.firstLevel = 0;
  p.WTA_K = 2;
  p.scoreType = HARRIS_SCORE;
  p.patchSize = 31;
  return p;
}

}  // namespace pano_test
