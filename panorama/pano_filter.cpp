/*
 * Applies a separable filter to 8-bit images: a horizontal pass turns each source row into a row
 * of integer sums, and a vertical pass combines a window of those rows into output bytes. start_a
 * must succeed first; it validates the region, carves the buffers and works out the borders.
 * Proceed then feeds source rows into a ring, builds a list of row pointers with border rows
 * resolved, and emits output in batches. The run record carries the ring position and output row
 * between calls, so an image can arrive in pieces. Scalar, vector and 16-bit passes are
 * interchangeable in result, but the ring's row format depends on the pass chosen.
 */
#include "panorama/pano_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "panorama/pano_arena.h"
#include "platform/neon/neon.h"

namespace {

constexpr int VEC_ALIGN = 16;

// Rounds a pointer up to a multiple of 16, skipping up to 15 bytes, so a buffer used through it
// must be carved with at least 15 spare bytes. The same raw pointer gives the same result, which
// lets start_a and Proceed each recompute it.
inline pxUInt8* Align16(pxUInt8* p) {
  return reinterpret_cast<pxUInt8*>((reinterpret_cast<uintptr_t>(p) + VEC_ALIGN - 1) &
                                    ~uintptr_t{VEC_ALIGN - 1});
}

inline uint64_t AlignUp16(uint64_t v) { return (v + 15) & ~uint64_t{15}; }

inline pxUInt8 Clamp8(int32_t v) { return static_cast<pxUInt8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Taps of the two passes.
inline int HLen(const FilterEngine* p) { return p->kernel_size.s32Height; }
// The vertical tap count is read from s32Width and the horizontal one from s32Height; swapping
// them breaks every kernel that is not square.
inline int VLen(const FilterEngine* p) { return p->kernel_size.s32Width; }

// The gate for all engine entry points. Later code relies on it without rechecking: odd tap counts
// give a true centre tap, equal source and destination types mean 8 bits on both sides, and a
// shift of 0 to 31 is valid for a 32-bit value.
bool EngineServed(const FilterEngine* p) {
  if (p == nullptr || p->row_filter == nullptr || p->col_filter == nullptr) return false;
  if (px_type_depth(p->srcType) != PX_DATA_TYPE_8U || p->srcType != p->dstType) return false;
  const int h = HLen(p), v = VLen(p);
  if (h < 1 || v < 1 || (h & 1) == 0 || (v & 1) == 0) return false;
  if (p->borderElemSize != px_elem_size(p->srcType)) return false;
  if (p->SHIFT < 0 || p->SHIFT > 31) return false;
  for (int b : {p->rowBorderType, p->columnBorderType})
    if (b < BORDER_CONSTANT || b > BORDER_REFLECT_101) return false;
  if (p->rowBorderType == BORDER_CONSTANT || p->columnBorderType == BORDER_CONSTANT) {
    // start_a copies up to h / 2 border pixels to each side of the row, so h - 1 pixels of values
    // are enough; the floor of 1 keeps the list non-empty for a one-tap kernel.
    const int64_t need = int64_t{px_elem_size(p->srcType)} * std::max(h - 1, 1);
    if (p->constBorderValue == nullptr || p->border_value_num < need) return false;
  }
  return true;
}

// ---- passes ----

// Sums in unsigned arithmetic: wrapping exactly as the vector lanes do.
void RowPlain(const pxUInt8* src, pxUInt8* dst, int width, int cn, int ksize, const pxInt32* k) {
  auto* D = reinterpret_cast<pxInt32*>(dst);
  const int n = width * cn;
  for (int i = 0; i < n; ++i) {
    uint32_t s = 0;
    // Taps step by cn so that a channel is summed only with itself: with cn = 3, output 4 reads
    // inputs 4, 7, 10 and so on. src must hold (width + ksize - 1) * cn bytes.
    for (int t = 0; t < ksize; ++t) s += static_cast<uint32_t>(k[t]) * src[i + t * cn];
    D[i] = static_cast<pxInt32>(s);
  }
}

// The widening multiply in RowVec takes 16-bit coefficients, so a kernel that fails this test must
// go to RowPlain or its taps would be truncated.
bool FitsInt16(const pxInt32* k, int n) {
  for (int t = 0; t < n; ++t)
    if (k[t] < -32768 || k[t] > 32767) return false;
  return true;
}

// One channel, 16-bit coefficients: eight outputs a step with 32-bit sums.
void RowVec(const pxUInt8* src, pxUInt8* dst, int width, int ksize, const pxInt32* k) {
  auto* D = reinterpret_cast<pxInt32*>(dst);
  int x = 0;
  // The last 8-byte load ends at src[width + ksize - 2] at the furthest, the final byte of the
  // extended row, so the vector loop needs no padding beyond what RowPlain needs.
  for (; x + 8 <= width; x += 8) {
    int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
    for (int t = 0; t < ksize; ++t) {
      // Reading the widened bytes as signed is harmless, since they are at most 255.
      const int16x8_t s = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + x + t)));
      const int16_t c = static_cast<int16_t>(k[t]);
      lo = vmlal_n_s16(lo, vget_low_s16(s), c);
      hi = vmlal_n_s16(hi, vget_high_s16(s), c);
    }
    vst1q_s32(D + x, lo);
    vst1q_s32(D + x + 4, hi);
  }
  if (x < width) RowPlain(src + x, reinterpret_cast<pxUInt8*>(D + x), width - x, 1, ksize, k);
}

// Assumes a symmetric kernel: rows at equal distance from the centre are added first and
// multiplied once. Only k[c] and the coefficients after it are read, so the first half of the
// kernel has no effect on the result.
inline uint32_t ColSum(const pxUInt8** src, int i, int c, const pxInt32* k) {
  auto R = [&](int m) { return static_cast<uint32_t>(reinterpret_cast<const pxInt32*>(src[m])[i]); };
  uint32_t s = static_cast<uint32_t>(k[c]) * R(c);
  for (int m = 1; m <= c; ++m) s += static_cast<uint32_t>(k[c + m]) * (R(c + m) + R(c - m));
  return s;
}

// Adds the rounding term with wraparound, then shifts as a signed value so negative sums stay
// negative and clamp to 0. With shift 16 and delta 32768, a sum of 98304 (1.5) becomes 131072 >>
// 16 = 2.
inline pxUInt8 Finish(uint32_t s, int shift, int delta) {
  return Clamp8(static_cast<int32_t>(s + static_cast<uint32_t>(delta)) >> shift);
}

void ColPlain(const pxUInt8** src, pxUInt8* dst, int dststep, int count, int width, int ksize,
              const pxInt32* k, int shift, int delta) {
  const int c = ksize / 2;
  for (int o = 0; o < count; ++o, ++src, dst += dststep)
    for (int i = 0; i < width; ++i) dst[i] = Finish(ColSum(src, i, c, k), shift, delta);
}

// (s + delta) >> shift, saturated to bytes. The engine's 16 takes an
// immediate shift, 0 no shift at all.
inline uint8x8_t Narrow(int32x4_t lo, int32x4_t hi, int32x4_t delta, int shift, int32x4_t vshift) {
  // The add wraps as in Finish. The narrowing at the end saturates twice, signed 32-bit to
  // unsigned 16-bit and then to 8-bit, which matches Clamp8 for negative and large values alike.
  lo = vaddq_s32(lo, delta);
  hi = vaddq_s32(hi, delta);
  if (shift == 16) {
    lo = vshrq_n_s32(lo, 16);
    hi = vshrq_n_s32(hi, 16);
  } else if (shift != 0) {
    // This NEON shift goes left for positive counts, so the callers pass the negated shift to get
    // an arithmetic right shift.
    lo = vshlq_s32(lo, vshift);
    hi = vshlq_s32(hi, vshift);
  }
  return vqmovn_u16(vcombine_u16(vqmovun_s32(lo), vqmovun_s32(hi)));
}

void ColVec(const pxUInt8** src, pxUInt8* dst, int dststep, int count, int width, int ksize,
            const pxInt32* k, int shift, int delta) {
  const int c = ksize / 2;
  const int32x4_t vdelta = vdupq_n_s32(delta), vshift = vdupq_n_s32(-shift);
  for (int o = 0; o < count; ++o, ++src, dst += dststep) {
    // Room for the row pointers of one window. Kernels of more than 63 taps skip the vector loop
    // below and are computed entirely by ColSum, which reads the caller's list instead.
    const pxInt32* R[64];
    const int rows = std::min(ksize, 64);
    for (int m = 0; m < rows; ++m) R[m] = reinterpret_cast<const pxInt32*>(src[m]);
    int i = 0;
    if (ksize <= 63) {
      for (; i + 8 <= width; i += 8) {
        int32x4_t s[2];
        for (int h = 0; h < 2; ++h) {
          s[h] = vmulq_n_s32(vld1q_s32(R[c] + i + 4 * h), k[c]);
          for (int m = 1; m <= c; ++m)
            s[h] = vmlaq_n_s32(s[h], vaddq_s32(vld1q_s32(R[c + m] + i + 4 * h), vld1q_s32(R[c - m] + i + 4 * h)),
                               k[c + m]);
        }
        vst1_u8(dst + i, Narrow(s[0], s[1], vdelta, shift, vshift));
      }
    }
    // Finishes the last width % 8 values, or the whole row for a long kernel, with the scalar
    // formula.
    for (; i < width; ++i) dst[i] = Finish(ColSum(src, i, c, k), shift, delta);
  }
}

// Seven taps.
void Row7(const pxUInt8* src, pxUInt8* dst, int width, const pxInt32* k) {
  if (FitsInt16(k, 7)) RowVec(src, dst, width, 7, k);
  else RowPlain(src, dst, width, 1, 7, k);
}

// k points at the centre coefficient; the three after it are read.
void Col7(const pxUInt8** src, pxUInt8* dst, int dststep, int count, int width, const pxInt32* k,
          int shift, int delta) {
  const int32x4_t vdelta = vdupq_n_s32(delta), vshift = vdupq_n_s32(-shift);
  const int32_t c0 = k[0], c1 = k[1], c2 = k[2], c3 = k[3];
  for (int o = 0; o < count; ++o, ++src, dst += dststep) {
    const pxInt32* R[7];
    for (int m = 0; m < 7; ++m) R[m] = reinterpret_cast<const pxInt32*>(src[m]);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
      int32x4_t s[2];
      for (int h = 0; h < 2; ++h) {
        const int j = i + 4 * h;
        int32x4_t a = vmulq_n_s32(vld1q_s32(R[3] + j), c0);
        a = vmlaq_n_s32(a, vaddq_s32(vld1q_s32(R[4] + j), vld1q_s32(R[2] + j)), c1);
        a = vmlaq_n_s32(a, vaddq_s32(vld1q_s32(R[5] + j), vld1q_s32(R[1] + j)), c2);
        s[h] = vmlaq_n_s32(a, vaddq_s32(vld1q_s32(R[6] + j), vld1q_s32(R[0] + j)), c3);
      }
      vst1_u8(dst + i, Narrow(s[0], s[1], vdelta, shift, vshift));
    }
    // ColSum indexes from the start of the kernel, so the centre pointer is moved back by three;
    // it still reads only the centre and the coefficients after it.
    for (; i < width; ++i) dst[i] = Finish(ColSum(src, i, 3, k - 3), shift, delta);
  }
}

// 16-bit horizontal sums. When every coefficient is at least 0, the row
// kernel and the vertical pass's symmetric kernel (centre plus twice the
// upper half) each sum to at most 257 and the fixed point is
// (s + 32768) >> 16, a horizontal sum h = 256 hh + hl fits 16 bits, and with
// A = sum c hh and L = sum c hl (each at most 257 x 255) the result
// (256 A + L + 32768) >> 16 is (A >> 8) + (((A & 255) + (L >> 8) + 128) >> 8),
// all in 16-bit lanes. The ring rows then hold 16-bit sums in place of
// 32-bit ones (a run is fed through one kind of pass from start to end).
constexpr int kMaxNarrowTaps = 64;

// Decides whether 16-bit sums give exactly the 32-bit result. It reads the coefficients, so the
// engine must already have passed EngineServed.
bool NarrowFits(const FilterEngine* p) {
  if (p->SHIFT != 16 || p->DELTA != 32768 || px_type_channels(p->srcType) != 1) return false;
  const int hk = HLen(p), vk = VLen(p);
  if (hk > kMaxNarrowTaps || vk > kMaxNarrowTaps) return false;
  int64_t row = 0;
  for (int t = 0; t < hk; ++t) {
    if (p->row_filter[t] < 0) return false;
    row += p->row_filter[t];
  }
  // Only the centre and upper half are checked because ColNarrow, like ColSum, reads nothing else;
  // each upper tap counts twice since it serves two rows.
  const pxInt32* c = p->col_filter + vk / 2;
  if (c[0] < 0) return false;
  int64_t col = c[0];
  for (int m = 1; m <= vk / 2; ++m) {
    if (c[m] < 0) return false;
    col += 2 * int64_t{c[m]};
  }
  // 257 is the exact limit: 257 x 255 = 65535 still fits 16 bits, while 258 x 255 = 65790 would
  // wrap.
  if (row > 257 || col > 257) return false;
  // Rows of border values must be rows of zeros in either form.
  if (p->columnBorderType == BORDER_CONSTANT)
    for (int i = 0; i < p->border_value_num; ++i)
      if (p->constBorderValue[i] != 0) return false;
  return true;
}

// Lane order of the 16-bit rows: in every whole block of 16 columns the
// even columns come first, then the odd ones (a 16-byte load read as eight
// 16-bit lanes holds the even columns in its low bytes and the odd ones in
// its high bytes, so nothing is widened); the columns after the last whole
// block keep their order. The loops keep few vectors alive at a time (x86
// has 16 registers). K is the tap count when it is fixed (7), else 0; the
// tap loops are unrolled so that a fixed count keeps its taps in registers.
template <int K, bool kSymmetric>
void RowNarrowBlocks(const pxUInt8* src, pxUInt16* D, int blocks, int n, const uint16x8_t* kv) {
  // A nonzero K replaces the runtime count with a constant, which is what lets the tap loops
  // unroll completely.
  if (K != 0) n = K;
  const int c = n / 2;
  const uint16x8_t low = vdupq_n_u16(0xFF);
  for (int x = 0; x < blocks; x += 16) {
    const pxUInt8* q = src + x;
    uint16x8_t e, o;
    if (kSymmetric) {
      // Masking with 0xFF leaves the even columns and shifting right by 8 leaves the odd ones,
      // both already widened to 16 bits.
      const uint16x8_t wc = vreinterpretq_u16_u8(vld1q_u8(q + c));
      e = vmulq_u16(vandq_u16(wc, low), kv[c]);
      o = vmulq_u16(vshrq_n_u16(wc, 8), kv[c]);
#pragma GCC unroll 8
      // Mirrored taps share a coefficient, so their bytes are added first (at most 510) and
      // multiplied once, roughly halving the multiplications. This is valid only when RowNarrow
      // has found the kernel symmetric.
      for (int t = c - 1; t >= 0; --t) {
        const uint16x8_t wa = vreinterpretq_u16_u8(vld1q_u8(q + t));
        const uint16x8_t wb = vreinterpretq_u16_u8(vld1q_u8(q + n - 1 - t));
        e = vmlaq_u16(e, vaddq_u16(vandq_u16(wa, low), vandq_u16(wb, low)), kv[t]);
        o = vmlaq_u16(o, vaddq_u16(vshrq_n_u16(wa, 8), vshrq_n_u16(wb, 8)), kv[t]);
      }
    } else {
      e = o = vdupq_n_u16(0);
#pragma GCC unroll 16
      for (int t = 0; t < n; ++t) {
        const uint16x8_t w = vreinterpretq_u16_u8(vld1q_u8(q + t));
        e = vmlaq_u16(e, vandq_u16(w, low), kv[t]);
        o = vmlaq_u16(o, vshrq_n_u16(w, 8), kv[t]);
      }
    }
    // Writes columns x, x+2, ... x+14 and then x+1, x+3, ... x+15. ColNarrow undoes exactly this
    // order, so the two must change together.
    vst1q_u16(D + x, e);
    vst1q_u16(D + x + 8, o);
  }
}

template <int K>
void RowNarrow(const pxUInt8* src, pxUInt8* dst, int width, int ksize, const pxInt32* k) {
  const int n = K != 0 ? K : ksize, c = n / 2;
  auto* D = reinterpret_cast<pxUInt16*>(dst);
  bool symmetric = true;
  // The horizontal kernel is not required to be symmetric, so each pair is compared here; one
  // mismatch selects the version that multiplies every tap separately.
  for (int t = 0; t < c; ++t) symmetric = symmetric && k[t] == k[n - 1 - t];
  uint16x8_t kv[kMaxNarrowTaps];
  for (int t = 0; t < n; ++t) kv[t] = vdupq_n_u16(static_cast<uint16_t>(k[t]));
  // Width 20 gives 16: columns 0 to 15 go into the even/odd block and 16 to 19 are stored in plain
  // order by the tail loop. ColNarrow must split the row at the same column.
  const int blocks = width & ~15;
  if (symmetric) RowNarrowBlocks<K, true>(src, D, blocks, n, kv);
  else RowNarrowBlocks<K, false>(src, D, blocks, n, kv);
  for (int x = blocks; x < width; ++x) {
    unsigned h = 0;
    for (int t = 0; t < n; ++t) h += static_cast<unsigned>(k[t]) * src[x + t];
    D[x] = static_cast<pxUInt16>(h);
  }
}

// Eight results (at most 257) of the 16-bit rows at offset i; k at the
// centre coefficient.
template <int K>
inline uint16x8_t VerticalNarrow(const pxUInt16* const* R, int i, int c, const uint16x8_t* k,
                                 uint16x8_t low, uint16x8_t half) {
  if (K != 0) c = K / 2;
  const uint16x8_t k0 = k[0];
  const uint16x8_t rc = vld1q_u16(R[c] + i);
  // A sums only the high bytes of the rows, while S sums the whole values and may wrap. The
  // difference taken below is still right, because wrapping cancels modulo 2^16.
  uint16x8_t A = vmulq_u16(vshrq_n_u16(rc, 8), k0);
  uint16x8_t S = vmulq_u16(rc, k0);
#pragma GCC unroll 8
  for (int m = 1; m <= c; ++m) {
    const uint16x8_t km = k[m];
    const uint16x8_t p = vld1q_u16(R[c - m] + i), q = vld1q_u16(R[c + m] + i);
    A = vmlaq_u16(A, vaddq_u16(vshrq_n_u16(p, 8), vshrq_n_u16(q, 8)), km);
    S = vmlaq_u16(S, vaddq_u16(p, q), km);
  }
  // L = S - 256 A modulo 2^16 (L itself fits 16 bits).
  const uint16x8_t L = vsubq_u16(S, vshlq_n_u16(A, 8));
  // Example: one tap of 256 on a row value of 384 gives A = 256, S = 98304 mod 65536 = 32768 and L
  // = 32768. Then fine = (0 + 128 + 128) >> 8 = 1, and adding A >> 8 = 1 gives 2, the rounded
  // value of 1.5.
  const uint16x8_t fine = vshrq_n_u16(vaddq_u16(vaddq_u16(vandq_u16(A, low), vshrq_n_u16(L, 8)), half), 8);
  return vaddq_u16(vshrq_n_u16(A, 8), fine);
}

template <int K>
void ColNarrow(const pxUInt8** src, pxUInt8* dst, int dststep, int count, int width, int ksize,
               const pxInt32* kernel) {
  const int n = K != 0 ? K : ksize, c = n / 2;
  const pxInt32* k = kernel + c;
  uint16x8_t kv[kMaxNarrowTaps];
  // Coefficients are stored from the centre outwards, so kv[m] serves the rows m above and m
  // below.
  for (int m = 0; m <= c; ++m) kv[m] = vdupq_n_u16(static_cast<uint16_t>(k[m]));
  const uint16x8_t low = vdupq_n_u16(0xFF), half = vdupq_n_u16(128);
  const int blocks = width & ~15;
  for (int o = 0; o < count; ++o, ++src, dst += dststep) {
    // A local copy of the row pointers: the byte stores below could alias
    // the caller's list.
    const pxUInt16* R[kMaxNarrowTaps];
    for (int m = 0; m < n; ++m) R[m] = reinterpret_cast<const pxUInt16*>(src[m]);
    for (int i = 0; i < blocks; i += 16) {
      // A result can reach 257, so it is capped at 255 before packing; otherwise bit 8 of an even
      // column would spill into its odd neighbour. Offset i holds the block's even columns and i +
      // 8 its odd ones.
      const uint16x8_t even = vminq_u16(VerticalNarrow<K>(R, i, c, kv, low, half), low);
      const uint16x8_t odd = vminq_u16(VerticalNarrow<K>(R, i + 8, c, kv, low, half), low);
      // Even columns in the low bytes, odd ones in the high bytes.
      vst1q_u8(dst + i, vreinterpretq_u8_u16(vorrq_u16(even, vshlq_n_u16(odd, 8))));
    }
    // Tail columns were stored in plain order, so they are read by column index with the ordinary
    // 32-bit formula.
    for (int i = blocks; i < width; ++i) {
      uint32_t s = k[0] * uint32_t{R[c][i]};
      for (int m = 1; m <= c; ++m) s += k[m] * (uint32_t{R[c + m][i]} + R[c - m][i]);
      dst[i] = Clamp8(static_cast<int32_t>((s + 32768) >> 16));
    }
  }
}

// The pass pair a run uses: the general passes or the seven-tap ones, each
// on 32-bit or (when the kernel allows) 16-bit sums, with the same results.
enum class Passes { kGeneral, kNarrow, kSeven, kSevenNarrow };

// The choice depends on the engine alone, so separate calls on one run agree on the ring's row
// format as long as the engine is left unchanged. EngineServed must have been checked first.
inline Passes GeneralPasses(const FilterEngine* p) {
  return NarrowFits(p) ? Passes::kNarrow : Passes::kGeneral;
}

inline Passes SevenPasses(const FilterEngine* p) {
  return NarrowFits(p) ? Passes::kSevenNarrow : Passes::kSeven;
}

// Must be given the same ps as ColPass for a run: the narrow rows are 16-bit and reordered, the
// others are 32-bit in plain order.
inline void RowPass(Passes ps, const pxUInt8* src, pxUInt8* dst, int width, int cn, int ksize,
                    const pxInt32* k) {
  switch (ps) {
    case Passes::kSevenNarrow: RowNarrow<7>(src, dst, width, 7, k); break;
    case Passes::kNarrow: RowNarrow<0>(src, dst, width, ksize, k); break;
    case Passes::kSeven: row_run_c1_7x7(src, dst, width, k); break;
    default: row_run(src, dst, width, cn, ksize, k);
  }
}

inline void ColPass(Passes ps, const pxUInt8** src, pxUInt8* dst, int dststep, int count,
                    int width, int ksize, const pxInt32* k, int shift, int delta) {
  switch (ps) {
    case Passes::kSevenNarrow: ColNarrow<7>(src, dst, dststep, count, width, 7, k); break;
    case Passes::kNarrow: ColNarrow<0>(src, dst, dststep, count, width, ksize, k); break;
    case Passes::kSeven: col_run_c1_7x7(src, dst, dststep, count, width, ksize, k, shift, delta); break;
    default: col_run(src, dst, dststep, count, width, ksize, k, shift, delta);
  }
}

// Extends one source row (src at the first column the pass reads inside the
// image) into srcRow and runs the horizontal pass into out.
void FeedRow(const FilterEngine* p, FilterEngineRun* r, Passes ps, const pxUInt8* src,
             pxUInt8* out) {
  const int esz = px_elem_size(p->srcType), cn = px_type_channels(p->srcType);
  const int hk = HLen(p);
  if (r->dx1 == 0 && r->dx2 == 0) {  // every column the pass reads is in the image
    RowPass(ps, src, out, r->roi.cols, cn, hk, p->row_filter);
    return;
  }
  // The horizontal pass needs hk - 1 columns more than it outputs. Of these width1 columns, dx1 on
  // the left and dx2 on the right lie outside the image, and only the middle part is copied.
  const int width1 = r->roi.cols + hk - 1;
  std::memcpy(r->srcRow + static_cast<ptrdiff_t>(r->dx1) * esz, src,
              static_cast<size_t>(width1 - r->dx2 - r->dx1) * esz);
  // For a constant border the margins were written once by start_a and survive from row to row,
  // since the copy above touches only the middle. The other borders depend on the row's pixels and
  // are refilled each time.
  if ((r->dx1 > 0 || r->dx2 > 0) && p->rowBorderType != BORDER_CONSTANT) {
    const int be = p->borderElemSize;
    const pxInt32* tab = r->borderTab;
    // Table entries are byte offsets from src, not from srcRow, and the right margin's entries
    // follow directly after the left margin's.
    for (int i = 0; i < r->dx1 * be; ++i) r->srcRow[i] = src[tab[i]];
    pxUInt8* tail = r->srcRow + static_cast<ptrdiff_t>(width1 - r->dx2) * be;
    for (int i = 0; i < r->dx2 * be; ++i) tail[i] = src[tab[r->dx1 * be + i]];
  }
  RowPass(ps, r->srcRow, out, r->roi.cols, cn, hk, p->row_filter);
}

// Consumes up to count source rows and returns the number of output rows written, 0 if the run is
// not ready. src must point at the region's left column in the next unread row, startY + rowCount;
// a caller feeding pieces advances src and dst itself.
pxInt32 Proceed(const FilterEngine* p, FilterEngineRun* r, const pxUInt8* src, pxInt32 srcstep,
                pxInt32 count, pxUInt8* dst, pxInt32 dststep, Passes ps) {
  if (r == nullptr || !r->ready || !EngineServed(p) || src == nullptr || dst == nullptr) return 0;
  const int esz = px_elem_size(p->srcType);
  const int hk = HLen(p), vk = VLen(p), ax = hk / 2, ay = vk / 2;
  const int H = r->wholeSize.s32Height;
  pxUInt8* ring = Align16(r->ringBuf);
  // Steps back to the first column the horizontal pass can read inside the image, the origin that
  // borderTab's offsets are based on.
  src -= static_cast<ptrdiff_t>(std::min(r->roi.left, ax)) * esz;
  count = std::max(0, std::min(count, remainingInputRows(r)));
  int dy = 0;
  for (;;) {
    // The first batch reads fewer rows because border rows fill part of the window. With 7 taps, a
    // ring of 10 and a region at the top of the image, it reads 10 - 3 = 7 rows and yields 4
    // output rows; later batches read rows_num - vk + 1 = 4.
    int dcount = r->rows_num - ay - r->startY - r->rowCount + r->roi.top;
    if (dcount <= 0) dcount = r->rows_num - vk + 1;
    dcount = std::min(dcount, count);
    count -= dcount;
    for (; dcount-- > 0; src += srcstep) {
      // The slot is computed before the counters move. Once the ring is full, it is the slot of
      // the oldest row, which is overwritten while startY advances to drop that row from the held
      // range.
      const int bi = (r->startY - r->startY0 + r->rowCount) % r->rows_num;
      if (++r->rowCount > r->rows_num) {
        --r->rowCount;
        ++r->startY;
      }
      FeedRow(p, r, ps, src, ring + static_cast<ptrdiff_t>(bi) * r->bufStep);
    }
    const int next = r->startY + r->rowCount;  // row that src points at
    // Limits the list to the rows that the remaining outputs need: n output rows take n + vk - 1
    // entries.
    const int max_i = std::min(r->rows_num, r->roi.rows - (r->dstY + dy) + vk - 1);
    int i = 0;
    for (; i < max_i; ++i) {
      const int raw = r->dstY + dy + i + r->roi.top - ay;
      const int srcY = borderInterpolate(raw, H, p->columnBorderType);
      // A negative row stands for the constant border, whose horizontal pass start_a has already
      // computed.
      if (srcY < 0) {
        r->rows[i] = Align16(r->constBorderRow);
        continue;
      }
      const bool held = srcY >= r->startY && srcY < next;
      if (!held && (raw < 0 || raw >= H) && p->columnBorderType == BORDER_WRAP) {
        // A row from the far edge of the image: filtered here from the
        // whole image into its own slot.
        const int slot = raw < 0 ? raw + ay : ay + (raw - H);
        pxUInt8* out = r->wrapRows + static_cast<ptrdiff_t>(slot) * r->bufStep;
        // Reaches from the current read position to a distant row, so with a wrapping column
        // border src must lie within the complete image, not in a buffer holding just the current
        // piece.
        FeedRow(p, r, ps, src + static_cast<ptrdiff_t>(srcY - next) * srcstep, out);
        r->rows[i] = out;
        continue;
      }
      // This row has not been read yet, so the batch ends with the entries gathered so far.
      if (srcY >= next) break;
      r->rows[i] = ring + static_cast<ptrdiff_t>((srcY - r->startY0) % r->rows_num) * r->bufStep;
    }
    // Fewer than vk entries cannot produce an output row: either the input is used up for now or
    // every output row is done. This is the loop's only exit.
    if (i < vk) break;
    const int n = i - vk + 1;
    ColPass(ps, const_cast<const pxUInt8**>(r->rows), dst, dststep, n,
            r->roi.cols * px_type_channels(p->srcType), vk, p->col_filter, p->SHIFT, p->DELTA);
    dst += static_cast<ptrdiff_t>(n) * dststep;
    dy += n;
  }
  r->dstY += dy;
  return dy;
}

bool Seven(const FilterEngine* p) {
  return p != nullptr && px_type_channels(p->srcType) == 1 && HLen(p) == 7 && VLen(p) == 7;
}

// The run record and border table of one application; the arena is left
// as it was when anything fails.
FilterEngineRun* NewRun(const FilterEngine* p, ZMemInfo* buf) {
  auto* r = CarveArray<FilterEngineRun>(buf, 1);
  if (r == nullptr) return nullptr;
  // Zeroed fields make start_a see no ring and a maximum width of 0, which forces it to carve the
  // buffers.
  std::memset(r, 0, sizeof(*r));
  r->wholeSize = pxSize{-1, -1};
  // dx1 + dx2 is at most HLen - 1, and each border pixel needs one entry per byte.
  r->borderTab = CarveArray<pxInt32>(buf, uint64_t(p->borderElemSize) * std::max(HLen(p) - 1, 1));
  return r->borderTab != nullptr ? r : nullptr;
}

void Apply(const FilterEngine* p, const PXImageR* px_src, pxUInt8* dst, int src_step, int dst_step,
           ZMemInfo* buf, Passes ps) {
  if (!EngineServed(p) || px_src == nullptr || px_src->data == nullptr || dst == nullptr ||
      buf == nullptr)
    return;
  // Restored on the failure paths only; after a successful run the arena is not rewound here.
  const ZMemInfo saved = *buf;
  FilterEngineRun* r = NewRun(p, buf);
  if (r == nullptr) {
    *buf = saved;
    return;
  }
  const int y = start_a(p, r, px_src->whole_size, px_src->roi, buf);
  if (!r->ready) {
    *buf = saved;
    return;
  }
  // data addresses the region's first pixel, and y is zero or negative: for a region at row 5 with
  // 7 taps, y = -3, so reading starts with the rows above the region.
  Proceed(p, r, px_src->data + static_cast<ptrdiff_t>(y) * src_step, src_step, r->endY - r->startY,
          dst, dst_step, ps);
}

}  // namespace

pxInt32 px_type_depth(pxInt32 type) { return type & 7; }
// The low three bits hold the depth and the next nine the channel count minus one. Type 16 is
// depth 0 with (16 >> 3) + 1 = 3 channels, so its pixel takes 3 bytes.
pxInt32 px_type_channels(pxInt32 type) { return ((type >> 3) & 511) + 1; }
pxInt32 px_elem_size1(pxInt32 type) {
  static const int kSize[8] = {1, 1, 2, 2, 4, 4, 8, 8};
  return kSize[type & 7];
}
pxInt32 px_elem_size(pxInt32 type) { return px_elem_size1(type) * px_type_channels(type); }

// Writes zeros only. unroll_to counts single-channel values, not pixels, and a null buffer or
// non-positive count does nothing.
void pxscalarToRawData(void* _buf, pxInt32 type, pxInt32 unroll_to) {
  if (_buf == nullptr || unroll_to <= 0) return;
  std::memset(_buf, 0, static_cast<size_t>(unroll_to) * px_elem_size1(type));
}

// Prepares a run for one region and returns the first row to read relative to the region's top. A
// return of 0 is also a normal result, so callers must test r->ready to detect failure.
pxInt32 start_a(const FilterEngine* p, FilterEngineRun* r, pxSize image_size, ZRECT src_roi,
                ZMemInfo* buf) {
  if (r == nullptr) return 0;
  r->ready = 0;
  if (!EngineServed(p) || buf == nullptr) return 0;
  const int W = image_size.s32Width, H = image_size.s32Height;
  const ZRECT& q = src_roi;
  // Comparing with W - q.cols rather than adding left and cols keeps a huge offset from
  // overflowing the sum.
  if (q.cols < 1 || q.rows < 1 || q.left < 0 || q.top < 0 || q.left > W - q.cols ||
      q.top > H - q.rows)
    return 0;
  const int esz = px_elem_size(p->srcType), cn = px_type_channels(p->srcType);
  // Sized for 32-bit sums; the 16-bit passes use half of each row.
  const int bufElemSize = 4 * cn;
  const int hk = HLen(p), vk = VLen(p), ax = hk / 2, ay = vk / 2;
  // Three rows more than the window let each full batch emit four output rows; 7 taps give a ring
  // of 10.
  const int ring = std::max(vk + 3, std::max(ay, vk - ay - 1) * 2 + 1);
  const bool wrap = p->columnBorderType == BORDER_WRAP;
  // Buffers from an earlier start are kept when they are wide enough and the ring has the same
  // number of rows.
  if (r->maxWidth < q.cols || ring != r->rows_num || r->ringBuf == nullptr ||
      (wrap && r->wrapRows == nullptr)) {
    const ZMemInfo saved = *buf;
    const int maxWidth = std::max(r->maxWidth, q.cols);
    const uint64_t ext = uint64_t(maxWidth) + hk - 1;
    // Rounding the width to 16 elements keeps each ring row aligned once the ring's start is:
    // width 20 with one channel takes 32 x 4 = 128 bytes.
    const uint64_t rowBytes = AlignUp16(uint64_t(maxWidth)) * bufElemSize;
    auto** rows = CarveArray<pxUInt8*>(buf, uint64_t(ring));
    auto* srcRow = CarveArray<pxUInt8>(buf, ext * esz);
    pxUInt8* constRow = nullptr;
    if (p->columnBorderType == BORDER_CONSTANT) constRow = CarveArray<pxUInt8>(buf, (ext + 16) * bufElemSize);
    auto* ringBuf = CarveArray<pxUInt8>(buf, rowBytes * ring + 16);
    pxUInt8* wrapRows = wrap ? CarveArray<pxUInt8>(buf, rowBytes * std::max(vk - 1, 1)) : nullptr;
    if (rows == nullptr || srcRow == nullptr || ringBuf == nullptr ||
        (p->columnBorderType == BORDER_CONSTANT && constRow == nullptr) || (wrap && wrapRows == nullptr)) {
      *buf = saved;
      return 0;
    }
    // The record is updated only after every carve has succeeded, so a failure leaves its old
    // pointers and sizes in place.
    r->rows_num = ring;
    r->rows = rows;
    r->maxWidth = maxWidth;
    r->srcRow = srcRow;
    r->ringBuf = ringBuf;
    r->wrapRows = wrapRows;
    if (constRow != nullptr) {
      // The horizontal pass of a row of border values.
      const size_t n = static_cast<size_t>(ext) * esz;
      // srcRow serves as scratch here, so this has to come before the constant margins are written
      // into it below.
      for (size_t i = 0; i < n; ++i) srcRow[i] = p->constBorderValue[i % p->border_value_num];
      r->constBorderRow = constRow;
      row_run(srcRow, Align16(constRow), maxWidth, cn, hk, p->row_filter);
    }
  }
  r->wholeSize = image_size;
  r->roi = q;
  // Uses the region's own width, which is at most maxWidth, so the rows fit the carved ring even
  // when it is reused for a narrower region.
  r->bufStep = static_cast<pxInt32>(AlignUp16(uint64_t(q.cols)) * bufElemSize);
  // Columns missing on each side. With 7 taps, left = 1, cols = 10 and W = 12, the pass needs
  // columns -2 to 13, so dx1 = 3 - 1 = 2 and dx2 = 7 - 3 - 1 + 1 + 10 - 12 = 2.
  r->dx1 = std::max(ax - q.left, 0);
  r->dx2 = std::max(hk - ax - 1 + q.left + q.cols - W, 0);
  if (r->dx1 > 0 || r->dx2 > 0) {
    if (p->rowBorderType == BORDER_CONSTANT) {
      std::memcpy(r->srcRow, p->constBorderValue, static_cast<size_t>(esz) * r->dx1);
      std::memcpy(r->srcRow + static_cast<ptrdiff_t>(q.cols + hk - 1 - r->dx2) * esz,
                  p->constBorderValue, static_cast<size_t>(esz) * r->dx2);
    } else {
      // Converts an image column to an offset from the first column read. For left = 5 and ax = 3,
      // xofs1 = -2, so image column 2 becomes offset 0.
      const int xofs1 = std::min(q.left, ax) - q.left, be = p->borderElemSize;
      for (int i = 0; i < r->dx1; ++i) {
        const int p0 = (borderInterpolate(i - r->dx1, W, p->rowBorderType) + xofs1) * be;
        for (int j = 0; j < be; ++j) r->borderTab[i * be + j] = p0 + j;
      }
      for (int i = 0; i < r->dx2; ++i) {
        const int p0 = (borderInterpolate(W + i, W, p->rowBorderType) + xofs1) * be;
        for (int j = 0; j < be; ++j) r->borderTab[(i + r->dx1) * be + j] = p0 + j;
      }
    }
  }
  r->rowCount = r->dstY = 0;
  r->startY = r->startY0 = std::max(q.top - ay, 0);
  // For top 5, 10 rows, 7 taps and a tall image, startY is 2 and endY 18: 16 input rows, six more
  // than the output.
  r->endY = std::min(q.top + q.rows + vk - ay - 1, H);
  r->ready = 1;
  return r->startY - q.top;
}

// Rows up to startY + rowCount have been read, including those already dropped from the ring, so
// this counts what is left before endY.
pxInt32 remainingInputRows(const FilterEngineRun* r) { return r->endY - r->startY - r->rowCount; }
pxInt32 remainingOutputRows(const FilterEngineRun* r) { return r->roi.rows - r->dstY; }

pxInt32 proceed(const FilterEngine* p, FilterEngineRun* r, const pxUInt8* src, pxInt32 srcstep,
                pxInt32 count, pxUInt8* dst, pxInt32 dststep) {
  // Must come before GeneralPasses, which dereferences the engine and its kernels unchecked.
  if (!EngineServed(p)) return 0;
  return Proceed(p, r, src, srcstep, count, dst, dststep, GeneralPasses(p));
}

pxInt32 proceed_7x7(const FilterEngine* p, FilterEngineRun* r, const pxUInt8* src,
                    pxInt32 srcstep, pxInt32 count, pxUInt8* dst, pxInt32 dststep) {
  if (!Seven(p)) return 0;
  if (!EngineServed(p)) return 0;
  return Proceed(p, r, src, srcstep, count, dst, dststep, SevenPasses(p));
}

void px_apply(const FilterEngine* p, const PXImageR* px_src, pxUInt8* px_dst, pxInt32 px_src_step,
              pxInt32 px_dst_step, ZPOINT dstOfs, ZMemInfo* buf) {
  if (px_dst == nullptr) return;
  // The pass choice reads the kernels, so an engine that is not served gets a placeholder choice,
  // and Apply then returns without writing.
  Apply(p, px_src, px_dst + static_cast<ptrdiff_t>(dstOfs.y) * px_dst_step + dstOfs.x, px_src_step,
        px_dst_step, buf, EngineServed(p) ? GeneralPasses(p) : Passes::kGeneral);
}

void px_apply_7x7(const FilterEngine* p, const PXImageR* px_src, PXImageR* px_dst, ZMemInfo* buf) {
  if (!Seven(p) || px_src == nullptr || px_dst == nullptr) return;
  if (!EngineServed(p)) return;
  Apply(p, px_src, px_dst->data, px_src->step, px_dst->step, buf, SevenPasses(p));
}

void row_run(const pxUInt8* src, pxUInt8* dst, pxInt32 width, pxInt32 cn, pxInt32 ksize,
             const pxInt32* kernel_data) {
  // Multi-channel rows and coefficients beyond 16 bits take the scalar loop, which gives the same
  // sums.
  if (cn == 1 && FitsInt16(kernel_data, ksize)) RowVec(src, dst, width, ksize, kernel_data);
  else RowPlain(src, dst, width, cn, ksize, kernel_data);
}

void row_run_c(const pxUInt8* src, pxUInt8* dst, pxInt32 width, pxInt32 cn, pxInt32 ksize,
               const pxInt32* kernel_data) {
  RowPlain(src, dst, width, cn, ksize, kernel_data);
}

void col_run(const pxUInt8** src, pxUInt8* dst, pxInt32 dststep, pxInt32 count, pxInt32 width,
             pxInt32 ksize, const pxInt32* kernel_data, pxInt32 SHIFT, pxInt32 DELTA) {
  ColVec(src, dst, dststep, count, width, ksize, kernel_data, SHIFT, DELTA);
}

void col_run_c(const pxUInt8** src, pxUInt8* dst, pxInt32 dststep, pxInt32 count, pxInt32 width,
               pxInt32 ksize, const pxInt32* kernel_data, pxInt32 SHIFT, pxInt32 DELTA) {
  ColPlain(src, dst, dststep, count, width, ksize, kernel_data, SHIFT, DELTA);
}

void row_run_c1_7x7(const pxUInt8* src, pxUInt8* dst, pxInt32 width, const pxInt32* kernel_data) {
  Row7(src, dst, width, kernel_data);
}

void col_run_c1_7x7(const pxUInt8** src, pxUInt8* dst, pxInt32 dststep, pxInt32 count,
                    pxInt32 width, pxInt32 ksize, const pxInt32* kernel_data, pxInt32 SHIFT,
                    pxInt32 DELTA) {
  // Col7 wants the centre coefficient. ksize is used only to find it, and src must list seven rows
  // for the first output plus one for each further output.
  Col7(src, dst, dststep, count, width, kernel_data + ksize / 2, SHIFT, DELTA);
}
