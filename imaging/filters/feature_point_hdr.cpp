// Corner detection of the HDR build without a cornerness map: each row of
// the rectangle is tested through a seven-line ring, the passing pixels that
// reach the Harris threshold go into a candidate list in scan order, and the
// list is suppressed against itself before the strongest survivors are
// stored. Runs on the calling thread; the member sample window is scratch.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "imaging/filters/feature_point.h"
#include "imaging/filters/feature_point_common.h"
#include "platform/neon/neon.h"

using feature_point::ClampInt;
using feature_point::kCircle;

namespace {

// Smallest candidate list: a rectangle of fewer pixels still gets this many.
constexpr size_t kMinCandidates = 8192;

// Whether any lane of a comparison result is set.
inline bool Any(uint8x16_t v) {
  const uint64x2_t q = vreinterpretq_u64_u8(v);
  return (vgetq_lane_u64(q, 0) | vgetq_lane_u64(q, 1)) != 0;
}

// Pre-test of the 16 centres lines[3][x .. x + 15] in 8-bit lanes; lane k
// of the result is 0xff when centre x + k passes. Thresholds saturate at
// 255: c + t above 255 (or c - t below 0) then leaves no sample beyond it,
// as in the exact test. ratio must lie in 0 .. 255, the counts in 0 .. 255.
uint8x16_t PreTest16(unsigned char* const* lines, int x, int ratio, int thre, int pt1, int pt2) {
  const uint8x16_t c = vld1q_u8(lines[3] + x);
  const uint8x16_t inv = vmvnq_u8(c);  // 255 - c
  const uint16x8_t bias = vdupq_n_u16(64);
  const uint16x8_t floor = vdupq_n_u16(static_cast<uint16_t>(thre));
  // (255 - c) * ratio + 64 stays below 2^16.
  uint16x8_t tl = vshrq_n_u16(vmlaq_n_u16(bias, vmovl_u8(vget_low_u8(inv)), ratio), 7);
  uint16x8_t th = vshrq_n_u16(vmlaq_n_u16(bias, vmovl_u8(vget_high_u8(inv)), ratio), 7);
  tl = vmaxq_u16(tl, floor);
  th = vmaxq_u16(th, floor);
  const uint8x16_t t = vcombine_u8(vqmovn_u16(tl), vqmovn_u16(th));
  const uint8x16_t hi = vqaddq_u8(c, t);
  const uint8x16_t lo = vqsubq_u8(c, t);
  const uint8x16_t p1 = vdupq_n_u8(static_cast<uint8_t>(pt1));
  uint8x16_t alive = vdupq_n_u8(0xff);
  uint8x16_t tb = vdupq_n_u8(0), td = vdupq_n_u8(0);
  for (int g = 0; g < 4; ++g) {
    uint8x16_t gb = vdupq_n_u8(0), gd = vdupq_n_u8(0);
    for (int p = 0; p < 4; ++p) {
      const uint8x16_t s = vld1q_u8(lines[kCircle[g][p][0]] + x + kCircle[g][p][1] - 3);
      gb = vsubq_u8(gb, vcgtq_u8(s, hi));  // a true lane is 0xff: adds 1
      gd = vsubq_u8(gd, vcltq_u8(s, lo));
    }
    // A centre fails at once when both counts of a group are below pt1.
    alive = vbicq_u8(alive, vandq_u8(vcltq_u8(gb, p1), vcltq_u8(gd, p1)));
    if (!Any(alive)) return alive;
    tb = vaddq_u8(tb, gb);
    td = vaddq_u8(td, gd);
  }
  const uint8x16_t p2 = vdupq_n_u8(static_cast<uint8_t>(pt2));
  return vandq_u8(alive, vorrq_u8(vcgeq_u8(tb, p2), vcgeq_u8(td, p2)));
}

// Weighted gradient products of one window row: the binomial column
// weights (1 4 6 4 1) applied by shifts and adds.
inline void HarrisRow(const unsigned char* up, const unsigned char* row, const unsigned char* down,
                      int* xx, int* yy, int* xy) {
  int p[5], q[5], m[5];
  for (int c = 0; c < 5; ++c) {
    const int ix = row[c + 2] - row[c];
    const int iy = down[c] - up[c];
    p[c] = ix * ix;
    q[c] = iy * iy;
    m[c] = ix * iy;
  }
  *xx = p[0] + p[4] + 4 * (p[1] + p[3]) + 6 * p[2];
  *yy = q[0] + q[4] + 4 * (q[1] + q[3]) + 6 * q[2];
  *xy = m[0] + m[4] + 4 * (m[1] + m[3]) + 6 * m[2];
}

// Integer Harris sums of the centre lines[3][x]: the sums that the window
// form adds up with the weight table, which is the outer product of
// (1 4 6 4 1) with itself (integer sums, so the order does not matter).
inline void HarrisSums(unsigned char* const* lines, int x, int* sxx, int* syy, int* sxy) {
  int r[5][3];
  for (int k = 0; k < 5; ++k)
    HarrisRow(lines[k] + x - 2, lines[k + 1] + x - 3, lines[k + 2] + x - 2, &r[k][0], &r[k][1],
              &r[k][2]);
  for (int j = 0; j < 3; ++j) {
    const int v = r[0][j] + r[4][j] + 4 * (r[1][j] + r[3][j]) + 6 * r[2][j];
    (j == 0 ? *sxx : j == 1 ? *syy : *sxy) = v;
  }
}

// Fills one ring line from image row `row`: the first channel of every
// pixel, three replicated samples before and after.
void FillLine(const CGrayImage* image, int row, unsigned char* line) {
  const int w = image->m_nWidth, ch = image->m_nChannels;
  const unsigned char* src = image->m_pData + static_cast<size_t>(row) * w * ch;
  if (ch == 1) {
    std::memcpy(line, src, static_cast<size_t>(w));
  } else {
    for (int i = 0; i < w; ++i) line[i] = src[static_cast<size_t>(i) * ch];
  }
  for (int k = 1; k <= 3; ++k) {
    line[-k] = line[0];
    line[w - 1 + k] = line[w - 1];
  }
}

// Scan order of the candidate list.
bool Before(const tagFeaturePoint& p, int y, int x) { return p.y < y || (p.y == y && p.x < x); }

}  // namespace

namespace {

// Gradient products of one window row for a run of columns, summed across
// with the binomial weights: row i of a ring entry holds, for the centre
// columns first .. end-1, sum over c of w[c] * (ix * ix, iy * iy, ix * iy)
// at columns x - 2 .. x + 2. Every product is at most 255 squared, so it is
// formed in 16 bits from the magnitudes (the sign of ix * iy applied after
// widening).
struct GradientSums {
  int32_t* xx;
  int32_t* yy;
  int32_t* xy;
};

// up, mid and down are the lines above, at and below the gradient row;
// p holds 3 x (end - first + 4) products of scratch.
void SumGradientRow(const unsigned char* up, const unsigned char* mid, const unsigned char* down,
                    int first, int end, int32_t* p, const GradientSums& out) {
  const int n = end - first, m = n + 4;
  int32_t* pxx = p;
  int32_t* pyy = p + m;
  int32_t* pxy = p + 2 * m;
  // Product i belongs to column first - 2 + i; the lines are readable from
  // column -3 to end + 2.
  int i = 0;
  for (; i + 8 <= m; i += 8) {
    const int col = first - 2 + i;
    const int16x8_t ix = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(mid + col + 1), vld1_u8(mid + col - 1)));
    const int16x8_t iy = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(down + col), vld1_u8(up + col)));
    const uint16x8_t ax = vreinterpretq_u16_s16(vabsq_s16(ix));
    const uint16x8_t ay = vreinterpretq_u16_s16(vabsq_s16(iy));
    const uint16x8_t xx = vmulq_u16(ax, ax), yy = vmulq_u16(ay, ay), xy = vmulq_u16(ax, ay);
    const int16x8_t neg = vshrq_n_s16(veorq_s16(ix, iy), 15);  // -1 where ix * iy < 0
    vst1q_s32(pxx + i, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(xx))));
    vst1q_s32(pxx + i + 4, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(xx))));
    vst1q_s32(pyy + i, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(yy))));
    vst1q_s32(pyy + i + 4, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(yy))));
    const int32x4_t nl = vmovl_s16(vget_low_s16(neg)), nh = vmovl_s16(vget_high_s16(neg));
    const int32x4_t ml = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(xy)));
    const int32x4_t mh = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(xy)));
    vst1q_s32(pxy + i, vsubq_s32(veorq_s32(ml, nl), nl));
    vst1q_s32(pxy + i + 4, vsubq_s32(veorq_s32(mh, nh), nh));
  }
  for (; i < m; ++i) {
    const int col = first - 2 + i;
    const int ix = mid[col + 1] - mid[col - 1], iy = down[col] - up[col];
    pxx[i] = ix * ix;
    pyy[i] = iy * iy;
    pxy[i] = ix * iy;
  }
  // Binomial sums across: out[x] = p[x] + p[x + 4] + 4 (p[x + 1] + p[x + 3])
  // + 6 p[x + 2].
  const int32_t* src[3] = {pxx, pyy, pxy};
  int32_t* dst[3] = {out.xx, out.yy, out.xy};
  for (int k = 0; k < 3; ++k) {
    const int32_t* q = src[k];
    int32_t* o = dst[k];
    int x = 0;
    for (; x + 4 <= n; x += 4) {
      const int32x4_t outer = vaddq_s32(vld1q_s32(q + x), vld1q_s32(q + x + 4));
      const int32x4_t inner = vaddq_s32(vld1q_s32(q + x + 1), vld1q_s32(q + x + 3));
      const int32x4_t c = vld1q_s32(q + x + 2);
      const int32x4_t six = vaddq_s32(vshlq_n_s32(c, 2), vshlq_n_s32(c, 1));
      vst1q_s32(o + x, vaddq_s32(vaddq_s32(outer, vshlq_n_s32(inner, 2)), six));
    }
    for (; x < n; ++x) o[x] = q[x] + q[x + 4] + 4 * (q[x + 1] + q[x + 3]) + 6 * q[x + 2];
  }
}

// The candidates of one row, columns first .. end-1 (see
// ComputeCornernessImage_line). sums(x, &sxx, &syy, &sxy) gives the integer
// Harris sums of a centre that passed the vector pre-test; the scalar tail
// runs the detector's own pre-test and response on its sample window.
template <typename Sums>
void RowCandidates(CFeaturePointDetection& d, unsigned char** lines, int y, int first, int end,
                   tagFeaturePoint* candidates, int& count, Sums sums) {
  const float thre = static_cast<float>(d.nHarrisThre);
  // Appends the pixel at column x when its Harris response reaches the
  // threshold.
  auto offer = [&](int x, float r) {
    if (r >= thre) {
      tagFeaturePoint& p = candidates[count++];
      p.x = x;
      p.y = y;
      p.response = r;
    }
  };
  int inWindow = -1;  // centre whose neighbourhood the sample window holds
  auto loadWindow = [&](int x) {
    inWindow = x;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) d.m_nWindow[r * 7 + c] = lines[r][x + c - 3];
  };
  int x = first;
  int lastPass = -1;  // column of the last centre that passed
  // The vector test covers the keys' registered ranges; other values take
  // the plain test throughout.
  if (d.nRatio >= 0 && d.nRatio <= 255) {
    const int thr = ClampInt(d.nThre, 0, 255);
    const int pt1 = ClampInt(d.nPtThre1, 0, 255), pt2 = ClampInt(d.nPtThre2, 0, 255);
    for (; x + 16 <= end; x += 16) {
      const uint8x16_t pass = PreTest16(lines, x, d.nRatio, thr, pt1, pt2);
      if (!Any(pass)) continue;
      uint8_t flags[16];
      vst1q_u8(flags, pass);
      for (int k = 0; k < 16; ++k) {
        if (flags[k] == 0) continue;
        lastPass = x + k;
        int sxx, syy, sxy;
        sums(lastPass, &sxx, &syy, &sxy);
        offer(lastPass, feature_point::HarrisFromSums(sxx, syy, sxy, d.m_fHarrisK));
      }
    }
  }
  for (; x < end; ++x) {
    loadWindow(x);
    if (d.FastDetectCorner()) {
      lastPass = x;
      offer(x, d.ComputeHarrisCorner());
    }
  }
  // The sample window ends up holding the last centre that passed.
  if (lastPass >= 0 && inWindow != lastPass) loadWindow(lastPass);
}

}  // namespace

void CFeaturePointDetection::ComputeCornernessImage_line(unsigned char** lines, int y, int first,
                                                         int end, tagFeaturePoint* candidates,
                                                         int& count) {
  RowCandidates(*this, lines, y, first, end, candidates, count,
                [&](int x, int* sxx, int* syy, int* sxy) { HarrisSums(lines, x, sxx, syy, sxy); });
}

bool CFeaturePointDetection::ComputeCornernessImage_opt2(CGrayImage* image,
                                                         tagFeaturePoint* candidates, int& count,
                                                         int left, int top, int right,
                                                         int bottom) {
  const int W = image->m_nWidth, H = image->m_nHeight;
  // Columns and rows before the image are outside the ring as well.
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > W) right = W;
  if (bottom > H) bottom = H;
  if (left >= right || top >= bottom || image->m_pData == nullptr) return false;
  // Seven lines of W + 8 bytes: three replicated samples before each row,
  // the row, three after and a spare.
  const size_t stride = static_cast<size_t>(W) + 8;
  unsigned char* block = new (std::nothrow) unsigned char[(static_cast<size_t>(W) + 12) * 8];
  // The Harris sums come from the gradient rows summed across once per row
  // and kept for the five rows that use them: a ring of five entries
  // (rows t = y - 2 .. y + 2 at slot t mod 5) and the products' scratch.
  const size_t n = static_cast<size_t>(right - left);
  int32_t* sums = new (std::nothrow) int32_t[15 * n + 3 * (n + 4)];
  if (block == nullptr || sums == nullptr) {
    delete[] block;
    delete[] sums;
    return false;
  }
  GradientSums ring[5];
  for (int k = 0; k < 5; ++k) ring[k] = {sums + 3 * k * n, sums + (3 * k + 1) * n, sums + (3 * k + 2) * n};
  int32_t* products = sums + 15 * n;
  auto slot = [](int t) { return ((t % 5) + 5) % 5; };
  unsigned char* lines[7];
  for (int r = 0; r < 7; ++r) lines[r] = block + r * stride + 3;
  for (int r = 0; r < 6; ++r) FillLine(image, ClampInt(top - 3 + r, 0, H - 1), lines[r]);
  // Gradient rows top - 2 .. top + 1 from lines 0 .. 5 (rows top - 3 .. top + 2).
  for (int k = 0; k < 4; ++k)
    SumGradientRow(lines[k], lines[k + 1], lines[k + 2], left, right, products, ring[slot(top - 2 + k)]);
  for (int y = top; y < bottom; ++y) {
    FillLine(image, ClampInt(y + 3, 0, H - 1), lines[6]);
    SumGradientRow(lines[4], lines[5], lines[6], left, right, products, ring[slot(y + 2)]);
    // Window row r (1 .. 5) of a centre in row y is gradient row y + r - 3,
    // weighted 1 4 6 4 1 down the window as across it.
    const GradientSums& g0 = ring[slot(y - 2)];
    const GradientSums& g1 = ring[slot(y - 1)];
    const GradientSums& g2 = ring[slot(y)];
    const GradientSums& g3 = ring[slot(y + 1)];
    const GradientSums& g4 = ring[slot(y + 2)];
    RowCandidates(*this, lines, y, left, right, candidates, count,
                  [&](int x, int* sxx, int* syy, int* sxy) {
                    const int i = x - left;
                    *sxx = g0.xx[i] + g4.xx[i] + 4 * (g1.xx[i] + g3.xx[i]) + 6 * g2.xx[i];
                    *syy = g0.yy[i] + g4.yy[i] + 4 * (g1.yy[i] + g3.yy[i]) + 6 * g2.yy[i];
                    *sxy = g0.xy[i] + g4.xy[i] + 4 * (g1.xy[i] + g3.xy[i]) + 6 * g2.xy[i];
                  });
    unsigned char* oldest = lines[0];
    for (int r = 0; r < 6; ++r) lines[r] = lines[r + 1];
    lines[6] = oldest;
  }
  delete[] block;
  delete[] sums;
  return true;
}

void CFeaturePointDetection::NonMaximumLine_OPTARR(const tagFeaturePoint* candidates, int n,
                                                   tagFeaturePoint* points, int& count,
                                                   int maxCount, int left, int top, int width,
                                                   int height) {
  if (maxCount < 1) return;
  // Index of the weakest of the first maxCount stored points; -1 when it
  // has to be looked up again (the array filled up or changed).
  int weakest = -1;
  const tagFeaturePoint* end = candidates + n;
  for (int i = 0; i < n; ++i) {
    const tagFeaturePoint& c = candidates[i];
    if (!(left + 2 < c.x && c.x < width - 3 && top + 2 < c.y && c.y < height - 3)) continue;
    // Any other candidate within 3 pixels in x and y that is at least as
    // strong suppresses this one. The list is in scan order, so the ones of
    // row yy with x in [c.x - 3, c.x + 3] lie together.
    bool suppressed = false;
    for (int yy = c.y - 3; yy <= c.y + 3 && !suppressed; ++yy) {
      const tagFeaturePoint* j = std::lower_bound(
          candidates, end, 0, [&](const tagFeaturePoint& p, int) { return Before(p, yy, c.x - 3); });
      for (; j < end && j->y == yy && j->x <= c.x + 3; ++j)
        if (j != &c && j->response >= c.response) {
          suppressed = true;
          break;
        }
    }
    if (suppressed) continue;
    tagFeaturePoint p;
    p.x = c.x;
    p.y = c.y;
    p.response = c.response;
    p.index = -1;
    if (count < maxCount) {
      points[count++] = p;
      continue;
    }
    if (weakest < 0) {
      weakest = 0;
      for (int k = 1; k < maxCount; ++k)
        if (points[k].response < points[weakest].response) weakest = k;
    }
    if (points[weakest].response < p.response) {
      points[weakest] = p;
      weakest = -1;
    }
  }
}

bool CFeaturePointDetection::NonMaximumImage_OPTARR(const tagFeaturePoint* candidates, int n,
                                                    tagFeaturePoint* points, int& count,
                                                    int maxCount, int left, int top, int width,
                                                    int height) {
  NonMaximumLine_OPTARR(candidates, n, points, count, maxCount, left, top, width, height);
  return true;
}

bool CFeaturePointDetection::DetectFeaturePoint_OPTARR(CGrayImage* image, tagFeaturePoint* points,
                                                       int& count, int maxCount, int left, int top,
                                                       int right, int bottom) {
  feature_point::ClipToImage(image, left, top, right, bottom);
  if (left >= right || top >= bottom || image->m_pData == nullptr) return false;
  // One slot per pixel of the rectangle: the list cannot overflow.
  const size_t slots =
      std::max(static_cast<size_t>(right - left) * static_cast<size_t>(bottom - top), kMinCandidates);
  tagFeaturePoint* candidates = new (std::nothrow) tagFeaturePoint[slots];
  if (candidates == nullptr) return false;
  int n = 0;
  if (!ComputeCornernessImage_opt2(image, candidates, n, left, top, right, bottom)) {
    delete[] candidates;
    return false;
  }
  NonMaximumImage_OPTARR(candidates, n, points, count, maxCount, left, top, image->m_nWidth,
                         image->m_nHeight);
  delete[] candidates;
  return true;
}
