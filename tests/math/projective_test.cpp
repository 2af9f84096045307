// Homographies from point pairs, fundamental matrices of the four model
// families, and the rotation conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/math/projective.h"
#include "tests/math/matrix_test_util.h"

namespace {

using Points = std::vector<std::array<float, 2>>;

CMatrix Make3(std::vector<double> v) { return Make(3, 3, std::move(v)); }

float (*Ptr(Points& p))[2] { return reinterpret_cast<float(*)[2]>(p.data()); }

// Q points spread over a 640 x 480 frame and P = H Q.
void MakePairs(const CMatrix& H, int n, unsigned seed, Points& P, Points& Q) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dx(0.0f, 640.0f), dy(0.0f, 480.0f);
  P.clear();
  Q.clear();
  for (int i = 0; i < n; ++i) {
    const double x = dx(rng), y = dy(rng);
    const double w = H(2, 0) * x + H(2, 1) * y + H(2, 2);
    Q.push_back({static_cast<float>(x), static_cast<float>(y)});
    P.push_back({static_cast<float>((H(0, 0) * x + H(0, 1) * y + H(0, 2)) / w),
                 static_cast<float>((H(1, 0) * x + H(1, 1) * y + H(1, 2)) / w)});
  }
}

// Largest reprojection error of H over the pairs, in pixels.
double Reprojection(const CMatrix& H, const Points& P, const Points& Q) {
  double m = 0;
  for (size_t i = 0; i < P.size(); ++i) {
    const double x = Q[i][0], y = Q[i][1];
    const double w = H(2, 0) * x + H(2, 1) * y + H(2, 2);
    m = std::max(m, std::fabs((H(0, 0) * x + H(0, 1) * y + H(0, 2)) / w - P[i][0]));
    m = std::max(m, std::fabs((H(1, 0) * x + H(1, 1) * y + H(1, 2)) / w - P[i][1]));
  }
  return m;
}

TEST(DLT_Homograph, RecoversKnownHomographies) {
  const CMatrix models[] = {
      Make3({1, 0, 12.5, 0, 1, -7.25, 0, 0, 1}),                   // translation
      Make3({0.98, -0.17, 20, 0.17, 0.98, -15, 0, 0, 1}),           // rotation
      Make3({1.05, 0.02, -30, -0.03, 0.97, 12, 1.2e-4, -8e-5, 1}),  // perspective
  };
  for (const CMatrix& model : models) {
    for (int n : {4, 5, 60}) {
      Points P, Q;
      MakePairs(model, n, 100 + n, P, Q);
      CMatrix H(3, 3);
      ASSERT_TRUE(DLT_Homograph(Ptr(P), Ptr(Q), n, H)) << n;
      EXPECT_EQ(H(2, 2), 1.0);
      EXPECT_LT(Reprojection(H, P, Q), 2e-3) << n;
      for (int i = 0; i < 9; ++i) {
        const double tol = i >= 6 ? 1e-8 : (i % 3 == 2 ? 5e-3 : 2e-5);
        EXPECT_NEAR(H.GetData()[i], model.GetData()[i], tol) << "n=" << n << " i=" << i;
      }
    }
  }
}

TEST(DLT_Homograph, TranslationOfFourAndIdentity) {
  Points P = {{10, 20}, {200, 25}, {190, 300}, {15, 280}};
  Points Q;
  for (auto& p : P) Q.push_back({p[0] - 3.0f, p[1] - 4.0f});
  CMatrix H(3, 3);
  ASSERT_TRUE(DLT_Homograph(Ptr(P), Ptr(Q), 4, H));
  EXPECT_LT(MaxAbsDiff(H, Make3({1, 0, 3, 0, 1, 4, 0, 0, 1})), 1e-4);

  ASSERT_TRUE(DLT_Homograph(Ptr(P), Ptr(P), 4, H));
  EXPECT_LT(MaxAbsDiff(H, Make3({1, 0, 0, 0, 1, 0, 0, 0, 1})), 1e-5);
}

TEST(DLT_Homograph, RefusesTooFewOrCoincidentPoints) {
  const CMatrix sentinel = Make3({9, 8, 7, 6, 5, 4, 3, 2, 1});
  Points P = {{10, 20}, {200, 25}, {190, 300}, {15, 280}};
  Points same = {{5, 5}, {5, 5}, {5, 5}, {5, 5}};
  CMatrix H(sentinel);
  EXPECT_FALSE(DLT_Homograph(Ptr(P), Ptr(P), 3, H));
  EXPECT_EQ(H, sentinel);
  EXPECT_FALSE(DLT_Homograph(Ptr(P), Ptr(same), 4, H));
  EXPECT_EQ(H, sentinel);
  EXPECT_FALSE(DLT_Homograph(Ptr(same), Ptr(P), 4, H));
  EXPECT_EQ(H, sentinel);
  EXPECT_FALSE(DLT_Homograph(Ptr(P), Ptr(P), 0, H));
  EXPECT_EQ(H, sentinel);
}

// Fits side by side in lanes equal the single fits bit for bit: four
// samples of four pairs, sets of different sizes in one call (the shorter
// ones padded), a lane refused (coincident points) beside fitted ones, and
// fewer lanes than the vector holds. Noisy pairs and exact ones.
TEST(DLT_Homograph, LanesEqualSingleFits) {
  const CMatrix truth = Make3({1.02, 0.03, 12.5, -0.01, 0.97, -7.0, 2e-5, -1e-5, 1.0});
  struct Group {
    std::vector<int> n;
    int refused;  // lane whose Q points all coincide, or -1
    float noise;
  } groups[] = {{{4, 4, 4, 4}, -1, 0.0f},    {{4, 4, 4, 4}, -1, 2.0f},
                {{5, 37, 350, 12}, -1, 0.7f}, {{9, 8, 9, 300}, 1, 0.3f},
                {{6, 40, 7}, -1, 1.0f},       {{4}, -1, 0.5f},
                {{701, 699, 4, 5}, 2, 0.2f}};
  unsigned seed = 1;
  for (const Group& g : groups) {
    const int count = (int)g.n.size();
    std::vector<Points> P(count), Q(count);
    float(*pp[4])[2] = {}, (*qq[4])[2] = {};
    std::vector<CMatrix> lanes(count, Make3({9, 8, 7, 6, 5, 4, 3, 2, 1}));
    std::vector<CMatrix> single = lanes;
    CMatrix* hp[4] = {};
    std::mt19937 rng(seed++);
    std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
    for (int q = 0; q < count; ++q) {
      MakePairs(truth, g.n[q], seed++, P[q], Q[q]);
      for (auto& p : P[q]) p = {p[0] + g.noise * jitter(rng), p[1] + g.noise * jitter(rng)};
      if (q == g.refused)
        for (auto& x : Q[q]) x = {33.0f, 44.0f};
      pp[q] = Ptr(P[q]);
      qq[q] = Ptr(Q[q]);
      hp[q] = &lanes[q];
    }
    const unsigned fitted = DLT_HomographLanes(pp, qq, g.n.data(), count, hp);
    for (int q = 0; q < count; ++q) {
      const bool ok = DLT_Homograph(pp[q], qq[q], g.n[q], single[q]);
      EXPECT_EQ((fitted >> q & 1) != 0, ok) << "lane " << q;
      EXPECT_EQ(std::memcmp(lanes[q].GetData(), single[q].GetData(), 9 * sizeof(double)), 0)
          << "lane " << q << " of " << count << ", n = " << g.n[q];
    }
    EXPECT_EQ(fitted >> count, 0u);
  }
}

// Residual P^T F Q of every pair, relative to the scale of F.
double EpipolarResidual(const CMatrix& F, const Points& P, const Points& Q) {
  double norm = 0;
  for (int i = 0; i < 9; ++i) norm = std::max(norm, std::fabs(F.GetData()[i]));
  double m = 0;
  for (size_t i = 0; i < P.size(); ++i) {
    const double p[3] = {P[i][0], P[i][1], 1}, q[3] = {Q[i][0], Q[i][1], 1};
    double r = 0;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) r += p[a] * F(a, b) * q[b];
    m = std::max(m, std::fabs(r) / norm);
  }
  return m;
}

using Estimator = bool (*)(float (*)[2], float (*)[2], int, CMatrix&);

// Pairs (P, Q) on the constraint P^T F0 Q = 0: Q random, Px random, Py
// solved from the constraint (F0's row 1 carries Py).
void MakeEpipolarPairs(const CMatrix& F0, int n, unsigned seed, Points& P, Points& Q) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-100.0, 100.0);
  P.clear();
  Q.clear();
  while (static_cast<int>(P.size()) < n) {
    const double qx = d(rng), qy = d(rng), px = d(rng);
    // (px, py, 1) F0 (qx, qy, 1)^T = py * a + b, with a = row 1 . q and
    // b = px * (row 0 . q) + row 2 . q.
    auto dot = [&](int r) { return F0(r, 0) * qx + F0(r, 1) * qy + F0(r, 2); };
    const double a = dot(1), b = px * dot(0) + dot(2);
    if (std::fabs(a) < 1e-3) continue;
    const double py = -b / a;
    if (std::fabs(py) > 1e3) continue;
    P.push_back({static_cast<float>(px), static_cast<float>(py)});
    Q.push_back({static_cast<float>(qx), static_cast<float>(qy)});
  }
}

TEST(FundamentalMatrix, EstimatorsFitTheirModelFamilies) {
  struct Case {
    const char* name;
    Estimator fn;
    int minimum;
    CMatrix F0;
    std::vector<int> zeros;  // elements the family fixes at 0
  };
  const Case cases[] = {
      {"8Pt", FundamentalMatrix_8Pt, 8,
       Make3({1e-4, -2e-3, 0.05, 2e-3, 1e-4, -1, -0.04, 0.9, 0.3}), {}},
      {"5Pt", FundamentalMatrix_5Pt, 5, Make3({0, 0, 0, 1e-3, 2e-3, -1, 0.2, 0.5, 3}), {0, 1, 2}},
      {"3Pt", FundamentalMatrix_3Pt, 3, Make3({0, 0, 0, 0, 0, -1, 0.3, 0.8, 2}), {0, 1, 2, 3, 4}},
      {"2Pt", FundamentalMatrix_2Pt, 2, Make3({0, 0, 0, 0, 0, -1, 0, 1.1, 4}), {0, 1, 2, 3, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 8-point model must have rank two to be a fundamental matrix.
    CMatrix F0(c.F0);
    if (c.minimum == 8) {
      CMatrix U(F0);
      CVector w;
      CMatrix V;
      F0.SingularValueDecomposition(U, w, V);
      int k = 0;
      for (int i = 1; i < 3; ++i)
        if (w[i] < w[k]) k = i;
      CMatrix D(3, 3);
      D.MakeZero();
      for (int i = 0; i < 3; ++i) D(i, i) = i == k ? 0 : w[i];
      F0 = U * D * V.Transposed();
      F0 /= -F0(1, 2);
    }
    Points P, Q;
    MakeEpipolarPairs(F0, 40, 7, P, Q);

    const CMatrix sentinel = Make3({9, 8, 7, 6, 5, 4, 3, 2, 1});
    CMatrix F(sentinel);
    EXPECT_FALSE(c.fn(Ptr(P), Ptr(Q), c.minimum - 1, F));
    EXPECT_EQ(F, sentinel);

    ASSERT_TRUE(c.fn(Ptr(P), Ptr(Q), 40, F));
    EXPECT_NEAR(F(1, 2), -1.0, 1e-6);
    for (int z : c.zeros) EXPECT_EQ(F.GetData()[z], 0.0) << z;
    EXPECT_LT(EpipolarResidual(F, P, Q), 1e-4);
    EXPECT_LT(MaxAbsDiff(F, F0), 1e-3);
    if (c.minimum == 8) {
      CMatrix Fc(F);
      EXPECT_NEAR(Fc.Determinant(), 0.0, 1e-9);
    }

    // No spread in the y coordinate of P: the normalisation fails.
    Points flat(P);
    for (auto& p : flat) p[1] = 5.0f;
    CMatrix G(sentinel);
    EXPECT_FALSE(c.fn(Ptr(flat), Ptr(Q), 8, G));
    EXPECT_EQ(G, sentinel);
  }
}

TEST(FundamentalMatrix, NearlyConstantSeriesIsRefused) {
  // Py is 1234.5 but for one step of one ulp: in single precision the fused
  // variance rounds below zero. That is no spread, not a NaN matrix.
  Points P, Q;
  for (int i = 0; i < 9; ++i) {
    P.push_back({static_cast<float>(i * 13 % 7),
                 i == 0 ? std::nextafter(1234.5f, 2000.0f) : 1234.5f});
    Q.push_back({static_cast<float>(i * 5 % 11), static_cast<float>(i * 3 % 8)});
  }
  const CMatrix sentinel = Make3({9, 8, 7, 6, 5, 4, 3, 2, 1});
  for (Estimator fn : {FundamentalMatrix_8Pt, FundamentalMatrix_5Pt, FundamentalMatrix_3Pt,
                       FundamentalMatrix_2Pt}) {
    CMatrix F(sentinel);
    EXPECT_FALSE(fn(Ptr(P), Ptr(Q), 9, F));
    EXPECT_EQ(F, sentinel);
  }
}

TEST(Rotation, AnglesRoundTrip) {
  for (float a : {0.0f, 0.3f, -1.2f, 2.5f, -3.0f}) {
    CMatrix R(3, 3);
    float ax, ay, az;
    Angle2Rz(a, R);
    DecomposeRotation(R, ax, ay, az);
    EXPECT_EQ(ax, 0.0f);
    EXPECT_EQ(ay, 0.0f);
    EXPECT_NEAR(az, a, 1e-6);
    Angle2Rx(a, R);
    DecomposeRotation(R, ax, ay, az);
    EXPECT_NEAR(ax, a, 1e-6);
    EXPECT_EQ(az, 0.0f);
  }
  CMatrix Rx(3, 3), Ry(3, 3), Rz(3, 3);
  Angle2Rx(0.2f, Rx);
  Angle2Ry(-0.4f, Ry);
  Angle2Rz(0.7f, Rz);
  CMatrix R = Rz * Ry * Rx;
  float ax, ay, az;
  DecomposeRotation(R, ax, ay, az);
  EXPECT_NEAR(ax, 0.2f, 1e-6);
  EXPECT_NEAR(ay, -0.4f, 1e-6);
  EXPECT_NEAR(az, 0.7f, 1e-6);
  EXPECT_NEAR(Ry(0, 2), std::sin(-0.4f), 1e-7);
  EXPECT_NEAR(Ry(2, 0), -std::sin(-0.4f), 1e-7);
}

TEST(Rotation, Homograph2RotationOfRotationAndScaledRotation) {
  CMatrix Rx(3, 3), Ry(3, 3), Rz(3, 3);
  Angle2Rx(0.1f, Rx);
  Angle2Ry(0.25f, Ry);
  Angle2Rz(-0.6f, Rz);
  const CMatrix R0 = Rz * Ry * Rx;
  for (bool separate : {true, false}) {
    CMatrix R(3, 3);
    CMatrix H(R0);
    Homograph2Rotation(H, R, separate);
    EXPECT_LT(MaxAbsDiff(R, R0), 1e-6) << separate;
    // Columns scaled by 2 and 3: each unit-scaled separately gives R0 again.
    CMatrix S(R0);
    for (int r = 0; r < 3; ++r) {
      S(r, 0) *= 2.0;
      S(r, 1) *= 3.0;
    }
    Homograph2Rotation(S, R, true);
    EXPECT_LT(MaxAbsDiff(R, R0), 1e-6);
    EXPECT_LT(MaxAbsDiff(R * R.Transposed(), Make3({1, 0, 0, 0, 1, 0, 0, 0, 1})), 1e-12);
  }
}

TEST(Rotation, FundamentalConversions) {
  CMatrix F = Make3({0, 0, 0, 0, 0, 1, 0, 0, 2});
  CMatrix R = Make3({9, 8, 7, 6, 5, 4, 3, 2, 1});
  const CMatrix before(R);
  EXPECT_FALSE(Fundamental2RotationXY(F, R));  // F(1,1) = F(2,1) = 0
  EXPECT_EQ(R, before);

  // Rows 1 and 2 of F from a rotation about x: M's rows 1 and 2 are those of
  // the rotation, its row 0 completes them.
  CMatrix Rx(3, 3);
  Angle2Rx(0.3f, Rx);
  CMatrix G(3, 3);
  G.MakeZero();
  for (int c = 0; c < 3; ++c) {
    G(2, c) = Rx(1, c);
    G(1, c) = -Rx(2, c);
  }
  ASSERT_TRUE(Fundamental2RotationXY(G, R));
  EXPECT_LT(MaxAbsDiff(R, Rx), 1e-6);

  CMatrix H(3, 3);
  CMatrix K = Make3({0, 0, 0, 1, 2, 3, 4, 5, 6});
  Fundamental2Homograph2D(K, H);
  EXPECT_EQ(H, Make3({5, -4, 0, 4, 5, 6, -1, -2, -3}));
  CMatrix Z = Make3({0, 0, 0, 0, 0, 0, 0, 0, 0});
  Fundamental2Homograph2D(Z, H);
  EXPECT_TRUE(std::signbit(H(0, 1)));
  EXPECT_TRUE(std::signbit(H(2, 2)));
  EXPECT_FALSE(std::signbit(H(0, 2)));
  // In place.
  Fundamental2Homograph2D(K, K);
  EXPECT_EQ(K, Make3({5, -4, 0, 4, 5, 6, -1, -2, -3}));
}

}  // namespace
