// Decompositions and solvers: values from small hand-checked systems,
// reconstruction of random matrices, and the sticky error state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "imaging/math/matrix.h"
#include "tests/math/matrix_test_util.h"

namespace {

// The same seed gives the same matrix within a build, but the standard leaves the distribution's
// exact algorithm open. Tests using it therefore check properties such as residuals, not fixed
// elements.
CMatrix Random(int rows, int cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  CMatrix M(rows, cols);
  for (int i = 0; i < rows * cols; ++i) M.GetData()[i] = dist(rng);
  return M;
}

CMatrix Identity(int n) {
  CMatrix I(n, n);
  I.MakeUnit();
  return I;
}

// Both arguments are overwritten: the first with the inverse, the second with the solution. The
// zero in the top left corner forces a pivot exchange, and this swap matrix is its own inverse.
TEST(GaussJordan, InvertsAndSolves) {
  CMatrix rcv;
  CMatrix a = Make(2, 2, {0, 1, 1, 0});
  CMatrix b = Make(2, 1, {1, 2});
  EXPECT_EQ(rcv.GaussJordan(a, b), 0);
  EXPECT_EQ(a, Make(2, 2, {0, 1, 1, 0}));
  EXPECT_EQ(b, Make(2, 1, {2, 1}));

  CMatrix r = Random(5, 5, 1);
  // The solver works on copies, so r and rhs remain for the residual checks. The two right-hand
  // columns are solved in one call.
  CMatrix inv(r);
  CMatrix rhs = Random(5, 2, 2);
  CMatrix x(rhs);
  EXPECT_EQ(rcv.GaussJordan(inv, x), 0);
  EXPECT_LT(MaxAbsDiff(r * inv, Identity(5)), 1e-12);
  EXPECT_LT(MaxAbsDiff(r * x, rhs), 1e-12);
}

// Row 1 is twice row 0, so no pivot is left for the second step. The error is recorded in the
// receiver rcv, not in the matrix passed in.
TEST(GaussJordan, SingularSetsError) {
  CMatrix rcv;
  CMatrix a = Make(2, 2, {1, 2, 2, 4});
  CMatrix b = Make(2, 1, {1, 1});
  EXPECT_EQ(rcv.GaussJordan(a, b), 1);
  EXPECT_EQ(rcv.m_nError, 1u);
  EXPECT_STREQ(rcv.m_szRoutine, "GaussJordan");
}

TEST(LUDecomposition, ZeroRowAndZeroPivot) {
  CMatrix rcv;
  CMatrix a = Make(2, 2, {1, 2, 0, 0});
  // The marker -7 shows whether a permutation entry was written. A zero row is refused before the
  // matrix or indx changes, though d is already set to 1.
  int indx[2] = {-7, -7};
  double d = 0;
  EXPECT_EQ(rcv.LUDecomposition(a, indx, d), 1);
  EXPECT_EQ(a, Make(2, 2, {1, 2, 0, 0}));
  EXPECT_EQ(d, 1);
  EXPECT_EQ(indx[0], -7);
  EXPECT_STREQ(rcv.m_szRoutine, "LUDecomposition");

  // A fresh receiver is needed, because the error of the first one would stick.
  CMatrix rcv2;
  CMatrix s = Make(2, 2, {1, 2, 2, 4});
  EXPECT_EQ(rcv2.LUDecomposition(s, indx, d), 0);
  // Elimination leaves exactly 4 - 2 * 2 = 0 here. The decomposition puts 1e-20 in its place and
  // reports success, so a return of 0 does not prove that the matrix is regular.
  EXPECT_EQ(s(1, 1), 1e-20);
  EXPECT_EQ(rcv2.m_nError, 0u);
}

TEST(LUDecomposition, SolvesWithBackSubstitution) {
  CMatrix rcv;
  CMatrix a = Random(6, 6, 3);
  CMatrix lu(a);
  int indx[6];
  double d;
  ASSERT_EQ(rcv.LUDecomposition(lu, indx, d), 0);
  CVector b(6, VECTOR_TYPE_COLUMN);
  // Together with the next line this gives 0, -1.5, 0, 0.5, 1.5, 2.5.
  for (int i = 0; i < 6; ++i) b[i] = i == 2 ? 0.0 : i - 2.5;  // leading and inner zeros
  b[0] = 0;
  CVector x(b);
  // x goes in as the right-hand side and comes out as the solution. It needs the indx of the same
  // decomposition; the untouched a serves to check the product.
  EXPECT_EQ(rcv.LUBackstitution(lu, indx, x), 0);
  CVector ax = a * x;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ax[i], b[i], 1e-12);
}

TEST(Determinant, Table) {
  CMatrix m = Make(2, 2, {1, 2, 3, 4});
  EXPECT_NEAR(m.Determinant(), -2.0, 1e-15);
  EXPECT_EQ(m.m_nError, 0u);
  // The empty matrix has determinant 1, the value of an empty product.
  EXPECT_EQ(CMatrix().Determinant(), 1.0);
  CMatrix z = Make(3, 3, {2, 1, 0, 0, 0, 0, 1, 1, 1});
  // A zero row gives exactly 0, but it also leaves an error in the matrix itself, which is the
  // receiver here.
  EXPECT_EQ(z.Determinant(), 0.0);
  EXPECT_EQ(z.m_nError, 1u);
  EXPECT_STREQ(z.m_szRoutine, "LUDecomposition");
  // Triangular, so the determinant is the product of the diagonal: 2 * 3 * -1 = -6.
  CMatrix t = Make(3, 3, {2, 0, 0, 1, 3, 0, 5, 4, -1});
  EXPECT_NEAR(t.Determinant(), -6.0, 1e-14);
}

TEST(Inverse, InvertsAndSingularRowOfZerosFailsCleanly) {
  CMatrix m = Make(2, 2, {4, 7, 2, 6});
  CMatrix inv = m.Inversed();
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is {6, -7, -2, 4} / 10.
  EXPECT_LT(MaxAbsDiff(inv, Make(2, 2, {0.6, -0.7, -0.2, 0.4})), 1e-15);
  CMatrix r = Random(7, 7, 4);
  EXPECT_LT(MaxAbsDiff(r * r.Inversed(), Identity(7)), 1e-12);
  CMatrix ri(r);
  ri.Inverse();
  // The in-place form must give the same elements as the one returning a new matrix.
  EXPECT_EQ(ri, r.Inversed());

  // A row of zeros: no permutation is recorded, so there is no inverse. The
  // result is empty, Inverse leaves the matrix as it was, and the error says
  // why.
  const CMatrix zero = Make(3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6});
  CMatrix z(zero);
  CMatrix zi = z.Inversed();
  EXPECT_EQ(zi.GetRowSize(), 0);
  EXPECT_EQ(zi.GetData(), nullptr);
  EXPECT_EQ(z.m_nError, 1u);
  EXPECT_STREQ(z.m_szRoutine, "LUDecomposition");
  z.Inverse();
  EXPECT_EQ(z, zero);

  // Singular without a zero row: the tiny pivot gives huge elements, no error.
  CMatrix s = Make(2, 2, {1, 2, 2, 4});
  CMatrix si = s.Inversed();
  EXPECT_EQ(s.m_nError, 0u);
  // The second pivot is 1e-20 instead of 0, and dividing by it gives elements around 1e20. Callers
  // cannot rely on m_nError to notice such a matrix.
  EXPECT_GT(std::fabs(si(1, 1)), 1e15);
}

// The error belongs to the object, not to a call: once set, it is what later calls on that object
// return. Assigning new elements keeps it, while an object copied from it starts at 0.
TEST(ErrorState, IsStickyUntilCopied) {
  CMatrix z = Make(2, 2, {0, 0, 1, 1});
  z.Determinant();
  ASSERT_EQ(z.m_nError, 1u);
  // Later successful decompositions through the same object report 1 ...
  CMatrix a = Make(2, 2, {4, 7, 2, 6});
  int indx[2];
  double d;
  EXPECT_EQ(z.LUDecomposition(a, indx, d), 1);
  CVector b(2, VECTOR_TYPE_COLUMN);
  b = 1.0;
  EXPECT_EQ(z.LUBackstitution(a, indx, b), 1);
  CMatrix u = Make(2, 2, {1, 0, 0, 1});
  CVector w;
  CMatrix v;
  EXPECT_EQ(z.SingularValueDecomposition(u, w, v), 1);
  // ... yet the work is done: the object's inverse after reassignment.
  z = Make(2, 2, {4, 7, 2, 6});
  EXPECT_EQ(z.m_nError, 1u);
  EXPECT_LT(MaxAbsDiff(z.Inversed(), Make(2, 2, {0.6, -0.7, -0.2, 0.4})), 1e-15);
  EXPECT_EQ(CMatrix(z).m_nError, 0u);
}

// Jacobi returns 1 on success, unlike the solvers above, which return 0. Eigenvalues come out in
// descending order with their vectors as columns of v in the same order, so diag(1, 3) gives 3, 1
// and swapped unit columns.
TEST(Jacobi, SmallCases) {
  CMatrix a = Make(2, 2, {1, 0, 0, 3});
  CVector d(2, VECTOR_TYPE_COLUMN);
  CMatrix v(2, 2);
  EXPECT_EQ(CMatrix::Jacobi(a, d, v), 1);
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(v, Make(2, 2, {0, 1, 1, 0}));

  CMatrix b = Make(2, 2, {2, 1, 1, 2});
  EXPECT_EQ(CMatrix::Jacobi(b, d, v), 1);
  EXPECT_NEAR(d[0], 3, 1e-15);
  EXPECT_NEAR(d[1], 1, 1e-15);
  const double h = std::sqrt(0.5);
  // The vector for 3 is (h, h) and the one for 1 is (h, -h), with h = sqrt(1/2) for unit length.
  EXPECT_LT(MaxAbsDiff(v, Make(2, 2, {h, h, h, -h})), 1e-15);
  // The diagonal and the lower part are left as they were.
  EXPECT_EQ(b(0, 0), 2);
  EXPECT_EQ(b(1, 0), 1);
  // The element above the diagonal is used as working space and ends at zero, so callers that need
  // the matrix must keep a copy.
  EXPECT_EQ(b(0, 1), 0);
}

TEST(Jacobi, RandomSymmetricEigenpairs) {
  const int n = 6;
  CMatrix r = Random(n, n, 5);
  // A matrix plus its transpose is symmetric, as Jacobi needs. The copy a is spent by the call,
  // and s stays for checking s * v = d * v.
  CMatrix s = r + r.Transposed();
  CMatrix a(s);
  CVector d(n, VECTOR_TYPE_COLUMN);
  CMatrix v(n, n);
  ASSERT_EQ(CMatrix::Jacobi(a, d, v), 1);
  for (int i = 0; i + 1 < n; ++i) EXPECT_GE(d[i], d[i + 1]);
  EXPECT_LT(MaxAbsDiff(v.Transposed() * v, Identity(n)), 1e-12);
  for (int c = 0; c < n; ++c) {
    int nonneg = 0;
    for (int j = 0; j < n; ++j) {
      double sv = 0;
      for (int k = 0; k < n; ++k) sv += s(j, k) * v(k, c);
      EXPECT_NEAR(sv, d[c] * v(j, c), 1e-12);
      nonneg += v(j, c) >= 0;
    }
    // An eigenvector's sign is arbitrary in theory. Here it is pinned so that at least half of the
    // components, 3 of 6, are not negative.
    EXPECT_GE(nonneg, (n + 1) / 2);
  }
}

// Multiplies the factors back together. D is n x n to match the n columns of both U and V, and it
// is zeroed first because only its diagonal is assigned.
CMatrix Reconstruct(const CMatrix& U, const CVector& w, const CMatrix& V) {
  CMatrix D(w.GetSize(), w.GetSize());
  D.MakeZero();
  for (int i = 0; i < w.GetSize(); ++i) D(i, i) = w[i];
  return U * D * V.Transposed();
}

TEST(SingularValueDecomposition, ReconstructsTallSquareAndWide) {
  struct Case { int m, n; unsigned seed; };
  // The last two wide shapes matter too: U keeps the shape of A, and w and V are sized by the
  // column count even when there are fewer rows.
  for (const Case& c : {Case{3, 2, 6}, Case{5, 5, 7}, Case{8, 9, 8}, Case{20, 9, 9}, Case{1, 4, 10}}) {
    const CMatrix A = Random(c.m, c.n, c.seed);
    // U enters as a copy of A and is overwritten with the left vectors.
    CMatrix U(A);
    CVector w;
    CMatrix V;
    CMatrix rcv;
    ASSERT_EQ(rcv.SingularValueDecomposition(U, w, V), 0);
    ASSERT_EQ(U.GetRowSize(), c.m);
    ASSERT_EQ(U.GetColSize(), c.n);
    ASSERT_EQ(w.GetSize(), c.n);
    ASSERT_EQ(V.GetRowSize(), c.n);
    ASSERT_EQ(V.GetColSize(), c.n);
    for (int i = 0; i < c.n; ++i) EXPECT_GE(w[i], 0.0);
    EXPECT_LT(MaxAbsDiff(Reconstruct(U, w, V), A), 1e-12) << c.m << "x" << c.n;
    EXPECT_LT(MaxAbsDiff(V.Transposed() * V, Identity(c.n)), 1e-12);
    // A wide U has more columns than rows, so its columns cannot all be orthonormal.
    if (c.m >= c.n) {
      EXPECT_LT(MaxAbsDiff(U.Transposed() * U, Identity(c.n)), 1e-12);
    }
  }
}

// Leaving U out changes neither the singular values nor V in any bit: tall,
// wide and square random matrices, and ones shaped like a homography fit's
// (pairs of rows with structural zeros and a constant).
TEST(SingularValueDecomposition, WithoutLeftVectorsSameValuesAndV) {
  struct Case { int m, n; unsigned seed; bool dlt; };
  // Cases that leave out the last member get dlt = false.
  for (const Case& c : {Case{3, 2, 21}, Case{5, 5, 22}, Case{8, 9, 23}, Case{20, 9, 24},
                        Case{1, 4, 25}, Case{8, 9, 26, true}, Case{706, 9, 27, true},
                        Case{1001, 9, 28, true}}) {
    CMatrix A = Random(c.m, c.n, c.seed);
    if (c.dlt) {
      for (int r = 0; r < c.m; ++r) {
        double* row = A.m_pData + r * c.n;
        // Even rows get zeros in columns 0 to 2 and -1 in column 5; odd rows get zeros in columns
        // 3 to 5 and 1 in column 2. With 1001 rows the last pair is incomplete.
        for (int k = (r % 2) * 3; k < (r % 2) * 3 + 3; ++k) row[k] = 0.0;
        row[(r % 2) ? 2 : 5] = (r % 2) ? 1.0 : -1.0;
      }
    }
    CMatrix U1(A), U2(A), V1, V2, rcv1, rcv2;
    CVector w1, w2;
    ASSERT_EQ(rcv1.SingularValueDecomposition(U1, w1, V1), 0);
    ASSERT_EQ(rcv2.SingularValueDecomposition(U2, w2, V2, false), 0);
    ASSERT_EQ(w2.GetSize(), c.n);
    // Comparing bytes is stricter than ==, as it also tells -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(w1.m_pData, w2.m_pData, sizeof(double) * c.n), 0) << c.m << "x" << c.n;
    EXPECT_EQ(std::memcmp(V1.m_pData, V2.m_pData, sizeof(double) * c.n * c.n), 0)
        << c.m << "x" << c.n;
  }
}

TEST(SingularValueDecomposition, RankDeficientHasZeroValue) {
  // Rows 0 and 2 are equal: one singular value vanishes.
  const CMatrix A = Make(3, 3, {1, 2, 3, 4, 5, 6, 1, 2, 3});
  CMatrix U(A);
  CVector w;
  CMatrix V;
  CMatrix rcv;
  ASSERT_EQ(rcv.SingularValueDecomposition(U, w, V), 0);
  // The smallest value is searched for, so the test does not depend on the order of w.
  double smallest = w[0];
  for (int i = 1; i < 3; ++i) smallest = std::min(smallest, w[i]);
  EXPECT_LT(smallest, 1e-14);
  EXPECT_LT(MaxAbsDiff(Reconstruct(U, w, V), A), 1e-13);
}

TEST(SingularValueDecomposition, NoConvergenceOnNaN) {
  // The split test ends at the first superdiagonal element without reading
  // before the singular values (checked under ASan).
  CMatrix A = Make(2, 2, {std::numeric_limits<double>::quiet_NaN(), 1, 2, 3});
  CVector w;
  CMatrix V;
  CMatrix rcv;
  // Comparisons with NaN are false, so the iteration cannot settle and must stop at its limit.
  // This failure has its own code, 2, which also indexes the message table.
  EXPECT_EQ(rcv.SingularValueDecomposition(A, w, V), 2);
  EXPECT_EQ(rcv.m_nError, 2u);
  EXPECT_STREQ(rcv.m_szRoutine, "SingularVlueDecomposition");
  EXPECT_STREQ(rcv.m_szError[rcv.m_nError], "No convergence in 30 SVD iterations");
}

TEST(SoluteEquation, LeastSquaresLine) {
  // y = 2x - 1 through five points: [x 1] * (a, b) = y.
  CMatrix A(5, 2);
  CVector y(5, VECTOR_TYPE_COLUMN);
  // The points lie exactly on the line, from (0, -1) to (4, 7), so the least-squares answer is the
  // line itself.
  for (int i = 0; i < 5; ++i) {
    A(i, 0) = i;
    A(i, 1) = 1;
    y[i] = 2.0 * i - 1.0;
  }
  CVector x = A.SoluteEquation(y);
  ASSERT_EQ(x.GetSize(), 2);
  EXPECT_NEAR(x[0], 2.0, 1e-13);
  EXPECT_NEAR(x[1], -1.0, 1e-13);
  EXPECT_EQ(A(4, 0), 4);  // the receiver is not changed

  CMatrix sq = Random(4, 4, 11);
  CVector b(4, VECTOR_TYPE_COLUMN);
  for (int i = 0; i < 4; ++i) b[i] = i + 1;
  CVector xs = sq.SoluteEquation(b);
  CVector back = sq * xs;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], b[i], 1e-12);
}

TEST(SoluteEquation, ZeroColumnAndStickyFailure) {
  CMatrix A = Make(3, 2, {1, 0, 2, 0, 3, 0});
  CVector b(3, VECTOR_TYPE_COLUMN);
  b = 1.0;
  CVector x = A.SoluteEquation(b);
  ASSERT_EQ(x.GetSize(), 2);
  // A zero column leaves its unknown undetermined. The result still has full size, so a caller
  // must test the elements for being finite, not just the size.
  EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));

  // Once an object's decomposition failed, it gives an empty result even for
  // a system it could solve.
  CMatrix bad = Make(2, 2, {std::numeric_limits<double>::quiet_NaN(), 1, 2, 3});
  CVector w;
  CMatrix V;
  CMatrix u(bad);
  // bad is the receiver and decomposes its copy u, so the error stays in bad and outlives the
  // assignment of the identity below.
  ASSERT_EQ(bad.SingularValueDecomposition(u, w, V), 2);
  bad = Make(2, 2, {1, 0, 0, 1});
  CVector b2(2, VECTOR_TYPE_COLUMN);
  b2 = 1.0;
  EXPECT_EQ(bad.SoluteEquation(b2).GetSize(), 0);
  EXPECT_EQ(bad.SVDInverse().GetRowSize(), 0);
}

TEST(SVDInverse, ShapeAndSquareInverse) {
  CMatrix A = Random(5, 3, 12);
  CMatrix pinv = A.SVDInverse();
  EXPECT_EQ(pinv.GetRowSize(), 3);
  EXPECT_EQ(pinv.GetColSize(), 5);
  // Only the product from the left is the identity: A * pinv is 5 x 5 but has rank 3 at most.
  EXPECT_LT(MaxAbsDiff(pinv * A, Identity(3)), 1e-12);
  CMatrix S = Random(4, 4, 13);
  // Two different algorithms are compared, each with its own rounding, hence the wider tolerance.
  EXPECT_LT(MaxAbsDiff(S.SVDInverse(), S.Inversed()), 1e-10);
}

}  // namespace
