// Shared set-up of the non-local-means tests: realistic filter parameters,
// images filled from the fixtures, the mirror rule written out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "tests/fixtures/noisy_levels.h"

namespace nlm_test {

// Index -k reads k, index n - 1 + k reads n - 1 - k, then clamped.
inline int M(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
}

// Night-engine-like settings of every member the 2-D kernels read; the
// radial centre is the middle of a full-resolution frame of fw x fh.
inline void Configure(CNLMDNSFilter7x7& f, int fw, int fh) {
  const int gains[9] = {170, 160, 148, 136, 128, 118, 110, 100, 96};
  std::memcpy(f.nCurveGainList, gains, sizeof gains);
  f.nMaxLevel = 255;
  f.nMaxYNoise = 40;
  f.nAlpha = 64;
  f.nUVNoise[0] = 20;
  f.nUVNoise[1] = 30;
  f.nUVNoiseInv[0] = 0x8000 / 20;
  f.nUVNoiseInv[1] = 0x8000 / 30;
  f.nAddBackY = 3;
  f.nAddBackUV = 2;
  f.nAddBackH = 4;
  f.nGhostMaxYNoise = 70;
  f.nGhostAddBackY = 9;
  f.nGhostAddBackUV = 6;
  f.nGhostAddBackH = 8;
  f.nMinNoiseCoef = 32;
  f.nDirCoef[0] = 16;
  f.nDirCoef[1] = 8;
  f.nDirCoef[2] = 2;
  f.nDirThreCoef = 24;
  f.bDirStrengthDamping = true;
  f.bAddBackLocalGainEnable = true;
  f.nUVWCoef = 6;
  f.nCenterX = fw / 2;
  f.nCenterY = fh / 2;
  f.bRadiusGainEnable = 1;
  f.nRadiusT[0] = 60;
  f.nRadiusT[1] = 300;
  f.nRadiusGainSlope[0] = 30;
  f.nRadiusGainSlope[1] = 60;
  f.nRadiusGainSlope[2] = 90;
  f.nR2Shift = 2;
}

inline void FillRandom(CImageDataArray<unsigned char>& im, int w, int h, int c, uint32_t seed,
                       int lo = 0, int hi = 255) {
  ASSERT_TRUE(im.SetSize(w, h, c));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (size_t i = 0; i < (size_t)w * h * c; ++i) im.m_pData[i] = (unsigned char)d(rng);
}

inline void FromPacked(CBGRImage& im, const fixtures::PackedYUV8& p) {
  ASSERT_TRUE(im.Create(p.width, p.height));
  std::memcpy(im.m_pData, p.yuv.data(), p.yuv.size());
}

template <class T>
std::vector<T> Samples(const CImageDataArray<T>& im) {
  return {im.m_pData, im.m_pData + (size_t)im.m_nWidth * im.m_nHeight * im.m_nChannels};
}

}  // namespace nlm_test
