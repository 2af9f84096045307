/*
 * Samples an sRGB-shaped curve at 15 knots in floating point, then evaluates it, and a
 * piecewise-linear inverse, in 32-bit integers. Both forward lookups share one segment search,
 * which yields a base and an unfinished product, and differ only in how they treat the last bits.
 * The knots K must rise with the spacings that the segment shifts assume.
 */
#include "hdr/extensions/gamma_correct.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// double to int, saturating; not a number gives 0.
int SaturateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return (int)v;
}

int Saturate64(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

// 32-bit products and sums wrap as the integer unit does.
inline int Mul(int a, int b) { return (int)(uint32_t)((uint32_t)a * (uint32_t)b); }
inline int Sub(int a, int b) { return (int)(uint32_t)((uint32_t)a - (uint32_t)b); }
inline int Add(int a, int b) { return (int)(uint32_t)((uint32_t)a + (uint32_t)b); }

// Segment of x: base b and interpolation product d (before the final shift).
void Segment(int x, const int* K, const int* Y, int* b, int* d) {
  // Shift of each knot segment [K(k), K(k+1)), k = 0 .. 13.
  static const int kShift[14] = {0, 1, 2, 1, 1, 1, 1, 1, 1, 2, 2, 3, 3, 3};
  if (x < K[0]) {
    *b = 0;
    *d = Mul(x, Y[0]);
    return;
  }
  // The shift replaces a division by the knot spacing. With nFractionBits 0, a segment 64 steps
  // wide has shift 2, and the caller's final shift by 4 completes the division by 64.
  for (int k = 0; k < 14; ++k) {
    if (x < K[k + 1]) {
      *b = Y[k];
      *d = Mul(Sub(Y[k + 1], Y[k]), Sub(x, K[k])) >> kShift[k];
      return;
    }
  }
  *b = Y[14];
  *d = Mul(Sub(x, K[14]), Y[15]) >> 4;
}

int Quotient(int num, int den) {
  if (den == 0) return 0;
  // INT_MIN / -1 does not fit an int, so the negation is done unsigned and wraps.
  if (den == -1) return (int)(uint32_t)(0u - (uint32_t)num);
  return num / den;
}

}  // namespace

void CGammaCorrectFilter::BuildGammaCurve(int* K, int* Y) {
  for (int i = 0; i < 15; ++i) {
    const double t = (double)K[i] / (double)K[15];
    const double g = t > 0.0031308 ? std::fma(1.055, std::pow(t, 1.0 / 2.4), -0.055) : 12.92 * t;
    Y[i] = SaturateToInt(std::fma(g, 256.0, 0.5));
  }
  if (K[15] == K[14]) {
    Y[15] = 0;
  } else {
    Y[15] = Saturate64(((int64_t)256 - Y[14]) * 256 / ((int64_t)K[15] - K[14]));
  }
}

int CGammaCorrectFilter::QuickFindY(int x, int* K, int* Y) {
  int b, d;
  Segment(x, K, Y, &b, &d);
  return Add(b, Add(d >> nFractionBits, 8) >> 4);
}

int CGammaCorrectFilter::QuickFindY(int x, int* K, int* Y, int& residue) {
  int b, d;
  Segment(x, K, Y, &b, &d);
  // With nFractionBits 0 and mask 15, d = 23 three times running from residue 0 adds 1, 1, 2 and
  // leaves 7, 14, 5.
  const int t = Add(d, residue);
  residue = t & nResidueMask;
  return Add(b, t >> (nFractionBits + 4));
}

int CGammaCorrectFilter::QuickFindX(int v, int* A, int* B, int e) {
  if (v < B[0]) return Quotient(Mul(v, A[0]), B[0]);
  for (int k = 1; k < 15; ++k) {
    if (v < B[k])
      return Add(A[k - 1], Quotient(Mul(Sub(v, B[k - 1]), Sub(A[k], A[k - 1])), Sub(B[k], B[k - 1])));
  }
  // If e equals B[14], Quotient returns 0 and the result is A[14].
  return Add(A[14], Quotient(Mul(Sub(v, B[14]), Sub(A[15], A[14])), Sub(e, B[14])));
}
