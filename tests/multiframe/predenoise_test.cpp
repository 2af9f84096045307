// Spatial denoise of a frame through the wavelet pyramid: output sizes per
// mode, the per-level denoiser arguments, the radius scaling of the fast
// modes, the optimised form against the base, and a noisy burst moved
// toward its clean scene.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "platform/omp/omp_team.h"
#include "fixtures/burst.h"
#include "tests/memory/pool_environment.h"
#include "tests/multiframe/burst_frames.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(96ul << 20);

using mf_test::SpatialFilter;

const fixtures::Burst& TheBurst() {
  static const fixtures::Burst b = [] {
    fixtures::BurstOptions o;
    o.width = 270;
    o.height = 266;
    return fixtures::MakeBurst(o);
  }();
  return b;
}

TEST(PreDenoise, SizesPerModeAndTheResultNearsTheCleanScene) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  const fixtures::Plane noisy = fixtures::LumaOf(b.frames[0].yuv, b.width, b.height);
  const double before = fixtures::LumaRms(noisy, b.cleanY);
  // Mode 0: twice the YH band of the frame. Mode 1: twice the denoised
  // half-size picture (135 x 133 loses a column and a row in its bands).
  // Mode 2: the quarter picture 67 x 66 gives bands of 33 x 33, enlarged
  // by 2 three times.
  struct Case {
    int mode, w, h;
  };
  for (const Case& c : {Case{0, 270, 266}, Case{1, 268, 264}, Case{2, 264, 264}, Case{3, 270, 266},
                        Case{4, 270, 266}}) {
    auto f = SpatialFilter();
    f->bFastPre2DEnable = c.mode;
    CGrayImage out;
    CaptureStdout();
    ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&frame, &out)) << c.mode;
    GetCapturedStdout();
    EXPECT_EQ(out.m_nWidth, c.w) << c.mode;
    EXPECT_EQ(out.m_nHeight, c.h) << c.mode;
    const double after = fixtures::LumaRms(mf_test::PlaneOf(out), b.cleanY);
    EXPECT_LT(after, 0.85 * before) << c.mode;
    // Every level released its map but the chain's last.
    for (int L = 0; L < 4; ++L) EXPECT_EQ(f->DirMap[L].m_pData, nullptr) << c.mode << L;
  }
}

TEST(PreDenoise, EachLevelTakesItsRowOfTheTable) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  // Distinct values: D (not printed), M[L] = 4 + L, N[L] = 40 + 40 L,
  // A[k] = 70 - 10 k... and P[k] = k + 1.
  auto f = SpatialFilter();
  for (int L = 0; L < 4; ++L) {
    f->nMinYNoiseLevel[L] = 4 + L;
    f->nYUVNoiseLevel[L][0] = 40 + 40 * L;
  }
  for (int k = 0; k < 5; ++k) {
    f->nAlpha[k] = 70 - 10 * k;
    f->nPre2DAddBackYCoef[k] = k + 1;
    f->nDirThreCoef[k] = 4 * (k + 1);
  }
  auto line = [](const char* label, int mn, int mx, int a, int p, int s) {
    return std::string(label) + "MinYNoise=" + std::to_string(mn) +
           " MaxYNoise=" + std::to_string(mx) + " Alpha=" + std::to_string(a) +
           " AddBackY=" + std::to_string(p) + " Shift=" + std::to_string(s) + "\n";
  };
  auto level0 = [](int mn, int mx, int a, int p, int h) {
    return "YLevel0:MinYNoise=" + std::to_string(mn) + " MaxYNoise=" + std::to_string(mx) +
           " Alpha=" + std::to_string(a) + " AddBackY=" + std::to_string(p) +
           " AddBackH=" + std::to_string(h) + "\n";
  };
  // M = 4 5 6 7, N = 40 80 120 160, A = 70 60 50 40 30, P = 1 2 3 4 5,
  // D = 4 8 12 16 20.
  struct Case {
    int mode;
    std::string lines;
    int lastDir;
  };
  const Case cases[] = {
      {0,
       line("YLevel3:", 7, 160, 30, 5, 4) + line("YLevel2:", 6, 120, 40, 4, 3) +
           line("YLevel1:", 5, 80, 50, 3, 2) + level0(4, 40, 60, 2, 1),
       8},
      {1,
       line("YLevel3:", 7, 80, 15, 5, 4) + line("YLevel2:", 7, 160, 30, 5, 3) +
           line("YLevel1:", 6, 120, 40, 4, 2) + level0(5, 80, 50, 3, 8),
       12},
      {2,
       line("YLevel3:", 3, 40, 7, 5, 4) + line("YLevel2:", 3, 80, 15, 5, 3) +
           line("YLevel1:", 3, 60, 20, 4, 3) + level0(5, 40, 25, 3, 8),
       16},
  };
  Timer::enable(false);  // the inversion's own timer line
  for (const Case& c : cases) {
    f->bFastPre2DEnable = c.mode;
    CGrayImage out;
    CaptureStdout();
    ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&frame, &out));
    EXPECT_EQ(GetCapturedStdout(), c.lines) << c.mode;
    EXPECT_EQ(f->NLMFilter.nDirThreCoef, c.lastDir) << c.mode;
    EXPECT_TRUE(f->NLMFilter.bDirStrengthDamping);
  }
  Timer::enable(true);
}

// The mode-1 steps run by hand on the pyramid operations.
bool HandModeOne(CMultiFrameYUVDNSFilterOpt& f, CYUV420Image* frame, CGrayImage* out) {
  CGrayImage full, half, up;
  CMultiChannelImage diff, low, high, pyr;
  if (!frame->ExtractYImage(&full) || !f.DownScaleImage(&full, &half) ||
      !UpScaleImage2x(&half, &up) || !f.CMultiFrameYUVDNSFilter::SubtractYImage(&full, &up, &diff) ||
      !f.CMultiFrameYUVDNSFilter::YToYHImage(&half, &low, &high) ||
      !f.FWTYUVHImage(&low, &pyr, 1) || !f.DNSY_Level3(&pyr) || !f.DNSY_Level2(&pyr) ||
      !f.DNSY_Level1(&pyr) || !low.SetSize(high.m_nWidth, high.m_nHeight, 1))
    return false;
  low.m_nMaxLevel = 511;
  low.m_nBlackLevel = 0;
  f.IWTBlockImage_Level0(&pyr, &low);
  if (!f.DNSY_Level0(&low, &high, &half) || !UpScaleImage2x(&half, out)) return false;
  f.CMultiFrameYUVDNSFilter::AddBackYImage(out, &diff);
  return true;
}

TEST(PreDenoise, FastModeScalesTheRadiusForItsPyramidAndPutsItBack) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  auto f = SpatialFilter();
  f->bFastPre2DEnable = 1;
  f->bRadiusGainEnable = 1;
  f->nRadiusT[0] = 4000;
  f->nRadiusT[1] = 9000;
  CNLMDNSFilter7x7& n = f->NLMFilter;
  n.bRadiusGainEnable = 1;
  n.nR2Shift = 0;
  // Low noise levels keep the ceiling binding; the gain rises steeply past
  // the outer knot, so the knots decide the result.
  for (int L = 0; L < 4; ++L) f->nYUVNoiseLevel[L][0] = f->nMinYNoiseLevel[L] = 2;
  n.nRadiusGainSlope[0] = 0;
  n.nRadiusGainSlope[1] = 0;
  n.nRadiusGainSlope[2] = 8192;
  n.nCenterX = 135;
  n.nCenterY = 133;
  CaptureStdout();
  CGrayImage got, byHand, unscaled;
  ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&frame, &got));
  EXPECT_EQ(n.nRadiusT[0], 4000);
  EXPECT_EQ(n.nRadiusT[1], 9000);
  EXPECT_EQ(n.nCenterX, 135);
  EXPECT_EQ(n.nCenterY, 133);
  // During the pyramid: knots 1000 and 2250 around the centre (67, 66).
  n.nRadiusT[0] = 1000;
  n.nRadiusT[1] = 2250;
  n.nCenterX = 67;
  n.nCenterY = 66;
  ASSERT_TRUE(HandModeOne(*f, &frame, &byHand));
  n.nRadiusT[0] = 4000;
  n.nRadiusT[1] = 9000;
  ASSERT_TRUE(HandModeOne(*f, &frame, &unscaled));
  GetCapturedStdout();
  ASSERT_EQ(got.m_nWidth, byHand.m_nWidth);
  const size_t bytes = (size_t)got.m_nWidth * got.m_nHeight;
  EXPECT_TRUE(std::equal(got.m_pData, got.m_pData + bytes, byHand.m_pData));
  EXPECT_FALSE(std::equal(got.m_pData, got.m_pData + bytes, unscaled.m_pData));

  // A frame of 128 rows leaves the coarsest level 4 rows high: the
  // pyramid fails there, and the radius is back all the same.
  CYUV420Image flat;
  mf_test::LoadFrame(flat, std::vector<uint8_t>(264 * 128 * 3 / 2, 90), 264, 128);
  n.nCenterX = 132;
  n.nCenterY = 64;
  n.nRadiusT[0] = 7;
  CaptureStdout();
  EXPECT_FALSE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&flat, &got));
  f->bFastPre2DEnable = 2;
  EXPECT_FALSE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&flat, &got));
  GetCapturedStdout();
  EXPECT_EQ(n.nRadiusT[0], 4000);
  EXPECT_EQ(n.nRadiusT[1], 9000);
  EXPECT_EQ(n.nCenterX, 132);
  EXPECT_EQ(n.nCenterY, 64);
}

TEST(PreDenoise, OptimisedFormEqualsTheBaseOnEveryTeam) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[1].yuv, b.width, b.height);
  for (int mode : {0, 1, 2}) {
    auto f = SpatialFilter();
    f->bFastPre2DEnable = mode;
    CGrayImage base;
    CaptureStdout();
    ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&frame, &base));
    for (int t : {1, 2, 4, omp_get_num_procs()}) {
      fuse::ScopedTeamSize team(t);
      CGrayImage opt;
      ASSERT_TRUE(f->DNSYImage2D(&frame, &opt)) << mode << " " << t;
      ASSERT_EQ(opt.m_nWidth, base.m_nWidth);
      ASSERT_EQ(opt.m_nHeight, base.m_nHeight);
      EXPECT_TRUE(std::equal(opt.m_pData, opt.m_pData + (size_t)opt.m_nWidth * opt.m_nHeight,
                             base.m_pData))
          << mode << " " << t;
    }
    GetCapturedStdout();
  }
}

TEST(PreDenoise, OptimisedFastModeTimesItsSteps) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  auto f = SpatialFilter();
  f->bFastPre2DEnable = 1;
  CGrayImage out;
  CaptureStdout();
  ASSERT_TRUE(f->DNSYImage2D(&frame, &out));
  const std::string text = GetCapturedStdout();
  const char* labels[] = {"==== ==== ==== ==== DownScaleImage", "==== ==== ==== ==== UpScaleImage",
                          "==== ==== ==== ==== SubtractYImage", "==== ==== ==== Get HImage",
                          "==== ==== ==== YToYHImage",          "==== ==== ==== FWTYUVHImage",
                          "==== ==== ==== DNSY_Level3",         "==== ==== ==== DNSY_Level2",
                          "==== ==== ==== DNSY_Level1",         "==== ==== ==== IWTBlockImage_Level0",
                          "==== ==== ==== DNSY_Level0",         "==== ==== ==== UpScaleImage ",
                          "==== ==== ==== AddBackYImage"};
  size_t at = 0;
  for (const char* l : labels) {
    const size_t p = text.find(l, at);
    ASSERT_NE(p, std::string::npos) << l;
    at = p + 1;
  }
  EXPECT_TRUE(Timer::_time_stack.empty());
}

TEST(PreDenoise, EveryFrameOfABurstNearsTheCleanScene) {
  const fixtures::Burst& b = TheBurst();
  auto f = SpatialFilter();
  CaptureStdout();
  for (size_t k = 0; k < b.frames.size(); ++k) {
    CYUV420Image frame;
    mf_test::LoadFrame(frame, b.frames[k].aligned, b.width, b.height);
    CGrayImage out;
    ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&frame, &out));
    const fixtures::Plane noisy = fixtures::LumaOf(b.frames[k].aligned, b.width, b.height);
    // Away from the patch, which sits elsewhere in the clean scene for the
    // frames where it moved.
    EXPECT_LT(fixtures::LumaRms(mf_test::PlaneOf(out), b.cleanY, b.moved, true),
              0.8 * fixtures::LumaRms(noisy, b.cleanY, b.moved, true))
        << k;
  }
  GetCapturedStdout();
}

TEST(HalfNoise, SplitsTheRemovedNoiseInTwo) {
  auto f = SpatialFilter();
  struct Case {
    int y, dn, y2, dn2;
  };
  for (const Case& c : {Case{200, 100, 150, 178}, Case{0, 255, 128, 1}, Case{101, 100, 100, 128},
                        Case{100, 103, 102, 127}}) {
    CGrayImage y, dn;
    ASSERT_TRUE(y.Create(3, 2) && dn.Create(3, 2));
    std::fill(y.m_pData, y.m_pData + 6, c.y);
    std::fill(dn.m_pData, dn.m_pData + 6, c.dn);
    EXPECT_TRUE(f->AddBackHalfYNoiseImage(&y, &dn));
    EXPECT_EQ(y.m_pData[5], c.y2) << c.y << " " << c.dn;
    EXPECT_EQ(dn.m_pData[5], c.dn2) << c.y << " " << c.dn;
    CYUV420Image frame;
    ASSERT_TRUE(frame.Create(4, 2) && dn.Create(4, 2));
    std::fill(frame.m_pBuffer, frame.m_pBuffer + 12, c.y);
    std::fill(dn.m_pData, dn.m_pData + 8, c.dn);
    EXPECT_TRUE(f->AddBackHalfYNoiseImage(&frame, &dn));
    EXPECT_EQ(frame.m_pY[7], c.y2);
    EXPECT_EQ(frame.m_pUV[0], c.y);  // chroma untouched
    EXPECT_EQ(dn.m_pData[7], c.dn2);
  }
  // Rows in blocks over the team; a denoised picture shorter than the frame
  // has its last row reused (and rewritten) by every further frame row, in
  // order: the same bytes as the formula applied row after row.
  for (int dnRows : {300, 200, 1}) {
    fixtures::Rng rng(dnRows);
    std::vector<unsigned char> y0(37 * 300), dn0(37 * dnRows);
    for (auto& v : y0) v = (unsigned char)rng.Int(0, 255);
    for (auto& v : dn0) v = (unsigned char)rng.Int(0, 255);
    std::vector<unsigned char> wantY = y0, wantDn = dn0;
    for (int i = 0; i < 300; ++i)
      for (int x = 0; x < 37; ++x) {
        unsigned char& r = wantY[(size_t)i * 37 + x];
        unsigned char& d = wantDn[(size_t)std::min(i, dnRows - 1) * 37 + x];
        const int g = ((int)r - (int)d) / 2;
        r = (unsigned char)std::min(std::max(d + g, 0), 255);
        d = (unsigned char)(g + 128);
      }
    for (int team : {1, 2, 5, omp_get_num_procs()}) {
      fuse::ScopedTeamSize ts(team);
      CGrayImage y, dn;
      ASSERT_TRUE(y.Create(37, 300) && dn.Create(37, dnRows));
      std::copy(y0.begin(), y0.end(), y.m_pData);
      std::copy(dn0.begin(), dn0.end(), dn.m_pData);
      EXPECT_TRUE(f->AddBackHalfYNoiseImage(&y, &dn));
      EXPECT_TRUE(std::equal(wantY.begin(), wantY.end(), y.m_pData)) << dnRows << " " << team;
      EXPECT_TRUE(std::equal(wantDn.begin(), wantDn.end(), dn.m_pData)) << dnRows << " " << team;
    }
  }
  // A denoised picture narrower than the frame is refused, nothing touched.
  CGrayImage y, dn;
  ASSERT_TRUE(y.Create(6, 2) && dn.Create(4, 3));
  std::fill(y.m_pData, y.m_pData + 12, 200);
  std::fill(dn.m_pData, dn.m_pData + 12, 100);
  EXPECT_FALSE(f->AddBackHalfYNoiseImage(&y, &dn));
  EXPECT_EQ(y.m_pData[0], 200);
  EXPECT_EQ(dn.m_pData[0], 100);
}

}  // namespace
