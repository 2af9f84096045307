/*
 * Runs the colour-filter mosaic class through its pattern tables, copying, flipping, bit-depth
 * changes, and conversion to and from colour pictures and BMP files. Each test builds a small
 * image with FillCFA or FillBGR, calls one operation and compares the raw fields with values
 * worked out by hand. Layout, Bytes and Samples turn image state into strings or lists, so that
 * one comparison covers a whole table or picture. The pattern code in m_nPattern and the tables
 * that SetupPattern derives from it are separate state: several tests assign the code alone, while
 * others need the set-up to have run first.
 */
#include "imaging/images/cfa_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "cfa_test_util.h"
#include "temp_dir.h"

namespace {

// The colour-index table as letters, rows separated by slashes.
std::string Layout(const CCFAImage& img) {
  std::string s;
  // All 4 x 4 cells are read even for a period of 2, because such patterns repeat their 2 x 2 cell
  // to fill the table. Going through the index into the letters means that a mistake in either
  // table changes the string.
  for (int r = 0; r < 4; ++r) {
    if (r) s += '/';
    for (int k = 0; k < 4; ++k) s += img.m_cColorLetters[img.m_nColorIndex[r][k]];
  }
  return s;
}

std::vector<int> Bytes(const CBGRImage& img) {
  // Reads rows as directly adjacent, three bytes per pixel with no padding at the row ends. The
  // cast to size_t comes first so that the product is not computed in int.
  return std::vector<int>(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight * 3);
}

// Colour image whose pixel (x, y) is (b, g, r) from a function.
template <class F>
void FillBGR(CBGRImage* img, int w, int h, F f) {
  // A failed assertion returns from this helper alone, and the calling test goes on.
  ASSERT_TRUE(img->Create(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int bgr[3];
      f(x, y, bgr);
      for (int c = 0; c < 3; ++c) img->m_pData[(y * w + x) * 3 + c] = (unsigned char)bgr[c];
    }
}

TEST(CFAPattern, TablesFromTheCode) {
  struct Case {
    int code;
    int colors;
    int period;
    const char* layout;
  };
  // In the 2x2 sets the low two bits of the code move the cell: bit 0 swaps its columns and bit 1
  // its rows, so BG/GR of code 0 becomes GB/RG for 1, GR/BG for 2 and RG/GB for 3. Of the 4x4
  // layouts, 17 is 16 moved one column to the left, with the first column wrapping round to the
  // end.
  const Case cases[] = {
      {0, 3, 2, "BGBG/GRGR/BGBG/GRGR"}, {1, 3, 2, "GBGB/RGRG/GBGB/RGRG"},
      {2, 3, 2, "GRGR/BGBG/GRGR/BGBG"}, {3, 3, 2, "RGRG/GBGB/RGRG/GBGB"},
      {5, 3, 2, "MCMC/YMYM/MCMC/YMYM"}, {10, 3, 2, "WRWR/BWBW/WRWR/BWBW"},
      {15, 3, 2, "RYRY/YBYB/RYRY/YBYB"},
      {16, 4, 4, "BWGW/WBWG/GWRW/WGWR"}, {17, 4, 4, "WGWB/BWGW/WRWG/GWRW"},
      {32, 4, 4, "BWGW/WRWG/GWBW/WGWR"},
  };
  for (const Case& c : cases) {
    CCFAImage img;
    img.SetupPattern(c.code);
    EXPECT_EQ(img.m_nColors, c.colors) << c.code;
    EXPECT_EQ(img.m_nPatternPeriod, c.period) << c.code;
    EXPECT_EQ(Layout(img), c.layout) << c.code;
  }

  // Code 2 as indices: G R over B G.
  CCFAImage img;
  img.SetupPattern(2);
  // The letter strings cannot show which index a colour has; this comparison fixes blue as 0,
  // green as 1 and red as 2.
  const int expect[4][4] = {{1, 2, 1, 2}, {0, 1, 0, 1}, {1, 2, 1, 2}, {0, 1, 0, 1}};
  EXPECT_EQ(std::memcmp(img.m_nColorIndex, expect, sizeof(expect)), 0);
}

TEST(CFAPattern, ColourMatricesOfEachSet) {
  struct Case {
    int code;
    int bgr2sensor[3][3];
    int sensor2bgr[3][4];
  };
  // Matrix entries are fixed point with 1024 as one, and each row sums to 1024, so a gray input
  // stays the same gray both ways. For code 6 the sensor values are (B+G)/2, (B+R)/2 and (G+R)/2;
  // the first plus the second minus the third gives back B, hence the row 1024, 1024, -1024.
  const Case cases[] = {
      {1, {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}}, {{1024, 0, 0, 0}, {0, 1024, 0, 0}, {0, 0, 1024, 0}}},
      {6,
       {{512, 512, 0}, {512, 0, 512}, {0, 512, 512}},
       {{1024, 1024, -1024, 0}, {1024, -1024, 1024, 0}, {-1024, 1024, 1024, 0}}},
      {8,
       {{1024, 0, 0}, {341, 342, 341}, {0, 0, 1024}},
       {{1024, 0, 0, 0}, {-1021, 3066, -1021, 0}, {0, 0, 1024, 0}}},
      {13,
       {{1024, 0, 0}, {0, 512, 512}, {0, 0, 1024}},
       {{1024, 0, 0, 0}, {0, 2048, -1024, 0}, {0, 0, 1024, 0}}},
  };
  for (const Case& c : cases) {
    CCFAImage img;
    img.m_nBGR2Sensor[3][0] = 77;  // the fourth row is not part of a 2x2 set
    img.m_cColorLetters[3] = 'Q';
    img.SetupPattern(c.code);
    // The table stores three weights per sensor colour, so nine values cover the first three rows
    // and stop just before the marker in row 3.
    EXPECT_EQ(std::memcmp(img.m_nBGR2Sensor, c.bgr2sensor, sizeof(c.bgr2sensor)), 0) << c.code;
    EXPECT_EQ(std::memcmp(img.m_nSensor2BGR, c.sensor2bgr, sizeof(c.sensor2bgr)), 0) << c.code;
    EXPECT_EQ(img.m_nBGR2Sensor[3][0], 77);
    EXPECT_EQ(img.m_cColorLetters[3], 'Q');
  }
  CCFAImage four;
  four.SetupPattern(40);
  EXPECT_EQ(std::string(four.m_cColorLetters, 4), "BGRW");
  EXPECT_EQ(four.m_nBGR2Sensor[3][0] + four.m_nBGR2Sensor[3][1] + four.m_nBGR2Sensor[3][2], 1024);
}

TEST(CFACopy, CopiesMetadataAndSetsUpTheSourceCode) {
  CCFAImage src;
  FillCFA(&src, 3, 2, {1, 2, 3, 4, 5, 4095});
  src.m_nBitDepth = 12;
  src.m_nWhiteLevel = 4000;
  src.m_nBlackLevel = 64;
  src.m_nPattern = 2;
  src.m_nColors = 4;  // overrides the set-up's count
  src.m_nCameraGain = 3;
  src.m_nWBGain[2] = 1900;
  src.m_nCamMatrix[8] = -5;
  src.m_nReserved = 8;
  src.m_nFlip = 2;
  src.m_fISO = 800.0f;
  src.m_fShutter = 0.25f;
  src.m_fAperture = 1.8f;
  src.m_fFocalLength = 4.5f;
  src.m_nLeftMargin = 1;
  src.m_nTopMargin = 2;
  src.m_nVisibleWidth = 3;
  src.m_nVisibleHeight = 4;
  std::memset(src.m_szMake, 'M', sizeof(src.m_szMake));  // not terminated
  std::strcpy(src.m_szModel, "model");

  CCFAImage dst;
  ASSERT_TRUE(dst.Copy(&src));
  EXPECT_EQ(Samples(dst), Samples(src));
  EXPECT_EQ(dst.m_nBitDepth, 12);
  EXPECT_EQ(dst.m_nWhiteLevel, 4000);
  EXPECT_EQ(dst.m_nBlackLevel, 64);
  EXPECT_EQ(dst.m_nPattern, 2);
  // Set-up for code 2 gives 3 colours, so a 4 here means that the source's count is stored after
  // the set-up has run.
  EXPECT_EQ(dst.m_nColors, 4);
  EXPECT_EQ(dst.m_nPatternPeriod, 2);
  // SetupPattern was not called on the source, so this layout has to be built from the copied code
  // rather than copied from the source's tables.
  EXPECT_EQ(Layout(dst), "GRGR/BGBG/GRGR/BGBG");
  EXPECT_EQ(dst.m_nCameraGain, 3);
  EXPECT_EQ(dst.m_nWBGain[2], 1900);
  EXPECT_EQ(dst.m_nCamMatrix[8], -5);
  EXPECT_EQ(dst.m_nReserved, 8);
  EXPECT_EQ(dst.m_nFlip, 2);
  EXPECT_EQ(dst.m_fISO, 800.0f);
  EXPECT_EQ(dst.m_fShutter, 0.25f);
  EXPECT_EQ(dst.m_fAperture, 1.8f);
  EXPECT_EQ(dst.m_fFocalLength, 4.5f);
  EXPECT_EQ(dst.m_nLeftMargin + dst.m_nTopMargin + dst.m_nVisibleWidth + dst.m_nVisibleHeight, 10);
  // The source name fills its array without a terminator; the copy has to end in one, which leaves
  // 63 letters.
  EXPECT_EQ(std::string(dst.m_szMake), std::string(63, 'M'));
  EXPECT_STREQ(dst.m_szModel, "model");

  // A code of 48 or more sets nothing up: the tables stay as they were.
  CCFAImage other;
  other.SetupPattern(0);
  src.m_nPattern = 50;
  ASSERT_TRUE(other.Copy(&src));
  // The code is copied even when it sets nothing up, so afterwards m_nPattern says 50 while the
  // tables still describe code 0.
  EXPECT_EQ(other.m_nPattern, 50);
  EXPECT_EQ(other.m_nPatternPeriod, 2);
  EXPECT_EQ(Layout(other), "BGBG/GRGR/BGBG/GRGR");
  EXPECT_EQ(Samples(other), Samples(src));
}

TEST(CFAFlip, MirrorsSamplesAndTogglesCodeOrFlipBits) {
  CCFAImage img;
  FillCFA(&img, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  img.m_nPattern = 0;
  img.HFlip();
  EXPECT_EQ(Samples(img), (std::vector<int>{3, 2, 1, 6, 5, 4, 9, 8, 7}));
  // A horizontal flip toggles bit 0 of the code and a vertical one bit 1, so 0 becomes 1 and then
  // 3.
  EXPECT_EQ(img.m_nPattern, 1);
  img.VFlip();
  EXPECT_EQ(Samples(img), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(img.m_nPattern, 3);

  // For a 4x4 code such as 20 the code stays as it is, and the flips are recorded in m_nFlip with
  // the same two bits.
  img.m_nPattern = 20;
  img.m_nFlip = 0;
  img.HFlip();
  EXPECT_EQ(img.m_nFlip, 1);
  img.VFlip();
  EXPECT_EQ(img.m_nFlip, 3);
  EXPECT_EQ(img.m_nPattern, 20);
  // These two flips undo the two above, which brings back the original order.
  EXPECT_EQ(Samples(img), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(CFANormalize, RoundsDownAndFillsUp) {
  struct Case {
    int from, to;
    std::vector<int> in, out;
    int blackIn, blackOut, whiteOut;
  };
  // Going down adds half a step, shifts and clamps: from 12 to 10 bits, 2 gives (2 + 2) >> 2 = 1,
  // and 4095 gives 1024, cut to 1023. Going up shifts left and fills the new low bits with ones:
  // from 10 to 12 bits, 512 gives 2048 + 3 = 2051. The black level follows the same rule, so 16
  // becomes 67.
  const Case cases[] = {
      {12, 10, {4095, 2, 1, 4093}, {1023, 1, 0, 1023}, 64, 16, 1023},
      {10, 12, {1023, 0, 1, 512}, {4095, 3, 7, 2051}, 16, 67, 4095},
      {16, 8, {65535, 127, 128}, {255, 0, 1}, 4096, 16, 255},
      {10, 10, {1023, 5}, {1023, 5}, 16, 16, 777},
  };
  for (const Case& c : cases) {
    CCFAImage img;
    FillCFA(&img, (int)c.in.size(), 1, c.in);
    img.m_nBitDepth = c.from;
    img.m_nBlackLevel = c.blackIn;
    // An unlikely white level shows whether it was rewritten: a change of depth sets it to the new
    // full scale, while equal depths leave 777 alone.
    img.m_nWhiteLevel = 777;
    img.Normalize(c.to);
    EXPECT_EQ(Samples(img), c.out) << c.from << "->" << c.to;
    EXPECT_EQ(img.m_nBlackLevel, c.blackOut) << c.from << "->" << c.to;
    EXPECT_EQ(img.m_nWhiteLevel, c.whiteOut) << c.from << "->" << c.to;
    EXPECT_EQ(img.m_nBitDepth, c.to);
  }

  // Depths that 16-bit samples cannot take change nothing.
  for (int bits : {0, -3, 17, 40}) {
    CCFAImage img;
    FillCFA(&img, 2, 1, {100, 200});
    img.m_nBitDepth = 12;
    img.m_nBlackLevel = 64;
    img.Normalize(bits);
    EXPECT_EQ(Samples(img), (std::vector<int>{100, 200})) << bits;
    EXPECT_EQ(img.m_nBitDepth, 12) << bits;
    EXPECT_EQ(img.m_nBlackLevel, 64) << bits;
  }
}

TEST(CFAFromColour, MosaicOfAColourImage) {
  CBGRImage bgr;
  FillBGR(&bgr, 10, 7, [](int x, int y, int* p) {
    p[0] = x * 10 + y;        // blue
    p[1] = 100 + x + y * 10;  // green
    p[2] = 200 + x + y;       // red
  });
  CCFAImage img;
  img.m_nPattern = 9;
  ASSERT_TRUE(img.GetCFADataFromImage(&bgr, 12));
  // Both sides are cut down to a multiple of four, 10 x 7 to 8 x 4. The source rows keep their
  // stride of 10, which the lookup below has to use.
  EXPECT_EQ(img.m_nWidth, 8);
  EXPECT_EQ(img.m_nHeight, 4);
  EXPECT_EQ(img.m_nBitDepth, 12);
  EXPECT_EQ(img.m_nWhiteLevel, 4095);
  EXPECT_EQ(img.m_nBlackLevel, 64);
  EXPECT_EQ(img.m_nColors, 3);
  EXPECT_EQ(img.m_nPattern, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      int channel = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
      int byte = bgr.m_pData[(y * 10 + x) * 3 + channel];
      // Widening fills the four new low bits with ones, so that 255 reaches the full 4095; a byte
      // of 100 becomes 1600 + 15 = 1615.
      EXPECT_EQ(img.m_pData[y * 8 + x], (byte << 4) | 15) << x << "," << y;
    }

  // Three rows give an empty mosaic; depths without a widening shift fail.
  CBGRImage small;
  FillBGR(&small, 8, 3, [](int, int, int* p) { p[0] = p[1] = p[2] = 1; });
  ASSERT_TRUE(img.GetCFADataFromImage(&small, 10));
  // The call succeeds although no rows remain, so success does not promise any samples.
  EXPECT_EQ(img.m_nWidth * img.m_nHeight, 0);
  EXPECT_FALSE(img.GetCFADataFromImage(&bgr, 7));
  EXPECT_FALSE(img.GetCFADataFromImage(&bgr, 17));
}

TEST(CFAToColour, GrayAndTilePictures) {
  CCFAImage img;
  FillCFA(&img, 4, 1, {16, 4079, 4080, 65535});
  img.m_nBitDepth = 12;
  // The returned picture belongs to the caller, who deletes it.
  CBGRImage* gray = img.GetBMPFromCFAData(true);
  ASSERT_NE(gray, nullptr);
  // The 12-bit samples are shifted right by 4 without rounding: 4079 gives 254, where rounding
  // would give 255. A sample beyond 12 bits, such as 65535, is clamped to 255.
  EXPECT_EQ(Bytes(*gray), (std::vector<int>{1, 1, 1, 254, 254, 254, 255, 255, 255, 255, 255, 255}));
  delete gray;

  // Tiles of an 8-bit B,G / G,R mosaic: each output pixel gets (blue, green
  // of its row, red).
  FillCFA(&img, 4, 2, {10, 20, 11, 21, 30, 40, 31, 41});
  img.m_nBitDepth = 8;
  img.m_nPattern = 0;
  CBGRImage* bgr = img.GetBMPFromCFAData(false);
  ASSERT_NE(bgr, nullptr);
  EXPECT_EQ(Bytes(*bgr), (std::vector<int>{10, 20, 40, 10, 20, 40, 11, 21, 41, 11, 21, 41,  //
                                           10, 30, 40, 10, 30, 40, 11, 31, 41, 11, 31, 41}));
  delete bgr;

  // Code 3 (R,G / G,B): blue is the bottom-right sample, red the top-left.
  img.m_nPattern = 3;
  bgr = img.GetBMPFromCFAData(false);
  ASSERT_NE(bgr, nullptr);
  EXPECT_EQ(std::vector<int>(bgr->m_pData, bgr->m_pData + 3), (std::vector<int>{40, 20, 10}));
  // Byte 12 starts the second row of the 4-pixel-wide picture; within a tile only green differs
  // between the rows.
  EXPECT_EQ(std::vector<int>(bgr->m_pData + 12, bgr->m_pData + 15), (std::vector<int>{40, 30, 10}));
  delete bgr;
}

TEST(CFAToColour, OddSizedMosaicStaysInsideTheImage) {
  // 3 x 3: the last column and row have no partner; they stand in for it.
  CCFAImage img;
  FillCFA(&img, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  img.m_nBitDepth = 8;
  img.m_nPattern = 0;
  CBGRImage* bgr = img.GetBMPFromCFAData(false);
  ASSERT_NE(bgr, nullptr);
  // Tile (0,0): B 1, G 2 / 4, R 5. Tile (2,0): B 3, G 3 / 6, R 6.
  // Tile (0,2): B 7, G 8, R 8. Tile (2,2): everything 9.
  EXPECT_EQ(Bytes(*bgr), (std::vector<int>{1, 2, 5, 1, 2, 5, 3, 3, 6,  //
                                           1, 4, 5, 1, 4, 5, 3, 6, 6,  //
                                           7, 8, 8, 7, 8, 8, 9, 9, 9}));
  delete bgr;

  // A single column and a single row.
  FillCFA(&img, 1, 3, {50, 60, 70});
  bgr = img.GetBMPFromCFAData(false);
  ASSERT_NE(bgr, nullptr);
  // With no right neighbour, 50 serves as both blue and the green of its row, and 60 below it as
  // both green and red. The last row has no partner at all, so 70 fills all three channels.
  EXPECT_EQ(Bytes(*bgr), (std::vector<int>{50, 50, 60, 50, 60, 60, 70, 70, 70}));
  delete bgr;
}

TEST(CFABMPFiles, SaveAndLoadRoundTrip) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Constant colour per 2x2 tile survives mosaic -> picture -> mosaic.
  CBGRImage bgr;
  // The sides are multiples of four, so nothing is cropped, and 8 bits add no low bits. Each
  // tile's blue, green and red are sampled from different pixels, so only a constant tile comes
  // back unchanged.
  FillBGR(&bgr, 8, 4, [](int x, int y, int* p) {
    p[0] = 10 + (x / 2) * 40 + y / 2;
    p[1] = 30 + (x / 2) * 20 + (y / 2) * 3;
    p[2] = 200 - (x / 2) * 30;
  });
  CCFAImage a, b;
  ASSERT_TRUE(a.GetCFADataFromImage(&bgr, 8));
  char* path = dir.File("mosaic.bmp");
  ASSERT_TRUE(a.SaveToBMPFile(path, false));
  CBGRImage back;
  ASSERT_TRUE(back.LoadBitmapFile(path));
  EXPECT_EQ(Bytes(back), Bytes(bgr));
  ASSERT_TRUE(b.LoadFromBMPFile(path, 8));
  EXPECT_EQ(Samples(b), Samples(a));

  EXPECT_FALSE(b.LoadFromBMPFile(dir.File("none.bmp"), 8));
  EXPECT_FALSE(a.SaveToBMPFile(dir.File("no/such/dir.bmp"), true));
}

TEST(CFASimulate, MosaicOfTheCurrentPattern) {
  CBGRImage bgr;
  FillBGR(&bgr, 9, 5, [](int x, int y, int* p) {
    p[0] = x * 20;
    p[1] = 50 + y * 30;
    p[2] = 255 - x * 10;
  });

  // Never set up: no period to step the pattern with; nothing is touched.
  CCFAImage img;
  FillCFA(&img, 2, 1, {7, 8});
  img.m_nBitDepth = 11;
  EXPECT_FALSE(img.SimulateFromColorBMPImage(&bgr, 12));
  EXPECT_EQ(Samples(img), (std::vector<int>{7, 8}));
  EXPECT_EQ(img.m_nBitDepth, 11);

  // One code of period 2 and one of period 4, to cover both ways of stepping through the pattern.
  for (int code : {1, 16}) {
    img.SetupPattern(code);
    ASSERT_TRUE(img.SimulateFromColorBMPImage(&bgr, 12));
    EXPECT_EQ(img.m_nWidth, 8);
    EXPECT_EQ(img.m_nHeight, 4);
    EXPECT_EQ(img.m_nWhiteLevel, 4095);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const unsigned char* p = bgr.m_pData + (y * 9 + x) * 3;
        long long b = (p[0] << 4) | 15, g = (p[1] << 4) | 15, r = (p[2] << 4) | 15;
        long long expect;
        switch (img.m_cColorLetters[img.m_nColorIndex[y % 4][x % 4]]) {
          case 'B': expect = b; break;
          case 'G': expect = g; break;
          case 'R': expect = r; break;
          // White is the weighted mean of the widened values, with 512 added to round. Pixel (1,
          // 0) has bytes 20, 50, 245, widened to 335, 815, 3935; the weighted sum is 1734800, and
          // the result 1694.
          default: expect = (341 * b + 342 * g + 341 * r + 512) >> 10; break;
        }
        EXPECT_EQ(img.m_pData[y * 8 + x], expect) << code << ":" << x << "," << y;
      }
  }

  // At 8 bits and below the bytes are not widened.
  img.SetupPattern(0);
  ASSERT_TRUE(img.SimulateFromColorBMPImage(&bgr, 8));
  EXPECT_EQ(img.m_pData[0], 0);      // blue of (0, 0)
  EXPECT_EQ(img.m_pData[1], 50);     // green of (1, 0)
  EXPECT_EQ(img.m_pData[9], 245);    // red of (1, 1)
  EXPECT_FALSE(img.SimulateFromColorBMPImage(&bgr, 0));
}

TEST(CFAPreview, AveragesEachColourOverFourByFourBlocks) {
  CCFAImage img;
  img.SetupPattern(0);
  std::vector<int> s(40 * 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // Blue sites 100 + x, green 500, red 900 + y.
      int c = img.m_nColorIndex[y & 3][x & 3];
      s[y * 40 + x] = c == 0 ? 100 + x : (c == 1 ? 500 : 900 + y);
    }
  // The samples were chosen from the tables, so sizing the image here must leave the pattern
  // set-up intact.
  FillCFA(&img, 40, 40, s);
  img.m_nWhiteLevel = 1000;
  img.m_nBlackLevel = 16;
  CMultiChannelImage out;
  ASSERT_TRUE(img.Preview(&out));
  // Forty samples hold ten blocks a side, but the output is cut to eight, so the last 8 rows and
  // columns do not contribute.
  EXPECT_EQ(out.m_nWidth, 8);
  EXPECT_EQ(out.m_nHeight, 8);
  EXPECT_EQ(out.m_nChannels, 4);
  EXPECT_EQ(out.m_nMaxLevel, 1000);
  EXPECT_EQ(out.m_nBlackLevel, 16);
  for (int oy = 0; oy < 8; ++oy)
    for (int ox = 0; ox < 8; ++ox) {
      const short* p = out.m_pData + (oy * 8 + ox) * 4;
      // Blue columns 4 ox and 4 ox + 2; red rows 4 oy + 1 and 4 oy + 3.
      EXPECT_EQ(p[0], 100 + 4 * ox + 1);
      EXPECT_EQ(p[1], 500);
      EXPECT_EQ(p[2], std::min(1000, 900 + 4 * oy + 2));
      // The output has four channels even for a three-colour pattern, and the unused one is 0.
      EXPECT_EQ(p[3], 0);
    }

  // Without a set-up every cell counts as colour 0: the block mean.
  CCFAImage plain;
  FillCFA(&plain, 16, 16, std::vector<int>(256, 40));
  plain.m_nWhiteLevel = 1023;
  ASSERT_TRUE(plain.Preview(&out));
  // Colours 1 to 3 have no samples in the block, so their means must come out as 0 instead of
  // dividing by a zero count.
  EXPECT_EQ(std::vector<int>(out.m_pData, out.m_pData + 4), (std::vector<int>{40, 0, 0, 0}));
}

}  // namespace
