// Curve helpers: a natural cubic spline through control points
// (CCubicBSplineCurve), a least-squares piecewise-linear fit with equally
// spaced knots (CPieceWiseLinearMatch) and, in the night library, a luma
// tone curve read from a point file (CYUVCurveFilter).
#pragma once

#include "imaging/images/images.h"

struct tagCtrlPt {
  double fX;
  double fY;
  double fD2Y;  // second derivative of the spline at the point (0 at both ends)
  tagCtrlPt* pPrev;
  tagCtrlPt* pNext;
};

class CCubicBSplineCurve {
 public:
  CCubicBSplineCurve() : nCtrlPtNum(0), pHead(nullptr), pTail(nullptr) {}
  ~CCubicBSplineCurve() { Clear(); }
  CCubicBSplineCurve(const CCubicBSplineCurve&) = delete;
  CCubicBSplineCurve& operator=(const CCubicBSplineCurve&) = delete;

  void Clear();
  // Appends (x, y); false (nothing added) when x is not above the tail's x
  // or the point cannot be allocated.
  bool AddCtrlPt(double x, double y);
  // Second derivatives of the natural spline; false with fewer than two
  // points or when the system cannot be solved (nothing changed then).
  bool BuildCurve();
  // Value at x, held at the end values outside the points; 0 when empty.
  double InterpolateY(double x);
  // Slope at x; the first and the last segment report their chord slope.
  // 0 with fewer than two points.
  double InterpolateDY(double x);

  int nCtrlPtNum;
  tagCtrlPt* pHead;
  tagCtrlPt* pTail;
};

struct tagSample1D {
  double fX;
  double fY;
};

class CPieceWiseLinearMatch {
 public:
  // Allocates nSegNum + 1 knots (none for a count below 1).
  explicit CPieceWiseLinearMatch(int segments = 0);
  ~CPieceWiseLinearMatch();
  CPieceWiseLinearMatch(const CPieceWiseLinearMatch&) = delete;
  CPieceWiseLinearMatch& operator=(const CPieceWiseLinearMatch&) = delete;

  // Least-squares knot values for samples sorted by x. False (nothing
  // changed) without knots, without samples, for samples that span no
  // length, or when the system cannot be solved.
  bool Match(tagSample1D* samples, int count);
  double GetY(double x);

  double* pKnotY;
  double fStartX;
  double fStepX;
  int nSegNum;
};

#if defined(NIGHTFUSE_BUILD)
class CYUVCurveFilter {
 public:
  CYUVCurveFilter();

  // Largest point count a curve file may give.
  static const int kMaxPoints = 64;

  // Fits the curve through the file's points and fills nCurveLUT. False,
  // with the table unchanged, when the file cannot be opened, a line does
  // not parse, the count is outside 0..kMaxPoints or the fit fails.
  bool LoadLUTFile(char* path);
  // Blends the curve into the Y plane with strength a in 1/128.
  bool ProcessImage(CYUV420Image* image, int a);

  int nCurveLUT[256];  // output level in 12 bits for each 8-bit luma
};
#endif
