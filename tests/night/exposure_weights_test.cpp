// Exposure weights, the ghost map and step, and the per-pixel exposure blend.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "night/stages/night_stages.h"
#include "platform/omp/omp_team.h"
#include "tests/cfa/temp_dir.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/night_stage_util.h"

namespace {

using fuse_night::StageParams;
using night_test::Samples;
using Bytes = std::vector<int>;

// Initialised at namespace scope, so UsePool receives 32ul << 20 = 33554432 before main starts the
// tests. The pointer is not read again.
const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

// The expected weights share out a budget of 128 in exposure order. Luma up to 192 takes all that
// is left, 224 and above takes nothing, and the last exposure gets the rest whatever its luma, as
// {240, 200} shows. The ghost value depends on how dark the exposure taking the rest is: {240, 40}
// gives (64 - 40) x 128 / 32 = 96. A single exposure gives 0 even at luma 17.
TEST(NightWeights, EstimateTable) {
  StageParams p;
  // Reciprocal of the 32-wide ramp with 16 fractional bits, so x * 2048 >> 16 stands for x / 32.
  // Luma 208 gets 128 x (224 - 208) x 2048 >> 16 = 64.
  p.m_nHiThScale = 65536 / 32;
  struct Case { Bytes luma, weights; int ghost; } cases[] = {
      {{100, 7, 9}, {128, 0, 0}, 0},
      {{240, 230, 100}, {0, 0, 128}, 0},
      {{208, 100, 50}, {64, 64, 0}, 0},
      {{223, 100}, {4, 124}, 0},
      // 128 x 31 x 2048 >> 16 = 124 leaves 4, of which 4 x 1 x 2048 >> 16
      // is 0: a share of 0 is given as 1. The rest goes to exposure 2, whose
      // luma 50 lies between L0 and L1: ghost (64 - 50) x 128 / 32 = 56.
      {{193, 223, 50}, {124, 1, 3}, 56},
      {{224, 100}, {0, 128}, 0},
      {{17}, {128}, 0},
      {{240, 40}, {0, 128}, 96},
      {{240, 20}, {0, 128}, 128},
      {{240, 100}, {0, 128}, 0},
      {{240, 200}, {0, 128}, 0},
  };
  for (const Case& c : cases) {
    const int K = (int)c.luma.size();
    // Neither 99 here nor the 77 put into W is an expected result, so an output left unwritten,
    // even one that should be 0, fails the comparison.
    unsigned char Y[16], W[16], W4[16], g = 99;
    for (int k = 0; k < K; ++k) Y[k] = (unsigned char)c.luma[k], W[k] = 77;
    EXPECT_TRUE(fuse_night::EstimateWeight(p, Y, W, K));
    EXPECT_TRUE(fuse_night::EstimateWeight(p, Y, W4, &g, K));
    EXPECT_EQ(Bytes(W, W + K), c.weights) << c.luma[0];
    EXPECT_EQ(Bytes(W4, W4 + K), c.weights);
    // Several cases start with luma 240, so the last luma is printed too, to tell them apart.
    EXPECT_EQ(g, c.ghost) << c.luma[0] << " " << c.luma[K - 1];
  }
}

// With ghost g, each further weight keeps (128 - g) / 128 of itself and exposure 0 gains twice
// what they lose. For g = 64, 64 and 32 become 32 and 16, and 32 + 2 x 48 = 128. The sum is then
// 176, so weights need not add up to 128 after this step.
TEST(NightWeights, GhostStepMovesWeightAndSaturates) {
  struct Case { int g; Bytes in, out; } cases[] = {
      {64, {32, 64, 32}, {128, 32, 16}},
      {0, {32, 64, 32}, {32, 64, 32}},
      {128, {0, 128, 128}, {255, 0, 0}},  // 0 + 2 * 256 held at 255
  };
  for (const Case& c : cases) {
    CGrayImage ghost;
    CImageDataArray<unsigned char> w;
    ghost.Create(1, 1);
    ghost.m_pData[0] = (unsigned char)c.g;
    w.SetSize(1, 1, 3);
    for (int k = 0; k < 3; ++k) w.m_pData[k] = (unsigned char)c.in[k];
    ASSERT_TRUE(fuse_night::ApplyGhostWeights(&ghost, &w));
    EXPECT_EQ(Bytes(w.m_pData, w.m_pData + 3), c.out) << c.g;
  }
  // A ghost map of 2 x 1 does not match weights of 1 x 1, and the step must refuse the pair.
  CGrayImage other;
  CImageDataArray<unsigned char> w;
  other.Create(2, 1);
  w.SetSize(1, 1, 2);
  EXPECT_FALSE(fuse_night::ApplyGhostWeights(&other, &w));
}

TEST(NightWeights, BuildFormsAgreeAndRefuseBadFrames) {
  StageParams p;
  p.m_bDebugDumpEnable = false;
  fixtures::Rng rng(17);
  CYUV420Image base, further[3];
  // The range 150 to 255 spans full weight, the ramp and no weight, so the further exposures
  // receive shares as well.
  night_test::FillFrame(&base, 12, 8, &rng, 150, 255);
  for (auto& f : further) night_test::FillFrame(&f, 12, 8, &rng);
  CImageDataArray<unsigned char> w1, w2, w3, w4;
  CGrayImage g1, g2;
  // The count of 4 includes the base frame, hence the three further ones. This first result is the
  // reference for the other forms.
  ASSERT_TRUE(fuse_night::BuildWeight(p, &base, further, &w1, 4));
  ASSERT_TRUE(fuse_night::BuildWeight(p, &base, further, &w2, &g1, 4));
  ASSERT_TRUE(fuse_night::BuildWeightOpt(p, &base, further, &w4, &g2, 4));
  EXPECT_EQ(p.m_nHiThScale, 2048);
  for (int threads : night_test::TeamSizes()) {
    fuse::ScopedTeamSize team(threads);
    ASSERT_TRUE(fuse_night::BuildWeightOpt(p, &base, further, &w3, 4));
    EXPECT_EQ(Samples(w3), Samples(w1)) << threads;
  }
  EXPECT_EQ(Samples(w2), Samples(w1));
  EXPECT_EQ(Samples(w4), Samples(w1));
  EXPECT_EQ(Samples(g2), Samples(g1));
  // Weights lie interleaved, four per pixel. A sum of 128 everywhere means they come out as
  // estimated, without the ghost step's gain for exposure 0.
  for (int i = 0; i < 12 * 8; ++i) {
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += w1.m_pData[i * 4 + k];
    EXPECT_EQ(sum, 128);
  }
  // Only three further frames exist, so the count of 17 has to be refused before the frames it
  // implies are read.
  EXPECT_FALSE(fuse_night::BuildWeight(p, &base, further, &w1, 17));
  EXPECT_FALSE(fuse_night::BuildWeight(p, &base, nullptr, &w1, 2));
  night_test::FillFrame(&further[2], 10, 8, &rng);
  EXPECT_FALSE(fuse_night::BuildWeightOpt(p, &base, further, &w1, 4));
}

TEST(NightWeights, DumpsFollowTheSwitch) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  char cwd[PATH_MAX];
  // The dump paths are relative, so the test moves into a scratch directory and needs the old one
  // to return to.
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const std::string root = dir.File("");
  ASSERT_EQ(chdir(root.c_str()), 0);
  ASSERT_EQ(mkdir("dump", 0700), 0);
  fixtures::Rng rng(19);
  CYUV420Image base, further[1];
  night_test::FillFrame(&base, 4, 4, &rng);
  night_test::FillFrame(&further[0], 4, 4, &rng);
  CImageDataArray<unsigned char> w;
  CGrayImage g;
  StageParams p;
  p.m_bDebugDumpEnable = false;
  EXPECT_TRUE(fuse_night::BuildWeight(p, &base, further, &w, 2));
  EXPECT_TRUE(fuse_night::BuildWeight(p, &base, further, &w, &g, 2));
  EXPECT_TRUE(fuse_night::BuildWeightOpt(p, &base, further, &w, &g, 2));
  // A nonzero result from access means the file is absent: with the switch off, none of the three
  // forms above may have written it.
  EXPECT_NE(access("dump/Weight_0.bmp", F_OK), 0);
  EXPECT_NE(access("dump/Ghost.bmp", F_OK), 0);
  p.m_bDebugDumpEnable = true;
  EXPECT_TRUE(fuse_night::BuildWeight(p, &base, further, &w, &g, 2));
  EXPECT_EQ(access("dump/Weight_1.bmp", F_OK), 0);
  EXPECT_EQ(access("dump/Ghost.bmp", F_OK), 0);
  // rmdir removes only an empty directory, so the dumps go first.
  for (const char* f : {"dump/Weight_0.bmp", "dump/Weight_1.bmp", "dump/Ghost.bmp"}) unlink(f);
  rmdir("dump");
  ASSERT_EQ(chdir(cwd), 0);
}

// A stack of one pixel: K exposures of n samples with their weights.
struct Pixel { int n; std::vector<int> samples; Bytes weights; std::vector<int> out; };

// Each output is the weighted mean of its channel, truncated toward zero: -3 and -4 at equal
// weights give -3, where a shift would give -4. A weight sum of 0 gives 0. In the last case 300 x
// 32767 x 255 = 2506675500 exceeds the 2147483647 of a signed int.
TEST(NightFusion, PixelTable) {
  const Pixel cases[] = {
      {1, {100, -200, 300}, {0, 0, 0}, {0}},
      {2, {5, -6, 70, 80}, {0, 9}, {70, 80}},
      {1, {3, 4}, {50, 50}, {3}},
      {1, {-3, -4}, {7, 7}, {-3}},
      {3, {1, 2}, {}, {0, 0, 0}},  // fewer channels than n: no exposure
      {1, {32767, 32767, -32768}, {255, 255, 255}, {10922}},
      // Sums beyond 32 bits: 300 exposures of the largest sample.
      {1, std::vector<int>(300, 32767), Bytes(300, 255), {32767}},
  };
  for (const Pixel& c : cases) {
    CMultiChannelImage stack, out;
    CImageDataArray<unsigned char> w;
    // Exposures follow one another in the channels, n samples each: with n = 2, {5, -6, 70, 80} is
    // (5, -6), then (70, 80).
    stack.SetSize(1, 1, (int)c.samples.size());
    stack.m_nMaxLevel = 511, stack.m_nBlackLevel = 3;
    for (size_t i = 0; i < c.samples.size(); ++i) stack.m_pData[i] = (short)c.samples[i];
    w.SetSize(1, 1, (int)c.weights.size());
    for (size_t i = 0; i < c.weights.size(); ++i) w.m_pData[i] = (unsigned char)c.weights[i];
    for (bool opt : {false, true}) {
      ASSERT_TRUE((opt ? fuse_night::FusionImageOpt : fuse_night::FusionImage)(&stack, c.n, &w, &out));
      // Fatal on mismatch, because the comparison below reads c.n samples from the buffer.
      ASSERT_EQ(out.m_nChannels, c.n);
      EXPECT_EQ(out.m_nBlackLevel, 3);
      EXPECT_EQ(std::vector<int>(out.m_pData, out.m_pData + c.n), c.out) << c.samples[0];
    }
  }
}

TEST(NightFusion, RefusesMismatchedWeightsAndKeepsBuffer) {
  fixtures::Rng rng(23);
  CMultiChannelImage stack, out;
  night_test::FillShorts(&stack, 6, 4, 9, &rng, -500, 500);
  CImageDataArray<unsigned char> w;
  w.SetSize(5, 4, 3);  // narrower
  EXPECT_FALSE(fuse_night::FusionImage(&stack, 3, &w, &out));
  w.SetSize(6, 4, 2);  // another exposure count
  EXPECT_FALSE(fuse_night::FusionImageOpt(&stack, 3, &w, &out));
  w.SetSize(6, 4, 3);
  // Nine channels per exposure make one exposure of this stack, against three weights. With 0
  // there is no exposure count to derive at all.
  EXPECT_FALSE(fuse_night::FusionImage(&stack, 9, &w, &out));
  EXPECT_FALSE(fuse_night::FusionImage(&stack, 0, &w, &out));
  // A result with room keeps its buffer and flag; a larger one gets a new one.
  std::vector<short> external(6 * 4 * 3 + 64);
  out.m_pData = external.data();
  // Capacity counts bytes: 136 shorts are 272 bytes. The 6 x 4 x 3 result needs 144 and fits; the
  // 12 x 8 x 3 one below needs 576 and does not.
  out.m_nCapacity = external.size() * sizeof(short);
  out.m_bExternal = true;
  for (int i = 0; i < 6 * 4 * 3; ++i) w.m_pData[i] = (unsigned char)rng.Int(0, 255);
  ASSERT_TRUE(fuse_night::FusionImage(&stack, 3, &w, &out));
  EXPECT_EQ(out.m_pData, external.data());
  EXPECT_TRUE(out.m_bExternal);
  CMultiChannelImage big;
  night_test::FillShorts(&big, 12, 8, 9, &rng, -5, 5);
  CImageDataArray<unsigned char> wb;
  wb.SetSize(12, 8, 3);
  for (int i = 0; i < 12 * 8 * 3; ++i) wb.m_pData[i] = 1;
  ASSERT_TRUE(fuse_night::FusionImage(&big, 3, &wb, &out));
  EXPECT_NE(out.m_pData, external.data());
  // The flag must drop with the replaced buffer, since the vector still owns the old one.
  EXPECT_FALSE(out.m_bExternal);
}

TEST(NightFusion, PlainAndOptAgree) {
  fixtures::Rng rng(29);
  // The tall stack is cut into several row blocks.
  for (int n : {1, 3, 8}) {
    for (int h : {13, 150}) {
    CMultiChannelImage stack, plain, opt;
    night_test::FillShorts(&stack, 19, h, 4 * n, &rng, -32768, 32767);
    CImageDataArray<unsigned char> w;
    // Rows 7 and up use weight row 6. Unlike a differing width or exposure count, a smaller height
    // is accepted.
    w.SetSize(19, 7, 4);  // fewer rows than the stack: the last one repeats
    for (int i = 0; i < 19 * 7 * 4; ++i) w.m_pData[i] = (unsigned char)rng.Int(0, 255);
    // Computed once per stack, as the reference for every team size.
    ASSERT_TRUE(fuse_night::FusionImage(&stack, n, &w, &plain));
    for (int threads : night_test::TeamSizes()) {
      fuse::ScopedTeamSize team(threads);
      ASSERT_TRUE(fuse_night::FusionImageOpt(&stack, n, &w, &opt));
      EXPECT_EQ(Samples(opt), Samples(plain)) << n << " " << h << " " << threads;
    }
    }
  }
}

}  // namespace
