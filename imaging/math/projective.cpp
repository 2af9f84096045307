// Homographies, fundamental matrices and rotations from matched points.
#include "imaging/math/projective.h"

#include <cmath>
#include <memory>
#include <new>

#include "imaging/math/svd_lanes.h"

namespace {

const double kSqrt2 = 1.4142135623730951;

// Element (r, c) of a matrix, addressed with its own column count.
inline double& El(CMatrix& M, int r, int c) { return M.m_pData[r * M.m_nCols + c]; }

// Index of the smallest singular value, the first one on ties.
int SmallestIndex(const CVector& s) {
  int k = 0;
  for (int j = 1; j < s.GetSize(); ++j)
    if (s[j] < s[k]) k = j;
  return k;
}

// Mean and standard deviation of one coordinate series, in single
// precision: deviation = sqrt(E[x^2] - mean^2), the subtraction fused with
// the product.
float SeriesDeviation(float (*pts)[2], int n, int axis, float& mean) {
  const float inv = 1.0f / static_cast<float>(n);
  float sum = 0.0f, sumsq = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float v = pts[i][axis];
    sum += v;
    sumsq += v * v;
  }
  mean = sum * inv;
  const float mean2 = mean * mean;
  return std::sqrt(std::fmaf(sumsq, inv, -mean2));
}

enum class FModel { k8Pt, k5Pt, k3Pt, k2Pt };

bool EstimateFundamental(FModel model, float (*P)[2], float (*Q)[2], int n, CMatrix& F) {
  int cols = 9, minimum = 8;
  switch (model) {
    case FModel::k8Pt: cols = 9; minimum = 8; break;
    case FModel::k5Pt: cols = 6; minimum = 5; break;
    case FModel::k3Pt: cols = 4; minimum = 3; break;
    case FModel::k2Pt: cols = 3; minimum = 2; break;
  }
  CMatrix TP(3, 3), TQ(3, 3);
  TP.MakeUnit();
  TQ.MakeUnit();
  if (n < minimum) return false;
  CMatrix A(n, cols);

  float mpx, mpy, mqx, mqy;
  const float dpx = SeriesDeviation(P, n, 0, mpx);
  const float dpy = SeriesDeviation(P, n, 1, mpy);
  const float dqx = SeriesDeviation(Q, n, 0, mqx);
  const float dqy = SeriesDeviation(Q, n, 1, mqy);
  // A series without spread cannot be normalised. Rounding can make the
  // fused difference slightly negative for such a series (a NaN deviation);
  // that is no spread either.
  if (!(dpx > 0.0f) || !(dpy > 0.0f) || !(dqx > 0.0f) || !(dqy > 0.0f)) return false;

  TP(0, 0) = 1.0 / static_cast<double>(dpx);
  TP(0, 2) = -static_cast<double>(mpx) / static_cast<double>(dpx);
  TP(1, 1) = 1.0 / static_cast<double>(dpy);
  TP(1, 2) = -static_cast<double>(mpy) / static_cast<double>(dpy);
  TQ(0, 0) = 1.0 / static_cast<double>(dqx);
  TQ(0, 2) = -static_cast<double>(mqx) / static_cast<double>(dqx);
  TQ(1, 1) = 1.0 / static_cast<double>(dqy);
  TQ(1, 2) = -static_cast<double>(mqy) / static_cast<double>(dqy);

  const float rpx = 1.0f / dpx, rpy = 1.0f / dpy, rqx = 1.0f / dqx, rqy = 1.0f / dqy;
  for (int i = 0; i < n; ++i) {
    const float x = (P[i][0] - mpx) * rpx;
    const float y = (P[i][1] - mpy) * rpy;
    const float u = (Q[i][0] - mqx) * rqx;
    const float v = (Q[i][1] - mqy) * rqy;
    double* row = A.m_pData + i * cols;
    switch (model) {
      case FModel::k8Pt:
        row[0] = x * u; row[1] = x * v; row[2] = x;
        row[3] = y * u; row[4] = y * v; row[5] = y;
        row[6] = u; row[7] = v; row[8] = 1.0;
        break;
      case FModel::k5Pt:
        row[0] = u * y; row[1] = v * y; row[2] = y;
        row[3] = u; row[4] = v; row[5] = 1.0;
        break;
      case FModel::k3Pt:
        row[0] = y; row[1] = u; row[2] = v; row[3] = 1.0;
        break;
      case FModel::k2Pt:
        row[0] = y; row[1] = v; row[2] = 1.0;
        break;
    }
  }

  CVector s;
  CMatrix V;
  A.SingularValueDecomposition(A, s, V);
  const int k = SmallestIndex(s);
  double f[9];
  for (int j = 0; j < cols; ++j) f[j] = V(j, k);
  double Fv[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  switch (model) {
    case FModel::k8Pt:
      for (int j = 0; j < 9; ++j) Fv[j] = f[j];
      break;
    case FModel::k5Pt:
      for (int j = 0; j < 6; ++j) Fv[3 + j] = f[j];
      break;
    case FModel::k3Pt:
      Fv[5] = f[0]; Fv[6] = f[1]; Fv[7] = f[2]; Fv[8] = f[3];
      break;
    case FModel::k2Pt:
      Fv[5] = f[0]; Fv[7] = f[1]; Fv[8] = f[2];
      break;
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) El(F, r, c) = Fv[r * 3 + c];

  if (model == FModel::k8Pt) {
    // Enforce rank two: drop the smallest singular value of F.
    CVector w;
    CMatrix VF;
    F.SingularValueDecomposition(F, w, VF);
    const int z = SmallestIndex(w);
    CMatrix D(3, 3);
    D.MakeZero();
    for (int i = 0; i < 3; ++i) D(i, i) = i == z ? 0.0 : w[i];
    F = F * D * VF.Transposed();
  }
  F = TP.Transposed() * F * TQ;
  const float f12 = static_cast<float>(El(F, 1, 2));
  if (f12 == 0.0f) return false;
  F /= -static_cast<double>(f12);
  return true;
}

// Length of a column of a 3 x 3 matrix, rounded to single precision after
// every step.
float ColumnLength(CMatrix& H, int c) {
  float acc = static_cast<float>(El(H, 0, c) * El(H, 0, c));
  acc = static_cast<float>(std::fma(El(H, 1, c), El(H, 1, c), static_cast<double>(acc)));
  acc = static_cast<float>(std::fma(El(H, 2, c), El(H, 2, c), static_cast<double>(acc)));
  return std::sqrt(acc);
}

// Centroids and mean distances to them of the two point sets, in single
// precision; false when n < 4 or either set has all its points at its
// centroid (a mean distance of 0).
struct DltSpread {
  float mpx, mpy, mqx, mqy, dp, dq;
};

bool DltNormalisation(float (*P)[2], float (*Q)[2], int n, DltSpread& d) {
  if (n < 4) return false;
  const float w = 1.0f / static_cast<float>(n);
  float spx = 0.0f, spy = 0.0f, sqx = 0.0f, sqy = 0.0f;
  for (int i = 0; i < n; ++i) {
    spx += P[i][0];
    spy += P[i][1];
    sqx += Q[i][0];
    sqy += Q[i][1];
  }
  d.mpx = spx * w;
  d.mpy = spy * w;
  d.mqx = sqx * w;
  d.mqy = sqy * w;
  float sdp = 0.0f, sdq = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float px = P[i][0] - d.mpx, py = P[i][1] - d.mpy;
    const float qx = Q[i][0] - d.mqx, qy = Q[i][1] - d.mqy;
    sdp += std::sqrt(px * px + py * py);
    sdq += std::sqrt(qx * qx + qy * qy);
  }
  d.dp = w * sdp;
  d.dq = w * sdq;
  return !(d.dq == 0.0f || d.dp == 0.0f);
}

// The normalised frame of one fit: the point sets' normalising transforms,
// TP already inverted.
struct DltFrame {
  DltSpread d;
  double kp = 0, kq = 0;
  CMatrix TP{3, 3}, TQ{3, 3};
};

bool DltBegin(float (*P)[2], float (*Q)[2], int n, DltFrame& t) {
  if (!DltNormalisation(P, Q, n, t.d)) return false;
  const DltSpread& d = t.d;
  // Normalising transforms: centroid to the origin, mean distance sqrt(2).
  const double ip = 1.0 / static_cast<double>(d.dp);
  const double iq = 1.0 / static_cast<double>(d.dq);
  t.kp = ip * kSqrt2;
  t.kq = iq * kSqrt2;
  CMatrix& TP = t.TP;
  CMatrix& TQ = t.TQ;
  TP.MakeZero();
  TQ.MakeZero();
  TP(0, 0) = t.kp;
  TP(0, 2) = -(static_cast<double>(d.mpx) * kSqrt2 * ip);
  TP(1, 1) = t.kp;
  TP(1, 2) = -(static_cast<double>(d.mpy) * kSqrt2 * ip);
  TP(2, 2) = 1.0;
  TQ(0, 0) = t.kq;
  TQ(0, 2) = -(static_cast<double>(d.mqx) * kSqrt2 * iq);
  TQ(1, 1) = t.kq;
  TQ(1, 2) = -(static_cast<double>(d.mqy) * kSqrt2 * iq);
  TQ(2, 2) = 1.0;
  TP.Inverse();
  return true;
}

// Rows 2i and 2i + 1 of the fit's system, from pair i in normalised
// coordinates (rounded to single precision, the products in single).
void DltRows(const DltFrame& t, const float* p, const float* q, double* r0, double* r1) {
  const DltSpread& d = t.d;
  const float u = static_cast<float>(t.kq * static_cast<double>(q[0] - d.mqx));
  const float v = static_cast<float>(t.kq * static_cast<double>(q[1] - d.mqy));
  const float x = static_cast<float>(t.kp * static_cast<double>(p[0] - d.mpx));
  const float y = static_cast<float>(t.kp * static_cast<double>(p[1] - d.mpy));
  r0[0] = 0.0; r0[1] = 0.0; r0[2] = 0.0;
  r0[3] = -u; r0[4] = -v; r0[5] = -1.0;
  r0[6] = u * y; r0[7] = v * y; r0[8] = y;
  r1[0] = u; r1[1] = v; r1[2] = 1.0;
  r1[3] = 0.0; r1[4] = 0.0; r1[5] = 0.0;
  r1[6] = -x * u; r1[7] = -x * v; r1[8] = -x;
}

// H from the decomposition's nine singular values s and right vectors V
// (element i of s at s[i * stride], V(r, c) at V[(r * 9 + c) * stride]).
void DltFinish(const DltFrame& t, const double* s, const double* V, int stride, CMatrix& H) {
  // Null vector: the column of the smallest singular value, compared against
  // the running minimum rounded to single precision; ties keep the earlier.
  int k = 0;
  float m = static_cast<float>(s[0]);
  for (int j = 1; j < 9; ++j) {
    if (s[j * stride] < static_cast<double>(m)) {
      k = j;
      m = static_cast<float>(s[j * stride]);
    }
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) El(H, r, c) = V[((3 * r + c) * 9 + k) * stride];

  H = t.TP * H * t.TQ;
  const double h22 = El(H, 2, 2);
  if (h22 != 0.0) H /= h22;
}

}  // namespace

bool DLT_HomographAccepts(float (*P)[2], float (*Q)[2], int n) {
  DltSpread d;
  return DltNormalisation(P, Q, n, d);
}

bool DLT_Homograph(float (*P)[2], float (*Q)[2], int n, CMatrix& H) {
  DltFrame t;
  if (!DltBegin(P, Q, n, t)) return false;
  CMatrix A(2 * n, 9);
  for (int i = 0; i < n; ++i) {
    double* r0 = A.m_pData + (2 * i) * 9;
    DltRows(t, P[i], Q[i], r0, r0 + 9);
  }
  CVector s;
  CMatrix V;
  A.SingularValueDecomposition(A, s, V, false);
  DltFinish(t, s.m_pData, V.m_pData, 1, H);
  return true;
}

unsigned DLT_HomographLanes(float (*const* P)[2], float (*const* Q)[2], const int* n, int count,
                            CMatrix* const* H) {
  constexpr int L = fuse::math::kSvdLanes;
  if (count > L) count = L;
  DltFrame t[L];
  unsigned fitted = 0;
  int rows = 0;
  for (int q = 0; q < count; ++q) {
    if (!DltBegin(P[q], Q[q], n[q], t[q])) continue;
    fitted |= 1u << q;
    if (2 * n[q] > rows) rows = 2 * n[q];
  }
  if (fitted == 0) return 0;
  // Every lane's system in the lanes, a shorter one followed by rows of
  // zeros: rows of zeros change none of the decomposition's values.
  std::unique_ptr<double[]> a(new (std::nothrow) double[(size_t)rows * 9 * L]());
  if (!a) {
    for (int q = 0; q < count; ++q)
      if ((fitted >> q & 1) && !DLT_Homograph(P[q], Q[q], n[q], *H[q])) fitted &= ~(1u << q);
    return fitted;
  }
  for (int q = 0; q < count; ++q) {
    if (!(fitted >> q & 1)) continue;
    for (int i = 0; i < n[q]; ++i) {
      double r[18];
      DltRows(t[q], P[q][i], Q[q][i], r, r + 9);
      double* at = a.get() + (size_t)(2 * i) * 9 * L + q;
      for (int c = 0; c < 18; ++c) at[c * L] = r[c];
    }
  }
  double w[9 * L], v[81 * L];
  const unsigned scalar = fuse::math::SvdRightLanes(a.get(), rows, 9, w, v);
  for (int q = 0; q < count; ++q) {
    if (!(fitted >> q & 1)) continue;
    if (scalar >> q & 1)
      DLT_Homograph(P[q], Q[q], n[q], *H[q]);
    else
      DltFinish(t[q], w + q, v + q, L, *H[q]);
  }
  return fitted;
}

bool FundamentalMatrix_8Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F) {
  return EstimateFundamental(FModel::k8Pt, P, Q, n, F);
}

bool FundamentalMatrix_5Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F) {
  return EstimateFundamental(FModel::k5Pt, P, Q, n, F);
}

bool FundamentalMatrix_3Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F) {
  return EstimateFundamental(FModel::k3Pt, P, Q, n, F);
}

bool FundamentalMatrix_2Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F) {
  return EstimateFundamental(FModel::k2Pt, P, Q, n, F);
}

void Homograph2Rotation(CMatrix& H, CMatrix& R, bool separate) {
  const float hx = ColumnLength(H, 0);
  const float hy = ColumnLength(H, 1);
  double sx, sy;
  if (separate) {
    sx = 1.0 / static_cast<double>(hx);
    sy = 1.0 / static_cast<double>(hy);
  } else {
    const float mean = (hx + hy) * 0.5f;
    sx = sy = 1.0 / static_cast<double>(mean);
  }
  // Read H completely before writing R: the two may be one matrix.
  double c0[3], c1[3];
  for (int r = 0; r < 3; ++r) {
    c0[r] = El(H, r, 0) * sx;
    c1[r] = El(H, r, 1) * sy;
  }
  for (int r = 0; r < 3; ++r) {
    El(R, r, 0) = c0[r];
    El(R, r, 1) = c1[r];
  }
  // Third column: cross product of the first two in single precision.
  const float r00 = static_cast<float>(c0[0]), r10 = static_cast<float>(c0[1]),
              r20 = static_cast<float>(c0[2]);
  const float r01 = static_cast<float>(c1[0]), r11 = static_cast<float>(c1[1]),
              r21 = static_cast<float>(c1[2]);
  El(R, 0, 2) = std::fmaf(r10, r21, -(r20 * r11));
  El(R, 1, 2) = std::fmaf(r20, r01, -(r00 * r21));
  El(R, 2, 2) = std::fmaf(r00, r11, -(r01 * r10));

  // Nearest orthogonal matrix: U V^T of its decomposition.
  CVector w;
  CMatrix V;
  R.SingularValueDecomposition(R, w, V);
  R = R * V.Transposed();
}

bool Fundamental2RotationXY(CMatrix& F, CMatrix& R) {
  const float d = static_cast<float>(
      std::sqrt(std::fma(El(F, 1, 1), El(F, 1, 1), El(F, 2, 1) * El(F, 2, 1))));
  if (d == 0.0f) return false;
  const double e = 1.0 / static_cast<double>(d);
  CMatrix M(3, 3);
  for (int c = 0; c < 3; ++c) {
    M(1, c) = e * El(F, 2, c);
    M(2, c) = e * -El(F, 1, c);
  }
  double r = std::fma(-M(1, 0), M(1, 0), 1.0);
  r = std::fma(-M(2, 0), M(2, 0), r);
  const float rf = static_cast<float>(r);
  if (rf < 0.0f) return false;
  M(0, 0) = std::sqrt(rf);
  M(0, 1) = 0.0;
  M(0, 2) = 0.0;
  Homograph2Rotation(M, R, true);
  return true;
}

void Fundamental2Homograph2D(CMatrix& F, CMatrix& H) {
  // Read F completely first: H may be F itself.
  const double f10 = El(F, 1, 0), f11 = El(F, 1, 1), f12 = El(F, 1, 2);
  const double f20 = El(F, 2, 0), f21 = El(F, 2, 1), f22 = El(F, 2, 2);
  El(H, 0, 0) = f21;
  El(H, 0, 1) = -f20;
  El(H, 0, 2) = 0.0;
  El(H, 1, 0) = f20;
  El(H, 1, 1) = f21;
  El(H, 1, 2) = f22;
  El(H, 2, 0) = -f10;
  El(H, 2, 1) = -f11;
  El(H, 2, 2) = -f12;
}

void DecomposeRotation(CMatrix& R, float& ax, float& ay, float& az) {
  const double r21 = El(R, 2, 1), r22 = El(R, 2, 2);
  ax = static_cast<float>(std::atan2(r21, r22));
  ay = static_cast<float>(std::atan2(-El(R, 2, 0), std::sqrt(std::fma(r21, r21, r22 * r22))));
  az = static_cast<float>(std::atan2(El(R, 1, 0), El(R, 0, 0)));
}

namespace {

void WriteRotation(CMatrix& R, const double (&m)[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) El(R, r, c) = m[r * 3 + c];
}

}  // namespace

void Angle2Rx(float a, CMatrix& R) {
  const float c = std::cos(a), s = std::sin(a);
  WriteRotation(R, {1, 0, 0, 0, c, -s, 0, s, c});
}

void Angle2Ry(float a, CMatrix& R) {
  const float c = std::cos(a), s = std::sin(a);
  WriteRotation(R, {c, 0, s, 0, 1, 0, -s, 0, c});
}

void Angle2Rz(float a, CMatrix& R) {
  const float c = std::cos(a), s = std::sin(a);
  WriteRotation(R, {c, -s, 0, s, c, 0, 0, 0, 1});
}
