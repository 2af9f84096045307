#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "tests/fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Flow = CMultiExposureHDRProcessFlowOpt;

int Lin(Flow& f, int v) { return Flow::QuickFind(f.m_nGammaLevelList, f.m_nLinearLevelList, 34, v); }
int Enc(Flow& f, int v) { return Flow::QuickFind(f.m_nLinearLevelList, f.m_nGammaLevelList, 34, v); }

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

TEST(HdrRelinearize, AllWeightOnOneExposure) {
  Flow f;
  std::vector<CBGRImage> e = Exposures(9, 4, 3, 1);
  std::vector<std::vector<unsigned char>> before;
  for (auto& x : e) before.emplace_back(x.m_pData, x.m_pData + 9 * 4 * 3);
  CImageDataArray<unsigned char> w;
  Weights(&w, 9, 4, 3, {0, 128, 0});
  f.InverseImage(&w, e.data(), f.nRatio, 3);
  for (int i = 0; i < 9 * 4 * 3; ++i) {
    const int lin = Lin(f, before[1][i]);
    ASSERT_EQ(e[1].m_pData[i], Enc(f, lin)) << i;
    ASSERT_EQ(e[0].m_pData[i], Enc(f, lin / 2)) << i;
    ASSERT_EQ(e[2].m_pData[i], Enc(f, lin * 2)) << i;
  }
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
  const int lin = Lin(f, v);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(e[7].m_pData[i], Enc(f, lin));
    EXPECT_EQ(e[6].m_pData[i], Enc(f, lin / 16));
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

}  // namespace
