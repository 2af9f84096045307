// Coverage masks of warped exposures: 255 where the warped exposure holds
// image data, 0 where its frame does not reach.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hdr/alignment/align_filter.h"

namespace {

struct Corner {
  float x;
  float y;
};

// Maps the corners (0,0), (w-1,0), (w-1,h-1), (0,h-1) through H with
// perspective division; q[4] repeats q[0]. False when a corner does not
// land on a finite point (division by zero or a degenerate matrix).
bool ProjectFrame(int w, int h, CMatrix& H, Corner q[5]) {
  const double px[4] = {0.0, double(w - 1), double(w - 1), 0.0};
  const double py[4] = {0.0, 0.0, double(h - 1), double(h - 1)};
  bool finite = true;
  for (int i = 0; i < 4; ++i) {
    const double d = H(2, 0) * px[i] + H(2, 1) * py[i] + H(2, 2);
    q[i].x = float((H(0, 0) * px[i] + H(0, 1) * py[i] + H(0, 2)) / d);
    q[i].y = float((H(1, 0) * px[i] + H(1, 1) * py[i] + H(1, 2)) / d);
    finite = finite && std::isfinite(q[i].x) && std::isfinite(q[i].y);
  }
  q[4] = q[0];
  return finite;
}

inline float Edge(const Corner& a, const Corner& b, float x, float y) {
  return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// Columns [from, to] of one row, limited to the row.
inline void ClearSpan(unsigned char* row, int width, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, width - 1);
  if (from <= to) std::memset(row + from, 0, size_t(to - from + 1));
}

void ClearAll(CGrayImage* image) {
  if (image->m_pData != nullptr)
    std::memset(image->m_pData, 0, size_t(image->m_nWidth) * size_t(image->m_nHeight));
}

}  // namespace

bool CMultipleImagesAlignFilter::BuildROIMask(int w, int h, CMatrix& H, CGrayImage* mask) {
  if (mask == nullptr || !mask->Create(w, h)) return false;
  Corner q[5];
  if (!ProjectFrame(w, h, H, q)) {
    ClearAll(mask);
    return true;
  }
  for (int y = 0; y < h; ++y) {
    unsigned char* row = mask->m_pData + long(y) * w;
    const float fy = float(y);
    for (int x = 0; x < w; ++x) {
      const float fx = float(x);
      bool allNonNegative = true, allNonPositive = true;
      for (int i = 0; i < 4; ++i) {
        const float e = Edge(q[i], q[i + 1], fx, fy);
        allNonNegative = allNonNegative && e >= 0.0f;
        allNonPositive = allNonPositive && e <= 0.0f;
      }
      row[x] = (allNonNegative || allNonPositive) ? 255 : 0;
    }
  }
  return true;
}

bool CMultipleImagesAlignFilter::BuildROIMaskAnd_opt(int w, int h, CMatrix& H, CGrayImage* mask,
                                                     CGrayImage* referenceMask) {
  if (mask == nullptr || referenceMask == nullptr || referenceMask->m_pData == nullptr ||
      referenceMask->m_nWidth < 1 || referenceMask->m_nHeight < 1)
    return false;
  if (!mask->Create(w, h)) return false;
  std::memset(mask->m_pData, 255, size_t(w) * size_t(h));
  Corner q[5];
  if (!ProjectFrame(w, h, H, q)) {
    // No usable frame: nothing of this exposure is covered.
    ClearAll(mask);
    ClearAll(referenceMask);
    return true;
  }
  const int refW = referenceMask->m_nWidth;
  const int refLast = referenceMask->m_nHeight - 1;
  const float right = float(w - 1);
  for (int y = 0; y < h; ++y) {
    const float fy = float(y);
    // A: inside where every edge function is >= 0; B: where all are <= 0.
    // An empty interval is [w, -1].
    int aLo = 0, aHi = w - 1, bLo = 0, bHi = w - 1;
    for (int i = 0; i < 4; ++i) {
      const Corner& p = q[i];
      const Corner& n = q[i + 1];
      const float a = Edge(p, n, 0.0f, fy);
      const float b = Edge(p, n, right, fy);
      if (a * b < 0.0f) {
        float cf = p.x + (n.x - p.x) * (fy - p.y) / (n.y - p.y);
        // Columns beyond -1..w change no interval; the limit keeps the
        // conversion defined for crossings far outside the row.
        cf = std::min(std::max(cf, -1.0f), float(w));
        const int c = int(cf);
        if (a < 0.0f) {
          if (i == 0) {
            aLo = std::max(c + 1, 0), aHi = w - 1;
            bLo = 0, bHi = std::min(c, w - 1);
          } else {
            aLo = std::max(aLo, c + 1);
            bHi = std::min(bHi, c);
          }
        } else {
          if (i == 0) {
            aLo = 0, aHi = std::min(c, w - 1);
            bLo = std::max(c + 1, 0), bHi = w - 1;
          } else {
            aHi = std::min(aHi, c);
            bLo = std::max(bLo, c + 1);
          }
        }
      } else if (a > 0.0f || b > 0.0f) {
        bLo = w, bHi = -1;
        if (i == 0) aLo = 0, aHi = w - 1;
      } else {
        aLo = w, aHi = -1;
        if (i == 0) bLo = 0, bHi = w - 1;
      }
    }
    // I1 has the smaller high end (A on a tie).
    int lo1 = aLo, hi1 = aHi, lo2 = bLo, hi2 = bHi;
    if (bHi < aHi) lo1 = bLo, hi1 = bHi, lo2 = aLo, hi2 = aHi;
    unsigned char* rows[2] = {mask->m_pData + long(y) * w,
                              referenceMask->m_pData + long(std::min(y, refLast)) * refW};
    const int widths[2] = {w, refW};
    for (int m = 0; m < 2; ++m) {
      if (hi1 < 1) {
        ClearSpan(rows[m], widths[m], 0, lo2 - 1);
      } else {
        ClearSpan(rows[m], widths[m], 0, lo1 - 1);
        ClearSpan(rows[m], widths[m], hi1 + 1, lo2 - 1);
      }
      ClearSpan(rows[m], widths[m], hi2 + 1, w - 1);
    }
  }
  return true;
}
