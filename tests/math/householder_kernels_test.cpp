// The two-lane forms of the bidiagonalisation's inner loops give the plain
// loops' bits: random matrices of every width the decomposition meets and
// more (past the forms' register limit), odd and even column ranges, empty
// ranges, signed zeros and a wide spread of magnitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/math/householder_kernels.h"
#include "imaging/math/matrix.h"

namespace {

std::vector<double> RandomValues(size_t count, uint64_t seed) {
  std::vector<double> v(count);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (double& x : v) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    const int kind = (int)(s % 16);
    const double u = (double)(s >> 11) / 9007199254740992.0 - 0.5;
    x = kind == 0 ? 0.0 : kind == 1 ? -0.0 : std::ldexp(u, (int)((s >> 5) % 40) - 20);
  }
  return v;
}

bool Same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(HouseholderKernels, TwoLaneFormsEqualThePlainLoops) {
  uint64_t seed = 1;
  for (int n : {1, 2, 3, 4, 8, 9, 10, 17, 19, 20}) {
    for (int m : {1, 2, 5, 8, 9, 18, 31}) {
      for (int i = 0; i < n && i < m; i += (n > 9 ? 3 : 1)) {
        const int l = i + 1;
        const auto a = RandomValues((size_t)m * n, seed++);
        const auto e = RandomValues((size_t)n, seed++);
        // Column products and update, as for column i (rows from i, columns
        // from i + 1), and from other starts.
        for (int j0 : {l, 0 == i ? 1 : i, n}) {
          if (j0 <= i) continue;
          std::vector<double> d1(n, 0.0), d2(n, 0.0);
          fuse::math::ColumnDotsPlain(a.data(), n, i, i, m, j0, d1.data());
          fuse::math::ColumnDotsNeon(a.data(), n, i, i, m, j0, d2.data());
          ASSERT_TRUE(Same(d1, d2)) << "dots " << m << "x" << n << " col " << i << " from " << j0;
          auto a1 = a, a2 = a;
          const double scale = std::ldexp(1.3 + (double)j0, -(int)(seed % 5));
          fuse::math::ColumnUpdatePlain(a1.data(), n, i, i, m, j0, d1.data(), scale);
          fuse::math::ColumnUpdateNeon(a2.data(), n, i, i, m, j0, d1.data(), scale);
          ASSERT_TRUE(Same(a1, a2)) << "update " << m << "x" << n << " col " << i << " from " << j0;
        }
        // Row reflection of row i on the rows below it, from column l.
        if (l <= n) {
          auto a1 = a, a2 = a;
          double s1 = -1.0, s2 = -2.0;
          fuse::math::RowReflectPlain(a1.data(), n, i, l, l, m, e.data(), &s1);
          fuse::math::RowReflectNeon(a2.data(), n, i, l, l, m, e.data(), &s2);
          ASSERT_TRUE(Same(a1, a2)) << "rows " << m << "x" << n << " row " << i;
          ASSERT_EQ(std::memcmp(&s1, &s2, sizeof s1), 0) << "column sum " << m << "x" << n;
          // The column update and the reflection in one pass, from row l
          // (and from a row further down).
          const auto dots = RandomValues((size_t)n, seed++);
          for (int j0 : {l, l + 3}) {
            auto b1 = a, b2 = a;
            double u1 = -1.0, u2 = -2.0;
            const double scale = std::ldexp(1.7, -(int)(seed % 4));
            fuse::math::UpdateReflectPlain(b1.data(), n, i, i, l, j0, m, dots.data(), scale,
                                           e.data(), &u1);
            fuse::math::UpdateReflectNeon(b2.data(), n, i, i, l, j0, m, dots.data(), scale,
                                          e.data(), &u2);
            ASSERT_TRUE(Same(b1, b2)) << "update and rows " << m << "x" << n << " row " << i;
            ASSERT_EQ(std::memcmp(&u1, &u2, sizeof u1), 0) << "sum " << m << "x" << n;
          }
        }
      }
    }
  }
}

// A reflection that starts at or above row i follows the plain loop; the
// column sum is that of |a[j][l]| after the updates, summed down the rows
// (worked here apart from the kernels).
TEST(HouseholderKernels, RowReflectionEdgesAndColumnSum) {
  const int m = 7, n = 9;
  const auto a = RandomValues((size_t)m * n, 99);
  const auto e = RandomValues((size_t)n, 98);
  auto a1 = a, a2 = a;
  double s1 = 0, s2 = 0;
  fuse::math::RowReflectPlain(a1.data(), n, 3, 2, 1, m, e.data(), &s1);
  fuse::math::RowReflectNeon(a2.data(), n, 3, 2, 1, m, e.data(), &s2);
  EXPECT_TRUE(Same(a1, a2));
  EXPECT_EQ(s1, s2);
  a2 = a;
  fuse::math::RowReflectNeon(a2.data(), n, 0, 1, 1, m, e.data(), &s2);
  double sum = 0.0;
  for (int j = 1; j < m; ++j) sum += std::fabs(a2[(size_t)j * n + 1]);
  EXPECT_EQ(s2, sum);
  fuse::math::RowReflectNeon(a2.data(), n, 0, 1, 1, m, e.data(), nullptr);
}

}  // namespace

namespace {

// Singular values and right vectors of fixed random matrices, pinned by a
// hash of their bits as the decomposition gave them before its inner loops
// took their two-lane forms: every shape the homography fit meets (8 x 9 for
// four points, tall 2n x 9 with the fit's structural zeros), square, wide
// and narrow ones.
uint64_t HashBits(const double* v, int n, uint64_t h) {
  for (int i = 0; i < n; ++i) {
    uint64_t b;
    std::memcpy(&b, &v[i], sizeof b);
    h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

TEST(HouseholderKernels, DecompositionBitsAreUnchanged) {
  struct Case { int m, n; bool dlt; uint64_t hash; };
  const Case cases[] = {
      {8, 9, true, 0xb86c580b5643812cull},    {8, 9, false, 0x583e549b3a5007efull},
      {20, 9, true, 0x7838297bd88de6d1ull},   {706, 9, true, 0x108fa6ef6f62fd49ull},
      {1001, 9, true, 0x73b47f859efd89e4ull}, {9, 9, false, 0xfa44388e259e5129ull},
      {5, 5, false, 0x4517d3e809c38d34ull},   {3, 2, false, 0x0a9bd3d7dd3df97eull},
      {12, 7, false, 0x77d13f7b9c98c1a0ull},  {4, 11, false, 0x4c0339bbefa40f12ull},
  };
  uint64_t seed = 500;
  for (const Case& c : cases) {
    const auto v = RandomValues((size_t)c.m * c.n, seed++);
    CMatrix A(c.m, c.n);
    for (int i = 0; i < c.m * c.n; ++i) A.m_pData[i] = std::ldexp(v[i], 4);
    if (c.dlt) {
      for (int r = 0; r < c.m; ++r) {
        double* row = A.m_pData + r * c.n;
        for (int k = (r % 2) * 3; k < (r % 2) * 3 + 3; ++k) row[k] = 0.0;
        row[(r % 2) ? 2 : 5] = (r % 2) ? 1.0 : -1.0;
      }
    }
    CMatrix V, rcv;
    CVector w;
    ASSERT_EQ(rcv.SingularValueDecomposition(A, w, V, false), 0);
    const uint64_t h = HashBits(V.m_pData, c.n * c.n, HashBits(w.m_pData, c.n, 1469598103934665603ull));
    EXPECT_EQ(h, c.hash) << c.m << "x" << c.n;
  }
}

}  // namespace
