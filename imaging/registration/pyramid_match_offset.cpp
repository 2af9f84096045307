// Whole-pixel global offset between two matcher pyramids, coarse to fine.
// The cost of an offset is the mean squared difference of the overlapping
// pixels; lower is better.
#include <omp.h>

#include <cstdio>
#include <new>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/pyramid_match_internal.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {
namespace reg {

namespace {

// Sum of squared differences of n samples. Partial sums stay in 32 bits for
// up to 16384 samples (16384 x 65025 fits), the row total in 64.
unsigned long long RowSquares(const unsigned char* a, const unsigned char* b, int n) {
  unsigned long long total = 0;
  int u = 0;
  while (u < n) {
    // 16384 is a multiple of 8, so only the last block can leave samples for the scalar loop
    // below. Taking the end from n - u keeps the sum from overflowing.
    const int end = (n - u > 16384) ? u + 16384 : n;
    uint32x4_t acc = vdupq_n_u32(0);
    for (; u + 8 <= end; u += 8) {
      const uint8x8_t d = vabd_u8(vld1_u8(a + u), vld1_u8(b + u));
      const uint16x8_t sq = vmull_u8(d, d);
      acc = vpadalq_u16(acc, sq);
    }
    unsigned int s = vgetq_lane_u32(acc, 0) + vgetq_lane_u32(acc, 1) + vgetq_lane_u32(acc, 2) +
                     vgetq_lane_u32(acc, 3);
    for (; u < end; ++u) {
      const int d = (int)a[u] - (int)b[u];
      s += (unsigned int)(d * d);
    }
    total += s;
  }
  return total;
}

}  // namespace

// Pixel (u, v) of a is paired with (u + x, v + y) of b. With widths 100 and 90, x = 5 gives
// columns [0, 95), cut to [0, 85) because column 85 would read b at 90; x = -5 gives [5, 95). Rows
// are limited by the height of a alone, and YDiffRow clamps the row it reads in b.
bool Overlap(CGrayImage* a, CGrayImage* b, int x, int y, YDiffSpan* span) {
  const int w = a->m_nWidth, h = a->m_nHeight;
  long long u0 = x < 0 ? -(long long)x : 0;
  long long u1 = x > 0 ? (long long)w - x : w;
  // Columns of the second image are read as they stand: an overlap that
  // would reach past its width is cut there.
  if ((long long)b->m_nWidth - x < u1) u1 = (long long)b->m_nWidth - x;
  long long v0 = y < 0 ? -(long long)y : 0;
  long long v1 = y > 0 ? (long long)h - y : h;
  span->u0 = (int)Clamp64(u0, 0, w);
  span->u1 = (int)Clamp64(u1, 0, w);
  span->v0 = (int)Clamp64(v0, 0, h);
  span->v1 = (int)Clamp64(v1, 0, h);
  return span->u1 > span->u0 && span->v1 > span->v0 && b->m_nHeight > 0;
}

double EmptyOverlapCost(CGrayImage* a) {
  // 65025 is 255 squared, the largest mean squared difference possible; the pixel count lifts the
  // result above it once a has two pixels or more.
  return 65025.0 * (double)a->m_nWidth * (double)a->m_nHeight;
}

double YDiffRow(CGrayImage* a, CGrayImage* b, int x, int y, const YDiffSpan& s, int v) {
  const int sa = a->m_nWidth * a->m_nChannels, sb = b->m_nWidth * b->m_nChannels;
  // v + y is never negative, because the span starts at row -y when y is negative. Only the bottom
  // needs a clamp: rows of a that fall past the end of b are compared with b's last row.
  int vb = v + y;
  if (vb > b->m_nHeight - 1) vb = b->m_nHeight - 1;
  const unsigned char* ra = a->m_pData + (size_t)v * sa;
  const unsigned char* rb = b->m_pData + (size_t)vb * sb;
  if (a->m_nChannels == 1 && b->m_nChannels == 1)
    return (double)RowSquares(ra + s.u0, rb + s.u0 + x, s.u1 - s.u0);
  unsigned long long t = 0;
  for (int u = s.u0; u < s.u1; ++u) {
    const int d = (int)ra[u * a->m_nChannels] - (int)rb[(u + x) * b->m_nChannels];
    t += (unsigned long long)(d * d);
  }
  return (double)t;
}

double YDiffSerial(CGrayImage* a, CGrayImage* b, int x, int y) {
  YDiffSpan s;
  if (!Overlap(a, b, x, y, &s)) return EmptyOverlapCost(a);
  double total = 0;
  for (int v = s.v0; v < s.v1; ++v) total += YDiffRow(a, b, x, y, s, v);
  // Dividing by the overlap area makes the cost a mean, so offsets whose overlaps differ in size
  // can be compared.
  return total / (double)((long long)(s.u1 - s.u0) * (s.v1 - s.v0));
}

void CentringOffset(CGrayImage* pyr1, CGrayImage* pyr2, int level, int* offset) {
  // One of the level + 1 halvings takes half the difference, the others scale it to the level: 100
  // pixels at level 3 give 100 / 16 = 6. Division truncates toward zero, so -100 gives -6 where a
  // right shift would give -7.
  const long long div = 1LL << (level + 1 < 0 ? 0 : (level + 1 > 62 ? 62 : level + 1));
  offset[0] = (int)(((long long)pyr2[0].m_nWidth - pyr1[0].m_nWidth) / div);
  offset[1] = (int)(((long long)pyr2[0].m_nHeight - pyr1[0].m_nHeight) / div);
}

}  // namespace reg
}  // namespace fuse

using fuse::reg::CentringOffset;
using fuse::reg::YDiffSpan;

#if !defined(EXPOFUSE_BUILD)

// The 16 per-thread accumulators bound the team.
double CPyramidMatch::ComputeYDiff(CGrayImage* a, CGrayImage* b, int x, int y) {
  YDiffSpan s;
  if (!fuse::reg::Overlap(a, b, x, y, &s)) return fuse::reg::EmptyOverlapCost(a);
  double acc[16] = {0};
  // Row sums are whole numbers, exact in a double: the slots add up to the
  // same total whichever thread took which rows.
  const int team =
      fuse::reg::WorthATeam(s) ? fuse::reg::ChunkTeam(fuse::BoundedTeam(16), s.v1 - s.v0, 32) : 1;
  fuse::ParallelBlocks(
      s.v1 - s.v0, team,
      [&](int v0, int v1, int t) {
        // Block bounds count from the first overlap row, hence the added s.v0. A thread may be
        // handed several blocks, so its slot accumulates instead of being assigned.
        for (int v = s.v0 + v0; v < s.v0 + v1; ++v) acc[t] += fuse::reg::YDiffRow(a, b, x, y, s, v);
      },
      32);
  double total = 0;
  for (double d : acc) total += d;
  return total / (double)((long long)(s.u1 - s.u0) * (s.v1 - s.v0));
}

double CPyramidMatch::ComputeYDiff2(CGrayImage* a, CGrayImage* b, int x, int y) {
  // Stays on the calling thread because SearchBestOffset calls it from inside its own parallel
  // blocks, which split the work by candidate and not by row. The value equals that of
  // ComputeYDiff.
  return fuse::reg::YDiffSerial(a, b, x, y);
}

bool CPyramidMatch::SearchBestOffset(CGrayImage* a, CGrayImage* b, int* offset, int radius) {
  if (radius < -1) radius = -1;
  // The window reaches one pixel beyond the radius, so a minimum outside the radius can be
  // noticed: radius 2 gives reach 3, side 7 and 49 candidates, radius -1 the centre alone.
  const int reach = radius + 1, side = 2 * reach + 1, n = side * side;
  // The candidate list and its costs are sized from the radius.
  int* cand = new (std::nothrow) int[2 * (size_t)n];
  double* cost = new (std::nothrow) double[n];
  const int ox = offset[0], oy = offset[1];
  int bestDx = 0, bestDy = 0;
  if (cand != nullptr && cost != nullptr) {
    int k = 0;
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) {
        cand[2 * k] = dx;
        cand[2 * k + 1] = dy;
        ++k;
      }
    const bool worth = (long long)a->m_nWidth * a->m_nHeight * n >= 65536;
    fuse::ParallelBlocks(n, worth ? fuse::reg::ChunkTeam(fuse::DefaultTeam(), n, 64) : 1,
                         [&](int i0, int i1, int) {
                           for (int i = i0; i < i1; ++i)
                             cost[i] = ComputeYDiff2(a, b, ox + cand[2 * i], oy + cand[2 * i + 1]);
                         });
    // The side is odd, so index n / 2 is displacement (0, 0): 24 of 49 is row 3, column 3.
    // Starting from it means an equal cost elsewhere does not move the offset; among other equal
    // costs the first in row-major order wins.
    const int centre = n / 2;
    double best = cost[centre];
    for (int i = 0; i < n; ++i)
      if (cost[i] < best) {
        best = cost[i];
        bestDx = cand[2 * i];
        bestDy = cand[2 * i + 1];
      }
  } else {
    // Without the tables the candidates are measured one by one, in the
    // same order and with the same choice.
    double best = ComputeYDiff2(a, b, ox, oy);
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) {
        const double c = ComputeYDiff2(a, b, ox + dx, oy + dy);
        if (c < best) {
          best = c;
          bestDx = dx;
          bestDy = dy;
        }
      }
  }
  delete[] cand;
  delete[] cost;
  // A winner on the outer ring is only reported; it is still added to the offset and the search
  // still returns true.
  if (bestDx < -radius || bestDx > radius || bestDy < -radius || bestDy > radius)
    puts("Offset Out Of Range!!!");
  offset[0] = ox + bestDx;
  offset[1] = oy + bestDy;
  return true;
}

namespace {
const int kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};


// Stage 1 of the neighbourhood searches: the centre, then its eight
// neighbours in ring order, each replacing the best only when lower.
double Ring3x3(CPyramidMatch* m, CGrayImage* a, CGrayImage* b, int ox, int oy, int* bx, int* by) {
  // The centre is measured first and so keeps ties. The result is a displacement from (ox, oy),
  // which the callers still have to add.
  double best = m->ComputeYDiff(a, b, ox, oy);
  *bx = *by = 0;
  for (const auto& d : kRing) {
    const double c = m->ComputeYDiff(a, b, ox + d[0], oy + d[1]);
    if (c < best) {
      best = c;
      *bx = d[0];
      *by = d[1];
    }
  }
  return best;
}
}  // namespace

void CPyramidMatch::SearchBestOffset_Fast3x3(CGrayImage* a, CGrayImage* b, int* offset) {
  int bx, by;
  Ring3x3(this, a, b, offset[0], offset[1], &bx, &by);
  offset[0] += bx;
  offset[1] += by;
}

void CPyramidMatch::SearchBestOffset_Fast5x5(CGrayImage* a, CGrayImage* b, int* offset) {
  const int ox = offset[0], oy = offset[1];
  int bx, by;
  double best = Ring3x3(this, a, b, ox, oy, &bx, &by);
  if (bx != 0 || by != 0) {
    // The first winner is held in sx, sy because bx, by change while its neighbours are scanned.
    // Points already measured in the first stage are skipped: a winner at (1, 0) adds three costs,
    // one at (1, 1) adds five.
    const int sx = bx, sy = by;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        const int dx = sx + i, dy = sy + j;
        if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) continue;
        const double c = ComputeYDiff(a, b, ox + dx, oy + dy);
        if (c < best) {
          best = c;
          bx = dx;
          by = dy;
        }
      }
  }
  offset[0] = ox + bx;
  offset[1] = oy + by;
}

namespace {
// The window search, or the two-stage neighbourhood for radius 1.
bool SearchLevel(CPyramidMatch* m, CGrayImage* a, CGrayImage* b, int* offset, int radius) {
  // At radius 1 the full window would take 25 costs. The two-stage search takes 9 to 14, but it
  // looks only around its first winner, so it can settle on a different offset.
  if (radius == 1) {
    m->SearchBestOffset_Fast5x5(a, b, offset);
    return true;
  }
  return m->SearchBestOffset(a, b, offset, radius);
}
}  // namespace

bool CPyramidMatch::EstimateGlobalOffset(CGrayImage* pyr1, CGrayImage* pyr2, int level,
                                         int* offset, int radius, int radiusBelow) {
  // offset is output only: the centring value overwrites what the caller passed. Each level then
  // refines it, and doubling carries it to the next finer level, where one pixel has become two.
  CentringOffset(pyr1, pyr2, level, offset);
  if (level < 0) {
    // Nothing to search from.
    printf("GlobalOffset=[%d,%d]\n", offset[0], offset[1]);
    return true;
  }
  int r = radius;
  for (int l = level; l >= 1; --l) {
    if (!SearchLevel(this, &pyr1[l], &pyr2[l], offset, r)) return false;
    printf("Level%d Offset=[%d,%d]\n", l, offset[0], offset[1]);
    offset[0] *= 2;
    offset[1] *= 2;
    r = radiusBelow;
  }
  SearchBestOffset_Fast3x3(&pyr1[0], &pyr2[0], offset);
  printf("Level%d Offset=[%d,%d]\n", 0, offset[0], offset[1]);
  printf("GlobalOffset=[%d,%d]\n", offset[0], offset[1]);
  return true;
}

bool CPyramidMatch::EstimateGlobalOffset_Fast(CGrayImage* pyr1, CGrayImage* pyr2, int level,
                                              int lastLevel, int* offset, int radius,
                                              int radiusBelow) {
  CentringOffset(pyr1, pyr2, level, offset);
  // No level is searched in this case, so the centring offset is only scaled up to level 0.
  // Shifting as unsigned avoids a left shift of a negative int; -3 at level 2 becomes -12.
  if (level < lastLevel) {
    if (level > 0) {
      offset[0] = (int)((unsigned)offset[0] << level);
      offset[1] = (int)((unsigned)offset[1] << level);
    }
  } else {
    int r = radius;
    for (int l = level; l >= lastLevel; --l) {
      if (!SearchLevel(this, &pyr1[l], &pyr2[l], offset, r)) return false;
      printf("Level%d Offset=[%d,%d]\n", l, offset[0], offset[1]);
      if (l > 0) {
        offset[0] *= 2;
        offset[1] *= 2;
        r = radiusBelow;
      }
    }
    // The loop has already doubled the offset once past lastLevel, so lastLevel - 1 doublings
    // remain: with lastLevel 2 it leaves the loop in level-1 pixels and one shift brings it to
    // level 0.
    if (lastLevel - 1 > 0) {
      offset[0] = (int)((unsigned)offset[0] << (lastLevel - 1));
      offset[1] = (int)((unsigned)offset[1] << (lastLevel - 1));
    }
  }
  printf("GlobalOffset=[%d,%d]\n", offset[0], offset[1]);
  return true;
}

bool CPyramidMatch::EstimateGlobalOffset_Update(CGrayImage* pyr1, CGrayImage* pyr2, int levels,
                                                int* offset, int radius) {
  if (levels <= 0) {
    printf("Update GlobalOffset=[%d,%d]\n", offset[0], offset[1]);
    return true;
  }
  // offset comes in as a level-0 value here and is brought down to the coarsest level, levels - 1.
  // With 4 levels, 53 >> 3 starts at 6; the bits shifted out have to be found again by the
  // searches below.
  if (levels > 1) {
    offset[0] >>= (levels - 1);
    offset[1] >>= (levels - 1);
  }
  for (int l = levels - 1; l >= 1; --l) {
    if (!SearchLevel(this, &pyr1[l], &pyr2[l], offset, radius)) return false;
    printf("Level%d Offset=[%d,%d]\n", l, offset[0], offset[1]);
    offset[0] *= 2;
    offset[1] *= 2;
  }
  SearchBestOffset_Fast3x3(&pyr1[0], &pyr2[0], offset);
  printf("Level%d Offset=[%d,%d]\n", 0, offset[0], offset[1]);
  printf("Update GlobalOffset=[%d,%d]\n", offset[0], offset[1]);
  return true;
}

#else  // EXPOFUSE_BUILD

double CPyramidMatch::ComputeYDiff(CGrayImage* a, CGrayImage* b, int x, int y) {
  return fuse::reg::YDiffSerial(a, b, x, y);
}

bool CPyramidMatch::SearchBestOffset(CGrayImage* a, CGrayImage* b, int* offset, int radius) {
  // The window search starts from the empty-overlap cost and not from the centre's, so if no
  // candidate beats it the offset stays as it was.
  fuse::reg::SearchWindow(a, offset, radius, [&](int x, int y) { return ComputeYDiff(a, b, x, y); });
  return true;
}

bool CPyramidMatch::EstimateGlobalOffset(CGrayImage* pyr1, CGrayImage* pyr2, int level,
                                         int* offset, int radius, int radiusBelow) {
  CentringOffset(pyr1, pyr2, level, offset);
  int r = radius;
  // Level 0 gets the same window search as the others, and doubling stops there so the result is
  // in level-0 pixels. A negative level skips the loop and leaves the centring offset.
  for (int l = level; l >= 0; --l) {
    if (!SearchBestOffset(&pyr1[l], &pyr2[l], offset, r)) return false;
    printf("Level%d Offset=[%d,%d]\n", l, offset[0], offset[1]);
    if (l > 0) {
      offset[0] *= 2;
      offset[1] *= 2;
    }
    r = radiusBelow;
  }
  printf("GlobalOffset=[%d,%d]\n", offset[0], offset[1]);
  return true;
}

#endif
