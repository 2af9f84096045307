// Carries feature matches down the two pyramids to full resolution: the
// partner of the stronger point is re-found level by level by block
// matching around its doubled position, and confirmed by the same descent
// run backwards.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hdr/alignment/align_filter.h"
#include "hdr/alignment/block_difference.h"
#include "imaging/memory/mem_pool.h"
#include "platform/android/log.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse::hdralign::BlockDifference9x9;
using fuse::hdralign::BlockDifference9x9_opt;
using fuse::hdralign::GatherRegion;
using fuse::hdralign::kBlockSearchStart;

// Level position of a level-0 coordinate: integer division, or an
// arithmetic shift (rounding towards minus infinity) for positions that may
// be negative.
inline int Down(int v, int l, bool shift) { return shift ? (v >> l) : v / (1 << l); }

// One descent: at every level l from top to 0 the template is the patch of
// tpl[l] at (tx, ty) brought to level l, and the 25 positions around (u, v)
// on srch[l] are searched (dv outer, du inner, the first strictly smallest
// difference kept); below the top the search starts at twice the position
// found. `early` selects the kernel with the early stop.
void Descend(CGrayImage* tpl, int tx, int ty, bool shift, CGrayImage* srch, int u, int v, int top,
             bool early, int* outU, int* outV) {
  unsigned char patch[81], region[13 * 13];
  int bu = u, bv = v;
  for (int l = top; l >= 0; --l) {
    GatherRegion(&tpl[l], Down(tx, l, shift) - 4, Down(ty, l, shift) - 4, Down(tx, l, shift) + 4,
                 Down(ty, l, shift) + 4, patch);
    GatherRegion(&srch[l], u - 6, v - 6, u + 6, v + 6, region);
    int best = kBlockSearchStart;
    bu = u;
    bv = v;
    for (int dv = -2; dv <= 2; ++dv)
      for (int du = -2; du <= 2; ++du) {
        const unsigned char* at = region + (dv + 2) * 13 + (du + 2);
        const int d = early ? BlockDifference9x9_opt(patch, 9, at, 13, best)
                            : BlockDifference9x9(patch, 9, at, 13);
        if (d < best) {
          best = d;
          bu = u + du;
          bv = v + dv;
        }
      }
    if (l > 0) {
      u = 2 * bu;
      v = 2 * bv;
    }
  }
  *outU = bu;
  *outV = bv;
}

// Refines match m; true when it passes both checks, with M moved to its
// refined position.
bool RefineOne(tagFeaturePoint* a, tagFeaturePoint* b, CGrayImage* pyrA, CGrayImage* pyrB,
               int top, int TX, int TY, bool early) {
  const bool aFixed = a->response > b->response;
  tagFeaturePoint* F = aFixed ? a : b;
  tagFeaturePoint* M = aFixed ? b : a;
  CGrayImage* tpl = aFixed ? pyrA : pyrB;
  CGrayImage* mov = aFixed ? pyrB : pyrA;
  int bu, bv;
  Descend(tpl, F->x, F->y, false, mov, M->x / (1 << top), M->y / (1 << top), top, early, &bu, &bv);
  if (!(double(std::abs(bu - M->x)) <= TX && double(std::abs(bv - M->y)) < TY)) return false;
  int cu, cv;
  Descend(mov, bu, bv, true, tpl, F->x / (1 << top), F->y / (1 << top), top, early, &cu, &cv);
  if (!(double(std::abs(cu - F->x)) <= TX && double(std::abs(cv - F->y)) <= TY)) return false;
  M->x = bu;
  M->y = bv;
  return true;
}

}  // namespace

bool CMultipleImagesAlignFilterOpt::RefineMatchPair(CGrayImage* pyramidA, CGrayImage* pyramidB,
                                                    tagFeaturePoint** match, int& matchCount) {
  if (matchCount < 1) {
    matchCount = 0;
    return false;
  }
  // The top level exists in both pyramids; nMatchLevel 0 refines level 0.
  const int top = std::min(std::max(nMatchLevel - 1, 0), nFeatureMatchLevel);
  const int TX = nRefineMatchThreX, TY = nRefineMatchThreY;
  tagFeaturePoint* A = match[0];
  tagFeaturePoint* B = match[1];
  const int n = matchCount;
  // Matches cost unequally (a failed first descent skips the second): they
  // are handed out in small chunks; each writes only its own entries.
  fuse::ParallelBlocks(n, fuse::DefaultTeam(), [&](int m0, int m1, int) {
    for (int m = m0; m < m1; ++m) {
      A[m].index = -1;
      if (RefineOne(&A[m], &B[m], pyramidA, pyramidB, top, TX, TY, true)) A[m].index = 0;
    }
  });
  int kept = 0;
  for (int m = 0; m < n; ++m) {
    if (A[m].index != 0) continue;
    A[kept] = A[m];
    B[kept] = B[m];
    ++kept;
  }
  matchCount = kept;
  return matchCount >= nMinFeatureNum;
}

bool CMultipleImagesAlignFilter::RefineMatchPair(CGrayImage* pyramidA, CGrayImage* pyramidB,
                                                 tagFeaturePoint** match, int& matchCount) {
  if (matchCount < 1) {
    matchCount = 0;
    return false;
  }
  const int top = std::min(std::max(nMatchLevel, 0), nFeatureMatchLevel);
  tagFeaturePoint* A = match[0];
  tagFeaturePoint* B = match[1];
  int kept = 0;
  for (int m = 0; m < matchCount; ++m) {
    tagFeaturePoint a = A[m], b = B[m];
    if (!RefineOne(&a, &b, pyramidA, pyramidB, top, nRefineMatchThreX, nRefineMatchThreY, false))
      continue;
    A[kept] = a;
    B[kept] = b;
    ++kept;
  }
  matchCount = kept;
  if (bGlobalLog)
    __android_log_print(ANDROID_LOG_INFO, "Tessaline", "Refine: nMatchPair=%d, MinFeatureNum=%d\n",
                        matchCount, nMinFeatureNum);
  std::printf("Refine: nMatchPair=%d, MinFeatureNum=%d\n", matchCount, nMinFeatureNum);
  return matchCount >= nMinFeatureNum;
}
