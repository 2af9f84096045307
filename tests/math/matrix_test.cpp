// CMatrix and CVector: shapes, copies, arithmetic, and the aliasing cases
// (self-assignment, a cross product into one of its operands, products into
// an operand, the unit matrix of a tall shape).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/math/matrix.h"
#include "tests/math/matrix_test_util.h"

namespace {

// The list becomes a column vector, in order. The size and the index are cast to int because
// CVector counts in int.
CVector Vec(std::vector<double> v) {
  CVector r(static_cast<int>(v.size()), VECTOR_TYPE_COLUMN);
  for (size_t i = 0; i < v.size(); ++i) r[static_cast<int>(i)] = v[i];
  return r;
}

// Expects v in row-major order: element (1, 2) of a 2 x 3 matrix is v[1 * 3 + 2] = v[5]. The
// ASSERT lines return from this helper on a wrong shape, before the loop can read past v or M, but
// the calling test goes on.
void ExpectElements(const CMatrix& M, int rows, int cols, std::vector<double> v) {
  ASSERT_EQ(M.GetRowSize(), rows);
  ASSERT_EQ(M.GetColSize(), cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) EXPECT_DOUBLE_EQ(M(i, j), v[i * cols + j]) << i << "," << j;
}

TEST(Matrix, SetSizeShapesAndSquareFlag) {
  struct Case { int rows, cols, expRows, expCols, type; };
  // One dimension of zero or less empties both, so {3, 0} gives 0 x 0. The type is 1 for the
  // square, non-empty shapes and 0 for the rest.
  const Case cases[] = {{3, 0, 0, 0, 0}, {0, 5, 0, 0, 0}, {-1, 4, 0, 0, 0},
                        {4, 4, 4, 4, 1}, {4, 3, 4, 3, 0}, {1, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    // Each case starts from a filled 2 x 2 shape, so an empty result shows that SetSize also drops
    // old storage.
    CMatrix M(2, 2);
    M.SetSize(c.rows, c.cols);
    EXPECT_EQ(M.GetRowSize(), c.expRows);
    EXPECT_EQ(M.GetColSize(), c.expCols);
    EXPECT_EQ(M.GetType(), c.type);
    EXPECT_EQ(M.GetData() == nullptr, c.expRows == 0);
    if (M.GetData() != nullptr) {
      // The row pointers index one contiguous block: in the 4 x 3 case row 2 starts at element 2 *
      // 3 = 6.
      for (int i = 0; i < c.expRows; ++i) EXPECT_EQ(M.m_pRows[i], M.GetData() + i * c.expCols);
    }
  }
  CMatrix E;
  EXPECT_EQ(E.GetRowSize(), 0);
  EXPECT_EQ(E.GetData(), nullptr);
  EXPECT_STREQ(E.m_szError[0], "No error!");
  EXPECT_STREQ(E.m_szError[1], "Singular Matrix!");
  EXPECT_STREQ(E.m_szError[2], "No convergence in 30 SVD iterations");
}

TEST(Matrix, CopyResetsErrorAssignmentKeepsTargetError) {
  CMatrix A = Make(2, 2, {1, 2, 3, 4});
  A.m_nError = 1;
  std::strcpy(A.m_szRoutine, "GaussJordan");
  CMatrix copy(A);
  EXPECT_EQ(copy.m_nError, 0u);
  EXPECT_EQ(copy, A);

  // The target differs from A in shape, error number and routine name, so the checks can tell what
  // came from A and what stayed.
  CMatrix target(3, 3);
  target.m_nError = 2;
  std::strcpy(target.m_szRoutine, "SingularVlueDecomposition");
  target = A;
  EXPECT_EQ(target.m_nError, 2u);
  EXPECT_STREQ(target.m_szRoutine, "SingularVlueDecomposition");
  ExpectElements(target, 2, 2, {1, 2, 3, 4});
}

TEST(Matrix, SelfAssignmentKeepsContents) {
  CMatrix A = Make(2, 3, {1, 2, 3, 4, 5, 6});
  CMatrix& alias = A;
  // An assignment that released or resized its storage before reading the source would lose the
  // elements here.
  A = alias;
  ExpectElements(A, 2, 3, {1, 2, 3, 4, 5, 6});

  CVector v = Vec({7, 8});
  CVector& valias = v;
  v = valias;
  ASSERT_EQ(v.GetSize(), 2);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 8);
}

TEST(Matrix, EqualityIsBitwise) {
  EXPECT_TRUE(CMatrix() == CMatrix());
  // Both shapes hold six elements, so comparing the element count alone would not tell them apart.
  EXPECT_FALSE(CMatrix(2, 3) == CMatrix(3, 2));
  CMatrix pos = Make(2, 2, {0.0, 1, 2, 3});
  CMatrix neg = Make(2, 2, {-0.0, 1, 2, 3});
  // 0.0 and -0.0 are equal as numbers and differ only in the sign bit, which a bitwise comparison
  // sees.
  EXPECT_TRUE(pos != neg);
  CMatrix nan = Make(2, 2, {std::numeric_limits<double>::quiet_NaN(), 1, 2, 3});
  // A NaN is unequal to itself as a number, so a comparison element by element would find this
  // copy different.
  EXPECT_TRUE(nan == CMatrix(nan));
}

TEST(Matrix, ScalarAssignmentAndNegationSigns) {
  CMatrix A = Make(2, 2, {1, 2, 3, 4});
  A = -0.0;
  // EXPECT_EQ treats both zeros alike, so the sign has to be read with signbit: assigning -0.0
  // must store +0.0.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(std::signbit(A.GetData()[i]));
  // Negation has to flip the sign bit. Computing 0 - x instead would give +0.0 for these elements.
  CMatrix N = -A;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(N.GetData()[i], 0.0);
    EXPECT_TRUE(std::signbit(N.GetData()[i]));
  }
  A = 2.5;
  ExpectElements(A, 2, 2, {2.5, 2.5, 2.5, 2.5});
}

TEST(Matrix, MakeUnitWideSquareAndTall) {
  CMatrix wide(2, 3);
  // The fill of 7 makes any element that MakeUnit fails to overwrite visible.
  wide = 7.0;
  wide.MakeUnit();
  ExpectElements(wide, 2, 3, {1, 0, 0, 0, 1, 0});

  // A tall matrix: rows below the last column have no diagonal element and
  // become zero; nothing is written past the storage (checked under ASan).
  CMatrix tall(3, 2);
  tall = 7.0;
  tall.MakeUnit();
  ExpectElements(tall, 3, 2, {1, 0, 0, 1, 0, 0});

  CMatrix sq(3, 3);
  sq.MakeUnit();
  ExpectElements(sq, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(Matrix, ProductsAndTranspose) {
  CMatrix A = Make(2, 3, {1, 2, 3, 4, 5, 6});
  CMatrix B = Make(3, 4, {1, 0, 2, -1, 0, 1, 1, 2, 3, -2, 0, 1});
  // The first element is 1 * 1 + 2 * 0 + 3 * 3 = 10, row 0 of A times column 0 of B.
  const std::vector<double> ab = {10, -4, 4, 6, 22, -7, 13, 12};
  ExpectElements(A * B, 2, 4, ab);

  ExpectElements(A.Transposed(), 3, 2, {1, 4, 2, 5, 3, 6});
  CMatrix At(A);
  At.Transpose();
  EXPECT_EQ(At, A.Transposed());

  CMatrix C(A);
  C *= B;  // non-square right operand: 2 x 3 becomes 2 x 4
  ExpectElements(C, 2, 4, ab);

  CMatrix S = Make(3, 3, {1, 1, 0, 0, 1, 0, 0, 0, 2});
  CMatrix D(A);
  D *= S;  // square right operand keeps 2 x 3
  // Row 0 is 1, 1 + 2 = 3 and 3 * 2 = 6, each from the elements of A before the product.
  ExpectElements(D, 2, 3, {1, 3, 6, 4, 9, 12});

  // Squaring in place multiplies by the original contents.
  CMatrix Q = Make(2, 2, {1, 2, 3, 4});
  // The second element is 1 * 2 + 2 * 4 = 10. If the new first element 7 were already stored and
  // read back, it would come out as 7 * 2 + 2 * 4 = 22.
  Q *= Q;
  ExpectElements(Q, 2, 2, {7, 10, 15, 22});

  // A product formed into one of its operands.
  CMatrix P = Make(2, 2, {1, 2, 3, 4});
  P.EqProd(P, P);
  ExpectElements(P, 2, 2, {7, 10, 15, 22});

  ExpectElements(A + A, 2, 3, {2, 4, 6, 8, 10, 12});
  ExpectElements(A - A * 2.0, 2, 3, {-1, -2, -3, -4, -5, -6});
  ExpectElements(A / 2.0, 2, 3, {0.5, 1, 1.5, 2, 2.5, 3});

  CVector x = Vec({1, -1, 2});
  CVector y = A * x;
  ASSERT_EQ(y.GetSize(), 2);
  EXPECT_EQ(y[0], 5);
  EXPECT_EQ(y[1], 11);
}

TEST(Matrix, EmptyOperandsGiveEmptyResults) {
  CMatrix E;
  EXPECT_EQ((E + E).GetRowSize(), 0);
  EXPECT_EQ((-E).GetRowSize(), 0);
  EXPECT_EQ(E.Transposed().GetRowSize(), 0);
  // These three calls must cope with a null data pointer and leave the matrix without storage.
  E.MakeUnit();
  E.MakeZero();
  E = 3.0;
  EXPECT_EQ(E.GetData(), nullptr);
}

TEST(Vector, CrossProductsIncludingReceiverAsOperand) {
  // The receiver starts with five elements, so the size of 3 afterwards shows that CrossProd
  // resizes it.
  CVector r(5, VECTOR_TYPE_COLUMN);
  r.CrossProd(Vec({1, 0, 0}), Vec({0, 1, 0}));
  ASSERT_EQ(r.GetSize(), 3);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 1);

  // a = a x b and b = c x b: the operand is read before the receiver resizes.
  CVector a = Vec({1, 2, 3});
  CVector b = Vec({4, 5, 6});
  a.CrossProd(a, b);
  // (2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4) = (-3, 6, -3).
  EXPECT_EQ(a, Vec({-3, 6, -3}));
  CVector c = Vec({1, 2, 3});
  b.CrossProd(c, b);
  EXPECT_EQ(b, Vec({-3, 6, -3}));

  // Cross gives the skew-symmetric matrix whose product with w equals the cross product of the
  // vector and w: row 0 gives -3 * 5 + 2 * 6 = -3.
  CMatrix X = Vec({1, 2, 3}).Cross();
  ExpectElements(X, 3, 3, {0, -3, 2, 3, 0, -1, -2, 1, 0});
  CVector w = Vec({4, 5, 6});
  EXPECT_EQ(X * w, Vec({-3, 6, -3}));

  // The result is built from the two arguments, so an empty receiver will do. Element (i, j) is
  // the product of element i of the first and element j of the second, the last being 2 * 5 = 10.
  CMatrix O = CVector().ExtProd(Vec({1, 2}), Vec({3, 4, 5}));
  ExpectElements(O, 2, 3, {3, 4, 5, 6, 8, 10});
}

TEST(Vector, LengthUnitizeAndDot) {
  CVector v = Vec({3, 4});
  EXPECT_EQ(v.GetLength(), 5);
  EXPECT_EQ(v * Vec({1, 2}), 11);
  v.Unitize();
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], 0.8);
  CVector z = Vec({0, 0});
  // A zero vector has no direction. Dividing it by its length 0 would fill it with NaN, so it must
  // stay as it is.
  z.Unitize();
  EXPECT_EQ(z, Vec({0, 0}));
  EXPECT_EQ(CVector().GetLength(), 0);
  EXPECT_EQ(CVector() * CVector(), 0);
}

TEST(Vector, SubvectorAugmentAndNegativeCounts) {
  CVector v = Vec({1, 2, 3, 4});
  struct Case { int n, size; };
  // The count is clamped to the range from 0 to the vector's size: 9 gives 4 and -2 gives 0.
  for (const Case& c : {Case{4, 4}, Case{9, 4}, Case{0, 0}, Case{-2, 0}, Case{2, 2}}) {
    CVector s = v.GetSubvector(c.n);
    ASSERT_EQ(s.GetSize(), c.size) << c.n;
    EXPECT_EQ(s.GetType(), 1);
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(s[i], i + 1);
  }

  CVector neg;
  neg.SetSize(-2, VECTOR_TYPE_COLUMN);
  // A negative count is stored as given, but without storage, so the operations below have to work
  // with a null pointer and a size of -2.
  EXPECT_EQ(neg.GetSize(), -2);
  EXPECT_EQ(neg.GetData(), nullptr);
  neg = 5.0;
  neg *= 2.0;
  EXPECT_EQ(neg.GetLength(), 0);
  neg.Augment(3);  // the count grows by 3: -2 + 3
  ASSERT_EQ(neg.GetSize(), 1);
  EXPECT_NE(neg.GetData(), nullptr);

  CVector a = Vec({1, 2, 3});
  // A count of zero or less leaves the size and the elements unchanged.
  a.Augment(0);
  a.Augment(-1);
  EXPECT_EQ(a, Vec({1, 2, 3}));
  a.Augment(2);
  ASSERT_EQ(a.GetSize(), 5);
  // Only the old elements are checked; the test sets no expectation for the two new ones.
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 3);
}

TEST(Vector, TagsAndArithmetic) {
  CVector t(2, VECTOR_TYPE_ROW);
  t = 1.0;
  EXPECT_EQ(CVector(t).GetType(), 0);    // copies keep the tag
  EXPECT_EQ((t + t).GetType(), 0);       // and so do modified copies
  EXPECT_EQ((-t).GetType(), 1);          // negation sets 1
  CVector u;
  u = t;
  EXPECT_EQ(u.GetType(), 1);             // assignment sets 1
  EXPECT_EQ(t - t * 3.0, Vec({-2, -2}));
  EXPECT_EQ(t / 4.0, Vec({0.25, 0.25}));
  CVector z = Vec({1, 2});
  z = -0.0;
  EXPECT_FALSE(std::signbit(z[0]));
  EXPECT_TRUE(std::signbit((-z)[0]));
  EXPECT_TRUE(CVector() == CVector());
  EXPECT_TRUE(Vec({1}) != Vec({1, 2}));
}

TEST(MatrixHelpers, PythagSignSqr) {
  EXPECT_EQ(CMatrix::pythag(3, 4), 5);
  EXPECT_EQ(CMatrix::pythag(-4, 3), 5);
  EXPECT_EQ(CMatrix::pythag(0, 0), 0);
  // Squaring 1e200 overflows to infinity although the result, about 1.41e200, is representable.
  // Likewise 1e-200 squared underflows to 0, so pythag cannot just take the root of the sum of
  // squares.
  const double big = CMatrix::pythag(1e200, 1e200);
  EXPECT_TRUE(std::isfinite(big));
  EXPECT_NEAR(big / 1e200, std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(CMatrix::pythag(1e-200, 1e-200) / 1e-200, std::sqrt(2.0), 1e-15);
  // The result is the magnitude of the first argument with the sign of the second. Here -0.0
  // counts as not negative, unlike in std::copysign.
  EXPECT_EQ(CMatrix::sign(2, -0.0), 2);
  EXPECT_EQ(CMatrix::sign(2, -1), -2);
  EXPECT_EQ(CMatrix::sign(-2, 1), 2);
  EXPECT_FALSE(std::signbit(CMatrix::sqr(-0.0)));
  EXPECT_EQ(CMatrix::sqr(-3), 9);
  EXPECT_EQ(CMatrix::Max(1, 2), 2);
}

}  // namespace
