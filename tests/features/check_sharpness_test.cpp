// The sharpness check: line kernels against their definitions, the score
// against a direct evaluation, its independence of the team, and the
// refused rectangles.
#include "imaging/filters/check_sharpness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/memory/pool_environment.h"

namespace {

// Compares the sharpness filter with gradients recomputed in plain integers. HFilterLine turns a
// row of pixels into interleaved pairs of smoothed value and horizontal difference, VFilterLine
// adds up the squared excesses over a threshold from five such rows, and CheckSharpnessImage
// scores a whole rectangle. The first tests pin the two line kernels; the later ones check the
// score against Reference and cover a step edge, refusals and the edge map. The sums are whole
// numbers well inside a double's exact range, so scores are compared for plain equality.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// Fills luma and chroma with values from 0 to levels - 1; a small levels keeps the gradients low.
void Random(CYUV420Image& img, int w, int h, unsigned seed, int levels = 256) {
  ASSERT_TRUE(img.Create(w, h));
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h * 3 / 2; ++i) img.m_pBuffer[i] = static_cast<unsigned char>(rng() % levels);
}

// Score of the rectangle straight from the definition of the gradients.
double Reference(const CYUV420Image& img, int T, int l, int t, int r, int b) {
  const int W = img.m_nWidth;
  auto p = [&](int x, int y) { return static_cast<long long>(img.m_pY[y * W + x]); };
  auto s = [&](int x, int y) { return p(x - 2, y) + 4 * p(x - 1, y) + 6 * p(x, y) + 4 * p(x + 1, y) + p(x + 2, y); };
  auto d = [&](int x, int y) { return p(x - 1, y) - p(x + 1, y); };
  long long sum = 0;
  for (int y = t + 2; y < b - 2; ++y)
    for (int x = l + 2; x < r - 2; ++x) {
      // The weights 1, 4, 6, 4, 1 add up to 16, so the shift brings a full step of 255 back to
      // 255. The absolute value comes first, so both signs round alike.
      const long long gx =
          std::llabs(d(x, y - 2) + 4 * d(x, y - 1) + 6 * d(x, y) + 4 * d(x, y + 1) + d(x, y + 2)) >> 4;
      const long long gy = std::llabs(s(x, y - 1) - s(x, y + 1)) >> 4;
      // Only the part above T counts, and it is squared: a gradient of 255 at T = 250 contributes
      // 25.
      const long long ex = std::max(0LL, gx - T), ey = std::max(0LL, gy - T);
      sum += ex * ex + ey * ey;
    }
  return static_cast<double>(sum);
}

// The filter is built in place and initialised, as its owning flow does.
struct Filter : CCheckSharpnessFilter {
  Filter() { Initialize(); }
};

TEST(SharpnessLines, VectorAndScalarPairsAgreeWithTheDefinition) {
  Filter f;
  EXPECT_STREQ(f.GetFilterName(), "CCheckSharpnessFilter");
  EXPECT_EQ(f.GetParameterList()->Count(), 0);
  EXPECT_FALSE(f.m_bEdgeMap);
  std::mt19937 rng(4);
  for (int count = 1; count <= 45; ++count) {
    // The odd bytes of strided stay 0, so a kernel that ignored the step of 2 would give different
    // pairs.
    std::vector<unsigned char> line(count), strided(2 * count);
    for (int i = 0; i < count; ++i) strided[2 * i] = line[i] = static_cast<unsigned char>(rng());
    // Holds count - 4 pairs plus at least two spare entries with a marker value. At count = 12 the
    // pairs fill 16 entries and entry 16 must keep its 12345.
    std::vector<short> a(2 * std::max(count - 4, 1) + 2, 12345), b = a;
    f.HFilterLine(line.data(), a.data(), count, 1);     // vector path from 12
    f.HFilterLine(strided.data(), b.data(), count, 2);  // always pair by pair
    EXPECT_EQ(a, b) << count;
    for (int k = 0; k + 4 < count; ++k) {
      const int x = k + 2;
      EXPECT_EQ(a[2 * k], line[x - 2] + 4 * line[x - 1] + 6 * line[x] + 4 * line[x + 1] + line[x + 2]);
      EXPECT_EQ(a[2 * k + 1], line[x - 1] - line[x + 1]);
    }
    // Fewer than five pixels have no full neighbourhood, so nothing may be written.
    if (count < 5) {
      EXPECT_EQ(a[0], 12345);
    }
    EXPECT_EQ(a[2 * std::max(count - 4, 0)], 12345) << "wrote past the pairs";
  }
}

TEST(SharpnessLines, RowSumsMatchTheDefinitionForEveryTail) {
  Filter f;
  std::mt19937 rng(8);
  for (int count : {5, 6, 7, 8, 9, 12, 13, 31, 64, 67}) {
    // Gradients reach at most 255, so the last two thresholds must add nothing.
    for (int T : {0, 3, 10, 100, 255, 65535}) {
      std::vector<std::vector<short>> pairs(5, std::vector<short>(2 * (count - 4)));
      for (auto& line : pairs) {
        std::vector<unsigned char> px(count);
        // About two thirds of the pixels are 128, which mixes small gradients with large ones
        // around the thresholds.
        for (auto& v : px) v = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : 128);
        f.HFilterLine(px.data(), line.data(), count, 1);
      }
      short* rows[5];
      for (int r = 0; r < 5; ++r) rows[r] = pairs[r].data();
      // Starts at 1 to show that the kernel adds to the running sum instead of replacing it.
      double got = 1.0;
      f.VFilterLine(rows, nullptr, count, T, got);
      long long want = 0;
      for (int k = 0; k < count - 4; ++k) {
        auto d = [&](int r) { return static_cast<int>(pairs[r][2 * k + 1]); };
        const int gx = std::abs(d(0) + 4 * d(1) + 6 * d(2) + 4 * d(3) + d(4)) >> 4;
        // The vertical gradient takes the smoothed values of rows 1 and 3 only; the horizontal one
        // weighs the differences of all five rows.
        const int gy = std::abs(pairs[1][2 * k] - pairs[3][2 * k]) >> 4;
        const long long ex = std::max(0, gx - T), ey = std::max(0, gy - T);
        want += ex * ex + ey * ey;
      }
      EXPECT_EQ(got, 1.0 + static_cast<double>(want)) << count << " T " << T;
    }
  }
}

TEST(SharpnessScore, MatchesTheDefinitionForAnyTeam) {
  Filter f;
  struct Case {
    int w, h, T, left, top, rightMargin, bottomMargin;
  } const cases[] = {
      {128, 128, 0, 0, 0, 0, 0},       // 124 x 124 pixels contribute
      {200, 150, 0, 0, 0, 0, 0},
      {200, 150, 10, 0, 0, 0, 0},
      {200, 150, 3, 30, 9, 41, 12},    // the rectangle is 129 x 129
      {200, 150, 0, -50, -7, -9, -3},  // negative margins clip to the frame
  };
  for (const Case& c : cases) {
    CYUV420Image img;
    // The case with T = 3 uses 16 levels, so its gradients stay at or below 15, close to the
    // threshold.
    Random(img, c.w, c.h, c.w * 7 + c.T, c.T == 3 ? 16 : 256);
    // Repeats the clipping expected of the filter: left = -50 becomes 0, and a right margin of -9
    // gives 209, clipped to 200.
    const int l = std::clamp(c.left, 0, c.w - 1), t = std::clamp(c.top, 0, c.h - 1);
    const int r = std::clamp(c.w - c.rightMargin, 0, c.w), b = std::clamp(c.h - c.bottomMargin, 0, c.h);
    const double want = Reference(img, c.T, l, t, r, b);
    // Guards against a comparison that would pass with an all-zero score.
    ASSERT_GT(want, 0);
    for (int team : {1, 2, 3, 4, 5, 8, 15, 16, 17, 64}) {
      fuse::ScopedTeamSize ts(team);
      // Without and with thread 1 held up before its first block of rows.
      for (int slow : {-1, 1}) {
        fuse::ScopedSlowThread delay(slow, 300);
        double score = -1;
        ASSERT_TRUE(f.CheckSharpnessImage(&img, c.T, score, c.left, c.top, c.rightMargin, c.bottomMargin));
        EXPECT_EQ(score, want) << c.w << "x" << c.h << " team " << team << " slow " << slow;
      }
    }
  }
}

TEST(SharpnessScore, StepEdgeAndUniformFrames) {
  Filter f;
  CYUV420Image img;
  ASSERT_TRUE(img.Create(160, 140));
  std::memset(img.m_pBuffer, 0, 160 * 140 * 3 / 2);
  double score = -1;
  ASSERT_TRUE(f.CheckSharpnessImage(&img, 0, score, 0, 0, 0, 0));
  EXPECT_EQ(score, 0.0);
  // 0 left of column 70, 255 from it on: pixels 69 and 70 have gx = 255,
  // gy = 0 in each of the 136 measured rows.
  for (int y = 0; y < 140; ++y) std::memset(img.m_pY + y * 160 + 70, 255, 90);
  struct {
    int T;
    double want;
  } const rows[] = {{0, 2.0 * 255 * 255 * 136}, {250, 2.0 * 5 * 5 * 136}, {255, 0.0}, {65535, 0.0}};
  // At T = 250 each of the 2 * 136 edge pixels adds 5 * 5, 6800 in all; at 255 the excess is
  // exactly 0.
  for (const auto& r : rows) {
    ASSERT_TRUE(f.CheckSharpnessImage(&img, r.T, score, 0, 0, 0, 0));
    EXPECT_EQ(score, r.want) << r.T;
  }
}

TEST(SharpnessScore, SmallRectanglesAreRefused) {
  Filter f;
  // Each rectangle is under 128 pixels in at least one direction after clipping: 200 - 63 - 10 =
  // 127, and top = 500 is clipped to 199, which leaves one row.
  struct Case {
    int w, h, left, top, rightMargin, bottomMargin;
    const char* message;
  } const cases[] = {
      {128, 128, 0, 0, 1, 0, "CheckSharpness Rect is too small [0,0,127,128]\n"},
      {128, 128, 0, 0, 0, 1, "CheckSharpness Rect is too small [0,0,128,127]\n"},
      {128, 128, 1, 0, 0, 0, "CheckSharpness Rect is too small [1,0,128,128]\n"},
      {200, 200, 10, 0, 63, 0, "CheckSharpness Rect is too small [10,0,137,200]\n"},
      {200, 200, 0, 500, 0, 0, "CheckSharpness Rect is too small [0,199,200,200]\n"},
      {200, 200, 0, 0, 300, 400, "CheckSharpness Rect is too small [0,0,0,0]\n"},
  };
  for (const Case& c : cases) {
    CYUV420Image img;
    Random(img, c.w, c.h, 1);
    // A refusal must leave the caller's score untouched, hence the recognisable start value.
    double score = 42.0;
    testing::internal::CaptureStdout();
    const bool ok = f.CheckSharpnessImage(&img, 0, score, c.left, c.top, c.rightMargin, c.bottomMargin);
    // The capture ends before the checks, so their own failure output is not swallowed.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(score, 42.0);
  }
}

TEST(SharpnessScore, EdgeMapIsSizedToTheMeasuredArea) {
  Filter f;
  CYUV420Image img;
  Random(img, 200, 150, 3);
  f.m_bEdgeMap = true;
  double a = 0, b = 0;
  ASSERT_TRUE(f.CheckSharpnessImage(&img, 0, a, 5, 6, 7, 8));
  // Margins and the two-pixel border on each side come off: 200 - 7 - 5 - 4 = 184 columns and 150
  // - 8 - 6 - 4 = 132 rows.
  EXPECT_EQ(f.m_sEdgeMap.m_nWidth, 200 - 7 - 5 - 4);
  EXPECT_EQ(f.m_sEdgeMap.m_nHeight, 150 - 8 - 6 - 4);
  EXPECT_EQ(f.m_sEdgeMap.m_nChannels, 1);
  f.m_bEdgeMap = false;
  ASSERT_TRUE(f.CheckSharpnessImage(&img, 0, b, 5, 6, 7, 8));
  // Asking for the edge map must not change the score.
  EXPECT_EQ(a, b);
}

}  // namespace
