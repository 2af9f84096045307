/*
 * Tests how a stack of one to eight exposures is turned into fusion weights, from the brightness
 * curves through one-pixel normalisation to whole weight pyramids. The optimised flow stores
 * weights as bytes and its base class as shorts, so many checks run both, reaching the short
 * overloads through a base object, reference or cast. NormalizedByHand is the slow model the
 * production arithmetic is compared with, and Exposures supplies seeded noise images. The thread
 * forms take exposures through the global indexReady arrays, which outlive a test, so the tests
 * set those flags before starting a thread form.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <omp.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"
#include "fixtures/scene.h"
#include "tests/hdr/dump_scratch.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);

using Flow = CMultiExposureHDRProcessFlowOpt;
using Pyramid = CImageDataArray<unsigned char>[CMultiExposureHDRProcessFlow::kMaxLevels];
using ShortPyramid = CMultiChannelImage[CMultiExposureHDRProcessFlow::kMaxLevels];

// Looks each value up twice, straight in the curve arrays and through BrightnessSD2Weight, so the
// wrapper and the table search must agree. The flag picks between the reference curve and the
// other one: 5184 gives 113 on the first, while 4624 already gives 29 on the second.
TEST(HdrWeights, QuickFindOnTheDefaultCurves) {
  Flow f;
  struct Case {
    int sd;
    bool ref;
    int weight;
  };
  const Case cases[] = {{0, false, 128},     {256, false, 128},  {1024, false, 80},
                        {4624, false, 29},   {14884, false, 3},  {20000, false, 1},
                        {5184, true, 113},   {9000, true, 82}};
  for (const Case& c : cases) {
    const int w = c.ref ? Flow::QuickFind(f.pBrightnessDiffListRef, f.pBrightnessWListRef, 8, c.sd)
                        : Flow::QuickFind(f.pBrightnessDiffList, f.pBrightnessWList, 8, c.sd);
    EXPECT_EQ(w, c.weight) << c.sd;
    EXPECT_EQ(f.BrightnessSD2Weight(c.sd, c.ref), c.weight) << c.sd;
  }
  // A falling segment rounds up, a vertical step takes its first point,
  // an unordered list falls back to its last y.
  int x[] = {0, 10, 10, 20};
  int y[] = {100, 50, 0, 0};
  // On the segment from (0, 100) to (10, 50), x = 3 gives 100 - 50 * 3 / 10 = 85.
  EXPECT_EQ(Flow::QuickFind(x, y, 4, 3), 85);
  EXPECT_EQ(Flow::QuickFind(x, y, 4, 10), 50);
  int bad[] = {10, 0};
  int by[] = {1, 2};
  EXPECT_EQ(Flow::QuickFind(bad, by, 2, 5), 2);
  int one[] = {7};
  EXPECT_EQ(Flow::QuickFind(one, by, 1, 100), 1);
}

struct PixelCase {
  int max[3];
  bool max2;
  int expect[3];
};

// Raw weights of the three maxima, then the normalisation, in both sample
// types.
void CheckPixel(Flow& f, const PixelCase& c) {
  f.bMax2ExpWeightEnable = c.max2;
  int b[3] = {c.max[0], c.max[1], c.max[2]};
  unsigned char raw8[3], out8[3];
  short raw16[3], out16[3];
  ASSERT_TRUE(f.BuildWeight_D(b, raw8, 3, 1));
  // The cast to the base class reaches the overloads that write shorts; the same f, and so the
  // same settings, serve both types.
  ASSERT_TRUE(static_cast<CMultiExposureHDRProcessFlow&>(f).BuildWeight_D(b, raw16, 3, 1));
  int w[3] = {raw8[0], raw8[1], raw8[2]};
  ASSERT_TRUE(f.BuildWeight(w, out8, 3, 1));
  ASSERT_TRUE(static_cast<CMultiExposureHDRProcessFlow&>(f).BuildWeight(w, out16, 3, 1));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(raw16[i], raw8[i]);
    EXPECT_EQ(out8[i], c.expect[i]) << c.max[0] << "," << c.max[1] << "," << c.max[2] << " #" << i;
    EXPECT_EQ(out16[i], c.expect[i]);
  }
}

TEST(HdrWeights, PixelWeightsOfTheMaximumChannels) {
  Flow f;
  // Each expected triple sums to 128, and with max2 on no more than two entries are non-zero. In
  // the one case with it off all three remain: 35 + 46 = 81, and the largest takes 128 - 81 = 47.
  const PixelCase cases[] = {
      {{60, 128, 250}, true, {0, 128, 0}},    {{150, 200, 250}, true, {68, 60, 0}},
      {{128, 128, 128}, true, {64, 64, 0}},   {{100, 100, 100}, false, {35, 46, 47}},
      {{0, 0, 0}, true, {0, 0, 128}},         {{255, 255, 255}, true, {128, 0, 0}},
  };
  for (const PixelCase& c : cases) CheckPixel(f, c);
  // Raw weights pass through unnormalised; all zero stays zero.
  f.bNormalizeWeightEnable = 0;
  int w[3] = {95, 128, 1};
  unsigned char out[3];
  f.BuildWeight(w, out, 3, 1);
  EXPECT_EQ(out[0], 95);
  EXPECT_EQ(out[2], 1);
  f.bNormalizeWeightEnable = 1;
  int zero[3] = {0, 0, 0};
  f.bNormalizeWeightEnable = 1;
  // A threshold of 255 keeps the winner-takes-all branch out. With a zero sum each share is 0, the
  // first entry wins the tie and is given 128 - 0, so the triple still adds up to 128.
  f.nDominateWTh = 255;
  f.BuildWeight(zero, out, 3, 1);
  EXPECT_EQ(out[0] + out[1] + out[2], 128);
}

// One pixel's normalisation step by step with plain divisions.
template <class T>
std::vector<int> NormalizedByHand(const CMultiExposureHDRProcessFlow& f, const int* w, int n) {
  // Turns raw weights into shares of full, finds the two largest, then applies the branches in
  // order: a dominant share takes everything, otherwise the largest gets what the others leave.
  // For {10, 20, 30} with full 128, threshold 80 and the two-exposure option on, the sum 60 gives
  // shares 21, 43 and 64. The largest stays at 128 - 64 = 64, then the pair is rescaled by 64 + 43
  // = 107: entry 1 becomes (53 + 43 * 128) / 107 = 51 and entry 2 gets 128 - 51 = 77.
  std::vector<int> out(n);
  int s = 0;
  for (int i = 0; i < n; ++i) {
    // Each weight is narrowed to the sample type, but the sum takes the full int. For bytes, 300
    // is held as 44 while it still adds 300 to s.
    out[i] = T(w[i]);
    s += w[i];
  }
  if (!f.bNormalizeWeightEnable) return out;
  const int full = f.m_nMaxWeight;
  int m1 = -1, i1 = -1, m2 = -1, i2 = -1;
  for (int i = 0; i < n; ++i) {
    // Adding s >> 1 rounds to the nearest share, the zero test avoids dividing by an empty sum,
    // and the cap keeps a share within full.
    out[i] = std::min(s != 0 ? ((s >> 1) + out[i] * full) / s : 0, full);
    // Strict comparisons leave a tie with the earlier index, and starting both maxima at -1 lets a
    // share of 0 still claim an index, so i1 and i2 are valid for two or more non-negative shares.
    if (out[i] > m1) {
      m2 = m1, i2 = i1, m1 = out[i], i1 = i;
    } else if (out[i] > m2) {
      m2 = out[i], i2 = i;
    }
  }
  if (m1 > f.nDominateWTh) {
    std::fill(out.begin(), out.end(), 0);
    out[i1] = full;
    return out;
  }
  int rest = 0;
  for (int i = 0; i < n; ++i) rest += i != i1 ? out[i] : 0;
  // The largest share absorbs the rounding loss of the others. Capping their total at 85 keeps it
  // at 43 or more, since 128 - 85 = 43.
  out[i1] = 128 - std::min(rest, 85);
  if (f.bMax2ExpWeightEnable && n >= 2) {
    const int t = m1 + m2;
    for (int i = 0; i < n; ++i)
      if (i != i1 && i != i2) out[i] = 0;
    // Uses the shares from before the previous step: m1 is the largest share as first computed,
    // not the value just written to out[i1].
    out[i2] = T(t != 0 ? ((t >> 1) + out[i2] * full) / t : 0);
    out[i1] = full - out[i2];
  }
  return out;
}

// The normalisation divides through multiplies for sums below 2048: every
// sum from 0 to 3000 gives the division's weights, in both sample types and
// with the second-exposure share on and off.
TEST(HdrWeights, NormalizationEqualsTheDivisionsForEverySum) {
  Flow f;
  CMultiExposureHDRProcessFlow base;
  fixtures::Rng rng(5);
  for (int max2 : {0, 1})
    for (int full : {128, 255}) {
      f.bMax2ExpWeightEnable = base.bMax2ExpWeightEnable = max2;
      f.m_nMaxWeight = base.m_nMaxWeight = full;
      f.nDominateWTh = base.nDominateWTh = 80;
      for (int sum = 0; sum <= 3000; ++sum) {
        const int n = sum % 7 == 0 ? 8 : 3;
        int w[8] = {};
        int left = sum;
        // Random cuts take from what is left and the last entry gets the remainder, so the row
        // adds up to exactly sum whatever the generator returns.
        for (int i = 0; i + 1 < n; ++i) {
          w[i] = rng.Int(0, left);
          left -= w[i];
        }
        w[n - 1] = left;
        unsigned char out8[8];
        short out16[8];
        f.BuildWeight(w, out8, n, 1);
        base.BuildWeight(w, out16, n, 1);
        const std::vector<int> want8 = NormalizedByHand<unsigned char>(f, w, n);
        const std::vector<int> want16 = NormalizedByHand<short>(base, w, n);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(out8[i], (unsigned char)want8[i]) << sum << " " << i;
          ASSERT_EQ(out16[i], short(want16[i])) << sum << " " << i;
        }
      }
    }
}

std::vector<CBGRImage> Exposures(int w, int h, int n, uint64_t seed) {
  std::vector<CBGRImage> e(n);
  fixtures::Rng rng(seed);
  for (int k = 0; k < n; ++k) {
    EXPECT_TRUE(e[k].Create(w, h));
    for (int i = 0; i < w * h * 3; ++i) e[k].m_pData[i] = (unsigned char)(rng.Next() >> 56);
  }
  return e;
}

std::vector<unsigned char> Bytes(const CImageDataArray<unsigned char>& l) {
  return std::vector<unsigned char>(l.m_pData, l.m_pData + size_t(l.m_nWidth) * l.m_nHeight * l.m_nChannels);
}

TEST(HdrWeights, PyramidLevelsOfOddAndNarrowImages) {
  Flow f;
  std::vector<CBGRImage> e = Exposures(125, 75, 3, 7);
  Pyramid p;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.BuildWeight(e.data(), p, 3, 1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p[1].m_nWidth, 63);
  EXPECT_EQ(p[1].m_nHeight, 38);
  EXPECT_EQ(p[1].m_nChannels, 3);
  EXPECT_NE(out.find("Build Weight Pyramid: Level1 size=[63x38]\n"), std::string::npos);
  EXPECT_EQ(f.m_nWeightLevels, 7);  // 125, 63, 32, 16, 8, 4, 2
  EXPECT_NE(out.find("Total Levels=7\n"), std::string::npos);
  // Every normalised pixel sums to 128 here (no pixel is left with R above 85
  // after the two strongest are kept).
  for (int i = 0; i < 125 * 75; ++i)
    EXPECT_EQ(p[0].m_pData[3 * i] + p[0].m_pData[3 * i + 1] + p[0].m_pData[3 * i + 2], 128);

  // Width 2 ends the pyramid at once even though the height of 9 could be halved. The same flow
  // and pyramid are used again, so the count must fall from 7 to 1.
  std::vector<CBGRImage> narrow = Exposures(2, 9, 3, 8);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.BuildWeight(narrow.data(), p, 3, 1));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Total Levels=1\n"), std::string::npos);
  EXPECT_EQ(f.m_nWeightLevels, 1);
}

TEST(HdrWeights, BadCountsAreRefused) {
  Flow f;
  std::vector<CBGRImage> e = Exposures(16, 8, 3, 9);
  Pyramid p;
  // A successful build of 16-pixel-wide images would give 4 levels (16, 8, 4, 2), so finding 5
  // again shows that refusals leave the count alone.
  f.m_nWeightLevels = 5;
  EXPECT_FALSE(f.BuildWeight(e.data(), p, 0, 0));
  EXPECT_FALSE(f.BuildWeight(e.data(), p, 9, 1));
  EXPECT_FALSE(f.BuildWeight(e.data(), p, 3, 3));
  EXPECT_FALSE(f.BuildWeight(e.data(), p, 3, -1));
  std::vector<CBGRImage> mixed = Exposures(16, 8, 3, 9);
  ASSERT_TRUE(mixed[2].Create(8, 8));
  EXPECT_FALSE(f.BuildWeight(mixed.data(), p, 3, 1));
  EXPECT_EQ(p[0].m_pData, nullptr);
  EXPECT_EQ(f.m_nWeightLevels, 5);
}

// The one-pixel forms refuse, writing nothing, what their arrays cannot
// hold: counts outside 1..8, missing buffers, and raw weights with no
// largest one to give the remainder to (negative, wrapping negative in a
// short, or summing past an int), which once wrote before the pixel.
TEST(HdrWeights, OnePixelFormsRefuseWhatTheyCannotHold) {
  Flow f;
  CMultiExposureHDRProcessFlow base;
  f.nDominateWTh = base.nDominateWTh = 255;
  // byte_ok and short_ok differ where narrowing changes the sign: 40000 is 64 in a byte but 40000
  // - 65536 = -25536 in a short. The largest int plus 1 is out of range for an int sum, so both
  // forms refuse it.
  struct Case {
    std::vector<int> w;
    int n;
    bool byte_ok, short_ok;
  } cases[] = {
      {{10, 20, 30}, 3, true, true},
      {{300, 20, 30}, 3, true, true},  // the byte form takes 300 as it holds it
      {{10, 20, 30}, 0, false, false},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, false, false},
      {{-5, -7, -9}, 3, false, false},
      {{-1, 50, 60}, 3, false, false},
      {{40000, 40000, 40000}, 3, true, false},  // wraps negative in a short
      {{std::numeric_limits<int>::max(), 1, 0}, 3, false, false},
  };
  for (const Case& c : cases) {
    // Nine slots, one more than the largest accepted count, so that a write for the count of 9
    // would land inside the array and show up as a changed marker.
    unsigned char out8[9];
    short out16[9];
    std::fill(out8, out8 + 9, 0xAB);
    std::fill(out16, out16 + 9, short(0x5A5A));
    std::vector<int> w = c.w;
    EXPECT_EQ(f.BuildWeight(w.data(), out8, c.n, 0), c.byte_ok) << c.w[0] << " n " << c.n;
    EXPECT_EQ(base.BuildWeight(w.data(), out16, c.n, 0), c.short_ok) << c.w[0] << " n " << c.n;
    if (!c.byte_ok) {
      EXPECT_TRUE(std::all_of(out8, out8 + 9, [](unsigned char v) { return v == 0xAB; }));
    }
    if (!c.short_ok) {
      EXPECT_TRUE(std::all_of(out16, out16 + 9, [](short v) { return v == 0x5A5A; }));
    }
  }
  int w[3] = {10, 20, 30};
  unsigned char out8[3];
  short out16[3];
  EXPECT_FALSE(f.BuildWeight(nullptr, out8, 3, 0));
  EXPECT_FALSE(f.BuildWeight(w, static_cast<unsigned char*>(nullptr), 3, 0));
  EXPECT_FALSE(base.BuildWeight(w, static_cast<short*>(nullptr), 3, 0));
  int brightness[9] = {100, 120, 140, 100, 100, 100, 100, 100, 100};
  EXPECT_TRUE(f.BuildWeight_D(brightness, out8, 3, 1));
  EXPECT_FALSE(f.BuildWeight_D(brightness, out8, 9, 1));
  EXPECT_FALSE(base.BuildWeight_D(brightness, out16, 0, 0));
  EXPECT_FALSE(base.BuildWeight_D(nullptr, out16, 3, 0));
}

TEST(HdrWeights, EightExposuresGetOneTableRowEach) {
  Flow f;
  f.bConstantBrightnessTargetEnable = 0;
  std::vector<CBGRImage> e = Exposures(24, 12, 8, 10);
  Pyramid p;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.BuildWeight(e.data(), p, 8, 4));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(p[0].m_nChannels, 8);
  // Pixel (5, 5) by hand from the smoothed exposures.
  int raw[8];
  // Exposure k's raw weight is entry k of the row built with every brightness set to k's own
  // largest channel; the other seven entries of that row are dropped.
  for (int k = 0; k < 8; ++k) {
    CBGRImage s;
    ASSERT_TRUE(f.SmoothYUVImage(&e[k], &s, true));
    const unsigned char* px = s.m_pData + (5 * 24 + 5) * 3;
    const int m = std::max(px[0], std::max(px[1], px[2]));
    int b[8];
    for (int i = 0; i < 8; ++i) b[i] = m;
    unsigned char row[8];
    f.BuildWeight_D(b, row, 8, 4);
    raw[k] = row[k];
  }
  unsigned char expect[8];
  f.BuildWeight(raw, expect, 8, 4);
  // Weights are interleaved by exposure: pixel (5, 5) of a 24-wide image is pixel 125, so its
  // eight bytes start at 1000, while its colour samples start at 375.
  EXPECT_EQ(0, std::memcmp(expect, p[0].m_pData + (5 * 24 + 5) * 8, 8));
}

// Level 0 of three exposures by their largest channel (the render's keys,
// whose map takes an unrolled path) at every pixel against the table weights
// normalised step by step, under the keys that pick the normalisation's
// branches.
TEST(HdrWeights, ThreeExposureMapEqualsTheStepsAtEveryPixel) {
  struct Keys {
    int normalize, max2, dominate;
  };
  // With full at 128 the largest of three shares is at least 43 for a non-zero sum, so the
  // threshold 40 sends those pixels to winner-takes-all, while 255 can never be exceeded. The
  // second row returns raw weights, and the third keeps all three shares unless one passes 80.
  const Keys table[] = {{1, 1, 80}, {0, 1, 80}, {1, 0, 80}, {1, 1, 255}, {1, 0, 40}};
  for (const Keys& k : table) {
    Flow f;
    f.bNormalizeWeightEnable = k.normalize;
    f.bMax2ExpWeightEnable = k.max2;
    f.nDominateWTh = k.dominate;
    ASSERT_EQ(f.nFusionWeightSelect, 1);
    const int w = 37, h = 11;
    std::vector<CBGRImage> e = Exposures(w, h, 3, 21);
    Pyramid p;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.BuildWeight(e.data(), p, 3, 1));
    testing::internal::GetCapturedStdout();
    CBGRImage s[3];
    for (int x = 0; x < 3; ++x) ASSERT_TRUE(f.SmoothYUVImage(&e[x], &s[x], true));
    for (int i = 0; i < w * h; ++i) {
      int raw[3];
      for (int x = 0; x < 3; ++x) {
        const unsigned char* px = s[x].m_pData + i * 3;
        int b[3];
        b[0] = b[1] = b[2] = std::max(px[0], std::max(px[1], px[2]));
        unsigned char row[3];
        f.BuildWeight_D(b, row, 3, 1);
        raw[x] = row[x];
      }
      const std::vector<int> want = NormalizedByHand<unsigned char>(f, raw, 3);
      for (int x = 0; x < 3; ++x)
        ASSERT_EQ(p[0].m_pData[i * 3 + x], (unsigned char)want[x]) << i << " " << x << " " << k.dominate;
    }
  }
}

TEST(HdrWeights, ResultsDoNotDependOnTheTeamOrTheSampleType) {
  fixtures::BracketOptions o;
  o.width = 198;
  o.height = 131;
  fixtures::Bracket b = fixtures::MakeBracket(o);
  std::vector<CBGRImage> e(3);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(e[k].Create(b.width, b.height));
    std::memcpy(e[k].m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
  }
  for (int mode = 0; mode < 3; ++mode) {
    Flow f;
    f.nFusionWeightSelect = mode;
    std::vector<std::vector<unsigned char>> first;
    for (int threads : {1, 2, 4, omp_get_num_procs()}) {
      fuse::ScopedTeamSize team(threads);
      Pyramid p;
      testing::internal::CaptureStdout();
      ASSERT_TRUE(f.BuildWeight(e.data(), p, 3, 1));
      testing::internal::GetCapturedStdout();
      std::vector<std::vector<unsigned char>> levels;
      for (int l = 0; l < f.m_nWeightLevels; ++l) levels.push_back(Bytes(p[l]));
      if (first.empty()) {
        first = levels;
        // The 16-bit build gives the same level 0.
        ShortPyramid s;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(static_cast<CMultiExposureHDRProcessFlow&>(f).BuildWeight(e.data(), s, 3, 1));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(s[0].m_nMaxLevel, 128);
        ASSERT_EQ(s[0].m_nChannels, 3);
        for (size_t i = 0; i < levels[0].size(); ++i) ASSERT_EQ(s[0].m_pData[i], levels[0][i]) << i;
      } else {
        EXPECT_EQ(levels, first) << "mode " << mode << " threads " << threads;
      }
    }
  }
}

TEST(HdrWeights, ThreadFormEqualsTheSynchronousBuildInAnyOrder) {
  std::vector<CBGRImage> e = Exposures(96, 64, 3, 11);
  Flow f;
  Pyramid sync;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.BuildWeight(e.data(), sync, 3, 1));
  testing::internal::GetCapturedStdout();
  const int levels = f.m_nWeightLevels;
  for (const std::vector<int>& order : {std::vector<int>{2, 0, 1}, std::vector<int>{1, 2, 0}}) {
    // Cleared before the thread starts, otherwise values left by an earlier build could pass for
    // exposures that are ready.
    for (auto& r : indexReadyOpt) r.store(0);
    f.m_nWeightLevels = 0;
    Pyramid p;
    testing::internal::CaptureStdout();
    // The thread receives plain pointers to f, the exposures and p, so all three must stay alive
    // until join.
    std::thread t(BuildWeightThreadOpt, &f, e.data(), p, 3, 1);
    for (int k : order) {
      // The pause spaces the signals out so the thread can meet a partly ready stack; the pixels
      // themselves are complete before it starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
      indexReadyOpt[k].store(1, std::memory_order_release);
    }
    t.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("BuildWeight First Done"), std::string::npos);
    EXPECT_NE(out.find("Total Levels="), std::string::npos);
    ASSERT_EQ(f.m_nWeightLevels, levels);
    for (int l = 0; l < levels; ++l) EXPECT_EQ(Bytes(p[l]), Bytes(sync[l])) << l;
    // The three flags in use end at -1, marking them as taken, and the slots beyond them keep 0.
    // The pointer difference gives the slot index.
    for (auto& r : indexReadyOpt) EXPECT_EQ(r.load(), &r - indexReadyOpt < 3 ? -1 : 0);
  }
}

TEST(HdrWeights, ExitFlagBeforeAnyExposureEndsTheThreadQuietly) {
  std::vector<CBGRImage> e = Exposures(32, 16, 3, 12);
  Flow f;
  f.m_nWeightLevels = 4;
  for (auto& r : indexReadyOpt) r.store(-1);
  Pyramid p;
  forceThreadExitOpt.store(true, std::memory_order_release);
  testing::internal::CaptureStdout();
  // Called directly on the test's thread: it has to return by itself, clear the exit flag and
  // leave the level count and pyramid as they were.
  BuildWeightThreadOpt(&f, e.data(), p, 3, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Level"), std::string::npos);
  EXPECT_FALSE(forceThreadExitOpt.load());
  EXPECT_EQ(f.m_nWeightLevels, 4);
  EXPECT_EQ(p[0].m_pData, nullptr);

  // The 16-bit thread form on its own flags.
  CMultiExposureHDRProcessFlow base;
  ShortPyramid s;
  // Every exposure is marked ready beforehand, so the call can finish without another thread to
  // signal it.
  for (auto& r : indexReady) r.store(1);
  testing::internal::CaptureStdout();
  BuildWeightThread(&base, e.data(), s, 3, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(base.m_nWeightLevels, 5);  // 32, 16, 8, 4, 2
  EXPECT_EQ(indexReady[2].load(), -1);
}

}  // namespace

namespace {

// Only the 16-bit forms dump weights: the synchronous one its initial map
// and every level it makes, the thread form its initial map alone.
TEST(HdrWeights, DebugDumpsOfTheSixteenBitForms) {
  std::vector<CBGRImage> e = Exposures(40, 24, 3, 11);
  auto names = [] {
    std::vector<std::string> v = hdrtest::DumpScratch::Files("WeightDump");
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> init = {"WeightInit_0.bmp", "WeightInit_1.bmp", "WeightInit_2.bmp"};
  {
    hdrtest::DumpScratch scratch({"WeightDump"});
    Flow f;
    f.bDebugDumpEnable = 1;
    Pyramid p;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.BuildWeight(e.data(), p, 3, 1));
    CMultiExposureHDRProcessFlow& base = f;
    base.bDebugDumpEnable = 1;
    ShortPyramid s;
    EXPECT_TRUE(names().empty());
    ASSERT_TRUE(base.BuildWeight(e.data(), s, 3, 1));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(base.m_nWeightLevels, 6);  // 40, 20, 10, 5, 3, 2
    std::vector<std::string> expect = init;
    // Level 0 has no Weight_ file of its own, so the loop starts at 1: 3 initial files plus 5
    // levels of 3 make 18.
    for (int l = 1; l < 6; ++l)
      for (int c = 0; c < 3; ++c) expect.push_back("Weight_" + std::to_string(c) + "_lvl" + std::to_string(l) + ".bmp");
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(names(), expect);
    // The initial map at the exposures' size.
    CGrayImage g;
    char path[] = "WeightDump/WeightInit_1.bmp";
    ASSERT_TRUE(g.LoadBitmapFile(path));
    ASSERT_EQ(g.m_nWidth, 40);
    ASSERT_EQ(g.m_nHeight, 24);
  }
  {
    hdrtest::DumpScratch scratch({"WeightDump"});
    CMultiExposureHDRProcessFlow base;
    base.bDebugDumpEnable = 1;
    ShortPyramid s;
    for (auto& r : indexReady) r.store(1);
    testing::internal::CaptureStdout();
    BuildWeightThread(&base, e.data(), s, 3, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(base.m_nWeightLevels, 6);
    EXPECT_EQ(names(), init);
  }
}

}  // namespace
