// Rounding, 3x3 matrix and small numeric helpers of the panorama library.
// The rounding functions are part of the results of the resize, ORB,
// rigid-transform and projection code: their treatment of halves is binding.
#pragma once

#include "panorama/pano_types.h"

// Float/double to 32-bit integer by truncation toward zero, saturating at the
// 32-bit range; NaN gives 0.
pxInt32 kwSatTrunc(pxFloat64 value);
inline pxInt32 px_sat_trunc(pxFloat64 value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<pxInt32>(value);
}

// Nearest integer, exact halves to the even neighbour.
pxInt32 kwRound(pxFloat64 value);
pxInt32 kwFloor(pxFloat64 value);
pxInt32 kwCeil(pxFloat64 value);
// As kwRound, computed in single precision.
pxInt32 kwRound_o1(pxFloat32 value);
inline pxInt32 px_round_o1(pxFloat32 value) {
  const pxInt32 a = px_sat_trunc(value);
  const float d = value - static_cast<float>(a);
  if ((d == 0.5f || d == -0.5f) && (a & 1) == 0) return a;
  // The sum is rounded to single precision before the truncation.
  const float s = value > 0.0f ? value + 0.5f : value - 0.5f;
  return px_sat_trunc(s);
}

// 3x3 inverse (adjugate times 1/det); false and nine zeros when det is 0.
pxBool kwInvertLU_3x3(pxFloat64* dstdata, const pxFloat64* srcdata);
pxBool kwInvertLU_3x3_f32(pxFloat64* dstdata, const pxFloat64* srcdata);

pxBool kwMatMul_F64_3x3(const pxFloat64* src1, const pxFloat64* src2, pxFloat64* dst);
pxBool kwMatMul_F32_3x3(const pxFloat32* src1, const pxFloat32* src2, pxFloat32* dst);
pxBool kwScaleMat_F64(const pxFloat64* src, pxInt32 rows, pxInt32 cols, pxInt32 channels,
                      pxFloat64 scale, pxFloat64* dst);
pxBool kwScaleMat_F32_3x3(const pxFloat32* src, pxFloat32 scale, pxFloat32* dst);
void kwTrandpose_F64(const pxFloat64* src, pxFloat64* dst, pxInt32 src_rows, pxInt32 src_cols);
void kwTrandpose_F32(const pxFloat32* src, pxFloat32* dst, pxInt32 src_rows, pxInt32 src_cols);

// Block fill and copy in 64-byte vector blocks, then the tail.
void kw_memset(void* dst, pxUInt8 val, pxUInt32 len);
void kw_memcpy(void* dst, const void* src, pxUInt32 len);
void kw_memcpy_8(void* dst, const void* src);

pxFloat32 InvSqrt(pxFloat32 x);
pxUInt8* kwAlignPtr(pxUInt8* ptr, pxInt32 n);
pxInt32 kwAlignSize(pxInt32 sz, pxInt32 n);
pxFloat64 kwHypot(pxFloat64 a, pxFloat64 b);
pxFloat32 kwHypot_f32(pxFloat32 a, pxFloat32 b);
void kwSwap_int(pxInt32* left, pxInt32* right);
void kwSwap_double(pxFloat64* left, pxFloat64* right);

// Multiply-with-carry generator: one step, low 32 bits of the new state.
unsigned int kwRNG_RandInt(pxUInt64* rng);
unsigned int kwRNG_next(pxUInt64* rng);
