// CLocalAutoCurveFilter: keys, block geometry, histograms, curve
// estimation, the corner-curve state and the applications.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/tonecurve/local_auto_curve_filter.h"
#include "platform/omp/omp_team.h"
#include "tests/cfa/temp_dir.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

#if defined(EXPOFUSE_BUILD)
const int kBits = 8;
#else
const int kBits = 9;
#endif

// Every test runs in a scratch directory: the filter dumps by default.
class LocalCurves : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.File("")), 0);
    f_.reset(new CLocalAutoCurveFilter);
    f_->Initialize();
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd_), 0); }

  // A frame of w x h in wx x wy blocks, the companion following the curves,
  // no saturation boost, every corner (row, column) holding point k as
  // curve(column, k).
  template <class Curve>
  void CurvesFrame(int w, int h, int wx, int wy, Curve curve) {
    f_->bDumpDebugFile = 0;
    f_->bAutoCurveApplyHEnable = 1;
    f_->nSaturateBoost = 0;
    f_->nWinXNum = wx;
    f_->nWinYNum = wy;
    f_->StartFrame(w, h);
    for (int r = 0; r < 17; ++r)
      for (int c = 0; c < 17; ++c)
        for (int k = 0; k < 63; ++k) f_->m_nCurveMap[r][c][k] = curve(c, k);
  }

  // A three-channel Y, U, V image of one pixel value.
  static void Uniform(CMultiChannelImage* img, int w, int h, int y, int u, int v, int maxLevel) {
    ASSERT_TRUE(img->SetSize(w, h, 3));
    img->m_nMaxLevel = maxLevel;
    for (int i = 0; i < w * h; ++i) {
      img->m_pData[3 * i] = (short)y;
      img->m_pData[3 * i + 1] = (short)u;
      img->m_pData[3 * i + 2] = (short)v;
    }
  }
  static std::vector<short> Samples(const CMultiChannelImage& img) {
    return std::vector<short>(img.m_pData,
                              img.m_pData + (size_t)img.m_nWidth * img.m_nHeight * img.m_nChannels);
  }
  static std::vector<int> Identity() {
    std::vector<int> c(63);
    for (int k = 0; k < 63; ++k) c[k] = (k + 1) << (kBits - 6);
    return c;
  }

  TempDir dir_;
  char cwd_[4096];
  std::unique_ptr<CLocalAutoCurveFilter> f_;
};

TEST_F(LocalCurves, KeysInOrderWithRangesAndDefaults) {
  const struct {
    const char* name;
    int min, max, def;
  } want[] = {
      {"bDumpDebugFile", 0, 1, 1},   {"nWinXNum", 1, 16, 8},        {"nWinYNum", 1, 16, 8},
      {"nLocalWeight", 0, 16, 8},    {"nCurveStep", 0, 16, 16},     {"nSmoothMaskSize", 0, 10, 4},
      {"nMinBin", 1, 8, 4},          {"nMaxBin", 8, 32, 16},        {"nContrastLevel", 0, 32, 16},
      {"nWYUV", 0, 16, 16},          {"nSaturateBoost", -256, 256, 0},
      {"bAutoCurveApplyHEnable", 0, 1, 1},
  };
#if defined(EXPOFUSE_BUILD)
  const int count = 11;
#else
  const int count = 12;
#endif
  EXPECT_STREQ(f_->GetFilterName(), "CLocalAutoCurveFilter");
  ASSERT_EQ(f_->GetParameterList()->Count(), count);
  const tagFilterParameterItem* it = f_->GetParameterList()->Head();
  for (int i = 0; i < count; ++i, it = it->pNext) {
    EXPECT_STREQ(it->szName, want[i].name);
    EXPECT_EQ(it->nMin, want[i].min) << want[i].name;
    EXPECT_EQ(it->nMax, want[i].max) << want[i].name;
    EXPECT_EQ(*it->pValue, want[i].def) << want[i].name;
  }
  EXPECT_EQ(f_->m_nCurveBits, kBits);
  EXPECT_EQ(f_->m_nMaxValue, (1 << kBits) - 1);
  EXPECT_EQ(std::vector<int>(f_->m_nCurveMap[16][16], f_->m_nCurveMap[16][16] + 63), Identity());
}

// A parameter block that turns the dumps off loads through the string
// reader, and the next application writes no curve file.
TEST_F(LocalCurves, SampleBlockTurnsDumpsOff) {
  const char* block = "\nCLocalAutoCurveFilter\nbDumpDebugFile=0\nnWinXNum=4\nnWinYNum=3\n";
  ASSERT_TRUE(f_->LoadParameterFromString(block, nullptr));
  EXPECT_EQ(f_->bDumpDebugFile, 0);
  CMultiChannelImage in, out;
  Uniform(&in, 40, 30, 100, 0, 0, 511);
  f_->StartFrame(40, 30);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f_->ApplyImage(&in, &out, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Apply Local Curves!\n");
  FILE* f = fopen("LocalContrastDump\\Curve\\curve_000_000.txt", "r");
  EXPECT_EQ(f, nullptr);
  if (f != nullptr) fclose(f);
}

TEST_F(LocalCurves, BlockGeometryAndReciprocals) {
  const struct {
    int w, h, nx, ny;
    int bw, bh, hr, hs, vr, vs;
  } cases[] = {
      {40, 30, 4, 3, 10, 10, 102, 10, 103, 10},
      {9, 9, 4, 4, 3, 3, 85, 8, 86, 8},
      {1, 1, 1, 1, 1, 1, 64, 6, 64, 6},
      {4000, 3000, 8, 8, 500, 375, 66, 15, 88, 15},  // both nudged
  };
  for (const auto& c : cases) {
    f_->nWinXNum = c.nx;
    f_->nWinYNum = c.ny;
    ASSERT_TRUE(f_->StartFrame(c.w, c.h));
    EXPECT_EQ(f_->m_nBlockWidth, c.bw);
    EXPECT_EQ(f_->m_nBlockHeight, c.bh);
    EXPECT_EQ(f_->m_nHRecip, c.hr) << c.w;
    EXPECT_EQ(f_->m_nHShift, c.hs) << c.w;
    EXPECT_EQ(f_->m_nVRecip, c.vr) << c.w;
    EXPECT_EQ(f_->m_nVShift, c.vs) << c.w;
  }
}

TEST_F(LocalCurves, EstimatedCurves) {
  std::vector<int> curve(63);
  std::vector<int> h(64, 0);
  f_->EstimateCurve(h.data(), curve.data());
  EXPECT_EQ(curve, Identity());  // empty
  h.assign(64, 37);
  f_->EstimateCurve(h.data(), curve.data());
  EXPECT_EQ(curve, Identity());  // uniform
  h.assign(64, 0);
  h[20] = 5000;
  f_->nContrastLevel = 0;
  f_->EstimateCurve(h.data(), curve.data());
  EXPECT_EQ(curve, Identity());
  f_->nContrastLevel = 16;
  f_->EstimateCurve(h.data(), curve.data());
  if (kBits == 9) {
    EXPECT_EQ(std::vector<int>(curve.begin() + 17, curve.begin() + 21),
              (std::vector<int>{143, 151, 159, 171}));
  }
  // Full contrast: the clipped equalisation, one higher below the identity.
  std::vector<int> half = curve;
  f_->nContrastLevel = 32;
  f_->EstimateCurve(h.data(), curve.data());
  for (int j = 0; j < 63; ++j) {
    const int b = Identity()[j];
    const int q = 2 * (half[j] - b) + b;  // 16/32 halves the distance
    EXPECT_LE(std::abs(curve[j] - q), 1) << j;
  }
}

TEST_F(LocalCurves, EmptyBlocksTakeAFlatHistogram) {
  f_->nWinXNum = f_->nWinYNum = 4;
  CMultiChannelImage img;
  Uniform(&img, 9, 9, 100, 0, 0, 511);
  f_->StartFrame(9, 9);
  testing::internal::CaptureStdout();
  f_->GetHistogram(&img);
  const std::string out = testing::internal::GetCapturedStdout();
  int lines = 0;
  for (size_t p = out.find("Error configuration in block"); p != std::string::npos;
       p = out.find("Error configuration in block", p + 1))
    ++lines;
  EXPECT_EQ(lines, 7);
  EXPECT_NE(out.find("Error configuration in block (3,0), using a plain hist as default\n"), std::string::npos);
  // 81 / 16 = 5 pixels per block, 5 / 64 = 0 per bin, mixed with the global
  // histogram: all 81 pixels in bin 12, half-weighted.
  EXPECT_EQ(f_->m_nBlockHist[3][3][12], (8 * 81) >> 4);
  EXPECT_EQ(f_->m_nBlockHist[3][3][11], 0);
  // A used block: 9 pixels scaled to the total of 81, mixed with the global.
  EXPECT_EQ(f_->m_nBlockHist[0][0][12], (8 * 81 + 8 * 81) >> 4);
}

TEST_F(LocalCurves, CornerCurvesAndTheirState) {
  fixtures::Rng rng(4);
  CMultiChannelImage img;
  Uniform(&img, 40, 30, 0, 0, 0, 511);
  for (int i = 0; i < 1200; ++i) img.m_pData[3 * i] = (short)rng.Int(0, 250);
  // One block: its four corners carry the block's curve.
  f_->nWinXNum = f_->nWinYNum = 1;
  f_->StartFrame(40, 30);
  f_->GetHistogram(&img);
  std::vector<int> curve(63);
  f_->EstimateCurve(f_->m_nBlockHist[0][0], curve.data());
  EXPECT_FALSE(f_->UpdateCurve(16));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(std::vector<int>(f_->m_nCurveMap[r][c], f_->m_nCurveMap[r][c] + 63), curve);
  EXPECT_TRUE(f_->UpdateCurve(16));  // same histograms again: nothing moves
  // Step 0 keeps the stored curves.
  f_->nWinXNum = 4;
  f_->nWinYNum = 3;
  f_->StartFrame(40, 30);
  f_->GetHistogram(&img);
  std::vector<int> before(&f_->m_nCurveMap[0][0][0], &f_->m_nCurveMap[0][0][0] + 17 * 17 * 63);
  EXPECT_TRUE(f_->UpdateCurve(0));
  EXPECT_EQ(std::vector<int>(&f_->m_nCurveMap[0][0][0], &f_->m_nCurveMap[0][0][0] + 17 * 17 * 63), before);
  // Step 8 moves halfway, toward the new curves (truncating).
  f_->UpdateCurve(8);
  EXPECT_FALSE(f_->UpdateCurve(16));
  EXPECT_TRUE(f_->UpdateCurve(16));
}

TEST_F(LocalCurves, SmoothingRepeatsTheEdgeNodes) {
  f_->nWinXNum = 2;
  f_->nWinYNum = 1;
  static int map[17][17][63];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) map[r][c][0] = (r == 0 && c == 0) ? 160 : 0;
  map[5][5][0] = 77;  // outside the used grid
  f_->SmoothCurveMap(map);
  // Horizontal: row 0 becomes 480, 160, 0; vertical with the repeated row:
  // (3 x a) >> 4 per column.
  EXPECT_EQ(map[0][0][0], (3 * 480) >> 4);
  EXPECT_EQ(map[0][1][0], (3 * 160) >> 4);
  EXPECT_EQ(map[1][0][0], 480 >> 4);
  EXPECT_EQ(map[0][2][0], 0);
  EXPECT_EQ(map[5][5][0], 77);
}

#if !defined(EXPOFUSE_BUILD)

// Identity curves on 4 x 3 blocks of a 40 x 30 frame.
TEST_F(LocalCurves, IdentityCurvesKeepThePixels) {
  f_->bDumpDebugFile = 0;
  f_->nWinXNum = 4;
  f_->nWinYNum = 3;
  f_->StartFrame(40, 30);
  const struct {
    int y, u, v, maxLevel;
    int yLo, uLo, vLo;  // each result is this or one more
    bool hEnable;
  } cases[] = {
      {100, 50, -40, 511, 100, 49, -40, true},
      {300, 10, 10, 255, 300, 9, 9, true},
      {0, 80, -80, 511, 0, 0, 0, true},
      {100, 50, -40, 511, 100, 49, -40, false},
  };
  for (const auto& c : cases) {
    f_->bAutoCurveApplyHEnable = c.hEnable;
    f_->nSaturateBoost = c.hEnable ? 0 : 100;  // ignored without the switch
    CMultiChannelImage in, out, comp;
    Uniform(&in, 40, 30, c.y, c.u, c.v, c.maxLevel);
    Uniform(&comp, 40, 30, 200, -200, 30, c.maxLevel);
    const std::vector<short> compBefore = Samples(comp);
    ASSERT_TRUE(f_->ApplyImage(&in, &out, &comp));
    EXPECT_EQ(out.m_nMaxLevel, c.maxLevel);
    for (int i = 0; i < 1200; ++i) {
      ASSERT_GE(out.m_pData[3 * i] - c.yLo, 0) << i;
      ASSERT_LE(out.m_pData[3 * i] - c.yLo, 1) << i;
      ASSERT_GE(out.m_pData[3 * i + 1] - c.uLo, 0) << i;
      ASSERT_LE(out.m_pData[3 * i + 1] - c.uLo, 1) << i;
      ASSERT_GE(out.m_pData[3 * i + 2] - c.vLo, 0) << i;
      ASSERT_LE(out.m_pData[3 * i + 2] - c.vLo, 1) << i;
    }
    if (!c.hEnable) {
      EXPECT_EQ(Samples(comp), compBefore);
    }
    // Carries start at 0 in every call.
    CMultiChannelImage again;
    ASSERT_TRUE(f_->ApplyImage(&in, &again, &comp));
    EXPECT_EQ(Samples(again), Samples(out));
  }
  // Full negative boost drains the chroma.
  f_->bAutoCurveApplyHEnable = 1;
  f_->nSaturateBoost = -256;
  CMultiChannelImage in, out;
  Uniform(&in, 40, 30, 100, 50, -40, 511);
  ASSERT_TRUE(f_->ApplyImage(&in, &out, nullptr));
  for (int i = 0; i < 1200; ++i) {
    EXPECT_EQ(out.m_pData[3 * i + 1], 0);
    EXPECT_EQ(out.m_pData[3 * i + 2], 0);
  }
}

// A flat frame stays flat: every corner holds the curve 3v / step, whose
// value halfway along a segment falls on half a step (3s + 1.5). Rounded
// to the nearest every pixel comes out 3s + 2; remainders carried along the
// scan made it 3s + 1 and 3s + 2 in turn, a step between every pixel pair.
TEST_F(LocalCurves, MultichannelFlatFrameStaysFlat) {
  CurvesFrame(40, 30, 4, 3, [](int, int k) { return 3 * (k + 1); });
  const int s = 10, y = 8 * s + 4;
  CMultiChannelImage in, out;
  Uniform(&in, 40, 30, y, 0, 0, 511);
  for (bool opt : {false, true}) {
    ASSERT_TRUE(opt ? f_->ApplyImage_opt(&in, &out, nullptr) : f_->ApplyImage(&in, &out, nullptr));
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(out.m_pData[3 * i], out.m_pData[0]) << opt << " " << i;
    EXPECT_NEAR(out.m_pData[0], 3 * s + 2, 1) << opt;
  }
}

// A companion's fourth channel holds what the luma's rounding left out, in
// quarters of a step. Corners alternate between the curves v and v + 1 by
// column, so at luma 80 the luma runs from 80 to 81 across each 16-pixel
// block (and back across the next), 80 + dx / 16: in quarters 320 + dx / 4,
// rounded once (halves up). 4 luma + rest must give that in every pixel,
// plus the rest the companion came with (the slope is 1 at 80).
TEST_F(LocalCurves, CompanionFourthChannelKeepsTheLumasRest) {
  // blocks of 16 x 16: exact reciprocals
  CurvesFrame(64, 32, 4, 2, [](int c, int k) { return 8 * (k + 1) + (c & 1); });
  CMultiChannelImage in, out;
  Uniform(&in, 64, 32, 80, 0, 0, 511);
  for (int rest : {0, 4, -3}) {
    CMultiChannelImage comp;
    ASSERT_TRUE(comp.SetSize(64, 32, 4));
    comp.m_nMaxLevel = 2044;
    for (int i = 0; i < 2048; ++i)
      for (int k = 0; k < 4; ++k) comp.m_pData[4 * i + k] = (short)(k == 3 ? rest : 0);
    ASSERT_TRUE(f_->ApplyImage(&in, &out, &comp));
    for (int i = 0; i < 2048; ++i) {
      const int x = i % 64, dx = x % 16;
      const double w = (x / 16) % 2 == 0 ? dx / 16.0 : 1 - dx / 16.0;
      const int want = (int)std::floor(4 * (80 + w) + 0.5) + rest;
      ASSERT_EQ(4 * out.m_pData[3 * i] + comp.m_pData[4 * i + 3], want) << rest << " " << i;
      ASSERT_LE(std::abs(comp.m_pData[4 * i + 3] - rest), 2) << rest << " " << i;
    }
  }
}

// The companion (the night flow's detail bands, differences of luma)
// follows the curves' slope at the pixel's luma, the chroma their ratio new
// / old luma. Every corner holds the curve 2v - M/2 (clamped), which doubles
// the contrast about the middle: at luma 3/5 of the range the slope is 2
// and the ratio 4/3, in both builds' configurations. Taken by the ratio the
// detail would grow by a third while the luma's own steps double.
TEST_F(LocalCurves, CompanionFollowsTheCurvesSlope) {
  f_->bDumpDebugFile = 0;
  f_->bAutoCurveApplyHEnable = 1;
  f_->nSaturateBoost = 0;
  f_->nWinXNum = 4;
  f_->nWinYNum = 3;
  f_->StartFrame(40, 30);
  const int M = (1 << kBits) - 1, step = 1 << (kBits - 6);
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c)
      for (int k = 0; k < 63; ++k)
        f_->m_nCurveMap[r][c][k] = std::min(std::max(2 * (k + 1) * step - (M + 1) / 2, 0), M);
  const int y = 3 * (M + 1) / 5 / step * step;  // on a point: 2y - (M+1)/2 exactly
  const int ny = 2 * y - (M + 1) / 2;
  CMultiChannelImage in, out, comp;
  Uniform(&in, 40, 30, y, 60, -60, M);
  Uniform(&comp, 40, 30, 40, -40, 12, M);
  ASSERT_TRUE(f_->ApplyImage(&in, &out, &comp));
  for (int i = 0; i < 1200; ++i) {
    ASSERT_NEAR(out.m_pData[3 * i], ny, 1) << i;
    ASSERT_NEAR(out.m_pData[3 * i + 1], 60 * ny / y, 1) << i;
    ASSERT_NEAR(comp.m_pData[3 * i], 80, 1) << i;
    ASSERT_NEAR(comp.m_pData[3 * i + 1], -80, 1) << i;
    ASSERT_NEAR(comp.m_pData[3 * i + 2], 24, 1) << i;
  }
  // A companion kept at a finer step (its maximum level four times the
  // image's) is clamped to its own level, not the image's: M doubled stays
  // 2M, 3M doubled stops at 4M.
  Uniform(&comp, 40, 30, M, -3 * M, 0, 4 * M);
  ASSERT_TRUE(f_->ApplyImage(&in, &out, &comp));
  for (int i = 0; i < 1200; ++i) {
    ASSERT_NEAR(comp.m_pData[3 * i], 2 * M, 1) << i;
    ASSERT_EQ(comp.m_pData[3 * i + 1], -4 * M) << i;
  }
}

// Lumas outside the curves' range (below 0, above 511 with a larger
// maximum level) pass through instead of indexing outside the tables.
TEST_F(LocalCurves, LumasOutsideTheCurvesPassThrough) {
  f_->bDumpDebugFile = 0;
  f_->StartFrame(16, 16);
  for (int y : {-300, -1, 600, 4000}) {
    CMultiChannelImage in, out;
    Uniform(&in, 16, 16, y, 5, 5, 4095);
    ASSERT_TRUE(f_->ApplyImage(&in, &out, nullptr));
    ASSERT_TRUE(f_->ApplyImage_opt(&in, &in, nullptr));
    for (int i = 0; i < 256; ++i) {
      EXPECT_LE(std::abs(out.m_pData[3 * i] - y), 1) << y;
      EXPECT_EQ(in.m_pData[3 * i], out.m_pData[3 * i]) << y;
    }
  }
}

// The parallel form gives one image for every team; its first 64-row
// chunk equals the serial form, and later lumas differ only by the carries.
TEST_F(LocalCurves, ParallelApplicationDoesNotDependOnTheTeam) {
  f_->bDumpDebugFile = 0;
  fixtures::Rng rng(8);
  const int w = 37, h = 150;
  CMultiChannelImage img, comp;
  Uniform(&img, w, h, 0, 0, 0, 511);
  Uniform(&comp, w, h, 0, 0, 0, 511);
  for (int i = 0; i < w * h * 3; ++i) {
    img.m_pData[i] = (short)(i % 3 == 0 ? rng.Int(0, 511) : rng.Int(-200, 200));
    comp.m_pData[i] = (short)rng.Int(-511, 511);
  }
  f_->Process(&img, &comp);  // curves of this frame (it also applies them)
  f_->nSaturateBoost = 40;
  CMultiChannelImage serial, serialComp, ref, refComp;
  serialComp.Copy(&comp);
  ASSERT_TRUE(f_->ApplyImage(&img, &serial, &serialComp));
  for (int team : {1, 2, 3, omp_get_num_procs()}) {
    fuse::ScopedTeamSize size(team);
    CMultiChannelImage out, outComp;
    outComp.Copy(&comp);
    ASSERT_TRUE(f_->ApplyImage_opt(&img, &out, &outComp));
    if (team == 1) {
      ref.Copy(&out);
      refComp.Copy(&outComp);
      for (int i = 0; i < w * 64 * 3; ++i) {
        ASSERT_EQ(out.m_pData[i], serial.m_pData[i]) << i;
        ASSERT_EQ(outComp.m_pData[i], serialComp.m_pData[i]) << i;
      }
      for (int i = 0; i < w * h * 3; i += 3) ASSERT_LE(std::abs(out.m_pData[i] - serial.m_pData[i]), 2);
    }
    EXPECT_EQ(Samples(out), Samples(ref)) << team;
    EXPECT_EQ(Samples(outComp), Samples(refComp)) << team;
  }
}

void* RefuseChunk(unsigned long) { return nullptr; }

TEST_F(LocalCurves, ProcessWithoutAWorkingCopyLeavesTheImage) {
  f_->bDumpDebugFile = 0;
  CMultiChannelImage img;
  Uniform(&img, 1500, 1000, 100, 20, 20, 511);  // 9 MB
  const std::vector<short> before = Samples(img);
  MemPool::SetAllocator(RefuseChunk, MemPool::DefaultFree);
  std::vector<CMultiChannelImage> hog;  // takes what the pool still has free
  while (hog.emplace_back().SetSize(1500, 1000, 3)) {
  }
  const bool ok = f_->Process(&img, nullptr);
  MemPool::SetAllocator(nullptr, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Samples(img), before);
}

#endif

// With the dump key set (the default), each application writes one text
// file per corner of the grid.
TEST_F(LocalCurves, CurveDumps) {
  CMultiChannelImage in, out;
  Uniform(&in, 24, 16, 50, 0, 0, 511);
  f_->StartFrame(24, 16);
  testing::internal::CaptureStdout();
  f_->ApplyImage(&in, &out, nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("Apply Local Curves!\nrow=8,col=8\n", 0), 0u);
  int files = 0;
  for (int r = 0; r <= 8; ++r)
    for (int c = 0; c <= 8; ++c) {
      char name[64];
      snprintf(name, sizeof name, "LocalContrastDump\\Curve\\curve_%03d_%03d.txt", r, c);
      FILE* f = fopen(name, "r");
      if (f == nullptr) continue;
      ++files;
      int lines = 0, k, v;
      while (fscanf(f, "%d  %d\n", &k, &v) == 2) {
        EXPECT_EQ(k, lines);
        EXPECT_EQ(v, Identity()[lines]);
        ++lines;
      }
      EXPECT_EQ(lines, 63);
      fclose(f);
    }
  EXPECT_EQ(files, 81);
}

// The 8-bit entry point: with the dump key set the night build writes the
// picture before and after; the HDR build writes no bitmap.
TEST_F(LocalCurves, EightBitProcessDumps) {
  CBGRImage img;
  ASSERT_TRUE(img.Create(32, 16));
  fixtures::Rng rng(5);
  for (int i = 0; i < 32 * 16 * 3; ++i) img.m_pData[i] = (unsigned char)rng.Int(0, 255);
  testing::internal::CaptureStdout();
  f_->Process(&img);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(img.m_nWidth, 32);
  for (const char* name : {"LocalContrastDump\\before.bmp", "LocalContrastDump\\after.bmp"}) {
    FILE* f = fopen(name, "rb");
#if defined(EXPOFUSE_BUILD)
    EXPECT_EQ(f, nullptr) << name;
#else
    EXPECT_NE(f, nullptr) << name;
#endif
    if (f != nullptr) fclose(f);
  }
}

// The 8-bit application in the 8-bit configuration with identity curves:
// the per-channel method keeps colour pixels within one (the interpolation's
// rounding; blocks of 4 x 2 have exact reciprocals); on grey pixels the luma method, its blend and the saturation
// boost do too.
TEST_F(LocalCurves, EightBitApplication) {
  f_->bDumpDebugFile = 0;
  f_->m_nCurveBits = 8;
  f_->m_nMaxValue = 255;
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c)
      for (int k = 0; k < 63; ++k) f_->m_nCurveMap[r][c][k] = (k + 1) * 4;
  fixtures::Rng rng(2);
  CBGRImage colour, grey;
  ASSERT_TRUE(colour.Create(32, 16));
  ASSERT_TRUE(grey.Create(32, 16));
  for (int i = 0; i < 32 * 16 * 3; ++i) colour.m_pData[i] = (unsigned char)rng.Int(0, 255);
  for (int i = 0; i < 32 * 16; ++i)
    grey.m_pData[3 * i] = grey.m_pData[3 * i + 1] = grey.m_pData[3 * i + 2] = (unsigned char)rng.Int(0, 255);
  f_->StartFrame(32, 16);
  const struct {
    CBGRImage* in;
    int wyuv, boost;
  } cases[] = {{&colour, 0, 0}, {&colour, 0, 64}, {&grey, 8, 0}, {&grey, 16, 0}, {&grey, 16, 64}};
  for (const auto& c : cases) {
    f_->nWYUV = c.wyuv;
    f_->nSaturateBoost = c.boost;
    CBGRImage out;
    ASSERT_TRUE(f_->ApplyImage(c.in, &out));
    for (int i = 0; i < 32 * 16 * 3; ++i)
      ASSERT_LE(std::abs(out.m_pData[i] - c.in->m_pData[i]), 1) << c.wyuv << " " << c.boost << " " << i;
  }
}

#if defined(EXPOFUSE_BUILD)
// The HDR application by its rule: corners C = (16 T[s] + 4 f (T[s+1] -
// T[s])) >> 4 of the four nodes, the fixed-point bilinear blend, 4-bit
// carries per channel restarting at every row.
std::vector<unsigned char> ApplyReference(const CLocalAutoCurveFilter& f, const CBGRImage& in) {
  const int w = in.m_nWidth, h = in.m_nHeight, bw = f.m_nBlockWidth, bh = f.m_nBlockHeight;
  auto table = [&](int a, int b, int i) {
    return i == 0 ? 0 : (i == 64 ? f.m_nMaxValue + 1 : f.m_nCurveMap[a][b][i - 1]);
  };
  auto corner = [&](int a, int b, int v) {
    const int s = v >> 2, fr = v & 3;
    const int c = (16 * table(a, b, s) + 4 * fr * (table(a, b, s + 1) - table(a, b, s))) >> 4;
    return std::min(std::max(c, 0), f.m_nMaxValue);
  };
  std::vector<unsigned char> out((size_t)w * h * 3);
  for (int y = 0; y < h; ++y) {
    int carry[3] = {0, 0, 0};
    const int by = y / bh, dy = y - by * bh;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        const int bx = x / bw, dx = x - bx * bw;
        const int v = in.m_pData[((size_t)y * w + x) * 3 + k];
        const long long top = ((long long)f.m_nHRecip *
                               (dx * (long long)corner(by, bx + 1, v) + (bw - dx) * (long long)corner(by, bx, v))) >>
                              (f.m_nHShift - 4);
        const long long bottom = ((long long)f.m_nHRecip * (dx * (long long)corner(by + 1, bx + 1, v) +
                                                            (bw - dx) * (long long)corner(by + 1, bx, v))) >>
                                 (f.m_nHShift - 4);
        carry[k] += (int)((((int)top * (long long)(bh - dy) + (int)bottom * (long long)dy) * f.m_nVRecip) >> f.m_nVShift);
        out[((size_t)y * w + x) * 3 + k] = (unsigned char)std::min(carry[k] >> 4, f.m_nMaxValue);
        carry[k] &= 15;
      }
  }
  return out;
}

// Identity curves on exact reciprocals reproduce the image; curves that
// differ per node map every sample by the rule; every team gives the same
// image; the blocks of 500 x 375 scale equal corners by about 1.014.
TEST_F(LocalCurves, HdrParallelApplication) {
  f_->bDumpDebugFile = 0;
  fixtures::Rng rng(11);
  CBGRImage img;
  ASSERT_TRUE(img.Create(32, 16));
  for (int i = 0; i < 32 * 16 * 3; ++i) img.m_pData[i] = (unsigned char)rng.Int(0, 255);
  f_->StartFrame(32, 16);
  testing::internal::CaptureStdout();
  CBGRImage out;
  ASSERT_TRUE(f_->ApplyImage_opt(&img, &out));
  EXPECT_EQ(std::vector<unsigned char>(out.m_pData, out.m_pData + 32 * 16 * 3),
            std::vector<unsigned char>(img.m_pData, img.m_pData + 32 * 16 * 3));
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c)
      for (int k = 0; k < 63; ++k)
        f_->m_nCurveMap[r][c][k] = std::min(255, (k + 1) * (3 + (r + c) % 3) + r);
  const std::vector<unsigned char> want = ApplyReference(*f_, img);
  for (int team : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize size(team);
    CBGRImage o;
    ASSERT_TRUE(f_->ApplyImage_opt(&img, &o));
    EXPECT_EQ(std::vector<unsigned char>(o.m_pData, o.m_pData + 32 * 16 * 3), want) << team;
  }
  // One block of 500 x 375 (K 66, s1 15, M 88, s2 15): a constant 200
  // under identity curves comes out 202 (200 x 1.014 with its carries).
  f_->nWinXNum = f_->nWinYNum = 1;
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c)
      for (int k = 0; k < 63; ++k) f_->m_nCurveMap[r][c][k] = (k + 1) * 4;
  CBGRImage big;
  ASSERT_TRUE(big.Create(500, 375));
  std::fill(big.m_pData, big.m_pData + 500 * 375 * 3, 200);
  f_->StartFrame(500, 375);
  EXPECT_EQ(f_->m_nHRecip, 66);
  EXPECT_EQ(f_->m_nHShift, 15);
  EXPECT_EQ(f_->m_nVRecip, 88);
  EXPECT_EQ(f_->m_nVShift, 15);
  ASSERT_TRUE(f_->ApplyImage_opt(&big, &out));
  EXPECT_EQ(out.m_pData[0], 202);
  EXPECT_EQ(std::vector<unsigned char>(out.m_pData, out.m_pData + 500 * 375 * 3), ApplyReference(*f_, big));
  // A source that StartFrame did not measure: false, nothing written.
  CBGRImage other, none;
  ASSERT_TRUE(other.Create(40, 30));
  EXPECT_FALSE(f_->ApplyImage_opt(&other, &none));
  EXPECT_EQ(none.m_pData, nullptr);
  testing::internal::GetCapturedStdout();
}
#endif

}  // namespace
