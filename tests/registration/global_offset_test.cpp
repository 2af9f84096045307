// Global offset estimation over matcher pyramids.
#include <gtest/gtest.h>

#include <string>

#include "imaging/registration/pyramid_match.h"
#include "platform/omp/omp_team.h"
#include "tests/registration/failing_array_allocations.h"
#include "tests/registration/registration_test_util.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using regtest::Build;
using regtest::Pyr;

void BuildConstant(Pyr* p, int w, int h, int n) {
  fixtures::Plane c;
  c.width = w;
  c.height = h;
  c.data.assign((size_t)w * h, 90);
  Build(p, c, n);
}

// The main frame and a frame of the same scene moved by (dx, dy): the
// offset that pairs them is (-dx, -dy).
void ShiftedPair(Pyr* a, Pyr* b, int w, int h, int dx, int dy, int n) {
  fixtures::Scene scene(42);
  Build(a, fixtures::RenderY(scene, w, h, fixtures::Homography::Identity()), n);
  Build(b, fixtures::RenderY(scene, w, h, fixtures::Homography::Translation(dx, dy)), n);
}

int CountOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(GlobalOffset, KnownShiftIsFoundExactly) {
  const int shifts[][2] = {{0, 0}, {-23, 17}, {37, -5}, {3, 40}};
  for (const auto& s : shifts) {
    Pyr a, b;
    ShiftedPair(&a, &b, 320, 240, s[0], s[1], 4);
    CPyramidMatch m;
    int off[2] = {99, 99};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.EstimateGlobalOffset(a.level, b.level, 4, off, 2, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(off[0], -s[0]);
    EXPECT_EQ(off[1], -s[1]);
    EXPECT_NE(out.find("GlobalOffset=[" + std::to_string(-s[0]) + "," + std::to_string(-s[1]) + "]"),
              std::string::npos)
        << out;
  }
}

TEST(GlobalOffset, WindowSearchOutOfRangeStillMoves) {
  Pyr a, b;
  ShiftedPair(&a, &b, 96, 80, -3, 1, 0);
  CPyramidMatch m;
  int off[2] = {0, 0};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.SearchBestOffset(&a.level[0], &b.level[0], off, 2));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(off[0], 3);
  EXPECT_EQ(off[1], -1);
  EXPECT_EQ(CountOf(out, "Offset Out Of Range!!!\n"), 1);
}

// A first image that repeats itself after (3, -3) and a second image moved
// by (2, -1): the displacements (2, -1) and (-1, 2) both match exactly; the
// first in list order (smaller dy) wins.
TEST(GlobalOffset, EqualLowestCostsGoToTheFirstInListOrder) {
  const int w = 48, h = 40;
  fixtures::Rng rng(12);
  std::vector<unsigned char> g(3 * (w + h + 8));
  for (auto& v : g) v = (unsigned char)rng.Int(0, 255);
  auto A = [&](int u, int v) { return g[3 * (u + v + 4) + ((u % 3) + 3) % 3]; };
  std::vector<unsigned char> a, b;
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      a.push_back(A(u, v));
      b.push_back(A(u - 2, v + 1));
    }
  CGrayImage ia, ib;
  regtest::Fill(&ia, w, h, a);
  regtest::Fill(&ib, w, h, b);
  CPyramidMatch m;
  EXPECT_EQ(m.ComputeYDiff(&ia, &ib, 2, -1), 0.0);
  EXPECT_EQ(m.ComputeYDiff(&ia, &ib, -1, 2), 0.0);
  int off[2] = {0, 0};
  ASSERT_TRUE(m.SearchBestOffset(&ia, &ib, off, 2));
  EXPECT_EQ(off[0], 2);
  EXPECT_EQ(off[1], -1);
}

#if !defined(EXPOFUSE_BUILD)
// Without its candidate and cost tables the window search measures the
// candidates one by one and makes the same choice.
TEST(GlobalOffset, WindowSearchWithoutTablesChoosesTheSame) {
  Pyr a, b;
  ShiftedPair(&a, &b, 96, 80, -2, 3, 0);
  CPyramidMatch m;
  for (int radius : {2, 4}) {
    int with[2] = {1, -1}, without[2] = {1, -1};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.SearchBestOffset(&a.level[0], &b.level[0], with, radius));
    {
      regtest::FailArrayAllocations fail;
      ASSERT_TRUE(m.SearchBestOffset(&a.level[0], &b.level[0], without, radius));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(with[0], 2);
    EXPECT_EQ(with[1], -3);
    EXPECT_EQ(without[0], with[0]);
    EXPECT_EQ(without[1], with[1]);
  }
}
#endif

// The candidate list grows with the radius (radius 8: 361 candidates).
TEST(GlobalOffset, LargeRadiusWindowSearch) {
  Pyr a, b;
  ShiftedPair(&a, &b, 120, 100, 8, -7, 0);
  CPyramidMatch m;
  int off[2] = {0, 0};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.SearchBestOffset(&a.level[0], &b.level[0], off, 8));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(off[0], -8);
  EXPECT_EQ(off[1], 7);
  EXPECT_EQ(CountOf(out, "Out Of Range"), 0);
}

TEST(GlobalOffset, CentringOffsetWithoutSearch) {
  // Level 0 sizes differ by 64 x 32: at level 5 the centring offset is
  // (1, 0); a last level above the start searches nothing and returns it
  // shifted back to level 0.
  Pyr a, b;
  BuildConstant(&a, 128, 96, 5);
  BuildConstant(&b, 192, 128, 5);
  CPyramidMatch m;
#if !defined(EXPOFUSE_BUILD)
  int off[2] = {7, 7};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_Fast(a.level, b.level, 5, 6, off, 2, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(off[0], 32);
  EXPECT_EQ(off[1], 0);
  EXPECT_EQ(out, "GlobalOffset=[32,0]\n");
#endif
  // Start level 0: half the size difference, then the level-0 search
  // (constant images: nothing moves in the night build's 3x3 search).
  int off0[2] = {0, 0};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset(a.level, b.level, 0, off0, 2, 1));
  testing::internal::GetCapturedStdout();
#if !defined(EXPOFUSE_BUILD)
  EXPECT_EQ(off0[0], 32);
  EXPECT_EQ(off0[1], 16);
#endif
}

#if !defined(EXPOFUSE_BUILD)

TEST(GlobalOffset, IdenticalPyramidsKeepTheCentre) {
  Pyr a;
  BuildConstant(&a, 64, 64, 3);
  CPyramidMatch m;
  for (int radius : {1, 2, 4}) {
    int off[2] = {5, 5};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.EstimateGlobalOffset(a.level, a.level, 3, off, radius, radius));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(off[1], 0);
    EXPECT_EQ(out,
              "Level3 Offset=[0,0]\nLevel2 Offset=[0,0]\nLevel1 Offset=[0,0]\n"
              "Level0 Offset=[0,0]\nGlobalOffset=[0,0]\n");
  }
}

TEST(GlobalOffset, NeighbourhoodReach) {
  // Radius 1 is the two-stage 5x5 neighbourhood (reach 2), the 3x3 search
  // reaches 1, radius 2 the window search (reach 3).
  const struct {
    int shift, radius, found;
  } cases[] = {{2, 1, 2}, {3, 1, 2}, {3, 2, 3}, {1, 0, 1}};
  for (const auto& c : cases) {
    Pyr a, b;
    ShiftedPair(&a, &b, 96, 96, -c.shift, -c.shift, 0);
    CPyramidMatch m;
    int off[2] = {0, 0};
    testing::internal::CaptureStdout();
    if (c.radius == 1)
      m.SearchBestOffset_Fast5x5(&a.level[0], &b.level[0], off);
    else if (c.radius == 0)
      m.SearchBestOffset_Fast3x3(&a.level[0], &b.level[0], off);
    else
      m.SearchBestOffset(&a.level[0], &b.level[0], off, c.radius);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(off[0], c.found) << c.shift << " " << c.radius;
    EXPECT_EQ(off[1], c.found);
  }
  // The 3x3 search never moves more than 1.
  Pyr a, b;
  ShiftedPair(&a, &b, 96, 96, -3, 0, 0);
  CPyramidMatch m;
  int off[2] = {0, 0};
  m.SearchBestOffset_Fast3x3(&a.level[0], &b.level[0], off);
  EXPECT_EQ(off[0], 1);
}

TEST(GlobalOffset, UpdateStartsFromTheScaledOffset) {
  Pyr a;
  BuildConstant(&a, 64, 64, 3);
  CPyramidMatch m;
  int off[2] = {-5, 9};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_Update(a.level, a.level, 3, off, 1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Level2 Offset=[-2,2]\nLevel1 Offset=[-4,4]\nLevel0 Offset=[-8,8]\n"
            "Update GlobalOffset=[-8,8]\n");
  int none[2] = {3, 4};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_Update(a.level, a.level, 0, none, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Update GlobalOffset=[3,4]\n");
  // One level: only the level-0 3x3 search.
  Pyr p, q;
  ShiftedPair(&p, &q, 96, 96, 1, -1, 0);
  int one[2] = {0, 0};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_Update(p.level, q.level, 1, one, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Level0 Offset=[-1,1]\nUpdate GlobalOffset=[-1,1]\n");
}

TEST(GlobalOffset, FastEstimateStopsAtTheLastLevel) {
  Pyr a, b;
  ShiftedPair(&a, &b, 640, 480, -45, 29, 6);
  CPyramidMatch m;
  int off[2] = {0, 0};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_Fast(a.level, b.level, 6, 3, off, 2, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  int lx = 0, ly = 0;
  const size_t p = out.find("Level3 Offset=[");
  ASSERT_NE(p, std::string::npos) << out;
  ASSERT_EQ(sscanf(out.c_str() + p, "Level3 Offset=[%d,%d]", &lx, &ly), 2);
  EXPECT_EQ(off[0], 8 * lx);
  EXPECT_EQ(off[1], 8 * ly);
  EXPECT_EQ(out.find("Level2"), std::string::npos);
  // Refined afterwards down to level 0 the offset becomes exact.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_Update(a.level, b.level, 3, off, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(off[0], 45);
  EXPECT_EQ(off[1], -29);
}

TEST(GlobalOffset, ParallelAndSerialDifferenceAgreeAtEveryTeamSize) {
  Pyr a, b;
  ShiftedPair(&a, &b, 250, 200, 4, -6, 0);
  CPyramidMatch m;
  for (int x : {-7, 0, 5})
    for (int y : {-3, 0, 9}) {
      const double serial = m.ComputeYDiff2(&a.level[0], &b.level[0], x, y);
      for (int team : {1, 2, 7, 16, 32}) {
        fuse::ScopedTeamSize ts(team);
        ASSERT_EQ(m.ComputeYDiff(&a.level[0], &b.level[0], x, y), serial) << team;
      }
    }
}

#else

TEST(GlobalOffset, HdrWindowSearchGivesTheCentreNoPriority) {
  // Constant images: every cost is equal, so the first candidate in list
  // order wins (the far corner) and the ring message is printed.
  Pyr a;
  BuildConstant(&a, 32, 32, 0);
  CPyramidMatch m;
  int off[2] = {0, 0};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.SearchBestOffset(&a.level[0], &a.level[0], off, 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Offset Out Of Range!!!\n");
  EXPECT_EQ(off[0], -3);
  EXPECT_EQ(off[1], -3);
  EXPECT_EQ(m.ComputeYDiff(&a.level[0], &a.level[0], 32, 0), 65025.0 * 32 * 32);
}

#endif

}  // namespace
