// Vector line filters of the HDR matcher, the halving of curve images and
// the global-offset search that measures the finer levels on every fourth
// row and column only. All run on the calling thread.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/pyramid_match_internal.h"
#include "platform/neon/neon.h"

namespace {

// Sum of squared differences of a[4i] and b[4i] for i < n. The first `vec`
// samples (a multiple of 16) go through the vector loop, which reads the
// whole 4 * vec bytes of both rows. A 32-bit lane takes a quarter of the
// squares; it is emptied every 65536 samples (16384 x 65025 fits).
uint64_t Stride4RowSquares(const unsigned char* a, const unsigned char* b, int n, int vec) {
  uint64_t s = 0;
  int i = 0;
  while (i < vec) {
    const int stop = vec - i > 65536 ? i + 65536 : vec;
    uint32x4_t acc = vdupq_n_u32(0);
    for (; i < stop; i += 16) {
#if FUSE_NATIVE_NEON
      // De-interleaving loads: lane k of val[0] is sample 4k.
      const uint8x16_t d = vabdq_u8(vld4q_u8(a + 4 * i).val[0], vld4q_u8(b + 4 * i).val[0]);
      acc = vpadalq_u16(acc, vmull_u8(vget_low_u8(d), vget_low_u8(d)));
      acc = vpadalq_u16(acc, vmull_u8(vget_high_u8(d), vget_high_u8(d)));
#else
      // Portable form: the low byte of each 32-bit lane is the sample, its
      // square fits the low 16 bits (the high ones stay 0).
      for (int k = 0; k < 64; k += 16) {
        const uint32x4_t d = vandq_u32(vreinterpretq_u32_u8(vabdq_u8(vld1q_u8(a + 4 * i + k),
                                                                     vld1q_u8(b + 4 * i + k))),
                                       vdupq_n_u32(0xff));
        const uint16x8_t d16 = vreinterpretq_u16_u32(d);
        acc = vaddq_u32(acc, vreinterpretq_u32_u16(vmulq_u16(d16, d16)));
      }
#endif
    }
    s += static_cast<uint64_t>(vgetq_lane_u32(acc, 0)) + vgetq_lane_u32(acc, 1) +
         vgetq_lane_u32(acc, 2) + vgetq_lane_u32(acc, 3);
  }
  for (; i < n; ++i) {
    const int d = static_cast<int>(a[4 * i]) - static_cast<int>(b[4 * i]);
    s += static_cast<uint64_t>(d * d);
  }
  return s;
}

// First multiple of 4 at or above v (v >= 0).
inline long long Up4(long long v) { return (v + 3) / 4 * 4; }

}  // namespace

void CPyramidMatch::AntiAliasingHFilter(unsigned char* src, unsigned char* dst, int n) {
  if (n <= 0) return;
  if (n == 1) {
    dst[0] = src[0];
    return;
  }
  dst[0] = static_cast<unsigned char>((7 * src[0] + src[1]) >> 3);
  int i = 1;
  // Interior samples, 16 at a time while the right neighbour exists.
  for (; i + 16 <= n - 1; i += 16) {
    const uint16x8_t lo = vmlal_u8(vaddl_u8(vld1_u8(src + i - 1), vld1_u8(src + i + 1)),
                                   vld1_u8(src + i), vdup_n_u8(6));
    const uint16x8_t hi = vmlal_u8(vaddl_u8(vld1_u8(src + i + 7), vld1_u8(src + i + 9)),
                                   vld1_u8(src + i + 8), vdup_n_u8(6));
    vst1q_u8(dst + i, vcombine_u8(vshrn_n_u16(lo, 3), vshrn_n_u16(hi, 3)));
  }
  for (; i < n - 1; ++i)
    dst[i] = static_cast<unsigned char>((src[i - 1] + 6 * src[i] + src[i + 1]) >> 3);
  dst[n - 1] = static_cast<unsigned char>((src[n - 2] + 7 * src[n - 1]) >> 3);
}

void CPyramidMatch::AntiAliasingVFilter(unsigned char** rows, unsigned char* dst, int n) {
  const unsigned char* a = rows[0];
  const unsigned char* c = rows[1];
  const unsigned char* b = rows[2];
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t va = vld1q_u8(a + i), vc = vld1q_u8(c + i), vb = vld1q_u8(b + i);
    const uint16x8_t lo =
        vmlal_u8(vaddl_u8(vget_low_u8(va), vget_low_u8(vb)), vget_low_u8(vc), vdup_n_u8(6));
    const uint16x8_t hi =
        vmlal_u8(vaddl_u8(vget_high_u8(va), vget_high_u8(vb)), vget_high_u8(vc), vdup_n_u8(6));
    // The rounding narrow adds 4 before the shift.
    vst1q_u8(dst + i, vcombine_u8(vrshrn_n_u16(lo, 3), vrshrn_n_u16(hi, 3)));
  }
  for (; i < n; ++i) dst[i] = static_cast<unsigned char>((a[i] + 6 * c[i] + b[i] + 4) >> 3);
}

bool CPyramidMatch::DownScaleCurveImage(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, half = w / 2;
  const unsigned char* in = src->m_pData;
  // Taken before dst is sized: src may be dst.
  if (!dst->Create(half, 1)) return false;
  unsigned char* out = dst->m_pData;
  for (int y = 0; y < h; ++y) {
    // Output x reads samples 2x and 2x + 1, never one already written.
    const unsigned char* row = in + static_cast<size_t>(y) * w;
    int x = 0;
    for (; x + 16 <= half; x += 16) {
      const uint8x16x2_t p = vld2q_u8(row + 2 * x);
      vst1q_u8(out + x, vhaddq_u8(p.val[0], p.val[1]));
    }
    for (; x < half; ++x) out[x] = static_cast<unsigned char>((row[2 * x] + row[2 * x + 1]) >> 1);
  }
  return true;
}

namespace {

// The sampling grid of a displacement: grid rows y0, y0 + 4, .. below y1
// and grid columns x0, x0 + 4, .. below x1 of the first image, those whose
// partner (x + dx, y + dy) lies inside both images.
struct Stride4Grid {
  long long x0, x1, y0, y1, rows, cols;
  int vec;  // grid columns the vector loop may take (see Stride4RowSquares)
};

Stride4Grid MakeGrid(const CGrayImage* a, const CGrayImage* b, int dx, int dy) {
  Stride4Grid g;
  const long long w = a->m_nWidth, h = a->m_nHeight;
  g.y0 = Up4(std::max(0LL, -static_cast<long long>(dy)));
  g.y1 = std::min(h, std::min(h, static_cast<long long>(b->m_nHeight)) - dy);
  g.x0 = Up4(std::max(0LL, -static_cast<long long>(dx)));
  g.x1 = std::min(w, std::min(w, static_cast<long long>(b->m_nWidth)) - dx);
  g.rows = g.y1 > g.y0 ? (g.y1 - g.y0 + 3) / 4 : 0;
  g.cols = g.x1 > g.x0 ? (g.x1 - g.x0 + 3) / 4 : 0;
  g.vec = 0;
  if (g.rows > 0 && g.cols > 0) {
    // Vector steps read four bytes per grid column: only as many as both
    // rows hold from the first grid column on.
    const long long fit = std::min(std::min(g.cols, (w - g.x0) / 4), (b->m_nWidth - g.x0 - dx) / 4);
    g.vec = static_cast<int>(fit / 16 * 16);
  }
  return g;
}

bool Empty(const Stride4Grid& g, const CGrayImage* a, const CGrayImage* b) {
  return g.rows == 0 || g.cols == 0 || a->m_pData == nullptr || b->m_pData == nullptr;
}

// Squared differences of grid row y (one-channel images).
uint64_t GridRow(const CGrayImage* a, const CGrayImage* b, const Stride4Grid& g, int dx, int dy,
                 long long y) {
  const unsigned char* ra = a->m_pData + static_cast<size_t>(y) * a->m_nWidth;
  const unsigned char* rb = b->m_pData + static_cast<size_t>(y + dy) * b->m_nWidth;
  return Stride4RowSquares(ra + g.x0, rb + g.x0 + dx, static_cast<int>(g.cols), g.vec);
}

// Integer sums are exact, as the double sum of the squares is.
double GridCost(const Stride4Grid& g, uint64_t sum) {
  return static_cast<double>(sum) / static_cast<double>(g.rows * g.cols);
}

// Windows up to this side have their costs measured row by row together.
constexpr int kJointSide = 17;

}  // namespace

double CPyramidMatch::ComputeYDiff_stride4(CGrayImage* a, CGrayImage* b, int dx, int dy) {
  const Stride4Grid g = MakeGrid(a, b, dx, dy);
  if (Empty(g, a, b)) return fuse::reg::EmptyOverlapCost(a);
  uint64_t sum = 0;
  if (a->m_nChannels == 1 && b->m_nChannels == 1) {
    for (long long y = g.y0; y < g.y1; y += 4) sum += GridRow(a, b, g, dx, dy, y);
    return GridCost(g, sum);
  }
  const int ca = a->m_nChannels, cb = b->m_nChannels;
  for (long long y = g.y0; y < g.y1; y += 4) {
    const unsigned char* ra = a->m_pData + static_cast<size_t>(y) * a->m_nWidth * ca;
    const unsigned char* rb = b->m_pData + static_cast<size_t>(y + dy) * b->m_nWidth * cb;
    for (long long x = g.x0; x < g.x1; x += 4) {
      const int d = static_cast<int>(ra[static_cast<size_t>(x) * ca]) -
                    static_cast<int>(rb[static_cast<size_t>(x + dx) * cb]);
      sum += static_cast<uint64_t>(d * d);
    }
  }
  return GridCost(g, sum);
}

// The candidates of one row of the window share the rows they read: each
// pair of rows is measured for all of them while it is in the cache. The
// costs are those of ComputeYDiff_stride4.
bool CPyramidMatch::SearchBestOffset_2DFast(CGrayImage* a, CGrayImage* b, int* offset,
                                            int radius) {
  const int reach = (radius < -1 ? -1 : radius) + 1, side = 2 * reach + 1;
  if (side > kJointSide || a->m_nChannels != 1 || b->m_nChannels != 1) {
    fuse::reg::SearchWindow(a, offset, radius,
                            [&](int x, int y) { return ComputeYDiff_stride4(a, b, x, y); });
    return true;
  }
  const int ox = offset[0], oy = offset[1];
  double cost[kJointSide * kJointSide];
  Stride4Grid grid[kJointSide];
  uint64_t sum[kJointSide];
  for (int cy = -reach; cy <= reach; ++cy) {
    const int dy = oy + cy;
    for (int cx = -reach; cx <= reach; ++cx) {
      grid[cx + reach] = MakeGrid(a, b, ox + cx, dy);
      sum[cx + reach] = 0;
    }
    // The grid rows depend on dy only.
    const Stride4Grid& rowsOf = grid[0];
    if (rowsOf.rows > 0 && a->m_pData != nullptr && b->m_pData != nullptr)
      for (long long y = rowsOf.y0; y < rowsOf.y1; y += 4)
        for (int k = 0; k < side; ++k)
          if (grid[k].cols > 0) sum[k] += GridRow(a, b, grid[k], ox + k - reach, dy, y);
    for (int k = 0; k < side; ++k)
      cost[(cy + reach) * side + k] =
          Empty(grid[k], a, b) ? fuse::reg::EmptyOverlapCost(a) : GridCost(grid[k], sum[k]);
  }
  fuse::reg::SearchWindow(a, offset, radius, [&](int x, int y) {
    return cost[(y - oy + reach) * side + (x - ox + reach)];
  });
  return true;
}

bool CPyramidMatch::EstimateGlobalOffset_2Dfast(CGrayImage* pyr1, CGrayImage* pyr2, int level,
                                                int switchLevel, int* offset, int radius,
                                                int radiusBelow) {
  fuse::reg::CentringOffset(pyr1, pyr2, level, offset);
  bool searched = false;
  // Full cost from `level` down to the switch level (never below level 0).
  const int lastFull = switchLevel > 0 ? switchLevel : 0;
  for (int l = level; l >= lastFull; --l) {
    if (!SearchBestOffset(&pyr1[l], &pyr2[l], offset, searched ? radiusBelow : radius))
      return false;
    searched = true;
    printf("Level%d Offset=[%d,%d]\n", l, offset[0], offset[1]);
    if (l > 0) {
      offset[0] *= 2;
      offset[1] *= 2;
    }
  }
  // Sampled cost on the finer levels; a start below the switch level starts
  // here, at the start level itself.
  const int firstSampled = level < switchLevel ? level : switchLevel - 1;
  for (int l = firstSampled; l >= 0; --l) {
    if (!SearchBestOffset_2DFast(&pyr1[l], &pyr2[l], offset, searched ? radiusBelow : radius))
      return false;
    searched = true;
    printf("Level%d Offset=[%d,%d]\n", l, offset[0], offset[1]);
    if (l > 0) {
      offset[0] *= 2;
      offset[1] *= 2;
    }
  }
  printf("GlobalOffset=[%d,%d]\n", offset[0], offset[1]);
  return true;
}
