// A gamma curve held as 15 knots plus the slope of the last segment, with
// integer-only evaluation. Knot spacings are powers of two (in units of
// 2^(nFractionBits + 4) input steps: 1 from 0 to K0, then 1, 2, 4, 2, 2, 2,
// 2, 2, 2, 4, 4, 8, 8, 8), so every division is a shift.
#pragma once

class CGammaCorrectFilter {
 public:
  CGammaCorrectFilter() : nFractionBits(0), nResidueMask(15) {}

  // Y[i] = 256 * sRGB(K[i] / K[15]) rounded, i < 15; Y[15] = slope of the
  // last segment, (256 - Y[14]) * 256 / (K[15] - K[14]), 0 for a zero span.
  void BuildGammaCurve(int* K, int* Y);
  // Curve value at x (units of 1/256), rounded.
  int QuickFindY(int x, int* K, int* Y);
  // The same, carrying the dropped fraction in residue from call to call.
  int QuickFindY(int x, int* K, int* Y, int& residue);
  // Input at which the curve through (0, 0), (B[k], A[k]) and (e, A[15])
  // reaches the output v.
  int QuickFindX(int v, int* A, int* B, int e);

  int nFractionBits;  // extra fraction bits of the interpolation products
  int nResidueMask;   // bits carried by the dithering form: 2^(s+4) - 1
};
