#include <stdint.h>

#include "tee/fingerprint/matcher/toolkit/img_pixels.h"

// The 32 x 32 transform of the quality analysis, integer only.
//
// Rules: the 32-point complex transform is a decimation in frequency with
// stages of radix 4, 4 and 2. Each stage forms its butterflies exactly,
// shifts them right (floor) by 2, 2 and 1 (so the transform is divided by
// 32), then multiplies by the stage's twiddle factors exp(-2 pi i k / 32),
// stored in units of 1/1024 and applied as (a c - b d + 512) >> 10 in 64 bits.
// Outputs are in natural order. Two real rows pass through one complex
// transform (the second as the imaginary part) and are split into their
// half spectra, each value halved (floor); each of the 17 columns of the
// result passes through the same transform. Against the double-precision
// transform divided by 1024 the error stays within a few units plus about
// 1/512 of the spectrum's largest magnitude (tested).

namespace {

struct Cx {
  int32_t re, im;
};

// round(1024 cos(2 pi k / 32)), round(1024 sin(2 pi k / 32)).
const int16_t kCos[32] = {1024, 1004, 946,  851,  724,  569,  392,  200,  0,    -200, -392,
                          -569, -724, -851, -946, -1004, -1024, -1004, -946, -851, -724, -569,
                          -392, -200, 0,    200,  392,  569,  724,  851,  946,  1004};
const int16_t kSin[32] = {0,     200,  392,  569,  724,  851,  946,  1004, 1024, 1004, 946,
                          851,   724,  569,  392,  200,  0,    -200, -392, -569, -724, -851,
                          -946, -1004, -1024, -1004, -946, -851, -724, -569, -392, -200};

// a x exp(-2 pi i k / 32), the products formed in Wide. The quarter turns
// are exact, so they are done by swapping and negating.
template <typename Wide>
inline Cx Twiddle(Cx a, uint32_t k) {
  switch (k & 31) {
    case 0: return a;
    case 8: return {a.im, -a.re};
    case 16: return {-a.re, -a.im};
    case 24: return {-a.im, a.re};
    default: break;
  }
  Wide c = kCos[k & 31], s = -static_cast<Wide>(kSin[k & 31]);
  Wide re = static_cast<Wide>(a.re) * c - static_cast<Wide>(a.im) * s;
  Wide im = static_cast<Wide>(a.re) * s + static_cast<Wide>(a.im) * c;
  return {static_cast<int32_t>((re + 512) >> 10), static_cast<int32_t>((im + 512) >> 10)};
}

// Radix-4 butterfly of a0..a3 into y0..y3 (y_r = sum a_m (-i)^(m r)),
// each shifted right by 2.
inline void Radix4(Cx a0, Cx a1, Cx a2, Cx a3, Cx* y) {
  int32_t s02r = a0.re + a2.re, s02i = a0.im + a2.im;
  int32_t d02r = a0.re - a2.re, d02i = a0.im - a2.im;
  int32_t s13r = a1.re + a3.re, s13i = a1.im + a3.im;
  int32_t d13r = a1.re - a3.re, d13i = a1.im - a3.im;
  // -i (d13) = (d13i, -d13r)
  y[0] = {(s02r + s13r) >> 2, (s02i + s13i) >> 2};
  y[1] = {(d02r + d13i) >> 2, (d02i - d13r) >> 2};
  y[2] = {(s02r - s13r) >> 2, (s02i - s13i) >> 2};
  y[3] = {(d02r - d13i) >> 2, (d02i + d13r) >> 2};
}

// 32-point transform in place, divided by 32.
template <typename Wide>
void Fft32With(Cx* x) {
  Cx t[32], u[32];
  // Stage 1: four interleaved sequences of 8 (t[8 r + n] for X[4 q + r]).
  // Unrolled, so every twiddle index is a constant.
#pragma GCC unroll 8
  for (uint32_t n = 0; n < 8; ++n) {
    Cx y[4];
    Radix4(x[n], x[n + 8], x[n + 16], x[n + 24], y);
#pragma GCC unroll 4
    for (uint32_t r = 0; r < 4; ++r) t[8 * r + n] = Twiddle<Wide>(y[r], n * r);
  }
  // Stage 2: each sequence of 8 into four of 2 (u[8 r + 2 r' + n]).
#pragma GCC unroll 4
  for (uint32_t r = 0; r < 4; ++r) {
#pragma GCC unroll 2
    for (uint32_t n = 0; n < 2; ++n) {
      const Cx* s = t + 8 * r;
      Cx y[4];
      Radix4(s[n], s[n + 2], s[n + 4], s[n + 6], y);
#pragma GCC unroll 4
      for (uint32_t r2 = 0; r2 < 4; ++r2) u[8 * r + 2 * r2 + n] = Twiddle<Wide>(y[r2], 4 * n * r2);
    }
  }
  // Stage 3: pairs; X[16 q + 4 r' + r].
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t r2 = 0; r2 < 4; ++r2) {
      Cx b0 = u[8 * r + 2 * r2], b1 = u[8 * r + 2 * r2 + 1];
      x[4 * r2 + r] = {(b0.re + b1.re) >> 1, (b0.im + b1.im) >> 1};
      x[16 + 4 * r2 + r] = {(b0.re - b1.re) >> 1, (b0.im - b1.im) >> 1};
    }
  }
}

// No stage makes a value larger than the largest input (a butterfly's sum of
// four is divided by four, a twiddle keeps the magnitude), so inputs below
// 2^20 keep every twiddle product sum below 2^31: those transforms form
// their products in 32 bits, with the same results as in 64.
void Fft32(Cx* x) {
  int32_t big = 0;
  for (uint32_t k = 0; k < 32; ++k) {
    int32_t r = x[k].re < 0 ? -x[k].re : x[k].re, i = x[k].im < 0 ? -x[k].im : x[k].im;
    big |= r | i;
  }
  if (big >= 0 && big < (1 << 20))
    Fft32With<int32_t>(x);
  else
    Fft32With<int64_t>(x);
}

}  // namespace

void img_fft32x32_columns(const int32_t* block, int32_t* re, int32_t* im, uint32_t columns) {
  if (block == nullptr || re == nullptr || im == nullptr) return;
  if (columns > 17) columns = 17;
  // The half spectra of the rows go straight into re and im, which the
  // column transforms then overwrite. A pair of zero rows (a window
  // clipped by the image) has a zero spectrum.
  for (uint32_t pair = 0; pair < 16; ++pair) {
    Cx z[32];
    const int32_t* ra = block + 64 * pair;
    const int32_t* rb = ra + 32;
    int32_t any = 0;
    for (uint32_t n = 0; n < 32; ++n) {
      z[n] = {ra[n], rb[n]};
      any |= ra[n] | rb[n];
    }
    if (any != 0) Fft32(z);
    for (uint32_t v = 0; v <= 16; ++v) {
      Cx a = z[v], w = z[(32 - v) & 31];
      // Row a: (Z[v] + conj Z[-v]) / 2; row b: (Z[v] - conj Z[-v]) / 2i.
      uint32_t ka = (2 * pair) * 17 + v, kb = ka + 17;
      re[ka] = (a.re + w.re) >> 1;
      im[ka] = (a.im - w.im) >> 1;
      re[kb] = (a.im + w.im) >> 1;
      im[kb] = (w.re - a.re) >> 1;
    }
  }
  for (uint32_t v = 0; v < columns; ++v) {
    Cx col[32];
    for (uint32_t u = 0; u < 32; ++u) col[u] = {re[u * 17 + v], im[u * 17 + v]};
    Fft32(col);
    for (uint32_t u = 0; u < 32; ++u) {
      re[u * 17 + v] = col[u].re;
      im[u * 17 + v] = col[u].im;
    }
  }
}

void img_fft32x32(const int32_t* block, int32_t* re, int32_t* im) {
  img_fft32x32_columns(block, re, im, 17);
}
