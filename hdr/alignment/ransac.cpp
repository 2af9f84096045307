// Seeded RANSAC of a homography from feature matches.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "hdr/alignment/align_filter.h"
#include "imaging/math/projective.h"

namespace {

// A's and B's points of the matches in centred coordinates.
struct Centred {
  float (*a)[2];
  float (*b)[2];
};

// Per-axis box test of match m against model G: |xA - X| <= T and
// |yA - Y| <= T, y first. A projection that is not finite is no inlier.
inline bool Inlier(const CMatrix& G, const float* a, const float* b, float T) {
  const double x = b[0], y = b[1];
  const float w = float(G(2, 0) * x + G(2, 1) * y + G(2, 2));
  const float X = float((G(0, 0) * x + G(0, 1) * y + G(0, 2)) / double(w));
  const float Y = float((G(1, 0) * x + G(1, 1) * y + G(1, 2)) / double(w));
  if (!(std::fabs(a[1] - Y) <= T)) return false;
  return std::fabs(a[0] - X) <= T;
}

}  // namespace

int CMultipleImagesAlignFilter::RANSAC_HomographMatch(tagFeaturePoint** match, int n, int* widths,
                                                      int* heights, CMatrix& H,
                                                      int maxIterations) {
  // The sampling needs four distinct matches; the working arrays hold at
  // most kMaxFeatures.
  if (n < 4 || n > kMaxFeatures) return 0;
  const float T0 = float(nRANSACThre[0]), T1 = float(nRANSACThre[1]);
  const int stop = n * nRANSACPsThre[1] / 100;
  float(*all)[2] = new (std::nothrow) float[4 * kMaxFeatures][2];
  if (all == nullptr) return 0;
  Centred pts{all, all + kMaxFeatures};
  float(*inA)[2] = all + 2 * kMaxFeatures;
  float(*inB)[2] = all + 3 * kMaxFeatures;
  const float ax = float(widths[0]) * 0.5f, ay = float(heights[0]) * 0.5f;
  const float bx = float(widths[1]) * 0.5f, by = float(heights[1]) * 0.5f;
  for (int m = 0; m < n; ++m) {
    pts.a[m][0] = float(match[0][m].x) - ax;
    pts.a[m][1] = float(match[0][m].y) - ay;
    pts.b[m][0] = float(match[1][m].x) - bx;
    pts.b[m][1] = float(match[1][m].y) - by;
  }

  int best = 0;
  int reported = maxIterations;
  CMatrix G(3, 3);
  for (int it = 0; it < maxIterations; ++it) {
    const int a = m_Random.Next() % (n - 3);
    const int b = a + 1 + m_Random.Next() % (n - 3 - a);
    const int c = b + 1 + m_Random.Next() % (n - 2 - b);
    const int d = c + 1 + m_Random.Next() % (n - 1 - c);
    float sa[4][2], sb[4][2];
    const int pick[4] = {a, b, c, d};
    for (int s = 0; s < 4; ++s) {
      sa[s][0] = pts.a[pick[s]][0];
      sa[s][1] = pts.a[pick[s]][1];
      sb[s][0] = pts.b[pick[s]][0];
      sb[s][1] = pts.b[pick[s]][1];
    }
    // A sample whose points coincide on one side has no model: skip it
    // rather than test a stale or unset matrix.
    if (!DLT_Homograph(sa, sb, 4, G)) continue;
    int count = 0;
    for (int m = 0; m < n; ++m) {
      if (!Inlier(G, pts.a[m], pts.b[m], T0)) continue;
      inA[count][0] = pts.a[m][0];
      inA[count][1] = pts.a[m][1];
      inB[count][0] = pts.b[m][0];
      inB[count][1] = pts.b[m][1];
      ++count;
    }
    if (count <= 4) continue;
    if (!DLT_Homograph(inA, inB, count, G)) {
      delete[] all;
      return -1;
    }
    int support = 0;
    for (int m = 0; m < n; ++m) support += Inlier(G, pts.a[m], pts.b[m], T1);
    if (support > best) {
      H = G;
      best = support;
      if (support > stop) {
        reported = it;
        break;
      }
    }
  }
  delete[] all;
  std::printf("RANSAC Iteration=%d\n", reported);
  return best;
}
