// The row-major inner loops of the Householder bidiagonalisation in the
// singular value decomposition, each as a plain loop and a two-lane NEON
// form with the same operations on every element in the same order (no
// fused multiply-add), so both give the same bits.
#pragma once

namespace fuse {
namespace math {

// Column reflection: for rows k = k0 .. m-1 of the m x n row-major matrix a
// (n columns), with c = a[k][col]:
//   dots[j] += c * a[k][j]            (pass 1, over k in order), j = j0 .. n-1
// dots must hold the start values (zero) on entry.
void ColumnDotsPlain(const double* a, int n, int col, int k0, int m, int j0, double* dots);
void ColumnDotsNeon(const double* a, int n, int col, int k0, int m, int j0, double* dots);
// The update a[k][j] += dots[j] * a[k][col] for k = k0 .. m-1, j = j0 .. n-1,
// then a[k][col] *= scale (each row's update reads its own a[k][col] first;
// col must lie outside j0 .. n-1).
void ColumnUpdatePlain(double* a, int n, int col, int k0, int m, int j0, const double* dots,
                       double scale);
void ColumnUpdateNeon(double* a, int n, int col, int k0, int m, int j0, const double* dots,
                      double scale);
// Row reflection: for rows j = j0 .. m-1,
//   t = sum over k = l .. n-1 (in order, from 0) of a[j][k] * a[i][k], then
//   a[j][k] += t * e[k] for k = l .. n-1 (j0 > i). With absSum, *absSum is
// the sum of |a[j][l]| over the updated rows in order, from 0: the next
// column's scale, read while the rows are at hand.
void RowReflectPlain(double* a, int n, int i, int l, int j0, int m, const double* e,
                     double* absSum);
void RowReflectNeon(double* a, int n, int i, int l, int j0, int m, const double* e,
                    double* absSum);

// ColumnUpdate of rows j0 .. m-1 followed by RowReflect of row i on the same
// rows, in one pass down the rows: each row is updated by column col, its
// element of col scaled, then reflected by row i (j0 > i, col < l; row i
// itself is neither updated nor reflected here). The same operations on
// every element in the same order as the two loops one after the other.
void UpdateReflectPlain(double* a, int n, int col, int i, int l, int j0, int m,
                        const double* dots, double scale, const double* e, double* absSum);
void UpdateReflectNeon(double* a, int n, int col, int i, int l, int j0, int m,
                       const double* dots, double scale, const double* e, double* absSum);

}  // namespace math
}  // namespace fuse
