// Night-engine-like settings of the non-local-means filter for tests and
// benchmarks, and the radial gain written out from its definition.
#pragma once

#include <cstring>

#include "denoise/nlm/nlm_filter.h"

namespace nlm_settings {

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

// Radial gain (Q7) at a full-resolution position, from the three segments.
inline int RadialRef(const CNLMDNSFilter7x7& f, int col, int row) {
  const int r = ((col - f.nCenterX) * (col - f.nCenterX) + (row - f.nCenterY) * (row - f.nCenterY)) >>
                f.nR2Shift;
  auto q = [](int v) { return (v + 512) >> 10; };
  const int t0 = f.nRadiusT[0], t1 = f.nRadiusT[1];
  const int* s = f.nRadiusGainSlope;
  if (r < t0) return 128 + q(r * s[0]);
  if (r < t1) return 128 + q(t0 * s[0]) + q((r - t0) * s[1]);
  return 128 + q(t0 * s[0]) + q((t1 - t0) * s[1]) + q((r - t1) * s[2]);
}

}  // namespace nlm_settings
