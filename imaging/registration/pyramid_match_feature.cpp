// Feature-pair matching on one pyramid level: each point is paired with the
// most alike point of the other frame near its predicted position, and the
// pair is kept only when no rival of its own frame matches the partner as
// well. A second pass gives the points of the second frame that are still
// free their chance. Also the debug picture of a pair array.
#include <algorithm>
#include <climits>
#include <new>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/pyramid_match_internal.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"

namespace fuse {
namespace reg {

int LevelPosition(float v, float invScale) { return SatTrunc(v * invScale + 0.5f); }

void PatchPlain(const CGrayImage* img, int cx, int cy, unsigned char* out) {
  const int w = img->m_nWidth, h = img->m_nHeight, c = img->m_nChannels;
  for (int r = 0; r < kPatch; ++r) {
    const int y = (int)Clamp64((long long)cy - 3 + r, 0, h - 1);
    for (int k = 0; k < kPatch; ++k) {
      const int x = (int)Clamp64((long long)cx - 3 + k, 0, w - 1);
      out[r * kPatch + k] = img->m_pData[((size_t)y * w + x) * c];
    }
  }
}

void PatchFast(const CGrayImage* img, int cx, int cy, unsigned char* out) {
  const int w = img->m_nWidth, h = img->m_nHeight;
  if (img->m_nChannels != 1 || (long long)cx - 3 < 0 || (long long)cx + 3 > w - 1) {
    PatchPlain(img, cx, cy, out);
    return;
  }
  for (int r = 0; r < kPatch; ++r) {
    const int y = (int)Clamp64((long long)cy - 3 + r, 0, h - 1);
    const unsigned char* s = img->m_pData + (size_t)y * w + (cx - 3);
    for (int k = 0; k < kPatch; ++k) out[r * kPatch + k] = s[k];
  }
}

int PatchDistancePlain(const unsigned char* a, const unsigned char* b) {
  int s = 0;
  for (int i = 0; i < kPatchSamples; ++i) {
    const int d = (int)a[i] - (int)b[i];
    s += d * d;
  }
  return s;
}

// 48 samples eight at a time (absolute differences squared into 16-bit
// lanes, widened pairwise into four 32-bit sums), then the 49th.
int PatchDistanceNeon(const unsigned char* a, const unsigned char* b) {
  uint32x4_t acc = vdupq_n_u32(0);
  for (int i = 0; i < 48; i += 8) {
    const uint8x8_t d = vabd_u8(vld1_u8(a + i), vld1_u8(b + i));
    acc = vpadalq_u16(acc, vmull_u8(d, d));
  }
  const int last = (int)a[48] - (int)b[48];
  return (int)(vgetq_lane_u32(acc, 0) + vgetq_lane_u32(acc, 1) + vgetq_lane_u32(acc, 2) +
               vgetq_lane_u32(acc, 3)) +
         last * last;
}

namespace {

// Records the pair of query i and candidate j, first-image position first,
// and marks both points as taken.
inline void TakePair(tagFeaturePoint* q, int i, tagFeaturePoint* c, int j, bool queryIsFirst,
                     tagFeaturePointMatchPair* pairs, int& nPairs) {
  const float xi = (float)q[i].x, yi = (float)q[i].y;
  const float xj = (float)c[j].x, yj = (float)c[j].y;
  if (queryIsFirst)
    pairs[nPairs] = {xi, yi, xj, yj};
  else
    pairs[nPairs] = {xj, yj, xi, yi};
  ++nPairs;
  q[i].index = j;
  c[j].index = i;
}

inline bool Within(int qx, int qy, int px, int py, long long r) {
  return (long long)qx >= (long long)px - r && (long long)qx <= (long long)px + r &&
         (long long)qy >= (long long)py - r && (long long)qy <= (long long)py + r;
}

// One side's points ordered by level x (ties by index): the points inside a
// box are one slice found by two binary searches, filtered by y and put back
// in ascending index order, the order a scan of the whole list meets them.
class SideIndex {
 public:
  SideIndex(const int* cache, int n, int* order) : cache_(cache), n_(n), order_(order) {
    for (int i = 0; i < n; ++i) order_[i] = i;
    std::sort(order_, order_ + n, [cache](int a, int b) {
      return cache[2 * a] != cache[2 * b] ? cache[2 * a] < cache[2 * b] : a < b;
    });
  }
  // The indices j with Within(x_j, y_j, px, py, r), ascending; returns their count.
  int Collect(int px, int py, long long r, int* out) const {
    const long long lo = (long long)px - r, hi = (long long)px + r;
    const int* first = std::lower_bound(order_, order_ + n_, lo, [this](int j, long long v) {
      return (long long)cache_[2 * j] < v;
    });
    int m = 0;
    for (const int* it = first; it != order_ + n_ && (long long)cache_[2 * *it] <= hi; ++it)
      if (Within(cache_[2 * *it], cache_[2 * *it + 1], px, py, r)) out[m++] = *it;
    std::sort(out, out + m);
    return m;
  }

 private:
  const int* cache_;
  int n_;
  int* order_;
};

}  // namespace

// Both passes; Patch builds a match patch and Dist measures two. `indexed`
// finds each window's points through a sorted index instead of scanning
// every point (same points in the same order, so the same pairs).
template <typename PatchFn, typename DistFn>
void MatchPoints(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1, int n1,
                 tagFeaturePoint* pts2, int n2, tagFeaturePointMatchPair* pairs, int& nPairs,
                 const float* offset, int range, int scale, PatchFn patch, DistFn dist,
                 bool indexed) {
  if (n1 >= 1)
    for (int i = 0; i < n1; ++i) pts1[i].index = -1;
  if (n2 >= 1)
    for (int j = 0; j < n2; ++j) pts2[j].index = -1;
  nPairs = 0;
  if (n1 < 1 || n2 < 1) return;
  const float inv = 1.0f / (float)scale;
  const float dx = offset[0], dy = offset[1];
  const long long R = range, R2 = 2LL * range;
  auto lp = [inv](float v) { return LevelPosition(v, inv); };
  unsigned char A[kPatchSamples], B[kPatchSamples], C[kPatchSamples];
  // Level positions of the points, computed once for lists of up to the
  // largest feature count (on the stack: the matcher allocates nothing);
  // longer lists compute them as they go and are scanned whole.
  constexpr int kCached = 4096;
  int c1[2 * kCached], c2[2 * kCached];
  struct Side {
    tagFeaturePoint* pts;
    int n;
    CGrayImage* img;
    int* cache;  // null: not cached
  };
  Side first = {pts1, n1, img1, n1 <= kCached ? c1 : nullptr};
  Side second = {pts2, n2, img2, n2 <= kCached ? c2 : nullptr};
  for (Side* sd : {&first, &second})
    if (sd->cache)
      for (int i = 0; i < sd->n; ++i) {
        sd->cache[2 * i] = lp((float)sd->pts[i].x);
        sd->cache[2 * i + 1] = lp((float)sd->pts[i].y);
      }
  auto pos = [&](const Side& sd, int i, int* x, int* y) {
    if (sd.cache) {
      *x = sd.cache[2 * i];
      *y = sd.cache[2 * i + 1];
    } else {
      *x = lp((float)sd.pts[i].x);
      *y = lp((float)sd.pts[i].y);
    }
  };
  indexed = indexed && first.cache != nullptr && second.cache != nullptr;
  int order1[kCached], order2[kCached], hits[kCached];
  const SideIndex index1(indexed ? first.cache : nullptr, indexed ? n1 : 0, order1);
  const SideIndex index2(indexed ? second.cache : nullptr, indexed ? n2 : 0, order2);
  // Calls use(j) for every point j of `sd` within r of (px, py), ascending.
  auto forWindow = [&](const Side& sd, const SideIndex& idx, int px, int py, long long r,
                       auto use) {
    if (indexed) {
      const int m = idx.Collect(px, py, r, hits);
      for (int t = 0; t < m; ++t) use(hits[t]);
      return;
    }
    for (int j = 0; j < sd.n; ++j) {
      int qx, qy;
      pos(sd, j, &qx, &qy);
      if (Within(qx, qy, px, py, r)) use(j);
    }
  };

  // One pass: the free points of q look for partners among the free points
  // of c near q + sign * offset; the best candidate is kept only when no
  // other point of q (matched or not) near its back-projection comes as
  // close. Pairs are written first-image position first.
  auto pass = [&](Side& q, const SideIndex& qIdx, Side& c, const SideIndex& cIdx, float sign,
                  bool queryIsFirst) {
    for (int i = 0; i < q.n; ++i) {
      if (q.pts[i].index != -1) continue;
      const float xi = (float)q.pts[i].x, yi = (float)q.pts[i].y;
      int px, py;
      pos(q, i, &px, &py);
      const int predX = lp(xi + sign * dx), predY = lp(yi + sign * dy);
      patch(q.img, px, py, A);
      int best = -1, bestD = 0;
      forWindow(c, cIdx, predX, predY, R, [&](int j) {
        if (c.pts[j].index != -1) return;
        int qx, qy;
        pos(c, j, &qx, &qy);
        patch(c.img, qx, qy, B);
        const int d = dist(A, B);
        if (best < 0 || d < bestD) {
          best = j;
          bestD = d;
        }
      });
      if (best < 0) continue;
      const float xj = (float)c.pts[best].x, yj = (float)c.pts[best].y;
      const int backX = lp(xj - sign * dx), backY = lp(yj - sign * dy);
      int jx, jy;
      pos(c, best, &jx, &jy);
      patch(c.img, jx, jy, B);
      int winner = i, minD = bestD;
      forWindow(q, qIdx, backX, backY, R2, [&](int k) {
        if (k == i) return;
        int kx, ky;
        pos(q, k, &kx, &ky);
        patch(q.img, kx, ky, C);
        const int e = dist(C, B);
        if (e <= minD) {
          winner = k;
          minD = e;
        }
      });
      if (winner != i) continue;
      TakePair(q.pts, i, c.pts, best, queryIsFirst, pairs, nPairs);
    }
  };
  pass(first, index1, second, index2, 1.0f, true);
  pass(second, index2, first, index1, -1.0f, false);
}

namespace {

// Heap arrays of the team form, all given back when it returns.
template <typename T>
struct Scratch {
  T* p = nullptr;
  explicit Scratch(size_t n) : p(new (std::nothrow) T[n > 0 ? n : 1]) {}
  ~Scratch() { delete[] p; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// The smallest back-window distance of a candidate, the point that gives
// it, and the smallest distance of any other point of the window.
struct BackMinima {
  int e1, k1, e2;
};

}  // namespace

bool MatchPointsOnTeam(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1, int n1,
                       tagFeaturePoint* pts2, int n2, tagFeaturePointMatchPair* pairs,
                       int& nPairs, const float* offset, int range, int scale, int team) {
  constexpr int kLargest = 4096;
  if (n1 > kLargest || n2 > kLargest) return false;
  if (team < 1) team = 1;
  const int n[2] = {n1 > 0 ? n1 : 0, n2 > 0 ? n2 : 0};
  const int most = n[0] > n[1] ? n[0] : n[1];
  Scratch<int> cache1(2 * (size_t)n[0]), cache2(2 * (size_t)n[1]);
  Scratch<int> order1(n[0]), order2(n[1]), hits((size_t)team * most);
  Scratch<unsigned char> patch1((size_t)n[0] * kPatchSamples), patch2((size_t)n[1] * kPatchSamples);
  Scratch<int> start(most + 1);
  Scratch<BackMinima> back(most);
  if (!cache1.p || !cache2.p || !order1.p || !order2.p || !hits.p || !patch1.p || !patch2.p ||
      !start.p || !back.p)
    return false;

  if (n1 >= 1)
    for (int i = 0; i < n1; ++i) pts1[i].index = -1;
  if (n2 >= 1)
    for (int j = 0; j < n2; ++j) pts2[j].index = -1;
  nPairs = 0;
  if (n1 < 1 || n2 < 1) return true;
  const float inv = 1.0f / (float)scale;
  const float dx = offset[0], dy = offset[1];
  const long long R = range, R2 = 2LL * range;
  auto lp = [inv](float v) { return LevelPosition(v, inv); };

  struct Side {
    tagFeaturePoint* pts;
    int n;
    int* cache;
    unsigned char* patches;
  };
  Side sides[2] = {{pts1, n1, cache1.p, patch1.p}, {pts2, n2, cache2.p, patch2.p}};
  CGrayImage* imgs[2] = {img1, img2};
  // Level positions and the 7x7 patch of every point: the serial form builds
  // the same patch each time it meets the point.
  for (int s = 0; s < 2; ++s) {
    Side& sd = sides[s];
    for (int i = 0; i < sd.n; ++i) {
      sd.cache[2 * i] = lp((float)sd.pts[i].x);
      sd.cache[2 * i + 1] = lp((float)sd.pts[i].y);
    }
    ParallelBlocks(sd.n, team, [&](int b, int e, int) {
      for (int i = b; i < e; ++i)
        PatchFast(imgs[s], sd.cache[2 * i], sd.cache[2 * i + 1], sd.patches + (size_t)i * kPatchSamples);
    });
  }
  const SideIndex index[2] = {SideIndex(cache1.p, n1, order1.p), SideIndex(cache2.p, n2, order2.p)};
  auto patchOf = [&](int s, int i) { return sides[s].patches + (size_t)i * kPatchSamples; };

  // One pass, as the serial form's: its distances first, on the team, then
  // the choices in point order. For query i the candidates of its window
  // (ascending, whether free or not) with their distances; for a candidate
  // j of the other side the two smallest distances of the query side's
  // points in its back-projected window (the rival test of the serial form
  // asks whether any point other than i comes as close as the best
  // distance, which only the smallest distance of a point other than i
  // decides).
  auto pass = [&](int qs, float sign, bool queryIsFirst) -> bool {
    const int cs = 1 - qs;
    Side& q = sides[qs];
    Side& c = sides[cs];
    auto predicted = [&](int i, int* px, int* py) {
      *px = lp((float)q.pts[i].x + sign * dx);
      *py = lp((float)q.pts[i].y + sign * dy);
    };
    // Candidate counts of the free queries (the others are not asked).
    ParallelBlocks(q.n, team, [&](int b, int e, int t) {
      int* out = hits.p + (size_t)t * most;
      for (int i = b; i < e; ++i) {
        if (q.pts[i].index != -1) {
          start.p[i + 1] = 0;
          continue;
        }
        int px, py;
        predicted(i, &px, &py);
        start.p[i + 1] = index[cs].Collect(px, py, R, out);
      }
    });
    start.p[0] = 0;
    for (int i = 0; i < q.n; ++i) start.p[i + 1] += start.p[i];
    Scratch<int> cand(start.p[q.n]), dist(start.p[q.n]);
    Scratch<char> asked(c.n);
    if (!cand.p || !dist.p || !asked.p) return false;
    ParallelBlocks(q.n, team, [&](int b, int e, int) {
      for (int i = b; i < e; ++i) {
        if (start.p[i + 1] == start.p[i]) continue;
        int px, py;
        predicted(i, &px, &py);
        int* out = cand.p + start.p[i];
        const int m = index[cs].Collect(px, py, R, out);
        for (int t = 0; t < m; ++t) dist.p[start.p[i] + t] = PatchDistanceNeon(patchOf(qs, i), patchOf(cs, out[t]));
      }
    });
    // The back windows of the free candidates only: a taken one is never best.
    for (int j = 0; j < c.n; ++j) asked.p[j] = c.pts[j].index == -1;
    ParallelBlocks(c.n, team, [&](int b, int e, int t) {
      int* out = hits.p + (size_t)t * most;
      for (int j = b; j < e; ++j) {
        if (!asked.p[j]) continue;
        const int backX = lp((float)c.pts[j].x - sign * dx), backY = lp((float)c.pts[j].y - sign * dy);
        const int m = index[qs].Collect(backX, backY, R2, out);
        BackMinima bm = {INT_MAX, -1, INT_MAX};
        for (int t = 0; t < m; ++t) {
          const int dd = PatchDistanceNeon(patchOf(qs, out[t]), patchOf(cs, j));
          if (dd < bm.e1) {
            bm.e2 = bm.e1;
            bm.e1 = dd;
            bm.k1 = out[t];
          } else if (dd < bm.e2) {
            bm.e2 = dd;
          }
        }
        back.p[j] = bm;
      }
    });
    for (int i = 0; i < q.n; ++i) {
      if (q.pts[i].index != -1) continue;
      int best = -1, bestD = 0;
      for (int t = start.p[i]; t < start.p[i + 1]; ++t) {
        const int j = cand.p[t];
        if (c.pts[j].index != -1) continue;
        if (best < 0 || dist.p[t] < bestD) {
          best = j;
          bestD = dist.p[t];
        }
      }
      if (best < 0) continue;
      const BackMinima& bm = back.p[best];
      const int rival = bm.k1 != i ? bm.e1 : bm.e2;
      if (rival <= bestD) continue;
      TakePair(q.pts, i, c.pts, best, queryIsFirst, pairs, nPairs);
    }
    return true;
  };
  if (pass(0, 1.0f, true) && pass(1, -1.0f, false)) return true;
  // Out of memory half way: the serial form starts over.
  MatchPoints(img1, img2, pts1, n1, pts2, n2, pairs, nPairs, offset, range, scale, &PatchFast,
              &PatchDistanceNeon, true);
  return true;
}

template void MatchPoints(CGrayImage*, CGrayImage*, tagFeaturePoint*, int, tagFeaturePoint*, int,
                          tagFeaturePointMatchPair*, int&, const float*, int, int,
                          void (*)(const CGrayImage*, int, int, unsigned char*),
                          int (*)(const unsigned char*, const unsigned char*), bool);

}  // namespace reg
}  // namespace fuse

void CPyramidMatch::InitMatch(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1, int n1,
                              tagFeaturePoint* pts2, int n2, tagFeaturePointMatchPair* pairs,
                              int& nPairs, float* offset, int range, int scale) {
  fuse::reg::MatchPoints(img1, img2, pts1, n1, pts2, n2, pairs, nPairs, offset, range, scale,
                         &fuse::reg::PatchPlain, &fuse::reg::PatchDistancePlain, false);
}

bool CPyramidMatch::MarkFeaturePointMatchPair(char* path, CGrayImage* image,
                                              tagFeaturePointMatchPair* pairs, int count,
                                              int armLength, int colourStep, int side) {
  CBGRImage pic;
  const int w = image->m_nWidth, h = image->m_nHeight;
  if (!pic.Create(w, h)) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char g = image->m_pData[((size_t)y * w + x) * image->m_nChannels];
      unsigned char* p = pic.m_pData + ((size_t)y * w + x) * 3;
      p[0] = p[1] = p[2] = g;
    }
  unsigned int blue = 0, red = 255;
  const unsigned int step = (unsigned int)colourStep & 0xFF;
  for (int i = 0; i < count; ++i) {
    const float fx = side == 0 ? pairs[i].x1 : pairs[i].x2;
    const float fy = side == 0 ? pairs[i].y1 : pairs[i].y2;
    const int px = fuse::reg::SatTrunc(fx + 0.5f), py = fuse::reg::SatTrunc(fy + 0.5f);
    if (armLength >= 0 && w > 0 && h > 0) {
      for (long long t = -armLength; t <= armLength; ++t) {
        const long long cx[2] = {px + t, px}, cy[2] = {py, py + t};
        for (int k = 0; k < 2; ++k) {
          const int x = (int)fuse::reg::Clamp64(cx[k], 0, w - 1);
          const int y = (int)fuse::reg::Clamp64(cy[k], 0, h - 1);
          unsigned char* p = pic.m_pData + ((size_t)y * w + x) * 3;
          p[0] = (unsigned char)blue;
          p[1] = (unsigned char)((2 * blue) & 0xFF);
          p[2] = (unsigned char)red;
        }
      }
    }
    blue = (blue + step) & 0xFF;
    red = (red - 3 * step) & 0xFF;
  }
  return pic.SaveBitmapFile(path, true);
}
