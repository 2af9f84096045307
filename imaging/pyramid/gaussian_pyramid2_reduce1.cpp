// Separable 2:1 reduce, first kernel (1 4 6 4 1 per axis, / 256 once).
//
// The horizontal pass filters every column of a source row into one slot of
// a five-slot ring interleaved by column (column x of slot s at element
// (5 x + s) * channels), so the five vertical taps of a column lie together.
// Rows are filtered once each, as far as the image has them; window entries
// above or below the image name the slot of the nearest edge row.
#include <new>

#include "imaging/pyramid/byte_rows1.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"

namespace {

using fuse::pyramid::Clamp;
using fuse::pyramid::DivPow2;
using fuse::pyramid::DivPow2Carry;

constexpr int kSlots = 5;

template <typename T, typename W>
void HLine(const T* src, W* slot, int width, int channels) {
  if (width < 1 || channels < 1) return;
  const long step = static_cast<long>(kSlots) * channels;
  for (int x = 0; x < width; ++x) {
    const T* a = src + Clamp(x - 2, width) * channels;
    const T* b = src + Clamp(x - 1, width) * channels;
    const T* m = src + x * channels;
    const T* d = src + Clamp(x + 1, width) * channels;
    const T* e = src + Clamp(x + 2, width) * channels;
    W* o = slot + x * step;
    for (int c = 0; c < channels; ++c) {
      o[c] = static_cast<W>(W(a[c]) + 4 * W(b[c]) + 6 * W(m[c]) + 4 * W(d[c]) + W(e[c]));
    }
  }
}

// A is the vertical sum type (32-bit, 64-bit for Int).
template <typename T, typename W, typename A>
void VLine(W* const* win, T* dst, int width, int channels, bool carry, int* carryArray) {
  const int out = width / 2;
  if (out < 1 || channels < 1) return;
  const long step = 2L * kSlots * channels;
  for (int j = 0; j < out; ++j) {
    const long base = j * step;
    T* o = dst + static_cast<long>(j) * channels;
    for (int c = 0; c < channels; ++c) {
      const long i = base + c;
      const A sum = A(win[0][i]) + 4 * A(win[1][i]) + 6 * A(win[2][i]) + 4 * A(win[3][i]) +
                    A(win[4][i]);
      o[c] = static_cast<T>(carry ? DivPow2Carry<T, 8, A>(sum, carryArray + c)
                                  : DivPow2<T, 8, A>(sum));
    }
  }
}

template <typename T, typename W, typename A>
bool Reduce(const T* src, T* dst, int width, int height, int channels, bool carry) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  int* carryArray = new (std::nothrow) int[channels]();
  W* ring = new (std::nothrow) W[kSlots * rowLen];
  if (carryArray == nullptr || ring == nullptr) {
    delete[] carryArray;
    delete[] ring;
    return false;
  }
  const int outRows = (height + 1) / 2;
  const long outLen = static_cast<long>(width / 2) * channels;
  int filtered = 0;  // source rows 0 .. filtered - 1 are in the ring
  for (int k = 0; k < outRows; ++k) {
    const int need = Clamp(2 * k + 2, height);
    // Row y goes to slot y mod 5; the row it replaces (y - 5 <= 2k - 3)
    // is needed by no output row from k on.
    for (; filtered <= need; ++filtered) {
      HLine(src + filtered * rowLen, ring + (filtered % kSlots) * channels, width, channels);
    }
    W* win[kSlots];
    for (int i = 0; i < kSlots; ++i) {
      win[i] = ring + (Clamp(2 * k - 2 + i, height) % kSlots) * channels;
    }
    VLine<T, W, A>(win, dst + k * outLen, width, channels, carry, carryArray);
  }
  delete[] ring;
  delete[] carryArray;
  return true;
}

}  // namespace

void CGaussianPyramid2::HDownScaleByteLine(unsigned char* src, unsigned short* slot, int width,
                                           int channels) {
  HLine(src, slot, width, channels);
}

void CGaussianPyramid2::HDownScaleShortLine(short* src, int* slot, int width, int channels) {
  HLine(src, slot, width, channels);
}

void CGaussianPyramid2::HDownScaleWordLine(unsigned short* src, int* slot, int width,
                                           int channels) {
  HLine(src, slot, width, channels);
}

void CGaussianPyramid2::HDownScaleIntLine(int* src, long long* slot, int width, int channels) {
  HLine(src, slot, width, channels);
}

void CGaussianPyramid2::VDownScaleByteLine(unsigned short** window, unsigned char* dst, int width,
                                           int channels, bool carry, int* carryArray) {
  VLine<unsigned char, unsigned short, int>(window, dst, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VDownScaleShortLine(int** window, short* dst, int width, int channels,
                                            bool carry, int* carryArray) {
  VLine<short, int, int>(window, dst, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VDownScaleWordLine(int** window, unsigned short* dst, int width,
                                           int channels, bool carry, int* carryArray) {
  VLine<unsigned short, int, int>(window, dst, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VDownScaleIntLine(long long** window, int* dst, int width, int channels,
                                          bool carry, int* carryArray) {
  VLine<int, long long, long long>(window, dst, width, channels, carry, carryArray);
}

bool CGaussianPyramid2::DownScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                           int height, int channels, bool carry) {
  // Without the carry the vector rows give the same samples.
  if (!carry) return fuse::pyramid::ReduceByte1Serial(src, dst, width, height, channels);
  return Reduce<unsigned char, unsigned short, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::DownScaleShortImage(short* src, short* dst, int width, int height,
                                            int channels, bool carry) {
  return Reduce<short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::DownScaleWordImage(unsigned short* src, unsigned short* dst, int width,
                                           int height, int channels, bool carry) {
  return Reduce<unsigned short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::DownScaleIntImage(int* src, int* dst, int width, int height,
                                          int channels, bool carry) {
  return Reduce<int, long long, long long>(src, dst, width, height, channels, carry);
}
