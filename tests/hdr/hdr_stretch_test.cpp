/*
 * Checks how a six-channel fused picture, three colour and three band samples per pixel, becomes
 * an 8-bit picture through Stretch, and checks the passes it builds on by calling them directly.
 * CheckMaxLevel lowers bright samples in place, StatHist counts levels into a histogram, and
 * UpdateStretchLevel moves the kept low and high levels from that histogram. Those levels live in
 * the flow object between calls, so a test either sets them itself or starts from a new flow. Text
 * printed on stdout is captured and compared as part of the result. The later tests repeat the
 * work under different team sizes and require identical output.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hdr/fusion/fusion_kernels.h"
#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/hdr/dump_scratch.h"
#include "tests/memory/pool_environment.h"

namespace {

// Nothing reads this variable again; it exists so that its initialiser calls UsePool before the
// tests run.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Flow = CMultiExposureHDRProcessFlow;

// Six channels per pixel: colour (c0, c1, c2), then the band (d, d, d).
void Fused(CMultiChannelImage* f, int w, int h, std::vector<std::vector<short>> px) {
  // A failed ASSERT returns from this helper only, not from the test that called it.
  ASSERT_TRUE(f->SetSize(w, h, 6));
  // Pixels repeat in row order, so with two entries and an even width each entry fills alternate
  // columns; SaturationLimit relies on that.
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 6; ++c) f->m_pData[i * 6 + c] = px[i % px.size()][c];
}

void Random(CMultiChannelImage* f, int w, int h, uint64_t seed, int lo, int hi) {
  ASSERT_TRUE(f->SetSize(w, h, 6));
  fixtures::Rng rng(seed);
  for (int i = 0; i < w * h * 6; ++i) f->m_pData[i] = short(rng.Int(lo, hi));
}

// Uses EXPECT, not ASSERT: a fatal check cannot return from a function that yields a string, and
// leaving early would also keep stdout captured.
std::string StretchOnce(Flow& flow, CMultiChannelImage* f, CBGRImage* out, CGrayImage* mask) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(flow.Stretch(f, out, mask, 0));
  return testing::internal::GetCapturedStdout();
}

TEST(HdrStretch, FixedLevelsAndAFlatScale) {
  Flow flow;
  flow.bCheckSatuEnable = 0;
  // With both keep flags off the levels are 0 and 255. That range gives a scale of 255 * 256 / 255
  // = 256, which leaves the colour as it is.
  flow.bKeepDarkDetailEnable = flow.bKeepHighLightDetailEnable = 0;
  CMultiChannelImage f;
  Random(&f, 23, 4, 1, -400, 400);
  CBGRImage out;
  EXPECT_EQ(StretchOnce(flow, &f, &out, nullptr), "");
  // The colour is clipped before the band is added, and the sum is clipped again. Colour 400 with
  // band -100 gives 255 - 100 = 155, whereas a single clip of the sum 300 would give 255.
  auto clip = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  for (int i = 0; i < 23 * 4; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(out.m_pData[i * 3 + c], clip(clip(f.m_pData[i * 6 + c]) + f.m_pData[i * 6 + c + 3]));
  // High equal to Low: only the band remains. Keys without a histogram
  // range keep the levels of earlier shots.
  flow.bKeepDarkDetailEnable = 1;
  flow.nMaxHighLevel = 0;
  flow.nMinLowLevel = 10;
  flow.m_nLowLevel = flow.m_nHighLevel = 40;
  const std::string line = StretchOnce(flow, &f, &out, nullptr);
  EXPECT_EQ(line, "LowLevel = 40, HighLevel=40, scale = 0\n");
  for (int i = 0; i < 23 * 4; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(out.m_pData[i * 3 + c], clip(f.m_pData[i * 6 + c + 3]));
  // Products beyond 32 bits: one level of range and full-scale samples.
  flow.m_nLowLevel = -255;
  flow.m_nHighLevel = -254;
  Fused(&f, 2, 1, {{32767, 32767, -32768, 0, -1, 0}, {-300, 32767, 32767, 0, 0, 0}});
  StretchOnce(flow, &f, &out, nullptr);
  const unsigned char expect[6] = {255, 0, 0, 0, 255, 255};
  EXPECT_EQ(0, std::memcmp(out.m_pData, expect, 6));
  // Too few channels is refused.
  CMultiChannelImage three;
  ASSERT_TRUE(three.SetSize(4, 4, 3));
  EXPECT_FALSE(flow.Stretch(&three, &out, nullptr, 0));
}

// The scale is in 256ths and truncated: 255 * 256 / 230 = 283.8, kept as 283. Each sample is then
// worth 128 * 283 / 256 = 141.5. Dropping the half at every pixel would lose 500 over the 1000
// pixels, so the row sum stays within 1 only if the remainder passes on to the next pixel.
TEST(HdrStretch, CarriedRemainderKeepsARowSum) {
  Flow flow;
  flow.bCheckSatuEnable = 0;
  flow.nMaxHighLevel = -300;  // no histogram: the kept levels
  flow.nMinLowLevel = 0;
  flow.m_nLowLevel = 0;
  flow.m_nHighLevel = 230;  // scale 283
  CMultiChannelImage f;
  const int w = 1000;
  Fused(&f, w, 1, {{128, 128, 128, 0, 0, 0}});
  CBGRImage out;
  StretchOnce(flow, &f, &out, nullptr);
  long long sum = 0;
  for (int x = 0; x < w; ++x) sum += out.m_pData[x * 3 + 1];
  const double exact = double(w) * 128 * 283 / 256;
  EXPECT_LE(std::abs(double(sum) - exact), 1.0);
}

TEST(HdrStretch, HistogramLevels) {
  Flow flow;
  // Below nMinLowLevel counts in bin 0, above nMaxHighLevel in the last bin.
  CMultiChannelImage f;
  Fused(&f, 3, 1, {{-100, -90, -80, 0, 0, 0}, {400, 0, 0, 0, 0, 0}, {5, 6, 7, 0, 0, 0}});
  // Both end levels have a bin of their own, hence the + 1.
  std::vector<int> hist(flow.nMaxHighLevel - flow.nMinLowLevel + 1, 0);
  flow.StatHist(&f, hist.data());
  EXPECT_EQ(hist[0], 1);
  EXPECT_EQ(hist.back(), 1);
  // The default statistic is the greatest of the three colours, so {5, 6, 7} counts at level 7.
  EXPECT_EQ(hist[7 - flow.nMinLowLevel], 1);
  // nLowLevelStep 4: a low target 16 above the kept level moves it by 4.
  std::fill(hist.begin(), hist.end(), 0);
  // All 65536 samples sit in the bin of level 17, which puts the low target one level below it, at
  // 16.
  hist[16 - flow.nMinLowLevel + 1] = 65536;  // kLow = bin of level 16
  flow.nLowLevelStep = 4;
  flow.m_nLowLevel = 0;
  flow.m_nHighLevel = 255;
  flow.UpdateStretchLevel(hist.data(), 65536);
  EXPECT_EQ(flow.m_nLowLevel, 4);
  EXPECT_EQ(flow.m_nHighLevel, 224);  // the high end is raised to nMinHighLevel
  // Keep flags off: targets 0 and 255.
  flow.bKeepDarkDetailEnable = flow.bKeepHighLightDetailEnable = 0;
  // The low end has only 4 levels to go back, within the step of 16. The high end covers 31
  // levels, 224 to 255, in the same call, so nLowLevelStep does not hold it.
  flow.nLowLevelStep = 16;
  flow.UpdateStretchLevel(hist.data(), 65536);
  EXPECT_EQ(flow.m_nLowLevel, 0);
  EXPECT_EQ(flow.m_nHighLevel, 255);
}

TEST(HdrStretch, SaturationLimit) {
  Flow flow;
  CMultiChannelImage f;
  CGrayImage mask;
  // A flat 300 image, every mask sample set: nothing is clamped.
  Fused(&f, 8, 4, {{300, 300, 300, 300, 300, 300}});
  ASSERT_TRUE(mask.Create(8, 4));
  std::memset(mask.m_pData, 2, 32);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(flow.CheckMaxLevel(&f, &mask));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MAX=[300,300,300]SaturatedY=300 PeakSaturatedY=300 PtSaturatedY=300@Ps12.500000%MAXS=300\n");
  for (int i = 0; i < 32 * 6; ++i) ASSERT_EQ(f.m_pData[i], 300);
  // A light mask leaves the image alone; the limit is at least 255.
  Fused(&f, 32, 16, {{100, 200, 250, 9, 9, 9}, {250, 260, 240, 0, 0, 0}});
  ASSERT_TRUE(mask.Create(32, 16));
  std::memset(mask.m_pData, 0, 512);
  // One marked sample in 512 is too few to start the limiting: the printed line has no SaturatedY
  // part, and MAXS is simply the greatest channel maximum, 260.
  mask.m_pData[5] = 2;
  testing::internal::CaptureStdout();
  flow.CheckMaxLevel(&f, &mask);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MAX=[250,260,250]MAXS=260\n");
  // The darker pixels marked in a shorter mask (its last row serves below
  // it): the brighter ones are lowered to their level.
  ASSERT_TRUE(mask.Create(32, 3));
  // Even columns hold {100, 200, 250} and are the marked ones, so the limit becomes their
  // brightest sample, 250.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 32; ++x) mask.m_pData[y * 32 + x] = (x & 1) ? 0 : 255;
  testing::internal::CaptureStdout();
  flow.CheckMaxLevel(&f, &mask);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SaturatedY=250 PeakSaturatedY=250 PtSaturatedY=250@Ps12.500000%MAXS=250\n"), std::string::npos) << out;
  for (int i = 0; i < 32 * 16; ++i) {
    ASSERT_LE(f.m_pData[i * 6 + 1], 250);
    // Each channel is cut at the limit on its own, not scaled with its pixel: {250, 260, 240}
    // keeps its 250, which scaling by 250 / 260 would take to 240. The band samples stay
    // untouched.
    ASSERT_EQ(f.m_pData[i * 6], (i & 1) ? 250 : 100);
    ASSERT_EQ(f.m_pData[i * 6 + 3], (i & 1) ? 0 : 9);
  }
}

TEST(HdrStretch, VectorFirstPassEqualsPlain) {
  fixtures::Rng rng(31);
  // An odd width such as 45 leaves pixels over after any even-sized vector block, and the row
  // holds exactly width * 6 samples with no padding behind it.
  for (int width : {5, 8, 16, 45}) {
    std::vector<short> row(size_t(width) * 6);
    std::vector<unsigned char> mask(width);
    for (auto& v : row) v = short(rng.Int(-32768, 32767));
    for (auto& v : mask) v = (unsigned char)rng.Int(0, 255);
    fuse::fusion::RowStats a, b;
    fuse::fusion::MaxStatsRow(row.data(), 6, mask.data(), width, &a);
    fuse::fusion::MaxStatsRow_plain(row.data(), 6, mask.data(), width, &b);
    // Copied into vectors so that the elements are compared, not the array addresses.
    EXPECT_EQ(std::vector<int>(a.max, a.max + 3), std::vector<int>(b.max, b.max + 3));
    EXPECT_EQ(a.weight, b.weight);
    EXPECT_EQ(a.sum, b.sum);
  }
}

TEST(HdrStretch, ResultsDoNotDependOnTheTeam) {
  CMultiChannelImage src;
  Random(&src, 61, 37, 41, -300, 400);
  CGrayImage mask;
  ASSERT_TRUE(mask.Create(61, 37));
  fixtures::Rng rng(42);
  for (int i = 0; i < 61 * 37; ++i) mask.m_pData[i] = (unsigned char)(rng.Int(0, 3) == 0 ? 200 : 0);
  std::vector<unsigned char> first;
  for (int threads : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    // A new flow for each team, because the levels step on from the previous call and a shared one
    // would start later teams elsewhere.
    Flow flow;
    CMultiChannelImage f;
    ASSERT_TRUE(f.Copy(&src));
    CBGRImage out;
    StretchOnce(flow, &f, &out, &mask);
    std::vector<unsigned char> got(out.m_pData, out.m_pData + 61 * 37 * 3);
    if (first.empty())
      first = got;
    else
      EXPECT_EQ(got, first) << threads;
  }
}

// The statistics passes of the saturation limit and the histogram levels
// run on the team: every team, with one thread held back, counts what a
// count by hand gives, and the limit's line and clamp stay the team of
// one's.
TEST(HdrStretch, StatisticsOnTheTeamEqualACountByHand) {
  const int w = 53, h = 211;
  CMultiChannelImage src;
  Random(&src, w, h, 77, -300, 700);
  CGrayImage mask;
  ASSERT_TRUE(mask.Create(w, h - 40));  // shorter: its last row serves below
  fixtures::Rng rng(78);
  for (int i = 0; i < mask.m_nWidth * mask.m_nHeight; ++i)
    mask.m_pData[i] = (unsigned char)(rng.Int(0, 2) == 0 ? rng.Int(1, 255) : 0);
  Flow base;
  std::vector<std::vector<int>> want(5, std::vector<int>(base.nMaxHighLevel - base.nMinLowLevel + 1));
  int max[3] = {0, 0, 0};
  for (int i = 0; i < w * h; ++i) {
    const short* p = src.m_pData + i * 6;
    const int s0 = p[0], s1 = p[1], s2 = p[2];
    // In order of nHistStatType: greatest, least, rounded mean, weighted mean, middle channel. For
    // {10, 20, 31} these are 31, 10, 62 / 3 = 20, 363 / 16 = 22 and 20.
    const int v[5] = {std::max({s0, s1, s2}), std::min({s0, s1, s2}), (s0 + s1 + s2 + 1) / 3,
                      (2 * s0 + 9 * s1 + 5 * s2 + 8) / 16, s1};
    for (int type = 0; type < 5; ++type) {
      const int b = v[type] < base.nMinLowLevel ? 0
                                                : std::min(v[type], base.nMaxHighLevel) - base.nMinLowLevel;
      ++want[type][b];
    }
    for (int c = 0; c < 3; ++c) max[c] = std::max(max[c], int(p[c]));
  }
  const std::string maxLine = "MAX=[" + std::to_string(max[0]) + "," + std::to_string(max[1]) +
                              "," + std::to_string(max[2]) + "]";
  std::string firstLine;
  std::vector<short> firstClamp;
  for (int threads : {1, 2, 3, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    // Delaying the last thread changes the order in which threads finish, so a merge that depends
    // on that order or misses the late one shows up as a different count.
    fuse::ScopedSlowThread slow(threads - 1, 2000);
    Flow flow;
    for (int type = 0; type < 5; ++type) {
      flow.nHistStatType = type;
      std::vector<int> hist(want[type].size(), 0);
      flow.StatHist(&src, hist.data());
      EXPECT_EQ(hist, want[type]) << "team " << threads << ", type " << type;
    }
    CMultiChannelImage f;
    // CheckMaxLevel clamps in place, so it gets a copy; src must stay as it was when the counts by
    // hand were taken.
    ASSERT_TRUE(f.Copy(&src));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(flow.CheckMaxLevel(&f, &mask));
    const std::string line = testing::internal::GetCapturedStdout();
    // rfind from position 0 tests for a prefix. SaturatedY right after the maxima also proves that
    // the mask was heavy enough to start the limiting.
    EXPECT_EQ(line.rfind(maxLine + "SaturatedY=", 0), 0u) << line;
    std::vector<short> clamp(f.m_pData, f.m_pData + w * h * 6);
    if (firstLine.empty()) {
      firstLine = line;
      firstClamp = clamp;
    } else {
      EXPECT_EQ(line, firstLine) << threads;
      EXPECT_EQ(clamp, firstClamp) << threads;
    }
  }
}

}  // namespace

namespace {

TEST(HdrStretch, DebugDumpOfThePicture) {
  hdrtest::DumpScratch scratch({"Dump"});
  Flow flow;
  flow.bDebugDumpEnable = 1;
  CMultiChannelImage f;
  Random(&f, 23, 4, 3, -100, 400);
  CBGRImage out;
  StretchOnce(flow, &f, &out, nullptr);
  CBGRImage saved;
  char path[] = "Dump/Stretch.bmp";
  ASSERT_TRUE(saved.LoadBitmapFile(path));
  // A row of 23 pixels is 69 bytes, which the BMP format pads to 72, so the width read back also
  // covers padded rows.
  EXPECT_EQ(saved.m_nWidth, 23);
  EXPECT_EQ(saved.m_nHeight, 4);
  EXPECT_EQ(hdrtest::DumpScratch::Files("Dump").size(), 1u);
}

}  // namespace
