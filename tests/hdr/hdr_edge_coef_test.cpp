/*
 * Checks the coefficients computed for one pixel when its fusion weights move from one exposure to
 * another. They are in steps of 1/128, so 128 leaves the pixel as it is. Each case runs
 * ComputeEdgeCoef with byte weights and, through the base class, with 16-bit weights, and both
 * must match the same list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Flow = CMultiExposureHDRProcessFlowOpt;

struct CoefCase {
  const char* what;
  std::vector<short> oldW;
  std::vector<int> newW;
  std::vector<int> luma;  // grey pixel of each exposure
  int maxGain;
  std::vector<short> expect;  // -1: not written
};

TEST(HdrEdgeCoef, CasesOnBothWeightTypes) {
  // On the extended curve lin(200) = 132, encoded back at twice that: 252;
  // lin(50) = 14, at four times: 129.
  const int e200 = 252 * 128 / 200 - 128;  // 33
  const int e50 = 129 * 128 / 50 - 128;    // 202
  // In the second case half of each excess is added: 128 + 512 * 202 / 1024 = 229 is cut to the
  // cap of 160, while 128 + 512 * 33 / 1024 gives 144 and stays.
  const CoefCase cases[] = {
      {"weight moved to brighter exposures", {64, 64, 0}, {0, 64, 64}, {50, 200, 250}, 160, {-1, -1, -1}},
      {"from exposure 2 to exposure 0", {0, 64, 64}, {64, 64, 0}, {50, 200, 250}, 160,
       {short(std::min(160, 128 + 512 * e50 / 1024)), short(128 + 512 * e200 / 1024), -1}},
      {"gain capped at 128", {0, 64, 64}, {64, 64, 0}, {50, 200, 250}, 128, {128, 128, -1}},
      {"dark pixel divides by 1", {0, 0, 128}, {128, 0, 0}, {0, 0, 0}, 160, {128, 128, -1}},
      {"old weights all zero", {0, 0, 0}, {128, 0, 0}, {50, 200, 250}, 160, {-1, -1, -1}},
      {"prediction below the pixel", {0, 128}, {128, 0}, {255, 255}, 160, {128, -1}},
  };
  Flow f;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) f.nRatioMatrix[i][j] = j <= i ? 16 : 16 << (j - i);
  for (const CoefCase& c : cases) {
    const int n = int(c.oldW.size());
    f.nMaxCompensateGain = c.maxGain;
    std::vector<unsigned char> px(size_t(n) * 3);
    std::vector<unsigned char*> rows(n);
    for (int e = 0; e < n; ++e) {
      px[e * 3] = px[e * 3 + 1] = px[e * 3 + 2] = (unsigned char)c.luma[e];
      // The row pointers point into px, so it is sized once beforehand and must not grow after
      // this.
      rows[e] = &px[e * 3];
    }
    // Both outputs start at -1, which a written coefficient in these cases never equals, so
    // untouched entries can be told apart.
    std::vector<short> old = c.oldW, coef(n, -1), coef16(n, -1);
    std::vector<unsigned char> nw(c.newW.begin(), c.newW.end());
    std::vector<short> nw16(c.newW.begin(), c.newW.end());
    f.ComputeEdgeCoef(coef.data(), old.data(), nw.data(), rows.data(), n);
    static_cast<CMultiExposureHDRProcessFlow&>(f).ComputeEdgeCoef(coef16.data(), old.data(), nw16.data(),
                                                                   rows.data(), n);
    EXPECT_EQ(coef, c.expect) << c.what;
    EXPECT_EQ(coef16, c.expect) << c.what;
  }
}

}  // namespace
