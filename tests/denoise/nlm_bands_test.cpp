// Level-0 denoise of a low band and its high bands into the 8-bit frame:
// the two-ring workers against the whole-image route (distances written out
// with explicit mirror indices, rows straight from the inputs), sizes and
// channel counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "tests/denoise/nlm_ref_distance.h"
#include "tests/denoise/nlm_test_util.h"

namespace {

struct Bands {
  CMultiChannelImage low, high;
  CGrayImage state;
};

void MakeBands(Bands& b, int w, int h, int c, uint64_t seed) {
  fixtures::Scene scene(seed);
  const auto lv = fixtures::RenderNoisyLevel(scene, w, h, c, 2, 12.0, seed + 1);
  const auto hb = fixtures::RenderHighBands(scene, w, h, 8.0, seed + 2);
  ASSERT_TRUE(b.low.SetSize(w, h, c));
  ASSERT_TRUE(b.high.SetSize(w, h, 3));
  std::copy(lv.samples.begin(), lv.samples.end(), b.low.m_pData);
  std::copy(hb.samples.begin(), hb.samples.end(), b.high.m_pData);
  b.low.m_nMaxLevel = 511;
  nlm_test::FillRandom(b.state, w, h, 1, (uint32_t)seed);
}

// Distances of the whole band as the ring forms define them: Y of the low
// band, merged with the scaled high-band distances when hFactor > 0.
void WholeDistances(Bands& b, int hFactor, CImageDataArray<unsigned short>& d, int R = 3) {
  const int w = b.low.m_nWidth, h = b.low.m_nHeight, D = 2 * R + 1;
  ASSERT_TRUE(d.SetSize(w, h, D * D));
  // the high bands as their departures from the low band's steps
  const nlm_test::HighSplit split =
      nlm_test::SplitHigh(b.low.m_pData, b.low.m_nChannels, b.high.m_pData, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < D * D; ++k) {
        const int dy = k / D - R, dx = k % D - R;
        int v = nlm_test::RefDistance(b.low.m_pData, w, h, b.low.m_nChannels, 1, x, y, dy, dx, 1);
        if (hFactor > 0) {
          const int64_t hv =
              ((int64_t)hFactor * nlm_test::RefDistance(split.residual.data(), w, h, 3, 3, x, y, dy, dx, 1) + 8) >> 4;
          v = std::max<int64_t>(v, std::min<int64_t>(hv, 65535));
        }
        d.m_pData[((size_t)y * w + x) * D * D + k] = (unsigned short)v;
      }
}

TEST(NlmBands, WorkersEqualTheWholeImageRoute) {
  struct Case {
    int w, h, c, hFactor;
  };
  // The last two are cut into row blocks on the default team.
  const Case cases[] = {{4, 5, 1, 0},  {4, 5, 3, 16}, {7, 6, 3, 64},  {9, 11, 1, 16},
                        {10, 8, 3, 0}, {5, 9, 1, 64}, {23, 37, 1, 16}, {21, 34, 3, 64}};
  for (const Case& k : cases) {
    Bands b, r;
    MakeBands(b, k.w, k.h, k.c, 40 + k.w);
    MakeBands(r, k.w, k.h, k.c, 40 + k.w);
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 2 * k.w, 2 * k.h);
    f.nMaxLevel = 511;
    CNLMDNSFilter7x7 g = f;
    const auto lowBefore = nlm_test::Samples(b.low);
    CImageDataArray<unsigned short> d;
    WholeDistances(r, k.hFactor, d);
    if (k.c == 1) {
      CGrayImage out, ref;
      ASSERT_TRUE(f.DNSYHImage2D_L(&b.low, &b.high, &b.state, &out, k.hFactor));
      ASSERT_TRUE(g.WeightedAvgYHImage(&r.low, &r.high, &d, &r.state, &ref));
      EXPECT_EQ(nlm_test::Samples(out), nlm_test::Samples(ref)) << k.w << "x" << k.h;
    }
    // The YUVH worker takes a one-channel band too (no chroma written).
    CYUV420Image out, ref;
    Bands b2, r2;
    MakeBands(b2, k.w, k.h, k.c, 40 + k.w);
    MakeBands(r2, k.w, k.h, k.c, 40 + k.w);
    CNLMDNSFilter7x7 f2 = f, g2 = f;
    ASSERT_TRUE(out.Create(2 * k.w, 2 * k.h));
    ASSERT_TRUE(ref.Create(2 * k.w, 2 * k.h));
    std::fill(out.m_pY, out.m_pY + 6 * k.w * k.h, 9);
    std::fill(ref.m_pY, ref.m_pY + 6 * k.w * k.h, 9);
    ASSERT_TRUE(f2.DNSYUVHImage2D_L(&b2.low, &b2.high, &b2.state, &out, k.hFactor));
    ASSERT_TRUE(g2.WeightedAvgYUVHImage(&r2.low, &r2.high, &d, &r2.state, &ref));
    EXPECT_EQ(std::vector<uint8_t>(out.m_pY, out.m_pY + 6 * k.w * k.h),
              std::vector<uint8_t>(ref.m_pY, ref.m_pY + 6 * k.w * k.h))
        << k.w << "x" << k.h << "x" << k.c;
    EXPECT_EQ(nlm_test::Samples(b2.state), nlm_test::Samples(r2.state));
    EXPECT_EQ(nlm_test::Samples(b.low), lowBefore);  // bands only read
  }
}

TEST(NlmBands, FiveByFiveLumaWorkerEqualsTheLineRoutineOverTheInputs) {
  for (auto [w, h, hFactor] : {std::tuple{3, 4, 0}, {5, 7, 16}, {8, 6, 64}}) {
    Bands b, r;
    MakeBands(b, w, h, 1, 60 + w);
    MakeBands(r, w, h, 1, 60 + w);
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 2 * w, 2 * h);
    f.nMaxLevel = 511;
    CNLMDNSFilter7x7 g = f;
    CGrayImage out;
    ASSERT_TRUE(f.DNSYHImage2D_L_5x5(&b.low, &b.high, &b.state, &out, hFactor));
    CImageDataArray<unsigned short> d;
    WholeDistances(r, hFactor, d, 2);
    std::vector<uint8_t> ref((size_t)4 * w * h);
    nlm_test::HighSplit split = nlm_test::SplitHigh(r.low.m_pData, 1, r.high.m_pData, w, h);
    for (int y = 0; y < h; ++y) {
      short* rows[5];
      short* hrows[5];
      for (int i = 0; i < 5; ++i) {
        rows[i] = r.low.m_pData + (size_t)nlm_test::M(y - 2 + i, h) * w;
        hrows[i] = split.residual.data() + (size_t)nlm_test::M(y - 2 + i, h) * w * 3;
      }
      unsigned char* yrows[2] = {ref.data() + (size_t)2 * y * 2 * w,
                                 ref.data() + (size_t)(2 * y + 1) * 2 * w};
      g.pHighPrediction = split.steps.data() + (size_t)y * w * 3;
      g.WeightedAvgYHLine_5x5(rows, hrows, d.m_pData + (size_t)y * w * 25,
                              r.state.m_pData + (size_t)y * w, yrows, w, 2 * y);
    }
    EXPECT_EQ(nlm_test::Samples(out), ref) << w << "x" << h;
    EXPECT_EQ(nlm_test::Samples(b.state), nlm_test::Samples(r.state));
  }
}

TEST(NlmBands, RefusalsLeaveTheOutput) {
  struct Case {
    int w, h, c, R;
  };
  // YH forms refuse three channels; one row or column below each minimum.
  const Case cases[] = {{6, 6, 3, 3}, {6, 6, 3, 2}, {3, 5, 1, 3}, {4, 4, 1, 3},
                        {2, 4, 1, 2}, {3, 3, 1, 2}};
  for (const Case& k : cases) {
    Bands b;
    MakeBands(b, k.w, k.h, k.c, 7);
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 2 * k.w, 2 * k.h);
    CGrayImage out;
    ASSERT_TRUE(out.Create(2 * k.w, 2 * k.h));
    std::fill(out.m_pData, out.m_pData + 4 * k.w * k.h, 5);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(k.R == 3 ? f.DNSYHImage2D(&b.low, &b.high, &b.state, &out, 1, 30, 64, 3, 4, 0)
                          : f.DNSYHImage2D_5x5(&b.low, &b.high, &b.state, &out, 1, 30, 64, 3, 4, 0));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nlm_test::Samples(out), std::vector<uint8_t>(4 * k.w * k.h, 5));
  }
  // A YUVH low band of two channels, or high bands of another size.
  Bands b;
  MakeBands(b, 6, 6, 3, 8);
  CMultiChannelImage two;
  ASSERT_TRUE(two.SetSize(6, 6, 2));
  CYUV420Image out;
  EXPECT_FALSE(CNLMDNSFilter7x7().DNSYUVHImage2D_L(&two, &b.high, &b.state, &out, 0));
  CMultiChannelImage small;
  ASSERT_TRUE(small.SetSize(6, 5, 3));
  EXPECT_FALSE(CNLMDNSFilter7x7().DNSYUVHImage2D_L(&b.low, &small, &b.state, &out, 0));
}

// A picture of one row repeated down every column, split into its cells
// (low band and high bands) and denoised with a noise level far above its
// steps, so every window weight is the same (AddBackY 16 keeps the low band,
// AddBackH 0 takes the window's average of the high bands).
std::vector<uint8_t> EqualWeightsDenoised(const std::vector<int>& pic, int h, int R) {
  const int w = (int)pic.size() / 2;
  Bands b;
  EXPECT_TRUE(b.low.SetSize(w, h, 1));
  EXPECT_TRUE(b.high.SetSize(w, h, 3));
  b.low.m_nMaxLevel = 511;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int l = pic[2 * x], r = pic[2 * x + 1];  // the cell's rows are equal
      b.low.m_pData[(size_t)y * w + x] = (short)((2 * l + 2 * r) >> 1);
      short* hb = b.high.m_pData + ((size_t)y * w + x) * 3;
      hb[0] = 0;
      hb[1] = (short)((2 * l - 2 * r) / 2);
      hb[2] = 0;
    }
  nlm_test::FillRandom(b.state, w, h, 1, 3, 0, 0);
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 2 * w, 2 * h);
  f.bAddBackLocalGainEnable = false;
  CGrayImage out;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(R == 3 ? f.DNSYHImage2D(&b.low, &b.high, &b.state, &out, 60000, 60000, 128, 16, 0, 0)
                     : f.DNSYHImage2D_5x5(&b.low, &b.high, &b.state, &out, 60000, 60000, 128, 16, 0, 0));
  testing::internal::GetCapturedStdout();
  return nlm_test::Samples(out);
}

// The high bands are averaged as departures from the steps the low band
// predicts. A wave across the picture (period 24 pixels, amplitude 40):
// averaged as they are, its cells' left-minus-right steps would shrink to
// about half (errors of 2 to 3 levels, pairs of nearly equal pixels); as
// departures they stay within a level of the picture.
TEST(NlmBands, EqualWeightsKeepTheCellsSlopes) {
  constexpr int w = 48, h = 16;
  std::vector<int> pic(2 * w);
  for (int X = 0; X < 2 * w; ++X)
    pic[X] = (int)std::lround(128.0 + 40.0 * std::sin(6.283185307179586 * X / 24.0));
  for (int R : {3, 2}) {
    const std::vector<uint8_t> out = EqualWeightsDenoised(pic, h, R);
    int worst = 0;
    for (int Y = 0; Y < 2 * h; ++Y)
      for (int X = 8; X < 2 * w - 8; ++X)  // away from the mirrored edges
        worst = std::max(worst, std::abs(out[(size_t)Y * 2 * w + X] - pic[X]));
    EXPECT_LE(worst, 1) << "R " << R;
  }
}

// A slope of less than a level a pixel (0.4): its cells' own steps are 0
// or 1 and their average under a step, so a prediction in whole steps (0)
// would leave four equal samples a cell and every change of level between
// the cells. The prediction's sixteenths keep the changes where the ramp
// puts them: about as many within the pixel pairs as across them, and
// every sample within a level of the ramp.
TEST(NlmBands, EqualWeightsKeepASlopeBelowALevelAPixel) {
  constexpr int w = 48, h = 16;
  std::vector<int> pic(2 * w);
  for (int X = 0; X < 2 * w; ++X) pic[X] = (int)std::lround(60.0 + 0.4 * X);
  for (int R : {3, 2}) {
    const std::vector<uint8_t> out = EqualWeightsDenoised(pic, h, R);
    int within = 0, across = 0, worst = 0;
    for (int Y = 0; Y < 2 * h; ++Y)
      for (int X = 8; X < 2 * w - 8; ++X) {
        const uint8_t* row = &out[(size_t)Y * 2 * w];
        worst = std::max(worst, std::abs(row[X] - pic[X]));
        if (row[X + 1] != row[X]) ++(X % 2 == 0 ? within : across);
      }
    EXPECT_LE(worst, 1) << "R " << R;
    EXPECT_GT(across, 0) << "R " << R;
    EXPECT_GE(3 * within, 2 * across) << "R " << R << ": " << within << " within, " << across << " across";
    EXPECT_GE(3 * across, 2 * within) << "R " << R << ": " << within << " within, " << across << " across";
  }
}

// The shrink of a cell's averaged detail follows the root of the noise
// ceiling: 20/16 of floor(16 sqrt(c)) / 16 sixteenths, rounded down
// (ceilings as level 0 sees them at ISO 1600, 6400 and 12800).
TEST(NlmBands, ShrinkFollowsTheRootOfTheNoiseCeiling) {
  const struct {
    int ceiling, shrink;
  } cases[] = {
      {0, 0}, {-5, 0}, {1, 1},      // 16 -> 320 / 256
      {16, 5},                      // 64 -> 1280 / 256
      {77, 10},                     // 140 (140.4) -> 2800 / 256 = 10.9
      {174, 16},                    // 211 (211.05) -> 4220 / 256 = 16.5
      {2147483647, 57926},          // 741455 (741455.2) -> 14829100 / 256
  };
  for (const auto& c : cases) EXPECT_EQ(nlm::BandShrink(c.ceiling), c.shrink) << c.ceiling;
}

// A cell rebuilt from averaged departures (sixteenths) and its prediction:
// luma 201 (100.5 a pixel); the prediction's left-minus-right step -6/16
// (a slope of 0.4 level a pixel, whole steps 0, so every departure carries
// the -6 too), its other steps 0; averaged departures 12 (top minus
// bottom), -6 (left minus right, what the slope alone leaves) and -4.
// Shrink 5: the step of 7/16 left of the 12 survives (top 101 101, bottom
// 100 100), the -4 goes; the -6 is the prediction's own and is not counted
// twice. Shrink 12: the 12 is taken as noise, the cell follows the slope
// (100 101 in both rows). Kept: the departures are the pixel's own whole
// steps 0, 1, 0 (in sixteenths) and come back as they were, with the
// prediction's whole steps and no shrink.
TEST(NlmBands, CellsRebuiltFromShrunkDepartures) {
  const short pred[3] = {0, -6, 0};
  const struct {
    int v[3];
    int shrink;
    bool kept;
    unsigned char px[4];  // top left, top right, bottom left, bottom right
  } cases[] = {
      {{12, -6, -4}, 5, false, {101, 101, 100, 100}},
      {{12, -6, -4}, 12, false, {100, 101, 100, 101}},
      {{12, -6, -4}, 0, false, {101, 101, 100, 100}},
      {{0, 16, 0}, 40, true, {101, 100, 101, 100}},
  };
  for (const auto& c : cases) {
    unsigned char top[2], bottom[2];
    unsigned char* rows[2] = {top, bottom};
    const int v[4] = {201, c.v[0], c.v[1], c.v[2]};
    nlm::WritePredictedBlock(rows, 0, v, 1, pred, c.kept, c.shrink);
    EXPECT_EQ(std::vector<int>({top[0], top[1], bottom[0], bottom[1]}),
              std::vector<int>(c.px, c.px + 4))
        << "shrink " << c.shrink << (c.kept ? " kept" : "");
  }
}

TEST(NlmBands, EntriesPrint) {
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 12, 10);
  Bands b;
  MakeBands(b, 6, 5, 1, 9);
  CGrayImage out;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYHImage2D_5x5(&b.low, &b.high, &b.state, &out, 2, 30, 64, 16, 7, 16));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=2 MaxYNoise=30 Alpha=64 AddBackY=16 AddBackH=7\n");
  EXPECT_EQ(out.m_nWidth, 12);
  EXPECT_EQ(out.m_nHeight, 10);
  Bands c;
  MakeBands(c, 6, 6, 3, 10);
  int uvNoise[2] = {10, 0};
  CYUV420Image frame;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUVHImage2D(&c.low, &c.high, &c.state, &frame, 1, 40, uvNoise, 32, 3, 2, 5, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=1 MaxYNoise=40 UVNoise=[10,0] Alpha=32 AddBackY=3 AddBackUV=2 AddBackH=5\n");
  EXPECT_EQ(f.nUVNoiseInv[1], 0);
  EXPECT_EQ(frame.m_nWidth, 12);
}

}  // namespace
