// Natural cubic spline through control points in increasing x.
#include <cmath>
#include <new>
#include <vector>

#include "imaging/math/matrix.h"
#include "imaging/tonecurve/curve_helpers.h"

// Builds and evaluates a natural cubic spline over a doubly linked list of control points that the
// curve owns. AddCtrlPt appends points in rising x, BuildCurve then stores a second derivative in
// each, and InterpolateY and InterpolateDY walk the list to the segment holding x. Points start
// with a zero second derivative, so before BuildCurve the values follow straight chords; a point
// added later calls for another BuildCurve.
void CCubicBSplineCurve::Clear() {
  tagCtrlPt* p = pHead;
  while (p != nullptr) {
    tagCtrlPt* next = p->pNext;
    delete p;
    p = next;
  }
  pHead = pTail = nullptr;
  nCtrlPtNum = 0;
}

bool CCubicBSplineCurve::AddCtrlPt(double x, double y) {
  // The negated test also refuses a NaN x once there is a tail. Strictly rising x keeps segment
  // widths above zero, which the slope divisions rely on.
  if (pTail != nullptr && !(x > pTail->fX)) return false;
  tagCtrlPt* p = new (std::nothrow) tagCtrlPt{x, y, 0.0, pTail, nullptr};
  if (p == nullptr) return false;
  if (pTail != nullptr)
    pTail->pNext = p;
  else
    pHead = p;
  pTail = p;
  ++nCtrlPtNum;
  return true;
}

bool CCubicBSplineCurve::BuildCurve() {
  const int n = nCtrlPtNum;
  if (n < 2) return false;
  std::vector<tagCtrlPt*> pts;
  for (tagCtrlPt* p = pHead; p != nullptr; p = p->pNext) pts.push_back(p);
  auto h = [&](int i) { return pts[i + 1]->fX - pts[i]->fX; };
  auto s = [&](int i) { return (pts[i + 1]->fY - pts[i]->fY) / h(i); };
  if (n == 2) {
    pts[0]->fD2Y = pts[1]->fD2Y = 0.0;
    return true;
  }
  if (n == 3) {
    pts[0]->fD2Y = pts[2]->fD2Y = 0.0;
    // The one-row system 2 (h0 + h1) M = 6 (s1 - s0), solved directly. Points (0,0), (1,1), (2,0)
    // have slopes 1 and -1, so M = 3 * -2 / 2 = -3.
    pts[1]->fD2Y = 3.0 * (s(1) - s(0)) / (h(0) + h(1));
    return true;
  }
  // The interior points' tridiagonal system, solved with the general solver.
  const int m = n - 2;
  CMatrix a(m, m);
  CVector b(m, VECTOR_TYPE_COLUMN);
  a.MakeZero();
  for (int r = 0; r < m; ++r) {
    // Row r stands for point r + 1; the end points' terms drop out because their second
    // derivatives are zero.
    if (r > 0) a[r][r - 1] = h(r);
    a[r][r] = 2.0 * (h(r) + h(r + 1));
    if (r + 1 < m) a[r][r + 1] = h(r + 1);
    b[r] = 6.0 * (s(r + 1) - s(r));
  }
  CVector x = a.SoluteEquation(b);
  if (x.GetSize() != m) return false;
  pts[0]->fD2Y = pts[n - 1]->fD2Y = 0.0;
  for (int r = 0; r < m; ++r) pts[r + 1]->fD2Y = x[r];
  return true;
}

double CCubicBSplineCurve::InterpolateY(double x) {
  if (pHead == nullptr) return 0.0;
  if (x < pHead->fX) return pHead->fY;
  for (tagCtrlPt* a = pHead; a->pNext != nullptr; a = a->pNext) {
    const tagCtrlPt* b = a->pNext;
    if (x > b->fX) continue;
    const double h = b->fX - a->fX;
    const double s = (b->fY - a->fY) / h;
    const double ma = a->fD2Y, mb = b->fD2Y;
#if defined(EXPOFUSE_BUILD)
    return (a->fY + (x - a->fX) * s) +
           (x - a->fX) * (x - b->fX) * (2.0 * ma + mb + (mb - ma) * (x - a->fX) / h) / 6.0;
#else
    const double q = std::fma(mb - ma, (x - a->fX) / h, 2.0 * ma + mb);
    const double r = std::fma((x - b->fX) * q, 1.0 / 6.0, s);
    return std::fma(x - a->fX, r, a->fY);
#endif
  }
  return pTail->fY;
}

double CCubicBSplineCurve::InterpolateDY(double x) {
  if (nCtrlPtNum < 2) return 0.0;
  const tagCtrlPt* p0 = pHead;
  const tagCtrlPt* p1 = p0->pNext;
  if (x < p1->fX) return (p1->fY - p0->fY) / (p1->fX - p0->fX);
  // Interior segments [x(k), x(k+1)), k = 1 .. n-3.
  for (const tagCtrlPt* a = p1; a->pNext != nullptr && a->pNext != pTail; a = a->pNext) {
    const tagCtrlPt* b = a->pNext;
    if (!(x >= a->fX && x < b->fX)) continue;
    const double h = b->fX - a->fX;
    const double s = (b->fY - a->fY) / h;
    const double ma = a->fD2Y, mb = b->fD2Y;
    const double q = 2.0 * ma + mb + (mb - ma) * (x - a->fX) / h;
    // Product rule on (x - a)(x - b) q, where q itself has slope (mb - ma) / h.
    const double t = (2.0 * (x - a->fX) - h) * q + (x - a->fX) * (x - b->fX) * (mb - ma) / h;
#if defined(EXPOFUSE_BUILD)
    return s + t / 6.0;
#else
    return s + t * (1.0 / 6.0);
#endif
  }
  // Reached from the last segment's start onwards, and with two points from the second one on.
  const tagCtrlPt* b = pTail;
  const tagCtrlPt* a = b->pPrev;
  return (b->fY - a->fY) / (b->fX - a->fX);
}
