/*
 * Builds summed tables over an 8-bit image row by row, deriving a row from the one or two rows
 * above it. Tables drives the work: SumRow writes an upright row, TiltedMiddle the inner columns
 * of a tilted pair, and Tables itself the first row and the edge columns, whose neighbours would
 * lie outside the table. kVec picks NEON or plain loops with equal results, and the exported
 * functions are thin calls that differ in the F[1][0] flag and the tables they leave out.
 */
#include "panorama/pano_integral.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/neon/neon.h"

namespace {

// Tables are computed in unsigned arithmetic (wrapping, never signed
// overflow) and read back as the signed entries they hold.
using U = uint32_t;

// S row y from row y - 1: S[y][x + 1] = S[y - 1][x + 1] + (sum of I(r, 0..x)),
// the recurrence S[y][x] = S[y-1][x] + S[y][x-1] + I - S[y-1][x-1] unrolled.
template <bool kVec>
void SumRow(const pxUInt8* I, int W, const U* up, U* row) {
  row[0] = 0;
  U s = 0;
  int x = 0;
  if (kVec) {
    // Prefix sums of sixteen pixels inside the vectors (at most 4080), the
    // running sum of the row carried as a vector.
    const uint16x8_t z = vdupq_n_u16(0);
    const uint8x16_t zb = vdupq_n_u8(0);
    uint32x4_t carry = vdupq_n_u32(0);
    for (; x + 16 <= W; x += 16) {
      // Widened by interleaving with zeros (no 64-bit halves).
      const uint8x16_t b = vld1q_u8(I + x);
      uint16x8_t p = vreinterpretq_u16_u8(vzip1q_u8(b, zb)), q = vreinterpretq_u16_u8(vzip2q_u8(b, zb));
      // vextq with z shifts the lanes up and fills with zeros. Adding shifts of 1, 2 and 4 lanes
      // leaves the sum of lanes 0..i in lane i: 1,2,3,4 becomes 1,3,5,7 and then 1,3,6,10.
      p = vaddq_u16(p, vextq_u16(z, p, 7));
      q = vaddq_u16(q, vextq_u16(z, q, 7));
      p = vaddq_u16(p, vextq_u16(z, p, 6));
      q = vaddq_u16(q, vextq_u16(z, q, 6));
      p = vaddq_u16(p, vextq_u16(z, p, 4));
      q = vaddq_u16(q, vextq_u16(z, q, 4));
      // q has so far summed just pixels 8..15; lane 7 of p, the total of the first eight,
      // completes it, so p must be finished first.
      q = vaddq_u16(q, vdupq_laneq_u16(p, 7));
      const uint32x4_t s0 = vaddq_u32(vreinterpretq_u32_u16(vzip1q_u16(p, z)), carry);
      const uint32x4_t s1 = vaddq_u32(vreinterpretq_u32_u16(vzip2q_u16(p, z)), carry);
      const uint32x4_t s2 = vaddq_u32(vreinterpretq_u32_u16(vzip1q_u16(q, z)), carry);
      const uint32x4_t s3 = vaddq_u32(vreinterpretq_u32_u16(vzip2q_u16(q, z)), carry);
      // Taken before the row above is added, because the carry must hold the sum of this row
      // alone.
      carry = vdupq_laneq_u32(s3, 3);
      vst1q_u32(row + x + 1, vaddq_u32(s0, vld1q_u32(up + x + 1)));
      vst1q_u32(row + x + 5, vaddq_u32(s1, vld1q_u32(up + x + 5)));
      vst1q_u32(row + x + 9, vaddq_u32(s2, vld1q_u32(up + x + 9)));
      vst1q_u32(row + x + 13, vaddq_u32(s3, vld1q_u32(up + x + 13)));
    }
    s = vgetq_lane_u32(carry, 0);
  }
  for (; x < W; ++x) {
    s += I[x];
    row[x + 1] = up[x + 1] + s;
  }
}

// T and F entries X = 2 .. W - 1 of a row from rows 1 and 2 above.
template <bool kVec>
void TiltedMiddle(const pxUInt8* Ir, const pxUInt8* Ip, int W, const U* Tp, const U* Tpp,
                  const U* Fp, const U* Fpp, U* T, U* F) {
  // Columns 0, 1 and W are left to the caller, so the reads at X - 1 and X + 1 stay inside the
  // rows above.
  int X = 2;
  if (kVec) {
    for (; X + 8 <= W; X += 8) {
      const uint16x8_t ir1 = vmovl_u8(vld1_u8(Ir + X - 1));  // I(r, X - 1)
      const uint16x8_t ip1 = vmovl_u8(vld1_u8(Ip + X - 1));  // I(r - 1, X - 1)
      const uint16x8_t ir0 = vmovl_u8(vld1_u8(Ir + X));      // I(r, X)
      const uint16x8_t ti = vaddq_u16(ir1, ip1), fi = vaddq_u16(ir0, ir1);
      for (int h = 0; h < 2; ++h) {
        const int o = X + 4 * h;
        const uint32x4_t tadd = h ? vmovl_u16(vget_high_u16(ti)) : vmovl_u16(vget_low_u16(ti));
        const uint32x4_t fadd = h ? vmovl_u16(vget_high_u16(fi)) : vmovl_u16(vget_low_u16(fi));
        uint32x4_t t = vsubq_u32(vaddq_u32(vld1q_u32(Tp + o - 1), vld1q_u32(Tp + o + 1)), vld1q_u32(Tpp + o));
        uint32x4_t f = vsubq_u32(vaddq_u32(vld1q_u32(Fp + o - 1), vld1q_u32(Fp + o + 1)), vld1q_u32(Fpp + o));
        vst1q_u32(T + o, vaddq_u32(t, tadd));
        vst1q_u32(F + o, vaddq_u32(f, fadd));
      }
    }
  }
  // The two neighbours one row up overlap in the region of the entry two rows up, which is
  // therefore subtracted once; the two pixels not yet covered are then added. An intermediate wrap
  // cancels out in unsigned arithmetic.
  for (; X <= W - 1; ++X) {
    T[X] = Tp[X - 1] + Tp[X + 1] - Tpp[X] + Ir[X - 1] + Ip[X - 1];
    F[X] = Fp[X - 1] + Fp[X + 1] - Fpp[X] + Ir[X] + Ir[X - 1];
  }
}

template <bool kVec>
void Tables(const pxUInt8* I, int rows, int cols, pxInt32* S_, pxInt32* T_, pxInt32* F_,
            bool f10) {
  if (rows < 0 || cols < 0 || (rows > 0 && cols > 0 && I == nullptr)) return;
  U* S = reinterpret_cast<U*>(S_);
  // T and F are filled as a pair or not at all, since edge entries are written to both from one
  // expression.
  U* T = T_ != nullptr && F_ != nullptr ? reinterpret_cast<U*>(T_) : nullptr;
  U* F = T != nullptr ? reinterpret_cast<U*>(F_) : nullptr;
  const int W = cols;
  const ptrdiff_t step = static_cast<ptrdiff_t>(W) + 1;
  const size_t row_bytes = sizeof(U) * static_cast<size_t>(step);
  if (S != nullptr) std::memset(S, 0, row_bytes);
  if (T != nullptr) {
    std::memset(T, 0, row_bytes);
    std::memset(F, 0, row_bytes);
  }
  if (rows == 0) return;
  if (W == 0) {  // one column of zeros
    for (int y = 1; y <= rows; ++y) {
      if (S != nullptr) S[y] = 0;
      if (T != nullptr) T[y] = F[y] = 0;
    }
    return;
  }
  for (int y = 1; y <= rows; ++y) {
    const pxUInt8* Ir = I + static_cast<ptrdiff_t>(y - 1) * W;
    if (S != nullptr) SumRow<kVec>(Ir, W, S + (y - 1) * step, S + y * step);
    if (T == nullptr) continue;
    U* t = T + y * step;
    U* f = F + y * step;
    // Row 1 has no second row above it, so its entries are written directly. For pixels 10,20,30,
    // T becomes 0,10,20,30 and F becomes 10 (or 0 without f10),30,50,30.
    if (y == 1) {
      t[0] = 0;
      f[0] = f10 ? Ir[0] : 0;
      for (int X = 1; X <= W - 1; ++X) {
        t[X] = Ir[X - 1];
        f[X] = U{Ir[X]} + Ir[X - 1];
      }
      t[W] = f[W] = Ir[W - 1];
      continue;
    }
    // From y = 2 on, tp - step is a valid row; for y = 2 it is the zeroed row 0.
    const pxUInt8* Ip = Ir - W;
    const U* tp = t - step;
    const U* fp = f - step;
    t[0] = tp[1];
    // For a single column the entry right of the row above is outside the
    // table; it counts as 0.
    t[1] = f[0] = (W >= 2 ? tp[2] : 0) + Ip[0] + Ir[0];
    if (W >= 2) {
      // Ip[0] stands in for the left neighbour, so fp[0] is not read and the f10 choice stays
      // confined to F[1][0].
      f[1] = fp[2] + Ip[0] + Ir[1] + Ir[0];
      TiltedMiddle<kVec>(Ir, Ip, W, tp, tp - step, fp, fp - step, t, f);
    }
    // With a single column this replaces the t[1] written above, adding tp[0], while f[0] keeps
    // its value.
    t[W] = f[W] = tp[W - 1] + Ir[W - 1] + Ip[W - 1];
  }
}

}  // namespace

void px_integral_tables(const pxUInt8* I, pxInt32 rows, pxInt32 cols, pxInt32* S, pxInt32* T,
                        pxInt32* F, bool first_flat_is_pixel) {
  Tables<true>(I, rows, cols, S, T, F, first_flat_is_pixel);
}

void px_integral_tables_c(const pxUInt8* I, pxInt32 rows, pxInt32 cols, pxInt32* S, pxInt32* T,
                          pxInt32* F, bool first_flat_is_pixel) {
  Tables<false>(I, rows, cols, S, T, F, first_flat_is_pixel);
}

void kw_computeIntegralImages(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, ZRECT roi,
                              pxInt32* matS, pxInt32* matT, pxInt32* matFT) {
  (void)roi;
  px_integral_tables(matI, rows, cols, matS, matT, matFT, true);
}

void kw_computeIntegralImages_o1(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                 pxInt32* matT, pxInt32* matFT) {
  px_integral_tables(matI, rows, cols, matS, matT, matFT, false);
}

void kw_computeIntegralImages_o2(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                 pxInt32* matT, pxInt32* matFT) {
  px_integral_tables(matI, rows, cols, matS, matT, matFT, false);
}

void kw_computeIntegralImages_o3(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                 pxInt32* matT, pxInt32* matFT) {
  px_integral_tables(matI, rows, cols, matS, matT, matFT, false);
}

void kw_computeIntegralImages_tilted_and_flatTilted(const pxUInt8* matI, pxInt32 rows,
                                                    pxInt32 cols, pxInt32* matT, pxInt32* matFT) {
  px_integral_tables(matI, rows, cols, nullptr, matT, matFT, false);
}

void kwIntegralOpenCV_o1_neon(const pxUInt8* _src, pxInt32 rows, pxInt32 cols, pxInt32* _sum) {
  px_integral_tables(_src, rows, cols, _sum, nullptr, nullptr, false);
}
