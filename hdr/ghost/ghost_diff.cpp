// Per-level differences of a pair and the ghost ramp.
#include <cstdlib>
#include <cstring>

#include "hdr/ghost/ghost_filter.h"
#include "hdr/ghost/ghost_internal.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Shrinks e towards zero by t: with t = 4, 10 becomes 6, -7 becomes -3 and 3 becomes 0. It expects
// t not to be negative.
inline int SoftThreshold(int e, int t) {
  if (e >= t) return e - t;
  if (e <= -t) return e + t;
  return 0;
}

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int Max3(const unsigned char* p) {
  int m = p[0] > p[1] ? p[0] : p[1];
  return m > p[2] ? m : p[2];
}

}  // namespace

// Works in two passes. The first stores an edge difference, its normaliser, a brightness
// difference and its divisor for each pixel; the second divides and keeps the stronger cue.
// Smoothing between them acts on the terms and not on the quotients. The map takes the dark colour
// image's size.
bool CGhostProcessFilter::DiffEdgeBrImage(CMultiChannelImage* darkEdge,
                                          CMultiChannelImage* brightEdge, CBGRImage* darkColour,
                                          CBGRImage* brightColour, CGrayImage* map, int edgeTh,
                                          int edgeNorm, int edgeOffset, int brTh, int brOffset) {
  using fuse::ghost::Empty;
  // The selector is forced to 2 (and read nowhere). The detection drivers
  // set it before they run their pairs in parallel, so concurrent calls
  // only read it here.
  if (bDiffSelect != 2) bDiffSelect = 2;
  const int w = darkColour->m_nWidth, h = darkColour->m_nHeight;
  if (Empty(*darkColour) || Empty(*brightColour) || Empty(*darkEdge) || Empty(*brightEdge))
    return false;
  const int ch = darkEdge->m_nChannels;
  if (ch < 1 || brightEdge->m_nChannels != ch) return false;
  // Every input is read over the dark colour image's width and rows.
  if (darkEdge->m_nWidth < w || brightEdge->m_nWidth < w || brightColour->m_nWidth < w ||
      brightColour->m_nHeight < h)
    return false;

  CMultiChannelImage terms;
  if (!terms.SetSize(w, h, 4)) return false;
  terms.m_nMaxLevel = 32767;
  terms.m_nBlackLevel = 0;
  const int team = fuse::ProcessorTeam();
  const int deH = darkEdge->m_nHeight, beH = brightEdge->m_nHeight;
  const int deW = darkEdge->m_nWidth, beW = brightEdge->m_nWidth;

  fuse::ParallelBlocks(h, team, [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) {
      // Edge images with fewer rows than the colour image repeat their last row.
      const short* ea = darkEdge->m_pData + size_t(y < deH ? y : deH - 1) * deW * ch;
      const short* eb = brightEdge->m_pData + size_t(y < beH ? y : beH - 1) * beW * ch;
      const unsigned char* ca = darkColour->m_pData + size_t(y) * w * 3;
      const unsigned char* cb = brightColour->m_pData + size_t(y) * brightColour->m_nWidth * 3;
      short* t = terms.m_pData + size_t(y) * w * 4;
      for (int x = 0; x < w; ++x, ea += ch, eb += ch, ca += 3, cb += 3, t += 4) {
        int a, b;
        if (ch == 3) {
          // The weights add up to 16, so equal channels keep their value: (16, 32, 0) gives 320 /
          // 16 = 20.
          a = (2 * ea[0] + 9 * ea[1] + 5 * ea[2]) / 16;
          b = (2 * eb[0] + 9 * eb[1] + 5 * eb[2]) / 16;
        } else {
          a = ea[0];
          b = eb[0];
        }
        const int sa = SoftThreshold(a, edgeTh), sb = SoftThreshold(b, edgeTh);
        const long long diff = ((long long)(sa - sb) * (sa - sb) + 1) >> 1;
        t[0] = (short)(diff > 32767 ? 32767 : diff);
        // Uses the edges before thresholding, so a difference counts less where both images have
        // strong edges. With a = 20, b = 8, edgeTh 4 and edgeNorm 8 the difference is 144 halved,
        // 72, and the norm 8 + 80 = 88. Unsmoothed, that gives 128 * 72 / 88 = 104.
        const long long norm = edgeNorm + (((long long)std::abs(a) * std::abs(b)) >> 1);
        t[1] = (short)(norm > 32767 ? 32767 : (norm < -32768 ? -32768 : norm));
        const int ma = Max3(ca), mb = Max3(cb);
        const int d = std::abs(ma - mb);
        int br = 0;
        if (d >= brTh) {
          // The weight depends on the value nearer to 128, so a pair counts little when both lie
          // near black or white. For 150 and 130 with brTh 8, k is 2 and the result is (126 * 12
          // >> 7) * 4 = 44.
          const int ka = std::abs(ma - 128), kb = std::abs(mb - 128);
          const int k = ka < kb ? ka : kb;
          const long long v = (((long long)(128 - k) * (d - brTh)) >> 7) * 4;
          br = (int)(v > 32767 ? 32767 : v);
        }
        t[2] = (short)br;
        t[3] = 1;
      }
    }
  });

  if (bDiffHVFilterEnable) SmoothMultiChannelImage(&terms, &terms, true);
  if ((map->m_nWidth != w || map->m_nHeight != h) && !map->Create(w, h)) return false;

  fuse::ParallelBlocks(h, team, [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) {
      const short* t = terms.m_pData + size_t(y) * w * 4;
      unsigned char* out = map->m_pData + size_t(y) * w;
      for (int x = 0; x < w; ++x, t += 4) {
        // The product stays within int, as t[0] is at most 32767. A zero divisor gives 0.
        const int e = t[1] != 0 ? (128 * t[0]) / t[1] : 0;
        const int g = t[3] != 0 ? t[2] / t[3] : 0;
        const int ec = Clamp255(e - edgeOffset), gc = Clamp255(g - brOffset);
        out[x] = (unsigned char)(ec > gc ? ec : gc);
      }
    }
  });

  if (bDiffFinalFilterEnable) SmoothYImage(map, map, true);
  if (bErodeDiffEnable) {
    // The close joins neighbouring marks first, so that the erosion after it removes mainly
    // isolated specks.
    if (!fuse::ghost::PaddedClose(this, map, 1)) return false;
    if (bErodeSqaureEnable) {
      m_MorphologyFilter.Erosion3x3_Square(map, map);
    } else {
      m_MorphologyFilter.Erosion3x3_Diamond(map, map);
    }
  }
  return true;
}

// Fills a ramp that is 0 below t0, climbs to 64 over d1 values and to 128 over the next d2, then
// stays there. For thresholds 32, 64 and 96 both steps are 2048: 48 gives 32, 80 gives 96, and 96
// and above give 128.
void updateDv(unsigned char* table, int t0, int step1, int step2, int d1, int d2) {
  for (int v = 0; v < 256; ++v) {
    const long long i = v - t0;
    long long value;
    if (i < 0) {
      value = 0;
    } else if (i < d1) {
      value = ((64 * i + d1 / 2) * step1) >> 16;
    } else if (i < (long long)d1 + d2) {
      value = 64 + ((((i - d1) * 64 + d2 / 2) * step2) >> 16);
    } else {
      value = 128;
    }
    table[v] = (unsigned char)(value & 0xff);
  }
}

bool CGhostProcessFilter::Diff2GhostImage(CGrayImage* src, CGrayImage* dst, int* t) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if ((dst->m_nWidth != w || dst->m_nHeight != h) && !dst->Create(w, h)) return false;
  unsigned char table[256] = {};
  const int d1 = t[1] - t[0], d2 = t[2] - t[1];
  // A zero span gets step 0 to avoid dividing by zero; its branch in updateDv is then never
  // entered.
  updateDv(table, t[0], d1 != 0 ? 65536 / d1 : 0, d2 != 0 ? 65536 / d2 : 0, d1, d2);
  const size_t n = size_t(w) * h;
  for (size_t i = 0; i < n; ++i) dst->m_pData[i] = table[src->m_pData[i]];
  return true;
}
