// The long and short exposure merge: packing, weights and highlight mask,
// blending, the Laplacian band steps and the highlight normalisation.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

// One filter is built on first use and shared by the tests here. It is never deleted, so its
// destructor does not run at exit, and a setting changed in one test would carry over into later
// ones.
CMultiFrameYUVDNSFilterOpt& Filter() {
  static CMultiFrameYUVDNSFilterOpt* f = [] {
    auto* x = new CMultiFrameYUVDNSFilterOpt;
    x->Initialize();
    return x;
  }();
  return *f;
}

// Widens the samples to int so they compare directly with a literal list. c is the number of
// interleaved channels, and the rows must lie back to back without padding.
template <class Img>
std::vector<int> Samples(const Img& m, int c) {
  return std::vector<int>(m.m_pData, m.m_pData + (size_t)m.m_nWidth * m.m_nHeight * c);
}

// Builds a one-row image with six channels per pixel, so each inner list needs six values. A
// failed ASSERT_TRUE leaves only this helper, and the calling test carries on.
void Packed(CMultiChannelImage& p, const std::vector<std::vector<int>>& pixels) {
  ASSERT_TRUE(p.SetSize((int)pixels.size(), 1, 6));
  for (size_t i = 0; i < pixels.size(); ++i)
    for (int k = 0; k < 6; ++k) p.m_pData[i * 6 + k] = (short)pixels[i][k];
}

TEST(ExposureMerge, PackBothFramesSideBySide) {
  CYUV420Image lf, sf;
  ASSERT_TRUE(lf.Create(2, 2) && sf.Create(2, 2));
  const unsigned char ly[4] = {10, 20, 30, 41}, sy[4] = {200, 100, 0, 0};
  for (int i = 0; i < 4; ++i) lf.m_pY[i] = ly[i], sf.m_pY[i] = sy[i];
  lf.m_pUV[0] = 128, lf.m_pUV[1] = 0, sf.m_pUV[0] = 255, sf.m_pUV[1] = 130;
  CMultiChannelImage low, high;
  ASSERT_TRUE(Filter().PackLSYUVImage(&lf, &sf, &low, &high));
  EXPECT_EQ(low.m_nMaxLevel, 511);
  // Channel 0 is half the sum of the four luma samples: 10 + 20 + 30 + 41 = 101 gives 50. Chroma
  // is centred on 128 and doubled, so 0 becomes -256 and 255 becomes 254.
  EXPECT_EQ(Samples(low, 6), (std::vector<int>{50, 0, -256, 150, 254, 4}));
  // Half differences of the luma block, three per frame: top minus bottom, left minus right, then
  // the diagonals. The long frame gives -41/2 = -20, -21/2 = -10 and 1/2 = 0, so halves drop
  // toward zero.
  EXPECT_EQ(Samples(high, 6), (std::vector<int>{-20, -10, 0, 150, 50, 50}));
  // Frames of different sizes are refused.
  CYUV420Image small;
  ASSERT_TRUE(small.Create(2, 2));
  ASSERT_TRUE(sf.Create(4, 2));
  EXPECT_FALSE(Filter().PackLSYUVImage(&small, &sf, &low, &high));
}

TEST(ExposureMerge, WeightsMaskAndMeans) {
  struct Case {
    int L, S, weight, mask;
  };
  // The weights follow min(128, 511 - L), with 383 as the last L at full weight. The masks follow
  // 8 * (S - 495), floored at 0: 496 gives 8 and 503 gives 64.
  const Case cases[] = {{382, 0, 128, 0},  {383, 100, 128, 0}, {510, 494, 1, 0},
                        {400, 496, 111, 8}, {0, 510, 128, 120}, {450, 503, 61, 64}};
  std::vector<std::vector<int>> px;
  for (const Case& c : cases) px.push_back({c.L, 0, 0, c.S, 0, 0});
  CMultiChannelImage p;
  Packed(p, px);
  // The same expectations hold for each team size, so the printed totals must not depend on how
  // pixels are split among threads.
  for (int t : {1, 2, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(t);
    CGrayImage w, m;
    CaptureStdout();
    ASSERT_TRUE(Filter().ComputeWeightImage(&p, &w, &m));
    // Combined: L up to 382, else S + (L - S)(511 - L) / 128.
    const int comb = 382 + 383 + (494 + 16 / 128) + (496 + (400 - 496) * 111 / 128) + 0 +
                     (503 + (450 - 503) * 61 / 128);
    // Each pixel is truncated before summing: 382, 383, 494, 413, 0 and 478 add up to 2150, which
    // prints as 358.
    EXPECT_EQ(GetCapturedStdout(), "LMeanY=" + std::to_string((382 + 383 + 510 + 400 + 0 + 450) / 6) +
                                       " SMeanY=" + std::to_string((0 + 100 + 494 + 496 + 510 + 503) / 6) +
                                       " CMeanY=" + std::to_string(comb / 6) + "\n");
    for (size_t i = 0; i < px.size(); ++i) {
      EXPECT_EQ(w.m_pData[i], cases[i].weight) << i;
      EXPECT_EQ(m.m_pData[i], cases[i].mask) << i;
    }
  }
}

TEST(ExposureMerge, BlendTruncatesTowardZero) {
  CMultiChannelImage p, merged;
  Packed(p, {{100, 51, 0, 51, 100, 0}, {7, -7, 300, 9, 9, -300}});
  CGrayImage w;
  ASSERT_TRUE(w.Create(2, 1));
  w.m_pData[0] = 64, w.m_pData[1] = 128;
  ASSERT_TRUE(Filter().FusionLSImage(&p, &w, &merged));
  EXPECT_EQ(merged.m_nChannels, 3);
  // At weight 64, 51 + 49 * 64 / 128 gives 75, while 100 - 49 * 64 / 128 gives 76 because -24.5
  // becomes -24. Weight 128 takes the first three channels unchanged.
  EXPECT_EQ(Samples(merged, 3), (std::vector<int>{75, 76, 0, 7, -7, 300}));
  // Weight 0 is the other end: the pixel comes wholly from the last three channels.
  w.m_pData[1] = 0;
  ASSERT_TRUE(Filter().FusionLSImage(&p, &w, &merged));
  EXPECT_EQ(merged.m_pData[3], 9);
  EXPECT_EQ(merged.m_pData[5], -300);
}

TEST(ExposureMerge, EdgeStepsRoundTripWithOverflow) {
  CMultiChannelImage band, up, orig;
  fixtures::Rng rng(8);
  ASSERT_TRUE(band.SetSize(9, 5, 3) && up.SetSize(9, 5, 3));
  for (int i = 0; i < 9 * 5 * 3; ++i) {
    band.m_pData[i] = (short)rng.Int(-32768, 32767);
    up.m_pData[i] = (short)rng.Int(-32768, 32767);
  }
  // -32768 - 1 does not fit a short and comes out as 32767; adding 1 wraps it back, so the round
  // trip stays exact only if neither step saturates.
  band.m_pData[0] = -32768, up.m_pData[0] = 1;  // wraps
  ASSERT_TRUE(orig.Copy(&band));
  Filter().SubtractEdge(&band, &up);
  EXPECT_EQ(band.m_pData[0], 32767);
  // The arguments swap places: the band is updated in place by both calls, first here and second
  // there.
  Filter().AddBackEdge(&up, &band);
  EXPECT_EQ(Samples(band, 3), Samples(orig, 3));
}

TEST(ExposureMerge, NormalisationOfHighlights) {
  struct Case {
    int y0, y1, m0, m1;  // two pixels: low Y and mask
    const char* line;
    std::vector<int> low, high;  // channel 0 and 1 of pixel 0 after the call
  };
  // With mask 128 the expected maxY1 equals the mean, with mask 0 the maximum. A peak of 511
  // leaves the samples unchanged even though maxY1 is 305; at 1024 they are halved, where -3
  // becomes -2 in the low band but -1 in the high band.
  const std::vector<Case> cases = {
      {511, 100, 128, 128, "MeanY=305 maxY=511 maxY1=305\n", {511, -3}, {-3, 5}},
      {1024, 1024, 128, 128, "MeanY=1024 maxY=1024 maxY1=1024\n", {512, -2}, {-1, 2}},
      {1024, 200, 0, 0, "MeanY=612 maxY=1024 maxY1=1024\n", {512, -2}, {-1, 2}},
  };
  for (const Case& c : cases) {
    CMultiChannelImage low, high;
    ASSERT_TRUE(low.SetSize(2, 1, 3) && high.SetSize(2, 1, 3));
    const short lv[6] = {(short)c.y0, -3, 7, (short)c.y1, 0, 0};
    const short hv[6] = {-3, 5, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) low.m_pData[i] = lv[i], high.m_pData[i] = hv[i];
    CGrayImage mask;
    ASSERT_TRUE(mask.Create(2, 1));
    mask.m_pData[0] = (unsigned char)c.m0, mask.m_pData[1] = (unsigned char)c.m1;
    CaptureStdout();
    EXPECT_TRUE(Filter().NormalizeFusionImage(&low, &mask, &high));
    EXPECT_EQ(GetCapturedStdout(), c.line);
    EXPECT_EQ((std::vector<int>{low.m_pData[0], low.m_pData[1]}), c.low);
    EXPECT_EQ((std::vector<int>{high.m_pData[0], high.m_pData[1]}), c.high);
  }
}

}  // namespace
