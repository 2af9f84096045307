/*
 * Applies the column and row reflections to a block of rows in place, with scalar loops and
 * two-lane loops that must agree bit for bit. ColumnDots fills dots, indexed by column number, and
 * ColumnUpdate and UpdateReflect later take such an array as factors. The vector forms test their
 * preconditions first and hand over to the scalar form when one fails. Nothing is kept between
 * calls; results go into the caller's arrays.
 */
#include "imaging/math/householder_kernels.h"

#include <cmath>

#include "platform/neon/neon.h"

namespace fuse {
namespace math {

namespace {

// Lane 0: the sum over k = l .. n-1 (in order, from 0) of r0[k] ri[k];
// lane 1 the same for r1.
inline float64x2_t RowPairProducts(const double* r0, const double* r1, const double* ri, int l,
                                   int n) {
  // The lanes stand for two rows, not two neighbouring columns. Splitting one row's sum over lanes
  // would add its terms in another order and could round differently.
  float64x2_t t = vdupq_n_f64(0.0);
  for (int k = l; k < n; ++k) {
    float64x2_t v = vdupq_n_f64(r0[k]);
    v = vsetq_lane_f64(r1[k], v, 1);
    t = vaddq_f64(t, vmulq_f64(v, vdupq_n_f64(ri[k])));
  }
  return t;
}

}  // namespace

// Walks row by row, so a is read in storage order while the column sums grow side by side. Entries
// of dots below j0 are left alone.
void ColumnDotsPlain(const double* a, int n, int col, int k0, int m, int j0, double* dots) {
  for (int k = k0; k < m; ++k) {
    const double* row = a + k * n;
    const double c = row[col];
    for (int j = j0; j < n; ++j) dots[j] += c * row[j];
  }
}

void ColumnDotsNeon(const double* a, int n, int col, int k0, int m, int j0, double* dots) {
  // Up to 8 pairs of columns stay in registers down the rows; an odd last
  // column is summed on its own.
  const int pairs = (n - j0) / 2;
  // acc holds 8 pairs, so at most 17 columns (8 pairs and an odd one) take the vector path. With
  // j0 = 2 and n = 20 there are 9 pairs and the plain loop runs.
  if (pairs > 8) {
    ColumnDotsPlain(a, n, col, k0, m, j0, dots);
    return;
  }
  // With j0 = 2 and n = 9, pairs is 3, columns 2 to 7 are paired and odd is 8. With n = 8, odd
  // equals n, which means no column is left over.
  const int odd = j0 + 2 * pairs;
  float64x2_t acc[8];
  for (int p = 0; p < pairs; ++p) acc[p] = vld1q_f64(dots + j0 + 2 * p);
  double last = odd < n ? dots[odd] : 0.0;
  for (int k = k0; k < m; ++k) {
    const double* row = a + k * n;
    const double c = row[col];
    const float64x2_t cv = vdupq_n_f64(c);
    for (int p = 0; p < pairs; ++p) acc[p] = vaddq_f64(acc[p], vmulq_f64(cv, vld1q_f64(row + j0 + 2 * p)));
    if (odd < n) last += c * row[odd];
  }
  // The sums reach dots after the last row; until then dots keeps its entry values.
  for (int p = 0; p < pairs; ++p) vst1q_f64(dots + j0 + 2 * p, acc[p]);
  if (odd < n) dots[odd] = last;
}

void ColumnUpdatePlain(double* a, int n, int col, int k0, int m, int j0, const double* dots,
                       double scale) {
  for (int k = k0; k < m; ++k) {
    double* row = a + k * n;
    // c is a copy taken before the row changes, so the update below uses the unscaled element.
    const double c = row[col];
    for (int j = j0; j < n; ++j) row[j] += dots[j] * c;
    row[col] *= scale;
  }
}

void ColumnUpdateNeon(double* a, int n, int col, int k0, int m, int j0, const double* dots,
                      double scale) {
  const int pairs = (n - j0) / 2;
  if (pairs > 8) {
    ColumnUpdatePlain(a, n, col, k0, m, j0, dots, scale);
    return;
  }
  const int odd = j0 + 2 * pairs;
  float64x2_t d[8];
  for (int p = 0; p < pairs; ++p) d[p] = vld1q_f64(dots + j0 + 2 * p);
  for (int k = k0; k < m; ++k) {
    double* row = a + k * n;
    const double c = row[col];
    const float64x2_t cv = vdupq_n_f64(c);
    for (int p = 0; p < pairs; ++p) {
      double* at = row + j0 + 2 * p;
      vst1q_f64(at, vaddq_f64(vld1q_f64(at), vmulq_f64(d[p], cv)));
    }
    if (odd < n) row[odd] += dots[odd] * c;
    row[col] *= scale;
  }
}

// Each row's product t is complete before its first element is written, since the update changes
// the values that t is summed from.
void RowReflectPlain(double* a, int n, int i, int l, int j0, int m, const double* e,
                     double* absSum) {
  const double* ri = a + i * n;
  double sum = 0.0;
  for (int j = j0; j < m; ++j) {
    double* rj = a + j * n;
    double t = 0.0;
    for (int k = l; k < n; ++k) t += rj[k] * ri[k];
    for (int k = l; k < n; ++k) rj[k] += t * e[k];
    // With l == n there is no element l in the row, so nothing is read and the sum stays 0.
    if (l < n) sum += std::fabs(rj[l]);
  }
  if (absSum != nullptr) *absSum = sum;
}

void RowReflectNeon(double* a, int n, int i, int l, int j0, int m, const double* e,
                    double* absSum) {
  const double* ri = a + i * n;
  // Rows two at a time: lane 0 sums row j, lane 1 row j + 1, each over k in
  // order; then each row's update two columns at a time. Row i is never
  // among the rows updated (j0 > i), so its values stay as read.
  if (j0 <= i || l >= n) {
    RowReflectPlain(a, n, i, l, j0, m, e, absSum);
    return;
  }
  double sum = 0.0;
  int j = j0;
  for (; j + 2 <= m; j += 2) {
    double* r0 = a + j * n;
    double* r1 = r0 + n;
    const float64x2_t t = RowPairProducts(r0, r1, ri, l, n);
    // Each row's product is spread over both lanes, because from here the lanes are columns k and
    // k + 1 of one row.
    const float64x2_t t0 = vdupq_laneq_f64(t, 0), t1 = vdupq_laneq_f64(t, 1);
    int k = l;
    for (; k + 2 <= n; k += 2) {
      const float64x2_t ek = vld1q_f64(e + k);
      vst1q_f64(r0 + k, vaddq_f64(vld1q_f64(r0 + k), vmulq_f64(t0, ek)));
      vst1q_f64(r1 + k, vaddq_f64(vld1q_f64(r1 + k), vmulq_f64(t1, ek)));
    }
    for (; k < n; ++k) {
      r0[k] += vgetq_lane_f64(t, 0) * e[k];
      r1[k] += vgetq_lane_f64(t, 1) * e[k];
    }
    // Added one at a time in row order; adding the two magnitudes to each other first could round
    // differently.
    sum += std::fabs(r0[l]);
    sum += std::fabs(r1[l]);
  }
  for (; j < m; ++j) {
    double* rj = a + j * n;
    double t = 0.0;
    for (int k = l; k < n; ++k) t += rj[k] * ri[k];
    for (int k = l; k < n; ++k) rj[k] += t * e[k];
    sum += std::fabs(rj[l]);
  }
  if (absSum != nullptr) *absSum = sum;
}

void UpdateReflectPlain(double* a, int n, int col, int i, int l, int j0, int m,
                        const double* dots, double scale, const double* e, double* absSum) {
  ColumnUpdatePlain(a, n, col, j0, m, l, dots, scale);
  RowReflectPlain(a, n, i, l, j0, m, e, absSum);
}

// One pass can replace two because a row's result depends on that row, row i, dots and e alone,
// and row i is not written.
void UpdateReflectNeon(double* a, int n, int col, int i, int l, int j0, int m,
                       const double* dots, double scale, const double* e, double* absSum) {
  const int pairs = (n - l) / 2;
  if (j0 <= i || l >= n || col >= l || pairs > 8) {
    UpdateReflectPlain(a, n, col, i, l, j0, m, dots, scale, e, absSum);
    return;
  }
  const double* ri = a + i * n;
  const int odd = l + 2 * pairs;
  float64x2_t d[8], ev[8];
  for (int p = 0; p < pairs; ++p) {
    d[p] = vld1q_f64(dots + l + 2 * p);
    ev[p] = vld1q_f64(e + l + 2 * p);
  }
  double sum = 0.0;
  int j = j0;
  // Rows two at a time: each row's column update (two columns a step), its
  // element of col scaled, then the two rows' products with row i summed
  // side by side in lanes (each over k in order) and added back.
  for (; j + 2 <= m; j += 2) {
    double* r0 = a + j * n;
    double* r1 = r0 + n;
    const double c0 = r0[col], c1 = r1[col];
    const float64x2_t c0v = vdupq_n_f64(c0), c1v = vdupq_n_f64(c1);
    for (int p = 0; p < pairs; ++p) {
      double* at0 = r0 + l + 2 * p;
      double* at1 = r1 + l + 2 * p;
      vst1q_f64(at0, vaddq_f64(vld1q_f64(at0), vmulq_f64(d[p], c0v)));
      vst1q_f64(at1, vaddq_f64(vld1q_f64(at1), vmulq_f64(d[p], c1v)));
    }
    if (odd < n) {
      r0[odd] += dots[odd] * c0;
      r1[odd] += dots[odd] * c1;
    }
    r0[col] *= scale;
    r1[col] *= scale;
    // Must follow the column update of both rows, odd column included, as the products are taken
    // over the updated elements. The scaled element of col lies left of l and does not enter.
    const float64x2_t t = RowPairProducts(r0, r1, ri, l, n);
    const float64x2_t t0 = vdupq_laneq_f64(t, 0), t1 = vdupq_laneq_f64(t, 1);
    for (int p = 0; p < pairs; ++p) {
      double* at0 = r0 + l + 2 * p;
      double* at1 = r1 + l + 2 * p;
      vst1q_f64(at0, vaddq_f64(vld1q_f64(at0), vmulq_f64(t0, ev[p])));
      vst1q_f64(at1, vaddq_f64(vld1q_f64(at1), vmulq_f64(t1, ev[p])));
    }
    if (odd < n) {
      r0[odd] += vgetq_lane_f64(t, 0) * e[odd];
      r1[odd] += vgetq_lane_f64(t, 1) * e[odd];
    }
    sum += std::fabs(r0[l]);
    sum += std::fabs(r1[l]);
  }
  // At most one row is left, so s is a single magnitude and adding it rounds as the running sum
  // would.
  if (j < m) {
    double s = 0.0;
    UpdateReflectPlain(a, n, col, i, l, j, m, dots, scale, e, &s);
    sum += s;
  }
  if (absSum != nullptr) *absSum = sum;
}

}  // namespace math
}  // namespace fuse
