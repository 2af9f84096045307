// Box filters and the local contrast normalisation, against a brute-force
// reference that walks every window.
#include <algorithm>

#include "tee/fingerprint/matcher/image_preprocess.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using fpm_test::Image;
using fpm_test::RandomImage;

// Sum of the pixels a window covers and how many there are. The count is kept because windows are
// clipped at the image edges, so it varies with position.
struct Window {
  int sum, count;
};

// Cuts the window of radius r off at the image borders instead of padding it. For a centre inside
// the image the count is at least 1, so callers can divide by it.
Window WindowAt(const Image& img, int w, int h, int x, int y, int r) {
  Window win = {0, 0};
  for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
      win.sum += img[yy * w + xx];
      ++win.count;
    }
  }
  return win;
}

Image RefBox(const Image& src, int w, int h, int r) {
  // Radii outside 1..32 hand the source back unchanged, the result the tests also expect of
  // box_mean_filter for 0 and 33.
  if (r < 1 || r > 32) return src;
  Image out(src.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Window win = WindowAt(src, w, h, x, y, r);
      // Adding half the count rounds to the nearest integer: sum 255 over 25 pixels gives 267 / 25
      // = 10.
      out[y * w + x] = static_cast<uint8_t>((win.sum + win.count / 2) / win.count);
    }
  }
  return out;
}

// The normalisation written out plainly; *range receives tmax - tmin.
Image RefPreprocess(const Image& img, int w, int h, int* range = nullptr) {
  const int n = w * h;
  Image a1 = RefBox(img, w, h, 1), a2 = RefBox(img, w, h, 2), a(n);
  for (int i = 0; i < n; ++i) a[i] = static_cast<uint8_t>((a1[i] + a2[i] + 1) / 2);
  std::vector<int> c(n);
  Image dev(n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Window win = WindowAt(a, w, h, x, y, 4);
      // Contrast against the local mean in 1/128 grey levels, with 16384 meaning none. A uniform
      // 140 gives 17920 - 17920 + 16384; 255 over a mean of 0 gives 49024, which is clamped to
      // 32768.
      int v = 128 * a[y * w + x] - ((win.sum * 256 / win.count) >> 1) + 16384;
      v = std::clamp(v, 0, 32768);
      c[y * w + x] = v;
      // Rounds up to whole grey levels, so even the slightest deviation counts as 1. The largest,
      // 16384, becomes 128 and fits a byte.
      dev[y * w + x] = static_cast<uint8_t>((std::abs(v - 16384) + 127) / 128);
    }
  }
  Image m = RefBox(dev, w, h, 4);
  std::vector<int> t(n);
  // Divides the contrast by the mean deviation around it, so weak and strong areas end up on a
  // similar scale centred on 512. The + 1 avoids dividing by zero where there is no deviation.
  for (int i = 0; i < n; ++i) t[i] = std::clamp((c[i] - 16384) * 4 / (m[i] + 1) + 512, 0, 1024);
  const int tmin = *std::min_element(t.begin(), t.end());
  const int tmax = *std::max_element(t.begin(), t.end());
  if (range != nullptr) *range = tmax - tmin;
  // A range of 1 would make the divisor 0, hence the replacement by 1. On a uniform image it is
  // -1, but each numerator is 0, so the result is 0.
  const int div = tmax - 1 - tmin == 0 ? 1 : tmax - 1 - tmin;
  Image s(n), out(n);
  for (int i = 0; i < n; ++i) s[i] = static_cast<uint8_t>((t[i] - tmin) * 255 / div);
  // The smoothing below skips the outermost rows and columns, which keep these values. It reads s
  // and writes out, so no smoothed pixel feeds into its neighbours.
  out = s;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      auto p = [&](int dx, int dy) { return s[(y + dy) * w + x + dx]; };
      int sum = 3 * (p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1)) +
                5 * (p(0, -1) + p(0, 1) + p(-1, 0) + p(1, 0)) + 8 * p(0, 0);
      // The weights add up to 4 x 3 + 4 x 5 + 8 = 40, so a flat area keeps its level.
      out[y * w + x] = static_cast<uint8_t>(sum / 40);
    }
  }
  return out;
}

class Preprocess : public fpm_test::MatcherTest {};

TEST_F(Preprocess, BoxMeanMatchesEveryWindowForAllRadii) {
  struct Size {
    int w, h;
  };
  for (Size s : {Size{64, 80}, Size{36, 160}, Size{13, 7}, Size{1, 1}, Size{162, 40}}) {
    Image src = RandomImage(s.w, s.h, 7u + s.w);
    for (int r : {0, 1, 2, 4, 9, 32, 33}) {
      // The 0xAA fill makes pixels the filter fails to write show up in the comparison.
      Image dst(src.size(), 0xAA);
      box_mean_filter(src.data(), dst.data(), s.w, s.h, r);
      EXPECT_EQ(dst, RefBox(src, s.w, s.h, r)) << s.w << "x" << s.h << " r=" << r;
    }
  }
}

TEST_F(Preprocess, BoxMeanEdgeCases) {
  // Uniform image: the same image for every radius.
  Image flat(40 * 70, 93), dst(flat.size());
  for (int r = 1; r <= 32; ++r) {
    box_mean_filter(flat.data(), dst.data(), 40, 70, r);
    EXPECT_EQ(dst, flat) << r;
  }
  // The corner window of radius 4 holds 5 x 5 pixels: (255 + 12) / 25.
  Image corner(20 * 20, 0);
  corner[0] = 255;
  box_mean_filter(corner.data(), dst.data(), 20, 20, 4);
  EXPECT_EQ(dst[0], 10);
  // In place gives the same as into another buffer.
  Image src = RandomImage(30, 30, 3), ref = RefBox(src, 30, 30, 3);
  box_mean_filter(src.data(), src.data(), 30, 30, 3);
  EXPECT_EQ(src, ref);
}

TEST_F(Preprocess, ContrastFilterAndBlend) {
  const int w = 24, h = 30;
  Image src = RandomImage(w, h, 11);
  for (int r : {0, 33}) {
    // lo starts at 9 so that the zeros expected for a refused radius must really have been
    // written.
    Image s = src, hi(s.size()), lo(s.size(), 9);
    local_contrast_filter(s.data(), hi.data(), lo.data(), w, h, r);
    EXPECT_EQ(hi, src);
    EXPECT_EQ(lo, Image(s.size(), 0));
    EXPECT_EQ(s, src);
    Image b = src, wa(s.size()), wb(s.size());
    box_mean_blend(b.data(), wa.data(), wb.data(), w, h, r, r);
    EXPECT_EQ(b, src);
  }
  Image s = src, hi(s.size()), lo(s.size());
  local_contrast_filter(s.data(), hi.data(), lo.data(), w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Window win = WindowAt(src, w, h, x, y, 3);
      int v = std::clamp(128 * src[y * w + x] - ((win.sum * 256 / win.count) >> 1) + 16384, 0,
                         32768);
      // The value is split into a high and a low byte; its maximum, 32768, is 128 x 256 + 0. The
      // filter also overwrites s with the rounded-up deviation, so the reference window reads src.
      ASSERT_EQ(hi[y * w + x] * 256 + lo[y * w + x], v);
      ASSERT_EQ(s[y * w + x], (std::abs(v - 16384) + 127) / 128);
    }
  }
  // Contrast value limits: p = 255 over a dark window, p = 0 over a bright one.
  uint8_t p = 255;
  // 128 x 255 + 16384 = 49024 is cut to 32768; the opposite case below gives -32640 + 16384 =
  // -16256, cut to 0.
  EXPECT_EQ(local_contrast_value(&p, 0, 1), 32768);
  p = 0;
  EXPECT_EQ(local_contrast_value(&p, 255 * 9, 9), 0);
}

TEST_F(Preprocess, NormalisationMatchesReference) {
  struct Size {
    int w, h;
  };
  // Every chip format, then small and odd sizes.
  for (Size s : {Size{88, 112}, Size{108, 88}, Size{64, 80}, Size{80, 64}, Size{56, 64},
                 Size{36, 160}, Size{46, 160}, Size{72, 88}, Size{8, 9}, Size{17, 23}}) {
    Image img = RandomImage(s.w, s.h, 100u + s.w * s.h);
    // Must be computed first, since image_preprocess works in place.
    Image ref = RefPreprocess(img, s.w, s.h);
    ASSERT_EQ(image_preprocess(img.data(), s.w, s.h), 0);
    EXPECT_EQ(img, ref) << s.w << "x" << s.h;
  }
}

TEST_F(Preprocess, UniformAndNearFlatImages) {
  Image flat(64 * 80, 140);
  ASSERT_EQ(image_preprocess(flat.data(), 64, 80), 0);
  EXPECT_EQ(flat, Image(flat.size(), 0));
  // Near-flat captures: one or two pixels off by a level or two.
  for (uint32_t seed = 1; seed < 20; ++seed) {
    Image img(64 * 80, 120);
    std::mt19937 rng(seed);
    for (uint32_t k = 0; k < 1 + seed % 2; ++k) {
      // Such a pixel often vanishes in the first box mean: a 122 away from the edges gives (1082 +
      // 4) / 9 = 120, while in a corner it gives (482 + 2) / 4 = 121.
      img[rng() % img.size()] = static_cast<uint8_t>(120 + 1 + rng() % 2);
    }
    Image ref = RefPreprocess(img, 64, 80);
    ASSERT_EQ(image_preprocess(img.data(), 64, 80), 0);
    EXPECT_EQ(img, ref) << seed;
  }
}

TEST_F(Preprocess, RefusesSizesAndMemoryItCannotTake) {
  struct Case {
    int w, h;
  };
  // 7 x 20 and 20 x 8 each fall one short of the 8 x 9 accepted above.
  for (Case c : {Case{163, 20}, Case{160, 205}, Case{7, 20}, Case{20, 8}, Case{0, 10}}) {
    // The lower bound of 1 keeps the buffer non-empty for a width of 0.
    Image img = RandomImage(std::max(c.w, 1), std::max(c.h, 1), 5), before = img;
    EXPECT_EQ(image_preprocess(img.data(), c.w, c.h), -1) << c.w << "x" << c.h;
    EXPECT_EQ(img, before);
  }
  EXPECT_EQ(image_preprocess(nullptr, 64, 80), -1);
  for (uint32_t k = 0; k < 3; ++k) {
    Image img = RandomImage(64, 80, 9), before = img;
    tee_host::FailAllocationsAfter(k);
    EXPECT_EQ(image_preprocess(img.data(), 64, 80), -1);
    // As the work is done in place, an unchanged image shows that nothing was written to it before
    // the failure.
    EXPECT_EQ(img, before);
    tee_host::FailAllocationsAfter(0, 0);
  }
  // The failed calls must have released whatever they had already obtained.
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

}  // namespace
