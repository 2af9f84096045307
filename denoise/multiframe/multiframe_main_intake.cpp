// Intake of a burst's main frame on the full road: noise levels of every
// pyramid level, the denoiser's copies of the keys, the frame copy, the
// gray pyramid of the (pre-denoised, gamma-mapped) luma and its features.
#include <climits>
#include <cstdio>
#include <new>

#include "denoise/multiframe/multiframe_filter.h"
#include "denoise/nlm/nlm_internal.h"

namespace {

// max(1, trunc(s * s * c / 16)): the square and the product in single
// precision, the division exact; saturated to the int range.
int NoiseLevel(float s, int c) {
  const float q = (s * s) * (float)c;
  const double v = (double)q / 16.0;
  if (!(v >= 1.0)) return 1;  // also NaN
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

// Smallest level of a level n under coefficient m (sixteenths, rounded).
int SmallestLevel(int n, int m) {
  const int64_t p = (int64_t)n * m;
  if (p < 8) return 1;
  return nlm::SatInt((p + 8) >> 4);
}

// The denoiser's radial gain profile from the corner to the centre.
void PrintRadialProfile(const CNLMDNSFilter7x7& n) {
  const int64_t cx = n.nCenterX, cy = n.nCenterY;
  const int sh = n.nR2Shift < 0 ? 0 : n.nR2Shift;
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

bool CMultiFrameYUVDNSFilterOpt::AddMainImage(CYUV420Image* frame, float* sigma) {
  if (frame == nullptr || sigma == nullptr) return false;
  CNLMDNSFilter7x7Opt& n = NLMFilter;
  n.bAddBackLocalGainEnable = bAddBackLocalGainEnable == 1;
  n.nCenterX = frame->m_nWidth / 2;
  n.nCenterY = frame->m_nHeight / 2;
  n.bRadiusGainEnable = bRadiusGainEnable;
  n.nR2Shift = nR2Shift;
  for (int k = 0; k < 2; ++k) n.nRadiusT[k] = nRadiusT[k];
  for (int k = 0; k < 3; ++k) n.nRadiusGainSlope[k] = nRadiusGainSlope[k];
  if (bRadiusGainEnable == 1) PrintRadialProfile(n);

  nYNoiseLevel2D = NoiseLevel(sigma[0], nNoiseYLevelCoef[0]);
  nMinYNoiseLevel2D = SmallestLevel(nYNoiseLevel2D, nMinNoiseLevelCoef[0]);
  for (int L = 0; L < kLevels; ++L) {
    int* lv = nYUVNoiseLevel[L];
    lv[0] = NoiseLevel(sigma[0], nNoiseYLevelCoef[L + 1]);
    lv[1] = NoiseLevel(sigma[1], nNoiseUVLevelCoef[L]);
    lv[2] = NoiseLevel(sigma[2], nNoiseUVLevelCoef[L]);
    std::printf("YUVNoiseLevel%d=[%d,%d,%d]\n", L, lv[0], lv[1], lv[2]);
    nMinYNoiseLevel[L] = SmallestLevel(lv[0], nMinNoiseLevelCoef[L + 1]);
  }
  for (int k = 0; k < 9; ++k) n.nCurveGainList[k] = nCurveGainList[k];
  for (int k = 0; k < 3; ++k) n.nDirCoef[k] = nDirCoef[k];

  if (!FrameImage[0].Copy(frame)) return false;
  if (bAutoGammaEnable == 1) EstimateGamma(frame);

  CGrayImage* source = &MainPyramid[0];
  if (bPre2DEnable == 1) {
    if (!CMultiFrameYUVDNSFilter::DNSYImage2D(frame, &PreDNSYImage[0])) return false;
    if (bApplyGamma) {
      if (!ApplyGammaImage(&PreDNSYImage[0], &MainPyramid[0])) return false;
    } else {
      source = &PreDNSYImage[0];
    }
  } else {
    if (!frame->ExtractYImage(&MainPyramid[0])) return false;
    if (bApplyGamma && !ApplyGammaImage(&MainPyramid[0], &MainPyramid[0])) return false;
  }
  if (!BuildPyramid(source, MainPyramid, nOffsetInitLevel, false)) return false;

  if (bFeatureMatchEnable == 1) {
    // The buffer holds nMaxFeatureNum points per frame as the key stood when
    // it was allocated; a key raised since then gets a larger one.
    const long have = pFeaturePoints == nullptr ? 0 : (long)(pRefFeaturePoints - pFeaturePoints);
    if (have < nMaxFeatureNum) {
      delete[] pFeaturePoints;
      pRefFeaturePoints = nullptr;
      pFeaturePoints = new (std::nothrow) tagFeaturePoint[2 * (size_t)nMaxFeatureNum];
      if (pFeaturePoints == nullptr) return false;
      pRefFeaturePoints = pFeaturePoints + nMaxFeatureNum;
      nRefFeatureNum = 0;
    }
    if (!FeatureDetector.PyramidDetectPoint(MainPyramid, nFeatureDetectLevel, pFeaturePoints,
                                            nMainFeatureNum, nMaxFeatureNum))
      return false;
    std::printf("MainFeatureNum=%d\n", nMainFeatureNum);
  }

  if (bDumpDebugFile == 1) {
    // Debug output only; the intake does not depend on it.
    char pre[] = "DNSDump/Main_DNSY.bmp", plain[] = "DNSDump/Main_Y.bmp";
    char marked[] = "DNSDump/Main_Feature.bmp";
    if (bPre2DEnable == 1)
      PreDNSYImage[0].SaveBitmapFile(pre);
    else
      MainPyramid[0].SaveBitmapFile(plain);
    if (bFeatureMatchEnable == 1 && pFeaturePoints != nullptr)
      FeatureDetector.MarkFeaturePoint(marked, &MainPyramid[0], pFeaturePoints, nMainFeatureNum,
                                       4, 8);
  }
  nFrameNum = 1;
  return true;
}
