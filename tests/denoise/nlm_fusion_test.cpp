// Temporal fusion: weights, smoothing, fusion rows, the serial drivers and
// the parallel drivers of the optimised filter.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <tuple>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_test_util.h"
#include "fixtures/noisy_levels.h"
#include "tests/memory/pool_environment.h"

namespace {

// Initialised at namespace scope, so UsePool runs before main and hence before the first test
// body. 64ul << 20 is 67108864.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using nlm_test::M;

// Calls the weight step directly on hand-made smoothed differences, one value per non-reference
// frame. The expected numbers fit a weight of 128 >> e with e = (d * R) >> 15 and R = 32768 / T.
// With T = 20, d = 30 gives 30 * 1638 = 49140, so e = 1 and the weight is 64, while d = 200 gives
// e = 9 and the weight is 0.
TEST(NlmFusionWeight, ThresholdFollowsTheAgreeingFrames) {
  struct Case {
    std::vector<int> d;
    int noise, blend;
    // The weight array is input and output: old is its content before the call and expect its
    // content after. The blend runs in sixteenths, so old 0 with target 128 at blend 8 gives (0 *
    // 8 + 128 * 8) / 16 = 64.
    std::vector<int> old, expect;
  } cases[] = {
      {{0, 0, 0}, 40, 0, {0, 0, 0}, {128, 128, 128}},
      {{10, 200, 30}, 100, 0, {0, 0, 0}, {128, 0, 64}},  // T = 20, R = 1638
      {{0}, 40, 8, {0}, {64}},                           // blend halfway from 0
      {{1000}, 40, 8, {128}, {64}},                      // target 0, old 128
      {{1000, 0}, 40, 16, {17, 99}, {17, 99}},           // blend 16 keeps the old weights
      {{30}, 100, 0, {0}, {128}},                        // 2m < T0: T = 65, e = 0
  };
  CNLMDNSFilter7x7 f;
  for (const Case& k : cases) {
    std::vector<unsigned short> d(k.d.begin(), k.d.end());
    std::vector<unsigned char> w(k.old.begin(), k.old.end());
    f.Diff2FusionWeight(d.data(), w.data(), (int)d.size(), k.noise, k.blend);
    EXPECT_EQ(std::vector<int>(w.begin(), w.end()), k.expect) << k.d[0] << " noise " << k.noise;
  }
  // two frames: the four threshold branches
  struct Two {
    // The truncated reciprocal matters in the last row: 200 * 327 = 65400 lies just below 65536,
    // so e is 1 and the weight 64 although 200 is twice T. 300 * 327 = 98100 gives e = 2 and the
    // weight 32.
    int a, b, noise, expectA, expectB;
  } two[] = {{10, 20, 100, 128, 128},  // 2 max < T0: T = 60
             {10, 80, 100, 128, 64},   // 2 min < T0: T = 55, e(80) = 1
             {60, 90, 100, 128, 64},   // max < T0: T = 75
             {200, 300, 100, 64, 32}}; // T = min(min, T0) = 100, R = 327
  for (const Two& k : two) {
    unsigned short d[2] = {(unsigned short)k.a, (unsigned short)k.b};
    // Zeroed and paired with blend 0, so the result shows the new target weight alone.
    unsigned char w[2] = {0, 0};
    f.Diff2FusionWeight(d, w, 2, k.noise, 0);
    EXPECT_EQ(w[0], k.expectA) << k.a << "," << k.b;
    EXPECT_EQ(w[1], k.expectB) << k.a << "," << k.b;
  }
}

TEST(NlmFusionSmoothing, NineTapKernelMirrorsAndNormalises) {
  CNLMDNSFilter7x7 f;
  // constant records smooth to 16 v horizontally and back to v vertically
  std::vector<unsigned short> line(2 * 7, 300);
  // The wide horizontal sums are stored with nine row slots per column, so a column takes 9 * 2 =
  // 18 entries here. The pointer passed in selects the slot; passing the start fills slot 0, which
  // is why the check reads ring[x * 18].
  std::vector<unsigned int> ring(7 * 9 * 2, 0);
  f.HFilterDiffLine1(line.data(), ring.data(), 2, 7);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(ring[x * 18], 16u * 300);
  unsigned int* rows[9];
  // Nine equal lines have equal horizontal sums, so one slot can stand for the nine rows. The taps
  // 1, 2, ..., 2, 1 add up to 16 in either direction, hence 16 * 16 * 300 / 256 = 300.
  for (int s = 0; s < 9; ++s) rows[s] = ring.data();
  std::vector<unsigned short> out(14);
  f.VFilterDiffLine1(rows, out.data(), 2, 7);
  EXPECT_EQ(out, std::vector<unsigned short>(14, 300));
  // width 5: column 0 reads columns 4, 3, 2, 1, 0, 1, 2, 3, 4
  unsigned short v[5] = {1, 10, 100, 1000, 10000};
  // One channel, so column x has its slot 0 at r5[x * 9]. Five columns are the narrowest line in
  // which the tap at distance 4 still lands inside after a single reflection.
  unsigned int r5[5 * 9];
  f.HFilterDiffLine1(v, r5, 1, 5);
  EXPECT_EQ(r5[0], 10000u + 2 * (1000 + 100 + 10 + 1 + 10 + 100 + 1000) + 10000);
  // Column 4 reflects at the right edge and reads columns 0, 1, 2, 3, 4, 3, 2, 1, 0. Decimal
  // powers as samples make a misplaced tap visible in the sum.
  EXPECT_EQ(r5[4 * 9], 1u + 2 * (10 + 100 + 1000 + 10000 + 1000 + 100 + 10) + 1);
}

// The optimised smoothing keeps its row sums in 16 bits, where 16 * 65535 does not fit, so it
// loses low bits that the base keeps in 32 bits. The test pins the size of that loss: first one
// hand-made case where the results differ, then random lines where the difference must stay within
// one.
TEST(NlmFusionSmoothing, SixteenBitPairIsTheBaseOrOneLower) {
  CNLMDNSFilter7x7 base;
  CNLMDNSFilter7x7Opt opt;
  // the example: inner rows sum to 18, outer rows to 15: base 282 / 256 = 1, opt 0
  {
    const int w = 9, c = 1;
    // The optimised horizontal pass gets a line with four extra columns on either side, and the
    // pointer passed is column 0, at index 4. The row sums are 2 * 9 = 18 for the inner line and 1
    // * 15 = 15 for the outer one, whose sample sits under the end tap.
    std::vector<unsigned short> inner(w + 8, 0), outer(w + 8, 0);
    inner[4 + 4] = 9;      // column 4, the pixel's own column
    outer[4 + 0] = 15;     // four columns to the left
    std::vector<unsigned short> hi(w), ho(w);
    opt.HFilterDiffLine1Opt(inner.data() + 4, hi.data(), c, w);
    opt.HFilterDiffLine1Opt(outer.data() + 4, ho.data(), c, w);
    // The outer line goes to positions 0 and 8, where the vertical taps are 1, and the inner line
    // to the seven positions with tap 2. The full sum is 7 * 2 * 18 + 2 * 15 = 282. Dividing each
    // row by 16 first leaves 1 and 0, then 7 * 2 * 1 = 14, which is 0 after the second division.
    unsigned short* rows[9] = {ho.data(), hi.data(), hi.data(), hi.data(), hi.data(),
                               hi.data(), hi.data(), hi.data(), ho.data()};
    unsigned short o[9];
    opt.VFilterDiffLine1Opt(rows, o, c, w);
    EXPECT_EQ(o[4], 0);
    // The base pass needs nine slots per column even though slot 0 alone is filled here; a
    // separate buffer per line takes the place of the ring.
    std::vector<unsigned int> bi(w * 9), bo(w * 9);
    base.HFilterDiffLine1(inner.data() + 4, bi.data(), c, w);
    base.HFilterDiffLine1(outer.data() + 4, bo.data(), c, w);
    unsigned int* br[9] = {bo.data(), bi.data(), bi.data(), bi.data(), bi.data(),
                           bi.data(), bi.data(), bi.data(), bo.data()};
    unsigned short b[9];
    base.VFilterDiffLine1(br, b, c, w);
    EXPECT_EQ(b[4], 1);
  }
  std::mt19937 rng(31);
  for (int c : {1, 2, 3, 6})
    for (int w : {5, 8, 13}) {
      std::vector<std::vector<unsigned short>> lines(9);
      std::vector<std::vector<unsigned int>> bsum(9);
      std::vector<std::vector<unsigned short>> osum(9);
      for (int r = 0; r < 9; ++r) {
        lines[r].resize((size_t)c * (w + 8));
        // Samples cover the whole 16-bit range, so large sums are exercised as well as small ones.
        // Channels are interleaved, and column x starts at index (x + 4) * c.
        for (int x = 0; x < w; ++x)
          for (int i = 0; i < c; ++i) lines[r][(x + 4) * c + i] = (unsigned short)rng();
        for (int j = 1; j <= 4; ++j)
          for (int i = 0; i < c; ++i) {
            // Fills the margins by reflection without repeating the edge column, which is what the
            // base pass does with its indices. For w = 5 and j = 4, index 0 takes index 8 (column
            // 4) and index 12 takes index 4 (column 0). The margins must be ready before the
            // horizontal passes below, or the two filters would smooth different lines.
            lines[r][(4 - j) * c + i] = lines[r][(4 + j) * c + i];
            lines[r][(w + 3 + j) * c + i] = lines[r][(w + 3 - j) * c + i];
          }
        bsum[r].resize((size_t)w * 9 * c);
        osum[r].resize((size_t)w * c);
        base.HFilterDiffLine1(lines[r].data() + 4 * c, bsum[r].data(), c, w);
        opt.HFilterDiffLine1Opt(lines[r].data() + 4 * c, osum[r].data(), c, w);
      }
      unsigned int* br[9];
      unsigned short* orw[9];
      for (int r = 0; r < 9; ++r) {
        br[r] = bsum[r].data();
        orw[r] = osum[r].data();
      }
      std::vector<unsigned short> b((size_t)w * c), o((size_t)w * c);
      base.VFilterDiffLine1(br, b.data(), c, w);
      opt.VFilterDiffLine1Opt(orw, o.data(), c, w);
      for (size_t i = 0; i < b.size(); ++i) {
        // Together the two assertions say that the optimised value equals the base value or is one
        // lower. o[i] + 1 is computed as int, so it cannot wrap at 65535.
        ASSERT_LE(o[i], b[i]);
        ASSERT_LE(b[i], o[i] + 1);
      }
    }
}

// One-pixel rows of n frames with given luma and two chroma samples.
struct PixelRows {
  // Owns the samples that ptrs points into, so the struct must outlive the fusion call, and a copy
  // of it would still point at the original's samples.
  std::vector<std::vector<short>> frames;
  std::vector<short*> ptrs;
  PixelRows(const std::vector<short>& luma, int channels) {
    for (short y : luma) {
      std::vector<short> p(channels, 0);
      p[0] = y;
      // Chroma follows the luma at a fixed distance: luma 100 with three channels gives 100, 90,
      // 80.
      for (int i = 1; i < channels; ++i) p[i] = (short)(y - 10 * i);
      frames.push_back(p);
    }
    // Taken in a second loop, once the rows have their final place in frames; the pointers are to
    // the stored copies, not to the local p.
    for (auto& f : frames) ptrs.push_back(f.data());
  }
};

// Zero differences give the three other frames the full weight 128, like the reference, so the
// result is the plain mean: (100 + 104 + 96 + 108) / 4 = 102 for luma and (90 + 94 + 86 + 98) / 4
// = 92 for the first chroma channel. The same pixel is then fused with noise added back.
TEST(NlmFusionRows, FourAgreeingFramesAndTheirCoefficients) {
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 8, 8);
  // The row functions are called without an image driver around them, so the test has to set the
  // maximum level itself.
  f.nMaxLevel = 4000;
  f.bRadiusGainEnable = 2;  // only 1 switches the radial gain on
  f.bGhostNoiseOption = true;
  f.nMinNoiseCoef = 32;
  PixelRows rows({100, 104, 96, 108}, 3);
  unsigned short diff[3] = {0, 0, 0};
  unsigned char w[3] = {0, 0, 0}, coef = 0;
  short out[3];
  f.FusionYUVLine(rows.ptrs.data(), diff, w, &coef, out, 3, 1, 4, 50, 0, 0, 0);
  EXPECT_EQ(out[0], 102);
  EXPECT_EQ(out[1], 92);
  EXPECT_EQ(coef, 32);
  EXPECT_EQ(w[0], 128);
  // The call moves the caller's row pointers on by the three samples it handled. That is why the
  // noise form below gets a new PixelRows instead of reusing this one.
  EXPECT_EQ(rows.ptrs[0], rows.frames[0].data() + 3) << "rows advance by the stride";
  // the noise form: C = 16384 / 512 = 32, J = (96 * 128) / 96 = 128
  PixelRows again({100, 104, 96, 108}, 3);
  std::vector<short> noise = {40, 80, 0, 0};
  short* nrows[4] = {&noise[0], &noise[1], &noise[2], &noise[3]};
  unsigned char w2[3] = {0, 0, 0};
  f.FusionYUVNoiseLine(again.ptrs.data(), nrows, diff, w2, &coef, out, 3, 1, 4, 50, 0, 0, 0);
  EXPECT_EQ(coef, 32);
  // The weighted noise mean is (5120 + 10240) / 512 = 30, and J = 128 adds it back in full, so the
  // luma is 102 + 30 = 132.
  EXPECT_EQ(out[0], 102 + 128 * ((128 * 40 + 128 * 80) / 512) / 128);
  EXPECT_EQ(noise, std::vector<short>(4, 0)) << "luma noise is consumed";
}

// Differences of 60000 against a noise level of 10 give the other frames weight 0, so the fused
// pixel is the reference and the coefficient stays at 128. That isolates the clamping of luma and
// the share of noise that is added back.
TEST(NlmFusionRows, FramesFarFromTheReferenceLeaveIt) {
  for (bool ghost : {false, true}) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 8, 8);
    f.nMaxLevel = 4000;
    f.bGhostNoiseOption = ghost;
    f.nMinNoiseCoef = 32;
    PixelRows rows({-3, 2000, 3000}, 2);
    unsigned short diff[2] = {60000, 60000};
    unsigned char w[2] = {0, 0}, coef = 0;
    // The sevens belong to the two rejected frames; with weight 0 they must leave no trace in the
    // result.
    std::vector<short> noise = {64, 7, 7};
    short* nrows[3] = {&noise[0], &noise[1], &noise[2]};
    short out[2];
    f.FusionYUVNoiseLine(rows.ptrs.data(), nrows, diff, w, &coef, out, 2, 1, 3, 10, 0, 0, 0);
    // A coefficient of 128 means no noise was averaged away. With the ghost option this makes J =
    // (128 - 128) * 128 / 96 = 0, so none of the 64 is added back.
    EXPECT_EQ(coef, 128);
    // luma -3 + J * 64 / 128 clamped: J = 128 without the ghost option, 0 with it
    EXPECT_EQ(out[0], ghost ? 0 : 61);
    EXPECT_EQ(out[1], -13) << "chroma is not clamped";
    PixelRows plain({-3, 2000, 3000}, 2);
    unsigned char w2[2] = {0, 0};
    f.FusionYUVLine(plain.ptrs.data(), diff, w2, &coef, out, 2, 1, 3, 10, 0, 0, 0);
    EXPECT_EQ(out[0], 0) << "a negative luma mean is written as 0";
    EXPECT_EQ(coef, 128);
  }
}

// After fusion the other frames are mixed with the reference by their stored weight: 0 leaves a
// frame alone, 128 replaces the sample by the reference, and 64 gives (64 * 100 + 64 * 51) / 128 =
// 75.5, truncated to 75.
TEST(NlmFusionRows, UpdatePullsFramesTowardTheReference) {
  CNLMDNSFilter7x7 f;
  CMultiChannelImage frames[3];
  for (auto& im : frames) ASSERT_TRUE(im.SetSize(3, 1, 1));
  short ref[3] = {100, 100, 100}, other[3] = {51, 51, 51};
  std::copy(ref, ref + 3, frames[0].m_pData);
  std::copy(other, other + 3, frames[1].m_pData);
  std::copy(other, other + 3, frames[2].m_pData);
  CImageDataArray<unsigned char> w;
  ASSERT_TRUE(w.SetSize(3, 1, 2));
  // Weights are interleaved by pixel, then by non-reference frame. Frame 1 therefore has 64, 128,
  // 0 over the three pixels and frame 2 has 128, 0, 64.
  unsigned char wv[6] = {64, 128, 128, 0, 0, 64};
  std::copy(wv, wv + 6, w.m_pData);
  f.UpdateYImage(frames, &w, 3);
  EXPECT_EQ(frames[1].m_pData[0], 75);
  EXPECT_EQ(frames[1].m_pData[1], 100);
  EXPECT_EQ(frames[1].m_pData[2], 51);
  EXPECT_EQ(frames[2].m_pData[0], 100);
  EXPECT_EQ(frames[2].m_pData[2], 75);
}

// A count of 5 means the reference and four others, and the weights hold four channels, yet the
// fourth image keeps its 51 although its weight is 64 like the rest.
TEST(NlmFusionRows, GroupedUpdateServesAtMostThreeOthers) {
  CNLMDNSFilter7x7 f;
  CMultiChannelImage ref, others[4];
  ASSERT_TRUE(ref.SetSize(2, 1, 1));
  ref.m_pData[0] = ref.m_pData[1] = 100;
  for (auto& im : others) {
    ASSERT_TRUE(im.SetSize(2, 1, 1));
    im.m_pData[0] = im.m_pData[1] = 51;
  }
  CImageDataArray<unsigned char> w;
  ASSERT_TRUE(w.SetSize(2, 1, 4));
  std::fill(w.m_pData, w.m_pData + 8, 64);
  f.UpdateYImage(&ref, others, &w, 5);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(others[k].m_pData[1], 75) << k;
  EXPECT_EQ(others[3].m_pData[1], 51);
}

// ------------------------------------------------------------------- drivers

std::vector<CMultiChannelImage> Images(const std::vector<fixtures::Level16>& levels, int quantum) {
  std::vector<CMultiChannelImage> out(levels.size());
  for (size_t k = 0; k < levels.size(); ++k) {
    const auto& l = levels[k];
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(out[k].SetSize(l.width, l.height, l.channels));
    for (size_t i = 0; i < l.samples.size(); ++i) {
      // Rounds toward zero to a multiple of quantum: with quantum 8, 29 becomes 24 and -13 becomes
      // -8. A quantum of 1 leaves the sample as it is.
      int v = l.samples[i] / quantum * quantum;
      if (i % l.channels == 0 && v < 0) v = 0;  // luma of a level is not negative
      out[k].m_pData[i] = (short)v;
    }
    out[k].m_nMaxLevel = 1023;
  }
  return out;
}

std::vector<CMultiChannelImage> Burst(int w, int h, int c, int n, int quantum, uint64_t seed) {
  // The output depends on the arguments alone, so a second call with the same seed gives the same
  // input again. The tests rely on this because fusion overwrites its frames.
  fixtures::Scene scene(seed);
  return Images(fixtures::RenderNoisyBurst(scene, w, h, c, n, 1, 6.0, 1.5, seed + 1), quantum);
}

std::vector<CMultiChannelImage> Bands(int w, int h, int n, int quantum, uint64_t seed) {
  fixtures::Scene scene(seed);
  std::vector<fixtures::Level16> b;
  // The band images share one scene and differ in the seed passed for each, so they agree in
  // content like the frames of a burst.
  for (int k = 0; k < n; ++k) b.push_back(fixtures::RenderHighBands(scene, w, h, 8.0, seed + k));
  return Images(b, quantum);
}

// Copies of what a fusion call leaves behind, so two runs can be compared after their images are
// gone.
struct Result {
  std::vector<std::vector<short>> frames, bands;
  std::vector<unsigned char> weights, coef;
  bool ok;
};

Result Collect(bool ok, std::vector<CMultiChannelImage>& frames,
               std::vector<CMultiChannelImage>* bands, CImageDataArray<unsigned char>& w,
               CGrayImage& coef) {
  Result r;
  r.ok = ok;
  for (auto& im : frames) r.frames.push_back(nlm_test::Samples(im));
  // Without bands the list stays empty on both sides and the comparison in ExpectSame holds
  // trivially.
  if (bands)
    for (auto& im : *bands) r.bands.push_back(nlm_test::Samples(im));
  r.weights = nlm_test::Samples(w);
  r.coef = nlm_test::Samples(coef);
  return r;
}

// Non-fatal checks, so one mismatch still shows which of the other outputs differ.
void ExpectSame(const Result& a, const Result& b, const std::string& what) {
  EXPECT_EQ(a.ok, b.ok) << what;
  EXPECT_EQ(a.frames, b.frames) << what;
  EXPECT_EQ(a.bands, b.bands) << what;
  EXPECT_EQ(a.weights, b.weights) << what;
  EXPECT_EQ(a.coef, b.coef) << what;
}

// kind 0: YUV (slot 4), 1: YUV with high bands (slot 5)
Result RunFusion(CNLMDNSFilter7x7& f, int kind, int w, int h, int c, int n, int quantum,
                 uint64_t seed) {
  // Inputs are rebuilt on each call from the seed, and the weights and coefficient map start
  // empty, so no state passes from one run to the next. The filter comes in as a base reference;
  // the virtual call picks the optimised driver when an optimised filter is given.
  auto frames = Burst(w, h, c, n, quantum, seed);
  auto bands = Bands(w, h, n, quantum, seed + 50);
  CImageDataArray<unsigned char> weights;
  CGrayImage coef;
  bool ok = kind == 0 ? f.FusionImage(frames.data(), &weights, &coef, 60, 0, n, 0)
                      : f.FusionImage(frames.data(), bands.data(), &weights, &coef, 60, 0, n, 0);
  return Collect(ok, frames, kind == 1 ? &bands : nullptr, weights, coef);
}

TEST(NlmFusionDriver, ParallelEqualsSerialWhereTheSmoothingIsExact) {
  // samples in steps of 8 make every squared difference (shift 0 or 1) a
  // multiple of 16, where the 16-bit smoothing loses nothing
  const int procs = omp_get_num_procs();
  // 5 x 8 is the smallest image the drivers accept, as the refusal test shows from the other side.
  // The list also varies the channel count and runs from 2 to 16 frames.
  struct Size {
    int w, h, c, n;
  } sizes[] = {{5, 8, 1, 2}, {11, 9, 3, 4}, {7, 13, 2, 7}, {16, 11, 3, 16}, {6, 70, 2, 3}};
  uint64_t seed = 3;
  for (const Size& s : sizes)
    for (int kind : {0, 1}) {
      CNLMDNSFilter7x7 serial;
      nlm_test::Configure(serial, 2 * s.w, 2 * s.h);
      // The serial result is computed once, before the team size is changed, and serves as the
      // reference for the team sizes below.
      const Result expect = RunFusion(serial, kind, s.w, s.h, s.c, s.n, 8, seed);
      ASSERT_TRUE(expect.ok);
      // Row blocks go to free threads: the same rows with thread 1 held up.
      for (auto [threads, slow] : {std::pair{1, -1}, {2, -1}, {3, -1}, {4, -1}, {procs, -1},
                                   {2 * procs, -1}, {4, 1}, {2 * procs, 1}}) {
        // Both objects last for one pass of the loop, so a setting cannot leak into the next. A
        // slow value of -1 matches no thread number, so nobody is delayed.
        fuse::ScopedTeamSize team(threads);
        fuse::ScopedSlowThread delay(slow, 200);
        CNLMDNSFilter7x7Opt opt;
        nlm_test::Configure(opt, 2 * s.w, 2 * s.h);
        // The capture has to be closed by GetCapturedStdout before the next one starts, since
        // gtest allows one stdout capture at a time. The text is part of the contract checked
        // here: a banner with bands, nothing without.
        testing::internal::CaptureStdout();
        Result got = RunFusion(opt, kind, s.w, s.h, s.c, s.n, 8, seed);
        std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, kind == 1 ? "=========================Opt::FusionYUVH3Image_L==================="
                                    "\n"
                                  : "");
        ExpectSame(got, expect, std::to_string(s.w) + "x" + std::to_string(s.h) + " kind " +
                                    std::to_string(kind) + " threads " + std::to_string(threads) +
                                    " slow " + std::to_string(slow));
      }
      ++seed;
    }
}

// The noise forms (frames with their pre-denoise noise; kind 2 without,
// kind 3 with high bands and their noise) of either filter. The noise
// images are consumed (zeroed) and are part of the result.
Result RunNoiseFusion(CNLMDNSFilter7x7& f, int kind, int w, int h, int c, int n, int shift,
                      uint64_t seed) {
  // The samples keep steps of 1, unlike the exact comparison above. The seed offsets give frames,
  // noise, bands and band noise different content.
  auto frames = Burst(w, h, c, n, 1, seed);
  auto noise = Burst(w, h, 1, n, 1, seed + 20);
  auto bands = Bands(w, h, n, 1, seed + 50);
  auto bandNoise = Bands(w, h, n, 1, seed + 70);
  CImageDataArray<unsigned char> weights;
  CGrayImage coef;
  const bool ok =
      kind == 2
          ? f.FusionImage(frames.data(), noise.data(), &weights, &coef, 0, nullptr, 60, 0, n, shift)
          : f.FusionImage(frames.data(), bands.data(), noise.data(), bandNoise.data(), &weights,
                          &coef, 0, nullptr, 60, 0, n, shift);
  Result r = Collect(ok, frames, kind == 3 ? &bands : nullptr, weights, coef);
  // The noise images follow the frames in the same list, and the band noise follows the bands, so
  // ExpectSame also covers what the call did to them.
  for (auto& im : noise) r.frames.push_back(nlm_test::Samples(im));
  for (auto& im : bandNoise) r.bands.push_back(nlm_test::Samples(im));
  return r;
}

// The optimised filter runs the noise forms in row blocks: equal to the
// base filter's single pass at every team size, with a thread held up,
// band comparison off (shift 0) and on (16: the maximum of both records;
// 8: scaled), on heights that leave a short last block.
TEST(NlmFusionDriver, NoiseFormsInRowBlocksEqualTheSinglePass) {
  const int procs = omp_get_num_procs();
  struct Case {
    int kind, w, h, c, n, shift;
  } cases[] = {{2, 5, 8, 1, 2, 0}, {2, 13, 37, 3, 4, 1},  {2, 9, 70, 2, 7, 0},
               {3, 6, 9, 1, 2, 0}, {3, 12, 41, 3, 4, 16}, {3, 7, 66, 1, 5, 8}};
  uint64_t seed = 200;
  for (const Case& k : cases) {
    const std::string what = "kind " + std::to_string(k.kind) + " " + std::to_string(k.w) + "x" +
                             std::to_string(k.h) + " n " + std::to_string(k.n) + " shift " +
                             std::to_string(k.shift);
    CNLMDNSFilter7x7 serial;
    nlm_test::Configure(serial, 2 * k.w, 2 * k.h);
    const Result expect = RunNoiseFusion(serial, k.kind, k.w, k.h, k.c, k.n, k.shift, seed);
    ASSERT_TRUE(expect.ok) << what;
    // The last entry delays thread 0, the thread that starts the team, and asks for more threads
    // than there are processors.
    for (auto [threads, slow] : {std::pair{1, -1}, {2, -1}, {3, 1}, {procs, -1}, {2 * procs, 0}}) {
      fuse::ScopedTeamSize team(threads);
      fuse::ScopedSlowThread delay(slow, 200);
      CNLMDNSFilter7x7Opt opt;
      nlm_test::Configure(opt, 2 * k.w, 2 * k.h);
      ExpectSame(RunNoiseFusion(opt, k.kind, k.w, k.h, k.c, k.n, k.shift, seed), expect,
                 what + " threads " + std::to_string(threads));
    }
    ++seed;
  }
}

// Samples in steps of 1 may lose low bits in the 16-bit smoothing, so the parallel result is
// compared with its own one-thread run and not with the serial filter. The loss must then be the
// same however the rows are shared out.
TEST(NlmFusionDriver, ParallelFormsDoNotDependOnTheTeam) {
  const int procs = omp_get_num_procs();
  for (int kind : {0, 1}) {
    Result first;
    // 1 has to stay first, because that pass fills the result the later ones are compared with.
    for (int threads : {1, 2, 4, 5, procs, 2 * procs}) {
      fuse::ScopedTeamSize team(threads);
      fuse::ScopedSlowThread delay(threads == 4 ? 1 : -1, 200);
      CNLMDNSFilter7x7Opt opt;
      nlm_test::Configure(opt, 40, 30);
      testing::internal::CaptureStdout();
      Result got = RunFusion(opt, kind, 20, 15, 3, 5, 1, 90);
      testing::internal::GetCapturedStdout();
      if (threads == 1)
        first = got;
      else
        ExpectSame(got, first, "threads " + std::to_string(threads));
    }
  }
}

// Four copies of one image differ by 0, so the weights are 128, the mean 4v / 4 returns v exactly,
// also for negative chroma, and the coefficient is 128 / 4 = 32.
TEST(NlmFusionDriver, IdenticalFramesReturnTheReference) {
  for (bool parallel : {false, true}) {
    CNLMDNSFilter7x7 serial;
    CNLMDNSFilter7x7Opt opt;
    CNLMDNSFilter7x7& f = parallel ? static_cast<CNLMDNSFilter7x7&>(opt) : serial;
    nlm_test::Configure(f, 24, 20);
    auto frames = Burst(12, 10, 3, 1, 1, 5);
    auto one = nlm_test::Samples(frames[0]);
    std::vector<CMultiChannelImage> burst(4);
    for (auto& im : burst) {
      ASSERT_TRUE(im.Copy(&frames[0]));
    }
    CImageDataArray<unsigned char> weights;
    CGrayImage coef;
    ASSERT_TRUE(f.FusionImage(burst.data(), &weights, &coef, 60, 0, 4, 0));
    EXPECT_EQ(nlm_test::Samples(burst[0]), one);
    EXPECT_EQ(nlm_test::Samples(weights), std::vector<unsigned char>(12 * 10 * 3, 128));
    EXPECT_EQ(nlm_test::Samples(coef), std::vector<unsigned char>(12 * 10, 32));
  }
}

TEST(NlmFusionDriver, WeightsArrayIsKeptOrRebuilt) {
  for (bool parallel : {false, true}) {
    CNLMDNSFilter7x7 serial;
    CNLMDNSFilter7x7Opt opt;
    CNLMDNSFilter7x7& f = parallel ? static_cast<CNLMDNSFilter7x7&>(opt) : serial;
    nlm_test::Configure(f, 24, 20);
    // a larger array of the right channel count keeps its weights under blend 16
    auto frames = Burst(10, 9, 1, 3, 1, 8);
    CImageDataArray<unsigned char> weights;
    // Two channels match three frames, and 13 x 11 is larger than the 10 x 9 image. Blend 16 gives
    // the new weights no share, so the random content must survive unchanged.
    nlm_test::FillRandom(weights, 13, 11, 2, 4, 0, 128);
    auto before = nlm_test::Samples(weights);
    CGrayImage coef;
    ASSERT_TRUE(f.FusionImage(frames.data(), &weights, &coef, 60, 16, 3, 0));
    EXPECT_EQ(weights.m_nWidth, 13);
    EXPECT_EQ(nlm_test::Samples(weights), before);
    // a wrong channel count rebuilds it and drops the blend: the same weights
    // as a fresh array
    auto a = Burst(10, 9, 1, 3, 1, 8), b = Burst(10, 9, 1, 3, 1, 8);
    CImageDataArray<unsigned char> wrong, fresh;
    // Three channels do not fit three frames. Had blend 16 still applied, random weights would
    // remain; equality with the fresh array at blend 0 shows that the old content has no
    // influence.
    nlm_test::FillRandom(wrong, 10, 9, 3, 5, 0, 128);
    ASSERT_TRUE(f.FusionImage(a.data(), &wrong, &coef, 60, 16, 3, 0));
    ASSERT_TRUE(f.FusionImage(b.data(), &fresh, &coef, 60, 0, 3, 0));
    EXPECT_EQ(wrong.m_nChannels, 2);
    EXPECT_EQ(nlm_test::Samples(wrong), nlm_test::Samples(fresh));
    EXPECT_EQ(nlm_test::Samples(a[0]), nlm_test::Samples(b[0]));
  }
}

TEST(NlmFusionDriver, RefusesWhatItCannotFuse) {
  struct Case {
    int w, h, c;
    const char* what;
  } cases[] = {{8, 8, 4, "four channels"}, {8, 7, 1, "fewer than 8 rows"},
               {4, 9, 1, "fewer than 5 columns"}};
  for (const Case& k : cases)
    for (bool parallel : {false, true}) {
      CNLMDNSFilter7x7 serial;
      CNLMDNSFilter7x7Opt opt;
      CNLMDNSFilter7x7& f = parallel ? static_cast<CNLMDNSFilter7x7&>(opt) : serial;
      std::vector<CMultiChannelImage> frames(3);
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(frames[i].SetSize(k.w, k.h, k.c));
        // The three frames are different ramps, so a fusion that ran in spite of the size would be
        // able to change frame 0.
        for (int s = 0; s < k.w * k.h * k.c; ++s) frames[i].m_pData[s] = (short)(s * (i + 1));
      }
      auto before = nlm_test::Samples(frames[0]);
      CImageDataArray<unsigned char> weights;
      CGrayImage coef;
      EXPECT_FALSE(f.FusionImage(frames.data(), &weights, &coef, 60, 0, 3, 0)) << k.what;
      EXPECT_EQ(nlm_test::Samples(frames[0]), before) << k.what;
      // The null pointer shows that the refusal comes before the weights are allocated.
      EXPECT_EQ(weights.m_pData, nullptr) << k.what;
    }
}

CMultiChannelImage RandomImage(int w, int h, int c, uint32_t seed, int lo, int hi) {
  CMultiChannelImage im;
  EXPECT_TRUE(im.SetSize(w, h, c));
  std::mt19937 rng(seed);
  // The remainder is cast to int before lo is added, which keeps the sum signed: for -40 to 40 it
  // is -40 plus 0 to 80, both ends included.
  for (int i = 0; i < w * h * c; ++i) im.m_pData[i] = (short)(lo + (int)(rng() % (hi - lo + 1)));
  return im;
}

TEST(NlmFusionDriver, NoiseFormsConsumeTheNoiseAndBandFactorZeroKeepsLumaWeights) {
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 28, 24);
  const int w = 14, h = 12, n = 4;
  // Two identical sets, because the noise form and the plain form both overwrite their input and
  // their weights are compared afterwards.
  auto frames = Burst(w, h, 3, n, 1, 21), plainFrames = Burst(w, h, 3, n, 1, 21);
  auto bands = Bands(w, h, n, 1, 22), plainBands = Bands(w, h, n, 1, 22);
  std::vector<CMultiChannelImage> noise, bandNoise;
  for (int k = 0; k < n; ++k) {
    noise.push_back(RandomImage(w, h, 1, 100 + k, -40, 40));
    bandNoise.push_back(RandomImage(w, h, 3, 200 + k, -40, 40));
  }
  auto bandNoiseBefore = nlm_test::Samples(bandNoise[1]);
  CImageDataArray<unsigned char> wNoise, wPlain;
  CGrayImage cNoise, cPlain;
  ASSERT_TRUE(f.FusionImage(frames.data(), bands.data(), noise.data(), bandNoise.data(), &wNoise,
                            &cNoise, 0, nullptr, 60, 0, n, 0));
  ASSERT_TRUE(f.FusionImage(plainFrames.data(), plainBands.data(), &wPlain, &cPlain, 60, 0, n, 0));
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(nlm_test::Samples(noise[k]), std::vector<short>((size_t)w * h, 0)) << k;
  EXPECT_EQ(nlm_test::Samples(bandNoise[1]), bandNoiseBefore) << "band noise is only read";
  // rows whose smoothing stays inside the image see the same weights
  const size_t inner = (size_t)(h - 4) * w * (n - 1);
  auto a = nlm_test::Samples(wNoise), b = nlm_test::Samples(wPlain);
  EXPECT_EQ(std::vector<unsigned char>(a.begin(), a.begin() + inner),
            std::vector<unsigned char>(b.begin(), b.begin() + inner));
  // the YUV noise driver consumes its noise too
  auto yuv = Burst(w, h, 3, n, 1, 23);
  CImageDataArray<unsigned char> wy;
  CGrayImage cy;
  ASSERT_TRUE(f.FusionImage(yuv.data(), noise.data() /* already zero */, &wy, &cy, 0, nullptr, 60,
                            0, n, 1));
  std::vector<CMultiChannelImage> fresh;
  // New non-zero noise is needed here: the images used in the call before were zero already, so
  // finding zeros in them would prove nothing.
  for (int k = 0; k < n; ++k) fresh.push_back(RandomImage(w, h, 1, 300 + k, -40, 40));
  ASSERT_TRUE(f.FusionImage(yuv.data(), fresh.data(), &wy, &cy, 0, nullptr, 60, 0, n, 1));
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(nlm_test::Samples(fresh[k]), std::vector<short>((size_t)w * h, 0)) << k;
}

// Grouped fusion from the definitions: 9x9 smoothing of the squared luma
// differences (shift 1) with mirrored columns and rows reflected at both
// ends, then the base class's grouped row.
void GroupReference(CNLMDNSFilter7x7& f, CMultiChannelImage& refY, CMultiChannelImage& refB,
                    std::vector<CMultiChannelImage>& oy, std::vector<CMultiChannelImage>& ob,
                    std::vector<unsigned char>& weights, std::vector<unsigned char>& coef,
                    int noiseLevel, int n) {
  const int W = refY.m_nWidth, H = refY.m_nHeight, c = n - 1;
  // The row function is called directly below, so the maximum level is taken from the reference
  // image here.
  f.nMaxLevel = refY.m_nMaxLevel;
  auto luma = [&](int k, int r, int x) {
    return k == 0 ? refY.m_pData[r * W + x] : oy[k - 1].m_pData[r * W + x];
  };
  // Fused rows are kept apart until the loop ends. The smoothing of row y reads the reference from
  // y - 4 to y + 4, so writing a fused row back at once would change the differences of the rows
  // after it.
  std::vector<short> out((size_t)W * H);
  std::vector<short> fusedBands((size_t)W * H * 3);
  for (int y = 0; y < H; ++y) {
    std::vector<unsigned short> line((size_t)W * c);
    for (int x = 0; x < W; ++x)
      for (int k = 1; k < n; ++k) {
        uint64_t s = 0;
        for (int i = -4; i <= 4; ++i)
          for (int j = -4; j <= 4; ++j) {
            int r = y + i;
            // Reflects without repeating the edge row: -1 becomes 1 and H becomes H - 2. For H =
            // 8, y = 7 and i = 4, row 11 becomes 14 - 11 = 3.
            r = r < 0 ? -r : (r >= H ? 2 * H - 2 - r : r);
            const int col = M(x + j, W);
            const int d = luma(k, r, col) - luma(0, r, col);
            // Halved and then limited to 16 bits: a difference of 400 gives 160000, halved 80000,
            // stored as 65535.
            const uint64_t v = std::min<uint64_t>(((uint64_t)(d * d)) >> 1, 65535);
            // End taps count 1 and the others 2 in either direction, so a corner has weight 1 and
            // the centre 4. The weights add up to 16 * 16 = 256, which the shift by 8 below
            // removes.
            s += v * ((i == -4 || i == 4) ? 1 : 2) * ((j == -4 || j == 4) ? 1 : 2);
          }
        line[(size_t)x * c + k - 1] = (unsigned short)(s >> 8);
      }
    // Four entries hold the reference and up to three others, so n must not exceed 4.
    short* yr[4];
    short* br[4];
    yr[0] = refY.m_pData + (size_t)y * W;
    br[0] = refB.m_pData + (size_t)y * W * 3;
    for (int k = 1; k < n; ++k) {
      yr[k] = oy[k - 1].m_pData + (size_t)y * W;
      br[k] = ob[k - 1].m_pData + (size_t)y * W * 3;
    }
    // Weights and coefficients are updated in place, which is harmless because the smoothing does
    // not read them. The row is passed as 2 * y to match the filter's configuration at twice the
    // image size.
    f.GroupFusionYH3Line(yr, br, line.data(), weights.data() + (size_t)y * W * c,
                         coef.data() + (size_t)y * W, out.data() + (size_t)y * W,
                         fusedBands.data() + (size_t)y * W * 3, W, n, noiseLevel, 0, 2 * y);
  }
  std::copy(out.begin(), out.end(), refY.m_pData);
  std::copy(fusedBands.begin(), fusedBands.end(), refB.m_pData);
}

TEST(NlmFusionDriver, GroupedFusionReflectsTheBottomRows) {
  const int procs = omp_get_num_procs();
  for (auto [w, h, n] : {std::tuple{7, 8, 2}, {12, 11, 4}, {9, 17, 3}}) {
    // Called again for each run, since the images are moved out of the returned vectors and the
    // driver overwrites them. Steps of 8 keep the 16-bit smoothing exact, so equality can be
    // demanded.
    auto make = [&](uint64_t seed) {
      auto y = Burst(w, h, 1, n, 8, seed);
      auto b = Bands(w, h, n, 8, seed + 9);
      return std::make_pair(std::move(y), std::move(b));
    };
    auto [ey, eb] = make(40 + w);
    CNLMDNSFilter7x7 ref;
    nlm_test::Configure(ref, 2 * w, 2 * h);
    ref.nGroupMinNoiseCoef = 20;
    ref.bPreImageWeightEnable = true;
    // One factor per other image, out of 128: a full weight of 128 counts as 100, 128 and 60.
    // Different factors reveal a mix-up in the order of the images.
    ref.nGroupPreWeight[0] = 100;
    ref.nGroupPreWeight[1] = 128;
    ref.nGroupPreWeight[2] = 60;
    std::mt19937 rng(w);
    std::vector<unsigned char> coef0((size_t)w * h);
    for (auto& v : coef0) v = (unsigned char)(rng() % 129);
    std::vector<CMultiChannelImage> eoy, eob;
    for (int k = 1; k < n; ++k) {
      // Index 0 stays behind as the main image; the driver expects the others in an array of their
      // own.
      eoy.push_back(std::move(ey[k]));
      eob.push_back(std::move(eb[k]));
    }
    // Zero weights with blend 0 match the empty weight array that the driver is given below.
    std::vector<unsigned char> ew((size_t)w * h * (n - 1), 0), ec = coef0;
    GroupReference(ref, ey[0], eb[0], eoy, eob, ew, ec, 60, n);
    for (int threads : {1, 3, procs}) {
      fuse::ScopedTeamSize team(threads);
      auto [gy, gb] = make(40 + w);
      std::vector<CMultiChannelImage> oy, ob;
      for (int k = 1; k < n; ++k) {
        oy.push_back(std::move(gy[k]));
        ob.push_back(std::move(gb[k]));
      }
      CNLMDNSFilter7x7Opt opt;
      nlm_test::Configure(opt, 2 * w, 2 * h);
      opt.nGroupMinNoiseCoef = 20;
      opt.bPreImageWeightEnable = true;
      std::copy(ref.nGroupPreWeight, ref.nGroupPreWeight + 4, opt.nGroupPreWeight);
      CImageDataArray<unsigned char> weights;
      CGrayImage coef;
      ASSERT_TRUE(coef.Create(w, h));
      // The coefficient map is read as well as written, so it must have its size and starting
      // values before the call, the same ones the reference used.
      std::copy(coef0.begin(), coef0.end(), coef.m_pData);
      testing::internal::CaptureStdout();
      ASSERT_TRUE(opt.GroupFusionYH3Image(&gy[0], &gb[0], oy.data(), ob.data(), &weights, &coef,
                                          60, 0, n));
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                "=============GroupFusionYH3Image Opt ==============\n");
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + " threads " +
                               std::to_string(threads);
      EXPECT_EQ(nlm_test::Samples(gy[0]), nlm_test::Samples(ey[0])) << what;
      EXPECT_EQ(nlm_test::Samples(gb[0]), nlm_test::Samples(eb[0])) << what;
      EXPECT_EQ(nlm_test::Samples(weights), ew) << what;
      EXPECT_EQ(nlm_test::Samples(coef), ec) << what;
    }
  }
}

}  // namespace
