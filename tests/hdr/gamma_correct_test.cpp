#include "hdr/extensions/gamma_correct.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

TEST(GammaCurve, BuildsTheSrgbTable) {
  CGammaCorrectFilter f;
  EXPECT_EQ(f.nFractionBits, 0);
  EXPECT_EQ(f.nResidueMask, 15);
  int K[16], Y[16];
  for (int i = 0; i < 15; ++i) K[i] = 64 * (i + 1);
  K[15] = 1024;
  f.BuildGammaCurve(K, Y);
  const int want[16] = {71, 99, 120, 137, 152, 165, 177, 188, 198, 208, 217, 225, 234, 241, 249, 28};
  EXPECT_EQ(std::vector<int>(Y, Y + 16), std::vector<int>(want, want + 16));
  // Linear branch at or below 0.0031308 of full scale; a zero last span.
  K[0] = 3;
  K[14] = 1024;
  f.BuildGammaCurve(K, Y);
  EXPECT_EQ(Y[0], 10);
  EXPECT_EQ(Y[14], 256);
  EXPECT_EQ(Y[15], 0);
  // A zero full scale: infinite ratios saturate, 0 / 0 gives 0.
  int Z[16] = {0, 5, -5};
  f.BuildGammaCurve(Z, Y);
  EXPECT_EQ(Y[0], 0);
  EXPECT_EQ(Y[1], INT_MAX);
  EXPECT_EQ(Y[2], INT_MIN);
}

// Knots laid out in the widths the interpolation assumes (s = 0: 16 steps
// per unit).
void Knots(int* K) {
  const int units[15] = {1, 1, 2, 4, 2, 2, 2, 2, 2, 2, 4, 4, 8, 8, 8};
  int x = 0;
  for (int k = 0; k < 15; ++k) K[k] = x += 16 * units[k];
  K[15] = 1024;
}

TEST(GammaCurve, QuickFindYHitsKnotsAndIsLinearBetween) {
  CGammaCorrectFilter f;
  int K[16], Y[16];
  Knots(K);
  f.BuildGammaCurve(K, Y);
  for (int k = 0; k < 15; ++k) EXPECT_EQ(f.QuickFindY(K[k], K, Y), Y[k]) << k;
  for (int k = 0; k < 14; ++k) {
    for (int x = K[k]; x < K[k + 1]; ++x) {
      // Y(k) + round((Y(k+1) - Y(k)) (x - K(k)) / span), halves rounding up.
      const int span = K[k + 1] - K[k];
      const int num = (Y[k + 1] - Y[k]) * (x - K[k]);
      EXPECT_EQ(f.QuickFindY(x, K, Y), Y[k] + (2 * num + span) / (2 * span)) << x;
    }
  }
  for (int x = 0; x < K[0]; ++x) EXPECT_EQ(f.QuickFindY(x, K, Y), (2 * x * Y[0] + 16) / 32) << x;
  EXPECT_EQ(f.QuickFindY(K[14] + 64, K, Y), Y[14] + ((64 * Y[15] >> 4) + 8) / 16);
  // The base is not shifted by the extra fraction bits.
  f.nFractionBits = 2;
  EXPECT_EQ(f.QuickFindY(K[0], K, Y), Y[0]);
  EXPECT_EQ(f.QuickFindY(K[0] + 8, K, Y), Y[0] + ((((Y[1] - Y[0]) * 8) >> 2) + 8) / 16);
}

TEST(GammaCurve, ResidueFormCarriesTheFraction) {
  CGammaCorrectFilter f;
  int K[16], Y[16] = {};
  Knots(K);
  Y[0] = 10;
  Y[1] = 11;  // halfway between 10 and 11 at K[0] + 8
  int residue = 0;
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) got.push_back(f.QuickFindY(K[0] + 8, K, Y, residue));
  EXPECT_EQ(got, (std::vector<int>{10, 11, 10, 11, 10, 11}));
  EXPECT_EQ(residue, 0);
}

TEST(GammaCurve, QuickFindXInvertsThePolyline) {
  CGammaCorrectFilter f;
  int A[16], B[16];
  for (int k = 0; k < 16; ++k) A[k] = 100 * (k + 1), B[k] = 10 * (k + 1);
  struct Case {
    int v, e, want;
  } cases[] = {
      {5, 200, 50},             // below B[0]: from the origin
      {10, 200, 100},           // on the first knot
      {15, 200, 150},           // between B[0] and B[1]
      {149, 200, 1490},         // last inner segment
      {150, 200, 1500},         // at B[14]
      {175, 200, 1500 + 25 * 100 / 50},  // towards the end output
      {175, 150, 1500},         // end output at B[14]: no quotient term
  };
  for (const Case& c : cases) EXPECT_EQ(f.QuickFindX(c.v, A, B, c.e), c.want) << c.v << " " << c.e;
  B[0] = 0;
  EXPECT_EQ(f.QuickFindX(-3, A, B, 200), 0);
  B[1] = 0;  // equal neighbours: the quotient term is 0
  EXPECT_EQ(f.QuickFindX(0, A, B, 200), A[1]);
}

}  // namespace
