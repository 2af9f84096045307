#include <gtest/gtest.h>

#include <algorithm>

#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include "hdr/fusion/fusion_kernels.h"
#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/hdr/dump_scratch.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(128ul << 20);

using Flow = CMultiExposureHDRProcessFlowOpt;
using Weights = CImageDataArray<unsigned char>[CMultiExposureHDRProcessFlow::kMaxLevels];

std::vector<CBGRImage> Exposures(int w, int h, int n, uint64_t seed) {
  std::vector<CBGRImage> e(n);
  fixtures::Rng rng(seed);
  for (int k = 0; k < n; ++k) {
    EXPECT_TRUE(e[k].Create(w, h));
    // Smooth ramps with noise, so every band carries detail.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          e[k].m_pData[(y * w + x) * 3 + c] =
              (unsigned char)std::min(255, std::max(0, 40 * k + 3 * x + 2 * y + rng.Int(-20, 20)));
  }
  return e;
}

// One weight map per level (ceil-halved sizes), the same weights everywhere.
void ConstantWeights(Weights& p, int w, int h, const std::vector<int>& px) {
  const int n = int(px.size());
  for (int l = 0; l < 16; ++l) {
    ASSERT_TRUE(p[l].SetSize(w, h, n));
    for (int i = 0; i < w * h; ++i)
      for (int k = 0; k < n; ++k) p[l].m_pData[i * n + k] = (unsigned char)px[k];
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
}

std::string Fuse(Flow& f, std::vector<CBGRImage>& e, Weights& w, CMultiChannelImage* out, bool* ok) {
  testing::internal::CaptureStdout();
  *ok = f.PyramidFusion(e.data(), w, nullptr, out, int(e.size()));
  return testing::internal::GetCapturedStdout();
}

TEST(HdrPyramidFusion, AllWeightOnOneExposureGivesItBack) {
  for (auto size : {std::pair<int, int>{64, 48}, {37, 23}, {50, 18}}) {
    for (int k = 0; k < 3; ++k) {
      Flow f;
      f.bShadowDetailEnhanceEnable = 0;
      f.bExtendHL = 0;
      f.bEdgeCompensateEnable = 0;
      std::vector<CBGRImage> e = Exposures(size.first, size.second, 3, 5 + k);
      Weights w;
      std::vector<int> px(3, 0);
      px[k] = 128;
      ConstantWeights(w, size.first, size.second, px);
      CMultiChannelImage out;
      bool ok = false;
      const std::string log = Fuse(f, e, w, &out, &ok);
      ASSERT_TRUE(ok) << log;
      ASSERT_EQ(out.m_nWidth, size.first);
      ASSERT_EQ(out.m_nHeight, size.second);
      ASSERT_EQ(out.m_nChannels, 6);
      for (int i = 0; i < size.first * size.second; ++i)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out.m_pData[i * 6 + c] + out.m_pData[i * 6 + c + 3], e[k].m_pData[i * 3 + c])
              << size.first << "x" << size.second << " exposure " << k << " pixel " << i;
      // The same on 16-bit levels and weights.
      CMultiChannelImage w16[16], out16;
      for (int l = 0; l < 16; ++l) {
        ASSERT_TRUE(w16[l].SetSize(w[l].m_nWidth, w[l].m_nHeight, 3));
        for (int i = 0; i < w[l].m_nWidth * w[l].m_nHeight * 3; ++i) w16[l].m_pData[i] = w[l].m_pData[i];
      }
      testing::internal::CaptureStdout();
      ASSERT_TRUE(static_cast<CMultiExposureHDRProcessFlow&>(f).PyramidFusion(e.data(), w16, nullptr, &out16, 3));
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(out16.m_nWidth, size.first);
      ASSERT_EQ(out16.m_nHeight, size.second);
      for (int i = 0; i < size.first * size.second; ++i)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out16.m_pData[i * 6 + c] + out16.m_pData[i * 6 + c + 3], e[k].m_pData[i * 3 + c]) << i;
    }
  }
}

TEST(HdrPyramidFusion, LevelsOnePyramidAndBadCounts) {
  Flow f;
  std::vector<CBGRImage> e = Exposures(20, 12, 3, 9);
  Weights w;
  ConstantWeights(w, 20, 12, {40, 48, 40});
  CMultiChannelImage out;
  bool ok = false;
  f.nTopLevel = 0;  // down to a side of 1
  std::string log = Fuse(f, e, w, &out, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(log.find("Build Pyramid: Level3 size=[3x2]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PyramidLevel=5\n"), std::string::npos) << log;
  // A pyramid of one level: the average with zero detail.
  f.nTopLevel = 5;
  log = Fuse(f, e, w, &out, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(log.find("PyramidLevel=1\n"), std::string::npos);
  ASSERT_EQ(out.m_nChannels, 6);
  ASSERT_EQ(out.m_nWidth, 20);
  for (int i = 0; i < 20 * 12; ++i) {
    const int expect = (40 * e[0].m_pData[i * 3] + 48 * e[1].m_pData[i * 3] + 40 * e[2].m_pData[i * 3]) / 128;
    ASSERT_EQ(out.m_pData[i * 6], expect);
    ASSERT_EQ(out.m_pData[i * 6 + 3], 0);
  }
  EXPECT_FALSE(f.PyramidFusion(e.data(), w, nullptr, &out, 0));
  EXPECT_FALSE(f.PyramidFusion(e.data(), w, nullptr, &out, 9));
}

TEST(HdrPyramidFusion, BandAveragesSumInThirtyTwoBits) {
  Flow f;
  struct Case {
    std::vector<int> w;
    std::vector<short> band;  // one sample per exposure, all three channels
  };
  const Case cases[] = {
      {{65, 64}, {255, 255}},
      {{43, 43, 43}, {-255, -255, -255}},
      {{43, 43, 43}, {255, -255, 255}},
      {{33, 32, 32, 32}, {255, 255, 255, 255}},
      {{0, 0, 0}, {255, 1, 2}},
  };
  for (const Case& c : cases) {
    const int n = int(c.w.size());
    CMultiChannelImage band, out;
    CImageDataArray<unsigned char> wm;
    ASSERT_TRUE(band.SetSize(5, 3, 3 * n));
    ASSERT_TRUE(wm.SetSize(5, 3, n));
    for (int i = 0; i < 15; ++i)
      for (int k = 0; k < n; ++k) {
        wm.m_pData[i * n + k] = (unsigned char)c.w[k];
        for (int ch = 0; ch < 3; ++ch) band.m_pData[(i * n + k) * 3 + ch] = c.band[k];
      }
    ASSERT_TRUE(f.FusionImage(&band, &wm, &out));
    CMultiChannelImage w16, out16;
    ASSERT_TRUE(w16.SetSize(5, 3, n));
    for (int i = 0; i < 15 * n; ++i) w16.m_pData[i] = wm.m_pData[i];
    ASSERT_TRUE(static_cast<CMultiExposureHDRProcessFlow&>(f).FusionImage(&band, &w16, &out16));
    EXPECT_EQ(0, std::memcmp(out.m_pData, out16.m_pData, 15 * 3 * sizeof(short)));
    long long acc = 0, s = 0;
    for (int k = 0; k < n; ++k) {
      acc += c.w[k] * c.band[k];
      s += c.w[k];
    }
    for (int i = 0; i < 15 * 3; ++i) ASSERT_EQ(out.m_pData[i], s ? acc / s : 0) << n;
  }
}

// Three exposures of full-range bands under random 8-bit weights (zero sums
// and the extremes included): the fast form, which divides through
// multipliers, equals the 16-bit one, with maps as wide as the band, wider
// and narrower.
TEST(HdrPyramidFusion, ThreeExposureBandAverageEqualsTheSixteenBitForm) {
  Flow f;
  fixtures::Rng rng(31);
  const int w = 37, h = 23;
  for (int mw : {w, w + 3, w - 2}) {
    CMultiChannelImage band, out, w16, out16;
    CImageDataArray<unsigned char> wm;
    ASSERT_TRUE(band.SetSize(w, h, 9));
    ASSERT_TRUE(wm.SetSize(mw, h, 3));
    ASSERT_TRUE(w16.SetSize(mw, h, 3));
    for (int i = 0; i < w * h * 9; ++i) band.m_pData[i] = short(rng.Int(-32768, 32767));
    for (int i = 0; i < mw * h * 3; ++i) wm.m_pData[i] = (unsigned char)rng.Int(0, 255);
    for (int i = 0; i < 3 * 5; ++i) wm.m_pData[i] = 0;
    // Row 1: the samples' extremes under full and single weights.
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 9; ++k) band.m_pData[(w + x) * 9 + k] = x & 1 ? 32767 : -32768;
      for (int k = 0; k < 3; ++k) wm.m_pData[(mw + x) * 3 + k] = (unsigned char)(x % 3 == 0 || k == x % 3 ? 255 : 0);
    }
    for (int i = 0; i < mw * h * 3; ++i) w16.m_pData[i] = wm.m_pData[i];
    ASSERT_TRUE(f.FusionImage(&band, &wm, &out));
    ASSERT_TRUE(static_cast<CMultiExposureHDRProcessFlow&>(f).FusionImage(&band, &w16, &out16));
    ASSERT_EQ(out.m_nWidth, w);
    EXPECT_EQ(0, std::memcmp(out.m_pData, out16.m_pData, size_t(w) * h * 3 * sizeof(short))) << mw;
  }
}

// The edge gains of a band row: the vector form equals the plain one and
// both the product worked by hand, at every row length up to 40 and a long
// one, over the full 16-bit range (products whose quotient leaves 16 bits
// keep its low 16 bits) and over gains of 0..256.
TEST(HdrPyramidFusion, BandRowGainsEqualThePlainRowAndTheProduct) {
  fixtures::Rng rng(44);
  for (int range : {32768, 256})
    for (int count = 0; count <= 41; ++count) {
      const int n = count == 41 ? 1003 : count;
      std::vector<short> band(size_t(n) * 3 + 5), coef(size_t(n) + 3);
      for (auto& v : band) v = short(rng.Int(-32768, 32767));
      for (auto& v : coef) v = short(range == 256 ? rng.Int(0, 256) : rng.Int(-32768, 32767));
      std::vector<short> fast = band, plain = band;
      fuse::fusion::ScaleByCoefRow(fast.data(), coef.data(), n);
      fuse::fusion::ScaleByCoefRow_plain(plain.data(), coef.data(), n);
      ASSERT_EQ(fast, plain) << n << " " << range;
      for (size_t j = 0; j < band.size(); ++j) {
        const long long q = j < size_t(n) * 3 ? (long long)band[j] * coef[j / 3] / 128 : band[j];
        ASSERT_EQ(plain[j], short(uint16_t(q))) << n << " " << j;
      }
    }
}

TEST(HdrPyramidFusion, BandShaping) {
  Flow f;
  // Gain 20 on -255 truncates toward zero.
  CMultiChannelImage band;
  CImageDataArray<unsigned char> e;
  ASSERT_TRUE(band.SetSize(3, 2, 3));
  ASSERT_TRUE(e.SetSize(4, 2, 3));  // wider than the band, as an expansion leaves it
  for (int i = 0; i < 18; ++i) band.m_pData[i] = -255;
  std::memset(e.m_pData, 100, 24);
  int table[512];
  for (int& t : table) t = 20;
  f.ShadowSharpen_opt(&band, &e, 16, table);
  for (int i = 0; i < 18; ++i) ASSERT_EQ(band.m_pData[i], -318);
  f.ShadowSharpen_opt(&band, &e, 0, table);
  EXPECT_EQ(band.m_pData[0], -318);
  // Coefficient 160 raises 100 to 125, 128 keeps it; coefficients that do
  // not cover the band leave it alone.
  CMultiChannelImage b2, coef;
  ASSERT_TRUE(b2.SetSize(2, 1, 6));
  for (int i = 0; i < 12; ++i) b2.m_pData[i] = 100;
  ASSERT_TRUE(coef.SetSize(2, 1, 2));
  const short cv[4] = {160, 128, 128, 160};
  std::memcpy(coef.m_pData, cv, sizeof cv);
  f.EdgeEnhance(&b2, &coef);
  const short expect[12] = {125, 125, 125, 100, 100, 100, 100, 100, 100, 125, 125, 125};
  EXPECT_EQ(0, std::memcmp(b2.m_pData, expect, sizeof expect));
  CMultiChannelImage narrow;
  ASSERT_TRUE(narrow.SetSize(1, 1, 2));
  narrow.m_pData[0] = narrow.m_pData[1] = 0;
  f.EdgeEnhance(&b2, &narrow);
  EXPECT_EQ(0, std::memcmp(b2.m_pData, expect, sizeof expect));
  CMultiChannelImage oneChannel;
  ASSERT_TRUE(oneChannel.SetSize(2, 1, 1));
  f.EdgeEnhance(&b2, &oneChannel);
  EXPECT_EQ(0, std::memcmp(b2.m_pData, expect, sizeof expect));
}

// With all weight on one exposure the fused pyramid gives the exposure
// back exactly, so a pyramid that stops at level 8 and one that goes on to
// level 10 fuse alike unless the bands from level 8 on are sharpened. Dark
// coarse structure, where the gain table is above 16, fills those bands.
TEST(HdrPyramidFusion, NoShadowSharpeningFromLevelEight) {
  const int w = 768, h = 768;
  const fixtures::Scene scene(17);
  std::vector<CBGRImage> e(3);
  ASSERT_TRUE(e[0].Create(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        e[0].m_pData[(y * w + x) * 3 + c] = fixtures::ToByte(0.3 * scene.Y(0.4 * x + 40 * c, 0.4 * y));
  ASSERT_TRUE(e[1].Copy(&e[0]));
  ASSERT_TRUE(e[2].Copy(&e[0]));
  Weights wts;
  ConstantWeights(wts, w, h, {128, 0, 0});
  auto fuse = [&](int top, bool sharpen, const char* levels) {
    Flow f;
    f.bExtendHL = 0;
    f.bEdgeCompensateEnable = 0;
    f.bShadowDetailEnhanceEnable = sharpen;
    for (int& s : f.nLevelSharpen) s = 0;
    f.nLevelSharpen[7] = 16;
    f.nTopLevel = top;
    CMultiChannelImage out;
    bool ok = false;
    const std::string log = Fuse(f, e, wts, &out, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(log.find(levels), std::string::npos) << log;
    return std::vector<short>(out.m_pData, out.m_pData + size_t(w) * h * 6);
  };
  const std::vector<short> eleven = fuse(0, true, "PyramidLevel=11\n");
  const std::vector<short> nine = fuse(2, true, "PyramidLevel=9\n");
  EXPECT_TRUE(eleven == nine);
  EXPECT_FALSE(nine == fuse(2, false, "PyramidLevel=9\n")) << "level 7 is sharpened";
}

// Three exposures' bands shaped by 8-bit expansions (wider than the band)
// equal the 16-bit form over the same expansions, at any team size.
TEST(HdrPyramidFusion, ByteSharpenEqualsTheSixteenBitForm) {
  Flow f;
  CMultiExposureHDRProcessFlow& base = f;
  fixtures::Rng rng(41);
  const int w = 29, h = 150, ew = 32;
  CMultiChannelImage band, e16, want, got;
  CImageDataArray<unsigned char> e8;
  ASSERT_TRUE(band.SetSize(w, h, 9));
  ASSERT_TRUE(e16.SetSize(ew, h, 9));
  ASSERT_TRUE(e8.SetSize(ew, h, 9));
  for (int i = 0; i < w * h * 9; ++i) band.m_pData[i] = short(rng.Int(-2000, 2000));
  for (int i = 0; i < ew * h * 9; ++i) e16.m_pData[i] = e8.m_pData[i] = (unsigned char)rng.Int(0, 255);
  int table[512];
  for (int i = 0; i < 512; ++i) table[i] = Flow::QuickFind(f.nSharpenYThList, f.nSharpenYWList, 8, i);
  ASSERT_TRUE(want.Copy(&band));
  base.ShadowSharpen_opt(&want, &e16, 11, table);
  EXPECT_NE(0, std::memcmp(want.m_pData, band.m_pData, size_t(w) * h * 9 * sizeof(short)));
  for (int threads : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    ASSERT_TRUE(got.Copy(&band));
    f.ShadowSharpen_opt(&got, &e8, 11, table);
    EXPECT_EQ(0, std::memcmp(got.m_pData, want.m_pData, size_t(w) * h * 9 * sizeof(short))) << threads;
  }
}

TEST(HdrPyramidFusion, SixteenBitSharpenForms) {
  Flow f;
  CMultiExposureHDRProcessFlow& base = f;
  // Bright 16-bit expansions (luma beyond the table) and the table form:
  // strength 16 makes floor and truncation agree.
  CMultiChannelImage band, e16, a, b;
  ASSERT_TRUE(band.SetSize(4, 2, 3));
  ASSERT_TRUE(e16.SetSize(4, 2, 3));
  const short ev[4] = {-40, 30, 120, 2000};
  for (int i = 0; i < 8; ++i)
    for (int c = 0; c < 3; ++c) {
      band.m_pData[i * 3 + c] = short(50 - 13 * i);
      e16.m_pData[i * 3 + c] = ev[i % 4];
    }
  int table[512];
  for (int i = 0; i < 512; ++i) table[i] = Flow::QuickFind(f.nSharpenYThList, f.nSharpenYWList, 8, i);
  ASSERT_TRUE(a.Copy(&band));
  ASSERT_TRUE(b.Copy(&band));
  base.ShadowSharpen_opt(&a, &e16, 16, table);
  base.ShadowSharpen(&b, &e16, 16);
  EXPECT_EQ(0, std::memcmp(a.m_pData, b.m_pData, 24 * sizeof(short)));
  EXPECT_NE(0, std::memcmp(a.m_pData, band.m_pData, 24 * sizeof(short)));
  // A gain below 16 at half strength: the table form floors, the plain
  // form truncates toward zero.
  for (int& v : f.nSharpenYWList) v = 15;
  for (int& t : table) t = 15;
  for (int i = 0; i < 24; ++i) a.m_pData[i] = b.m_pData[i] = 100;
  base.ShadowSharpen_opt(&a, &e16, 8, table);
  base.ShadowSharpen(&b, &e16, 8);
  EXPECT_EQ(a.m_pData[0], 100 * 15 / 16);
  EXPECT_EQ(b.m_pData[0], 100);
}

TEST(HdrPyramidFusion, SingleExposureHighlightThresholds) {
  // T = 255 only touches pixels whose channels are all 255, and leaves them
  // alone; T = 0 starts the table at 65536.
  for (int t : {255, 0}) {
    Flow f;
    f.bShadowDetailEnhanceEnable = 0;
    f.bEdgeCompensateEnable = 0;
    for (int& v : f.nExtendHLSatuThre) v = t;
    for (int& v : f.nExtendHLSlope) v = 256 - t;  // slope equal to the range: H = 1
    std::vector<CBGRImage> e = Exposures(24, 16, 1, 12);
    for (int i = 0; i < 40; ++i) e[0].m_pData[i] = 255;
    Weights w;
    ConstantWeights(w, 24, 16, {128});
    CMultiChannelImage out;
    bool ok = false;
    Fuse(f, e, w, &out, &ok);
    ASSERT_TRUE(ok);
    for (int i = 0; i < 24 * 16; ++i)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(out.m_pData[i * 6 + c] + out.m_pData[i * 6 + c + 3], e[0].m_pData[i * 3 + c]) << t;
  }
}

TEST(HdrPyramidFusion, ResultsDoNotDependOnTheTeam) {
  // The tall bracket's finer levels are cut into several row blocks.
  for (const auto& size : {std::pair<int, int>{70, 45}, {40, 300}}) {
    const int w0 = size.first, h0 = size.second;
    std::vector<CBGRImage> e = Exposures(w0, h0, 3, 13);
    Weights w;
    fixtures::Rng rng(14);
    int ww = w0, wh = h0;
    for (int l = 0; l < 16; ++l) {
      ASSERT_TRUE(w[l].SetSize(ww, wh, 3));
      for (int i = 0; i < ww * wh; ++i) {
        const int a = rng.Int(0, 128), b = rng.Int(0, 128 - a);
        w[l].m_pData[i * 3] = (unsigned char)a;
        w[l].m_pData[i * 3 + 1] = (unsigned char)b;
        w[l].m_pData[i * 3 + 2] = (unsigned char)(128 - a - b);
      }
      ww = (ww + 1) / 2;
      wh = (wh + 1) / 2;
    }
    std::vector<short> first;
    for (int threads : {1, 2, 4, omp_get_num_procs()}) {
      fuse::ScopedTeamSize team(threads);
      Flow f;
      CMultiChannelImage out;
      bool ok = false;
      Fuse(f, e, w, &out, &ok);
      ASSERT_TRUE(ok);
      std::vector<short> got(out.m_pData, out.m_pData + size_t(w0) * h0 * 6);
      if (first.empty())
        first = got;
      else
        EXPECT_EQ(got, first) << w0 << "x" << h0 << " " << threads;
    }
  }
}

// The edge compensation of the bands runs in row blocks too: with random
// coefficients on the compensated levels every team fuses as one thread
// does.
TEST(HdrPyramidFusion, BandShapingDoesNotDependOnTheTeam) {
  const int w0 = 40, h0 = 300;
  std::vector<CBGRImage> e = Exposures(w0, h0, 3, 15);
  Weights w;
  ConstantWeights(w, w0, h0, {40, 48, 40});
  CMultiChannelImage coef[CMultiExposureHDRProcessFlow::kMaxLevels];
  fixtures::Rng rng(16);
  for (int l = 0, cw = w0, ch = h0; l < 16; ++l, cw = (cw + 1) / 2, ch = (ch + 1) / 2) {
    ASSERT_TRUE(coef[l].SetSize(cw, ch, 3));
    for (int i = 0; i < cw * ch * 3; ++i) coef[l].m_pData[i] = (short)rng.Int(96, 200);
  }
  std::vector<short> first;
  for (int threads : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    Flow f;
    f.bEdgeCompensateEnable = 1;
    f.nMinDeghostLevel = 0;
    f.nMaxDeghostLevel = 3;
    CMultiChannelImage out;
    testing::internal::CaptureStdout();
    const bool ok = f.PyramidFusion(e.data(), w, coef, &out, 3);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    std::vector<short> got(out.m_pData, out.m_pData + size_t(w0) * h0 * 6);
    if (first.empty())
      first = got;
    else
      EXPECT_EQ(got, first) << threads;
  }
}

}  // namespace

namespace {

// Every level's fused picture, and the expansion beside each but the
// coarsest; both forms.
TEST(HdrPyramidFusion, DebugDumpsOfEveryLevel) {
  for (bool sixteen : {false, true}) {
    hdrtest::DumpScratch scratch({"FusionDump"});
    Flow f;
    f.bDebugDumpEnable = 1;
    f.nTopLevel = 0;  // five levels
    std::vector<CBGRImage> e = Exposures(20, 12, 3, 9);
    Weights w;
    ConstantWeights(w, 20, 12, {40, 48, 40});
    CMultiChannelImage w16[16], out;
    for (int l = 0; l < 16; ++l) {
      ASSERT_TRUE(w16[l].SetSize(w[l].m_nWidth, w[l].m_nHeight, 3));
      for (int i = 0; i < w[l].m_nWidth * w[l].m_nHeight * 3; ++i) w16[l].m_pData[i] = w[l].m_pData[i];
    }
    testing::internal::CaptureStdout();
    const bool ok = sixteen ? static_cast<CMultiExposureHDRProcessFlow&>(f).PyramidFusion(e.data(), w16, nullptr, &out, 3)
                            : f.PyramidFusion(e.data(), w, nullptr, &out, 3);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    ASSERT_NE(log.find("PyramidLevel=5\n"), std::string::npos) << log;
    std::vector<std::string> expect;
    for (int l = 0; l < 5; ++l) expect.push_back("Fusion_" + std::to_string(l) + ".bmp");
    for (int l = 0; l < 4; ++l) expect.push_back("Fusion_US_" + std::to_string(l) + ".bmp");
    std::vector<std::string> names = hdrtest::DumpScratch::Files("FusionDump");
    std::sort(expect.begin(), expect.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expect) << sixteen;
    CBGRImage finest;
    char path[] = "FusionDump/Fusion_0.bmp";
    ASSERT_TRUE(finest.LoadBitmapFile(path));
    EXPECT_EQ(finest.m_nWidth, 20);
    EXPECT_EQ(finest.m_nHeight, 12);
  }
}

}  // namespace
