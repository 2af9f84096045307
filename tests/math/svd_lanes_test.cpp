// Four decompositions side by side in vector lanes give, lane by lane, the
// singular values and right vectors of the scalar decomposition bit for bit;
// lanes it cannot follow are reported, never filled with other values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/math/matrix.h"
#include "imaging/math/svd_lanes.h"

namespace {

constexpr int L = fuse::math::kSvdLanes;

uint64_t Next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// A random m x n matrix: magnitudes over eight binary orders, some zeros of
// both signs; with dlt, the zeros and ones of the homography fit's rows.
std::vector<double> RandomMatrix(int m, int n, bool dlt, uint64_t seed) {
  std::vector<double> a((size_t)m * n);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 7;
  for (double& x : a) {
    const uint64_t r = Next(s);
    const double u = (double)(r >> 11) / 9007199254740992.0 - 0.5;
    x = r % 29 == 0 ? 0.0 : r % 31 == 0 ? -0.0 : std::ldexp(u, (int)(r >> 3) % 8);
  }
  if (dlt && n == 9) {
    for (int r = 0; r < m; ++r) {
      double* row = &a[(size_t)r * n];
      for (int k = (r % 2) * 3; k < (r % 2) * 3 + 3; ++k) row[k] = 0.0;
      row[(r % 2) ? 2 : 5] = (r % 2) ? 1.0 : -1.0;
    }
  }
  return a;
}

struct Decomposition {
  std::vector<double> w, v;
};

// The scalar decomposition of one matrix, without left vectors.
Decomposition Scalar(const std::vector<double>& a, int m, int n) {
  CMatrix A(m, n), V;
  CVector w;
  std::memcpy(A.m_pData, a.data(), a.size() * sizeof(double));
  A.SingularValueDecomposition(A, w, V, false);
  return {std::vector<double>(w.m_pData, w.m_pData + n),
          std::vector<double>(V.m_pData, V.m_pData + n * n)};
}

// Lanes of a (m rows) decomposed together; returns the lanes left over and
// checks every other lane against its scalar decomposition.
unsigned CheckLanes(const std::vector<double> (&mats)[L], int m, int n, const char* what) {
  std::vector<double> a((size_t)m * n * L), w((size_t)n * L), v((size_t)n * n * L);
  for (int q = 0; q < L; ++q)
    for (int i = 0; i < m * n; ++i) a[(size_t)i * L + q] = mats[q][i];
  const unsigned off = fuse::math::SvdRightLanes(a.data(), m, n, w.data(), v.data());
  for (int q = 0; q < L; ++q) {
    if (off >> q & 1) continue;
    const Decomposition d = Scalar(mats[q], m, n);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(std::memcmp(&w[(size_t)i * L + q], &d.w[i], sizeof(double)), 0)
          << what << " " << m << "x" << n << " lane " << q << " w[" << i << "]";
    int differ = 0;
    for (int i = 0; i < n * n; ++i)
      differ += std::memcmp(&v[(size_t)i * L + q], &d.v[i], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0) << what << " " << m << "x" << n << " lane " << q << ": elements of V";
  }
  return off;
}

TEST(SvdLanes, EveryLaneHasTheScalarBits) {
  struct Shape {
    int m, n;
    bool dlt;
  } shapes[] = {{8, 9, true},  {8, 9, false},  {10, 9, true}, {21, 9, true}, {700, 9, true},
                {9, 9, false}, {5, 5, false},  {3, 2, false}, {12, 7, false}, {4, 11, false},
                {1, 1, false}, {2, 3, false},  {16, 16, false}};
  uint64_t seed = 1;
  int lanes = 0, followed = 0;
  for (const Shape& s : shapes) {
    for (int round = 0; round < 12; ++round) {
      std::vector<double> mats[L];
      for (auto& m : mats) m = RandomMatrix(s.m, s.n, s.dlt, seed++);
      const unsigned off = CheckLanes(mats, s.m, s.n, "random");
      lanes += L;
      for (int q = 0; q < L; ++q) followed += !(off >> q & 1);
      if (s.dlt) {
        EXPECT_EQ(off, 0u) << s.m << "x" << s.n;
      }
    }
  }
  // The vector form carries nearly every lane itself.
  EXPECT_GT(followed, lanes * 9 / 10) << followed << " of " << lanes;
}

// Lanes that meet a rare path are reported and leave the others exact:
// a zero column (nothing to reflect), a diagonal matrix (no row to
// reflect) and values of a very different size.
TEST(SvdLanes, RarePathsAreLeftToTheScalarRoutine) {
  const int m = 10, n = 9;
  std::vector<double> mats[L];
  for (int q = 0; q < L; ++q) mats[q] = RandomMatrix(m, n, true, 40 + q);
  for (int r = 0; r < m; ++r) mats[1][(size_t)r * n] = 0.0;
  mats[2].assign((size_t)m * n, 0.0);
  for (int i = 0; i < n; ++i) mats[2][(size_t)i * n + i] = 1.0 + i;
  for (double& x : mats[3]) x = std::ldexp(x, 200);
  const unsigned off = CheckLanes(mats, m, n, "rare");
  EXPECT_EQ(off & 1u, 0u);
  EXPECT_EQ(off & 2u, 2u);
  EXPECT_EQ(off & 4u, 4u);
  EXPECT_EQ(off & 8u, 0u);

  // Too many columns: every lane is left over, nothing written.
  std::vector<double> a(17 * 17 * L, 1.0), w(17 * L, -1.0), v(17 * 17 * L, -1.0);
  EXPECT_EQ(fuse::math::SvdRightLanes(a.data(), 17, 17, w.data(), v.data()), (1u << L) - 1);
  EXPECT_EQ(w[0], -1.0);
}

// The plain twin gives each lane the scalar routine's values.
TEST(SvdLanes, PlainTwinIsTheScalarRoutine) {
  const int m = 12, n = 9;
  std::vector<double> mats[L];
  std::vector<double> a((size_t)m * n * L), w((size_t)n * L), v((size_t)n * n * L);
  for (int q = 0; q < L; ++q) {
    mats[q] = RandomMatrix(m, n, q % 2 == 0, 70 + q);
    for (int i = 0; i < m * n; ++i) a[(size_t)i * L + q] = mats[q][i];
  }
  EXPECT_EQ(fuse::math::SvdRightLanesPlain(a.data(), m, n, w.data(), v.data()), 0u);
  for (int q = 0; q < L; ++q) {
    const Decomposition d = Scalar(mats[q], m, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(w[(size_t)i * L + q], d.w[i]);
    for (int i = 0; i < n * n; ++i) EXPECT_EQ(v[(size_t)i * L + q], d.v[i]);
  }
}

}  // namespace
