// The wavelet pyramid: 8x8-block transforms (16-bit and 32-bit), level and
// detail images against an independent address formula, YUVH conversions,
// and the 2x / 4x enlargements, with the parallel drivers at several teams.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "denoise/multiframe/wavelet_pyramid.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

CWaveletPyramid wp;

template <class Img>
std::vector<int> Samples(const Img& m) {
  return std::vector<int>(m.m_pData, m.m_pData + (size_t)m.m_nWidth * m.m_nHeight * m.m_nChannels);
}

// Coefficient (r, s) of channel c of block (bx, by), written out from the
// layout rather than through the library.
template <class Img>
int Coef(const Img& b, int bx, int by, int c, int r, int s) {
  const int bw = b.m_nWidth / 8, n = b.m_nChannels;
  return b.m_pData[((by * bw + bx) * n + c) * 64 + 8 * r + s];
}

template <class Img>
void Fill(Img& m, int w, int h, int c, uint64_t seed, int lo, int hi, int mult = 1) {
  fixtures::Rng rng(seed);
  ASSERT_TRUE(m.SetSize(w, h, c));
  for (int i = 0; i < w * h * c; ++i) m.m_pData[i] = rng.Int(lo, hi) * mult;
}

TEST(Wavelet, ConstantTilesAndNegativeRounding) {
  struct Case {
    int v, back16, back32;
  };
  // 8v at DC; the roundings give non-negative values back, not negative ones.
  for (const Case& c : {Case{37, 37, 37}, Case{0, 0, 0}, Case{-1, 0, 0}, Case{-7, -6, -6},
                        Case{-5, -4, -4}}) {
    short t16[64];
    int t32[64];
    for (int i = 0; i < 64; ++i) t16[i] = (short)c.v, t32[i] = c.v;
    wp.fWT8x8(t16);
    wp.fWT8x8(t32);
    EXPECT_EQ(t16[0], 8 * c.v);
    EXPECT_EQ(t32[0], 8 * c.v);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(t16[i], 0);
    wp.iWT8x8_Level2(t16), wp.iWT8x8_Level1(t16), wp.iWT8x8_Level0(t16);
    wp.iWT8x8_Level2(t32), wp.iWT8x8_Level1(t32), wp.iWT8x8_Level0(t32);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(t16[i], c.back16) << c.v;
      ASSERT_EQ(t32[i], c.back32) << c.v;
    }
  }
}

TEST(Wavelet, InverseStepsHalveDifferently) {
  struct Case {
    int level, dc;       // inverse step run and the value at element 0
    int out16, out32;    // resulting four corner samples
  };
  const Case cases[] = {{0, -4, -2, -1}, {1, -4, -1, -1}, {0, -2, -1, 0},
                        {2, -2, 0, 0},   {0, 5, 3, 3},    {1, -3, -1, -1}};
  for (const Case& c : cases) {
    short t16[64] = {};
    int t32[64] = {};
    t16[0] = (short)c.dc;
    t32[0] = c.dc;
    if (c.level == 0) wp.iWT8x8_Level0(t16), wp.iWT8x8_Level0(t32);
    if (c.level == 1) wp.iWT8x8_Level1(t16), wp.iWT8x8_Level1(t32);
    if (c.level == 2) wp.iWT8x8_Level2(t16), wp.iWT8x8_Level2(t32);
    for (int e : {0, 1, 8, 9}) {
      EXPECT_EQ(t16[e], c.out16) << c.level << " " << c.dc;
      EXPECT_EQ(t32[e], c.out32) << c.level << " " << c.dc;
    }
  }
}

TEST(Wavelet, TileCoefficientPositions) {
  // Rows 0, 1, ..., 7: every finest left-minus-right detail is -1.
  short ramp[64];
  for (int i = 0; i < 64; ++i) ramp[i] = (short)(i % 8);
  wp.fWT8x8(ramp);
  for (int r = 0; r < 8; ++r)
    for (int s = 0; s < 8; ++s) {
      if (r < 4 && s >= 4) EXPECT_EQ(ramp[8 * r + s], -1);
      if (r >= 4) EXPECT_EQ(ramp[8 * r + s], 0);
    }
  // Quadrants 10, 20 / 30, 40 reach the coarsest step as 40, 80 / 120, 160.
  int q[64];
  for (int r = 0; r < 8; ++r)
    for (int s = 0; s < 8; ++s) q[8 * r + s] = (r < 4 ? 10 : 30) + (s < 4 ? 0 : 10);
  wp.fWT8x8(q);
  EXPECT_EQ(q[0], 200);
  EXPECT_EQ(q[1], -40);
  EXPECT_EQ(q[8], -80);
  EXPECT_EQ(q[9], 0);
  // The coarsest inverse of 50, -10 / -20, 0.
  int c[64] = {};
  c[0] = 50, c[1] = -10, c[8] = -20;
  wp.iWT8x8_Level2(c);
  EXPECT_EQ((std::vector<int>{c[0], c[1], c[8], c[9]}), (std::vector<int>{10, 20, 30, 40}));
}

// Forward then the three inverse steps restore samples that are multiples
// of 8 in 0..504, over odd sizes and 1 to 6 channels; the level images carry
// the scaled levels and the block layout matches the address formula.
TEST(Wavelet, RoundTripOfMultiplesOfEight) {
  fuse::ScopedTeamSize team(2);  // many tiny regions
  fixtures::Rng rng(41);
  for (int trial = 0; trial < 12; ++trial) {
    const int w = rng.Int(1, 45), h = rng.Int(1, 37), c = 1 + trial % 6;
    CMultiChannelImage src, block, back, level;
    Fill(src, w, h, c, 100 + trial, 0, 63, 8);
    src.m_nMaxLevel = 511;
    const int n = trial % 3 == 0 ? 0 : c;  // 0 means all channels
    ASSERT_TRUE(wp.FWTYUVHImage(&src, &block, n));
    const int PW = (w + 7) / 8 * 8, PH = (h + 7) / 8 * 8;
    ASSERT_EQ(block.m_nWidth, PW);
    ASSERT_EQ(block.m_nHeight, PH);
    ASSERT_EQ(block.m_nChannels, c);
    ASSERT_TRUE(wp.ExtractYUVHImage_Level3(&block, &level));
    EXPECT_EQ(level.m_nMaxLevel, 511 << 3);
    for (int by = 0; by < PH / 8; ++by)
      for (int bx = 0; bx < PW / 8; ++bx)
        for (int k = 0; k < c; ++k)
          ASSERT_EQ(level.m_pData[(by * (PW / 8) + bx) * c + k], Coef(block, bx, by, k, 0, 0));
    wp.ReplaceYUVHImage_Level3(&block, &level);
    wp.IWTBlockImage_Level2(&block);
    ASSERT_TRUE(wp.ExtractYUVHImage_Level2(&block, &level));
    wp.ReplaceYUVHImage_Level2(&block, &level);
    wp.IWTBlockImage_Level1(&block);
    ASSERT_TRUE(wp.ExtractYUVHImage_Level1(&block, &level));
    for (int y = 0; y < PH / 2; ++y)
      for (int x = 0; x < PW / 2; ++x)
        ASSERT_EQ(level.m_pData[(y * (PW / 2) + x) * c + c - 1],
                  Coef(block, x / 4, y / 4, c - 1, y % 4, x % 4));
    wp.ReplaceYUVHImage_Level1(&block, &level);
    ASSERT_TRUE(back.SetSize(w, h, c));
    wp.IWTBlockImage_Level0(&block, &back);
    EXPECT_EQ(Samples(back), Samples(src)) << w << "x" << h << "x" << c;
  }
}

TEST(Wavelet, EdgesAreReplicatedAndDroppedAgain) {
  // 13 x 10: the padding repeats column 12 and row 9 (seen after a full
  // inverse into a 16 x 16 image).
  CMultiChannelImage src, block, full, cut;
  Fill(src, 13, 10, 1, 5, 0, 63, 8);
  ASSERT_TRUE(wp.FWTYUVHImage(&src, &block, 1));
  CMultiChannelImage copy;
  ASSERT_TRUE(copy.Copy(&block));
  ASSERT_TRUE(full.SetSize(16, 16, 1));
  wp.IWTBlockImage_Level2(&block), wp.IWTBlockImage_Level1(&block);
  wp.IWTBlockImage_Level0(&block, &full);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(full.m_pData[y * 16 + x],
                src.m_pData[std::min(y, 9) * 13 + std::min(x, 12)]) << x << "," << y;
  // Into a smaller destination only its own size is written.
  ASSERT_TRUE(cut.SetSize(5, 3, 1));
  for (int i = 0; i < 15; ++i) cut.m_pData[i] = 0;
  wp.IWTBlockImage_Level2(&copy), wp.IWTBlockImage_Level1(&copy);
  wp.IWTBlockImage_Level0(&copy, &cut);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(cut.m_pData[y * 5 + x], src.m_pData[y * 13 + x]);
  // No rows: an empty block image, nothing to invert or cut.
  CMultiChannelImage none, lv;
  ASSERT_TRUE(none.SetSize(9, 0, 2));
  ASSERT_TRUE(wp.FWTYUVHImage(&none, &block, 0));
  EXPECT_EQ(block.m_nHeight, 0);
  wp.IWTBlockImage_Level2(&block);
  EXPECT_TRUE(wp.ExtractYUVHImage_Level1(&block, &lv));
  EXPECT_EQ(lv.m_nHeight, 0);
}

TEST(Wavelet, DetailImagesAndByteLevels) {
  CMultiChannelImage src, block, h, lv;
  Fill(src, 16, 24, 3, 9, -200, 200);
  ASSERT_TRUE(wp.FWTYUVHImage(&src, &block, 0));
  CMultiChannelImage before;
  ASSERT_TRUE(before.Copy(&block));
  // Level n, side s0: (r, s0 + s), (s0 + r, s), (s0 + r, s0 + s) of channel k.
  for (int level = 1; level <= 3; ++level) {
    const int s0 = 8 >> level;
    for (int k = 0; k < 3; ++k) {
      bool ok = level == 3 ? wp.ExtractHCoefImage_Level3(&block, &h, k)
                : level == 2 ? wp.ExtractHCoefImage_Level2(&block, &h, k)
                             : wp.ExtractHCoefImage_Level1(&block, &h, k);
      ASSERT_TRUE(ok);
      ASSERT_EQ(h.m_nChannels, 3);
      ASSERT_EQ(h.m_nWidth, 2 * s0);
      for (int y = 0; y < h.m_nHeight; ++y)
        for (int x = 0; x < h.m_nWidth; ++x) {
          const short* p = h.m_pData + (y * h.m_nWidth + x) * 3;
          int bx = x / s0, by = y / s0, r = y % s0, s = x % s0;
          ASSERT_EQ(p[0], Coef(block, bx, by, k, r, s0 + s));
          ASSERT_EQ(p[1], Coef(block, bx, by, k, s0 + r, s));
          ASSERT_EQ(p[2], Coef(block, bx, by, k, s0 + r, s0 + s));
        }
      for (int i = 0; i < h.m_nWidth * h.m_nHeight * 3; ++i) h.m_pData[i] = (short)(i - 7);
      if (level == 3) wp.ReplaceHCoefImage_Level3(&block, &h, k);
      if (level == 2) wp.ReplaceHCoefImage_Level2(&block, &h, k);
      if (level == 1) wp.ReplaceHCoefImage_Level1(&block, &h, k);
      CMultiChannelImage again;
      level == 3 ? wp.ExtractHCoefImage_Level3(&block, &again, k)
      : level == 2 ? wp.ExtractHCoefImage_Level2(&block, &again, k)
                   : wp.ExtractHCoefImage_Level1(&block, &again, k);
      EXPECT_EQ(Samples(again), Samples(h));
    }
  }
  // Extract then replace of the low bands leaves every coefficient as it was.
  ASSERT_TRUE(before.Copy(&block));
  ASSERT_TRUE(wp.ExtractYUVHImage_Level2(&block, &lv));
  wp.ReplaceYUVHImage_Level2(&block, &lv);
  ASSERT_TRUE(wp.ExtractYUVHImage_Level1(&block, &lv));
  wp.ReplaceYUVHImage_Level1(&block, &lv);
  EXPECT_EQ(Samples(block), Samples(before));

  // Byte levels keep the low 8 bits of coefficient >> shift.
  CMultiChannelImage one;
  ASSERT_TRUE(one.SetSize(16, 8, 1));
  for (int i = 0; i < 128; ++i) one.m_pData[i] = (short)(i % 16 < 8 ? 255 : 256);
  ASSERT_TRUE(wp.FWTYUVHImage(&one, &block, 1));
  CGrayImage bytes;
  ASSERT_TRUE(wp.ExtractYImage_Level3(&block, &bytes, 3));
  EXPECT_EQ(Samples(bytes), (std::vector<int>{255, 0}));  // 2040 and 2048
  bytes.m_pData[0] = 7;
  wp.ReplaceYImage_Level3(&block, &bytes, 3);
  EXPECT_EQ(Coef(block, 0, 0, 0, 0, 0), 56);
}

TEST(Wavelet, ChromaPlaneAndYuvhConversions) {
  // Chroma: 128 becomes 0; the byte gather limits 300 and -300.
  CYUV420Image frame;
  ASSERT_TRUE(frame.Create(18, 6));
  fixtures::Rng rng(2);
  for (int i = 0; i < 18 * 6; ++i) frame.m_pY[i] = (unsigned char)rng.Int(0, 255);
  // Chroma at 128 + 4k: the doubled samples are non-negative multiples of 8,
  // which the block steps carry without loss.
  for (int i = 0; i < 18 * 3; ++i) frame.m_pUV[i] = (unsigned char)(128 + 4 * rng.Int(0, 31));
  frame.m_pUV[0] = 128;
  CMultiChannelImage uvBlock, uv;
  ASSERT_TRUE(wp.FWTUVImage(&frame, &uvBlock));
  EXPECT_EQ(uvBlock.m_nWidth, 16);
  EXPECT_EQ(uvBlock.m_nHeight, 8);
  EXPECT_EQ(uvBlock.m_nMaxLevel, 255);
  CMultiChannelImage copy;
  ASSERT_TRUE(copy.Copy(&uvBlock));
  wp.IWTBlockImage_Level2(&uvBlock), wp.IWTBlockImage_Level1(&uvBlock);
  ASSERT_TRUE(wp.IWTBlockUVImage_Level0(&uvBlock, &uv, 9, 3));
  for (int i = 0; i < 9 * 3 * 2; ++i)
    ASSERT_EQ(uv.m_pData[i], 2 * (frame.m_pUV[i] - 128)) << i;
  short line[128] = {};
  line[0] = 300, line[64] = -300, line[1] = 254, line[65] = -256;
  unsigned char bytes[4];
  wp.Block2UVLine(line, bytes, 2);
  EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
            (std::vector<int>{255, 0, 255, 0}));
  CYUV420Image back;
  ASSERT_TRUE(back.Copy(&frame));
  wp.IWTBlockImage_Level2(&copy), wp.IWTBlockImage_Level1(&copy);
  ASSERT_TRUE(wp.IWTBlockUVImage_Level0(&copy, &back));
  EXPECT_EQ(std::vector<int>(back.m_pUV, back.m_pUV + 54),
            std::vector<int>(frame.m_pUV, frame.m_pUV + 54));

  // YUVH: a cell 10, 20 / 30, 41 and a gray 100 cell; chroma round trips.
  CYUV420Image f;
  ASSERT_TRUE(f.Create(4, 2));
  const unsigned char y[8] = {10, 20, 100, 100, 30, 41, 100, 100};
  for (int i = 0; i < 8; ++i) f.m_pY[i] = y[i];
  const unsigned char c[4] = {128, 128, 0, 255};
  for (int i = 0; i < 4; ++i) f.m_pUV[i] = c[i];
  CMultiChannelImage yuv, h, six;
  ASSERT_TRUE(wp.YUV420ToYUVHImage(&f, &yuv, &h));
  EXPECT_EQ(Samples(yuv), (std::vector<int>{50, 0, 0, 200, -256, 254}));
  EXPECT_EQ(Samples(h), (std::vector<int>{-20, -10, 0, 0, 0, 0}));
  EXPECT_EQ(yuv.m_nMaxLevel, 511);
  ASSERT_TRUE(wp.YUV420ToYUVHImage(&f, &six));
  EXPECT_EQ(Samples(six), (std::vector<int>{50, 0, 0, -20, -10, 0, 200, -256, 254, 0, 0, 0}));
  const std::vector<int> merged = {10, 20, 100, 100, 30, 40, 100, 100, 128, 128, 0, 255};
  for (int form = 0; form < 2; ++form) {
    CYUV420Image out;
    ASSERT_TRUE(form == 0 ? wp.YUVHImageToYUV420Image(&yuv, &h, &out)
                          : wp.YUVHImageToYUV420Image(&six, &out));
    EXPECT_EQ(std::vector<int>(out.m_pBuffer, out.m_pBuffer + 12), merged) << form;
  }
  // A one-channel low band changes only Y.
  CMultiChannelImage l;
  CYUV420Image out;
  ASSERT_TRUE(out.Create(4, 2));
  for (int i = 0; i < 12; ++i) out.m_pBuffer[i] = 77;
  ASSERT_TRUE(wp.YUV420ToYHImage(&f, &l, &h));
  ASSERT_TRUE(wp.YUVHImageToYUV420Image(&l, &h, &out));
  EXPECT_EQ(std::vector<int>(out.m_pBuffer, out.m_pBuffer + 12),
            (std::vector<int>{10, 20, 100, 100, 30, 40, 100, 100, 77, 77, 77, 77}));
  CGrayImage gray;
  ASSERT_TRUE(wp.YUVHImageToYImage(&l, &h, &gray));
  EXPECT_EQ(std::vector<int>(gray.m_pData, gray.m_pData + 8),
            std::vector<int>(merged.begin(), merged.begin() + 8));
  // Sums below 0 and of 511 or more limit.
  short lows[2] = {-3, 600}, highs[6] = {};
  CMultiChannelImage L2, H2;
  ASSERT_TRUE(L2.SetSize(2, 1, 1) && H2.SetSize(2, 1, 3));
  for (int i = 0; i < 2; ++i) L2.m_pData[i] = lows[i];
  for (int i = 0; i < 6; ++i) H2.m_pData[i] = highs[i];
  ASSERT_TRUE(wp.YUVHImageToYImage(&L2, &H2, &gray));
  EXPECT_EQ(Samples(gray), (std::vector<int>{0, 0, 255, 255, 0, 0, 255, 255}));
}

TEST(Wavelet, EnlargementTables) {
  unsigned char b2[4], b4[8];
  unsigned char row[2] = {0, 255};
  wp.HUpScaleLine(row, b2, 1, 2);
  EXPECT_EQ((std::vector<int>(b2, b2 + 4)), (std::vector<int>{0, 63, 191, 255}));
  wp.HUpScaleLine_4x(row, b4, 1, 2);
  EXPECT_EQ((std::vector<int>(b4, b4 + 8)), (std::vector<int>{0, 0, 31, 95, 159, 223, 255, 255}));
  short srow[2] = {-2, 1}, s2[4];
  wp.HUpScaleLine(srow, s2, 1, 2);
  EXPECT_EQ((std::vector<int>(s2, s2 + 4)), (std::vector<int>{-2, -1, 0, 1}));
  short rep[4];
  short five = -5;
  wp.UpSampleShortImage(&five, rep, 1, 1, 1, 2);
  EXPECT_EQ((std::vector<int>(rep, rep + 4)), (std::vector<int>{-1, -1, -1, -1}));
  unsigned char abc[3] = {1, 2, 3}, up[12];
  wp.UpSampleByteImage(abc, up, 3, 1, 1);
  EXPECT_EQ((std::vector<int>(up, up + 12)), (std::vector<int>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3}));

  // One-pixel and one-row images replicate their edge (no read past a row).
  struct Size {
    int w, h;
  };
  for (Size s : {Size{1, 1}, Size{1, 5}, Size{6, 1}, Size{7, 3}}) {
    std::vector<unsigned char> b(s.w * s.h, 90), o2(4 * s.w * s.h), o4(16 * s.w * s.h);
    std::vector<short> sh(s.w * s.h * 2, -33), os(4 * s.w * s.h * 2);
    std::vector<int> in(s.w * s.h, 1000), oi(4 * s.w * s.h);
    ASSERT_TRUE(wp.UpScaleByteImage(b.data(), o2.data(), 1, s.w, s.h));
    ASSERT_TRUE(wp.UpScaleByteImage_4x(b.data(), o4.data(), 1, s.w, s.h));
    ASSERT_TRUE(wp.UpScaleShortImage(sh.data(), os.data(), 2, s.w, s.h));
    ASSERT_TRUE(wp.UpScaleIntImage(in.data(), oi.data(), 1, s.w, s.h));
    for (int v : o2) ASSERT_EQ(v, 90);
    for (int v : o4) ASSERT_EQ(v, 90);
    for (int v : os) ASSERT_EQ(v, -33);
    for (int v : oi) ASSERT_EQ(v, 1000);
  }
  // One row through the 4x driver: four identical rows.
  unsigned char r3[3] = {0, 100, 200}, o[48];
  ASSERT_TRUE(wp.UpScaleByteImage_4x(r3, o, 1, 3, 1));
  for (int y = 1; y < 4; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(o[y * 12 + x], o[x]);
}

// The parallel 16-bit drivers give the one-thread results at every team
// size, and the 16-bit interpolation agrees with the 32-bit one.
TEST(Wavelet, ParallelDriversAgreeAcrossTeams) {
  CMultiChannelImage src, ref, refUp;
  Fill(src, 83, 70, 3, 77, -300, 300);
  CMultiChannelHDRImage src32, block32;
  ASSERT_TRUE(src32.SetSize(83, 70, 3));
  for (int i = 0; i < 83 * 70 * 3; ++i) src32.m_pData[i] = src.m_pData[i];
  ASSERT_TRUE(wp.FWTYUVHImage(&src32, &block32, 0));
  {
    fuse::ScopedTeamSize one(1);
    ASSERT_TRUE(wp.FWTYUVHImage(&src, &ref, 0));
    ASSERT_TRUE(wp.UpScaleImage(&src, &refUp));
  }
  // The two families share the forward steps.
  EXPECT_EQ(Samples(ref), Samples(block32));
  std::vector<int> up32(4 * 83 * 70 * 3);
  std::vector<int> in32(src32.m_pData, src32.m_pData + 83 * 70 * 3);
  ASSERT_TRUE(wp.UpScaleIntImage(in32.data(), up32.data(), 3, 83, 70));
  EXPECT_EQ(Samples(refUp), up32);
  EXPECT_EQ(refUp.m_nWidth, 166);

  for (int t : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(t);
    CMultiChannelImage block, up;
    ASSERT_TRUE(wp.FWTYUVHImage(&src32, &block32, 0));
    ASSERT_TRUE(wp.FWTYUVHImage(&src, &block, 0));
    EXPECT_EQ(Samples(block), Samples(ref)) << t;
    ASSERT_TRUE(wp.UpScaleImage(&src, &up));
    EXPECT_EQ(Samples(up), Samples(refUp)) << t;
    wp.IWTBlockImage_Level2(&block);
    wp.IWTBlockImage_Level2(&block32);
    wp.IWTBlockImage_Level1(&block);
    wp.IWTBlockImage_Level1(&block32);
    // The coarse inverse steps of both families agree too.
    EXPECT_EQ(Samples(block), Samples(block32)) << t;
  }
}

}  // namespace
