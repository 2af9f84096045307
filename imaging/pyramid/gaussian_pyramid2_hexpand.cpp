// Horizontal 1:2 expand, first kernel, in the sample type: out[2m] =
// (in[m-1] + 6 in[m] + in[m+1]) / 8, out[2m+1] = (in[m] + in[m+1]) / 2, edges
// replicated, each output divided at once (truncating toward zero).
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"

namespace {

using fuse::pyramid::DivPow2;

// Each source pixel m fills output pixels 2m and 2m + 1 of a row twice as long. One channel
// holding 10 20 40 gives 11 15 21 30 37 40: the first is (10 + 60 + 20) / 8, the last (40 + 40) /
// 2. dst must not overlap src, because the outputs of pixel m would overwrite samples that later
// pixels still read.
template <typename T>
void HUpLine(const T* src, T* dst, int width, int channels) {
  if (width < 1 || channels < 1) return;
  for (int m = 0; m < width; ++m) {
    // An edge pixel stands in for its own missing neighbour, so a row of width 1 comes out as that
    // pixel twice.
    const T* l = src + (m > 0 ? m - 1 : 0) * channels;
    const T* s = src + m * channels;
    const T* r = src + (m + 1 < width ? m + 1 : width - 1) * channels;
    T* even = dst + 2 * m * channels;
    T* odd = even + channels;
    for (int c = 0; c < channels; ++c) {
      // The weights add up to 8, so even 65535 in all taps sums to 524280, well inside int.
      even[c] = static_cast<T>(DivPow2<T, 3, int>(l[c] + 6 * s[c] + r[c]));
      odd[c] = static_cast<T>(DivPow2<T, 1, int>(s[c] + r[c]));
    }
  }
}

// Rows are packed without padding: a source row has n samples and its output row 2n, while the
// number of rows stays the same.
template <typename T>
void HUpImage(T* src, T* dst, int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) return;
  const long n = static_cast<long>(width) * channels;
  for (int y = 0; y < height; ++y) HUpLine(src + y * n, dst + y * 2 * n, width, channels);
}

}  // namespace

void CGaussianPyramid2::HUpScaleByteLine(unsigned char* src, unsigned char* dst, int width,
                                         int channels) {
  HUpLine(src, dst, width, channels);
}

void CGaussianPyramid2::HUpScaleShortLine(short* src, short* dst, int width, int channels) {
  HUpLine(src, dst, width, channels);
}

void CGaussianPyramid2::HUpScaleWordLine(unsigned short* src, unsigned short* dst, int width,
                                         int channels) {
  HUpLine(src, dst, width, channels);
}

void CGaussianPyramid2::HUpScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                          int height, int channels) {
  HUpImage(src, dst, width, height, channels);
}

void CGaussianPyramid2::HUpScaleShortImage(short* src, short* dst, int width, int height,
                                           int channels) {
  HUpImage(src, dst, width, height, channels);
}

void CGaussianPyramid2::HUpScaleWordImage(unsigned short* src, unsigned short* dst, int width,
                                          int height, int channels) {
  HUpImage(src, dst, width, height, channels);
}
