// pxPanoInit with fuzzed sizes, direction and thumbnail sizes, then a short
// sweep of small frames with fuzzed strides, angles (NaN included) and bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "panorama/pano_interface.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  float Float() {
    uint32_t v = Byte() | (Byte() << 8) | (Byte() << 16) | (uint32_t(Byte()) << 24);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  pxPanoInitParam p{};
  p.s32Direction = static_cast<int8_t>(r.Byte()) % 6;
  const int w = 8 + r.Byte() % 89, h = 8 + r.Byte() % 89;  // odd sizes too
  p.s32SrcFullImageWidth = w;
  p.s32SrcFullImageHeight = h;
  // Small signed sizes (zero and negative ones included) keep the canvas
  // within a few megabytes.
  p.s32SrcSmallImageWidth = static_cast<int8_t>(r.Byte());
  p.s32SrcSmallImageHeight = static_cast<int8_t>(r.Byte());
  p.s32ThumbnailResultWidthV = p.s32ThumbnailResultWidthH = static_cast<int8_t>(r.Byte());
  p.s32ThumbnailResultHeightV = p.s32ThumbnailResultHeightH = static_cast<int8_t>(r.Byte());
  pxVoid* handle = nullptr;
  pxPanoInit(&handle, &p);
  const int frames = 1 + r.Byte() % 4;
  for (int k = 0; k < frames; ++k) {
    // A frame's size may differ from the engine's by a little.
    const int fw = w + (r.Byte() % 5 == 0 ? 2 : 0), fh = h;
    const int pitch = fw + r.Byte() % 9;
    std::vector<uint8_t> buf(static_cast<size_t>(pitch) * (fh + fh / 2 + 1));
    for (auto& b : buf) b = r.n ? r.Byte() : static_cast<uint8_t>(b * 31 + k);
    pxImageInfo src{PX_IMAGE_TYPE_NV21, fw, fh, {buf.data(), buf.data() + static_cast<size_t>(pitch) * fh, nullptr, nullptr},
                    {pitch, pitch, 0, 0}};
    pxImageInfo small{}, mask{}, full{};
    pxRect update{};
    pxPoint off{};
    pxInt32 d = p.s32Direction, prog = 0;
    RotateData rot{r.Float(), r.Float(), r.Float()};
    const bool last = k + 1 == frames;
    pxPanoProcess(handle, &src, &src, last ? PX_PANO_STATE_FINISH : PX_PANO_STATE_ATTATCH, &small,
                  &mask, &update, &full, &off, &d, &prog, &rot);
    // Every record handed out must be readable whole.
    volatile uint8_t sink = 0;
    for (int y = 0; y < small.s32Height; ++y)
      for (int x = 0; x < small.s32Width; ++x) sink += small.pau8Plane[0][y * small.as32Pitch[0] + x];
    for (int y = 0; y < full.s32Height; ++y)
      for (int x = 0; x < full.s32Width; ++x) sink += full.pau8Plane[0][y * full.as32Pitch[0] + x];
    for (int y = 0; y < full.s32Height / 2; ++y)
      for (int x = 0; x < full.s32Width; ++x) sink += full.pau8Plane[1][y * full.as32Pitch[1] + x];
    (void)sink;
  }
  pxPanoDeInit(&handle);
  return 0;
}
