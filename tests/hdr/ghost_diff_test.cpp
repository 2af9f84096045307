/*
 * Checks the step from a pair of exposures to a ghost map: the edge and brightness difference of
 * one level, and the ramp that turns a difference byte into a ghost value from 0 to 128. Ramp
 * builds that table through updateDv and serves as the reference for Diff2GhostImage. Level holds
 * the four images of a pair, which a test edits before Diff runs DiffEdgeBrImage on them. The
 * pixel cases clear the filter switches first, so that neighbouring pixels do not blur the
 * expected numbers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hdr/ghost/ghost_filter.h"
#include "platform/omp/omp_team.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/hdr/ghost_test_util.h"

namespace {

using namespace ghosttest;

// The slopes go in as 65536 divided by the segment length, so 32 to 64 gives 2048, and an empty
// segment passes 0 instead of dividing by zero. The fill value 77 shows up in a comparison if
// updateDv leaves an entry unwritten.
std::vector<unsigned char> Ramp(int t0, int t1, int t2) {
  std::vector<unsigned char> table(256, 77);
  const int d1 = t1 - t0, d2 = t2 - t1;
  updateDv(table.data(), t0, d1 ? 65536 / d1 : 0, d2 ? 65536 / d2 : 0, d1, d2);
  return table;
}

TEST(GhostRamp, DefaultThresholdsAndDegenerateRamps) {
  const std::vector<unsigned char> t = Ramp(32, 64, 96);
  const int at[] = {0, 31, 32, 33, 48, 63, 64, 80, 95, 96, 255};
  // Each half of the ramp climbs by 64: entry 33 is one of 32 steps past 32 and gives 2, and entry
  // 80 is halfway through the second half and gives 64 + 32 = 96.
  const int want[] = {0, 0, 0, 2, 32, 62, 64, 96, 126, 128, 128};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(t[at[i]], want[i]) << "entry " << at[i];
  for (int v = 1; v < 256; ++v) EXPECT_GE(t[v], t[v - 1]);
  // With three equal thresholds the ramp becomes a step: entries at or above the threshold are
  // 128, so 0 leaves no zero entry and 255 sets just the last one.
  EXPECT_EQ(Ramp(0, 0, 0), std::vector<unsigned char>(256, 128));
  std::vector<unsigned char> top(256, 0);
  top[255] = 128;
  EXPECT_EQ(Ramp(255, 255, 255), top);
}

TEST(GhostRamp, Diff2GhostImageMapsEveryByteThroughTheRamp) {
  auto f = Filter();
  CGrayImage src, dst;
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = (unsigned char)(255 - i);
  Gray(&src, 16, 16, all);
  int th[3] = {10, 20, 200};
  ASSERT_TRUE(f->Diff2GhostImage(&src, &dst, th));
  const std::vector<unsigned char> table = Ramp(10, 20, 200);
  ASSERT_EQ(dst.m_nWidth, 16);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(dst.m_pData[i], table[255 - i]);
}

// One level of a pair: uniform images unless a case changes them.
struct Level {
  CMultiChannelImage darkEdge, brightEdge;
  CBGRImage dark, bright;
  Level(int w, int h, int channels = 3) {
    Fill(&darkEdge, w, h, channels, 0);
    Fill(&brightEdge, w, h, channels, 0);
    Fill(&dark, w, h, 100, 100, 100);
    Fill(&bright, w, h, 100, 100, 100);
  }
  std::vector<unsigned char> Diff(CGhostProcessFilter* f, int edgeTh = 4, int norm = 8,
                                  int edgeOff = 0, int brTh = 8, int brOff = 0) {
    CGrayImage map;
    EXPECT_TRUE(f->DiffEdgeBrImage(&darkEdge, &brightEdge, &dark, &bright, &map, edgeTh, norm,
                                   edgeOff, brTh, brOff));
    return Bytes(map);
  }
};

TEST(GhostDifferences, PixelCasesWithTheFiltersOff) {
  auto f = Filter();
  ClearSwitches(f.get());
  struct Case {
    const char* what;
    int channels;
    short darkB, darkEdge;  // dark edge channel 0 and the other channels
    unsigned char darkMax, brightMax;
    int norm;
    unsigned char want;
  };
  // In the last two rows 20 exceeds the edge threshold 4. Taken unweighted it leaves a mark, but
  // weighted it counts as 20 * 2 / 16 = 2.5, under the threshold, and gives 0.
  const Case cases[] = {
      {"equal inputs", 3, 0, 0, 100, 100, 8, 0},
      {"edge at the threshold", 3, 4, 4, 100, 100, 8, 0},
      {"brightness difference at the threshold", 3, 0, 0, 100, 108, 8, 0},
      {"black against white", 3, 0, 0, 0, 255, 8, 4},
      {"black against mid grey", 3, 0, 0, 0, 128, 8, 255},
      {"one-channel edges use channel 0 unweighted", 1, 20, 20, 100, 100, 256, 64},
      {"three channels weight B by 2/16", 3, 20, 0, 100, 100, 256, 0},
  };
  for (const Case& c : cases) {
    Level l(6, 5, c.channels);
    for (int i = 0; i < 30; ++i) {
      l.darkEdge.m_pData[i * c.channels] = c.darkB;
      for (int k = 1; k < c.channels; ++k) l.darkEdge.m_pData[i * c.channels + k] = c.darkEdge;
    }
    // The dark and bright maxima sit in different channels, so the 0 expected for 100 against 100
    // cannot come from comparing channel by channel.
    Fill(&l.dark, 6, 5, 0, c.darkMax, 0);
    Fill(&l.bright, 6, 5, c.brightMax, 0, 0);
    EXPECT_EQ(l.Diff(f.get(), 4, c.norm), std::vector<unsigned char>(30, c.want)) << c.what;
  }
  // The same inputs with every filter on stay 0.
  auto g = Filter();
  Level same(9, 7);
  EXPECT_EQ(same.Diff(g.get()), std::vector<unsigned char>(63, 0));
}

TEST(GhostDifferences, ErosionIsABitwiseAndSo128Beside127GivesZero) {
  auto f = Filter();
  ClearSwitches(f.get());
  f->bErodeDiffEnable = 1;
  f->bErodeSqaureEnable = 1;
  // Left half: an edge giving 128; right half: a brightness step giving 127.
  Level l(8, 6, 1);
  Fill(&l.dark, 8, 6, 128, 128, 128);
  Fill(&l.bright, 8, 6, 128, 128, 128);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      if (x < 4) l.darkEdge.m_pData[y * 8 + x] = 16;
      else for (int c = 0; c < 3; ++c) l.bright.m_pData[(y * 8 + x) * 3 + c] = 168;
    }
  // 128 is 10000000 in binary and 127 is 01111111, so their AND is 0 in columns 3 and 4, where a
  // minimum would give 127. The outer columns keep their values, so pixels beyond the border must
  // not count as 0.
  const std::vector<unsigned char> got = l.Diff(f.get(), 0, 128, 0, 8, 1);
  for (int y = 0; y < 6; ++y) {
    const unsigned char row[8] = {128, 128, 128, 0, 0, 127, 127, 127};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(got[y * 8 + x], row[x]) << x << "," << y;
  }
  // The diamond form reaches only the direct neighbours: the same here.
  f->bErodeSqaureEnable = 0;
  EXPECT_EQ(l.Diff(f.get(), 0, 128, 0, 8, 1), got);
}

TEST(GhostDifferences, RefusesInputsThatDoNotCoverTheDarkColourLevel) {
  auto f = Filter();
  CGrayImage map;
  auto run = [&](Level& l) {
    return f->DiffEdgeBrImage(&l.darkEdge, &l.brightEdge, &l.dark, &l.bright, &map, 4, 8, 0, 8, 0);
  };
  {
    Level l(10, 8);
    Fill(&l.brightEdge, 9, 8, 3, 0);
    EXPECT_FALSE(run(l)) << "narrow bright edges";
  }
  {
    Level l(10, 8);
    Fill(&l.darkEdge, 9, 8, 3, 0);
    EXPECT_FALSE(run(l)) << "narrow dark edges";
  }
  {
    Level l(10, 8);
    Fill(&l.bright, 10, 7, 1, 1, 1);
    EXPECT_FALSE(run(l)) << "short bright colour";
  }
  {
    Level l(10, 8);
    Fill(&l.bright, 9, 8, 1, 1, 1);
    EXPECT_FALSE(run(l)) << "narrow bright colour";
  }
  {
    Level l(10, 8);
    Fill(&l.brightEdge, 10, 8, 1, 0);
    EXPECT_FALSE(run(l)) << "channel counts differ";
  }
  {
    // Shorter edge images repeat their last row.
    Level l(10, 8);
    Fill(&l.darkEdge, 10, 3, 3, 0);
    EXPECT_TRUE(run(l));
  }
  Level l(40, 30);
  Fill(&map, 40, 30, 9);
  // The level and a map of its size are built before the pool runs out, since they need memory
  // too.
  hdrtest::ExhaustPool exhaust;
  EXPECT_FALSE(run(l)) << "no term image";
}

TEST(GhostDifferences, SameMapOnEveryTeam) {
  auto f = Filter();
  const int w = 97, h = 61;
  Level l(w, h);
  fixtures::Rng rng(3);
  for (int i = 0; i < w * h * 3; ++i) {
    l.darkEdge.m_pData[i] = (short)rng.Int(-60, 60);
    l.brightEdge.m_pData[i] = (short)rng.Int(-60, 60);
    l.dark.m_pData[i] = (unsigned char)rng.Int(0, 255);
    l.bright.m_pData[i] = (unsigned char)rng.Int(0, 255);
  }
  std::vector<unsigned char> first;
  for (int team : {1, 2, 4, 0}) {
    fuse::ScopedTeamSize size(team == 0 ? omp_get_num_procs() : team);
    const std::vector<unsigned char> got = l.Diff(f.get());
    if (first.empty()) first = got;
    EXPECT_EQ(got, first) << team;
  }
  // An all-zero map would also be equal on every team, so some pixel has to be marked.
  int marked = 0;
  for (unsigned char v : first) marked += v > 0;
  EXPECT_GT(marked, 0);
}

}  // namespace
