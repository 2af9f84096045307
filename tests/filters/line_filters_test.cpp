// Line morphology and the separable line filters on small images.
#include "imaging/filters/line_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(16ul << 20);

template <class Image>
void Fill(Image& image, int w, int h, uint32_t seed) {
  ASSERT_TRUE(image.Create(w, h));
  std::mt19937 rng(seed);
  const size_t n = static_cast<size_t>(w) * h * image.m_nChannels;
  for (size_t i = 0; i < n; ++i) image.m_pData[i] = static_cast<unsigned char>(rng());
}

template <class Image>
std::vector<unsigned char> Samples(const Image& image) {
  return {image.m_pData,
          image.m_pData + static_cast<size_t>(image.m_nWidth) * image.m_nHeight * image.m_nChannels};
}

// 3x3 minimum or maximum with edge pixels repeated, sample by sample.
template <class Image>
std::vector<unsigned char> NaiveMorphology(const Image& src, bool max) {
  const int w = src.m_nWidth, h = src.m_nHeight, ch = src.m_nChannels;
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        int v = max ? 0 : 255;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
            const int s = src.m_pData[(yy * w + xx) * ch + c];
            v = max ? std::max(v, s) : std::min(v, s);
          }
        out[(y * w + x) * ch + c] = static_cast<unsigned char>(v);
      }
  return out;
}

// Rows with the horizontal kernel (limited to 16 bits), then each column
// with the vertical kernel, the rounding remainder of every output passed to
// the next output of the same channel in raster order.
template <class Image>
std::vector<unsigned char> NaiveSeparable(const Image& src, const int* hk, int hs, const int* vk,
                                          int vs, int r) {
  const int w = src.m_nWidth, h = src.m_nHeight, ch = src.m_nChannels;
  std::vector<int> rows(static_cast<size_t>(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        int64_t s = 0;
        for (int k = -r; k <= r; ++k)
          s += int64_t{hk[k + r]} * src.m_pData[(y * w + std::clamp(x + k, 0, w - 1)) * ch + c];
        rows[(y * w + x) * ch + c] = static_cast<int>(std::clamp<int64_t>(s >> hs, 0, 65535));
      }
  std::vector<unsigned char> out(rows.size());
  int carry[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        int s = 0;
        for (int k = -r; k <= r; ++k) s += vk[k + r] * rows[(std::clamp(y + k, 0, h - 1) * w + x) * ch + c];
        const int sum = s + carry[c];
        const int v = sum >> vs;
        carry[c] = sum - v * (1 << vs);
        out[(y * w + x) * ch + c] = static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
  return out;
}

TEST(Dithering, CarriesTheRemainder) {
  struct Case {
    int value, carryIn, shift, result, carryOut;
  };
  const Case cases[] = {
      {5, 0, 1, 2, 1}, {5, 1, 1, 3, 0},   {-5, 0, 1, -3, 1}, {7, 0, 0, 7, 0},
      {1000, 3, 4, 62, 11}, {-1, 0, 4, -1, 15},
  };
  for (const Case& c : cases) {
    int carry = c.carryIn;
    EXPECT_EQ(Dithering(c.value, carry, c.shift), c.result) << c.value << " " << c.shift;
    EXPECT_EQ(carry, c.carryOut) << c.value << " " << c.shift;
  }
}

TEST(LineMorphology, Examples) {
  // A one-pixel-wide white line on black disappears under erosion.
  CGrayImage line;
  ASSERT_TRUE(line.Create(7, 5));
  std::fill(line.m_pData, line.m_pData + 35, 0);
  for (int y = 0; y < 5; ++y) line.m_pData[y * 7 + 3] = 255;
  CGrayImage eroded;
  ASSERT_TRUE(Erosion(&line, &eroded));
  EXPECT_EQ(Samples(eroded), std::vector<unsigned char>(35, 0));

  // A single white pixel dilates into a 3x3 square, clipped at the edges.
  for (const auto& [px, py] : std::vector<std::pair<int, int>>{{3, 2}, {0, 0}, {6, 4}}) {
    CGrayImage dot;
    ASSERT_TRUE(dot.Create(7, 5));
    std::fill(dot.m_pData, dot.m_pData + 35, 0);
    dot.m_pData[py * 7 + px] = 255;
    CGrayImage grown;
    ASSERT_TRUE(Dilation(&dot, &grown));
    EXPECT_EQ(grown.m_nWidth, 7);
    EXPECT_EQ(grown.m_nHeight, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool inside = std::abs(x - px) <= 1 && std::abs(y - py) <= 1;
        EXPECT_EQ(grown.m_pData[y * 7 + x], inside ? 255 : 0) << x << "," << y;
      }
  }

  // 1x1 images are returned unchanged.
  CBGRImage one;
  ASSERT_TRUE(one.Create(1, 1));
  one.m_pData[0] = 10;
  one.m_pData[1] = 20;
  one.m_pData[2] = 30;
  CBGRImage out;
  ASSERT_TRUE(Erosion(&one, &out));
  EXPECT_EQ(Samples(out), (std::vector<unsigned char>{10, 20, 30}));
  ASSERT_TRUE(Dilation(&one, &one));
  EXPECT_EQ(Samples(one), (std::vector<unsigned char>{10, 20, 30}));
}

// Every size class of the row ring: 1, 2 and 3 rows, narrow and wide rows,
// both channel counts, separate and in-place destinations.
TEST(LineMorphology, MatchesWindowDefinition) {
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 6}, {5, 1}, {2, 2}, {3, 3}, {17, 11}, {8, 2}};
  uint32_t seed = 1;
  // Into a separate image, then in place; the same for gray and colour.
  auto check = [&seed](auto& img, auto& out, int w, int h, bool max) {
    Fill(img, w, h, seed++);
    const auto expect = NaiveMorphology(img, max);
    ASSERT_TRUE(max ? Dilation(&img, &out) : Erosion(&img, &out));
    EXPECT_EQ(Samples(out), expect);
    ASSERT_TRUE(max ? Dilation(&img, &img) : Erosion(&img, &img));
    EXPECT_EQ(Samples(img), expect);
  };
  for (const auto& [w, h] : sizes) {
    for (bool max : {false, true}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << (max ? " dilation" : " erosion"));
      CGrayImage gray, grayOut;
      check(gray, grayOut, w, h, max);
      CBGRImage bgr, bgrOut;
      check(bgr, bgrOut, w, h, max);
    }
  }
}

TEST(LineMorphology, LineKernelsWithTwoChannels) {
  // Two interleaved channels, slot 1 of a three-slot buffer.
  unsigned char row[8] = {9, 1, 3, 7, 5, 2, 8, 4};
  unsigned char slots[4 * 3 * 2] = {};
  ErosionHLine(row, slots + 2, 4, 2);
  DilationHLine(row, slots + 4, 4, 2);
  const unsigned char minExpect[8] = {3, 1, 3, 1, 3, 2, 5, 2};
  const unsigned char maxExpect[8] = {9, 7, 9, 7, 8, 7, 8, 4};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(slots[x * 6 + 2 + c], minExpect[x * 2 + c]);
      EXPECT_EQ(slots[x * 6 + 4 + c], maxExpect[x * 2 + c]);
    }
  unsigned char* lines[3] = {slots + 2, slots + 4, slots + 2};
  unsigned char lo[8], hi[8];
  ErosionVLine(lines, lo, 4, 2);
  DilationVLine(lines, hi, 4, 2);
  EXPECT_EQ(std::vector<unsigned char>(lo, lo + 8), std::vector<unsigned char>(minExpect, minExpect + 8));
  EXPECT_EQ(std::vector<unsigned char>(hi, hi + 8), std::vector<unsigned char>(maxExpect, maxExpect + 8));
}

TEST(SeparableFilter, ConstantImageAndErrorDiffusion) {
  int k121[3] = {1, 2, 1};
  CBGRImage flat, out;
  ASSERT_TRUE(flat.Create(6, 4));
  std::fill(flat.m_pData, flat.m_pData + 6 * 4 * 3, 77);
  ASSERT_TRUE(HVFilterImage(&flat, &out, k121, 2, k121, 2, 1));
  EXPECT_EQ(Samples(out), std::vector<unsigned char>(6 * 4 * 3, 77));

  // A flat 1 filtered to 9/4 per pixel: the remainders add up along the
  // raster order, so every fourth output is rounded up.
  int k111[3] = {1, 1, 1};
  CGrayImage ones, spread;
  ASSERT_TRUE(ones.Create(4, 2));
  std::fill(ones.m_pData, ones.m_pData + 8, 1);
  ASSERT_TRUE(HVFilterImage(&ones, &spread, k111, 0, k111, 2, 1));
  EXPECT_EQ(Samples(spread), (std::vector<unsigned char>{2, 2, 2, 3, 2, 2, 2, 3}));
}

TEST(SeparableFilter, MatchesSeparableDefinition) {
  int hk[9] = {1, -2, 3, 8, 12, 8, 3, -2, 1};
  int vk[9] = {2, 1, 4, 6, 9, 6, 4, 1, 2};
  const std::pair<int, int> sizes[] = {{9, 9}, {13, 6}, {6, 3}, {7, 1}, {10, 2}};
  uint32_t seed = 100;
  for (int r = 1; r <= 4; ++r) {
    int* h = hk + 4 - r;
    int* v = vk + 4 - r;
    // Into a separate image, then in place; the same for gray and colour.
    auto check = [&](auto& img, auto& out, int w, int hgt, int hs, int vs) {
      Fill(img, w, hgt, seed++);
      const auto expect = NaiveSeparable(img, h, hs, v, vs, r);
      ASSERT_TRUE(HVFilterImage(&img, &out, h, hs, v, vs, r));
      EXPECT_EQ(Samples(out), expect);
      ASSERT_TRUE(HVFilterImage(&img, &img, h, hs, v, vs, r));
      EXPECT_EQ(Samples(img), expect);
    };
    for (const auto& [w, hgt] : sizes) {
      if (w <= r) continue;  // rows must be longer than the radius
      SCOPED_TRACE(testing::Message() << "r=" << r << " " << w << "x" << hgt);
      CGrayImage gray, grayOut;
      check(gray, grayOut, w, hgt, 3, 5);
      CBGRImage bgr, bgrOut;
      check(bgr, bgrOut, w, hgt, 2, 6);
    }
  }
}

TEST(SeparableFilter, RadiusAboveFourUsesNineTaps) {
  // Taps beyond the ninth would ruin the result if they were read.
  int hk[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1000, 1000, 1000, 1000};
  int vk[13] = {1, 2, 3, 4, 5, 4, 3, 2, 1, 1000, 1000, 1000, 1000};
  CGrayImage src, six, four;
  Fill(src, 12, 10, 7);
  ASSERT_TRUE(HVFilterImage(&src, &six, hk, 3, vk, 5, 6));
  ASSERT_TRUE(HVFilterImage(&src, &four, hk, 3, vk, 5, 4));
  EXPECT_EQ(Samples(six), Samples(four));
  EXPECT_EQ(Samples(six), NaiveSeparable(src, hk, 3, vk, 5, 4));
}

TEST(SeparableFilter, LineKernelLimits) {
  // The horizontal sum is limited to 0..65535 after the shift.
  unsigned char row[3] = {255, 255, 0};
  int big[3] = {200, 200, 200};
  int neg[3] = {-1, -1, -1};
  unsigned short out[3];
  HFilterLine(row, out, 3, 1, big, 0, 1, 1);
  EXPECT_EQ(out[0], 65535);
  EXPECT_EQ(out[2], (255 + 0 + 0) * 200);
  HFilterLine(row, out, 3, 1, neg, 0, 1, 1);
  EXPECT_EQ(out[1], 0);
  // The vertical output is limited to 0..255; the carry keeps the remainder.
  unsigned short a[2] = {1000, 3}, b[2] = {1000, 2}, c[2] = {1000, 2};
  unsigned short* lines[3] = {a, b, c};
  unsigned char dst[2];
  int carries[1] = {0};
  int k[3] = {1, 1, 1};
  VFilterLine(lines, dst, 2, 1, k, 1, 1, 1, carries);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 3);  // (7 + 0) >> 1 after 3000 >> 1 left no remainder
  EXPECT_EQ(carries[0], 1);
}

}  // namespace
