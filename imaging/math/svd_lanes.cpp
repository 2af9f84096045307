#include "imaging/math/svd_lanes.h"

#include <cmath>
#include <cstring>

#include "imaging/math/matrix.h"
#include "platform/neon/neon.h"

namespace fuse {
namespace math {

namespace {

constexpr int L = kSvdLanes;
static_assert(L == 4, "four lanes: two two-lane vectors");

// Four doubles as two NEON vectors, with the IEEE operations of the scalar
// code lane by lane (no fused multiply-add), and masks of four lanes.
struct D4 {
  float64x2_t lo, hi;
};
struct M4 {
  uint64x2_t lo, hi;
};

inline D4 Ld(const double* p) { return {vld1q_f64(p), vld1q_f64(p + 2)}; }
inline void St(double* p, D4 x) {
  vst1q_f64(p, x.lo);
  vst1q_f64(p + 2, x.hi);
}
inline D4 Dup(double x) { return {vdupq_n_f64(x), vdupq_n_f64(x)}; }
inline D4 operator+(D4 a, D4 b) { return {vaddq_f64(a.lo, b.lo), vaddq_f64(a.hi, b.hi)}; }
inline D4 operator-(D4 a, D4 b) { return {vsubq_f64(a.lo, b.lo), vsubq_f64(a.hi, b.hi)}; }
inline D4 operator*(D4 a, D4 b) { return {vmulq_f64(a.lo, b.lo), vmulq_f64(a.hi, b.hi)}; }
inline D4 operator/(D4 a, D4 b) { return {vdivq_f64(a.lo, b.lo), vdivq_f64(a.hi, b.hi)}; }
inline D4 operator-(D4 a) { return {vnegq_f64(a.lo), vnegq_f64(a.hi)}; }
inline D4 Sqrt(D4 a) { return {vsqrtq_f64(a.lo), vsqrtq_f64(a.hi)}; }
inline D4 Abs(D4 a) { return {vabsq_f64(a.lo), vabsq_f64(a.hi)}; }
inline M4 Gt(D4 a, D4 b) { return {vcgtq_f64(a.lo, b.lo), vcgtq_f64(a.hi, b.hi)}; }
inline M4 Ge(D4 a, D4 b) { return {vcgeq_f64(a.lo, b.lo), vcgeq_f64(a.hi, b.hi)}; }
inline M4 Eq(D4 a, D4 b) { return {vceqq_f64(a.lo, b.lo), vceqq_f64(a.hi, b.hi)}; }
inline M4 Ne(D4 a, D4 b) {
  const M4 e = Eq(a, b);
  return {veorq_u64(e.lo, vdupq_n_u64(~0ull)), veorq_u64(e.hi, vdupq_n_u64(~0ull))};
}
// Lanes of a where m is set, of b elsewhere.
inline D4 Sel(M4 m, D4 a, D4 b) { return {vbslq_f64(m.lo, a.lo, b.lo), vbslq_f64(m.hi, a.hi, b.hi)}; }
inline unsigned Bits(M4 m) {
  return (unsigned)(vgetq_lane_u64(m.lo, 0) & 1) | (unsigned)(vgetq_lane_u64(m.lo, 1) & 1) << 1 |
         (unsigned)(vgetq_lane_u64(m.hi, 0) & 1) << 2 | (unsigned)(vgetq_lane_u64(m.hi, 1) & 1) << 3;
}
inline M4 MaskOf(unsigned bits) {
  const uint64_t b0 = bits & 1 ? ~0ull : 0, b1 = bits & 2 ? ~0ull : 0;
  const uint64_t b2 = bits & 4 ? ~0ull : 0, b3 = bits & 8 ? ~0ull : 0;
  return {vcombine_u64(vcreate_u64(b0), vcreate_u64(b1)), vcombine_u64(vcreate_u64(b2), vcreate_u64(b3))};
}

// CMatrix::sign and CMatrix::pythag lane by lane.
inline D4 Sign(D4 a, D4 b) {
  const D4 m = Abs(a);
  return Sel(Ge(b, Dup(0.0)), m, -m);
}
inline D4 Pythag(D4 a, D4 b) {
  const D4 p = Abs(a), q = Abs(b);
  const M4 pq = Gt(p, q);
  // p > q: p sqrt(1 + (q/p)^2); otherwise q sqrt(1 + (p/q)^2), 0 for q = 0.
  const D4 num = Sel(pq, q, p), den = Sel(pq, p, q);
  const D4 t = num / den;
  const D4 r = den * Sqrt(Dup(1.0) + t * t);
  return Sel(pq, r, Sel(Eq(q, Dup(0.0)), Dup(0.0), r));
}
inline D4 Max(D4 a, D4 b) { return Sel(Gt(a, b), a, b); }

// The Householder vector of the count elements p[0], p[stride], ...: each
// divided by scale, s the sum of their squares in order, g = -sign(sqrt(s),
// f) for the first element f, which becomes f - g. Returns h = f g - s.
inline D4 Reflector(double* p, int stride, int count, D4 scale, D4& g) {
  D4 s = Dup(0.0);
  for (int k = 0; k < count; ++k) {
    const D4 x = Ld(p + k * stride) / scale;
    St(p + k * stride, x);
    s = s + x * x;
  }
  const D4 f = Ld(p);
  g = -Sign(Sqrt(s), f);
  St(p, f - g);
  return f * g - s;
}

}  // namespace

unsigned SvdRightLanes(double* a, int m, int n, double* w, double* v) {
  const unsigned all = (1u << L) - 1;
  if (n < 1 || n > kSvdLanesMaxCols || m < 1) return all;
  unsigned off = 0;  // lanes left to the scalar routine
  double e[kSvdLanesMaxCols * L];
  double dots[kSvdLanesMaxCols * L];
  auto A = [a, n](int r, int c) { return a + (r * n + c) * L; };
  auto V = [v, n](int r, int c) { return v + (r * n + c) * L; };
  auto E = [&e](int i) { return e + i * L; };
  auto W = [w](int i) { return w + i * L; };
  std::memset(v, 0, sizeof(double) * (size_t)(n * n * L));
  const D4 zero = Dup(0.0);

  D4 g = zero, scale = zero, anorm = zero, nextScale = zero;
  bool haveNextScale = false;
  int l = 0;
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    St(E(i), scale * g);
    g = zero;
    scale = zero;
    if (i < m) {
      if (haveNextScale) {
        scale = nextScale;
      } else {
        for (int k = i; k < m; ++k) scale = scale + Abs(Ld(A(k, i)));
      }
      off |= Bits(Eq(scale, zero));
      const D4 h = Reflector(A(i, i), n * L, m - i, scale, g);
      // Column j's product with column i (over k in order) for up to four
      // columns a pass down the rows, the sums kept in registers.
      for (int j0 = l; j0 < n; j0 += 4) {
        const int cols = n - j0 < 4 ? n - j0 : 4;
        D4 t0 = zero, t1 = zero, t2 = zero, t3 = zero;
        for (int k = i; k < m; ++k) {
          const D4 c = Ld(A(k, i));
          const double* r = A(k, j0);
          t0 = t0 + c * Ld(r);
          if (cols > 1) t1 = t1 + c * Ld(r + L);
          if (cols > 2) t2 = t2 + c * Ld(r + 2 * L);
          if (cols > 3) t3 = t3 + c * Ld(r + 3 * L);
        }
        St(dots + j0 * L, t0);
        if (cols > 1) St(dots + (j0 + 1) * L, t1);
        if (cols > 2) St(dots + (j0 + 2) * L, t2);
        if (cols > 3) St(dots + (j0 + 3) * L, t3);
      }
      for (int j = l; j < n; ++j) St(dots + j * L, Ld(dots + j * L) / h);
      for (int k = i; k < m; ++k) {
        const D4 c = Ld(A(k, i));
        for (int j = l; j < n; ++j) St(A(k, j), Ld(A(k, j)) + Ld(dots + j * L) * c);
        St(A(k, i), c * scale);
      }
    }
    haveNextScale = false;
    St(W(i), scale * g);
    g = zero;
    scale = zero;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; ++k) scale = scale + Abs(Ld(A(i, k)));
      off |= Bits(Eq(scale, zero));
      const D4 h = Reflector(A(i, l), L, n - l, scale, g);
      for (int k = l; k < n; ++k) St(E(k), Ld(A(i, k)) / h);
      // Every row below: t = its product with row i, then t e added; the
      // next column's scale summed down the updated rows.
      D4 sum = zero;
      for (int j = l; j < m; ++j) {
        D4 t = zero;
        for (int k = l; k < n; ++k) t = t + Ld(A(j, k)) * Ld(A(i, k));
        for (int k = l; k < n; ++k) St(A(j, k), Ld(A(j, k)) + t * Ld(E(k)));
        sum = sum + Abs(Ld(A(j, l)));
      }
      nextScale = sum;
      haveNextScale = true;
      for (int k = l; k < n; ++k) St(A(i, k), Ld(A(i, k)) * scale);
    }
    anorm = Max(anorm, Abs(Ld(W(i))) + Abs(Ld(E(i))));
  }

  // Accumulation of the right-hand transformations.
  l = n;
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      // g = 0 in every lane (always so for the rows past m of a wide
      // matrix, which are not read) skips the step, as one by one.
      const unsigned zeroG = Bits(Eq(g, zero));
      if (zeroG != all) {
        off |= zeroG;
        for (int j = l; j < n; ++j) St(V(j, i), (Ld(A(i, j)) / Ld(A(i, l))) / g);
        for (int j = l; j < n; ++j) {
          D4 t = zero;
          for (int k = l; k < n; ++k) t = t + Ld(A(i, k)) * Ld(V(k, j));
          for (int k = l; k < n; ++k) St(V(k, j), Ld(V(k, j)) + t * Ld(V(k, i)));
        }
      }
      for (int j = l; j < n; ++j) {
        St(V(i, j), zero);
        St(V(j, i), zero);
      }
    }
    St(V(i, i), Dup(1.0));
    g = Ld(E(i));
    l = i;
  }

  // Diagonalisation by implicitly shifted QR, the lanes in step on one k;
  // a lane whose split point lies further up joins the sweep at its own
  // start, and one that has converged waits.
  double an[L];
  St(an, anorm);
  for (int k = n - 1; k >= 0; --k) {
    int passes[L] = {30, 30, 30, 30};
    int start[L] = {0, 0, 0, 0};
    unsigned done = off;
    for (;;) {
      unsigned sweep = 0;
      for (int q = 0; q < L; ++q) {
        if (done >> q & 1) continue;
        int ll = k;
        bool cancel = true;
        for (; ll >= 0; --ll) {
          if (ll == 0 || std::fabs(E(ll)[q]) + an[q] == an[q]) {
            cancel = false;
            break;
          }
          if (std::fabs(W(ll - 1)[q]) + an[q] == an[q]) break;
        }
        if (cancel) {
          // w[ll - 1] is negligible: e[ll] .. e[k] cancelled by rotations
          // that touch only this lane's values (no left vectors here).
          double c = 0.0, sg = 1.0;
          for (int i = ll; i <= k; ++i) {
            const double f = sg * E(i)[q];
            E(i)[q] = c * E(i)[q];
            if (std::fabs(f) + an[q] == an[q]) break;
            const double gi = W(i)[q];
            double h = CMatrix::pythag(f, gi);
            W(i)[q] = h;
            h = 1.0 / h;
            c = gi * h;
            sg = -f * h;
          }
        }
        if (ll == k) {
          const double z = W(k)[q];
          if (z < 0.0) {
            W(k)[q] = -z;
            for (int j = 0; j < n; ++j) V(j, k)[q] = -V(j, k)[q];
          }
          done |= 1u << q;
          continue;
        }
        if (--passes[q] == 0) {
          off |= 1u << q;
          done |= 1u << q;
          continue;
        }
        start[q] = ll;
        sweep |= 1u << q;
      }
      if (sweep == 0) break;
      int lmin = k;
      double xl[L];
      for (int q = 0; q < L; ++q) {
        const int s0 = sweep >> q & 1 ? start[q] : k - 1;
        if (s0 < lmin) lmin = s0;
        xl[q] = W(s0)[q];
      }
      const M4 act = MaskOf(sweep);
      const int nm = k - 1;
      D4 x = Ld(xl);
      D4 y = Ld(W(nm));
      D4 gg = Ld(E(nm));
      D4 h = Ld(E(k));
      D4 z = Ld(W(k));
      D4 f = ((y - z) * (y + z) + (gg - h) * (gg + h)) / (Dup(2.0) * h * y);
      gg = Pythag(f, Dup(1.0));
      f = ((x - z) * (x + z) + h * ((y / (f + Sign(gg, f))) - h)) / x;
      D4 c = Dup(1.0), sg = Dup(1.0);
      for (int j = lmin; j <= nm; ++j) {
        const int i = j + 1;
        unsigned on = 0;
        for (int q = 0; q < L; ++q)
          if ((sweep >> q & 1) && j >= start[q]) on |= 1u << q;
        const M4 in = on == sweep ? act : MaskOf(on);
        D4 g2 = Ld(E(i));
        D4 y2 = Ld(W(i));
        D4 h2 = sg * g2;
        g2 = c * g2;
        D4 z2 = Pythag(f, h2);
        St(E(j), Sel(in, z2, Ld(E(j))));
        D4 c2 = f / z2;
        D4 s2 = h2 / z2;
        const D4 f2 = x * c2 + g2 * s2;
        g2 = g2 * c2 - x * s2;
        h2 = y2 * s2;
        y2 = y2 * c2;
        if (on == all) {
          // Every lane in the sweep: the rotation without the selects.
          for (int jj = 0; jj < n; ++jj) {
            const D4 p = Ld(V(jj, j));
            const D4 qv = Ld(V(jj, i));
            St(V(jj, j), p * c2 + qv * s2);
            St(V(jj, i), qv * c2 - p * s2);
          }
        } else {
          for (int jj = 0; jj < n; ++jj) {
            const D4 p = Ld(V(jj, j));
            const D4 qv = Ld(V(jj, i));
            St(V(jj, j), Sel(in, p * c2 + qv * s2, p));
            St(V(jj, i), Sel(in, qv * c2 - p * s2, qv));
          }
        }
        z2 = Pythag(f2, h2);
        St(W(j), Sel(in, z2, Ld(W(j))));
        const M4 nz = Ne(z2, zero);
        const D4 zi = Dup(1.0) / z2;
        c2 = Sel(nz, f2 * zi, c2);
        s2 = Sel(nz, h2 * zi, s2);
        const D4 f3 = c2 * g2 + s2 * y2;
        const D4 x3 = c2 * y2 - s2 * g2;
        c = Sel(in, c2, c);
        sg = Sel(in, s2, sg);
        f = Sel(in, f3, f);
        x = Sel(in, x3, x);
      }
      for (int q = 0; q < L; ++q)
        if (sweep >> q & 1) E(start[q])[q] = 0.0;
      St(E(k), Sel(act, f, Ld(E(k))));
      St(W(k), Sel(act, x, Ld(W(k))));
    }
  }
  return off;
}

unsigned SvdRightLanesPlain(double* a, int m, int n, double* w, double* v) {
  for (int q = 0; q < L; ++q) {
    CMatrix A(m, n);
    for (int i = 0; i < m * n; ++i) A.m_pData[i] = a[i * L + q];
    CVector s;
    CMatrix Vq;
    A.SingularValueDecomposition(A, s, Vq, false);
    for (int i = 0; i < n; ++i) w[i * L + q] = s[i];
    for (int i = 0; i < n * n; ++i) v[i * L + q] = Vq.m_pData[i];
    for (int i = 0; i < m * n; ++i) a[i * L + q] = A.m_pData[i];
  }
  return 0;
}

}  // namespace math
}  // namespace fuse
