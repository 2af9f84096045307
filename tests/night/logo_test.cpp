// The logo picture and its overlay.
#include "engine/logo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(16u << 20);

TEST(LogoPicture, SizeAndValues) {
  static_assert(sizeof gLogoArray == 58515, "415 x 141 bytes");
  std::array<int, 256> histogram = {};
  for (unsigned char v : gLogoArray) ++histogram[v];
  const auto first = std::find_if(histogram.begin(), histogram.end(), [](int n) { return n > 0; });
  EXPECT_EQ(first - histogram.begin(), 27);
  // About half light ground; the mark is drawn mostly in 40.
  EXPECT_GT(histogram[255], 58515 * 4 / 10);
  EXPECT_LT(histogram[255], 58515 * 6 / 10);
  EXPECT_EQ(std::max_element(histogram.begin(), histogram.begin() + 255) - histogram.begin(), 40);
}

TEST(LogoBlend, VectorRowEqualsPlainRow) {
  for (int n : {0, 1, 15, 16, 17, 33, 415}) {
    std::vector<unsigned char> logo(n), a(n);
    for (int i = 0; i < n; ++i) {
      logo[i] = static_cast<unsigned char>(i * 37 + 11);
      a[i] = static_cast<unsigned char>(255 - i * 53);
    }
    std::vector<unsigned char> b = a;
    fuse_night::BlendLogoRow(a.data(), logo.data(), n);
    fuse_night::BlendLogoRowNeon(b.data(), logo.data(), n);
    EXPECT_EQ(a, b) << n;
  }
  // The average of two bytes rounds down and cannot overflow.
  struct Case {
    unsigned char pixel, logo, expected;
  } cases[] = {{100, 255, 177}, {100, 40, 70}, {255, 255, 255}, {0, 27, 13}};
  for (const Case& c : cases) {
    std::vector<unsigned char> px(20, c.pixel), lg(20, c.logo);
    fuse_night::BlendLogoRowNeon(px.data(), lg.data(), 20);
    EXPECT_EQ(px, std::vector<unsigned char>(20, c.expected));
  }
}

class LogoOverlay : public ::testing::Test {
 protected:
  // A frame with luma 100 and chroma 128; true when it could be made.
  bool Make(int w, int h) {
    if (!image.Create(w, h)) return false;
    std::fill(image.m_pY, image.m_pY + w * h, 100);
    std::fill(image.m_pY + w * h, image.m_pY + w * h * 3 / 2, 128);
    return true;
  }
  // Where the logo landed: every changed luma pixel must be the average
  // with the logo pixel at (x - left, y - top); returns the changed box.
  struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
  };
  Box Check(int left, int top) {
    Box b;
    const int w = image.m_nWidth, h = image.m_nHeight;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int v = image.m_pY[y * w + x];
        const bool inside = x >= left && y >= top && x - left < kLogoWidth && y - top < kLogoHeight;
        const int want = inside ? (100 + gLogoArray[(y - top) * kLogoWidth + x - left]) >> 1 : 100;
        if (v != want) {
          ADD_FAILURE() << "pixel " << x << "," << y;
          return b;
        }
        if (inside) {
          if (b.left < 0) b.left = x, b.top = y;
          b.right = std::max(b.right, x);
          b.bottom = std::max(b.bottom, y);
        }
      }
    }
    for (int i = w * h; i < w * h * 3 / 2; ++i) {
      if (image.m_pY[i] != 128) {
        ADD_FAILURE() << "chroma changed at " << i;
        break;
      }
    }
    return b;
  }
  CYUV420Image image;
};

TEST_F(LogoOverlay, PlacementAndClipping) {
  struct Case {
    int w, h, x, y;
    int left, top, right, bottom;  // the box the logo covers; -1 for none
  } cases[] = {
      {600, 300, 50, 50, 50, 50, 464, 190},
      {400, 100, 50, 50, 50, 50, 399, 99},   // logo columns 0..349, rows 0..49
      {600, 300, -1, 200, 16, 16, 430, 156},  // a negative coordinate moves it to (16, 16)
      {600, 300, 200, -5, 16, 16, 430, 156},
      {400, 100, 400, 10, -1, -1, -1, -1},  // at the right edge: nothing
      {400, 100, 10, 100, -1, -1, -1, -1},
      {400, 100, 399, 99, 399, 99, 399, 99},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Make(c.w, c.h));
    TslApplyLogo(&image, c.x, c.y);
    const int left = c.x < 0 || c.y < 0 ? 16 : c.x, top = c.x < 0 || c.y < 0 ? 16 : c.y;
    const Box b = Check(left, top);
    EXPECT_EQ(b.left, c.left) << c.x << "," << c.y;
    EXPECT_EQ(b.top, c.top) << c.x << "," << c.y;
    EXPECT_EQ(b.right, c.right) << c.x << "," << c.y;
    EXPECT_EQ(b.bottom, c.bottom) << c.x << "," << c.y;
  }
  TslApplyLogo(nullptr, 50, 50);
  CYUV420Image empty;
  TslApplyLogo(&empty, 50, 50);
}

}  // namespace
