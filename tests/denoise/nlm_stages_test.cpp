// Stages of the non-local-means kernel: difference lines, 3x3 patch means,
// noise estimate and weights, weighted-average windows, and the optimised
// stages against the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "tests/denoise/nlm_test_util.h"
#include "tests/memory/pool_environment.h"

namespace {

// The initialiser runs during static initialisation, so the call is made before any test body
// starts; the argument is 32 * 2^20 = 33554432.
const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

using nlm_test::M;

// ---------------------------------------------------------------- differences

TEST(NlmDiff, EightBitLineMirrorsWithoutRepeatingTheEdge) {
  CNLMDNSFilter7x7 f;
  unsigned char c[6] = {10, 20, 30, 40, 50, 60};
  unsigned char n[6] = {1, 2, 3, 4, 5, 6};
  // Each case names the column that x + dx lands on after reflection about the edge sample.
  // Position -3 becomes 3, and on the right x = 5 with dx = 3 gives 8, reflected to 2 * 5 - 8 = 2.
  // An edge-repeating mirror would give 2 and 3 instead.
  struct Case {
    int dx, x, neighbourColumn;
  } cases[] = {{-3, 0, 3}, {-1, 0, 1}, {-3, 2, 1}, {3, 5, 2}, {1, 5, 4}, {2, 4, 4}, {0, 3, 3}};
  for (const Case& k : cases) {
    unsigned short out[6] = {};
    f.DiffLine(c, n, out, k.dx, 1, 6, 1);
    // The difference is signed before squaring, for instance 3 - 60 = -57 and 3249 for the case x
    // = 5, dx = 3.
    int d = n[k.neighbourColumn] - c[k.x];
    EXPECT_EQ(out[k.x], d * d) << "dx " << k.dx << " x " << k.x;
  }
}

// Each channel's square is shifted before the channels are added, then the sum is divided by the
// channel count and capped at 65535. For the full-range pair the square is 65535 * 65535 =
// 4294836225, which overflows a signed 32-bit value; shifted by 15 it is 131068 and saturates,
// shifted by 16 it is 65534 and just fits.
TEST(NlmDiff, SixteenBitLineShiftsEachChannelAndSaturates) {
  CNLMDNSFilter7x7 f;
  struct Case {
    short c[3], n[3];
    int channels, shift, expect;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, 3, 1, 0},               // (1 >> 1) = 0 per channel
      {{0, 0, 0}, {3, 3, 3}, 3, 1, 4},               // (9 >> 1) * 3 / 3
      {{0, 0, 0}, {2, 2, 1}, 3, 0, 3},               // (4 + 4 + 1) / 3
      {{0, 0, 0}, {300, 300, 300}, 3, 0, 65535},     // 90000 saturates
      {{-32768, 0, 0}, {32767, 0, 0}, 1, 0, 65535},  // beyond 32-bit squares
      {{-32768, 0, 0}, {32767, 0, 0}, 1, 15, 65535},
      {{-32768, 0, 0}, {32767, 0, 0}, 1, 16, 65534},
      {{5, 0, 0}, {9, 0, 0}, 0, 0, 0},  // no channel
  };
  for (const Case& k : cases) {
    // The start value 7 differs from every expected result, so the case without channels proves
    // that a zero is written and the old value is not merely left in place.
    unsigned short out = 7;
    short c[3] = {k.c[0], k.c[1], k.c[2]}, n[3] = {k.n[0], k.n[1], k.n[2]};
    f.DiffLine(c, n, &out, 0, k.channels, 3, 1, 1, k.shift);
    EXPECT_EQ(out, k.expect) << k.n[0] << " shift " << k.shift;
  }
}

// The factor has four fractional bits, so 16 is unity: 300 * 8 / 16 = 150 beats 100. The scaled
// source saturates before the comparison, as with 40000 * 2 = 80000 becoming 65535. A zero or
// negative factor yields a term that can't exceed the destination, which then keeps its value.
TEST(NlmDiff, Max2DiffLineScalesAndTakesTheMaximum) {
  CNLMDNSFilter7x7 f;
  struct Case {
    int factor, dst, src, expect;
  } cases[] = {{0, 100, 60000, 100},  {16, 100, 200, 200},  {16, 300, 200, 300},
               {8, 100, 300, 150},    {32, 5, 40000, 65535}, {1 << 20, 0, 1, 65535},
               {-16, 100, 200, 100}};
  for (const Case& k : cases) {
    unsigned short d = (unsigned short)k.dst, s = (unsigned short)k.src;
    f.Max2DiffLine(&d, &s, 1, 1, k.factor);
    EXPECT_EQ(d, k.expect) << "factor " << k.factor;
  }
}

// 3x3 mean of the squared differences with replicated patch borders and
// mirrored search offsets, from the definitions.
std::vector<unsigned short> BruteDistances(const std::vector<unsigned char>& y, int w, int h) {
  // Only the search offset is mirrored here; the caller has already clamped the patch position.
  // The order matters at borders: at column 0 with px = -1 and dx = -3 the patch column is clamped
  // to 0 and then reads column 3, whereas adding first would give -4 and read column 4.
  auto sq = [&](int yy, int xx, int dy, int dx) {
    int d = y[M(yy + dy, h) * w + M(xx + dx, w)] - y[yy * w + xx];
    return d * d;
  };
  std::vector<unsigned short> out((size_t)w * h * 49);
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx)
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          unsigned s = 0;
          for (int py = -1; py <= 1; ++py)
            for (int px = -1; px <= 1; ++px)
              s += sq(std::clamp(yy + py, 0, h - 1), std::clamp(xx + px, 0, w - 1), dy, dx);
          // The 49 offsets are stored row-major, so the zero offset sits at 7 * 3 + 3 = 24. A mean
          // of nine squares of 8-bit differences is at most 65025, so the narrowing cast loses
          // nothing.
          out[((size_t)yy * w + xx) * 49 + 7 * (dy + 3) + dx + 3] = (unsigned short)(s / 9);
        }
  return out;
}

// The height 2 frame is smaller than the search reach of 3. Row -3 reflects to 3, which is still
// outside 0..1, so a single reflection isn't enough vertically.
TEST(NlmDiff, DiffImageIsThePatchMeanOfMirroredDifferences) {
  CNLMDNSFilter7x7 f;
  std::mt19937 rng(5);
  // 4:2:0 frames have even sizes; the gray form takes any
  for (auto [w, h] : {std::pair{4, 2}, {10, 6}, {12, 4}, {9, 7}, {5, 3}}) {
    std::vector<unsigned char> y((size_t)w * h);
    for (auto& v : y) v = (unsigned char)rng();
    CImageDataArray<unsigned short> diff;
    if (w % 2 == 0 && h % 2 == 0) {
      CYUV420Image im;
      ASSERT_TRUE(im.Create(w, h));
      // Only the luma plane is filled, so the expected distances depend on luma alone.
      std::copy(y.begin(), y.end(), im.m_pY);
      ASSERT_TRUE(f.ComputeDiffImage(&im, &diff));
    } else {
      CGrayImage im;
      ASSERT_TRUE(im.Create(w, h));
      std::copy(y.begin(), y.end(), im.m_pData);
      ASSERT_TRUE(f.ComputeDiffImage(&im, &diff));
    }
    EXPECT_EQ(diff.m_nChannels, 49);
    EXPECT_EQ(nlm_test::Samples(diff), BruteDistances(y, w, h)) << w << "x" << h;
  }
}

// A width of 2 is refused although a height of 2 is accepted above. The output pointer must still
// be null afterwards, so the refusal has to come before the output is allocated.
TEST(NlmDiff, DiffImageRefusesFramesItCannotMirror) {
  CNLMDNSFilter7x7 f;
  CYUV420Image im;
  ASSERT_TRUE(im.Create(2, 8));
  CImageDataArray<unsigned short> diff;
  EXPECT_FALSE(f.ComputeDiffImage(&im, &diff));
  EXPECT_EQ(diff.m_pData, nullptr);
}

TEST(NlmDiff, SmallestChannelTermAndWholeImageMaximum) {
  CNLMDNSFilter7x7 f;
  short c[6] = {0, 0, 0, 0, 0, 0}, n[6] = {4, 2, 300, 1, 1, 1};
  unsigned short out[2];
  f.DiffH3Line(c, n, out, 0, 3, 3, 2, 1, 1);
  EXPECT_EQ(out[0], 2);  // min(16 >> 1, 4 >> 1, 90000 >> 1)
  // Every channel of the second pixel differs by 1, and 1 >> 1 = 0, so the minimum is 0 as well.
  EXPECT_EQ(out[1], 0);
  // a source lower than the destination repeats its last row
  CImageDataArray<unsigned short> dst, src;
  ASSERT_TRUE(dst.SetSize(2, 3, 1));
  ASSERT_TRUE(src.SetSize(2, 1, 1));
  std::fill(dst.m_pData, dst.m_pData + 6, 10);
  src.m_pData[0] = 5;
  src.m_pData[1] = 40;
  // Factor 16 leaves the source unscaled, so each row becomes max(10, 5) = 10 and max(10, 40) =
  // 40.
  ASSERT_TRUE(f.Max2DiffImage(&dst, &src, 16));
  EXPECT_EQ(nlm_test::Samples(dst), (std::vector<unsigned short>{10, 40, 10, 40, 10, 40}));
}

TEST(NlmDiff, KernelFilterOfAWholeImage) {
  CNLMDNSFilter7x7 f;
  std::mt19937 rng(14);
  const int w = 7, h = 6, c = 2;
  // Radius 4 gives a window of 9, wider than the 7 columns and higher than the 6 rows, so every
  // pixel needs edge replication on some side. Radius 0 is the single-tap case.
  for (int radius : {0, 1, 4}) {
    CImageDataArray<unsigned short> d;
    ASSERT_TRUE(d.SetSize(w, h, c));
    for (int i = 0; i < w * h * c; ++i) d.m_pData[i] = (unsigned short)(rng() % 5000);
    auto src = nlm_test::Samples(d);
    int kernel[9];
    int sum = 0;
    // The assignment inside the sum stores the tap and adds it in one step. For radius 1 the taps
    // are 1, 2, 3 with sum 6; being asymmetric, they would expose a kernel applied in reverse.
    for (int j = 0; j <= 2 * radius; ++j) sum += kernel[j] = 1 + j % 3;
    ASSERT_TRUE(f.HVFilterDiffImage(&d, kernel, radius));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int i = 0; i < c; ++i) {
          // rows and columns outside take the edge; horizontal sums scaled by 16
          int64_t v = 0;
          // The reference reads the copy taken before filtering, because the filter works in place
          // and d already holds the result.
          for (int a = 0; a <= 2 * radius; ++a) {
            const int yy = std::clamp(y - radius + a, 0, h - 1);
            uint64_t hs = 0;
            for (int b = 0; b <= 2 * radius; ++b) {
              const int xx = std::clamp(x - radius + b, 0, w - 1);
              hs += (uint64_t)kernel[b] * src[((size_t)yy * w + xx) * c + i];
            }
            // Both divisions truncate, and their order is part of the expected result. The
            // horizontal mean keeps four fractional bits, which are removed only after the
            // vertical division; a single division by sum * sum could round differently.
            v += (int64_t)kernel[a] * (int64_t)((hs << 4) / sum);
          }
          ASSERT_EQ(d.m_pData[((size_t)y * w + x) * c + i], std::min<int64_t>((v / sum) >> 4, 65535))
              << radius << " " << x << "," << y;
        }
  }
  CImageDataArray<unsigned short> d;
  ASSERT_TRUE(d.SetSize(3, 3, 1));
  std::fill(d.m_pData, d.m_pData + 9, 7);
  // Eleven taps are what radius 5 needs, so the refusal is due to the radius and not to a short
  // kernel. The image must come back unchanged.
  int k11[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(f.HVFilterDiffImage(&d, k11, 5));
  EXPECT_EQ(nlm_test::Samples(d), std::vector<unsigned short>(9, 7));
}

// Frame 0 is the reference and each pixel of the output holds n - 1 values, one for every other
// frame. The whole-image form is checked against the row form, the two 8-bit forms against each
// other, and single values against hand-computed ones.
TEST(NlmDiff, WholeImageComparisonsEqualTheRowForm) {
  CNLMDNSFilter7x7 f;
  std::mt19937 rng(15);
  const int w = 6, h = 4, n = 3;
  CMultiChannelImage frames[n];
  CYUV420Image yuv[n];
  CGrayImage gray[n - 1];
  for (int k = 0; k < n; ++k) {
    ASSERT_TRUE(frames[k].SetSize(w, h, 3));
    for (int i = 0; i < w * h * 3; ++i) frames[k].m_pData[i] = (short)(rng() % 600);
    ASSERT_TRUE(yuv[k].Create(w, h));
    for (int i = 0; i < w * h; ++i) yuv[k].m_pY[i] = (unsigned char)rng();
    if (k > 0) {
      ASSERT_TRUE(gray[k - 1].Create(w, h));
      // The gray images repeat the luma of frames 1 and up, shifted down by one index, because the
      // mixed form takes frame 0 separately.
      std::copy(yuv[k].m_pY, yuv[k].m_pY + w * h, gray[k - 1].m_pData);
    }
  }
  CImageDataArray<unsigned short> a, b, c;
  ASSERT_TRUE(f.CompareYImages(frames, &a, n, 1));
  for (int y = 0; y < h; ++y) {
    short* rows[n];
    // Rows are interleaved with three samples per pixel, so row y starts at y * w * 3, while the
    // output row starts at y * w * (n - 1).
    for (int k = 0; k < n; ++k) rows[k] = frames[k].m_pData + (size_t)y * w * 3;
    std::vector<unsigned short> line((size_t)w * (n - 1));
    f.CompareYLines(rows, line.data(), 3, w, n, 1);
    EXPECT_EQ(std::vector<unsigned short>(a.m_pData + (size_t)y * w * (n - 1),
                                          a.m_pData + (size_t)(y + 1) * w * (n - 1)),
              line);
  }
  ASSERT_TRUE(f.CompareYImages(yuv, &b, n));
  // The count passed is still n, including the reference, although gray holds only n - 1 images.
  ASSERT_TRUE(f.CompareYImages(&yuv[0], gray, &c, n));
  EXPECT_EQ(nlm_test::Samples(b), nlm_test::Samples(c));
  const int d = yuv[2].m_pY[7] - yuv[0].m_pY[7];
  // Pixel 7 has n - 1 = 2 values starting at index 14, and the second of them, index 15, belongs
  // to frame 2. The 8-bit form applies no shift.
  EXPECT_EQ(b.m_pData[7 * 2 + 1], d * d);
  ASSERT_TRUE(f.CompareH3Images(frames, &c, n, 1));
  short* r0 = frames[0].m_pData;
  short* r1 = frames[1].m_pData;
  int s = 0;
  // Each square is shifted before the sum. Samples reach 599, so a channel can contribute 358801
  // >> 1 = 179400 and the mean may need the cap below.
  for (int i = 0; i < 3; ++i) s += ((r1[i] - r0[i]) * (r1[i] - r0[i])) >> 1;
  EXPECT_EQ(c.m_pData[0], std::min(s / 3, 65535));
}

// ------------------------------------------------------------ noise, weights

struct NoiseCase {
  // Four directional distances; the index of the chosen one is the direction that is reported.
  int v[4];
  // The previous direction is 0 to 3 and the previous strength 0 to 63, because the map byte holds
  // them in its top two and lower six bits.
  int prevDir, prevStrength;
  bool damping;
  int alpha;
  int dir, strength, noise;
};

// With the other inputs unchanged, the rows pin down the order of steps. Damping averages with the
// previous strength: (32 + 20) / 2 = 26. Alpha has seven fractional bits and blends the minimum
// with the mean of the middle pair: for 1, 5, 7, 12 and alpha 64 it gives (1 * 64 + 6 * 64) >> 7 =
// 3. Raising the minimum to the floor of 2 before the blend would give 4, so the floor comes after
// it.
TEST(NlmWeights, LocalNoiseDirectionAndStrength) {
  // noise 8 at unit gain with nDirThreCoef 16: threshold 8, half 4, floor 2
  const NoiseCase cases[] = {
      {{30, 30, 30, 30}, 0, 0, false, 0, 0, 0, 8},     // equal: no structure
      {{10, 50, 50, 50}, 0, 0, false, 0, 0, 32, 8},    // min clamped to the noise
      {{10, 50, 50, 50}, 0, 20, true, 0, 0, 26, 8},    // damped toward the map
      {{10, 16, 16, 16}, 0, 3, false, 0, 0, 0, 8},     // strength 3 never relaxes
      {{10, 16, 16, 16}, 0, 4, false, 0, 0, 32, 8},    // same direction relaxes
      {{10, 16, 16, 16}, 3, 4, false, 0, 0, 32, 8},    // 0 and 3 are neighbours
      {{10, 16, 16, 16}, 2, 4, false, 0, 0, 0, 8},     // opposite does not
      {{30, 30, 30, 10}, 0, 0, false, 0, 3, 32, 8},    // minimum in v[3]
      {{10, 10, 30, 30}, 0, 0, false, 0, 1, 28, 8},    // tie: the second of a pair
      {{3, 5, 7, 12}, 0, 0, false, 0, 0, 24, 3},       // min above the floor
      {{1, 5, 7, 12}, 0, 0, false, 0, 0, 24, 2},       // floor = noise >> 2
      {{1, 5, 7, 12}, 0, 0, false, 128, 0, 24, 6},     // mean of the middle pair
      {{1, 5, 7, 12}, 0, 0, false, 64, 0, 24, 3},
  };
  for (const NoiseCase& k : cases) {
    // A new filter for each case keeps one case's settings out of the next.
    CNLMDNSFilter7x7 f;
    f.nMaxYNoise = 8;
    // The gain has seven fractional bits, so 128 leaves the noise limit at 8.
    f.nPixelGain = 128;
    f.nDirThreCoef = 16;
    f.nAlpha = k.alpha;
    f.bDirStrengthDamping = k.damping;
    // Both outputs start at -1, a value no case expects, so an output that is never written fails
    // the check.
    int v[4] = {k.v[0], k.v[1], k.v[2], k.v[3]}, dir = -1, strength = -1;
    int noise = f.EstimateLocalNoise(v, k.prevDir, k.prevStrength, dir, strength);
    EXPECT_EQ(dir, k.dir) << k.v[0] << "," << k.v[1] << "," << k.v[2] << "," << k.v[3];
    EXPECT_EQ(strength, k.strength) << k.v[0] << " prev " << k.prevStrength;
    EXPECT_EQ(noise, k.noise) << k.v[0] << " alpha " << k.alpha;
  }
}

TEST(NlmWeights, ZeroNoiseGivesUnitEstimateAndHalvingWeights) {
  CNLMDNSFilter7x7 f;  // every member zero
  unsigned short dist[49];
  for (int k = 0; k < 49; ++k) dist[k] = (unsigned short)(k % 12);
  dist[24] = 0;
  unsigned char map = 0;
  int w[49], dir, strength;
  // The zero noise estimate is raised to 1, which also keeps the reciprocal 0x8000 / noise
  // defined. The exponent then drops by one per unit of distance: distance 3 gives 256 >> 3 = 32,
  // distance 8 gives 1, and 9 to 11 give 0.
  f.Diff2Weight(dist, &map, 100, dir, strength, w);
  for (int k = 0; k < 49; ++k)
    EXPECT_EQ(w[k], dist[k] <= 8 ? (256 >> dist[k]) : 0) << "distance " << dist[k];
}

TEST(NlmWeights, GhostEstimateMovesTowardTheGhostNoise) {
  CNLMDNSFilter7x7 f;
  f.nMaxYNoise = 20;
  f.nGhostMaxYNoise = 60;
  f.nMinNoiseCoef = 32;
  f.nPixelGain = 128;
  // Distances of 1000 lie far above both noise limits, so the limit alone decides the estimate.
  int v[4] = {1000, 1000, 1000, 1000}, dir, strength;
  // ghost 128: n = 60, noise = 60; ghost 32: n = 20, noise = (20 * 32 + 64) >> 7 = 5
  EXPECT_EQ(f.EstimateLocalNoise(v, 0, 0, dir, strength, 128), 60);
  EXPECT_EQ(f.EstimateLocalNoise(v, 0, 0, dir, strength, 32), 5);
  // The interpolation spans ghost values from nMinNoiseCoef to 128; at 128 the span is empty, so
  // the estimate must fall back to nMaxYNoise, here 20.
  f.nMinNoiseCoef = 128;  // divisor 0: no interpolation
  EXPECT_EQ(f.EstimateLocalNoise(v, 0, 0, dir, strength, 128), 20);
}

// --------------------------------------------------------------------- windows

void FillWindow5(CNLMDNSFilter7x7& f, int (*sample)(int r, int c, int s)) {
  // The generator is a plain function pointer, so only lambdas without captures can be passed.
  // Indices run row, column, then sample within the pixel.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      for (int s = 0; s < 6; ++s) f.nWinYUV5[r][c][s] = sample(r, c, s);
}

TEST(NlmWindow, FullAddBackKeepsTheCentreUnclamped) {
  CNLMDNSFilter7x7 f;
  f.nMaxLevel = 100;
  // The add-back share counts sixteenths, so 16 replaces the average completely by the centre.
  f.nAddBackY = f.nAddBackUV = f.nAddBackH = 16;
  FillWindow5(f, [](int r, int c, int s) { return (r * 5 + c) * 7 + s * 300; });
  int w[25];
  std::fill(w, w + 25, 256);
  int out[6];
  f.WeightedAvgYUVHWindow_5x5(w, 0, 0, out, 6, 1);
  // The centre holds 12 * 7 + 300 * s, that is 84, 384 and up to 1584. From s = 1 on it exceeds
  // nMaxLevel = 100, so a clamp on this path would fail the check.
  for (int s = 0; s < 6; ++s) EXPECT_EQ(out[s], f.nWinYUV5[2][2][s]);
}

TEST(NlmWindow, StrongVerticalStructureKeepsTheCentreColumns) {
  CNLMDNSFilter7x7 f;
  f.nMaxLevel = 1000;
  f.nDirCoef[0] = 16;
  f.nDirCoef[1] = 4;
  f.nDirCoef[2] = 0;
  // luma 10 c^2 per column: columns dx = -1, 0, 1 hold 40, 90, 160
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) f.nWinYUV7[r][c][0] = 10 * (c - 1) * (c - 1) + 30;
  int w[49];
  std::fill(w, w + 49, 256);
  int out[1];
  // Direction 1 with strength 32 applies the full directional coefficients, in sixteenths by
  // column distance: 256 * 16 / 16 = 256 and 256 * 4 / 16 = 64. The add-back settings are zero, so
  // the centre isn't mixed in again.
  f.WeightedAvgYUVHWindow(w, 1, 32, out, 1, 1);
  // weights 256 on the centre column, 64 next to it, 0 elsewhere
  const int expect = (256 * 70 + 64 * 40 + 64 * 120) / 384;
  EXPECT_EQ(out[0], expect);
}

TEST(NlmWindow, ChromaWeightsFollowTheSimilarityShare) {
  struct Case {
    int uvw, inv;
    bool plain;  // expect the patch-weighted mean, else the flat mean
  } cases[] = {{0, 1000, true}, {16, 0, false}};
  for (const Case& k : cases) {
    CNLMDNSFilter7x7 f;
    f.nMaxLevel = 1000;
    f.nUVWCoef = k.uvw;
    f.nUVNoiseInv[0] = f.nUVNoiseInv[1] = k.inv;
    // Sample 1 holds the row-major index j itself, so its weighted mean is a mean of indices; the
    // flat mean is 300 / 25 = 12.
    FillWindow5(f, [](int r, int c, int s) { return s == 1 ? r * 5 + c : (s == 2 ? -c : 0); });
    int w[25];
    int sumW = 0, sumU = 0, sumFlat = 0;
    for (int j = 0; j < 25; ++j) {
      // Weights run through the powers of two from 1 to 256, and the centre has the full weight
      // 256.
      w[j] = j == 12 ? 256 : (1 << (j % 9));
      sumW += w[j];
      sumU += w[j] * j;
      sumFlat += j;
    }
    int out[3];
    f.WeightedAvgYUVHWindow_5x5(w, 0, 0, out, 3, 1);
    EXPECT_EQ(out[1], k.plain ? sumU / sumW : sumFlat / 25) << "uvw " << k.uvw;
  }
}

TEST(NlmWindow, LocalGainDividesTheLumaShareWithinItsClamp) {
  struct Case {
    int gain, expect;
  } cases[] = {{512, 58}, {64, 66}, {192, 60}};
  for (const Case& k : cases) {
    CNLMDNSFilter7x7 f;
    f.nMaxLevel = 255;
    f.nAddBackY = 8;
    f.bAddBackLocalGainEnable = true;
    // The gain is limited to 128..256 before it divides the share of 8. Gain 512 acts as 256,
    // giving share 4 and 50 + 32 * 4 / 16 = 58; gain 64 acts as 128, giving 50 + 32 * 8 / 16 = 66;
    // gain 192 gives 1024 / 192 = 5 and 50 + 10 = 60.
    f.nPixelGain = k.gain;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) f.nWinY7[r][c] = 50;
    f.nWinY7[3][3] = 82;
    int w[49] = {};
    std::fill(w, w + 49, 256);
    // average (48 * 50 + 82) / 49 = 50; share 8 * 128 / clamp(gain, 128, 256)
    EXPECT_EQ(f.WeightedAvgYWindow(w, 0, 0), k.expect) << "gain " << k.gain;
  }
}

TEST(NlmWindow, ResultsClampToTheLevelRange) {
  CNLMDNSFilter7x7 f;
  f.nMaxLevel = 100;
  // Luma is limited to 0..nMaxLevel, while chroma is signed and limited to -nMaxLevel..nMaxLevel,
  // hence 0, 100 and -100.
  FillWindow5(f, [](int, int, int s) { return s == 0 ? -50 : (s == 1 ? 500 : -500); });
  int w[25];
  std::fill(w, w + 25, 256);
  int out[3];
  f.WeightedAvgYUVHWindow_5x5(w, 0, 0, out, 3, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(out[2], -100);
}

// ---------------------------------------------------- optimised stage kernels

// Column-major j of a row-major 7x7 offset k, and the centre-less index.
int ColumnMajor7(int k) { return 7 * (k % 7) + k / 7; }
// Entries after the centre move down by one: in a 7x7 list with centre 24, position 25 becomes 24.
// The centre must be skipped by the caller, since it would map onto the entry before it.
int Listed(int j, int centre) { return j < centre ? j : j - 1; }

// The record form stores 48 distances per pixel in column-major order without the centre, the
// plain form 49 in row-major order with it, so each comparison converts the index.
TEST(NlmOptStages, YDifferencesFromColumnRecordsEqualThePlainLine) {
  CNLMDNSFilter7x7Opt f;
  std::mt19937 rng(11);
  for (int w : {4, 5, 8, 17, 33}) {
    // seven rows of width w with three mirrored bytes each side, and the
    // same rows as 7-byte column records
    std::vector<std::vector<unsigned char>> rows(7, std::vector<unsigned char>(w));
    for (auto& r : rows)
      for (auto& v : r) v = (unsigned char)rng();
    // Column x occupies seven bytes from (x + 3) * 7, top row first, and the three extra columns
    // on each side already contain the mirrored samples.
    std::vector<unsigned char> rec((size_t)(w + 6) * 7);
    for (int x = -3; x < w + 3; ++x)
      for (int r = 0; r < 7; ++r) rec[(size_t)(x + 3) * 7 + r] = rows[r][M(x, w)];
    std::vector<unsigned short> opt((size_t)w * 48), plain((size_t)w * 49);
    // The offset 21 skips three margin columns of seven bytes, and the 3 moves to the middle row
    // of column 0, so the pointer addresses the centre sample.
    f.ComputeDiffYLineOpt(rec.data() + 21 + 3, opt.data(), w);
    unsigned char* ptr[7];
    for (int r = 0; r < 7; ++r) ptr[r] = rows[r].data();
    f.ComputeDiffLine(ptr + 3, plain.data(), 1, w);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 49; ++k) {
        if (k == 24) continue;
        ASSERT_EQ(opt[(size_t)x * 48 + Listed(ColumnMajor7(k), 24)], plain[(size_t)x * 49 + k])
            << "w " << w << " x " << x << " k " << k;
      }
  }
}

TEST(NlmOptStages, MarginRowsGiveTheRowMajorLine) {
  CNLMDNSFilter7x7Opt f;
  std::mt19937 rng(19);
  const int w = 9;
  std::vector<std::vector<unsigned char>> rows(7, std::vector<unsigned char>(w + 6));
  for (auto& r : rows)
    for (int x = -3; x < w + 3; ++x) r[x + 3] = 0;
  for (auto& r : rows) {
    // The interior must be filled before the margins, which copy from it: with w = 9, position -3
    // takes column 3 and position 11 takes column 5.
    for (int x = 0; x < w; ++x) r[x + 3] = (unsigned char)rng();
    for (int x = -3; x < 0; ++x) r[x + 3] = r[M(x, w) + 3];
    for (int x = w; x < w + 3; ++x) r[x + 3] = r[M(x, w) + 3];
  }
  unsigned char* margin[7];
  unsigned char* plain[7];
  for (int r = 0; r < 7; ++r) {
    // The pointers address column 0 behind the left margin, so the margin form may read three
    // bytes before and after the row. The plain form does its own mirroring from the same samples.
    margin[r] = rows[r].data() + 3;
    plain[r] = rows[r].data() + 3;
  }
  std::vector<unsigned short> a((size_t)w * 49), b((size_t)w * 49);
  f.ComputeDiffYLine(margin + 3, a.data(), w);
  f.ComputeDiffLine(plain + 3, b.data(), 1, w);
  EXPECT_EQ(a, b);
}

TEST(NlmOptStages, HorizontalMeansAndTheirMultiplyHighInterior) {
  CNLMDNSFilter7x7Opt f;
  // one value per pixel: sums 3 * 10922 + 2 = 32768 at the interior pixel
  unsigned short in[3] = {10922, 10924, 10922};
  unsigned short exact[3], approx[3];
  f.HSum3LineOpt(in, exact, 1, 3);
  f.HSum3Line1Opt(in, approx, 1, 3);
  EXPECT_EQ(exact[1], 10922);
  // The interior form computes (21846 * S) >> 16. Since 21846 = 65538 / 3, the product exceeds S /
  // 3 by 2 * S / (3 * 65536), which reaches one third at S = 32768. There S / 3 = 10922.67 is
  // lifted to exactly 10923; for smaller sums the floor is unchanged.
  EXPECT_EQ(approx[1], 10923);
  // the first and last pixel count their own value twice, exactly divided
  EXPECT_EQ(exact[0], (2 * 10922 + 10924) / 3);
  EXPECT_EQ(approx[0], exact[0]);
  EXPECT_EQ(approx[2], exact[2]);
  // below 32768 both forms agree with the plain sums
  std::mt19937 rng(3);
  for (int w : {2, 3, 9, 20}) {
    std::vector<unsigned short> v((size_t)w * 48);
    // Values stop at 10921, so a sum is at most 32763 and stays in the range where both forms
    // agree. Width 2 has only border pixels and width 3 a single interior one.
    for (auto& x : v) x = (unsigned short)(rng() % 10922);
    std::vector<unsigned int> sums((size_t)w * 48), sums2((size_t)w * 48);
    std::vector<unsigned short> m1((size_t)w * 48), m2((size_t)w * 48);
    f.HSum3Line(v.data(), sums.data(), 48, w);
    HSum3LineOpt2(v.data(), sums2.data(), 48, w);
    f.HSum3LineOpt(v.data(), m1.data(), 48, w);
    f.HSum3Line1Opt(v.data(), m2.data(), 48, w);
    EXPECT_EQ(sums, sums2);
    for (size_t i = 0; i < sums.size(); ++i) {
      ASSERT_EQ(m1[i], sums[i] / 3);
      ASSERT_EQ(m2[i], sums[i] / 3);
    }
  }
}

TEST(NlmOptStages, InteriorMultiplyHighOverTheWholeRange) {
  CNLMDNSFilter7x7Opt f;
  std::mt19937 rng(23);
  for (int w : {3, 4, 9, 17, 40})
    for (int n : {1, 24, 48}) {
      std::vector<unsigned short> in((size_t)w * n), out((size_t)w * n);
      for (auto& v : in) v = (unsigned short)rng();
      f.HSum3Line1Opt(in.data(), out.data(), n, w);
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < n; ++k) {
          // Clamping the neighbours makes a border pixel count its own value twice.
          const int l = std::max(x - 1, 0), r = std::min(x + 1, w - 1);
          const uint32_t s = (uint32_t)in[(size_t)l * n + k] + in[(size_t)x * n + k] + in[(size_t)r * n + k];
          // Border pixels use true division and interior pixels the multiply-high form. The
          // product needs unsigned 32 bits: for the largest sum of 8-bit squared differences,
          // 195075, it is 4261608450, beyond a signed int.
          const unsigned short expect = (x == 0 || x == w - 1)
                                            ? (unsigned short)(s / 3)
                                            : (unsigned short)((uint32_t)(21846u * s) >> 16);
          ASSERT_EQ(out[(size_t)x * n + k], expect) << w << " " << n << " " << x;
        }
    }
}

TEST(NlmOptStages, VerticalFormsAgainstFloorOfNinth) {
  CNLMDNSFilter7x7Opt f;
  struct Case {
    unsigned s1, s2, s3;
    int mean5, sum;
  } cases[] = {{2, 2, 2, 0, 0}, {8, 8, 11, 2, 3}, {195075, 195075, 195075, 65025, 65025}};
  for (const Case& k : cases) {
    // The mean form receives row sums already divided by 3, so fractions are lost twice: 8, 8, 11
    // become 2, 2, 3 and then 7 / 3 = 2, while the sum form gives 27 / 9 = 3.
    unsigned short a = (unsigned short)(k.s1 / 3), b = (unsigned short)(k.s2 / 3),
                   c = (unsigned short)(k.s3 / 3);
    unsigned short* lines[3] = {&a, &b, &c};
    unsigned short out;
    f.VSum3LineOpt(lines, &out, 1, 1);
    EXPECT_EQ(out, k.mean5);
    unsigned int s1 = k.s1, s2 = k.s2, s3 = k.s3;
    unsigned int* sl[3] = {&s1, &s2, &s3};
    VSum3LineOpt2(sl, &out, 1, 1);
    EXPECT_EQ(out, k.sum);
  }
  // interior 7x7 mean of three sums of 131072: 43692 where S / 9 = 43690;
  // and the largest vertical sum gives 65026 at interior pixels
  for (auto [s, expect] : {std::pair{131072u, 43692}, {195075u, 65026}}) {
    // The remainder goes into the middle sample, so the three inputs add up to s exactly: 43690 +
    // 43692 + 43690 = 131072.
    unsigned short in[3] = {(unsigned short)(s / 3), (unsigned short)(s / 3 + s % 3),
                            (unsigned short)(s / 3)};
    unsigned short h[3];
    f.HSum3Line1Opt(in, h, 1, 3);
    unsigned short* lines[3] = {h, h, h};
    unsigned short out[3];
    f.VSum3Line1Opt(lines, out, 1, 3);
    // Three equal rows keep their value in the vertical mean, so the excess stems from the
    // horizontal step: 21846 * 131072 >> 16 = 43692, and 21846 * 195075 >> 16 = 65026.
    EXPECT_EQ(out[1], expect) << s;
  }
  // the mean of three 16-bit means is floor((a + b + c) / 3) for every sum
  {
    const int n = 3 * 65535 + 1;
    std::vector<unsigned short> a(n), b(n), c(n), out(n);
    // The sum is spread greedily over the three rows, so each total from 0 to 196605 occurs once,
    // at its own pixel: 70000 becomes 65535, 4465 and 0.
    for (int s = 0; s < n; ++s) {
      a[s] = (unsigned short)std::min(s, 65535);
      b[s] = (unsigned short)std::min(s - a[s], 65535);
      c[s] = (unsigned short)(s - a[s] - b[s]);
    }
    unsigned short* lines[3] = {a.data(), b.data(), c.data()};
    f.VSum3LineOpt(lines, out.data(), 1, n);
    for (int s = 0; s < n; ++s) ASSERT_EQ(out[s], s / 3) << s;
  }
  // the single-precision ninth is exact for every reachable sum
  std::vector<unsigned int> all(9 * 65535 + 1), zero(all.size(), 0);
  for (size_t i = 0; i < all.size(); ++i) all[i] = (unsigned)i;
  std::vector<unsigned short> out(all.size());
  // The other two rows are zero, so pixel i has the total i. The largest, 9 * 65535 = 589815, is
  // below 2^24 and therefore exact in single precision.
  unsigned int* lines[3] = {all.data(), zero.data(), zero.data()};
  VSum3LineOpt2(lines, out.data(), 1, (int)all.size());
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(out[i], i / 9) << i;
}

TEST(NlmOptStages, MeanFormDistancesStayWithinTheirBounds) {
  CNLMDNSFilter7x7Opt f;
  std::mt19937 rng(8);
  const int w = 24, n = 48;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<unsigned short> rows[3];
    std::vector<unsigned int> sums[3];
    std::vector<unsigned short> m5[3], m7[3];
    // Odd trials use the largest squared 8-bit difference, even ones a cap whose row sums of at
    // most 30000 keep the multiply-high step exact.
    const unsigned cap = trial % 2 ? 65025 : 10000;
    for (int r = 0; r < 3; ++r) {
      rows[r].resize((size_t)w * n);
      for (auto& v : rows[r]) v = (unsigned short)(rng() % (cap + 1));
      sums[r].resize(rows[r].size());
      m5[r].resize(rows[r].size());
      m7[r].resize(rows[r].size());
      f.HSum3Line(rows[r].data(), sums[r].data(), n, w);
      f.HSum3LineOpt(rows[r].data(), m5[r].data(), n, w);
      f.HSum3Line1Opt(rows[r].data(), m7[r].data(), n, w);
    }
    unsigned int* sl[3] = {sums[0].data(), sums[1].data(), sums[2].data()};
    unsigned short* l5[3] = {m5[0].data(), m5[1].data(), m5[2].data()};
    unsigned short* l7[3] = {m7[0].data(), m7[1].data(), m7[2].data()};
    std::vector<unsigned short> base((size_t)w * n), d5(base.size()), d7(base.size());
    f.VSum3Line(sl, base.data(), n, w);
    f.VSum3LineOpt(l5, d5.data(), n, w);
    f.VSum3Line1Opt(l7, d7.data(), n, w);
    for (size_t i = 0; i < base.size(); ++i) {
      // Flooring twice loses less than one in total, so the 5x5 form is equal to the exact ninth
      // or one below it.
      ASSERT_LE(d5[i], base[i]);
      ASSERT_GE(d5[i] + 1, base[i]);
      ASSERT_GE(d7[i] + 1, base[i]);
      // The multiply-high step adds at most 2 * 195075 / 196608, just under 2, to a row mean,
      // which is where the upper bound of 2 comes from.
      ASSERT_LE(d7[i], base[i] + 2);
      // Up to 10922 the row sum is at most 32766, below 32768, so both horizontal forms agree and
      // the distances must be identical.
      if (cap < 10923) {
        ASSERT_EQ(d7[i], d5[i]);
      }
    }
  }
}

TEST(NlmOptStages, WeightsEqualThePlainFormsForTheSameGain) {
  CNLMDNSFilter7x7Opt f;
  nlm_test::Configure(f, 64, 48);
  std::mt19937 rng(21);
  for (int trial = 0; trial < 400; ++trial) {
    const int luma = (int)(rng() % 256);
    unsigned char map = (unsigned char)rng();
    unsigned short row49[49], list48[48], row25[25], list24[24];
    // Two trials out of three keep distances below 400, where weights vary; the third uses the
    // whole 16-bit range, where most distances are large.
    for (int k = 0; k < 49; ++k) row49[k] = (unsigned short)(rng() % (trial % 3 ? 400 : 65536));
    row49[24] = 0;
    for (int k = 0; k < 25; ++k) row25[k] = (unsigned short)(rng() % 300);
    row25[12] = 0;
    for (int k = 0; k < 49; ++k)
      if (k != 24) list48[Listed(ColumnMajor7(k), 24)] = row49[k];
    for (int k = 0; k < 25; ++k)
      if (k != 12) list24[Listed(5 * (k % 5) + k / 5, 12)] = row25[k];
    const int gain = f.CurveGain(luma);
    int wb[49], wo[49], db, sb, dopt, sopt;
    f.Diff2Weight(row49, &map, luma, db, sb, wb);
    f.Diff2WeightOpt(list48, &map, luma, dopt, sopt, wo, gain);
    EXPECT_EQ(db, dopt);
    EXPECT_EQ(sb, sopt);
    // The distance lists omit the centre but the weights keep its slot, so this index uses the
    // column-major position without closing the gap.
    for (int k = 0; k < 49; ++k) ASSERT_EQ(wo[ColumnMajor7(k)], wb[k]) << k;
    f.Diff2Weight_5x5(row25, &map, luma, db, sb, wb);
    f.Diff2Weight_5x5Opt(list24, &map, luma, dopt, sopt, wo, gain);
    EXPECT_EQ(db, dopt);
    EXPECT_EQ(sb, sopt);
    for (int k = 0; k < 25; ++k) ASSERT_EQ(wo[5 * (k % 5) + k / 5], wb[k]) << k;
    // ghost forms: the plain ghost estimate with the same gain
    const int ghost = (int)(rng() % 129);
    // EstimateLocalNoise has no gain argument and reads nPixelGain, so this must be set before the
    // reference estimate below.
    f.nPixelGain = gain;
    // Each entry averages two neighbours on opposite sides of the centre. In the centre-less
    // column-major list, 16 and 31 form the main diagonal, 23 and 24 the vertical pair, 29 and 18
    // the other diagonal, and 17 and 30 the horizontal pair.
    int v[4] = {(list48[16] + list48[31]) >> 1, (list48[23] + list48[24]) >> 1,
                (list48[29] + list48[18]) >> 1, (list48[17] + list48[30]) >> 1};
    // The map byte is split into the direction in the top two bits and the strength in the lower
    // six. The result is used as a divisor below, so it must be at least 1 even for ghost 0.
    const int noise = f.EstimateLocalNoise(v, map >> 6, map & 63, db, sb, ghost);
    // the serial 5x5 ghost form takes its gain from the curve
    int ws[25], wg[25], d1, s1, d2, s2;
    f.Diff2Weight_5x5Opt(list24, &map, luma, ghost, d1, s1, ws);
    EXPECT_EQ(f.nPixelGain, gain);
    f.Diff2Weight_5x5Opt(list24, &map, luma, ghost, d2, s2, wg, 0, 0, gain);
    EXPECT_EQ(std::vector<int>(ws, ws + 25), std::vector<int>(wg, wg + 25));
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(s1, s2);
    f.Diff2WeightOpt(list48, &map, luma, ghost, dopt, sopt, wo, gain);
    EXPECT_EQ(db, dopt);
    EXPECT_EQ(sb, sopt);
    for (int j = 0; j < 48; ++j) {
      // The exponent falls by about one per multiple of the noise. With noise 20 the reciprocal is
      // 1638, and distance 50 gives 81900 >> 15 = 2, so the weight is 1 << 6 = 64; a negative
      // exponent gives weight 0.
      int e = 8 - (int)(((unsigned)list48[j] * (unsigned)(0x8000 / noise)) >> 15);
      ASSERT_EQ(wo[j < 24 ? j : j + 1], e < 0 ? 0 : 1 << e);
    }
  }
}

// ---------------------------------------------- vector difference lines, 16 bit

std::vector<short> RandomRow(std::mt19937& rng, int n, bool extreme) {
  // Extreme rows contain only the two ends of the 16-bit range, so differences are 0 or 65535 in
  // magnitude. Otherwise samples lie in -2000..2000; the cast to int before the subtraction keeps
  // negative values from wrapping as unsigned.
  std::vector<short> r((size_t)n);
  for (auto& v : r)
    v = extreme ? (rng() % 2 ? -32768 : 32767) : (short)((int)(rng() % 4001) - 2000);
  return r;
}

TEST(NlmOptDiff, OneOffsetLineEqualsThePlainLine) {
  CNLMDNSFilter7x7 plain;
  CNLMDNSFilter7x7Opt opt;
  std::mt19937 rng(4);
  for (int w : {4, 7, 8, 11, 16, 17, 40})
    for (int ch : {1, 3})
      for (int dx = -3; dx <= 3; ++dx)
        for (int shift : {0, 1, 2, 5, 15, 20}) {
          auto c = RandomRow(rng, w * ch, shift == 15), n = RandomRow(rng, w * ch, shift == 15);
          // An output step of 2 leaves every second entry unused. Both buffers start at 1 and are
          // compared whole, so a write into the gaps by one form alone is caught.
          std::vector<unsigned short> a((size_t)w * 2, 1), b((size_t)w * 2, 1);
          plain.DiffLine(c.data(), n.data(), a.data(), dx, ch, ch, w, 2, shift);
          opt.DiffLine(c.data(), n.data(), b.data(), dx, ch, ch, w, 2, shift);
          ASSERT_EQ(a, b) << w << " ch " << ch << " dx " << dx << " shift " << shift;
        }
}

TEST(NlmOptDiff, WindowLineEqualsThePlainLineForEveryRowForm) {
  CNLMDNSFilter7x7 plain;
  CNLMDNSFilter7x7Opt opt;
  std::mt19937 rng(6);
  struct Form {
    // A channel count of 1 with stride 3 reads just the first sample of each interleaved pixel.
    int ch, stride, shift;
  } forms[] = {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 1, 4}, {3, 3, 1}, {3, 3, 2}, {1, 3, 1}};
  // Widths 15, 16 and 17 lie around a multiple of eight 16-bit lanes, so full blocks and leftover
  // pixels are both exercised; 4 is shorter than one block.
  for (int w : {4, 15, 16, 17, 31})
    for (const Form& fm : forms)
      for (bool extreme : {false, true}) {
        if (extreme && fm.ch == 3) continue;  // the plain three-channel sum is the reference
        std::vector<std::vector<short>> rows;
        for (int r = 0; r < 7; ++r) rows.push_back(RandomRow(rng, w * fm.stride, extreme));
        short* ptr[7];
        for (int r = 0; r < 7; ++r) ptr[r] = rows[r].data();
        std::vector<unsigned short> a((size_t)w * 49), b((size_t)w * 49);
        plain.ComputeDiffLine(ptr + 3, a.data(), fm.ch, fm.stride, w, fm.shift);
        opt.ComputeDiffLine(ptr + 3, b.data(), fm.ch, fm.stride, w, fm.shift);
        ASSERT_EQ(a, b) << "w " << w << " ch " << fm.ch << " shift " << fm.shift;
      }
}

TEST(NlmOptDiff, UnsupportedShiftReportsAndLeavesTheLine) {
  CNLMDNSFilter7x7Opt opt;
  std::mt19937 rng(2);
  std::vector<std::vector<short>> rows;
  for (int r = 0; r < 7; ++r) rows.push_back(RandomRow(rng, 9, false));
  short* ptr[7];
  for (int r = 0; r < 7; ++r) ptr[r] = rows[r].data();
  for (int shift : {0, 5}) {
    std::vector<unsigned short> line(9 * 49, 4321);
    // Capturing has to start before the call and ends when the text is fetched, so the message is
    // compared as a whole.
    testing::internal::CaptureStdout();
    opt.ComputeDiffLine(ptr + 3, line.data(), 1, 1, 9, shift);
    std::string text = testing::internal::GetCapturedStdout();
    std::string one = "!!! unsupport nShift = " + std::to_string(shift) + "\n";
    std::string seven;
    // The message is printed once for each of the seven window rows, and not once per pixel.
    for (int i = 0; i < 7; ++i) seven += one;
    EXPECT_EQ(text, seven);
    EXPECT_EQ(line, std::vector<unsigned short>(9 * 49, 4321));
  }
}

TEST(NlmOptDiff, RowKernelsHandleExtremeSamplesAndKeepTheSpareLane) {
  // Samples -32768 and 32767 differ by 65535: 65535 for shifts up to 15.
  for (int w : {15, 16, 17, 24}) {
    // The second row has three samples of padding on each side because offsets from -3 to 3 are
    // read without mirroring.
    std::vector<short> centre((size_t)w, -32768), padded((size_t)w + 6, 32767);
    std::vector<unsigned short> out((size_t)w * 49 + 8, 7);
    DiffLine4p_NEON(centre.data(), padded.data() + 3, out.data(), w, 49, true);
    for (int x = 0; x < w; ++x) {
      for (int j = 0; j < 7; ++j) ASSERT_EQ(out[(size_t)x * 49 + j], 65535);
      // Seven results are needed but a vector holds eight lanes. In the last window row the spare
      // lane would be entry 42 + 7 = 49, the first entry of the next pixel, so the final argument
      // must suppress it.
      ASSERT_EQ(out[(size_t)x * 49 + 7], 7) << "last row must not write lane 7";
    }
    std::vector<unsigned short> raw((size_t)w * 7);
    // At shift 15 the square is still 131068, so every entry saturates.
    DiffLine7x7_Raw(centre.data(), padded.data() + 3, raw.data(), w, 7, 15);
    EXPECT_EQ(raw, std::vector<unsigned short>((size_t)w * 7, 65535));
  }
}

TEST(NlmOptDiff, CompareLineAddsMirroredMargins) {
  CNLMDNSFilter7x7 plain;
  CNLMDNSFilter7x7Opt opt;
  std::mt19937 rng(9);
  for (int n : {2, 4, 7})
    for (int w : {5, 9, 20}) {
      std::vector<std::vector<short>> frames;
      for (int k = 0; k < n; ++k) frames.push_back(RandomRow(rng, w * 3, false));
      short* rows[16];
      for (int k = 0; k < n; ++k) rows[k] = frames[k].data();
      const int c = n - 1;
      // The second buffer has room for four extra pixels on each side, each with c values.
      std::vector<unsigned short> a((size_t)c * w), b((size_t)c * (w + 8), 0);
      plain.CompareYLines(rows, a.data(), 3, w, n, 1);
      // The pointer passed is that of pixel 0, four pixels of c values into the buffer; the call
      // writes before it and after the row end as well.
      opt.CompareYLinesOpt(rows, b.data() + 4 * c, 3, w, n, 1);
      for (int x = -4; x < w + 4; ++x)
        for (int i = 0; i < c; ++i)
          ASSERT_EQ(b[(size_t)(x + 4) * c + i], a[(size_t)M(x, w) * c + i]) << n << " " << x;
    }
  // one frame or a row too narrow for the margins: nothing written
  for (auto [n, w] : {std::pair{1, 9}, {3, 4}}) {
    std::vector<short> r((size_t)w * 3, 5);
    short* rows[3] = {r.data(), r.data(), r.data()};
    std::vector<unsigned short> line((size_t)2 * (w + 8), 99);
    opt.CompareYLinesOpt(rows, line.data() + 8, 3, w, n, 0);
    EXPECT_EQ(line, std::vector<unsigned short>((size_t)2 * (w + 8), 99));
  }
}

TEST(NlmOptDiff, ScaledMaximumEqualsThePlainForm) {
  CNLMDNSFilter7x7 plain;
  CNLMDNSFilter7x7Opt opt;
  std::mt19937 rng(12);
  // Factors stay within the non-negative signed 16-bit range. Even 65535 * 32767 = 2147385345 fits
  // a signed 32-bit product.
  for (int factor : {0, 1, 8, 16, 17, 32, 32767}) {
    // A length of 101 isn't a multiple of eight, so the elements left over after full vector
    // blocks are compared too.
    std::vector<unsigned short> src(101), a(101), b(101);
    for (int i = 0; i < 101; ++i) {
      src[i] = (unsigned short)rng();
      // Both destinations must start with the same values, because the result depends on what they
      // already hold.
      a[i] = b[i] = (unsigned short)rng();
    }
    plain.Max2DiffLine(a.data(), src.data(), 1, 101, factor);
    opt.Max2DiffLine(b.data(), src.data(), 1, 101, factor);
    EXPECT_EQ(a, b) << factor;
  }
}

}  // namespace
