// Grouped fusion of the main image with the group images: the serial
// drivers against a per-pixel reference written from the definitions, the
// row rules in exact cases, refusals, and the parallel level-0 driver of the
// optimised filter against the serial one at several team sizes.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_test_util.h"
#include "fixtures/noisy_levels.h"

namespace {

using nlm_test::M;
using nlm_test::Samples;

// Main image, group images, high bands (main first), weight state, map.
struct Group {
  int w = 0, h = 0, n = 0;
  std::vector<CMultiChannelImage> y, hb;  // index 0: main
  CImageDataArray<unsigned char> weights;
  CGrayImage map;
};

void MakeGroup(Group& g, int w, int h, int n, int quantum, uint64_t seed, int mapRows = -1) {
  g.w = w;
  g.h = h;
  g.n = n;
  fixtures::Scene scene(seed);
  const auto burst = fixtures::RenderNoisyBurst(scene, w, h, 1, n, 1, 6.0, 1.5, seed + 1);
  g.y.resize(n);
  g.hb.resize(n);
  for (int k = 0; k < n; ++k) {
    ASSERT_TRUE(g.y[k].SetSize(w, h, 1));
    for (size_t i = 0; i < burst[k].samples.size(); ++i)
      g.y[k].m_pData[i] = (short)(std::max<int>(burst[k].samples[i], 0) / quantum * quantum);
    g.y[k].m_nMaxLevel = 511;
    const auto b = fixtures::RenderHighBands(scene, w, h, 8.0, seed + 10 + k);
    ASSERT_TRUE(g.hb[k].SetSize(w, h, 3));
    std::copy(b.samples.begin(), b.samples.end(), g.hb[k].m_pData);
  }
  nlm_test::FillRandom(g.map, w, mapRows < 0 ? h : mapRows, 1, (uint32_t)seed + 3, 16, 128);
}

CNLMDNSFilter7x7 Settings(int fw, int fh, bool radial, bool pre) {
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, fw, fh);
  f.bRadiusGainEnable = radial ? 1 : 0;
  f.nGroupMinNoiseCoef = 40;
  f.bPreImageWeightEnable = pre;
  f.nGroupPreWeight[0] = 100;
  f.nGroupPreWeight[1] = 128;
  f.nGroupPreWeight[2] = 60;
  return f;
}

// The grouped fusion per pixel from the definitions: 9x9 weighted sums of
// the shifted squared differences with explicit mirror indices (rows and
// columns reflected without repeating the edge), the pixel's noise level,
// the weight step, the weighted means and the remaining noise. Rows in
// order; the map is rewritten in place, a shorter map reusing its last row.
void RefGroup(CNLMDNSFilter7x7& f, Group& g, int threshold, int blend, int shift, bool bands) {
  const int W = g.w, H = g.h, n = g.n, m = n - 1;
  std::vector<std::vector<short>> Y(n), B(n);
  for (int k = 0; k < n; ++k) {
    Y[k] = Samples(g.y[k]);
    B[k] = Samples(g.hb[k]);
  }
  const int mapRows = g.map.m_nHeight;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::vector<unsigned short> F(m);
      for (int k = 1; k < n; ++k) {
        uint64_t s = 0;
        for (int i = -4; i <= 4; ++i)
          for (int j = -4; j <= 4; ++j) {
            const size_t p = (size_t)M(y + i, H) * W + M(x + j, W);
            const int64_t d = (int64_t)Y[k][p] - Y[0][p];
            const uint64_t v = std::min<uint64_t>((uint64_t)(d * d) >> shift, 65535);
            s += v * (std::abs(i) == 4 ? 1 : 2) * (std::abs(j) == 4 ? 1 : 2);
          }
        F[k - 1] = (unsigned short)(s >> 8);
      }
      const size_t p = (size_t)y * W + x;
      unsigned char& fm = g.map.m_pData[(size_t)std::min(y, mapRows - 1) * W + x];
      const int fv = fm;
      const int luma = std::min(std::max(Y[0][p] >> shift, 0), 255);
      const int i = luma >> 5, r = luma & 31;
      const int c =
          (f.nCurveGainList[i] * (32 - r) + f.nCurveGainList[std::min(i + 1, 8)] * r) >> 5;
      int t = (threshold * c + 64) >> 7;
      if (f.bRadiusGainEnable == 1)
        t = (t * nlm_test::RadialRef(f, x << shift, y << shift) + 64) >> 7;
      const int a = (t * (fv + f.nGroupMinNoiseCoef)) >> 6;
      unsigned char* w = g.weights.m_pData + p * m;
      if (a <= 0)
        std::fill(w, w + m, 0);
      else
        f.Diff2FusionWeight(F.data(), w, m, a, blend);
      int64_t S = 128, Q = 0, sy = 128 * (int64_t)Y[0][p], sb[3];
      for (int b = 0; b < 3; ++b) sb[b] = 128 * (int64_t)B[0][p * 3 + b];
      for (int k = 1; k < n; ++k) {
        int64_t wk = w[k - 1];
        if (f.bPreImageWeightEnable) wk = (f.nGroupPreWeight[k - 1] * wk + 64) >> 7;
        S += wk;
        Q += wk * wk;
        sy += wk * Y[k][p];
        for (int b = 0; b < 3; ++b) sb[b] += wk * B[k][p * 3 + b];
      }
      g.y[0].m_pData[p] = (short)(sy / S);
      if (bands)
        for (int b = 0; b < 3; ++b) g.hb[0].m_pData[p * 3 + b] = (short)(sb[b] / S);
      fm = (unsigned char)((16384 * (int64_t)fv + f.nGroupMinNoiseCoef * Q) / (S * S));
    }
}

bool RunGroup(CNLMDNSFilter7x7& f, Group& g, int threshold, int blend, int shift, bool bands) {
  if (bands)
    return f.GroupFusionYH3Image(&g.y[0], &g.hb[0], g.y.data() + 1, g.hb.data() + 1, &g.weights,
                                 &g.map, threshold, blend, g.n);
  return f.GroupFusionYImage(&g.y[0], g.y.data() + 1, &g.weights, &g.map, threshold, blend, g.n,
                             shift);
}

void ExpectSameGroup(Group& a, Group& b, const std::string& what) {
  EXPECT_EQ(Samples(a.y[0]), Samples(b.y[0])) << what;
  EXPECT_EQ(Samples(a.hb[0]), Samples(b.hb[0])) << what;
  EXPECT_EQ(Samples(a.weights), Samples(b.weights)) << what;
  EXPECT_EQ(Samples(a.map), Samples(b.map)) << what;
}

TEST(NlmGroupFusion, DriversEqualThePerPixelReference) {
  struct Case {
    int w, h, n, shift;
    bool bands, radial, pre, keepState;
    int mapRows;
  };
  const Case cases[] = {
      {5, 8, 2, 2, false, false, false, false, 8},  {7, 9, 3, 3, false, true, true, true, 9},
      {12, 10, 16, 4, false, true, false, true, 3}, {5, 8, 4, 1, true, true, true, false, 8},
      {9, 13, 3, 1, true, false, true, true, 13},   {11, 8, 2, 1, true, true, false, true, 1},
  };
  for (const Case& k : cases) {
    const std::string what = std::to_string(k.w) + "x" + std::to_string(k.h) + " n" +
                             std::to_string(k.n) + (k.bands ? " bands" : "");
    Group ref, got;
    MakeGroup(ref, k.w, k.h, k.n, 1, 50 + k.w * k.h, k.mapRows);
    MakeGroup(got, k.w, k.h, k.n, 1, 50 + k.w * k.h, k.mapRows);
    const int shift = k.bands ? 1 : k.shift;
    int blend = 12;
    if (k.keepState) {
      nlm_test::FillRandom(ref.weights, k.w, k.h, k.n - 1, 9, 0, 128);
      nlm_test::FillRandom(got.weights, k.w, k.h, k.n - 1, 9, 0, 128);
    } else {
      blend = 0;  // a re-created state is blended with 0
      ASSERT_TRUE(ref.weights.SetSize(k.w, k.h, k.n - 1));
      std::fill(ref.weights.m_pData, ref.weights.m_pData + k.w * k.h * (k.n - 1), 0);
    }
    CNLMDNSFilter7x7 f = Settings(k.w << shift, k.h << shift, k.radial, k.pre);
    CNLMDNSFilter7x7 g = f;
    RefGroup(f, ref, 60, blend, shift, k.bands);
    ASSERT_TRUE(RunGroup(g, got, 60, 12, shift, k.bands)) << what;
    EXPECT_EQ(g.nMaxLevel, 511);
    ExpectSameGroup(got, ref, what);
    for (int i = 1; i < k.n; ++i) EXPECT_EQ(Samples(got.y[i]), Samples(ref.y[i])) << what;
  }
}

TEST(NlmGroupFusion, RowRulesInExactCases) {
  const int w = 6, h = 8;
  for (bool bands : {false, true}) {
    const char* form = bands ? "with bands" : "luma";
    // No noise allowance (threshold 0): weights 0, sample and map kept.
    {
      Group g;
      MakeGroup(g, w, h, 3, 1, 2);
      const auto y0 = Samples(g.y[0]);
      const auto m0 = Samples(g.map);
      CNLMDNSFilter7x7 f = Settings(2 * w, 2 * h, true, false);
      ASSERT_TRUE(RunGroup(f, g, 0, 0, 1, bands));
      EXPECT_EQ(Samples(g.y[0]), y0) << form;
      EXPECT_EQ(Samples(g.map), m0) << form;
      EXPECT_EQ(Samples(g.weights), std::vector<unsigned char>((size_t)w * h * 2, 0)) << form;
    }
    // Four images one level apart: the squared differences shift to 0, every
    // weight is 128; the mean truncates toward zero and the map becomes
    // (f + 3 coef) / 16.
    {
      auto oneApart = [&](Group& g) {
        MakeGroup(g, w, h, 4, 1, 3);
        for (int p = 0; p < w * h; ++p) {
          g.y[0].m_pData[p] = (short)(p - 20);
          for (int b = 0; b < 3; ++b) g.hb[0].m_pData[3 * p + b] = (short)(7 - p + b);
          for (int k = 1; k < 4; ++k) {
            g.y[k].m_pData[p] = (short)(p - 19);
            for (int b = 0; b < 3; ++b) g.hb[k].m_pData[3 * p + b] = (short)(8 - p + b);
          }
        }
      };
      Group g, big;
      oneApart(g);
      oneApart(big);
      const auto m0 = Samples(g.map);
      CNLMDNSFilter7x7 f = Settings(2 * w, 2 * h, false, false), fb = f;
      ASSERT_TRUE(RunGroup(f, g, 4000, 0, 1, bands));
      // the noise level of the largest threshold saturates instead of
      // overflowing; it allows the same weights
      ASSERT_TRUE(RunGroup(fb, big, INT32_MAX, 0, 1, bands));
      EXPECT_EQ(Samples(big.y[0]), Samples(g.y[0])) << form;
      EXPECT_EQ(Samples(big.weights), Samples(g.weights)) << form;
      // one or two images at that noise level: the reference stays positive
      for (int count : {1, 2}) {
        unsigned short d[2] = {3, 3};
        unsigned char wt[2] = {0, 0};
        f.Diff2FusionWeight(d, wt, count, INT32_MAX, 0);
        EXPECT_EQ(wt[0], 128) << count;
      }
      for (int p = 0; p < w * h; ++p) {
        ASSERT_EQ(g.y[0].m_pData[p], (4 * (p - 20) + 3) / 4) << form << " " << p;
        if (bands) {
          ASSERT_EQ(g.hb[0].m_pData[3 * p], (4 * (7 - p) + 3) / 4) << p;
        }
        ASSERT_EQ(g.map.m_pData[p], (m0[p] + 3 * 40) / 16) << form << " " << p;
      }
      EXPECT_EQ(Samples(g.weights), std::vector<unsigned char>((size_t)w * h * 3, 128)) << form;
    }
    // A kept state: stored 128, new 0 (the images far apart), blend 12 gives
    // 96; a state with another channel count is re-created and the blend
    // dropped, so the weight is the new 0.
    for (int channels : {1, 2}) {
      Group g;
      MakeGroup(g, w, h, 2, 1, 4);
      for (int p = 0; p < w * h; ++p) g.y[1].m_pData[p] = (short)(g.y[0].m_pData[p] + 200);
      ASSERT_TRUE(g.weights.SetSize(w, h, channels));
      std::fill(g.weights.m_pData, g.weights.m_pData + w * h * channels, 128);
      const auto y0 = Samples(g.y[0]);
      CNLMDNSFilter7x7 f = Settings(2 * w, 2 * h, false, false);
      ASSERT_TRUE(RunGroup(f, g, 10, 12, 1, bands));
      ASSERT_EQ(g.weights.m_nChannels, 1);
      const int wk = channels == 1 ? 96 : 0;
      for (int p = 0; p < w * h; ++p) {
        ASSERT_EQ(g.weights.m_pData[p], wk) << form;
        ASSERT_EQ(g.y[0].m_pData[p], (128 * y0[p] + wk * (y0[p] + 200)) / (128 + wk)) << form;
      }
    }
  }
}

TEST(NlmGroupFusion, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    int w, h, n;
    bool bands;
    std::function<void(Group&)> spoil;
  };
  auto none = [](Group&) {};
  const Case cases[] = {
      {"seven rows", 6, 7, 3, false, none},
      {"four columns", 4, 8, 3, true, none},
      {"one image", 6, 8, 1, false, none},
      {"seventeen images", 6, 8, 17, false, none},
      {"five images with bands", 6, 8, 5, true, none},
      {"two-channel main", 6, 8, 3, false, [](Group& g) { ASSERT_TRUE(g.y[0].SetSize(6, 8, 2)); }},
      {"narrow group", 6, 8, 3, false, [](Group& g) { ASSERT_TRUE(g.y[2].SetSize(5, 8, 1)); }},
      {"narrow map", 6, 8, 3, true, [](Group& g) { ASSERT_TRUE(g.map.Create(5, 8)); }},
      {"short main bands", 6, 8, 2, true, [](Group& g) { ASSERT_TRUE(g.hb[0].SetSize(6, 7, 3)); }},
      {"two-channel group bands", 6, 8, 3, true,
       [](Group& g) { ASSERT_TRUE(g.hb[1].SetSize(6, 8, 2)); }},
  };
  for (const Case& k : cases) {
    Group g;
    MakeGroup(g, k.w, k.h, k.n, 1, 8);
    k.spoil(g);
    ASSERT_TRUE(g.weights.SetSize(3, 3, 1));  // would be re-created
    std::fill(g.weights.m_pData, g.weights.m_pData + 9, 7);
    const auto y0 = Samples(g.y[0]), h0 = Samples(g.hb[0]);
    const auto m0 = Samples(g.map);
    for (int opt = 0; opt < (k.bands ? 2 : 1); ++opt) {
      CNLMDNSFilter7x7 base = Settings(2 * k.w, 2 * k.h, true, false);
      CNLMDNSFilter7x7Opt par;
      CNLMDNSFilter7x7& f = opt ? static_cast<CNLMDNSFilter7x7&>(par) : base;
      testing::internal::CaptureStdout();
      EXPECT_FALSE(RunGroup(f, g, 60, 0, 2, k.bands)) << k.what << (opt ? " opt" : "");
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(Samples(g.y[0]), y0) << k.what;
      EXPECT_EQ(Samples(g.hb[0]), h0) << k.what;
      EXPECT_EQ(Samples(g.map), m0) << k.what;
      EXPECT_EQ(Samples(g.weights), std::vector<unsigned char>(9, 7)) << k.what;
    }
  }
}

// The parallel level-0 driver against the serial one: exact where the 16-bit
// smoothing loses nothing (samples in steps of 8 below 360: the halved
// squares are multiples of 32), elsewhere its smoothed differences may be
// one lower, which moves a few weights.
TEST(NlmGroupFusion, ParallelDriverMatchesTheSerialOne) {
  const int procs = omp_get_num_procs();
  for (auto [w, h, n, quantum] :
       {std::tuple{5, 8, 2, 8}, {13, 11, 4, 8}, {9, 37, 3, 8}, {24, 20, 4, 1}}) {
    Group ref;
    MakeGroup(ref, w, h, n, quantum, 90 + w);
    nlm_test::FillRandom(ref.weights, w, h, n - 1, 4, 0, 128);
    CNLMDNSFilter7x7 base = Settings(2 * w, 2 * h, true, true);
    ASSERT_TRUE(RunGroup(base, ref, 60, 10, 1, true));
    for (int threads : {1, 2, 4, procs}) {
      fuse::ScopedTeamSize team(threads);
      Group got;
      MakeGroup(got, w, h, n, quantum, 90 + w);
      nlm_test::FillRandom(got.weights, w, h, n - 1, 4, 0, 128);
      CNLMDNSFilter7x7Opt opt;
      static_cast<CNLMDNSFilter7x7&>(opt) = Settings(2 * w, 2 * h, true, true);
      testing::internal::CaptureStdout();
      ASSERT_TRUE(RunGroup(opt, got, 60, 10, 1, true));
      testing::internal::GetCapturedStdout();
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + " threads " +
                               std::to_string(threads);
      if (quantum == 8) {
        ExpectSameGroup(got, ref, what);
        continue;
      }
      const auto a = Samples(got.weights), b = Samples(ref.weights);
      size_t differ = 0;
      for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
      EXPECT_LT(differ * 20, a.size()) << what;  // under 5% of the weights
    }
  }
}

}  // namespace
