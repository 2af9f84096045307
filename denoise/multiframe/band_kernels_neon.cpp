// Vector rows of the 2x2 Haar level: eight cells a step through 16-bit lanes
// (cell sums of 8-bit samples fit them), reconstruction sums in 32-bit lanes
// since band samples may hold any 16-bit value.
#include "denoise/multiframe/band_kernels.h"
#include "platform/neon/neon.h"

namespace fuse_band {
namespace {

// s / 2 truncated toward zero.
inline int16x8_t HalfToZero(int16x8_t s) {
  uint16x8_t u = vreinterpretq_u16_s16(s);
  u = vsraq_n_u16(u, u, 15);
  return vshrq_n_s16(vreinterpretq_s16_u16(u), 1);
}

// Sixteen bytes as pairs: the even and the odd bytes in 16-bit lanes (lane k
// holds bytes 2k, 2k + 1; the targets are little-endian).
struct Pairs {
  int16x8_t even, odd;
};

inline Pairs LoadPairs(const unsigned char* p) {
  uint16x8_t v = vreinterpretq_u16_u8(vld1q_u8(p));
  return {vreinterpretq_s16_u16(vandq_u16(v, vdupq_n_u16(0xff))),
          vreinterpretq_s16_u16(vshrq_n_u16(v, 8))};
}

// Bytes e0 o0 e1 o1 ... e7 o7.
inline void StorePairs(unsigned char* p, uint8x8_t even, uint8x8_t odd) {
  vst1q_u8(p, vreinterpretq_u8_u16(vorrq_u16(vmovl_u8(even), vshlq_n_u16(vmovl_u8(odd), 8))));
}

// L and H0, H1, H2 of eight cells starting at column 0 of r0, r1.
inline void Cells(const unsigned char* r0, const unsigned char* r1, int16x8_t* low,
                  int16x8x3_t* high) {
  const Pairs top = LoadPairs(r0), bottom = LoadPairs(r1);
  int16x8_t a = top.even, b = top.odd, c = bottom.even, d = bottom.odd;
  int16x8_t p = vaddq_s16(a, b), m = vsubq_s16(a, b);
  int16x8_t q = vaddq_s16(c, d), n = vsubq_s16(c, d);
  *low = vshrq_n_s16(vaddq_s16(p, q), 1);
  high->val[0] = HalfToZero(vsubq_s16(p, q));
  high->val[1] = HalfToZero(vaddq_s16(m, n));
  high->val[2] = HalfToZero(vsubq_s16(m, n));
}

// 0 below 0, else (s + 1) >> 1 up to 255.
inline uint8x8_t Rebuild8(int32x4_t lo, int32x4_t hi) {
  const int32x4_t zero = vdupq_n_s32(0);
  uint16x4_t l = vqmovun_s32(vrshrq_n_s32(vmaxq_s32(lo, zero), 1));
  uint16x4_t h = vqmovun_s32(vrshrq_n_s32(vmaxq_s32(hi, zero), 1));
  return vqmovn_u16(vcombine_u16(l, h));
}

inline uint8x8_t Rebuild8(int16x8_t s) {
  return vqmovun_s16(vrshrq_n_s16(vmaxq_s16(s, vdupq_n_s16(0)), 1));
}

// True when every sample of the cells lies in -8191..8191, so that sums of
// four stay inside 16 bits.
inline bool Small(int16x8_t l, const int16x8x3_t& h) {
  uint16x8_t m =
      vorrq_u16(vreinterpretq_u16_s16(vabsq_s16(l)), vreinterpretq_u16_s16(vabsq_s16(h.val[0])));
  m = vorrq_u16(m, vreinterpretq_u16_s16(vabsq_s16(h.val[1])));
  m = vorrq_u16(m, vreinterpretq_u16_s16(vabsq_s16(h.val[2])));
  return vmaxvq_u16(m) < 8192;
}

// 8-bit chroma from U' = 2 U8 - 256: 0 below -256, else (u + 257) >> 1 up to
// 255.
inline uint8x8_t Chroma8x8(int16x8_t u) {
  return vqshrun_n_s16(vqaddq_s16(u, vdupq_n_s16(257)), 1);
}

// The four reconstruction sums of one half (lanes 0-3 or 4-7) of the cells.
struct Sums {
  int32x4_t s0, s1, s2, s3;
};

inline Sums BlockSums(int16x4_t l16, int16x4_t h0, int16x4_t h1, int16x4_t h2) {
  int32x4_t a = vaddl_s16(l16, h0), b = vsubl_s16(l16, h0);
  int32x4_t c = vaddl_s16(h1, h2), d = vsubl_s16(h1, h2);
  return Sums{vaddq_s32(a, c), vsubq_s32(a, c), vaddq_s32(b, d), vsubq_s32(b, d)};
}

}  // namespace

void HaarRowVec(const unsigned char* r0, const unsigned char* r1, short* low, int lc, short* high,
                int w) {
  int j = 0;
  if (lc == 1) {
    for (; j + 8 <= w; j += 8) {
      int16x8_t l;
      int16x8x3_t h;
      Cells(r0 + 2 * j, r1 + 2 * j, &l, &h);
      vst1q_s16(low + j, l);
      vst3q_s16(high + 3 * j, h);
    }
  }
  HaarRow(r0 + 2 * j, r1 + 2 * j, low + (size_t)j * lc, lc, high + 3 * j, 3, w - j);
}

void YUVHRowVec(const unsigned char* r0, const unsigned char* r1, const unsigned char* uv,
                short* yuv, short* high, int w) {
  int j = 0;
  for (; j + 8 <= w; j += 8) {
    int16x8x3_t out;
    int16x8x3_t h;
    Cells(r0 + 2 * j, r1 + 2 * j, &out.val[0], &h);
    const Pairs c = LoadPairs(uv + 2 * j);
    const int16x8_t bias = vdupq_n_s16(256);
    out.val[1] = vsubq_s16(vshlq_n_s16(c.even, 1), bias);
    out.val[2] = vsubq_s16(vshlq_n_s16(c.odd, 1), bias);
    vst3q_s16(yuv + 3 * j, out);
    vst3q_s16(high + 3 * j, h);
  }
  HaarRow(r0 + 2 * j, r1 + 2 * j, yuv + 3 * j, 3, high + 3 * j, 3, w - j);
  ChromaRow(uv + 2 * j, yuv + 3 * j, 3, w - j);
}

void MergeRowVec(const short* yuv, int lc, const short* high, int hc, int w, unsigned char* y0,
                 unsigned char* y1, unsigned char* uv) {
  int j = 0;
  if ((lc == 1 || lc == 3) && hc == 3) {
    for (; j + 8 <= w; j += 8) {
      int16x8_t l, u = vdupq_n_s16(0), v = vdupq_n_s16(0);
      if (lc == 3) {
        int16x8x3_t in = vld3q_s16(yuv + 3 * j);
        l = in.val[0];
        u = in.val[1];
        v = in.val[2];
      } else {
        l = vld1q_s16(yuv + j);
      }
      int16x8x3_t h = vld3q_s16(high + 3 * j);
      if (Small(l, h)) {
        // The four sums fit 16-bit lanes.
        int16x8_t A = vaddq_s16(l, h.val[0]), B = vsubq_s16(l, h.val[0]);
        int16x8_t C = vaddq_s16(h.val[1], h.val[2]), D = vsubq_s16(h.val[1], h.val[2]);
        StorePairs(y0 + 2 * j, Rebuild8(vaddq_s16(A, C)), Rebuild8(vsubq_s16(A, C)));
        StorePairs(y1 + 2 * j, Rebuild8(vaddq_s16(B, D)), Rebuild8(vsubq_s16(B, D)));
      } else {
        Sums lo = BlockSums(vget_low_s16(l), vget_low_s16(h.val[0]), vget_low_s16(h.val[1]),
                            vget_low_s16(h.val[2]));
        Sums hi = BlockSums(vget_high_s16(l), vget_high_s16(h.val[0]), vget_high_s16(h.val[1]),
                            vget_high_s16(h.val[2]));
        StorePairs(y0 + 2 * j, Rebuild8(lo.s0, hi.s0), Rebuild8(lo.s1, hi.s1));
        StorePairs(y1 + 2 * j, Rebuild8(lo.s2, hi.s2), Rebuild8(lo.s3, hi.s3));
      }
      if (lc == 3) {
        StorePairs(uv + 2 * j, Chroma8x8(u), Chroma8x8(v));
      }
    }
  }
  MergeRow(yuv + (size_t)j * lc, lc, high + (size_t)j * hc, hc, w - j, y0 + 2 * j, y1 + 2 * j,
           uv + 2 * j);
}

}  // namespace fuse_band
