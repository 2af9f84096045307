// Stitches a generated sweep through libpanostitch's C interface the way the
// native methods drive it and writes the cropped mosaic as an image.
// Usage: pano-run OUTPUT.(bmp|ppm) [DIRECTION 0..3] [FRAMES] [WIDTH HEIGHT]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "panorama/pano_interface.h"
#include "fixtures/sweep.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

// NV21 to 8-bit RGB rows, top row first.
std::vector<uint8_t> ToRgb(const pxImageInfo& img) {
  return tools::SemiPlanarToRgb(img.pau8Plane[0], img.as32Pitch[0], img.pau8Plane[1], img.as32Pitch[1],
                                img.s32Width, img.s32Height);
}

std::vector<uint8_t> EncodePpm(const std::vector<uint8_t>& rgb, int w, int h) {
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  b.insert(b.end(), rgb.begin(), rgb.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.(bmp|ppm) [DIRECTION] [FRAMES] [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const bool ppm = out.size() > 4 && out.compare(out.size() - 4, 4, ".ppm") == 0;
  const bool bmp = out.size() > 4 && out.compare(out.size() - 4, 4, ".bmp") == 0;
  if (!ppm && !bmp) {
    std::fprintf(stderr, "pano-run: the output must end in .bmp or .ppm\n");
    return 2;
  }
  fixtures::SweepSpec spec;
  spec.direction = argc > 2 ? std::atoi(argv[2]) : 2;
  spec.frames = argc > 3 ? std::atoi(argv[3]) : 12;
  if (argc > 5) {
    spec.width = std::atoi(argv[4]);
    spec.height = std::atoi(argv[5]);
  }
  if (spec.direction < 0 || spec.direction > 3 || spec.frames < 1 || spec.width < 16 ||
      spec.height < 16 || (spec.width | spec.height) & 1) {
    std::fprintf(stderr, "pano-run: direction 0..3, at least one frame, even sizes of 16 or more\n");
    return 2;
  }
  spec.step = (spec.direction >= 2 ? spec.height : spec.width) / 4.0;
  fixtures::Sweep sweep = fixtures::MakeSweep(spec);
  const int w = spec.width, h = spec.height;

  pxPanoInitParam p{};
  p.s32Direction = spec.direction;
  p.u32SrcSmallImageFormat = p.u32SrcFullImageFormat = p.u32ThumbnailFormat = PX_IMAGE_TYPE_NV21;
  p.s32SrcSmallImageWidth = p.s32SrcFullImageWidth = w;
  p.s32SrcSmallImageHeight = p.s32SrcFullImageHeight = h;
  p.s32FullResultLength = 50000;
  p.s32ThumbnailResultWidthH = p.s32ThumbnailResultWidthV = w / 8;
  p.s32ThumbnailResultHeightH = p.s32ThumbnailResultHeightV = h / 8;
  pxVoid* handle = nullptr;
  if (pxPanoInit(&handle, &p) != 0 || handle == nullptr) {
    std::fprintf(stderr, "pano-run: the engine could not be created\n");
    return 1;
  }
  pxImageInfo small{}, mask{}, full{};
  pxRect update{};
  pxPoint offset{};
  pxInt32 direction = spec.direction, progress = 0;
  for (size_t k = 0; k < sweep.frames.size(); ++k) {
    uint8_t* f = sweep.frames[k].data();
    pxImageInfo src{PX_IMAGE_TYPE_NV21, w, h, {f, f + static_cast<size_t>(w) * h, nullptr, nullptr}, {w, w, 0, 0}};
    RotateData rot{0, 0, 0};
    const bool last = k + 1 == sweep.frames.size();
    const pxInt32 r = pxPanoProcess(handle, &src, &src, last ? PX_PANO_STATE_FINISH : PX_PANO_STATE_ATTATCH,
                                    &small, &mask, &update, &full, &offset, &direction, &progress, &rot);
    std::printf("frame %2zu: result 0x%04x, progress %3d%%\n", k + 1, static_cast<unsigned>(r), progress);
  }
  if (full.s32Width <= 0 || full.s32Height <= 0) {
    std::fprintf(stderr, "pano-run: empty mosaic\n");
    pxPanoDeInit(&handle);
    return 1;
  }
  const std::vector<uint8_t> rgb = ToRgb(full);
  const std::vector<uint8_t> file =
      ppm ? EncodePpm(rgb, full.s32Width, full.s32Height) : tools::EncodeBmp(rgb, full.s32Width, full.s32Height);
  const int mw = full.s32Width, mh = full.s32Height;
  pxPanoDeInit(&handle);
  FILE* o = std::fopen(out.c_str(), "wb");
  const bool ok = o && std::fwrite(file.data(), 1, file.size(), o) == file.size();
  if (o && std::fclose(o) != 0) return 1;
  if (!ok) {
    std::fprintf(stderr, "pano-run: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("mosaic %d x %d written to %s\n", mw, mh, out.c_str());
  return 0;
}
