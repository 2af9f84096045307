// Palms and replicas of the generator: a palm touches the whole window but
// its creases, with ridges at the finger's levels; a replica follows its
// finger with a smaller ridge-to-valley spread and air bubbles; the
// population has every kind; the bits are pinned (the ilp32 tree must give
// the same).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fixtures/finger/liveness.h"

namespace {

using fuse_finger::TouchKind;

uint32_t Fnv(const fpsensor::BaseField& f) {
  uint32_t h = 2166136261u;
  auto add = [&h](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  };
  add(f.base.data(), f.base.size() * sizeof(float));
  add(f.contact.data(), f.contact.size());
  return h;
}

// Mean and spread of the base signal over the touching pixels.
void Spread(const fpsensor::BaseField& f, double* mean, double* sd, double* touching) {
  double s = 0, s2 = 0;
  int n = 0;
  for (size_t i = 0; i < f.base.size(); ++i) {
    if (!f.contact[i]) continue;
    s += f.base[i];
    s2 += static_cast<double>(f.base[i]) * f.base[i];
    ++n;
  }
  *mean = s / n;
  *sd = std::sqrt(s2 / n - *mean * *mean);
  *touching = static_cast<double>(n) / f.base.size();
}

TEST(FingerLiveness, PalmsTouchTheWholeWindowButTheirCreases) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const fpsensor::BaseField p = fuse_finger::MakePalm(64, 80, seed);
    double mean, sd, touching;
    Spread(p, &mean, &sd, &touching);
    EXPECT_GT(touching, 0.55);
    EXPECT_LT(touching, 0.99);  // a crease crosses it
    EXPECT_GT(mean, 31.0);
    EXPECT_LT(mean, 43.0);
    EXPECT_GT(sd, 3.0);  // ridges
    // Every edge of the window is touched somewhere.
    int edges = 0;
    for (int x = 0; x < 64; ++x) edges += p.Contact(x, 0) != 0 || p.Contact(x, 79) != 0;
    EXPECT_GT(edges, 32);
  }
}

TEST(FingerLiveness, ReplicasAreFlatterThanTheirFingerAndHoldBubbles) {
  const fuse_finger::Master m = fuse_finger::MakeMaster(77);
  fuse_finger::ImpressionOptions o;
  o.max_shift = 20.0;
  o.pressure = 0.55;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const fpsensor::BaseField genuine = fuse_finger::MakeImpression(m, seed, o).field;
    const fpsensor::BaseField cast = fuse_finger::MakeReplica(m, seed, 64, 80);
    double gm, gsd, gt, rm, rsd, rt;
    Spread(genuine, &gm, &gsd, &gt);
    Spread(cast, &rm, &rsd, &rt);
    EXPECT_LT(rsd, 0.75 * gsd);
    EXPECT_LT(rt, gt);  // the bubbles do not touch
    EXPECT_GT(rt, 0.5 * gt);
  }
}

TEST(FingerLiveness, PopulationHasEveryKindAndPinnedBits) {
  const std::vector<fuse_finger::Touch> t =
      fuse_finger::LivenessTouches(64, 80, fuse_finger::TouchLevels(), 3, 2, 2, 1, 2);
  int count[4] = {};
  for (const auto& x : t) {
    ++count[static_cast<int>(x.kind)];
    EXPECT_EQ(x.field.width, 64);
    EXPECT_EQ(x.field.height, 80);
  }
  EXPECT_EQ(count[static_cast<int>(TouchKind::kFinger)], 4);
  EXPECT_EQ(count[static_cast<int>(TouchKind::kReplica)], 4);
  EXPECT_EQ(count[static_cast<int>(TouchKind::kNonFinger)], 2);
  EXPECT_EQ(count[static_cast<int>(TouchKind::kPalm)], 2);
  const uint32_t want[3] = {0xcf7b4343u, 0x806fc547u, 0xf53724ebu};
  const uint32_t got[3] = {Fnv(fuse_finger::MakePalm(64, 80, 5)),
                           Fnv(fuse_finger::MakeReplica(fuse_finger::MakeMaster(9), 4, 64, 80)),
                           Fnv(fuse_finger::MakePalm(36, 160, 11))};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << k << std::hex << " 0x" << got[k];
}

}  // namespace
