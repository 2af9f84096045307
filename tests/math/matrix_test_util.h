// Helpers of the matrix tests: a matrix from a row-major list and the
// largest element difference of two matrices of one shape.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/math/matrix.h"

inline CMatrix Make(int rows, int cols, std::vector<double> v) {
  CMatrix M(rows, cols);
  M.Evaluate(v.data());
  return M;
}

inline double MaxAbsDiff(const CMatrix& A, const CMatrix& B) {
  EXPECT_EQ(A.GetRowSize(), B.GetRowSize());
  EXPECT_EQ(A.GetColSize(), B.GetColSize());
  if (A.GetRowSize() != B.GetRowSize() || A.GetColSize() != B.GetColSize()) return HUGE_VAL;
  double m = 0;
  for (int i = 0; i < A.GetRowSize() * A.GetColSize(); ++i)
    m = std::max(m, std::fabs(A.GetData()[i] - B.GetData()[i]));
  return m;
}
