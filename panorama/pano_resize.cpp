/*
 * Resamples 8-bit planes and interleaved chroma planes with fixed-point weights in units of
 * 1/2048, so a blend in both directions carries 22 fraction bits that the final shifts remove. One
 * group of functions works block by block on 2x2 destination pixels and calls small samplers that
 * read the source directly. The other group first fills tables of source offsets and weights, then
 * runs a horizontal pass into row buffers and a vertical pass into destination bytes. Tables and
 * row buffers come from an arena handle passed by value, so the caller's own position stays where
 * it was. The table-driven functions finish the carving that can fail before they write a
 * destination pixel.
 */
#include "panorama/pano_resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "panorama/pano_arena.h"
#include "panorama/pano_math.h"
#include "platform/neon/neon.h"

namespace {

inline pxInt16 Sat16(int v) {
  return static_cast<pxInt16>(std::min(std::max(v, -32768), 32767));
}

inline pxUInt8 SatU8(int v) { return static_cast<pxUInt8>(std::min(std::max(v, 0), 255)); }

inline int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Carves n elements; false when the request does not fit 32 bits or the arena.
template <typename T>
bool Carve(ZMemInfo* buf, uint64_t n, T** out) {
  // The product is formed in 64 bits and checked before narrowing; otherwise 2^30 four-byte
  // elements would wrap to a request of 0 bytes.
  const uint64_t bytes = n * sizeof(T);
  if (bytes > UINT32_MAX) return false;
  *out = static_cast<T*>(AssignMemSpace(buf, static_cast<pxUInt32>(bytes), 64));
  return *out != nullptr;
}

// Runs (or, dry, only carves the scratch of) one row range. Carving is the
// same in both modes, so a dry pass over every range proves that the real
// pass cannot run out of arena and nothing is written half-way.
// Row kernels of one resize: the plain 32-bit forms, their NEON twins, or the
// 16-bit-lane form (see LaneWeights) when the weights allow it.
enum class Kernels { kPlain, kNeon, kLanes };

// Weights of the 16-bit-lane form, split so that no 16-bit lane overflows.
// Lane order: columns are grouped in blocks of 16 with the even columns first
// and the odd ones after, so that the two halves of a block's results
// interleave into its 16 output bytes; the columns after the last whole
// block keep their order. For a horizontal pair
// w = 128 wh + wl (wl < 128): D = 128 (wh0 s0 + wh1 s1) + (wl0 s0 + wl1 s1),
// both sums fit 16 bits, and the vertical pass only needs
// D >> 4 = 8 (wh0 s0 + wh1 s1) + ((wl0 s0 + wl1 s1) >> 4), at most 32767 when
// w0 + w1 <= 2056.
struct LaneWeights {
  // Each weight is split as w >> 7 and w & 127, both stored at the column's lane position. A
  // weight of 1500 becomes 11 and 92, since 11 * 128 + 92 = 1500. These arrays are filled only
  // when the lane kernels are chosen.
  pxUInt16* wh0;
  pxUInt16* wl0;
  pxUInt16* wh1;
  pxUInt16* wl1;
};

// Maps a destination column to its slot in lane order, where blocks is the column count rounded
// down to a multiple of 16. Column 20 (k = 4) goes to 16 + 2 = 18 and column 21 (k = 5) to 16 + 8
// + 2 = 26. Weights and gathered samples must both use this mapping, or a sample meets another
// column's weight.
inline int LanePos(int dx, int blocks) {
  if (dx >= blocks) return dx;
  const int base = dx & ~15, k = dx & 15;
  return base + (k & 1) * 8 + (k >> 1);
}

// An offset of 0 for the second sample repeats the first, which is how the last source column
// stands in for its missing right neighbour.
inline pxUInt16 Pair(const pxUInt8* q, int second) {
  return static_cast<pxUInt16>(q[0] | (q[second] << 8));
}

// Gathers the two samples of every destination column of source row S as a
// 16-bit pair (first in the low byte), in lane order. Columns before
// `clamped` have their second sample inside the row.
void GatherPairs(const pxUInt8* S, const pxInt32* xofs, int scols, int clamped, int n,
                 pxUInt16* pairs) {
  const int blocks = n & ~15;
  // Only whole blocks whose columns all have a right neighbour take the short loop. With n = 40
  // and clamped = 30, fast is 16 and columns 16 to 39 go through the checked loop below.
  const int fast = std::min(blocks, clamped & ~15);
  for (int x = 0; x < fast; x += 16) {
    const pxInt32* o = xofs + x;
    pxUInt16* p = pairs + x;
    // The loop writes lane order directly: even columns to slots 0 to 7, odd columns to slots 8 to
    // 15.
    for (int k = 0; k < 8; ++k) {
      p[k] = Pair(S + o[2 * k], 1);
      p[8 + k] = Pair(S + o[2 * k + 1], 1);
    }
  }
  for (int dx = fast; dx < n; ++dx) {
    const int x = xofs[dx];
    // The slot is computed from blocks, not fast, because columns between the two still belong to
    // whole blocks and need lane order.
    pairs[LanePos(dx, blocks)] = Pair(S + x, x + 1 < scols ? 1 : 0);
  }
}

// Horizontal pass of gathered pairs into E = D >> 4 (16-bit, lane order).
void HorizontalLanes(const pxUInt16* pairs, const LaneWeights& w, pxUInt16* E, int n) {
  const int blocks = n & ~15;
  const uint16x8_t low = vdupq_n_u16(0xFF);
  // Eight lanes are half a block. The split into halves needs no care here, since pairs, weights
  // and E share the same order.
  for (int x = 0; x < n - 7 && x < blocks; x += 8) {
    const uint16x8_t g = vld1q_u16(pairs + x);
    const uint16x8_t a = vandq_u16(g, low), b = vshrq_n_u16(g, 8);
    const uint16x8_t hi = vmlaq_u16(vmulq_u16(a, vld1q_u16(w.wh0 + x)), b, vld1q_u16(w.wh1 + x));
    const uint16x8_t lo = vmlaq_u16(vmulq_u16(a, vld1q_u16(w.wl0 + x)), b, vld1q_u16(w.wl1 + x));
    // Shifting hi left by 3 equals 128 / 16 with no remainder, so only lo loses bits and the sum
    // is exactly D >> 4. Samples 100 and 200 with weights 1500 and 548 give hi = 1900 and lo =
    // 16400, so 15200 + 1025 = 16225, which is 259600 >> 4.
    vst1q_u16(E + x, vaddq_u16(vshlq_n_u16(hi, 3), vshrq_n_u16(lo, 4)));
  }
  // Columns after the last whole block use the same split weights in plain integers, so they match
  // the vector lanes bit for bit.
  for (int x = blocks; x < n; ++x) {
    const int a = pairs[x] & 0xFF, b = pairs[x] >> 8;
    E[x] = static_cast<pxUInt16>(((w.wh0[x] * a + w.wh1[x] * b) << 3) +
                                 ((w.wl0[x] * a + w.wl1[x] * b) >> 4));
  }
}

// (E b) >> 16 for E < 32768 and 0 <= b <= 2048 in 16-bit lanes: with
// E = 256 Eh + El and b = 256 bh + bl, (E b) >> 16 =
// Eh bh + ((Eh bl + El bh + ((El bl) >> 8)) >> 8), every term within 16 bits.
inline uint16x8_t MulHigh(uint16x8_t e, uint16x8_t bh, uint16x8_t bl, uint16x8_t low) {
  const uint16x8_t eh = vshrq_n_u16(e, 8), el = vandq_u16(e, low);
  // For e = 16225 and b = 1500 the parts are 63, 97 and 5, 220. The middle sum is 63 * 220 + 97 *
  // 5 + (21340 >> 8) = 14428, whose high part is 56, and 63 * 5 + 56 = 371 equals (16225 * 1500)
  // >> 16.
  uint16x8_t m = vmlaq_u16(vmulq_u16(eh, bl), el, bh);
  m = vaddq_u16(m, vshrq_n_u16(vmulq_u16(el, bl), 8));
  return vaddq_u16(vmulq_u16(eh, bh), vshrq_n_u16(m, 8));
}

// Vertical pass of two E rows (lane order) into destination bytes.
void VerticalLanes(const pxUInt16* E0, const pxUInt16* E1, int b0, int b1, pxUInt8* dst, int n) {
  // Must be the same block limit as in the horizontal pass, because it decides which part of E is
  // in lane order and which is in column order.
  const int blocks = n & ~15;
  const uint16x8_t low = vdupq_n_u16(0xFF), two = vdupq_n_u16(2), top = vdupq_n_u16(255);
  const uint16x8_t bh0 = vdupq_n_u16(static_cast<uint16_t>(b0 >> 8));
  const uint16x8_t bl0 = vdupq_n_u16(static_cast<uint16_t>(b0 & 255));
  const uint16x8_t bh1 = vdupq_n_u16(static_cast<uint16_t>(b1 >> 8));
  const uint16x8_t bl1 = vdupq_n_u16(static_cast<uint16_t>(b1 & 255));
  for (int x = 0; x < blocks; x += 16) {
    uint16x8_t r[2];
    // Pass p = 0 handles the eight even columns of the block and p = 1 the eight odd ones.
    for (int p = 0; p < 2; ++p) {
      const int o = x + 8 * p;
      const uint16x8_t t0 = MulHigh(vld1q_u16(E0 + o), bh0, bl0, low);
      const uint16x8_t t1 = MulHigh(vld1q_u16(E1 + o), bh1, bl1, low);
      // Adding 2 before the shift by 2 rounds to nearest. The cap at 255 is needed before merging:
      // a larger even result would spill into the odd column's byte.
      r[p] = vminq_u16(vshrq_n_u16(vaddq_u16(vaddq_u16(t0, t1), two), 2), top);
    }
    // Even columns in the low bytes, odd ones in the high bytes.
    vst1q_u8(dst + x, vreinterpretq_u8_u16(vorrq_u16(r[0], vshlq_n_u16(r[1], 8))));
  }
  for (int x = blocks; x < n; ++x)
    dst[x] = SatU8((((E0[x] * b0) >> 16) + ((E1[x] * b1) >> 16) + 2) >> 2);
}

// Produces destination rows range_start to range_end - 1, filtering a source row only when neither
// buffer already holds it. Returns false when a carve fails. The real pass must follow a
// successful dry pass with the same kernels, since the carve sizes depend on them.
bool RunRange(const pxResizeGenericInvokerS& inv, bool dry, Kernels kernels,
              const LaneWeights* lanes) {
  if (inv.range_start >= inv.range_end) return true;
  // The arena is a local copy, so the dry pass leaves inv.buf unchanged and the real pass carves
  // from the same start.
  ZMemInfo b = inv.buf;
  const int scols = inv.px_src.roi.cols;
  const int srows = inv.px_src.roi.rows;
  const int dcols = inv.px_dst.roi.cols;
  const uint64_t rowlen = (static_cast<uint64_t>(dcols) + 15) & ~uint64_t{15};
  pxInt32* rows[2];
  if (!Carve(&b, rowlen, &rows[0]) || !Carve(&b, rowlen, &rows[1])) return false;
  // The value -1 matches no clamped row index, so the first output row always filters its sources.
  int held[2] = {-1, -1};  // source row whose horizontal result each buffer holds
  // Counts the leading columns whose right neighbour exists; from there on the gathering loops
  // check each column against the row's end.
  int clamped = 0;
  while (clamped < dcols && inv.xofs[clamped] + 1 < scols) ++clamped;
  for (int dy = inv.range_start; dy < inv.range_end; ++dy) {
    // Row offsets may lie outside the source when enlarging. Going from 4 rows to 8, output row 0
    // has offset -1 and needs rows 0 and 0, and row 7 has offset 3 and needs rows 3 and 3.
    const int need[2] = {Clamp(inv.yofs[dy], 0, srows - 1), Clamp(inv.yofs[dy] + 1, 0, srows - 1)};
    // Reuse a row filtered for the previous output row.
    if (held[0] != need[0] && held[1] == need[0]) {
      // Moving down by one source row turns the former lower row into the upper one. Swapping
      // pointers together with held keeps the record true without copying, and the fresh flags
      // below must be taken after it.
      std::swap(rows[0], rows[1]);
      std::swap(held[0], held[1]);
    }
    const bool fresh0 = held[0] != need[0];
    const bool fresh1 = held[1] != need[1];
    if (fresh0 || fresh1) {
      // Gathered samples: for the lane kernels one array of (first, second)
      // byte pairs per source row, in lane order; otherwise two byte arrays.
      pxUInt8* g[4];
      // Carving sits inside the row loop and b is not rewound, so each output row with a fresh
      // source row makes new requests. The dry pass therefore has to walk the rows in the same way
      // instead of carving once.
      if (kernels == Kernels::kLanes) {
        for (int k = 0; k < 2; ++k)
          if (!Carve(&b, 2 * static_cast<uint64_t>(dcols), &g[2 * k])) return false;
      } else {
        for (int k = 0; k < 4; ++k)
          if (!Carve(&b, static_cast<uint64_t>(dcols), &g[k])) return false;
      }
      if (!dry) {
        for (int k = 0; k < 2; ++k) {
          if (!(k == 0 ? fresh0 : fresh1)) continue;
          // Both inputs are the same source row, and rows[0] is already valid here because k = 0
          // is handled first. The copy takes full 32-bit elements, which also covers the 16-bit
          // values of the lane form.
          if (k == 1 && need[1] == need[0]) {
            std::memcpy(rows[1], rows[0], sizeof(pxInt32) * dcols);
            continue;
          }
          const pxUInt8* S = inv.px_src.data + static_cast<ptrdiff_t>(need[k]) * inv.px_src.step;
          if (kernels == Kernels::kLanes) {
            auto* pairs = reinterpret_cast<pxUInt16*>(g[2 * k]);
            GatherPairs(S, inv.xofs, scols, clamped, dcols, pairs);
            // The lane form keeps 16-bit values in the 32-bit row buffer, so a buffer must be read
            // back by the same kernel family that filled it.
            HorizontalLanes(pairs, *lanes, reinterpret_cast<pxUInt16*>(rows[k]), dcols);
            continue;
          }
          pxUInt8* s0 = g[2 * k];
          pxUInt8* s1 = g[2 * k + 1];
          // Columns before `clamped` have their second sample inside the row.
          int dx = 0;
          for (; dx < clamped; ++dx) {
            const pxUInt8* q = S + inv.xofs[dx];
            s0[dx] = q[0];
            s1[dx] = q[1];
          }
          for (; dx < dcols; ++dx) {
            const int x = inv.xofs[dx];
            s0[dx] = S[x];
            s1[dx] = S[x + 1 < scols ? x + 1 : x];
          }
          if (kernels == Kernels::kNeon)
            px_resize_hpass_neon(s0, s1, inv.alpha, rows[k], dcols);
          else
            px_resize_hpass_c(s0, s1, inv.alpha, rows[k], dcols);
        }
      }
      // Updated in the dry pass too, although nothing was filtered, so that its reuse decisions
      // and its carves match those of the real pass.
      held[0] = need[0];
      held[1] = need[1];
    }
    if (!dry) {
      // dy counts from the region's first row, which data points at; the region's top and left are
      // not added.
      pxUInt8* D = inv.px_dst.data + static_cast<ptrdiff_t>(dy) * inv.px_dst.step;
      if (kernels == Kernels::kLanes)
        VerticalLanes(reinterpret_cast<const pxUInt16*>(rows[0]),
                      reinterpret_cast<const pxUInt16*>(rows[1]), inv.beta[2 * dy],
                      inv.beta[2 * dy + 1], D, dcols);
      else if (kernels == Kernels::kNeon)
        px_resize_vpass_neon(rows[0], rows[1], inv.beta[2 * dy], inv.beta[2 * dy + 1], D, dcols);
      else
        px_resize_vpass_c(rows[0], rows[1], inv.beta[2 * dy], inv.beta[2 * dy + 1], D, dcols);
    }
  }
  return true;
}

// A region in pixels, with its size taken from the rectangle's rows and cols fields, not from its
// right and bottom bounds.
struct Box {
  int top, left, rows, cols;
};

Box BoxOf(const ZRECT* r, const pxImageInfo* img) {
  // A null rectangle selects the whole image.
  if (r == nullptr) return Box{0, 0, img->s32Height, img->s32Width};
  return Box{r->top, r->left, r->rows, r->cols};
}

// Integer part and 11-bit fraction weight of source position f.
inline void Split(float f, int& i, int& w) {
  // After the clamp, the cast below rounds down, as it truncates a value that is not negative.
  // Position 2.75 gives i = 2 and w = 0.75 * 2048 = 1536.
  if (f < 0.0f) f = 0.0f;  // only enlarging reaches below the first sample
  i = static_cast<int>(f);
  w = kwRound_o1((f - static_cast<float>(i)) * 2048.0f);
}

// Source position of destination sample p (p + 0.5 in destination units):
// p ratio - 0.5 in one fused multiply-add.
inline void Position(float p, float ratio, int& i, int& w) { Split(std::fmaf(p, ratio, -0.5f), i, w); }

// The same position from a rounded product and a separate subtraction.
inline void PositionPlain(float p, float ratio, int& i, int& w) { Split(p * ratio - 0.5f, i, w); }

// Bilinear sample of a plane at (iy, ix) with 11-bit weights, >> 22. The next
// row and column are held inside rows x cols (reached only at equal sizes).
inline int Sample(const pxUInt8* S, int pitch, int rows, int cols, int iy, int wy, int ix, int wx) {
  // At the last row or column the sample is blended with itself, which returns its own value
  // whatever the weight.
  const int iy1 = std::min(iy + 1, rows - 1);
  const int ix1 = std::min(ix + 1, cols - 1);
  const pxUInt8* r0 = S + static_cast<ptrdiff_t>(iy) * pitch;
  const pxUInt8* r1 = S + static_cast<ptrdiff_t>(iy1) * pitch;
  // Each pair of weights adds up to 2048, so h0 and h1 are at most 2048 * 255 and the final sum is
  // below 2^30 * 255 / 256, within int. The shift by 22 drops the fraction with no rounding term.
  // Samples 100 and 200 with wx = 1536 give 358400, which stands for 175.
  const int h0 = wx * r0[ix1] + (2048 - wx) * r0[ix];
  const int h1 = wx * r1[ix1] + (2048 - wx) * r1[ix];
  return (wy * h1 + (2048 - wy) * h0) >> 22;
}

// Chroma pair of a 2x2 block whose top-left luma sample is at (iy, ix),
// interpolated between neighbouring pairs and chroma rows.
inline void ChromaPair(const pxUInt8* C, int pitch, int rows, int cols, int iy, int wy, int ix,
                       int wx, pxUInt8* out) {
  // Clearing the low bit gives the byte index where the pair begins: for luma column 5 the pair
  // starts at 4 and the next one at 6. With cols = 8, A2 stops at 6, so the last pair is blended
  // with itself.
  const int A = ix & ~1;
  const int R = iy >> 1;
  const int R1 = std::min(R + 1, std::max(rows / 2 - 1, 0));
  const int A2 = std::min(A + 2, std::max((cols - 1) & ~1, 0));
  const pxUInt8* c0 = C + static_cast<ptrdiff_t>(R) * pitch;
  const pxUInt8* c1 = C + static_cast<ptrdiff_t>(R1) * pitch;
  // The two interleaved components are blended separately, both with the luma weights of the
  // block's top-left sample.
  for (int k = 0; k < 2; ++k) {
    const int lo = wx * c0[A2 + k] + (2048 - wx) * c0[A + k];
    const int hi = wx * c1[A2 + k] + (2048 - wx) * c1[A + k];
    out[k] = static_cast<pxUInt8>((wy * hi + (2048 - wy) * lo) >> 22);
  }
}

// Scales region sr of src onto region dr of dst, computing positions for each 2x2 block as it
// goes, without any scratch. Null images and empty regions leave the destination untouched.
void RoiResize(const pxImageInfo* src, pxImageInfo* dst, const ZRECT* sr, const ZRECT* dr,
               bool chroma) {
  if (src == nullptr || dst == nullptr) return;
  const Box s = BoxOf(sr, src);
  const Box d = BoxOf(dr, dst);
  if (s.rows <= 0 || s.cols <= 0 || d.rows <= 0 || d.cols <= 0) return;
  // The ratios relate the two regions, not the whole images, and positions are relative to the
  // region's corner, so neighbours outside the source region are not sampled.
  const float ry = static_cast<float>(s.rows) / static_cast<float>(d.rows);
  const float rx = static_cast<float>(s.cols) / static_cast<float>(d.cols);
  const int sp = src->as32Pitch[0];
  const int dp = dst->as32Pitch[0];
  const pxUInt8* S = src->pau8Plane[0] + static_cast<ptrdiff_t>(s.top) * sp + s.left;
  // Stays null for a gray image, whose second plane is then not touched.
  const pxUInt8* C = nullptr;
  if (chroma)
    C = src->pau8Plane[1] + static_cast<ptrdiff_t>(s.top >> 1) * src->as32Pitch[1] + s.left;
  // Only whole 2x2 blocks are written: with an odd number of rows or columns, the last one keeps
  // its old content.
  for (int r = 0; r + 1 < d.rows; r += 2) {
    int iy[2], wy[2];
    Position(static_cast<float>(r) + 0.5f, ry, iy[0], wy[0]);
    Position(static_cast<float>(r) + 1.5f, ry, iy[1], wy[1]);
    pxUInt8* D0 = dst->pau8Plane[0] + static_cast<ptrdiff_t>(d.top + r) * dp + d.left;
    pxUInt8* D1 = D0 + dp;
    pxUInt8* DC = nullptr;
    if (chroma)
      DC = dst->pau8Plane[1] +
           static_cast<ptrdiff_t>((d.top >> 1) + (r >> 1)) * dst->as32Pitch[1] + (d.left & ~1);
    for (int c = 0; c + 1 < d.cols; c += 2) {
      int ix[2], wx[2];
      Position(static_cast<float>(c) + 0.5f, rx, ix[0], wx[0]);
      Position(static_cast<float>(c) + 1.5f, rx, ix[1], wx[1]);
      D0[c] = static_cast<pxUInt8>(Sample(S, sp, s.rows, s.cols, iy[0], wy[0], ix[0], wx[0]));
      D0[c + 1] = static_cast<pxUInt8>(Sample(S, sp, s.rows, s.cols, iy[0], wy[0], ix[1], wx[1]));
      D1[c] = static_cast<pxUInt8>(Sample(S, sp, s.rows, s.cols, iy[1], wy[1], ix[0], wx[0]));
      D1[c + 1] = static_cast<pxUInt8>(Sample(S, sp, s.rows, s.cols, iy[1], wy[1], ix[1], wx[1]));
      // One chroma pair serves the four luma pixels, taken at the position of the first of them.
      if (chroma)
        ChromaPair(C, src->as32Pitch[1], s.rows, s.cols, iy[0], wy[0], ix[0], wx[0], DC + c);
    }
  }
}

// Cubic (A = -0.75) and Lanczos-4 coefficients of a fraction x.
void CubicCoeffs(float x, float* c) {
  // The four taps lie at distances x + 1, x, 1 - x and 2 - x. The last is found as the remainder,
  // which makes the weights add up to 1. For x = 0.5 they are -0.09375, 0.59375, 0.59375 and
  // -0.09375, and x = 0 puts all the weight on c[1].
  const float A = -0.75f;
  c[0] = ((A * (x + 1) - 5 * A) * (x + 1) + 8 * A) * (x + 1) - 4 * A;
  c[1] = ((A + 2) * x - (A + 3)) * x * x + 1;
  c[2] = ((A + 2) * (1 - x) - (A + 3)) * (1 - x) * (1 - x) + 1;
  c[3] = 1.f - c[0] - c[1] - c[2];
}

// Fills eight taps, tap i lying at distance x + 3 - i, and divides by their sum so that the
// weights add up to 1.
void Lanczos4Coeffs(float x, float* c) {
  // At x = 0 the distance of tap 3 is zero and the formula would divide 0 by 0, so that tap gets
  // the whole weight directly.
  if (x < 1.1920929e-07f) {
    for (int i = 0; i < 8; ++i) c[i] = 0;
    c[3] = 1;
    return;
  }
  const double kPi = 3.14159265358979323846;
  double sum = 0;
  double v[8];
  for (int i = 0; i < 8; ++i) {
    const double t = (x + 3 - i) * kPi;
    v[i] = std::sin(t) * std::sin(t / 4) / (t * t / 4);
    sum += v[i];
  }
  for (int i = 0; i < 8; ++i) c[i] = static_cast<float>(v[i] / sum);
}

}  // namespace

// Blends the gathered first and second samples of each column. Weights are interleaved, two per
// column, and D keeps the full 11 fraction bits that the vertical pass expects.
void px_resize_hpass_c(const pxUInt8* s0, const pxUInt8* s1, const pxInt16* alpha, pxInt32* D,
                       pxInt32 n) {
  for (int x = 0; x < n; ++x) D[x] = alpha[2 * x] * s0[x] + alpha[2 * x + 1] * s1[x];
}

void px_resize_hpass_neon(const pxUInt8* s0, const pxUInt8* s1, const pxInt16* alpha, pxInt32* D,
                          pxInt32 n) {
  int x = 0;
  // A group is taken only when eight columns remain, so loads and stores stay within n; the tail
  // loop repeats the plain formula.
  for (; x + 8 <= n; x += 8) {
    const int16x8_t a = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(s0 + x)));
    const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(s1 + x)));
    // The load separates the interleaved weights: val[0] holds the first weights of eight columns
    // and val[1] the second ones.
    const int16x8x2_t w = vld2q_s16(alpha + 2 * x);
    // Widening 16-bit multiplies give 32-bit sums. Bytes read as signed 16-bit values stay
    // positive, while the weights may have either sign.
    int32x4_t lo = vmull_s16(vget_low_s16(a), vget_low_s16(w.val[0]));
    lo = vmlal_s16(lo, vget_low_s16(b), vget_low_s16(w.val[1]));
    int32x4_t hi = vmull_s16(vget_high_s16(a), vget_high_s16(w.val[0]));
    hi = vmlal_s16(hi, vget_high_s16(b), vget_high_s16(w.val[1]));
    vst1q_s32(D + x, lo);
    vst1q_s32(D + x + 4, hi);
  }
  for (; x < n; ++x) D[x] = alpha[2 * x] * s0[x] + alpha[2 * x + 1] * s1[x];
}

// The shifts by 4, 16 and 2 remove the 22 fraction bits of two weightings. For a sample of 100 in
// both rows, D is 204800 and D >> 4 is 12800; weights 1536 and 512 give 300 + 100, and (400 + 2)
// >> 2 is 100 again.
void px_resize_vpass_c(const pxInt32* D0, const pxInt32* D1, pxInt32 b0, pxInt32 b1, pxUInt8* dst,
                       pxInt32 n) {
  for (int x = 0; x < n; ++x)
    dst[x] = SatU8(((((D0[x] >> 4) * b0) >> 16) + (((D1[x] >> 4) * b1) >> 16) + 2) >> 2);
}

void px_resize_vpass_neon(const pxInt32* D0, const pxInt32* D1, pxInt32 b0, pxInt32 b1,
                          pxUInt8* dst, pxInt32 n) {
  const int32x4_t vb0 = vdupq_n_s32(b0);
  const int32x4_t vb1 = vdupq_n_s32(b1);
  const int32x4_t two = vdupq_n_s32(2);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    int32x4_t r[2];
    for (int h = 0; h < 2; ++h) {
      // Each product is shifted before the addition, as in the plain form. Adding first and
      // shifting once could give a different last bit.
      const int32x4_t t0 = vshrq_n_s32(vmulq_s32(vshrq_n_s32(vld1q_s32(D0 + x + 4 * h), 4), vb0), 16);
      const int32x4_t t1 = vshrq_n_s32(vmulq_s32(vshrq_n_s32(vld1q_s32(D1 + x + 4 * h), 4), vb1), 16);
      r[h] = vshrq_n_s32(vaddq_s32(vaddq_s32(t0, t1), two), 2);
    }
    // The two saturating narrowings together clamp to 0..255: the first turns negative values into
    // 0, the second caps at 255.
    const uint16x8_t w = vcombine_u16(vqmovun_s32(r[0]), vqmovun_s32(r[1]));
    vst1_u8(dst + x, vqmovn_u16(w));
  }
  for (; x < n; ++x)
    dst[x] = SatU8(((((D0[x] >> 4) * b0) >> 16) + (((D1[x] >> 4) * b1) >> 16) + 2) >> 2);
}

namespace {

// Builds the tables, picks the kernels and runs eight row ranges. Returns true for an empty
// destination, and false for an empty source or a short arena, in which case no destination pixel
// has been written.
bool ResizeLinearO1(const PXImageR& px_src, const PXImageR& px_dst, ZMemInfo buf, bool vector) {
  const int scols = px_src.roi.cols, srows = px_src.roi.rows;
  const int dcols = px_dst.roi.cols, drows = px_dst.roi.rows;
  if (dcols <= 0 || drows <= 0) return true;
  if (scols <= 0 || srows <= 0) return false;
  // Equal sizes need no filtering. When both describe the same pixels, the copy is skipped, since
  // memcpy must not be given overlapping ranges.
  if (scols == dcols && srows == drows) {
    if (px_src.step == px_dst.step && px_src.data == px_dst.data &&
        px_src.roi.left == px_dst.roi.left && px_src.roi.right == px_dst.roi.right &&
        px_src.roi.top == px_dst.roi.top && px_src.roi.bottom == px_dst.roi.bottom)
      return true;
    for (int r = 0; r < drows; ++r)
      std::memcpy(px_dst.data + static_cast<ptrdiff_t>(r) * px_dst.step,
                  px_src.data + static_cast<ptrdiff_t>(r) * px_src.step, static_cast<size_t>(dcols));
    return true;
  }
  pxInt32 *xofs, *yofs;
  pxInt16 *alpha, *beta;
  if (!Carve(&buf, static_cast<uint64_t>(dcols), &xofs) ||
      !Carve(&buf, static_cast<uint64_t>(drows), &yofs) ||
      !Carve(&buf, 2 * static_cast<uint64_t>(dcols), &alpha) ||
      !Carve(&buf, 2 * static_cast<uint64_t>(drows), &beta))
    return false;
  const bool enlarge = scols < dcols;
  // Dividing 1 by the rounded enlargement can differ in the last bit from scols / dcols, so
  // changing the form could shift weights in the table.
  const double rx = 1.0 / (static_cast<double>(dcols) / scols);
  // Going from 4 columns to 8, column 1 lies at 1.5 * 0.5 - 0.5 = 0.25 and gets offset 0 with
  // weights 1536 and 512. Column 0 lies at -0.25 and is forced to source column 0 with weight
  // 2048.
  for (int dx = 0; dx < dcols; ++dx) {
    const float fx = static_cast<float>(std::fma(dx + 0.5, rx, -0.5));
    int sx = kwFloor(fx);
    const float f = fx - static_cast<float>(sx);
    int w0 = kwRound_o1((1.0f - f) * 2048.0f), w1 = kwRound_o1(f * 2048.0f);
    // Enlarging: the first and last columns (and any position outside the
    // source) take one sample.
    if (enlarge && (dx == 0 || sx < 0)) {
      sx = 0, w0 = 2048, w1 = 0;
    } else if (enlarge && (dx == dcols - 1 || sx >= scols - 1)) {
      sx = scols - 1, w0 = 2048, w1 = 0;
    }
    xofs[dx] = sx;
    alpha[2 * dx] = Sat16(w0);
    alpha[2 * dx + 1] = Sat16(w1);
  }
  const double ry = 1.0 / (static_cast<double>(drows) / srows);
  // Rows get no edge case, unlike columns: offsets such as -1 are stored as they are, and the
  // range runner clamps them when it picks its source rows.
  for (int dy = 0; dy < drows; ++dy) {
    const float fy = static_cast<float>(std::fma(dy + 0.5, ry, -0.5));
    const int sy = kwFloor(fy);
    const float f = fy - static_cast<float>(sy);
    yofs[dy] = sy;
    // The two weights are rounded separately, so nothing here forces their sum to be 2048; the
    // kernel choice below checks the values actually stored.
    beta[2 * dy] = Sat16(kwRound_o1((1.0f - f) * 2048.0f));
    beta[2 * dy + 1] = Sat16(kwRound_o1(f * 2048.0f));
  }
  Kernels kernels = vector ? Kernels::kLanes : Kernels::kPlain;
  // A single unsuitable weight moves the whole resize to the 32-bit NEON kernels. A sum of 2057
  // could already reach 2057 * 255 / 16 = 32783, above the 32767 that the vertical lanes accept.
  for (int dx = 0; dx < dcols && kernels == Kernels::kLanes; ++dx) {
    const int w0 = alpha[2 * dx], w1 = alpha[2 * dx + 1];
    if (w0 < 0 || w1 < 0 || w0 + w1 > 2056) kernels = Kernels::kNeon;
  }
  // The 16-bit high multiply is only valid for row weights from 0 to 2048.
  for (int k = 0; k < 2 * drows && kernels == Kernels::kLanes; ++k)
    if (beta[k] < 0 || beta[k] > 2048) kernels = Kernels::kNeon;
  LaneWeights lanes{};
  if (kernels == Kernels::kLanes) {
    if (!Carve(&buf, static_cast<uint64_t>(dcols), &lanes.wh0) ||
        !Carve(&buf, static_cast<uint64_t>(dcols), &lanes.wl0) ||
        !Carve(&buf, static_cast<uint64_t>(dcols), &lanes.wh1) ||
        !Carve(&buf, static_cast<uint64_t>(dcols), &lanes.wl1))
      return false;
    const int blocks = dcols & ~15;
    for (int dx = 0; dx < dcols; ++dx) {
      // Weights are stored in lane order once, so that the kernels can load them in sequence for
      // each row.
      const int at = LanePos(dx, blocks);
      lanes.wh0[at] = static_cast<pxUInt16>(alpha[2 * dx] >> 7);
      lanes.wl0[at] = static_cast<pxUInt16>(alpha[2 * dx] & 127);
      lanes.wh1[at] = static_cast<pxUInt16>(alpha[2 * dx + 1] >> 7);
      lanes.wl1[at] = static_cast<pxUInt16>(alpha[2 * dx + 1] & 127);
    }
  }
  pxResizeGenericInvokerS* inv;
  if (!Carve(&buf, 8, &inv)) return false;
  const int one_thread_rows = drows / 8;
  int start = 0;
  for (int k = 0; k < 8; ++k) {
    // The first range takes the remainder. With 20 rows it covers 6 and the other seven cover 2
    // each; with fewer than 8 rows it covers them all and the others are empty.
    const int end = k == 0 ? drows - 7 * one_thread_rows : start + one_thread_rows;
    inv[k] = pxResizeGenericInvokerS{start, end, px_src, px_dst, xofs, yofs, alpha, beta, buf};
    // Each range's scratch starts k * drows * dcols bytes further on, inside
    // the arena's true end.
    const uint64_t pos = uint64_t{buf.nCurPos} + uint64_t(k) * drows * dcols;
    // Only a range with rows has to start inside the arena. An empty one may lie beyond it, as its
    // position is capped below and the runner returns before carving.
    if (start < end && pos > buf.nLen) return false;
    inv[k].buf.nCurPos = static_cast<pxUInt32>(std::min<uint64_t>(pos, buf.nLen));
    start = end;
  }
  // All ranges must pass the dry run before the first real one starts; mixing the two loops could
  // leave a half-written image when a later range runs out of arena.
  for (int k = 0; k < 8; ++k)
    if (!RunRange(inv[k], true, kernels, &lanes)) return false;
  // The result needs no check, because the same carves have just succeeded from the same
  // positions.
  for (int k = 0; k < 8; ++k) RunRange(inv[k], false, kernels, &lanes);
  return true;
}

}  // namespace

// Uses the lane kernels when the weights permit and the 32-bit NEON ones otherwise.
bool px_resize_linear_o1(const PXImageR& px_src, const PXImageR& px_dst, ZMemInfo buf) {
  return ResizeLinearO1(px_src, px_dst, buf, true);
}

// Same tables and row ranges with the plain kernels. The bytes are equal, because the vector forms
// truncate and clamp at the same points.
bool px_resize_linear_o1_c(const PXImageR& px_src, const PXImageR& px_dst, ZMemInfo buf) {
  return ResizeLinearO1(px_src, px_dst, buf, false);
}

// Drops the result, so a caller cannot tell a short arena, which leaves the destination unchanged,
// from success.
void pxresize_INTER_LINEAR_o1(PXImageR px_src, PXImageR px_dst, ZMemInfo buf) {
  px_resize_linear_o1(px_src, px_dst, buf);
}

void px_resize_inter_linear_roi_nv21(const pxImageInfo* src, pxImageInfo* dst,
                                     const ZRECT* _src_roi, const ZRECT* _dst_roi, ZMemInfo buf) {
  (void)buf;
  RoiResize(src, dst, _src_roi, _dst_roi, true);
}

// Luma only: plane 1 of either image is not accessed.
void px_resize_inter_linear_roi_gray(const pxImageInfo* src, pxImageInfo* dst,
                                     const ZRECT* _src_roi, const ZRECT* _dst_roi, ZMemInfo buf) {
  (void)buf;
  RoiResize(src, dst, _src_roi, _dst_roi, false);
}

// Evaluates the same position, luma and chroma formulas as the block-by-block version, but with
// positions in tables and each source row's horizontal sums computed once per row pair. It needs
// the arena, and returns without writing or reporting when that is too small.
void px_resize_inter_linear_roi_nv21_o1(const pxImageInfo* src, pxImageInfo* dst,
                                        const ZRECT* _src_roi, const ZRECT* _dst_roi,
                                        ZMemInfo buf) {
  if (src == nullptr || dst == nullptr) return;
  const Box s = BoxOf(_src_roi, src);
  const Box d = BoxOf(_dst_roi, dst);
  if (s.rows <= 0 || s.cols <= 0 || d.rows <= 0 || d.cols <= 0) return;
  const float ry = static_cast<float>(s.rows) / static_cast<float>(d.rows);
  const float rx = static_cast<float>(s.cols) / static_cast<float>(d.cols);
  // Tables of positions and weights, horizontal sums of the four source rows
  // a row pair needs, then the vertical combination.
  pxInt32 *iy, *wy, *ix, *wx, *ix1;
  pxInt32* H[4];
  if (!Carve(&buf, static_cast<uint64_t>(d.rows), &iy) ||
      !Carve(&buf, static_cast<uint64_t>(d.rows), &wy) ||
      !Carve(&buf, static_cast<uint64_t>(d.cols), &ix) ||
      !Carve(&buf, static_cast<uint64_t>(d.cols), &wx) ||
      !Carve(&buf, static_cast<uint64_t>(d.cols), &ix1))
    return;
  // Four row sums are enough: an upper and a lower source row for each of the two destination
  // rows.
  for (int k = 0; k < 4; ++k)
    if (!Carve(&buf, static_cast<uint64_t>(d.cols), &H[k])) return;
  for (int r = 0; r < d.rows; ++r) Position(static_cast<float>(r) + 0.5f, ry, iy[r], wy[r]);
  for (int c = 0; c < d.cols; ++c) {
    Position(static_cast<float>(c) + 0.5f, rx, ix[c], wx[c]);
    // The right neighbour is limited to the region's last column here, so the inner loop needs no
    // test.
    ix1[c] = std::min(ix[c] + 1, s.cols - 1);
  }
  const int sp = src->as32Pitch[0];
  const int dp = dst->as32Pitch[0];
  const pxUInt8* S = src->pau8Plane[0] + static_cast<ptrdiff_t>(s.top) * sp + s.left;
  const pxUInt8* C = src->pau8Plane[1] + static_cast<ptrdiff_t>(s.top >> 1) * src->as32Pitch[1] + s.left;
  const int even_cols = d.cols & ~1;  // the region is written in whole 2x2 blocks
  for (int r = 0; r + 1 < d.rows; r += 2) {
    // Entries 0 and 1 feed destination row r, entries 2 and 3 row r + 1. The lower row of each
    // pair is held at the region's last row.
    const int src_rows[4] = {iy[r], std::min(iy[r] + 1, s.rows - 1), iy[r + 1],
                             std::min(iy[r + 1] + 1, s.rows - 1)};
    for (int k = 0; k < 4; ++k) {
      const pxUInt8* row = S + static_cast<ptrdiff_t>(src_rows[k]) * sp;
      for (int c = 0; c < d.cols; ++c) H[k][c] = wx[c] * row[ix1[c]] + (2048 - wx[c]) * row[ix[c]];
    }
    pxUInt8* D0 = dst->pau8Plane[0] + static_cast<ptrdiff_t>(d.top + r) * dp + d.left;
    pxUInt8* D1 = D0 + dp;
    const int a0 = wy[r], a1 = wy[r + 1];
    for (int c = 0; c < even_cols; ++c) {
      // H still carries 11 fraction bits, so the product with a row weight has 22 and fits a
      // 32-bit int, as in the direct sampler.
      D0[c] = static_cast<pxUInt8>((a0 * H[1][c] + (2048 - a0) * H[0][c]) >> 22);
      D1[c] = static_cast<pxUInt8>((a1 * H[3][c] + (2048 - a1) * H[2][c]) >> 22);
    }
    pxUInt8* DC = dst->pau8Plane[1] +
                  static_cast<ptrdiff_t>((d.top >> 1) + (r >> 1)) * dst->as32Pitch[1] + (d.left & ~1);
    for (int c = 0; c < even_cols; c += 2)
      ChromaPair(C, src->as32Pitch[1], s.rows, s.cols, iy[r], wy[r], ix[c], wx[c], DC + c);
  }
}

// Maps the whole source onto the whole destination; dst_roi only limits which destination pixels
// are written, and src_roi has no effect. The position is computed once per 2x2 block.
void px_resize_INTER_LINEAR_roi(const pxImageInfo* src, pxImageInfo* dst, const ZRECT* src_roi,
                                const ZRECT* dst_roi, ZMemInfo buf) {
  (void)src_roi;
  (void)buf;
  if (src == nullptr || dst == nullptr) return;
  const int sh = src->s32Height, sw = src->s32Width, dh = dst->s32Height, dw = dst->s32Width;
  if (sh <= 0 || sw <= 0 || dh <= 0 || dw <= 0) return;
  int top = 0, left = 0, bottom = dh - 1, right = dw - 1;
  if (dst_roi != nullptr) {
    // The bounds are inclusive and in destination pixels, and the rectangle's rows and cols are
    // not consulted.
    top = dst_roi->top, left = dst_roi->left;
    bottom = dst_roi->bottom, right = dst_roi->right;
  }
  // Whole 2x2 blocks only: left and top raised to even, right and bottom
  // lowered to odd, all inside the destination.
  top = std::max(0, (top + 1) & ~1);
  left = std::max(0, (left + 1) & ~1);
  bottom = std::min(dh - 1, bottom);
  right = std::min(dw - 1, right);
  // A region from row 3 to row 10 becomes 4 to 9, so the loop runs r = 4, 6, 8 and row r + 1 stays
  // within the bounds. A region too thin for a block ends up with no iterations.
  if ((bottom & 1) == 0) --bottom;
  if ((right & 1) == 0) --right;
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const int sp = src->as32Pitch[0], dp = dst->as32Pitch[0];
  const pxUInt8* S = src->pau8Plane[0];
  for (int r = top; r < bottom; r += 2) {
    int iy, wy;
    PositionPlain(static_cast<float>(r) + 0.5f, ry, iy, wy);
    // The second row and column of the block reuse the weights of the first, one source sample
    // further on. Halving the height, r = 4 lies at 4.5 * 2 - 0.5 = 8.5, so row 4 blends source
    // rows 8 and 9, and row 5 blends 9 and 10.
    const int iyb = std::min(iy + 1, sh - 1);
    pxUInt8* D0 = dst->pau8Plane[0] + static_cast<ptrdiff_t>(r) * dp;
    pxUInt8* D1 = D0 + dp;
    pxUInt8* DC = dst->pau8Plane[1] + static_cast<ptrdiff_t>(r >> 1) * dst->as32Pitch[1];
    for (int c = left; c < right; c += 2) {
      int ix, wx;
      PositionPlain(static_cast<float>(c) + 0.5f, rx, ix, wx);
      const int ixb = std::min(ix + 1, sw - 1);
      D0[c] = static_cast<pxUInt8>(Sample(S, sp, sh, sw, iy, wy, ix, wx));
      D0[c + 1] = static_cast<pxUInt8>(Sample(S, sp, sh, sw, iy, wy, ixb, wx));
      D1[c] = static_cast<pxUInt8>(Sample(S, sp, sh, sw, iyb, wy, ix, wx));
      D1[c + 1] = static_cast<pxUInt8>(Sample(S, sp, sh, sw, iyb, wy, ixb, wx));
      ChromaPair(src->pau8Plane[1], src->as32Pitch[1], sh, sw, iy, wy, ix, wx, DC + c);
    }
  }
}

// Resizes into px_dst's region when it has a size, and otherwise derives the size from the scales
// and stores it in the region. Its data and step are used as given, so they must already describe
// enough room.
void pxresize_INTER_LINEAR(PXImageR px_src, PXImageR* px_dst, pxFloat64 inv_scale_x,
                           pxFloat64 inv_scale_y, pxInt32 interpolation, ZMemInfo buf) {
  if (px_dst == nullptr) return;
  const int scols = px_src.roi.cols, srows = px_src.roi.rows;
  if (scols <= 0 || srows <= 0) return;
  int dcols = px_dst->roi.cols, drows = px_dst->roi.rows;
  const bool sized_here = dcols <= 0 || drows <= 0;
  if (sized_here) {
    // The size from the scales, in 64 bits: one the region's int fields (its
    // right and bottom bounds, its area) cannot hold is refused before
    // anything is written.
    if (!(inv_scale_x > 0) || !(inv_scale_y > 0)) return;
    const double wide = static_cast<double>(scols) * inv_scale_x;
    const double high = static_cast<double>(srows) * inv_scale_y;
    // Written as a negated comparison, so that an infinite product or a NaN is refused as well,
    // before the conversion to int.
    if (!(wide < INT32_MAX) || !(high < INT32_MAX)) return;
    dcols = kwRound(wide);
    drows = kwRound(high);
    if (dcols <= 0 || drows <= 0) return;
    const int64_t right = int64_t{px_dst->roi.left} + dcols - 1;
    const int64_t bottom = int64_t{px_dst->roi.top} + drows - 1;
    const int64_t area = int64_t{dcols} * drows;
    if (right > INT32_MAX || bottom > INT32_MAX || area > INT32_MAX) return;
  } else {
    // With a given size the caller's scales are replaced by the real ratios, so they have no
    // influence on the result.
    inv_scale_x = static_cast<double>(dcols) / scols;
    inv_scale_y = static_cast<double>(drows) / srows;
  }
  pxInt32 *xofs, *yofs;
  pxInt16 *alpha, *beta;
  pxInt32 *D0, *D1;
  pxUInt8 *g0, *g1;
  if (!Carve(&buf, static_cast<uint64_t>(dcols), &xofs) ||
      !Carve(&buf, static_cast<uint64_t>(drows), &yofs) ||
      !Carve(&buf, 2 * static_cast<uint64_t>(dcols), &alpha) ||
      !Carve(&buf, 2 * static_cast<uint64_t>(drows), &beta) ||
      !Carve(&buf, static_cast<uint64_t>(dcols), &D0) ||
      !Carve(&buf, static_cast<uint64_t>(dcols), &D1) ||
      !Carve(&buf, static_cast<uint64_t>(dcols), &g0) ||
      !Carve(&buf, static_cast<uint64_t>(dcols), &g1))
    return;  // the arena cannot hold the tables: nothing written
  if (sized_here) {
    // The region is changed only after all carves have succeeded, so a failed call leaves the
    // caller's struct as it was.
    px_dst->roi.cols = dcols;
    px_dst->roi.rows = drows;
    px_dst->roi.right = px_dst->roi.left + dcols - 1;
    px_dst->roi.bottom = px_dst->roi.top + drows - 1;
    px_dst->roi.area = dcols * drows;
  }
  // Fills offsets and weight pairs for one axis, where n is the destination length, sn the source
  // length and inv the destination length over the source length.
  auto table = [&](int n, int sn, double inv, pxInt32* ofs, pxInt16* w) {
    const double scale = 1.0 / inv;
    for (int d = 0; d < n; ++d) {
      int si;
      float f;
      if (interpolation == 3) {
        // The offset is the source sample under the destination sample's start, and f is above
        // zero only where the destination sample reaches past that source sample's end. Enlarging
        // by 1.5, d = 0 gives 1 - 1.5, held at 0, and d = 1 gives si = 0 with f = 2 - 1.5 = 0.5.
        si = kwFloor(d * scale);
        f = static_cast<float>((d + 1) - (si + 1) * inv);
        f = f <= 0 ? 0.f : f - static_cast<float>(kwFloor(f));
      } else {
        const float p = static_cast<float>((d + 0.5) * scale - 0.5);
        si = kwFloor(p);
        f = p - static_cast<float>(si);
      }
      // Positions outside the source take the first or last sample.
      if (si < 0) si = 0, f = 0;
      // Stored offsets therefore stay within 0 to sn - 1, which the row loop relies on: it limits
      // only the neighbour at offset + 1.
      if (si >= sn - 1) si = sn - 1, f = 0;
      float c[8];
      if (interpolation == 2) {
        CubicCoeffs(f, c);
      } else if (interpolation == 4) {
        Lanczos4Coeffs(f, c);
      } else {
        c[0] = 1.f - f;
        c[1] = f;
      }
      ofs[d] = si;
      w[2 * d] = Sat16(kwRound_o1(c[0] * 2048.f));
      w[2 * d + 1] = Sat16(kwRound_o1(c[1] * 2048.f));
    }
  };
  table(dcols, scols, inv_scale_x, xofs, alpha);
  table(drows, srows, inv_scale_y, yofs, beta);
  for (int dy = 0; dy < drows; ++dy) {
    const int sy[2] = {yofs[dy], std::min(yofs[dy] + 1, srows - 1)};
    pxInt32* D[2] = {D0, D1};
    // Both source rows are filtered anew for each output row, so no state is carried from one row
    // to the next.
    for (int k = 0; k < 2; ++k) {
      const pxUInt8* S = px_src.data + static_cast<ptrdiff_t>(sy[k]) * px_src.step;
      for (int dx = 0; dx < dcols; ++dx) {
        g0[dx] = S[xofs[dx]];
        g1[dx] = S[std::min(xofs[dx] + 1, scols - 1)];
      }
      px_resize_hpass_neon(g0, g1, alpha, D[k], dcols);
    }
    px_resize_vpass_neon(D0, D1, beta[2 * dy], beta[2 * dy + 1],
                         px_dst->data + static_cast<ptrdiff_t>(dy) * px_dst->step, dcols);
  }
}

// Bilinear resize without tables or arena: weights are recomputed for each pixel. Empty regions on
// either side leave the destination unchanged.
void pxresize_INTER_LINEAR_o2_reduce(PXImageR px_src, PXImageR px_dst) {
  const int scols = px_src.roi.cols, srows = px_src.roi.rows;
  const int dcols = px_dst.roi.cols, drows = px_dst.roi.rows;
  if (scols <= 0 || srows <= 0 || dcols <= 0 || drows <= 0) return;
  const float ry = static_cast<float>(srows) / static_cast<float>(drows);
  const float rx = static_cast<float>(scols) / static_cast<float>(dcols);
  for (int dy = 0; dy < drows; ++dy) {
    float fy = (static_cast<float>(dy) + 0.5f) * ry - 0.5f;
    // When enlarging, the first positions fall below 0, for example 0.5 * 0.5 - 0.5 = -0.25, and
    // take the first row alone.
    if (fy < 0) fy = 0;
    const int iy = std::min(static_cast<int>(fy), srows - 1);
    const int wy = kwRound_o1((fy - static_cast<float>(iy)) * 2048.0f);
    const pxUInt8* r0 = px_src.data + static_cast<ptrdiff_t>(iy) * px_src.step;
    const pxUInt8* r1 = px_src.data + static_cast<ptrdiff_t>(std::min(iy + 1, srows - 1)) * px_src.step;
    pxUInt8* D = px_dst.data + static_cast<ptrdiff_t>(dy) * px_dst.step;
    for (int dx = 0; dx < dcols; ++dx) {
      float fx = (static_cast<float>(dx) + 0.5f) * rx - 0.5f;
      if (fx < 0) fx = 0;
      const int ix = std::min(static_cast<int>(fx), scols - 1);
      const int ix1 = std::min(ix + 1, scols - 1);
      const int wx = kwRound_o1((fx - static_cast<float>(ix)) * 2048.0f);
      // Reduced to 7 fraction bits here, as the table-driven vertical pass does with D >> 4.
      const int h0 = (wx * r0[ix1] + (2048 - wx) * r0[ix]) >> 4;
      const int h1 = (wx * r1[ix1] + (2048 - wx) * r1[ix]) >> 4;
      // The truncated products of a flat area of value v add up to 4v or 4v - 1, and adding 2
      // before the last shift brings both back to v. For v = 255 and wy = 1 the terms are 0 and
      // 1019, and 1021 >> 2 is 255.
      D[dx] = SatU8((((wy * h1) >> 16) + (((2048 - wy) * h0) >> 16) + 2) >> 2);
    }
  }
}
