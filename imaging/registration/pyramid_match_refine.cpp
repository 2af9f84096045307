// Match-pair refinement: each pair is followed from a coarse level down to
// level 0 in both directions (a 5x5 search per level against a patch of the
// other frame); pairs that had to move more than the threshold are dropped,
// and a kept pair takes the position of the better of the two searches.
#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/pyramid_match_internal.h"

namespace fuse {
namespace reg {

int RefineLevelCoord(float v, int level) {
  return SatTrunc(v / (float)(1LL << (level > 62 ? 62 : level)));
}

namespace {

struct SearchResult {
  int x, y, dist;
};

// Candidate patches built one by one, sample by sample.
class PlainCandidates {
 public:
  void Level(CGrayImage* from, int tx, int ty, CGrayImage* to, int cx, int cy) {
    PatchPlain(from, tx, ty, tpl_);
    to_ = to;
    cx_ = cx;
    cy_ = cy;
  }
  int Distance(int dx, int dy, int /*bound*/) {
    unsigned char cand[kPatchSamples];
    PatchPlain(to_, cx_ + dx, cy_ + dy, cand);
    return PatchDistancePlain(tpl_, cand);
  }

 private:
  unsigned char tpl_[kPatchSamples];
  CGrayImage* to_ = nullptr;
  int cx_ = 0, cy_ = 0;
};

// Candidates read out of one 11x11 window per level; a candidate is given
// up once its completed rows exceed the bound (only a strictly smaller full
// distance can win, so the choice is the plain one).
class WindowCandidates {
 public:
  void Level(CGrayImage* from, int tx, int ty, CGrayImage* img, int cx, int cy) {
    PatchFast(from, tx, ty, tpl_);
    const int w = img->m_nWidth, h = img->m_nHeight, c = img->m_nChannels;
    const bool insideX = c == 1 && (long long)cx - 5 >= 0 && (long long)cx + 5 <= w - 1;
    for (int m = 0; m < kWin; ++m) {
      const int y = (int)Clamp64((long long)cy - 5 + m, 0, h - 1);
      const unsigned char* row = img->m_pData + (size_t)y * w * c;
      if (insideX) {
        for (int k = 0; k < kWin; ++k) win_[m * kWin + k] = row[cx - 5 + k];
      } else {
        for (int k = 0; k < kWin; ++k)
          win_[m * kWin + k] = row[(size_t)Clamp64((long long)cx - 5 + k, 0, w - 1) * c];
      }
    }
  }
  int Distance(int dx, int dy, int bound) {
    int s = 0;
    for (int rr = 0; rr < kPatch; ++rr) {
      const unsigned char* wr = win_ + (dy + 2 + rr) * kWin + (dx + 2);
      const unsigned char* tr = tpl_ + rr * kPatch;
      for (int k = 0; k < kPatch; ++k) {
        const int d = (int)tr[k] - (int)wr[k];
        s += d * d;
      }
      if (s > bound) return s;
    }
    return s;
  }

 private:
  static constexpr int kWin = 11;
  unsigned char tpl_[kPatchSamples];
  unsigned char win_[kWin * kWin];
};

// Moves (sx, sy) of the `to` pyramid from level L down to 0 against the
// template of the `from` pyramid at (tx, ty): on each level the window
// centre first, then the other 24 positions row by row, a position winning
// only with a strictly smaller distance.
template <typename Candidates>
SearchResult Search(CGrayImage* from, CGrayImage* to, int L, float tx, float ty, float sx,
                    float sy) {
  int cx = RefineLevelCoord(sx, L), cy = RefineLevelCoord(sy, L);
  Candidates cands;
  SearchResult r = {cx, cy, 0};
  for (int l = L; l >= 0; --l) {
    cands.Level(&from[l], RefineLevelCoord(tx, l), RefineLevelCoord(ty, l), &to[l], cx, cy);
    int best = cands.Distance(0, 0, 0x7FFFFFFF), bx = cx, by = cy;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const int d = cands.Distance(dx, dy, best);
        if (d < best) {
          best = d;
          bx = cx + dx;
          by = cy + dy;
        }
      }
    r = {bx, by, best};
    if (l > 0) {
      cx = 2 * bx;
      cy = 2 * by;
    }
  }
  return r;
}

inline bool Moved(float p, float q, float T) { return p < q - T || p > q + T; }

template <typename Search>
bool RefinePair(CGrayImage* pyr1, CGrayImage* pyr2, int level, int threshold,
                const tagFeaturePointMatchPair& in, tagFeaturePointMatchPair* out, Search search) {
  const float T = (float)threshold;
  const SearchResult F = search(pyr1, pyr2, level, in.x1, in.y1, in.x2, in.y2);
  if (Moved((float)F.x, in.x2, T) || Moved((float)F.y, in.y2, T)) return false;
  const SearchResult G = search(pyr2, pyr1, level, in.x2, in.y2, in.x1, in.y1);
  if (Moved((float)G.x, in.x1, T) || Moved((float)G.y, in.y1, T)) return false;
  if (F.dist <= G.dist)
    *out = {in.x1, in.y1, (float)F.x, (float)F.y};
  else
    *out = {(float)G.x, (float)G.y, in.x2, in.y2};
  return true;
}

}  // namespace

bool RefinePairPlain(CGrayImage* pyr1, CGrayImage* pyr2, int level, int threshold,
                     const tagFeaturePointMatchPair& in, tagFeaturePointMatchPair* out) {
  return RefinePair(pyr1, pyr2, level, threshold, in, out, Search<PlainCandidates>);
}

bool RefinePairFast(CGrayImage* pyr1, CGrayImage* pyr2, int level, int threshold,
                    const tagFeaturePointMatchPair& in, tagFeaturePointMatchPair* out) {
  return RefinePair(pyr1, pyr2, level, threshold, in, out, Search<WindowCandidates>);
}

}  // namespace reg
}  // namespace fuse

void CPyramidMatch::RefineMatch(CGrayImage* pyr1, CGrayImage* pyr2, int level,
                                tagFeaturePointMatchPair* pairs, int& nPairs, int threshold) {
  int kept = 0;
  for (int i = 0; i < nPairs; ++i) {
    const tagFeaturePointMatchPair in = pairs[i];
    tagFeaturePointMatchPair out;
    if (fuse::reg::RefinePairPlain(pyr1, pyr2, level, threshold, in, &out)) pairs[kept++] = out;
  }
  nPairs = kept;
}
