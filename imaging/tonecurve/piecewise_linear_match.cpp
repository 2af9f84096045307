// Least-squares piecewise-linear fit with equally spaced knots.
#include <cmath>
#include <cstdio>
#include <new>

#include "imaging/math/matrix.h"
#include "imaging/tonecurve/curve_helpers.h"

CPieceWiseLinearMatch::CPieceWiseLinearMatch(int segments)
    : pKnotY(nullptr), fStartX(0.0), fStepX(0.0), nSegNum(0) {
  if (segments < 1) return;
  pKnotY = new (std::nothrow) double[(size_t)segments + 1]();
  if (pKnotY != nullptr) nSegNum = segments;
}

CPieceWiseLinearMatch::~CPieceWiseLinearMatch() { delete[] pKnotY; }

bool CPieceWiseLinearMatch::Match(tagSample1D* samples, int count) {
  if (pKnotY == nullptr || nSegNum <= 0 || samples == nullptr || count < 1) return false;
  const int k = nSegNum;
  const double x0 = samples[0].fX;
  const double step = (samples[count - 1].fX - x0) / k;
  // Samples that span no length (or are not finite) give no segments to fit.
  if (!(step > 0.0) || !std::isfinite(step)) return false;
  CMatrix a(count, k + 1);
  CVector y(count, VECTOR_TYPE_COLUMN);
  a.MakeZero();
  int i = 0;
  double r = x0 + step;
  for (int j = 0; j < count; ++j) {
    // The segment index stays below K even when rounding leaves the last
    // sample past the last right end.
    while (r < samples[j].fX && i < k - 1) {
      ++i;
      r += step;
    }
#if defined(EXPOFUSE_BUILD)
    const double t = (r - samples[j].fX) / step;
#else
    const double t = (1.0 / step) * (r - samples[j].fX);
#endif
    a[j][i] = t;
    a[j][i + 1] = 1.0 - t;
    y[j] = samples[j].fY;
  }
  CVector knots = a.SoluteEquation(y);
  if (knots.GetSize() != k + 1) return false;
  for (int n = 0; n <= k; ++n) {
    pKnotY[n] = knots[n];
    printf("%f\n", pKnotY[n]);
  }
  printf("\n");
  fStartX = x0;
  fStepX = step;
  return true;
}

double CPieceWiseLinearMatch::GetY(double x) {
  if (pKnotY == nullptr) return 0.0;
  if (x < fStartX || nSegNum <= 0) return pKnotY[0];
  if (!(fStepX > 0.0)) return pKnotY[0];  // not fitted yet
  double u = x - fStartX;
  int seg = 1;
  while (u > fStepX) {
    if (seg == nSegNum) return pKnotY[nSegNum];
    u -= fStepX;
    ++seg;
  }
  const double f = u / fStepX;
  return (1.0 - f) * pKnotY[seg - 1] + f * pKnotY[seg];
}
