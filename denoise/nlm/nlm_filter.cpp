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
  return nlm::SatInt(((int64_t)(32 - f) * nCurveGainList[k] + (int64_t)f * nCurveGainList[k + 1]) >> 5);
}

int64_t CNLMDNSFilter7x7::RadialIncrease(int col, int row, bool truncate) const {
  // Knots and slopes may take any int value and the shift up to 32: the
  // segment products are formed in 128 bits and the sum saturated to 64 bits,
  // which equals the 32-bit rule wherever that fits. A shift of 32 or more
  // leaves no squared radius.
  using wide = __int128;
  const int64_t dx = (int64_t)col - nCenterX, dy = (int64_t)row - nCenterY;
  const int sh = nR2Shift < 0 ? 0 : nR2Shift;
  // The common case in 64 bits: with |dx|, |dy| < 2^31 the squares fit, and
  // with r2 < 2^31 every segment product stays below 2^63.
  if (sh < 32 && dx > -(INT64_C(1) << 31) && dx < (INT64_C(1) << 31) &&
      dy > -(INT64_C(1) << 31) && dy < (INT64_C(1) << 31)) {
    const int64_t r2 = (dx * dx + dy * dy) >> sh;
    if (r2 < (INT64_C(1) << 31)) {
      auto q = [truncate](int64_t v) { return truncate ? (v + 512) / 1024 : (v + 512) >> 10; };
      const int64_t t0 = nRadiusT[0], t1 = nRadiusT[1];
      if (r2 < t0) return q(r2 * nRadiusGainSlope[0]);
      if (r2 < t1) return q(t0 * nRadiusGainSlope[0]) + q((r2 - t0) * nRadiusGainSlope[1]);
      return q(t0 * nRadiusGainSlope[0]) + q((t1 - t0) * nRadiusGainSlope[1]) +
             q((r2 - t1) * nRadiusGainSlope[2]);
    }
  }
  const wide r2 = sh >= 32 ? 0 : ((wide)dx * dx + (wide)dy * dy) >> sh;
  // Rounded per 1024 units: an arithmetic shift, or a quotient toward zero.
  auto q = [truncate](wide v) { return truncate ? (v + 512) / 1024 : (v + 512) >> 10; };
  const wide t0 = nRadiusT[0], t1 = nRadiusT[1];
  wide g;
  if (r2 < t0)
    g = q(r2 * nRadiusGainSlope[0]);
  else if (r2 < t1)
    g = q(t0 * nRadiusGainSlope[0]) + q((r2 - t0) * nRadiusGainSlope[1]);
  else
    g = q(t0 * nRadiusGainSlope[0]) + q((t1 - t0) * nRadiusGainSlope[1]) +
        q((r2 - t1) * nRadiusGainSlope[2]);
  return g > INT64_MAX ? INT64_MAX : (g < INT64_MIN ? INT64_MIN : (int64_t)g);
}

int CNLMDNSFilter7x7::RadialGain(int col, int row) const {
  const int64_t inc = RadialIncrease(col, row, false);
  return nlm::SatInt(inc > INT64_MAX - 128 ? INT64_MAX : inc + 128);
}
