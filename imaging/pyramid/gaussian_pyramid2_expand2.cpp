// Separable 1:2 expand, second kernel: every output is one division by 16 of
// its 2 x 2 nearest source samples weighted 9, 3, 3, 1 (edges replicated).
// The wide row holds four times the horizontally interpolated values; a
// ring of two wide rows (upper, lower) gives each output row.
#include <new>
#include <type_traits>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "imaging/pyramid/neon_lanes.h"
#include "imaging/pyramid/sse2_lanes.h"
#include "imaging/pyramid/wide_rows.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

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

}  // namespace

namespace fuse {
namespace pyramid {

namespace {

using lanes::DivTrunc;
using lanes::Firsts;
using lanes::PairSums;
using lanes::Seconds;
using lanes::StoreNarrow;


// One-channel horizontal pass: the two border pixels through the plain
// kernel, inner pixels eight at a time. For pixels x + 2i (i = 0 .. 3):
//   A = E[2 (x + 2i)]         = s[x + 2i - 1] + 3 s[x + 2i]
//   C = E[2 (x + 2i) + 1]     = 3 s[x + 2i] + s[x + 2i + 1]
//   B = E[2 (x + 2i + 1)]     = s[x + 2i] + 3 s[x + 2i + 1]
//   D = E[2 (x + 2i + 1) + 1] = 3 s[x + 2i + 1] + s[x + 2i + 2]
// each a pair sum plus twice one sample of the pair; the row holds
// A C B D for each i in turn.
#if FUSE_NATIVE_NEON
// Three channels over three-way loads: eight pixels a step, each channel's
// even and odd columns zipped, then the channels interleaved again.
template <typename T>
void HExpandRow2Vector3(const T* src, int* wide, int width) {
  constexpr bool kSigned = std::is_signed<T>::value;
  ExpandPixel(src, wide, 0, width, 3);
  ExpandPixel(src, wide, width - 1, width, 3);
  int x = 1;
  for (; x + 8 <= width - 1; x += 8) {
    const int16x8x3_t l = lanes::Load3(src + 3L * (x - 1));
    const int16x8x3_t m = lanes::Load3(src + 3L * x);
    const int16x8x3_t r = lanes::Load3(src + 3L * (x + 1));
    int32x4_t z[3][4];
    for (int c = 0; c < 3; ++c) {
      const int32x4_t mlo = lanes::WidenHalf<kSigned, false>(m.val[c]);
      const int32x4_t mhi = lanes::WidenHalf<kSigned, true>(m.val[c]);
      const int32x4_t m3lo = vaddq_s32(mlo, vshlq_n_s32(mlo, 1));
      const int32x4_t m3hi = vaddq_s32(mhi, vshlq_n_s32(mhi, 1));
      const int32x4x2_t lo =
          vzipq_s32(vaddq_s32(m3lo, lanes::WidenHalf<kSigned, false>(l.val[c])),
                    vaddq_s32(m3lo, lanes::WidenHalf<kSigned, false>(r.val[c])));
      const int32x4x2_t hi =
          vzipq_s32(vaddq_s32(m3hi, lanes::WidenHalf<kSigned, true>(l.val[c])),
                    vaddq_s32(m3hi, lanes::WidenHalf<kSigned, true>(r.val[c])));
      z[c][0] = lo.val[0];
      z[c][1] = lo.val[1];
      z[c][2] = hi.val[0];
      z[c][3] = hi.val[1];
    }
    for (int q = 0; q < 4; ++q) {
      int32x4x3_t o;
      for (int c = 0; c < 3; ++c) o.val[c] = z[c][q];
      vst3q_s32(wide + 3L * (2 * x + 4 * q), o);
    }
  }
  for (; x < width - 1; ++x) ExpandPixel(src, wide, x, width, 3);
}
#endif

// Four samples of a 16-bit type widened to 32 bits.
inline int32x4_t Widen4(const short* p) { return vmovl_s16(vld1_s16(p)); }
inline int32x4_t Widen4(const unsigned short* p) {
  return vreinterpretq_s32_u32(vmovl_u16(vld1_u16(p)));
}

// Four or more channels: a pixel's neighbours lie `channels` samples away,
// so its even and odd columns are formed straight from the interleaved row,
// as many channels a step as the vector form takes (the rest in plain code).
//
// The vector step of the pixel at s; returns the first channel it leaves.
// On x86 each channel's sample is interleaved with its left and with its
// right neighbour and both pairs weighted (3, 1) by multiply-adds, eight
// channels a step, then four; on ARM four channels a step, widened.
template <typename T>
inline int WidePixelVector(const T* s, int* even, int* odd, int ch) {
  int c = 0;
#if FUSE_PYRAMID_SSE2
  using namespace sse2;
  const __m128i w31 = Weights(3, 1);
  PrefetchAhead(s);
  for (; c + 8 <= ch; c += 8) {
    const __m128i m = Load8(s + c), l = Load8(s + c - ch), r = Load8(s + c + ch);
    Store4(even + c, Unbias<T>(TapsLo(m, l, w31), 4));
    Store4(even + c + 4, Unbias<T>(TapsHi(m, l, w31), 4));
    Store4(odd + c, Unbias<T>(TapsLo(m, r, w31), 4));
    Store4(odd + c + 4, Unbias<T>(TapsHi(m, r, w31), 4));
  }
  for (; c + 4 <= ch; c += 4) {
    const __m128i m = Load4(s + c);
    Store4(even + c, Unbias<T>(TapsLo(m, Load4(s + c - ch), w31), 4));
    Store4(odd + c, Unbias<T>(TapsLo(m, Load4(s + c + ch), w31), 4));
  }
#else
  for (; c + 4 <= ch; c += 4) {
    const int32x4_t m = Widen4(s + c);
    const int32x4_t m3 = vaddq_s32(m, vshlq_n_s32(m, 1));
    vst1q_s32(even + c, vaddq_s32(m3, Widen4(s + c - ch)));
    vst1q_s32(odd + c, vaddq_s32(m3, Widen4(s + c + ch)));
  }
#endif
  return c;
}

template <typename T>
void HExpandRow2VectorWide(const T* src, int* wide, int width, int channels) {
  const int ch = channels;
  ExpandPixel(src, wide, 0, width, ch);
  if (width > 1) ExpandPixel(src, wide, width - 1, width, ch);
  for (int x = 1; x < width - 1; ++x) {
    const T* s = src + static_cast<long>(x) * ch;
    int* even = wide + 2L * x * ch;
    int* odd = even + ch;
    for (int c = WidePixelVector(s, even, odd, ch); c < ch; ++c) {
      const int s3 = 3 * int(s[c]);
      even[c] = s3 + int(s[c - ch]);
      odd[c] = s3 + int(s[c + ch]);
    }
  }
}

#if FUSE_PYRAMID_SSE2
// Three channels on x86, a pixel a step: its samples and the next one's
// first, interleaved with their left (right) neighbours three samples away
// and weighted (3, 1), give its even (odd) column and one lane more, the
// next column's first sample. Each store spills that lane into the slot the
// following store (or the last pixel's plain column) writes. The loads read
// four samples from the right neighbour on, so the pixel before the last is
// formed in plain code.
template <typename T>
void HExpandRow2Vector3Spill(const T* src, int* wide, int width) {
  using namespace sse2;
  const __m128i w31 = Weights(3, 1);
  ExpandPixel(src, wide, 0, width, 3);
  int x = 1;
  for (; x < width - 2; ++x) {
    const T* s = src + 3L * x;
    PrefetchAhead(s);
    const __m128i m = Load4(s);
    Store4(wide + 6L * x, Unbias<T>(TapsLo(m, Load4(s - 3), w31), 4));
    Store4(wide + 6L * x + 3, Unbias<T>(TapsLo(m, Load4(s + 3), w31), 4));
  }
  for (; x < width; ++x) ExpandPixel(src, wide, x, width, 3);
}
#endif

template <typename T>
void HExpandRow2Vector(const T* src, int* wide, int width, int channels) {
#if FUSE_NATIVE_NEON
  if (channels == 3 && width >= 10) {
    HExpandRow2Vector3(src, wide, width);
    return;
  }
#elif FUSE_PYRAMID_SSE2
  if (channels == 3 && width >= 3) {
    HExpandRow2Vector3Spill(src, wide, width);
    return;
  }
#endif
  if (channels >= 4 && width >= 1) {
    HExpandRow2VectorWide(src, wide, width, channels);
    return;
  }
  if (channels != 1 || width < 10) {
    HLine(src, wide, width, channels);
    return;
  }
  ExpandPixel(src, wide, 0, width, 1);
  ExpandPixel(src, wide, width - 1, width, 1);
  int x = 1;
  for (; x + 8 <= width - 1; x += 8) {
    const T* p = src + x;
    const int32x4_t pairs = PairSums(p);
    const int32x4_t a = vaddq_s32(PairSums(p - 1), vshlq_n_s32(Seconds(p - 1), 1));
    const int32x4_t b = vaddq_s32(pairs, vshlq_n_s32(Seconds(p), 1));
    const int32x4_t c = vaddq_s32(pairs, vshlq_n_s32(Firsts(p), 1));
    const int32x4_t d = vaddq_s32(PairSums(p + 1), vshlq_n_s32(Firsts(p + 1), 1));
    const int32x4x2_t ac = vzipq_s32(a, c);
    const int32x4x2_t bd = vzipq_s32(b, d);
    int* o = wide + 2 * x;
    vst1q_s32(o, vcombine_s32(vget_low_s32(ac.val[0]), vget_low_s32(bd.val[0])));
    vst1q_s32(o + 4, vcombine_s32(vget_high_s32(ac.val[0]), vget_high_s32(bd.val[0])));
    vst1q_s32(o + 8, vcombine_s32(vget_low_s32(ac.val[1]), vget_low_s32(bd.val[1])));
    vst1q_s32(o + 12, vcombine_s32(vget_high_s32(ac.val[1]), vget_high_s32(bd.val[1])));
  }
  for (; x < width - 1; ++x) {
    const int s3 = 3 * int(src[x]);
    wide[2 * x] = s3 + int(src[x - 1]);
    wide[2 * x + 1] = s3 + int(src[x + 1]);
  }
}



// Vertical pass without the carry: (3 a + b) / 16 over a row of any channel
// count, a being the row weighed 3 (the upper one for odd phases).
template <typename T>
void VExpandRow2Vector(int* const* rows, T* dst, int phase, int width, int channels) {
  constexpr bool kSigned = std::is_signed<T>::value;
  const int* a = phase == 0 ? rows[1] : rows[0];
  const int* b = phase == 0 ? rows[0] : rows[1];
  const long n = 2L * width * channels;
  auto four = [&](long i) {
    const int32x4_t va = vld1q_s32(a + i);
    const int32x4_t sum = vaddq_s32(vaddq_s32(vld1q_s32(b + i), va), vshlq_n_s32(va, 1));
    return DivTrunc<kSigned, 4>(sum);
  };
  long i = 0;
#if FUSE_PYRAMID_SSE2
  // The same sums, narrowed by a saturating pack (the quotients fit).
  auto sums = [&](long j) {
    using namespace sse2;
    const __m128i va = Load4i(a + j);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(Load4i(b + j), va), _mm_slli_epi32(va, 1));
    return sse2::DivTrunc<T, 4>(sum);
  };
  for (; i + 8 <= n; i += 8) sse2::StoreNarrow(dst + i, sums(i), sums(i + 4));
#endif
  for (; i + 8 <= n; i += 8) StoreNarrow(dst + i, four(i), four(i + 4));
  for (; i < n; ++i) dst[i] = static_cast<T>(DivPow2<T, 4, int>(3 * a[i] + b[i]));
}

// Int rows in 64-bit lanes. One channel: two pixels a step, even and odd
// columns zipped; more channels: two channels of a pixel a step, the last
// channel of an odd count in plain code.
void HExpandIntRow2Vector(const int* src, long long* wide, int width, int channels) {
  if (width < 3 || channels < 1) {
    HLine(src, wide, width, channels);
    return;
  }
  ExpandPixel(src, wide, 0, width, channels);
  ExpandPixel(src, wide, width - 1, width, channels);
  int x = 1;
  if (channels == 1) {
    for (; x + 2 <= width - 1; x += 2) {
      const int64x2_t m3 = lanes::Times3(lanes::Widen2(src + x));
      const int64x2_t even = vaddq_s64(m3, lanes::Widen2(src + x - 1));
      const int64x2_t odd = vaddq_s64(m3, lanes::Widen2(src + x + 1));
      lanes::Store64(wide + 2 * x, vzip1q_s64(even, odd));
      lanes::Store64(wide + 2 * x + 2, vzip2q_s64(even, odd));
    }
  } else {
    const int ch = channels;
    for (; x < width - 1; ++x) {
      const int* s = src + static_cast<long>(x) * ch;
      long long* even = wide + 2L * x * ch;
      int c = 0;
      for (; c + 2 <= ch; c += 2) {
        const int64x2_t m3 = lanes::Times3(lanes::Widen2(s + c));
        lanes::Store64(even + c, vaddq_s64(m3, lanes::Widen2(s + c - ch)));
        lanes::Store64(even + ch + c, vaddq_s64(m3, lanes::Widen2(s + c + ch)));
      }
      if (c < ch) {
        const long long s3 = 3LL * s[c];
        even[c] = s3 + s[c - ch];
        even[ch + c] = s3 + s[c + ch];
      }
    }
  }
  for (; x < width - 1; ++x) ExpandPixel(src, wide, x, width, channels);
}

void VExpandIntRow2Vector(long long* const* rows, int* dst, int phase, int width, int channels) {
  const long long* a = phase == 0 ? rows[1] : rows[0];
  const long long* b = phase == 0 ? rows[0] : rows[1];
  const long n = 2L * width * channels;
  auto two = [&](long i) {
    return lanes::DivTrunc64<4>(vaddq_s64(lanes::Times3(lanes::Load64(a + i)), lanes::Load64(b + i)));
  };
  long i = 0;
  for (; i + 4 <= n; i += 4) lanes::StoreNarrow64(dst + i, two(i), two(i + 2));
  for (; i < n; ++i) dst[i] = static_cast<int>(DivPow2<int, 4, long long>(3 * a[i] + b[i]));
}

}  // namespace

void HExpandShortRow2Neon(const short* src, int* wide, int width, int channels) {
  HExpandRow2Vector(src, wide, width, channels);
}
void HExpandWordRow2Neon(const unsigned short* src, int* wide, int width, int channels) {
  HExpandRow2Vector(src, wide, width, channels);
}
void VExpandShortRow2Neon(int* const* rows, short* dst, int phase, int width, int channels) {
  VExpandRow2Vector(rows, dst, phase, width, channels);
}
void VExpandWordRow2Neon(int* const* rows, unsigned short* dst, int phase, int width,
                         int channels) {
  VExpandRow2Vector(rows, dst, phase, width, channels);
}
void HExpandIntRow2Neon(const int* src, long long* wide, int width, int channels) {
  HExpandIntRow2Vector(src, wide, width, channels);
}
void VExpandIntRow2Neon(long long* const* rows, int* dst, int phase, int width, int channels) {
  VExpandIntRow2Vector(rows, dst, phase, width, channels);
}

}  // namespace pyramid
}  // namespace fuse

namespace {

// Short, Word and Int images take the vector rows (with the carry the plain
// vertical pass, which runs through the row in order).
template <typename T, typename W>
inline void HRow(const T* src, W* wide, int width, int channels) {
  if constexpr (std::is_same<T, short>::value) {
    fuse::pyramid::HExpandShortRow2Neon(src, wide, width, channels);
  } else if constexpr (std::is_same<T, unsigned short>::value) {
    fuse::pyramid::HExpandWordRow2Neon(src, wide, width, channels);
  } else if constexpr (std::is_same<T, int>::value) {
    fuse::pyramid::HExpandIntRow2Neon(src, wide, width, channels);
  } else {
    HLine(src, wide, width, channels);
  }
}

template <typename T, typename W, typename A>
inline void VRow(W* const* rows, T* dst, int phase, int width, int channels, bool carry,
                 int* carryArray) {
  if constexpr (std::is_same<T, short>::value) {
    if (!carry) return fuse::pyramid::VExpandShortRow2Neon(rows, dst, phase, width, channels);
  } else if constexpr (std::is_same<T, unsigned short>::value) {
    if (!carry) return fuse::pyramid::VExpandWordRow2Neon(rows, dst, phase, width, channels);
  } else if constexpr (std::is_same<T, int>::value) {
    if (!carry) return fuse::pyramid::VExpandIntRow2Neon(rows, dst, phase, width, channels);
  }
  VLine<T, W, A>(rows, dst, phase, width, channels, carry, carryArray);
}

// Source rows y0 .. y1 - 1 (output rows 2 y0 .. 2 y1 - 1) through a ring of
// two wide rows: source row y lives in slot y mod 2; output row 2y reads
// rows y - 1 and y, output row 2y + 1 rows y and y + 1 (clamped to the
// image).
template <typename T, typename W, typename A>
void ExpandRows(const T* src, T* dst, int width, int height, int channels, bool carry,
                int* carryArray, W* ring, int y0, int y1) {
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  const int above = Clamp(y0 - 1, height);
  HRow(src + above * rowLen, ring + (above % 2) * wideLen, width, channels);
  if (above != y0) HRow(src + y0 * rowLen, ring + (y0 % 2) * wideLen, width, channels);
  for (int y = y0; y < y1; ++y) {
    W* even[2] = {ring + (Clamp(y - 1, height) % 2) * wideLen, ring + (y % 2) * wideLen};
    VRow<T, W, A>(even, dst + 2L * y * wideLen, 0, width, channels, carry, carryArray);
    if (y + 1 < height) {
      HRow(src + (y + 1) * rowLen, ring + ((y + 1) % 2) * wideLen, width, channels);
    }
    W* odd[2] = {ring + (y % 2) * wideLen, ring + (Clamp(y + 1, height) % 2) * wideLen};
    VRow<T, W, A>(odd, dst + (2L * y + 1) * wideLen, 1, width, channels, carry, carryArray);
  }
}

template <typename T, typename W, typename A>
bool Expand(const T* src, T* dst, int width, int height, int channels, bool carry) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long wideLen = 2L * width * channels;
  int* carryArray = new (std::nothrow) int[channels]();
  W* ring = new (std::nothrow) W[2 * wideLen];
  if (carryArray == nullptr || ring == nullptr) {
    delete[] carryArray;
    delete[] ring;
    return false;
  }
  ExpandRows<T, W, A>(src, dst, width, height, channels, carry, carryArray, ring, 0, height);
  delete[] ring;
  delete[] carryArray;
  return true;
}

// Source rows in blocks handed out to a team of at most the processor
// count, one ring per thread (the team's size bounds the scratch); without the carry rows do not depend on each
// other, so the result is the serial one.
template <typename T, typename W, typename A>
bool ExpandParallel(const T* src, T* dst, int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const int team = fuse::ProcessorTeam();
  if (team == 1 || height < 8) return Expand<T, W, A>(src, dst, width, height, channels, false);
  const long wideLen = 2L * width * channels;
  W* rings = new (std::nothrow) W[2 * wideLen * team];
  if (rings == nullptr) return false;
  // A block filters its first source row twice: at least four rows each.
  fuse::ParallelBlocks(
      height, team,
      [&](int y0, int y1, int t) {
        ExpandRows<T, W, A>(src, dst, width, height, channels, false, nullptr,
                            rings + 2 * wideLen * t, y0, y1);
      },
      4);
  delete[] rings;
  return true;
}

}  // namespace

namespace fuse {
namespace pyramid {

bool ExpandShort2Parallel(const short* src, short* dst, int width, int height, int channels) {
  return ExpandParallel<short, int, int>(src, dst, width, height, channels);
}

}  // namespace pyramid
}  // namespace fuse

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
  // Without the carry the vector rows give the same samples.
  if (!carry) return fuse::pyramid::ExpandByte2Serial(src, dst, width, height, channels);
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
