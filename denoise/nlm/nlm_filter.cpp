// The filter object: member start values and the gains shared by the kernels.
#include "denoise/nlm/nlm_filter.h"

#include <cstdint>
#include <cstring>

#include "denoise/nlm/nlm_internal.h"

// Every member starts at zero: then the radial gain is off, the pixel gain
// and the add-back shares are 0 and the noise estimate is 1, until the
// multi-frame filter writes its parameters.
CNLMDNSFilter7x7::CNLMDNSFilter7x7()
    : nMaxLevel(0), nMaxYNoise(0), nAlpha(0), nUVNoiseInv{0, 0}, nUVNoise{0, 0}, nAddBackY(0),
      nAddBackUV(0), nAddBackH(0), nGhostMaxYNoise(0), nPixelGain(0), nWinYUV7{}, nWinYUV5{},
      nWinY7{}, nWinY5{}, nWinY4UV7{}, nWinY4UV5{}, nCurveGainList{}, nDirCoef{}, nDirThreCoef(0),
      bDirStrengthDamping(false), bAddBackLocalGainEnable(false), nMinNoiseCoef(0),
      nGroupMinNoiseCoef(0), bGhostNoiseOption(false), nUVWCoef(0), nGhostAddBackY(0),
      nGhostAddBackUV(0), nGhostAddBackH(0), nCenterX(0), nCenterY(0), bRadiusGainEnable(0),
      nRadiusT{}, nRadiusGainSlope{}, nR2Shift(0), bPreImageWeightEnable(false),
      nRefPreWeight{}, nGroupPreWeight{} {}

CNLMDNSFilter7x7Opt::CNLMDNSFilter7x7Opt() : nDirWeight{} {}

int CNLMDNSFilter7x7::CurveGain(int luma) const {
  luma = nlm::Clamp(luma, 0, 255);
  int k = luma >> 5, f = luma & 31;
  return ((32 - f) * nCurveGainList[k] + f * nCurveGainList[k + 1]) >> 5;
}

int CNLMDNSFilter7x7::RadialGain(int col, int row) const {
  // 64-bit intermediates: equal to the 32-bit rule wherever that fits.
  int64_t dx = (int64_t)col - nCenterX, dy = (int64_t)row - nCenterY;
  int64_t r2 = (dx * dx + dy * dy) >> (nR2Shift & 63);
  auto q = [](int64_t v) { return (v + 512) >> 10; };
  int64_t t0 = nRadiusT[0], t1 = nRadiusT[1];
  int64_t g;
  if (r2 < t0) {
    g = 128 + q(r2 * nRadiusGainSlope[0]);
  } else if (r2 < t1) {
    g = 128 + q(t0 * nRadiusGainSlope[0]) + q((r2 - t0) * nRadiusGainSlope[1]);
  } else {
    g = 128 + q(t0 * nRadiusGainSlope[0]) + q((t1 - t0) * nRadiusGainSlope[1]) +
        q((r2 - t1) * nRadiusGainSlope[2]);
  }
  return (int)g;
}
