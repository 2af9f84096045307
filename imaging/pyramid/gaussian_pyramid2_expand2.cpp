// Separable 1:2 expand, second kernel: every output is one division by 16 of
// its 2 x 2 nearest source samples weighted 9, 3, 3, 1 (edges replicated).
// The wide row holds four times the horizontally interpolated values; a
// ring of two wide rows (upper, lower) gives each output row.
#include <new>

#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"

namespace {

using fuse::pyramid::Clamp;
using fuse::pyramid::DivPow2;
using fuse::pyramid::DivPow2Carry;

template <typename T, typename W>
inline void ExpandPixel(const T* src, W* wide, int x, int width, int channels) {
  const T* l = src + Clamp(x - 1, width) * channels;
  const T* s = src + static_cast<long>(x) * channels;
  const T* r = src + Clamp(x + 1, width) * channels;
  W* even = wide + 2L * x * channels;
  W* odd = even + channels;
  for (int c = 0; c < channels; ++c) {
    const W s3 = 3 * W(s[c]);
    even[c] = static_cast<W>(s3 + W(l[c]));
    odd[c] = static_cast<W>(s3 + W(r[c]));
  }
}

// kC is the channel count when known at compile time (0: `channels`).
template <typename T, typename W, int kC>
void InnerPixels(const T* src, W* wide, int width, int channels) {
  const int ch = kC > 0 ? kC : channels;
  for (int x = 1; x < width - 1; ++x) {
    const T* s = src + static_cast<long>(x) * ch;
    W* even = wide + 2L * x * ch;
    for (int c = 0; c < ch; ++c) {
      const W s3 = 3 * W(s[c]);
      even[c] = static_cast<W>(s3 + W(s[c - ch]));
      even[ch + c] = static_cast<W>(s3 + W(s[c + ch]));
    }
  }
}

template <typename T, typename W>
void HLine(const T* src, W* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  ExpandPixel(src, wide, 0, width, channels);
  if (width > 1) ExpandPixel(src, wide, width - 1, width, channels);
  // Pixels 1 .. width - 2 have both neighbours inside the row.
  switch (channels) {
    case 1: InnerPixels<T, W, 1>(src, wide, width, 1); break;
    case 2: InnerPixels<T, W, 2>(src, wide, width, 2); break;
    case 3: InnerPixels<T, W, 3>(src, wide, width, 3); break;
    default: InnerPixels<T, W, 0>(src, wide, width, channels); break;
  }
}

template <typename T, typename W, typename A>
void VLine(W* const* rows, T* dst, int phase, int width, int channels, bool carry,
           int* carryArray) {
  if (width < 1 || channels < 1) return;
  // Phase 0 weighs the upper row 1 and the lower 3; other phases 3 and 1.
  const W* a = phase == 0 ? rows[1] : rows[0];
  const W* b = phase == 0 ? rows[0] : rows[1];
  const long pixels = 2L * width;
  const long n = pixels * channels;
  if (!carry) {
    for (long i = 0; i < n; ++i) {
      dst[i] = static_cast<T>(DivPow2<T, 4, A>(3 * A(a[i]) + A(b[i])));
    }
    return;
  }
  for (long p = 0; p < pixels; ++p) {
    for (int c = 0; c < channels; ++c) {
      const long i = p * channels + c;
      dst[i] = static_cast<T>(DivPow2Carry<T, 4, A>(3 * A(a[i]) + A(b[i]), carryArray + c));
    }
  }
}

template <typename T, typename W, typename A>
bool Expand(const T* src, T* dst, int width, int height, int channels, bool carry) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  int* carryArray = new (std::nothrow) int[channels]();
  W* ring = new (std::nothrow) W[2 * wideLen];
  if (carryArray == nullptr || ring == nullptr) {
    delete[] carryArray;
    delete[] ring;
    return false;
  }
  // Source row y lives in slot y mod 2: output row 2y reads rows y - 1 and
  // y, output row 2y + 1 rows y and y + 1 (clamped to the image).
  HLine(src, ring, width, channels);
  for (int y = 0; y < height; ++y) {
    W* even[2] = {ring + (Clamp(y - 1, height) % 2) * wideLen, ring + (y % 2) * wideLen};
    VLine<T, W, A>(even, dst + 2L * y * wideLen, 0, width, channels, carry, carryArray);
    if (y + 1 < height) {
      HLine(src + (y + 1) * rowLen, ring + ((y + 1) % 2) * wideLen, width, channels);
    }
    W* odd[2] = {ring + (y % 2) * wideLen, ring + (Clamp(y + 1, height) % 2) * wideLen};
    VLine<T, W, A>(odd, dst + (2L * y + 1) * wideLen, 1, width, channels, carry, carryArray);
  }
  delete[] ring;
  delete[] carryArray;
  return true;
}

}  // namespace

void CGaussianPyramid2::HUpScaleByteLine2(unsigned char* src, unsigned short* wideRow, int width,
                                          int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::HUpScaleShortLine2(short* src, int* wideRow, int width, int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::HUpScaleWordLine2(unsigned short* src, int* wideRow, int width,
                                          int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::HUpScaleIntLine2(int* src, long long* wideRow, int width, int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::VUpScaleByteLine2(unsigned short** rows, unsigned char* dst, int phase,
                                          int width, int channels, bool carry, int* carryArray) {
  VLine<unsigned char, unsigned short, int>(rows, dst, phase, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VUpScaleShortLine2(int** rows, short* dst, int phase, int width,
                                           int channels, bool carry, int* carryArray) {
  VLine<short, int, int>(rows, dst, phase, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VUpScaleWordLine2(int** rows, unsigned short* dst, int phase, int width,
                                          int channels, bool carry, int* carryArray) {
  VLine<unsigned short, int, int>(rows, dst, phase, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VUpScaleIntLine2(long long** rows, int* dst, int phase, int width,
                                         int channels, bool carry, int* carryArray) {
  VLine<int, long long, long long>(rows, dst, phase, width, channels, carry, carryArray);
}

#if !defined(EXPOFUSE_BUILD)
// The HDR build has its own parallel Byte driver.
bool CGaussianPyramid2::UpScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                          int height, int channels, bool carry) {
  return Expand<unsigned char, unsigned short, int>(src, dst, width, height, channels, carry);
}
#endif

bool CGaussianPyramid2::UpScaleShortImage2(short* src, short* dst, int width, int height,
                                           int channels, bool carry) {
  return Expand<short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::UpScaleWordImage2(unsigned short* src, unsigned short* dst, int width,
                                          int height, int channels, bool carry) {
  return Expand<unsigned short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::UpScaleIntImage2(int* src, int* dst, int width, int height,
                                         int channels, bool carry) {
  return Expand<int, long long, long long>(src, dst, width, height, channels, carry);
}
