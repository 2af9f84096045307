// Pyramid feature matching of one pair of exposures: corners detected on a
// coarse level and carried down, paired by block matching with a cross
// check and position checks, refined level by level, and turned into a
// homography by RANSAC.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hdr/alignment/align_filter.h"
#include "hdr/alignment/block_difference.h"
#include "hdr/extensions/histogram_spec.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/android/log.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse::hdralign::BlockDifference;
using fuse::hdralign::BlockDifference9x9;
using fuse::hdralign::BlockDifference9x9_opt;
using fuse::hdralign::GatherRegion;
using fuse::hdralign::kBlockSearchStart;

// Capacity of each run in the working array, and the limit handed to detection as maxCount.
constexpr int kMax = CMultipleImagesAlignFilter::kMaxFeatures;

// The four runs of one matching's working array: points of A, points of B,
// and the two match arrays.
struct WorkArray {
  // Owned by this struct, which is why copying is deleted: two owners would free it twice. It
  // stays null when the allocation fails, so callers must test it before using the four runs.
  tagFeaturePoint* all = nullptr;
  WorkArray() : all(new (std::nothrow) tagFeaturePoint[4 * kMax]) {}
  ~WorkArray() { delete[] all; }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  tagFeaturePoint* A() { return all; }
  tagFeaturePoint* B() { return all + kMax; }
  tagFeaturePoint* matchA() { return all + 2 * kMax; }
  tagFeaturePoint* matchB() { return all + 3 * kMax; }
};

// Takes a single int, so messages with a string or several values call the Android log directly.
void Log(const char* fmt, int v) {
  if (bGlobalLog) __android_log_print(ANDROID_LOG_INFO, "Tessaline", fmt, v);
}

// Both match arrays drawn on level 0 of their pyramids, and the pairs as
// text. Files that cannot be written are skipped.
void DumpMatches(CFeaturePointDetection& detector, const char* name, const char* pair,
                 CGrayImage* pyramidA, CGrayImage* pyramidB, tagFeaturePoint** match, int count) {
  char path[512];
  std::snprintf(path, sizeof path, "FeatureMatchDump/%s_%s_1.bmp", name, pair);
  detector.MarkFeaturePoint(path, &pyramidA[0], match[0], count, 4, 8);
  std::snprintf(path, sizeof path, "FeatureMatchDump/%s_%s_2.bmp", name, pair);
  detector.MarkFeaturePoint(path, &pyramidB[0], match[1], count, 4, 8);
  std::snprintf(path, sizeof path, "FeatureMatchDump/%s_%s.txt", name, pair);
  FILE* f = std::fopen(path, "wt");
  // The folder is not created here; without it fopen fails and the text part is skipped.
  if (f == nullptr) return;
  for (int m = 0; m < count; ++m)
    std::fprintf(f, "%d [%e %e] [%e %e]\n", m, double(match[0][m].x), double(match[0][m].y),
                 double(match[1][m].x), double(match[1][m].y));
  std::fclose(f);
}

void PrintMatrix(const CMatrix& R) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) std::printf("%12.8f\t", R(r, c));
    std::printf("\n");
  }
}

// Index map of one level: 0 where no feature lies, k + 1 at the level
// position (clamped to the level) of feature k; a later feature on the
// same position replaces an earlier one.
bool BuildIndexMap(CImageDataArray<unsigned short>& map, int w, int h, const tagFeaturePoint* pts,
                   int count, int level) {
  if (!map.SetSize(w, h, 1)) return false;
  std::memset(map.m_pData, 0, sizeof(unsigned short) * size_t(w) * h);
  // Points are kept in level-0 coordinates, so a level position is the coordinate divided by
  // 2^level: x = 85 at level 3 gives 85 / 8 = 10.
  const int s = 1 << level;
  for (int k = 0; k < count; ++k) {
    const int x = std::min(std::max(pts[k].x / s, 0), w - 1);
    const int y = std::min(std::max(pts[k].y / s, 0), h - 1);
    // The shift by one frees 0 to mean "no feature". The value must fit 16 bits, so count may not
    // exceed 65535.
    map.m_pData[size_t(y) * w + x] = static_cast<unsigned short>(k + 1);
  }
  return true;
}

// A window of positions [c0, c1] x [r0, r1] of one level with the pixels its
// patches read gathered once (clamped), so that the patch at (c, r) starts
// at At(c, r).
struct Window {
  // The defaults describe an empty window. `pixels` is borrowed: the caller supplies the buffer
  // and keeps it alive while At is used.
  int c0 = 0, c1 = -1, r0 = 0, r1 = -1, stride = 0;
  unsigned char* pixels = nullptr;
  bool Empty() const { return c0 > c1 || r0 > r1; }
  // Window of half-width sx, half-height sy centred on (cx, cy), clamped to
  // the w x h level.
  void Set(const CGrayImage* level, int cx, int cy, int sx, int sy) {
    // Only centre positions are clamped here. With cx = 2 and sx = 5 the window covers columns 0
    // to 7, not -3 to 7, so positions can index a level-sized map directly.
    c0 = std::max(cx - sx, 0);
    c1 = std::min(cx + sx, level->m_nWidth - 1);
    r0 = std::max(cy - sy, 0);
    r1 = std::min(cy + sy, level->m_nHeight - 1);
    // An empty window leaves stride and pixels unset, so At must not be called on it.
    if (Empty()) return;
    // The c1 - c0 + 1 positions plus a margin of 4 on both sides. For a half-width of 5 that is at
    // most 11 + 8 = 19 bytes, which is the 2 * SX + 9 used to size the buffers.
    stride = c1 - c0 + 9;
    GatherRegion(level, c0 - 4, r0 - 4, c1 + 4, r1 + 4, pixels);
  }
  // The patch centred on (c, r) begins at (c - 4, r - 4), and the gathered region begins at (c0 -
  // 4, r0 - 4). The margins cancel, so no 4 appears in the offset.
  const unsigned char* At(int c, int r) const { return pixels + (r - r0) * stride + (c - c0); }
};

// Position whose patch in `win` differs least from `patch`, among those
// strictly below `best`; (x, y) stays when there is none.
void BestPosition(const Window& win, const unsigned char* patch, int best, bool early, int* x,
                  int* y) {
  if (win.Empty()) return;
  for (int r = win.r0; r <= win.r1; ++r)
    for (int c = win.c0; c <= win.c1; ++c) {
      const unsigned char* at = win.At(c, r);
      const int d = early ? BlockDifference9x9_opt(patch, 9, at, win.stride, best)
                          : BlockDifference9x9(patch, 9, at, win.stride);
      // The strict test keeps the first of equal positions in row order. It also discards the
      // partial sums of the early stop, which are never below best.
      if (d < best) {
        best = d;
        *x = c;
        *y = r;
      }
    }
}

inline bool Near(int a, int b, int t) { return std::abs(a - b) <= t; }

}  // namespace

// Runs detection on the coarse level and then updates the same points through each finer level.
// Any failing step fails the whole call, and points and count may then hold intermediate results.
bool CMultipleImagesAlignFilterOpt::PyramidFeatureDetect(CGrayImage* pyramid, int level, int left,
                                                         int top, int right, int bottom,
                                                         tagFeaturePoint* points, int& count,
                                                         int maxCount) {
  if (!m_FeaturePointDetection.DetectFeaturePoint(&pyramid[level], points, count, maxCount, left,
                                                  top, right, bottom))
    return false;
  for (int l = level - 1; l >= 0; --l)
    if (!m_FeaturePointDetection.UpdateFeaturePoint(&pyramid[l], points, count)) return false;
  return true;
}

// Pairs features in two phases. A parallel phase lets each point of A look up its best partner
// through index maps and test it, recording the result only in its own index. A serial phase then
// copies the accepted pairs to the match arrays. Offsets are in pixels of the given level, while
// the coordinates written out remain those of level 0.
bool CMultipleImagesAlignFilterOpt::InitMatchPair(CGrayImage* levelA, CGrayImage* levelB,
                                                  tagFeaturePoint* pointsA, int countA,
                                                  tagFeaturePoint* pointsB, int countB,
                                                  tagFeaturePoint** match, int& matchCount,
                                                  int offsetX, int offsetY, int level) {
  const int s = 1 << level;
  const int SX = nMaxSearchX, SY = nMaxSearchY, TX = nInitMatchThreX, TY = nInitMatchThreY;
  const int ox = offsetX, oy = offsetY;
  const int wA = levelA->m_nWidth, hA = levelA->m_nHeight;
  const int wB = levelB->m_nWidth, hB = levelB->m_nHeight;
  // An index of -1 means unmatched. The parallel loop leaves it in place for every point that
  // fails a test, and the copying pass relies on that.
  for (int i = 0; i < countA; ++i) pointsA[i].index = -1;
  for (int k = 0; k < countB; ++k) pointsB[k].index = -1;
  // Cleared before the first early return, so a failed call reports no matches.
  matchCount = 0;
  // Clamping a coordinate needs at least one pixel to clamp to.
  if (wA < 1 || hA < 1 || wB < 1 || hB < 1) return false;
  CImageDataArray<unsigned short> mapA, mapB;
  // Without both maps the search cannot run: fail the pair.
  if (!BuildIndexMap(mapA, wA, hA, pointsA, countA, level) ||
      !BuildIndexMap(mapB, wB, hB, pointsB, countB, level))
    return false;
  const unsigned short* idxA = mapA.m_pData;
  const unsigned short* idxB = mapB.m_pData;
  // Largest region a window can gather. Half-widths of 16 and 8, for example, need 41 * 25 = 1025
  // bytes.
  const size_t windowBytes = size_t(2 * SX + 9) * size_t(2 * SY + 9);
  // Two window buffers for each thread of the team.
  const int team = fuse::DefaultTeam();
  std::unique_ptr<unsigned char[]> buffers(
      new (std::nothrow) unsigned char[2 * windowBytes * size_t(team)]);
  if (!buffers) return false;
  // Points cost unequally (their windows hold different numbers of
  // candidates): they are handed out in small blocks; each writes only its
  // own index.
  fuse::ParallelBlocks(countA, team, [&](int i0, int i1, int t) {
    // Each thread index t owns two consecutive buffers, so threads never write to each other's
    // windows.
    unsigned char* bufA = buffers.get() + 2 * windowBytes * size_t(t);
    unsigned char* bufB = bufA + windowBytes;
    for (int i = i0; i < i1; ++i) {
      // Converts to level pixels; a coordinate of -3 at level 2 would become 0, as integer
      // division rounds towards zero.
      const int xa = pointsA[i].x / s, ya = pointsA[i].y / s;
      unsigned char P[81], Q[81];
      GatherRegion(levelA, xa - 4, ya - 4, xa + 4, ya + 4, P);
      // Forward search: the best feature of B in the window.
      Window winB;
      winB.pixels = bufB;
      winB.Set(levelB, xa + ox, ya + oy, SX, SY);
      // Happens when the shifted centre lies further outside level B than the search reaches; the
      // point then stays unmatched.
      if (winB.Empty()) continue;
      // The start value exceeds any possible sum (81 * 255 * 255 = 5267025), so the first feature
      // met is accepted whatever its difference.
      int best = kBlockSearchStart, j = -1;
      for (int r = winB.r0; r <= winB.r1; ++r)
        for (int c = winB.c0; c <= winB.c1; ++c) {
          // The map limits the costly comparison to positions that hold a feature. Window
          // coordinates are already clamped to the level, so the lookup needs no bounds check.
          const int k1 = idxB[size_t(r) * wB + c];
          if (k1 == 0) continue;
          const int d = BlockDifference9x9_opt(P, 9, winB.At(c, r), winB.stride, best);
          // A sum below best is a full sum, so best is exact here and can serve as the limit for
          // the checks that follow.
          if (d < best) {
            best = d;
            j = k1 - 1;
          }
        }
      if (j < 0) continue;
      const int xb = pointsB[j].x / s, yb = pointsB[j].y / s;
      GatherRegion(levelB, xb - 4, yb - 4, xb + 4, yb + 4, Q);
      // Cross check: no other feature of A in the mirrored window is closer
      // to B's patch.
      Window winA;
      winA.pixels = bufA;
      // The offset is subtracted on the way back, so the mirrored window covers the position of
      // point i. With xa = 40, ox = 3 and SX = 10, xb lies in 33..53 and xb - ox in 30..50, never
      // more than 10 from 40.
      winA.Set(levelA, xb - ox, yb - oy, SX, SY);
      bool rival = false;
      for (int r = winA.r0; r <= winA.r1 && !rival; ++r)
        for (int c = winA.c0; c <= winA.c1; ++c) {
          const int k1 = idxA[size_t(r) * wA + c];
          if (k1 == 0 || k1 - 1 == i) continue;
          // Only a strictly closer feature vetoes the pair; one with an equal difference does not.
          if (BlockDifference9x9_opt(Q, 9, winA.At(c, r), winA.stride, best) < best) {
            rival = true;
            break;
          }
        }
      if (rival) continue;
      // Position checks: neither patch finds a better place far from its
      // partner's position.
      int ca = xa, ra = ya, cb = xb, rb = yb;
      BestPosition(winA, Q, best, true, &ca, &ra);
      BestPosition(winB, P, best, true, &cb, &rb);
      // Only pointsA[i] is written inside the loop. Writing pointsB[j] here could race, since two
      // points of A may choose the same j.
      if (Near(ca, xa, TX) && Near(ra, ya, TY) && Near(cb, xb, TX) && Near(rb, yb, TY))
        pointsA[i].index = j;
    }
  });
  tagFeaturePoint* mA = match[0];
  tagFeaturePoint* mB = match[1];
  // Going through A in order makes the match list independent of how the blocks were shared among
  // threads.
  for (int i = 0; i < countA; ++i) {
    const int j = pointsA[i].index;
    if (j == -1) continue;
    mA[matchCount].x = pointsA[i].x;
    mA[matchCount].y = pointsA[i].y;
    mA[matchCount].response = pointsA[i].response;
    mB[matchCount].x = pointsB[j].x;
    mB[matchCount].y = pointsB[j].y;
    mB[matchCount].response = pointsB[j].response;
    // Where several points of A hold the same j, the last one remains as B's partner, although
    // each pair is listed.
    pointsB[j].index = i;
    ++matchCount;
  }
  return matchCount >= nMinFeatureNum;
}

// Applies the same search, cross check and position checks serially, scanning the feature lists
// instead of index maps. Partners are claimed as the loop runs, so a point of B is used at most
// once and earlier points of A choose first.
bool CMultipleImagesAlignFilter::InitMatchPair(CGrayImage* levelA, CGrayImage* levelB,
                                               tagFeaturePoint* pointsA, int countA,
                                               tagFeaturePoint* pointsB, int countB,
                                               tagFeaturePoint** match, int& matchCount,
                                               int offsetX, int offsetY, int level) {
  const int s = 1 << level;
  const int SX = nMaxSearchX, SY = nMaxSearchY, TX = nInitMatchThreX, TY = nInitMatchThreY;
  const int ox = offsetX, oy = offsetY;
  for (int i = 0; i < countA; ++i) pointsA[i].index = -1;
  for (int k = 0; k < countB; ++k) pointsB[k].index = -1;
  matchCount = 0;
  const size_t windowBytes = size_t(2 * SX + 9) * size_t(2 * SY + 9);
  unsigned char* bufA = new (std::nothrow) unsigned char[windowBytes];
  unsigned char* bufB = new (std::nothrow) unsigned char[windowBytes];
  // The result is held in a flag instead of returning at once, so that both buffers reach the
  // delete[] calls below even when just one allocation succeeded.
  const bool ok = bufA != nullptr && bufB != nullptr && levelA->m_nWidth > 0 &&
                  levelA->m_nHeight > 0 && levelB->m_nWidth > 0 && levelB->m_nHeight > 0;
  for (int i = 0; ok && i < countA; ++i) {
    const int xa = pointsA[i].x / s, ya = pointsA[i].y / s;
    int best = kBlockSearchStart, j = -1;
    for (int k = 0; k < countB; ++k) {
      // Already claimed by an earlier point of A.
      if (pointsB[k].index != -1) continue;
      const int xb = pointsB[k].x / s, yb = pointsB[k].y / s;
      // Equivalent to the window of the parallel form: with ox = 3 and xa = 40, a partner at xb =
      // 43 is at distance 0.
      if (std::abs(xb - ox - xa) > SX || std::abs(yb - oy - ya) > SY) continue;
      const int d = BlockDifference(levelA, xa, ya, levelB, xb, yb);
      if (d < best) {
        best = d;
        j = k;
      }
    }
    if (j < 0) continue;
    const int xb = pointsB[j].x / s, yb = pointsB[j].y / s;
    bool rival = false;
    for (int k = 0; k < countA && !rival; ++k) {
      if (k == i) continue;
      const int x = pointsA[k].x / s, y = pointsA[k].y / s;
      if (std::abs(x - (xb - ox)) > SX || std::abs(y - (yb - oy)) > SY) continue;
      // The loop condition ends the scan at the first rival. Squared differences are symmetric, so
      // swapping the levels gives values comparable with best.
      rival = BlockDifference(levelB, xb, yb, levelA, x, y) < best;
    }
    if (rival) continue;
    unsigned char P[81], Q[81];
    GatherRegion(levelA, xa - 4, ya - 4, xa + 4, ya + 4, P);
    GatherRegion(levelB, xb - 4, yb - 4, xb + 4, yb + 4, Q);
    Window winA, winB;
    winA.pixels = bufA;
    winB.pixels = bufB;
    // The windows are gathered only now because the searches above compare feature by feature;
    // points rejected earlier avoid the copy.
    winA.Set(levelA, xb - ox, yb - oy, SX, SY);
    winB.Set(levelB, xa + ox, ya + oy, SX, SY);
    int ca = xa, ra = ya, cb = xb, rb = yb;
    BestPosition(winA, Q, best, false, &ca, &ra);
    BestPosition(winB, P, best, false, &cb, &rb);
    if (!(Near(ca, xa, TX) && Near(ra, ya, TY) && Near(cb, xb, TX) && Near(rb, yb, TY))) continue;
    pointsA[i].index = j;
    // Marks B's point as taken, which the forward search tests for the remaining points of A.
    pointsB[j].index = i;
    match[0][matchCount].x = pointsA[i].x;
    match[0][matchCount].y = pointsA[i].y;
    match[0][matchCount].response = pointsA[i].response;
    match[1][matchCount].x = pointsB[j].x;
    match[1][matchCount].y = pointsB[j].y;
    match[1][matchCount].response = pointsB[j].response;
    ++matchCount;
  }
  // delete[] accepts null, so a failed allocation needs no special case.
  delete[] bufA;
  delete[] bufB;
  if (!ok) return false;
  Log("%d", 985);
  std::printf("Match Pair=%d, MinMatchPair=%d\n", matchCount, nMinFeatureNum);
  if (bGlobalLog)
    __android_log_print(ANDROID_LOG_INFO, "Tessaline", "Match Pair=%d, MinMatchPair=%d\n",
                        matchCount, nMinFeatureNum);
  return matchCount >= nMinFeatureNum;
}

namespace {

// The matching of one pair, shared by both classes: `Self` supplies the
// detection, initial matching and refinement of its own class; `timed`
// adds the base class's stage timers, messages and first-image dump.
template <class Self>
bool MatchPair(Self* self, CFeaturePointDetection& detector, CGrayImage* pyramidA,
               CGrayImage* pyramidB, CMatrix& H, bool timed) {
  // The stages run in a fixed order: detect on both pyramids, pair on level L, optionally refine,
  // then fit. Each needs the previous one's output, and any failure returns at once. Both pyramids
  // must therefore hold levels 0 to L.
  const int L = self->nFeatureMatchLevel;
  const int wA = pyramidA[0].m_nWidth, hA = pyramidA[0].m_nHeight;
  const int wB = pyramidB[0].m_nWidth, hB = pyramidB[0].m_nHeight;
  char path[512];
  WorkArray work;
  // Tested before the runs are used, since their accessors do pointer arithmetic on `all`. On
  // every later return the destructor frees the array.
  if (work.all == nullptr) return false;
  int countA = 0, countB = 0;
  if (timed) Timer::start();
  // The detection rectangle is the level-0 size shifted down to level L: a width of 4000 at level
  // 3 gives a right bound of 500.
  const bool detA = self->PyramidFeatureDetect(pyramidA, L, 0, 0, wA >> L, hA >> L, work.A(),
                                               countA, kMax);
  if (timed) Timer::stop("==== ==== ==== ==== PyramidFeatureDetect Done");
  if (!detA) {
    std::puts("Detecting Feature points fail, 0-th");
    return false;
  }
  if (timed) {
    std::printf(" image: %d Feature points found\n", countA);
    if (self->bDumpDebug) {
      std::snprintf(path, sizeof path, "FeatureMatchDump/InitFeature_%s_0.bmp", self->m_szPairName);
      detector.MarkFeaturePoint(path, &pyramidA[0], work.A(), countA, 4, 0);
    }
  }
  Log("m_nFeatureMatchLevel = %d", L);
  Log("m_nFeatureMatchLevel = %d\n", L);
  if (timed) Timer::start();
  const bool detB = self->PyramidFeatureDetect(pyramidB, L, 0, 0, wB >> L, hB >> L, work.B(),
                                               countB, kMax);
  if (timed) Timer::stop("==== ==== ==== ==== PyramidFeatureDetect Done");
  if (!detB) {
    std::puts(timed ? "Detecting Feature points fail, 1-th" : "Detecting Feature points fail");
    return false;
  }
  std::printf(" image: %d Feature points found\n", countB);
  Log(" image: %d Feature points found\n", countB);
  if (self->bDumpDebug) {
    std::snprintf(path, sizeof path, "FeatureMatchDump/InitFeature_%s_1.bmp", self->m_szPairName);
    detector.MarkFeaturePoint(path, &pyramidB[0], work.B(), countB, 4, 0);
  }
  // Both entries point into `work`, so later stages change the match arrays in place and nothing
  // here is freed separately.
  tagFeaturePoint* match[2] = {work.matchA(), work.matchB()};
  int matchCount = 0;
  if (timed) Timer::start();
  // Offsets of zero centre each search on the same position in the other image, so the search
  // half-widths bound the displacement that can be matched.
  const bool init = self->InitMatchPair(&pyramidA[L], &pyramidB[L], work.A(), countA, work.B(),
                                        countB, match, matchCount, 0, 0, L);
  if (timed) Timer::stop("==== ==== ==== ==== InitMatchPair Done");
  if (!init) return false;
  std::printf("FindInitMatchPair %s: %d\n", self->m_szPairName, matchCount);
  if (bGlobalLog)
    __android_log_print(ANDROID_LOG_INFO, "Tessaline", "FindInitMatchPair %s: %d\n",
                        self->m_szPairName, matchCount);
  if (self->bDumpDebug)
    DumpMatches(detector, "InitMatch", self->m_szPairName, pyramidA, pyramidB, match, matchCount);
  if (self->bRefineMatchEnable) {
    std::printf("Init Match Pair=%d \n", matchCount);
    Log("Init Match Pair=%d \n", matchCount);
    if (timed) Timer::start();
    // Compacts the match arrays and lowers matchCount, so the fit below sees only the surviving
    // pairs.
    const bool refined = self->RefineMatchPair(pyramidA, pyramidB, match, matchCount);
    if (timed) Timer::stop("==== ==== ==== ==== RefineMatchPair Done");
    if (!refined) {
      if (bGlobalLog) __android_log_print(ANDROID_LOG_INFO, "Tessaline", "RefineMatchPair Fail!");
      return false;
    }
    std::printf("Final Match Pair=%d\n", matchCount);
    if (self->bDumpDebug)
      DumpMatches(detector, "FinalMatch", self->m_szPairName, pyramidA, pyramidB, match, matchCount);
  }
  CMatrix R(3, 3);
  int widths[2] = {wA, wB}, heights[2] = {hA, hB};
  if (timed) Timer::start();
  const int support = self->RANSAC_HomographMatch(match, matchCount, widths, heights, R,
                                                  self->nRANSACMaxIt);
  if (timed) Timer::stop("==== ==== ==== ==== RANSAC_HomographMatch Done");
  // A support of 0 means no model was ever written into R.
  if (support <= 0 || support < self->nRANSACPsThre[0] * matchCount / 100) {
    std::puts("Too few match in RANSAC");
    return false;
  }
  std::printf("BestNum=%d Homograph Matrix:\n", support);
  PrintMatrix(R);
  // H is assigned only here, so after any failure the caller's matrix is unchanged.
  H = R;
  return true;
}

}  // namespace

// `this` fixes the template's Self, so the stages are called through this class; false leaves out
// the timers and the extra messages.
bool CMultipleImagesAlignFilterOpt::PyramidFeatureMatch(CGrayImage* pyramidA, CGrayImage* pyramidB,
                                                        CMatrix& H) {
  return MatchPair(this, m_FeaturePointDetection, pyramidA, pyramidB, H, false);
}

// Takes the same path through this class, with the timers, the first image's feature count and its
// optional dump switched on.
bool CMultipleImagesAlignFilter::PyramidFeatureMatch(CGrayImage* pyramidA, CGrayImage* pyramidB,
                                                     CMatrix& H) {
  return MatchPair(this, m_FeaturePointDetection, pyramidA, pyramidB, H, true);
}

// Detects the features of one pyramid over its full area and returns the outcome through pointers.
// *ok is written only on failure, so the caller must set it to a nonzero value beforehand.
void PyramidFeatureMatchFunc(CMultipleImagesAlignFilterOpt* filter, CGrayImage* pyramid,
                             tagFeaturePoint* points, int* count, int* ok) {
  const int L = filter->nFeatureMatchLevel;
  if (!filter->PyramidFeatureDetect(pyramid, L, 0, 0, pyramid[0].m_nWidth >> L,
                                    pyramid[0].m_nHeight >> L, points, *count,
                                    CMultipleImagesAlignFilter::kMaxFeatures)) {
    std::puts("Detecting Feature points fail, 0-th");
    *ok = 0;
  }
}

// Maps the grey levels of pyramid `index` using its cumulative histogram and that of the next
// image, then matches the two pyramids. As above, *ok is touched only on failure and must be set
// beforehand.
void PyramidFeatureMatchFuc(CMultipleImagesAlignFilterOpt* filter, int index, int* ok) {
  int map[256];
  // Starts as the identity, so any entry the specification does not write leaves its grey value
  // unchanged.
  for (int v = 0; v < 256; ++v) map[v] = v;
  FindHistSpecification(filter->m_fCumHist[index], filter->m_fCumHist[index + 1], map);
  CGrayImage* pyramid = filter->m_pPyramid[index];
  // Rewrites levels 0 to nFeatureMatchLevel in place, the ones matching reads. The pyramid stays
  // mapped afterwards, so a call for index - 1, which uses it as the second image, sees different
  // pixels depending on which call runs first.
  for (int l = 0; l <= filter->nFeatureMatchLevel; ++l) HistMapping(&pyramid[l], map, &pyramid[l]);
  // Homography `index` belongs to the pair (index, index + 1), so index + 1 must also be a valid
  // image.
  if (!filter->PyramidFeatureMatch(pyramid, filter->m_pPyramid[index + 1],
                                   filter->m_Homography[index])) {
    std::printf("Pyramid Match %d with %d fail\n", index, index + 1);
    *ok = 0;
  }
}
