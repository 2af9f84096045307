#include "panorama/pano_orb.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "panorama/pano_arena.h"
#include "panorama/pano_math.h"
#include "panorama/pano_resize.h"
#include "platform/android/log.h"
#include "platform/neon/neon.h"

namespace {

constexpr const char* kTag = "PX_PANO";
constexpr int kMaxLevels = 8;
// Block constant of the Harris measure; half of it is the least margin of a
// key point.
constexpr int HARRIS_BLOCK_SIZE = 9;

template <typename T>
T* Take(ZMemInfo* buf, uint64_t n) {
  const uint64_t bytes = n * sizeof(T);
  if (bytes > UINT32_MAX) return nullptr;
  return static_cast<T*>(AssignMemSpace(buf, static_cast<pxUInt32>(bytes), 64));
}

inline int Ticks(clock_t a, clock_t b) { return static_cast<int>(b - a); }

void DataError(int line) {
  std::printf("\n%s:%d,\n\t%s: data error!", __FILE__, line, "pxorb_operator_c");
}

bool copyMakeBorder_8u(const pxImageInfo* src, PXImageR* dst, int top, int bottom, int left,
                    int right, int borderType, ZMemInfo buf) {
  const int type = borderType & ~BORDER_ISOLATED;
  const int w = src->s32Width, h = src->s32Height;
  const pxUInt8* plane = src->pau8Plane[0];
  const int pitch = src->as32Pitch[0];
  if (w <= 0 || h <= 0 || plane == nullptr) return false;
  if (top == 0 && bottom == 0 && left == 0 && right == 0) {
    if (dst->data_start == plane && dst->step == pitch) return true;
    dst->whole_size = pxSize{w, h};
    dst->step = w;
    dst->roi = ZRECT{0, w - 1, 0, h - 1, h, w, w * h};
    for (int r = 0; r < h; ++r)
      std::memcpy(dst->data_start + static_cast<ptrdiff_t>(r) * w,
                  plane + static_cast<ptrdiff_t>(r) * pitch, static_cast<size_t>(w));
    dst->data = dst->data_start;
    return true;
  }
  const int W = dst->whole_size.s32Width, H = dst->whole_size.s32Height;
  if (top < 0 || left < 0 || W < w + left || H < h + top) return false;
  const int rn = W - w - left, bn = H - h - top;
  pxInt32* tab = Take<pxInt32>(&buf, static_cast<uint64_t>(left) + rn);
  if (tab == nullptr) return false;
  for (int i = 0; i < left; ++i) tab[i] = borderInterpolate(i - left, w, type);
  for (int i = 0; i < rn; ++i) tab[left + i] = borderInterpolate(w + i, w, type);
  pxUInt8* D = dst->data_start;
  const int step = dst->step;
  for (int r = 0; r < h; ++r) {
    const pxUInt8* s = plane + static_cast<ptrdiff_t>(r) * pitch;
    pxUInt8* d = D + static_cast<ptrdiff_t>(top + r) * step;
    std::memcpy(d + left, s, static_cast<size_t>(w));
    // Kinds without a source position (a constant border) are filled with 0.
    for (int i = 0; i < left; ++i) d[i] = tab[i] >= 0 ? s[tab[i]] : 0;
    for (int i = 0; i < rn; ++i) d[left + w + i] = tab[left + i] >= 0 ? s[tab[left + i]] : 0;
  }
  for (int i = 0; i < top; ++i) {
    const int r = borderInterpolate(i - top, h, type);
    pxUInt8* d = D + static_cast<ptrdiff_t>(i) * step;
    if (r >= 0) std::memcpy(d, D + static_cast<ptrdiff_t>(top + r) * step, static_cast<size_t>(W));
    else std::memset(d, 0, static_cast<size_t>(W));
  }
  for (int i = 0; i < bn; ++i) {
    const int r = borderInterpolate(h + i, h, type);
    pxUInt8* d = D + static_cast<ptrdiff_t>(top + h + i) * step;
    if (r >= 0) std::memcpy(d, D + static_cast<ptrdiff_t>(top + r) * step, static_cast<size_t>(W));
    else std::memset(d, 0, static_cast<size_t>(W));
  }
  return true;
}

// Fills `width` pixels around a level's region by reflection of the region,
// so that nothing reads stale arena bytes next to the region: the smoothing
// reads 3 pixels out, and the orientation and Harris windows of key points
// near the edge (small edge thresholds) up to `width`.
void FillBorderReflect101(PXImageR& L, int width) {
  const int w = L.roi.cols, h = L.roi.rows;
  if (w <= 0 || h <= 0) return;
  const int W = L.whole_size.s32Width, H = L.whole_size.s32Height;
  const int bl = std::min(width, L.roi.left), br = std::min(width, W - w - L.roi.left);
  const int bt = std::min(width, L.roi.top), bb = std::min(width, H - h - L.roi.top);
  // Source columns of the first three border columns on each side (the
  // usual width), the others looked up as they come.
  int lt[3], rt[3];
  for (int i = 0; i < 3; ++i) {
    lt[i] = borderInterpolate(-1 - i, w, BORDER_REFLECT_101);
    rt[i] = borderInterpolate(w + i, w, BORDER_REFLECT_101);
  }
  for (int r = 0; r < h; ++r) {
    pxUInt8* s = L.data + static_cast<ptrdiff_t>(r) * L.step;
    for (int i = 0; i < bl; ++i)
      s[-1 - i] = s[i < 3 ? lt[i] : borderInterpolate(-1 - i, w, BORDER_REFLECT_101)];
    for (int i = 0; i < br; ++i)
      s[w + i] = s[i < 3 ? rt[i] : borderInterpolate(w + i, w, BORDER_REFLECT_101)];
  }
  const size_t span = static_cast<size_t>(bl + w + br);
  for (int i = 0; i < bt; ++i)
    std::memcpy(L.data + static_cast<ptrdiff_t>(-1 - i) * L.step - bl,
                L.data + static_cast<ptrdiff_t>(borderInterpolate(-1 - i, h, BORDER_REFLECT_101)) * L.step - bl,
                span);
  for (int i = 0; i < bb; ++i)
    std::memcpy(L.data + static_cast<ptrdiff_t>(h + i) * L.step - bl,
                L.data + static_cast<ptrdiff_t>(borderInterpolate(h + i, h, BORDER_REFLECT_101)) * L.step - bl,
                span);
}

// Offsets of the pattern points rotated by (C, S) in 16.16 fixed point, four
// at a time in vector registers. When the rotated pattern may leave the image
// (fits false; only with other patch and edge settings) the samples are
// clamped into it.
void RotatedOffsets(const ZPOINT* pattern, int npoints, int C, int S, int step, int cx, int cy,
                    int cols, int rows, bool fits, bool vector, int32_t* ofs) {
  int i = 0;
  if (fits && vector) {
    const int32x4_t vC = vdupq_n_s32(C), vS = vdupq_n_s32(S);
    const int32x4_t half = vdupq_n_s32(32768), vstep = vdupq_n_s32(step);
    for (; i + 4 <= npoints; i += 4) {
      const int32x4x2_t p = vld2q_s32(&pattern[i].x);
      const int32x4_t ix = vshrq_n_s32(vaddq_s32(vmlsq_s32(vmulq_s32(p.val[0], vC), p.val[1], vS), half), 16);
      const int32x4_t iy = vshrq_n_s32(vaddq_s32(vmlaq_s32(vmulq_s32(p.val[0], vS), p.val[1], vC), half), 16);
      vst1q_s32(ofs + i, vmlaq_s32(ix, iy, vstep));
    }
  }
  for (; i < npoints; ++i) {
    int ix = (pattern[i].x * C - pattern[i].y * S + 32768) >> 16;
    int iy = (pattern[i].x * S + pattern[i].y * C + 32768) >> 16;
    if (!fits) {
      ix = std::min(std::max(ix, -cx), cols - 1 - cx);
      iy = std::min(std::max(iy, -cy), rows - 1 - cy);
    }
    ofs[i] = iy * step + ix;
  }
}

// Rotated offsets with 16-bit lanes, eight pattern points at a time. With
// C = 256 Ch + Cl (0 <= Cl < 256, likewise S), px C - py S = 256 A + B where
// A = px Ch - py Sh and B = px Cl - py Sl, so
// (px C - py S + 32768) >> 16 = (A + 128 + (B >> 8)) >> 8; for |px| + |py|
// below 64 every term fits 16 bits. The offset iy step + ix is formed in 32
// bits, the even points (first of each pair) and the odd ones apart: the
// 16-bit lanes of a vector taken as 32-bit lanes hold them in their low and
// high halves.
void RotatedPairOffsets16(const int16_t* px, const int16_t* py, int npoints, int C, int S,
                          int step, int32_t* first, int32_t* second) {
  const int16x8_t ch = vdupq_n_s16(static_cast<int16_t>(C >> 8));
  const int16x8_t cl = vdupq_n_s16(static_cast<int16_t>(C & 255));
  const int16x8_t sh = vdupq_n_s16(static_cast<int16_t>(S >> 8));
  const int16x8_t sl = vdupq_n_s16(static_cast<int16_t>(S & 255));
  const int16x8_t th = vdupq_n_s16(static_cast<int16_t>(step >> 8));
  const int16x8_t tl = vdupq_n_s16(static_cast<int16_t>(step & 255));
  const int16x8_t k128 = vdupq_n_s16(128);
  for (int i = 0; i < npoints; i += 8) {
    const int16x8_t x = vld1q_s16(px + i), y = vld1q_s16(py + i);
    const int16x8_t ax = vmlsq_s16(vmulq_s16(x, ch), y, sh);
    const int16x8_t bx = vmlsq_s16(vmulq_s16(x, cl), y, sl);
    const int16x8_t ix = vshrq_n_s16(vaddq_s16(vaddq_s16(ax, k128), vshrq_n_s16(bx, 8)), 8);
    const int16x8_t ay = vmlaq_s16(vmulq_s16(x, sh), y, ch);
    const int16x8_t by = vmlaq_s16(vmulq_s16(x, sl), y, cl);
    const int16x8_t iy = vshrq_n_s16(vaddq_s16(vaddq_s16(ay, k128), vshrq_n_s16(by, 8)), 8);
    // iy step + ix = 256 (iy th) + (iy tl + ix).
    const int32x4_t hi = vreinterpretq_s32_s16(vmulq_s16(iy, th));
    const int32x4_t lo = vreinterpretq_s32_s16(vmlaq_s16(ix, iy, tl));
    const int32x4_t hi_even = vshrq_n_s32(vshlq_n_s32(hi, 16), 16);
    const int32x4_t lo_even = vshrq_n_s32(vshlq_n_s32(lo, 16), 16);
    vst1q_s32(first + i / 2, vaddq_s32(vshlq_n_s32(hi_even, 8), lo_even));
    vst1q_s32(second + i / 2, vaddq_s32(vshlq_n_s32(vshrq_n_s32(hi, 16), 8), vshrq_n_s32(lo, 16)));
  }
}

void Descriptors(const OrbDescriptorParam& p, bool vector) {
  // Pairs are compared; tuple patterns of WTA_K 3 have 384 points, so their
  // last 8 bytes stay 0.
  const int npoints = std::min(p.WTA_K == 2 ? 512 : 128 * p.WTA_K, 512);
  // Largest reach of the rotated pattern from the centre, rounding included.
  int reach = 0;
  for (int i = 0; i < npoints; ++i)
    reach = std::max(reach, std::abs(p.pattern[i].x) + std::abs(p.pattern[i].y) + 1);
  const PXImageR& img = *p.image;
  const int rows = img.roi.rows, cols = img.roi.cols, step = img.step;
  int32_t ofs[512];
  // The 16-bit form needs small patterns (every product below fits 16 bits)
  // and whole bytes of pairs.
  const bool lanes = vector && reach <= 64 && step > 0 && step < 32768 && npoints % 16 == 0;
  int16_t px[512], py[512];
  if (lanes)
    for (int i = 0; i < npoints; ++i) {
      px[i] = static_cast<int16_t>(p.pattern[i].x);
      py[i] = static_cast<int16_t>(p.pattern[i].y);
    }
  for (int k = p.start_index; k < p.end_index; ++k) {
    const pxKeypoint& kp = p.kpt[k];
    const float theta = kp.angle * 0.017453292f;
    const int C = static_cast<int>(std::cos(theta) * 65536.0f);
    const int S = static_cast<int>(std::sin(theta) * 65536.0f);
    const int cx = kwRound(kp.pt.x), cy = kwRound(kp.pt.y);
    const bool fits = cx - reach >= 0 && cx + reach < cols && cy - reach >= 0 && cy + reach < rows;
    const pxUInt8* centre = img.data + static_cast<ptrdiff_t>(cy) * step + cx;
    pxUInt8* d = p.desc + static_cast<ptrdiff_t>(k) * p.dsize;
    if (lanes && fits) {
      // First and second points of the pairs (even and odd pattern points).
      int32_t* first = ofs;
      int32_t* second = ofs + 256;
      RotatedPairOffsets16(px, py, npoints, C, S, step, first, second);
      const int whole = std::min(p.dsize, npoints / 16);
      for (int b = 0; b < whole; ++b) {
        const int32_t* o0 = first + 8 * b;
        const int32_t* o1 = second + 8 * b;
        int v = 0;
        for (int j = 0; j < 8; ++j) v |= (centre[o0[j]] < centre[o1[j]]) << j;
        d[b] = static_cast<pxUInt8>(v);
      }
      for (int b = whole; b < p.dsize; ++b) d[b] = 0;  // pairs past the pattern
      continue;
    }
    RotatedOffsets(p.pattern, npoints, C, S, step, cx, cy, cols, rows, fits, vector, ofs);
    // Bytes whose 8 pairs all lie in the pattern, then the rest bit by bit.
    const int whole = std::min(p.dsize, npoints / 16);
    for (int b = 0; b < whole; ++b) {
      const int32_t* o = ofs + 16 * b;
      int v = 0;
      for (int j = 0; j < 8; ++j) v |= (centre[o[2 * j]] < centre[o[2 * j + 1]]) << j;
      d[b] = static_cast<pxUInt8>(v);
    }
    for (int b = whole; b < p.dsize; ++b) {
      int v = 0;
      for (int j = 0; j < 8; ++j) {
        const int a = 16 * b + 2 * j;
        if (a + 1 < npoints && centre[ofs[a]] < centre[ofs[a + 1]]) v |= 1 << j;
      }
      d[b] = static_cast<pxUInt8>(v);
    }
  }
}

// Orientation for a patch radius of 15 with NEON: each row of the window is
// 32 bytes from u = -15 (the last, u = 16, weighs 0), split into even and odd
// columns as 16-bit lanes. Weights u (and masks) of the columns within the
// row's umax half-width make the masked sums; u (p + q) and v (p - q) fit 16
// bits per row and are widened into 32-bit totals, so m01 and m10 are the
// plain sums exactly.
struct AngleWeights {
  int16x8_t w[16][4];     // u where |u| <= d, else 0, for d = 0..15
  uint16x8_t mask[16][4];  // all ones where |u| <= d
};

void MakeAngleWeights(AngleWeights& a) {
  for (int d = 0; d < 16; ++d)
    for (int g = 0; g < 4; ++g) {
      int16_t w[8];
      uint16_t m[8];
      for (int i = 0; i < 8; ++i) {
        const int u = (g < 2 ? -15 : 1) + (g & 1) + 2 * i;
        const bool in = u >= -d && u <= d;
        w[i] = static_cast<int16_t>(in ? u : 0);
        m[i] = in ? 0xFFFF : 0;
      }
      a.w[d][g] = vld1q_s16(w);
      a.mask[d][g] = vld1q_u16(m);
    }
}

// The four lane groups of the 32 bytes from p - 15.
inline void Groups(const pxUInt8* p, uint16x8_t* g) {
  const uint16x8_t low = vdupq_n_u16(0xFF);
  const uint16x8_t a = vreinterpretq_u16_u8(vld1q_u8(p - 15));
  const uint16x8_t b = vreinterpretq_u16_u8(vld1q_u8(p + 1));
  g[0] = vandq_u16(a, low);
  g[1] = vshrq_n_u16(a, 8);
  g[2] = vandq_u16(b, low);
  g[3] = vshrq_n_u16(b, 8);
}

float ICAngle15(const pxUInt8* image, int step, ZPOINT_2F pt, const pxInt32* u_max,
                const AngleWeights& a) {
  const pxUInt8* center = image + static_cast<ptrdiff_t>(kwRound(pt.y)) * step + kwRound(pt.x);
  uint16x8_t c[4];
  Groups(center, c);
  int16x8_t row = vmulq_s16(vreinterpretq_s16_u16(c[0]), a.w[15][0]);
  for (int g = 1; g < 4; ++g) row = vmlaq_s16(row, vreinterpretq_s16_u16(c[g]), a.w[15][g]);
  int32x4_t m10 = vpaddlq_s16(row);
  int32x4_t m01 = vdupq_n_s32(0);
  for (int v = 1; v <= 15; ++v) {
    const int d = u_max[v];
    uint16x8_t p[4], q[4];
    Groups(center + static_cast<ptrdiff_t>(v) * step, p);
    Groups(center - static_cast<ptrdiff_t>(v) * step, q);
    int16x8_t sum = vdupq_n_s16(0), dif = vdupq_n_s16(0);
    for (int g = 0; g < 4; ++g) {
      sum = vmlaq_s16(sum, vreinterpretq_s16_u16(vaddq_u16(p[g], q[g])), a.w[d][g]);
      dif = vaddq_s16(dif, vreinterpretq_s16_u16(vandq_u16(vsubq_u16(p[g], q[g]), a.mask[d][g])));
    }
    m10 = vpadalq_s16(m10, sum);
    m01 = vpadalq_s16(m01, vmulq_n_s16(dif, static_cast<int16_t>(v)));
  }
  int32_t l10[4], l01[4];
  vst1q_s32(l10, m10);
  vst1q_s32(l01, m01);
  const int s10 = l10[0] + l10[1] + l10[2] + l10[3];
  const int s01 = l01[0] + l01[1] + l01[2] + l01[3];
  return fastAtan2(static_cast<float>(s01), static_cast<float>(s10));
}

struct Level {
  PXImageR img;
  float scale;
  int budget;
  int n;
  pxKeypoint* kps;
  int t_build, t_key, t_blur, t_desc;
};

// Key points of one level into out (room for budget records): FAST, border
// filter, retention by FAST score and Harris response, orientation. Returns
// the number kept, or -1 when the arena runs out.
int ComputeKeyPoints(const PXImageR& img, pxKeypoint* out, int budget, float scale, int level_i,
                     const orb_paras& o, ZMemInfo buf) {
  const clock_t t0 = clock();
  const int rows = img.roi.rows, cols = img.roi.cols, step = img.step;
  const int half = o.patchSize / 2;
  pxInt32* umax = Take<pxInt32>(&buf, static_cast<uint64_t>(half) + 2);
  const int room = px_fast_capacity(rows, cols);
  pxKeypointS* cand = Take<pxKeypointS>(&buf, static_cast<uint64_t>(room));
  if (umax == nullptr || cand == nullptr) return -1;
  px_orb_umax(half, umax);
  int n = 0;
  const clock_t t1 = clock();
  if (room > 0) px_fast_o1(img.data, rows, cols, step, &n, cand, 16, 30, buf);
  const clock_t t2 = clock();
  slam_pxrunByImageBorder(&n, cand, rows, cols, o.edgeThreshold, buf);
  const clock_t t3 = clock();
  clock_t t4 = t3, t5 = t3;
  if (o.scoreType == HARRIS_SCORE) {
    pxretainBest(&n, cand, 2 * budget, buf);
    t4 = clock();
    slam_pxHarrisResponses(img.data, rows, cols, step, n, cand, 7, 0.04f, buf);
    t5 = clock();
  }
  pxretainBest(&n, cand, budget, buf);
  // Ties at the cut may keep more than the budget; the level's array and the
  // caller's outputs only have room for the budget.
  n = std::min(n, budget);
  const clock_t t6 = clock();
  // The vector orientation reads 16 columns right of its window; the level's
  // band (at least 16 wide for this radius) holds them.
  const bool vector_angle = half == 15 && img.roi.left >= 16 && img.roi.top >= 16 &&
                            img.whole_size.s32Width - img.roi.right - 1 >= 16 &&
                            img.whole_size.s32Height - img.roi.bottom - 1 >= 16;
  AngleWeights aw;
  if (vector_angle && n > 0) MakeAngleWeights(aw);
  for (int i = 0; i < n; ++i) {
    pxKeypoint& k = out[i];
    k.pt = cand[i].pt;
    k.response = cand[i].response;
    k.octave = level_i;
    k.size = static_cast<float>(o.patchSize) * scale;
    k.angle = vector_angle ? ICAngle15(img.data, step, cand[i].pt, umax, aw)
                           : slam_IC_Angle(img.data, step, half, cand[i].pt, umax);
    k.class_id = 0;
  }
  const clock_t t7 = clock();
  const int all = Ticks(t0, t7), fast = Ticks(t1, t2), border = Ticks(t2, t3);
  const int retain_all = o.scoreType == HARRIS_SCORE ? Ticks(t3, t4) : 0;
  const int responses = o.scoreType == HARRIS_SCORE ? Ticks(t4, t5) : 0;
  const int retain_n = Ticks(t5, t6);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:fast:all            = %d\n", all);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:fast:1-6 fast       = %d\n", fast);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:fast:2-6 border     = %d\n", border);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:fast:3-6 retain all = %d\n", retain_all);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:fast:4-6 responses  = %d\n", responses);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:fast:5-6 retain N   = %d\n", retain_n);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:fast:6-6 other      = %d\n",
                      all - fast - border - retain_all - responses - retain_n);
  return n;
}

// Parameters the operator can serve without reading or writing out of its
// tables (at most 8 levels, levels built from level 0, each level smaller
// than the one before). A single level is the source at its own size, so its
// scale factor plays no part. A negative edge threshold only switches the
// border filter off. WTA_K is checked by the operator after the key points.
bool ParamsServable(const orb_paras& o) {
  const bool scales = o.nlevels == 1 || (std::isfinite(o.scaleFactor) && o.scaleFactor > 1.0);
  return o.nlevels >= 1 && o.nlevels <= kMaxLevels && o.firstLevel == 0 && scales &&
         o.nfeatures >= 0 && o.patchSize >= 2 && o.patchSize <= 4096 &&
         o.edgeThreshold <= 4096;
}

}  // namespace

pxFloat32 getScale(pxInt32 level, pxInt32 firstLevel, pxFloat64 scaleFactor) {
  return static_cast<float>(std::pow(scaleFactor, static_cast<double>(level - firstLevel)));
}

void slam_pxcomputeKeyPoints_c(const PXImageR* px_src, pxKeypoint* px_keypoints,
                               pxInt32* featuresNum, pxInt32 level_i, pxInt32 firstLevel,
                               pxFloat64 scaleFactor, pxInt32 edgeThreshold, pxInt32 patchSize,
                               pxInt32 scoreType, ZMemInfo buf) {
  if (px_src == nullptr || px_keypoints == nullptr || featuresNum == nullptr) return;
  orb_paras o{};
  o.scaleFactor = scaleFactor;
  o.firstLevel = firstLevel;
  o.edgeThreshold = edgeThreshold;
  o.patchSize = patchSize;
  o.scoreType = scoreType;
  const int budget = std::max(*featuresNum, 0);
  const int n = patchSize >= 2 ? ComputeKeyPoints(*px_src, px_keypoints, budget,
                                                  getScale(level_i, firstLevel, scaleFactor),
                                                  level_i, o, buf)
                               : -1;
  *featuresNum = n < 0 ? 0 : n;
}

pxSize px_orb_level_size(const orb_paras* p, pxInt32 level, pxInt32 width, pxInt32 height) {
  const float inv = 1.0f / getScale(level, p->firstLevel, p->scaleFactor);
  return pxSize{kwRound(static_cast<float>(width) * inv), kwRound(static_cast<float>(height) * inv)};
}

void px_orb_level_budgets(const orb_paras* p, pxInt32* budgets) {
  const float f = static_cast<float>(1.0 / p->scaleFactor);
  const float fp = static_cast<float>(std::pow(static_cast<double>(f), static_cast<double>(p->nlevels)));
  float d = static_cast<float>(p->nfeatures) * (1.0f - f) / (1.0f - fp);
  int sum = 0;
  for (int l = 0; l < p->nlevels - 1; ++l) {
    budgets[l] = static_cast<int>(d + 0.5);
    sum += budgets[l];
    d *= f;
  }
  budgets[p->nlevels - 1] = std::max(p->nfeatures - sum, 0);
}

void px_orb_umax(pxInt32 halfPatchSize, pxInt32* umax) {
  const int vmax = kwFloor(static_cast<float>(halfPatchSize) * 1.4142135f * 0.5f + 1.0f);
  const int vmin = kwCeil(static_cast<float>(halfPatchSize) * 1.4142135f * 0.5f);
  const int hp2 = halfPatchSize * halfPatchSize;
  for (int v = 0; v <= std::min(vmax, halfPatchSize + 1); ++v)
    umax[v] = kwRound(std::sqrt(static_cast<double>(hp2 - v * v)));
  // Make the table symmetric about the diagonal.
  for (int v = halfPatchSize, v0 = 0; v >= vmin; --v) {
    while (v0 < halfPatchSize && umax[v0] == umax[v0 + 1]) ++v0;
    umax[v] = v0;
    ++v0;
  }
}

pxInt32 borderInterpolate(pxInt32 p, pxInt32 n, pxInt32 borderType) {
  if (p >= 0 && p < n) return p;
  if (n <= 0) return -1;
  switch (borderType) {
    case BORDER_REPLICATE:
      return p < 0 ? 0 : n - 1;
    case BORDER_REFLECT:
    case BORDER_REFLECT_101: {
      const int delta = borderType == BORDER_REFLECT_101 ? 1 : 0;
      if (n == 1) return 0;
      do {
        if (p < 0) p = -p - 1 + delta;
        else p = n - 1 - (p - n) - delta;
      } while (p < 0 || p >= n);
      return p;
    }
    case BORDER_WRAP:
      if (p < 0) p -= ((p - n + 1) / n) * n;
      if (p >= n) p %= n;
      return p;
    default:
      return -1;
  }
}

void px_copyMakeBorder(const pxImageInfo* px_src, PXImageR* px_dst, pxInt32 top, pxInt32 bottom,
                       pxInt32 left, pxInt32 right, pxInt32 borderType, ZMemInfo buf) {
  if (px_src == nullptr || px_dst == nullptr) return;
  copyMakeBorder_8u(px_src, px_dst, top, bottom, left, right, borderType, buf);
}

namespace {

// 7x7 smoothing. The plain form keeps the horizontal sums in a 32-bit plane
// and rounds once. The NEON form gives the same bytes with 16-bit lanes only,
// sixteen columns at a time: the bytes of a 16-byte load taken as 16-bit
// lanes split into even columns (low bytes) and odd columns (high bytes), so
// no widening is needed. A horizontal sum h (at most 256 x 255) is kept in
// 16 bits, even columns of a block first, then odd ones. Vertically, with
// hh and hl the high and low bytes of h, A = sum k hh and L = sum k hl each
// fit 16 bits, and (256 A + L + 32768) >> 16 = (A + (L >> 8) + 128) >> 8,
// where A + (L >> 8) is at most 65535.
bool Gaussian7x7Plain(const PXImageR* px_src, PXImageR* px_dst, ZMemInfo buf) {
  const int rows = px_src->roi.rows, cols = px_src->roi.cols;
  int32_t* H = Take<int32_t>(&buf, static_cast<uint64_t>(rows + 6) * cols);
  if (H == nullptr) return false;
  const int sstep = px_src->step;
  for (int r = -3; r < rows + 3; ++r) {
    const pxUInt8* p = px_src->data + static_cast<ptrdiff_t>(r) * sstep;
    int32_t* h = H + static_cast<ptrdiff_t>(r + 3) * cols;
    for (int x = 0; x < cols; ++x)
      h[x] = 54 * p[x] + 49 * (p[x - 1] + p[x + 1]) + 34 * (p[x - 2] + p[x + 2]) +
             18 * (p[x - 3] + p[x + 3]);
  }
  for (int r = 0; r < rows; ++r) {
    const int32_t* h = H + static_cast<ptrdiff_t>(r + 3) * cols;
    pxUInt8* d = px_dst->data + static_cast<ptrdiff_t>(r) * px_dst->step;
    for (int x = 0; x < cols; ++x) {
      const int v = 54 * h[x] + 49 * (h[x - cols] + h[x + cols]) +
                    34 * (h[x - 2 * cols] + h[x + 2 * cols]) + 18 * (h[x - 3 * cols] + h[x + 3 * cols]);
      d[x] = static_cast<pxUInt8>((v + 32768) >> 16);
    }
  }
  return true;
}

const volatile uint16_t kGaussTaps[4] = {54, 49, 34, 18};

// The kernel's taps as vectors, made once per call.
struct Taps {
  uint16x8_t k54, k49, k34, k18, low;
};

// 54 h0 + 49 (h-1 + h1) + 34 (h-2 + h2) + 18 (h-3 + h3) in 16-bit lanes; the
// caller guarantees that the sum fits.
inline uint16x8_t Taps7(const Taps& k, uint16x8_t m3, uint16x8_t m2, uint16x8_t m1, uint16x8_t c,
                        uint16x8_t p1, uint16x8_t p2, uint16x8_t p3) {
  uint16x8_t a = vmulq_u16(c, k.k54);
  a = vmlaq_u16(a, vaddq_u16(m1, p1), k.k49);
  a = vmlaq_u16(a, vaddq_u16(m2, p2), k.k34);
  return vmlaq_u16(a, vaddq_u16(m3, p3), k.k18);
}

// Horizontal sums of sixteen columns from p (p[-3] to p[18] readable): even
// columns to h[0..7], odd ones to h[8..15].
inline void HorizontalBlock(const Taps& k, const pxUInt8* p, uint16_t* h) {
  const uint16x8_t w0 = vreinterpretq_u16_u8(vld1q_u8(p - 3));
  const uint16x8_t w1 = vreinterpretq_u16_u8(vld1q_u8(p - 2));
  const uint16x8_t w2 = vreinterpretq_u16_u8(vld1q_u8(p - 1));
  const uint16x8_t w3 = vreinterpretq_u16_u8(vld1q_u8(p));
  const uint16x8_t w4 = vreinterpretq_u16_u8(vld1q_u8(p + 1));
  const uint16x8_t w5 = vreinterpretq_u16_u8(vld1q_u8(p + 2));
  const uint16x8_t w6 = vreinterpretq_u16_u8(vld1q_u8(p + 3));
  vst1q_u16(h, Taps7(k, vandq_u16(w0, k.low), vandq_u16(w1, k.low), vandq_u16(w2, k.low),
                     vandq_u16(w3, k.low), vandq_u16(w4, k.low), vandq_u16(w5, k.low),
                     vandq_u16(w6, k.low)));
  vst1q_u16(h + 8, Taps7(k, vshrq_n_u16(w0, 8), vshrq_n_u16(w1, 8), vshrq_n_u16(w2, 8),
                         vshrq_n_u16(w3, 8), vshrq_n_u16(w4, 8), vshrq_n_u16(w5, 8),
                         vshrq_n_u16(w6, 8)));
}

// Rounded vertical result of eight 16-bit sums at offset o of seven rows.
inline uint16x8_t VerticalHalf(const Taps& k, const uint16_t* const* h, int o) {
  const uint16x8_t v0 = vld1q_u16(h[0] + o), v1 = vld1q_u16(h[1] + o), v2 = vld1q_u16(h[2] + o);
  const uint16x8_t v3 = vld1q_u16(h[3] + o);
  const uint16x8_t v4 = vld1q_u16(h[4] + o), v5 = vld1q_u16(h[5] + o), v6 = vld1q_u16(h[6] + o);
  const uint16x8_t A = Taps7(k, vshrq_n_u16(v0, 8), vshrq_n_u16(v1, 8), vshrq_n_u16(v2, 8),
                             vshrq_n_u16(v3, 8), vshrq_n_u16(v4, 8), vshrq_n_u16(v5, 8),
                             vshrq_n_u16(v6, 8));
  const uint16x8_t L = Taps7(k, vandq_u16(v0, k.low), vandq_u16(v1, k.low), vandq_u16(v2, k.low),
                             vandq_u16(v3, k.low), vandq_u16(v4, k.low), vandq_u16(v5, k.low),
                             vandq_u16(v6, k.low));
  return vrshrq_n_u16(vaddq_u16(A, vshrq_n_u16(L, 8)), 8);
}

// The horizontal sums live in a ring of 8 rows: row r of the output is made
// as soon as the sums of rows r - 3 to r + 3 are there, so the sums are read
// back while still in the cache.
bool Gaussian7x7Vector(const PXImageR* px_src, PXImageR* px_dst, ZMemInfo buf) {
  const int rows = px_src->roi.rows, cols = px_src->roi.cols;
  // Ring rows start on 32-byte boundaries.
  const ptrdiff_t pitch = (static_cast<ptrdiff_t>(cols) + 15) & ~ptrdiff_t{15};
  uint16_t* ring = Take<uint16_t>(&buf, 8 * static_cast<uint64_t>(pitch));
  if (ring == nullptr) return false;
  const int blocks = cols & ~15;
  const int sstep = px_src->step;
  // The taps are read at run time so that the multiplies stay multiplies
  // (a compiler that sees the constants may spell each as several shifts).
  const Taps k{vdupq_n_u16(kGaussTaps[0]), vdupq_n_u16(kGaussTaps[1]),
               vdupq_n_u16(kGaussTaps[2]), vdupq_n_u16(kGaussTaps[3]),
               vdupq_n_u16(0xFF)};
  const auto row_of = [&](int r) { return ring + ((r + 3) & 7) * pitch; };
  for (int r = -3; r < rows + 3; ++r) {
    const pxUInt8* p = px_src->data + static_cast<ptrdiff_t>(r) * sstep;
    uint16_t* h = row_of(r);
    for (int x = 0; x < blocks; x += 16) HorizontalBlock(k, p + x, h + x);
    for (int x = blocks; x < cols; ++x)
      h[x] = static_cast<uint16_t>(54 * p[x] + 49 * (p[x - 1] + p[x + 1]) +
                                   34 * (p[x - 2] + p[x + 2]) + 18 * (p[x - 3] + p[x + 3]));
    const int out = r - 3;
    if (out < 0) continue;
    const uint16_t* hr[7];
    for (int j = 0; j < 7; ++j) hr[j] = row_of(out - 3 + j);
    pxUInt8* d = px_dst->data + static_cast<ptrdiff_t>(out) * px_dst->step;
    for (int x = 0; x < blocks; x += 16) {
      const uint16x8_t even = VerticalHalf(k, hr, x);
      const uint16x8_t odd = VerticalHalf(k, hr, x + 8);
      // Even columns in the low bytes, odd ones in the high bytes.
      vst1q_u8(d + x, vreinterpretq_u8_u16(vorrq_u16(even, vshlq_n_u16(odd, 8))));
    }
    for (int x = blocks; x < cols; ++x) {
      const int v = 54 * hr[3][x] + 49 * (hr[2][x] + hr[4][x]) + 34 * (hr[1][x] + hr[5][x]) +
                    18 * (hr[0][x] + hr[6][x]);
      d[x] = static_cast<pxUInt8>((v + 32768) >> 16);
    }
  }
  return true;
}

bool Gaussian7x7(const PXImageR* px_src, PXImageR* px_dst, ZMemInfo buf, bool vector) {
  const int rows = px_src->roi.rows, cols = px_src->roi.cols;
  if (rows != px_dst->roi.rows || cols != px_dst->roi.cols) return false;
  if (rows <= 0 || cols <= 0) return true;
  return vector ? Gaussian7x7Vector(px_src, px_dst, buf) : Gaussian7x7Plain(px_src, px_dst, buf);
}

}  // namespace

bool px_gaussian7x7(const PXImageR* px_src, PXImageR* px_dst, ZMemInfo buf) {
  return Gaussian7x7(px_src, px_dst, buf, true);
}

bool px_gaussian7x7_c(const PXImageR* px_src, PXImageR* px_dst, ZMemInfo buf) {
  return Gaussian7x7(px_src, px_dst, buf, false);
}

void px_GaussianBlur_c1_7x7_sigma2_with_extern_border(const PXImageR* px_src, PXImageR* px_dst,
                                                      ZMemInfo buf) {
  if (px_src == nullptr || px_dst == nullptr) return;
  px_gaussian7x7(px_src, px_dst, buf);
}

pxFloat32 fastAtan2(pxFloat32 y, pxFloat32 x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float eps = 2.220446e-16f;
  float a, c, c2;
  if (ax >= ay) {
    c = ay / (ax + eps);
    c2 = c * c;
    a = c * (57.283627f + c2 * (-18.667446f + c2 * (8.9140005f + c2 * -2.5397246f)));
  } else {
    c = ax / (ay + eps);
    c2 = c * c;
    a = 90.0f - c * (57.283627f + c2 * (-18.667446f + c2 * (8.9140005f + c2 * -2.5397246f)));
  }
  if (x < 0) a = 180.0f - a;
  if (y < 0) a = 360.0f - a;
  return a;
}

pxUInt32 RNG_next(pxUInt64* state) {
  const pxUInt64 s = (*state & 0xFFFFFFFFull) * 4164903690ull + (*state >> 32);
  *state = s;
  return static_cast<pxUInt32>(s);
}

pxInt32 RNG_uniform(pxInt32 a, pxInt32 b, pxUInt64* state) {
  if (a == b) return a;
  const pxUInt32 span = static_cast<pxUInt32>(b) - static_cast<pxUInt32>(a);
  return static_cast<pxInt32>(static_cast<pxUInt32>(a) + RNG_next(state) % span);
}

void makeRandomPattern(pxInt32 patchSize, ZPOINT* pattern, pxInt32 npoints) {
  pxUInt64 state = 0x34985739;
  for (int i = 0; i < npoints; ++i) {
    pattern[i].x = RNG_uniform(-patchSize / 2, patchSize / 2 + 1, &state);
    pattern[i].y = RNG_uniform(-patchSize / 2, patchSize / 2 + 1, &state);
  }
}

void initializeOrbPattern(const ZPOINT* pattern0, ZPOINT* pattern, pxInt32 ntuples,
                          pxInt32 tupleSize, pxInt32 poolSize) {
  if (tupleSize < 1 || tupleSize > 4 || poolSize < tupleSize) return;
  pxUInt64 state = 0x12345678;
  for (int i = 0; i < ntuples; ++i) {
    int idx[4];
    for (int k = 0; k < tupleSize; ++k) {
      for (;;) {
        idx[k] = static_cast<int>(RNG_next(&state) % static_cast<pxUInt32>(poolSize));
        int k1 = 0;
        while (k1 < k && idx[k1] != idx[k]) ++k1;
        if (k1 == k) break;
      }
      pattern[i * tupleSize + k] = pattern0[idx[k]];
    }
  }
}

void slam_pxHarrisResponses(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                            pxInt32 img_stride, pxInt32 key_num, pxKeypointS* pts,
                            pxInt32 blockSize, pxFloat32 harris_k, ZMemInfo buf) {
  (void)img_rows;
  (void)img_cols;
  (void)buf;
  if (blockSize < 1) return;  // no block, no response
  const int bs = blockSize, r = bs / 2;
  const int s = img_stride;
  // Offsets of the block's pixels from its top-left corner; blocks up to
  // 16 x 16 from a table, larger ones row by row.
  constexpr int kTableSide = 16;
  int ofs[kTableSide * kTableSide];
  const bool table = bs <= kTableSide;
  if (table)
    for (int i = 0; i < bs; ++i)
      for (int j = 0; j < bs; ++j) ofs[i * bs + j] = i * s + j;
  // (1 / (4 blockSize 255))^4: the gradients' scale (4 per Sobel) over the
  // block, brought to [0, 1] pixel values; 3.8477533e-16 for 7.
  const float f = 1.0f / (4.0f * static_cast<float>(bs) * 255.0f);
  const float scale4 = f * f * f * f;
  for (int k = 0; k < key_num; ++k) {
    const int x0 = kwRound(pts[k].pt.x - static_cast<float>(r));
    const int y0 = kwRound(pts[k].pt.y - static_cast<float>(r));
    const pxUInt8* base = src_gray_img + static_cast<ptrdiff_t>(y0) * s + x0;
    // Sums of blocks up to 16 x 16 fit 32 bits (at most 1020^2 x 256);
    // larger blocks add up in 64 bits.
    int64_t a = 0, b = 0, c = 0;
    const auto add = [&](const pxUInt8* p, auto& sa, auto& sb, auto& sc) {
      const int Ix = (p[1] - p[-1]) * 2 + (p[-s + 1] - p[-s - 1]) + (p[s + 1] - p[s - 1]);
      const int Iy = (p[s] - p[-s]) * 2 + (p[s - 1] - p[-s - 1]) + (p[s + 1] - p[-s + 1]);
      sa += Ix * Ix;
      sb += Iy * Iy;
      sc += Ix * Iy;
    };
    if (table) {
      int a32 = 0, b32 = 0, c32 = 0;
      for (int i = 0; i < bs * bs; ++i) add(base + ofs[i], a32, b32, c32);
      a = a32;
      b = b32;
      c = c32;
    } else {
      for (int i = 0; i < bs; ++i)
        for (int j = 0; j < bs; ++j) add(base + static_cast<ptrdiff_t>(i) * s + j, a, b, c);
    }
    const float fa = static_cast<float>(a), fb = static_cast<float>(b), fc = static_cast<float>(c);
    pts[k].response = ((fa * fb - fc * fc) - (fa + fb) * ((fa + fb) * harris_k)) * scale4;
  }
}

pxFloat32 slam_IC_Angle(const pxUInt8* src_gray_image, pxInt32 img_stride, pxInt32 half_k,
                        ZPOINT_2F pt, const pxInt32* u_max) {
  const pxUInt8* center =
      src_gray_image + static_cast<ptrdiff_t>(kwRound(pt.y)) * img_stride + kwRound(pt.x);
  int m01 = 0, m10 = 0;
  for (int u = -half_k; u <= half_k; ++u) m10 += u * center[u];
  for (int v = 1; v <= half_k; ++v) {
    int vsum = 0;
    const int d = u_max[v];
    for (int u = -d; u <= d; ++u) {
      const int p = center[u + v * img_stride], q = center[u - v * img_stride];
      vsum += p - q;
      m10 += u * (p + q);
    }
    m01 += v * vsum;
  }
  return fastAtan2(static_cast<float>(m01), static_cast<float>(m10));
}

pxFloat32 px_ic_angle15(const pxUInt8* src_gray_image, pxInt32 img_stride, ZPOINT_2F pt,
                        const pxInt32* u_max) {
  AngleWeights aw;
  MakeAngleWeights(aw);
  return ICAngle15(src_gray_image, img_stride, pt, u_max, aw);
}

void calc_orb_descriptor(OrbDescriptorParam param) { Descriptors(param, true); }
void calc_orb_descriptor_c(OrbDescriptorParam param) { Descriptors(param, false); }

void pxorb_operator_c(const pxImageInfo* src, pxORBInfo* key, const orb_paras* orbparas,
                      ZMemInfo buf) {
  if (src == nullptr || key == nullptr || orbparas == nullptr) return;
  if (key->key_points == nullptr && key->descriptors == nullptr) return;
  const orb_paras o = *orbparas;
  if (!ParamsServable(o)) {
    DataError(__LINE__);
    return;
  }
  if (src->s32Width <= 0 || src->s32Height <= 0 || src->pau8Plane[0] == nullptr) {
    key->point_num = 0;
    return;
  }
  const clock_t t_start = clock();
  const int m = std::max(o.edgeThreshold, HARRIS_BLOCK_SIZE / 2);
  const int half = o.patchSize / 2;
  const int B = std::max(m, half) + 1;
  // Reach of the readers past a level's region (see FillBorderReflect101),
  // within the band of B. Below 0 the threshold filters nothing, and FAST
  // keeps 3 pixels from the edge anyway.
  const int edge = std::max(o.edgeThreshold, 0);
  const int fill = std::min(B, std::max({3, half - edge, 4 - edge}));
  int budgets[kMaxLevels];
  px_orb_level_budgets(&o, budgets);
  Level lv[kMaxLevels];
  bool ok = true;
  for (int l = 0; l < o.nlevels && ok; ++l) {
    Level& L = lv[l];
    const clock_t t0 = clock();
    L.scale = getScale(l, o.firstLevel, o.scaleFactor);
    const pxSize size = px_orb_level_size(&o, l, src->s32Width, src->s32Height);
    const int cols = size.s32Width, rows = size.s32Height;
    const int W = cols + 2 * B, H = rows + 2 * B;
    L.budget = budgets[l];
    L.n = 0;
    pxUInt8* mem = Take<pxUInt8>(&buf, static_cast<uint64_t>(W) * H);
    if (mem == nullptr) {
      ok = false;
      break;
    }
    L.img.data_start = mem;
    L.img.whole_size = pxSize{W, H};
    L.img.step = W;
    L.img.roi = ZRECT{B, B + cols - 1, B, B + rows - 1, rows, cols, rows * cols};
    L.img.data = mem + static_cast<ptrdiff_t>(B) * W + B;
    if (l == o.firstLevel) {
      ok = copyMakeBorder_8u(src, &L.img, B, B, B, B, BORDER_REFLECT_101, buf);
    } else {
      ok = px_resize_linear_o1(lv[l - 1].img, L.img, buf);
      if (ok) FillBorderReflect101(L.img, fill);
    }
    const clock_t t1 = clock();
    L.t_build = Ticks(t0, t1);
    if (ok) {
      L.kps = Take<pxKeypoint>(&buf, static_cast<uint64_t>(L.budget));
      L.n = L.kps != nullptr ? ComputeKeyPoints(L.img, L.kps, L.budget, L.scale, l, o, buf) : -1;
      ok = L.n >= 0;
    }
    L.t_key = Ticks(t1, clock());
  }
  if (o.WTA_K < 2 || o.WTA_K > 4) {
    DataError(__LINE__);
    return;
  }
  if (!ok) {
    key->point_num = 0;
    return;
  }
  // Sampling pattern: the learned 31x31 table or a random one; tuples for
  // WTA_K above 2.
  ZPOINT* pattern0 = Take<ZPOINT>(&buf, 512);
  ZPOINT* pattern = Take<ZPOINT>(&buf, static_cast<uint64_t>(std::max(512, 128 * o.WTA_K)));
  if (pattern0 == nullptr || pattern == nullptr) {
    key->point_num = 0;
    return;
  }
  if (o.patchSize == 31) {
    for (int i = 0; i < 512; ++i)
      pattern0[i] = ZPOINT{pxbit_pattern_31_[2 * i], pxbit_pattern_31_[2 * i + 1]};
  } else {
    makeRandomPattern(o.patchSize, pattern0, 512);
  }
  if (o.WTA_K == 2) std::memcpy(pattern, pattern0, 512 * sizeof(ZPOINT));
  else initializeOrbPattern(pattern0, pattern, 128, o.WTA_K, 512);

  int offset = 0;
  for (int l = 0; l < o.nlevels; ++l) {
    Level& L = lv[l];
    L.t_blur = L.t_desc = 0;
    // Budgets rounded per level can add up to more than nfeatures; the
    // outputs only have room for nfeatures.
    const int n = std::min(L.n, o.nfeatures - offset);
    if (key->key_points != nullptr) {
      for (int i = 0; i < n; ++i) {
        pxKeypoint& d = key->key_points[offset + i];
        const pxKeypoint& s = L.kps[i];
        d.pt.x = s.pt.x * L.scale;
        d.pt.y = s.pt.y * L.scale;
        d.size = s.size;
        d.angle = s.angle;
        d.response = s.response;
        d.octave = s.octave;
      }
    }
    if (key->descriptors != nullptr) {
      const clock_t t0 = clock();
      const int rows = L.img.roi.rows, cols = L.img.roi.cols;
      pxUInt8* sm = Take<pxUInt8>(&buf, static_cast<uint64_t>(rows) * cols);
      if (sm == nullptr) {
        key->point_num = 0;
        return;
      }
      PXImageR smooth;
      smooth.data_start = smooth.data = sm;
      smooth.whole_size = pxSize{cols, rows};
      smooth.step = cols;
      smooth.roi = ZRECT{0, cols - 1, 0, rows - 1, rows, cols, rows * cols};
      if (!px_gaussian7x7(&L.img, &smooth, buf)) {
        key->point_num = 0;
        return;
      }
      const clock_t t1 = clock();
      if (n > 0) {
        OrbDescriptorParam p{key->descriptors + static_cast<ptrdiff_t>(kBytes) * offset,
                             L.kps, &smooth, pattern, kBytes, o.WTA_K, 0, n};
        calc_orb_descriptor(p);
      }
      L.t_blur = Ticks(t0, t1);
      L.t_desc = Ticks(t1, clock());
    }
    offset += n;
  }
  key->point_num = offset;
  int sum_build = 0, sum_key = 0, sum_blur = 0, sum_desc = 0;
  for (int l = 0; l < o.nlevels; ++l) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "TSL_time:orb:level[%d]:resize-fast-blur-desc:\t%d\t%d\t%d\t%d\n", l,
                        lv[l].t_build, lv[l].t_key, lv[l].t_blur, lv[l].t_desc);
    sum_build += lv[l].t_build;
    sum_key += lv[l].t_key;
    sum_blur += lv[l].t_blur;
    sum_desc += lv[l].t_desc;
  }
  const int all = Ticks(t_start, clock());
  const int other = all - sum_build - sum_key - sum_blur - sum_desc;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:1-5 resize      = %d\n", sum_build);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:2-5 key         = %d\n", sum_key);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:3-5 gaussian    = %d\n", sum_blur);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:4-5 descriptors = %d\n", sum_desc);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:5-5 other       = %d\n", other);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:orb:all = %d\t\tother = %d\n", all, other);
}
