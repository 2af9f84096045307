/*
 * Checks two luma quality measures, a similarity score and a noise deviation, on small planes
 * built in memory. The helpers fill tightly packed buffers that own their pixels, and the tests
 * pass borrowed views of them to the measures. Expected values come from a closed formula, from
 * identical input or from the order of two scores.
 */
#include "tools/common/picture_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/scene.h"

namespace {

struct Owned {
  int w, h;
  std::vector<uint8_t> data;
  // Borrows the pixels, so a view must not outlive its Owned. On a temporary, as in the calls
  // below, it lasts to the end of the full expression.
  tools::LumaView view() const { return {data.data(), w, h, w}; }
};

Owned Constant(int w, int h, uint8_t v) { return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, v)}; }

Owned Textured(int w, int h, double noise, uint64_t seed) {
  fixtures::Rng rng(seed);
  Owned o{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      o.data[static_cast<size_t>(y) * w + x] =
          fixtures::ToByte(128 + 60 * std::sin(x * 0.3) * std::cos(y * 0.2) + noise * rng.Normal());
  return o;
}

TEST(LumaSsim, KnownValuesAndOrdering) {
  const Owned a = Textured(48, 40, 0, 1);
  EXPECT_DOUBLE_EQ(tools::LumaSsim(a.view(), a.view()), 1.0);
  // Flat planes: only the luminance term is left.
  const double c1 = 6.5025;
  // For levels 100 and 120 this is 24006.5025 / 24406.5025, about 0.984.
  EXPECT_NEAR(tools::LumaSsim(Constant(20, 20, 100).view(), Constant(20, 20, 120).view()),
              (2 * 100.0 * 120 + c1) / (100.0 * 100 + 120.0 * 120 + c1), 1e-12);
  // Both use seed 2, so the same noise is drawn and just its amplitude differs.
  const Owned lightly = Textured(48, 40, 4, 2), heavily = Textured(48, 40, 20, 2);
  const double s1 = tools::LumaSsim(a.view(), lightly.view()), s2 = tools::LumaSsim(a.view(), heavily.view());
  EXPECT_LT(s1, 1.0);
  EXPECT_LT(s2, s1);
  EXPECT_NEAR(tools::LumaSsim(lightly.view(), a.view()), s1, 1e-12);
}

TEST(LumaSsim, PitchIsHonouredAndSizesMustMatch) {
  const Owned a = Textured(30, 20, 3, 5);
  std::vector<uint8_t> padded(static_cast<size_t>(40) * 20, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) padded[static_cast<size_t>(y) * 40 + x] = a.data[static_cast<size_t>(y) * 30 + x];
  // Taking the width 30 as the row step would read the zero padding as picture.
  EXPECT_DOUBLE_EQ(tools::LumaSsim(a.view(), {padded.data(), 30, 20, 40}), 1.0);
  EXPECT_EQ(tools::LumaSsim(a.view(), Textured(30, 22, 3, 5).view()), 0.0);
  EXPECT_EQ(tools::LumaSsim(Constant(10, 30, 1).view(), Constant(10, 30, 1).view()), 0.0);
}

TEST(PatchNoise, StandardDeviationInsideTheClippedRegion) {
  // A checkerboard of 100 +- 6 has a deviation of exactly 6.
  Owned c = Constant(16, 12, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) c.data[static_cast<size_t>(y) * 16 + x] = (x + y) & 1 ? 106 : 94;
  EXPECT_DOUBLE_EQ(tools::PatchNoise(c.view(), 2, 2, 10, 10), 6.0);
  EXPECT_DOUBLE_EQ(tools::PatchNoise(c.view(), -5, -5, 40, 40), 6.0);
  EXPECT_EQ(tools::PatchNoise(Constant(8, 8, 77).view(), 0, 0, 8, 8), 0.0);
  // The last two arguments are an exclusive corner: columns 10 to 10 are empty, which gives 0, as
  // does a region wholly outside.
  EXPECT_EQ(tools::PatchNoise(c.view(), 10, 10, 10, 12), 0.0);
  EXPECT_EQ(tools::PatchNoise(c.view(), 20, 0, 30, 5), 0.0);
}

}  // namespace
