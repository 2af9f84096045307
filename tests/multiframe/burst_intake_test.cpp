// Intake of a burst on every road: the group layout, the main frame of the
// grouped and simple roads, the reference frames aligned onto the main
// frame (checked against the fixture's clean scene), the refusals that
// protect the frame slots, and the luma mapping of other exposures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/math/matrix.h"
#include "imaging/memory/timer.h"
#include "fixtures/burst.h"
#include "tests/memory/pool_environment.h"
#include "tests/multiframe/burst_frames.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(160ul << 20);

// Defaults with dumps and pre-denoise off.
std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Fresh() {
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  f->bPre2DEnable = 0;
  f->bAutoGammaEnable = 0;
  return f;
}

float kSigma[3] = {8, 4, 4};

TEST(BurstIntake, GroupLayoutByFrameCount) {
  auto f = Fresh();
  f->bGroupingEnable = 0;
  EXPECT_FALSE(f->AllowGrouping(4));
  EXPECT_EQ(f->nGroupSize, 0);
  f->bGroupingEnable = 1;
  const int table[][3] = {{4, 2, 2}, {6, 3, 2}, {8, 4, 2}, {9, 3, 3}, {12, 4, 3}, {16, 4, 4}};
  for (const auto& t : table) {
    ASSERT_TRUE(f->AllowGrouping(t[0])) << t[0];
    EXPECT_EQ(f->nGroupSize, t[1]) << t[0];
    EXPECT_EQ(f->nGroupNum, t[2]) << t[0];
  }
  for (int n : {0, 1, 2, 3, 5, 7, 10, 15, 17}) {
    EXPECT_FALSE(f->AllowGrouping(n)) << n;
    EXPECT_EQ(f->nGroupSize, 4) << n;  // the last layout stays
    EXPECT_EQ(f->nGroupNum, 4) << n;
  }
}

TEST(BurstIntake, SimpleRoadsSetTheNoiseTableAndStartTheSums) {
  fixtures::BurstOptions o;
  o.frames = 1;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  struct Case {
    float sigma[3];
    int yCoef, minCoef;  // nNoiseYLevelCoef[1], nMinNoiseLevelCoef[1]
    int y0, u0, min0;
  };
  const Case cases[] = {{{0.5f, 0, 0}, 16, 16, 1, 1, 1}, {{4, 4, 0}, 16, 8, 16, 16, 8}};
  for (bool weighted : {false, true}) {
    for (const Case& c : cases) {
      auto f = Fresh();
      f->nNoiseYLevelCoef[1] = c.yCoef;
      f->nMinNoiseLevelCoef[1] = c.minCoef;
      CYUV420Image frame;
      mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
      float sigma[3] = {c.sigma[0], c.sigma[1], c.sigma[2]};
      CaptureStdout();
      const bool ok = weighted ? f->AddMainImage_SimpleW(&frame, sigma)
                               : f->AddMainImage_Simple(&frame, sigma);
      const std::string text = GetCapturedStdout();
      ASSERT_TRUE(ok);
      EXPECT_EQ(f->nYUVNoiseLevel[0][0], c.y0);
      EXPECT_EQ(f->nYUVNoiseLevel[0][1], c.u0);
      EXPECT_EQ(f->nMinYNoiseLevel[0], c.min0);
      EXPECT_EQ(f->nFrameNum, 1);
      EXPECT_NE(text.find("MainFeatureNum="), std::string::npos);
      // The sums hold the main frame alone; the frame is left as it was.
      EXPECT_EQ(f->SumImage.m_nWidth, b.width);
      EXPECT_EQ(f->nSumWeight, weighted ? 16 : f->nSumWeight);
      EXPECT_TRUE(std::equal(b.frames[0].yuv.begin(), b.frames[0].yuv.end(), frame.m_pBuffer));
      EXPECT_EQ(f->FrameImage[0].m_pBuffer, nullptr);  // no copy on these roads
    }
  }
}

TEST(BurstIntake, GroupedMainFramePrintsTheAppliedRadialGains) {
  fixtures::BurstOptions o;
  o.frames = 1;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  auto f = Fresh();
  f->bFeatureMatchEnable = 0;
  f->bRadiusGainEnable = 1;
  f->nR2Shift = 32;  // every squared radius shifts to 0
  f->nRadiusT[0] = 1;
  f->nRadiusT[1] = 2;
  f->nRadiusGainSlope[0] = f->nRadiusGainSlope[1] = f->nRadiusGainSlope[2] = 2147483647;
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  Timer::enable(false);
  CaptureStdout();
  ASSERT_TRUE(f->AddMainImage_Group(&frame, kSigma));
  const std::string text = GetCapturedStdout();
  Timer::enable(true);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "MaxRadius=34848 R2=0 MaxRadiusGain=" +
                      std::to_string(f->NLMFilter.RadialGain(0, 0)));
  int profile = 0;
  while (std::getline(lines, line))
    if (line.find(" RadiusGain=") != std::string::npos) {
      ++profile;
      const int x = profile * 132 / 16;
      EXPECT_NE(line.find("R2=0 Slope0=2147483647 RadiusGain=" +
                          std::to_string(f->NLMFilter.RadialGain(x, x))),
                std::string::npos)
          << line;
    }
  EXPECT_EQ(profile, 16);
  EXPECT_EQ(f->nFrameNum, 1);
  EXPECT_EQ(f->nGroupDoneNum, 0);
  EXPECT_EQ(f->nGroupFrameNum, 1);
  EXPECT_EQ(f->FrameImage[0].m_nWidth, b.width);
}

// Whether `aligned` is `original` moved by whole pixels (edge-mirrored).
bool IsWholeShift(CMultiFrameYUVDNSFilter& f, const std::vector<uint8_t>& yuv, int w, int h,
                  const CGrayImage& aligned) {
  CGrayImage src, dst;
  if (!src.Create(w, h)) return false;
  std::copy(yuv.begin(), yuv.begin() + (size_t)w * h, src.m_pData);
  for (int dy = -6; dy <= 6; ++dy)
    for (int dx = -6; dx <= 6; ++dx) {
      int off[2] = {dx, dy};
      if (!f.FastAlignYImage(&src, &dst, off)) return false;
      if (std::equal(dst.m_pData, dst.m_pData + (size_t)w * h, aligned.m_pData)) return true;
    }
  return false;
}

// Full road: every aligned reference is as close to the clean scene (away
// from the moving patch) as the main frame.
TEST(BurstIntake, AlignedReferencesMatchTheCleanScene) {
  struct Case {
    const char* name;
    bool wholePixels;
    int minFeatures;  // 1024: no homography can be accepted
    bool fastAlign;
    int size;  // 272: the grid warp; 264 is no multiple of its step
  };
  const Case cases[] = {{"offset only", true, 1024, false, 264},
                        {"offset only, fast estimate", true, 1024, true, 264},
                        {"homography", false, 8, false, 264},
                        {"homography, fast estimate", false, 8, true, 264},
                        {"homography, grid warp", false, 8, false, 272}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::BurstOptions o;
    o.frames = 4;
    o.seed = 3;
    o.whole_pixels = c.wholePixels;
    o.shake = c.wholePixels ? 3 : 2.5;
    o.roll = c.wholePixels ? 0 : 0.004;
    o.width = o.height = c.size;
    const fixtures::Burst b = fixtures::MakeBurst(o);
    auto f = Fresh();
    f->nMinFeatureNum = c.minFeatures;
    f->bFastAlignEnable = c.fastAlign;
    CYUV420Image main;
    mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
    ASSERT_TRUE(f->AddMainImage(&main, kSigma));
    const double mainRms =
        fixtures::LumaRms(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height), b.cleanY,
                          b.moved, true);
    for (int k = 1; k < 4; ++k) {
      CYUV420Image ref;
      mf_test::LoadFrame(ref, b.frames[k].yuv, b.width, b.height);
      ASSERT_TRUE(f->AddReferenceImage(&ref)) << k;
      EXPECT_EQ(ref.m_pBuffer, nullptr);
      EXPECT_EQ(f->nFrameNum, k + 1);
      EXPECT_EQ(f->pMatchPairs, nullptr);  // one buffer per attempt, given back
      const CGrayImage& al = f->AlignedYImage[k];
      const double rms = fixtures::LumaRms(mf_test::PlaneOf(al), b.cleanY, b.moved, true);
      EXPECT_LT(rms, 1.1 * mainRms) << k;
      EXPECT_EQ(IsWholeShift(*f, b.frames[k].yuv, b.width, b.height, al),
                c.minFeatures == 1024)
          << k;
    }
  }
}

// The inliers of the reference's homography, found as the intake finds
// them (same pyramids, points, offset and matching).
int InliersOf(CMultiFrameYUVDNSFilterOpt& f, const std::vector<uint8_t>& yuv, int w, int h) {
  CYUV420Image frame;
  if (!frame.Create(w, h)) return -1;
  std::copy(yuv.begin(), yuv.end(), frame.m_pBuffer);
  CGrayImage pyr[8];
  if (!frame.ExtractYImage(&pyr[0]) || !f.BuildPyramid(&pyr[0], pyr, f.nOffsetInitLevel, false))
    return -1;
  int offset[2] = {0, 0};
  if (!f.EstimateGlobalOffset(f.MainPyramid, pyr, f.nOffsetInitLevel, offset,
                              f.nInitOffsetRange, f.nUpdateOffsetRange))
    return -1;
  std::vector<tagFeaturePoint> points(f.nMaxFeatureNum);
  int n = 0;
  if (!f.FeatureDetector.PyramidDetectPoint(pyr, f.nFeatureDetectLevel, points.data(), n,
                                            f.nMaxFeatureNum))
    return -1;
  std::vector<tagFeaturePointMatchPair> pairs(std::max(1, std::min(n, f.nMainFeatureNum)));
  const int lvl = f.nInitMatchLevel;
  float off[2] = {(float)offset[0], (float)offset[1]};
  int count = 0;
  f.InitMatch(&f.MainPyramid[lvl], &pyr[lvl], f.pFeaturePoints, f.nMainFeatureNum,
              points.data(), n, pairs.data(), count, off, f.nInitSearchRange, 1 << lvl);
  f.RefineMatch(f.MainPyramid, pyr, lvl, pairs.data(), count, f.nRefineMatchThre);
  CMatrix H(3, 3);
  float thresholds[2] = {f.nRANSACThre[0] * 0.1f, f.nRANSACThre[1] * 0.1f};
  return f.RANSAC(pairs.data(), count, 0, 0, H, f.nRANSACMaxIt, thresholds, f.m_Random);
}

// A homography is taken only with more inliers than nMinFeatureNum: at
// exactly that many the frame is moved by the global offset alone.
TEST(BurstIntake, HomographyNeedsMoreInliersThanTheMinimum) {
  fixtures::BurstOptions o;
  o.frames = 2;
  o.seed = 3;
  o.moving = {};
  o.shake = 2.5;
  o.roll = 0.004;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  auto probe = Fresh();
  CYUV420Image main;
  mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
  ASSERT_TRUE(probe->AddMainImage(&main, kSigma));
  probe->m_Random.Seed(7);
  const int inliers = InliersOf(*probe, b.frames[1].yuv, b.width, b.height);
  ASSERT_GT(inliers, 8);
  ASSERT_LT(inliers, probe->nMainFeatureNum);
  for (int minimum : {inliers, inliers - 1}) {
    auto f = Fresh();
    f->nMinFeatureNum = minimum;
    mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
    ASSERT_TRUE(f->AddMainImage(&main, kSigma));
    CYUV420Image ref;
    mf_test::LoadFrame(ref, b.frames[1].yuv, b.width, b.height);
    f->m_Random.Seed(7);
    ASSERT_TRUE(f->AddReferenceImage(&ref));
    EXPECT_EQ(IsWholeShift(*f, b.frames[1].yuv, b.width, b.height, f->AlignedYImage[1]),
              minimum == inliers)
        << minimum;
  }
}

TEST(BurstIntake, RefusedReferencesAreLeftUntouched) {
  fixtures::BurstOptions o;
  o.frames = 2;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  auto f = Fresh();
  f->bFeatureMatchEnable = 0;
  CYUV420Image ref;
  mf_test::LoadFrame(ref, b.frames[1].yuv, b.width, b.height);
  unsigned char* const buffer = ref.m_pBuffer;
  auto untouched = [&] {
    return ref.m_pBuffer == buffer && ref.m_nWidth == b.width &&
           std::equal(b.frames[1].yuv.begin(), b.frames[1].yuv.end(), ref.m_pBuffer);
  };
  // Before any main frame.
  EXPECT_FALSE(f->AddReferenceImage(&ref));
  EXPECT_FALSE(f->AddReferenceImage_Group(&ref));
  EXPECT_FALSE(f->AddReferenceImage_Simple(&ref));
  EXPECT_TRUE(untouched());

  CYUV420Image main;
  mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
  ASSERT_TRUE(f->AddMainImage(&main, kSigma));
  // A frame of another size.
  CYUV420Image small;
  ASSERT_TRUE(small.Create(b.width - 8, b.height));
  std::fill(small.m_pBuffer, small.m_pBuffer + (b.width - 8) * b.height * 3 / 2, 90);
  EXPECT_FALSE(f->AddReferenceImage(&small));
  EXPECT_FALSE(f->AddReferenceImage_SimpleW(&small, 16));
  EXPECT_NE(small.m_pBuffer, nullptr);
  EXPECT_EQ(f->nFrameNum, 1);
  // Every slot taken.
  f->nFrameNum = CMultiFrameYUVDNSFilter::kMaxFrames;
  EXPECT_FALSE(f->AddReferenceImage(&ref));
  // The simple roads count up to 255 frames.
  f->nFrameNum = 256;
  EXPECT_FALSE(f->AddReferenceImage_SimpleW(&ref, 16));
  EXPECT_FALSE(f->AddReferenceImage_Simple(&ref));
  EXPECT_TRUE(untouched());
}

// Group size 3 of nine frames: frames 1, 2 stay single, 3-5 and 6-8 are
// averaged into group images 1 and 2; a tenth frame has no place.
TEST(BurstIntake, GroupedReferencesFillTheLayout) {
  fixtures::BurstOptions o;
  o.frames = 10;
  o.moving = {};
  const fixtures::Burst b = fixtures::MakeBurst(o);
  auto f = Fresh();
  f->bGroupingEnable = 1;
  f->nMinFeatureNum = 8;
  ASSERT_TRUE(f->AllowGrouping(9));
  CYUV420Image main;
  mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
  Timer::enable(false);
  ASSERT_TRUE(f->AddMainImage_Group(&main, kSigma));
  std::string text;
  for (int k = 1; k < 9; ++k) {
    CYUV420Image ref;
    mf_test::LoadFrame(ref, b.frames[k].yuv, b.width, b.height);
    CaptureStdout();
    const bool ok = f->AddReferenceImage_Group(&ref);
    text += GetCapturedStdout();
    ASSERT_TRUE(ok) << k;
    // Group 0 closes after frame 2, group 1 after frame 5, group 2 after 8.
    EXPECT_EQ(f->nGroupDoneNum, k < 2 ? 0 : (k < 5 ? 1 : (k < 8 ? 2 : 3))) << k;
  }
  Timer::enable(true);
  EXPECT_NE(text.find("xxttxxttRefFrame=1 GlobalOffset=["), std::string::npos);
  EXPECT_NE(text.find("InitMatchPair="), std::string::npos);
  EXPECT_EQ(f->nFrameNum, 9);
  EXPECT_EQ(f->nGroupDoneNum, 3);
  EXPECT_EQ(f->nGroupFrameNum, 0);
  EXPECT_EQ(f->bFastMappingEnable, 1);  // read, never written
  for (int k : {1, 2}) EXPECT_EQ(f->AlignedYImage[k].m_nWidth, b.width) << k;
  for (int k = 3; k < 9; ++k) EXPECT_EQ(f->AlignedYImage[k].m_pData, nullptr) << k;
  // Each group image averages three aligned frames: less noise than one.
  const double one = fixtures::LumaRms(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height),
                                       b.cleanY, b.moved, true);
  for (int g : {0, 1}) {
    const double rms =
        fixtures::LumaRms(mf_test::PlaneOf(f->GroupAvgImage[g]), b.cleanY, b.moved, true);
    EXPECT_LT(rms, 0.8 * one) << g;
  }
  CYUV420Image extra;
  mf_test::LoadFrame(extra, b.frames[9].yuv, b.width, b.height);
  EXPECT_FALSE(f->AddReferenceImage_Group(&extra));
  EXPECT_TRUE(std::equal(b.frames[9].yuv.begin(), b.frames[9].yuv.end(), extra.m_pBuffer));
  EXPECT_EQ(f->nFrameNum, 9);
}

TEST(BurstIntake, ExposureTableBringsTheLumaToTheMainBrightness) {
  auto f = Fresh();
  unsigned char t[256];
  f->BuildExposureTable(16, t);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i) << i;
  f->BuildExposureTable(64, t);
  for (int i = 0; i < 256; ++i) {
    if (i >= 128)
      EXPECT_EQ(t[i], 255) << i;
    else
      EXPECT_EQ(t[i], std::min(255, (int)(255.0f * std::sqrt((i / 255.0f) * (i / 255.0f) * 4))))
          << i;
  }
  // With a gamma table in force the mapped value is looked up in it.
  f->bApplyGamma = true;
  for (int i = 0; i < 256; ++i) f->MainGammaTable[i] = (unsigned char)(255 - i);
  f->BuildExposureTable(16, t);
  for (int i = 0; i < 255; ++i) EXPECT_NEAR(t[i], 255 - i, 1) << i;
  f->BuildExposureTable(64, t);
  EXPECT_EQ(t[200], 0);  // beyond full scale: the table's top
}

// With the gamma table G(v) = 255 - v and the ratio 2 (32 sixteenths), entry
// i maps to x = 255 sqrt(2 (i / 255)^2) = i sqrt 2 and is interpolated in G
// and rounded: trunc(255 - x + 0.5); from i = 181 on x passes full scale and
// the entry is G's top, 0.
TEST(BurstIntake, ExposureTableRoundsTheInterpolatedGamma) {
  auto f = Fresh();
  f->bApplyGamma = true;
  for (int i = 0; i < 256; ++i) f->MainGammaTable[i] = (unsigned char)(255 - i);
  unsigned char t[256];
  f->BuildExposureTable(32, t);
  for (int i = 0; i < 256; ++i) {
    const int want = i <= 180 ? (int)std::floor(255.5 - i * std::sqrt(2.0)) : 0;
    EXPECT_EQ(t[i], want) << i;
  }
}

// A frame for the exposure fusion is aligned in place onto the alignment
// base, which leaves the burst's own state alone.
TEST(BurstIntake, OtherExposureIsAlignedInPlace) {
  fixtures::BurstOptions o;
  o.frames = 2;
  o.moving = {};
  o.whole_pixels = true;
  o.shake = 3;
  o.roll = 0;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  auto f = Fresh();
  f->nMinFeatureNum = 1024;
  CYUV420Image main, other;
  mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
  mf_test::LoadFrame(other, b.frames[1].yuv, b.width, b.height);
  // Refused before the base exists.
  EXPECT_FALSE(f->BuildReferenceFeature(&other, 16));
  ASSERT_TRUE(f->BuildMainFeature(&main));
  EXPECT_EQ(f->nFrameNum, 0);
  EXPECT_EQ(f->MainPyramid[0].m_pData, nullptr);
  f->nExpRefIndex = 1;
  ASSERT_TRUE(f->BuildReferenceFeature(&other, 16));
  EXPECT_EQ(f->nExpRefIndex, 2);
  const double mainRms = fixtures::LumaRms(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height),
                                           b.cleanY, b.moved, true);
  CGrayImage y;
  ASSERT_TRUE(other.ExtractYImage(&y));
  EXPECT_LT(fixtures::LumaRms(mf_test::PlaneOf(y), b.cleanY, b.moved, true), 1.1 * mainRms);
  // A frame of another size is refused untouched.
  CYUV420Image small;
  ASSERT_TRUE(small.Create(b.width, b.height - 8));
  std::fill(small.m_pBuffer, small.m_pBuffer + b.width * (b.height - 8) * 3 / 2, 7);
  EXPECT_FALSE(f->BuildReferenceFeature(&small, 16));
  EXPECT_EQ(small.m_pBuffer[0], 7);
}

}  // namespace
