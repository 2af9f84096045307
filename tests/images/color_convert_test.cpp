/*
 * Compares the colour conversions and chroma resamplers with bytes worked out by hand, with their
 * own formulas or with a second implementation. The BGR, YCbCr and YUV conversions rewrite a
 * CBGRImage in place, three bytes per pixel, so the tests copy or refill pixels before each call.
 * The resampling tests go from full chroma to 4:2:2 or 4:2:0 and back. Several cases pin down
 * rounding, such as remainders carried to the next value, truncation and shifts of negative
 * numbers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/images/color_convert_kernels.h"
#include "imaging/images/images.h"

namespace {

// The size is checked before the copy, so a wrong pixel list fails the test instead of reading
// past the vector.
void SetPixels(CBGRImage& im, int w, int h, const std::vector<unsigned char>& px) {
  ASSERT_TRUE(im.Create(w, h));
  ASSERT_EQ(px.size(), (size_t)w * h * 3);
  memcpy(im.m_pData, px.data(), px.size());
}

std::vector<unsigned char> Pixels(const CBGRImage& im) {
  return std::vector<unsigned char>(im.m_pData, im.m_pData + (size_t)im.m_nWidth * im.m_nHeight * 3);
}

TEST(ColourConversion, YCbCrToBGRCarriesRemainders) {
  CBGRImage im;
  SetPixels(im, 2, 2, {100, 128, 129, 100, 128, 129, 100, 128, 129, 100, 128, 129});
  im.YCbCr2BGR();
  // Red 101.40 each: the fractions carry from pixel to pixel and row to row.
  const int red[4] = {101, 101, 102, 101};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(im.m_pData[i * 3 + 2], red[i]) << i;
    EXPECT_EQ(im.m_pData[i * 3 + 0], 100);
  }
  struct Case {
    unsigned char in[3], out[3];
  };
  // For Y = Cb = Cr = 0 red and blue fall below zero and become 0, while green gains about 44 + 91
  // = 135. With all at 255 green loses about 134 and ends at 120, and the other two stop at 255.
  const Case cases[] = {
      {{255, 128, 128}, {255, 255, 255}},
      {{0, 128, 128}, {0, 0, 0}},
      {{0, 0, 0}, {0, 135, 0}},        // negative terms are taken as 0
      {{255, 255, 255}, {255, 120, 255}},
  };
  for (const Case& c : cases) {
    // A one-pixel picture has no earlier pixel to hand it a fraction, so the cases do not depend
    // on each other.
    CBGRImage p;
    SetPixels(p, 1, 1, {c.in[0], c.in[1], c.in[2]});
    p.YCbCr2BGR();
    EXPECT_EQ(Pixels(p), std::vector<unsigned char>(c.out, c.out + 3))
        << (int)c.in[0] << "," << (int)c.in[1] << "," << (int)c.in[2];
  }
}

TEST(ColourConversion, BGRToYCbCrValues) {
  struct Case {
    unsigned char in[3], out[3];
  };
  // Pure green has a Cb term between -85 and -84 and a Cr term between -107 and -106. Cutting
  // toward zero gives 128 - 84 = 44 and 128 - 106 = 22, where rounding down would give 43 and 21.
  const Case cases[] = {
      {{0, 0, 0}, {0, 128, 128}},
      {{255, 255, 255}, {255, 128, 128}},
      {{255, 0, 0}, {29, 255, 108}},   // blue
      {{0, 0, 255}, {77, 86, 255}},    // red: Cr limited to 255
      {{0, 255, 0}, {149, 44, 22}},    // green: truncation toward zero
  };
  for (const Case& c : cases) {
    CBGRImage p;
    SetPixels(p, 1, 1, {c.in[0], c.in[1], c.in[2]});
    EXPECT_EQ(p.BGR2YCbCr(), &p);
    EXPECT_EQ(Pixels(p), std::vector<unsigned char>(c.out, c.out + 3))
        << (int)c.in[0] << "," << (int)c.in[1] << "," << (int)c.in[2];
  }
}

// The eight-pixel vector form and the plain form give the same bytes, for
// every B, G pair at several R values and for every tail length.
TEST(ColourConversion, VectorBGRToYCbCrMatchesPlain) {
  std::vector<unsigned char> all;
  for (int r : {0, 1, 2, 127, 128, 129, 200, 254, 255})
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        all.push_back((unsigned char)b);
        all.push_back((unsigned char)g);
        all.push_back((unsigned char)r);
      }
  std::vector<unsigned char> plain = all, vec = all;
  // 9 * 65536 = 589824 pixels is a multiple of eight, so this part never leaves a tail; the widths
  // below cover that.
  const long long n = (long long)all.size() / 3;
  fuse::BGR2YCbCrPlain(plain.data(), n);
  fuse::BGR2YCbCrNeon(vec.data(), n);
  ASSERT_EQ(plain, vec);

  std::mt19937 rng(7);
  // With three rows the picture has 3 * w pixels. Both w and 3 * w run through all eight
  // remainders modulo 8, so every tail length occurs whether rows are taken singly or as one run.
  for (int w = 1; w <= 19; ++w) {
    const int h = 3;
    std::vector<unsigned char> px((size_t)w * h * 3);
    for (auto& v : px) v = (unsigned char)rng();
    CBGRImage im;
    SetPixels(im, w, h, px);
    im.BGR2YCbCr();
    fuse::BGR2YCbCrPlain(px.data(), (long long)w * h);
    EXPECT_EQ(Pixels(im), px) << "width " << w;
  }
}

TEST(ColourConversion, YUVRoundTrip) {
  // Unclamped colours come back exactly in B and R and within 2 in G.
  CBGRImage one;
  ASSERT_TRUE(one.Create(1, 1));
  for (int b = 0; b < 256; b += 5)
    for (int g = 0; g < 256; g += 5)
      for (int r = 0; r < 256; r += 5) {
        // The weights add up to 16384 = 2^14, so grays keep their value, and 8192 rounds to the
        // nearest integer.
        const int y = (9611 * g + 4897 * r + 1876 * b + 8192) >> 14;
        // U and V are b - y + 128 and r - y + 128. Colours where one leaves 0..255 are skipped,
        // since clamping loses the difference: pure blue has y = 29 and would need U = 354.
        if (y > 255 || b - y + 128 < 0 || b - y + 128 > 255 || r - y + 128 < 0 ||
            r - y + 128 > 255)
          continue;
        one.m_pData[0] = (unsigned char)b;
        one.m_pData[1] = (unsigned char)g;
        one.m_pData[2] = (unsigned char)r;
        one.BGR2YUV();
        ASSERT_EQ(one.m_pData[0], y);
        one.YUV2BGR();
        // B and R are the stored differences added back to the same y, hence exact. G has to be
        // worked out from the rounded y, hence the tolerance.
        ASSERT_EQ(one.m_pData[0], b);
        ASSERT_EQ(one.m_pData[2], r);
        ASSERT_LE(std::abs(one.m_pData[1] - g), 2) << b << "," << g << "," << r;
      }
  CBGRImage p;
  SetPixels(p, 1, 1, {255, 0, 0});
  p.BGR2YUV();
  EXPECT_EQ(Pixels(p), (std::vector<unsigned char>{29, 255, 99}));
  SetPixels(p, 1, 1, {10, 10, 250});  // u = -118, v = +122: B and G clamp to 0
  p.YUV2BGR();
  EXPECT_EQ(Pixels(p), (std::vector<unsigned char>{0, 0, 132}));
  SetPixels(p, 1, 1, {100, 128, 127});  // (-8350 >> 14) rounds toward minus infinity
  p.YUV2BGR();
  // -8350 / 16384 is about -0.5, and the shift makes it -1, so green becomes 100 + 1. Truncation
  // would leave it at 100.
  EXPECT_EQ(Pixels(p), (std::vector<unsigned char>{100, 101, 99}));
}

TEST(ChromaResampling, To422AndBack) {
  CBGRImage src;
  SetPixels(src, 3, 1, {10, 100, 200, 20, 51, 150, 30, 7, 9});
  CYUV422Image y2;
  ASSERT_TRUE(y2.YUV444ToYUV422(&src));
  ASSERT_EQ(y2.m_nWidth, 4);
  // The layout is Y, U, Y, V for each pair. Chroma is the average rounded down, (100 + 51) / 2 =
  // 75, and the odd third column is repeated to fill the second pair.
  const unsigned char expect422[8] = {10, 75, 20, 175, 30, 7, 30, 9};
  EXPECT_EQ(0, memcmp(y2.m_pData, expect422, 8));

  CBGRImage back;
  ASSERT_TRUE(y2.YUV422ToYUV444(&back));
  ASSERT_EQ(back.m_nWidth, 4);
  // pixel 0 = pair 0; pixels 1 and 2 interpolate 3:1 and 1:3; last = pair 1.
  const unsigned char expect444[12] = {10, 75, 175, 20, (3 * 75 + 7) >> 2, (3 * 175 + 9) >> 2,
                                       30, (75 + 3 * 7) >> 2, (175 + 3 * 9) >> 2, 30, 7, 9};
  // In numbers, U runs 75, 58, 24, 7 and V runs 175, 133, 50, 9, while luma is copied unchanged.
  EXPECT_EQ(0, memcmp(back.m_pData, expect444, 12));

  CYUV422Image two;
  ASSERT_TRUE(two.Create(2, 1));
  const unsigned char pair[4] = {1, 2, 3, 4};
  memcpy(two.m_pData, pair, 4);
  ASSERT_TRUE(two.YUV422ToYUV444(&back));
  // A single pair has no neighbour to blend with, so both pixels take its chroma as it is. The
  // reused target shrinks from 4 to 2 pixels.
  EXPECT_EQ(Pixels(back), (std::vector<unsigned char>{1, 2, 4, 3, 2, 4}));
  // Odd 4:2:2 widths have no layout and are refused.
  ASSERT_TRUE(two.Create(3, 1));
  EXPECT_FALSE(two.YUV422ToYUV444(&back));
}

TEST(ChromaResampling, To420CarriesRemainders) {
  CBGRImage src;
  // Two 2x2 blocks: U sums 510 and 402, V sums 4 and 6.
  SetPixels(src, 4, 2,
            {0, 127, 1, 1, 127, 1, 2, 100, 1, 3, 100, 1,
             4, 128, 1, 5, 128, 1, 6, 101, 2, 7, 101, 2});
  CYUV420Image f;
  ASSERT_TRUE(f.YUV444ToYUV420(&src));
  const unsigned char y[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(0, memcmp(f.m_pY, y, 8));
  EXPECT_EQ(f.m_pUV[0], 127);  // 510 >> 2, remainder 2
  // Without the carried 2 this would be 402 >> 2 = 100. U and V alternate in the buffer and carry
  // their remainders separately.
  EXPECT_EQ(f.m_pUV[2], 101);  // (402 + 2) >> 2
  EXPECT_EQ(f.m_pUV[1], 1);
  EXPECT_EQ(f.m_pUV[3], 1);    // (6 + 0) >> 2
  // Odd last row and column are left out.
  CBGRImage odd;
  SetPixels(odd, 3, 3, std::vector<unsigned char>(27, 50));
  ASSERT_TRUE(f.YUV444ToYUV420(&odd));
  EXPECT_EQ(f.m_nWidth, 2);
  EXPECT_EQ(f.m_nHeight, 2);
}

TEST(ChromaResampling, From420Interpolated) {
  CYUV420Image f;
  ASSERT_TRUE(f.Create(4, 4));
  for (int i = 0; i < 16; ++i) f.m_pY[i] = (unsigned char)i;
  const unsigned char uv[8] = {100, 10, 200, 20, 0, 0, 0, 0};
  memcpy(f.m_pUV, uv, 8);
  unsigned short line[8];
  f.HIntUVLine(f.m_pUV, line, 4);
  // The line holds four times the chroma value, interleaved U, V: 4 * 100, 3 * 100 + 200, 100 + 3
  // * 200, 4 * 200. Values reach 4 * 255 = 1020, which is why the line is 16 bits wide.
  const unsigned short expectLine[8] = {400, 40, 500, 50, 700, 70, 800, 80};
  EXPECT_EQ(0, memcmp(line, expectLine, sizeof line));

  CBGRImage out;
  ASSERT_TRUE(f.YUV420ToYUV444(&out, false));
  auto at = [&](int x, int y, int c) { return (int)out.m_pData[(y * 4 + x) * 3 + c]; };
  // Row 0 uses the first chroma row alone, so the line is divided by 4. Rows 1 and 2 mix both
  // chroma rows 3:1 and 1:3 and divide by 16, rounding with 8: U starts at 75 in row 1 and 25 in
  // row 2. Row 3 uses the second chroma row, which is all zero.
  const int row0[4] = {100, 125, 175, 200};
  const int row1[4] = {(3 * 400 + 8) >> 4, (3 * 500 + 8) >> 4, (3 * 700 + 8) >> 4, (3 * 800 + 8) >> 4};
  const int row2[4] = {(400 + 8) >> 4, (500 + 8) >> 4, (700 + 8) >> 4, (800 + 8) >> 4};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(at(x, 0, 1), row0[x]);
    EXPECT_EQ(at(x, 1, 1), row1[x]);
    EXPECT_EQ(at(x, 2, 1), row2[x]);
    EXPECT_EQ(at(x, 3, 1), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(at(x, y, 0), y * 4 + x);
  }
  // Two rows: both from the same (last) chroma row.
  CYUV420Image t;
  ASSERT_TRUE(t.Create(4, 2));
  memcpy(t.m_pUV, uv, 4);
  ASSERT_TRUE(t.YUV420ToYUV444(&out, false));
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(out.m_pData[x * 3 + 1], row0[x]);
    EXPECT_EQ(out.m_pData[(4 + x) * 3 + 1], row0[x]);
  }
}

TEST(ChromaResampling, ReplicatedRoundTrip) {
  CYUV420Image f;
  ASSERT_TRUE(f.Create(6, 4));
  std::mt19937 rng(3);
  for (int i = 0; i < 36; ++i) f.m_pBuffer[i] = (unsigned char)rng();
  CBGRImage full;
  // With true each chroma sample is copied to its 2 x 2 block. Going back, a block sums to 4 * c
  // with no remainder to carry, so all 36 bytes (6 * 4 * 3 / 2) must match.
  ASSERT_TRUE(f.YUV420ToYUV444(&full, true));
  // Pixel (5, 3) belongs to chroma row 1, pair 2. A chroma row is 6 bytes, so its U sits at 6 + 4.
  EXPECT_EQ(full.m_pData[(3 * 6 + 5) * 3 + 1], f.m_pUV[6 + 4]);
  CYUV420Image back;
  ASSERT_TRUE(back.YUV444ToYUV420(&full));
  EXPECT_EQ(0, memcmp(back.m_pBuffer, f.m_pBuffer, 36));
}

}  // namespace
