// Robust homography fit to matched pairs: one model from all pairs, and
// when it is not already good, random samples of four pairs grown into
// consensus sets; the model with the most inliers is kept.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/math/projective.h"
#include "imaging/math/svd_lanes.h"
#include "imaging/registration/pyramid_match.h"
#include "platform/neon/neon.h"

namespace {

// Fits already made in this call, keyed by the set of pair indices they were
// made to. A fit is a pure function of its points, and a compacted subset is
// determined by its indices, so a set met again (the consensus of most
// clean samples is the same set of pairs) takes the stored matrix instead of
// another large fit: the same bits, without the cost.
constexpr int kFitSlots = 8;
// Fits made side by side, and iterations taken together when the loop may
// run them side by side.
constexpr int kFitLanes = fuse::math::kSvdLanes;
constexpr int kLanedChunk = 64;
// Consensus sets of at most this many pairs are refitted side by side.
constexpr int kLaneMaxPairs = 40;

struct FitSlot {
  int n = -1;         // pairs in the set; -1: empty slot
  uint64_t hash = 0;  // hash of the index list
  bool ok = false;    // the fit's result
  CMatrix M{3, 3};    // the fitted matrix (when ok)
};

struct RansacWork {
  float p1[CPyramidMatch::kMaxRansacPairs][2];  // shifted first positions
  float p2[CPyramidMatch::kMaxRansacPairs][2];  // shifted second positions
  float s1[CPyramidMatch::kMaxRansacPairs][2];  // a compacted subset
  float s2[CPyramidMatch::kMaxRansacPairs][2];
  uint16_t idx[CPyramidMatch::kMaxRansacPairs];  // the subset's pair indices
  uint16_t keys[kFitSlots][CPyramidMatch::kMaxRansacPairs];  // index lists of the slots
  FitSlot slots[kFitSlots];
  // Iterations side by side (LanedIterations): each one's consensus set as
  // pair indices, and the sets of one group of fits gathered per lane.
  uint16_t sets[kLanedChunk][CPyramidMatch::kMaxRansacPairs];
  float g1[kFitLanes][CPyramidMatch::kMaxRansacPairs][2];
  float g2[kFitLanes][CPyramidMatch::kMaxRansacPairs][2];
  int order[CPyramidMatch::kMaxRansacPairs];  // scratch of FourMayCoincide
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

// PairError of four pairs at once: the projections two lanes at a time in
// double precision with the same operations in the same order as
// PairError, so every lane has its bits. p and q point at pairs i .. i + 3
// of (x, y) and (u, v) arrays. On x86 in SSE2 registers (SIMDe's forms of
// the NEON conversions and lane moves go through memory).
#if !FUSE_NATIVE_NEON && defined(__SSE2__)
struct PairModel {
  __m128d m[9];
  explicit PairModel(const double* h) {
    for (int i = 0; i < 9; ++i) m[i] = _mm_set1_pd(h[i]);
  }
};

inline __m128 PairErrors4(const PairModel& M, const float* p, const float* q) {
  const __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4);
  const __m128 q0 = _mm_loadu_ps(q), q1 = _mm_loadu_ps(q + 4);
  const __m128 x = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 y = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 u = _mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 v = _mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128d* m = M.m;
  // Pairs 0 and 1 in the low halves, 2 and 3 in the high ones.
  const __m128d x0 = _mm_cvtps_pd(x), x1 = _mm_cvtps_pd(_mm_movehl_ps(x, x));
  const __m128d y0 = _mm_cvtps_pd(y), y1 = _mm_cvtps_pd(_mm_movehl_ps(y, y));
  auto project = [m](__m128d xd, __m128d yd, __m128& px, __m128& py) {
    const __m128d wd = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m[6], xd), _mm_mul_pd(m[7], yd)), m[8]);
    const __m128d w = _mm_cvtps_pd(_mm_cvtpd_ps(wd));
    const __m128d X = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m[0], xd), _mm_mul_pd(m[1], yd)), m[2]);
    const __m128d Y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m[3], xd), _mm_mul_pd(m[4], yd)), m[5]);
    px = _mm_cvtpd_ps(_mm_div_pd(X, w));
    py = _mm_cvtpd_ps(_mm_div_pd(Y, w));
  };
  __m128 px0, py0, px1, py1;
  project(x0, y0, px0, py0);
  project(x1, y1, px1, py1);
  const __m128 ex = _mm_sub_ps(u, _mm_movelh_ps(px0, px1));
  const __m128 ey = _mm_sub_ps(v, _mm_movelh_ps(py0, py1));
  return _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
}

// Bit j set: pair i + j's error is below t.
inline unsigned InlierBits4(const PairModel& M, const float* p, const float* q, float t) {
  return (unsigned)_mm_movemask_ps(_mm_cmplt_ps(PairErrors4(M, p, q), _mm_set1_ps(t)));
}

inline void Errors4(const PairModel& M, const float* p, const float* q, float* out) {
  _mm_storeu_ps(out, PairErrors4(M, p, q));
}
#else
struct PairModel {
  float64x2_t m[9];
  explicit PairModel(const double* h) {
    for (int i = 0; i < 9; ++i) m[i] = vdupq_n_f64(h[i]);
  }
};

inline float32x4_t PairErrors4(const PairModel& M, const float* p, const float* q) {
  const float32x4x2_t pv = vld2q_f32(p);
  const float32x4x2_t qv = vld2q_f32(q);
  const float32x4_t x = pv.val[0], y = pv.val[1], u = qv.val[0], v = qv.val[1];
  const float64x2_t xd[2] = {vcvt_f64_f32(vget_low_f32(x)), vcvt_high_f64_f32(x)};
  const float64x2_t yd[2] = {vcvt_f64_f32(vget_low_f32(y)), vcvt_high_f64_f32(y)};
  const float64x2_t* mm = M.m;
  float32x2_t px[2], py[2];
  for (int h = 0; h < 2; ++h) {
    const float64x2_t wd =
        vaddq_f64(vaddq_f64(vmulq_f64(mm[6], xd[h]), vmulq_f64(mm[7], yd[h])), mm[8]);
    const float64x2_t w = vcvt_f64_f32(vcvt_f32_f64(wd));
    const float64x2_t X =
        vaddq_f64(vaddq_f64(vmulq_f64(mm[0], xd[h]), vmulq_f64(mm[1], yd[h])), mm[2]);
    const float64x2_t Y =
        vaddq_f64(vaddq_f64(vmulq_f64(mm[3], xd[h]), vmulq_f64(mm[4], yd[h])), mm[5]);
    px[h] = vcvt_f32_f64(vdivq_f64(X, w));
    py[h] = vcvt_f32_f64(vdivq_f64(Y, w));
  }
  const float32x4_t ex = vsubq_f32(u, vcombine_f32(px[0], px[1]));
  const float32x4_t ey = vsubq_f32(v, vcombine_f32(py[0], py[1]));
  return vaddq_f32(vmulq_f32(ex, ex), vmulq_f32(ey, ey));
}

inline unsigned InlierBits4(const PairModel& M, const float* p, const float* q, float t) {
  uint32_t in[4];
  vst1q_u32(in, vcltq_f32(PairErrors4(M, p, q), vdupq_n_f32(t)));
  return (in[0] & 1u) | (in[1] & 2u) | (in[2] & 4u) | (in[3] & 8u);
}

inline void Errors4(const PairModel& M, const float* p, const float* q, float* out) {
  vst1q_f32(out, PairErrors4(M, p, q));
}
#endif

// Calls sink(i) for every pair i of w's working arrays, in order, whose
// error under M is below t; returns their number.
template <typename Sink>
int ScanInliers(const double* m, const RansacWork* w, int n, float t, Sink sink) {
  const PairModel M(m);
  int k = 0, i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned in = InlierBits4(M, &w->p1[i][0], &w->p2[i][0], t);
    for (; in != 0; in &= in - 1) sink(k++, i + __builtin_ctz(in));
  }
  for (; i < n; ++i)
    if (PairError(m, w->p1[i][0], w->p1[i][1], w->p2[i][0], w->p2[i][1]) < t) sink(k++, i);
  return k;
}

// The number of pairs of w's working arrays whose error under M is below t.
int CountInliers(const double* m, const RansacWork* w, int n, float t) {
  const PairModel M(m);
  int k = 0, i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned in = InlierBits4(M, &w->p1[i][0], &w->p2[i][0], t);
    k += (int)((in & 1) + (in >> 1 & 1) + (in >> 2 & 1) + (in >> 3));
  }
  for (; i < n; ++i) k += PairError(m, w->p1[i][0], w->p1[i][1], w->p2[i][0], w->p2[i][1]) < t;
  return k;
}

// Pairs of w's working arrays whose error under M is below t, compacted into
// w->s1, w->s2 with their indices in w->idx.
int CollectInliers(const double* m, RansacWork* w, int n, float t) {
  return ScanInliers(m, w, n, t, [w](int k, int i) {
    w->s1[k][0] = w->p1[i][0];
    w->s1[k][1] = w->p1[i][1];
    w->s2[k][0] = w->p2[i][0];
    w->s2[k][1] = w->p2[i][1];
    w->idx[k] = (uint16_t)i;
  });
}

uint64_t HashIndices(const uint16_t* idx, int n) {
  uint64_t h = 1469598103934665603ull ^ (uint64_t)n;
  for (int i = 0; i < n; ++i) h = (h ^ idx[i]) * 1099511628211ull;
  return h;
}

// DLT_Homograph(s2, s1, n, M) for the compacted subset of w, taken from the
// slots when the same index set was fitted before in this call.
bool FitSubset(RansacWork* w, int n, CMatrix& M) {
  const uint64_t h = HashIndices(w->idx, n);
  for (int s = 0; s < kFitSlots; ++s) {
    const FitSlot& slot = w->slots[s];
    if (slot.n == n && slot.hash == h &&
        std::memcmp(w->keys[s], w->idx, sizeof(uint16_t) * (size_t)n) == 0) {
      if (slot.ok) M = slot.M;
      return slot.ok;
    }
  }
  const bool ok = DLT_Homograph(w->s2, w->s1, n, M);
  // The slot of the smallest set goes: large fits are the costly ones.
  int s = 0;
  for (int t = 1; t < kFitSlots; ++t)
    if (w->slots[t].n < w->slots[s].n) s = t;
  FitSlot& slot = w->slots[s];
  slot.n = n;
  slot.hash = h;
  slot.ok = ok;
  if (ok) slot.M = M;
  std::memcpy(w->keys[s], w->idx, sizeof(uint16_t) * (size_t)n);
  return ok;
}

// The errors of the compacted subset summed in their order.
float SumErrors(const double* m, const RansacWork* w, int n) {
  const PairModel M(m);
  float e = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    float err[4];
    Errors4(M, &w->s1[i][0], &w->s2[i][0], err);
    e += err[0];
    e += err[1];
    e += err[2];
    e += err[3];
  }
  for (; i < n; ++i) e += PairError(m, w->s1[i][0], w->s1[i][1], w->s2[i][0], w->s2[i][1]);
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

// Whether four or more of the n positions may coincide to within 1e-20 on
// both axes. The fit refuses a set only when every point's distance to the
// set's centroid squares to zero in single precision, which needs all of
// them within 2^-74 (about 5e-23) of each other, all finite; sets of four
// or more distinct pairs (the loop fits no other) are therefore never
// refused when this is false. Finite positions sorted by x, runs of
// neighbours closer than the bound, within a run of four or more the same
// by y.
bool FourMayCoincide(const float (*p)[2], int n, int* order) {
  const float kHair = 1e-20f;
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (std::isfinite(p[i][0]) && std::isfinite(p[i][1])) order[k++] = i;
  auto byAxis = [p](int axis) { return [p, axis](int a, int b) { return p[a][axis] < p[b][axis]; }; };
  std::sort(order, order + k, byAxis(0));
  for (int a = 0; a < k;) {
    int b = a + 1;
    while (b < k && p[order[b]][0] - p[order[b - 1]][0] < kHair) ++b;
    if (b - a >= 4) {
      std::sort(order + a, order + b, byAxis(1));
      for (int c = a; c < b;) {
        int e = c + 1;
        while (e < b && p[order[e]][1] - p[order[e - 1]][1] < kHair) ++e;
        if (e - c >= 4) return true;
        c = e;
      }
    }
    a = b;
  }
  return false;
}

// Fits of up to kFitLanes sets side by side: set q is pairs sets[q][0 ..
// n[q] - 1] of w's working arrays, gathered per lane; M[q] receives lane
// q's fit (DLT_Homograph of the second positions on the first). Returns the
// mask of lanes fitted.
unsigned FitSetsInLanes(RansacWork* w, const uint16_t* const* sets, const int* n, int count,
                        CMatrix* M) {
  float(*P[kFitLanes])[2];
  float(*Q[kFitLanes])[2];
  CMatrix* out[kFitLanes];
  for (int q = 0; q < count; ++q) {
    for (int i = 0; i < n[q]; ++i) {
      const int s = sets[q][i];
      w->g1[q][i][0] = w->p1[s][0];
      w->g1[q][i][1] = w->p1[s][1];
      w->g2[q][i][0] = w->p2[s][0];
      w->g2[q][i][1] = w->p2[s][1];
    }
    P[q] = w->g2[q];
    Q[q] = w->g1[q];
    out[q] = &M[q];
  }
  return DLT_HomographLanes(P, Q, n, count, out);
}

// The iterations k = 0 .. maxIterations - 1 of a call in which no fit can
// be refused, so that every iteration runs and draws its four numbers: the
// samples of kLanedChunk iterations are drawn in order, their four-point
// fits and consensus refits made side by side, and the iterations then
// taken in order to store the models that raise the best count, each with
// its refit on its inliers, error sum and lines as the one-by-one loop
// gives them. Returns the best count.
int LanedIterations(RansacWork* w, int count, int maxIterations, float tSample, float tInlier,
                    CMatrix& H, CMatrix& M, int best, fuse::LibcRand& random) {
  CMatrix fit[kLanedChunk];
  int l[kLanedChunk], m[kLanedChunk];
  uint16_t sample[kLanedChunk][4];
  for (int k0 = 0; k0 < maxIterations; k0 += kLanedChunk) {
    const int K = maxIterations - k0 < kLanedChunk ? maxIterations - k0 : kLanedChunk;
    for (int k = 0; k < K; ++k) {
      const int i0 = random.Next() % (count - 3);
      const int i1 = i0 + 1 + random.Next() % (count - 3 - i0);
      const int i2 = i1 + 1 + random.Next() % (count - 2 - i1);
      const int i3 = i2 + 1 + random.Next() % (count - 1 - i2);
      sample[k][0] = (uint16_t)i0;
      sample[k][1] = (uint16_t)i1;
      sample[k][2] = (uint16_t)i2;
      sample[k][3] = (uint16_t)i3;
      fit[k].SetSize(3, 3);
    }
    // The samples' fits, four at a time, and their consensus sets.
    for (int k = 0; k < K; k += kFitLanes) {
      const int c = K - k < kFitLanes ? K - k : kFitLanes;
      const uint16_t* sets[kFitLanes];
      int four[kFitLanes];
      for (int q = 0; q < kFitLanes; ++q) four[q] = 4;
      for (int q = 0; q < c; ++q) sets[q] = sample[k + q];
      FitSetsInLanes(w, sets, four, c, fit + k);
    }
    for (int k = 0; k < K; ++k) {
      uint16_t* set = w->sets[k];
      l[k] = ScanInliers(fit[k].m_pData, w, count, tSample,
                         [set](int j, int i) { set[j] = (uint16_t)i; });
    }
    // The consensus refits: small sets side by side, in order of size; a
    // large one alone, where the lanes' four matrices no longer stay in
    // the caches (and a set met before takes its stored fit).
    int refit[kLanedChunk], r = 0;
    for (int k = 0; k < K; ++k)
      if (l[k] > 4) refit[r++] = k;
    std::sort(refit, refit + r, [&l](int a, int b) { return l[a] < l[b]; });
    for (int g = 0; g < r;) {
      if (l[refit[g]] > kLaneMaxPairs) {
        const int k = refit[g++];
        for (int i = 0; i < l[k]; ++i) {
          const int s = w->sets[k][i];
          w->s1[i][0] = w->p1[s][0];
          w->s1[i][1] = w->p1[s][1];
          w->s2[i][0] = w->p2[s][0];
          w->s2[i][1] = w->p2[s][1];
          w->idx[i] = (uint16_t)s;
        }
        FitSubset(w, l[k], fit[k]);
        continue;
      }
      int c = 0;
      const uint16_t* sets[kFitLanes];
      int n[kFitLanes];
      CMatrix lane[kFitLanes];
      for (; c < kFitLanes && g + c < r && l[refit[g + c]] <= kLaneMaxPairs; ++c) {
        sets[c] = w->sets[refit[g + c]];
        n[c] = l[refit[g + c]];
        lane[c].SetSize(3, 3);
      }
      FitSetsInLanes(w, sets, n, c, lane);
      for (int q = 0; q < c; ++q) fit[refit[g + q]] = lane[q];
      g += c;
    }
    for (int k = 0; k < K; ++k)
      m[k] = l[k] > 4 ? CountInliers(fit[k].m_pData, w, count, tInlier) : 0;
    // In order: the models that raise the best count.
    for (int k = 0; k < K; ++k) {
      if (m[k] <= 4 || m[k] <= best) continue;
      const int n = CollectInliers(fit[k].m_pData, w, count, tInlier);
      FitSubset(w, n, M);
      const float Em = SumErrors(M.m_pData, w, n);
      H = M;
      printf(kIterationLine, k0 + k, n, Em / n);
      PrintModel(H);
      best = n;
    }
  }
  return best;
}

}  // namespace

int CPyramidMatch::RANSAC(tagFeaturePointMatchPair* pairs, int count, float ox, float oy,
                          CMatrix& H, int maxIterations, float* thresholds,
                          fuse::LibcRand& random) {
  // The working arrays hold kMaxRansacPairs pairs; more are refused.
  if (count < 1 || count > kMaxRansacPairs) return -1;
  RansacWork* w = new (std::nothrow) RansacWork;
  if (w == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    w->p1[i][0] = pairs[i].x1 - ox;
    w->p1[i][1] = pairs[i].y1 - oy;
    w->p2[i][0] = pairs[i].x2 - ox;
    w->p2[i][1] = pairs[i].y2 - oy;
    w->s1[i][0] = w->p1[i][0];
    w->s1[i][1] = w->p1[i][1];
    w->s2[i][0] = w->p2[i][0];
    w->s2[i][1] = w->p2[i][1];
    w->idx[i] = (uint16_t)i;
  }
  const float tSample = thresholds[0], tInlier = thresholds[1];
  CMatrix M(3, 3);
  int result = -1;
  do {
    // The all-pairs fit is kept as the set of every index: an all-inlier
    // refit takes it.
    if (!FitSubset(w, count, M)) break;
    int j = CollectInliers(M.m_pData, w, count, tInlier);
    if (j <= 4) break;
    if (!FitSubset(w, j, M)) break;
    const float E = SumErrors(M.m_pData, w, j);
    H = M;
    printf("Init RANSAC: BestMatchNum=%d fBestE=%f BestH:\n", j, E / j);
    PrintModel(H);
    result = j;
    if (E / j < 1.5f && 100LL * j > 95LL * count) break;
    if (maxIterations <= 0) break;
    int best = j;
    if (!FourMayCoincide(w->p1, count, w->order) && !FourMayCoincide(w->p2, count, w->order)) {
      result = LanedIterations(w, count, maxIterations, tSample, tInlier, H, M, best, random);
      break;
    }
    for (int k = 0; k < maxIterations; ++k) {
      const int i0 = random.Next() % (count - 3);
      const int i1 = i0 + 1 + random.Next() % (count - 3 - i0);
      const int i2 = i1 + 1 + random.Next() % (count - 2 - i1);
      const int i3 = i2 + 1 + random.Next() % (count - 1 - i2);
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
      const int l = CollectInliers(M.m_pData, w, count, tSample);
      if (l <= 4) continue;
      if (!FitSubset(w, l, M)) {
        result = -1;
        break;
      }
      const int m = CollectInliers(M.m_pData, w, count, tInlier);
      if (m <= 4) continue;
      // The refit on the m inliers and its error sum serve a stored model
      // alone; for any other its only effect is to end the call when the
      // fit refuses the points, which the fit's own test of them tells.
      if (m <= best) {
        if (!DLT_HomographAccepts(w->s2, w->s1, m)) {
          result = -1;
          break;
        }
        result = best;
        continue;
      }
      if (!FitSubset(w, m, M)) {
        result = -1;
        break;
      }
      const float Em = SumErrors(M.m_pData, w, m);
      H = M;
      printf(kIterationLine, k, m, Em / m);
      PrintModel(H);
      best = m;
      result = best;
    }
  } while (false);
  delete w;
  return result;
}
