// A capture through the C interface the way the native methods drive it, and
// the comparison of a mosaic with the expected panorama, for the interface
// tests, the tools and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "panorama/pano_interface.h"
#include "fixtures/sweep.h"

namespace pano_test {

// pxPanoInit parameters of the native methods for frames of w x h.
inline pxPanoInitParam NativeInitParam(int w, int h, int direction) {
  pxPanoInitParam p{};
  p.s32Direction = direction;
  p.u32SrcSmallImageFormat = p.u32SrcFullImageFormat = p.u32ThumbnailFormat = PX_IMAGE_TYPE_NV21;
  p.s32SrcSmallImageWidth = p.s32SrcFullImageWidth = w;
  p.s32SrcSmallImageHeight = p.s32SrcFullImageHeight = h;
  p.s32FullResultLength = 50000;
  p.s32ThumbnailResultWidthH = p.s32ThumbnailResultWidthV = w / 8;
  p.s32ThumbnailResultHeightH = p.s32ThumbnailResultHeightV = h / 8;
  return p;
}

inline pxImageInfo Nv21Info(uint8_t* data, int w, int h, int pitch) {
  return pxImageInfo{PX_IMAGE_TYPE_NV21, w, h, {data, data + static_cast<size_t>(pitch) * h, nullptr, nullptr},
                     {pitch, pitch, 0, 0}};
}

struct Capture {
  pxVoid* handle = nullptr;
  pxInt32 init_result;
  pxImageInfo small{}, mask{}, full{};
  pxRect update{};
  pxPoint offset{};
  pxInt32 direction = 0, progress = 0;

  Capture(int w, int h, int dir) {
    pxPanoInitParam p = NativeInitParam(w, h, dir);
    init_result = pxPanoInit(&handle, &p);
    direction = dir;
  }
  Capture(const Capture&) = delete;
  ~Capture() { pxPanoDeInit(&handle); }
  ZPanoHandle* engine() const { return static_cast<ZPanoHandle*>(handle); }

  pxInt32 Process(pxImageInfo frame, pxPanostate state = PX_PANO_STATE_ATTATCH,
                  RotateData rot = {0, 0, 0}) {
    pxInt32 d = engine() ? engine()->move_direct : direction;
    const pxInt32 r = pxPanoProcess(handle, &frame, &frame, state, &small, &mask, &update, &full,
                                    &offset, &d, &progress, &rot);
    direction = d;
    return r;
  }
  pxInt32 Process(std::vector<uint8_t>& nv21, int w, int h,
                  pxPanostate state = PX_PANO_STATE_ATTATCH) {
    return Process(Nv21Info(nv21.data(), w, h, w), state);
  }
};

// Where the mosaic's pixel (0, 0) lies in the scene, from the crop's place
// on the canvas: the first frame sits at the canvas start (top for
// direction 2, bottom for 3, left for 0, right for 1).
inline fixtures::Offset MosaicOrigin(const Capture& c, const fixtures::Sweep& s) {
  const pxImageInfo& canvas = c.engine()->capture_data.blend_image;
  const ptrdiff_t at = c.full.pau8Plane[0] - canvas.pau8Plane[0];
  const int S = canvas.as32Pitch[0];
  const int x = static_cast<int>(at % S), y = static_cast<int>(at / S);
  const PXCYParam& cy = c.engine()->capture_data.cy_param;
  double ox = s.spec.start.x + x, oy = s.spec.start.y + y;
  if (s.spec.direction == 3) oy -= canvas.s32Height - cy.cy_size.s32Height;
  if (s.spec.direction == 1) ox -= canvas.s32Width - cy.cy_size.s32Width;
  return fixtures::Offset{ox, oy};
}

struct TileFit {
  int worst_shift = 0;      // largest |dx| or |dy| of a tile's best shift
  double worst_mean = 0;    // largest mean absolute difference at a best shift
  int tiles = 0;
};

// Per tile of the luma plane, the best shift within +-radius against the
// expected panorama (rendered `radius` pixels larger on every side).
inline TileFit FitTiles(const uint8_t* luma, int pitch, int w, int h, const fixtures::Plane& expected,
                        int radius, int tile = 32) {
  TileFit fit;
  for (int ty = 0; ty + tile <= h; ty += tile)
    for (int tx = 0; tx + tile <= w; tx += tile) {
      double best = 1e30;
      int bx = 0, by = 0;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          long sum = 0;
          for (int y = 0; y < tile; ++y)
            for (int x = 0; x < tile; ++x)
              sum += std::abs(int(luma[static_cast<size_t>(ty + y) * pitch + tx + x]) -
                              int(expected.at(tx + x + radius + dx, ty + y + radius + dy)));
          const double mean = double(sum) / (tile * tile);
          if (mean < best) best = mean, bx = dx, by = dy;
        }
      const int s = std::max(std::abs(bx), std::abs(by));
      fit.worst_shift = std::max(fit.worst_shift, s);
      fit.worst_mean = std::max(fit.worst_mean, best);
      fit.tiles += 1;
    }
  return fit;
}

}  // namespace pano_test
