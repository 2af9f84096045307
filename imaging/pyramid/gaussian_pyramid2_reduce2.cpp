// Separable 2:1 reduce, second kernel (1 5 10 10 5 1 per axis, / 1024 once).
//
// The horizontal pass filters a source row at every second column into a
// decimated wide row of (width + 1) / 2 columns; the vertical pass combines
// six such rows into width / 2 output pixels. Taps before the start read the
// first sample; taps past the end repeat the last even-aligned pair (an axis
// of exactly 2 samples replicates instead; an axis of 1 reads its only
// sample). The ring slots hold the full decimated row, so an odd width never
// writes past a slot, and rows are filtered only as far as the image has them.
#include <new>
#include <type_traits>
#include <utility>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "imaging/pyramid/neon_lanes.h"
#include "imaging/pyramid/sse2_lanes.h"
#include "imaging/pyramid/wide_rows.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse::pyramid::DivPow2;
using fuse::pyramid::DivPow2Carry;
using fuse::pyramid::PairMap;

constexpr int kSlots = 6;

template <typename T, typename W>
inline void EdgeColumn(const T* src, W* o, int n, int width, int channels) {
  const T* t[6];
  for (int i = 0; i < 6; ++i) t[i] = src + PairMap(2 * n - 2 + i, width, false) * channels;
  for (int c = 0; c < channels; ++c) {
    o[c] = static_cast<W>(W(t[0][c]) + 5 * W(t[1][c]) + 10 * W(t[2][c]) + 10 * W(t[3][c]) +
                          5 * W(t[4][c]) + W(t[5][c]));
  }
}

// Columns 1 .. inner - 1, whose taps need no edge map; kC is the channel
// count when known at compile time (0: the runtime `channels`).
template <typename T, typename W, int kC>
void InnerColumns(const T* src, W* wide, int inner, int channels) {
  const int ch = kC > 0 ? kC : channels;
  for (int k = 1; k < inner; ++k) {
    const T* s = src + static_cast<long>(2 * k - 2) * ch;
    W* o = wide + static_cast<long>(k) * ch;
    for (int c = 0; c < ch; ++c) {
      o[c] = static_cast<W>(W(s[c]) + 5 * W(s[ch + c]) + 10 * W(s[2 * ch + c]) +
                            10 * W(s[3 * ch + c]) + 5 * W(s[4 * ch + c]) + W(s[5 * ch + c]));
    }
  }
}

template <typename T, typename W>
void HLine(const T* src, W* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  const int cols = (width + 1) / 2;
  // Columns 1 .. inner - 1 have all six taps inside the even-aligned part
  // of the row (2n - 2 >= 0 and 2n + 3 < width rounded down to even).
  const int inner = (width & ~1) / 2 - 1;
  if (inner <= 1) {
    for (int n = 0; n < cols; ++n) {
      EdgeColumn(src, wide + static_cast<long>(n) * channels, n, width, channels);
    }
    return;
  }
  EdgeColumn(src, wide, 0, width, channels);
  switch (channels) {
    case 1: InnerColumns<T, W, 1>(src, wide, inner, 1); break;
    case 2: InnerColumns<T, W, 2>(src, wide, inner, 2); break;
    case 3: InnerColumns<T, W, 3>(src, wide, inner, 3); break;
    default: InnerColumns<T, W, 0>(src, wide, inner, channels); break;
  }
  for (int n = inner; n < cols; ++n) {
    EdgeColumn(src, wide + static_cast<long>(n) * channels, n, width, channels);
  }
}

template <typename T, typename W, typename A>
void VLine(W* const* win, T* dst, int width, int channels, bool carry, int* carryArray) {
  const int out = width / 2;
  if (out < 1 || channels < 1) return;
  const W* r0 = win[0];
  const W* r1 = win[1];
  const W* r2 = win[2];
  const W* r3 = win[3];
  const W* r4 = win[4];
  const W* r5 = win[5];
  const long n = static_cast<long>(out) * channels;
  if (!carry) {
    for (long i = 0; i < n; ++i) {
      const A sum = A(r0[i]) + A(r5[i]) + 5 * (A(r1[i]) + A(r4[i])) + 10 * (A(r2[i]) + A(r3[i]));
      dst[i] = static_cast<T>(DivPow2<T, 10, A>(sum));
    }
    return;
  }
  for (long p = 0; p < out; ++p) {
    for (int c = 0; c < channels; ++c) {
      const long i = p * channels + c;
      const A sum = A(r0[i]) + A(r5[i]) + 5 * (A(r1[i]) + A(r4[i])) + 10 * (A(r2[i]) + A(r3[i]));
      dst[i] = static_cast<T>(DivPow2Carry<T, 10, A>(sum, carryArray + c));
    }
  }
}

// Plain rows for the sample types without vector forms.
template <typename T, typename W>
inline void HRow(const T* src, W* wide, int width, int channels) {
  HLine(src, wide, width, channels);
}
template <typename T, typename W, typename A>
inline void VRow(W* const* win, T* dst, int width, int channels, bool carry, int* carryArray) {
  VLine<T, W, A>(win, dst, width, channels, carry, carryArray);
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


// One-channel horizontal pass: the border columns through the tap map,
// interior columns four at a time. With P(j) = x[2j] + x[2j + 1] and
// Q(j) = x[2j - 1] + x[2j], column k is
//   P(k - 1) + P(k + 1) + 6 P(k) + 4 (Q(k) + Q(k + 1)),
// the 1 5 10 10 5 1 taps from pairwise widening sums and shifts only.
#if FUSE_NATIVE_NEON
// Three channels: the same sums per channel over three-way loads, four
// columns a step.
template <typename T>
void HReduceRow2Vector3(const T* src, int* wide, int width) {
  constexpr bool kSigned = std::is_signed<T>::value;
  const int cols = (width + 1) / 2;
  const int inner = (width & ~1) / 2 - 1;
  EdgeColumn(src, wide, 0, width, 3);
  int k = 1;
  for (; k + 4 <= inner; k += 4) {
    const T* p = src + 3L * (2 * k);
    const int16x8x3_t a = lanes::Load3(p - 6);
    const int16x8x3_t q0 = lanes::Load3(p - 3);
    const int16x8x3_t m = lanes::Load3(p);
    const int16x8x3_t q1 = lanes::Load3(p + 3);
    const int16x8x3_t b = lanes::Load3(p + 6);
    int32x4x3_t o;
    for (int c = 0; c < 3; ++c) {
      const int32x4_t p0 = lanes::PairSumsOf<kSigned>(m.val[c]);
      const int32x4_t outer =
          vaddq_s32(lanes::PairSumsOf<kSigned>(a.val[c]), lanes::PairSumsOf<kSigned>(b.val[c]));
      const int32x4_t q =
          vaddq_s32(lanes::PairSumsOf<kSigned>(q0.val[c]), lanes::PairSumsOf<kSigned>(q1.val[c]));
      const int32x4_t six = vshlq_n_s32(vaddq_s32(p0, vshlq_n_s32(p0, 1)), 1);
      o.val[c] = vaddq_s32(vaddq_s32(outer, six), vshlq_n_s32(q, 2));
    }
    vst3q_s32(wide + 3L * k, o);
  }
  for (; k < cols; ++k) EdgeColumn(src, wide + 3L * k, k, width, 3);
}
#endif

// Four samples of a 16-bit type widened to 32 bits.
inline int32x4_t Widen4(const short* p) { return vmovl_s16(vld1_s16(p)); }
inline int32x4_t Widen4(const unsigned short* p) {
  return vreinterpretq_s32_u32(vmovl_u16(vld1_u16(p)));
}

// Four or more channels: the six taps of a column lie `channels` samples
// apart, so each column is summed straight from the interleaved row, as many
// channels a step as the vector form takes (the rest in plain code).
//
// The vector step of column k's channels from its first tap pixel s on;
// returns the first channel it leaves. On x86 taps 0 and 1, 2 and 3, 4 and 5
// of eight channels are interleaved and weighted (1, 5), (10, 10), (5, 1) by
// multiply-adds, then four channels; on ARM four channels a step, widened.
template <typename T>
inline int WideColumnVector(const T* s, int* o, int ch) {
  int c = 0;
#if FUSE_PYRAMID_SSE2
  using namespace sse2;
  const __m128i w15 = Weights(1, 5), w10 = Weights(10, 10), w51 = Weights(5, 1);
  PrefetchAhead(s);
  for (; c + 8 <= ch; c += 8) {
    const __m128i t0 = Load8(s + c), t1 = Load8(s + ch + c);
    const __m128i t2 = Load8(s + 2 * ch + c), t3 = Load8(s + 3 * ch + c);
    const __m128i t4 = Load8(s + 4 * ch + c), t5 = Load8(s + 5 * ch + c);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(TapsLo(t0, t1, w15), TapsLo(t2, t3, w10)),
                                     TapsLo(t4, t5, w51));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(TapsHi(t0, t1, w15), TapsHi(t2, t3, w10)),
                                     TapsHi(t4, t5, w51));
    Store4(o + c, Unbias<T>(lo, 32));
    Store4(o + c + 4, Unbias<T>(hi, 32));
  }
  for (; c + 4 <= ch; c += 4) {
    const __m128i sum = _mm_add_epi32(
        _mm_add_epi32(TapsLo(Load4(s + c), Load4(s + ch + c), w15),
                      TapsLo(Load4(s + 2 * ch + c), Load4(s + 3 * ch + c), w10)),
        TapsLo(Load4(s + 4 * ch + c), Load4(s + 5 * ch + c), w51));
    Store4(o + c, Unbias<T>(sum, 32));
  }
#else
  for (; c + 4 <= ch; c += 4) {
    const int32x4_t a = vaddq_s32(Widen4(s + c), Widen4(s + 5 * ch + c));
    const int32x4_t b = vaddq_s32(Widen4(s + ch + c), Widen4(s + 4 * ch + c));
    const int32x4_t m = vaddq_s32(Widen4(s + 2 * ch + c), Widen4(s + 3 * ch + c));
    // a + 5 (b + 2 m), multiplications as shifts.
    const int32x4_t t = vaddq_s32(b, vshlq_n_s32(m, 1));
    vst1q_s32(o + c, vaddq_s32(vaddq_s32(a, t), vshlq_n_s32(t, 2)));
  }
#endif
  return c;
}

template <typename T>
void HReduceRow2VectorWide(const T* src, int* wide, int width, int channels) {
  const int ch = channels;
  const int cols = (width + 1) / 2;
  const int inner = (width & ~1) / 2 - 1;
  EdgeColumn(src, wide, 0, width, ch);
  for (int k = 1; k < inner; ++k) {
    const T* s = src + static_cast<long>(2 * k - 2) * ch;
    int* o = wide + static_cast<long>(k) * ch;
    for (int c = WideColumnVector(s, o, ch); c < ch; ++c) {
      o[c] = int(s[c]) + 5 * int(s[ch + c]) + 10 * int(s[2 * ch + c]) + 10 * int(s[3 * ch + c]) +
             5 * int(s[4 * ch + c]) + int(s[5 * ch + c]);
    }
  }
  for (int k = inner < 1 ? 1 : inner; k < cols; ++k) {
    EdgeColumn(src, wide + static_cast<long>(k) * ch, k, width, ch);
  }
}

// p[0..3] + q[0..3] in 32-bit lanes: the two rows interleaved, then summed
// pairwise (one multiply-add on SSE2 instead of two sign extensions). Reads
// eight samples at each pointer.
inline int32x4_t SumWiden4(const short* p, const short* q) {
  return vpaddlq_s16(vzip1q_s16(vld1q_s16(p), vld1q_s16(q)));
}
inline int32x4_t SumWiden4(const unsigned short* p, const unsigned short* q) {
  return vreinterpretq_s32_u32(vpaddlq_u16(vzip1q_u16(vld1q_u16(p), vld1q_u16(q))));
}

// Three channels without three-way loads (SIMDe emulates them sample by
// sample): each column is summed as four lanes from the first channel of
// each tap pixel on, the fourth lane being the next pixel's first channel.
// The column's store spills that lane into the next column's first slot,
// which the next store (or the edge columns after the loop) overwrites. The
// loads take eight samples from each tap pixel on: the last inner column,
// whose loads would pass the end of an even row, is summed in plain code.
template <typename T>
void HReduceRow2Vector3Spill(const T* src, int* wide, int width) {
  const int cols = (width + 1) / 2;
  const int inner = (width & ~1) / 2 - 1;
  EdgeColumn(src, wide, 0, width, 3);
  int k = 1;
#if FUSE_PYRAMID_SSE2
  // Taps 0 and 1, 2 and 3, 4 and 5 interleaved and weighted by multiply-adds.
  const __m128i w15 = sse2::Weights(1, 5), w10 = sse2::Weights(10, 10), w51 = sse2::Weights(5, 1);
  for (; k + 1 < inner; ++k) {
    using namespace sse2;
    const T* s = src + 3L * (2 * k - 2);
    PrefetchAhead(s);
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(TapsLo(Load4(s), Load4(s + 3), w15),
                                    TapsLo(Load4(s + 6), Load4(s + 9), w10)),
                      TapsLo(Load4(s + 12), Load4(s + 15), w51));
    Store4(wide + 3L * k, Unbias<T>(sum, 32));
  }
#else
  for (; k + 1 < inner; ++k) {
    const T* s = src + 3L * (2 * k - 2);
    const int32x4_t a = SumWiden4(s, s + 15);
    const int32x4_t b = SumWiden4(s + 3, s + 12);
    const int32x4_t m = SumWiden4(s + 6, s + 9);
    // a + 5 (b + 2 m), multiplications as shifts.
    const int32x4_t t = vaddq_s32(b, vshlq_n_s32(m, 1));
    vst1q_s32(wide + 3L * k, vaddq_s32(vaddq_s32(a, t), vshlq_n_s32(t, 2)));
  }
#endif
  for (; k < inner; ++k) {
    const T* s = src + 3L * (2 * k - 2);
    int* o = wide + 3L * k;
    for (int c = 0; c < 3; ++c)
      o[c] = int(s[c]) + 5 * int(s[3 + c]) + 10 * int(s[6 + c]) + 10 * int(s[9 + c]) +
             5 * int(s[12 + c]) + int(s[15 + c]);
  }
  for (; k < cols; ++k) EdgeColumn(src, wide + 3L * k, k, width, 3);
}

template <typename T>
void HReduceRow2Vector(const T* src, int* wide, int width, int channels) {
  if (channels == 3 && width >= 12) {
#if FUSE_NATIVE_NEON
    HReduceRow2Vector3(src, wide, width);
#else
    HReduceRow2Vector3Spill(src, wide, width);
#endif
    return;
  }
  if (channels >= 4 && width >= 1) {
    HReduceRow2VectorWide(src, wide, width, channels);
    return;
  }
  if (channels != 1 || width < 12) {
    HLine(src, wide, width, channels);
    return;
  }
  const int cols = (width + 1) / 2;
  const int inner = (width & ~1) / 2 - 1;  // columns 1 .. inner - 1 need no map
  EdgeColumn(src, wide, 0, width, 1);
  int k = 1;
#if FUSE_PYRAMID_SSE2
  // Columns k .. k + 3 from the pairs at 2k - 2, 2k and 2k + 2 weighted
  // (1, 5), (10, 10) and (5, 1): three multiply-adds.
  {
    using namespace sse2;
    const __m128i w15 = Weights(1, 5), w10 = Weights(10, 10), w51 = Weights(5, 1);
    for (; k + 4 <= inner; k += 4) {
      const T* p = src + 2 * k - 2;
      PrefetchAhead(p);
      const __m128i sum = _mm_add_epi32(
          _mm_add_epi32(_mm_madd_epi16(Load8(p), w15), _mm_madd_epi16(Load8(p + 2), w10)),
          _mm_madd_epi16(Load8(p + 4), w51));
      Store4(wide + k, Unbias<T>(sum, 32));
    }
  }
#endif
  for (; k + 4 <= inner; k += 4) {
    const T* p = src + 2 * k;
    const int32x4_t p0 = PairSums(p);
    const int32x4_t outer = vaddq_s32(PairSums(p - 2), PairSums(p + 2));
    const int32x4_t q = vaddq_s32(PairSums(p - 1), PairSums(p + 1));
    const int32x4_t six = vshlq_n_s32(vaddq_s32(p0, vshlq_n_s32(p0, 1)), 1);
    vst1q_s32(wide + k, vaddq_s32(vaddq_s32(outer, six), vshlq_n_s32(q, 2)));
  }
  for (; k < cols; ++k) EdgeColumn(src, wide + k, k, width, 1);
}



// Vertical pass without the carry, eight samples a step, any channel count.
template <typename T>
void VReduceRow2Vector(int* const* win, T* dst, int width, int channels) {
  constexpr bool kSigned = std::is_signed<T>::value;
  const long n = static_cast<long>(width / 2) * channels;
  const int* r0 = win[0];
  const int* r1 = win[1];
  const int* r2 = win[2];
  const int* r3 = win[3];
  const int* r4 = win[4];
  const int* r5 = win[5];
  long i = 0;
#if FUSE_PYRAMID_SSE2
  // The same sums, narrowed by a saturating pack (the quotients fit).
  auto taps = [&](long j) {
    using namespace sse2;
    const __m128i a = _mm_add_epi32(Load4i(r0 + j), Load4i(r5 + j));
    const __m128i b = _mm_add_epi32(Load4i(r1 + j), Load4i(r4 + j));
    const __m128i c = _mm_add_epi32(Load4i(r2 + j), Load4i(r3 + j));
    const __m128i t = _mm_add_epi32(b, _mm_slli_epi32(c, 1));
    return sse2::DivTrunc<T, 10>(_mm_add_epi32(_mm_add_epi32(a, t), _mm_slli_epi32(t, 2)));
  };
  for (; i + 8 <= n; i += 8) sse2::StoreNarrow(dst + i, taps(i), taps(i + 4));
#endif
  auto sum4 = [&](long j) { return DivTrunc<kSigned, 10>(lanes::VerticalTaps6(win, j)); };
  for (; i + 8 <= n; i += 8) StoreNarrow(dst + i, sum4(i), sum4(i + 4));
  for (; i < n; ++i) {
    const int sum = r0[i] + r5[i] + 5 * (r1[i] + r4[i]) + 10 * (r2[i] + r3[i]);
    dst[i] = static_cast<T>(DivPow2<T, 10, int>(sum));
  }
}

// The remainders of n sums of kC channels carried along in order, the
// channels' carries held in registers (through memory each step waited on
// the store of the one before), so the channels' chains overlap.
//
// One step is DivPow2Carry<T, 10> with the remainder taken from the
// quotient's own rounded sum t (u - (t & ~1023), t = u + 1023 for a negative
// u): one dependent operation fewer on the chain than the remainder formed
// apart. Word sums are never negative: a mask and a shift.
template <typename T>
inline int CarryStep(int sum, int& c) {
  const int u = sum + c;
  if constexpr (std::is_unsigned<T>::value) {
    c = u & 1023;
    return u >> 10;
  } else {
    const int t = u < 0 ? u + 1023 : u;
    c = u - (t & ~1023);
    return t >> 10;
  }
}

template <typename T, int kC, size_t... kK>
void CarryAlongIn(const int* sums, T* dst, long n, int* carry, std::index_sequence<kK...>) {
  int c[kC] = {carry[kK]...};
  for (long j = 0; j < n; j += kC) ((dst[j + kK] = static_cast<T>(CarryStep<T>(sums[j + kK], c[kK]))), ...);
  ((carry[kK] = c[kK]), ...);
}
template <typename T, int kC>
void CarryAlong(const int* sums, T* dst, long n, int* carry) {
  CarryAlongIn<T, kC>(sums, dst, n, carry, std::make_index_sequence<kC>());
}

// The carried vertical pass: the sums of a row four at a time into `sums`,
// then the remainders carried along the row per channel in order (the
// carry chain is serial, the sums are not). The values of the plain pass.
template <typename T>
void VReduceRow2CarryVector(int* const* win, T* dst, int width, int channels, int* carry,
                            int* sums) {
  const long n = static_cast<long>(width / 2) * channels;
  const int* const* r = win;
  long i = 0;
  for (; i + 4 <= n; i += 4) vst1q_s32(sums + i, lanes::VerticalTaps6(win, i));
  for (; i < n; ++i) sums[i] = r[0][i] + r[5][i] + 5 * (r[1][i] + r[4][i]) + 10 * (r[2][i] + r[3][i]);
  switch (channels) {
    case 1: CarryAlong<T, 1>(sums, dst, n, carry); return;
    case 2: CarryAlong<T, 2>(sums, dst, n, carry); return;
    case 3: CarryAlong<T, 3>(sums, dst, n, carry); return;
    case 4: CarryAlong<T, 4>(sums, dst, n, carry); return;
    default: break;
  }
  for (long j = 0; j < n;)
    for (int c = 0; c < channels; ++c, ++j)
      dst[j] = static_cast<T>(DivPow2Carry<T, 10, int>(sums[j], carry + c));
}

// Int rows in 64-bit lanes. One channel: two columns a step from the pair
// sums above; more channels: two channels of a column a step, the last
// channel of an odd count in plain code.
inline long long IntTaps(const int* s, int ch) {
  return (long long)s[0] + s[5 * ch] + 5 * ((long long)s[ch] + s[4 * ch]) +
         10 * ((long long)s[2 * ch] + s[3 * ch]);
}

void HReduceIntRow2Vector(const int* src, long long* wide, int width, int channels) {
  const int cols = (width + 1) / 2;
  const int inner = (width & ~1) / 2 - 1;
  if (inner <= 1 || channels < 1) {
    HLine(src, wide, width, channels);
    return;
  }
  EdgeColumn(src, wide, 0, width, channels);
  int k = 1;
  if (channels == 1) {
    for (; k + 2 <= inner; k += 2) {
      const int* p = src + 2 * k;
      const int64x2_t p0 = lanes::PairSums64(p);
      const int64x2_t outer = vaddq_s64(lanes::PairSums64(p - 2), lanes::PairSums64(p + 2));
      const int64x2_t q = vaddq_s64(lanes::PairSums64(p - 1), lanes::PairSums64(p + 1));
      const int64x2_t six = vshlq_n_s64(lanes::Times3(p0), 1);
      lanes::Store64(wide + k, vaddq_s64(vaddq_s64(outer, six), vshlq_n_s64(q, 2)));
    }
  } else {
    const int ch = channels;
    for (; k < inner; ++k) {
      const int* s = src + static_cast<long>(2 * k - 2) * ch;
      long long* o = wide + static_cast<long>(k) * ch;
      int c = 0;
      for (; c + 2 <= ch; c += 2) {
        const int64x2_t a = vaddq_s64(lanes::Widen2(s + c), lanes::Widen2(s + 5 * ch + c));
        const int64x2_t b = vaddq_s64(lanes::Widen2(s + ch + c), lanes::Widen2(s + 4 * ch + c));
        const int64x2_t m =
            vaddq_s64(lanes::Widen2(s + 2 * ch + c), lanes::Widen2(s + 3 * ch + c));
        lanes::Store64(o + c, vaddq_s64(a, lanes::Times5(vaddq_s64(b, vshlq_n_s64(m, 1)))));
      }
      if (c < ch) o[c] = IntTaps(s + c, ch);
    }
  }
  for (; k < cols; ++k) {
    EdgeColumn(src, wide + static_cast<long>(k) * channels, k, width, channels);
  }
}

void VReduceIntRow2Vector(long long* const* win, int* dst, int width, int channels) {
  const long n = static_cast<long>(width / 2) * channels;
  auto sum2 = [&](long i) {
    const int64x2_t a = vaddq_s64(lanes::Load64(win[0] + i), lanes::Load64(win[5] + i));
    const int64x2_t b = vaddq_s64(lanes::Load64(win[1] + i), lanes::Load64(win[4] + i));
    const int64x2_t c = vaddq_s64(lanes::Load64(win[2] + i), lanes::Load64(win[3] + i));
    return lanes::DivTrunc64<10>(vaddq_s64(a, lanes::Times5(vaddq_s64(b, vshlq_n_s64(c, 1)))));
  };
  long i = 0;
  for (; i + 4 <= n; i += 4) lanes::StoreNarrow64(dst + i, sum2(i), sum2(i + 2));
  for (; i < n; ++i) {
    const long long sum = win[0][i] + win[5][i] + 5 * (win[1][i] + win[4][i]) +
                          10 * (win[2][i] + win[3][i]);
    dst[i] = static_cast<int>(DivPow2<int, 10, long long>(sum));
  }
}

}  // namespace

void HReduceShortRow2Neon(const short* src, int* wide, int width, int channels) {
  HReduceRow2Vector(src, wide, width, channels);
}
void HReduceWordRow2Neon(const unsigned short* src, int* wide, int width, int channels) {
  HReduceRow2Vector(src, wide, width, channels);
}
void VReduceShortRow2Neon(int* const* window, short* dst, int width, int channels) {
  VReduceRow2Vector(window, dst, width, channels);
}
void VReduceWordRow2Neon(int* const* window, unsigned short* dst, int width, int channels) {
  VReduceRow2Vector(window, dst, width, channels);
}
void HReduceIntRow2Neon(const int* src, long long* wide, int width, int channels) {
  HReduceIntRow2Vector(src, wide, width, channels);
}
void VReduceShortRow2CarryNeon(int* const* window, short* dst, int width, int channels,
                               int* carry, int* sums) {
  VReduceRow2CarryVector(window, dst, width, channels, carry, sums);
}
void VReduceWordRow2CarryNeon(int* const* window, unsigned short* dst, int width, int channels,
                              int* carry, int* sums) {
  VReduceRow2CarryVector(window, dst, width, channels, carry, sums);
}
void VReduceIntRow2Neon(long long* const* window, int* dst, int width, int channels) {
  VReduceIntRow2Vector(window, dst, width, channels);
}

}  // namespace pyramid
}  // namespace fuse

namespace {

// Short, Word and Int images take the vector rows (the carry keeps the
// plain vertical pass, which runs through the row in order).
inline void HRow(const short* src, int* wide, int width, int channels) {
  fuse::pyramid::HReduceShortRow2Neon(src, wide, width, channels);
}
inline void HRow(const unsigned short* src, int* wide, int width, int channels) {
  fuse::pyramid::HReduceWordRow2Neon(src, wide, width, channels);
}
inline void HRow(const int* src, long long* wide, int width, int channels) {
  fuse::pyramid::HReduceIntRow2Neon(src, wide, width, channels);
}
template <typename T, typename W, typename A>
inline void VRowWide(W* const* win, T* dst, int width, int channels, bool carry, int* carryArray,
                     int* sums) {
  if constexpr (std::is_same<W, int>::value && sizeof(T) == 2) {
    if (carry && sums != nullptr) {
      if constexpr (std::is_signed<T>::value) {
        fuse::pyramid::VReduceShortRow2CarryNeon(win, dst, width, channels, carryArray, sums);
      } else {
        fuse::pyramid::VReduceWordRow2CarryNeon(win, dst, width, channels, carryArray, sums);
      }
      return;
    }
    if (!carry) {
      if constexpr (std::is_signed<T>::value) {
        fuse::pyramid::VReduceShortRow2Neon(win, dst, width, channels);
      } else {
        fuse::pyramid::VReduceWordRow2Neon(win, dst, width, channels);
      }
      return;
    }
  }
  if constexpr (std::is_same<T, int>::value) {
    if (!carry) {
      fuse::pyramid::VReduceIntRow2Neon(win, dst, width, channels);
      return;
    }
  }
  VRow<T, W, A>(win, dst, width, channels, carry, carryArray);
}

// Output rows k0 .. k1 - 1 through a ring of six wide rows. Every row of
// output k lies in 2k - 2 .. 2k + 3 (the rows past the end map back onto
// the last pair, never below 2k - 2), so the ring starts at the first row
// output k0 needs, and row y in slot y mod 6 replaces a row (y - 6 <=
// 2k - 3) that no later output needs.
template <typename T, typename W, typename A>
void ReduceRows(const T* src, T* dst, int width, int height, int channels, bool carry,
                int* carryArray, W* ring, int k0, int k1, int* sums = nullptr) {
  const long rowLen = static_cast<long>(width) * channels;
  const long slotLen = static_cast<long>((width + 1) / 2) * channels;
  const long outLen = static_cast<long>(width / 2) * channels;
  int filtered = PairMap(2 * k0 - 2, height, false);
  for (int k = k0; k < k1; ++k) {
    int rows[kSlots];
    int need = 0;
    for (int i = 0; i < kSlots; ++i) {
      rows[i] = PairMap(2 * k - 2 + i, height, false);
      if (rows[i] > need) need = rows[i];
    }
    for (; filtered <= need; ++filtered) {
      HRow(src + filtered * rowLen, ring + (filtered % kSlots) * slotLen, width, channels);
    }
    W* win[kSlots];
    for (int i = 0; i < kSlots; ++i) win[i] = ring + (rows[i] % kSlots) * slotLen;
    VRowWide<T, W, A>(win, dst + k * outLen, width, channels, carry, carryArray, sums);
  }
}

template <typename T, typename W, typename A>
bool Reduce(const T* src, T* dst, int width, int height, int channels, bool carry) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long slotLen = static_cast<long>((width + 1) / 2) * channels;
  int* carryArray = new (std::nothrow) int[channels]();
  W* ring = new (std::nothrow) W[kSlots * slotLen];
  if (carryArray == nullptr || ring == nullptr) {
    delete[] carryArray;
    delete[] ring;
    return false;
  }
  // The carried pass of 16-bit samples forms a row's sums in vector steps
  // first; without this line it runs in plain code.
  int* sums = carry ? new (std::nothrow) int[static_cast<size_t>(width / 2) * channels + 1]
                    : nullptr;
  ReduceRows<T, W, A>(src, dst, width, height, channels, carry, carryArray, ring, 0,
                      (height + 1) / 2, sums);
  delete[] sums;
  delete[] ring;
  delete[] carryArray;
  return true;
}

// Output rows in blocks handed out to a team of at most the processor
// count, one ring per thread (the team's size bounds the scratch); without the carry rows do not depend on each
// other, so the result is the serial one.
template <typename T, typename W, typename A>
bool ReduceParallel(const T* src, T* dst, int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const int outRows = (height + 1) / 2;
  const int team = fuse::ProcessorTeam();
  if (team == 1 || outRows < 16) return Reduce<T, W, A>(src, dst, width, height, channels, false);
  const long slotLen = static_cast<long>((width + 1) / 2) * channels;
  W* rings = new (std::nothrow) W[kSlots * slotLen * team];
  if (rings == nullptr) return false;
  // A block primes its ring with up to five rows: at least eight rows each.
  fuse::ParallelBlocks(
      outRows, team,
      [&](int k0, int k1, int t) {
        ReduceRows<T, W, A>(src, dst, width, height, channels, false, nullptr,
                            rings + kSlots * slotLen * t, k0, k1);
      },
      8);
  delete[] rings;
  return true;
}

}  // namespace

namespace fuse {
namespace pyramid {

bool ReduceShort2Parallel(const short* src, short* dst, int width, int height, int channels) {
  return ReduceParallel<short, int, int>(src, dst, width, height, channels);
}

}  // namespace pyramid
}  // namespace fuse

#if !defined(EXPOFUSE_BUILD)
// The HDR build has its own Byte kernels and parallel Byte driver.
void CGaussianPyramid2::HDownScaleByteLine2(unsigned char* src, unsigned short* wideRow,
                                            int width, int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::VDownScaleByteLine2(unsigned short** window, unsigned char* dst,
                                            int width, int channels, bool carry,
                                            int* carryArray) {
  VLine<unsigned char, unsigned short, int>(window, dst, width, channels, carry, carryArray);
}

bool CGaussianPyramid2::DownScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                            int height, int channels, bool carry) {
  // Without the carry the vector rows give the same samples, except on an
  // axis of exactly two, which this kernel replicates.
  if (!carry && width != 2 && height != 2) {
    return fuse::pyramid::ReduceByte2Serial(src, dst, width, height, channels);
  }
  return Reduce<unsigned char, unsigned short, int>(src, dst, width, height, channels, carry);
}
#endif

void CGaussianPyramid2::HDownScaleShortLine2(short* src, int* wideRow, int width, int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::HDownScaleWordLine2(unsigned short* src, int* wideRow, int width,
                                            int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::HDownScaleIntLine2(int* src, long long* wideRow, int width,
                                           int channels) {
  HLine(src, wideRow, width, channels);
}

void CGaussianPyramid2::VDownScaleShortLine2(int** window, short* dst, int width, int channels,
                                             bool carry, int* carryArray) {
  VLine<short, int, int>(window, dst, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VDownScaleWordLine2(int** window, unsigned short* dst, int width,
                                            int channels, bool carry, int* carryArray) {
  VLine<unsigned short, int, int>(window, dst, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VDownScaleIntLine2(long long** window, int* dst, int width, int channels,
                                           bool carry, int* carryArray) {
  VLine<int, long long, long long>(window, dst, width, channels, carry, carryArray);
}

bool CGaussianPyramid2::DownScaleShortImage2(short* src, short* dst, int width, int height,
                                             int channels, bool carry) {
  return Reduce<short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::DownScaleWordImage2(unsigned short* src, unsigned short* dst, int width,
                                            int height, int channels, bool carry) {
  return Reduce<unsigned short, int, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::DownScaleIntImage2(int* src, int* dst, int width, int height,
                                           int channels, bool carry) {
  return Reduce<int, long long, long long>(src, dst, width, height, channels, carry);
}
