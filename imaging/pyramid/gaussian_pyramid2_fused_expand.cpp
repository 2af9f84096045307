// Fused 1:2 expansion with the first kernel of 16- and 32-bit images.
//
// Every source row is expanded horizontally once into a wide row at twice
// the source scale: element 2x = (s[x-1] + 6 s[x] + s[x+1]) / 4, element
// 2x + 1 = s[x] + s[x+1] (edges replicated, division toward zero). A ring of
// three wide rows (previous, current, next) gives the two output rows of a
// source row: phase 0 (P + 6C + N) / 16, phase 1 (C + N) / 4; with the carry
// on, phase 0 divides by 4 first and both phases then add the channel's
// remainder and divide by 4, so the remainder runs through the image in
// raster order. Only this last division rounds.
#include <new>

#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"

namespace {

using fuse::pyramid::Clamp;
using fuse::pyramid::DivPow2;
using fuse::pyramid::DivPow2Carry;

template <typename T, typename W>
void HLine(const T* src, W* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  for (int x = 0; x < width; ++x) {
    const T* l = src + static_cast<long>(Clamp(x - 1, width)) * channels;
    const T* s = src + static_cast<long>(x) * channels;
    const T* r = src + static_cast<long>(Clamp(x + 1, width)) * channels;
    W* e = wide + 2L * x * channels;
    for (int c = 0; c < channels; ++c) {
      e[c] = DivPow2<T, 2, W>(W(l[c]) + 6 * W(s[c]) + W(r[c]));
      e[channels + c] = W(s[c]) + W(r[c]);
    }
  }
}

template <typename T, typename W>
void VLine(W* const* rows, T* dst, int phase, int width, int channels, bool carry,
           int* carryArray) {
  if (width < 1 || channels < 1) return;
  const W* p = rows[0];
  const W* c = rows[1];
  const W* n = rows[2];
  const long pixels = 2L * width;
  const long count = pixels * channels;
  if (!carry) {
    if (phase == 0) {
      for (long j = 0; j < count; ++j)
        dst[j] = static_cast<T>(DivPow2<T, 4, W>(p[j] + 6 * c[j] + n[j]));
    } else {
      for (long j = 0; j < count; ++j) dst[j] = static_cast<T>(DivPow2<T, 2, W>(c[j] + n[j]));
    }
    return;
  }
  for (long x = 0; x < pixels; ++x) {
    for (int k = 0; k < channels; ++k) {
      const long j = x * channels + k;
      const W t = phase == 0 ? DivPow2<T, 2, W>(p[j] + 6 * c[j] + n[j]) : c[j] + n[j];
      dst[j] = static_cast<T>(DivPow2Carry<T, 2, W>(t, carryArray + k));
    }
  }
}

// A one-row source is its own neighbour above and below.
template <typename T, typename W>
bool Expand(const T* src, T* dst, int width, int height, int channels, bool carry) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  W* ring = new (std::nothrow) W[3 * wideLen];
  int* carryArray = new (std::nothrow) int[channels]();
  if (ring == nullptr || carryArray == nullptr) {
    delete[] ring;
    delete[] carryArray;
    return false;
  }
  // Source row y lives in slot y mod 3; output rows 2y and 2y + 1 read rows
  // y - 1, y and y + 1 clamped to the image, so row y + 1 may replace row
  // y - 2 once output row 2y - 1 is written.
  auto slot = [&](int y) { return ring + (Clamp(y, height) % 3) * wideLen; };
  HLine(src, ring, width, channels);
  if (height > 1) HLine(src + rowLen, ring + wideLen, width, channels);
  for (int y = 0; y < height; ++y) {
    if (y >= 1 && y + 1 < height) HLine(src + (y + 1) * rowLen, slot(y + 1), width, channels);
    W* r[3] = {slot(y - 1), slot(y), slot(y + 1)};
    VLine<T, W>(r, dst + 2L * y * wideLen, 0, width, channels, carry, carryArray);
    VLine<T, W>(r, dst + (2L * y + 1) * wideLen, 1, width, channels, carry, carryArray);
  }
  delete[] ring;
  delete[] carryArray;
  return true;
}

}  // namespace

void CGaussianPyramid2::HUpScaleShortLine(short* src, int* wideRow, int width, int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::HUpScaleWordLine(unsigned short* src, int* wideRow, int width,
                                         int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::HUpScaleIntLine(int* src, long long* wideRow, int width, int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::VUpScaleShortLine(int** rows, short* dst, int phase, int width,
                                          int channels, bool carry, int* carryArray) {
  VLine(rows, dst, phase, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VUpScaleWordLine(int** rows, unsigned short* dst, int phase, int width,
                                         int channels, bool carry, int* carryArray) {
  VLine(rows, dst, phase, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VUpScaleIntLine(long long** rows, int* dst, int phase, int width,
                                        int channels, bool carry, int* carryArray) {
  VLine(rows, dst, phase, width, channels, carry, carryArray);
}

bool CGaussianPyramid2::UpScaleShortImage(short* src, short* dst, int width, int height,
                                          int channels, bool carry) {
  return Expand<short, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::UpScaleWordImage(unsigned short* src, unsigned short* dst, int width,
                                         int height, int channels, bool carry) {
  return Expand<unsigned short, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::UpScaleIntImage(int* src, int* dst, int width, int height, int channels,
                                        bool carry) {
  return Expand<int, long long>(src, dst, width, height, channels, carry);
}
