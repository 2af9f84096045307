// The populations a matcher is measured on: the skin distortion they lay
// on a touch, how their touches spread and turn, their dry and wet shares
// and their pattern classes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/finger/finger.h"
#include "fixtures/finger/finger_population.h"
#include "tests/fpfinger/finger_cache.h"

namespace {

// Root mean square length of a displacement field after adding the rigid
// motion (shift tx, ty and small turn w about the frame's centre).
double RmsWith(const std::vector<double>& dx, const std::vector<double>& dy, int w, int h, double tx, double ty,
               double turn) {
  double sq = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const double rx = x - (w - 1) * 0.5, ry = y - (h - 1) * 0.5;
      const double ex = dx[i] + tx - turn * ry, ey = dy[i] + ty + turn * rx;
      sq += ex * ex + ey * ey;
    }
  }
  return std::sqrt(sq / (w * h));
}

TEST(FingerPopulation, SkinDistortionHasItsRmsAfterTheBestRigidFit) {
  for (double rms : {0.3, 0.7, 1.2}) {
    for (uint64_t seed : {1u, 2u, 3u}) {
      std::vector<double> dx, dy;
      fuse_finger::SkinDistortionField(seed, 77, 64, 80, rms, &dx, &dy);
      const double now = RmsWith(dx, dy, 64, 80, 0, 0, 0);
      EXPECT_NEAR(now, rms, 1e-9);
      // No rigid motion makes it smaller: what is left is not a shift or turn.
      for (double t : {-0.05, 0.05}) {
        EXPECT_GT(RmsWith(dx, dy, 64, 80, t, 0, 0), now);
        EXPECT_GT(RmsWith(dx, dy, 64, 80, 0, t, 0), now);
        EXPECT_GT(RmsWith(dx, dy, 64, 80, 0, 0, t / 40), now);
      }
      // Skin stretches smoothly: neighbouring pixels move apart by at most
      // a few hundredths of a pixel per pixel of rms.
      double strain = 0;
      for (int y = 0; y < 80; ++y) {
        for (int x = 0; x + 1 < 64; ++x) {
          const size_t i = static_cast<size_t>(y) * 64 + x;
          strain = std::max(strain, std::fabs(dx[i + 1] - dx[i]));
        }
      }
      EXPECT_LT(strain, 0.2 * rms) << rms << " " << seed;
    }
  }
}

TEST(FingerPopulation, DistortionMovesTheRidgesNotThePlacement) {
  const fuse_finger::Master& m = finger_test::CachedMaster(21);
  fuse_finger::ImpressionOptions o;
  const fuse_finger::Impression plain = fuse_finger::MakeImpression(m, 5, o);
  o.skin_distortion = 1.0;
  const fuse_finger::Impression bent = fuse_finger::MakeImpression(m, 5, o);
  EXPECT_EQ(plain.pose.master_x, bent.pose.master_x);
  EXPECT_EQ(plain.pose.angle, bent.pose.angle);
  EXPECT_EQ(plain.pressure, bent.pressure);
  int moved = 0;
  for (size_t i = 0; i < plain.field.base.size(); ++i) moved += plain.field.base[i] != bent.field.base[i];
  EXPECT_GT(moved, static_cast<int>(plain.field.base.size() / 4));
}

TEST(FingerPopulation, TouchesSpreadTurnAndVaryAsDescribed) {
  struct Case {
    const char* name;
    double spread_lo, spread_hi, rotation, dist_lo, dist_hi;
    int dry, wet;
  };
  for (const Case& c : {Case{"calibration", 0.9, 1.6, 20, 0.3, 0.8, 100, 80}, Case{"check", 0.9, 1.6, 20, 0.3, 0.8, 100, 80},
                        Case{"harsh", 1.4, 2.0, 30, 0.6, 1.2, 180, 120}}) {
    const fuse_finger::Population* p = fuse_finger::FindPopulation(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    const fuse_finger::Master& m = finger_test::CachedMaster(31);
    int dry = 0, wet = 0;
    const int n = 2000;
    double dmin = 9, dmax = 0;
    for (int k = 0; k < n; ++k) {
      uint64_t seed = 0;
      const fuse_finger::ImpressionOptions o = fuse_finger::PopulationTouch(*p, k % 7, 100 + k, 64, 80, &seed);
      dry += o.skin == fuse_finger::Skin::kDry;
      wet += o.skin == fuse_finger::Skin::kWet;
      dmin = std::min(dmin, o.skin_distortion);
      dmax = std::max(dmax, o.skin_distortion);
    }
    EXPECT_NEAR(dry * 1000.0 / n, c.dry, 25) << c.name;
    EXPECT_NEAR(wet * 1000.0 / n, c.wet, 25) << c.name;
    EXPECT_GE(dmin, c.dist_lo);
    EXPECT_LE(dmax, c.dist_hi);
    EXPECT_LT(dmin, c.dist_lo + 0.02);
    EXPECT_GT(dmax, c.dist_hi - 0.02);
    // Touch centres of one finger: rms distance from their mean within the
    // population's range (20 pixels a mm), turns within its limit.
    for (int finger = 0; finger < 3; ++finger) {
      const int touches = 300;
      std::vector<double> xs, ys;
      double turn = 0;
      for (int k = 0; k < touches; ++k) {
        uint64_t seed = 0;
        fuse_finger::ImpressionOptions o = fuse_finger::PopulationTouch(*p, finger, k, 8, 8, &seed);
        const fuse_finger::Impression imp = fuse_finger::MakeImpression(m, seed, o);
        xs.push_back(imp.pose.master_x);
        ys.push_back(imp.pose.master_y);
        turn = std::max(turn, std::fabs(imp.pose.angle) * 180 / 3.14159265358979);
      }
      double mx = 0, my = 0, sq = 0;
      for (int k = 0; k < touches; ++k) mx += xs[k] / touches, my += ys[k] / touches;
      for (int k = 0; k < touches; ++k) sq += ((xs[k] - mx) * (xs[k] - mx) + (ys[k] - my) * (ys[k] - my)) / touches;
      const double spread_mm = std::sqrt(sq) / 20;
      EXPECT_GE(spread_mm, c.spread_lo * 0.9) << c.name << " " << finger;
      EXPECT_LE(spread_mm, c.spread_hi * 1.1) << c.name << " " << finger;
      EXPECT_LE(turn, c.rotation);
      EXPECT_GT(turn, c.rotation * 0.95);
    }
  }
  EXPECT_EQ(fuse_finger::FindPopulation("none"), nullptr);
}

TEST(FingerPopulation, EveryPatternClassInItsShare) {
  for (const char* name : {"calibration", "harsh"}) {
    const fuse_finger::Population* p = fuse_finger::FindPopulation(name);
    int counts[5] = {};
    const int n = 20000;
    for (int f = 0; f < n; ++f) ++counts[static_cast<int>(fuse_finger::PopulationClass(*p, f))];
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(counts[c] * 1000.0 / n, p->class_permille[c], 12) << name << " " << c;
  }
  // Concentric whorls: the two cores of a whorl lie together.
  fuse_finger::MasterOptions o;
  o.width = 96;
  o.height = 96;
  o.random_class = false;
  o.finger_class = fuse_finger::FingerClass::kWhorl;
  o.whorl_separation_min = 0.0;
  o.whorl_separation_max = 0.5;
  o.iterations = 1;
  const fuse_finger::Master m = fuse_finger::MakeMaster(5, o);
  ASSERT_GE(m.singularities.size(), 2u);
  ASSERT_TRUE(m.singularities[0].core && m.singularities[1].core);
  EXPECT_LE(std::fabs(m.singularities[0].x - m.singularities[1].x), 1.0);
}

}  // namespace
