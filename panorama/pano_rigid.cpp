/*
 * Estimates the shift that carries one list of matched points onto another. Random triples each
 * give a mean offset through icvGetRTMatrix, the pairs that agree with it are counted, and the
 * first offset with enough support is averaged again over its supporters. The result is a
 * row-major 2x3 matrix whose linear part is the identity, so rotation and scale are not modelled
 * and fullAffine has no effect. The caller's matrix is written only on success.
 */
#include "panorama/pano_rigid.h"

#include <cfloat>
#include <cmath>

#include "panorama/pano_arena.h"
#include "panorama/pano_math.h"

namespace {

constexpr pxInt32 RANSAC_MAX_ITERS = 50;
constexpr double RANSAC_GOOD_RATIO = 0.4;
constexpr pxInt32 RANSAC_SIZE0 = 3;

bool Coincide(const ZPOINT_2F& p, const ZPOINT_2F& q) {
  return std::fabs(p.x - q.x) + std::fabs(p.y - q.y) < FLT_EPSILON;
}

// Three points nearly on one line.
bool Collinear(const ZPOINT_2F& p0, const ZPOINT_2F& p1, const ZPOINT_2F& p2) {
  const double dx1 = p1.x - p0.x, dy1 = p1.y - p0.y;
  const double dx2 = p2.x - p0.x, dy2 = p2.y - p0.y;
  const double eps = 0.01;
  // The cross product equals both lengths times the sine of the angle between them, so the test
  // means a sine below 0.01, about 0.6 degrees, whatever the distances.
  return std::fabs(dx1 * dy2 - dy1 * dx2) <
         eps * std::sqrt(dx1 * dx1 + dy1 * dy1) * std::sqrt(dx2 * dx2 + dy2 * dy2);
}

}  // namespace

// Multiply-with-carry step: the low 32 bits are the value, the high 32 the carry into the next
// step. A state of zero would stay zero, so the seed must not be zero.
pxUInt32 px_cvRandInt(pxUInt64* rng) {
  *rng = (*rng & 0xFFFFFFFFull) * 4164903690ull + (*rng >> 32);
  return static_cast<pxUInt32>(*rng);
}

ZRECT px_cvBoundingRect(const ZPOINT_2F* pts, pxInt32 count) {
  ZRECT r{0, 0, 0, 0, 0, 0, 0};
  if (count <= 0) return r;
  double xmin = pts[0].x, xmax = pts[0].x, ymin = pts[0].y, ymax = pts[0].y;
  for (pxInt32 i = 1; i < count; ++i) {
    const double x = pts[i].x, y = pts[i].y;
    if (x < xmin) xmin = x;
    if (x > xmax) xmax = x;
    if (y < ymin) ymin = y;
    if (y > ymax) ymax = y;
  }
  r.left = kwFloor(xmin);
  r.right = kwFloor(xmax);
  r.top = kwFloor(ymin);
  r.bottom = kwFloor(ymax);
  // Differences of the single-precision copies, formed in double.
  const float fx0 = static_cast<float>(r.left), fx1 = static_cast<float>(r.right);
  const float fy0 = static_cast<float>(r.top), fy1 = static_cast<float>(r.bottom);
  // Both edges count as inside: x from 2.3 to 7.9 gives left 2, right 7 and cols 6.
  r.cols = kwSatTrunc(static_cast<double>(fx1) - static_cast<double>(fx0)) + 1;
  r.rows = kwSatTrunc(static_cast<double>(fy1) - static_cast<double>(fy0)) + 1;
  return r;
}

// The offset is mean(b) - mean(a), the least-squares shift from a to b. count must be positive
// because it is the divisor.
void icvGetRTMatrix(const ZPOINT_2F* a, const ZPOINT_2F* b, pxInt32 count, pxFloat64* M,
                    pxBool fullAffine) {
  (void)fullAffine;
  double sa_x = 0, sa_y = 0, sb_x = 0, sb_y = 0;
  for (pxInt32 i = 0; i < count; ++i) {
    sa_x += a[i].x;
    sa_y += a[i].y;
    sb_x += b[i].x;
    sb_y += b[i].y;
  }
  M[0] = 1.0;
  M[1] = 0.0;
  M[2] = (sb_x - sa_x) / count;
  M[3] = 0.0;
  M[4] = 1.0;
  M[5] = (sb_y - sa_y) / count;
}

pxBool cvEstimateRigidTransform(const ZPOINT_2F* A, const ZPOINT_2F* B, pxInt32 count,
                                pxFloat64* M, pxBool fullAffine, ZMemInfo buf) {
  const pxUInt32 ucount = count > 0 ? static_cast<pxUInt32>(count) : 0u;
  pxInt32* good_idx = static_cast<pxInt32*>(AssignMemSpace(&buf, ucount * sizeof(pxInt32), 4));
  if (good_idx == nullptr || count <= 2) return 0;

  const ZRECT brect = px_cvBoundingRect(B, count);
  const pxInt32 bw = brect.cols, bh = brect.rows;
  // The tolerance is 5% of the longer side of B's box, so a 200 x 100 box allows a summed x and y
  // error below 10.
  const double T = 0.05 * static_cast<double>(bw > bh ? bw : bh);

  // The fixed seed makes equal input give equal results.
  pxUInt64 rng = ~pxUInt64{0};
  double m[6];
  pxInt32 good_count = 0;
  bool found = false;
  for (pxInt32 k = 0; k < RANSAC_MAX_ITERS && !found; ++k) {
    pxInt32 idx[RANSAC_SIZE0] = {0, 0, 0};
    ZPOINT_2F a[RANSAC_SIZE0] = {}, b[RANSAC_SIZE0] = {};
    bool sampled = true;
    for (pxInt32 i = 0; i < RANSAC_SIZE0 && sampled; ++i) {
      pxInt32 k1 = 0;
      for (; k1 < RANSAC_MAX_ITERS; ++k1) {
        idx[i] = static_cast<pxInt32>(px_cvRandInt(&rng) % ucount);
        a[i] = A[idx[i]];
        b[i] = B[idx[i]];
        bool rejected = false;
        for (pxInt32 j = 0; j < i && !rejected; ++j)
          rejected = idx[j] == idx[i] || Coincide(a[j], a[i]) || Coincide(b[j], b[i]);
        // Collinearity can be judged only once the third point is drawn; a failure redraws that
        // point alone and keeps the first two.
        if (!rejected && i + 1 == RANSAC_SIZE0)
          rejected = Collinear(a[0], a[1], a[2]) || Collinear(b[0], b[1], b[2]);
        if (!rejected) break;
      }
      if (k1 >= RANSAC_MAX_ITERS) sampled = false;
    }
    // A failed draw uses up one trial, but the generator has moved on, so the next trial sees
    // other numbers.
    if (!sampled) continue;

    icvGetRTMatrix(a, b, RANSAC_SIZE0, m, fullAffine);
    good_count = 0;
    for (pxInt32 i = 0; i < count; ++i) {
      const double ex = static_cast<double>(A[i].x) + m[2] - B[i].x;
      const double ey = static_cast<double>(A[i].y) + m[5] - B[i].y;
      if (std::fabs(ex) + std::fabs(ey) < T) good_idx[good_count++] = i;
    }
    // Stops at the first offset with 40% support, not the best one: 10 pairs need 4. good_idx and
    // good_count then still describe that trial.
    if (static_cast<double>(good_count) >= RANSAC_GOOD_RATIO * count) found = true;
  }
  if (!found) return 0;

  const ZPOINT_2F* fa = A;
  const ZPOINT_2F* fb = B;
  // When all pairs agree the input arrays serve directly and no more arena space is needed.
  if (good_count < count) {
    const pxUInt32 len = static_cast<pxUInt32>(good_count) * sizeof(ZPOINT_2F);
    ZPOINT_2F* ga = static_cast<ZPOINT_2F*>(AssignMemSpace(&buf, len, 4));
    ZPOINT_2F* gb = static_cast<ZPOINT_2F*>(AssignMemSpace(&buf, len, 4));
    if (ga == nullptr || gb == nullptr) return 0;
    for (pxInt32 i = 0; i < good_count; ++i) {
      ga[i] = A[good_idx[i]];
      gb[i] = B[good_idx[i]];
    }
    fa = ga;
    fb = gb;
  }
  icvGetRTMatrix(fa, fb, good_count, m, fullAffine);
  for (pxInt32 i = 0; i < 6; ++i) M[i] = m[i];
  return 1;
}

pxBool px_estimateRigidTransform(const pxMatchPoints* matched_points, pxFloat64* H,
                                 pxBool fullAffine, ZMemInfo buf) {
  return cvEstimateRigidTransform(matched_points->m1, matched_points->m2, matched_points->count,
                                  H, fullAffine, buf);
}
