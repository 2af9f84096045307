// RANSAC homography fit of matched pairs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/registration/pyramid_match.h"
#include "tests/registration/registration_test_util.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(16ul << 20);

const fixtures::Homography kTruth = {{1.01, 0.02, 5.0, -0.015, 0.99, -3.0, 1e-5, -2e-5, 1.0}};

// `inliers` pairs that follow kTruth exactly (first -> second), then
// `outliers` pairs whose second position is moved by `lo` to `hi` pixels
// in x and in y.
std::vector<tagFeaturePointMatchPair> Pairs(int inliers, int outliers, uint64_t seed,
                                            double lo = 20, double hi = 60) {
  fixtures::Rng rng(seed);
  std::vector<tagFeaturePointMatchPair> p;
  for (int i = 0; i < inliers + outliers; ++i) {
    const double x = rng.Uniform(0, 640), y = rng.Uniform(0, 480);
    double u, v;
    kTruth.Apply(x, y, &u, &v);
    if (i >= inliers) {
      u += rng.Uniform(lo, hi) * (rng.Int(0, 1) ? 1 : -1);
      v += rng.Uniform(lo, hi) * (rng.Int(0, 1) ? 1 : -1);
    }
    p.push_back({(float)x, (float)y, (float)u, (float)v});
  }
  // Outliers spread through the list.
  for (size_t i = 0; i < p.size(); ++i) std::swap(p[i], p[rng.Int(0, (int)i)]);
  return p;
}

// Whether a call drew random numbers: compares the next rand() after it with
// the one of an untouched sequence.
struct RandProbe {
  RandProbe() {
    srand(77);
    expect = rand();
    srand(77);
  }
  bool Drew() { return rand() != expect; }
  int expect;
};

float thresholds[2] = {64.0f, 8.0f};

double MaxDeviation(const CMatrix& H, const fixtures::Homography& t) {
  double worst = 0;
  for (int y = 0; y <= 480; y += 40)
    for (int x = 0; x <= 640; x += 40) {
      const double w = H.m_pData[6] * x + H.m_pData[7] * y + H.m_pData[8];
      const double u = (H.m_pData[0] * x + H.m_pData[1] * y + H.m_pData[2]) / w;
      const double v = (H.m_pData[3] * x + H.m_pData[4] * y + H.m_pData[5]) / w;
      double tu, tv;
      t.Apply(x, y, &tu, &tv);
      worst = std::max(worst, std::max(std::fabs(u - tu), std::fabs(v - tv)));
    }
  return worst;
}

TEST(Ransac, FewPairsFailAndLeaveTheMatrix) {
  auto p = Pairs(4, 0, 1);
  CMatrix H = regtest::Matrix3({1, 2, 3, 4, 5, 6, 7, 8, 9});
  CPyramidMatch m;
  for (int n : {0, 1, 4}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.RANSAC(p.data(), n, 0, 0, H, 100, thresholds), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(H.m_pData[4], 5.0);
  }
}

TEST(Ransac, ExactPairsAreAcceptedWithoutDrawing) {
  auto p = Pairs(50, 0, 2);
  CMatrix H(3, 3);
  CPyramidMatch m;
  RandProbe probe;
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.RANSAC(p.data(), 50, 0, 0, H, 1000, thresholds), 50);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(probe.Drew());
  EXPECT_EQ(out.rfind("Init RANSAC: BestMatchNum=50 fBestE=", 0), 0u) << out;
  EXPECT_LT(MaxDeviation(H, kTruth), 0.01);
}

TEST(Ransac, AcceptanceNeedsMoreThan95PercentInliers) {
  const struct {
    int inliers, outliers;
    bool draws;
  } cases[] = {{96, 4, false}, {95, 5, true}};
  for (const auto& c : cases) {
    // Outliers near enough not to spoil the all-pairs model.
    auto p = Pairs(c.inliers, c.outliers, 3, 6, 10);
    CMatrix H(3, 3);
    CPyramidMatch m;
    RandProbe probe;
    testing::internal::CaptureStdout();
    const int n = m.RANSAC(p.data(), (int)p.size(), 0, 0, H, 200, thresholds);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe.Drew(), c.draws) << c.inliers;
    EXPECT_EQ(n, c.inliers);
    EXPECT_LT(MaxDeviation(H, kTruth), 0.01);
  }
}

TEST(Ransac, IterationsRecoverTheModelAmongOutliers) {
  auto p = Pairs(70, 30, 4);
  CMatrix H(3, 3);
  CPyramidMatch m;
  srand(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.RANSAC(p.data(), 100, 0, 0, H, 300, thresholds), 70);
  const std::string out = testing::internal::GetCapturedStdout();
#if defined(EXPOFUSE_BUILD)
  EXPECT_NE(out.find("RANSAC"), std::string::npos);
  EXPECT_EQ(out.find("RANSCA"), std::string::npos);
#else
  EXPECT_NE(out.find("RANSCA"), std::string::npos);
#endif
  EXPECT_LT(MaxDeviation(H, kTruth), 0.01);
}

TEST(Ransac, LimitZeroKeepsTheInitialRefit) {
  auto p = Pairs(70, 30, 4);
  CMatrix H(3, 3);
  CPyramidMatch m;
  RandProbe probe;
  testing::internal::CaptureStdout();
  const int n = m.RANSAC(p.data(), 100, 0, 0, H, 0, thresholds);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(probe.Drew());
  int j = -1;
  ASSERT_EQ(sscanf(out.c_str(), "Init RANSAC: BestMatchNum=%d", &j), 1);
  EXPECT_EQ(n, j);
}

TEST(Ransac, OriginShiftsBothPositions) {
  auto p = Pairs(40, 0, 6);
  CMatrix H(3, 3);
  CPyramidMatch m;
  testing::internal::CaptureStdout();
  ASSERT_EQ(m.RANSAC(p.data(), 40, 100, 50, H, 10, thresholds), 40);
  testing::internal::GetCapturedStdout();
  // H maps (x - 100, y - 50) to (u - 100, v - 50).
  const fixtures::Homography shifted =
      fixtures::Homography::Translation(-100, -50) * kTruth * fixtures::Homography::Translation(100, 50);
  EXPECT_LT(MaxDeviation(H, shifted), 0.01);
}

TEST(Ransac, RefusesMorePairsThanItsWorkingArrays) {
  auto p = Pairs(CPyramidMatch::kMaxRansacPairs + 1, 0, 7);
  CMatrix H = regtest::Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1});
  CPyramidMatch m;
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.RANSAC(p.data(), (int)p.size(), 0, 0, H, 10, thresholds), -1);
  EXPECT_EQ(m.RANSAC(p.data(), CPyramidMatch::kMaxRansacPairs, 0, 0, H, 10, thresholds),
            CPyramidMatch::kMaxRansacPairs);
  testing::internal::GetCapturedStdout();
}

}  // namespace
