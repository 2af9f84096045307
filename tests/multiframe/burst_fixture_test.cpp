// The burst fixture: what the fusion tests rely on it to show.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/fixtures/burst.h"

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

}  // namespace
