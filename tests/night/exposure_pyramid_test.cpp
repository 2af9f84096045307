// The way back to YUV 4:2:0 and the exposure pyramid of the low band.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/morphology/morphology.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "night/stages/night_stages.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/night_stage_util.h"

namespace {

using night_test::Samples;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

std::vector<int> Bytes(const unsigned char* p, size_t n) { return std::vector<int>(p, p + n); }

TEST(NightUnpack, InvertsPacking) {
  fuse_night::StageParams p;
  CYUV420Image f, out;
  f.Create(2, 2);
  const unsigned char luma[4] = {100, 102, 104, 106};
  for (int i = 0; i < 4; ++i) f.m_pY[i] = luma[i];
  f.m_pUV[0] = 0, f.m_pUV[1] = 255;
  CMultiChannelImage low, high;
  CGrayImage mask;
  ASSERT_TRUE(fuse_night::PackYUVImages(p, &f, nullptr, 1, &low, &high, &mask));
  for (bool opt : {false, true}) {
    ASSERT_TRUE((opt ? fuse_night::YUVHImageToYUV420ImageOpt : fuse_night::YUVHImageToYUV420Image)(
        &low, &high, &out));
    EXPECT_EQ(Bytes(out.m_pY, 4), Bytes(luma, 4));
    EXPECT_EQ(Bytes(out.m_pUV, 2), (std::vector<int>{0, 255}));
  }
  // A block of odd sum: L loses its half step, the quarters give it back to
  // the pixel it belongs to.
  const unsigned char odd[4] = {1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) f.m_pY[i] = odd[i];
  ASSERT_TRUE(fuse_night::PackYUVImages(p, &f, nullptr, 1, &low, &high, &mask));
  ASSERT_TRUE(fuse_night::YUVHImageToYUV420Image(&low, &high, &out));
  EXPECT_EQ(Bytes(out.m_pY, 4), Bytes(odd, 4));
  CMultiChannelImage narrow;
  narrow.SetSize(1, 1, 2);
  EXPECT_FALSE(fuse_night::YUVHImageToYUV420Image(&low, &narrow, &out));
}

// Cells under the normalisation's linear gain, worked out by hand, in a row
// of four with a fifth cell whose fused low band sets the peak:
// - detail of one step under 0.75: cells 101 100 / 100 99 (L 200, details
//   1, 1, 0 steps), peak 682, gain (262144 / 682) / 512 = 384 / 512. Scaled
//   exactly the cells are 75.75 75 / 75 74.25 on L' 150, rounded once 76 75
//   / 75 74 in every cell. In whole steps the details' 0.75 came out 1, 1,
//   0, 1 along the row (remainders carried), and the third cell flat 75.
// - the low band left on half a step: cells 151 151 / 150 150 (L 301,
//   detail 4 0 0 quarters), peak 1024, gain 256 / 512. Exactly L' 150.5 with
//   detail 2 quarters, 75.5 75.5 / 75 75, rounded once 76 76 / 75 75. With
//   L' rounded to 150 all four came out 75 (602 and 598 eighths).
TEST(NightUnpack, CellsUnderAGainAreRoundedOnce) {
  struct Case {
    unsigned char cell[4];
    short peak;
    std::vector<int> want;
  } cases[] = {{{101, 100, 100, 99}, 682, {76, 75, 75, 74}},
               {{151, 151, 150, 150}, 1024, {76, 76, 75, 75}}};
  for (const Case& c : cases)
    for (bool opt : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.peak << " " << opt);
      fuse_night::StageParams p;
      p.bExtendLongEnable = false;
      p.bGammaAftNormEnable = false;
      CYUV420Image f, out;
      f.Create(10, 2);
      for (int x = 0; x < 5; ++x) {
        f.m_pY[2 * x] = c.cell[0], f.m_pY[2 * x + 1] = c.cell[1];
        f.m_pY[10 + 2 * x] = c.cell[2], f.m_pY[10 + 2 * x + 1] = c.cell[3];
      }
      std::fill(f.m_pUV, f.m_pUV + 10, 128);
      CMultiChannelImage low, high;
      CGrayImage mask;
      ASSERT_TRUE((opt ? fuse_night::PackYUVImagesOpt : fuse_night::PackYUVImages)(
          p, &f, nullptr, 1, &low, &high, &mask));
      low.m_pData[3 * 4] = c.peak;  // the fused peak
      CaptureStdout();
      (opt ? fuse_night::NormalizeFusionImageOpt : fuse_night::NormalizeFusionImage)(p, &low, &mask, &high);
      GetCapturedStdout();
      ASSERT_TRUE((opt ? fuse_night::YUVHImageToYUV420ImageOpt : fuse_night::YUVHImageToYUV420Image)(
          &low, &high, &out));
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ((std::vector<int>{out.m_pY[2 * x], out.m_pY[2 * x + 1], out.m_pY[10 + 2 * x],
                                    out.m_pY[10 + 2 * x + 1]}),
                  c.want)
            << "cell " << x;
    }
}

TEST(NightUnpack, PlainAndOptAgree) {
  fixtures::Rng rng(31);
  CMultiChannelImage low, high;
  night_test::FillShorts(&high, 9, 4, 3, &rng, -1200, 1200);  // fewer rows: the last repeats
  for (int lc : {1, 3}) {
    night_test::FillShorts(&low, 9, 7, lc, &rng, -300, 700);
    CYUV420Image plain, opt;
    ASSERT_TRUE(fuse_night::YUVHImageToYUV420Image(&low, &high, &plain));
    for (int threads : night_test::TeamSizes()) {
      fuse::ScopedTeamSize team(threads);
      ASSERT_TRUE(fuse_night::YUVHImageToYUV420ImageOpt(&low, &high, &opt));
      ASSERT_EQ(opt.m_nWidth, 18);
      // Without chroma in the low band only luma is written.
      const size_t n = lc > 1 ? 18 * 14 * 3 / 2 : 18 * 14;
      EXPECT_EQ(Bytes(opt.m_pY, n), Bytes(plain.m_pY, n)) << lc;
    }
  }
}

// Two exposures of w x h; weights from `weight` (exposure 0's byte, the rest
// to exposure 1).
void Stack(int w, int h, bool same, fixtures::Rng* rng, CMultiChannelImage* s,
           CImageDataArray<unsigned char>* wt, int lo, int hi) {
  night_test::FillShorts(s, w, h, 6, rng, -256, 510);
  wt->SetSize(w, h, 2);
  for (int i = 0; i < w * h; ++i) {
    if (same)
      for (int c = 0; c < 3; ++c) s->m_pData[i * 6 + 3 + c] = s->m_pData[i * 6 + c];
    const int a = rng->Int(lo, hi);
    wt->m_pData[i * 2] = (unsigned char)a;
    wt->m_pData[i * 2 + 1] = (unsigned char)(hi == lo ? 128 - a : rng->Int(1, 255));
  }
}

std::vector<long long> Exposure(const CMultiChannelImage& s, int k) {
  std::vector<long long> out;
  for (int i = 0; i < s.m_nWidth * s.m_nHeight; ++i)
    for (int c = 0; c < 3; ++c) out.push_back(s.m_pData[i * 6 + 3 * k + c]);
  return out;
}

TEST(NightExposurePyramid, DepthAndLevelLines) {
  fixtures::Rng rng(37);
  CGaussianPyramidOpt2 pyr;
  CMultiChannelImage s, fused;
  CImageDataArray<unsigned char> w;
  Stack(160, 120, false, &rng, &s, &w, 1, 255);
  int levels = 0;
  CaptureStdout();
  ASSERT_TRUE(fuse_night::FuseExposurePyramid(&pyr, &s, &w, &fused, true, false, &levels));
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(levels, 5);
  EXPECT_EQ(out.substr(0, out.find("Fusion low pass")),
            "Level=1\nLevel=2\nLevel=3\nLevel=4\nLevel=5\n");
  EXPECT_NE(out.find("Fusion low pass\nFusion Level=4\nFusion Level=3\nFusion Level=2\n"
                     "Fusion Level=1\nFusion Level=0\n"),
            std::string::npos);
  EXPECT_EQ(fused.m_nWidth, 160);
  EXPECT_EQ(fused.m_nChannels, 3);
  EXPECT_EQ(s.m_pData, nullptr);  // consumed
}

TEST(NightExposurePyramid, ExactForAgreeingAndOneSidedExposures) {
  fixtures::Rng rng(41);
  CGaussianPyramidOpt2 pyr;
  for (bool opt : {false, true}) {
    CMultiChannelImage s, fused;
    CImageDataArray<unsigned char> w;
    // Identical exposures under any weights: the bands collapse back exactly.
    Stack(45, 31, true, &rng, &s, &w, 1, 255);
    const auto expect = Exposure(s, 0);
    CaptureStdout();
    ASSERT_TRUE(fuse_night::FuseExposurePyramid(&pyr, &s, &w, &fused, opt, false));
    GetCapturedStdout();
    EXPECT_EQ(Samples(fused), expect) << opt;
    // All weight on exposure 1: its samples come back.
    Stack(37, 22, false, &rng, &s, &w, 0, 0);
    const auto second = Exposure(s, 1);
    CaptureStdout();
    ASSERT_TRUE(fuse_night::FuseExposurePyramid(&pyr, &s, &w, &fused, opt, false));
    GetCapturedStdout();
    EXPECT_EQ(Samples(fused), second) << opt;
  }
}

TEST(NightExposurePyramid, PlainAndOptAgreeAndBadWeightsFail) {
  fixtures::Rng rng(43);
  CGaussianPyramidOpt2 pyr;
  CMultiChannelImage s0, s, plain, opt;
  CImageDataArray<unsigned char> w0, w;
  Stack(67, 41, false, &rng, &s0, &w0, 0, 255);
  auto copyWeights = [&] {
    w.SetSize(w0.m_nWidth, w0.m_nHeight, w0.m_nChannels);
    std::copy(w0.m_pData, w0.m_pData + 67 * 41 * 2, w.m_pData);
  };
  s.Copy(&s0), copyWeights();
  CaptureStdout();
  ASSERT_TRUE(fuse_night::FuseExposurePyramid(&pyr, &s, &w, &plain, false, false));
  for (int threads : night_test::TeamSizes()) {
    fuse::ScopedTeamSize team(threads);
    s.Copy(&s0), copyWeights();
    ASSERT_TRUE(fuse_night::FuseExposurePyramid(&pyr, &s, &w, &opt, true, false));
    EXPECT_EQ(Samples(opt), Samples(plain)) << threads;
  }
  s.Copy(&s0);
  w.SetSize(66, 41, 2);
  EXPECT_FALSE(fuse_night::FuseExposurePyramid(&pyr, &s, &w, &opt, true, false));
  w.SetSize(67, 41, 3);
  EXPECT_FALSE(fuse_night::FuseExposurePyramid(&pyr, &s, &w, &opt, false, false));
  GetCapturedStdout();
}

}  // namespace

namespace {

// Base frame bright (all weight would go to the darkest exposure) over a
// dark further exposure: the ghost map moves weight back to the base.
TEST(NightHalfWeights, ShapesGhostStepAndTwins) {
  fixtures::Rng rng(47);
  CGaussianPyramidOpt2 pyr;
  CSmoothFilter5x5 smooth;
  CMorphologyFilter morph;
  CYUV420Image base, further[2];
  night_test::FillFrame(&base, 26, 18, &rng, 230, 255);
  night_test::FillFrame(&further[0], 26, 18, &rng, 225, 255);
  night_test::FillFrame(&further[1], 26, 18, &rng, 0, 20);
  for (bool ghost : {false, true}) {
    fuse_night::StageParams p;
    p.m_bDebugDumpEnable = false;
    p.bGhostProcEnable = ghost;
    CImageDataArray<unsigned char> W, Ws, W2, Ws2;
    CaptureStdout();
    ASSERT_TRUE(fuse_night::BuildHalfWeights(p, &pyr, &smooth, &morph, &base, further, 3, &W, &Ws, false));
    EXPECT_EQ(W.m_nWidth, 13);
    EXPECT_EQ(W.m_nHeight, 9);
    EXPECT_EQ(W.m_nChannels, 3);
    EXPECT_EQ(Ws.m_nWidth, 13);
    EXPECT_EQ(Ws.m_nChannels, 3);
    // Centre pixel: without ghosts the darkest exposure holds it all.
    const unsigned char* c = W.m_pData + (4 * 13 + 6) * 3;
    if (ghost)
      EXPECT_GT(c[0], 200);
    else
      EXPECT_EQ(c[0], 0);
    for (int threads : night_test::TeamSizes()) {
      fuse::ScopedTeamSize team(threads);
      ASSERT_TRUE(fuse_night::BuildHalfWeights(p, &pyr, &smooth, &morph, &base, further, 3, &W2, &Ws2, true));
      EXPECT_EQ(Samples(W2), Samples(W)) << ghost << threads;
      EXPECT_EQ(Samples(Ws2), Samples(Ws)) << ghost << threads;
    }
    EXPECT_FALSE(fuse_night::BuildHalfWeights(p, &pyr, &smooth, &morph, &base, further, 17, &W, &Ws, true));
    GetCapturedStdout();
  }
}

}  // namespace

namespace {

int Clipped(const CYUV420Image& f) {
  int n = 0;
  for (int i = 0; i < f.m_nWidth * f.m_nHeight; ++i) n += f.m_pY[i] >= 250;
  return n;
}

// A still two-frame bracket: the bright base clips where the darker frame
// still holds the scene. Plain stage (detail weights made here) and Opt stage
// (detail weights from BuildHalfWeights) give the same frame, with fewer
// clipped pixels than the base.
TEST(NightExposureStage, RecoversHighlightsAndFormsAgree) {
  fixtures::BracketOptions o;
  o.width = 192, o.height = 128, o.exposures = 2, o.reference = 0;
  o.shake = o.roll = o.perspective = 0.0;
  o.object_size = 0.0;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  CYUV420Image base, further[1];
  base.Create(o.width, o.height);
  further[0].Create(o.width, o.height);
  std::copy(b.frames[1].yuv.begin(), b.frames[1].yuv.end(), base.m_pY);
  std::copy(b.frames[0].yuv.begin(), b.frames[0].yuv.end(), further[0].m_pY);
  ASSERT_GT(Clipped(base), 100);

  CGaussianPyramidOpt2 pyr;
  CSmoothFilter5x5 smooth;
  CMorphologyFilter morph;
  fuse_night::StageParams p;
  p.m_bDebugDumpEnable = false;
  CYUV420Image result[2];
  for (bool opt : {false, true}) {
    CImageDataArray<unsigned char> W, Ws;
    CMultiChannelImage low, high;
    CGrayImage mask;
    CaptureStdout();
    ASSERT_TRUE(fuse_night::BuildHalfWeights(p, &pyr, &smooth, &morph, &base, further, 2, &W, &Ws, opt));
    ASSERT_TRUE(fuse_night::FuseExposureStage(p, &pyr, &smooth, &base, further, 2, &W,
                                              opt ? &Ws : nullptr, &low, &high, &mask, opt));
    (opt ? fuse_night::NormalizeFusionImageOpt : fuse_night::NormalizeFusionImage)(p, &low, &mask, &high);
    ASSERT_TRUE((opt ? fuse_night::YUVHImageToYUV420ImageOpt : fuse_night::YUVHImageToYUV420Image)(
        &low, &high, &result[opt]));
    GetCapturedStdout();
  }
  const size_t n = (size_t)o.width * o.height * 3 / 2;
  EXPECT_EQ(Bytes(result[0].m_pY, n), Bytes(result[1].m_pY, n));
  EXPECT_LT(Clipped(result[1]), Clipped(base) / 2);

  // Weights of another size than the packed frame are refused.
  CImageDataArray<unsigned char> wrong;
  wrong.SetSize(10, 10, 2);
  CMultiChannelImage low, high;
  CGrayImage mask;
  EXPECT_FALSE(fuse_night::FuseExposureStage(p, &pyr, &smooth, &base, further, 2, &wrong, nullptr,
                                             &low, &high, &mask, false));
}

}  // namespace
