// Lane helpers shared by the vector rows of the 16-bit pyramid kernels:
// pair sums and pair members of eight samples in 32-bit lanes, truncating
// divisions by powers of two, and narrowing stores. Everything is plain
// NEON arithmetic that SIMDe maps onto SSE2 without scalar loops (pair sums
// become one multiply-add, shifts replace multiplications).
#pragma once

#include <cstdint>

#include "platform/neon/neon.h"

namespace fuse {
namespace pyramid {
namespace lanes {

// Sums of the four sample pairs of eight 16-bit samples, in 32 bits.
inline int32x4_t PairSums(const short* p) { return vpaddlq_s16(vld1q_s16(p)); }
inline int32x4_t PairSums(const unsigned short* p) {
  return vreinterpretq_s32_u32(vpaddlq_u16(vld1q_u16(p)));
}

// The first and the second sample of each of the four pairs, widened.
inline int32x4_t Firsts(const short* p) {
  const int32x4_t v = vreinterpretq_s32_s16(vld1q_s16(p));
  return vshrq_n_s32(vshlq_n_s32(v, 16), 16);
}
inline int32x4_t Firsts(const unsigned short* p) {
  return vreinterpretq_s32_u32(
      vandq_u32(vreinterpretq_u32_u16(vld1q_u16(p)), vdupq_n_u32(0xFFFF)));
}
inline int32x4_t Seconds(const short* p) {
  return vshrq_n_s32(vreinterpretq_s32_s16(vld1q_s16(p)), 16);
}
inline int32x4_t Seconds(const unsigned short* p) {
  return vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_u16(vld1q_u16(p)), 16));
}

// sum / 2^kShift truncated toward zero: a negative signed sum is raised by
// 2^kShift - 1 first; unsigned sums are never negative and shift.
template <bool kSigned, int kShift>
inline int32x4_t DivTrunc(int32x4_t sum) {
  if constexpr (kSigned) {
    const uint32x4_t bias =
        vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(sum, 31)), 32 - kShift);
    return vshrq_n_s32(vaddq_s32(sum, vreinterpretq_s32_u32(bias)), kShift);
  } else {
    return vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(sum), kShift));
  }
}

// Stores eight results that fit the sample type: the low halves of the
// 32-bit lanes, in order.
inline void StoreNarrow(short* p, int32x4_t lo, int32x4_t hi) {
  vst1q_s16(p, vuzp1q_s16(vreinterpretq_s16_s32(lo), vreinterpretq_s16_s32(hi)));
}
inline void StoreNarrow(unsigned short* p, int32x4_t lo, int32x4_t hi) {
  vst1q_u16(p, vuzp1q_u16(vreinterpretq_u16_s32(lo), vreinterpretq_u16_s32(hi)));
}

// Registers holding eight samples of a type: pair sums and widened halves.
template <bool kSigned>
inline int32x4_t PairSumsOf(int16x8_t v) {
  if constexpr (kSigned) {
    return vpaddlq_s16(v);
  } else {
    return vreinterpretq_s32_u32(vpaddlq_u16(vreinterpretq_u16_s16(v)));
  }
}
template <bool kSigned, bool kHigh>
inline int32x4_t WidenHalf(int16x8_t v) {
  if constexpr (kSigned) {
    return vmovl_s16(kHigh ? vget_high_s16(v) : vget_low_s16(v));
  } else {
    const uint16x8_t u = vreinterpretq_u16_s16(v);
    return vreinterpretq_s32_u32(vmovl_u16(kHigh ? vget_high_u16(u) : vget_low_u16(u)));
  }
}

// 64-bit lanes for the rows of 32-bit (Int) images, whose sums outgrow 32
// bits: two samples widened, the two pair sums of four samples, truncating
// divisions, and four narrowing stores (every quotient fits 32 bits).
inline int64x2_t Load64(const long long* p) {
  return vld1q_s64(reinterpret_cast<const int64_t*>(p));
}
inline void Store64(long long* p, int64x2_t v) { vst1q_s64(reinterpret_cast<int64_t*>(p), v); }
inline int64x2_t Widen2(const int* p) { return vmovl_s32(vld1_s32(p)); }
inline int64x2_t PairSums64(const int* p) { return vpaddlq_s32(vld1q_s32(p)); }
inline int64x2_t Times3(int64x2_t v) { return vaddq_s64(v, vshlq_n_s64(v, 1)); }
inline int64x2_t Times5(int64x2_t v) { return vaddq_s64(v, vshlq_n_s64(v, 2)); }
template <int kShift>
inline int64x2_t DivTrunc64(int64x2_t sum) {
  const uint64x2_t bias =
      vshrq_n_u64(vreinterpretq_u64_s64(vshrq_n_s64(sum, 63)), 64 - kShift);
  return vshrq_n_s64(vaddq_s64(sum, vreinterpretq_s64_u64(bias)), kShift);
}
inline void StoreNarrow64(int* p, int64x2_t lo, int64x2_t hi) {
  vst1q_s32(p, vcombine_s32(vmovn_s64(lo), vmovn_s64(hi)));
}

#if FUSE_NATIVE_NEON
// Eight pixels of three channels, one register per channel (native
// three-way loads; SIMDe's are slower than plain code on x86).
inline int16x8x3_t Load3(const short* p) { return vld3q_s16(p); }
inline int16x8x3_t Load3(const unsigned short* p) {
  const uint16x8x3_t u = vld3q_u16(p);
  int16x8x3_t v;
  for (int c = 0; c < 3; ++c) v.val[c] = vreinterpretq_s16_u16(u.val[c]);
  return v;
}
#endif

// The second kernel's vertical sum r0 + r5 + 5 (r1 + r4) + 10 (r2 + r3) of
// four samples at i of six wide rows, as a + 5 (b + 2 c) with shifts.
inline int32x4_t VerticalTaps6(const int* const* r, long i) {
  const int32x4_t a = vaddq_s32(vld1q_s32(r[0] + i), vld1q_s32(r[5] + i));
  const int32x4_t b = vaddq_s32(vld1q_s32(r[1] + i), vld1q_s32(r[4] + i));
  const int32x4_t c = vaddq_s32(vld1q_s32(r[2] + i), vld1q_s32(r[3] + i));
  const int32x4_t t = vaddq_s32(b, vshlq_n_s32(c, 1));
  return vaddq_s32(vaddq_s32(a, t), vshlq_n_s32(t, 2));
}

}  // namespace lanes
}  // namespace pyramid
}  // namespace fuse
