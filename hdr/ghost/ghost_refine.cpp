// Two-threshold check and refinement of a ghost map.
#include <cstdio>
#include <cstdlib>

#include "hdr/ghost/ghost_filter.h"
#include "hdr/ghost/ghost_internal.h"
#include "hdr/ghost/ghost_kernels.h"

namespace {

// Forward neighbours (already visited in a top-left to bottom-right pass);
// the backward pass uses the mirrored offsets.
constexpr int kForwardDx[4] = {-1, -1, 0, 1};
constexpr int kForwardDy[4] = {0, -1, -1, -1};

// Rectangle [x0, x1) x [y0, y1) of the pixels a sweep may change.
struct Box {
  int x0, y0, x1, y1;
};

// Smallest box around the pixels above `floor` (empty when there are none).
Box Around(const unsigned char* m, int w, int h, int floor) {
  Box b{w, h, 0, 0};
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = m + size_t(y) * w;
    int x = 0;
    while (x < w && row[x] <= floor) ++x;
    if (x == w) continue;
    int e = w - 1;
    while (row[e] <= floor) --e;
    if (x < b.x0) b.x0 = x;
    if (e + 1 > b.x1) b.x1 = e + 1;
    if (y < b.y0) b.y0 = y;
    b.y1 = y + 1;
  }
  return b;
}

// Calls visit(x, y) for the pixels of the box in the order of one pass; dir
// is +1 forward, -1 backward. Pixels outside the box never change, so a pass
// over the box alone visits every pixel that can change in its own order.
template <class Visit>
void Pass(const Box& b, int dir, Visit&& visit) {
  if (dir > 0) {
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) visit(x, y);
  } else {
    for (int y = b.y1 - 1; y >= b.y0; --y)
      for (int x = b.x1 - 1; x >= b.x0; --x) visit(x, y);
  }
}

}  // namespace

bool CGhostProcessFilter::CheckThreImage(CGrayImage* map, int low, int high) {
  using namespace fuse::ghost;
  const char* tag = DumpTag();
  if (bDumpDebug) DumpGray(map, "GhostDump/CheckThre%s_bf.bmp", tag);
  const int w = map->m_nWidth, h = map->m_nHeight;
  unsigned char* m = map->m_pData;
  for (int y = 0; y < h; ++y) ClearBelowRow(m + size_t(y) * w, w, low);
  CGrayImage grown;
  if (!grown.Create(w, h)) return false;
  unsigned char* g = grown.m_pData;
  for (int y = 0; y < h; ++y) SeedRow(m + size_t(y) * w, g + size_t(y) * w, w, high);
  CMorphologyFilter& mf = m_MorphologyFilter;
  if (!mf.Erosion3x3_Square_opt(&grown, &grown) || !mf.Erosion3x3_Square_opt(&grown, &grown) ||
      !mf.Erosion3x3_Diamond_opt(&grown, &grown) || !mf.Erosion3x3_Diamond_opt(&grown, &grown))
    return false;
  g = grown.m_pData;
  for (int y = 0; y < h; ++y) KeepSeedRow(m + size_t(y) * w, g + size_t(y) * w, w);

  // Only non-zero map values can grow.
  const Box grow = Around(m, w, h, 0);
  int sweeps = 0;
  bool changed = true;
  while (w > 0 && h > 0 && changed && (sweeps == 0 || sweeps < nMaxCheckThreIt)) {
    changed = false;
    for (int dir = 1; dir >= -1; dir -= 2) {
      const int sx = dir > 0 ? 0 : w - 1, sy = dir > 0 ? 0 : h - 1;
      Pass(grow, dir, [&](int x, int y) {
        const size_t i = size_t(y) * w + x;
        if (g[i] != 0 || m[i] == 0) return;
        bool reach = x == sx && y == sy;
        for (int k = 0; k < 4 && !reach; ++k) {
          const int nx = x + dir * kForwardDx[k], ny = y + dir * kForwardDy[k];
          if (nx >= 0 && nx < w && ny >= 0 && ny < h && g[size_t(ny) * w + nx] != 0) reach = true;
        }
        if (reach) {
          g[i] = m[i];
          changed = true;
        }
      });
    }
    ++sweeps;
  }
  std::printf("CheckThre Iteration=%d \n", sweeps);
  if (bDumpDebug) DumpGray(&grown, "GhostDump/CheckThre%s_Aft.bmp", tag);
  return map->Copy(&grown);
}

bool CGhostProcessFilter::RefineGhost(CGrayImage* map, CMultiChannelImage* darkEdge,
                                      CMultiChannelImage* brightEdge, CBGRImage* darkColour,
                                      CBGRImage* brightColour, int maxSweeps) {
  using namespace fuse::ghost;
  const int w = map->m_nWidth, h = map->m_nHeight;
  if (Empty(*darkEdge) || Empty(*brightEdge) || Empty(*darkColour) || Empty(*brightColour))
    return false;
  // Every level is read over the map's width, rows beyond a level's height
  // repeating its last row.
  if (darkEdge->m_nWidth < w || brightEdge->m_nWidth < w || darkColour->m_nWidth < w ||
      brightColour->m_nWidth < w)
    return false;
  const char* tag = DumpTag();
  CBGRImage dark, bright;
  if (!dark.Copy(darkColour) || !bright.Copy(brightColour)) return false;
  SmoothYUVImage(&dark, &dark, true);
  SmoothYUVImage(&bright, &bright, true);

  if (bCloseBfRefine) {
    if (!PaddedClose(this, map, nGhostCloseIter)) return false;
    if (bDumpDebug) DumpGray(map, "GhostDump/GhostClose_%s.bmp", tag);
  }
  if (bDumpDebug) {
    DumpColour(darkColour, "GhostDump/Blur_%s_dark.bmp", tag);
    DumpColour(brightColour, "GhostDump/Blur_%s_bright.bmp", tag);
  }
  unsigned char* m = map->m_pData;
  if (bSaturateNoGhostEnable) {
    for (int y = 0; y < h; ++y) {
      const unsigned char* l = bright.m_pData + size_t(y < bright.m_nHeight ? y : bright.m_nHeight - 1) * bright.m_nWidth * 3;
      unsigned char* row = m + size_t(y) * w;
      for (int x = 0; x < w; ++x, l += 3) {
        const int d = ((2 * l[0] + 9 * l[1] + 5 * l[2]) >> 4) - nGhostLimit[1];
        if (d > 0) row[x] = d < 32 ? (unsigned char)((row[x] * (32 - d)) >> 5) : 0;
      }
    }
  }
  if (bDumpDebug) DumpGray(map, "Ghostdump/Ghost_%s_bf_Refine.bmp", tag);
  if (!CheckThreImage(map, nCheckThre[0], nCheckThre[1])) return false;
  m = map->m_pData;

  const int T = nGhostBinaryThresh, E = nRefineGhostEdgeTh, B = nRefineGhostBrTh;
  // Band magnitudes tested per pixel: the level's channels, at most three.
  const int ce = darkEdge->m_nChannels < 3 ? darkEdge->m_nChannels : 3;
  const int cb = brightEdge->m_nChannels < 3 ? brightEdge->m_nChannels : 3;
  auto edgeAt = [](CMultiChannelImage* e, int x, int y) {
    const int yy = y < e->m_nHeight ? y : e->m_nHeight - 1;
    return e->m_pData + (size_t(yy) * e->m_nWidth + x) * e->m_nChannels;
  };
  auto colourAt = [](CBGRImage* c, int x, int y) {
    const int yy = y < c->m_nHeight ? y : c->m_nHeight - 1;
    return c->m_pData + (size_t(yy) * c->m_nWidth + x) * 3;
  };
  auto clearable = [&](int x, int y) {
    const short* de = edgeAt(darkEdge, x, y);
    const short* be = edgeAt(brightEdge, x, y);
    for (int c = 0; c < ce; ++c)
      if (std::abs(de[c]) >= E) return false;
    for (int c = 0; c < cb; ++c)
      if (std::abs(be[c]) >= E) return false;
    const unsigned char* d = colourAt(&dark, x, y);
    const unsigned char* l = colourAt(&bright, x, y);
    return (d[0] > B && d[1] > B && d[2] > B) || (l[0] > B && l[1] > B && l[2] > B);
  };

  int sweeps = 0;
  if (maxSweeps >= 0 && w > 0 && h > 0) {
    // Only values above T can be cleared.
    const Box ghost = Around(m, w, h, T);
    bool changed = true;
    while (changed && sweeps <= maxSweeps) {
      changed = false;
      for (int dir = 1; dir >= -1; dir -= 2) {
        const int sx = dir > 0 ? 0 : w - 1, sy = dir > 0 ? 0 : h - 1;
        Pass(ghost, dir, [&](int x, int y) {
          if (x == sx && y == sy) return;
          const size_t i = size_t(y) * w + x;
          if (m[i] <= T) return;
          for (int k = 0; k < 4; ++k) {
            const int nx = x + dir * kForwardDx[k], ny = y + dir * kForwardDy[k];
            if (nx >= 0 && nx < w && ny >= 0 && ny < h && m[size_t(ny) * w + nx] > T) return;
          }
          if (!clearable(x, y)) return;
          m[i] = 0;
          changed = true;
        });
      }
      ++sweeps;
    }
  }
  std::printf("RefineGhostIteration=%d\n", sweeps);
  return true;
}
