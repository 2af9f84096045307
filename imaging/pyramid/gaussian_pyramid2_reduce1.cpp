// Separable 2:1 reduce, first kernel (1 4 6 4 1 per axis, / 256 once).
//
// The horizontal pass filters every column of a source row into one slot of
// a five-slot ring interleaved by column (column x of slot s at element
// (5 x + s) * channels), so the five vertical taps of a column lie together.
// Rows are filtered once each, as far as the image has them; window entries
// above or below the image name the slot of the nearest edge row.
#include <new>
#include <type_traits>

#include "imaging/pyramid/byte_rows1.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/neon_lanes.h"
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

// Serial reduce of 16- and 32-bit images without the carry: each source row is
// filtered at its even columns only, into a ring of five decimated rows,
// by vector rows (16-bit rows with one channel, other 16-bit channel counts
// take the plain column sums; Int rows with any); the vertical pass is
// vector code for any channel count.
template <typename T, typename W>
inline void DecimatedColumn(const T* src, W* out, int width, int channels, int j) {
  const int x = 2 * j;
  const T* a = src + static_cast<long>(Clamp(x - 2, width)) * channels;
  const T* b = src + static_cast<long>(Clamp(x - 1, width)) * channels;
  const T* m = src + static_cast<long>(x) * channels;
  const T* d = src + static_cast<long>(Clamp(x + 1, width)) * channels;
  const T* e = src + static_cast<long>(Clamp(x + 2, width)) * channels;
  W* o = out + static_cast<long>(j) * channels;
  for (int c = 0; c < channels; ++c) {
    o[c] = W(a[c]) + 4 * W(b[c]) + 6 * W(m[c]) + 4 * W(d[c]) + W(e[c]);
  }
}

// h(j) = E(j - 1) + E(j + 1) + 6 E(j) + 4 (O(j - 1) + O(j)) with E(j) =
// x[2j], O(j) = x[2j + 1]: four columns from three loads of sample pairs,
// the last reading x[2j + 9].
template <typename T>
void DecimatedRow(const T* src, int* out, int width, int channels) {
  const int cols = width / 2;
  int j = 0;
  if (channels == 1 && cols > 5) {
    DecimatedColumn(src, out, width, 1, j++);
    for (; 2 * j + 9 <= width - 1; j += 4) {
      const T* p = src + 2 * j;
      const int32x4_t e = fuse::pyramid::lanes::Firsts(p);
      const int32x4_t six = vshlq_n_s32(vaddq_s32(e, vshlq_n_s32(e, 1)), 1);
      const int32x4_t outer =
          vaddq_s32(fuse::pyramid::lanes::Firsts(p - 2), fuse::pyramid::lanes::Firsts(p + 2));
      const int32x4_t four = vshlq_n_s32(
          vaddq_s32(fuse::pyramid::lanes::Seconds(p - 2), fuse::pyramid::lanes::Seconds(p)), 2);
      vst1q_s32(out + j, vaddq_s32(vaddq_s32(outer, six), four));
    }
  }
  for (; j < cols; ++j) DecimatedColumn(src, out, width, channels, j);
}

template <typename T>
void DecimatedVertical(int* const* r, T* dst, long n) {
  constexpr bool kSigned = std::is_signed<T>::value;
  auto sum4 = [&](long i) {
    const int32x4_t m = vld1q_s32(r[2] + i);
    const int32x4_t six = vshlq_n_s32(vaddq_s32(m, vshlq_n_s32(m, 1)), 1);
    const int32x4_t four = vshlq_n_s32(vaddq_s32(vld1q_s32(r[1] + i), vld1q_s32(r[3] + i)), 2);
    const int32x4_t sum =
        vaddq_s32(vaddq_s32(vld1q_s32(r[0] + i), vld1q_s32(r[4] + i)), vaddq_s32(six, four));
    return fuse::pyramid::lanes::DivTrunc<kSigned, 8>(sum);
  };
  long i = 0;
  for (; i + 8 <= n; i += 8) fuse::pyramid::lanes::StoreNarrow(dst + i, sum4(i), sum4(i + 4));
  for (; i < n; ++i) {
    const int sum = r[0][i] + 4 * r[1][i] + 6 * r[2][i] + 4 * r[3][i] + r[4][i];
    dst[i] = static_cast<T>(DivPow2<T, 8, int>(sum));
  }
}

// Int rows in 64-bit lanes: one channel two columns a step (the even and
// odd samples of two sample pairs), more channels two channels of a column
// a step with the last channel of an odd count in plain code.
inline int64x2_t Evens64(const int* p) {
  const int64x2_t v = vreinterpretq_s64_s32(vld1q_s32(p));
  return vshrq_n_s64(vshlq_n_s64(v, 32), 32);
}
inline int64x2_t Odds64(const int* p) {
  return vshrq_n_s64(vreinterpretq_s64_s32(vld1q_s32(p)), 32);
}
inline int64x2_t Taps14641(int64x2_t a, int64x2_t b, int64x2_t m, int64x2_t d, int64x2_t e) {
  const int64x2_t six = vshlq_n_s64(fuse::pyramid::lanes::Times3(m), 1);
  return vaddq_s64(vaddq_s64(vaddq_s64(a, e), six), vshlq_n_s64(vaddq_s64(b, d), 2));
}

void DecimatedRow(const int* src, long long* out, int width, int channels) {
  using fuse::pyramid::lanes::Widen2;
  const int cols = width / 2;
  int j = 0;
  if (channels == 1 && cols > 2) {
    DecimatedColumn(src, out, width, 1, j++);
    for (; 2 * j + 5 <= width - 1; j += 2) {
      const int* p = src + 2 * j;
      const int64x2_t odd = Odds64(p);
      fuse::pyramid::lanes::Store64(out + j, Taps14641(Evens64(p - 2), Odds64(p - 2), Evens64(p), odd, Evens64(p + 2)));
    }
  } else if (channels > 1 && cols > 1) {
    const int ch = channels;
    DecimatedColumn(src, out, width, ch, j++);
    for (; 2 * j + 2 <= width - 1; ++j) {
      const int* s = src + static_cast<long>(2 * j - 2) * ch;
      long long* o = out + static_cast<long>(j) * ch;
      int c = 0;
      for (; c + 2 <= ch; c += 2) {
        fuse::pyramid::lanes::Store64(o + c, Taps14641(Widen2(s + c), Widen2(s + ch + c), Widen2(s + 2 * ch + c),
                                   Widen2(s + 3 * ch + c), Widen2(s + 4 * ch + c)));
      }
      if (c < ch) {
        o[c] = (long long)s[c] + 4LL * s[ch + c] + 6LL * s[2 * ch + c] + 4LL * s[3 * ch + c] +
               s[4 * ch + c];
      }
    }
  }
  for (; j < cols; ++j) DecimatedColumn(src, out, width, channels, j);
}

void DecimatedVertical(long long* const* r, int* dst, long n) {
  auto sum2 = [&](long i) {
    return fuse::pyramid::lanes::DivTrunc64<8>(Taps14641(fuse::pyramid::lanes::Load64(r[0] + i), fuse::pyramid::lanes::Load64(r[1] + i),
                                                          fuse::pyramid::lanes::Load64(r[2] + i), fuse::pyramid::lanes::Load64(r[3] + i),
                                                          fuse::pyramid::lanes::Load64(r[4] + i)));
  };
  long i = 0;
  for (; i + 4 <= n; i += 4) fuse::pyramid::lanes::StoreNarrow64(dst + i, sum2(i), sum2(i + 2));
  for (; i < n; ++i) {
    const long long sum = r[0][i] + 4 * r[1][i] + 6 * r[2][i] + 4 * r[3][i] + r[4][i];
    dst[i] = static_cast<int>(DivPow2<int, 8, long long>(sum));
  }
}

// W is the ring's type (32-bit, 64-bit for Int).
template <typename T, typename W = int>
bool ReduceDecimated(const T* src, T* dst, int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long outLen = static_cast<long>(width / 2) * channels;
  W* ring = new (std::nothrow) W[5 * outLen + 1];
  if (ring == nullptr) return false;
  const int outRows = (height + 1) / 2;
  int filtered = 0;  // source rows 0 .. filtered - 1 are in the ring
  for (int k = 0; k < outRows && outLen > 0; ++k) {
    for (; filtered <= Clamp(2 * k + 2, height); ++filtered) {
      DecimatedRow(src + filtered * rowLen, ring + (filtered % kSlots) * outLen, width, channels);
    }
    W* win[kSlots];
    for (int i = 0; i < kSlots; ++i) win[i] = ring + (Clamp(2 * k - 2 + i, height) % kSlots) * outLen;
    DecimatedVertical(win, dst + k * outLen, outLen);
  }
  delete[] ring;
  return true;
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
  if (!carry) return ReduceDecimated(src, dst, width, height, channels);
  return Reduce<short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::DownScaleWordImage(unsigned short* src, unsigned short* dst, int width,
                                           int height, int channels, bool carry) {
  if (!carry) return ReduceDecimated(src, dst, width, height, channels);
  return Reduce<unsigned short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::DownScaleIntImage(int* src, int* dst, int width, int height,
                                          int channels, bool carry) {
  if (!carry) return ReduceDecimated<int, long long>(src, dst, width, height, channels);
  return Reduce<int, long long, long long>(src, dst, width, height, channels, carry);
}
