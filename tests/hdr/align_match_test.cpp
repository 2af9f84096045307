// The feature matching of one exposure pair: block difference, seeded
// RANSAC, initial matching and refinement.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "hdr/alignment/block_difference.h"
#include "platform/omp/omp_team.h"
#include "tests/hdr/align_test_util.h"
#include "tests/hdr/exhaust_pool.h"

namespace {

const auto* const kSmallTeam = ::testing::AddGlobalTestEnvironment(new aligntest::SmallTeam);

using aligntest::Matrix;
using aligntest::Pyramid;
using aligntest::QuietFilter;
using fuse::hdralign::BlockDifference;
using fuse::hdralign::BlockDifference9x9;
using fuse::hdralign::BlockDifference9x9_opt;

void Fill(CGrayImage* g, int w, int h, unsigned char v) {
  ASSERT_TRUE(g->Create(w, h));
  std::memset(g->m_pData, v, size_t(w) * h);
}

TEST(AlignBlockDifference, LargestValueAndClampedCorners) {
  CGrayImage black, white;
  Fill(&black, 20, 20, 0);
  Fill(&white, 20, 20, 255);
  EXPECT_EQ(BlockDifference(&black, 10, 10, &white, 3, 17), 5267025);
  EXPECT_LT(5267025, fuse::hdralign::kBlockSearchStart);
  EXPECT_EQ(BlockDifference(&white, 0, 0, &white, 19, 19), 0);
  // A patch on the corner repeats the corner's row and column: against a
  // flat patch of the corner value only the pixels of rows and columns 0..4
  // that differ from it count.
  CGrayImage g;
  Fill(&g, 12, 10, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) g.m_pData[y * 12 + x] = (unsigned char)(x + 10 * y);
  CGrayImage flat;
  Fill(&flat, 12, 10, 0);
  int expect = 0;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = std::max(dx, 0), y = std::max(dy, 0);
      expect += (x + 10 * y) * (x + 10 * y);
    }
  EXPECT_EQ(BlockDifference(&g, 0, 0, &flat, 5, 5), expect);
  // Far outside: every pixel is the nearest corner's.
  EXPECT_EQ(BlockDifference(&g, 40, -30, &flat, 0, 0), 81 * 11 * 11);
}

TEST(AlignBlockDifference, VectorKernelMatchesPlainSum) {
  fixtures::Rng rng(7);
  std::vector<unsigned char> a(13 * 13), b(13 * 13);
  for (int trial = 0; trial < 20000; ++trial) {
    // Random patches, some nearly equal so that the early stop is exercised
    // on both sides of the running best.
    const int spread = trial % 3 == 0 ? 255 : (trial % 3 == 1 ? 20 : 3);
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = (unsigned char)rng.Int(0, 255);
      b[i] = (unsigned char)std::min(255, std::max(0, a[i] + rng.Int(-spread, spread)));
    }
    const int stride = trial % 2 ? 13 : 9;
    const int full = BlockDifference9x9(a.data(), stride, b.data(), stride);
    const int best = trial % 5 == 0 ? fuse::hdralign::kBlockSearchStart : rng.Int(0, 2 * full + 1);
    const int fast = BlockDifference9x9_opt(a.data(), stride, b.data(), stride, best);
    if (full < best) {
      ASSERT_EQ(fast, full) << trial;
    } else {
      ASSERT_GE(fast, best) << trial;
      ASSERT_LE(fast, full) << trial;
    }
  }
  // Border patches through the gather.
  const fixtures::Plane p = fixtures::RenderY(fixtures::Scene(3), 40, 30, fixtures::Homography::Identity());
  CGrayImage g;
  aligntest::ToGray(p, &g);
  for (int y = -6; y < 36; y += 3)
    for (int x = -6; x < 46; x += 5) {
      unsigned char pa[81], pb[81];
      fuse::hdralign::GatherRegion(&g, x - 4, y - 4, x + 4, y + 4, pa);
      fuse::hdralign::GatherRegion(&g, 20 - 4, 15 - 4, 20 + 4, 15 + 4, pb);
      EXPECT_EQ(BlockDifference9x9_opt(pa, 9, pb, 9, fuse::hdralign::kBlockSearchStart),
                BlockDifference(&g, x, y, &g, 20, 15));
    }
}

// ---- RANSAC ----------------------------------------------------------------

struct Pairs {
  std::vector<tagFeaturePoint> a, b;
  tagFeaturePoint* match[2];
  void Add(int xa, int ya, int xb, int yb) {
    a.push_back({xa, ya, 1.0f, -1});
    b.push_back({xb, yb, 1.0f, -1});
  }
  tagFeaturePoint** Ptr() {
    match[0] = a.data();
    match[1] = b.data();
    return match;
  }
};

// Pairs of an exact integer shift, points spread over a 200 x 100 frame.
Pairs Shifted(int n, int dx, int dy, uint64_t seed) {
  Pairs p;
  fixtures::Rng rng(seed);
  for (int i = 0; i < n; ++i) {
    const int x = rng.Int(10, 190), y = rng.Int(10, 90);
    p.Add(x + dx, y + dy, x, y);
  }
  return p;
}

int Ransac(CMultipleImagesAlignFilter& f, Pairs& p, CMatrix& H, int iterations, std::string* out) {
  int widths[2] = {200, 200}, heights[2] = {100, 100};
  testing::internal::CaptureStdout();
  const int r = f.RANSAC_HomographMatch(p.Ptr(), int(p.a.size()), widths, heights, H, iterations);
  *out = testing::internal::GetCapturedStdout();
  return r;
}

TEST(AlignRansac, ExactPairsStopAtTheFirstIteration) {
  auto f = QuietFilter();
  for (int n : {8, 60}) {
    Pairs p = Shifted(n, 3, -2, n);
    CMatrix H(3, 3);
    std::string out;
    f->m_Random.Seed(455);
    EXPECT_EQ(Ransac(*f, p, H, 100, &out), n);
    EXPECT_EQ(out, "RANSAC Iteration=0\n");
    EXPECT_NEAR(H(0, 2), 3, 1e-4);
    EXPECT_NEAR(H(1, 2), -2, 1e-4);
    EXPECT_NEAR(H(0, 0), 1, 1e-6);
  }
}

TEST(AlignRansac, StopAndIterationRules) {
  auto f = QuietFilter();
  std::string out;
  // Support equal to the stop count does not stop the loop.
  {
    Pairs p = Shifted(20, 1, 1, 5);
    f->nRANSACPsThre[1] = 100;  // stop = 20
    CMatrix H(3, 3);
    f->m_Random.Seed(455);
    EXPECT_EQ(Ransac(*f, p, H, 7, &out), 20);
    EXPECT_EQ(out, "RANSAC Iteration=7\n");
    f->nRANSACPsThre[1] = 95;
  }
  // No iterations: the line with 0, support 0, H untouched.
  {
    Pairs p = Shifted(20, 1, 1, 5);
    CMatrix H = Matrix({2, 0, 0, 0, 2, 0, 0, 0, 2});
    EXPECT_EQ(Ransac(*f, p, H, 0, &out), 0);
    EXPECT_EQ(out, "RANSAC Iteration=0\n");
    EXPECT_EQ(H(0, 0), 2);
  }
  // Too few or too many pairs: 0 without drawing.
  for (int n : {3, 8193}) {
    Pairs p = Shifted(n, 1, 1, 9);
    CMatrix H = Matrix({2, 0, 0, 0, 2, 0, 0, 0, 2});
    f->m_Random.Seed(99);
    EXPECT_EQ(Ransac(*f, p, H, 100, &out), 0) << n;
    EXPECT_TRUE(f->m_Random == fuse::LibcRand(99)) << n;
    EXPECT_EQ(H(0, 0), 2);
  }
}

TEST(AlignRansac, SamplesWithoutAModelAreSkipped) {
  // Every B point on one spot: no four-point fit exists. The search finds
  // nothing instead of testing an unset matrix, and H keeps its value.
  auto f = QuietFilter();
  Pairs p;
  for (int i = 0; i < 12; ++i) p.Add(10 + 7 * i, 20 + 3 * i, 50, 50);
  CMatrix H = Matrix({2, 0, 0, 0, 2, 0, 0, 0, 2});
  std::string out;
  f->m_Random.Seed(455);
  EXPECT_EQ(Ransac(*f, p, H, 30, &out), 0);
  EXPECT_EQ(out, "RANSAC Iteration=30\n");
  EXPECT_EQ(H(0, 0), 2);
}

TEST(AlignRansac, EqualSupportKeepsTheFirstModel) {
  // Two groups of five pairs with different shifts: a sample from one
  // group explains exactly five pairs, so the group sampled first wins and
  // the other, with equal support, never replaces it.
  auto f = QuietFilter();
  Pairs p;
  const int pos[10][2] = {{20, 20}, {150, 30}, {40, 80}, {170, 85}, {100, 50},
                          {30, 60}, {120, 15}, {60, 40}, {180, 60}, {90, 90}};
  for (int i = 0; i < 10; ++i) {
    const int d = i < 5 ? 0 : 30;
    p.Add(pos[i][0] + d, pos[i][1], pos[i][0], pos[i][1]);
  }
  // Tight thresholds: a sample mixing the groups explains no fifth pair.
  f->nRANSACThre[0] = f->nRANSACThre[1] = 1;
  // The first sample that falls inside one group, drawn as the function
  // does from the sequence rand() gives after srand(455).
  srand(455);
  int firstGroup = -1;
  for (int it = 0; it < 1000 && firstGroup < 0; ++it) {
    const int n = 10;
    const int a = rand() % (n - 3);
    const int b = a + 1 + rand() % (n - 3 - a);
    const int c = b + 1 + rand() % (n - 2 - b);
    const int d = c + 1 + rand() % (n - 1 - c);
    if (d < 5) firstGroup = 0;
    if (a >= 5) firstGroup = 1;
  }
  ASSERT_GE(firstGroup, 0);
  CMatrix H(3, 3);
  std::string out;
  f->m_Random.Seed(455);
  EXPECT_EQ(Ransac(*f, p, H, 1000, &out), 5);
  EXPECT_EQ(out, "RANSAC Iteration=1000\n");
  EXPECT_NEAR(H(0, 2), firstGroup == 0 ? 0 : 30, 1e-3);
}

// ---- refinement --------------------------------------------------------------

struct RefineScene {
  std::vector<CGrayImage> a, b;
};

// Level-0 planes of 256 x 192 with B showing A moved by (sx, sy).
RefineScene MakeRefineScene(CMultipleImagesAlignFilter& f, double sx, double sy) {
  const fixtures::Scene scene(11);
  RefineScene s;
  s.a = Pyramid(f, fixtures::RenderY(scene, 256, 192, fixtures::Homography::Identity()), 3);
  s.b = Pyramid(f, fixtures::RenderY(scene, 256, 192, fixtures::Homography::Translation(-sx, -sy)), 3);
  return s;
}

TEST(AlignRefine, ChecksAndOrder) {
  // Identical pyramids: B's point (stronger) is fixed, A's moves onto it, so
  // the displacement of each match is the offset given to A's point.
  auto f = QuietFilter();
  RefineScene s = MakeRefineScene(*f, 0, 0);
  struct Case {
    int dx, dy;
    bool kept;
  };
  const Case cases[] = {{0, 0, true},  {4, 0, true},   {5, 0, false}, {0, 3, true},
                        {0, 4, false}, {-4, 0, true},  {0, -3, true}, {0, -4, false},
                        {2, 2, true},  {-5, 1, false}, {1, -1, true}};
  const int n = int(sizeof cases / sizeof cases[0]);
  for (int form = 0; form < 2; ++form) {
    Pairs p;
    for (int i = 0; i < n; ++i) {
      const int x = 60 + 12 * i, y = 60 + 7 * (i % 5);
      p.Add(x + cases[i].dx, y + cases[i].dy, x, y);
      p.b.back().response = 2.0f;
    }
    int count = n;
    f->nMinFeatureNum = 8;
    const bool ok = form == 0 ? f->RefineMatchPair(s.a.data(), s.b.data(), p.Ptr(), count)
                              : f->CMultipleImagesAlignFilter::RefineMatchPair(s.a.data(), s.b.data(),
                                                                              p.Ptr(), count);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      if (!cases[i].kept) continue;
      const int x = 60 + 12 * i, y = 60 + 7 * (i % 5);
      ASSERT_LT(kept, count);
      EXPECT_EQ(p.a[kept].x, x) << form << " case " << i;
      EXPECT_EQ(p.a[kept].y, y) << form << " case " << i;
      EXPECT_EQ(p.b[kept].x, x);
      EXPECT_EQ(p.b[kept].y, y);
      ++kept;
    }
    EXPECT_EQ(count, kept) << form;
    EXPECT_EQ(ok, kept >= 8);
  }
}

TEST(AlignRefine, StrongerPointIsFixedAndEqualResponsesFixB) {
  // B shows A moved by (2, 1); A's point is off by (1, 0) from the true
  // partner of B's point.
  auto f = QuietFilter();
  RefineScene s = MakeRefineScene(*f, 2, 1);
  for (float ra : {1.0f, 3.0f}) {
    Pairs p;
    p.Add(101, 80, 102, 81);
    p.a[0].response = ra;
    p.b[0].response = 1.0f;
    int count = 1;
    f->nMinFeatureNum = 1;
    EXPECT_TRUE(f->RefineMatchPair(s.a.data(), s.b.data(), p.Ptr(), count));
    ASSERT_EQ(count, 1);
    if (ra > 1.0f) {  // A fixed, B moved onto A's partner
      EXPECT_EQ(p.a[0].x, 101);
      EXPECT_EQ(p.b[0].x, 103);
      EXPECT_EQ(p.b[0].y, 81);
    } else {  // equal responses: B fixed, A moved
      EXPECT_EQ(p.b[0].x, 102);
      EXPECT_EQ(p.a[0].x, 100);
      EXPECT_EQ(p.a[0].y, 80);
    }
  }
}

TEST(AlignRefine, EmptyInputAndClampedTopLevel) {
  auto f = QuietFilter();
  RefineScene s = MakeRefineScene(*f, 0, 0);
  Pairs p;
  p.Add(50, 50, 50, 50);
  int count = 0;
  EXPECT_FALSE(f->RefineMatchPair(s.a.data(), s.b.data(), p.Ptr(), count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(p.a[0].index, -1) << "arrays untouched";
  // nMatchLevel 0 refines level 0 alone; a top above the pyramid is
  // clamped to its last level (the sanitizers see no read beyond it).
  f->nMinFeatureNum = 1;
  for (int level : {0, 8}) {
    f->nMatchLevel = level;
    Pairs q = Shifted(10, 0, 0, 3);
    for (auto& pt : q.a) pt.x += 20, pt.y += 40;
    for (auto& pt : q.b) pt.x += 20, pt.y += 40;
    int n = 10;
    EXPECT_TRUE(f->RefineMatchPair(s.a.data(), s.b.data(), q.Ptr(), n)) << level;
    EXPECT_EQ(n, 10);
    n = 10;
    EXPECT_TRUE(f->CMultipleImagesAlignFilter::RefineMatchPair(s.a.data(), s.b.data(), q.Ptr(), n));
    EXPECT_EQ(n, 10);
  }
}

// ---- initial matching ----------------------------------------------------------

// Corner points of a plane's pyramid, at level-0 coordinates.
std::vector<tagFeaturePoint> Detect(CMultipleImagesAlignFilterOpt& f, std::vector<CGrayImage>& pyr,
                                    int level) {
  std::vector<tagFeaturePoint> pts(CMultipleImagesAlignFilter::kMaxFeatures);
  int count = 0;
  EXPECT_TRUE(f.PyramidFeatureDetect(pyr.data(), level, 0, 0, pyr[0].m_nWidth >> level,
                                     pyr[0].m_nHeight >> level, pts.data(), count,
                                     CMultipleImagesAlignFilter::kMaxFeatures));
  pts.resize(count);
  return pts;
}

struct InitResult {
  bool ok;
  int count;
  std::vector<tagFeaturePoint> a, b, pa, pb;
};

bool Same(const tagFeaturePoint& p, const tagFeaturePoint& q) {
  return p.x == q.x && p.y == q.y && p.response == q.response && p.index == q.index;
}

InitResult RunInit(CMultipleImagesAlignFilter& f, bool opt, std::vector<CGrayImage>& A,
                   std::vector<CGrayImage>& B, std::vector<tagFeaturePoint> pa,
                   std::vector<tagFeaturePoint> pb, int level) {
  InitResult r;
  r.a.assign(8192, {0, 0, 0, 7});
  r.b.assign(8192, {0, 0, 0, 7});
  tagFeaturePoint* match[2] = {r.a.data(), r.b.data()};
  r.count = -5;
  auto& o = static_cast<CMultipleImagesAlignFilterOpt&>(f);
  r.ok = opt ? o.InitMatchPair(&A[level], &B[level], pa.data(), int(pa.size()), pb.data(),
                               int(pb.size()), match, r.count, 0, 0, level)
             : f.CMultipleImagesAlignFilter::InitMatchPair(&A[level], &B[level], pa.data(),
                                                          int(pa.size()), pb.data(), int(pb.size()),
                                                          match, r.count, 0, 0, level);
  r.pa = pa;
  r.pb = pb;
  return r;
}

TEST(AlignInitMatch, IdenticalLevelsMatchEveryFeatureInPlace) {
  auto f = QuietFilter();
  const fixtures::Plane plane = fixtures::RenderY(fixtures::Scene(5), 480, 320, fixtures::Homography::Identity());
  for (int level : {0, 2}) {
    std::vector<CGrayImage> A = Pyramid(*f, plane, level), B = Pyramid(*f, plane, level);
    std::vector<tagFeaturePoint> pts = Detect(*f, A, level);
    ASSERT_GT(pts.size(), 30u);
    for (bool opt : {true, false}) {
      testing::internal::CaptureStdout();
      InitResult r = RunInit(*f, opt, A, B, pts, pts, level);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(r.count, int(pts.size())) << level << opt;
      EXPECT_EQ(r.ok, r.count >= f->nMinFeatureNum);
      for (int m = 0; m < r.count; ++m) {
        EXPECT_EQ(r.a[m].x, r.b[m].x);
        EXPECT_EQ(r.a[m].y, r.b[m].y);
        EXPECT_EQ(r.a[m].x, pts[m].x) << "order of A's points";
      }
      if (!opt) {
        char line[128];
        std::snprintf(line, sizeof line, "Match Pair=%d, MinMatchPair=%d\n", r.count, f->nMinFeatureNum);
        EXPECT_EQ(out, line);
      } else {
        EXPECT_EQ(out, "");
      }
    }
  }
}

TEST(AlignInitMatch, SharedPositionsTiesAndEqualRivals) {
  // A: two copies of one textured block on flat grey; B: one copy, at the
  // first A copy's place. Both A points find B's point with difference 0,
  // and neither rival (also 0) is strictly better: the Opt form matches
  // both to the one partner; the base form gives B's point away once.
  auto f = QuietFilter();
  const fixtures::Plane tex = fixtures::RenderY(fixtures::Scene(8), 16, 16, fixtures::Homography::Identity());
  std::vector<CGrayImage> A(1), B(1);
  Fill(&A[0], 120, 80, 128);
  Fill(&B[0], 120, 80, 128);
  auto stamp = [&](CGrayImage& g, int x0, int y0) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) g.m_pData[(y0 + y) * 120 + x0 + x] = tex.at(x, y);
  };
  stamp(A[0], 30, 30);
  stamp(A[0], 45, 35);
  stamp(B[0], 30, 30);
  std::vector<tagFeaturePoint> pa = {{38, 38, 1, -1}, {53, 43, 1, -1}};
  // B: two features on one position, then a far one.
  std::vector<tagFeaturePoint> pb = {{38, 38, 1, -1}, {38, 38, 2, -1}, {100, 70, 1, -1}};
  f->nMinFeatureNum = 1;
  f->nInitMatchThreX = 8;
  f->nInitMatchThreY = 8;
  InitResult opt = RunInit(*f, true, A, B, pa, pb, 0);
  ASSERT_EQ(opt.count, 2);
  EXPECT_EQ(opt.pa[0].index, 1) << "the larger index on a shared position";
  EXPECT_EQ(opt.pa[1].index, 1);
  EXPECT_EQ(opt.b[0].response, 2);
  EXPECT_EQ(opt.b[1].response, 2);
  // The base form tests both B features of the shared position: the first
  // A point takes the first (ties keep the earlier), the second A point,
  // finding it taken, the other.
  testing::internal::CaptureStdout();
  InitResult base = RunInit(*f, false, A, B, pa, pb, 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(base.count, 2);
  EXPECT_EQ(base.pa[0].index, 0);
  EXPECT_EQ(base.pa[1].index, 1);
  EXPECT_EQ(base.pb[0].index, 0);
  EXPECT_EQ(base.pb[1].index, 1);
  EXPECT_EQ(base.b[0].response, 1);
  // No B feature in the window: unmatched, and too few matches fail.
  f->nMaxSearchX = 10;
  f->nMaxSearchY = 10;
  std::vector<tagFeaturePoint> far = {{100, 70, 1, -1}};
  f->nMinFeatureNum = 8;
  InitResult none = RunInit(*f, true, A, B, pa, far, 0);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.pa[0].index, -1);
}

TEST(AlignInitMatch, IndexMapsThatCannotBeHadFailThePair) {
  auto f = QuietFilter();
  std::vector<CGrayImage> A(1), B(1);
  Fill(&A[0], 64, 64, 10);
  Fill(&B[0], 64, 64, 10);
  std::vector<tagFeaturePoint> pts = {{30, 30, 1, -1}};
  f->nMinFeatureNum = 8;
  InitResult r;
  {
    hdrtest::ExhaustPool exhaust;
    r = RunInit(*f, true, A, B, pts, pts, 0);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.count, 0);
}

// ---- the whole pair ---------------------------------------------------------

TEST(AlignPyramidMatch, IdenticalPyramidsGiveTheIdentity) {
  struct Case {
    int level;
    int refine;
  };
  for (const Case c : {Case{2, 1}, Case{2, 0}, Case{0, 1}}) {
    // Level 0: features on the full-resolution images (a smaller frame).
    const int w = c.level == 0 ? 160 : 480, h = c.level == 0 ? 120 : 320;
    const fixtures::Plane plane = fixtures::RenderY(fixtures::Scene(5), w, h, fixtures::Homography::Identity());
    auto f = QuietFilter();
    f->nFeatureMatchLevel = c.level;
    f->bRefineMatchEnable = c.refine;
    f->nMinFeatureNum = 8;
    std::snprintf(f->m_szPairName, sizeof f->m_szPairName, "_Exp%d_%d", 0, 1);
    std::vector<CGrayImage> A = Pyramid(*f, plane, c.level), B = Pyramid(*f, plane, c.level);
    const int points = int(Detect(*f, A, c.level).size());
    CMatrix H = Matrix({2, 0, 0, 0, 2, 0, 0, 0, 2});
    f->m_Random.Seed(455);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f->PyramidFeatureMatch(A.data(), B.data(), H));
    const std::string out = testing::internal::GetCapturedStdout();
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(H(i / 3, i % 3), i % 4 == 0 ? 1 : 0, 1e-6) << i;
    char line[128];
    std::snprintf(line, sizeof line, "FindInitMatchPair _Exp0_1: %d\n", points);
    EXPECT_NE(out.find(line), std::string::npos) << "every feature matched\n" << out;
    std::snprintf(line, sizeof line, "BestNum=%d Homograph Matrix:\n", points);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("Init Match Pair=") != std::string::npos, c.refine == 1);
    EXPECT_EQ(out.find("Final Match Pair=") != std::string::npos, c.refine == 1);
  }
}

TEST(AlignPyramidMatch, TooFewMatchesLeaveHUntouched) {
  // Unrelated levels: the pair fails and H keeps its value.
  auto f = QuietFilter();
  const fixtures::Plane pa = fixtures::RenderY(fixtures::Scene(5), 480, 320, fixtures::Homography::Identity());
  const fixtures::Plane pb = fixtures::RenderY(fixtures::Scene(6), 480, 320, fixtures::Homography::Identity());
  f->nFeatureMatchLevel = 2;
  std::vector<CGrayImage> A = Pyramid(*f, pa, 2), B = Pyramid(*f, pb, 2);
  CMatrix H = Matrix({2, 0, 0, 0, 2, 0, 0, 0, 2});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f->PyramidFeatureMatch(A.data(), B.data(), H));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(H(0, 0), 2);
}

// ---- twins over team sizes -----------------------------------------------------

TEST(AlignTwins, InitAndRefineEqualAtEveryTeamSize) {
  auto f = QuietFilter();
  const fixtures::Scene scene(21);
  const fixtures::Homography shake =
      fixtures::Homography::RigidAbout(0.004, 320, 240, 3.4, -2.2);
  const fixtures::Plane pa = fixtures::RenderY(scene, 640, 480, fixtures::Homography::Identity());
  const fixtures::Plane pb = fixtures::RenderY(scene, 640, 480, shake);
  std::vector<CGrayImage> A = Pyramid(*f, pa, 2), B = Pyramid(*f, pb, 2);
  f->nFeatureMatchLevel = 2;
  f->nMatchLevel = 3;
  f->nMinFeatureNum = 8;
  const std::vector<tagFeaturePoint> ptsA = Detect(*f, A, 2), ptsB = Detect(*f, B, 2);
  ASSERT_GT(ptsA.size(), 100u);
  InitResult ref;
  std::vector<tagFeaturePoint> refinedA, refinedB;
  int refinedCount = 0;
  const int all = omp_get_num_procs();
  for (int team : {1, 2, 4, all}) {
    fuse::ScopedTeamSize scoped(team);
    InitResult r = RunInit(*f, true, A, B, ptsA, ptsB, 2);
    tagFeaturePoint* match[2] = {r.a.data(), r.b.data()};
    int count = r.count;
    f->RefineMatchPair(A.data(), B.data(), match, count);
    if (team == 1) {
      ref = r;
      ASSERT_GT(r.count, 50);
      refinedA.assign(r.a.begin(), r.a.begin() + count);
      refinedB.assign(r.b.begin(), r.b.begin() + count);
      refinedCount = count;
      // The serial refinement from the same top level keeps the same matches.
      InitResult again = RunInit(*f, true, A, B, ptsA, ptsB, 2);
      tagFeaturePoint* m2[2] = {again.a.data(), again.b.data()};
      int c2 = again.count;
      f->nMatchLevel = 2;
      testing::internal::CaptureStdout();
      f->CMultipleImagesAlignFilter::RefineMatchPair(A.data(), B.data(), m2, c2);
      testing::internal::GetCapturedStdout();
      f->nMatchLevel = 3;
      ASSERT_EQ(c2, count);
      for (int m = 0; m < c2; ++m) {
        EXPECT_EQ(again.a[m].x, refinedA[m].x);
        EXPECT_EQ(again.b[m].y, refinedB[m].y);
      }
      continue;
    }
    ASSERT_EQ(r.count, ref.count) << team;
    for (size_t i = 0; i < ptsA.size(); ++i) ASSERT_TRUE(Same(r.pa[i], ref.pa[i])) << team << " " << i;
    for (size_t i = 0; i < ptsB.size(); ++i) ASSERT_TRUE(Same(r.pb[i], ref.pb[i])) << team << " " << i;
    ASSERT_EQ(count, refinedCount) << team;
    for (int m = 0; m < count; ++m) {
      ASSERT_TRUE(Same(r.a[m], refinedA[m])) << team << " " << m;
      ASSERT_TRUE(Same(r.b[m], refinedB[m])) << team << " " << m;
    }
  }
}

}  // namespace
