// The HDR matcher's vector line filters, curve halving, sampled offset cost
// and the coarse-to-fine estimate that switches to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/memory/mem_pool.h"
#include "imaging/registration/pyramid_match.h"
#include "tests/registration/registration_test_util.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using regtest::Build;
using regtest::Fill;
using regtest::Pixels;
using regtest::Pyr;
using regtest::RandomGray;

constexpr unsigned char kGuard = 0xA5;

std::vector<unsigned char> Random(int n, fixtures::Rng& rng) {
  std::vector<unsigned char> v(n);
  for (auto& x : v) x = static_cast<unsigned char>(rng.Int(0, 255));
  return v;
}

// Both line filters against their formulas at every width up to 70 (vector
// steps and scalar tails), nothing written past the row.
TEST(MatcherFastFilters, LineFiltersEqualTheirFormulas) {
  CPyramidMatch m;
  fixtures::Rng rng(4);
  for (int n = 1; n <= 70; ++n) {
    std::vector<unsigned char> in = Random(n, rng), above = Random(n, rng), below = Random(n, rng);
    std::vector<unsigned char> h(n + 16, kGuard), v(n + 16, kGuard);
    m.AntiAliasingHFilter(in.data(), h.data(), n);
    unsigned char* rows[3] = {above.data(), in.data(), below.data()};
    m.AntiAliasingVFilter(rows, v.data(), n);
    for (int i = 0; i < n; ++i) {
      const int l = in[i > 0 ? i - 1 : 0], r = in[i + 1 < n ? i + 1 : n - 1];
      ASSERT_EQ(h[i], (l + 6 * in[i] + r) >> 3) << n << " " << i;
      ASSERT_EQ(v[i], (above[i] + 6 * in[i] + below[i] + 4) >> 3) << n << " " << i;
    }
    for (int i = n; i < n + 16; ++i) ASSERT_TRUE(h[i] == kGuard && v[i] == kGuard) << n;
  }
}

TEST(MatcherFastFilters, EdgeCases) {
  CPyramidMatch m;
  unsigned char flat[40], out[40];
  for (auto& x : flat) x = 201;
  m.AntiAliasingHFilter(flat, out, 40);
  for (unsigned char x : out) EXPECT_EQ(x, 201);
  // Width 2: 7/8 of the own sample and 1/8 of the other.
  unsigned char two[2] = {80, 0}, two_out[2];
  m.AntiAliasingHFilter(two, two_out, 2);
  EXPECT_EQ(two_out[0], 70);
  EXPECT_EQ(two_out[1], 10);
  // Width 1 gives the sample.
  unsigned char one = 77, one_out = 0;
  m.AntiAliasingHFilter(&one, &one_out, 1);
  EXPECT_EQ(one_out, 77);
  // (0, 1, 0): truncated to 0 across, rounded to 1 down.
  unsigned char z[3] = {0, 1, 0}, zo[3];
  m.AntiAliasingHFilter(z, zo, 3);
  EXPECT_EQ(zo[1], 0);
  unsigned char a = 0, c = 1, b = 0, vo = 9;
  unsigned char* rows[3] = {&a, &c, &b};
  m.AntiAliasingVFilter(rows, &vo, 1);
  EXPECT_EQ(vo, 1);
}

void* RefuseChunk(unsigned long) { return nullptr; }

TEST(MatcherFastCurves, HalvesOneRowAndFailsWithoutDestination) {
  CPyramidMatch m;
  fixtures::Rng rng(8);
  for (int w : {0, 1, 5, 31, 32, 33, 64, 65, 100}) {
    CGrayImage src, dst;
    Fill(&src, w, 1, Random(w, rng));
    ASSERT_TRUE(m.DownScaleCurveImage(&src, &dst));
    ASSERT_EQ(dst.m_nWidth, w / 2);
    ASSERT_EQ(dst.m_nHeight, 1);
    for (int x = 0; x < w / 2; ++x)
      ASSERT_EQ(dst.m_pData[x], (src.m_pData[2 * x] + src.m_pData[2 * x + 1]) >> 1) << w;
  }
  // In place.
  CGrayImage c;
  Fill(&c, 5, 1, {10, 21, 30, 0, 99});
  ASSERT_TRUE(m.DownScaleCurveImage(&c, &c));
  EXPECT_EQ(Pixels(c), (std::vector<unsigned char>{15, 15}));

  // A destination that cannot be created: false.
  CGrayImage big, none;
  ASSERT_TRUE(big.Create(6000, 1));
  MemPool::SetAllocator(RefuseChunk, MemPool::DefaultFree);
  std::vector<CGrayImage> hog;  // takes what the pool still has free
  while (hog.emplace_back().Create(3000, 1)) {
  }
  const bool ok = m.DownScaleCurveImage(&big, &none);
  MemPool::SetAllocator(nullptr, nullptr);
  EXPECT_FALSE(ok);
}

// Direct form of the sampled cost: every fourth row and column of a whose
// partner lies inside both images.
double Stride4Reference(const CGrayImage& a, const CGrayImage& b, int dx, int dy) {
  double sum = 0;
  long long n = 0;
  for (int y = 0; y < a.m_nHeight; y += 4)
    for (int x = 0; x < a.m_nWidth; x += 4) {
      const int u = x + dx, v = y + dy;
      if (u < 0 || v < 0 || u >= a.m_nWidth || v >= a.m_nHeight || u >= b.m_nWidth || v >= b.m_nHeight)
        continue;
      const double d = a.m_pData[y * a.m_nWidth + x] - b.m_pData[v * b.m_nWidth + u];
      sum += d * d;
      ++n;
    }
  return n == 0 ? 65025.0 * a.m_nWidth * a.m_nHeight : sum / n;
}

TEST(MatcherFastCost, SampledCostEqualsItsDirectForm) {
  CPyramidMatch m;
  fixtures::Rng rng(21);
  // Second images of the same size, larger and smaller in either direction.
  const int sizes[][4] = {{300, 40, 300, 40}, {257, 33, 300, 50}, {300, 50, 261, 47},
                          {70, 9, 70, 9},     {3, 3, 8, 8},       {129, 17, 64, 30}};
  for (const auto& s : sizes) {
    CGrayImage a, b;
    RandomGray(&a, s[0], s[1], rng.Next());
    RandomGray(&b, s[2], s[3], rng.Next());
    for (int k = 0; k < 40; ++k) {
      const int dx = rng.Int(-s[0] - 2, s[0] + 2), dy = rng.Int(-s[1] - 2, s[1] + 2);
      ASSERT_EQ(m.ComputeYDiff_stride4(&a, &b, dx, dy), Stride4Reference(a, b, dx, dy))
          << s[0] << "x" << s[1] << " / " << s[2] << "x" << s[3] << " at " << dx << "," << dy;
    }
  }
  // No grid sample in the overlap: 255 squared per pixel, formed in double
  // (200 x 200 x 65025 is beyond 32 bits).
  CGrayImage a, b;
  RandomGray(&a, 200, 200, 1);
  RandomGray(&b, 200, 200, 2);
  EXPECT_EQ(m.ComputeYDiff_stride4(&a, &b, 200, 0), 65025.0 * 200 * 200);
  EXPECT_EQ(m.ComputeYDiff_stride4(&a, &b, 0, -197), 65025.0 * 200 * 200);
}

int CountOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The main frame and a frame of the same scene moved by (dx, dy): the
// offset that pairs them is (-dx, -dy).
void ShiftedPair(Pyr* a, Pyr* b, int w, int h, int dx, int dy, int n) {
  fixtures::Scene scene(42);
  Build(a, fixtures::RenderY(scene, w, h, fixtures::Homography::Identity()), n);
  Build(b, fixtures::RenderY(scene, w, h, fixtures::Homography::Translation(dx, dy)), n);
}

TEST(MatcherFastSearch, KeepsMatchesMovesToTheRingAndReports) {
  CPyramidMatch m;
  struct Case {
    int dx, dy, radius, wantX, wantY;
    bool outOfRange;
  } const cases[] = {
      {0, 0, 2, 0, 0, false},    // identical textured images keep (0, 0)
      {-2, 1, 2, 2, -1, false},  // inside the range
      {-3, 1, 2, 3, -1, true},   // on the outer ring: reported, still applied
  };
  for (const Case& c : cases) {
    Pyr a, b;
    ShiftedPair(&a, &b, 96, 80, c.dx, c.dy, 0);
    int off[2] = {0, 0};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.SearchBestOffset_2DFast(&a.level[0], &b.level[0], off, c.radius));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(off[0], c.wantX);
    EXPECT_EQ(off[1], c.wantY);
    EXPECT_EQ(CountOf(out, "Offset Out Of Range!!!\n"), c.outOfRange ? 1 : 0) << out;
  }
  // Equal constant images: every candidate costs 0 and the first in scan
  // order wins.
  CGrayImage c1, c2;
  Fill(&c1, 40, 30, std::vector<unsigned char>(40 * 30, 90));
  Fill(&c2, 40, 30, std::vector<unsigned char>(40 * 30, 90));
  int off[2] = {5, -4};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.SearchBestOffset_2DFast(&c1, &c2, off, 3));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(off[0], 1);
  EXPECT_EQ(off[1], -8);
  EXPECT_EQ(out, "Offset Out Of Range!!!\n");
}

// The search measures a window's candidates together: its choice is the
// first lowest ComputeYDiff_stride4 in scan order, for small and large
// windows (the latter measured one by one) and images of unequal sizes.
TEST(MatcherFastSearch, ChoosesTheFirstLowestSampledCost) {
  CPyramidMatch m;
  fixtures::Rng rng(31);
  const int sizes[][4] = {{120, 90, 120, 90}, {97, 61, 130, 70}, {130, 70, 97, 61}, {9, 7, 12, 5}};
  for (const auto& s : sizes) {
    CGrayImage a, b;
    RandomGray(&a, s[0], s[1], rng.Next());
    RandomGray(&b, s[2], s[3], rng.Next());
    for (int radius : {0, 1, 2, 7, 8}) {
      const int ox = rng.Int(-s[0] / 2, s[0] / 2), oy = rng.Int(-s[1] / 2, s[1] / 2);
      double best = 65025.0 * s[0] * s[1];
      int bx = 0, by = 0;
      for (int cy = -radius - 1; cy <= radius + 1; ++cy)
        for (int cx = -radius - 1; cx <= radius + 1; ++cx) {
          const double c = m.ComputeYDiff_stride4(&a, &b, ox + cx, oy + cy);
          if (c < best) {
            best = c;
            bx = cx;
            by = cy;
          }
        }
      int off[2] = {ox, oy};
      testing::internal::CaptureStdout();
      ASSERT_TRUE(m.SearchBestOffset_2DFast(&a, &b, off, radius));
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(off[0], ox + bx) << s[0] << "x" << s[1] << " r " << radius;
      EXPECT_EQ(off[1], oy + by) << s[0] << "x" << s[1] << " r " << radius;
    }
  }
}

std::string Pair(int x, int y) { return "[" + std::to_string(x) + "," + std::to_string(y) + "]\n"; }

// A known shift is found through both costs; the progress lines name each
// level searched, full cost first, then sampled, then the result.
TEST(MatcherFastEstimate, KnownShiftThroughBothCosts) {
  CPyramidMatch m;
  const int shifts[][2] = {{-23, 17}, {37, -5}, {0, 0}};
  struct Levels {
    int start, switchAt;
    std::vector<int> order;  // levels in the order they are searched
  } const plans[] = {
      {4, 2, {4, 3, 2, 1, 0}}, {3, 0, {3, 2, 1, 0}}, {4, 6, {4, 3, 2, 1, 0}}, {3, 4, {3, 2, 1, 0}},
      {3, -2, {3, 2, 1, 0}},  // no level below 0 is searched
  };
  for (const auto& s : shifts) {
    Pyr a, b;
    ShiftedPair(&a, &b, 320, 240, s[0], s[1], 4);
    for (const Levels& p : plans) {
      int off[2] = {99, 99};
      testing::internal::CaptureStdout();
      ASSERT_TRUE(m.EstimateGlobalOffset_2Dfast(a.level, b.level, p.start, p.switchAt, off, 2, 1));
      const std::string out = testing::internal::GetCapturedStdout();
      SCOPED_TRACE(testing::Message() << "levels " << p.start << ", " << p.switchAt << "\n" << out);
      EXPECT_EQ(off[0], -s[0]);
      EXPECT_EQ(off[1], -s[1]);
      // Each level line in order, the last level 0 with the result, then the
      // result line.
      size_t at = 0;
      for (int l : p.order) {
        const size_t f = out.find("Level" + std::to_string(l) + " Offset=[", at);
        ASSERT_NE(f, std::string::npos) << out;
        at = f + 1;
      }
      EXPECT_EQ(CountOf(out, " Offset=["), static_cast<int>(p.order.size())) << out;
      const std::string tail =
          "Level0 Offset=" + Pair(-s[0], -s[1]) + "GlobalOffset=" + Pair(-s[0], -s[1]);
      ASSERT_GE(out.size(), tail.size());
      EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    }
  }
}

// The sampled levels use the sampled cost: on a pair whose sampled grid
// sees no difference at one displacement but the full cost does, the two
// estimates part.
TEST(MatcherFastEstimate, FineLevelsUseTheSampledCost) {
  // b equals a except off the 4x4 grid, where it is inverted: the sampled
  // cost at (0, 0) is 0 while the full cost is large.
  const int w = 64, h = 48;
  fixtures::Rng rng(5);
  std::vector<unsigned char> pa = Random(w * h, rng), pb = pa;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x % 4 != 0 || y % 4 != 0) pb[y * w + x] = static_cast<unsigned char>(255 - pa[y * w + x]);
  CGrayImage a[1], b[1];
  Fill(&a[0], w, h, pa);
  Fill(&b[0], w, h, pb);
  CPyramidMatch m;
  int full[2], sampled[2];
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.EstimateGlobalOffset_2Dfast(a, b, 0, 0, full, 1, 1));
  ASSERT_TRUE(m.EstimateGlobalOffset_2Dfast(a, b, 0, 1, sampled, 1, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sampled[0], 0);
  EXPECT_EQ(sampled[1], 0);
  EXPECT_FALSE(full[0] == 0 && full[1] == 0) << out;
  EXPECT_EQ(m.ComputeYDiff_stride4(&a[0], &b[0], 0, 0), 0.0);
}

}  // namespace
