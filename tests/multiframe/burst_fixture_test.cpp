// The burst fixture: what the fusion tests rely on it to show.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/burst.h"

namespace {

TEST(BurstFixture, FramesCarryTheirOwnNoiseShakeAndTheMovedPatch) {
  fixtures::BurstOptions o;
  o.frames = 4;
  o.moving = {2};
  const fixtures::Burst b = fixtures::MakeBurst(o);
  ASSERT_EQ(b.frames.size(), 4u);
  ASSERT_EQ(b.width, 264);
  ASSERT_EQ(b.clean.size(), size_t(264) * 264 * 3 / 2);
  const fixtures::Plane main = fixtures::LumaOf(b.frames[0].yuv, b.width, b.height);
  // The main frame is the clean frame plus noise of about sigma (clipping
  // trims a little).
  const double n0 = fixtures::LumaRms(main, b.cleanY);
  EXPECT_GT(n0, 0.8 * o.sigma);
  EXPECT_LT(n0, 1.1 * o.sigma);
  EXPECT_EQ(b.frames[0].yuv, b.frames[0].aligned);
  for (int k = 1; k < 4; ++k) {
    const fixtures::Plane al = fixtures::LumaOf(b.frames[k].aligned, b.width, b.height);
    const fixtures::Plane sh = fixtures::LumaOf(b.frames[k].yuv, b.width, b.height);
    // Independent noise: two frames differ by about sqrt(2) sigma away
    // from the patch.
    const double d = fixtures::LumaRms(main, al, b.moved, true);
    EXPECT_GT(d, 1.2 * o.sigma) << k;
    EXPECT_LT(d, 1.6 * o.sigma) << k;
    // The shake moves the texture: with the same noise, the shaken frame
    // still differs from its aligned form.
    EXPECT_GT(fixtures::LumaRms(al, sh, b.moved, true), 2.5) << k;
    EXPECT_EQ(b.frames[k].patch_moved, k == 2);
    // Where the patch moved the frame shows something else.
    const double inPatch = fixtures::LumaRms(main, al, b.moved);
    if (k == 2)
      EXPECT_GT(inPatch, 3 * o.sigma);
    else
      EXPECT_LT(inPatch, 1.6 * o.sigma);
  }
  EXPECT_EQ(b.moved.x0, 96);
  EXPECT_EQ(b.moved.x1, 96 + 40 + 14);
  // The same options give the same burst.
  EXPECT_EQ(fixtures::MakeBurst(o).frames[3].yuv, b.frames[3].yuv);
}

// Darker exposures keep the highlights a brighter main frame clips, and
// shot noise grows with the light (in linear light: the luma is its
// square root, which evens the noise out).
TEST(BurstFixture, DarkerExposuresAndShotNoise) {
  fixtures::BurstOptions o;
  o.frames = 2;
  o.sigma = 1;
  o.brightness = 2;
  o.shot_noise = 4;
  o.dark = {1};
  o.dark_ratio = 4;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  EXPECT_EQ(b.frames[0].exposure, 1);
  EXPECT_EQ(b.frames[1].exposure, 0.25);
  const fixtures::Plane main = fixtures::LumaOf(b.frames[0].yuv, b.width, b.height);
  const fixtures::Plane dark = fixtures::LumaOf(b.frames[1].aligned, b.width, b.height);
  long clipped = 0, darkClipped = 0;
  double sum = 0, darkSum = 0, brightErr = 0, dimErr = 0;
  long bright = 0, dim = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      clipped += main.at(x, y) == 255;
      darkClipped += dark.at(x, y) == 255;
      sum += main.at(x, y);
      darkSum += dark.at(x, y);
      auto linear = [](double v) { return v * v / 255.0; };
      const double c = b.cleanY.at(x, y), d = linear(main.at(x, y)) - linear(c);
      if (c > 150 && c < 230) {
        brightErr += d * d;
        ++bright;
      } else if (c > 20 && c < 80) {
        dimErr += d * d;
        ++dim;
      }
    }
  EXPECT_GT(clipped, 0);
  EXPECT_LT(darkClipped, clipped / 4);
  // A quarter of the light is half the luma where nothing clips.
  EXPECT_LT(darkSum, 0.6 * sum);
  ASSERT_GT(bright, 0);
  ASSERT_GT(dim, 0);
  EXPECT_GT(brightErr / bright, dimErr / dim);
}

// A burst of several exposures: each listed frame darker than the one before,
// lights that clip in every frame but the darkest, and flat squares where
// only the noise varies.
TEST(BurstFixture, ChainedExposuresLightsAndFlatSquares) {
  fixtures::BurstOptions o;
  o.frames = 4;
  o.sigma = 2;
  o.shot_noise = 1;
  o.brightness = 1.2;
  o.dark = {1, 2, 3};
  o.dark_chain = true;
  o.lights = 6;
  o.flat_levels = {60, 150};
  o.flat_size = 40;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  const double expected[] = {1, 0.25, 0.0625, 0.015625};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(b.frames[k].exposure, expected[k]) << k;
    const fixtures::Plane p = fixtures::LumaOf(b.frames[k].yuv, b.width, b.height);
    long clipped = 0;
    for (uint8_t v : p.data) clipped += v == 255;
    if (k < 3)
      EXPECT_GT(clipped, 100) << k;
    else
      EXPECT_EQ(clipped, 0) << k;
  }
  ASSERT_EQ(b.flats.size(), 2u);
  const fixtures::Plane main = fixtures::LumaOf(b.frames[0].yuv, b.width, b.height);
  for (size_t i = 0; i < b.flats.size(); ++i) {
    const fixtures::Rect& r = b.flats[i];
    ASSERT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= b.width && r.y1 <= b.height && r.x1 - r.x0 == 40);
    // The clean square is one level (the scene level through the light's
    // gain); frame 0 adds its noise and nothing else.
    const int level = b.cleanY.at(r.x0, r.y0);
    EXPECT_NEAR(level, o.flat_levels[i] * std::sqrt(o.brightness), 1.0);
    EXPECT_EQ(fixtures::LumaRms(b.cleanY, b.cleanY, r), 0.0);
    double err = 0;
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        EXPECT_EQ(b.cleanY.at(x, y), level);
        err += (main.at(x, y) - level) * (main.at(x, y) - level);
      }
    const double noise = std::sqrt(err / (40.0 * 40.0));
    EXPECT_GT(noise, o.sigma) << i;  // read noise plus shot noise
    EXPECT_LT(noise, 6 * o.sigma) << i;
  }
}

}  // namespace
