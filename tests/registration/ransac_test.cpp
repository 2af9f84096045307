// RANSAC homography fit of matched pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/math/projective.h"
#include "imaging/registration/pyramid_match.h"
#include "tests/registration/registration_test_util.h"

namespace {

// Initialised at namespace scope, so UsePool is called with 16 MiB before any test runs.
const testing::Environment* const kPool = fuse_test::UsePool(16ul << 20);

// Rows of three, the last one the denominator. Its perspective terms are small: over 640 x 480 the
// denominator runs from 0.9904 at (0, 480) to 1.0064 at (640, 0), so no point comes near a
// division by zero.
const fixtures::Homography kTruth = {{1.01, 0.02, 5.0, -0.015, 0.99, -3.0, 1e-5, -2e-5, 1.0}};

// `inliers` pairs that follow kTruth exactly (first -> second), then
// `outliers` pairs whose second position is moved by `lo` to `hi` pixels
// in x and in y.
std::vector<tagFeaturePointMatchPair> Pairs(int inliers, int outliers, uint64_t seed,
                                            double lo = 20, double hi = 60) {
  fixtures::Rng rng(seed);
  std::vector<tagFeaturePointMatchPair> p;
  for (int i = 0; i < inliers + outliers; ++i) {
    const double x = rng.Uniform(0, 640), y = rng.Uniform(0, 480);
    double u, v;
    kTruth.Apply(x, y, &u, &v);
    if (i >= inliers) {
      // The sign is drawn for each axis and both axes move, so an outlier lies at least lo *
      // sqrt(2) from its true place. With lo = 6 the squared distance is at least 72, above both
      // entries of thresholds.
      u += rng.Uniform(lo, hi) * (rng.Int(0, 1) ? 1 : -1);
      v += rng.Uniform(lo, hi) * (rng.Int(0, 1) ? 1 : -1);
    }
    // Rounding to float is the only error an inlier carries, which is why the tests compare models
    // with a tolerance.
    p.push_back({(float)x, (float)y, (float)u, (float)v});
  }
  // Outliers spread through the list.
  for (size_t i = 0; i < p.size(); ++i) std::swap(p[i], p[rng.Int(0, (int)i)]);
  return p;
}

// Whether a call drew random numbers from `random`: its state against an
// untouched sequence of the same seed.
struct RandProbe {
  // Must use the same seed as the fresh sequence in Drew, or a draw would be reported where none
  // was made.
  fuse::LibcRand random{77};
  bool Drew() const { return random != fuse::LibcRand(77); }
};

float thresholds[2] = {64.0f, 8.0f};

// Compares mapped points on a 40-pixel grid, not matrix entries, because a homography is defined
// only up to scale and dividing by w removes it. The result is the largest error along one axis,
// in pixels.
double MaxDeviation(const CMatrix& H, const fixtures::Homography& t) {
  double worst = 0;
  for (int y = 0; y <= 480; y += 40)
    for (int x = 0; x <= 640; x += 40) {
      const double w = H.m_pData[6] * x + H.m_pData[7] * y + H.m_pData[8];
      const double u = (H.m_pData[0] * x + H.m_pData[1] * y + H.m_pData[2]) / w;
      const double v = (H.m_pData[3] * x + H.m_pData[4] * y + H.m_pData[5]) / w;
      double tu, tv;
      t.Apply(x, y, &tu, &tv);
      worst = std::max(worst, std::max(std::fabs(u - tu), std::fabs(v - tv)));
    }
  return worst;
}

// The fit as the steps read, every model refitted from its points: the
// reference the call must match bit for bit (result, matrix, printed lines
// and the random numbers drawn).
int PlainRansac(const tagFeaturePointMatchPair* pairs, int count, float ox, float oy, CMatrix& H,
                int maxIterations, const float* thr) {
  // Refused before anything is printed or written, so H keeps its contents. Counts 1 to 4 pass
  // here but cannot get beyond the more-than-four-inliers rule below.
  if (count < 1 || count > CPyramidMatch::kMaxRansacPairs) return -1;
  // Points are stored flat as x, y. The a arrays keep every pair relative to the origin; the b
  // arrays hold the latest selection and are overwritten by each collect.
  std::vector<float> a1(2 * count), a2(2 * count), b1(2 * count), b2(2 * count);
  for (int i = 0; i < count; ++i) {
    a1[2 * i] = pairs[i].x1 - ox;
    a1[2 * i + 1] = pairs[i].y1 - oy;
    a2[2 * i] = pairs[i].x2 - ox;
    a2[2 * i + 1] = pairs[i].y2 - oy;
  }
  auto P = [](std::vector<float>& v) { return reinterpret_cast<float(*)[2]>(v.data()); };
  // Squared distance between q and the mapped p. The casts belong to the result: w is rounded to
  // float before the division, and rounding elsewhere could change the last bit and so which pairs
  // pass a threshold.
  auto err = [](const double* m, const float* p, const float* q) {
    const float w = (float)(m[6] * p[0] + m[7] * p[1] + m[8]);
    const float px = (float)((m[0] * p[0] + m[1] * p[1] + m[2]) / (double)w);
    const float py = (float)((m[3] * p[0] + m[4] * p[1] + m[5]) / (double)w);
    const float ex = q[0] - px, ey = q[1] - py;
    return ex * ex + ey * ey;
  };
  // Selects from all pairs each time, so a pair dropped by one model can return with the next. The
  // comparison is strict and also false for NaN, so a pair without a usable projection is left
  // out. Only the first k entries of b1 and b2 are valid afterwards.
  auto collect = [&](const double* m, float t) {
    int k = 0;
    for (int i = 0; i < count; ++i)
      if (err(m, &a1[2 * i], &a2[2 * i]) < t) {
        b1[2 * k] = a1[2 * i], b1[2 * k + 1] = a1[2 * i + 1];
        b2[2 * k] = a2[2 * i], b2[2 * k + 1] = a2[2 * i + 1];
        ++k;
      }
    return k;
  };
  // Reads the selection left by the last collect, so n must be that call's count. The additions
  // stay in list order because float sums depend on it.
  auto sum = [&](const double* m, int n) {
    float e = 0;
    for (int i = 0; i < n; ++i) e += err(m, &b1[2 * i], &b2[2 * i]);
    return e;
  };
  auto print = [&](const CMatrix& M) {
    for (int i = 0; i < 9; ++i) printf(i % 3 == 2 ? "%12.8f\t\n" : "%12.8f\t", M.m_pData[i]);
  };
  CMatrix M(3, 3);
  // The target points go first: M then carries first positions to second ones, the direction in
  // which err applies it.
  if (!DLT_Homograph(P(a2), P(a1), count, M)) return -1;
  const int j = collect(M.m_pData, thr[1]);
  if (j <= 4 || !DLT_Homograph(P(b2), P(b1), j, M)) return -1;
  // The selection was made with the all-pairs model but is measured with the refitted one; j is
  // not counted again.
  const float E = sum(M.m_pData, j);
  // From here on H holds a fit, even if a later iteration makes the function return -1.
  H = M;
  printf("Init RANSAC: BestMatchNum=%d fBestE=%f BestH:\n", j, E / j);
  print(H);
  // Accepting here means no random number is drawn. The share is compared in integers, so exactly
  // 95 percent is reliably not enough.
  if ((E / j < 1.5f && 100LL * j > 95LL * count) || maxIterations <= 0) return j;
  int best = j, result = j;
  for (int k = 0; k < maxIterations; ++k) {
    // Four ascending, distinct indices, each range leaving room for those still to come. With
    // count = 13 the first is 0 to 9 and the others reach at most 10, 11 and 12; a first index of
    // 9 forces 10, 11, 12. More than four inliers were found above, so every divisor is positive.
    // Four draws are made even when the outcome is forced, which keeps the random sequences in
    // step.
    int idx[4];
    idx[0] = rand() % (count - 3);
    idx[1] = idx[0] + 1 + rand() % (count - 3 - idx[0]);
    idx[2] = idx[1] + 1 + rand() % (count - 2 - idx[1]);
    idx[3] = idx[2] + 1 + rand() % (count - 1 - idx[2]);
    float q1[4][2], q2[4][2];
    for (int s = 0; s < 4; ++s) {
      q1[s][0] = a1[2 * idx[s]], q1[s][1] = a1[2 * idx[s] + 1];
      q2[s][0] = a2[2 * idx[s]], q2[s][1] = a2[2 * idx[s] + 1];
    }
    // A sample the fit refuses ends the whole call, whereas too little support below merely skips
    // to the next iteration.
    if (!DLT_Homograph(q2, q1, 4, M)) return -1;
    // Four points give a rough model, so support is gathered with the wide threshold, refitted,
    // and then selected again with the narrow one.
    const int l = collect(M.m_pData, thr[0]);
    if (l <= 4) continue;
    if (!DLT_Homograph(P(b2), P(b1), l, M)) return -1;
    const int m = collect(M.m_pData, thr[1]);
    if (m <= 4) continue;
    if (!DLT_Homograph(P(b2), P(b1), m, M)) return -1;
    const float Em = sum(M.m_pData, m);
    // Only a higher count replaces the model. A tie keeps the earlier fit whatever its error; Em
    // serves the printed line alone.
    if (m > best) {
      H = M;
#if defined(EXPOFUSE_BUILD)
      printf("RANSAC%d: BestMatchNum=%d fBestE=%f BestH:\n", k, m, Em / m);
#else
      printf("RANSCA%d: BestMatchNum=%d fBestE=%f BestH:\n", k, m, Em / m);
#endif
      print(H);
      best = m;
    }
    result = best;
  }
  return result;
}

TEST(Ransac, FewPairsFailAndLeaveTheMatrix) {
  auto p = Pairs(4, 0, 1);
  CMatrix H = regtest::Matrix3({1, 2, 3, 4, 5, 6, 7, 8, 9});
  CPyramidMatch m;
  fuse::LibcRand random;
  // Four pairs can give at most four inliers, one short of what is needed, so even n = 4 fails
  // before the first line is printed.
  for (int n : {0, 1, 4}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.RANSAC(p.data(), n, 0, 0, H, 100, thresholds, random), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(H.m_pData[4], 5.0);
  }
}

TEST(Ransac, ExactPairsAreAcceptedWithoutDrawing) {
  auto p = Pairs(50, 0, 2);
  CMatrix H(3, 3);
  CPyramidMatch m;
  RandProbe probe;
  testing::internal::CaptureStdout();
  // 50 of 50 inliers with almost no error meet the acceptance rule at once, so the 1000 iterations
  // allowed are not started.
  EXPECT_EQ(m.RANSAC(p.data(), 50, 0, 0, H, 1000, thresholds, probe.random), 50);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(probe.Drew());
  EXPECT_EQ(out.rfind("Init RANSAC: BestMatchNum=50 fBestE=", 0), 0u) << out;
  EXPECT_LT(MaxDeviation(H, kTruth), 0.01);
}

TEST(Ransac, AcceptanceNeedsMoreThan95PercentInliers) {
  // Both cases have 100 pairs: 9600 > 9500 accepts the first fit, 9500 > 9500 does not. The
  // returned count is the number of true inliers either way.
  const struct {
    int inliers, outliers;
    bool draws;
  } cases[] = {{96, 4, false}, {95, 5, true}};
  for (const auto& c : cases) {
    // Outliers near enough not to spoil the all-pairs model.
    auto p = Pairs(c.inliers, c.outliers, 3, 6, 10);
    CMatrix H(3, 3);
    CPyramidMatch m;
    RandProbe probe;
    testing::internal::CaptureStdout();
    const int n = m.RANSAC(p.data(), (int)p.size(), 0, 0, H, 200, thresholds, probe.random);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe.Drew(), c.draws) << c.inliers;
    EXPECT_EQ(n, c.inliers);
    EXPECT_LT(MaxDeviation(H, kTruth), 0.01);
  }
}

TEST(Ransac, IterationsRecoverTheModelAmongOutliers) {
  auto p = Pairs(70, 30, 4);
  CMatrix H(3, 3);
  CPyramidMatch m;
  fuse::LibcRand random(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.RANSAC(p.data(), 100, 0, 0, H, 300, thresholds, random), 70);
  // These lines are printed only when an iteration beats the initial fit, so finding one shows
  // that sampling improved the model.
  const std::string out = testing::internal::GetCapturedStdout();
#if defined(EXPOFUSE_BUILD)
  EXPECT_NE(out.find("RANSAC"), std::string::npos);
  EXPECT_EQ(out.find("RANSCA"), std::string::npos);
#else
  EXPECT_NE(out.find("RANSCA"), std::string::npos);
#endif
  EXPECT_LT(MaxDeviation(H, kTruth), 0.01);
}

TEST(Ransac, LimitZeroKeepsTheInitialRefit) {
  auto p = Pairs(70, 30, 4);
  CMatrix H(3, 3);
  CPyramidMatch m;
  RandProbe probe;
  testing::internal::CaptureStdout();
  const int n = m.RANSAC(p.data(), 100, 0, 0, H, 0, thresholds, probe.random);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(probe.Drew());
  int j = -1;
  // The initial count is read from the printed line instead of being fixed here; with no
  // iterations it must also be the return value.
  ASSERT_EQ(sscanf(out.c_str(), "Init RANSAC: BestMatchNum=%d", &j), 1);
  EXPECT_EQ(n, j);
}

TEST(Ransac, OriginShiftsBothPositions) {
  auto p = Pairs(40, 0, 6);
  CMatrix H(3, 3);
  CPyramidMatch m;
  fuse::LibcRand random;
  testing::internal::CaptureStdout();
  ASSERT_EQ(m.RANSAC(p.data(), 40, 100, 50, H, 10, thresholds, random), 40);
  testing::internal::GetCapturedStdout();
  // H maps (x - 100, y - 50) to (u - 100, v - 50).
  const fixtures::Homography shifted =
      fixtures::Homography::Translation(-100, -50) * kTruth * fixtures::Homography::Translation(100, 50);
  // Worked point: (0, 0) stands for pixel (100, 50), which kTruth maps to (107, 45), so the
  // shifted model gives (7, -5).
  EXPECT_LT(MaxDeviation(H, shifted), 0.01);
}

TEST(Ransac, RefusesMorePairsThanItsWorkingArrays) {
  auto p = Pairs(CPyramidMatch::kMaxRansacPairs + 1, 0, 7);
  CMatrix H = regtest::Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1});
  CPyramidMatch m;
  fuse::LibcRand random;
  testing::internal::CaptureStdout();
  // One pair over the limit is refused; the same list cut to the limit passes, and as its pairs
  // are exact they all count as inliers.
  EXPECT_EQ(m.RANSAC(p.data(), (int)p.size(), 0, 0, H, 10, thresholds, random), -1);
  EXPECT_EQ(m.RANSAC(p.data(), CPyramidMatch::kMaxRansacPairs, 0, 0, H, 10, thresholds, random),
            CPyramidMatch::kMaxRansacPairs);
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// The call drawing from a sequence of `seed` and the plain steps drawing
// from rand() after srand(seed): the same result, printed lines, matrix and
// next random number.
void ExpectPlainResults(const std::vector<tagFeaturePointMatchPair>& pairs, float ox, float oy,
                        int iterations, unsigned seed, int label) {
  std::vector<tagFeaturePointMatchPair> p = pairs;
  const int n = (int)p.size();
  CPyramidMatch m;
  // Both matrices start with the same recognisable values, so the comparison also covers calls
  // that fail without writing a result.
  CMatrix H = regtest::Matrix3({1, 2, 3, 4, 5, 6, 7, 8, 9});
  CMatrix R = H;
  fuse::LibcRand random(seed);
  testing::internal::CaptureStdout();
  const int got = m.RANSAC(p.data(), n, ox, oy, H, iterations, thresholds, random);
  const std::string out = testing::internal::GetCapturedStdout();
  // Equal next numbers show that both sides consumed the same number of draws. Nothing else may
  // call rand() between srand and the comparison below.
  const int nextGot = random.Next();
  srand(seed);
  testing::internal::CaptureStdout();
  const int want = PlainRansac(p.data(), n, ox, oy, R, iterations, thresholds);
  const std::string ref = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, want) << label;
  EXPECT_EQ(out, ref) << label;
  EXPECT_EQ(nextGot, rand()) << label;
  // Compares bytes, which is stricter than ==: 0.0 and -0.0 would differ.
  EXPECT_EQ(std::memcmp(H.m_pData, R.m_pData, 9 * sizeof(double)), 0) << label;
}

// Noisy pairs (a given share moved far), pairs on a few repeated positions
// and odd counts: the call and the plain steps agree in every bit.
TEST(Ransac, EqualsThePlainFitEveryBit) {
  // The rows sit on different sides of the acceptance rule. For example, 97 of 101 pairs exceed 95
  // percent, while noise of 1.5 per axis has an expected squared error of 2 * 1.5 * 1.5 / 3 = 1.5,
  // right at the limit.
  struct Case {
    int inliers, outliers;
    double noise, lo, hi;
    int iterations;
    float ox, oy;
    int repeat;  // >0: every position one of `repeat` points (degenerate sets)
  } cases[] = {
      {350, 150, 0.5, 10, 200, 1000, 0, 0, 0}, {71, 30, 0.3, 20, 60, 300, 0, 0, 0},
      {5, 3, 0.5, 3, 9, 50, 0, 0, 0},          {97, 4, 1.5, 6, 10, 200, 13, -7, 0},
      {333, 0, 2.5, 0, 0, 400, 0, 0, 0},       {40, 20, 0.0, 1, 3, 100, 0, 0, 0},
      {9, 0, 0.0, 0, 0, 100, 0, 0, 1},         {30, 11, 0.4, 5, 40, 200, 0, 0, 3},
      {1200, 800, 0.7, 4, 30, 150, 320, 240, 0},
  };
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const Case& k = cases[c];
    fixtures::Rng rng(100 + c);
    std::vector<tagFeaturePointMatchPair> p;
    for (int i = 0; i < k.inliers + k.outliers; ++i) {
      double x = rng.Uniform(0, 640), y = rng.Uniform(0, 480);
      // The repeated points lie on one line through the origin: with repeat = 3 they are (0, 0),
      // (100, 50) and (200, 100), and with repeat = 1 every pair starts at (0, 0).
      if (k.repeat > 0) x = 100.0 * (i % k.repeat), y = 50.0 * (i % k.repeat);
      double u, v;
      kTruth.Apply(x, y, &u, &v);
      const double d = i >= k.inliers ? rng.Uniform(k.lo, k.hi) : rng.Uniform(-k.noise, k.noise);
      u += d * (rng.Int(0, 1) ? 1 : -1);
      v += (i >= k.inliers ? rng.Uniform(k.lo, k.hi) : rng.Uniform(-k.noise, k.noise)) *
           (rng.Int(0, 1) ? 1 : -1);
      p.push_back({(float)x, (float)y, (float)u, (float)v});
    }
    for (size_t i = 0; i < p.size(); ++i) std::swap(p[i], p[rng.Int(0, (int)i)]);
    ExpectPlainResults(p, k.ox, k.oy, k.iterations, 11 + (unsigned)c, (int)c);
  }
}

// Pairs whose first positions lie on a few shared points (four to seven
// pairs on each) among distinct ones: samples, consensus and inlier sets
// that sit on one point, which the fit refuses, at any stage of an
// iteration.
TEST(Ransac, EqualsThePlainFitOnSharedPositions) {
  for (int c = 0; c < 48; ++c) {
    fixtures::Rng rng(500 + c);
    // The remainders vary the layout. For c = 7 there are 2 shared points with 7 pairs each and 4
    // + 2 * 4 = 12 distinct ones, 26 pairs in total.
    const int shared = 1 + c % 3, distinct = 4 + c % 5 * 4;
    std::vector<tagFeaturePointMatchPair> p;
    for (int s = 0; s < shared; ++s) {
      const double x = rng.Uniform(0, 640), y = rng.Uniform(0, 480);
      for (int r = 0; r < 4 + c % 4; ++r) {
        double u, v;
        kTruth.Apply(x, y, &u, &v);
        // Odd cases scatter the second positions by up to 3 pixels per axis, a squared error of up
        // to 18 that can exceed the narrow threshold; even cases stay well within it.
        const double e = c % 2 ? 3 : 0.2;
        p.push_back({(float)x, (float)y, (float)(u + rng.Uniform(-e, e)),
                     (float)(v + rng.Uniform(-e, e))});
      }
    }
    for (int i = 0; i < distinct; ++i) {
      const double x = rng.Uniform(0, 640), y = rng.Uniform(0, 480);
      double u, v;
      kTruth.Apply(x, y, &u, &v);
      const double d = i % 3 == 0 ? rng.Uniform(10, 40) : rng.Uniform(-0.5, 0.5);
      p.push_back({(float)x, (float)y, (float)(u + d), (float)(v - d)});
    }
    for (size_t i = 0; i < p.size(); ++i) std::swap(p[i], p[rng.Int(0, (int)i)]);
    ExpectPlainResults(p, 0, 0, 300, 900 + (unsigned)c, c);
  }
}

// Four pairs on one first position (exactly, or 1e-30 apart, which the fit
// also cannot tell apart) among nine others: the sample of those four ends
// the call with -1 after the draws made so far, as one by one.
TEST(Ransac, ASampleOnOnePositionEndsTheCall) {
  for (double apart : {0.0, 1e-30}) {
    fixtures::Rng rng(77);
    std::vector<tagFeaturePointMatchPair> p;
    // The order matters, so this list is not shuffled. A first index of 9, one of ten possible
    // values, already selects the four pairs at the end, which 3000 iterations give ample chance
    // to happen.
    for (int i = 0; i < 13; ++i) {
      double x = rng.Uniform(0, 640), y = rng.Uniform(0, 480);
      // The sampling favours the last indices: the four go there.
      if (i >= 9) x = y = apart * (i - 8);
      double u, v;
      kTruth.Apply(x, y, &u, &v);
      // Pair 0 is moved away so that the initial fit is not accepted: without it at most 12 of 13
      // pairs remain, and 1200 > 1235 is false.
      const double d = i == 0 ? 10 : rng.Uniform(-0.2, 0.2);
      p.push_back({(float)x, (float)y, (float)(u + d), (float)(v - d)});
    }
    CMatrix R(3, 3);
    srand(3);
    testing::internal::CaptureStdout();
    const int plain = PlainRansac(p.data(), 13, 0, 0, R, 3000, thresholds);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(plain, -1) << apart;
    // The printed line shows that the initial fit succeeded, so the -1 came from an iteration.
    ASSERT_NE(out.find("Init RANSAC"), std::string::npos) << apart;
    // Seed 3 repeats the srand above, so the comparison replays the run just checked.
    ExpectPlainResults(p, 0, 0, 3000, 3, (int)(apart * 1e30));
  }
}

}  // namespace
