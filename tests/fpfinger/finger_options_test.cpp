// What the generator's options do: classes in their proportions, singular
// points by class, pressure, partial touches, dry and wet skin, minutiae and
// the frames that are not fingers.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/finger/finger.h"
#include "tests/fpfinger/finger_cache.h"

namespace {

using fuse_finger::FingerClass;
using fuse_finger::Impression;
using fuse_finger::ImpressionOptions;
using fuse_finger::Master;

// Seeds 0 to 19999 each draw one class. For the largest share, 0.338, the standard deviation over
// 20000 draws is about 0.0033, so the tolerance of 0.012 leaves room for chance while a shift of
// two hundredths fails.
TEST(FingerOptions, ClassesComeInPopulationProportions) {
  int counts[5] = {};
  const int n = 20000;
  for (int s = 0; s < n; ++s) ++counts[static_cast<int>(fuse_finger::DrawClass(s))];
  // Indexed by the numeric value of FingerClass, so the order must follow the enum; the five
  // shares sum to 1.
  const double want[5] = {0.037, 0.029, 0.338, 0.317, 0.279};
  for (int c = 0; c < 5; ++c) EXPECT_NEAR(counts[c] / double(n), want[c], 0.012) << c;
}

TEST(FingerOptions, SingularPointsByClassAndMinutiaeInsideTheFinger) {
  struct C { FingerClass cls; int cores, deltas; };
  for (C c : {C{FingerClass::kArch, 0, 0}, C{FingerClass::kTentedArch, 1, 1},
              C{FingerClass::kLeftLoop, 1, 1}, C{FingerClass::kWhorl, 2, 2}}) {
    fuse_finger::MasterOptions o;
    o.random_class = false;
    o.finger_class = c.cls;
    o.width = 160;
    o.height = 200;
    Master m = fuse_finger::MakeMaster(11, o);
    int cores = 0, deltas = 0;
    // The conditional picks which counter is incremented: a singularity that is not a core counts
    // as a delta.
    for (const auto& s : m.singularities) (s.core ? cores : deltas)++;
    EXPECT_EQ(cores, c.cores) << fuse_finger::ClassName(c.cls);
    EXPECT_EQ(deltas, c.deltas) << fuse_finger::ClassName(c.cls);
    // A real finger of this size shows a few dozen minutiae.
    EXPECT_GE(m.minutiae.size(), 5u) << fuse_finger::ClassName(c.cls);
    EXPECT_LE(m.minutiae.size(), 90u) << fuse_finger::ClassName(c.cls);
    for (const auto& mn : m.minutiae) {
      // ASSERT leaves the whole test at the first bad minutia, so the remaining classes are not
      // run after a failure here.
      ASSERT_TRUE(m.Inside(mn.x, mn.y));
      ASSERT_GE(mn.angle, 0.0);
      // Ridge directions repeat after half a turn, hence the range from 0 to pi; 3.1416 lies just
      // above pi, so a value rounded up to pi still passes.
      ASSERT_LT(mn.angle, 3.1416);
    }
    for (size_t i = 0; i < m.period.size(); ++i) {
      ASSERT_GE(m.period[i], 8.0f);
      ASSERT_LE(m.period[i], 11.0f);
    }
  }
}

// Averages only the pixels whose contact state equals touching; any nonzero contact counts. With
// no such pixel it returns 0, which would satisfy an upper bound, so callers need a separate check
// that the selection is not empty.
double Mean(const std::vector<float>& v, const std::vector<uint8_t>& contact, bool touching) {
  double s = 0;
  int n = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if ((contact[i] != 0) == touching) {
      s += v[i];
      ++n;
    }
  }
  return n ? s / n : 0.0;
}

int Touching(const Impression& imp) {
  int n = 0;
  for (uint8_t c : imp.field.contact) n += c != 0;
  return n;
}

TEST(FingerOptions, SignalLevelsPressurePartialTouchesAndSkin) {
  const Master& m = finger_test::CachedMaster(1);
  ImpressionOptions o;
  o.max_shift = 5.0;
  o.pressure = 0.5;
  Impression normal = fuse_finger::MakeImpression(m, 1, o);
  // The spread below runs over the whole frame, so the reference must touch at all 5120 pixels;
  // air would widen it.
  ASSERT_EQ(Touching(normal), 64 * 80);
  double mean = Mean(normal.field.base, normal.field.contact, true);
  EXPECT_GT(mean, 31.0);
  EXPECT_LT(mean, 43.0);
  // Harder pressing widens the ridges: more of the area is ridge.
  o.pressure = 0.9;
  // Master and impression seed stay the same as for normal, so the difference in mean comes from
  // pressure alone.
  Impression hard = fuse_finger::MakeImpression(m, 1, o);
  o.pressure = 0.1;
  Impression light = fuse_finger::MakeImpression(m, 1, o);
  EXPECT_GT(Mean(hard.field.base, hard.field.contact, true), mean + 1.0);
  EXPECT_LT(Mean(light.field.base, light.field.contact, true), mean - 1.0);

  // A partial touch covers part of the sensor; air elsewhere.
  o.pressure = 0.5;
  o.partial = true;
  int partial_seen = 0;
  for (uint64_t k = 1; k <= 6; ++k) {
    Impression p = fuse_finger::MakeImpression(m, k, o);
    int t = Touching(p);
    // Of 5120 pixels, 854 to 4265 may touch. The upper bound also guarantees air pixels for the
    // mean taken below.
    EXPECT_GT(t, 64 * 80 / 6) << k;
    EXPECT_LT(t, 64 * 80 * 5 / 6) << k;
    partial_seen += t < 64 * 80;
    EXPECT_LT(Mean(p.field.base, p.field.contact, false), 5.0) << k;
  }
  EXPECT_EQ(partial_seen, 6);
  // The options object is reused: left on, partial would put air into the wet and dry frames and
  // spoil the comparison with normal.
  o.partial = false;

  // Spread of the touching signal: dry skin breaks ridges up, wet skin fills valleys.
  auto spread = [](const Impression& imp) {
    // Standard deviation over every pixel, without looking at contact.
    double s = 0, sq = 0;
    for (float b : imp.field.base) {
      s += b;
      sq += double(b) * b;
    }
    double n = imp.field.base.size();
    return std::sqrt(sq / n - (s / n) * (s / n));
  };
  o.skin = fuse_finger::Skin::kWet;
  Impression wet = fuse_finger::MakeImpression(m, 1, o);
  o.skin = fuse_finger::Skin::kDry;
  Impression dry = fuse_finger::MakeImpression(m, 1, o);
  EXPECT_LT(spread(wet), 0.7 * spread(normal));
  EXPECT_GT(Mean(wet.field.base, wet.field.contact, true), mean + 2.0);
  EXPECT_LT(Mean(dry.field.base, dry.field.contact, true), mean - 2.0);

  // Impression minutiae lie in the contact area.
  for (const auto& mn : normal.minutiae) ASSERT_TRUE(normal.field.Contact(mn.x, mn.y));
}

TEST(FingerOptions, SeedsReproduceAndDiffer) {
  fuse_finger::MasterOptions small;
  small.width = 120;
  small.height = 150;
  Master a = fuse_finger::MakeMaster(9, small), b = fuse_finger::MakeMaster(9, small);
  Master c = fuse_finger::MakeMaster(10, small);
  EXPECT_EQ(a.ridges, b.ridges);
  EXPECT_NE(a.ridges, c.ridges);
  // Built from two separate but equal masters, so equality also shows that nothing carries over
  // from one call to the next.
  Impression i1 = fuse_finger::MakeImpression(a, 3), i2 = fuse_finger::MakeImpression(b, 3);
  Impression i3 = fuse_finger::MakeImpression(a, 4);
  EXPECT_EQ(i1.field.base, i2.field.base);
  EXPECT_NE(i1.field.base, i3.field.base);
  EXPECT_EQ(i1.pose.angle, i2.pose.angle);
  // The placement stays within the asked bounds.
  for (uint64_t k = 1; k <= 20; ++k) {
    Impression p = fuse_finger::MakeImpression(a, k);
    // The bound is 30 degrees in radians; the shortened pi makes it about 6e-10 too small, which
    // the 1e-9 covers.
    EXPECT_LE(std::fabs(p.pose.angle), 30.0 * 3.14159265 / 180.0 + 1e-9);
  }
}

TEST(FingerOptions, FramesThatAreNotFingers) {
  using fuse_finger::NonFinger;
  fpsensor::BaseField air = fuse_finger::MakeNonFinger(NonFinger::kAir, 64, 80, 1);
  fpsensor::BaseField flat = fuse_finger::MakeNonFinger(NonFinger::kFlatObject, 64, 80, 1);
  fpsensor::BaseField noise = fuse_finger::MakeNonFinger(NonFinger::kNoiseTouch, 64, 80, 1);
  for (size_t i = 0; i < air.base.size(); ++i) {
    ASSERT_EQ(air.contact[i], 0);
    ASSERT_LE(air.base[i], 5.0f);
    ASSERT_GE(air.base[i], 0.0f);
    ASSERT_EQ(flat.contact[i], 1);
    ASSERT_EQ(noise.contact[i], 1);
  }
  float lo = 1e9f, hi = -1e9f;
  for (float b : flat.base) {
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  }
  EXPECT_GT(lo, 25.0f);
  EXPECT_LT(hi - lo, 8.0f) << "flat: no ridge structure";
  // The noise touch has a spread like a finger's but no period: neighbours
  // two cells apart are uncorrelated.
  double s = 0, sq = 0, cross = 0;
  int n = 0;
  for (int y = 0; y < 80; ++y) {
    // Stops at x = 59 so the partner four pixels on stays in the same row, giving 60 x 80 = 4800
    // pairs.
    for (int x = 0; x + 4 < 64; ++x) {
      double a = noise.At(x, y), b = noise.At(x + 4, y);
      s += a;
      sq += a * a;
      cross += a * b;
      ++n;
    }
  }
  double mean = s / n, var = sq / n - mean * mean;
  EXPECT_GT(std::sqrt(var), 5.0);
  // Correlation at a lag of four pixels, using the left pixels' mean and variance for both sides.
  // Upright ridges of period 8 would give about -1 here, since four pixels on is half a period.
  EXPECT_LT(std::fabs(cross / n - mean * mean) / var, 0.15);
}

}  // namespace
