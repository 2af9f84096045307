// The ridge steps: the kernel table's rules, the two maps against windows
// summed pixel by pixel, the region, the binarisations, cleaning, thinning,
// equalisation and resize.
#include <algorithm>
#include <cmath>
#include <set>

#include "tee/fingerprint/matcher/ridge_steps.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Image;
using fpm_test::RandomImage;

struct Offset {
  int dy, dx;
  bool operator<(const Offset& o) const { return dy != o.dy ? dy < o.dy : dx < o.dx; }
  bool operator==(const Offset& o) const { return dy == o.dy && dx == o.dx; }
};

std::vector<Offset> Class(int o, int j) {
  std::vector<Offset> v;
  for (int t = ridge_kernel_index[8 * o + j]; t < ridge_kernel_index[8 * o + j + 1]; ++t) {
    v.push_back({ridge_kernel_dy[t], ridge_kernel_dx[t]});
  }
  return v;
}

TEST(RidgeKernels, EveryRowKeepsTheRules) {
  EXPECT_EQ(ridge_kernel_index[0], 0);
  EXPECT_EQ(ridge_kernel_index[RIDGE_KERNEL_ROWS * 8], RIDGE_KERNEL_TAPS);
  for (int i = 0; i < RIDGE_KERNEL_ROWS * 8; ++i) {
    ASSERT_LE(ridge_kernel_index[i], ridge_kernel_index[i + 1]) << i;
  }
  for (int o = 0; o < RIDGE_KERNEL_ROWS; ++o) {
    int weight = 8;  // the centre, class 0
    std::set<Offset> seen;
    for (int j = 0; j < 8; ++j) {
      for (Offset f : Class(o, j)) {
        EXPECT_TRUE(f.dy >= 0 && f.dy <= 5 && f.dx >= -4 && f.dx <= 5) << o;
        EXPECT_TRUE(f.dy > 0 || f.dx > 0) << "forward half-plane, orientation " << o;
        EXPECT_TRUE(seen.insert(f).second) << "offset twice, orientation " << o;
        weight += 8 - j;
      }
    }
    EXPECT_EQ(weight, 68) << "orientation " << o;
  }
  // The fixed rows, class by class.
  using V = std::vector<Offset>;
  EXPECT_EQ(Class(0, 0), (V{{0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  EXPECT_EQ(Class(0, 1), (V{{0, 5}}));
  EXPECT_EQ(Class(0, 5), (V{{1, -2}, {1, -1}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(Class(0, 6), (V{{1, -3}, {1, 3}}));
  EXPECT_EQ(Class(0, 7), (V{{1, -4}, {1, 4}}));
  EXPECT_EQ(Class(32, 0), (V{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_EQ(Class(32, 2), (V{{0, 1}, {1, 0}}));
  EXPECT_EQ(Class(32, 6), (V{{3, 4}, {4, 3}, {4, 4}}));
  EXPECT_EQ(Class(64, 5), (V{{0, 1}, {1, -1}, {1, 1}, {2, -1}, {2, 1}}));
  EXPECT_EQ(Class(64, 7), (V{{4, -1}, {4, 1}}));
  EXPECT_EQ(Class(16, 4), (V{{1, 0}, {1, 4}, {2, 3}, {2, 5}}));
  EXPECT_EQ(Class(16, 7), (V{{0, 3}, {1, -1}}));
  for (int j : {2, 3, 4}) EXPECT_TRUE(Class(0, j).empty());
  for (int j : {1, 5, 7}) EXPECT_TRUE(Class(32, j).empty());
}

// The window sums of the four differences, pixel by pixel.
void RefSums(const Image& p, int w, int h, int r, int x, int y, int64_t S[4]) {
  for (int j = 0; j < 4; ++j) S[j] = 0;
  for (int yy = std::max(1, y - r); yy <= std::min(h - 2, y + r); ++yy) {
    for (int xx = std::max(1, x - r); xx <= std::min(w - 2, x + r); ++xx) {
      int c = p[yy * w + xx];
      S[0] += std::abs(c - p[yy * w + xx - 1]);
      S[1] += std::abs(c - p[(yy - 1) * w + xx - 1]);
      S[2] += std::abs(c - p[(yy - 1) * w + xx]);
      S[3] += std::abs(c - p[(yy - 1) * w + xx + 1]);
    }
  }
}

struct RefDir {
  int64_t A[4], amax, amin, a, b, c, d;
  int k;
};

RefDir RefEval(const int64_t S[4]) {
  RefDir r;
  r.A[0] = S[0];
  r.A[1] = 181 * S[1] / 256;
  r.A[2] = S[2];
  r.A[3] = 181 * S[3] / 256;
  r.amax = *std::max_element(r.A, r.A + 4);
  r.amin = *std::min_element(r.A, r.A + 4);
  int64_t best = INT64_MAX;
  for (int j = 0; j < 4; ++j) {
    int64_t m = (r.A[j] + r.A[(j + 1) % 4]) / 2;
    if (m < best) best = m, r.k = j;
  }
  r.a = r.A[r.k], r.b = r.A[(r.k + 1) % 4], r.c = r.A[(r.k + 2) % 4], r.d = r.A[(r.k + 3) % 4];
  return r;
}

Image RefOrientation(const Image& p, int w, int h, int r, std::set<int>* values) {
  Image out(p.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int64_t S[4];
      RefSums(p, w, h, r, x, y, S);
      RefDir v = RefEval(S);
      int64_t D = v.A[0] + v.A[1] + v.A[2] + v.A[3] - 4 * v.amax;
      if (D == 0) {
        out[y * w + x] = 127;
        continue;
      }
      int64_t q = 16 * ((v.b - v.a) + 3 * (v.c - v.d)) / D;
      int64_t code = q + 32 * v.k + 16;
      if (values != nullptr) values->insert(static_cast<int>(code));
      out[y * w + x] = code > 126 ? 126 : static_cast<uint8_t>(code & 0xFF);
    }
  }
  return out;
}

Image Blurred(int w, int h, uint32_t seed) {
  // Smooth ridges of changing direction plus a little noise.
  Image img(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double t = 0.02 * (x * x + 0.5 * y * y) + 0.3 * x + 0.2 * y;
      img[y * w + x] = static_cast<uint8_t>(std::clamp(128 + 90 * std::sin(t) + (rng() % 9) - 4.0, 0.0, 255.0));
    }
  }
  return img;
}

class Ridge : public fpm_test::MatcherTest {};

TEST_F(Ridge, OrientationMapMatchesPixelByPixelWindows) {
  struct Case {
    int w, h, r;
  };
  std::set<int> codes;
  for (Case c : {Case{64, 80, 16}, Case{40, 32, 10}, Case{36, 160, 16}, Case{13, 9, 3}}) {
    for (Image src : {RandomImage(c.w, c.h, 1u + c.w), Blurred(c.w, c.h, 2u + c.h)}) {
      Image dst(src.size()), work(4 * (2 * c.r + 1) * c.w);
      ridge_orientation_map(src.data(), dst.data(), work.data(), c.w, c.h, c.r);
      EXPECT_EQ(dst, RefOrientation(src, c.w, c.h, c.r, &codes)) << c.w << "x" << c.h;
    }
  }
  // The smallest pair of directions bounds q below by -16, so no code falls
  // below 0 (its low byte would be stored).
  EXPECT_GE(*codes.begin(), 0);
  // Uniform: no direction; radius above 18: nothing happens.
  Image flat(40 * 40, 90), dst(flat.size(), 7), work(4 * 41 * 40);
  ridge_orientation_map(flat.data(), dst.data(), work.data(), 40, 40, 5);
  EXPECT_EQ(dst, Image(dst.size(), 127));
  Image untouched(flat.size(), 7);
  ridge_orientation_map(flat.data(), untouched.data(), work.data(), 40, 40, 19);
  EXPECT_EQ(untouched, Image(flat.size(), 7));
}

TEST_F(Ridge, OrientationCodesOfStraightRidges) {
  struct Case {
    double angle;  // ridge direction, radians from the rows toward the rows below
    int code;
  };
  // Code 0 along the rows, 32 toward the upper-left (down-right), 64 along
  // the columns, 96 toward the upper-right.
  for (Case c : {Case{0, 0}, Case{M_PI / 4, 32}, Case{M_PI / 2, 64}, Case{3 * M_PI / 4, 96}}) {
    const int w = 64, h = 64;
    Image img(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double across = -x * std::sin(c.angle) + y * std::cos(c.angle);
        img[y * w + x] = static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * across / 9));
      }
    Image dst(img.size()), work(4 * 33 * w);
    ridge_orientation_map(img.data(), dst.data(), work.data(), w, h, 8);
    int code = dst[32 * w + 32];
    int diff = std::abs(code - c.code);
    EXPECT_LE(std::min(diff, 128 - diff), 4) << "angle " << c.angle << " code " << code;
  }
}

TEST_F(Ridge, ClarityMap) {
  const int w = 40, h = 32, r = 10;
  Image work(4 * (2 * r + 1) * w), dst(w * h);
  Image flat(w * h, 100);
  ridge_clarity_map(flat.data(), dst.data(), work.data(), w, h, r, 5);
  EXPECT_EQ(dst, Image(dst.size(), 255));
  // Against windows summed pixel by pixel, with the 16-bit wraps.
  for (Image src : {Blurred(w, h, 5), RandomImage(w, h, 6)}) {
    src[16 * w + 20] = 251;  // bright: 255 even in structure
    ridge_clarity_map(src.data(), dst.data(), work.data(), w, h, r, 5);
    int structured = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int64_t S[4];
        RefSums(src, w, h, r, x, y, S);
        for (auto& s : S) s = static_cast<uint16_t>(s);
        RefDir v = RefEval(S);
        int want;
        int64_t total = v.A[0] + v.A[1] + v.A[2] + v.A[3] - 4 * v.amax;
        if ((total & 0xFFFF) == 0 || v.amax < 500 || v.amax - v.amin < 500 / 16) {
          want = 255;
        } else {
          int64_t D = static_cast<int16_t>(total);
          int64_t q = static_cast<int16_t>(16 * ((v.b - v.a) + 3 * (v.c - v.d))) / D;
          int64_t corr = static_cast<int16_t>((16 - std::llabs(q)) * (v.amax - v.amin) / 32);
          if (v.amax + corr == 0 || src[y * w + x] > 250) {
            want = 255;
          } else {
            want = corr > v.amin ? 0 : static_cast<uint8_t>((v.amin - corr) * 127 / (v.amax + corr));
            ++structured;
          }
        }
        ASSERT_EQ(dst[y * w + x], want) << x << "," << y;
      }
    }
    EXPECT_GT(structured, 0);
    EXPECT_EQ(dst[16 * w + 20], 255);
  }
}

TEST_F(Ridge, HalveDoubleAndDenseMask) {
  Image src = {10, 20, 30, 41, 50, 60, 70, 80}, half(2), twice(8);
  image_halve(src.data(), half.data(), 4, 2);
  EXPECT_EQ(half, (Image{(10 + 20 + 50 + 60 + 2) / 4, (30 + 41 + 70 + 80 + 2) / 4}));
  image_double(half.data(), twice.data(), 2, 1);
  EXPECT_EQ(twice, (Image{35, 35, 55, 55, 35, 35, 55, 55}));

  // 264 of the 441 window pixels below the threshold make the centre dense.
  const int n = 41;
  for (int dark : {263, 264}) {
    Image img(n * n, 230), mask(n * n);
    int placed = 0;
    for (int y = 10; y <= 30 && placed < dark; ++y)
      for (int x = 10; x <= 30 && placed < dark; ++x, ++placed) img[y * n + x] = 219;
    dense_region_mask(img.data(), mask.data(), n, n, 10, 220);
    EXPECT_EQ(mask[20 * n + 20], dark == 264 ? 0 : 255) << dark;
  }
  // All dark: dense wherever the clipped window still holds 264 pixels
  // (from 3 pixels inside the edge: 13 x 21 = 273), never on the border.
  Image black(n * n, 0), mask(n * n);
  dense_region_mask(black.data(), mask.data(), n, n, 10, 220);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      bool border = x == 0 || y == 0 || x == n - 1 || y == n - 1;
      int cw = std::min(n - 1, x + 10) - std::max(0, x - 10) + 1;
      int ch = std::min(n - 1, y + 10) - std::max(0, y - 10) + 1;
      ASSERT_EQ(mask[y * n + x], border || cw * ch < 264 ? 255 : 0) << x << "," << y;
    }
}

TEST_F(Ridge, RegionRows) {
  const int w = 20, h = 9;
  Image mask(w * h, 255);
  for (int x = 4; x <= 12; ++x) mask[1 * w + x] = 0;  // row 1: span 4..12
  mask[3 * w + 7] = 0;                                  // row 3: a single pixel
  for (int x = 1; x <= 18; ++x) mask[5 * w + x] = 0;   // row 5: span 1..18
  region_rows_t region;
  memset(&region, 0x11, sizeof region);
  region_rows_build(mask.data(), &region, w, h);
  EXPECT_EQ(region.rows[0].first, 4);
  EXPECT_EQ(region.rows[0].last, 12);
  EXPECT_EQ(region.rows[1].first, 0);  // first >= last
  EXPECT_EQ(region.rows[1].last, 0);
  EXPECT_EQ(region.rows[2].first, 1);
  EXPECT_EQ(region.rows[2].last, 18);
  EXPECT_EQ(region.rows[3].first, 0);  // row 7: nothing
  EXPECT_EQ(region.rows[4].last, 0);   // cleared after the last row
  EXPECT_EQ(region.rows[5].first, 0x1111);
  // Rows 0 and 1 share entry 0; rows above 160 are outside.
  EXPECT_EQ(region_contains(&region, 4, 0), 1);
  EXPECT_EQ(region_contains(&region, 12, 1), 1);
  EXPECT_EQ(region_contains(&region, 13, 1), 0);
  EXPECT_EQ(region_contains(&region, 7, 3), 0);
  EXPECT_EQ(region_contains(&region, 7, -1), 0);
  region.rows[80] = {1, 100};
  EXPECT_EQ(region_contains(&region, 50, 160), 1);
  EXPECT_EQ(region_contains(&region, 50, 161), 0);
  EXPECT_EQ(region_near_edge(&region, 8, 0, 3), 0);
  EXPECT_EQ(region_near_edge(&region, 6, 0, 3), 1);
  EXPECT_EQ(region_near_edge(&region, 10, 1, 3), 1);
  EXPECT_EQ(region_near_edge(&region, 8, 3, 0), 1);
}

region_rows_t Whole(int w, int h) {
  region_rows_t r;
  memset(&r, 0, sizeof r);
  for (int k = 0; 2 * k < h && k < REGION_ROW_ENTRIES; ++k) r.rows[k] = {0, static_cast<int16_t>(w - 1)};
  return r;
}

TEST_F(Ridge, OrientedSmoothKeepsAUniformImage) {
  const int w = 40, h = 40;
  region_rows_t region = Whole(w, h);
  Image src(w * h, 120), fallback(w * h, 7), dst(w * h);
  for (int o : {0, 5, 16, 31, 32, 47, 64, 65, 96, 125, 126}) {
    Image orient(w * h, static_cast<uint8_t>(o | 128));  // only the low 7 bits count
    oriented_smooth(src.data(), dst.data(), orient.data(), fallback.data(), &region, w, h, 6);
    // Every zone but the left and right bands, where taps past the
    // image's columns are simply missing from the sum.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool corner = (y < 6 || y >= h - 6) && (x < 6 || x >= w - 6);
        bool side = !corner && (x < 6 || x >= w - 6);
        if (side) {
          ASSERT_LE(dst[y * w + x], 120);
          if (x >= 4 && x < w - 5) ASSERT_EQ(dst[y * w + x], 120) << o << " at " << x << "," << y;
        } else {
          ASSERT_EQ(dst[y * w + x], corner ? 7 : 120) << o << " at " << x << "," << y;
        }
      }
  }
  // No direction, or outside the region: white.
  Image none(w * h, 127);
  oriented_smooth(src.data(), dst.data(), none.data(), fallback.data(), &region, w, h, 6);
  EXPECT_EQ(dst[20 * w + 20], 255);
  region.rows[10] = {0, 0};
  Image along(w * h, 0);
  oriented_smooth(src.data(), dst.data(), along.data(), fallback.data(), &region, w, h, 6);
  EXPECT_EQ(dst[20 * w + 20], 255);
  EXPECT_EQ(dst[22 * w + 20], 120);
}

TEST_F(Ridge, OrientedSmoothFollowsTheRidge) {
  // A dark horizontal line smoothed along the rows stays as dark; smoothed
  // across (orientation 64) it fades.
  const int w = 32, h = 32;
  region_rows_t region = Whole(w, h);
  Image src(w * h, 200), fallback(w * h, 0), dst(w * h);
  for (int x = 0; x < w; ++x) src[16 * w + x] = 40;
  Image along(w * h, 0), across(w * h, 64);
  oriented_smooth(src.data(), dst.data(), along.data(), fallback.data(), &region, w, h, 6);
  const int on = dst[16 * w + 16];
  oriented_smooth(src.data(), dst.data(), across.data(), fallback.data(), &region, w, h, 6);
  // Along: (8 + 2 x 32 + 2 x 7) x 40 + 2 x 21 x 200 over 128.
  EXPECT_EQ(on, ((8 + 64 + 14) * 40 + 42 * 200) >> 7);
  EXPECT_GT(dst[16 * w + 16], on + 60);
}

TEST_F(Ridge, BinarisationsAndDensity) {
  const int w = 30, h = 30;
  Image src = RandomImage(w, h, 8), dst(w * h), work(w * h);
  for (int i = 0; i < w * h; i += 7) src[i] = 255;
  binarise_two_means(src.data(), dst.data(), work.data(), w, h, 4, 7);
  for (int i = 0; i < w * h; ++i) {
    ASSERT_TRUE(dst[i] == 0 || dst[i] == 255);
    if (src[i] == 255) ASSERT_EQ(dst[i], 255);
  }
  // Vertical bars two pixels wide: every interior pixel of the region is an
  // edge (each has a differing left or right neighbour).
  Image bars(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bars[y * w + x] = (x / 2) % 2 ? 255 : 0;
  region_rows_t region = Whole(w, h);
  Image dens(w * h), edges(w * h);
  EXPECT_EQ(edge_density_map(bars.data(), dens.data(), edges.data(), &region, w, h), 127);
  // The corner window: 17 x 17 region pixels, 16 x 16 of them interior edges.
  EXPECT_EQ(dens[0], (16 * 16 * 127) / (17 * 17));
  memset(&region, 0, sizeof region);
  EXPECT_EQ(edge_density_map(bars.data(), dens.data(), edges.data(), &region, w, h), 0);
  EXPECT_EQ(dens[100], static_cast<uint8_t>(-12));
}

TEST_F(Ridge, CleaningBridgesDiagonalContacts) {
  const int w = 8, h = 8;
  Image img(w * h, 255), work(w * h);
  // Outside the rows and columns of the majority step (2..4, 2..5): a black
  // pixel and its lower-right neighbour.
  img[5 * w + 1] = 0;
  img[6 * w + 2] = 0;
  bilevel_clean(img.data(), work.data(), w, h);
  EXPECT_EQ(img[6 * w + 1], 0);  // lower
  EXPECT_EQ(img[5 * w + 2], 0);  // right
  for (int x = 0; x < w; ++x) EXPECT_EQ(img[x], 255);
}

int BlackIn(const Image& img, int w, int x, int y0, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y) n += img[y * w + x] == 0;
  return n;
}

TEST_F(Ridge, ThinningLeavesOnePixelRidges) {
  const int w = 40, h = 30;
  Image img(w * h, 255);
  for (int y = 10; y < 16; ++y)
    for (int x = 5; x < 35; ++x) img[y * w + x] = 0;  // a bar 6 pixels thick
  ridge_thin(img.data(), w, h);
  for (int i = 0; i < w * h; ++i) ASSERT_TRUE(img[i] == 0 || img[i] == 255) << i;
  for (int x = 10; x < 30; ++x) EXPECT_EQ(BlackIn(img, w, x, 0, h - 1), 1) << x;
  // Nothing black: one pass, nothing changes.
  Image white(w * h, 255), before = white;
  ridge_thin(white.data(), w, h);
  EXPECT_EQ(white, before);
  // A one-pixel line stays as it is.
  Image line(w * h, 255);
  for (int x = 5; x < 35; ++x) line[12 * w + x] = 0;
  before = line;
  ridge_thin(line.data(), w, h);
  EXPECT_EQ(BlackIn(line, w, 20, 0, h - 1), 1);
}

TEST_F(Ridge, EqualiseAndResize) {
  Image flat(20 * 20, 77), dst(flat.size()), work(flat.size());
  ASSERT_EQ(equalise_with_detail(flat.data(), dst.data(), work.data(), 20, 20), 0);
  EXPECT_EQ(dst, Image(dst.size(), 0));
  // Two levels, half each: map[50] = 0.5 (c[49] = 0 -> 0); map[200]:
  // 255 x 0.5 x 0.5 + 0.5 -> 64.
  Image two(20 * 20);
  for (int i = 0; i < 400; ++i) two[i] = i < 200 ? 50 : 200;
  ASSERT_EQ(equalise_with_detail(two.data(), dst.data(), work.data(), 20, 20), 0);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[399], 64);
  float prob[256];
  uint32_t counts[256];
  histogram_probabilities(two.data(), 20, 20, prob, counts);
  EXPECT_EQ(counts[50], 200u);
  EXPECT_EQ(prob[200], 0.5f);
  tee_host::FailAllocationsAfter(2);
  EXPECT_EQ(equalise_with_detail(two.data(), dst.data(), work.data(), 20, 20), -1);
  tee_host::FailAllocationsAfter(0, 0);

  // 160 x 160 to 80 x 80: output (79, 79) lands on source (159, 159); a
  // ramp stays a ramp.
  Image big(160 * 160), small(80 * 80);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) big[y * 160 + x] = static_cast<uint8_t>((x + 3 * y) / 3);
  ASSERT_EQ(resize_bilinear_rounded(big.data(), 160, 160, small.data(), 80, 80), 0);
  EXPECT_EQ(small[79 * 80 + 79], big[159 * 160 + 159]);
  EXPECT_EQ(small[0], big[0]);
  Image one(1);
  ASSERT_EQ(resize_bilinear_rounded(big.data(), 160, 160, one.data(), 1, 1), 0);
  EXPECT_EQ(one[0], big[0]);
}

}  // namespace
