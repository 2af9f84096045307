// The synthetic fingers against independent measures: ridge period by
// spectrum, ridge direction by gradients, overlap of impressions placed by
// their ground-truth poses, and the same bits for a seed on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "fixtures/finger/finger.h"
#include "tests/fpfinger/finger_cache.h"
#include "tests/fpfinger/finger_measures.h"

namespace {

using fuse_finger::Impression;
using fuse_finger::ImpressionOptions;
using fuse_finger::Master;
using namespace finger_test;

ImpressionOptions FullTouch() {
  ImpressionOptions o;
  o.pressure = 0.7;
  return o;
}

TEST(FingerGeometry, ImpressionRidgePeriodMatchesTheMastersField) {
  // The spectrum of the impression's 64 x 64 middle, against the master's
  // period field over the same pixels.
  int impressions = 0;
  for (uint64_t seed : {1, 2, 3, 4}) {
    const Master& m = CachedMaster(seed);
    for (uint64_t k : {1, 2}) {
      Impression imp = fuse_finger::MakeImpression(m, k, FullTouch());
      const int side = 64, x0 = 0, y0 = 8;
      double truth = 0.0;
      int touched = 0;
      for (int y = y0; y < y0 + side; ++y) {
        for (int x = x0; x < x0 + side; ++x) {
          truth += imp.period[static_cast<size_t>(y) * 64 + x];
          touched += imp.field.Contact(x, y);
        }
      }
      truth /= side * side;
      if (touched < side * side * 9 / 10) continue;
      double measured = SpectralPeriod(imp.field.base, 64, x0, y0, side);
      EXPECT_NEAR(measured / truth, 1.0, 0.10) << "master " << seed << " impression " << k
                                               << ": measured " << measured << ", field " << truth;
      ++impressions;
    }
  }
  EXPECT_GE(impressions, 6);
}

TEST(FingerGeometry, ImpressionDirectionsFollowTheMastersFieldTurnedByThePose) {
  double sum = 0.0;
  int blocks = 0, within = 0;
  for (uint64_t seed : {1, 2, 3, 4}) {
    const Master& m = CachedMaster(seed);
    Impression imp = fuse_finger::MakeImpression(m, 7, FullTouch());
    const int side = 16;
    for (int by = 0; by + side <= 80; by += side) {
      for (int bx = 0; bx + side <= 64; bx += side) {
        int touched = 0;
        for (int y = by; y < by + side; ++y)
          for (int x = bx; x < bx + side; ++x) touched += imp.field.Contact(x, y);
        if (touched < side * side) continue;
        // The master's field at the block centre, turned by the pose.
        double mx, my;
        fuse_finger::ImpressionToMaster(imp.pose, 64, 80, bx + side / 2.0 - 0.5,
                                        by + side / 2.0 - 0.5, &mx, &my);
        double truth = m.OrientationAt(static_cast<int>(mx + 0.5), static_cast<int>(my + 0.5)) +
                       imp.pose.angle;
        double err = DirectionError(BlockDirection(imp.field.base, 64, 80, bx, by, side), truth);
        sum += err;
        within += err <= 10.0;
        ++blocks;
      }
    }
  }
  ASSERT_GE(blocks, 40);
  EXPECT_LT(sum / blocks, 10.0);
  EXPECT_GE(within, blocks * 8 / 10) << within << " of " << blocks << " blocks within 10 degrees";
}

// Correlation of impression b with impression a over a's contact, b sampled
// where the poses put the same master point.
double PosedCorrelation(const Impression& a, const Impression& b) {
  Correlation c;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (!a.field.Contact(x, y)) continue;
      double mx, my, bx, by;
      fuse_finger::ImpressionToMaster(a.pose, 64, 80, x, y, &mx, &my);
      fuse_finger::MasterToImpression(b.pose, 64, 80, mx, my, &bx, &by);
      int ix = static_cast<int>(bx + 0.5), iy = static_cast<int>(by + 0.5);
      if (bx < 0 || by < 0 || ix >= 64 || iy >= 80 || !b.field.Contact(ix, iy)) continue;
      c.Add(a.field.At(x, y), b.field.At(ix, iy));
    }
  }
  return c.n < 500 ? 0.0 : c.Value();
}

TEST(FingerGeometry, ImpressionsOfOneMasterOverlapByTheirPoses) {
  ImpressionOptions o = FullTouch();
  o.max_shift = 12.0;
  const Master& m1 = CachedMaster(1);
  const Master& m2 = CachedMaster(2);
  Impression a = fuse_finger::MakeImpression(m1, 1, o);
  Impression b = fuse_finger::MakeImpression(m1, 2, o);
  Impression other = fuse_finger::MakeImpression(m2, 2, o);
  // The poses differ (else overlap would be trivial).
  EXPECT_GT(std::fabs(a.pose.angle - b.pose.angle) * 180.0 / kPi, 2.0);
  double same = PosedCorrelation(a, b);
  EXPECT_GT(same, 0.6);
  // Another master under the same pose shares nothing.
  Impression stranger = other;
  stranger.pose = b.pose;
  double different = PosedCorrelation(a, stranger);
  EXPECT_LT(std::fabs(different), 0.25);
  // And the same master with a wrong pose does not line up either.
  Impression shifted = b;
  shifted.pose.master_x += 4.5;
  EXPECT_LT(PosedCorrelation(a, shifted), same - 0.3);
}

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

TEST(FingerGeometry, SameBitsForASeedOnEveryBuild) {
  // Pinned on the x86-64 tree; the 32-bit and aarch64 trees must agree.
  const Master& m = CachedMaster(3);
  uint64_t hm = Fnv(0xCBF29CE484222325ull, m.ridges.data(), m.ridges.size() * sizeof(float));
  hm = Fnv(hm, m.orientation.data(), m.orientation.size() * sizeof(float));
  ImpressionOptions o;
  o.skin = fuse_finger::Skin::kDry;
  o.partial = true;
  Impression imp = fuse_finger::MakeImpression(m, 5, o);
  uint64_t hi = Fnv(0xCBF29CE484222325ull, imp.field.base.data(), imp.field.base.size() * sizeof(float));
  hi = Fnv(hi, imp.field.contact.data(), imp.field.contact.size());
  std::printf("master %016llx impression %016llx minutiae %zu\n", static_cast<unsigned long long>(hm),
              static_cast<unsigned long long>(hi), m.minutiae.size());
  EXPECT_EQ(hm, 0xad1a44dee77ba561ull);
  EXPECT_EQ(hi, 0xe6f475a6c9ec2ad6ull);
}

}  // namespace
