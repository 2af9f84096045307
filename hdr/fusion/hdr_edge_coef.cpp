// Edge-compensation gains of one ghost pixel: where weight moved from the
// brighter exposures to a darker one, the darker one's detail is raised by
// how much brighter the others would have shown the pixel.
#include <climits>

#include "hdr/fusion/hdr_flow.h"

namespace {

using Flow = CMultiExposureHDRProcessFlow;

template <class NewW>
void EdgeCoef(Flow* f, short* coef, short* oldW, NewW* newW, unsigned char** px, int n) {
  // Entries of coef are written only where a gain applies, and the last exposure's entry never is,
  // so the caller must preset them (128 is a gain of 1).
  if (coef == nullptr || oldW == nullptr || newW == nullptr || px == nullptr) return;
  if (n < 2 || n > Flow::kMaxExposures) return;
  int sumOld = 0, sumNew = 0;
  for (int e = 0; e < n; ++e) {
    sumOld += oldW[e];
    sumNew += newW[e];
  }
  int nOld[Flow::kMaxExposures], nNew[Flow::kMaxExposures], y[Flow::kMaxExposures];
  for (int e = 0; e < n; ++e) {
    // Both weight sets are scaled to a total of about 1024, so they compare even when their sums
    // differ.
    nOld[e] = sumOld != 0 ? oldW[e] * 1024 / sumOld : 0;
    nNew[e] = sumNew != 0 ? int(newW[e]) * 1024 / sumNew : 0;
    const unsigned char* p = px[e];
    // The factors add up to 16, so 255 in all three samples stays 255.
    y[e] = (2 * p[0] + 9 * p[1] + 5 * p[2] + 8) >> 4;
  }
  int accOld = 0, accNew = 0;
  for (int j = n - 2; j >= 0; --j) {
    accOld += nOld[j + 1];
    accNew += nNew[j + 1];
    // Exposures above j have lost no weight in total, so j needs no compensation.
    if (accOld <= accNew) continue;
    const long long lj =
        Flow::QuickFind(f->m_nGammaLevelList, f->m_nLinearLevelListExt, Flow::kCurvePoints, y[j]);
    // Keeps the division below defined for a black pixel.
    const int dj = y[j] < 1 ? 1 : y[j];
    long long acc = 0;
    for (int k = j + 1; k < n; ++k) {
      // The product in 64 bits: large ratios pass 32.
      long long lin = (lj * f->nRatioMatrix[j][k] + 8) >> 4;
      if (lin > INT_MAX) lin = INT_MAX;
      const int pk =
          Flow::QuickFind(f->m_nLinearLevelListExt, f->m_nGammaLevelList, Flow::kCurvePoints, int(lin));
      // Relative excess in 1/128: pk = 150 against dj = 100 gives 192 - 128 = 64, half as bright
      // again.
      int ek = pk * 128 / dj - 128;
      if (ek < 0) ek = 0;
      int wk = nOld[k] - nNew[k];
      if (wk < 0) wk = 0;
      acc += (long long)wk * ek;
    }
    // The shift removes the 1024 weight scale. An excess of 64 with a lost weight of 512 adds 32,
    // giving a gain of 160.
    long long g = 128 + (acc >> 10);
    if (g > f->nMaxCompensateGain) g = f->nMaxCompensateGain;
    coef[j] = short(g);
  }
}

}  // namespace

void CMultiExposureHDRProcessFlow::ComputeEdgeCoef(short* coef, short* oldW, short* newW,
                                                   unsigned char** px, int n) {
  EdgeCoef(this, coef, oldW, newW, px, n);
}

void CMultiExposureHDRProcessFlowOpt::ComputeEdgeCoef(short* coef, short* oldW,
                                                      unsigned char* newW, unsigned char** px,
                                                      int n) {
  EdgeCoef(this, coef, oldW, newW, px, n);
}
