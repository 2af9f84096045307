// Border fill: copy an image into the top-left of a larger buffer and repeat
// the last column and the last row into the added samples.
#include <cstring>

#include "imaging/pyramid/gaussian_pyramid2.h"

namespace {

template <typename T>
void FillImage(const T* src, T* dst, int width, int height, int dstWidth, int dstHeight,
               int channels) {
  // A target smaller than the source, or an empty source that would have to
  // be replicated, has no defined result: nothing is written.
  if (channels < 1 || width < 0 || height < 0 || dstWidth < width || dstHeight < height) return;
  if ((dstWidth > width && width < 1) || (dstHeight > height && height < 1)) return;
  const size_t srcRow = static_cast<size_t>(width) * channels;
  const size_t dstRow = static_cast<size_t>(dstWidth) * channels;
  for (int y = 0; y < dstHeight; ++y) {
    const int sy = y < height ? y : height - 1;
    T* out = dst + static_cast<size_t>(y) * dstRow;
    std::memcpy(out, src + static_cast<size_t>(sy) * srcRow, srcRow * sizeof(T));
    const T* last = out + srcRow - channels;
    for (int x = width; x < dstWidth; ++x) {
      T* px = out + static_cast<size_t>(x) * channels;
      for (int c = 0; c < channels; ++c) px[c] = last[c];
    }
  }
}

}  // namespace

void CGaussianPyramid2::FillByteImage(unsigned char* src, unsigned char* dst, int width,
                                      int height, int dstWidth, int dstHeight, int channels) {
  FillImage(src, dst, width, height, dstWidth, dstHeight, channels);
}

void CGaussianPyramid2::FillShortImage(short* src, short* dst, int width, int height,
                                       int dstWidth, int dstHeight, int channels) {
  FillImage(src, dst, width, height, dstWidth, dstHeight, channels);
}

void CGaussianPyramid2::FillWordImage(unsigned short* src, unsigned short* dst, int width,
                                      int height, int dstWidth, int dstHeight, int channels) {
  FillImage(src, dst, width, height, dstWidth, dstHeight, channels);
}

void CGaussianPyramid2::FillIntImage(int* src, int* dst, int width, int height, int dstWidth,
                                     int dstHeight, int channels) {
  FillImage(src, dst, width, height, dstWidth, dstHeight, channels);
}
