// Morphology against windows taken pixel by pixel, mask AND, rectangles,
// combinatorics and the line-region test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "panorama/pano_morph.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {

constexpr pxUInt8 kGuard = 0xA5;

// Output of the window whose rows and columns satisfy `in`, or init when none.
template <typename In>
int Extreme(const std::vector<pxUInt8>& s, int row, int col, bool max, In in) {
  // The start value is neutral for the search, so a window without pixels yields 0 for the maximum
  // and 255 for the minimum.
  int v = max ? 0 : 255;
  for (int y = 0; y < row; ++y)
    for (int x = 0; x < col; ++x)
      if (in(y, x)) v = max ? std::max<int>(v, s[y * col + x]) : std::min<int>(v, s[y * col + x]);
  return v;
}

TEST(PanoMorph, Examples) {
  std::vector<pxUInt8> img(25, 0), out(25, 9);
  // Index 12 is the centre (2, 2); a window of 3 spreads it over rows and columns 1 to 3.
  img[12] = 200;
  Dilate(img.data(), out.data(), 5, 5, 3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(out[y * 5 + x], (y >= 1 && y <= 3 && x >= 1 && x <= 3) ? 200 : 0) << y << x;
  std::vector<pxUInt8> white(25, 255);
  // The outer ring comes out 0 although every input pixel is 255: it is cleared, not computed from
  // a cut window.
  Erode(white.data(), out.data(), 5, 5, 3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(out[y * 5 + x], (y >= 1 && y <= 3 && x >= 1 && x <= 3) ? 255 : 0);
  // dilate_full at (0, 0) reads rows and columns 0 .. 2.
  std::vector<pxUInt8> probe(36, 0);
  // The 50 sits in the last row and column that the shifted window reads, and the 90 lies one row
  // below it. A result of 90 would mean a window too tall, and 0 one cut at the corner instead of
  // shifted.
  probe[2 * 6 + 2] = 50;
  probe[3 * 6 + 0] = 90;
  std::vector<pxUInt8> full(36);
  dilate_full(probe.data(), full.data(), 6, 6, 3);
  EXPECT_EQ(full[0], 50);
}

TEST(PanoMorph, FamilyMatchesWindowsPixelByPixel) {
  fixtures::Rng rng(13);
  for (int trial = 0; trial < 60; ++trial) {
    // The steps include 0, negative values and sizes larger than the image, and the images go down
    // to a single pixel.
    const int row = rng.Int(1, 12), col = rng.Int(1, 12), step = rng.Int(-3, 9);
    const auto s = pano_test::RandomBytes(static_cast<size_t>(row) * col, trial);
    std::vector<pxUInt8> out(s.size());
    // The two halves differ for odd negative steps, since division rounds toward zero and the
    // shift rounds down: -3 gives h = -1 and r = -2.
    const int h = step / 2, r = step >> 1;
    for (bool max : {true, false}) {
      // Dilate / Erode: offsets -h .. step - h - 1, written inside the image
      // from h to row - h, the rest 0.
      (max ? Dilate : Erode)(s.data(), out.data(), row, col, step);
      for (int y = 0; y < row; ++y)
        for (int x = 0; x < col; ++x) {
          // A step of 4 gives h = 2 and offsets -2 to 1. A step of 0 or less writes every pixel,
          // but its window is empty, so the expected value is the neutral one.
          const bool written = y >= h && y < row - h && x >= h && x < col - h;
          const int expect = !written ? 0 : Extreme(s, row, col, max, [&](int yy, int xx) {
            return yy - y >= -h && yy - y <= step - h - 1 && xx - x >= -h && xx - x <= step - h - 1;
          });
          ASSERT_EQ(out[y * col + x], expect) << row << "x" << col << " step " << step << " max " << max;
        }
      // The full forms: the window is cut to the image when step exceeds it.
      (max ? dilate_full : erode_full)(s.data(), out.data(), row, col, step);
      const int wr = std::min(step, row), wc = std::min(step, col);
      for (int y = 0; y < row; ++y)
        for (int x = 0; x < col; ++x) {
          // The window keeps its full size and slides inward at the borders. With 12 rows and step
          // 5, row 0 reads rows 0 to 4 and row 11 reads rows 7 to 11.
          const int y0 = std::clamp(y - r, 0, std::max(row - wr, 0)), x0 = std::clamp(x - r, 0, std::max(col - wc, 0));
          const int expect = step < 1 ? (max ? 0 : 255) : Extreme(s, row, col, max, [&](int yy, int xx) {
            return yy >= y0 && yy < y0 + wr && xx >= x0 && xx < x0 + wc;
          });
          ASSERT_EQ(out[y * col + x], expect) << row << "x" << col << " step " << step;
        }
    }
    // The border pixels are expected to keep what they held, so the output is refilled after the
    // calls above have written to it.
    std::fill(out.begin(), out.end(), kGuard);
    close_edge(s.data(), out.data(), row, col, step);
    for (int y = 0; y < row; ++y)
      for (int x = 0; x < col; ++x) {
        // This window is 2r + 1 wide, so step 4 covers 5 pixels where Dilate covers 4. With r = 0
        // it copies the pixel, and with a negative r it is empty and gives 0.
        const bool written = y >= r && y < row - r && x >= r && x < col - r;
        const int expect = !written ? kGuard : Extreme(s, row, col, true, [&](int yy, int xx) {
          return std::abs(yy - y) <= r && std::abs(xx - x) <= r;
        });
        ASSERT_EQ(out[y * col + x], expect) << row << "x" << col << " step " << step;
      }
  }
}

TEST(PanoMorph, MaskAndWritesExactlyItsBytes) {
  // Lengths 0 to 40 pass through every remainder modulo 16, and the 16 guard bytes after the end
  // reveal a block written past n.
  for (int n = 0; n <= 40; ++n) {
    const auto a = pano_test::RandomBytes(n + 1, n), b = pano_test::RandomBytes(n + 1, n + 100);
    std::vector<pxUInt8> d2(n + 16, kGuard), d3(n + 16, kGuard);
    get_image_and2(d2.data(), n, a.data(), b.data());
    get_image_and3(d3.data(), n, a.data(), b.data());
    ASSERT_EQ(d2, d3) << n;
    for (int i = 0; i < n + 16; ++i) ASSERT_EQ(d3[i], i < n ? (a[i] & b[i]) : kGuard) << n;
  }
}

TEST(PanoMorph, Rectangles) {
  ZRECT c;
  // Edges are inclusive: b has 30 - 8 + 1 = 23 rows and 20 - 5 + 1 = 16 columns, hence the area
  // 368.
  const ZRECT a{0, 9, 0, 9, 10, 10, 100}, b{5, 20, 8, 30, 23, 16, 368};
  EXPECT_TRUE(get_coincide_rect(&c, a, b));
  EXPECT_EQ(c.left, 5);
  EXPECT_EQ(c.right, 9);
  EXPECT_EQ(c.top, 8);
  EXPECT_EQ(c.bottom, 9);
  EXPECT_EQ(c.cols, 5);
  EXPECT_EQ(c.rows, 2);
  EXPECT_EQ(c.area, 10);
  // Without an overlap the result is cleared as well, so nothing from the call before remains in
  // it.
  EXPECT_FALSE(get_coincide_rect(&c, a, ZRECT{20, 30, 0, 5, 6, 11, 66}));
  EXPECT_EQ(c.left | c.right | c.top | c.bottom | c.cols | c.rows | c.area, 0);

  ZRECT d{};
  // The exclusion is far away, so the edges come back as given. The counts passed in are 0, so 10,
  // 5 and 50 must come from the edges.
  get_rest_rect(&d, ZRECT{2, 11, 3, 7, 0, 0, 0}, ZRECT{50, 60, 50, 60, 0, 0, 0}, ZRECT{0, 100, 0, 100, 0, 0, 0});
  EXPECT_EQ(d.left, 2);
  EXPECT_EQ(d.right, 11);
  EXPECT_EQ(d.cols, 10);
  EXPECT_EQ(d.rows, 5);
  EXPECT_EQ(d.area, 50);
  // An exclusion over the left part whose rows overlap the reserve moves the
  // left edge to the reserve's left.
  get_rest_rect(&d, ZRECT{0, 20, 0, 10, 0, 0, 0}, ZRECT{0, 8, 0, 10, 0, 0, 0}, ZRECT{5, 15, 2, 6, 0, 0, 0});
  EXPECT_EQ(d.left, 5);
  EXPECT_EQ(d.right, 20);
  EXPECT_EQ(d.top, 0);
  EXPECT_EQ(d.bottom, 10);
}

TEST(PanoMorph, Combinatorics) {
  struct Case {
    int a, b, expect;
  };
  // 117 is the value in 32-bit arithmetic: 11 * 12 * ... * 20 = 670442572800 keeps 427674624, and
  // dividing by 10! = 3628800 gives 117. Choosing more than there are, as in 6 and 9, gives 1.
  const Case combine[] = {{5, 2, 10}, {5, 5, 1}, {4, 1, 4}, {13, 6, 1716}, {20, 10, 117}, {6, 9, 1}};
  for (const Case& c : combine) EXPECT_EQ(get_combine_num(c.a, c.b), c.expect) << c.a << " " << c.b;
  EXPECT_EQ(get_factorial(0), 0);
  EXPECT_EQ(get_factorial(-3), 0);
  EXPECT_EQ(get_factorial(5), 120);
  EXPECT_EQ(get_factorial(13), 1932053504);  // wrapped
  // 40! contains the factor 2 thirty-eight times, so its low 32 bits are all zero.
  EXPECT_EQ(get_factorial(40), 0);
  EXPECT_EQ(get_factorial(2147483647), 0);
  EXPECT_EQ(get_combine_num(2147483647, 1), 2147483647);
}

TEST(PanoMorph, LinesAndRegions) {
  ZLine l;
  get_line(&l, 0, 0, 1, 1);
  EXPECT_EQ(l.A, 1);
  EXPECT_EQ(l.B, 1);
  EXPECT_EQ(l.C, -1);
  // The first product is fused onto the rounded second.
  // (Values at which the two fused orders and the plain sum all differ.)
  const float x1 = -978 / 37.0f, y1 = 58 / 13.0f, x2 = 69 / 7.0f, y2 = -833 / 11.0f;
  get_line(&l, x1, y1, x2, y2);
  EXPECT_EQ(l.C, std::fmaf(y1 - y2, x1, (x1 - x2) * y2));
  EXPECT_NE(l.C, std::fmaf(x1 - x2, y2, (y1 - y2) * x1));
  EXPECT_NE(l.C, (y1 - y2) * x1 + (x1 - x2) * y2);
  // With A = 0 there is no single crossing and the answer is -1, which is why the horizontal line
  // further down counts only for points left of -1.
  EXPECT_EQ(get_x_in_line(5, ZLine{0, 1, 2}), -1.0f);
  EXPECT_EQ(get_x_in_line(2, ZLine{2, 1, -6}), 2.0f);

  ZLineRegion region{};
  region.num = 2;
  // The lines stand at x = 0 and x = 10. From x = 5 one of them lies to the right, from -5 both
  // and from 15 none; only the odd count is inside.
  region.line[0] = ZLine{1, 0, 0};
  region.line[1] = ZLine{1, 0, -10};
  EXPECT_TRUE(judge_inside_of_region(5, 3, region));
  EXPECT_FALSE(judge_inside_of_region(-5, 3, region));
  EXPECT_FALSE(judge_inside_of_region(15, 3, region));
  region.num = 0;
  EXPECT_FALSE(judge_inside_of_region(5, 3, region));
  // A horizontal line crosses only for x < -1.
  region.num = 1;
  region.line[0] = ZLine{0, 1, -4};
  EXPECT_TRUE(judge_inside_of_region(-2, 0, region));
  EXPECT_FALSE(judge_inside_of_region(-0.5f, 0, region));
  // At most 16 lines are read.
  for (auto& line : region.line) line = ZLine{1, 0, 0};
  // Sixteen lines to the right of the point make an even count, so it is outside. A seventeenth
  // would make the count odd and turn the answer to true.
  region.num = 17;
  const bool sixteen = judge_inside_of_region(-1, 0, region);
  region.num = 16;
  EXPECT_EQ(judge_inside_of_region(-1, 0, region), sixteen);
  EXPECT_FALSE(sixteen);
}

}  // namespace
