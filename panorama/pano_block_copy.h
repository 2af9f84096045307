// Copies of 2x2 NV21 blocks from a frame into the canvas, marking the
// coverage mask: the projection and warp workers' common copy path.
#pragma once

#include <cstddef>
#include <cstring>

#include "panorama/pano_types.h"

// One block: the source block at (fx, fy) into the canvas block at (x, y).
inline void px_copy_block(const pxImageInfo* src, pxInt32 fx, pxInt32 fy, pxImageInfo* dst,
                          pxImageInfo* mask, pxInt32 x, pxInt32 y) {
  static const pxUInt8 kOnes[2] = {1, 1};
  const pxUInt8* s0 = src->pau8Plane[0] + static_cast<ptrdiff_t>(fy) * src->as32Pitch[0] + fx;
  const pxUInt8* sc =
      src->pau8Plane[1] + static_cast<ptrdiff_t>(fy >> 1) * src->as32Pitch[1] + (fx & ~1);
  pxUInt8* d0 = dst->pau8Plane[0] + static_cast<ptrdiff_t>(y) * dst->as32Pitch[0] + x;
  std::memcpy(d0, s0, 2);
  std::memcpy(d0 + dst->as32Pitch[0], s0 + src->as32Pitch[0], 2);
  std::memcpy(dst->pau8Plane[1] + static_cast<ptrdiff_t>(y >> 1) * dst->as32Pitch[1] + (x & ~1),
              sc, 2);
  pxUInt8* m0 = mask->pau8Plane[0] + static_cast<ptrdiff_t>(y) * mask->as32Pitch[0] + x;
  std::memcpy(m0, kOnes, 2);
  std::memcpy(m0 + mask->as32Pitch[0], kOnes, 2);
}

// len bytes (len / 2 blocks, len even) of the source row pair starting at
// (fx, fy) into the canvas row pair at (x, y), the chroma pairs from source
// chroma row fy >> 1 and byte column fx & ~1.
inline void px_copy_block_run(const pxImageInfo* src, pxInt32 fx, pxInt32 fy, pxImageInfo* dst,
                              pxImageInfo* mask, pxInt32 x, pxInt32 y, pxInt32 len) {
  const size_t n = static_cast<size_t>(len);
  const pxUInt8* s0 = src->pau8Plane[0] + static_cast<ptrdiff_t>(fy) * src->as32Pitch[0] + fx;
  const pxUInt8* sc =
      src->pau8Plane[1] + static_cast<ptrdiff_t>(fy >> 1) * src->as32Pitch[1] + (fx & ~1);
  pxUInt8* d0 = dst->pau8Plane[0] + static_cast<ptrdiff_t>(y) * dst->as32Pitch[0] + x;
  std::memcpy(d0, s0, n);
  std::memcpy(d0 + dst->as32Pitch[0], s0 + src->as32Pitch[0], n);
  std::memcpy(dst->pau8Plane[1] + static_cast<ptrdiff_t>(y >> 1) * dst->as32Pitch[1] + (x & ~1),
              sc, n);
  pxUInt8* m0 = mask->pau8Plane[0] + static_cast<ptrdiff_t>(y) * mask->as32Pitch[0] + x;
  std::memset(m0, 1, n);
  std::memset(m0 + mask->as32Pitch[0], 1, n);
}

// Copies the usable blocks x = x0, x0 + 2, ... < x1 of canvas row pair y;
// pos(x, &fx, &fy) gives a block's source and whether it is usable.
// Consecutive blocks with consecutive sources on one row pair go as one run
// (the same bytes as block by block).
template <typename Pos>
void px_copy_row_runs(const pxImageInfo* src, pxImageInfo* dst, pxImageInfo* mask, pxInt32 y,
                      pxInt32 x0, pxInt32 x1, Pos pos) {
  pxInt32 x = x0;
  while (x < x1) {
    pxInt32 fx, fy;
    if (!pos(x, &fx, &fy)) {
      x += 2;
      continue;
    }
    pxInt32 run = 2;
    while (x + run < x1) {
      pxInt32 nx, ny;
      if (!pos(x + run, &nx, &ny) || ny != fy || nx != fx + run) break;
      run += 2;
    }
    if (run == 2)
      px_copy_block(src, fx, fy, dst, mask, x, y);
    else
      px_copy_block_run(src, fx, fy, dst, mask, x, y, run);
    x += run;
  }
}
