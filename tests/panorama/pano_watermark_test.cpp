// Watermark text: glyph placement, spacing, unsupported characters, cell
// blocks, clipping at the image edges, and the fixed label.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "panorama/pano_watermark.h"
#include "platform/android/host.h"
#include "tests/panorama/pano_test_util.h"

namespace {

constexpr pxUInt8 kBack = 17;

// Expected image after painting glyph g at pixel (px, py), stride 1.
void Expect(std::vector<pxUInt8>* img, int rows, int cols, const pxUInt8* g, int px, int py, int scale) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 9; ++c)
      if (g[r * 9 + c])
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int y = py + r * scale + dy, x = px + c * scale + dx;
            if (y >= 0 && y < rows && x >= 0 && x < cols) (*img)[y * cols + x] = 255;
          }
}

TEST(PanoWatermark, FontGlyphs) {
  std::set<std::vector<pxUInt8>> distinct;
  for (const auto& g : water) {
    int set = 0;
    for (pxUInt8 b : g) {
      ASSERT_LE(b, 1);
      set += b;
    }
    EXPECT_GT(set, 7);
    distinct.insert(std::vector<pxUInt8>(g, g + 72));
  }
  EXPECT_EQ(distinct.size(), 37u);
  // The hyphen: cells 1 .. 7 of rows 3 and 4.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 9; ++c) EXPECT_EQ(water[36][r * 9 + c], (r == 3 || r == 4) && c >= 1 && c <= 7);
  EXPECT_EQ(std::string(kWaterLabel).size(), 12u);
}

TEST(PanoWatermark, TextPlacementAndSpacing) {
  struct Case {
    const char* text;
    std::vector<int> glyphs;  // glyph per pen position, -1 for none
  };
  const Case cases[] = {{"a-1", {10, 36, 1}}, {"A B", {10, -1, 11}}, {"A?B", {10, -1, 11}}, {"z9", {35, 9}}};
  const int rows = 40, cols = 90, scale = 2;
  for (const Case& c : cases) {
    std::vector<pxUInt8> img(rows * cols, kBack), expect = img;
    android_host::StartCapture();
    add_water_marking(img.data(), c.text, rows, cols, 3, 5, scale, 1);
    const auto lines = android_host::TakeCapture();
    android_host::StopCapture();
    for (size_t k = 0; k < c.glyphs.size(); ++k)
      if (c.glyphs[k] >= 0) Expect(&expect, rows, cols, water[c.glyphs[k]], 3 + 10 * scale * int(k), 5, scale);
    EXPECT_EQ(img, expect) << c.text;
    if (std::string(c.text) == "A?B") {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].priority, 6);
      EXPECT_EQ(lines[0].tag, "PX_PANO");
      EXPECT_EQ(lines[0].text, "unsupport character ?");
    } else {
      EXPECT_TRUE(lines.empty()) << c.text;
    }
  }
  std::vector<pxUInt8> img(rows * cols, kBack);
  add_water_marking(img.data(), nullptr, rows, cols, 0, 0, 1, 1);
  add_water_marking(nullptr, "A", rows, cols, 0, 0, 1, 1);
  EXPECT_EQ(img, std::vector<pxUInt8>(rows * cols, kBack));
}

TEST(PanoWatermark, CellBlocksWithAStride) {
  // Three bytes a pixel: a cell is scale x 3 bytes wide and as many rows tall.
  const int rows = 30, cols = 20, stride = 3, scale = 1;
  std::vector<pxUInt8> img(rows * cols * stride, kBack);
  add_water_marking_one(img.data(), rows, cols, water[36], 2, 4, scale, stride);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols * stride; ++x) {
      // Rows 3 and 4 of the glyph start at image rows 7 and 8 and are 3 tall.
      const bool on = y >= 7 && y < 11 && x >= 3 * 2 + 3 && x < 3 * 2 + 8 * 3;
      EXPECT_EQ(img[y * cols * stride + x], on ? 255 : kBack) << y << "," << x;
    }
}

TEST(PanoWatermark, PaintsOnlyInsideTheImage) {
  // Text running off every edge of an exactly sized image: the visible
  // cells only (asan reports anything past the buffer).
  const int rows = 12, cols = 25;
  struct Case {
    int x, y, scale;
  };
  for (const Case& c : {Case{-7, -3, 1}, Case{15, 8, 2}, Case{20, -20, 3}, Case{-100, 5, 1}}) {
    std::vector<pxUInt8> img(rows * cols, kBack), expect = img;
    add_water_marking(img.data(), "W8", rows, cols, c.x, c.y, c.scale, 1);
    Expect(&expect, rows, cols, water[32], c.x, c.y, c.scale);
    Expect(&expect, rows, cols, water[8], c.x + 10 * c.scale, c.y, c.scale);
    EXPECT_EQ(img, expect) << c.x << "," << c.y;
  }
  // The label into plane 0 of a pitched image, cut at the right edge.
  std::vector<pxUInt8> plane(20 * 64, kBack);
  pxImageInfo info = pano_test::GreyInfo(plane.data(), 60, 20, 64);
  commFunc_add_water_marking(&info, 1, 2, 1);
  std::vector<pxUInt8> expect(20 * 60, kBack), got(20 * 60);
  for (int k = 0; k < 12; ++k) {
    const char ch = kWaterLabel[k];
    const int g = ch == '-' ? 36 : (ch >= '0' && ch <= '9') ? ch - '0' : 10 + ch - 'A';
    Expect(&expect, 20, 60, water[g], 1 + 10 * k, 2, 1);
  }
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 64; ++x) {
      if (x >= 60) {
        EXPECT_EQ(plane[y * 64 + x], kBack);
        continue;
      }
      got[y * 60 + x] = plane[y * 64 + x];
    }
  EXPECT_EQ(got, expect);
}

}  // namespace
