// CLocalAutoCurveFilter: parameters, block geometry, histograms and the
// corner curves carried from frame to frame.
#include "imaging/tonecurve/local_auto_curve_filter.h"

#include <cstdio>
#include <cstring>

// Derives tone curves for the corners of a block grid from each frame's luma and lets them drift
// from frame to frame. StartFrame has to come first, since GetHistogram sorts pixels by the block
// size it sets; UpdateCurve then turns the mixed histograms into block curves through
// EstimateCurve, averages them onto the corners, smooths them and moves m_nCurveMap towards the
// result. The histograms are rebuilt for each frame, while m_nCurveMap persists and InitParamList
// resets it to the identity.
CLocalAutoCurveFilter::CLocalAutoCurveFilter()
    : m_nBlockWidth(0), m_nBlockHeight(0), m_nHRecip(0), m_nHShift(0), m_nVRecip(0),
      m_nVShift(0), m_nCurveBits(9), m_nMaxValue(511), m_nWidth(0), m_nHeight(0), nWinXNum(8),
      nWinYNum(8), nLocalWeight(8), nCurveStep(16), nSmoothMaskSize(4), nMaxBin(16), nMinBin(4),
      nContrastLevel(16), nWYUV(16), nSaturateBoost(0), bDumpDebugFile(1),
      bAutoCurveApplyHEnable(1) {
  std::memset(m_nBlockHist, 0, sizeof m_nBlockHist);
  std::memset(m_nGlobalHist, 0, sizeof m_nGlobalHist);
  std::memset(m_nCurveMap, 0, sizeof m_nCurveMap);
  std::memset(m_nRecip, 0, sizeof m_nRecip);
}

void CLocalAutoCurveFilter::CreateFilter() { SetFilterName("CLocalAutoCurveFilter"); }

void CLocalAutoCurveFilter::InitParamList() {
  struct Key {
    const char* name;
    int* value;
    int min, max, def;
  };
  // The limit of 16 windows per axis matches the 16 x 16 histogram blocks and the 17 x 17 corner
  // map; raising it needs larger arrays.
  const Key keys[] = {
      {"bDumpDebugFile", &bDumpDebugFile, 0, 1, 1},
      {"nWinXNum", &nWinXNum, 1, 16, 8},
      {"nWinYNum", &nWinYNum, 1, 16, 8},
      {"nLocalWeight", &nLocalWeight, 0, 16, 8},
      {"nCurveStep", &nCurveStep, 0, 16, 16},
      {"nSmoothMaskSize", &nSmoothMaskSize, 0, 10, 4},
      {"nMinBin", &nMinBin, 1, 8, 4},
      {"nMaxBin", &nMaxBin, 8, 32, 16},
      {"nContrastLevel", &nContrastLevel, 0, 32, 16},
      {"nWYUV", &nWYUV, 0, 16, 16},
      {"nSaturateBoost", &nSaturateBoost, -256, 256, 0},
#if !defined(EXPOFUSE_BUILD)
      {"bAutoCurveApplyHEnable", &bAutoCurveApplyHEnable, 0, 1, 1},
#endif
  };
  for (const Key& k : keys) {
    m_ParamList.Add(k.name, k.value, k.min, k.max);
    *k.value = k.def;
  }
#if defined(EXPOFUSE_BUILD)
  m_nCurveBits = 8;
  m_nMaxValue = 255;
#else
  m_nCurveBits = 9;
  m_nMaxValue = 511;
#endif
  // Identity curves: with 9 bits the points are 8, 16 .. 504, with 8 bits 4, 8 .. 252. The whole
  // grid is filled, so a later change of window count still finds valid curves.
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c)
      for (int k = 0; k < kPoints; ++k) m_nCurveMap[r][c][k] = (k + 1) << (m_nCurveBits - 6);
}

namespace {

// Largest s <= 24 with 2^s / size < 128, and that reciprocal (7 bits).
void Reciprocal(int size, int* recip, int* shift) {
  if (size <= 0) {
    *recip = 0;
    *shift = 24;
    return;
  }
  // For size 240, shift 15 gives 136, which is too large, so the loop ends at shift 14 with 16384
  // / 240 = 68.
  int s = 24;
  long long r = (1ll << s) / size;
  while (r >= 128 && s > 0) {
    --s;
    r = (1ll << s) / size;
  }
  *recip = (int)r;
  *shift = s;
}

}  // namespace

bool CLocalAutoCurveFilter::StartFrame(int width, int height) {
  m_nWidth = width;
  m_nHeight = height;
  // Rounded up so that the last column still falls in the last block: width 100 in 8 windows gives
  // 13, and 99 / 13 = 7.
  m_nBlockWidth = nWinXNum > 0 ? (width + nWinXNum - 1) / nWinXNum : 0;
  m_nBlockHeight = nWinYNum > 0 ? (height + nWinYNum - 1) / nWinYNum : 0;
  Reciprocal(m_nBlockWidth, &m_nHRecip, &m_nHShift);
  Reciprocal(m_nBlockHeight, &m_nVRecip, &m_nVShift);
  // Nudge the reciprocals up until block area x both reciprocals reaches 1.0
  // in 12 bits.
  auto area = [&](int rx, int ry) {
    const int sh = m_nHShift + m_nVShift - 12;
    const long long p = (long long)m_nBlockWidth * rx * m_nBlockHeight * ry;
    return sh >= 0 ? p >> sh : p << -sh;
  };
  // Truncated reciprocals would make the blend weights sum to less than one and darken the
  // picture. Blocks of 240 x 135 start with 68 and 121 at shifts 14 and give 4067; raising the
  // vertical one to 122 gives 4101, so the horizontal one stays. Each rises by one at most.
  if (area(m_nHRecip, m_nVRecip) < 4096) {
    ++m_nVRecip;
    if (area(m_nHRecip, m_nVRecip) < 4096) ++m_nHRecip;
  }
  return true;
}

namespace {

// Bin shift for the maximum level of a multichannel image.
int BinShift(int maxLevel) {
  // Each listed level lands in bin 63, as 1023 >> 4 does. Other levels use shift 2, and
  // GetHistogram clamps what exceeds bin 63.
  switch (maxLevel) {
    case 255: return 2;
    case 511: return 3;
    case 1023: return 4;
    case 2047: return 5;
    case 4095: return 6;
    case 8191: return 7;
    case 16383: return 8;
    case 32767: return 9;
    default: return 2;
  }
}

}  // namespace

// Counts one histogram per block from the bins `bin(x, y)` of the pixels,
// then mixes each block's distribution with the global one.
template <typename BinOf>
static void CountHistograms(CLocalAutoCurveFilter* f, int width, int height, BinOf bin) {
  const int nx = f->nWinXNum, ny = f->nWinYNum;
  for (int by = 0; by < ny; ++by)
    for (int bx = 0; bx < nx; ++bx) std::memset(f->m_nBlockHist[by][bx], 0, sizeof f->m_nBlockHist[0][0]);
  std::memset(f->m_nGlobalHist, 0, sizeof f->m_nGlobalHist);
  const int bw = f->m_nBlockWidth, bh = f->m_nBlockHeight;
  if (bw > 0 && bh > 0) {
    for (int y = 0; y < height; ++y) {
      int by = y / bh;
      if (by >= ny) by = ny - 1;  // a frame larger than the one StartFrame saw
      for (int x = 0; x < width; ++x) {
        int bx = x / bw;
        if (bx >= nx) bx = nx - 1;
        ++f->m_nBlockHist[by][bx][bin(x, y)];
      }
    }
  }
  // The global histogram must be summed before the mixing below, which overwrites the block counts
  // in place.
  long long total = 0;
  for (int k = 0; k < 64; ++k) {
    int sum = 0;
    for (int by = 0; by < ny; ++by)
      for (int bx = 0; bx < nx; ++bx) sum += f->m_nBlockHist[by][bx][k];
    f->m_nGlobalHist[k] = sum;
    total += sum;
  }
  const int lw = f->nLocalWeight;
  for (int by = 0; by < ny; ++by)
    for (int bx = 0; bx < nx; ++bx) {
      int* h = f->m_nBlockHist[by][bx];
      long long n = 0;
      for (int k = 0; k < 64; ++k) n += h[k];
      // Rounding the block size up can leave trailing blocks without pixels: width 9 in 8 windows
      // gives blocks of 2, so columns 5 to 7 stay empty. They get a flat histogram of the average
      // block population.
      if (n == 0) {
        printf("Error configuration in block (%d,%d), using a plain hist as default\n", by, bx);
        n = ((long long)f->m_nWidth * f->m_nHeight) / (ny * nx);
        for (int k = 0; k < 64; ++k) h[k] = (int)(n / 64);
      }
      // Scales the block's counts to the whole frame's population, in 1/256, so they compare with
      // the global counts. With 1000 of 64000 pixels the scale is 16384, and a count of 10 becomes
      // 640.
      const long long scale = n != 0 ? total * 256 / n : 0;
      for (int k = 0; k < 64; ++k) {
        const int local = (int)(((long long)h[k] * scale) >> 8);
        // Weight 16 keeps only the local distribution, 0 only the global one.
        h[k] = ((16 - lw) * f->m_nGlobalHist[k] + lw * local) >> 4;
      }
    }
}

void CLocalAutoCurveFilter::GetHistogram(CMultiChannelImage* image) {
  const int c = image->m_nChannels, maxLevel = image->m_nMaxLevel;
  const int shift = BinShift(maxLevel);
  const short* px = image->m_pData;
  const int w = image->m_nWidth;
  CountHistograms(this, image->m_nWidth, image->m_nHeight, [&](int x, int y) {
    int v = px[((long)y * w + x) * c];
    if (v < 0) v = 0;
    if (v > maxLevel) v = maxLevel;
    v >>= shift;
    return v > 63 ? 63 : (v < 0 ? 0 : v);
  });
}

void CLocalAutoCurveFilter::GetHistogram(CBGRImage* image) {
  const unsigned char* px = image->m_pData;
  const int w = image->m_nWidth, c = image->m_nChannels;
  CountHistograms(this, image->m_nWidth, image->m_nHeight, [&](int x, int y) {
    const unsigned char* p = px + ((long)y * w + x) * c;
    // The weights sum to 16, so the shift by 6 is 4 for the luma and 2 for the bin; white gives
    // 4080 >> 6 = 63.
    return (2 * p[0] + 9 * p[1] + 5 * p[2]) >> 6;
  });
}

void CLocalAutoCurveFilter::EstimateCurve(int* h, int* curve) {
  long long e = 0;
  for (int k = 0; k < 64; ++k) e += h[k];
  int p[64];
  // Normalised to a total of about 16384, which makes 256 the average bin.
  for (int k = 0; k < 64; ++k) p[k] = e != 0 ? (int)(((long long)h[k] * 16384) / e) : 0;
  // The defaults 4 and 16 give limits of 64 and 512, a quarter and twice the average bin. They
  // bound the curve's slope.
  const int lo = nMinBin * 16, hi = nMaxBin * 16 + 256;
  // Renormalising after the clip can push bins past the limits again, so both repeat until nothing
  // changes, for 64 passes at most.
  for (int pass = 0; pass < 64; ++pass) {
    int q[64];
    long long o = 0;
    for (int k = 0; k < 64; ++k) {
      q[k] = p[k] < lo ? lo : (p[k] > hi ? hi : p[k]);
      o += q[k];
    }
    bool same = true;
    int next[64];
    for (int k = 0; k < 64; ++k) {
      next[k] = o != 0 ? (int)((o / 2 + (long long)q[k] * 16384) / o) : 0;
      same = same && next[k] == p[k];
    }
    if (same) break;
    std::memcpy(p, next, sizeof p);
  }
  int cum[64];
  int run = 0;
  for (int k = 0; k < 64; ++k) cum[k] = run += p[k];
  const int bits = m_nCurveBits;
  for (int j = 0; j < kPoints; ++j) {
    const int b = (j + 1) << (bits - 6);
    const int q = cum[63] != 0 ? (int)(((unsigned)cum[j] << bits) / (unsigned)cum[63]) : 0;
    // Contrast 0 leaves the identity and 32 gives full equalisation. At level 16, b = 256 and q =
    // 300 give d = 704 and a point of 256 + 720 / 32 = 278.
    const int d = (q - b) * nContrastLevel;
    curve[j] = b + (d + 16) / 32;
  }
}

void CLocalAutoCurveFilter::SmoothCurveMap(int (*map)[17][63]) {
  const int rows = nWinYNum + 1, cols = nWinXNum + 1;
  // Holds the horizontal pass, so the vertical one can write to map without reading rows it has
  // already changed.
  static thread_local int a[17][17][63];
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int cl = c > 0 ? c - 1 : c, cr = c + 1 < cols ? c + 1 : c;
      for (int k = 0; k < kPoints; ++k)
        a[r][c][k] = map[r][cl][k] + 2 * map[r][c][k] + map[r][cr][k];
    }
  for (int r = 0; r < rows; ++r) {
    const int ru = r > 0 ? r - 1 : r, rd = r + 1 < rows ? r + 1 : r;
    // Both 1-2-1 passes have weight 4, hence the division by 16 here; border corners repeat
    // themselves as the missing neighbour.
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < kPoints; ++k)
        map[r][c][k] = (a[ru][c][k] + 2 * a[r][c][k] + a[rd][c][k]) >> 4;
  }
}

bool CLocalAutoCurveFilter::UpdateCurve(int step) {
  const int nx = nWinXNum, ny = nWinYNum;
  static thread_local int block[16][16][63];
  static thread_local int corner[17][17][63];
  for (int by = 0; by < ny; ++by)
    for (int bx = 0; bx < nx; ++bx) EstimateCurve(m_nBlockHist[by][bx], block[by][bx]);
  for (int r = 0; r <= ny; ++r)
    for (int c = 0; c <= nx; ++c) {
      int n = 0;
      int sum[63] = {0};
      for (int by = r - 1; by <= r; ++by)
        for (int bx = c - 1; bx <= c; ++bx) {
          if (by < 0 || bx < 0 || by >= ny || bx >= nx) continue;
          ++n;
          for (int k = 0; k < kPoints; ++k) sum[k] += block[by][bx][k];
        }
      // A corner touches one, two or four blocks, so the average is a plain shift.
      const int shift = n == 4 ? 2 : (n == 2 ? 1 : 0);
      for (int k = 0; k < kPoints; ++k) corner[r][c][k] = sum[k] >> shift;
    }
  for (int i = 0; i < nSmoothMaskSize; ++i) SmoothCurveMap(corner);
  bool unchanged = true;
  for (int r = 0; r <= ny; ++r)
    for (int c = 0; c <= nx; ++c)
      for (int k = 0; k < kPoints; ++k) {
        // Step 16 adopts the new curve at once. Smaller steps truncate towards zero: at step 8 a
        // difference of 1 moves nothing, so an unchanged result can still be slightly off the
        // target.
        const int inc = ((corner[r][c][k] - m_nCurveMap[r][c][k]) * step) / 16;
        m_nCurveMap[r][c][k] += inc;
        unchanged = unchanged && inc == 0;
      }
  return unchanged;
}
