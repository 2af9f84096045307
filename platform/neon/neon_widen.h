// Widening and narrowing NEON operations that the portable layer turns into
// slow sequences on x86 (16 x 16 -> 32-bit products, multiply-add of lane
// pairs, 32-bit divisions by a constant, saturating narrows): the native
// instructions on ARM, SSE2 forms with the same results on x86. Every
// operation is exact; the plain expression each lane follows is in its
// comment. Elsewhere the NEON forms serve through the portable layer.
#pragma once

#include <cstdint>

#include "platform/neon/neon.h"

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fuse {
namespace neon_widen {

#if FUSE_NATIVE_NEON || !defined(__SSE2__)

// (uint32_t)a[i] * b[i]: lanes 0..3 in val[0], 4..7 in val[1].
inline uint32x4x2_t MullU16(uint16x8_t a, uint16x8_t b) {
  uint32x4x2_t r;
  r.val[0] = vmull_u16(vget_low_u16(a), vget_low_u16(b));
  r.val[1] = vmull_u16(vget_high_u16(a), vget_high_u16(b));
  return r;
}
// a[2i] * b[2i] + a[2i+1] * b[2i+1] in 32 bits.
inline int32x4_t MaddS16(int16x8_t a, int16x8_t b) {
  const int32x4_t lo = vmull_s16(vget_low_s16(a), vget_low_s16(b));
  const int32x4_t hi = vmull_s16(vget_high_s16(a), vget_high_s16(b));
  return vcombine_s32(vpadd_s32(vget_low_s32(lo), vget_high_s32(lo)),
                      vpadd_s32(vget_low_s32(hi), vget_high_s32(hi)));
}
// min(v, 65535) of eight 32-bit lanes.
inline uint16x8_t NarrowSatU32(uint32x4_t lo, uint32x4_t hi) {
  return vcombine_u16(vqmovn_u32(lo), vqmovn_u32(hi));
}
// Eight 32-bit lanes known to be below 65536 as 16-bit lanes.
inline uint16x8_t NarrowU32(uint32x4_t lo, uint32x4_t hi) {
  return vcombine_u16(vmovn_u32(lo), vmovn_u32(hi));
}
// Transpose of eight rows of eight 16-bit lanes: r[i] lane j becomes
// r[j] lane i.
inline void Transpose8x8U16(uint16x8_t* r) {
  uint16x8x2_t a[4];
  for (int i = 0; i < 4; ++i) a[i] = vzipq_u16(r[2 * i], r[2 * i + 1]);
  uint32x4x2_t b[4];
  for (int i = 0; i < 2; ++i)
    for (int h = 0; h < 2; ++h)
      b[2 * i + h] = vzipq_u32(vreinterpretq_u32_u16(a[2 * i].val[h]),
                               vreinterpretq_u32_u16(a[2 * i + 1].val[h]));
  for (int h = 0; h < 2; ++h)
    for (int q = 0; q < 2; ++q) {
      const uint32x4_t x = b[h].val[q], y = b[2 + h].val[q];
      r[4 * h + 2 * q] = vreinterpretq_u16_u32(vcombine_u32(vget_low_u32(x), vget_low_u32(y)));
      r[4 * h + 2 * q + 1] = vreinterpretq_u16_u32(vcombine_u32(vget_high_u32(x), vget_high_u32(y)));
    }
}
// a + b + c of eight 16-bit lanes in 32 bits.
inline uint32x4x2_t AddlU16x3(uint16x8_t a, uint16x8_t b, uint16x8_t c) {
  uint32x4x2_t r;
  r.val[0] = vaddw_u16(vaddl_u16(vget_low_u16(a), vget_low_u16(b)), vget_low_u16(c));
  r.val[1] = vaddw_u16(vaddl_u16(vget_high_u16(a), vget_high_u16(b)), vget_high_u16(c));
  return r;
}
// floor(v / 3) and floor(v / 9), any 32-bit v.
inline uint32x4_t DivU32By3(uint32x4_t v) {
  const uint32x2_t m = vdup_n_u32(0xAAAAAAABu);
  const uint64x2_t lo = vmull_u32(vget_low_u32(v), m), hi = vmull_u32(vget_high_u32(v), m);
  return vcombine_u32(vmovn_u64(vshrq_n_u64(lo, 33)), vmovn_u64(vshrq_n_u64(hi, 33)));
}
inline uint32x4_t DivU32By9(uint32x4_t v) {
  const uint32x2_t m = vdup_n_u32(0x38E38E39u);
  const uint64x2_t lo = vmull_u32(vget_low_u32(v), m), hi = vmull_u32(vget_high_u32(v), m);
  return vcombine_u32(vmovn_u64(vshrq_n_u64(lo, 33)), vmovn_u64(vshrq_n_u64(hi, 33)));
}
// min((a * a) >> 1, 65535) with the product in 32 bits.
inline uint16x8_t HalfSquareSat(uint16x8_t a) {
  const uint32x4x2_t p = MullU16(a, a);
  return NarrowSatU32(vshrq_n_u32(p.val[0], 1), vshrq_n_u32(p.val[1], 1));
}
// min((a * a) >> shift, 65535), shift 0 to 15.
inline uint16x8_t SquareShrSat(uint16x8_t a, int shift) {
  const uint32x4x2_t p = MullU16(a, a);
  const int32x4_t s = vdupq_n_s32(-shift);
  return NarrowSatU32(vshlq_u32(p.val[0], s), vshlq_u32(p.val[1], s));
}
// (a * b) >> 15 where every product is below 2^31.
inline uint16x8_t MulShr15(uint16x8_t a, uint16x8_t b) {
  const uint32x4x2_t p = MullU16(a, b);
  return vcombine_u16(vshrn_n_u32(p.val[0], 15), vshrn_n_u32(p.val[1], 15));
}
// 1 << e, e from 0 to 14.
inline uint16x8_t Pow2(uint16x8_t e) {
  return vshlq_u16(vdupq_n_u16(1), vreinterpretq_s16_u16(e));
}

#else  // x86 without native NEON

namespace detail {
inline __m128i M(uint16x8_t v) { return simde_uint16x8_to_m128i(v); }
inline __m128i M(int16x8_t v) { return simde_int16x8_to_m128i(v); }
inline __m128i M(uint32x4_t v) { return simde_uint32x4_to_m128i(v); }
// floor(v * m / 2^33) of four 32-bit lanes, the products in 64 bits.
inline __m128i MulShift33(__m128i v, uint32_t m) {
  const __m128i mm = _mm_set1_epi32((int)m);
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, mm), 33);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), mm), 33);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}
}  // namespace detail

inline uint32x4x2_t MullU16(uint16x8_t a, uint16x8_t b) {
  const __m128i x = detail::M(a), y = detail::M(b);
  const __m128i lo = _mm_mullo_epi16(x, y), hi = _mm_mulhi_epu16(x, y);
  uint32x4x2_t r;
  r.val[0] = simde_uint32x4_from_m128i(_mm_unpacklo_epi16(lo, hi));
  r.val[1] = simde_uint32x4_from_m128i(_mm_unpackhi_epi16(lo, hi));
  return r;
}
inline int32x4_t MaddS16(int16x8_t a, int16x8_t b) {
  return simde_int32x4_from_m128i(_mm_madd_epi16(detail::M(a), detail::M(b)));
}
inline uint16x8_t NarrowSatU32(uint32x4_t lo, uint32x4_t hi) {
  // min(v, 65535) - 32768 fits the signed pack; the bias comes back by xor.
  const __m128i cap = _mm_set1_epi32(65535), bias = _mm_set1_epi32(32768);
  const __m128i sign = _mm_set1_epi32((int)0x80000000u);
  auto clamp = [&](__m128i v) {
    // unsigned v > 65535 by the signed compare of v ^ 2^31
    const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(v, sign), _mm_xor_si128(cap, sign));
    return _mm_sub_epi32(_mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, cap)), bias);
  };
  const __m128i p = _mm_packs_epi32(clamp(detail::M(lo)), clamp(detail::M(hi)));
  return simde_uint16x8_from_m128i(_mm_xor_si128(p, _mm_set1_epi16((short)0x8000)));
}
inline uint16x8_t NarrowU32(uint32x4_t lo, uint32x4_t hi) {
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i p = _mm_packs_epi32(_mm_sub_epi32(detail::M(lo), bias), _mm_sub_epi32(detail::M(hi), bias));
  return simde_uint16x8_from_m128i(_mm_xor_si128(p, _mm_set1_epi16((short)0x8000)));
}
inline void Transpose8x8U16(uint16x8_t* r) {
  __m128i a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi16(detail::M(r[2 * i]), detail::M(r[2 * i + 1]));
    a[2 * i + 1] = _mm_unpackhi_epi16(detail::M(r[2 * i]), detail::M(r[2 * i + 1]));
  }
  // a[2i + h]: rows 2i, 2i + 1 interleaved, columns 4h .. 4h + 3
  for (int i = 0; i < 2; ++i)
    for (int h = 0; h < 2; ++h) {
      b[4 * i + 2 * h] = _mm_unpacklo_epi32(a[4 * i + h], a[4 * i + 2 + h]);
      b[4 * i + 2 * h + 1] = _mm_unpackhi_epi32(a[4 * i + h], a[4 * i + 2 + h]);
    }
  // b[4i + c']: rows 4i .. 4i + 3 of columns 2c', 2c' + 1
  for (int c = 0; c < 4; ++c) {
    r[2 * c] = simde_uint16x8_from_m128i(_mm_unpacklo_epi64(b[c], b[4 + c]));
    r[2 * c + 1] = simde_uint16x8_from_m128i(_mm_unpackhi_epi64(b[c], b[4 + c]));
  }
}
inline uint32x4x2_t AddlU16x3(uint16x8_t a, uint16x8_t b, uint16x8_t c) {
  const __m128i x = detail::M(a), y = detail::M(b), z = detail::M(c), zero = _mm_setzero_si128();
  uint32x4x2_t r;
  r.val[0] = simde_uint32x4_from_m128i(_mm_add_epi32(
      _mm_add_epi32(_mm_unpacklo_epi16(x, zero), _mm_unpacklo_epi16(y, zero)), _mm_unpacklo_epi16(z, zero)));
  r.val[1] = simde_uint32x4_from_m128i(_mm_add_epi32(
      _mm_add_epi32(_mm_unpackhi_epi16(x, zero), _mm_unpackhi_epi16(y, zero)), _mm_unpackhi_epi16(z, zero)));
  return r;
}
inline uint32x4_t DivU32By3(uint32x4_t v) {
  return simde_uint32x4_from_m128i(detail::MulShift33(detail::M(v), 0xAAAAAAABu));
}
inline uint32x4_t DivU32By9(uint32x4_t v) {
  return simde_uint32x4_from_m128i(detail::MulShift33(detail::M(v), 0x38E38E39u));
}
inline uint16x8_t HalfSquareSat(uint16x8_t a) {
  // (a * a) >> 1 is below 65536 exactly when the high half of the product
  // is 0 or 1; then it is (high << 15) | (low >> 1).
  const __m128i x = detail::M(a);
  const __m128i lo = _mm_mullo_epi16(x, x), hi = _mm_mulhi_epu16(x, x);
  const __m128i fits = _mm_cmpeq_epi16(_mm_srli_epi16(hi, 1), _mm_setzero_si128());
  const __m128i v = _mm_or_si128(_mm_slli_epi16(hi, 15), _mm_srli_epi16(lo, 1));
  return simde_uint16x8_from_m128i(_mm_or_si128(_mm_and_si128(fits, v), _mm_andnot_si128(fits, _mm_set1_epi16(-1))));
}
inline uint16x8_t SquareShrSat(uint16x8_t a, int shift) {
  // The same with a shift held in a register; a shift of 16 clears.
  const __m128i x = detail::M(a);
  const __m128i lo = _mm_mullo_epi16(x, x), hi = _mm_mulhi_epu16(x, x);
  const __m128i s = _mm_cvtsi32_si128(shift), up = _mm_cvtsi32_si128(16 - shift);
  const __m128i fits = _mm_cmpeq_epi16(_mm_srl_epi16(hi, s), _mm_setzero_si128());
  const __m128i v = _mm_or_si128(_mm_sll_epi16(hi, up), _mm_srl_epi16(lo, s));
  return simde_uint16x8_from_m128i(_mm_or_si128(_mm_and_si128(fits, v), _mm_andnot_si128(fits, _mm_set1_epi16(-1))));
}
inline uint16x8_t MulShr15(uint16x8_t a, uint16x8_t b) {
  const __m128i x = detail::M(a), y = detail::M(b);
  return simde_uint16x8_from_m128i(
      _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(x, y), 1), _mm_srli_epi16(_mm_mullo_epi16(x, y), 15)));
}
inline uint16x8_t Pow2(uint16x8_t e) {
  // 2^e as a float from its exponent bits, converted back (exact below 2^15).
  const __m128i x = detail::M(e), zero = _mm_setzero_si128(), bias = _mm_set1_epi32(127);
  const __m128i lo = _mm_slli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(x, zero), bias), 23);
  const __m128i hi = _mm_slli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(x, zero), bias), 23);
  return simde_uint16x8_from_m128i(_mm_packs_epi32(_mm_cvttps_epi32(_mm_castsi128_ps(lo)),
                                                   _mm_cvttps_epi32(_mm_castsi128_ps(hi))));
}

#endif

}  // namespace neon_widen
}  // namespace fuse
