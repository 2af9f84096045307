// Plain and vector forms of the level-0 band distance rows. The vector forms
// take eight columns per step and finish the row with the plain form.
#include "denoise/nlm/nlm_band_distances.h"

#include <algorithm>
#include <cstdint>

#include "platform/neon/neon.h"
#include "platform/neon/neon_widen.h"

using fuse::neon_widen::AddlU16x3;
using fuse::neon_widen::DivU32By3;
using fuse::neon_widen::DivU32By9;
using fuse::neon_widen::HalfSquareSat;
using fuse::neon_widen::MullU16;
using fuse::neon_widen::NarrowSatU32;
using fuse::neon_widen::NarrowU32;
using fuse::neon_widen::Transpose8x8U16;

namespace {

// Turns pairs of 16-bit sample rows into saturated 16-bit distances. Halved squared differences
// feed the 3x3 patch means, and the merge then scatters those means into rows that hold K values
// per pixel. Each Lanes routine must match its Plain twin bit for bit, so both halve, truncate and
// saturate at the same points. The vector loops run only while eight columns remain; the rest goes
// to the Plain routine or to a scalar loop with the same formula. The routines keep no state
// between calls, and the caller supplies every output and scratch row.
inline uint32_t HalfSquare(int d) {
  // |d| fits 16 bits: a widening 16 x 16 multiply
  const uint16_t a = (uint16_t)(d < 0 ? -d : d);
  // The cast comes before the multiply because uint16_t promotes to int, where 65535 * 65535 would
  // overflow; as uint32_t it fits.
  return ((uint32_t)a * a) >> 1;
}

// |n - c| of eight samples as unsigned 16-bit lanes (exact: it is below 2^16).
inline uint16x8_t AbsDiff(const short* n, const short* c) {
  // The signed result is reread as unsigned: for -32768 and 32767 the bits are 0xFFFF, which is
  // 65535 and not -1.
  return vreinterpretq_u16_s16(vabdq_s16(vld1q_s16(n), vld1q_s16(c)));
}

}  // namespace

namespace nlm {

void SqDiffRow1Plain(const short* c, const short* n, unsigned short* D, int W) {
  // Saturation starts at a difference of 363: 362 gives 65522, while 363 gives 65884 and is stored
  // as 65535.
  for (int x = 0; x < W; ++x) D[x] = (unsigned short)std::min(HalfSquare(n[x] - c[x]), 65535u);
}

void SqDiffRow1Lanes(const short* c, const short* n, unsigned short* D, int W) {
  int x = 0;
  for (; x + 8 <= W; x += 8) vst1q_u16(D + x, HalfSquareSat(AbsDiff(n + x, c + x)));
  SqDiffRow1Plain(c + x, n + x, D + x, W - x);
}

void SqDiffRow3Plain(const short* c0, const short* c1, const short* c2, const short* n0,
                     const short* n1, const short* n2, unsigned short* D, int W) {
  for (int x = 0; x < W; ++x) {
    // The cap 196605 is 3 * 65535, so one capped band already brings the mean to 65535. It also
    // keeps the sum within 32 bits, which three uncapped halves could exceed.
    const uint32_t s = std::min(HalfSquare(n0[x] - c0[x]), 196605u) +
                       std::min(HalfSquare(n1[x] - c1[x]), 196605u) +
                       std::min(HalfSquare(n2[x] - c2[x]), 196605u);
    D[x] = (unsigned short)std::min(s / 3, 65535u);
  }
}

void SqDiffRow3Lanes(const short* c0, const short* c1, const short* c2, const short* n0,
                     const short* n1, const short* n2, unsigned short* D, int W) {
  // A difference of 628 or more halves to at least 196605 on its own, which
  // saturates the mean; below it the three halves sum to less than 2^20.
  const uint16x8_t edge = vdupq_n_u16(627);
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    const uint16x8_t a0 = AbsDiff(n0 + x, c0 + x), a1 = AbsDiff(n1 + x, c1 + x),
                     a2 = AbsDiff(n2 + x, c2 + x);
    // Lanes where some band exceeds 627 become all ones; the 196605 cap is not applied to the
    // products themselves.
    const uint16x8_t big =
        vorrq_u16(vorrq_u16(vcgtq_u16(a0, edge), vcgtq_u16(a1, edge)), vcgtq_u16(a2, edge));
    const uint32x4x2_t p0 = MullU16(a0, a0), p1 = MullU16(a1, a1), p2 = MullU16(a2, a2);
    uint32x4_t s[2];
    // Each square is halved before adding, as in the plain form. Differences 3, 3, 0 give 4 + 4 =
    // 8 and a mean of 2; halving the joint sum would give 9 and a mean of 3.
    for (int h = 0; h < 2; ++h)
      s[h] = vaddq_u32(vaddq_u32(vshrq_n_u32(p0.val[h], 1), vshrq_n_u32(p1.val[h], 1)),
                       vshrq_n_u32(p2.val[h], 1));
    const uint16x8_t q = NarrowSatU32(DivU32By3(s[0]), DivU32By3(s[1]));
    // The OR forces marked lanes to 65535 whatever their quotient was, and leaves the others
    // unchanged.
    vst1q_u16(D + x, vorrq_u16(q, big));
  }
  SqDiffRow3Plain(c0 + x, c1 + x, c2 + x, n0 + x, n1 + x, n2 + x, D + x, W - x);
}

void PatchMeansPlain(const unsigned short* a, const unsigned short* b, const unsigned short* c,
                     unsigned int* V, unsigned short* out, int W) {
  for (int x = 0; x < W; ++x) V[x] = (unsigned)a[x] + b[x] + c[x];
  // A single column is both edges at once, so it counts three times; the general edge formulas
  // would read V[1] and V[-1]. W must be at least 1.
  if (W == 1) {
    out[0] = (unsigned short)(3u * V[0] / 9);
    return;
  }
  out[0] = (unsigned short)((2u * V[0] + V[1]) / 9);
  for (int x = 1; x < W - 1; ++x) out[x] = (unsigned short)((V[x - 1] + V[x] + V[x + 1]) / 9);
  out[W - 1] = (unsigned short)((V[W - 2] + 2u * V[W - 1]) / 9);
}

void PatchMeansLanes(const unsigned short* a, const unsigned short* b, const unsigned short* c,
                     unsigned int* V, unsigned short* out, int W) {
  // The vector loop starts at column 1 and stops before the last, so it needs eight inner columns,
  // hence W of at least 10.
  if (W < 10) {
    PatchMeansPlain(a, b, c, V, out, W);
    return;
  }
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    const uint32x4x2_t v = AddlU16x3(vld1q_u16(a + x), vld1q_u16(b + x), vld1q_u16(c + x));
    vst1q_u32(V + x, v.val[0]);
    vst1q_u32(V + x + 4, v.val[1]);
  }
  // V has to be complete before any mean is taken, since each mean also reads the column sums to
  // its left and right.
  for (; x < W; ++x) V[x] = (unsigned)a[x] + b[x] + c[x];
  // Sums of nine squares stay below 2^20: every quotient fits 16 bits.
  out[0] = (unsigned short)((2u * V[0] + V[1]) / 9);
  x = 1;
  for (; x + 8 <= W - 1; x += 8) {
    uint32x4_t s[2];
    for (int h = 0; h < 2; ++h) {
      const unsigned* v = V + x + 4 * h;
      // The unaligned loads at v - 1 and v + 1 supply the neighbours; the loop bound keeps the
      // last one read at or before V[W - 1].
      s[h] = DivU32By9(vaddq_u32(vaddq_u32(vld1q_u32(v - 1), vld1q_u32(v)), vld1q_u32(v + 1)));
    }
    vst1q_u16(out + x, NarrowU32(s[0], s[1]));
  }
  for (; x < W - 1; ++x) out[x] = (unsigned short)((V[x - 1] + V[x] + V[x + 1]) / 9);
  out[W - 1] = (unsigned short)((V[W - 2] + 2u * V[W - 1]) / 9);
}

void MergeDistancesPlain(const unsigned short* luma, const unsigned short* band, int hFactor,
                         unsigned short* d, int K, int W) {
  if (band == nullptr) {
    for (int x = 0; x < W; ++x) d[(size_t)x * K] = luma[x];
    return;
  }
  for (int x = 0; x < W; ++x) {
    // The factor counts in sixteenths and 8 rounds to nearest: factor 24 and band 100 give 2408 >>
    // 4 = 150. The 64-bit product holds any int factor, and a negative result loses to luma.
    const int64_t hv = ((int64_t)hFactor * band[x] + 8) >> 4;
    const unsigned lv = luma[x];
    d[(size_t)x * K] = (unsigned short)(hv > 65535 ? 65535 : (hv > lv ? hv : lv));
  }
}

void MergeDistancesLanes(const unsigned short* luma, const unsigned short* band, int hFactor,
                         unsigned short* d, int K, int W) {
  // hFactor * band + 8 stays below 2^32 for factors of 16 bits.
  if (band == nullptr || hFactor < 0 || hFactor > 65535) {
    MergeDistancesPlain(luma, band, hFactor, d, K, W);
    return;
  }
  const uint16x8_t f = vdupq_n_u16((uint16_t)hFactor);
  const uint32x4_t round = vdupq_n_u32(8);
  alignas(16) unsigned short m[8];
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    const uint32x4x2_t p = MullU16(vld1q_u16(band + x), f);
    const uint16x8_t hv = NarrowSatU32(vshrq_n_u32(vaddq_u32(p.val[0], round), 4),
                                       vshrq_n_u32(vaddq_u32(p.val[1], round), 4));
    vst1q_u16(m, vmaxq_u16(hv, vld1q_u16(luma + x)));
    unsigned short* o = d + (size_t)x * K;
    // Consecutive pixels lie K entries apart, so the eight results are stored one by one through
    // m.
    for (int i = 0; i < 8; ++i) o[(size_t)i * K] = m[i];
  }
  MergeDistancesPlain(luma + x, band + x, hFactor, d + (size_t)x * K, K, W - x);
}

void MergeDistances8Plain(const unsigned short* const* luma, const unsigned short* const* band,
                          int hFactor, unsigned short* d, int K, int W) {
  for (int i = 0; i < 8; ++i)
    MergeDistancesPlain(luma[i], band != nullptr ? band[i] : nullptr, hFactor, d + i, K, W);
}

void MergeDistances8Lanes(const unsigned short* const* luma, const unsigned short* const* band,
                          int hFactor, unsigned short* d, int K, int W) {
  // Without a band the factor is never applied, so its range matters only when band is given.
  if (band != nullptr && (hFactor < 0 || hFactor > 65535)) {
    MergeDistances8Plain(luma, band, hFactor, d, K, W);
    return;
  }
  const uint16x8_t f = vdupq_n_u16((uint16_t)hFactor);
  const uint32x4_t round = vdupq_n_u32(8);
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    // eight offsets of eight pixels, turned into eight pixels of eight offsets
    uint16x8_t m[8];
    for (int i = 0; i < 8; ++i) {
      m[i] = vld1q_u16(luma[i] + x);
      if (band != nullptr) {
        const uint32x4x2_t p = MullU16(vld1q_u16(band[i] + x), f);
        const uint16x8_t hv = NarrowSatU32(vshrq_n_u32(vaddq_u32(p.val[0], round), 4),
                                           vshrq_n_u32(vaddq_u32(p.val[1], round), 4));
        m[i] = vmaxq_u16(hv, m[i]);
      }
    }
    Transpose8x8U16(m);
    // After the transpose m[j] holds offsets 0 to 7 of pixel x + j, so one store fills them: lane
    // 3 of luma[2] lands in d[(x + 3) * K + 2]. K must be at least 8, or neighbouring pixels would
    // overlap.
    for (int j = 0; j < 8; ++j) vst1q_u16(d + (size_t)(x + j) * K, m[j]);
  }
  // A null band is passed on as null, without adding x, because the plain merge tests the pointer
  // to choose the luma-only copy.
  for (int i = 0; i < 8; ++i)
    MergeDistancesPlain(luma[i] + x, band != nullptr ? band[i] + x : nullptr, hFactor,
                        d + (size_t)x * K + i, K, W - x);
}

}  // namespace nlm
