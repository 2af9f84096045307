// The exposure-bracket fixture: what the alignment, ghost and fusion tests
// rely on it to show.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/bracket.h"

namespace {

TEST(BracketFixture, RelinearisingInvertsTheExposureSteps) {
  fixtures::BracketOptions o;
  o.width = 320;
  o.height = 240;
  o.sigma = 0;
  o.shake = o.roll = o.perspective = 0;
  o.object_size = 0;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  ASSERT_EQ(b.frames.size(), 3u);
  // A ratio of 64/16 between neighbours: linear levels of frame k+1 are four
  // times those of frame k wherever neither clips (up to the rounding of
  // the 8-bit codes).
  for (int k = 0; k + 1 < 3; ++k) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < b.frames[k].bgr.size(); ++i) {
      const double lo = fixtures::LinearLevel(b.frames[k].bgr[i]);
      const double hi = fixtures::LinearLevel(b.frames[k + 1].bgr[i]);
      if (lo < 16 || hi > 240) continue;
      EXPECT_NEAR(hi, 4 * lo, 4 * 2.0 + 2.0) << k << " " << i;
      sum += hi / lo;
      ++n;
    }
    ASSERT_GT(n, 5000) << k;
    EXPECT_NEAR(sum / n, 4.0, 0.04) << k;
  }
  // The bracket clips: the bright frame has white, the dark frame black-ish.
  int white = 0;
  for (uint8_t v : b.frames[2].bgr) white += v == 255;
  EXPECT_GT(white, 1000);
  EXPECT_EQ(fixtures::EncodeLevel(4), 16);
  EXPECT_EQ(fixtures::EncodeLevel(300), 255);
  EXPECT_EQ(fixtures::LinearLevel(16), 4);
}

TEST(BracketFixture, ShakeObjectGhostAndTruth) {
  fixtures::BracketOptions o;
  o.width = 400;
  o.height = 300;
  o.absent = {2};
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  const fixtures::Bracket again = fixtures::MakeBracket(o);
  ASSERT_EQ(b.frames.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const fixtures::BracketFrame& f = b.frames[k];
    ASSERT_EQ(f.yuv.size(), size_t(400) * 300 * 3 / 2);
    ASSERT_EQ(f.bgr.size(), size_t(400) * 300 * 3);
    EXPECT_EQ(f.yuv, again.frames[k].yuv) << "seeded";
    EXPECT_EQ(f.bgr, again.frames[k].bgr);
    // The shake: the centre moves by a few pixels, a corner by a little
    // more (rotation and perspective), the reference not at all.
    double x, y;
    f.toReference.Apply(199.5, 149.5, &x, &y);
    const double centre = std::hypot(x - 199.5, y - 149.5);
    f.toReference.Apply(0, 0, &x, &y);
    const double corner = std::hypot(x, y);
    if (k == b.reference) {
      EXPECT_EQ(centre, 0);
      EXPECT_EQ(corner, 0);
    } else {
      EXPECT_GT(centre, 2.0);
      EXPECT_LT(centre, 6.0);
      EXPECT_GT(std::fabs(corner - centre), 0.05);
      EXPECT_LT(corner, 10.0);
    }
  }
  // The object moves 24 x 10 pixels per frame and is absent from frame 2;
  // the ghost mask is the union of what is shown.
  const fixtures::BracketRect r0 = b.frames[0].object, r1 = b.frames[1].object;
  EXPECT_EQ(r1.x0 - r0.x0, 24);
  EXPECT_EQ(r1.y0 - r0.y0, 10);
  EXPECT_EQ(r1.x1 - r1.x0, 40);
  EXPECT_GE(b.frames[2].object.x0, b.frames[2].object.x1);
  int ghost = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool in = r0.Contains(x, y) || r1.Contains(x, y);
      EXPECT_EQ(b.ghost[size_t(y) * 400 + x], in ? 255 : 0);
      ghost += in;
    }
  EXPECT_EQ(ghost, 2 * 40 * 40 - (40 - 24) * (40 - 10));
  // The truths differ only where an object is shown in one and not the other.
  const std::vector<uint8_t>& t1 = b.frames[1].truth;
  const std::vector<uint8_t>& t2 = b.frames[2].truth;
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 400; x += 7)
      if (!r1.Contains(x, y)) {
        EXPECT_EQ(t1[(size_t(y) * 400 + x) * 3], t2[(size_t(y) * 400 + x) * 3]);
      }
}

TEST(BracketFixture, ObjectLevelScalesTheObjectsRadiance) {
  // The dark frame, which clips nowhere here, shows the object's linear
  // levels in proportion to the level asked for; the ground stays as it was.
  auto make = [](double level) {
    fixtures::BracketOptions o;
    o.width = 320;
    o.height = 240;
    o.sigma = 0;
    o.shake = o.roll = o.perspective = 0;
    o.object_level = level;
    return fixtures::MakeBracket(o);
  };
  const fixtures::Bracket mid = make(40), bright = make(100);
  const fixtures::BracketRect r = mid.frames[0].object;
  ASSERT_LT(r.x0, r.x1);
  double sumMid = 0, sumBright = 0;
  for (size_t i = 0; i < mid.frames[0].bgr.size(); ++i) {
    const size_t p = i / 3;
    if (r.Contains(int(p % 320), int(p / 320))) {
      sumMid += fixtures::LinearLevel(mid.frames[0].bgr[i]);
      sumBright += fixtures::LinearLevel(bright.frames[0].bgr[i]);
    } else {
      ASSERT_EQ(mid.frames[0].bgr[i], bright.frames[0].bgr[i]) << i;
    }
  }
  EXPECT_NEAR(sumBright / sumMid, 2.5, 0.1);
}

}  // namespace
