/*
 * Resizes packed single-channel 8-bit images by one of three routes that Resize picks from the two
 * scales. When neither axis grows, it builds a decimation table per axis, then either averages 2x2
 * blocks in integers or accumulates weighted rows in float. When an axis grows, it builds source
 * offsets and 11-bit weights instead and runs a horizontal pass, then a vertical one, for each
 * output row. The tables are carved before the arena is handed on by value, so the row loops take
 * their buffers from what is left.
 */
#include "panorama/pano_resize_area.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "panorama/pano_arena.h"
#include "panorama/pano_math.h"
#include "panorama/pano_resize.h"
#include "platform/neon/neon.h"

namespace {

constexpr int kMaxRows = 16;  // row slots of the two-tap path's buffer (ksize 2 uses two)

// True when the tables are the exact 2:1 pattern: every destination index
// takes source indices 2d and 2d + 1 with weight 1/2 each. The float
// accumulation is then exact, and each pixel is (a + b + c + d) / 4 rounded
// to the nearest, halves to even.
bool HalvingTable(const ZDecimateAlpha* tab, int size, int dsize) {
  // The length test comes first so the loop reads only filled entries. Four source rows onto two
  // must give (0,0), (1,0), (2,1), (3,1), all with weight 0.5.
  if (size != 2 * dsize) return false;
  for (int k = 0; k < size; ++k)
    if (tab[k].si != k || tab[k].di != k / 2 || tab[k].alpha != 0.5f) return false;
  return true;
}

// Adding bit 2 of s, the parity of the truncated quotient, breaks ties toward even: s = 2 (0.5)
// gives 3 >> 2 = 0, s = 6 (1.5) gives 8 >> 2 = 2, and s = 10 (2.5) gives 11 >> 2 = 2. The result
// must match the rounding of the float route.
inline pxUInt8 HalfEvenQuarter(unsigned s) { return static_cast<pxUInt8>((s + 1 + ((s >> 2) & 1)) >> 2); }

void Halve(const pxUInt8* src, int src_cols, pxUInt8* dst, int dst_rows, int dst_cols) {
  for (int y = 0; y < dst_rows; ++y) {
    const pxUInt8* r0 = src + static_cast<ptrdiff_t>(2 * y) * src_cols;
    const pxUInt8* r1 = r0 + src_cols;
    pxUInt8* d = dst + static_cast<ptrdiff_t>(y) * dst_cols;
    int x = 0;
    const uint16x8_t one = vdupq_n_u16(1);
    for (; x + 8 <= dst_cols; x += 8) {
      // Each 16-bit lane holds the sum of one 2x2 block, at most 1020. With the two rounding terms
      // it reaches 1022, so the lane cannot overflow and the shifted value still fits the narrowed
      // 8 bits.
      const uint16x8_t s = vpadalq_u8(vpaddlq_u8(vld1q_u8(r0 + 2 * x)), vld1q_u8(r1 + 2 * x));
      const uint16x8_t odd = vandq_u16(vshrq_n_u16(s, 2), one);
      vst1_u8(d + x, vshrn_n_u16(vaddq_u16(vaddq_u16(s, one), odd), 2));
    }
    for (; x < dst_cols; ++x)
      d[x] = HalfEvenQuarter(unsigned{r0[2 * x]} + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]);
  }
}

void Resize(const pxUInt8* src, int src_rows, int src_cols, pxUInt8* dst, int dst_rows,
            int dst_cols, ZMemInfo mem, bool shortcut) {
  if (src == nullptr || dst == nullptr || src_rows < 1 || src_cols < 1 || dst_rows < 1 ||
      dst_cols < 1)
    return;
  const double inv_scale_x = static_cast<double>(dst_cols) / src_cols;
  const double inv_scale_y = static_cast<double>(dst_rows) / src_rows;
  // The scales are reciprocals of already rounded quotients, so they may miss src / dst by a last
  // bit. The 1e-3 thresholds in kwComputeResizeAreaTab absorb that error.
  const double scale_x = 1.0 / inv_scale_x, scale_y = 1.0 / inv_scale_y;
  if (scale_x >= 1 && scale_y >= 1) {
    // One block for both tables, sized for the longest tables (2 entries per
    // source index), ytab at entry 2 src_cols.
    ZDecimateAlpha* xtab =
        CarveArray<ZDecimateAlpha>(&mem, 2 * (uint64_t{uint32_t(src_rows)} + uint32_t(src_cols)));
    pxInt32* tabofs = CarveArray<pxInt32>(&mem, uint64_t{uint32_t(dst_rows)} + 1);
    if (xtab == nullptr || tabofs == nullptr) return;
    ZDecimateAlpha* ytab = xtab + 2 * static_cast<ptrdiff_t>(src_cols);
    const int xtab_size = kwComputeResizeAreaTab(src_cols, dst_cols, 1, scale_x, xtab);
    const int ytab_size = kwComputeResizeAreaTab(src_rows, dst_rows, 1, scale_y, ytab);
    int dy = 0;
    // Records where each destination row starts in ytab. For four rows onto two, tabofs becomes 0,
    // 2, 4; the extra last element is the end mark that stops the accumulation loop. This relies
    // on each destination row owning at least one entry.
    for (int k = 0; k < ytab_size; ++k)
      if (k == 0 || ytab[k].di != ytab[k - 1].di) tabofs[dy++] = k;
    tabofs[dst_rows] = ytab_size;
    if (shortcut && HalvingTable(xtab, xtab_size, dst_cols) &&
        HalvingTable(ytab, ytab_size, dst_rows)) {
      Halve(src, src_cols, dst, dst_rows, dst_cols);
      return;
    }
    kwResizeArea_Invoker_run(src, src_rows, src_cols, dst, dst_rows, dst_cols, xtab, xtab_size,
                             ytab, ytab_size, tabofs, mem);
    return;
  }
  // Two-tap path: xofs, yofs, ialpha, ibeta in one block.
  const uint64_t n = uint64_t{uint32_t(dst_cols)} + uint32_t(dst_rows);
  // Each output column or row needs one 4-byte offset and two 2-byte weights, so 12 bytes per
  // index is enough for the whole block. The 32-bit offsets lie in front, which keeps both element
  // types aligned.
  pxUInt8* block = CarveArray<pxUInt8>(&mem, 12 * n);
  if (block == nullptr) return;
  pxInt32* xofs = reinterpret_cast<pxInt32*>(block);
  pxInt32* yofs = xofs + dst_cols;
  pxInt16* ialpha = reinterpret_cast<pxInt16*>(yofs + dst_rows);
  pxInt16* ibeta = ialpha + 2 * static_cast<ptrdiff_t>(dst_cols);
  int xmin = 0, xmax = dst_cols;
  for (int dx = 0; dx < dst_cols; ++dx) {
    int sx = kwFloor(dx * scale_x);
    // fx is the part of output cell dx that lies beyond the source boundary sx + 1, measured in
    // output pixels; a cell that ends before the boundary gives a value of zero or less and copies
    // one pixel. For 2 columns onto 3, dx = 1 has sx = 0 and fx = 2 - 1.5 = 0.5, so both weights
    // are 1024.
    float fx = static_cast<float>((dx + 1) - (sx + 1) * inv_scale_x);
    fx = fx <= 0 ? 0.f : fx - static_cast<float>(kwFloor(fx));
    if (sx < 0) sx = 0, fx = 0;
    // From here on there is no right neighbour. xmax keeps the first such column, and since sx
    // never decreases with dx, all later columns belong to the same single-tap tail.
    if (sx + 1 >= src_cols) {
      xmax = std::min(xmax, dx);
      sx = src_cols - 1, fx = 0;
    }
    xofs[dx] = sx;
    ialpha[2 * dx] = static_cast<pxInt16>(kwRound((1.f - fx) * 2048.f));
    ialpha[2 * dx + 1] = static_cast<pxInt16>(kwRound(fx * 2048.f));
  }
  // Rows get no clamp here, unlike columns: kwResizeGeneric_Invoker_run limits both source rows to
  // the image when it fetches them.
  for (int dy = 0; dy < dst_rows; ++dy) {
    const int sy = kwFloor(dy * scale_y);
    float fy = static_cast<float>((dy + 1) - (sy + 1) * inv_scale_y);
    fy = fy <= 0 ? 0.f : fy - static_cast<float>(kwFloor(fy));
    yofs[dy] = sy;
    ibeta[2 * dy] = static_cast<pxInt16>(kwRound((1.f - fy) * 2048.f));
    ibeta[2 * dy + 1] = static_cast<pxInt16>(kwRound(fy * 2048.f));
  }
  kwResizeGeneric_spc(src, src_rows, src_cols, dst, dst_rows, dst_cols, xofs, ialpha, yofs, ibeta,
                      xmin, xmax, 2, mem);
}

}  // namespace

// Rounds first and clamps second, so 254.6 stores 255 and a larger sum stays at 255 instead of
// wrapping in the cast to 8 bits.
pxUInt8 kwSaturate_cast(pxFloat64 v) {
  const int r = kwRound(v);
  return static_cast<pxUInt8>(r > 255 ? 255 : r < 0 ? 0 : r);
}

// Splits the source axis into dsize cells of width scale and emits, per cell, a partial left
// pixel, the whole pixels and a partial right pixel, each weighted by its share of the cell. For 5
// onto 2 the scale is 2.5: cell 0 takes pixels 0, 1, 2 with 0.4, 0.4, 0.2, and cell 1 takes 2, 3,
// 4 with 0.2, 0.4, 0.4. Entries come out ordered by destination, which the accumulation loops
// depend on.
pxInt32 kwComputeResizeAreaTab(pxInt32 ssize, pxInt32 dsize, pxInt32 cn, pxFloat64 scale,
                               ZDecimateAlpha* tab) {
  (void)cn;
  int k = 0;
  for (int d = 0; d < dsize; ++d) {
    const double fsx1 = d * scale, fsx2 = fsx1 + scale;
    // The last cell may stick out past the source by a rounding error; dividing by the clipped
    // width keeps its weights summing to about 1.
    const double cellWidth = std::min(scale, ssize - fsx1);
    int sx1 = kwCeil(fsx1);
    // Capping sx2 at the last index keeps reads inside the source. When the cell ends exactly at
    // ssize, the last pixel is therefore emitted by the right-hand branch with a full share, not
    // by the loop.
    const int sx2 = std::min(kwFloor(fsx2), ssize - 1);
    sx1 = std::min(sx1, sx2);
    if (sx1 - fsx1 > 1e-3) tab[k++] = ZDecimateAlpha{sx1 - 1, d, static_cast<float>((sx1 - fsx1) / cellWidth)};
    for (int sx = sx1; sx < sx2; ++sx) tab[k++] = ZDecimateAlpha{sx, d, static_cast<float>(1 / cellWidth)};
    if (fsx2 - sx2 > 1e-3)
      tab[k++] = ZDecimateAlpha{
          sx2, d, static_cast<float>(std::min(std::min(fsx2 - sx2, 1.0), cellWidth) / cellWidth)};
  }
  return k;
}

void kwResizeArea_Invoker_run(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols,
                              pxUInt8* dst, pxInt32 dst_rows, pxInt32 dst_cols,
                              const ZDecimateAlpha* xtab, pxInt32 xtab_size,
                              const ZDecimateAlpha* ytab, pxInt32 ytab_size,
                              const pxInt32* tabofs, ZMemInfo temp_mem) {
  (void)src_rows;
  (void)ytab_size;
  if (dst_rows < 1 || dst_cols < 1) return;
  float* buf = CarveArray<float>(&temp_mem, 2 * uint64_t{uint32_t(dst_cols)});
  if (buf == nullptr) return;
  float* sum = buf + dst_cols;
  std::fill(sum, sum + dst_cols, 0.f);
  int prev_dy = ytab[tabofs[0]].di;
  auto flush = [&](int row) {
    pxUInt8* d = dst + static_cast<ptrdiff_t>(row) * dst_cols;
    for (int x = 0; x < dst_cols; ++x) d[x] = kwSaturate_cast(sum[x]);
  };
  int held = -1;  // source row whose horizontal sums buf holds
  for (int j = tabofs[0]; j < tabofs[dst_rows]; ++j) {
    const float beta = ytab[j].alpha;
    const int dy = ytab[j].di;
    // A source row cut by a cell border is the last entry of one destination row and the first of
    // the next, like row 2 when 5 rows shrink to 2. Its horizontal sums are then reused with the
    // other beta.
    if (ytab[j].si != held) {
      // buf[d] += S[si] alpha over the entries of d in table order; the
      // entries of one d are consecutive, so each sum runs in a register
      // (0 + x is x: the same float results as adding into a cleared buf).
      held = ytab[j].si;
      const pxUInt8* S = src + static_cast<ptrdiff_t>(held) * src_cols;
      std::fill(buf, buf + dst_cols, 0.f);
      int k = 0;
      while (k < xtab_size) {
        const int d = xtab[k].di;
        float acc = buf[d];
        for (; k < xtab_size && xtab[k].di == d; ++k) acc += static_cast<float>(S[xtab[k].si]) * xtab[k].alpha;
        buf[d] = acc;
      }
    }
    // A new destination index means the previous row is complete. It must be written before sum is
    // overwritten; the plain assignment restarts the sum without a separate clear.
    if (dy != prev_dy) {
      flush(prev_dy);
      for (int x = 0; x < dst_cols; ++x) sum[x] = beta * buf[x];
      prev_dy = dy;
    } else {
      for (int x = 0; x < dst_cols; ++x) sum[x] += beta * buf[x];
    }
  }
  // No later entry follows the last row to trigger its write.
  flush(prev_dy);
}

// Produces 32-bit values scaled by 2048, at most 255 * 2048 = 522240, which the vertical pass
// scales back.
void kwHResizeLinear_run(const pxUInt8** src, pxInt32** dst, int count, const int* xofs,
                         const pxInt16* alpha, int swidth, int dwidth, int cn, int xmin,
                         int xmax) {
  (void)swidth;
  (void)xmin;
  for (int k = 0; k < count; ++k) {
    const pxUInt8* S = src[k];
    pxInt32* D = dst[k];
    int dx = 0;
    for (; dx < xmax; ++dx) {
      const int sx = xofs[dx];
      D[dx] = S[sx] * alpha[2 * dx] + S[sx + cn] * alpha[2 * dx + 1];
    }
    // Reading S[sx + cn] here would pass the end of the row, so the last pixel takes the full
    // weight of 2048.
    for (; dx < dwidth; ++dx) D[dx] = S[xofs[dx]] * 2048;
  }
}

// The shifts of 4, 16 and 2 bits together remove the 22 bits of both weights: 522240 >> 4 is
// 32640, times 2048 and >> 16 is 1020, and (1020 + 2) >> 2 is 255.
void kwVResizeLinear_run(const pxInt32** src, pxUInt8* dst, const pxInt16* beta, int width) {
  px_resize_vpass_neon(src[0], src[1], beta[0], beta[1], dst, width);
}

void kwResizeGeneric_spc(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols, pxUInt8* dst,
                         pxInt32 dst_rows, pxInt32 dst_cols, const pxInt32* xofs,
                         const pxInt16* alpha, const pxInt32* yofs, const pxInt16* beta,
                         pxInt32 xmin, pxInt32 xmax, pxInt32 ksize, ZMemInfo temp_mem) {
  kwResizeGeneric_Invoker_run(src, src_rows, src_cols, dst, dst_rows, dst_cols, xofs, alpha, yofs,
                              beta, xmin, xmax, ksize, temp_mem);
}

void kwResizeGeneric_Invoker_run(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols,
                                 pxUInt8* dst, pxInt32 dst_rows, pxInt32 dst_cols,
                                 const pxInt32* xofs, const pxInt16* alpha, const pxInt32* yofs,
                                 const pxInt16* beta, pxInt32 xmin, pxInt32 xmax, pxInt32 ksize,
                                 ZMemInfo temp_mem) {
  if (ksize != 2 || dst_rows < 1 || dst_cols < 1 || src_rows < 1 || src_cols < 1) return;
  const uint64_t bufstep = (uint64_t{uint32_t(dst_cols)} + 15) & ~uint64_t{15};
  pxInt32* rowbuf = CarveArray<pxInt32>(&temp_mem, ksize * bufstep);
  pxInt32* prev_sy = CarveArray<pxInt32>(&temp_mem, kMaxRows);
  const pxUInt8** srows = CarveArray<const pxUInt8*>(&temp_mem, kMaxRows);
  pxInt32** rows = CarveArray<pxInt32*>(&temp_mem, kMaxRows);
  if (rowbuf == nullptr || prev_sy == nullptr || srows == nullptr || rows == nullptr) return;
  for (int k = 0; k < ksize; ++k) {
    // Slot k of rows holds the horizontal result of source row prev_sy[k]; -1 matches no clamped
    // row, so the first output row computes both slots.
    prev_sy[k] = -1;
    rows[k] = rowbuf + k * bufstep;
  }
  const int ksize2 = ksize / 2;
  for (int dy = 0; dy < dst_rows; ++dy) {
    int k0 = ksize, k1 = 0;
    const int sy0 = yofs[dy];
    for (int k = 0; k < ksize; ++k) {
      // With ksize 2 this is sy0 + k, so the slots want sy0 and the row below it; at the bottom
      // edge both become the last row.
      const int sy = std::min(std::max(sy0 - ksize2 + 1 + k, 0), src_rows - 1);
      // Looks for the wanted row among the cached ones. Moving from rows 3, 4 to 4, 5, slot 0
      // finds row 4 in slot 1 and copies it before that slot is overwritten, then slot 1 misses
      // and k0 becomes 1. After a miss k1 stays at ksize, so all later slots are recomputed as
      // well.
      for (k1 = std::max(k1, k); k1 < ksize; ++k1) {
        if (prev_sy[k1] == sy) {
          if (k1 > k) std::memcpy(rows[k], rows[k1], sizeof(pxInt32) * bufstep);
          break;
        }
      }
      if (k1 == ksize) k0 = std::min(k0, k);
      srows[k] = src + static_cast<ptrdiff_t>(sy) * src_cols;
      prev_sy[k] = sy;
    }
    // k0 still equals ksize when both rows were cached, as happens when several output rows share
    // a source pair; only the vertical weights differ then.
    if (k0 < ksize)
      kwHResizeLinear_run(srows + k0, rows + k0, ksize - k0, xofs, alpha, src_cols, dst_cols, 1,
                          xmin, xmax);
    kwVResizeLinear_run(const_cast<const pxInt32**>(rows), dst + static_cast<ptrdiff_t>(dy) * dst_cols,
                        beta + 2 * dy, dst_cols);
  }
}

void kwResizeInterArea(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols, pxUInt8* dst,
                       pxInt32 dst_rows, pxInt32 dst_cols, ZMemInfo temp_mem) {
  Resize(src, src_rows, src_cols, dst, dst_rows, dst_cols, temp_mem, true);
}

void kwResizeInterArea_c(const pxUInt8* src, pxInt32 src_rows, pxInt32 src_cols, pxUInt8* dst,
                         pxInt32 dst_rows, pxInt32 dst_cols, ZMemInfo temp_mem) {
  Resize(src, src_rows, src_cols, dst, dst_rows, dst_cols, temp_mem, false);
}
