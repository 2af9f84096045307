// Settings from the ISO, the saturated-pixel count and the sharpness
// pre-weights.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "night/stages/night_stages.h"
#include "platform/omp/omp_team.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/night_stage_util.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(8ul << 20);

const int kIso[8] = {800, 1200, 1600, 2400, 3200, 4800, 6400, 12800};
// In units of 1/1024: an entry of 1024 comes out as the 1.0f that the table test expects.
const int kNoise[8] = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};
const int kFrames[8] = {3, 4, 6, 8, 12, 16, 16, 16};
const int kGain[8] = {128, 192, 256, 384, 512, 768, 1024, 1536};

TEST(NightIsoSettings, DefaultListTable) {
  // The gain is interpolated between the neighbouring ISO entries, while the frame count is taken
  // from the lower one. ISO 4000 lies halfway from 3200 to 4800: the gain is 512 + 256 * 800 /
  // 1600 = 640, the count stays 12. Below the first ISO one frame is used with the first gain;
  // past the last, the last entries hold.
  struct Case { int iso, frames, gain; } cases[] = {
      {700, 1, 128}, {800, 3, 128}, {1000, 3, 0xa0}, {1200, 4, 192},
      {4000, 12, 640}, {12800, 16, 1536}, {51200, 16, 1536}};
  for (const Case& c : cases) {
    const fuse_night::IsoSettings s =
        fuse_night::SettingsFromISO(c.iso, 8, kIso, kNoise, kNoise, kNoise, kFrames, kGain);
    EXPECT_EQ(s.nMaxFrameNum, c.frames) << c.iso;
    EXPECT_EQ(s.nSharpenGain, c.gain) << c.iso;
    EXPECT_EQ(s.fYUVNoise[0], 1.0f);
  }
}

TEST(NightIsoSettings, ProductsBeyond32Bits) {
  const int iso[2] = {1, 2147483647}, big[2] = {1, 2147483647}, frames[2] = {2, 3};
  // The interpolation's product is close to 2^61, so it needs 64-bit arithmetic.
  const fuse_night::IsoSettings s =
      fuse_night::SettingsFromISO(1 << 30, 2, iso, big, big, big, frames, big);
  EXPECT_EQ(s.nSharpenGain, 1073741824);  // 1 + 2147483646 * (2^30 - 1) / 2147483646
  // 2^30 / 1024 = 2^20, which a float holds exactly.
  EXPECT_EQ(s.fYUVNoise[0], 1048576.0f);
  EXPECT_EQ(s.nMaxFrameNum, 2);
}

TEST(NightSaturation, CountsAndAgreesAcrossTeams) {
  fixtures::Rng rng(53);
  CYUV420Image f;
  night_test::FillFrame(&f, 30, 22, &rng, 250, 255);
  long long expect = 0;
  for (int i = 0; i < 30 * 22; ++i) expect += f.m_pY[i] == 255;
  // With no saturated pixel, a count stuck at zero would pass the comparisons below.
  ASSERT_GT(expect, 0);
  for (int threads : night_test::TeamSizes()) {
    fuse::ScopedTeamSize team(threads);
    EXPECT_EQ(fuse_night::CountSaturatedPixels(&f, 30, 22), expect) << threads;
    // A wider and taller request reads only the frame, its last row repeated.
    long long last = 0;
    for (int x = 0; x < 30; ++x) last += f.m_pY[21 * 30 + x] == 255;
    // Rows 22 and 23 each repeat row 21, hence twice its count; the ten columns past the width add
    // nothing.
    EXPECT_EQ(fuse_night::CountSaturatedPixels(&f, 40, 24), expect + 2 * last);
  }
}

TEST(NightPreWeights, RatioTable) {
  const double inf = std::numeric_limits<double>::infinity();
  // The weights fit full scale times r squared, capped at full scale: 0.5 gives 16 / 4 = 4 and 128
  // / 4 = 32. At 0.1, 0.16 is raised to the minimum of 1 and 1.28 becomes 1.
  struct Case { double r; int w16, w128; } cases[] = {
      {1.0, 16, 128}, {0.5, 4, 32}, {0.1, 1, 1}, {0.0, 1, 0}, {1.5, 16, 128},
      {inf, 16, 128},                  // main frame measured 0
      {std::nan(""), 1, 0}};           // both measured 0
  for (const Case& c : cases) {
    EXPECT_EQ(fuse_night::SharpnessWeight16(c.r), c.w16) << c.r;
    EXPECT_EQ(fuse_night::SharpnessWeight128(c.r), c.w128) << c.r;
  }
  // What the pipeline forms from measured sharpness values.
  EXPECT_EQ(fuse_night::SharpnessWeight128(3.0 * (1.0 / 0.0)), 128);
  // Zero times infinity is NaN, which must end at the minimum weight.
  EXPECT_EQ(fuse_night::SharpnessWeight16(0.0 * (1.0 / 0.0)), 1);
}

}  // namespace
