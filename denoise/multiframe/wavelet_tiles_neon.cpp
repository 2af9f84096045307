// Vector forms of the 16-bit 8x8 tile kernels and block-line row helpers.
// Sums are formed in 32-bit lanes from the widened samples, so they carry
// exactly the plain kernels' integer arithmetic; results keep their low 16
// bits as the plain stores do.
#include "denoise/multiframe/wavelet_tiles.h"
#include "platform/neon/neon.h"

namespace fuse_wavelet {
namespace {

// s / 2 truncated toward zero: add the sign bit, then shift.
inline int32x4_t HalfToZero(int32x4_t s) {
  // The unsigned view makes the shift by 31 give the bare sign bit, 0 or 1; a signed shift would
  // give -1 for negatives. For s = -3 the sum is -2 and the result -1, as in C++ division, where a
  // shift alone would give -2.
  uint32x4_t u = vreinterpretq_u32_s32(s);
  u = vsraq_n_u32(u, u, 31);
  return vshrq_n_s32(vreinterpretq_s32_u32(u), 1);
}

// One forward 2x2 step on cells with top row a, b and bottom row c, d.
struct Quad {
  // Lane k of all four members belongs to the same 2x2 cell: low is the half sum, x left minus
  // right, y upper minus lower, d the diagonal difference.
  int16x4_t low, x, y, d;
};

// Four 16-bit samples can sum past the 16-bit range, hence the widening. The row sums p, q and row
// differences m, n are each used twice. A cell 1, 2 over 3, 4 gives p = 3, q = 7, m = n = -1, so
// low = 5, x = -1, y = -2, d = 0.
inline Quad ForwardCells(int16x4_t a16, int16x4_t b16, int16x4_t c16, int16x4_t d16) {
  int32x4_t a = vmovl_s16(a16), b = vmovl_s16(b16), c = vmovl_s16(c16), d = vmovl_s16(d16);
  int32x4_t p = vaddq_s32(a, b), m = vsubq_s32(a, b);
  int32x4_t q = vaddq_s32(c, d), n = vsubq_s32(c, d);
  Quad r;
  // The narrowing move drops the high half without saturating, which matches the (T) cast of
  // ForwardStep even for results outside 16 bits.
  r.low = vmovn_s32(HalfToZero(vaddq_s32(p, q)));
  r.x = vmovn_s32(HalfToZero(vaddq_s32(m, n)));
  r.y = vmovn_s32(HalfToZero(vsubq_s32(p, q)));
  r.d = vmovn_s32(HalfToZero(vsubq_s32(m, n)));
  return r;
}

// The four sums s0..s3 + 1 of the inverse step from L, X (left minus right),
// Y (upper minus lower), D.
struct Sums {
  // The members hold the bare sums. The rounding 1 is left to the callers: level 1 adds it before
  // the truncating halving, level 0 gets it from the rounding shift.
  int32x4_t s0, s1, s2, s3;
};

// a and b are the left-plus-right parts of the upper and lower row, c and e the matching
// differences: s2 = L - Y + X - D is b + e, and s3 = L - Y - X + D is b - e.
inline Sums InverseSums(int16x4_t l16, int16x4_t x16, int16x4_t y16, int16x4_t d16) {
  int32x4_t l = vmovl_s16(l16), x = vmovl_s16(x16), y = vmovl_s16(y16), d = vmovl_s16(d16);
  int32x4_t a = vaddq_s32(l, y), b = vsubq_s32(l, y);
  int32x4_t c = vaddq_s32(x, d), e = vsubq_s32(x, d);
  Sums s;
  s.s0 = vaddq_s32(a, c);
  s.s1 = vsubq_s32(a, c);
  s.s2 = vaddq_s32(b, e);
  s.s3 = vsubq_s32(b, e);
  return s;
}

// Only the specialisations for 1 to 4 channels have a body, so the callers must test n first. Each
// turns 8 N interleaved samples into one 8-sample row per channel. Channel rows lie 64 samples
// apart because a channel's block takes 64; the other seven rows of each block are not touched.
template <int N>
void ScatterBlocks(const short* src, short* dst, int blocks);
template <int N>
void GatherBlocks(const short* src, short* dst, int blocks);

template <>
void ScatterBlocks<1>(const short* src, short* dst, int blocks) {
  for (int b = 0; b < blocks; ++b) vst1q_s16(dst + 64 * b, vld1q_s16(src + 8 * b));
}
template <>
void ScatterBlocks<2>(const short* src, short* dst, int blocks) {
  // The structured load splits c0 c1 c0 c1 ... into one vector per channel; a block of two
  // channels spans 128 samples.
  for (int b = 0; b < blocks; ++b) {
    int16x8x2_t v = vld2q_s16(src + 16 * b);
    short* o = dst + 128 * b;
    vst1q_s16(o, v.val[0]);
    vst1q_s16(o + 64, v.val[1]);
  }
}
template <>
void ScatterBlocks<3>(const short* src, short* dst, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    int16x8x3_t v = vld3q_s16(src + 24 * b);
    short* o = dst + 192 * b;
    vst1q_s16(o, v.val[0]);
    vst1q_s16(o + 64, v.val[1]);
    vst1q_s16(o + 128, v.val[2]);
  }
}
template <>
void ScatterBlocks<4>(const short* src, short* dst, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    int16x8x4_t v = vld4q_s16(src + 32 * b);
    short* o = dst + 256 * b;
    vst1q_s16(o, v.val[0]);
    vst1q_s16(o + 64, v.val[1]);
    vst1q_s16(o + 128, v.val[2]);
    vst1q_s16(o + 192, v.val[3]);
  }
}

// The inverse of ScatterBlocks: one 8-sample row per channel is read at distances of 64 and woven
// back into pixels by the structured store.
template <>
void GatherBlocks<1>(const short* src, short* dst, int blocks) {
  for (int b = 0; b < blocks; ++b) vst1q_s16(dst + 8 * b, vld1q_s16(src + 64 * b));
}
template <>
void GatherBlocks<2>(const short* src, short* dst, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    const short* i = src + 128 * b;
    int16x8x2_t v = {{vld1q_s16(i), vld1q_s16(i + 64)}};
    vst2q_s16(dst + 16 * b, v);
  }
}
template <>
void GatherBlocks<3>(const short* src, short* dst, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    const short* i = src + 192 * b;
    int16x8x3_t v = {{vld1q_s16(i), vld1q_s16(i + 64), vld1q_s16(i + 128)}};
    vst3q_s16(dst + 24 * b, v);
  }
}
template <>
void GatherBlocks<4>(const short* src, short* dst, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    const short* i = src + 256 * b;
    int16x8x4_t v = {{vld1q_s16(i), vld1q_s16(i + 64), vld1q_s16(i + 128), vld1q_s16(i + 192)}};
    vst4q_s16(dst + 32 * b, v);
  }
}

}  // namespace

// Same three steps as Forward<short>, each working on the low band left by the one before. Steps 1
// and 2 stay in registers, and the tile is written back once before step 3.
void ForwardTileVec(short* t) {
  int16x8_t r[8];
  for (int i = 0; i < 8; ++i) r[i] = vld1q_s16(t + 8 * i);
  // Step 1 on the whole tile: even / odd columns of each row pair.
  int16x8_t o[8];
  for (int i = 0; i < 4; ++i) {
    // Unzipping the two rows puts the even columns in val[0] and the odd ones in val[1], upper row
    // in the low half. The halves are therefore a and c, then b and d, of four neighbouring cells.
    int16x8x2_t ac_bd = vuzpq_s16(r[2 * i], r[2 * i + 1]);
    Quad q = ForwardCells(vget_low_s16(ac_bd.val[0]), vget_low_s16(ac_bd.val[1]),
                          vget_high_s16(ac_bd.val[0]), vget_high_s16(ac_bd.val[1]));
    // Low and x share the upper rows, y and d the lower ones, which is the quadrant layout of
    // ForwardStep.
    o[i] = vcombine_s16(q.low, q.x);
    o[4 + i] = vcombine_s16(q.y, q.d);
  }
  // Step 2 on the top-left 4x4: lanes are the cells (0,0) (0,1) (1,0) (1,1).
  int16x4x2_t ab = vuzp_s16(vget_low_s16(o[0]), vget_low_s16(o[2]));
  // Rows 0 and 2 are the upper rows of the cells, 1 and 3 the lower, so ab and cd pair them in
  // that order to keep the lanes aligned.
  int16x4x2_t cd = vuzp_s16(vget_low_s16(o[1]), vget_low_s16(o[3]));
  Quad q = ForwardCells(ab.val[0], ab.val[1], cd.val[0], cd.val[1]);
  // Zipping 32-bit units moves two samples at a time: low holds L00 L01 L10 L11, so top.val[0]
  // becomes L00 L01 X00 X01, row 0 of the 4x4 square, and top.val[1] row 1.
  int32x2x2_t top = vzip_s32(vreinterpret_s32_s16(q.low), vreinterpret_s32_s16(q.x));
  int32x2x2_t bottom = vzip_s32(vreinterpret_s32_s16(q.y), vreinterpret_s32_s16(q.d));
  // Only columns 0 to 3 are replaced; the high half keeps the x band of step 1.
  o[0] = vcombine_s16(vreinterpret_s16_s32(top.val[0]), vget_high_s16(o[0]));
  o[1] = vcombine_s16(vreinterpret_s16_s32(top.val[1]), vget_high_s16(o[1]));
  o[2] = vcombine_s16(vreinterpret_s16_s32(bottom.val[0]), vget_high_s16(o[2]));
  o[3] = vcombine_s16(vreinterpret_s16_s32(bottom.val[1]), vget_high_s16(o[3]));
  // The store has to come before step 3, which reads its four samples from memory.
  for (int i = 0; i < 8; ++i) vst1q_s16(t + 8 * i, o[i]);
  // Step 3: four samples.
  ForwardStep<2>(t);
}

// Touches only the top-left 4x4 square. Its 2x2 low band must already be rebuilt, and this step
// must run before InverseTileLevel0Vec, which takes the square as its own low band.
void InverseTileLevel1Vec(short* t) {
  int16x4_t q0 = vld1_s16(t), q1 = vld1_s16(t + 8), q2 = vld1_s16(t + 16), q3 = vld1_s16(t + 24);
  // Lanes are the cells (0,0) (0,1) (1,0) (1,1) of the 2x2 low band.
  int32x2x2_t lx = vzip_s32(vreinterpret_s32_s16(q0), vreinterpret_s32_s16(q1));
  int32x2x2_t yd = vzip_s32(vreinterpret_s32_s16(q2), vreinterpret_s32_s16(q3));
  Sums s = InverseSums(vreinterpret_s16_s32(lx.val[0]), vreinterpret_s16_s32(lx.val[1]),
                       vreinterpret_s16_s32(yd.val[0]), vreinterpret_s16_s32(yd.val[1]));
  // Adding 1 and truncating is not the rounding shift of level 0: a sum of -2 gives -1 / 2 = 0
  // here, but -1 >> 1 = -1 there. The two levels cannot swap their rounding.
  const int32x4_t one = vdupq_n_s32(1);
  int16x4_t s0 = vmovn_s32(HalfToZero(vaddq_s32(s.s0, one)));
  int16x4_t s1 = vmovn_s32(HalfToZero(vaddq_s32(s.s1, one)));
  int16x4_t s2 = vmovn_s32(HalfToZero(vaddq_s32(s.s2, one)));
  int16x4_t s3 = vmovn_s32(HalfToZero(vaddq_s32(s.s3, one)));
  // Zipping s0 with s1 restores left, right order. The first halves hold cells (0,0) and (0,1),
  // hence rows 0 and 1; the second halves give rows 2 and 3.
  int16x4x2_t even = vzip_s16(s0, s1), odd = vzip_s16(s2, s3);
  vst1_s16(t, even.val[0]);
  vst1_s16(t + 8, odd.val[0]);
  vst1_s16(t + 16, even.val[1]);
  vst1_s16(t + 24, odd.val[1]);
}

void InverseTileLevel0Vec(short* t) {
  int16x8_t r[8];
  // All rows are loaded before any store: the first pass writes rows 0 and 1, and row 1 is still
  // an input of the second.
  for (int i = 0; i < 8; ++i) r[i] = vld1q_s16(t + 8 * i);
  for (int i = 0; i < 4; ++i) {
    Sums s = InverseSums(vget_low_s16(r[i]), vget_high_s16(r[i]), vget_low_s16(r[4 + i]),
                         vget_high_s16(r[4 + i]));
    // (s + 1) >> 1 is the rounding shift.
    int16x4x2_t even = vzip_s16(vmovn_s32(vrshrq_n_s32(s.s0, 1)), vmovn_s32(vrshrq_n_s32(s.s1, 1)));
    int16x4x2_t odd = vzip_s16(vmovn_s32(vrshrq_n_s32(s.s2, 1)), vmovn_s32(vrshrq_n_s32(s.s3, 1)));
    vst1q_s16(t + 16 * i, vcombine_s16(even.val[0], even.val[1]));
    vst1q_s16(t + 16 * i + 8, vcombine_s16(odd.val[0], odd.val[1]));
  }
}

void ScatterRowVec(const short* src, short* dst, int count, int step, int n) {
  const int full = count > 0 ? count / 8 : 0;
  // The block loads take tightly packed pixels, so a step other than n goes to the plain row, as
  // do short rows. A count of 0 or less ends there too and writes nothing.
  if (step != n || n < 1 || n > 4 || full == 0) {
    ScatterRow(src, dst, count, step, n);
    return;
  }
  switch (n) {
    case 1:
      ScatterBlocks<1>(src, dst, full);
      break;
    case 2:
      ScatterBlocks<2>(src, dst, full);
      break;
    case 3:
      ScatterBlocks<3>(src, dst, full);
      break;
    default:
      ScatterBlocks<4>(src, dst, full);
      break;
  }
  // The plain row finishes the partial block and its padding. With count = 19, full is 2: pixels
  // 16 to 18 go to the third block and columns 3 to 7 repeat pixel 18. With a multiple of 8 the
  // remaining count is 0 and nothing is written.
  ScatterRow(src + 8 * full * step, dst + 64 * full * n, count - 8 * full, step, n);
}

// Mirror of ScatterRowVec, but with n before step in the argument list. Where they differ,
// GatherRow writes the smaller number of channels.
void GatherRowVec(const short* src, short* dst, int count, int n, int step) {
  const int full = count > 0 ? count / 8 : 0;
  if (step != n || n < 1 || n > 4 || full == 0) {
    GatherRow(src, dst, count, n, step);
    return;
  }
  switch (n) {
    case 1:
      GatherBlocks<1>(src, dst, full);
      break;
    case 2:
      GatherBlocks<2>(src, dst, full);
      break;
    case 3:
      GatherBlocks<3>(src, dst, full);
      break;
    default:
      GatherBlocks<4>(src, dst, full);
      break;
  }
  GatherRow(src + 64 * full * n, dst + 8 * full * step, count - 8 * full, n, step);
}

void ChromaToBlockRowVec(const unsigned char* chroma, short* dst, int count) {
  const int full = count > 0 ? count / 8 : 0;
  // 2 (U - 128) is computed as 2 U - 256, so bytes 0 and 255 become -256 and 254 and no 16-bit
  // lane overflows.
  const int16x8_t bias = vdupq_n_s16(256);
  for (int b = 0; b < full; ++b) {
    // U, V pairs as 16-bit lanes (little-endian): U the low byte.
    uint16x8_t uv = vreinterpretq_u16_u8(vld1q_u8(chroma + 16 * b));
    int16x8_t u = vreinterpretq_s16_u16(vshlq_n_u16(vandq_u16(uv, vdupq_n_u16(0xff)), 1));
    int16x8_t v = vreinterpretq_s16_u16(vshlq_n_u16(vshrq_n_u16(uv, 8), 1));
    short* o = dst + 128 * b;
    vst1q_s16(o, vsubq_s16(u, bias));
    vst1q_s16(o + 64, vsubq_s16(v, bias));
  }
  ChromaToBlockRow(chroma + 16 * full, dst + 128 * full, count - 8 * full);
}

void BlockRowToChromaVec(const short* src, unsigned char* dst, int count) {
  const int full = count > 0 ? count / 8 : 0;
  const int16x8_t bias = vdupq_n_s16(257);
  for (int b = 0; b < full; ++b) {
    const short* i = src + 128 * b;
    // (v + 257) >> 1 with saturation at both ends gives the clamps.
    uint8x8_t u = vqshrun_n_s16(vqaddq_s16(vld1q_s16(i), bias), 1);
    // The saturating add keeps large inputs from wrapping, and the narrowing clamps to 0..255. 254
    // gives 511 >> 1 = 255, 255 gives 256 and is clamped to 255, and -258 gives a negative value
    // and is clamped to 0.
    uint8x8_t v = vqshrun_n_s16(vqaddq_s16(vld1q_s16(i + 64), bias), 1);
    vst1q_u8(dst + 16 * b, vreinterpretq_u8_u16(vorrq_u16(vmovl_u8(u), vshlq_n_u16(vmovl_u8(v), 8))));
  }
  BlockRowToChroma(src + 128 * full, dst + 16 * full, count - 8 * full);
}

}  // namespace fuse_wavelet
