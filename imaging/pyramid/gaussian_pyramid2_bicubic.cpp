// Bicubic 2x expansion: four-point Lagrange cubic at a quarter of a source
// interval either side of each source sample, weights in 1/128:
//   output 2i     (-5, 35, 105, -7) on s[i-2] .. s[i+1],
//   output 2i + 1 (-7, 105, 35, -5) on s[i-1] .. s[i+2],
// positions outside the axis read the nearest edge sample. Each pass divides
// by 128 toward zero and clamps to the sample range (8-bit: 0 .. 255;
// 16-bit: max(lo) then min(hi)), so the vertical pass reads clamped values.
#include <new>

#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"

namespace {

using fuse::pyramid::Clamp;

// The clamp of every result: the greater of the value and lo, then the
// smaller of that and hi (hi wins when lo > hi).
struct Range {
  int lo;
  int hi;
  int operator()(int v) const {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
  }
};
constexpr Range kByteRange{0, 255};

// Division by 128 truncating toward zero.
inline int Div128(int v) { return v / 128; }

template <typename T, typename R>
void HLine(const T* src, T* dst, int width, int channels, R range) {
  if (width < 1 || channels < 1) return;
  for (int i = 0; i < width; ++i) {
    const T* a = src + static_cast<long>(Clamp(i - 2, width)) * channels;
    const T* b = src + static_cast<long>(Clamp(i - 1, width)) * channels;
    const T* s = src + static_cast<long>(i) * channels;
    const T* d = src + static_cast<long>(Clamp(i + 1, width)) * channels;
    const T* e = src + static_cast<long>(Clamp(i + 2, width)) * channels;
    T* o = dst + 2L * i * channels;
    for (int c = 0; c < channels; ++c) {
      o[c] = static_cast<T>(range(Div128(-5 * a[c] + 35 * b[c] + 105 * s[c] - 7 * d[c])));
      o[channels + c] =
          static_cast<T>(range(Div128(-7 * b[c] + 105 * s[c] + 35 * d[c] - 5 * e[c])));
    }
  }
}

// `width` is the width of the rows (twice the source width).
template <typename T, typename R>
void VLine(T* const* rows, T* dst, int width, int channels, int phase, R range) {
  if (width < 1 || channels < 1) return;
  const T* r0 = rows[0];
  const T* r1 = rows[1];
  const T* r2 = rows[2];
  const T* r3 = rows[3];
  const long n = static_cast<long>(width) * channels;
  if (phase == 0) {
    for (long j = 0; j < n; ++j) {
      dst[j] = static_cast<T>(range(Div128(-5 * r0[j] + 35 * r1[j] + 105 * r2[j] - 7 * r3[j])));
    }
  } else {
    for (long j = 0; j < n; ++j) {
      dst[j] = static_cast<T>(range(Div128(-7 * r0[j] + 105 * r1[j] + 35 * r2[j] - 5 * r3[j])));
    }
  }
}

// Source row y is expanded once into ring slot y mod 4. Output row 2i reads
// rows i - 2 .. i + 1 and row 2i + 1 rows i - 1 .. i + 2 (clamped to the
// image), so row i + 2 may replace row i - 2 once row 2i is written. Any
// height of at least 1 is served by the clamp.
template <typename T, typename R>
bool Expand(const T* src, T* dst, int width, int height, int channels, R range) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  T* ring = new (std::nothrow) T[4 * wideLen];
  if (ring == nullptr) return false;
  auto slot = [&](int y) { return ring + (Clamp(y, height) % 4) * wideLen; };
  int loaded = 0;  // source rows 0 .. loaded - 1 are in the ring
  auto load = [&](int upTo) {
    for (; loaded <= upTo && loaded < height; ++loaded) {
      HLine(src + loaded * rowLen, ring + (loaded % 4) * wideLen, width, channels, range);
    }
  };
  for (int i = 0; i < height; ++i) {
    load(i + 1);
    T* even[4] = {slot(i - 2), slot(i - 1), slot(i), slot(i + 1)};
    VLine(even, dst + 2L * i * wideLen, 2 * width, channels, 0, range);
    load(i + 2);
    T* odd[4] = {slot(i - 1), slot(i), slot(i + 1), slot(i + 2)};
    VLine(odd, dst + (2L * i + 1) * wideLen, 2 * width, channels, 1, range);
  }
  delete[] ring;
  return true;
}

}  // namespace

void CGaussianPyramid2::HBicubicUpScale2ByteLine(unsigned char* src, unsigned char* dst, int width,
                                                 int channels) {
  HLine(src, dst, width, channels, kByteRange);
}

void CGaussianPyramid2::VBicubicUpScale2ByteLine(unsigned char** rows, unsigned char* dst,
                                                 int width, int channels, int phase) {
  VLine(rows, dst, width, channels, phase, kByteRange);
}

void CGaussianPyramid2::HBicubicUpScale2ShortLine(short* src, short* dst, int width, int channels,
                                                  int low, int high) {
  HLine(src, dst, width, channels, Range{low, high});
}

void CGaussianPyramid2::VBicubicUpScale2ShortLine(short** rows, short* dst, int width, int channels,
                                                  int low, int high, int phase) {
  VLine(rows, dst, width, channels, phase, Range{low, high});
}

bool CGaussianPyramid2::BicubicUpScale2ByteImage(unsigned char* src, unsigned char* dst, int width,
                                                 int height, int channels) {
  return Expand(src, dst, width, height, channels, kByteRange);
}

bool CGaussianPyramid2::BicubicUpScale2ShortImage(short* src, short* dst, int width, int height,
                                                  int channels, int low, int high) {
  return Expand(src, dst, width, height, channels, Range{low, high});
}
