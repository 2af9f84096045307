/*
 * Measures how strongly each pixel stands out from its surroundings at several scales. A star
 * value is a square plus a tilted square, read as eight corner entries of precomputed sum tables;
 * a pattern weighs a smaller star against a larger one, and the strongest pattern gives the
 * pixel's response and signed size. One full pass uses fixed weights on unpadded tables, another
 * computed weights, padded tables and eight workers; both end in a histogram that yields a
 * threshold. The scalar and integer-mask paths share modular arithmetic and tie rule, so they
 * agree exactly.
 */
#include "panorama/pano_star.h"

#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>

#include "panorama/pano_arena.h"
#include "panorama/pano_integral.h"
#include "panorama/pano_workers.h"
#include "platform/android/log.h"
#include "platform/neon/neon.h"

// Ascending half-widths s of the square part; the tilted part reaches s + s / 2. px_star_index
// relies on the order, and pairs holds indices into this table, so inserting a size would shift
// what those indices mean.
const pxInt16 sizes0[18] = {1, 2, 3, 4, 6, 8, 11, 12, 16, 22, 23, 32, 45, 46, 64, 90, 128, -1};
// Each row is {larger star, smaller star} as indices into sizes0. Rows rise by the larger index,
// so the patterns usable with a given number of sizes form a prefix; {-1, -1} ends the table.
const pxInt32 pairs[13][2] = {{1, 0},   {3, 1},   {4, 2},   {5, 3},   {7, 4},   {8, 5},  {9, 6},
                              {11, 8},  {13, 10}, {14, 11}, {15, 12}, {16, 14}, {-1, -1}};
// Weights for the first eight rows of pairs, balanced so that a flat area gives exactly zero. Row
// 0 has star areas 14 and 50, and 14 * 832200 = 50 * 233016 = 11650800. Changing one table alone
// breaks this.
const pxInt32 kStarFixedInnerWeights[8] = {832200, 240036, 125300, 69531, 32095, 18320, 8540, 4465};
const pxInt32 kStarFixedOuterWeights[8] = {233016, 72300, 32220, 19173, 8575, 4816, 2148, 1145};
// Size reported for each index. The minus sign marks the smallest and the largest outer star of
// the eight patterns, 2 and 32; the magnitude is still the size.
const pxInt16 kStarFixedSizes[12] = {1, -2, 3, 4, 6, 8, 11, 12, 16, 22, 23, -32};

namespace {

constexpr const char* kTag = "PX_PANO";
constexpr int kWorkers = 8;
constexpr int kFixedSizes = 12;
constexpr int kFixedPatterns = 8;
// Row of one corner in the flat corner tables (up to 17 size indices).
constexpr int kStride = 17;

// clock() counts processor time of the whole process, so the time of parallel workers adds up and
// a logged figure can exceed the elapsed time.
inline int Ticks(clock_t a, clock_t b) { return static_cast<int>(b - a); }

// Negating in unsigned arithmetic gives 2^31 for the most negative input, where a signed negation
// would overflow.
inline pxUInt32 Mag(pxInt32 r) {
  const pxUInt32 u = static_cast<pxUInt32>(r);
  return r < 0 ? 0u - u : u;
}

// r = v_inner * iw - v_outer * ow, wrapping.
inline pxInt32 PatternResponse(pxUInt32 v_in, pxUInt32 v_out, pxInt32 iw, pxInt32 ow) {
  // A product may pass 2^31, but the difference is about 2^23 per grey level of contrast, so near
  // 255 * 2^23 = 2139095040 at the extreme. That fits a signed 32-bit value, and the wrapped
  // subtraction therefore still yields the right number.
  return static_cast<pxInt32>(v_in * static_cast<pxUInt32>(iw) - v_out * static_cast<pxUInt32>(ow));
}

// Corner c of size index i relative to a pixel, padded coordinates.
void CornerDelta(pxInt32 i, int c, pxInt32* dy, pxInt32* dx) {
  const pxInt32 s = sizes0[i], t = s + s / 2;
  switch (c) {
    // A padded entry (r, c) covers the pixels above row r and left of column c, so a square from
    // -s to s needs corners at -s and s + 1. For s = 1 these are -1 and 2, a block of 3 by 3.
    case 0: *dy = s + 1; *dx = s + 1; break;
    case 1: *dy = -s; *dx = s + 1; break;
    case 2: *dy = s + 1; *dx = -s; break;
    case 3: *dy = -s; *dx = -s; break;
    // Corners 4 to 7 belong to the tilted square and reach t instead of s: for s = 32, t = 48 and
    // the offsets run from -48 to 49 in both directions.
    case 4: *dy = t + 1; *dx = 1; break;
    case 5: *dy = 0; *dx = -t; break;
    case 6: *dy = 0; *dx = t + 1; break;
    default: *dy = -t; *dx = 1; break;
  }
}

// Star value from the eight corner entries, wrapping.
inline pxUInt32 StarValue(const pxInt32* const* p, ptrdiff_t off, pxInt32 i) {
  // The pointers already contain each corner's displacement, so one offset moves the whole star.
  // Corners 0 to 3 give the square and 4 to 7 the tilted square; pixels under both count twice,
  // which px_star_area allows for.
  const auto u = [&](int c) { return static_cast<pxUInt32>(p[c * kStride + i][off]); };
  return u(0) - u(1) - u(2) + u(3) + u(4) - u(5) - u(6) + u(7);
}

// Sequential best of the patterns (strictly greater magnitude wins).
inline void BestScalar(const pxUInt32* v, const pxInt32 (*pat)[2], int npat, const pxInt32* iw,
                       const pxInt32* ow, const pxInt16* sizes1, pxInt32* resp, pxInt16* size) {
  pxInt32 best = PatternResponse(v[pat[0][1]], v[pat[0][0]], iw[0], ow[0]);
  pxInt16 sz = sizes1[pat[0][0]];
  pxUInt32 bm = Mag(best);
  for (int k = 1; k < npat; ++k) {
    const pxInt32 r = PatternResponse(v[pat[k][1]], v[pat[k][0]], iw[k], ow[k]);
    const pxUInt32 m = Mag(r);
    // On a tie the earlier pattern, the one with the smaller outer star, stays. The vector
    // selection has to keep the same strict test or the two paths would report different sizes.
    if (m > bm) {
      bm = m;
      best = r;
      sz = sizes1[pat[k][0]];
    }
  }
  *resp = best;
  *size = sz;
}

inline uint32x4_t StarValue4(const pxInt32* const* p, ptrdiff_t off, pxInt32 i) {
  const auto u = [&](int c) { return vreinterpretq_u32_s32(vld1q_s32(p[c * kStride + i] + off)); };
  uint32x4_t a = vsubq_u32(u(0), u(1));
  a = vsubq_u32(a, u(2));
  a = vaddq_u32(a, u(3));
  a = vaddq_u32(a, u(4));
  a = vsubq_u32(a, u(5));
  a = vsubq_u32(a, u(6));
  return vaddq_u32(a, u(7));
}

// Low 32 bits of the lane products. SIMDe forms vmulq_u32 through a signed
// multiply, which the undefined-behaviour checker reports on wrap; the
// widening unsigned multiply gives the same bits.
inline uint32x4_t MulLo4(uint32x4_t a, pxUInt32 b) {
#if FUSE_NATIVE_NEON
  return vmulq_n_u32(a, b);
#else
  return vcombine_u32(vmovn_u64(vmull_n_u32(vget_low_u32(a), b)),
                      vmovn_u64(vmull_n_u32(vget_high_u32(a), b)));
#endif
}

inline uint32x4_t Response4(uint32x4_t vin, uint32x4_t vout, pxInt32 iw, pxInt32 ow) {
  return vsubq_u32(MulLo4(vin, static_cast<pxUInt32>(iw)), MulLo4(vout, static_cast<pxUInt32>(ow)));
}

inline uint32x4_t Mag4(uint32x4_t r) {
  const int32x4_t s = vreinterpretq_s32_u32(r);
  // The sign mask picks between r and its unsigned negation, so the lanes follow Mag exactly,
  // including 2^31 for the most negative value. The comparison of magnitudes must then be unsigned
  // as well.
  const uint32x4_t neg = vcltq_s32(s, vdupq_n_s32(0));
  return vbslq_u32(neg, vsubq_u32(vdupq_n_u32(0), r), r);
}

// Four adjacent pixels: star values of size indices 0 .. nsizes - 1, then the
// best pattern selected with compare masks (a later pattern only when its
// magnitude is strictly greater).
inline void Best4(const pxInt32* const* p, ptrdiff_t off, int nsizes, const pxInt32 (*pat)[2],
                  int npat, const pxInt32* iw, const pxInt32* ow, const pxInt16* sizes1,
                  pxInt32* resp, pxInt16* size) {
  // Size indices run from 0 to 16 at most, which is where 17 comes from.
  uint32x4_t v[17];
  for (int i = 0; i < nsizes; ++i) v[i] = StarValue4(p, off, i);
  uint32x4_t best = Response4(v[pat[0][1]], v[pat[0][0]], iw[0], ow[0]);
  uint32x4_t bm = Mag4(best);
  uint32x4_t bs = vdupq_n_u32(static_cast<pxUInt32>(static_cast<pxInt32>(sizes1[pat[0][0]])));
  for (int k = 1; k < npat; ++k) {
    const uint32x4_t r = Response4(v[pat[k][1]], v[pat[k][0]], iw[k], ow[k]);
    const uint32x4_t m = Mag4(r);
    const uint32x4_t gt = vcgtq_u32(m, bm);
    best = vbslq_u32(gt, r, best);
    bm = vbslq_u32(gt, m, bm);
    bs = vbslq_u32(gt, vdupq_n_u32(static_cast<pxUInt32>(static_cast<pxInt32>(sizes1[pat[k][0]]))),
                   bs);
  }
  vst1q_s32(resp, vreinterpretq_s32_u32(best));
  const int32x4_t bsi = vreinterpretq_s32_u32(bs);
  size[0] = static_cast<pxInt16>(vgetq_lane_s32(bsi, 0));
  size[1] = static_cast<pxInt16>(vgetq_lane_s32(bsi, 1));
  size[2] = static_cast<pxInt16>(vgetq_lane_s32(bsi, 2));
  size[3] = static_cast<pxInt16>(vgetq_lane_s32(bsi, 3));
}

// Eight patterns of four pixels compared as floats in a tournament of pairs.
inline void Best4Float(const pxInt32* const* p, ptrdiff_t off, const pxInt16* sizes1,
                       pxInt32* resp, pxInt16* size) {
  uint32x4_t v[kFixedSizes];
  for (int i = 0; i < kFixedSizes; ++i) v[i] = StarValue4(p, off, i);
  int32x4_t r[kFixedPatterns];
  float32x4_t m[kFixedPatterns];
  int32x4_t s[kFixedPatterns];
  for (int k = 0; k < kFixedPatterns; ++k) {
    r[k] = vreinterpretq_s32_u32(Response4(v[pairs[k][1]], v[pairs[k][0]],
                                           kStarFixedInnerWeights[k], kStarFixedOuterWeights[k]));
    // A float keeps 24 significant bits, so large magnitudes that differ slightly can compare
    // equal: 16777217 rounds to 16777216. The choice of pattern may then differ from the integer
    // paths, but the stored response is still the exact integer in r.
    m[k] = vabsq_f32(vcvtq_f32_s32(r[k]));
    s[k] = vdupq_n_s32(sizes1[pairs[k][0]]);
  }
  // Step 1 plays 0-1, 2-3, 4-5 and 6-7, step 2 plays 0-2 and 4-6, step 4 plays 0-4, which leaves
  // the winner in slot 0. The strict test lets the lower slot win a tie.
  for (int step = 1; step < kFixedPatterns; step *= 2)
    for (int k = 0; k + step < kFixedPatterns; k += 2 * step) {
      const uint32x4_t gt = vcgtq_f32(m[k + step], m[k]);
      r[k] = vbslq_s32(gt, r[k + step], r[k]);
      m[k] = vbslq_f32(gt, m[k + step], m[k]);
      s[k] = vbslq_s32(gt, s[k + step], s[k]);
    }
  vst1q_s32(resp, r[0]);
  size[0] = static_cast<pxInt16>(vgetq_lane_s32(s[0], 0));
  size[1] = static_cast<pxInt16>(vgetq_lane_s32(s[0], 1));
  size[2] = static_cast<pxInt16>(vgetq_lane_s32(s[0], 2));
  size[3] = static_cast<pxInt16>(vgetq_lane_s32(s[0], 3));
}

// Copies patch_pos[c][i] into the flat table p[c * kStride + i].
void FlattenPatchPos(const pxInt32* const* const* patch_pos, int nsizes, const pxInt32** p) {
  for (int c = 0; c < 8; ++c)
    for (int i = 0; i < nsizes; ++i) p[c * kStride + i] = patch_pos[c][i];
}

// Size-12 kernels: vector groups of four (float tournament or integer masks)
// and a scalar remainder.
void Size12(pxInt32* resp_image, pxInt16* size_image, const pxInt32*** patch_pos,
            const pxInt16* sizes1, pxInt32 patch_cols, pxInt32 resp_rows, pxInt32 resp_cols,
            int groups_mode) {
  const pxInt32* p[8 * kStride];
  FlattenPatchPos(patch_pos, kFixedSizes, p);
  // There is no fit test here: the caller must supply corner pointers for which the stars of each
  // response pixel lie inside the tables.
  for (pxInt32 y = 0; y < resp_rows; ++y) {
    pxInt32 x = 0;
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * patch_cols;
    pxInt32* ro = resp_image + static_cast<ptrdiff_t>(y) * resp_cols;
    pxInt16* so = size_image + static_cast<ptrdiff_t>(y) * resp_cols;
    if (groups_mode != 0)
      for (; x + 4 <= resp_cols; x += 4) {
        if (groups_mode == 2)
          Best4Float(p, row + x, sizes1, ro + x, so + x);
        else
          Best4(p, row + x, kFixedSizes, pairs, kFixedPatterns, kStarFixedInnerWeights,
                kStarFixedOuterWeights, sizes1, ro + x, so + x);
      }
    // Takes the columns left over from the groups of four, or the entire row in mode 0. With 10
    // columns the vector loop handles 8 and this one 2.
    for (; x < resp_cols; ++x) {
      pxUInt32 v[kFixedSizes];
      for (int i = 0; i < kFixedSizes; ++i) v[i] = StarValue(p, row + x, i);
      BestScalar(v, pairs, kFixedPatterns, kStarFixedInnerWeights, kStarFixedOuterWeights, sizes1,
                 ro + x, so + x);
    }
  }
}

// Threaded kernels: rows start_row .. end_row - 1; pixels outside the fitting
// window get 0. vector4 takes four columns per step.
void* RespRows(RespThreadParam* tp, bool vector4) {
  const int n = tp->star_idx_num;
  const pxInt32* p[8 * kStride];
  FlattenPatchPos(tp->patch_pos, n, p);
  pxInt32 pat[12][2];
  // Copies the twelve real rows of pairs and leaves the {-1, -1} terminator out.
  std::memcpy(pat, pairs, sizeof(pat));
  for (pxInt32 y = tp->start_row; y < tp->end_row; ++y) {
    pxInt32* ro = tp->resp_image + static_cast<ptrdiff_t>(y) * tp->resp_cols;
    pxInt16* so = tp->size_image + static_cast<ptrdiff_t>(y) * tp->resp_cols;
    const bool row_fits = y >= tp->fit_top && y < tp->fit_bottom && tp->pattern_num > 0;
    // A row that does not fit, or a run without patterns, gets an empty range at resp_cols. The
    // clearing loop then zeroes the full row and neither computing loop starts.
    const pxInt32 x0 = row_fits ? tp->fit_left : tp->resp_cols;
    const pxInt32 x1 = row_fits ? tp->fit_right : tp->resp_cols;
    for (pxInt32 x = 0; x < tp->resp_cols; ++x)
      if (x < x0 || x >= x1) {
        ro[x] = 0;
        so[x] = 0;
      }
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * tp->patch_cols;
    pxInt32 x = x0;
    if (vector4)
      for (; x + 4 <= x1; x += 4)
        Best4(p, row + x, n, pat, tp->pattern_num, tp->iw, tp->ow, tp->sizes1, ro + x, so + x);
    // Runs from wherever the vector loop stopped, so it covers the remainder there and the full
    // range when vector4 is false.
    for (; x < x1; ++x) {
      pxUInt32 v[17];
      for (int i = 0; i < n; ++i) v[i] = StarValue(p, row + x, i);
      BestScalar(v, pat, tp->pattern_num, tp->iw, tp->ow, tp->sizes1, ro + x, so + x);
    }
  }
  return nullptr;
}

// Columns [*lo, *hi) of a map starting at image column first whose
// stars (lo_margin left, hi_margin right) lie inside an image of extent w.
void FitRange(pxInt32 first, pxInt32 count, pxInt32 w, pxInt32 lo_margin, pxInt32 hi_margin,
              pxInt32* lo, pxInt32* hi) {
  // With first = 10, count = 60, w = 100 and margins of 48, a = 38 and b = 42: map columns 38 to
  // 41 are image columns 48 to 51, and 51 + 48 = 99 is the last image column. The 64-bit type
  // keeps the subtractions from overflowing.
  pxInt64 a = static_cast<pxInt64>(lo_margin) - first;
  pxInt64 b = static_cast<pxInt64>(w) - 1 - hi_margin - first + 1;
  if (a < 0) a = 0;
  if (b > count) b = count;
  // An image too small for the star gives an empty range rather than a reversed one.
  if (b < a) b = a;
  *lo = static_cast<pxInt32>(a);
  *hi = static_cast<pxInt32>(b);
}

}  // namespace

pxInt32 px_star_half_diag(pxInt32 i) { return sizes0[i] + sizes0[i] / 2; }

pxInt32 px_star_area(pxInt32 i) {
  // Index 0 has s = 1 and t = 1, giving 9 + 1 + 4 = 14; index 1 has s = 2 and t = 3, giving 25 + 9
  // + 16 = 50. The overlap of the two squares is counted twice, just as in the star value.
  const pxInt32 s = sizes0[i], t = px_star_half_diag(i);
  return (2 * s + 1) * (2 * s + 1) + t * t + (t + 1) * (t + 1);
}

pxInt32 px_star_index(pxInt32 star_max_size) {
  // Picks the first size not below the request, so 10 gives index 6 (size 11). Requests above 90
  // end at index 16, size 128, which also keeps the -1 terminator out of reach.
  for (pxInt32 i = 0; i < 16; ++i)
    if (star_max_size <= sizes0[i]) return i;
  return 16;
}

pxInt32 px_star_pattern_num(pxInt32 n) {
  // Counts the prefix of pairs whose larger index is below n; the smaller index then fits too. For
  // n = 12 this gives 8. The limit of 12 matters because the terminator's -1 would also pass the
  // comparison.
  pxInt32 k = 0;
  while (k < 12 && pairs[k][0] < n) ++k;
  return k;
}

void px_star_runtime_weights(pxInt32 pattern_num, pxInt32* iw, pxInt32* ow) {
  for (pxInt32 k = 0; k < pattern_num; ++k) {
    // 64 bits are needed for inner * outer below: the last pattern has 35266 * 104896, about
    // 3.7e9, beyond a signed 32-bit value.
    const pxInt64 inner = px_star_area(pairs[k][1]);
    const pxInt64 total = px_star_area(pairs[k][0]);
    const pxInt64 outer = total - inner;
    ow[k] = static_cast<pxInt32>(8388608.0f / static_cast<float>(outer));
    // The weights make a response equal to (inner mean - ring mean) * 2^23. Truncation leaves a
    // small residue on flat areas: pattern 0 gets 832203 and 233016, so each grey level
    // contributes 14 * 832203 - 50 * 233016 = 42.
    iw[k] = static_cast<pxInt32>((static_cast<float>(total) * 8388608.0f) /
                                 static_cast<float>(inner * outer));
  }
}

pxInt32 px_star_threshold(const pxInt32* hist, pxInt32 shift, pxInt32 budget) {
  pxInt64 total = 0;
  // Adds counters from the strongest bin down and returns the lower edge of the bin above the one
  // that exceeds the budget. With budget 50000, 49000 entries in bins 10 and up and 2000 in bin 9,
  // the result is 10 << shift. If the budget is never exceeded the result is 0.
  for (pxInt32 j = 255; j >= 0; --j) {
    total += hist[j];
    if (total > budget) return (j + 1) << shift;
  }
  return 0;
}

void kwcomputeIntegralImages(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                             pxInt32* matT, pxInt32* _FT) {
  px_integral_tables(matI, rows, cols, matS, matT, _FT, true);
}

void kwcomputeIntegralImages_o1(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                pxInt32* matT, pxInt32* _FT) {
  px_integral_tables(matI, rows, cols, matS, matT, _FT, true);
}

void kwcomputeIntegralImages_o2(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                pxInt32* matT, pxInt32* _FT) {
  px_integral_tables(matI, rows, cols, matS, matT, _FT, true);
}

void kwComputeIntegralImages_for_roi(const pxUInt8* matI, pxInt32 rows, pxInt32 cols,
                                     const ZRECT* roi, pxInt32* matS, pxInt32* matT,
                                     pxInt32* matFT) {
  // A missing, empty or out-of-bounds roi returns here with the output tables untouched; a failed
  // allocation below also leaves them as they were.
  if (roi == nullptr || roi->rows <= 0 || roi->cols <= 0 || roi->left < 0 || roi->top < 0 ||
      roi->left + roi->cols > cols || roi->top + roi->rows > rows)
    return;
  const pxInt32 r = roi->rows, c = roi->cols;
  const size_t padded = static_cast<size_t>(r + 1) * static_cast<size_t>(c + 1);
  // The roi is packed into its own image first, so the sums start at its top left corner and take
  // in no pixels from outside it.
  pxUInt8* sub = new (std::nothrow) pxUInt8[static_cast<size_t>(r) * c];
  pxInt32* tab = new (std::nothrow) pxInt32[padded * 3];
  if (sub != nullptr && tab != nullptr) {
    for (pxInt32 y = 0; y < r; ++y)
      std::memcpy(sub + static_cast<size_t>(y) * c,
                  matI + static_cast<size_t>(roi->top + y) * cols + roi->left, static_cast<size_t>(c));
    px_integral_tables(sub, r, c, tab, tab + padded, tab + 2 * padded, true);
    pxInt32* out[3] = {matS, matT, matFT};
    // Drops the padding row and column, so each output is a packed r by c table. This is the
    // unpadded layout with a step equal to the column count.
    for (int k = 0; k < 3; ++k)
      for (pxInt32 y = 0; y < r; ++y)
        std::memcpy(out[k] + static_cast<size_t>(y) * c,
                    tab + k * padded + static_cast<size_t>(y + 1) * (c + 1) + 1,
                    static_cast<size_t>(c) * sizeof(pxInt32));
  }
  delete[] sub;
  delete[] tab;
}

pxInt32 kwStarDetectorComputeResponses_INT_o1_neon(const pxInt32* sum, const pxInt32* tilted,
                                                   const pxInt32* flatTilted,
                                                   const ZRECT* integral_rect,
                                                   const ZRECT* responses_rect,
                                                   const ZRECT* point_rect, pxInt32* responses,
                                                   pxInt16* sizes, pxInt32* hist_responses) {
  const clock_t t0 = clock();
  const pxInt32 step = integral_rect->cols;
  const pxInt32 rc = responses_rect->cols, rr = responses_rect->rows;
  const pxInt32 ox = responses_rect->left - integral_rect->left;
  const pxInt32 oy = responses_rect->top - integral_rect->top;
  // Unpadded corners: one entry less in both directions than the padded ones;
  // the stars of size index 11 need 49 pixels above and left, 48 below and
  // right.
  const pxInt32 tmax = px_star_half_diag(kFixedSizes - 1);
  pxInt32 fx0, fx1, fy0, fy1;
  // The count includes three extra columns so that a last group reaching past rc can still use the
  // vector path when the stars fit there.
  FitRange(ox, rc + 3, integral_rect->cols, tmax + 1, tmax, &fx0, &fx1);
  FitRange(oy, rr, integral_rect->rows, tmax + 1, tmax, &fy0, &fy1);
  ptrdiff_t delta[8 * kStride];
  for (int c = 0; c < 8; ++c)
    for (int i = 0; i < kFixedSizes; ++i) {
      pxInt32 dy, dx;
      CornerDelta(i, c, &dy, &dx);
      // Dropping the padding row and column moves each table entry back by one in both directions,
      // hence the -1 on dy and dx.
      delta[c * kStride + i] = static_cast<ptrdiff_t>(dy - 1) * step + (dx - 1);
    }
  const pxInt32* base[3] = {sum, tilted, flatTilted};
  // Table for each corner: the square's four come from sum, the top and bottom of the tilted
  // square from tilted, its left and right from flatTilted.
  static const int kImage[8] = {0, 0, 0, 0, 1, 2, 2, 1};
  if (rr > 0 && rc > 0) {
    // Rounded up, so a row writes 4 * groups entries: with rc = 10 that is 12, two past its end.
    // After the last row nothing overwrites them, so responses and sizes need room for up to three
    // entries beyond rr * rc.
    const pxInt32 groups = (rc + 3) / 4;
    pxInt32* ro = responses;
    pxInt16* so = sizes;
    for (pxInt32 y = 0; y < rr; ++y) {
      const bool row_fits = y >= fy0 && y < fy1;
      const ptrdiff_t pix_row = static_cast<ptrdiff_t>(oy + y) * step + ox;
      for (pxInt32 g = 0; g < groups; ++g) {
        const pxInt32 x = 4 * g;
        if (row_fits && x >= fx0 && x + 4 <= fx1) {
          // The corner pointers are built only after the fit test, so each one points into its
          // table.
          const pxInt32* p[8 * kStride];
          for (int c = 0; c < 8; ++c)
            for (int i = 0; i < kFixedSizes; ++i)
              p[c * kStride + i] = base[kImage[c]] + pix_row + x + delta[c * kStride + i];
          Best4(p, 0, kFixedSizes, pairs, kFixedPatterns, kStarFixedInnerWeights,
                kStarFixedOuterWeights, kStarFixedSizes, ro, so);
        } else {
          // Groups that straddle the edge of the fitting range are done pixel by pixel: pixels
          // outside get 0, the rest the scalar result, which equals the vector one.
          for (int l = 0; l < 4; ++l) {
            if (!row_fits || x + l < fx0 || x + l >= fx1) {
              ro[l] = 0;
              so[l] = 0;
              continue;
            }
            pxUInt32 v[kFixedSizes];
            for (int i = 0; i < kFixedSizes; ++i) {
              const auto u = [&](int c) {
                return static_cast<pxUInt32>(
                    base[kImage[c]][pix_row + x + l + delta[c * kStride + i]]);
              };
              v[i] = u(0) - u(1) - u(2) + u(3) + u(4) - u(5) - u(6) + u(7);
            }
            BestScalar(v, pairs, kFixedPatterns, kStarFixedInnerWeights, kStarFixedOuterWeights,
                       kStarFixedSizes, ro + l, so + l);
          }
        }
        ro += 4;
        so += 4;
      }
      // The last group's overhang lands in the next row, which overwrites it.
      ro -= 4 * groups - rc;
      // Both pointers step back by the same overhang, or responses and sizes would drift apart
      // from the second row on.
      so -= 4 * groups - rc;
    }
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:responses = %d\n", Ticks(t0, clock()));
  std::memset(hist_responses, 0, 256 * sizeof(pxInt32));
  // Histogram over point_rect, clipped to the response map; magnitudes of
  // 2^30 and more go to the last counter.
  const pxInt32 hx0 = point_rect->left > responses_rect->left ? point_rect->left : responses_rect->left;
  // The right and bottom edges are inclusive, hence <= in the loops. When the two rectangles do
  // not overlap nothing is counted and the threshold becomes 0.
  const pxInt32 hx1 =
      point_rect->right < responses_rect->right ? point_rect->right : responses_rect->right;
  const pxInt32 hy0 = point_rect->top > responses_rect->top ? point_rect->top : responses_rect->top;
  const pxInt32 hy1 =
      point_rect->bottom < responses_rect->bottom ? point_rect->bottom : responses_rect->bottom;
  for (pxInt32 y = hy0; y <= hy1; ++y)
    for (pxInt32 x = hx0; x <= hx1; ++x) {
      const pxUInt32 m =
          Mag(responses[static_cast<ptrdiff_t>(y - responses_rect->top) * rc +
                        (x - responses_rect->left)]);
      // With 2^23 per grey level, a shift of 22 makes each bin half a grey level wide. The same
      // shift must go to px_star_threshold.
      const pxUInt32 bin = m >> 22;
      ++hist_responses[bin > 255 ? 255 : bin];
    }
  return px_star_threshold(hist_responses, 22, 50000);
}

void* calc_resp_custom(void* thread_param) {
  return RespRows(static_cast<RespThreadParam*>(thread_param), false);
}

// Gives the same maps as calc_resp_custom, since both use the integer arithmetic and the strict
// tie test; only the step width differs.
void* calc_resp_pattern4(void* thread_param) {
  return RespRows(static_cast<RespThreadParam*>(thread_param), true);
}

void calc_resp_size12_pattern8(pxInt32* resp_image, pxInt16* size_image,
                               const pxInt32*** patch_pos, const pxInt16* sizes1,
                               pxInt32 patch_cols, pxInt32 resp_rows, pxInt32 resp_cols) {
  Size12(resp_image, size_image, patch_pos, sizes1, patch_cols, resp_rows, resp_cols, 0);
}

void calc_resp_size12_pattern8_o1(pxInt32* resp_image, pxInt16* size_image,
                                  const pxInt32*** patch_pos, const pxInt16* sizes1,
                                  pxInt32 patch_cols, pxInt32 resp_rows, pxInt32 resp_cols) {
  Size12(resp_image, size_image, patch_pos, sizes1, patch_cols, resp_rows, resp_cols, 1);
}

// The float tournament can choose another pattern than the other two variants when magnitudes are
// nearly equal.
void calc_resp_size12_pattern8_o2(pxInt32* resp_image, pxInt16* size_image,
                                  const pxInt32*** patch_pos, const pxInt16* sizes1,
                                  pxInt32 patch_cols, pxInt32 resp_rows, pxInt32 resp_cols) {
  Size12(resp_image, size_image, patch_pos, sizes1, patch_cols, resp_rows, resp_cols, 2);
}

pxInt32 kwStarDetectorComputeResponses_INT_o4(pxInt32* responses, pxInt16* sizes,
                                              const pxInt32* sum, const pxInt32* tilted,
                                              const pxInt32* flatTilted,
                                              const pxUInt8* gray_down_sample,
                                              const ZRECT* integral_rect,
                                              const ZRECT* responses_rect,
                                              const ZRECT* point_rect, pxInt32 star_max_size,
                                              pxInt32* hist_responses, ZMemInfo buf) {
  (void)gray_down_sample;
  (void)point_rect;
  const clock_t t0 = clock();
  const pxInt32 star_idx = px_star_index(star_max_size);
  // n counts sizes, one more than the highest index. A star_max_size of 1 or less leaves n = 1 and
  // no patterns, and the workers then fill the maps with zeros.
  const pxInt32 n = star_idx + 1;
  const pxInt32 pattern_num = px_star_pattern_num(n);
  pxInt16 sizes1[17];
  for (pxInt32 i = 0; i < n; ++i) sizes1[i] = sizes0[i];
  sizes1[0] = static_cast<pxInt16>(-sizes1[0]);
  if (n > 1) sizes1[1] = static_cast<pxInt16>(-sizes1[1]);
  // The guard keeps index 1 from being negated twice, which would lose its mark, when star_idx is
  // 1.
  if (star_idx > 1) sizes1[star_idx] = static_cast<pxInt16>(-sizes1[star_idx]);
  // These tables are padded, one column wider than the image, unlike the ones the fixed-weight
  // pass reads.
  const pxInt32 step = integral_rect->cols + 1;
  const pxInt32 rr = responses_rect->rows, rc = responses_rect->cols;
  const pxInt64 area = static_cast<pxInt64>(rr > 0 ? rr : 0) * (rc > 0 ? rc : 0);
  pxInt32*** patch_pos = CarveArray<pxInt32**>(&buf, 8);
  bool ok = patch_pos != nullptr;
  // ok ends this loop at the first failed allocation and also skips the filling below, so no
  // missing row is written through.
  for (int c = 0; ok && c < 8; ++c) {
    patch_pos[c] = CarveArray<pxInt32*>(&buf, static_cast<uint64_t>(n));
    ok = patch_pos[c] != nullptr;
  }
  pxInt32 ow[12], iw[12];
  px_star_runtime_weights(pattern_num, iw, ow);
  const pxInt32* base[3] = {sum, tilted, flatTilted};
  static const int kImage[8] = {0, 0, 0, 0, 1, 2, 2, 1};
  if (ok)
    for (int c = 0; c < 8; ++c)
      for (pxInt32 i = 0; i < n; ++i) {
        pxInt32 dy, dx;
        CornerDelta(i, c, &dy, &dx);
        // Only the extents of integral_rect are used in this pass. The response position is taken
        // directly as a table position, so the tables must start at row and column 0 of the same
        // coordinates.
        const ptrdiff_t at = static_cast<ptrdiff_t>(responses_rect->top + dy) * step +
                             (responses_rect->left + dx);
        // Pointer formed through an integer offset: the first pixel's corner
        // may lie outside the images when that pixel does not fit.
        patch_pos[c][i] = const_cast<pxInt32*>(reinterpret_cast<const pxInt32*>(
            reinterpret_cast<uintptr_t>(base[kImage[c]]) + static_cast<uintptr_t>(at * 4)));
      }
  const clock_t t1 = clock();
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:homography flow:key:4-1 init  = %d\n",
                      Ticks(t0, t1));
  const clock_t t2 = clock();
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:homography flow:key:4-2 patch = %d\n",
                      Ticks(t2, clock()));
  RespThreadParam* tp = ok ? CarveArray<RespThreadParam>(&buf, kWorkers) : nullptr;
  pthread_t* ids = tp != nullptr ? CarveArray<pthread_t>(&buf, kWorkers) : nullptr;
  const clock_t t3 = clock();
  if (ids == nullptr) {
    // Without its scratch the pass leaves a map that yields no key point.
    if (area > 0) {
      std::memset(responses, 0, static_cast<size_t>(area) * sizeof(pxInt32));
      std::memset(sizes, 0, static_cast<size_t>(area) * sizeof(pxInt16));
    }
    std::memset(hist_responses, 0, 256 * sizeof(pxInt32));
    return 0;
  }
  if (area > 0) {
    const pxInt32 t = px_star_half_diag(star_idx);
    pxInt32 fx0, fx1, fy0, fy1;
    // The margin is t on both sides, without the extra one of the unpadded pass, because the
    // padding supplies the entry before the first pixel.
    FitRange(responses_rect->left, rc, integral_rect->cols, t, t, &fx0, &fx1);
    FitRange(responses_rect->top, rr, integral_rect->rows, t, t, &fy0, &fy1);
    // The first worker takes the remainder: 100 rows give one = 12 and first = 16, so worker 0 has
    // rows 0 to 15 and worker 7 rows 88 to 99. With fewer than 8 rows worker 0 does them all and
    // the others get empty ranges.
    const pxInt32 one = rr / kWorkers, first = rr - (kWorkers - 1) * one;
    for (int j = 0; j < kWorkers; ++j) {
      RespThreadParam& p = tp[j];
      std::memset(&p, 0, sizeof(p));
      p.resp_image = responses;
      p.size_image = sizes;
      p.patch_pos = patch_pos;
      p.sizes1 = sizes1;
      p.patch_cols = step;
      p.start_row = j == 0 ? 0 : first + (j - 1) * one;
      p.end_row = j == 0 ? first : first + j * one;
      p.resp_rows = rr;
      p.resp_cols = rc;
      p.ow = ow;
      p.iw = iw;
      p.star_idx_num = n;
      p.pattern_num = pattern_num;
      p.fit_top = fy0;
      p.fit_bottom = fy1;
      p.fit_left = fx0;
      p.fit_right = fx1;
    }
    // Four patterns, which means a star_max_size from 7 to 11, take the vector kernel. The
    // parameters point to arrays on this stack and the histogram reads the finished map, so the
    // workers must be done before this call returns.
    px_run_workers(pattern_num == 4 ? calc_resp_pattern4 : calc_resp_custom, tp,
                   sizeof(RespThreadParam), ids, kWorkers);
  }
  const clock_t t4 = clock();
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:homography flow:key:4-3 resp  = %d\n",
                      Ticks(t3, t4));
  std::memset(hist_responses, 0, 256 * sizeof(pxInt32));
  for (pxInt64 k = 0; k < area; ++k) {
    // A shift of 23 makes each bin one full grey level of contrast. Border pixels that were set to
    // 0 are counted too, in bin 0.
    const pxUInt32 bin = Mag(responses[k]) >> 23;
    ++hist_responses[bin > 255 ? 255 : bin];
  }
  // Larger stars allow a larger share of the map above the threshold. A map of 640 by 480 with
  // star_max_size 16 gives 307200 * 0.2 = 61440 pixels.
  const float ratio = star_max_size <= 8 ? 0.15f : (star_max_size < 32 ? 0.2f : 0.3f);
  const pxInt32 budget = static_cast<pxInt32>(static_cast<float>(area) * ratio);
  const pxInt32 thr = px_star_threshold(hist_responses, 23, budget);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:homography flow:key:4-4 hist  = %d\n",
                      Ticks(t4, clock()));
  return thr;
}
