/*
 * Turns key points of the reduced grey image into 64-value descriptors. For one point, weighted
 * box gradients from the integral image give a dominant direction, a window turned to that
 * direction is sampled and shrunk to 21 x 21, and its differences are summed over 4 x 4 blocks and
 * scaled to a common length. The offset, weight and angle tables have to be filled by
 * init_surf_apt_dwI32 and then init_surf_dir_pos before a point is described. One driver handles
 * the points in sequence, the other splits them over eight workers that share these tables
 * read-only and carve scratch from separate arena slices.
 */
#include "panorama/pano_star_desc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "panorama/pano_arena.h"
#include "panorama/pano_filter.h"
#include "panorama/pano_gaussian.h"
#include "panorama/pano_math.h"
#include "panorama/pano_resize_area.h"
#include "panorama/pano_workers.h"
#include "platform/neon/neon.h"

namespace {

// Number of integer points with x * x + y * y <= 36, so it must change together with the radius
// test in init_surf_apt_dwI32.
constexpr pxInt32 kSamples = 113;
// The full 13 x 13 square around the disc; scratch is carved for this many entries although the
// loops fill only the first kSamples.
constexpr pxInt32 kSampleBound = 169;
constexpr int kWorkers = 8;

// Polynomial arctangent of (y, x) in [0, F): p1..p7 the odd coefficients,
// Q the quarter, H the half and F the full turn.
inline pxFloat32 PolyAtan(pxFloat32 y, pxFloat32 x, pxFloat32 p1, pxFloat32 p3, pxFloat32 p5,
                          pxFloat32 p7, pxFloat32 Q, pxFloat32 H, pxFloat32 F) {
  // Dividing the smaller magnitude by the larger keeps the ratio within 0 to 1, where the
  // polynomial holds. The tiny addend only matters for (0, 0), which then gives 0 instead of NaN.
  const pxFloat32 ax = std::fabs(x), ay = std::fabs(y);
  pxFloat32 a;
  if (ax >= ay) {
    const pxFloat32 c = ay / (ax + 2.220446e-16f), c2 = c * c;
    a = std::fmaf(std::fmaf(std::fmaf(p7, c2, p5), c2, p3), c2, p1) * c;
  } else {
    const pxFloat32 c = ax / (ay + 2.220446e-16f), c2 = c * c;
    a = Q - std::fmaf(std::fmaf(std::fmaf(p7, c2, p5), c2, p3), c2, p1) * c;
  }
  // The x reflection has to come before the y reflection: for (-1, -1) the first-octant 45 degrees
  // becomes 135 and then 225.
  if (x < 0) a = H - a;
  if (y < 0) a = F - a;
  return a;
}

// Lets sums and differences be formed in unsigned arithmetic, where wrapping is defined; the
// signed result is right whenever the true value fits 32 bits, even if the integral entries
// themselves have wrapped.
inline pxInt32 Wrap(pxUInt32 v) { return static_cast<pxInt32>(v); }

// The orientation of kp with caller-provided scratch (X, Y, angle).
pxFloat32 Orientation(const ZKeyPoint* kp, pxInt32 sum_step, const pxInt64* aptw,
                      const pxUInt8* art, const pxInt32* sum, const ZSurfPos* P, pxInt64* X,
                      pxInt64* Y, pxInt16* ang, pxFloat32* sin_dir, pxFloat32* cos_dir) {
  // The tables hold kSamples consecutive offsets per image column and per row, so the key point's
  // coordinates select a block directly and must lie inside the image; Describe checks this with
  // Fits.
  const pxInt32* ax = P->aptx + static_cast<ptrdiff_t>(kp->x) * kSamples;
  const pxInt32* ay = P->apty + static_cast<ptrdiff_t>(kp->y) * kSamples;
  for (pxInt32 k = 0; k < kSamples; ++k) {
    const pxInt32* b = sum + ax[k] + static_cast<ptrdiff_t>(sum_step) * ay[k];
    const auto S = [&](pxInt32 p) { return static_cast<pxUInt32>(b[p]); };
    const pxUInt32 d62 = S(P->p6) - S(P->p2), d80 = S(P->p8) - S(P->p0);
    // Expanding the corners gives the right half of the box minus its left half. The centre entry
    // cancels out, which is why there is no p4.
    const pxInt32 vx = Wrap(d62 + d80 + 2u * (S(P->p1) - S(P->p7)));
    // This is the upper half minus the lower half, so vy grows upwards while image rows grow
    // downwards; the sign is turned back when the final direction is computed.
    const pxInt32 vy = Wrap(d62 - d80 + 2u * (S(P->p5) - S(P->p3)));
    X[k] = aptw[k] * vx;
    Y[k] = aptw[k] * vy;
    const pxFloat32 fx = static_cast<pxFloat32>(std::llabs(vx));
    const pxFloat32 fy = static_cast<pxFloat32>(std::llabs(vy));
    // Both arguments are magnitudes, so the result lies in the first quadrant and the branches
    // below place it by the signs of vx and vy.
    pxFloat32 a = PolyAtan(fy, fx, 57.283623f, -18.667446f, 8.9140005f, -2.5397246f, 90.0f,
                           180.0f, 360.0f);
    if (vx < 0 && vy >= 0)
      a = 180.0f - a;
    else if (vx < 0 && vy < 0)
      a = 180.0f + a;
    else if (vx >= 0 && vy < 0)
      a = 360.0f - a;
    // Rounding can yield 360 as well as 0, for example 359.94 for a slightly negative vy, hence
    // the 361 entries per row of the angle table.
    ang[k] = static_cast<pxInt16>(kwRound_o1(a));
  }
  pxFloat32 best = 0.0f;
  pxInt64 bestx = 0, besty = 0;
  // Tries 72 sectors, 5 degrees apart and 59 whole degrees wide, and keeps the vector sum of the
  // samples in the strongest one.
  for (pxInt32 r = 0; r < 72; ++r) {
    const pxUInt8* row = art + r * 361;
    pxInt64 sx = 0, sy = 0;
    for (pxInt32 k = 0; k < kSamples; ++k)
      if (row[ang[k]] != 0) {
        sx += X[k];
        sy += Y[k];
      }
    const pxFloat32 fx = static_cast<pxFloat32>(sx), fy = static_cast<pxFloat32>(sy);
    const pxFloat32 m = std::fmaf(fx, fx, fy * fy);
    // The strict comparison keeps the first of equally strong sectors. On a flat patch nothing
    // beats 0, so the direction stays 0 with sine 0 and cosine 1.
    if (m > best) {
      best = m;
      bestx = sx;
      besty = sy;
    }
  }
  const pxFloat32 dir =
      kwFastAtan2r(-static_cast<pxFloat32>(besty), static_cast<pxFloat32>(bestx));
  *sin_dir = std::sin(dir);
  *cos_dir = std::cos(dir);
  return dir;
}

// Fixed-point start and steps of the window (scale 2^bits).
struct WinGeom {
  // Sine and cosine are the per-sample steps; x0 and y0 are the image position of window sample
  // (0, 0).
  pxInt32 si, ci, x0, y0;
};

WinGeom Geometry(const ZKeyPoint* kp, pxFloat32 s, pxFloat32 c, pxInt32 O, int bits) {
  WinGeom g;
  const pxFloat32 one = static_cast<pxFloat32>(1 << bits);
  g.si = static_cast<pxInt32>(s * one);
  g.ci = static_cast<pxInt32>(c * one);
  const pxUInt32 uO = static_cast<pxUInt32>(O);
  // Steps back half the window along both turned axes, so that the middle of the window lands on
  // the key point. At angle 0 with O = 10 and 11 bits, x0 is (x - 5) * 2048 and column 5 falls on
  // x.
  g.x0 = Wrap(static_cast<pxUInt32>(kp->x) * (1u << bits)) -
         (Wrap((static_cast<pxUInt32>(g.ci) - static_cast<pxUInt32>(g.si)) * uO) >> 1);
  g.y0 = Wrap(static_cast<pxUInt32>(kp->y) * (1u << bits)) -
         (Wrap((static_cast<pxUInt32>(g.si) + static_cast<pxUInt32>(g.ci)) * uO) >> 1);
  return g;
}

// Bilinear value of step 4, rounded to nearest.
inline pxUInt8 Bilinear11(const pxUInt8* img, ptrdiff_t step, pxInt32 X, pxInt32 Y) {
  // The arithmetic shift rounds down and the mask yields the matching non-negative fraction, so
  // the two agree for negative positions too.
  const pxInt32 ix = X >> 11, iy = Y >> 11;
  const pxInt32 fx = X & 2047, fy = Y & 2047;
  const pxUInt8* p = img + static_cast<ptrdiff_t>(iy) * step + ix;
  const pxInt32 p00 = p[0], p01 = p[1], p10 = p[step], p11 = p[step + 1];
  // The four-weight formula regrouped around p00 at scale 2^22, with 2^21 added as one half. For
  // 10 and 20 side by side at fraction 1024 the sum is 15.5 * 2^22, giving 15. The largest partial
  // sum, with p00 = 0 and both neighbours 255, still fits 32 bits.
  return static_cast<pxUInt8>((p00 * (1 << 22) + (1 << 21) +
                               (1 << 11) * (fy * (p10 - p00) + fx * (p01 - p00)) +
                               fx * fy * (p00 - p01 - p10 + p11)) >>
                              22);
}

}  // namespace

// Entry k is (k + 1) / 2, the rounded half of a doubled grey value: 30 gives 15 and 31 gives 16.
// The samplers that index it keep one fractional bit, so their indices run from 0 to 510.
const pxUInt8 round_table[511] = {
#define R8(k) (k + 1) / 2, (k + 2) / 2, (k + 3) / 2, (k + 4) / 2, (k + 5) / 2, (k + 6) / 2, (k + 7) / 2, (k + 8) / 2
    R8(0),   R8(8),   R8(16),  R8(24),  R8(32),  R8(40),  R8(48),  R8(56),  R8(64),  R8(72),
    R8(80),  R8(88),  R8(96),  R8(104), R8(112), R8(120), R8(128), R8(136), R8(144), R8(152),
    R8(160), R8(168), R8(176), R8(184), R8(192), R8(200), R8(208), R8(216), R8(224), R8(232),
    R8(240), R8(248), R8(256), R8(264), R8(272), R8(280), R8(288), R8(296), R8(304), R8(312),
    R8(320), R8(328), R8(336), R8(344), R8(352), R8(360), R8(368), R8(376), R8(384), R8(392),
    R8(400), R8(408), R8(416), R8(424), R8(432), R8(440), R8(448), R8(456), R8(464), R8(472),
    R8(480), R8(488), R8(496), 252, 253, 253, 254, 254, 255, 255
#undef R8
};

// Indexed by a key point's size_index; init_surf_dir_pos derives box and window sizes from these,
// so the ten entries match the ten ZSurfPos records.
const pxUInt8 kSurfClassSizes[10] = {4, 6, 8, 12, 16, 22, 32, 46, 64, 90};

void kwGetGaussianKernel(pxInt32 n, pxFloat64 sigma, pxInt32 ktype, pxFloat32* kernel) {
  (void)ktype;
  // The kernel is requested as 32-bit float whatever ktype says, because the output array is
  // float.
  pxgetGaussianKernel(kernel, n, sigma, PX_DATA_TYPE_32F);
}

pxInt32 init_surf_apt_dwI32(ZPOINT* apt, pxInt64* aptw, pxInt32* DW, pxUInt8* angle_range_table,
                            ZMemInfo buf) {
  pxFloat32* g = CarveArray<pxFloat32>(&buf, 13);
  pxFloat32* d = CarveArray<pxFloat32>(&buf, 20);
  // A return of 0 means no table was written; success returns the number of disc points, 113.
  if (g == nullptr || d == nullptr) return 0;
  kwGetGaussianKernel(13, 2.5, PX_DATA_TYPE_32F, g);
  pxInt32 n = 0;
  for (pxInt32 x = -6; x <= 6; ++x)
    for (pxInt32 y = -6; y <= 6; ++y)
      if (x * x + y * y <= 36) {
        // The position n ties apt and aptw together, and init_surf_dir_pos copies the same order
        // into its offset tables, so the loop order may only change for all of them at once.
        apt[n].x = x;
        apt[n].y = y;
        pxFloat32 w = g[x + 6] * g[y + 6];
        w = w * 4.0f;
        w = w * 100000000.0f;
        // Weights are scaled by 4e8 before truncation so that small Gaussian products keep their
        // precision as integers; the products in Orientation therefore need 64 bits.
        aptw[n] = static_cast<pxInt64>(w);
        ++n;
      }
  kwGetGaussianKernel(20, static_cast<pxFloat64>(3.3f), PX_DATA_TYPE_32F, d);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) DW[r * 20 + c] = static_cast<pxInt32>((d[r] * d[c]) * 185150.0f);
  std::memset(angle_range_table, 0, 72 * 361);
  for (int r = 0; r < 72; ++r) {
    pxUInt8* row = angle_range_table + r * 361;
    // Degrees outside the row wrap around. Row 0 marks 331 to 359 and 0 to 29; in row 71, degree
    // 360 keeps its own entry and 361 to 384 become 1 to 24.
    for (int a = 5 * r - 29; a <= 5 * r + 29; ++a)
      row[a < 0 ? a + 360 : (a >= 361 ? a - 360 : a)] = 1;
    // Entries 0 and 360 are the same direction, but the loop sets only one of them in a sector
    // crossing north: row 0 lacks 360 and row 71 lacks 0. These two lines fill the gap so that no
    // sample is dropped.
    if (row[0] && row[359]) row[360] = 1;
    if (row[360] && row[1]) row[0] = 1;
  }
  return n;
}

void init_surf_dir_pos(ZSurfPos* surfpos, const ZPOINT* apt, pxInt32 rows, pxInt32 cols) {
  // Row length of the padded integral image, which has one more column than the grey image;
  // Orientation must be called with the same step.
  const pxInt32 step = cols + 1;
  for (int i = 0; i < 10; ++i) {
    ZSurfPos& P = surfpos[i];
    const pxFloat32 s = kSurfClassSizes[i] * 0.13333334f;
    // Doubling a rounded value makes the box side even, so that h is exactly half of H: class size
    // 6 gives s = 0.8, side 4, h = 2 and H = 4.
    const pxInt32 gws = 2 * kwRound_o1(2.0f * s);
    const pxFloat32 ratio = gws * 0.25f;
    const pxInt32 h = kwRound_o1(2.0f * ratio), H = kwRound_o1(4.0f * ratio);
    P.p0 = 0;
    P.p1 = h;
    P.p2 = H;
    P.p3 = h * step;
    P.p5 = H + h * step;
    P.p6 = H * step;
    P.p7 = h + H * step;
    P.p8 = H + H * step;
    // Shifts from the sample point to the top-left pixel of the box centred on it.
    const pxFloat32 half = (gws - 1) * 0.5f;
    for (pxInt32 k = 0; k < kSamples; ++k) {
      const pxFloat32 xo = std::fmaf(static_cast<pxFloat32>(apt[k].x), s, -half);
      const pxFloat32 yo = std::fmaf(static_cast<pxFloat32>(apt[k].y), s, -half);
      // Rounding is done here once for each column and row, so Orientation only looks up offsets;
      // each class needs room for cols * 113 and rows * 113 entries.
      for (pxInt32 c = 0; c < cols; ++c)
        P.aptx[static_cast<ptrdiff_t>(c) * kSamples + k] = kwRound_o1(static_cast<pxFloat32>(c) + xo);
      for (pxInt32 r = 0; r < rows; ++r)
        P.apty[static_cast<ptrdiff_t>(r) * kSamples + k] = kwRound_o1(static_cast<pxFloat32>(r) + yo);
    }
    // The window spans 21 scale units, truncated: 11 samples for class size 4 and 252 for class
    // size 90.
    P.win_size = static_cast<pxInt32>(s * 21.0f);
    P.win_offset = P.win_size - 1;
  }
}

pxFloat32 kwFastAtan2(pxFloat32 y, pxFloat32 x) {
  return PolyAtan(y, x, 57.283627f, -18.667446f, 8.9140005f, -2.5397246f, 90.0f, 180.0f, 360.0f);
}

pxFloat32 kwFastAtan2r(pxFloat32 y, pxFloat32 x) {
  // The degree coefficients multiplied by pi / 180, with the turns in radians.
  return PolyAtan(y, x, 0.99978787f, -0.3258084f, 0.15557866f, -0.044326555f, 1.5707964f,
                  3.1415927f, 6.2831855f);
}

pxFloat32 get_surf_dir(const ZKeyPoint* kp, pxInt32 sum_step, pxInt32 nOriSampleBound,
                       pxInt32 nOriSamples, const ZPOINT* apt, pxInt32 rows, pxInt32 cols,
                       const pxInt64* aptw, const pxUInt8* angle_range_table, const pxInt32* sum,
                       pxFloat32* sin_dir, pxFloat32* cos_dir, const ZSurfPos* psuuf_pos,
                       ZMemInfo buf) {
  (void)apt;
  (void)rows;
  (void)cols;
  pxInt64* X = CarveArray<pxInt64>(&buf, static_cast<uint64_t>(nOriSampleBound));
  pxInt64* Y = CarveArray<pxInt64>(&buf, static_cast<uint64_t>(nOriSampleBound));
  pxInt16* A = CarveArray<pxInt16>(&buf, static_cast<uint64_t>(nOriSampleBound));
  // Orientation runs over exactly kSamples entries, so other sample counts or smaller scratch are
  // refused. The caller then gets the unrotated direction, which looks the same as a measured
  // angle of 0.
  if (X == nullptr || Y == nullptr || A == nullptr || nOriSamples != kSamples ||
      nOriSampleBound < kSamples) {
    *sin_dir = 0.0f;
    *cos_dir = 1.0f;
    return 0.0f;
  }
  return Orientation(kp, sum_step, aptw, angle_range_table, sum, psuuf_pos, X, Y, A, sin_dir,
                     cos_dir);
}

pxInt32 get_surf_win(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                     pxFloat32 cos_dir_local, const pxUInt8* src_image, const ZSurfPos* psuuf_pos,
                     pxInt64 line_step, const pxUInt8* rt) {
  const pxInt32 W = psuuf_pos->win_size;
  const WinGeom g = Geometry(kp, sin_dir_local, cos_dir_local, psuuf_pos->win_offset, 11);
  for (pxInt32 i = 0; i < W; ++i) {
    // Each row start is computed from the origin rather than from the previous row; 64-bit
    // positions are used here, while get_surf_win_o1 does the same sampling in 32 bits.
    pxInt64 X = static_cast<pxInt64>(g.x0) - static_cast<pxInt64>(i) * g.si;
    pxInt64 Y = static_cast<pxInt64>(g.y0) + static_cast<pxInt64>(i) * g.ci;
    for (pxInt32 j = 0; j < W; ++j, X += g.ci, Y += g.si) {
      const pxInt64 ix = X >> 11, iy = Y >> 11, fx = X & 2047, fy = Y & 2047;
      const pxUInt8* p = src_image + iy * line_step + ix;
      const pxInt64 top = p[0] * (2048 - fx) + p[1] * fx;
      const pxInt64 bottom = p[line_step] * (2048 - fx) + p[line_step + 1] * fx;
      // The blend has scale 2^22, so shifting by 21 leaves twice the grey value. Halfway between
      // 10 and 21 this is 31, which round_table turns into 16.
      WIN[i * W + j] = rt[((top * (2048 - fy) + bottom * fy) >> 21) & 0xFFFF];
    }
  }
  return W;
}

pxInt32 get_surf_win_o1(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                        pxFloat32 cos_dir_local, const pxUInt8* src_image,
                        const ZSurfPos* psuuf_pos, pxInt32 line_step, const pxUInt8* rt) {
  const pxInt32 W = psuuf_pos->win_size;
  const WinGeom g = Geometry(kp, sin_dir_local, cos_dir_local, psuuf_pos->win_offset, 11);
  for (pxInt32 i = 0; i < W; ++i) {
    pxInt32 X = g.x0 - i * g.si, Y = g.y0 + i * g.ci;
    for (pxInt32 j = 0; j < W; ++j, X += g.ci, Y += g.si) {
      const pxInt32 ix = X >> 11, iy = Y >> 11, fx = X & 2047, fy = Y & 2047;
      const pxUInt8* p = src_image + static_cast<ptrdiff_t>(iy) * line_step + ix;
      const pxInt32 top = p[0] * (2048 - fx) + p[1] * fx;
      const pxInt32 bottom = p[line_step] * (2048 - fx) + p[line_step + 1] * fx;
      // The blend is at most 255 * 2^22, which still fits a signed 32-bit integer.
      WIN[i * W + j] = rt[(top * (2048 - fy) + bottom * fy) >> 21];
    }
  }
  return W;
}

pxInt32 get_surf_win_o1_neon(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                             pxFloat32 cos_dir_local, const pxUInt8* src_image,
                             const ZSurfPos* psuuf_pos, pxInt32 line_step) {
  const pxInt32 W = psuuf_pos->win_size;
  const WinGeom g = Geometry(kp, sin_dir_local, cos_dir_local, psuuf_pos->win_offset, 11);
  for (pxInt32 i = 0; i < W; ++i) {
    pxInt32 X = g.x0 - i * g.si, Y = g.y0 + i * g.ci;
    for (pxInt32 j = 0; j < W; ++j, X += g.ci, Y += g.si)
      WIN[i * W + j] = Bilinear11(src_image, line_step, X, Y);
  }
  return W;
}

pxInt32 get_surf_win_o1_neon_1(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                               pxFloat32 cos_dir_local, const pxUInt8* src_image,
                               const ZSurfPos* psuuf_pos, pxInt32 line_step) {
  const pxInt32 W = psuuf_pos->win_size;
  const WinGeom g = Geometry(kp, sin_dir_local, cos_dir_local, psuuf_pos->win_offset, 11);
  const int32x4_t lane = {0, 1, 2, 3};
  const int32x4_t step_x = vdupq_n_s32(4 * g.ci), step_y = vdupq_n_s32(4 * g.si);
  const int32x4_t mask = vdupq_n_s32(2047);
  for (pxInt32 i = 0; i < W; ++i) {
    int32x4_t X = vaddq_s32(vdupq_n_s32(g.x0 - i * g.si), vmulq_n_s32(lane, g.ci));
    int32x4_t Y = vaddq_s32(vdupq_n_s32(g.y0 + i * g.ci), vmulq_n_s32(lane, g.si));
    // Four samples are written per step even when W is not a multiple of 4. With W = 11 each row
    // also writes column 11, the first byte of the next row, which that row then overwrites. The
    // last row spills up to three bytes past W * W, so WIN needs that room and the source must
    // cover the surplus samples.
    for (pxInt32 j = 0; j < W; j += 4) {
      const int32x4_t ix = vshrq_n_s32(X, 11), iy = vshrq_n_s32(Y, 11);
      const int32x4_t fx = vandq_s32(X, mask), fy = vandq_s32(Y, mask);
      int32_t q00[4], q01[4], q10[4], q11[4], ixs[4], iys[4];
      vst1q_s32(ixs, ix);
      vst1q_s32(iys, iy);
      // The four source positions are unrelated after rotation, so the pixels are fetched one lane
      // at a time and then loaded back into vectors.
      for (int l = 0; l < 4; ++l) {
        const pxUInt8* p = src_image + static_cast<ptrdiff_t>(iys[l]) * line_step + ixs[l];
        q00[l] = p[0];
        q01[l] = p[1];
        q10[l] = p[line_step];
        q11[l] = p[line_step + 1];
      }
      const int32x4_t p00 = vld1q_s32(q00), p01 = vld1q_s32(q01), p10 = vld1q_s32(q10),
                      p11 = vld1q_s32(q11);
      // Same sum as in Bilinear11, including the half added for rounding, so both samplers give
      // equal bytes.
      int32x4_t v = vaddq_s32(vshlq_n_s32(p00, 22), vdupq_n_s32(1 << 21));
      const int32x4_t lin =
          vaddq_s32(vmulq_s32(fy, vsubq_s32(p10, p00)), vmulq_s32(fx, vsubq_s32(p01, p00)));
      v = vaddq_s32(v, vshlq_n_s32(lin, 11));
      const int32x4_t cross = vsubq_s32(vsubq_s32(p00, p01), vsubq_s32(p10, p11));
      v = vaddq_s32(v, vmulq_s32(vmulq_s32(fx, fy), cross));
      const int32x4_t out = vshrq_n_s32(v, 22);
      int32_t o[4];
      vst1q_s32(o, out);
      for (int l = 0; l < 4; ++l) WIN[i * W + j + l] = static_cast<pxUInt8>(o[l]);
      X = vaddq_s32(X, step_x);
      Y = vaddq_s32(Y, step_y);
    }
  }
  return W;
}

pxInt32 get_surf_win_o2(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                        pxFloat32 cos_dir_local, const pxUInt8* src_image,
                        const ZSurfPos* psuuf_pos, pxInt32 line_step, const pxUInt8* rt) {
  const pxInt32 W = psuuf_pos->win_size;
  const WinGeom g = Geometry(kp, sin_dir_local, cos_dir_local, psuuf_pos->win_offset, 11);
  for (pxInt32 i = 0; i < W; ++i) {
    pxInt32 X = g.x0 - i * g.si, Y = g.y0 + i * g.ci;
    for (pxInt32 j = 0; j < W; ++j, X += g.ci, Y += g.si) {
      const pxInt32 ix = X >> 11, iy = Y >> 11, fx = X & 2047, fy = Y & 2047;
      const pxUInt8* p = src_image + static_cast<ptrdiff_t>(iy) * line_step + ix;
      // Leaves out the mixed fx * fy term and never reads the diagonal neighbour; the shift by 10
      // instead of 11 keeps the change in half grey steps.
      const pxInt32 d = ((p[line_step] - p[0]) * fy + (p[1] - p[0]) * fx) >> 10;
      pxInt32 k = 2 * p[0] + d;
      // Without the diagonal pixel the plane can leave the grey range: 200 with both neighbours at
      // 255 and fractions 1536 gives 400 + 165 = 565, which is cut to 510.
      k = k < 0 ? 0 : (k > 510 ? 510 : k);
      WIN[i * W + j] = rt[k];
    }
  }
  return W;
}

pxInt32 get_surf_win_float(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                           pxFloat32 cos_dir_local, const pxUInt8* src_image,
                           const ZSurfPos* psuuf_pos, pxInt32 line_step, const pxUInt8* rt) {
  (void)rt;
  const pxInt32 W = psuuf_pos->win_size;
  const pxFloat32 a = (W - 1) * 0.5f;
  const pxFloat32 sx = kp->x - a * (cos_dir_local - sin_dir_local);
  const pxFloat32 sy = kp->y - a * (sin_dir_local + cos_dir_local);
  for (pxInt32 i = 0; i < W; ++i) {
    // Positions are accumulated in double along a row to keep the drift of repeated additions
    // small.
    pxFloat64 X = static_cast<pxFloat64>(sx) - static_cast<pxFloat64>(i) * sin_dir_local;
    pxFloat64 Y = static_cast<pxFloat64>(sy) + static_cast<pxFloat64>(i) * cos_dir_local;
    for (pxInt32 j = 0; j < W; ++j, X += cos_dir_local, Y += sin_dir_local) {
      // floor rather than a cast, so that a negative position still gets a fraction between 0 and
      // 1.
      const pxInt32 ix = static_cast<pxInt32>(std::floor(X));
      const pxInt32 iy = static_cast<pxInt32>(std::floor(Y));
      const pxFloat32 fx = static_cast<pxFloat32>(X - ix), fy = static_cast<pxFloat32>(Y - iy);
      const pxUInt8* p = src_image + static_cast<ptrdiff_t>(iy) * line_step + ix;
      pxFloat32 v = p[0] * (1.0f - fx) * (1.0f - fy);
      v = std::fmaf(p[1] * fx, 1.0f - fy, v);
      v = std::fmaf(p[line_step] * (1.0f - fx), fy, v);
      v = std::fmaf(p[line_step + 1] * fx, fy, v);
      WIN[i * W + j] = static_cast<pxUInt8>(kwRound_o1(v));
    }
  }
  return W;
}

pxInt32 get_surf_win_i32(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                         pxFloat32 cos_dir_local, const pxUInt8* src_image,
                         const ZSurfPos* psuuf_pos, pxInt64 line_step, const pxUInt8* rt) {
  const pxInt32 W = psuuf_pos->win_size;
  const WinGeom g = Geometry(kp, sin_dir_local, cos_dir_local, psuuf_pos->win_offset, 13);
  for (pxInt32 i = 0; i < W; ++i) {
    pxInt32 X = g.x0 - i * g.si, Y = g.y0 + i * g.ci;
    for (pxInt32 j = 0; j < W; ++j, X += g.ci, Y += g.si) {
      const pxInt32 ix = X >> 13, iy = Y >> 13, fx = X & 8191, fy = Y & 8191;
      const pxUInt8* p = src_image + static_cast<ptrdiff_t>(iy) * line_step + ix;
      // At 13 bits the blend reaches 255 * 2^26, beyond 32 bits, hence the 64-bit products; the
      // shift by 25 again leaves doubled grey values for rt.
      const pxInt64 top = static_cast<pxInt64>(p[0]) * (8192 - fx) + static_cast<pxInt64>(p[1]) * fx;
      const pxInt64 bottom = static_cast<pxInt64>(p[line_step]) * (8192 - fx) +
                             static_cast<pxInt64>(p[line_step + 1]) * fx;
      WIN[i * W + j] = rt[(top * (8192 - fy) + bottom * fy) >> 25];
    }
  }
  return W;
}

namespace {

// Working set of one driver or worker.
struct DescWork {
  pxInt32** DX;
  pxInt32** DY;
  pxUInt8* patch;
  pxUInt8** PATCH;
  pxUInt8* winbuf;
  ZMemInfo rest;  // position after the working set
};

// The arena descriptor is taken by value: the caller's position does not move, and whatever
// follows the working set is handed on through rest.
bool CarveWork(ZMemInfo buf, DescWork* w) {
  w->DX = CarveArray<pxInt32*>(&buf, 20);
  w->DY = CarveArray<pxInt32*>(&buf, 20);
  if (w->DX == nullptr || w->DY == nullptr) return false;
  for (int r = 0; r < 20; ++r) {
    w->DX[r] = CarveArray<pxInt32>(&buf, 20);
    w->DY[r] = CarveArray<pxInt32>(&buf, 20);
    if (w->DX[r] == nullptr || w->DY[r] == nullptr) return false;
  }
  w->patch = CarveArray<pxUInt8>(&buf, 441);
  w->PATCH = CarveArray<pxUInt8*>(&buf, 21);
  // Holds the largest window, 252 x 252; for smaller classes it also absorbs the surplus bytes of
  // the four-wide sampler.
  w->winbuf = CarveArray<pxUInt8>(&buf, 360 * 360);
  if (w->patch == nullptr || w->PATCH == nullptr || w->winbuf == nullptr) return false;
  for (int r = 0; r < 21; ++r) w->PATCH[r] = w->patch + 21 * r;
  w->rest = buf;
  return true;
}

// True when kp's orientation boxes lie inside the integral image of the
// rows x cols image.
bool Fits(const ZKeyPoint& kp, const ZSurfPos& P, pxInt32 rows, pxInt32 cols) {
  if (kp.x < 0 || kp.y < 0 || kp.x >= cols || kp.y >= rows) return false;
  const pxInt32 H = P.p2;
  for (pxInt32 k = 0; k < kSamples; ++k) {
    const pxInt32 bx = P.aptx[static_cast<ptrdiff_t>(kp.x) * kSamples + k];
    const pxInt32 by = P.apty[static_cast<ptrdiff_t>(kp.y) * kSamples + k];
    // A box may end exactly at cols or rows because the integral image has one extra entry each
    // way: with cols = 640 and H = 48, bx may be 592 and the right corners read entry 640.
    if (bx < 0 || by < 0 || bx + H > cols || by + H > rows) return false;
  }
  return true;
}

// True when the window (surplus columns included) and the right and lower
// neighbours of its samples lie inside the image.
bool WindowFits(const ZKeyPoint& kp, const ZSurfPos& P, pxInt32 rows, pxInt32 cols, pxFloat32 s,
                pxFloat32 c) {
  const WinGeom g = Geometry(&kp, s, c, P.win_offset, 11);
  // Last column the four-wide sampler touches, for example 11 when the window has 11 columns (0 to
  // 10).
  const pxInt64 jmax = ((P.win_size + 3) / 4) * 4 - 1, imax = P.win_size - 1;
  for (int corner = 0; corner < 4; ++corner) {
    const pxInt64 i = (corner & 1) ? imax : 0, j = (corner & 2) ? jmax : 0;
    // Positions are linear in i and j, so the four corners bound every sample. The geometry must
    // use the same 11 bits as the sampler for this check to hold.
    const pxInt64 X = g.x0 + j * g.ci - i * g.si, Y = g.y0 + j * g.si + i * g.ci;
    const pxInt64 ix = X >> 11, iy = Y >> 11;
    if (ix < 0 || iy < 0 || ix + 1 > cols - 1 || iy + 1 > rows - 1) return false;
  }
  return true;
}

// One descriptor; returns false (64 zeros written) when kp does not fit.
bool Describe(const ZKeyBaseInfo* bi, const ZSurfInfo* si, const ZKeyPoint& kp, DescWork& w,
              pxInt32* out, pxFloat32* dir_out) {
  const pxInt32 dz = bi->down_zoom > 0 ? bi->down_zoom : 1;
  const pxInt32 cols = bi->src_cols / dz, rows = bi->src_rows / dz;
  // Cleared first, so that every early return leaves a zero descriptor rather than old contents.
  std::memset(out, 0, 64 * sizeof(pxInt32));
  // Only ten classes have offset tables; a point marked 255, no class, stops here before surfpos
  // is indexed.
  if (kp.size_index > 9) return false;
  const ZSurfPos& P = si->surfpos[kp.size_index];
  if (!Fits(kp, P, rows, cols)) return false;
  // Carving from a copy keeps w.rest unchanged, so the resize below reuses the same bytes once the
  // orientation arrays are no longer needed.
  ZMemInfo scratch = w.rest;
  pxInt64* X = CarveArray<pxInt64>(&scratch, kSampleBound);
  pxInt64* Y = CarveArray<pxInt64>(&scratch, kSampleBound);
  pxInt16* A = CarveArray<pxInt16>(&scratch, kSampleBound);
  if (X == nullptr || Y == nullptr || A == nullptr) return false;
  pxFloat32 sn, cs;
  const pxFloat32 dir = Orientation(&kp, cols + 1, si->aptw, si->angle_range_table,
                                    bi->gray_down_sample_sum, &P, X, Y, A, &sn, &cs);
  // The turned window depends on the angle, so this test can only follow the orientation, and it
  // must precede the sampling, which checks no bounds itself.
  if (!WindowFits(kp, P, rows, cols, sn, cs)) return false;
  if (dir_out) *dir_out = dir;
  const pxInt32 W = get_surf_win_o1_neon_1(w.winbuf, &kp, sn, cs, bi->gray_down_sample, &P, cols);
  kwResizeInterArea(w.winbuf, W, W, w.patch, 21, 21, w.rest);
  const pxInt32* DW = si->DW;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) {
      // With the two diagonal differences, a + b is the right column minus the left and a - b the
      // lower row minus the upper, so four reads serve both gradients.
      const pxInt32 a = w.PATCH[r + 1][c + 1] - w.PATCH[r][c];
      const pxInt32 b = w.PATCH[r][c + 1] - w.PATCH[r + 1][c];
      const pxInt32 wt = DW[20 * r + c];
      w.DX[r][c] = wt * (a + b);
      w.DY[r][c] = wt * (a - b);
    }
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      pxInt32 sx = 0, sy = 0, ax = 0, ay = 0;
      for (int r = 5 * by; r < 5 * by + 5; ++r)
        for (int c = 5 * bx; c < 5 * bx + 5; ++c) {
          sx += w.DX[r][c];
          sy += w.DY[r][c];
          ax += std::abs(w.DX[r][c]);
          ay += std::abs(w.DY[r][c]);
        }
      // Blocks run row by row with four values each: signed x and y sums, then the sums of their
      // magnitudes, which keep alternating gradients from cancelling out.
      pxInt32* o = out + 16 * by + 4 * bx;
      o[0] = sx;
      o[1] = sy;
      o[2] = ax;
      o[3] = ay;
    }
  pxFloat64 sq = 0.0;
  for (int k = 0; k < 64; ++k) sq += static_cast<pxFloat64>(static_cast<pxInt64>(out[k]) * out[k]);
  // Scales the vector to length 20000: if only 3000 and 4000 were non-zero, the length 5000 would
  // give factor 4 and the values 12000 and 16000. The small addend avoids dividing by zero on a
  // flat patch, which stays all zero.
  const pxFloat32 scale = static_cast<pxFloat32>(20000.0 / (std::sqrt(sq) + 9.999999960041972e-13));
  for (int k = 0; k < 64; ++k) out[k] = static_cast<pxInt32>(static_cast<pxFloat32>(out[k]) * scale);
  return true;
}

}  // namespace

void* get_descriptors_o_I32_one(void* thread_param) {
  DescriptorsParam* p = static_cast<DescriptorsParam*>(thread_param);
  DescWork w;
  if (!CarveWork(p->buf, &w) || p->start_pts >= p->end_pts) return nullptr;
  // Every point writes its own 64-entry block, so the workers need no lock. The null argument
  // means this path leaves kp.angle untouched, unlike get_descriptors_o_I32.
  for (pxInt32 k = p->start_pts; k < p->end_pts; ++k)
    Describe(p->base_info, p->surf_info, p->base_info->key_points[k], w,
             p->dst_descriptor + 64 * static_cast<ptrdiff_t>(k), nullptr);
  return nullptr;
}

void get_descriptors_o_I32_thread(ZKeyBaseInfo* base_info, pxInt32* dst_descriptor,
                                  void* _surf_info, ZMemInfo buf) {
  const pxInt32 n = *base_info->point_num;
  // Worker 0 takes the remainder as well: 20 points give one = 2 and first = 6. With fewer than
  // eight points, one is 0, worker 0 takes them all and the others get empty ranges.
  const pxInt32 one = n / kWorkers, first = n - (kWorkers - 1) * one;
  DescriptorsParam* params = CarveArray<DescriptorsParam>(&buf, kWorkers);
  pthread_t* ids = CarveArray<pthread_t>(&buf, kWorkers);
  if (params == nullptr || ids == nullptr) return;
  const pxUInt64 pos = buf.nCurPos;
  // The sum is formed in 64 bits so that it cannot wrap. On a shortfall nothing is written to
  // dst_descriptor; px_descriptor_room lets a caller ask beforehand.
  if (pos + static_cast<pxUInt64>(kWorkers) * kDescriptorSlice > buf.nLen) return;
  for (int t = 0; t < kWorkers; ++t) {
    DescriptorsParam& p = params[t];
    p.base_info = base_info;
    p.dst_descriptor = dst_descriptor;
    p.surf_info = static_cast<ZSurfInfo*>(_surf_info);
    p.buf.pBaseMem = buf.pBaseMem;
    // nCurPos and nLen are absolute positions in the shared memory, so setting both to the slice's
    // ends keeps each worker's carving within its own slice.
    p.buf.nCurPos = static_cast<pxUInt32>(pos + static_cast<pxUInt64>(t) * kDescriptorSlice);
    p.buf.nLen = static_cast<pxUInt32>(pos + static_cast<pxUInt64>(t + 1) * kDescriptorSlice);
    p.start_pts = t == 0 ? 0 : first + (t - 1) * one;
    p.end_pts = t == 0 ? first : first + t * one;
  }
  px_run_workers(get_descriptors_o_I32_one, params, sizeof(DescriptorsParam), ids, kWorkers);
}

void get_descriptors_o_I32(ZKeyBaseInfo* base_info, pxInt32* dst_descriptor, ZSurfInfo* surf_info,
                           ZMemInfo buf) {
  const pxInt32 n = *base_info->point_num;
  DescWork w;
  if (n < 1 || !CarveWork(buf, &w)) return;
  for (pxInt32 k = 0; k < n; ++k) {
    ZKeyPoint& kp = base_info->key_points[k];
    pxFloat32 dir;
    // The angle, in radians, is stored only for a described point; a rejected one keeps its
    // previous value and gets 64 zeros.
    if (Describe(base_info, surf_info, kp, w, dst_descriptor + 64 * static_cast<ptrdiff_t>(k), &dir))
      kp.angle = dir;
  }
}

bool px_descriptor_room(ZMemInfo buf) {
  // Repeats the carving of get_descriptors_o_I32_thread in the same order on a by-value copy, so
  // alignment and sizes agree; a change to one must be made in the other.
  if (CarveArray<DescriptorsParam>(&buf, kWorkers) == nullptr ||
      CarveArray<pthread_t>(&buf, kWorkers) == nullptr)
    return false;
  return static_cast<pxUInt64>(buf.nCurPos) + static_cast<pxUInt64>(kWorkers) * kDescriptorSlice <=
         buf.nLen;
}
