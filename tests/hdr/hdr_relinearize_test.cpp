#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "hdr/fusion/exact_divisor.h"
#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/hdr/dump_scratch.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Flow = CMultiExposureHDRProcessFlowOpt;

int Lin(Flow& f, int v) { return Flow::QuickFind(f.m_nGammaLevelList, f.m_nLinearLevelList, 34, v); }
int Enc(Flow& f, int v) { return Flow::QuickFind(f.m_nLinearLevelList, f.m_nGammaLevelList, 34, v); }

// The curve between its points in doubles: a code's linear level in 64ths
// of a level, and the code nearest to a linear level given in 64ths.
long long FineLin(Flow& f, int v) {
  const int* g = f.m_nGammaLevelList;
  const int* l = f.m_nLinearLevelList;
  int i = 0;
  while (i < 32 && v > g[i + 1]) ++i;
  return std::lround(64.0 * (l[i] + double(l[i + 1] - l[i]) * (v - g[i]) / (g[i + 1] - g[i])));
}
int FineEnc(Flow& f, long long fine) {
  if (fine >= 255 * 64) return 255;
  const int* g = f.m_nGammaLevelList;
  const int* l = f.m_nLinearLevelList;
  const double lin = fine / 64.0;
  int i = 0;
  while (i < 32 && lin > l[i + 1]) ++i;
  return int(std::lround(g[i] + double(g[i + 1] - g[i]) * (lin - l[i]) / (l[i + 1] - l[i])));
}

std::vector<CBGRImage> Exposures(int w, int h, int n, uint64_t seed) {
  std::vector<CBGRImage> e(n);
  fixtures::Rng rng(seed);
  for (int k = 0; k < n; ++k) {
    EXPECT_TRUE(e[k].Create(w, h));
    for (int i = 0; i < w * h * 3; ++i) e[k].m_pData[i] = (unsigned char)rng.Int(0, 255);
  }
  return e;
}

void Weights(CImageDataArray<unsigned char>* map, int w, int h, int n, std::vector<int> px) {
  ASSERT_TRUE(map->SetSize(w, h, n));
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < n; ++k) map->m_pData[i * n + k] = (unsigned char)px[k];
}

TEST(HdrRelinearize, CurveEndsAndLevelSixteen) {
  Flow f;
  EXPECT_EQ(Lin(f, 16), 4);
  EXPECT_EQ(Enc(f, 4), 16);
  EXPECT_EQ(Enc(f, 255), 255);
  EXPECT_EQ(Enc(f, 1023), 255);
}

// With all the weight on exposure 1 every exposure shows exposure 1's
// linear level at its own exposure, carried between the curve's points in
// fractions of a level and encoded to the nearest code: exposure 1 comes
// back as it was (whole linear levels took code 60 to 58), exposure 0 at
// half its level, exposure 2 at twice. Worked on the curve's points (code
// 56 is level 16, 76 is 24, 93 is 32, 118 is 48; 60 is 17.6, half 8.8 ->
// code 34.4, twice 35.2 -> code 98.2; 200 is 132.8, twice past 255).
TEST(HdrRelinearize, AllWeightOnOneExposure) {
  Flow f;
  struct Case {
    int code, dark, bright;
  } const cases[] = {{16, 8, 32}, {56, 32, 93}, {60, 34, 98}, {76, 44, 118}, {200, 142, 255}, {0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<CBGRImage> e = Exposures(2, 1, 3, 9);
    std::memset(e[1].m_pData, c.code, 6);
    CImageDataArray<unsigned char> w;
    Weights(&w, 2, 1, 3, {0, 128, 0});
    f.InverseImage(&w, e.data(), f.nRatio, 3);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(e[1].m_pData[i], c.code) << c.code;
      EXPECT_EQ(e[0].m_pData[i], c.dark) << c.code;
      EXPECT_EQ(e[2].m_pData[i], c.bright) << c.code;
    }
  }
  // The exposure holding the weight comes back as it was, every code.
  std::vector<CBGRImage> e = Exposures(9, 4, 3, 1);
  std::vector<unsigned char> before(e[1].m_pData, e[1].m_pData + 9 * 4 * 3);
  CImageDataArray<unsigned char> w;
  Weights(&w, 9, 4, 3, {0, 128, 0});
  f.InverseImage(&w, e.data(), f.nRatio, 3);
  EXPECT_EQ(0, std::memcmp(e[1].m_pData, before.data(), before.size()));
  // A dark exposure at 255 with all the weight saturates the others.
  for (auto& x : e) std::memset(x.m_pData, 0, 9 * 4 * 3);
  std::memset(e[0].m_pData, 255, 9 * 4 * 3);
  Weights(&w, 9, 4, 3, {128, 0, 0});
  f.InverseImage(&w, e.data(), f.nRatio, 3);
  for (int i = 0; i < 9 * 4 * 3; ++i) {
    ASSERT_EQ(e[1].m_pData[i], 255);
    ASSERT_EQ(e[2].m_pData[i], 255);
  }
}

TEST(HdrRelinearize, ZeroWeightsBadCountsAndAWiderMapLeaveExposuresAlone) {
  Flow f;
  std::vector<CBGRImage> e = Exposures(4, 2, 3, 2);
  std::vector<std::vector<unsigned char>> before;
  for (auto& x : e) before.emplace_back(x.m_pData, x.m_pData + 4 * 2 * 3);
  auto unchanged = [&]() {
    for (int k = 0; k < 3; ++k)
      if (std::memcmp(e[k].m_pData, before[k].data(), before[k].size()) != 0) return false;
    return true;
  };
  CImageDataArray<unsigned char> w;
  Weights(&w, 4, 2, 3, {0, 0, 0});
  f.InverseImage(&w, e.data(), f.nRatio, 3);
  EXPECT_TRUE(unchanged());
  Weights(&w, 4, 2, 3, {40, 40, 48});
  f.InverseImage(&w, e.data(), f.nRatio, 0);
  f.InverseImage(&w, e.data(), f.nRatio, 9);
  f.InverseImage(&w, e.data(), f.nRatio, 4);  // the map has three channels
  EXPECT_TRUE(unchanged());
  // A map two columns wider than the exposures: row 0 carries weight, row 1
  // none. Nothing of row 1 may change.
  Weights(&w, 6, 2, 3, {0, 0, 0});
  for (int x = 0; x < 6; ++x) w.m_pData[x * 3 + 1] = 128;
  f.InverseImage(&w, e.data(), f.nRatio, 3);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(0, std::memcmp(e[k].m_pData + 12, before[k].data() + 12, 12)) << k;
}

TEST(HdrRelinearize, EightExposuresOfLargeRatiosKeepTheirGains) {
  Flow f;
  std::vector<CBGRImage> e = Exposures(3, 1, 8, 3);
  const int v = 200;
  std::memset(e[7].m_pData, v, 9);
  CImageDataArray<unsigned char> w;
  Weights(&w, 3, 1, 8, {0, 0, 0, 0, 0, 0, 0, 128});
  int ratios[8];
  for (int& r : ratios) r = 256;
  f.InverseImage(&w, e.data(), ratios, 8);
  // Code 200 is linear 132.8; a sixteenth of it, 8.3, is code 32.9.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(e[7].m_pData[i], v);
    EXPECT_EQ(e[6].m_pData[i], 33);
    EXPECT_EQ(e[0].m_pData[i], 0);  // gain 2^32 / 16
  }
}

TEST(HdrRelinearize, SixteenBitFormEqualsTheOptForm) {
  Flow f;
  std::vector<CBGRImage> a = Exposures(17, 5, 3, 4), b = Exposures(17, 5, 3, 4);
  fixtures::Rng rng(5);
  CImageDataArray<unsigned char> w8;
  CMultiChannelImage w16;
  ASSERT_TRUE(w8.SetSize(17, 5, 3));
  ASSERT_TRUE(w16.SetSize(17, 5, 3));
  for (int i = 0; i < 17 * 5 * 3; ++i) w16.m_pData[i] = w8.m_pData[i] = (unsigned char)rng.Int(0, 128);
  w16.m_pData[0] = w16.m_pData[1] = w16.m_pData[2] = w8.m_pData[0] = w8.m_pData[1] = w8.m_pData[2] = 0;
  f.InverseImage(&w8, a.data(), f.nRatio, 3);
  static_cast<CMultiExposureHDRProcessFlow&>(f).InverseImage(&w16, b.data(), f.nRatio, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(0, std::memcmp(a[k].m_pData, b[k].m_pData, 17 * 5 * 3));
  // A negative sum leaves the pixel as it was in the 16-bit form.
  std::vector<CBGRImage> c = Exposures(2, 1, 3, 6), d = Exposures(2, 1, 3, 6);
  ASSERT_TRUE(w16.SetSize(2, 1, 3));
  const short neg[6] = {-50, 10, 10, 0, 0, 0};
  std::memcpy(w16.m_pData, neg, sizeof neg);
  static_cast<CMultiExposureHDRProcessFlow&>(f).InverseImage(&w16, c.data(), f.nRatio, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(0, std::memcmp(c[k].m_pData, d[k].m_pData, 6));
}

// The multiply form of a division equals the division: around multiples
// of the divisor, at the end of its exact range and past it, for negative
// dividends and for the divisors the re-linearisation meets (weight sums,
// power-of-two and other gains, the largest).
TEST(HdrRelinearize, ExactDivisorEqualsTheDivision) {
  std::mt19937_64 rng(17);
  const long long divisors[] = {1,   2,    3,     7,       16,      64,         127,
                                128, 129,  255,   765,     2040,    4096,       (1LL << 20) + 3,
                                (1LL << 32) + 1,  (1LL << 40), LLONG_MAX / 3, LLONG_MAX};
  for (long long d : divisors) {
    const fuse_hdr::ExactDivisor div(d);
    const long long end = (long long)(UINT64_MAX / (unsigned long long)d > (unsigned long long)LLONG_MAX
                                          ? LLONG_MAX
                                          : UINT64_MAX / (unsigned long long)d);
    std::vector<long long> nums = {0, 1, d - 1, d, d < LLONG_MAX ? d + 1 : 0, 2 * (d / 2) + 1, end, end - 1,
                                   LLONG_MAX, -1, -d, -d - 1, LLONG_MIN, LLONG_MIN + 1};
    for (long long q : {2LL, 3LL, 1023LL, 1024LL, 1LL << 20})
      if (d <= LLONG_MAX / (q + 1))
        for (long long e : {-1LL, 0LL, 1LL}) nums.push_back(q * d + e);
    for (int i = 0; i < 2000; ++i) {
      nums.push_back((long long)(rng() >> 1) % (end < LLONG_MAX ? end + 1 : LLONG_MAX));
      nums.push_back((long long)(rng() >> (1 + i % 60)));
    }
    for (long long num : nums) ASSERT_EQ(div.Quotient(num), num / d) << num << " / " << d;
  }
}

// Both forms against the per-pixel formula in doubles: gains that
// are not powers of two, random weights (16-bit ones past the 8-bit sums).
TEST(HdrRelinearize, BothFormsEqualTheFormulaForAnyGains) {
  Flow f;
  const int w = 23, h = 7, n = 4;
  int ratios[n - 1] = {23, 37, 50};
  long long r[n];
  r[n - 1] = 16;
  for (int k = n - 2; k >= 0; --k) r[k] = (r[k + 1] * ratios[k] + 8) / 16;
  fixtures::Rng rng(9);
  for (int form = 0; form < 2; ++form) {
    std::vector<CBGRImage> e = Exposures(w, h, n, 10 + form);
    std::vector<std::vector<unsigned char>> want;
    for (auto& x : e) want.emplace_back(x.m_pData, x.m_pData + w * h * 3);
    CImageDataArray<unsigned char> w8;
    CMultiChannelImage w16;
    ASSERT_TRUE(w8.SetSize(w, h, n));
    ASSERT_TRUE(w16.SetSize(w, h, n));
    std::vector<long long> wt(w * h * n);
    for (size_t i = 0; i < wt.size(); ++i) {
      wt[i] = form == 0 ? rng.Int(0, 255) : rng.Int(0, 4) == 0 ? rng.Int(-300, 32767) : rng.Int(0, 255);
      w8.m_pData[i] = (unsigned char)wt[i];
      w16.m_pData[i] = (short)wt[i];
    }
    for (int p = 0; p < w * h; ++p) {
      long long s[3] = {0, 0, 0}, sum = 0;
      for (int k = 0; k < n; ++k) {
        for (int c = 0; c < 3; ++c) s[c] += FineLin(f, want[k][p * 3 + c]) * r[k] * wt[p * n + k];
        sum += wt[p * n + k];
      }
      if (sum <= 0) continue;
      for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) {
          // Rounded to the nearest; a negative sum (16-bit weights) is black.
          const long long mean = s[c] < 0 ? 0 : std::llround(double(s[c]) / sum);
          want[k][p * 3 + c] = (unsigned char)FineEnc(f, std::llround(double(mean) / r[k]));
        }
    }
    if (form == 0) {
      f.InverseImage(&w8, e.data(), ratios, n);
    } else {
      static_cast<CMultiExposureHDRProcessFlow&>(f).InverseImage(&w16, e.data(), ratios, n);
    }
    for (int k = 0; k < n; ++k)
      EXPECT_EQ(0, std::memcmp(e[k].m_pData, want[k].data(), want[k].size())) << form << " " << k;
  }
}

// Rows run in parallel: every team size gives the serial pass's exposures,
// also when one exposure is shorter than the map and its last row is
// rewritten by the rows past it.
TEST(HdrRelinearize, TeamSizesEqualTheSerialPass) {
  Flow f;
  const int w = 37, h = 64;
  fixtures::Rng rng(21);
  CImageDataArray<unsigned char> map;
  ASSERT_TRUE(map.SetSize(w, h, 3));
  for (int i = 0; i < w * h * 3; ++i) map.m_pData[i] = (unsigned char)rng.Int(0, 128);
  for (int shortRows : {h, 50}) {
    std::vector<std::vector<unsigned char>> serial;
    for (int team : {1, 2, 4, 7}) {
      std::vector<CBGRImage> e = Exposures(w, h, 3, 22);
      if (shortRows < h) e[1].m_nHeight = shortRows;
      {
        fuse::ScopedTeamSize size(team);
        f.InverseImage(&map, e.data(), f.nRatio, 3);
      }
      for (int k = 0; k < 3; ++k) {
        const std::vector<unsigned char> got(e[k].m_pData, e[k].m_pData + size_t(w) * e[k].m_nHeight * 3);
        if (team == 1) serial.push_back(got);
        else EXPECT_EQ(got, serial[k]) << "team " << team << ", exposure " << k << ", rows " << shortRows;
      }
      e[1].m_nHeight = h;
    }
  }
}

}  // namespace

namespace {

TEST(HdrRelinearize, DebugDumpsBeforeAndAfter) {
  hdrtest::DumpScratch scratch({"ReLinearizeDump"});
  Flow f;
  f.bDebugDumpEnable = 1;
  std::vector<CBGRImage> e = Exposures(9, 4, 3, 2);
  CImageDataArray<unsigned char> w;
  Weights(&w, 9, 4, 3, {0, 128, 0});
  testing::internal::CaptureStdout();
  f.InverseImage(&w, e.data(), f.nRatio, 3);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> names = hdrtest::DumpScratch::Files("ReLinearizeDump");
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expect = {"Image_0.bmp",          "Image_0_ReLinear.bmp", "Image_1.bmp",
                                           "Image_1_ReLinear.bmp", "Image_2.bmp",          "Image_2_ReLinear.bmp"};
  EXPECT_EQ(names, expect);
}

}  // namespace
