// Main-frame intake of the full road: noise levels of every pass, the
// denoiser's copies of the keys, the printed radial profile, the luma the
// pyramid is built on, and the feature buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"
#include "fixtures/burst.h"
#include "tests/memory/pool_environment.h"
#include "tests/multiframe/burst_frames.h"
#include "tests/registration/failing_array_allocations.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(160ul << 20);

// Defaults with dumps off; the rest as a test sets it.
std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Fresh() {
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  return f;
}

// Only the noise and key copies: no pre-denoise, gamma or features.
std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Light() {
  auto f = Fresh();
  f->bPre2DEnable = 0;
  f->bAutoGammaEnable = 0;
  f->bFeatureMatchEnable = 0;
  return f;
}

void Gray(CYUV420Image& f, int w, int h, int v) {
  ASSERT_TRUE(f.Create(w, h));
  std::fill(f.m_pBuffer, f.m_pBuffer + (size_t)w * h * 3 / 2, (unsigned char)v);
}

std::string Intake(CMultiFrameYUVDNSFilterOpt& f, CYUV420Image* frame, std::vector<float> sigma,
                   bool* ok) {
  CaptureStdout();
  *ok = f.AddMainImage(frame, sigma.data());
  return GetCapturedStdout();
}

TEST(MainIntake, NoiseLevelsOfEveryPass) {
  CYUV420Image frame;
  Gray(frame, 64, 48, 100);
  struct Case {
    std::vector<float> sigma;
    int yCoef, minCoef;  // nNoiseYLevelCoef[1], nMinNoiseLevelCoef[1]
    int y0, minY0;       // nYUVNoiseLevel[0][0], nMinYNoiseLevel[0]
  };
  const Case cases[] = {
      {{0, 0, 0}, 16, 16, 1, 1},
      {{2, 0, 0}, 16, 4, 4, 1},   // 4 x 4 = 16: (16 + 8) >> 4 = 1
      {{2, 0, 0}, 16, 16, 4, 4},  // 4 x 16 = 64: (64 + 8) >> 4 = 4
      {{2.5f, 0, 0}, 16, 16, 6, 6},
      {{1, 0, 0}, 7, 16, 1, 1},       // 7 / 16 truncates to 0: at least 1
      {{1e6f, 0, 0}, 1024, 16, INT_MAX, INT_MAX},  // saturated, not wrapped
  };
  for (const Case& c : cases) {
    auto f = Light();
    f->nNoiseYLevelCoef[1] = c.yCoef;
    f->nMinNoiseLevelCoef[1] = c.minCoef;
    bool ok;
    const std::string text = Intake(*f, &frame, c.sigma, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f->nYUVNoiseLevel[0][0], c.y0) << c.sigma[0];
    EXPECT_EQ(f->nMinYNoiseLevel[0], c.minY0) << c.sigma[0];
    EXPECT_NE(text.find("YUVNoiseLevel0=[" + std::to_string(c.y0) + ","), std::string::npos);
    EXPECT_EQ(f->nFrameNum, 1);
  }
  // Sigma (0, 0, 0): every level and smallest level is 1.
  auto f = Light();
  bool ok;
  const std::string text = Intake(*f, &frame, {0, 0, 0}, &ok);
  for (int L = 0; L < 4; ++L) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f->nYUVNoiseLevel[L][k], 1);
    EXPECT_EQ(f->nMinYNoiseLevel[L], 1);
    EXPECT_NE(text.find("YUVNoiseLevel" + std::to_string(L) + "=[1,1,1]\n"), std::string::npos);
  }
  EXPECT_EQ(f->nYNoiseLevel2D, 1);
  EXPECT_EQ(f->nMinYNoiseLevel2D, 1);
  // Y, U, V under their own coefficients: s = 4 gives 16 c / 16 = c.
  f = Light();
  f->nNoiseYLevelCoef[0] = 32;
  f->nNoiseYLevelCoef[4] = 48;
  f->nNoiseUVLevelCoef[3] = 80;
  f->nMinNoiseLevelCoef[0] = 8;
  Intake(*f, &frame, {4, 4, 2}, &ok);
  EXPECT_EQ(f->nYNoiseLevel2D, 32);
  EXPECT_EQ(f->nMinYNoiseLevel2D, 16);  // (256 + 8) >> 4
  EXPECT_EQ(f->nYUVNoiseLevel[3][0], 48);
  EXPECT_EQ(f->nYUVNoiseLevel[3][1], 80);
  EXPECT_EQ(f->nYUVNoiseLevel[3][2], 20);
}

TEST(MainIntake, CopiesTheKeysIntoTheDenoiser) {
  CYUV420Image frame;
  Gray(frame, 66, 50, 100);
  auto f = Light();
  f->bAddBackLocalGainEnable = 1;
  f->nCurveGainList[3] = 77;
  f->nDirCoef[2] = 9;
  f->nR2Shift = 3;
  f->nRadiusT[1] = 123;
  f->nRadiusGainSlope[2] = 45;
  bool ok;
  Intake(*f, &frame, {1, 1, 1}, &ok);
  ASSERT_TRUE(ok);
  const CNLMDNSFilter7x7& n = f->NLMFilter;
  EXPECT_TRUE(n.bAddBackLocalGainEnable);
  EXPECT_EQ(n.nCenterX, 33);
  EXPECT_EQ(n.nCenterY, 25);
  EXPECT_EQ(n.nCurveGainList[3], 77);
  EXPECT_EQ(n.nDirCoef[2], 9);
  EXPECT_EQ(n.nR2Shift, 3);
  EXPECT_EQ(n.nRadiusT[1], 123);
  EXPECT_EQ(n.nRadiusGainSlope[2], 45);
  // Without pre-denoise and gamma the pyramid stands on the plain luma.
  EXPECT_EQ(f->MainPyramid[0].m_nWidth, 66);
  EXPECT_TRUE(std::all_of(f->MainPyramid[0].m_pData, f->MainPyramid[0].m_pData + 66 * 50,
                          [](unsigned char v) { return v == 100; }));
  EXPECT_GT(f->MainPyramid[f->nOffsetInitLevel].m_nWidth, 0);
  EXPECT_EQ(f->FrameImage[0].m_nWidth, 66);
  EXPECT_EQ(f->pFeaturePoints, nullptr);
  // Without noise strengths nothing is taken in.
  EXPECT_FALSE(f->AddMainImage(&frame, nullptr));
}

// G(r) of the profile in 64 bits.
int64_t Gain(int64_t r, int64_t t0, int64_t t1, int64_t s0, int64_t s1, int64_t s2) {
  auto q = [](int64_t v) { return (v + 512) >> 10; };
  if (r < t0) return 128 + q(s0 * r);
  if (r < t1) return 128 + q(s0 * t0) + q(s1 * (r - t0));
  return 128 + q(s0 * t0) + q(s1 * (t1 - t0)) + q(s2 * (r - t1));
}

TEST(MainIntake, PrintsTheRadialProfileOfAFullFrame) {
  CYUV420Image frame;
  Gray(frame, 4000, 3000, 60);
  auto f = Light();
  f->nOffsetInitLevel = 4;
  f->bRadiusGainEnable = 1;
  f->nR2Shift = 10;
  f->nRadiusT[0] = 1000;
  f->nRadiusT[1] = 4000;
  f->nRadiusGainSlope[0] = 1024;
  f->nRadiusGainSlope[1] = 2048;
  f->nRadiusGainSlope[2] = 4096;
  bool ok;
  Timer::enable(false);
  std::string text = Intake(*f, &frame, {1, 1, 1}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "MaxRadius=6250000 R2=6103 MaxRadiusGain=" +
                std::to_string(Gain(6103, 1000, 4000, 1024, 2048, 4096)) + "\n");
  // Line 1 near the corner, line 16 at the centre.
  const int64_t r1 = ((125 - 2000) * (125 - 2000) + (93 - 1500) * (93 - 1500)) >> 10;
  EXPECT_NE(text.find("1 [ 125,  93] R2=" + std::to_string(r1) + " Slope2=4096 RadiusGain=" +
                      std::to_string(Gain(r1, 1000, 4000, 1024, 2048, 4096)) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("16 [2000,1500] R2=0 Slope0=1024 RadiusGain=128\n"), std::string::npos);
  // A steep outer slope overflows 32 bits: the gain saturates instead of
  // wrapping negative.
  f->nRadiusGainSlope[2] = INT_MAX;
  text = Intake(*f, &frame, {1, 1, 1}, &ok);
  Timer::enable(true);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "MaxRadius=6250000 R2=6103 MaxRadiusGain=2147483647\n");
}

TEST(MainIntake, PreDenoisedLumaAndFeaturesOfABurstFrame) {
  const fixtures::Burst b = fixtures::MakeBurst({});
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  auto f = Fresh();
  f->bAutoGammaEnable = 0;
  f->nMaxFeatureNum = 1024;
  bool ok;
  Timer::enable(false);
  std::string text = Intake(*f, &frame, {8, 4, 4}, &ok);
  ASSERT_TRUE(ok);
  // The pre-denoise is the base form's, and the pyramid stands on it.
  CGrayImage direct;
  CaptureStdout();
  ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&frame, &direct));
  GetCapturedStdout();
  const CGrayImage& pre = f->PreDNSYImage[0];
  ASSERT_EQ(pre.m_nWidth, direct.m_nWidth);
  EXPECT_TRUE(std::equal(pre.m_pData, pre.m_pData + (size_t)pre.m_nWidth * pre.m_nHeight,
                         direct.m_pData));
  EXPECT_TRUE(std::equal(pre.m_pData, pre.m_pData + (size_t)pre.m_nWidth * pre.m_nHeight,
                         f->MainPyramid[0].m_pData));
  EXPECT_LT(fixtures::LumaRms(mf_test::PlaneOf(pre), b.cleanY),
            0.85 * fixtures::LumaRms(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height),
                                     b.cleanY));
  ASSERT_NE(f->pFeaturePoints, nullptr);
  EXPECT_EQ(f->pRefFeaturePoints - f->pFeaturePoints, 1024);
  EXPECT_GT(f->nMainFeatureNum, 0);
  EXPECT_NE(text.find("MainFeatureNum=" + std::to_string(f->nMainFeatureNum) + "\n"),
            std::string::npos);
  // A key raised after the buffer was allocated gets a buffer of its size.
  f->nMaxFeatureNum = 4096;
  text = Intake(*f, &frame, {8, 4, 4}, &ok);
  Timer::enable(true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(f->pRefFeaturePoints - f->pFeaturePoints, 4096);
  EXPECT_EQ(f->nRefFeatureNum, 0);
}

TEST(MainIntake, AFeatureBufferThatCannotBeHadFailsTheIntake) {
  const fixtures::Burst b = fixtures::MakeBurst({});
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  auto f = Light();
  f->bFeatureMatchEnable = 1;
  f->nFrameNum = 5;
  bool ok = true;
  {
    regtest::FailArrayAllocations fail;
    Intake(*f, &frame, {8, 4, 4}, &ok);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(f->pFeaturePoints, nullptr);
  EXPECT_EQ(f->nFrameNum, 5);
  EXPECT_EQ(f->nYUVNoiseLevel[0][0], 64);  // set before anything could fail
  Intake(*f, &frame, {8, 4, 4}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(f->pFeaturePoints, nullptr);
  EXPECT_EQ(f->nFrameNum, 1);
}

}  // namespace
