// Integer 8x8 DCT: the worked vectors, agreement with the exact transform,
// the round-trip rule and clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/dct/dct8x8.h"
#include "fixtures/scene.h"

namespace {

using Block = std::vector<int>;

// Takes its block by value, so the caller's samples stay untouched and can still be compared after
// a round trip.
Block Forward(Block in) {
  Block out(64);
  fDCT8x8(in.data(), out.data());
  return out;
}

Block Inverse(Block in) {
  Block out(64);
  iDCT8x8(in.data(), out.data());
  return out;
}

TEST(Dct8x8, WorkedVectors) {
  const Block dc = Forward(Block(64, 100));
  // The scale is 8 times the orthonormal transform, so the first coefficient is the plain sum: 64
  // * 100 = 6400.
  EXPECT_EQ(dc[0], 6400);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(dc[i], 0) << i;
  EXPECT_EQ(Inverse(dc), Block(64, 100));

  Block ramp(64);
  for (int i = 0; i < 64; ++i) ramp[i] = i;
  const Block c = Forward(ramp);
  // 0 + 1 + ... + 63 = 2016. Coefficients lie row by row at 8 * v + u, and the ramp climbs 8 per
  // row against 1 per column, so c[8] is about 8 times c[1].
  EXPECT_EQ(Block(c.begin(), c.begin() + 8), (Block{2016, -146, 0, -16, 0, -4, 0, -2}));
  EXPECT_EQ(c[8], -1166);
}

// Within 1.5 of 8 times the orthonormal transform, computed in doubles.
TEST(Dct8x8, ForwardFollowsTheExactTransform) {
  fixtures::Rng rng(11);
  for (int n = 0; n < 200; ++n) {
    Block in(64);
    // Odd rounds draw signed samples, as a difference block would have; even rounds stay in 0 to
    // 255.
    for (auto& v : in) v = rng.Int(n % 2 ? -255 : 0, 255);
    const Block c = Forward(in);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double sum = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            sum += in[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                   std::cos((2 * y + 1) * v * M_PI / 16);
        const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
        // The orthonormal factor is cu * cv / 4, and 8 times that is 2 * cu * cv. At u = v = 0 it
        // comes to 1, leaving the plain sum.
        EXPECT_NEAR(c[8 * v + u], 2 * cu * cv * sum, 1.5) << n << " " << v << "," << u;
      }
  }
}

// Forward then inverse: every sample back equal or one lower; constant
// blocks exactly.
TEST(Dct8x8, RoundTripGivesSamplesBackOrOneLower) {
  std::vector<Block> blocks;
  // These five constant blocks must stay first in the list: the exact check below picks them out
  // by b < 5.
  for (int v : {0, 1, 128, 254, 255}) blocks.push_back(Block(64, v));
  for (int pos : {0, 9, 36, 63}) {
    Block on0(64, 0), on255(64, 255);
    on0[pos] = 255;
    on255[pos] = 0;
    blocks.push_back(on0);
    blocks.push_back(on255);
  }
  Block check(64), stripes(64);
  for (int i = 0; i < 64; ++i) {
    check[i] = ((i / 8 + i % 8) & 1) ? 255 : 0;
    stripes[i] = (i % 8) < 4 ? 10 : 240;
  }
  blocks.push_back(check);
  blocks.push_back(stripes);
  fixtures::Rng rng(5);
  for (int n = 0; n < 300; ++n) {
    Block r(64);
    for (auto& v : r) v = rng.Int(0, 255);
    blocks.push_back(r);
  }
  int lower = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const Block back = Inverse(Forward(blocks[b]));
    for (int i = 0; i < 64; ++i) {
      const int d = blocks[b][i] - back[i];
      ASSERT_TRUE(d == 0 || d == 1) << "block " << b << " sample " << i << " diff " << d;
      lower += d;
    }
    if (b < 5) {
      EXPECT_EQ(back, blocks[b]);
    }
  }
  EXPECT_GT(lower, 0);  // the downward bias is real
}

TEST(Dct8x8, InverseClampsToTheSampleRange) {
  Block c(64, 0);
  // A flat 400 in the transform's scale, above the sample range; -50 below tests the other end.
  c[0] = 64 * 400;
  EXPECT_EQ(Inverse(c), Block(64, 255));
  c[0] = -64 * 50;
  EXPECT_EQ(Inverse(c), Block(64, 0));
  c[0] = 64 * 128;
  c[1] = 20000;  // a strong horizontal ramp overshoots at both ends
  const Block s = Inverse(c);
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(s[7], 0);
}

}  // namespace
