// Robust homography fit to matched pairs: one model from all pairs, and
// when it is not already good, random samples of four pairs grown into
// consensus sets; the model with the most inliers is kept.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "imaging/math/projective.h"
#include "imaging/registration/pyramid_match.h"

namespace {

struct RansacWork {
  float p1[CPyramidMatch::kMaxRansacPairs][2];  // shifted first positions
  float p2[CPyramidMatch::kMaxRansacPairs][2];  // shifted second positions
  float s1[CPyramidMatch::kMaxRansacPairs][2];  // a compacted subset
  float s2[CPyramidMatch::kMaxRansacPairs][2];
};

// Squared reprojection error of (x, y) -> (u, v) under M: projections in
// double precision rounded to single, the error in single.
inline float PairError(const double* m, float x, float y, float u, float v) {
  const float w = (float)(m[6] * x + m[7] * y + m[8]);
  const float px = (float)((m[0] * x + m[1] * y + m[2]) / (double)w);
  const float py = (float)((m[3] * x + m[4] * y + m[5]) / (double)w);
  const float ex = u - px, ey = v - py;
  return ex * ex + ey * ey;
}

// Pairs of (a1, a2) whose error under M is below t, compacted into (o1, o2).
int CollectInliers(const double* m, float (*a1)[2], float (*a2)[2], int n, float t,
                   float (*o1)[2], float (*o2)[2]) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (PairError(m, a1[i][0], a1[i][1], a2[i][0], a2[i][1]) < t) {
      o1[k][0] = a1[i][0];
      o1[k][1] = a1[i][1];
      o2[k][0] = a2[i][0];
      o2[k][1] = a2[i][1];
      ++k;
    }
  }
  return k;
}

float SumErrors(const double* m, float (*a1)[2], float (*a2)[2], int n) {
  float e = 0;
  for (int i = 0; i < n; ++i) e += PairError(m, a1[i][0], a1[i][1], a2[i][0], a2[i][1]);
  return e;
}

void PrintModel(const CMatrix& H) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) printf("%12.8f\t", H.m_pData[r * H.m_nCols + c]);
    printf("\n");
  }
}

#if defined(EXPOFUSE_BUILD)
const char kIterationLine[] = "RANSAC%d: BestMatchNum=%d fBestE=%f BestH:\n";
#else
const char kIterationLine[] = "RANSCA%d: BestMatchNum=%d fBestE=%f BestH:\n";
#endif

}  // namespace

int CPyramidMatch::RANSAC(tagFeaturePointMatchPair* pairs, int count, float ox, float oy,
                          CMatrix& H, int maxIterations, float* thresholds) {
  // The working arrays hold kMaxRansacPairs pairs; more are refused.
  if (count < 1 || count > kMaxRansacPairs) return -1;
  RansacWork* w = new (std::nothrow) RansacWork;
  if (w == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    w->p1[i][0] = pairs[i].x1 - ox;
    w->p1[i][1] = pairs[i].y1 - oy;
    w->p2[i][0] = pairs[i].x2 - ox;
    w->p2[i][1] = pairs[i].y2 - oy;
  }
  const float tSample = thresholds[0], tInlier = thresholds[1];
  CMatrix M(3, 3);
  int result = -1;
  do {
    if (!DLT_Homograph(w->p2, w->p1, count, M)) break;
    int j = CollectInliers(M.m_pData, w->p1, w->p2, count, tInlier, w->s1, w->s2);
    if (j <= 4) break;
    if (!DLT_Homograph(w->s2, w->s1, j, M)) break;
    const float E = SumErrors(M.m_pData, w->s1, w->s2, j);
    H = M;
    printf("Init RANSAC: BestMatchNum=%d fBestE=%f BestH:\n", j, E / j);
    PrintModel(H);
    result = j;
    if (E / j < 1.5f && 100LL * j > 95LL * count) break;
    if (maxIterations <= 0) break;
    int best = j;
    for (int k = 0; k < maxIterations; ++k) {
      const int i0 = rand() % (count - 3);
      const int i1 = i0 + 1 + rand() % (count - 3 - i0);
      const int i2 = i1 + 1 + rand() % (count - 2 - i1);
      const int i3 = i2 + 1 + rand() % (count - 1 - i2);
      const int idx[4] = {i0, i1, i2, i3};
      float q1[4][2], q2[4][2];
      for (int s = 0; s < 4; ++s) {
        q1[s][0] = w->p1[idx[s]][0];
        q1[s][1] = w->p1[idx[s]][1];
        q2[s][0] = w->p2[idx[s]][0];
        q2[s][1] = w->p2[idx[s]][1];
      }
      if (!DLT_Homograph(q2, q1, 4, M)) {
        result = -1;
        break;
      }
      const int l = CollectInliers(M.m_pData, w->p1, w->p2, count, tSample, w->s1, w->s2);
      if (l <= 4) continue;
      if (!DLT_Homograph(w->s2, w->s1, l, M)) {
        result = -1;
        break;
      }
      const int m = CollectInliers(M.m_pData, w->p1, w->p2, count, tInlier, w->s1, w->s2);
      if (m <= 4) continue;
      if (!DLT_Homograph(w->s2, w->s1, m, M)) {
        result = -1;
        break;
      }
      const float Em = SumErrors(M.m_pData, w->s1, w->s2, m);
      if (m > best) {
        H = M;
        printf(kIterationLine, k, m, Em / m);
        PrintModel(H);
        best = m;
      }
      result = best;
    }
  } while (false);
  delete w;
  return result;
}
