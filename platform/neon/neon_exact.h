// Bit-exact forms of the NEON instructions whose portable (SIMDe) versions
// differ from the ARM ones: the single-precision reciprocal estimate
// (FRECPE), the reciprocal step (FRECPS, 2 - a * b with one rounding) and the
// saturating float-to-integer conversions (FCVTZS / FCVTZU: not a number
// gives 0, values beyond the range the nearest limit).
//
// fuse::neon_exact::Vrecpeq and friends are the vector operations: the
// native instructions on ARM; on x86 an SSE2 form for the common inputs
// that hands any other vector to the lane-by-lane emulation. The
// scalar emulations (RecipEstimate, RecipStep, ...) are compiled everywhere
// so that a test under an ARM emulator can hold them against the hardware.
//
// The emulation follows the AArch64 behaviour with the Linux default
// control register: round to nearest, denormals kept (no flush to zero),
// NaNs propagated quietened (not the default NaN).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/neon/neon.h"

namespace fuse {
namespace neon_exact {

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
inline float Float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

inline bool IsNaNBits(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu); }
inline bool IsSignallingBits(uint32_t u) { return IsNaNBits(u) && !(u & 0x00400000u); }

// Reciprocal of scaled / 512 in [0.5, 1) for scaled = 256 | i, rounded to
// nearest, as r / 256: the 256 estimates, worked out once instead of one
// division per lane.
struct RecipTable {
  std::array<uint16_t, 256> r{};
  constexpr RecipTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t a = (256u | i) * 2 + 1;
      r[i] = static_cast<uint16_t>(((1u << 19) / a + 1) / 2);
    }
  }
};
inline constexpr RecipTable kRecipTable{};

// Reciprocal estimate: 8 significant bits, 1.0 gives 511/512.
inline uint32_t RecipEstimateBits(uint32_t op) {
  const uint32_t sign = op & 0x80000000u;
  const uint32_t exp = (op >> 23) & 0xFFu;
  const uint32_t frac = op & 0x007FFFFFu;
  if (exp == 0xFFu) return frac ? (op | 0x00400000u) : sign;  // NaN quietened; inf -> 0
  if (exp == 0 && (frac & 0x00600000u) == 0) return sign | 0x7F800000u;  // 0 or below 2^-128
  const uint64_t mask52 = (1ULL << 52) - 1;
  uint64_t fraction = (uint64_t)frac << 29;
  int e = (int)exp;
  if (e == 0) {
    if (((fraction >> 51) & 1) == 0) {
      e = -1;
      fraction = (fraction << 2) & mask52;
    } else {
      fraction = (fraction << 1) & mask52;
    }
  }
  const uint32_t r = kRecipTable.r[(uint32_t)((fraction >> 44) & 0xFFu)];
  int resultExp = 253 - e;
  uint64_t f = (uint64_t)(r & 0xFFu) << 44;
  if (resultExp == 0) {
    f = (1ULL << 51) | (f >> 1);
  } else if (resultExp == -1) {
    f = (1ULL << 50) | (f >> 2);
    resultExp = 0;
  }
  return sign | ((uint32_t)resultExp << 23) | (uint32_t)(f >> 29);
}

// Reciprocal step 2 - a * b, fused; infinity times zero gives 2.
inline uint32_t RecipStepBits(uint32_t a, uint32_t b) {
  const uint32_t na = a ^ 0x80000000u;
  if (IsSignallingBits(na)) return na | 0x00400000u;
  if (IsSignallingBits(b)) return b | 0x00400000u;
  if (IsNaNBits(na)) return na;
  if (IsNaNBits(b)) return b;
  const bool infA = (na & 0x7FFFFFFFu) == 0x7F800000u, infB = (b & 0x7FFFFFFFu) == 0x7F800000u;
  const bool zeroA = (na & 0x7FFFFFFFu) == 0, zeroB = (b & 0x7FFFFFFFu) == 0;
  if ((infA && zeroB) || (zeroA && infB)) return 0x40000000u;
  return Bits(std::fma(Float(na), Float(b), 2.0f));
}

inline int32_t CvtS32(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}
inline uint32_t CvtU32(float v) {
  if (v != v || v <= 0.0f) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return (uint32_t)v;
}

inline float RecipEstimate(float v) { return Float(RecipEstimateBits(Bits(v))); }
inline float RecipStep(float a, float b) { return Float(RecipStepBits(Bits(a), Bits(b))); }

#if FUSE_NATIVE_NEON
inline float32x4_t Vrecpeq(float32x4_t v) { return vrecpeq_f32(v); }
inline float32x4_t Vrecpsq(float32x4_t a, float32x4_t b) { return vrecpsq_f32(a, b); }
inline int32x4_t VcvtqS32(float32x4_t v) { return vcvtq_s32_f32(v); }
inline uint32x4_t VcvtqU32(float32x4_t v) { return vcvtq_u32_f32(v); }
#else
// Lane by lane through the scalar emulation.
template <typename Out, typename Op>
inline void Lanes(float32x4_t v, Out* out, Op op) {
  float l[4];
  vst1q_f32(l, v);
  for (int i = 0; i < 4; ++i) out[i] = op(l[i]);
}
inline float32x4_t VrecpeqLanes(float32x4_t v) {
  float o[4];
  Lanes(v, o, RecipEstimate);
  return vld1q_f32(o);
}
inline float32x4_t VrecpsqLanes(float32x4_t a, float32x4_t b) {
  float la[4], lb[4];
  vst1q_f32(la, a);
  vst1q_f32(lb, b);
  for (int i = 0; i < 4; ++i) la[i] = RecipStep(la[i], lb[i]);
  return vld1q_f32(la);
}

#if defined(__SSE2__)
// The estimate's fraction bits, (r & 0xFF) << 15, by the input's leading
// fraction byte.
struct RecipFractionTable {
  std::array<uint32_t, 256> f{};
  constexpr RecipFractionTable() {
    for (uint32_t i = 0; i < 256; ++i) f[i] = (uint32_t)(kRecipTable.r[i] & 0xFFu) << 15;
  }
};
inline constexpr RecipFractionTable kRecipFraction{};

// Four lanes at once when every lane has a biased exponent of 1 to 252 (a
// normal input whose estimate is normal): sign, exponent 253 - e and the
// table's fraction, as the scalar form builds them. Any other lane sends
// the vector through the scalar form.
inline float32x4_t Vrecpeq(float32x4_t v) {
  const __m128i u = _mm_castps_si128(simde_float32x4_to_m128(v));
  const __m128i e = _mm_and_si128(_mm_srli_epi32(u, 23), _mm_set1_epi32(0xFF));
  const __m128i e1 = _mm_sub_epi32(e, _mm_set1_epi32(1));
  const __m128i special = _mm_or_si128(_mm_cmplt_epi32(e1, _mm_setzero_si128()),
                                       _mm_cmpgt_epi32(e1, _mm_set1_epi32(251)));
  if (_mm_movemask_epi8(special) != 0) return VrecpeqLanes(v);
  alignas(16) uint32_t idx[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(idx),
                  _mm_and_si128(_mm_srli_epi32(u, 15), _mm_set1_epi32(0xFF)));
  const __m128i frac = _mm_set_epi32((int)kRecipFraction.f[idx[3]], (int)kRecipFraction.f[idx[2]],
                                     (int)kRecipFraction.f[idx[1]], (int)kRecipFraction.f[idx[0]]);
  const __m128i exp = _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(253), e), 23);
  const __m128i sign = _mm_and_si128(u, _mm_set1_epi32((int)0x80000000u));
  return simde_float32x4_from_m128(_mm_castsi128_ps(_mm_or_si128(_mm_or_si128(sign, exp), frac)));
}

// 2 - a * b with one rounding: the product of two floats is exact in double,
// and for |a * b| in [1/4, 4] so is 2 minus it (at most 52 significant
// bits), so rounding that double to float is the fused operation's single
// rounding. Lanes outside that range (not-a-number, infinities, zeros and
// the rest) send the vector through the scalar form.
inline float32x4_t Vrecpsq(float32x4_t a, float32x4_t b) {
  const __m128 fa = simde_float32x4_to_m128(a), fb = simde_float32x4_to_m128(b);
  const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(fa), _mm_cvtps_pd(fb));
  const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(fa, fa)), _mm_cvtps_pd(_mm_movehl_ps(fb, fb)));
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  const __m128d quarter = _mm_set1_pd(0.25), four = _mm_set1_pd(4.0);
  const __m128d alo = _mm_and_pd(lo, absMask), ahi = _mm_and_pd(hi, absMask);
  const __m128d inLo = _mm_and_pd(_mm_cmpge_pd(alo, quarter), _mm_cmple_pd(alo, four));
  const __m128d inHi = _mm_and_pd(_mm_cmpge_pd(ahi, quarter), _mm_cmple_pd(ahi, four));
  if ((_mm_movemask_pd(inLo) & _mm_movemask_pd(inHi)) != 3) return VrecpsqLanes(a, b);
  const __m128d two = _mm_set1_pd(2.0);
  return simde_float32x4_from_m128(
      _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(two, lo)), _mm_cvtpd_ps(_mm_sub_pd(two, hi))));
}

// Truncation with the ARM saturation: not a number gives 0, values beyond
// the range the nearest limit (the SSE conversion gives 0x80000000 there).
inline int32x4_t VcvtqS32(float32x4_t v) {
  const __m128 f = simde_float32x4_to_m128(v);
  const __m128i high = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(2147483648.0f)));
  __m128i r = _mm_cvttps_epi32(f);
  r = _mm_or_si128(_mm_andnot_si128(high, r), _mm_and_si128(high, _mm_set1_epi32(INT32_MAX)));
  return simde_int32x4_from_m128i(_mm_and_si128(r, _mm_castps_si128(_mm_cmpord_ps(f, f))));
}
// Values from 2^31 are converted less 2^31 and get the top bit back; zero,
// negative values and not a number give 0, 2^32 and above all ones.
inline uint32x4_t VcvtqU32(float32x4_t v) {
  const __m128 f = simde_float32x4_to_m128(v);
  const __m128 top = _mm_cmpge_ps(f, _mm_set1_ps(2147483648.0f));
  const __m128i low = _mm_cvttps_epi32(_mm_sub_ps(f, _mm_and_ps(top, _mm_set1_ps(2147483648.0f))));
  __m128i r = _mm_xor_si128(low, _mm_slli_epi32(_mm_castps_si128(top), 31));
  r = _mm_and_si128(r, _mm_castps_si128(_mm_cmpgt_ps(f, _mm_setzero_ps())));
  r = _mm_or_si128(r, _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(4294967296.0f))));
  return simde_uint32x4_from_m128i(r);
}
#else
inline float32x4_t Vrecpeq(float32x4_t v) { return VrecpeqLanes(v); }
inline float32x4_t Vrecpsq(float32x4_t a, float32x4_t b) { return VrecpsqLanes(a, b); }
inline int32x4_t VcvtqS32(float32x4_t v) {
  int32_t o[4];
  Lanes(v, o, CvtS32);
  return vld1q_s32(o);
}
inline uint32x4_t VcvtqU32(float32x4_t v) {
  uint32_t o[4];
  Lanes(v, o, CvtU32);
  return vld1q_u32(o);
}
#endif  // __SSE2__
#endif  // FUSE_NATIVE_NEON

}  // namespace neon_exact
}  // namespace fuse
