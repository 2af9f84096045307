/*
 * Rounds doubles to 32-bit integers, inverts, multiplies, scales and transposes small row-major
 * matrices, fills and copies byte blocks, and supplies alignment, hypotenuse and random-step
 * helpers. Rounding is layered: floor and ceiling correct the result of kwRound, which itself
 * relies on the saturating truncation. The 3x3 inverse and products build their result in a local
 * array before writing it out. Nothing here keeps state between calls; the generator's state
 * belongs to the caller.
 */
#include "panorama/pano_math.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/neon/neon.h"

pxInt32 kwSatTrunc(pxFloat64 value) { return px_sat_trunc(value); }

pxInt32 kwRound(pxFloat64 value) {
  double ip = 0.0;
  const double fr = std::modf(value, &ip);
  // A half whose integer part is even stays there: 2.5 gives 2 and -2.5 gives -2. With an odd part
  // the half is pushed away from zero below, so 3.5 becomes 4.0 and gives 4.
  if ((fr == 0.5 || fr == -0.5) && (kwSatTrunc(ip) & 1) == 0) return kwSatTrunc(ip);
  return value >= 0.0 ? kwSatTrunc(value + 0.5) : kwSatTrunc(value - 0.5);
}

pxInt32 kwFloor(pxFloat64 value) {
  const pxInt32 r = kwRound(value);
  // A negative difference means that rounding went up past the value: 2.7 rounds to 3, the
  // difference is -0.3, and the result steps back to 2. For -2.5 rounding gives -2, so the floor
  // is -3.
  const float d = static_cast<float>(value - static_cast<double>(r));
  return d < 0.0f ? r - 1 : r;
}

pxInt32 kwCeil(pxFloat64 value) {
  const pxInt32 r = kwRound(value);
  // The mirror of kwFloor: 2.3 rounds to 2, which lies below the value, so 1 is added.
  const float d = static_cast<float>(static_cast<double>(r) - value);
  return d < 0.0f ? r + 1 : r;
}

pxInt32 kwRound_o1(pxFloat32 value) { return px_round_o1(value); }

namespace {

pxBool InvertAdjugate3x3(pxFloat64* dst, const pxFloat64* m) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  // The determinant is expanded along the first row, reusing the three cofactors that also form
  // the first column of the adjugate.
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // Only an exact zero is treated as singular; a tiny determinant still goes on and gives very
  // large entries.
  if (det == 0.0) {
    for (int i = 0; i < 9; ++i) dst[i] = 0.0;
    return 0;
  }
  const double k = 1.0 / det;
  // All nine entries are formed before dst is written, so dst may be the same array as m.
  const double r[9] = {c00, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                       c01, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                       c02, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  for (int i = 0; i < 9; ++i) dst[i] = r[i] * k;
  return 1;
}

}  // namespace

pxBool kwInvertLU_3x3(pxFloat64* dstdata, const pxFloat64* srcdata) {
  return InvertAdjugate3x3(dstdata, srcdata);
}

pxBool kwInvertLU_3x3_f32(pxFloat64* dstdata, const pxFloat64* srcdata) {
  return InvertAdjugate3x3(dstdata, srcdata);
}

pxBool kwMatMul_F64_3x3(const pxFloat64* src1, const pxFloat64* src2, pxFloat64* dst) {
  double r[9];
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      // The middle product is rounded first, then the first and the third are fused onto it.
      // Changing this order can change the last bits of the result.
      double t = src1[i * 3 + 1] * src2[3 + c];
      t = std::fma(src1[i * 3 + 0], src2[c], t);
      r[i * 3 + c] = std::fma(src1[i * 3 + 2], src2[6 + c], t);
    }
  }
  // Copying at the end lets dst be either of the sources.
  std::memcpy(dst, r, sizeof(r));
  return 1;
}

pxBool kwMatMul_F32_3x3(const pxFloat32* src1, const pxFloat32* src2, pxFloat32* dst) {
  float r[9];
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      float t = src1[i * 3 + 1] * src2[3 + c];
      t = std::fmaf(src1[i * 3 + 0], src2[c], t);
      r[i * 3 + c] = std::fmaf(src1[i * 3 + 2], src2[6 + c], t);
    }
  }
  std::memcpy(dst, r, sizeof(r));
  return 1;
}

pxBool kwScaleMat_F64(const pxFloat64* src, pxInt32 rows, pxInt32 cols, pxInt32 channels,
                      pxFloat64 scale, pxFloat64* dst) {
  // More than one channel is refused, with dst left untouched.
  if (channels != 1) return 0;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i] * scale;
  return 1;
}

pxBool kwScaleMat_F32_3x3(const pxFloat32* src, pxFloat32 scale, pxFloat32* dst) {
  for (int i = 0; i < 9; ++i) dst[i] = src[i] * scale;
  return 1;
}

void kwTrandpose_F64(const pxFloat64* src, pxFloat64* dst, pxInt32 src_rows, pxInt32 src_cols) {
  // Element (i, j) moves to (j, i) of a matrix with src_rows columns: in a 2 x 3 source, index 2
  // (row 0, column 2) goes to index 4. The buffers must not overlap, as writes do not follow the
  // reading order.
  for (int i = 0; i < src_rows; ++i)
    for (int j = 0; j < src_cols; ++j) dst[j * src_rows + i] = src[i * src_cols + j];
}

void kwTrandpose_F32(const pxFloat32* src, pxFloat32* dst, pxInt32 src_rows, pxInt32 src_cols) {
  for (int i = 0; i < src_rows; ++i)
    for (int j = 0; j < src_cols; ++j) dst[j * src_rows + i] = src[i * src_cols + j];
}

void kw_memset(void* dst, pxUInt8 val, pxUInt32 len) {
  auto* d = static_cast<uint8_t*>(dst);
  const uint8x16_t v = vdupq_n_u8(val);
  const pxUInt32 blocks = len / 64;
  for (pxUInt32 b = 0; b < blocks; ++b, d += 64) {
    vst1q_u8(d, v);
    vst1q_u8(d + 16, v);
    vst1q_u8(d + 32, v);
    vst1q_u8(d + 48, v);
  }
  // The loop has moved d past the whole blocks, so only the remainder is left: for len 150, two
  // blocks and 22 bytes.
  std::memset(d, val, len % 64);
}

void kw_memcpy(void* dst, const void* src, pxUInt32 len) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  const pxUInt32 blocks = len / 64;
  for (pxUInt32 b = 0; b < blocks; ++b, d += 64, s += 64) {
    const uint8x16_t a0 = vld1q_u8(s), a1 = vld1q_u8(s + 16);
    const uint8x16_t a2 = vld1q_u8(s + 32), a3 = vld1q_u8(s + 48);
    vst1q_u8(d, a0);
    vst1q_u8(d + 16, a1);
    vst1q_u8(d + 32, a2);
    vst1q_u8(d + 48, a3);
  }
  std::memcpy(d, s, len % 64);
}

void kw_memcpy_8(void* dst, const void* src) { std::memcpy(dst, src, 8); }

pxFloat32 InvSqrt(pxFloat32 x) {
  int32_t bits;
  std::memcpy(&bits, &x, 4);
  // Shifting the float's bits halves its exponent and the subtraction negates it, which gives a
  // first guess at 1/sqrt(x). x must be positive.
  const int32_t i = 0x5F3759DF - (bits >> 1);
  float y;
  std::memcpy(&y, &i, 4);
  // One Newton step, y (1.5 - 0.5 x y y), sharpens the guess.
  return y * std::fmaf(-y, (0.5f * x) * y, 1.5f);
}

pxUInt8* kwAlignPtr(pxUInt8* ptr, pxInt32 n) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  // For a power of two n, -n has all bits set except the low ones, so the mask rounds down after n
  // - 1 was added: address 13 with n = 8 gives 20, then 16. An aligned address stays as it is.
  const uintptr_t mask = static_cast<uintptr_t>(-static_cast<intptr_t>(n));
  return reinterpret_cast<pxUInt8*>((p + static_cast<uintptr_t>(n) - 1) & mask);
}

pxInt32 kwAlignSize(pxInt32 sz, pxInt32 n) { return (sz + n - 1) & -n; }

pxFloat64 kwHypot(pxFloat64 a, pxFloat64 b) {
  a = std::fabs(a);
  b = std::fabs(b);
  // Dividing by the larger side keeps the ratio at most 1, so its square cannot overflow. For 3
  // and 4 the ratio is 0.75 and the result 4 x 1.25 = 5. Two zeros skip both divisions.
  if (a > b) {
    const double r = b / a;
    return a * std::sqrt(std::fma(r, r, 1.0));
  }
  if (b > 0.0) {
    const double r = a / b;
    return b * std::sqrt(std::fma(r, r, 1.0));
  }
  return 0.0;
}

pxFloat32 kwHypot_f32(pxFloat32 a, pxFloat32 b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a > b) {
    const float r = b / a;
    return a * std::sqrt(std::fmaf(r, r, 1.0f));
  }
  if (b > 0.0f) {
    const float r = a / b;
    return b * std::sqrt(std::fmaf(r, r, 1.0f));
  }
  return 0.0f;
}

void kwSwap_int(pxInt32* left, pxInt32* right) {
  const pxInt32 t = *left;
  *left = *right;
  *right = t;
}

void kwSwap_double(pxFloat64* left, pxFloat64* right) {
  const pxFloat64 t = *left;
  *left = *right;
  *right = t;
}

unsigned int kwRNG_next(pxUInt64* rng) {
  // The low half is multiplied and the high half added as the carry; the sum cannot exceed 64
  // bits. State 1 becomes 4164903690, while state 0 stays 0 forever, so the seed must not be 0.
  const pxUInt64 s = (*rng & 0xFFFFFFFFull) * 4164903690ull + (*rng >> 32);
  *rng = s;
  return static_cast<unsigned int>(s);
}

unsigned int kwRNG_RandInt(pxUInt64* rng) { return kwRNG_next(rng); }
