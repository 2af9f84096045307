// Steps shared by the intakes of the multi-frame filter.
#include "denoise/multiframe/intake_common.h"

#include <climits>
#include <cstdio>
#include <new>

#include "denoise/nlm/nlm_internal.h"

namespace fuse_mf {

// With s = 6 and c = 20 the level is 36 * 20 / 16 = 45.
int NoiseLevel(float s, int c) {
  const float q = (s * s) * (float)c;
  const double v = (double)q / 16.0;
  if (!(v >= 1.0)) return 1;  // also NaN
  // Converting a double beyond the int range is undefined, so the limit is tested before the cast.
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

// Level 45 with coefficient 8 gives (360 + 8) >> 4 = 23. Products below 8 would round to 0, hence
// the early 1. The product is 64-bit because a level can be INT_MAX.
int SmallestLevel(int n, int m) {
  const int64_t p = (int64_t)n * m;
  if (p < 8) return 1;
  return nlm::SatInt((p + 8) >> 4);
}

namespace {

// The denoiser's radial gain profile from the corner to the centre.
void PrintRadialProfile(const CNLMDNSFilter7x7& n) {
  const int64_t cx = n.nCenterX, cy = n.nCenterY;
  const int sh = n.nR2Shift < 0 ? 0 : n.nR2Shift;
  // Negative shifts count as 0 and shifts of 32 or more give 0, so the shift stays defined for any
  // key.
  auto shifted = [sh](int64_t r) { return sh >= 32 ? (int64_t)0 : r >> sh; };
  const int64_t max = cx * cx + cy * cy;
  std::printf("MaxRadius=%d R2=%d MaxRadiusGain=%d\n", nlm::SatInt(max),
              nlm::SatInt(shifted(max)), n.RadialGain(0, 0));
  for (int i = 1; i <= 16; ++i) {
    const int x = (int)(cx * i / 16), y = (int)(cy * i / 16);
    const int64_t r2 = shifted((x - cx) * (x - cx) + (y - cy) * (y - cy));
    const int k = r2 < n.nRadiusT[0] ? 0 : (r2 < n.nRadiusT[1] ? 1 : 2);
    std::printf("%d [%4d,%4d] R2=%d Slope%d=%d RadiusGain=%d\n", i, x, y, nlm::SatInt(r2), k,
                n.nRadiusGainSlope[k], n.RadialGain(x, y));
  }
}

}  // namespace

void StartIntake(CMultiFrameYUVDNSFilter* f, int w, int h, const float* sigma) {
  CNLMDNSFilter7x7Opt& n = f->NLMFilter;
  n.bAddBackLocalGainEnable = f->bAddBackLocalGainEnable == 1;
  n.nCenterX = w / 2;
  n.nCenterY = h / 2;
  n.bRadiusGainEnable = f->bRadiusGainEnable;
  n.nR2Shift = f->nR2Shift;
  for (int k = 0; k < 2; ++k) n.nRadiusT[k] = f->nRadiusT[k];
  for (int k = 0; k < 3; ++k) n.nRadiusGainSlope[k] = f->nRadiusGainSlope[k];
  // Must follow the copies above: the profile reads the centre, shift, thresholds and slopes from
  // the denoiser.
  if (f->bRadiusGainEnable == 1) PrintRadialProfile(n);

  // Y coefficient 0 belongs to the 2D level, so pyramid level L uses entry L + 1; chroma has no 2D
  // entry and uses L.
  f->nYNoiseLevel2D = NoiseLevel(sigma[0], f->nNoiseYLevelCoef[0]);
  f->nMinYNoiseLevel2D = SmallestLevel(f->nYNoiseLevel2D, f->nMinNoiseLevelCoef[0]);
  for (int L = 0; L < CMultiFrameYUVDNSFilter::kLevels; ++L) {
    int* lv = f->nYUVNoiseLevel[L];
    lv[0] = NoiseLevel(sigma[0], f->nNoiseYLevelCoef[L + 1]);
    lv[1] = NoiseLevel(sigma[1], f->nNoiseUVLevelCoef[L]);
    lv[2] = NoiseLevel(sigma[2], f->nNoiseUVLevelCoef[L]);
    std::printf("YUVNoiseLevel%d=[%d,%d,%d]\n", L, lv[0], lv[1], lv[2]);
    f->nMinYNoiseLevel[L] = SmallestLevel(lv[0], f->nMinNoiseLevelCoef[L + 1]);
  }
  for (int k = 0; k < 9; ++k) n.nCurveGainList[k] = f->nCurveGainList[k];
  for (int k = 0; k < 3; ++k) n.nDirCoef[k] = f->nDirCoef[k];
}

bool EnsurePointBuffer(tagFeaturePoint*& points, tagFeaturePoint*& refPoints, int& refNum,
                       int maxNum) {
  // The buffer holds maxNum points per frame as the key stood when it was
  // allocated; a key raised since then gets a larger one.
  const long have = points == nullptr ? 0 : (long)(refPoints - points);
  // refPoints lies inside the same allocation, so its distance from points gives the capacity per
  // frame. It must never be freed by itself.
  if (points != nullptr && have >= maxNum) return true;
  delete[] points;
  // Cleared before allocating, so a failure leaves both pointers null. Replacing the buffer
  // discards the points of both halves.
  refPoints = nullptr;
  points = new (std::nothrow) tagFeaturePoint[2 * (size_t)(maxNum > 0 ? maxNum : 0) + 1];
  if (points == nullptr) return false;
  refPoints = points + (maxNum > 0 ? maxNum : 0);
  refNum = 0;
  return true;
}

}  // namespace fuse_mf
