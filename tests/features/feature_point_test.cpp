// Corner detection: the pre-test, the Harris response and its threshold,
// the suppression rules, the plain detector against the parallel one
// (cornerness, point sets, refinement) and the debug drawing.
#include "imaging/filters/feature_point.h"
#include "imaging/filters/feature_point_common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

const int kTeams[] = {1, 2, 3, 4, 7, 8, 16, 32, 64};

#if defined(EXPOFUSE_BUILD)
using Coord = int;
#else
using Coord = float;
#endif

template <class D>
void Init(D& d) {
  d.Initialize();
}

// A plain and a parallel detector side by side, both with their default
// keys.
class PlainAndParallel : public testing::Test {
 protected:
  void SetUp() override {
    Init(plain);
    Init(opt);
  }
  CFeaturePointDetection plain;
  CFeaturePointDetectionOpt opt;
};
using FeatureHarris = PlainAndParallel;
using FeatureCornerness = PlainAndParallel;
using FeatureSuppression = PlainAndParallel;
using FeatureDetect = PlainAndParallel;
using FeatureRefine = PlainAndParallel;

// Random rectangles of random gray levels on a random background: plenty of
// corners of every strength, and flat areas between them.
void Blocks(CGrayImage& img, int w, int h, unsigned seed, int blocks = -1) {
  ASSERT_TRUE(img.Create(w, h));
  std::mt19937 rng(seed);
  std::memset(img.m_pData, static_cast<int>(rng() % 256), static_cast<size_t>(w) * h);
  if (blocks < 0) blocks = std::max(1, w * h / 200);
  for (int b = 0; b < blocks; ++b) {
    const int x0 = rng() % w, y0 = rng() % h;
    const int bw = 1 + rng() % 12, bh = 1 + rng() % 12;
    const unsigned char v = static_cast<unsigned char>(rng());
    for (int y = y0; y < std::min(h, y0 + bh); ++y)
      for (int x = x0; x < std::min(w, x0 + bw); ++x) img.m_pData[y * w + x] = v;
  }
  // A little noise so that many pixels pass the pre-test.
  for (int i = 0; i < w * h / 10; ++i) img.m_pData[rng() % (w * h)] = static_cast<unsigned char>(rng());
}

std::vector<float> Samples(const CImageDataArray<float>& m) {
  return {m.m_pData, m.m_pData + static_cast<size_t>(m.m_nWidth) * m.m_nHeight};
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::tuple<float, Coord, Coord> Key(const tagFeaturePoint& p) {
  return std::make_tuple(p.response, p.y, p.x);
}

TEST(FeatureDetectorKeys, RegisteredInOrderWithDefaultsAndRanges) {
  CFeaturePointDetection d;
  Init(d);
  EXPECT_STREQ(d.GetFilterName(), "CFeaturePointDetection");
  struct Row {
    const char* name;
    int value, min, max;
  } const rows[] = {{"nPtThre1", 2, 2, 3},   {"nPtThre2", 10, 8, 15}, {"nThre", 4, 0, 255},
                    {"nRatio", 8, 0, 255},   {"nHarris_K", 5, 1, 10}, {"nHarrisThre", 10000, 1, 65536}};
  tagFilterParameterItem* item = d.GetParameterList()->Head();
  for (const Row& r : rows) {
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->szName, r.name);
    EXPECT_EQ(*item->pValue, r.value) << r.name;
    EXPECT_EQ(item->nMin, r.min) << r.name;
    EXPECT_EQ(item->nMax, r.max) << r.name;
    item = item->pNext;
  }
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(d.m_fHarrisK, 0.05f);
  // The string reader does not refresh k; UpdateInternalParameter does.
  ASSERT_TRUE(d.LoadParameterFromString(
      "\nCFeaturePointDetection\nnPtThre1=3\nnPtThre2=12\nnThre=6\nnRatio=9\nnHarris_K=7\n"
      "nHarrisThre=500\n",
      nullptr));
  EXPECT_EQ(d.nHarris_K, 7);
  EXPECT_EQ(d.m_fHarrisK, 0.05f);
  d.UpdateInternalParameter();
  EXPECT_EQ(d.m_fHarrisK, static_cast<float>(7 * 0.01));
}

TEST(FeaturePreTest, UniformFailsIsolatedPixelPassesThresholdGrowsInTheDark) {
  CFeaturePointDetection d;
  Init(d);
  std::fill(std::begin(d.m_nWindow), std::end(d.m_nWindow), 90);
  EXPECT_FALSE(d.FastDetectCorner());
  // 255 on 0: t = 4 and all 16 circle samples are darker.
  std::fill(std::begin(d.m_nWindow), std::end(d.m_nWindow), 0);
  d.m_nWindow[24] = 255;
  EXPECT_TRUE(d.FastDetectCorner());
  // Centre 0 on 40: t = ((255 * 8 + 64) >> 7) = 16 < 40, all brighter.
  std::fill(std::begin(d.m_nWindow), std::end(d.m_nWindow), 40);
  d.m_nWindow[24] = 0;
  EXPECT_TRUE(d.FastDetectCorner());
  // Centre 0 on 16: not brighter by more than t = 16.
  std::fill(std::begin(d.m_nWindow), std::end(d.m_nWindow), 16);
  d.m_nWindow[24] = 0;
  EXPECT_FALSE(d.FastDetectCorner());
  // One group with a single darker sample fails at once (nPtThre1 = 2),
  // whatever the totals.
  std::fill(std::begin(d.m_nWindow), std::end(d.m_nWindow), 0);
  d.m_nWindow[24] = 255;
  d.m_nWindow[0 * 7 + 4] = d.m_nWindow[4 * 7 + 6] = d.m_nWindow[6 * 7 + 2] = 255;  // group 2
  EXPECT_FALSE(d.FastDetectCorner());
}

// Eight centres side by side: flag k follows centre k's totals unless every
// centre failed one group.
TEST(FeaturePreTest, EightCentresFollowTheirTotals) {
  CFeaturePointDetectionOpt d;
  Init(d);
  static const int circle[4][4][2] = {{{0, 3}, {3, 6}, {6, 3}, {3, 0}},
                                      {{0, 4}, {4, 6}, {6, 2}, {2, 0}},
                                      {{1, 5}, {5, 5}, {5, 1}, {1, 1}},
                                      {{2, 6}, {6, 4}, {4, 0}, {0, 2}}};
  std::mt19937 rng(7);
  int flagged = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<unsigned char> buf(7 * 20);
    const int levels = 2 + trial % 5;
    for (auto& v : buf) v = static_cast<unsigned char>((rng() % levels) * (255 / (levels - 1)));
    unsigned char* rows[7];
    for (int r = 0; r < 7; ++r) rows[r] = buf.data() + r * 20;
    const int column = trial % 6;
    bool flags[8];
    d.FastDetectCorner8(rows, column, flags);
    bool anyGroupAllFail = false;
    int tb[8] = {}, td[8] = {};
    for (int g = 0; g < 4; ++g) {
      bool someonePasses = false;
      for (int k = 0; k < 8; ++k) {
        const int c = rows[3][column + 3 + k];
        const int t = std::max(((255 - c) * d.nRatio + 64) >> 7, d.nThre);
        int b = 0, dk = 0;
        for (int p = 0; p < 4; ++p) {
          const int s = rows[circle[g][p][0]][column + k + circle[g][p][1]];
          b += s - c > t;
          dk += s - c < -t;
        }
        someonePasses |= b >= d.nPtThre1 || dk >= d.nPtThre1;
        tb[k] += b;
        td[k] += dk;
      }
      if (!someonePasses) anyGroupAllFail = true;
    }
    for (int k = 0; k < 8; ++k) {
      const bool want = !anyGroupAllFail && (tb[k] >= d.nPtThre2 || td[k] >= d.nPtThre2);
      EXPECT_EQ(flags[k], want) << "trial " << trial << " centre " << k;
      flagged += flags[k];
    }
  }
  EXPECT_GT(flagged, 0);
}

// Harris response from its definition in double precision.
double HarrisReference(const int* win, double k) {
  static const int w5[5] = {1, 4, 6, 4, 1};
  double sxx = 0, syy = 0, sxy = 0;
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 5; ++c) {
      const double ix = win[r * 7 + c + 1] - win[r * 7 + c - 1];
      const double iy = win[(r + 1) * 7 + c] - win[(r - 1) * 7 + c];
      const double w = w5[r - 1] * w5[c - 1];
      sxx += w * ix * ix;
      syy += w * iy * iy;
      sxy += w * ix * iy;
    }
  const double a = sxx / 256, b = syy / 256, c = sxy / 256;
  return a * b - c * c - k * (a + b) * (a + b);
}

TEST_F(FeatureHarris, MatchesTheDefinitionAndTheWeightTable) {
  const short want[25] = {1, 4, 6, 4, 1, 4, 16, 24, 16, 4, 6, 24, 36, 24, 6, 4, 16, 24, 16, 4, 1, 4, 6, 4, 1};
  EXPECT_EQ(std::memcmp(nMask, want, sizeof want), 0);
  CFeaturePointDetection d;
  Init(d);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    for (int& v : d.m_nWindow) v = rng() % 256;
    const double ref = HarrisReference(d.m_nWindow, d.m_fHarrisK);
    EXPECT_NEAR(d.ComputeHarrisCorner(), ref, std::max(1.0, std::fabs(ref) * 1e-5));
  }
}

// The Harris window of the build's instruction set (SSE2 on x86) against the
// portable one, bit for bit: random, extreme (0/255 stripes giving the
// largest gradients of either sign) and flat windows, at row strides of the
// scratch window, the refinement block and odd image widths, each window
// placed at the very end of its own buffer so a read past it shows under
// ASan.
TEST(FeatureHarrisTwin, BuildFormEqualsPortableForm) {
  std::mt19937 rng(29);
  for (int rs : {7, 11, 13, 33, 1001}) {
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<unsigned char> buf(static_cast<size_t>(6) * rs + 7);
      const int kind = trial % 4;
      for (size_t i = 0; i < buf.size(); ++i) {
        const int col = static_cast<int>(i % rs), r = static_cast<int>(i / rs);
        if (kind == 0) buf[i] = static_cast<unsigned char>(rng() % 256);
        if (kind == 1) buf[i] = ((col + (trial / 4)) % 2) != 0 ? 255 : 0;
        if (kind == 2) buf[i] = ((r + col * (trial / 4 % 3)) % 2) != 0 ? 0 : 255;
        if (kind == 3) buf[i] = static_cast<unsigned char>(trial);
      }
      const float k = 0.01f * static_cast<float>(1 + trial % 10);
      const float want = feature_point::HarrisWindowPortable(buf.data(), rs, k);
      const float got = feature_point::HarrisWindow(buf.data(), rs, k);
      ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
          << "stride " << rs << " trial " << trial << ": " << want << " vs " << got;
    }
  }
}

// The cornerness keeps a response equal to nHarrisThre and zeroes one just
// below it. A window whose response is a whole number makes the boundary
// exact.
TEST_F(FeatureHarris, ThresholdKeepsEqualResponse) {
  std::mt19937 rng(11);
  CGrayImage img;
  ASSERT_TRUE(img.Create(7, 7));
  float r = 0;
  bool found = false;
  for (int trial = 0; trial < 200000 && !found; ++trial) {
    // A centre of 20 on a dark ring of 0..3 passes the pre-test (t = 15)
    // and keeps the response within the key's range.
    for (int i = 0; i < 49; ++i) img.m_pData[i] = static_cast<unsigned char>(rng() % 4);
    img.m_pData[24] = 20;
    for (int i = 0; i < 49; ++i) plain.m_nWindow[i] = img.m_pData[i];
    if (!plain.FastDetectCorner()) continue;
    r = plain.ComputeHarrisCorner();
    found = r >= 1 && r <= 65536 && r == std::floor(r);
  }
  ASSERT_TRUE(found);
  for (int delta : {0, 1}) {
    plain.nHarrisThre = opt.nHarrisThre = static_cast<int>(r) + delta;
    CImageDataArray<float> a, b;
    ASSERT_TRUE(plain.ComputeCornernessImage(&img, &a));
    ASSERT_TRUE(opt.ComputeCornernessImage(&img, &b));
    EXPECT_EQ(a.m_pData[24], delta == 0 ? r : 0.0f);
    EXPECT_EQ(b.m_pData[24], a.m_pData[24]);
  }
}

// The parallel map equals the plain one bit for bit for whole images and
// rectangles of every shape, whatever the team.
// The Opt map takes interior rows eight centres at a time (pre-test in
// lanes, Harris on the image's own rows) and slides its window elsewhere:
// rows wide enough for several blocks and tails of every length, and the
// pre-test's keys at the ends of their ranges.
TEST_F(FeatureCornerness, ParallelEqualsPlainForAnyRectangleAndTeam) {
  plain.nHarrisThre = opt.nHarrisThre = 200;
  std::mt19937 rng(5);
  const int sizes[][2] = {{1, 1},   {2, 3},   {3, 9},  {6, 6},   {7, 7},
                          {13, 5},  {64, 48}, {101, 77}, {203, 29}, {18, 11}};
  const int keySets[][4] = {{8, 4, 2, 10}, {255, 0, 3, 15}, {0, 255, 2, 8}, {100, 20, 3, 8}};
  int nonZero = 0;
  for (const auto& ks : keySets)
  for (const auto& s : sizes) {
    plain.nRatio = opt.nRatio = ks[0];
    plain.nThre = opt.nThre = ks[1];
    plain.nPtThre1 = opt.nPtThre1 = ks[2];
    plain.nPtThre2 = opt.nPtThre2 = ks[3];
    CGrayImage img;
    Blocks(img, s[0], s[1], 100 + s[0]);
    CImageDataArray<float> want;
    ASSERT_TRUE(plain.ComputeCornernessImage(&img, &want));
    const std::vector<float> whole = Samples(want);
    for (float v : whole) nonZero += v != 0;
    for (int team : kTeams) {
      fuse::ScopedTeamSize ts(team);
      {
        // Thread 0 held up before its first block: the others take its rows.
        fuse::ScopedSlowThread delay(0, 300);
        CImageDataArray<float> got;
        ASSERT_TRUE(opt.ComputeCornernessImage(&img, &got));
        EXPECT_TRUE(SameBits(Samples(got), whole)) << s[0] << "x" << s[1] << " team " << team << " slow";
      }
      CImageDataArray<float> got;
      ASSERT_TRUE(opt.ComputeCornernessImage(&img, &got));
      EXPECT_TRUE(SameBits(Samples(got), whole)) << s[0] << "x" << s[1] << " team " << team;
      for (int k = 0; k < 3; ++k) {
        const int l = rng() % s[0], t = rng() % s[1];
        const int r = l + 1 + rng() % (s[0] - l + 3), b = t + 1 + rng() % (s[1] - t + 3);
        CImageDataArray<float> pr, orr;
        ASSERT_TRUE(plain.ComputeCornernessImage(&img, &pr, l, t, r, b));
        ASSERT_TRUE(opt.ComputeCornernessImage(&img, &orr, l, t, r, b));
        EXPECT_TRUE(SameBits(Samples(pr), Samples(orr))) << l << "," << t << "," << r << "," << b;
        // Windows reach outside the rectangle: the rectangle's map is the
        // matching block of the whole map.
        const int rr = std::min(r, s[0]), bb = std::min(b, s[1]);
        ASSERT_EQ(pr.m_nWidth, rr - l);
        ASSERT_EQ(pr.m_nHeight, bb - t);
        for (int y = t; y < bb; ++y)
          for (int x = l; x < rr; ++x)
            ASSERT_EQ(pr.m_pData[(y - t) * (rr - l) + x - l], whole[y * s[0] + x]);
      }
    }
  }
  EXPECT_GT(nonZero, 50);
}

TEST_F(FeatureCornerness, EmptyRectangleFails) {
  CGrayImage img;
  Blocks(img, 20, 20, 1);
  const int rects[][4] = {{20, 0, 30, 10}, {5, 5, 5, 10}, {0, 25, 10, 30}, {3, 8, 10, 8}};
  for (const auto& r : rects) {
    CImageDataArray<float> m;
    EXPECT_FALSE(plain.ComputeCornernessImage(&img, &m, r[0], r[1], r[2], r[3]));
    EXPECT_FALSE(opt.ComputeCornernessImage(&img, &m, r[0], r[1], r[2], r[3]));
    tagFeaturePoint pts[4];
    int count = 77;
    EXPECT_FALSE(plain.DetectFeaturePoint(&img, pts, count, 4, r[0], r[1], r[2], r[3]));
    EXPECT_FALSE(opt.DetectFeaturePoint(&img, pts, count, 4, r[0], r[1], r[2], r[3]));
    EXPECT_EQ(count, 77);
  }
}

// A hand-made map: zeros with the given values placed at (x, y).
struct Peak {
  int x, y;
  float v;
};
void MakeMap(CImageDataArray<float>& m, int w, int h, std::initializer_list<Peak> peaks) {
  ASSERT_TRUE(m.SetSize(w, h, 1));
  std::fill(m.m_pData, m.m_pData + w * h, 0.0f);
  for (const Peak& p : peaks) m.m_pData[p.y * w + p.x] = p.v;
}

TEST_F(FeatureSuppression, StrictMaximaOnly) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<Peak> peaks;
    std::vector<Peak> want;  // ascending response
  } const cases[] = {
      {"single peak", 12, 12, {{5, 6, 300}}, {{5, 6, 300}}},
      {"equal twins are both dropped", 12, 12, {{5, 6, 300}, {6, 6, 300}}, {}},
      {"equal twins three apart are both dropped", 12, 12, {{4, 6, 300}, {7, 6, 300}}, {}},
      {"equal twins four apart both stay", 14, 12, {{4, 6, 300}, {8, 6, 300}}, {{4, 6, 300}, {8, 6, 300}}},
      {"weaker neighbour is suppressed", 12, 12, {{5, 5, 300}, {7, 7, 299}}, {{5, 5, 300}}},
      {"three from the edge is kept", 7, 7, {{3, 3, 10}}, {{3, 3, 10}}},
      {"within three of the edge never", 12, 12, {{2, 6, 50}, {6, 9, 60}, {9, 2, 70}}, {}},
      {"map narrower than 7", 6, 12, {{3, 6, 50}}, {}},
  };
  for (const Case& c : cases) {
    CImageDataArray<float> m;
    MakeMap(m, c.w, c.h, {});
    for (const Peak& p : c.peaks) m.m_pData[p.y * c.w + p.x] = p.v;
    std::vector<tagFeaturePoint> a(8), b(8);
    int na = -1, nb = -1;
    ASSERT_TRUE(plain.NonMaximumImage(&m, a.data(), na, 8));
    ASSERT_TRUE(opt.NonMaximumImage(&m, b.data(), nb, 8));
    ASSERT_EQ(na, static_cast<int>(c.want.size())) << c.name;
    ASSERT_EQ(nb, na) << c.name;
    std::sort(a.begin(), a.begin() + na,
              [](const tagFeaturePoint& p, const tagFeaturePoint& q) { return Key(p) < Key(q); });
    for (int i = 0; i < na; ++i) {
      EXPECT_EQ(a[i].x, c.want[i].x) << c.name;
      EXPECT_EQ(a[i].y, c.want[i].y) << c.name;
      EXPECT_EQ(a[i].response, c.want[i].v) << c.name;
      EXPECT_EQ(a[i].index, -1);
      EXPECT_EQ(Key(b[i]), Key(a[i])) << c.name;
      EXPECT_EQ(b[i].index, -1);
    }
    // The row-pointer window test agrees at every placed value.
    for (const Peak& p : c.peaks) {
      if (p.x < 3 || p.y < 3 || p.x > c.w - 4 || p.y > c.h - 4) continue;
      float* rows[7];
      for (int r = 0; r < 7; ++r) rows[r] = m.m_pData + (p.y + r - 3) * c.w;
      float dx = 9, dy = 9, v = 0;
      const bool isMax = opt.NonMaximumWindow(rows, p.x, dx, dy, v);
      const bool want = std::any_of(c.want.begin(), c.want.end(),
                                    [&](const Peak& q) { return q.x == p.x && q.y == p.y; });
      EXPECT_EQ(isMax, want) << c.name;
      if (isMax) {
        EXPECT_EQ(v, p.v);
        EXPECT_EQ(dx, 0.0f);
        EXPECT_EQ(dy, 0.0f);
      }
    }
  }
}

// More maxima than room: the plain list keeps the first maxCount in scan
// order, then each stronger one replaces the weakest (the earliest of
// equally weak ones); a later one equal to the weakest is dropped.
TEST_F(FeatureSuppression, BoundedListReplacesTheWeakest) {
  CImageDataArray<float> m;
  // Maxima in scan order with responses 5, 3, 3, 7, 3, 1.
  MakeMap(m, 60, 12, {{4, 5, 5}, {12, 5, 3}, {20, 5, 3}, {28, 5, 7}, {36, 5, 3}, {44, 5, 1}});
  tagFeaturePoint pts[3];
  int n = 0;
  ASSERT_TRUE(plain.NonMaximumImage(&m, pts, n, 3));
  ASSERT_EQ(n, 3);
  const float wantResp[3] = {5, 7, 3};
  const int wantX[3] = {4, 28, 20};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pts[i].response, wantResp[i]) << i;
    EXPECT_EQ(pts[i].x, wantX[i]) << i;
  }
  // maxCount 0 stores nothing, in both forms.
  n = 9;
  ASSERT_TRUE(plain.NonMaximumImage(&m, pts, n, 0));
  EXPECT_EQ(n, 0);
  n = 9;
  ASSERT_TRUE(opt.NonMaximumImage(&m, pts, n, 0));
  EXPECT_EQ(n, 0);
}

// The parallel suppression: with room for all maxima it returns exactly the
// plain set, sorted by ascending response then pixel key; with less room the
// strongest maxCount (equal responses the earlier pixels), in that order, at
// every run. Any team size.
TEST_F(FeatureSuppression, ParallelSetEqualsPlainSetSorted) {
  plain.nHarrisThre = opt.nHarrisThre = 100;
  for (unsigned seed : {21u, 22u, 23u}) {
    CGrayImage img;
    Blocks(img, 160, 300, seed);  // several 64-row chunks
    tagFeaturePoint all[4000];
    int nAll = 0;
    ASSERT_TRUE(plain.DetectFeaturePoint(&img, all, nAll, 4000));
    ASSERT_GT(nAll, 20);
    ASSERT_LT(nAll, 4000);
    std::vector<tagFeaturePoint> want(all, all + nAll);
    std::sort(want.begin(), want.end(), [&](const tagFeaturePoint& a, const tagFeaturePoint& b) {
      if (a.response != b.response) return a.response < b.response;
      return a.y * 160 + a.x < b.y * 160 + b.x;
    });
    for (int team : kTeams) {
      fuse::ScopedTeamSize ts(team);
      // Thread 1 held up before its first block of rows: the others take them.
      fuse::ScopedSlowThread delay(1, 300);
      std::vector<tagFeaturePoint> got(4000);
      int n = 0;
      ASSERT_TRUE(opt.DetectFeaturePoint(&img, got.data(), n, 4000));
      ASSERT_EQ(n, nAll) << "team " << team;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(Key(got[i]), Key(want[i])) << "team " << team << " point " << i;
        ASSERT_EQ(got[i].index, -1);
      }
      // Less room: the strongest `room` maxima (equal responses the earlier
      // pixels), whichever thread took which rows, in the same order.
      const int room = nAll / 3;
      auto key = [](const tagFeaturePoint& p) { return p.y * 160 + p.x; };
      std::vector<tagFeaturePoint> first(want);
      std::sort(first.begin(), first.end(), [&](const tagFeaturePoint& a, const tagFeaturePoint& b) {
        return a.response != b.response ? a.response > b.response : key(a) < key(b);
      });
      first.resize(static_cast<size_t>(room));
      std::sort(first.begin(), first.end(), [&](const tagFeaturePoint& a, const tagFeaturePoint& b) {
        return a.response != b.response ? a.response < b.response : key(a) < key(b);
      });
      for (int slow : {0, 1}) {
        fuse::ScopedSlowThread hold(slow, 300);
        ASSERT_TRUE(opt.DetectFeaturePoint(&img, got.data(), n, room));
        ASSERT_EQ(n, room);
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(Key(got[i]), Key(first[i])) << "team " << team << " slow " << slow << " point " << i;
      }
    }
  }
}

// Rectangle form: the margin is measured from the rectangle's edges and the
// points come back in image coordinates.
TEST_F(FeatureDetect, RectangleFormOffsetsPoints) {
  plain.nHarrisThre = opt.nHarrisThre = 100;
  CGrayImage img;
  Blocks(img, 90, 80, 9);
  CImageDataArray<float> map;
  ASSERT_TRUE(plain.ComputeCornernessImage(&img, &map, 8, 16, 70, 75));
  tagFeaturePoint inMap[500], a[500], b[500];
  int nMap = 0, na = 0, nb = 0;
  ASSERT_TRUE(plain.NonMaximumImage(&map, inMap, nMap, 500));
  ASSERT_GT(nMap, 3);
  ASSERT_TRUE(plain.DetectFeaturePoint(&img, a, na, 500, 8, 16, 70, 75));
  ASSERT_TRUE(opt.DetectFeaturePoint(&img, b, nb, 500, 8, 16, 70, 75));
  ASSERT_EQ(na, nMap);
  ASSERT_EQ(nb, nMap);
  for (int i = 0; i < na; ++i) {
    EXPECT_EQ(a[i].x, inMap[i].x + 8);
    EXPECT_EQ(a[i].y, inMap[i].y + 16);
    EXPECT_EQ(a[i].response, inMap[i].response);
  }
  std::sort(a, a + na, [](const tagFeaturePoint& p, const tagFeaturePoint& q) { return Key(p) < Key(q); });
  std::sort(b, b + nb, [](const tagFeaturePoint& p, const tagFeaturePoint& q) { return Key(p) < Key(q); });
  for (int i = 0; i < na; ++i) EXPECT_EQ(Key(a[i]), Key(b[i]));
  // Negative left/top clamp to 0, oversized right/bottom to the image.
  ASSERT_TRUE(plain.DetectFeaturePoint(&img, a, na, 500, -5, -5, 1000, 1000));
  ASSERT_TRUE(plain.DetectFeaturePoint(&img, b, nb, 500));
  ASSERT_EQ(na, nb);
  for (int i = 0; i < na; ++i) EXPECT_EQ(Key(a[i]), Key(b[i]));
}

TEST_F(FeatureDetect, UniformImageHasNoPoints) {
  CGrayImage img;
  ASSERT_TRUE(img.Create(40, 30));
  std::memset(img.m_pData, 128, 40 * 30);
  tagFeaturePoint pts[10];
  int n = 5;
  EXPECT_TRUE(plain.DetectFeaturePoint(&img, pts, n, 10));
  EXPECT_EQ(n, 0);
  n = 5;
  EXPECT_TRUE(opt.DetectFeaturePoint(&img, pts, n, 10));
  EXPECT_EQ(n, 0);
}

// Refinement: the parallel form equals the plain one element for element,
// near the borders and outside the image too, for any team.
TEST_F(FeatureRefine, ParallelEqualsPlain) {
  CGrayImage img;
  Blocks(img, 97, 61, 31);
  std::mt19937 rng(2);
  std::vector<tagFeaturePoint> pts(300);
  for (size_t i = 0; i < pts.size(); ++i) {
#if defined(EXPOFUSE_BUILD)
    pts[i].x = static_cast<int>(rng() % 56) - 4;
    pts[i].y = static_cast<int>(rng() % 38) - 4;
#else
    pts[i].x = static_cast<float>(rng() % 112) * 0.5f - 4;
    pts[i].y = static_cast<float>(rng() % 76) * 0.5f - 4;
#endif
    pts[i].response = 1;
    pts[i].index = static_cast<int>(i);
  }
  std::vector<tagFeaturePoint> want = pts;
  ASSERT_TRUE(plain.UpdateFeaturePoint(&img, want.data(), static_cast<int>(want.size())));
  int moved = 0;
  for (int team : kTeams) {
    fuse::ScopedTeamSize ts(team);
    fuse::ScopedSlowThread delay(1, 300);
    std::vector<tagFeaturePoint> got = pts;
    ASSERT_TRUE(opt.UpdateFeaturePoint(&img, got.data(), static_cast<int>(got.size())));
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].x, want[i].x) << i;
      ASSERT_EQ(got[i].y, want[i].y) << i;
      ASSERT_EQ(std::memcmp(&got[i].response, &want[i].response, sizeof(float)), 0) << i;
      ASSERT_EQ(got[i].index, static_cast<int>(i));
    }
  }
  for (size_t i = 0; i < pts.size(); ++i) moved += want[i].x != pts[i].x * 2 || want[i].y != pts[i].y * 2;
  EXPECT_GT(moved, 50);
}

TEST_F(FeatureRefine, FlatAreaKeepsDoubledPositionTiesTakeTheMean) {
  for (int form = 0; form < 2; ++form) {
    auto update = [&](CGrayImage* img, tagFeaturePoint* p, int n) {
      return form == 0 ? plain.UpdateFeaturePoint(img, p, n) : opt.UpdateFeaturePoint(img, p, n);
    };
    CGrayImage img;
    ASSERT_TRUE(img.Create(30, 30));
    std::memset(img.m_pData, 77, 900);
    tagFeaturePoint p{};
    p.x = 6;
    p.y = 7;
    p.response = 5;
    p.index = 3;
    ASSERT_TRUE(update(&img, &p, 1));
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 14);
    EXPECT_EQ(p.response, 0.0f);
    EXPECT_EQ(p.index, 3);
    // A bright 2x2 square is symmetric about (14.5, 14.5): the best
    // candidates come in mirrored sets, whose mean lies between pixels.
    std::memset(img.m_pData, 0, 900);
    for (int y = 14; y < 16; ++y)
      for (int x = 14; x < 16; ++x) img.m_pData[y * 30 + x] = 200;
    p.x = 7;
    p.y = 7;
    ASSERT_TRUE(update(&img, &p, 1));
    EXPECT_GT(p.response, 0.0f);
#if defined(EXPOFUSE_BUILD)
    EXPECT_EQ(p.x, 14);  // whole pixels: the mean is truncated
    EXPECT_EQ(p.y, 14);
#else
    EXPECT_EQ(p.x, 14.5f);
    EXPECT_EQ(p.y, 14.5f);
#endif
  }
}

// Pyramid: both forms find the same points at level 0.
TEST_F(FeatureDetect, PyramidPlainAndParallelAgree) {
  plain.nHarrisThre = opt.nHarrisThre = 100;
  CGrayImage levels[3];
  Blocks(levels[0], 160, 120, 41);
  for (int l = 1; l < 3; ++l) {
    const int w = levels[l - 1].m_nWidth / 2, h = levels[l - 1].m_nHeight / 2;
    ASSERT_TRUE(levels[l].Create(w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char* s = levels[l - 1].m_pData + 2 * y * levels[l - 1].m_nWidth + 2 * x;
        levels[l].m_pData[y * w + x] =
            static_cast<unsigned char>((s[0] + s[1] + s[levels[l - 1].m_nWidth] + s[levels[l - 1].m_nWidth + 1] + 2) / 4);
      }
  }
  tagFeaturePoint a[1000], b[1000];
  int na = 0, nb = 0;
  ASSERT_TRUE(plain.PyramidDetectPoint(levels, 2, a, na, 1000));
  fuse::ScopedTeamSize ts(4);
  ASSERT_TRUE(opt.PyramidDetectPoint(levels, 2, b, nb, 1000));
  ASSERT_GT(na, 3);
  ASSERT_EQ(na, nb);
  std::sort(a, a + na, [](const tagFeaturePoint& p, const tagFeaturePoint& q) { return Key(p) < Key(q); });
  std::sort(b, b + nb, [](const tagFeaturePoint& p, const tagFeaturePoint& q) { return Key(p) < Key(q); });
  for (int i = 0; i < na; ++i) {
    EXPECT_EQ(Key(a[i]), Key(b[i])) << i;
    EXPECT_GE(a[i].x, 0);
    EXPECT_LT(a[i].x, 160);
  }
}

TEST(FeatureMark, CrossesClampedOntoTheBitmap) {
  CFeaturePointDetection d;
  Init(d);
  CGrayImage img;
  ASSERT_TRUE(img.Create(20, 10));
  for (int i = 0; i < 200; ++i) img.m_pData[i] = static_cast<unsigned char>(i);
  tagFeaturePoint pts[3] = {{10, 5, 1, -1}, {-3, 4, 1, -1}, {15, 2, 1, -1}};
  std::string path = testing::TempDir() + "mark_" + std::to_string(getpid()) + ".bmp";
  std::vector<char> p(path.begin(), path.end());
  p.push_back(0);
  // Point 2 with size 0 colours one pixel.
  ASSERT_TRUE(d.MarkFeaturePoint(p.data(), &img, pts, 2, 2, 8));
  CBGRImage out;
  ASSERT_TRUE(out.LoadBitmapFile(p.data()));
  ASSERT_EQ(out.m_nWidth, 20);
  ASSERT_EQ(out.m_nHeight, 10);
  auto px = [&](int x, int y) {
    const unsigned char* q = out.m_pData + (y * 20 + x) * 3;
    return std::make_tuple(int(q[0]), int(q[1]), int(q[2]));
  };
  const auto red = std::make_tuple(0, 0, 255);
  // Point 1: blue 8, green 16, red 255 - 24.
  const auto second = std::make_tuple(8, 16, 231);
  for (int k = -2; k <= 2; ++k) {
    EXPECT_EQ(px(10 + k, 5), red);
    EXPECT_EQ(px(10, 5 + k), red);
  }
  // The second point lies left of the image: its cross is drawn on column 0.
  EXPECT_EQ(px(0, 4), second);
  EXPECT_EQ(px(0, 2), second);
  EXPECT_EQ(px(0, 6), second);
  EXPECT_EQ(px(3, 3), std::make_tuple(63, 63, 63));  // untouched gray copy
  // Rectangle form: coordinates are shifted into the rectangle.
  ASSERT_TRUE(d.MarkFeaturePoint(p.data(), &img, pts + 2, 1, 0, 12, 1, 19, 9, 8));
  ASSERT_TRUE(out.LoadBitmapFile(p.data()));
  ASSERT_EQ(out.m_nWidth, 7);
  ASSERT_EQ(out.m_nHeight, 8);
  const unsigned char* q = out.m_pData + ((2 - 1) * 7 + (15 - 12)) * 3;
  EXPECT_EQ(std::make_tuple(int(q[0]), int(q[1]), int(q[2])), red);
  EXPECT_EQ(int(out.m_pData[0]), 1 * 20 + 12);
  unlink(path.c_str());
}

}  // namespace
