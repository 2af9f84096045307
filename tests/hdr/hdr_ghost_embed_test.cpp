#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "fixtures/bracket.h"
#include "tests/hdr/dump_scratch.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(128ul << 20);

using Flow = CMultiExposureHDRProcessFlowOpt;
constexpr int kW = 64, kH = 48;

struct Scene {
  CBGRImage e[3];
  CImageDataArray<unsigned char> w[16];
  CMultiChannelImage coef[16];
  CGrayImage ghost;
  int levels = 0;
  int width, height;
  explicit Scene(Flow& f, int width_ = kW, int height_ = kH) : width(width_), height(height_) {
    fixtures::BracketOptions o;
    o.width = width;
    o.height = height;
    o.shake = o.roll = o.perspective = 0;
    o.object_size = 0;
    fixtures::Bracket b = fixtures::MakeBracket(o);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(e[k].Create(width, height));
      std::memcpy(e[k].m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.BuildWeight(e, w, 3, 1));
    testing::internal::GetCapturedStdout();
    levels = f.m_nWeightLevels;
    EXPECT_TRUE(ghost.Create(width, height));
    std::memset(ghost.m_pData, 0, size_t(width) * height);
  }
  void Block(int x0, int y0, int bw, int bh) {
    for (int y = y0; y < y0 + bh; ++y) std::memset(ghost.m_pData + y * width + x0, 128, bw);
  }
  std::vector<unsigned char> Level(int l) const {
    return std::vector<unsigned char>(w[l].m_pData, w[l].m_pData + w[l].m_nWidth * w[l].m_nHeight * 3);
  }
};

std::string Embed(Flow& f, Scene& s, bool* ok) {
  testing::internal::CaptureStdout();
  *ok = f.GhostEmbeddingIntoWeight(&s.ghost, s.w, s.coef, s.e, s.levels, 1);
  return testing::internal::GetCapturedStdout();
}

TEST(HdrGhostEmbedding, NoGhostsLeaveTheWeightsAndNeutralCoefficients) {
  Flow f;
  Scene s(f);
  f.nMaxDeghostLevel = 40;  // clamped, and kept so
  ASSERT_TRUE(f.m_GhostCover.Create(4, 4));  // an earlier render's regions
  std::vector<unsigned char> before = s.Level(0);
  bool ok = false;
  const std::string out = Embed(f, s, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(f.m_GhostCover.m_pData, nullptr) << "no region, no cover";
  EXPECT_EQ(f.nMaxDeghostLevel, s.levels - 1);
  EXPECT_NE(out.find("GhostArea=0 pixels, Th=14\n"), std::string::npos) << out;
  EXPECT_EQ(s.Level(0), before);
  for (int l = 0; l < s.levels; ++l) {
    ASSERT_EQ(s.coef[l].m_nWidth, s.w[l].m_nWidth);
    ASSERT_EQ(s.coef[l].m_nHeight, s.w[l].m_nHeight);
    for (int i = 0; i < s.w[l].m_nWidth * s.w[l].m_nHeight * 3; ++i) ASSERT_EQ(s.coef[l].m_pData[i], 128);
  }
  // The pyramid fusion with these coefficients equals the one without
  // edge compensation.
  CMultiChannelImage a, b;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.PyramidFusion(s.e, s.w, s.coef, &a, 3));
  f.bEdgeCompensateEnable = 0;
  ASSERT_TRUE(f.PyramidFusion(s.e, s.w, s.coef, &b, 3));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(a.m_nWidth * a.m_nHeight, b.m_nWidth * b.m_nHeight);
  EXPECT_EQ(0, std::memcmp(a.m_pData, b.m_pData, size_t(a.m_nWidth) * a.m_nHeight * 6 * 2));
}

TEST(HdrGhostEmbedding, GhostAreaAboveTheLimitUsesTheReference) {
  for (int limit : {2134, 2133}) {  // Th = 400 and 399 of 3072 pixels
    Flow f;
    Scene s(f);
    f.nMinDeghostLevel = f.nStartDeghostLevel = 0;
    f.nGhostLimitPerTh = limit;
    s.Block(10, 10, 20, 20);  // 400 ghost pixels
    bool ok = false;
    const std::string out = Embed(f, s, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("GhostArea=400 pixels"), std::string::npos) << out;
    const bool fallback = limit == 2133;
    EXPECT_EQ(f.bCheckSatuEnable, fallback ? 0 : 1);
    if (fallback) {
      for (int l = 0; l < s.levels; ++l)
        for (int i = 0; i < s.w[l].m_nWidth * s.w[l].m_nHeight; ++i) {
          ASSERT_EQ(s.w[l].m_pData[i * 3], 0) << l;
          ASSERT_EQ(s.w[l].m_pData[i * 3 + 1], 128) << l;
        }
    }
  }
}

TEST(HdrGhostEmbedding, TooManyRegionsAndTheStrength) {
  Flow f;
  Scene s(f);
  f.nMinDeghostLevel = f.nStartDeghostLevel = 0;
  f.nMaxGhostRegionNum = 2;
  for (int r = 0; r < 3; ++r) s.Block(4 + 12 * r, 4, 4, 4);
  std::vector<unsigned char> before = s.Level(0);
  bool ok = false;
  std::string out = Embed(f, s, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(out.find("Too many ghost regions"), std::string::npos);
  EXPECT_EQ(s.Level(0), before);

  // One large region, full strength, no layers: its pixels take the
  // chosen exposure exactly; strength 0 keeps the start level.
  for (int d : {256, 0}) {
    Flow g;
    Scene t(g);
    g.nMinDeghostLevel = g.nStartDeghostLevel = 0;
    g.bUseDilatedGhost = 0;
    g.DeGhostStrength = d;
    t.Block(20, 12, 16, 16);
    const std::vector<unsigned char> old = t.Level(0);
    out = Embed(g, t, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("Cluster 0, Area=256"), std::string::npos) << out;
    const unsigned char* first = t.w[0].m_pData + (12 * kW + 20) * 3;
    // The cover: the region at the strength it was taken (128 * d / 256),
    // nothing outside it.
    ASSERT_EQ(g.m_GhostCover.m_nWidth, kW);
    ASSERT_EQ(g.m_GhostCover.m_nHeight, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool in = x >= 20 && x < 36 && y >= 12 && y < 28;
        ASSERT_EQ(g.m_GhostCover.m_pData[y * kW + x], in ? d / 2 : 0) << x << "," << y;
      }
    for (int y = 12; y < 28; ++y)
      for (int x = 20; x < 36; ++x) {
        const unsigned char* p = t.w[0].m_pData + (y * kW + x) * 3;
        if (d == 0) {
          ASSERT_EQ(0, std::memcmp(p, &old[(y * kW + x) * 3], 3));
        } else {
          ASSERT_EQ(p[0] + p[1] + p[2], 128);
          ASSERT_TRUE(p[0] == 128 || p[1] == 128 || p[2] == 128);
          ASSERT_EQ(0, std::memcmp(p, first, 3));
        }
      }
  }
}

TEST(HdrGhostEmbedding, BadArgumentsAreRefused) {
  Flow f;
  Scene s(f);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.m_GhostCover.Create(4, 4));  // an earlier render's regions
  EXPECT_FALSE(f.GhostEmbeddingIntoWeight(&s.ghost, s.w, s.coef, s.e, 0, 1));
  EXPECT_EQ(f.m_GhostCover.m_pData, nullptr) << "a refused call leaves no cover";
  EXPECT_FALSE(f.GhostEmbeddingIntoWeight(&s.ghost, s.w, s.coef, s.e, 17, 1));
  EXPECT_FALSE(f.GhostEmbeddingIntoWeight(&s.ghost, s.w, s.coef, s.e, s.levels, 3));
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// One 16 x 16 region at the start level: exposure 0 white there, exposure
// 1 (250, 250, 200), exposure 2 mid-grey; constant weights that make
// exposure 1 the first candidate. With `level` above 0 the inputs are that
// many times twice the size, so that the embedding reduces them to the
// start level first.
std::string RegionChoice(int method, int maxDecrease, int ref, int level = 0) {
  Flow f;
  f.bSaturationMethod = method;
  f.nMaxDecrease = maxDecrease;
  f.nMinDeghostLevel = f.nMaxDeghostLevel = f.nStartDeghostLevel = level;
  const int W = kW << level, H = kH << level;
  CBGRImage e[3];
  CImageDataArray<unsigned char> w[16];
  CMultiChannelImage coef[16];
  CGrayImage ghost;
  EXPECT_TRUE(ghost.Create(W, H));
  std::memset(ghost.m_pData, 0, size_t(W) * H);
  for (int l = 0; l <= level; ++l) EXPECT_TRUE(w[l].SetSize(W >> l, H >> l, 3));
  const unsigned char inside[3][3] = {{255, 255, 255}, {250, 250, 200}, {100, 100, 100}};
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(e[k].Create(W, H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool in = (x >> level) >= 20 && (x >> level) < 36 && (y >> level) >= 12 && (y >> level) < 28;
      if (in) ghost.m_pData[y * W + x] = 128;
      const int i = y * W + x;
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) e[k].m_pData[i * 3 + c] = in ? inside[k][c] : 90;
    }
  for (int l = 0; l <= level; ++l)
    for (int i = 0; i < w[l].m_nWidth * w[l].m_nHeight; ++i) {
      w[l].m_pData[i * 3] = 30;
      w[l].m_pData[i * 3 + 1] = 60;
      w[l].m_pData[i * 3 + 2] = 38;
    }
  testing::internal::CaptureStdout();
  EXPECT_TRUE(f.GhostEmbeddingIntoWeight(&ghost, w, coef, e, level + 1, ref));
  return testing::internal::GetCapturedStdout();
}

// Above level 0 each exposure's statistics come from its own reduction:
// the white and the near-white exposures count saturated pixels in the
// region, the mid-grey reference none.
TEST(HdrGhostRegions, StartLevelsAboveZeroReduceEachExposure) {
  for (int level : {1, 2}) {
    const std::string out = RegionChoice(1, 1, 2, level);
    const size_t at = out.find("Cluster: 0: 1 -> 2 , Region=[");
    ASSERT_NE(at, std::string::npos) << out;
    int first = -1, second = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "Cluster: 0: 1 -> 2 , Region=[%d->%d]", &first, &second), 2)
        << out;
    EXPECT_GT(first, 100) << out;
    EXPECT_EQ(second, 0) << out;
  }
}

TEST(HdrGhostRegions, EveryRegionTakesTheReferenceWithItsClusterLines) {
  // The weights make exposure 1 the first candidate, which is too saturated
  // by its largest channel; the region takes the reference all the same:
  // another exposure would draw the moving content where it had it.
  struct Case {
    int method, maxDecrease, ref;
    const char* line;
    const char* target;
  };
  const Case cases[] = {
      {1, 1, 1, "Cluster: 0: 1 -> 1 , Region=[256->256], Edge=[60->60]\n", "Cluster WeightMean Mod1: 128 \n"},
      {1, 0, 1, "Cluster: 0: 1 -> 1 , Region=[256->256], Edge=[60->60]\n", "Cluster WeightMean Mod1: 128 \n"},
      {0, 1, 1, "Cluster: 0: 1 -> 1 , Region=[0->0], Edge=[0->0]\n", "Cluster WeightMean Mod1: 128 \n"},
      {1, 1, 0, "Cluster: 0: 1 -> 0 , Region=[256->256], Edge=[60->60]\n", "Cluster WeightMean Mod0: 128 \n"},
      {1, 1, 2, "Cluster: 0: 1 -> 2 , Region=[256->0], Edge=[60->0]\n", "Cluster WeightMean Mod2: 128 \n"},
  };
  for (const Case& c : cases) {
    const std::string out = RegionChoice(c.method, c.maxDecrease, c.ref);
    EXPECT_NE(out.find("Cluster WeightMean 1:  60  \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cluster EdgeWeightMean 2:  38  \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cluster 0, Area=256, AreaTh=9, Edge=60, Th=[89,11]\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find(c.target), std::string::npos) << out;
  }
}

}  // namespace

namespace {

TEST(HdrGhostEmbedding, SixteenBitFormEqualsTheOptForm) {
  // Start level 4 of 88 x 96 has odd levels above it (11 x 12) and below.
  const struct {
    int w, h, start;
  } cases[] = {{kW, kH, 0}, {kW, kH, 2}, {88, 96, 4}};
  for (const auto& c : cases) {
    const int start = c.start;
    Flow f;
    Scene s(f, c.w, c.h);
    f.nMinDeghostLevel = 0;
    f.nStartDeghostLevel = start;
    f.nMaxDeghostLevel = 5;
    if (start == 4) {
      s.Block(24, 24, 40, 40);
    } else {
      s.Block(20, 12, 16, 16);
      s.Block(44, 30, 8, 8);
    }
    CMultiExposureHDRProcessFlow base;
    base.nMinDeghostLevel = 0;
    base.nStartDeghostLevel = start;
    base.nMaxDeghostLevel = 5;
    CMultiChannelImage w16[16], coef16[16];
    for (int l = 0; l < s.levels; ++l) {
      ASSERT_TRUE(w16[l].SetSize(s.w[l].m_nWidth, s.w[l].m_nHeight, 3));
      for (int i = 0; i < s.w[l].m_nWidth * s.w[l].m_nHeight * 3; ++i) w16[l].m_pData[i] = s.w[l].m_pData[i];
    }
    bool ok = false;
    const std::string a = Embed(f, s, &ok);
    ASSERT_TRUE(ok);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(base.GhostEmbeddingIntoWeight(&s.ghost, w16, coef16, s.e, s.levels, 1));
    const std::string b = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a, b);
    // Every level agrees, the start level and those the embedding rebuilds
    // from it through each type's own kernels, weights and coefficients.
    ASSERT_GT(f.nMaxDeghostLevel, start);
    int gains = 0;  // coefficients carried to the other levels
    for (int l = 0; l < s.levels; ++l) {
      if (l != start)
        for (int i = 0; i < s.coef[l].m_nWidth * s.coef[l].m_nHeight * 3; ++i) gains += s.coef[l].m_pData[i] != 128;
      ASSERT_EQ(w16[l].m_nWidth, s.w[l].m_nWidth) << l;
      ASSERT_EQ(w16[l].m_nHeight, s.w[l].m_nHeight) << l;
      ASSERT_EQ(coef16[l].m_nWidth, s.coef[l].m_nWidth) << l;
      ASSERT_EQ(coef16[l].m_nHeight, s.coef[l].m_nHeight) << l;
      for (int i = 0; i < s.w[l].m_nWidth * s.w[l].m_nHeight * 3; ++i) {
        ASSERT_EQ(w16[l].m_pData[i], s.w[l].m_pData[i]) << "start " << start << " level " << l << " " << i;
        ASSERT_EQ(coef16[l].m_pData[i], s.coef[l].m_pData[i]) << "start " << start << " level " << l << " " << i;
      }
    }
    EXPECT_GT(gains, 0) << start;
  }
}

}  // namespace

namespace {

// Level widths 88, 44, 22, 11, 6: the weight map above the start level is
// rebuilt as the expansion of the start level, one sample wider than it
// was, and the levels below follow it; the fusion reads them through their
// own width and keeps the frame's size.
TEST(HdrGhostEmbedding, OddWidthAboveTheStartLevelComesBackOneWider) {
  Flow f;
  Scene s(f, 88, 96);
  f.nMinDeghostLevel = 0;
  f.nStartDeghostLevel = 4;
  f.nMaxDeghostLevel = 4;
  s.Block(24, 24, 40, 40);
  ASSERT_EQ(s.w[3].m_nWidth, 11);
  ASSERT_EQ(s.w[4].m_nWidth, 6);
  bool ok = false;
  const std::string out = Embed(f, s, &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(out.find("Cluster 0,"), std::string::npos) << out;
  const int widths[] = {96, 48, 24, 12, 6};
  const int heights[] = {96, 48, 24, 12, 6};
  for (int l = 0; l <= 4; ++l) {
    EXPECT_EQ(s.w[l].m_nWidth, widths[l]) << l;
    EXPECT_EQ(s.w[l].m_nHeight, heights[l]) << l;
    EXPECT_EQ(s.coef[l].m_nWidth, widths[l]) << l;
  }
  CMultiChannelImage fused;
  testing::internal::CaptureStdout();
  ok = f.PyramidFusion(s.e, s.w, s.coef, &fused, 3);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_EQ(fused.m_nWidth, 88);
  EXPECT_EQ(fused.m_nHeight, 96);
}

int Count(const char* path, unsigned char value) {
  CGrayImage g;
  if (!g.LoadBitmapFile(const_cast<char*>(path))) return -1;
  int n = 0;
  for (int i = 0; i < g.m_nWidth * g.m_nHeight; ++i) n += g.m_pData[i] == value;
  return n;
}

TEST(HdrGhostEmbedding, DebugDumpsOfBothForms) {
  for (bool sixteen : {false, true}) {
    hdrtest::DumpScratch scratch({"GhostDump", "ClusterDump", "WeightDump"});
    Flow f;
    Scene s(f);
    f.nMinDeghostLevel = 0;
    f.nStartDeghostLevel = 2;
    s.Block(20, 12, 16, 16);
    CMultiExposureHDRProcessFlow base;
    CMultiExposureHDRProcessFlow& flow = sixteen ? base : f;
    flow.nMinDeghostLevel = 0;
    flow.nStartDeghostLevel = 2;
    flow.bDebugDumpEnable = 1;
    CMultiChannelImage w16[16], coef16[16];
    for (int l = 0; l < s.levels; ++l) {
      ASSERT_TRUE(w16[l].SetSize(s.w[l].m_nWidth, s.w[l].m_nHeight, 3));
      for (int i = 0; i < s.w[l].m_nWidth * s.w[l].m_nHeight * 3; ++i) w16[l].m_pData[i] = s.w[l].m_pData[i];
    }
    testing::internal::CaptureStdout();
    const bool ok = sixteen ? base.GhostEmbeddingIntoWeight(&s.ghost, w16, coef16, s.e, s.levels, 1)
                            : f.GhostEmbeddingIntoWeight(&s.ghost, s.w, s.coef, s.e, s.levels, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    // The 16 x 16 block is 4 x 4 at the start level: label 1 shows white,
    // its 12 boundary pixels in the edge image.
    EXPECT_EQ(Count("GhostDump/Segment_Init.bmp", 255), 16) << sixteen;
    EXPECT_EQ(Count("GhostDump/Segment_Init.bmp", 0), 16 * 12 - 16) << sixteen;
    EXPECT_EQ(Count("GhostDump/Edge_Init.bmp", 255), 12) << sixteen;
    ASSERT_NE(out.find("Edge=12,"), std::string::npos) << out;
    std::vector<std::string> expected = {"GhostDump/Im_0.bmp", "GhostDump/Im_1.bmp", "GhostDump/Im_2.bmp",
                                         "ClusterDump/Cluster_0_bf.bmp", "ClusterDump/Cluster_0_aft.bmp"};
    char path[64];
    for (int l = 0; l <= flow.nMaxDeghostLevel; ++l)
      for (int e = 0; e < 3; ++e) {
        std::snprintf(path, sizeof path, "GhostDump/EdgeCoef_%d_Lvl%d.bmp", e, l);
        expected.push_back(path);
      }
    for (const std::string& p : expected) EXPECT_TRUE(scratch.Has(p)) << p << " " << sixteen;
    EXPECT_EQ(scratch.Files("GhostDump").size(), 5 + 3 * (flow.nMaxDeghostLevel + 1u)) << sixteen;
    EXPECT_EQ(scratch.Files("ClusterDump").size(), 2u) << sixteen;
    // Only the 16-bit form dumps its changed weights, every channel of
    // every level, 128 shown white.
    EXPECT_EQ(scratch.Files("WeightDump").size(), sixteen ? 3u * s.levels : 0u);
    if (sixteen) {
      CGrayImage g;
      std::snprintf(path, sizeof path, "WeightDump/Weight_1_lvl%d_mod.bmp", s.levels - 1);
      ASSERT_TRUE(g.LoadBitmapFile(path));
      EXPECT_EQ(g.m_nWidth, w16[s.levels - 1].m_nWidth);
      EXPECT_EQ(g.m_pData[0], w16[s.levels - 1].m_pData[1] * 255 / 128);
    }
  }
}

}  // namespace

namespace {

// A region in one corner, embedded at start level 2: the finer levels take
// the start level's change only as far as it reaches; far from the region
// they keep their own weights to the byte, and a strength of 0 (nothing
// moves) leaves them all as they were.
TEST(HdrGhostEmbedding, FinerLevelsFollowTheStartLevelOnlyWhereItMoved) {
  for (int d : {256, 0}) {
    SCOPED_TRACE(d);
    Flow f;
    Scene s(f);
    f.nStartDeghostLevel = 2;
    f.nMinDeghostLevel = 0;
    f.bUseDilatedGhost = 0;
    f.DeGhostStrength = d;
    s.Block(0, 0, 32, 24);
    const std::vector<unsigned char> l0 = s.Level(0), l1 = s.Level(1), l2 = s.Level(2);
    bool ok = false;
    const std::string out = Embed(f, s, &ok);
    ASSERT_TRUE(ok);
    ASSERT_NE(out.find("Cluster 0, Area=48"), std::string::npos) << out;  // 8 x 6 at level 2
    ASSERT_GE(s.w[0].m_nWidth, kW);
    ASSERT_GE(s.w[0].m_nHeight, kH);
    if (d == 0) {
      EXPECT_EQ(s.Level(2), l2);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          ASSERT_EQ(0, std::memcmp(s.w[0].m_pData + (y * s.w[0].m_nWidth + x) * 3, &l0[(y * kW + x) * 3], 3))
              << x << "," << y;
      continue;
    }
    // Far from the region (level 0 beyond x 48 or y 40; level 1 beyond
    // x 24 or y 20): the weights as built.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (x >= 48 || y >= 40)
          ASSERT_EQ(0, std::memcmp(s.w[0].m_pData + (y * s.w[0].m_nWidth + x) * 3, &l0[(y * kW + x) * 3], 3))
              << x << "," << y;
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < kW / 2; ++x)
        if (x >= 24 || y >= 20)
          ASSERT_EQ(0, std::memcmp(s.w[1].m_pData + (y * s.w[1].m_nWidth + x) * 3, &l1[(y * kW / 2 + x) * 3], 3))
              << x << "," << y;
    // Inside, level 0 holds the start level's choice: one exposure takes all.
    const unsigned char* c2 = s.w[2].m_pData + (2 * s.w[2].m_nWidth + 3) * 3;
    ASSERT_TRUE(c2[0] == 128 || c2[1] == 128 || c2[2] == 128);
    for (int y = 6; y < 14; ++y)
      for (int x = 8; x < 20; ++x)
        ASSERT_EQ(0, std::memcmp(s.w[0].m_pData + (y * s.w[0].m_nWidth + x) * 3, c2, 3)) << x << "," << y;
  }
}

}  // namespace
