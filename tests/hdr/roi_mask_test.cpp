/*
 * Checks two builders of coverage masks, which mark with 255 the pixels that a frame reaches after
 * projection through a 3x3 matrix. BuildROIMask fills one mask; BuildROIMaskAnd_opt fills one and
 * also ANDs it into a reference mask, which therefore starts at 255 and can be carried from call
 * to call. Small shifts pin down the exact edges, while rotated and perspective frames are
 * compared between the builders with a tolerance. The last test checks the window that copycenter
 * takes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "hdr/alignment/align_filter.h"
#include "tests/hdr/exhaust_pool.h"

namespace {

constexpr int kW = 16;
constexpr int kH = 12;

CMatrix Matrix(const double (&v)[9]) {
  CMatrix m(3, 3);
  for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = v[i];
  return m;
}

// Moves the frame so that its pixel (0, 0) lands on (dx, dy): a dx of 3 leaves columns 0 to 2
// uncovered.
CMatrix Shift(double dx, double dy) { return Matrix({1, 0, dx, 0, 1, dy, 0, 0, 1}); }

void FillGray(CGrayImage* image, int w, int h, unsigned char value) {
  ASSERT_TRUE(image->Create(w, h));
  for (int i = 0; i < w * h; ++i) image->m_pData[i] = value;
}

// Expected coverage as a predicate on (x, y).
using Covered = std::function<bool(int, int)>;

void ExpectMask(const CGrayImage& mask, const Covered& covered, const char* what) {
  ASSERT_EQ(mask.m_nWidth, kW);
  ASSERT_EQ(mask.m_nHeight, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      ASSERT_EQ(mask.m_pData[y * kW + x], covered(x, y) ? 255 : 0)
          << what << " at " << x << "," << y;
}

TEST(AlignmentMask, BothBuildersFollowTheirIntervalRules) {
  const auto inner = [](int, int y) { return y > 0 && y < kH - 1; };
  // Both rules keep the right edge, but spans drop the column on a left edge inside the image.
  // With +3 that edge is at 3, so pixels start at 3 and spans at 4; identity keeps column 0. With
  // -2 the right edge is 15 - 2 = 13, or kW - 3, for both.
  struct Case {
    const char* name;
    CMatrix H;
    Covered perPixel;
    Covered spans;
  } cases[] = {
      {"identity", Shift(0, 0), [](int, int) { return true; }, inner},
      {"plus three columns", Shift(3, 0), [](int x, int) { return x >= 3; },
       [&](int x, int y) { return x >= 4 && inner(x, y); }},
      {"minus two columns", Shift(-2, 0), [](int x, int) { return x <= kW - 3; },
       [&](int x, int y) { return x <= kW - 3 && inner(x, y); }},
      {"off to the right", Shift(kW + 5, 0), [](int, int) { return false; },
       [](int, int) { return false; }},
      {"off below", Shift(0, kH + 1), [](int, int) { return false; },
       [](int, int) { return false; }},
      {"corner at infinity", Matrix({1, 0, 0, 0, 1, 0, 0, 0, 0}), [](int, int) { return false; },
       [](int, int) { return false; }},
      {"corner not a number", Matrix({1, 0, std::nan(""), 0, 1, 0, 0, 0, 1}),
       [](int, int) { return false; }, [](int, int) { return false; }},
  };
  CMultipleImagesAlignFilter filter;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGrayImage pixelMask, spanMask, reference;
    // 7 is neither 0 nor 255, so a sample left at its old value would fail.
    FillGray(&pixelMask, kW, kH, 7);
    FillGray(&spanMask, kW, kH, 7);
    FillGray(&reference, kW, kH, 255);
    // A matrix whose corners divide by zero or are not numbers still counts as success and gives
    // an empty mask.
    ASSERT_TRUE(filter.BuildROIMask(kW, kH, c.H, &pixelMask));
    ASSERT_TRUE(filter.BuildROIMaskAnd_opt(kW, kH, c.H, &spanMask, &reference));
    ExpectMask(pixelMask, c.perPixel, "per pixel");
    ExpectMask(spanMask, c.spans, "spans");
    ExpectMask(reference, c.spans, "reference");
  }
}

TEST(AlignmentMask, ReferenceMaskBecomesTheIntersection) {
  CMultipleImagesAlignFilter filter;
  CGrayImage first, second, reference;
  FillGray(&reference, kW, kH, 255);
  CMatrix a = Matrix({1, 0.02, 3, -0.03, 1, 1.5, 0, 0, 1});
  CMatrix b = Shift(-4, -2);
  ASSERT_TRUE(filter.BuildROIMaskAnd_opt(kW, kH, a, &first, &reference));
  ASSERT_TRUE(filter.BuildROIMaskAnd_opt(kW, kH, b, &second, &reference));
  int covered = 0;
  for (int i = 0; i < kW * kH; ++i) {
    ASSERT_EQ(reference.m_pData[i], first.m_pData[i] & second.m_pData[i]) << i;
    covered += reference.m_pData[i] != 0;
  }
  // An all-clear or all-set reference would make the equality above say little, so a partial
  // overlap is required.
  EXPECT_GT(covered, 0);
  EXPECT_LT(covered, kW * kH);
}

TEST(AlignmentMask, RowsBeyondTheReferenceHeightUseItsLastRowAndNarrowerRowsStayInside) {
  CMultipleImagesAlignFilter filter;
  CGrayImage mask, reference;
  // One row, half the width, with a guard sample behind it.
  ASSERT_TRUE(reference.Create(kW / 2, 2));
  // kW samples are both rows of kW / 2. Cutting the height to 1 afterwards turns samples 8 to 15
  // into the guard, still inside the allocation.
  for (int i = 0; i < kW; ++i) reference.m_pData[i] = 255;
  reference.m_nHeight = 1;
  CMatrix shift = Shift(-kW / 2 - 2, 0);  // covers columns 0..kW/2-3
  ASSERT_TRUE(filter.BuildROIMaskAnd_opt(kW, kH, shift, &mask, &reference));
  // Its single row got the first and last rows' full clear.
  for (int x = 0; x < kW / 2; ++x) EXPECT_EQ(reference.m_pData[x], 0) << x;
  for (int x = kW / 2; x < kW; ++x) EXPECT_EQ(reference.m_pData[x], 255) << "guard " << x;
}

// Distance from (x, y) to the nearest edge line of the projected frame.
double EdgeDistance(CMatrix& H, int w, int h, int x, int y) {
  // The corners go round the frame in order, so corner i and corner (i + 1) % 4 bound one edge.
  const double px[4] = {0, double(w - 1), double(w - 1), 0};
  const double py[4] = {0, 0, double(h - 1), double(h - 1)};
  double qx[4], qy[4];
  for (int i = 0; i < 4; ++i) {
    const double d = H(2, 0) * px[i] + H(2, 1) * py[i] + H(2, 2);
    qx[i] = (H(0, 0) * px[i] + H(0, 1) * py[i] + H(0, 2)) / d;
    qy[i] = (H(1, 0) * px[i] + H(1, 1) * py[i] + H(1, 2)) / d;
  }
  double best = 1e30;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const double ex = qx[j] - qx[i], ey = qy[j] - qy[i];
    // Cross product of the edge and the vector to the point; divided by the edge length it is the
    // distance. Edge (0, 0) to (4, 0) and point (1, 3) give 12 / 4 = 3.
    const double e = ex * (y - qy[i]) - ey * (x - qx[i]);
    best = std::min(best, std::fabs(e) / std::hypot(ex, ey));
  }
  return best;
}

TEST(AlignmentMask, SpanBuilderMatchesThePixelTestAwayFromProjectedEdges) {
  const int w = 96, h = 64;
  CMatrix cases[] = {
      Matrix({0.9986, -0.0523, 5.3, 0.0523, 0.9986, -3.7, 0, 0, 1}),
      Matrix({1.01, 0.03, -6.2, -0.02, 0.99, 4.1, 1e-4, -2e-4, 1}),
      Matrix({0.98, -0.06, 20.5, 0.05, 1.02, 15.25, -3e-4, 1e-4, 1}),
  };
  CMultipleImagesAlignFilter filter;
  for (CMatrix& H : cases) {
    CGrayImage pixelMask, spanMask, reference;
    FillGray(&reference, w, h, 255);
    ASSERT_TRUE(filter.BuildROIMask(w, h, H, &pixelMask));
    ASSERT_TRUE(filter.BuildROIMaskAnd_opt(w, h, H, &spanMask, &reference));
    int covered = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        covered += pixelMask.m_pData[i] != 0;
        ASSERT_EQ(reference.m_pData[i], spanMask.m_pData[i]);
        // The builders may disagree on a pixel, but only within one pixel of a projected edge
        // line.
        if (pixelMask.m_pData[i] != spanMask.m_pData[i]) {
          ASSERT_LE(EdgeDistance(H, w, h, x, y), 1.0) << x << "," << y;
        }
      }
    EXPECT_GT(covered, w * h / 2);
    EXPECT_LT(covered, w * h);
  }
}

TEST(AlignmentMask, BuildersFailWhenTheMaskCannotBeCreated) {
  CMultipleImagesAlignFilter filter;
  CGrayImage reference;
  // Needs an allocation of its own, so it is filled before the pool is exhausted below.
  FillGray(&reference, kW, kH, 255);
  CMatrix H = Shift(3, 0);
  CGrayImage mask, empty;
  EXPECT_FALSE(filter.BuildROIMaskAnd_opt(kW, kH, H, &mask, &empty));
  hdrtest::ExhaustPool exhausted;
  EXPECT_FALSE(filter.BuildROIMask(kW, kH, H, &mask));
  EXPECT_FALSE(filter.BuildROIMaskAnd_opt(kW, kH, H, &mask, &reference));
  // A failed build must leave the reference alone, or the intersection gathered by earlier calls
  // would be lost.
  for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(reference.m_pData[i], 255);
}

TEST(AlignmentMask, CopyCenterTakesTheMiddleWindow) {
  struct Case {
    int w, h;
  } cases[] = {{8, 6}, {10, 7}, {3, 5}};
  for (const Case& c : cases) {
    std::vector<unsigned char> src(c.w * c.h);
    // The largest case has 70 samples, so each holds its own index and a wrong offset shows.
    for (int i = 0; i < c.w * c.h; ++i) src[i] = static_cast<unsigned char>(i);
    // Halves and quarters round down: 10 x 7 gives a 5 x 3 window from column 2, row 1, and 3 x 5
    // gives 1 x 2 from column 0, row 1.
    const int cw = c.w / 2, ch = c.h / 2;
    std::vector<unsigned char> dst(cw * ch + 1, 0xEE);
    copycenter(src.data(), dst.data(), c.w, c.h);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x)
        EXPECT_EQ(dst[y * cw + x], src[(y + c.h / 4) * c.w + x + c.w / 4]) << c.w << "x" << c.h;
    EXPECT_EQ(dst[cw * ch], 0xEE);
  }
}

}  // namespace
