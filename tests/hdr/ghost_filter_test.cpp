/*
 * Pins down the ghost filter's parameter block, its FusionDiffImage step and the row kernels. The
 * saved text of a fresh filter is compared line by line with a list built from names, defaults and
 * ranges, so renaming, reordering or retuning a parameter shows up here. FusionDiffImage is tried
 * in place, with a smaller or empty second image, without memory and on several team sizes. The
 * kernels are held against their plain versions on the same random rows.
 */
#include "hdr/ghost/ghost_filter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hdr/ghost/ghost_kernels.h"
#include "platform/omp/omp_team.h"
#include "tests/cfa/temp_dir.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/hdr/ghost_test_util.h"
#include "tests/memory/pool_environment.h"

namespace {

// The initialiser runs before the tests do, so the pool environment is set up by the time a test
// creates an image.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);
using namespace ghosttest;

// The temporary directory outlives the stream, because locals are destroyed in reverse order, and
// the lines are copied out before either goes.
std::vector<std::string> SavedLines(CFilter& filter) {
  TempDir dir;
  char* path = dir.File("params.txt");
  EXPECT_TRUE(filter.SaveParameterFile(path));
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(GhostFilter, FreshObjectWritesTheNinetyTwoItemsInOrderWithDefaults) {
  struct Key {
    const char* name;
    std::vector<int> values;  // one per item
    int lo, hi;
  };
  std::vector<Key> keys = {
      {"bDumpDebug", {0}, 0, 1},
      {"nGhostPyramidStartLevel", {4}, 0, 8},
      {"nMinGhostLevel", {2}, 0, 8},
      {"nEdgeTh", std::vector<int>(8, 4), 0, 255},
      {"nDiffEThre", std::vector<int>(8, 8), 1, 256},
      {"nDiffEThre2", std::vector<int>(8, 0), 0, 256},
      {"nDiffBrThre", std::vector<int>(8, 8), 1, 256},
      {"nDiffBrThre2", std::vector<int>(8, 0), 0, 256},
      {"bDiffHVFilterEnable", {1}, 0, 1},
      {"bDiffFinalFilterEnable", {1}, 0, 1},
      {"bDiffSelect", {2}, 0, 2},
  };
  // Two header lines, the first of them empty, come before the items: 46 items ahead of the ghost
  // thresholds, 8 * 3 = 24 thresholds and 22 after them make 92, hence the 94 lines asserted
  // below.
  std::vector<std::string> expected = {"", "CGhostProcessFilter"};
  // A key with several values becomes one line per value with an index suffix, such as
  // nCheckThre_1=120; a single value gets no suffix.
  auto add = [&](const Key& k) {
    for (size_t i = 0; i < k.values.size(); ++i) {
      std::ostringstream s;
      s << k.name;
      if (k.values.size() > 1) s << "_" << i;
      s << "=" << k.values[i] << ";\trange=[" << k.lo << "," << k.hi << "]";
      expected.push_back(s.str());
    }
  };
  for (const Key& k : keys) add(k);
  // The temporary string lives until the end of the full expression, so the c_str pointer stays
  // valid while add copies the name into its lines.
  for (int r = 0; r < 8; ++r) add({("nGhostThre_" + std::to_string(r)).c_str(), {32, 64, 96}, 0, 255});
  const std::vector<Key> rest = {
      {"bCheckThreEnable", {1}, 0, 1},
      {"nCheckThre", {32, 120}, 0, 255},
      {"nMaxCheckThreIt", {4}, 1, 16},
      {"nGhostDilationIt", {0}, 0, 8},
      {"bRefineGhostAtMinGhostLevel", {1}, 0, 1},
      {"bRefineGhostAtFullRes", {1}, 0, 1},
      {"nRefineMaxItMinGhost", {4}, 0, 16},
      {"nRefineMaxItFullRes", {4}, 0, 16},
      {"nGhostBinaryThresh", {64}, 0, 128},
      {"nRefineGhostEdgeTh", {8}, 1, 255},
      {"nRefineGhostBrTh", {220}, 0, 255},
      {"bCloseBfRefine", {1}, 0, 1},
      {"nGhostCloseIter", {16}, 0, 128},
      {"nGhostCloseIterAft", {4}, 0, 128},
      {"bSaturateNoGhostEnable", {0}, 0, 1},
      {"nGhostLimit", {220, 220}, 0, 255},
      {"nGrayCloseItAtGhostStartLevel", {16}, 0, 32},
      {"nGrayCloseItAtGhostOtherLevel", {2}, 0, 8},
      {"bErodeDiffEnable", {1}, 0, 1},
      {"bErodeSqaureEnable", {1}, 0, 1},
  };
  for (const Key& k : rest) add(k);
  ASSERT_EQ(expected.size(), 94u);

  CGhostProcessFilter filter;
  EXPECT_EQ(filter.m_ParamList.Count(), 92);
  EXPECT_EQ(filter.GetFilterCount(), 0);
  const std::vector<std::string> lines = SavedLines(filter);
  ASSERT_GE(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  for (size_t i = expected.size(); i < lines.size(); ++i) EXPECT_TRUE(lines[i].empty());
  // These four switches have no line in the saved block, so their defaults are read from the
  // object.
  EXPECT_EQ(filter.bPyramidFilter + filter.bUpScaleImageDither + filter.bDownScaleImageDither +
                filter.bUpScaleOtherDither,
            0);
}

TEST(GhostFilter, LoadedBlockReachesTheKeysAndRangesHold) {
  CGhostProcessFilter filter;
  const char* text =
      "CGhostProcessFilter\nnGhostThre_7_2=200\nnEdgeTh_3=9\nnGhostLimit_1=230\n";
  int used = 0;
  ASSERT_TRUE(filter.LoadParameterFromString(text, &used));
  EXPECT_EQ(filter.nGhostThre[7][2], 200);
  EXPECT_EQ(filter.nEdgeTh[3], 9);
  EXPECT_EQ(filter.nGhostLimit[1], 230);
  CGhostProcessFilter other;
  // 0 lies under the lower limit 1 of nDiffEThre, and the whole load reports failure.
  EXPECT_FALSE(other.LoadParameterFromString("CGhostProcessFilter\nnDiffEThre_0=0\n", &used));
}

TEST(GhostFilter, FusionDiffImageIsThePixelMaximumAndKeepsAWhereBEnds) {
  auto f = Filter();
  CGrayImage a, b, out;
  Gray(&a, 4, 2, {1, 9, 3, 7, 5, 0, 200, 4});
  Gray(&b, 4, 2, {2, 8, 3, 9, 0, 6, 100, 255});
  ASSERT_TRUE(f->FusionDiffImage(&a, &b, &out));
  EXPECT_EQ(Bytes(out), (std::vector<unsigned char>{2, 9, 3, 9, 5, 6, 200, 255}));
  // In place.
  ASSERT_TRUE(f->FusionDiffImage(&a, &b, &a));
  EXPECT_EQ(Bytes(a), Bytes(out));

  // A smaller b: its last row repeats downwards, columns beyond it keep a.
  CGrayImage big, small;
  Fill(&big, 5, 3, 10);
  Gray(&small, 2, 1, {20, 5});
  // The single row 20, 5 meets a row of 10s: column 0 becomes 20, column 1 stays 10 because 5 is
  // smaller, and columns 2 to 4 have no counterpart.
  ASSERT_TRUE(f->FusionDiffImage(&big, &small, &out));
  EXPECT_EQ(Bytes(out), (std::vector<unsigned char>{20, 10, 10, 10, 10, 20, 10, 10, 10, 10, 20,
                                                    10, 10, 10, 10}));
  CGrayImage none;
  ASSERT_TRUE(f->FusionDiffImage(&big, &none, &out));
  EXPECT_EQ(Bytes(out), Bytes(big));
}

TEST(GhostFilter, FusionDiffImageLeavesOutAloneWhenItCannotBeSized) {
  auto f = Filter();
  CGrayImage a, b, out;
  Fill(&a, 64, 64, 3);
  Fill(&b, 64, 64, 4);
  // out starts at another size than the inputs, so the call has to resize it before writing; when
  // that fails, both the old size and the old pixels must survive.
  Fill(&out, 2, 2, 77);
  hdrtest::ExhaustPool exhaust;
  EXPECT_FALSE(f->FusionDiffImage(&a, &b, &out));
  EXPECT_EQ(out.m_nWidth, 2);
  EXPECT_EQ(Bytes(out), (std::vector<unsigned char>(4, 77)));
}

TEST(GhostKernels, VectorRowsMatchThePlainRowsAtEveryWidth) {
  fixtures::Rng rng(7);
  // The widths lie on both sides of 16 and 32, so empty and short rows, whole blocks and leftover
  // tails all run.
  for (int n : {0, 1, 15, 16, 17, 31, 33, 100, 257}) {
    std::vector<unsigned char> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = (unsigned char)rng.Int(0, 255);
      b[i] = (unsigned char)rng.Int(0, 255);
      if (i % 7 == 0) b[i] = 255;
    }
    std::vector<unsigned char> o1(n), o2(n);
    fuse::ghost::MaxRow(a.data(), b.data(), o1.data(), n);
    fuse::ghost::MaxRow_plain(a.data(), b.data(), o2.data(), n);
    EXPECT_EQ(o1, o2) << n;
    // -1 and 256 lie outside the byte range; a kernel that simply narrowed the limit to a byte
    // would take them for 255 and 0.
    for (int t : {-1, 0, 1, 32, 120, 255, 256}) {
      std::vector<unsigned char> m1 = a, m2 = a;
      fuse::ghost::ClearBelowRow(m1.data(), n, t);
      fuse::ghost::ClearBelowRow_plain(m2.data(), n, t);
      EXPECT_EQ(m1, m2) << n << " " << t;
      std::vector<unsigned char> s1(n), s2(n);
      fuse::ghost::SeedRow(a.data(), s1.data(), n, t);
      fuse::ghost::SeedRow_plain(a.data(), s2.data(), n, t);
      EXPECT_EQ(s1, s2) << n << " " << t;
    }
    std::vector<unsigned char> k1 = b, k2 = b;
    fuse::ghost::KeepSeedRow(a.data(), k1.data(), n);
    fuse::ghost::KeepSeedRow_plain(a.data(), k2.data(), n);
    EXPECT_EQ(k1, k2) << n;
  }
}

TEST(GhostFilter, FusionDiffImageIsTheSameOnEveryTeam) {
  auto f = Filter();
  CGrayImage a, b;
  // Large enough for a team of four (one thread per 256 K pixels).
  Random(&a, 1031, 777, 1);
  Random(&b, 1031, 777, 2);
  std::vector<unsigned char> first;
  for (int team : {1, 2, 4, 0}) {
    fuse::ScopedTeamSize size(team == 0 ? omp_get_num_procs() : team);
    CGrayImage out;
    ASSERT_TRUE(f->FusionDiffImage(&a, &b, &out));
    if (first.empty()) first = Bytes(out);
    EXPECT_EQ(Bytes(out), first) << team;
  }
  for (size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(first[i], std::max(a.m_pData[i], b.m_pData[i]));
}

}  // namespace
