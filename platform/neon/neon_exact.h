// Bit-exact forms of the NEON instructions whose portable (SIMDe) versions
// differ from the ARM ones: the single-precision reciprocal estimate
// (FRECPE), the reciprocal step (FRECPS, 2 - a * b with one rounding) and the
// saturating float-to-integer conversions (FCVTZS / FCVTZU: not a number
// gives 0, values beyond the range the nearest limit).
//
// fuse::neon_exact::Vrecpeq and friends are the vector operations: the
// native instructions on ARM, the lane-by-lane emulation elsewhere. The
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
inline float32x4_t Vrecpeq(float32x4_t v) {
  float o[4];
  Lanes(v, o, RecipEstimate);
  return vld1q_f32(o);
}
inline float32x4_t Vrecpsq(float32x4_t a, float32x4_t b) {
  float la[4], lb[4];
  vst1q_f32(la, a);
  vst1q_f32(lb, b);
  for (int i = 0; i < 4; ++i) la[i] = RecipStep(la[i], lb[i]);
  return vld1q_f32(la);
}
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
#endif

}  // namespace neon_exact
}  // namespace fuse
