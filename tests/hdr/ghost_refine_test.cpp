/*
 * Exercises the later stages of ghost detection: the two-threshold check, the refinement that
 * clears flat bright areas, and BuildGhost, which runs the whole chain over a pyramid. Expected
 * maps come from independent references: FloodCheck redoes the check as a flood fill, and
 * MaxOverLevels redoes the merge of levels with the optional steps off. The sweep counts that the
 * filter prints are captured from standard output and tell whether a run converged or hit its
 * limit. Tests of the debug images work inside InScratch, because the filter writes them to
 * relative paths.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hdr/ghost/ghost_filter.h"
#include "platform/omp/omp_team.h"
#include "tests/cfa/temp_dir.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/hdr/ghost_test_util.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);
using namespace ghosttest;

// Runs the test's debug writes inside a scratch directory with the two
// folders the filter writes into.
class InScratch {
 public:
  // The current directory belongs to the whole process, so the old one is saved for the
  // destructor. The two folder names differ only in case and stay apart only on a case-sensitive
  // file system, which the separate file lists rely on.
  InScratch() {
    getcwd(saved_, sizeof saved_);
    EXPECT_EQ(chdir(dir_.File("")), 0);
    mkdir("GhostDump", 0700);
    mkdir("Ghostdump", 0700);
  }
  // The paths here are relative, so the files must go before the change back, and rmdir needs an
  // empty folder. dir_ is destroyed after this body, when the process has already left the
  // directory.
  ~InScratch() {
    for (const char* d : {"GhostDump", "Ghostdump"}) {
      for (const std::string& n : Files(d)) unlink((std::string(d) + "/" + n).c_str());
      rmdir(d);
    }
    EXPECT_EQ(chdir(saved_), 0);
  }
  // readdir promises no order, so the names are sorted to be comparable as lists. Names starting
  // with a dot are skipped, and a folder that cannot be opened gives an empty list.
  std::vector<std::string> Files(const char* folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder)) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  TempDir dir_;
  char saved_[4096];
};

// Blobs of random values on a zero background.
void Blobs(CGrayImage* m, int w, int h, uint64_t seed, int count) {
  Fill(m, w, h, 0);
  fixtures::Rng rng(seed);
  for (int b = 0; b < count; ++b) {
    const int cx = rng.Int(0, w - 1), cy = rng.Int(0, h - 1), r = rng.Int(1, 6);
    for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
      for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x)
        m->m_pData[y * w + x] = (unsigned char)rng.Int(1, 128);
  }
}

// The check as a flood fill: 8-connected pixels at or above low reached from
// the eroded seeds or from the two pass-start corners.
std::vector<unsigned char> FloodCheck(CGhostProcessFilter* f, const CGrayImage& in, int low,
                                      int high) {
  const int w = in.m_nWidth, h = in.m_nHeight;
  CGrayImage seeds;
  EXPECT_TRUE(seeds.Create(w, h));
  for (int i = 0; i < w * h; ++i) seeds.m_pData[i] = in.m_pData[i] >= high ? 255 : 0;
  // Two square and two diamond erosions take four pixels off each side of a rectangle, so away
  // from the border it needs at least 9 by 9 strong pixels to keep a seed.
  for (int i = 0; i < 2; ++i) f->m_MorphologyFilter.Erosion3x3_Square(&seeds, &seeds);
  for (int i = 0; i < 2; ++i) f->m_MorphologyFilter.Erosion3x3_Diamond(&seeds, &seeds);
  std::vector<unsigned char> out(size_t(w) * h, 0);
  std::vector<int> stack;
  auto push = [&](int i) {
    // A nonzero out doubles as the visited mark. Zero pixels must be refused even when low is 0:
    // they would never look visited and would be pushed without end.
    if (out[i] == 0 && in.m_pData[i] >= low && in.m_pData[i] > 0) {
      out[i] = in.m_pData[i];
      stack.push_back(i);
    }
  };
  for (int i = 0; i < w * h; ++i)
    if (seeds.m_pData[i] == 255) push(i);
  push(0);
  push(w * h - 1);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % w, y = i / w;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        // Testing x and y apart keeps a neighbour of the last column from wrapping into the next
        // row.
        if (nx >= 0 && nx < w && ny >= 0 && ny < h) push(ny * w + nx);
      }
  }
  return out;
}

// Reads the number after the last occurrence of the prefix, and gives -1 when the prefix was not
// printed.
int PrintedCount(const std::string& out, const std::string& prefix) {
  const size_t at = out.rfind(prefix);
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + prefix.size()));
}

TEST(GhostCheck, EqualsAFloodFillFromSeedsAndCornersWhenTheSweepsSuffice) {
  auto f = Filter();
  f->nMaxCheckThreIt = 16;
  int converged = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    CGrayImage m;
    Blobs(&m, 53, 41, seed, 40);
    const std::vector<unsigned char> before = Bytes(m);
    const std::vector<unsigned char> flood = FloodCheck(f.get(), m, 32, 120);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f->CheckThreImage(&m, 32, 120));
    const int sweeps = PrintedCount(testing::internal::GetCapturedStdout(), "CheckThre Iteration=");
    ASSERT_GE(sweeps, 1);
    // Whether or not the check converged, it may clear a pixel or keep it, but not give it another
    // value.
    for (size_t i = 0; i < before.size(); ++i)
      ASSERT_TRUE(m.m_pData[i] == 0 || m.m_pData[i] == before[i]) << i;
    // A count under the limit means the last sweep found nothing to change. At 16 the check may
    // have been cut off, so such a map is not compared with the flood.
    if (sweeps < 16) {
      ++converged;
      EXPECT_EQ(Bytes(m), flood) << "seed " << seed;
    }
  }
  EXPECT_GT(converged, 8);
}

TEST(GhostCheck, WithoutStrongCoresOnlyACornerRegionSurvives) {
  auto f = Filter();
  CGrayImage m;
  Fill(&m, 20, 12, 0);
  for (int y = 4; y < 8; ++y)
    for (int x = 6; x < 12; ++x) m.m_pData[y * 20 + x] = 100;  // weak, inside
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) m.m_pData[y * 20 + x] = 50;  // weak, at the corner
  m.m_pData[11 * 20 + 19] = 20;  // below low at the other corner
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f->CheckThreImage(&m, 32, 120));
  // The highest value is 100, under 120, so there are no seeds. Sweep 1 spreads from the top-left
  // corner and sweep 2 finds nothing to change, which makes the count 2.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CheckThre Iteration=2 \n");
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(m.m_pData[y * 20 + x], (x < 3 && y < 3) ? 50 : 0) << x << "," << y;
}

// A weak staircase from a strong core that turns against a scan direction
// at every step: up (the backward pass), right (the forward pass), up,
// right. Each sweep carries it one turn further, so the sweep limit decides
// where it is cut off; with the limit above the turns one more sweep finds
// nothing to change.
TEST(GhostCheck, SweepLimitCutsAStaircaseOffAfterThatManySweeps) {
  constexpr int w = 40, h = 30;
  struct Run {
    int x0, y0, x1, y1;  // inclusive
    unsigned char value;
  };
  // At 11 by 11 pixels the core keeps a 3 by 3 seed. The runs have different values, so a failing
  // comparison shows which one was cut.
  const Run core{1, 18, 11, 28, 150};    // survives the four erosions
  const Run up1{6, 10, 6, 17, 60};       // backward pass of sweep 1
  const Run right1{7, 10, 20, 10, 61};   // first pixel in sweep 1, the rest in 2
  const Run up2{20, 3, 20, 9, 62};       // backward pass of sweep 2
  const Run right2{21, 3, 35, 3, 63};    // first pixel in sweep 2, the rest in 3
  auto paint = [&](std::vector<unsigned char>& m, const Run& r, int lastX) {
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= std::min(r.x1, lastX); ++x) m[y * w + x] = r.value;
  };
  std::vector<unsigned char> full(w * h, 0);
  for (const Run& r : {core, up1, right1, up2, right2}) paint(full, r, w);
  // What each limit keeps, and the sweeps it prints.
  std::vector<unsigned char> one(w * h, 0), two(w * h, 0);
  for (const Run& r : {core, up1}) paint(one, r, w);
  // The first pixel of right1, (7,10), touches (6,11) diagonally, and the backward pass has
  // already kept that one when it reaches row 10. (8,10) has no kept neighbour at that moment, so
  // the rest waits for the next forward pass. right2 starts from (20,4) in the same way.
  paint(one, right1, right1.x0);
  for (const Run& r : {core, up1, right1, up2}) paint(two, r, w);
  paint(two, right2, right2.x0);
  // Limit 3 keeps the whole staircase but leaves no room for the closing sweep; limits 4 and 16
  // both stop after sweep 4, which changes nothing.
  struct Case {
    int limit, sweeps;
    const std::vector<unsigned char>* kept;
  } cases[] = {{1, 1, &one}, {2, 2, &two}, {3, 3, &full}, {4, 4, &full}, {16, 4, &full}};
  auto f = Filter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    f->nMaxCheckThreIt = c.limit;
    CGrayImage m;
    Fill(&m, w, h, 0);
    std::copy(full.begin(), full.end(), m.m_pData);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f->CheckThreImage(&m, 32, 120));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CheckThre Iteration=" + std::to_string(c.sweeps) + " \n");
    EXPECT_EQ(Bytes(m), *c.kept);
  }
}

// One refinement level: uniform colour and flat edges unless changed.
struct RefineLevel {
  CMultiChannelImage darkEdge, brightEdge;
  CBGRImage dark, bright;
  RefineLevel(int w, int h, unsigned char level) {
    Fill(&darkEdge, w, h, 3, 0);
    Fill(&brightEdge, w, h, 3, 0);
    Fill(&dark, w, h, level, level, level);
    Fill(&bright, w, h, level, level, level);
  }
  // The printed text is handed back because it carries the sweep counts. The tests expect 0
  // refinement iterations for a sweeps argument of -1 and one for 0.
  std::string Run(CGhostProcessFilter* f, CGrayImage* map, int sweeps, bool expect = true) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(f->RefineGhost(map, &darkEdge, &brightEdge, &dark, &bright, sweeps), expect);
    return testing::internal::GetCapturedStdout();
  }
};

std::unique_ptr<CGhostProcessFilter> RefineFilter() {
  auto f = Filter();
  // With closing off and a check that keeps every value, what changes in the map comes from the
  // saturation fade or the refinement sweeps.
  f->bCloseBfRefine = 0;
  f->nCheckThre[0] = 0;  // the check keeps every value
  f->nCheckThre[1] = 0;
  return f;
}

TEST(GhostRefine, SaturationFadeKeeps31of32At221AndClearsFrom252) {
  auto f = RefineFilter();
  f->bSaturateNoGhostEnable = 1;
  // Above the limit of 220 each brightness step takes away 1/32 of the ghost value: 230 keeps 128
  // * 22 / 32 = 88, 251 keeps 128 / 32 = 4, and 252 keeps nothing.
  const struct {
    unsigned char level;
    int want;
  } cases[] = {{220, 128}, {221, 124}, {230, 88}, {251, 4}, {252, 0}, {255, 0}};
  for (const auto& c : cases) {
    RefineLevel l(12, 10, c.level);
    CGrayImage map;
    Fill(&map, 12, 10, 128);
    EXPECT_EQ(l.Run(f.get(), &map, -1), "CheckThre Iteration=1 \nRefineGhostIteration=0\n");
    EXPECT_EQ(Bytes(map), std::vector<unsigned char>(120, (unsigned char)c.want)) << int(c.level);
  }
}

TEST(GhostRefine, FlatBrightRegionGoesInTheFirstForwardPassButTextureStays) {
  auto f = RefineFilter();
  RefineLevel l(24, 20, 240);
  CGrayImage map;
  Fill(&map, 24, 20, 0);
  for (int y = 4; y < 16; ++y)
    for (int x = 5; x < 17; ++x) map.m_pData[y * 24 + x] = 128;
  CGrayImage textured;
  ASSERT_TRUE(textured.Copy(&map));
  // One sweep is enough here because in scan order a pixel just cleared serves as the ghost-free
  // neighbour of the next, so the clearing runs through the block from its top-left corner.
  std::string out = l.Run(f.get(), &map, 0);
  EXPECT_EQ(out.substr(out.find("Refine")), "RefineGhostIteration=1\n");
  EXPECT_EQ(Bytes(map), std::vector<unsigned char>(480, 0));

  // A textured pixel in the middle keeps its ghost value, and only it.
  l.brightEdge.m_pData[(10 * 24 + 11) * 3 + 2] = -8;
  out = l.Run(f.get(), &textured, 4);
  EXPECT_EQ(PrintedCount(out, "RefineGhostIteration="), 2);
  for (int i = 0; i < 480; ++i) EXPECT_EQ(textured.m_pData[i], i == 10 * 24 + 11 ? 128 : 0) << i;

  // Dark flat parts are not touched.
  RefineLevel dark(24, 20, 200);
  CGrayImage kept;
  ASSERT_TRUE(kept.Copy(&textured));
  Fill(&kept, 24, 20, 0);
  kept.m_pData[5 * 24 + 5] = 128;
  dark.Run(f.get(), &kept, 4);
  EXPECT_EQ(kept.m_pData[5 * 24 + 5], 128);
}

TEST(GhostRefine, OneRowMapStartsEachPassAtItsSecondPixel) {
  auto f = RefineFilter();
  // Clearing needs a neighbour under the binary threshold, 64 by default. A 0 on the left is
  // carried right by the forward pass, and a 0 on the right is carried left by the backward pass.
  // The 50 starts both but keeps its own value, and a row of 128 alone offers no start.
  const struct {
    std::vector<unsigned char> in, want;
  } cases[] = {
      {{128, 128, 128, 128, 128}, {128, 128, 128, 128, 128}},
      {{0, 128, 128, 128, 128}, {0, 0, 0, 0, 0}},
      {{128, 128, 128, 128, 0}, {0, 0, 0, 0, 0}},
      {{128, 128, 50, 128, 128}, {0, 0, 50, 0, 0}},
  };
  for (const auto& c : cases) {
    RefineLevel l(5, 1, 250);
    CGrayImage map;
    Gray(&map, 5, 1, c.in);
    l.Run(f.get(), &map, 3);
    EXPECT_EQ(Bytes(map), c.want);
  }
}

TEST(GhostRefine, RefusesLevelsNarrowerThanTheMapAndMissingCopies) {
  auto f = RefineFilter();
  CGrayImage map;
  Fill(&map, 16, 8, 100);
  {
    RefineLevel l(16, 8, 10);
    Fill(&l.brightEdge, 15, 8, 3, 0);
    l.Run(f.get(), &map, 1, false);
  }
  {
    RefineLevel l(16, 8, 10);
    Fill(&l.dark, 15, 8, 1, 1, 1);
    l.Run(f.get(), &map, 1, false);
  }
  RefineLevel l(16, 8, 10);
  hdrtest::ExhaustPool exhaust;
  l.Run(f.get(), &map, 1, false);
}

TEST(GhostRefine, DumpsCarryThePairTagAndTheClosingDumpComesWithZeroSteps) {
  InScratch scratch;
  auto f = RefineFilter();
  f->bDumpDebug = 1;
  f->bCloseBfRefine = 1;
  f->nGhostCloseIter = 0;
  std::snprintf(f->m_szDumpTag, sizeof f->m_szDumpTag, "_Exp%d", 1);
  RefineLevel l(12, 10, 10);
  CGrayImage map;
  Fill(&map, 12, 10, 100);
  l.Run(f.get(), &map, 0);
  // The whole lists are compared, so an added dump breaks this test. Capitals sort before small
  // letters, which puts Aft ahead of bf. GhostClose appears although the closing has zero steps.
  EXPECT_EQ(scratch.Files("GhostDump"),
            (std::vector<std::string>{"Blur__Exp1_bright.bmp", "Blur__Exp1_dark.bmp",
                                      "CheckThre_Exp1_Aft.bmp", "CheckThre_Exp1_bf.bmp",
                                      "GhostClose__Exp1.bmp"}));
  EXPECT_EQ(scratch.Files("Ghostdump"), std::vector<std::string>{"Ghost__Exp1_bf_Refine.bmp"});
}

// Pyramids of random levels with the drivers' size rule (each level the one
// below padded to even and halved), levels 0 .. top.
struct PairPyramids {
  CMultiChannelImage darkEdge[16], brightEdge[16], darkOrigEdge[16], brightOrigEdge[16];
  // There is no brightOrig array: Build passes bright in both roles.
  CBGRImage dark[16], bright[16], darkOrig[16];
  PairPyramids(int w, int h, int top, uint64_t seed) {
    fixtures::Rng rng(seed);
    for (int L = 0; L <= top; ++L) {
      // base also picks the patch value: 120 gives 250, while 60 and 30 give 5. Outside the patch
      // the dark range 60 to 120 and the bright range 120 to 180 lie much closer together.
      auto colour = [&](CBGRImage* c, int base) {
        EXPECT_TRUE(c->Create(w, h));
        for (int i = 0; i < w * h * 3; ++i) c->m_pData[i] = (unsigned char)std::min(255, base + rng.Int(0, 60));
        // A patch that differs between the exposures.
        for (int y = h / 4; y < h / 2; ++y)
          for (int x = w / 4; x < w / 2; ++x)
            for (int k = 0; k < 3; ++k) c->m_pData[(y * w + x) * 3 + k] = (unsigned char)(base > 100 ? 250 : 5);
      };
      auto edge = [&](CMultiChannelImage* e) {
        EXPECT_TRUE(e->SetSize(w, h, 3));
        for (int i = 0; i < w * h * 3; ++i) e->m_pData[i] = (short)rng.Int(-12, 12);
      };
      colour(&dark[L], 60);
      colour(&bright[L], 120);
      colour(&darkOrig[L], 30);
      edge(&darkEdge[L]);
      edge(&brightEdge[L]);
      edge(&darkOrigEdge[L]);
      edge(&brightOrigEdge[L]);
      // Rounding up takes 45 by 37 to 23 by 19, 12 by 10, 6 by 5 and 3 by 3, so twice a level's
      // size always covers the level below it.
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
  }
  bool Build(CGhostProcessFilter* f, CGrayImage* map) {
    testing::internal::CaptureStdout();
    const bool ok = f->BuildGhost(darkEdge, brightEdge, dark, bright, map, darkOrig, bright,
                                  darkOrigEdge, brightOrigEdge);
    printed = testing::internal::GetCapturedStdout();
    return ok;
  }
  std::string printed;
};

std::unique_ptr<CGhostProcessFilter> PlainFilter(int S, int m) {
  auto f = Filter();
  f->nGhostPyramidStartLevel = S;
  f->nMinGhostLevel = m;
  // With check, refinement and grey closing off, the result is the merged ramp values, which
  // MaxOverLevels can rebuild. The difference filters may stay on, because the reference calls
  // DiffEdgeBrImage too.
  f->bCheckThreEnable = 0;
  f->bRefineGhostAtMinGhostLevel = 0;
  f->bRefineGhostAtFullRes = 0;
  f->nGrayCloseItAtGhostStartLevel = 0;
  f->nGrayCloseItAtGhostOtherLevel = 0;
  return f;
}

// Direct reference of the plain configuration: the maximum of each level's
// ramp values over S .. m, each coarser map expanded and its top-left window
// taken, then expanded to level 0.
std::vector<unsigned char> MaxOverLevels(CGhostProcessFilter* f, PairPyramids& p, int S, int m) {
  CGrayImage acc;
  auto expandTo = [&](CGrayImage* map, int w, int h) {
    CGrayImage up, crop;
    EXPECT_TRUE(up.Create(2 * map->m_nWidth, 2 * map->m_nHeight));
    f->UpScaleByteImage2(map->m_pData, up.m_pData, map->m_nWidth, map->m_nHeight, 1, false);
    // Doubling can overshoot by one, as 2 * 23 = 46 against 45, so the surplus column or row is
    // dropped at the right and bottom.
    EXPECT_TRUE(crop.Create(w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) crop.m_pData[y * w + x] = up.m_pData[y * up.m_nWidth + x];
    EXPECT_TRUE(map->Copy(&crop));
  };
  for (int L = S; L >= m; --L) {
    // The threshold tables have eight rows, so levels above 7 share the last one.
    const int r = std::min(L, 7);
    CGrayImage diff, ghost;
    EXPECT_TRUE(f->DiffEdgeBrImage(&p.darkEdge[L], &p.brightEdge[L], &p.dark[L], &p.bright[L],
                                   &diff, f->nEdgeTh[r], f->nDiffEThre[r], f->nDiffEThre2[r],
                                   f->nDiffBrThre[r], f->nDiffBrThre2[r]));
    EXPECT_TRUE(f->Diff2GhostImage(&diff, &ghost, f->nGhostThre[r]));
    if (L == S) {
      EXPECT_TRUE(acc.Copy(&ghost));
    } else {
      expandTo(&acc, ghost.m_nWidth, ghost.m_nHeight);
      for (int i = 0; i < ghost.m_nWidth * ghost.m_nHeight; ++i)
        acc.m_pData[i] = std::max(acc.m_pData[i], ghost.m_pData[i]);
    }
  }
  // With m at 0 the map already has full size and this loop does not run.
  for (int k = m; k >= 1; --k) expandTo(&acc, p.darkEdge[k - 1].m_nWidth, p.darkEdge[k - 1].m_nHeight);
  return Bytes(acc);
}

TEST(GhostBuild, EverySwitchOffGivesTheMaximumOverTheLevels) {
  const struct {
    int S, m;
  } cases[] = {{3, 1}, {2, 2}, {3, 0}, {1, 2}};
  for (const auto& c : cases) {
    PairPyramids p(45, 37, 3, 11);
    auto f = PlainFilter(c.S, c.m);
    CGrayImage map;
    ASSERT_TRUE(p.Build(f.get(), &map)) << c.S << " " << c.m;
    EXPECT_EQ(map.m_nWidth, 45);
    EXPECT_EQ(map.m_nHeight, 37);
    // S below m is taken as m.
    const std::vector<unsigned char> want = MaxOverLevels(f.get(), p, std::max(c.S, c.m), c.m);
    EXPECT_EQ(Bytes(map), want) << c.S << " " << c.m;
    EXPECT_LE(*std::max_element(want.begin(), want.end()), 128);
    EXPECT_GT(*std::max_element(want.begin(), want.end()), 0);
  }
}

TEST(GhostBuild, DefaultsStayWithinTheRampAndMinLevelZeroRefinesTwice) {
  PairPyramids p(45, 37, 4, 5);
  auto f = Filter();
  // The refinements at the lowest ghost level and at full size are both on by default. Level 0 is
  // now both of these, and the printed count shows that neither is skipped.
  f->nMinGhostLevel = 0;
  f->nGhostPyramidStartLevel = 2;
  CGrayImage map;
  ASSERT_TRUE(p.Build(f.get(), &map));
  size_t refinements = 0;
  for (size_t at = p.printed.find("RefineGhostIteration="); at != std::string::npos;
       at = p.printed.find("RefineGhostIteration=", at + 1))
    ++refinements;
  EXPECT_EQ(refinements, 2u);
  const std::vector<unsigned char> got = Bytes(map);
  EXPECT_LE(*std::max_element(got.begin(), got.end()), 128);
}

TEST(GhostBuild, SameMapOnEveryTeam) {
  PairPyramids p(61, 47, 4, 9);
  auto f = Filter();
  // The default is 0 dilation steps, so one is set to bring dilation into the comparison.
  f->nGhostDilationIt = 1;
  std::vector<unsigned char> first;
  for (int team : {1, 2, 4, 0}) {
    fuse::ScopedTeamSize size(team == 0 ? omp_get_num_procs() : team);
    CGrayImage map;
    ASSERT_TRUE(p.Build(f.get(), &map));
    if (first.empty()) first = Bytes(map);
    EXPECT_EQ(Bytes(map), first) << team;
  }
}

TEST(GhostBuild, FailsOnAnEmptyLevelOrWithoutMemory) {
  auto f = Filter();
  {
    PairPyramids p(45, 37, 4, 5);
    // The default levels run from 4 down to 2, so level 3 is needed on the way.
    p.bright[3] = CBGRImage();
    CGrayImage map;
    EXPECT_FALSE(p.Build(f.get(), &map));
  }
  {
    PairPyramids p(45, 37, 4, 5);
    p.darkOrigEdge[2] = CMultiChannelImage();  // read by the refinement at m
    CGrayImage map;
    EXPECT_FALSE(p.Build(f.get(), &map));
  }
  PairPyramids p(45, 37, 4, 5);
  CGrayImage map;
  hdrtest::ExhaustPool exhaust;
  EXPECT_FALSE(p.Build(f.get(), &map));
}

TEST(GhostBuild, DumpsEveryStageUnderThePairTag) {
  InScratch scratch;
  PairPyramids p(45, 37, 3, 5);
  auto f = Filter();
  f->bDumpDebug = 1;
  f->nGhostPyramidStartLevel = 3;
  f->nMinGhostLevel = 2;
  f->nGrayCloseItAtGhostStartLevel = 0;
  std::snprintf(f->m_szDumpTag, sizeof f->m_szDumpTag, "_Exp%d", 0);
  CGrayImage map;
  ASSERT_TRUE(p.Build(f.get(), &map));
  // Only the presence of the listed names is checked, so further dumps do not fail this test.
  const std::vector<std::string> files = scratch.Files("GhostDump");
  for (const char* name :
       {"TestMatPyr__Exp0_dark.bmp", "TestMatPyr__Exp0_Bright.bmp", "TestOriPyr__Exp0_dark.bmp",
        "TestOriPyr__Exp0_Bright.bmp", "Diff__Exp0_Lvl_3.bmp", "Diff__Exp0_Lvl_2.bmp",
        "ImDark__Exp0_Lvl_3.bmp", "ImBright__Exp0_Lvl_2.bmp", "EdgeDark__Exp0_Lvl_3.bmp",
        "EdgeBright__Exp0_Lvl_2.bmp", "GhostImage__Exp0_Lvl_3.bmp", "GhostImage__Exp0_Lvl_3_C_0.bmp",
        "GhostImage__Exp0_Lvl_2_merge.bmp", "GhostImage__Exp0_checkThre.bmp",
        "GhostImage__Exp0_Mofo.bmp", "GhostImage__Exp0_refine_Pre.bmp",
        "Refine_Edge_dark__Exp0.bmp", "Refine_Edge_bright__Exp0.bmp",
        "Refine_Brightness_dark__Exp0.bmp", "Refine_Brightness_bright__Exp0.bmp",
        "GhostImage__Exp0_refine_Aft.bmp"})
    EXPECT_TRUE(std::find(files.begin(), files.end(), name) != files.end()) << name;
}

}  // namespace
