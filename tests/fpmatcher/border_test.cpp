// Border extension along the ridge orientation, the block orientation field
// and the small float filters.
#include <cmath>

#include "tee/fingerprint/matcher/border_extend.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Image;
using fpm_test::RandomImage;

uint32_t BitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Stripes of the given period along the rows (horizontal ridges) or down the
// columns (vertical ridges).
Image Stripes(int w, int h, int period, bool horizontal) {
  Image img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int t = horizontal ? y : x;
      img[y * w + x] = static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * t / period));
    }
  }
  return img;
}

class Border : public fpm_test::MatcherTest {};

TEST_F(Border, FlatImageOrientationIsAQuarterOfPiEverywhere) {
  Image flat(36 * 160, 77);
  const int br = 40, bc = 9;
  std::vector<float> o(br * bc, 0.0f), t(br * bc, 1.0f);
  ASSERT_EQ(image_orientation(flat.data(), 160, 36, 4, o.data(), br, bc), 0);
  for (float a : o) ASSERT_EQ(BitsOf(a), 0x3f490fdau);
  ASSERT_EQ(conv3x3_float(o.data(), br, bc, kLaplacian3x3, t.data()), 0);
  for (float v : t) ASSERT_EQ(v, 0.0f);
  // Grown in both directions, a flat image stays flat.
  Image img(40 * 168, 0);
  memcpy(img.data(), flat.data(), flat.size());
  ASSERT_EQ(extend_image_border(img.data(), 36, 160, 40, 168), 0);
  EXPECT_EQ(img, Image(40 * 168, 77));
}

TEST_F(Border, RidgeAngles) {
  struct Case {
    bool horizontal;
    float want;
  };
  // Vertical ridges: the gradient runs along x and the ridge angle is a
  // quarter turn; horizontal ridges: about 0.
  for (Case c : {Case{false, 1.5707963f}, Case{true, 0.0f}}) {
    Image img = Stripes(64, 80, 8, c.horizontal);
    std::vector<float> o(20 * 16);
    ASSERT_EQ(image_orientation(img.data(), 80, 64, 4, o.data(), 20, 16), 0);
    for (float a : o) ASSERT_NEAR(a, c.want, 1e-6);
  }
  EXPECT_EQ(BitsOf(block_orientation(0.0005f, 3.0f)), 0xbf490fdau);
  EXPECT_EQ(BitsOf(block_orientation(-0.0005f, -3.0f)), 0x3f490fdau);
  EXPECT_EQ(BitsOf(block_orientation(0.0f, 0.0f)), 0x3f490fdau);
  // 45 degree ridges from the covariances A = 0.5, B = 1 (gradient at 31.7
  // degrees): 0.5 atan2(1, 0.5) - pi/2.
  EXPECT_NEAR(block_orientation(0.5f, 1.0f), 0.5 * std::atan2(1.0, 0.5) - M_PI / 2, 1e-6);
}

TEST_F(Border, SobelAndGaussOnARamp) {
  // p = 3x: derivative 6 inside, 3 at the reflected ends; smoothing x4.
  const int w = 6, h = 4;
  std::vector<float> f(w * h), gx(w * h), gy(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[y * w + x] = 3.0f * x;
  ASSERT_EQ(sobel_filter(f.data(), h, w, 'x', gx.data()), 0);
  ASSERT_EQ(sobel_filter(f.data(), h, w, 'y', gy.data()), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(gx[y * w + x], x == 0 || x == w - 1 ? 12.0f : 24.0f);
      EXPECT_EQ(gy[y * w + x], 0.0f);
    }
  }
  // Gaussian of one impulse: the separable product of the taps.
  std::vector<float> imp(7 * 7, 0.0f), g(7 * 7);
  imp[3 * 7 + 3] = 1.0f;
  ASSERT_EQ(gauss_filter(imp.data(), 7, 7, 5, g.data()), 0);
  EXPECT_EQ(g[3 * 7 + 3], 0.40262f * 0.40262f);
  EXPECT_EQ(g[1 * 7 + 5], 0.0544887f * 0.0544887f);
  ASSERT_EQ(gauss_filter(imp.data(), 7, 7, 3, g.data()), 0);
  EXPECT_EQ(g[2 * 7 + 3], 0.4517627f * 0.2740686f);
  for (int taps : {7, 1, 0}) EXPECT_EQ(gauss_filter(imp.data(), 7, 7, taps, g.data()), -1) << taps;
}

TEST_F(Border, MovingAverageShrinksTowardTheEnds) {
  std::vector<float> a = {1, 2, 4, 8, 16};
  ASSERT_EQ(moving_average(a.data(), 5, 5), 0);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[1], 7.0f / 3);
  EXPECT_EQ(a[2], 31.0f / 5);
  EXPECT_EQ(a[3], 28.0f / 3);
  EXPECT_EQ(a[4], 16.0f);
  // A window longer than the array stays inside it.
  std::vector<float> b = {2, 6};
  ASSERT_EQ(moving_average(b.data(), 2, 5), 0);
  EXPECT_EQ(b, (std::vector<float>{2, 6}));
}

TEST_F(Border, EdgeFillMeansAndTrend) {
  // 3 x 4 image: the fill of column 0 from column 1 (dir 0) and of column 3
  // from column 2 (dir 1), the mean of the reference pixel and its
  // neighbours above and below.
  const uint8_t img[12] = {10, 20, 30, 40, 11, 23, 35, 47, 12, 26, 40, 54};
  EXPECT_EQ(edge_fill_from_columns(img, 3, 4, 0, 0, 0), (20 + 23) / 2);
  EXPECT_EQ(edge_fill_from_columns(img, 3, 4, 1, 0, 0), (20 + 23 + 26) / 3);
  EXPECT_EQ(edge_fill_from_columns(img, 3, 4, 2, 3, 1), (35 + 40) / 2);
  EXPECT_EQ(edge_fill_from_rows(img, 3, 4, 0, 0, 0), (11 + 23) / 2);
  EXPECT_EQ(edge_fill_from_rows(img, 3, 4, 2, 2, 1), (23 + 35 + 47) / 3);
  EXPECT_EQ(edge_fill_from_columns(nullptr, 3, 4, 0, 0, 0), 255);
  // Column means 11, 23, 35, 47 around 29; the window of 5 shrinks to 1, 3,
  // 3, 1 on four columns and keeps them; (m - 29) + 0.5 truncated toward
  // zero: -17, -5, 6, 18.
  int32_t t[4];
  ASSERT_EQ(column_trend(img, 3, 4, t), 0);
  EXPECT_EQ(t[0], -17);
  EXPECT_EQ(t[1], -5);
  EXPECT_EQ(t[2], 6);
  EXPECT_EQ(t[3], 18);
  Image g(img, img + 12);
  ASSERT_EQ(remove_column_trend(g.data(), 3, 4), 0);
  EXPECT_EQ(g, (Image{27, 25, 24, 22, 28, 28, 29, 29, 29, 31, 34, 36}));
}

TEST_F(Border, GrowsAlongTheRidges) {
  // Horizontal ridges continue to the left and right; the source keeps its
  // place in the middle. Their angle is a hair above 0 (the quarter turn is
  // a hair below pi/2), so y - k tan(angle) truncates to the row above on
  // the right.
  const int sw = 56, sh = 64, ew = 64, eh = 64;
  Image src = Stripes(sw, sh, 10, true);
  Image img(ew * eh, 0);
  memcpy(img.data(), src.data(), src.size());
  ASSERT_EQ(extend_image_border(img.data(), sw, sh, ew, eh), 0);
  for (int y = 0; y < eh; ++y) {
    for (int x = 0; x < ew; ++x) {
      const int want = x < 4 ? src[y * sw] : x >= 60 ? src[std::max(y - 1, 0) * sw] : src[y * sw + x - 4];
      ASSERT_EQ(img[y * ew + x], want) << x << "," << y;
    }
  }
  // Rows: vertical ridges grown from 64 to 72 rows keep the middle rows.
  Image v = Stripes(80, 64, 10, false), grown(80 * 72, 0);
  memcpy(grown.data(), v.data(), v.size());
  ASSERT_EQ(extend_image_border(grown.data(), 80, 64, 80, 72), 0);
  EXPECT_EQ(Image(grown.begin() + 4 * 80, grown.begin() + 68 * 80), v);
}

TEST_F(Border, RefusesOddOrNegativeDifferences) {
  struct Case {
    int sw, sh, ew, eh;
  };
  for (Case c : {Case{64, 80, 65, 80}, Case{64, 80, 64, 81}, Case{64, 80, 63, 80},
                 Case{64, 80, 64, 79}, Case{0, 80, 2, 80}}) {
    Image img = RandomImage(66, 82, 3), before = img;
    EXPECT_EQ(extend_image_border(img.data(), c.sw, c.sh, c.ew, c.eh), -1);
    EXPECT_EQ(img, before);
  }
  // The grown formats of the chips: 36 x 160 to 46 x 160, 64 x 80 to 72 x 88.
  struct Grow {
    int sw, sh, ew, eh;
  };
  for (Grow g : {Grow{36, 160, 46, 160}, Grow{64, 80, 72, 88}}) {
    Image s = RandomImage(g.sw, g.sh, 8), buf(g.ew * g.eh, 0);
    memcpy(buf.data(), s.data(), s.size());
    EXPECT_EQ(extend_image_border(buf.data(), g.sw, g.sh, g.ew, g.eh), 0) << g.ew;
  }
  // Equal sizes: the image passes through unchanged (no trend removal).
  Image img = RandomImage(64, 80, 4), before = img;
  EXPECT_EQ(extend_image_border(img.data(), 64, 80, 64, 80), 0);
  EXPECT_EQ(img, before);
  // Every allocation failure is reported, nothing leaks.
  for (uint32_t k = 0; k < 40; ++k) {
    Image g(64 * 84, 0);
    Image s = RandomImage(60, 80, 5);
    memcpy(g.data(), s.data(), s.size());
    tee_host::FailAllocationsAfter(k);
    int32_t r = extend_image_border(g.data(), 60, 80, 64, 84);
    tee_host::FailAllocationsAfter(0, 0);
    if (r == 0) break;
    EXPECT_EQ(r, -1);
  }
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Border, NormaliseAndU8Convolution) {
  Image img = {0, 100, 200, 100};
  ASSERT_EQ(normalize_image(img.data(), 2, 2), 0);
  // mean 100, sigma sqrt(5000): (p - 100) / 70.71 * 38.52 + 101.86
  EXPECT_EQ(img, (Image{47, 101, 156, 101}));
  Image flat(4, 9);  // sigma 0: 0 / 0 converts to 0
  ASSERT_EQ(normalize_image(flat.data(), 2, 2), 0);
  EXPECT_EQ(flat, Image(4, 0));
  Image src = {10, 20, 30, 40}, out(4);
  ASSERT_EQ(conv3x3_u8(src.data(), 2, 2, kLaplacian3x3, out.data()), 0);
  // Pixel (0,0): up 10, left 10, right 20, down 30, centre -40 -> 30.
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(out[3], static_cast<uint8_t>(-30));
}

}  // namespace
