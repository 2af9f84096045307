#include "hdr/fusion/fusion_kernels.h"

#include <cstddef>

#include "platform/neon/neon.h"

namespace fuse {
namespace fusion {

void MaxStatsRow_plain(const short* row, int channels, const unsigned char* mask, int width,
                       RowStats* st) {
  for (int x = 0; x < width; ++x, row += channels) {
    const int s0 = row[0], s1 = row[1], s2 = row[2];
    if (s0 > st->max[0]) st->max[0] = s0;
    if (s1 > st->max[1]) st->max[1] = s1;
    if (s2 > st->max[2]) st->max[2] = s2;
    int m = s0 > s1 ? s0 : s1;
    m = m > s2 ? m : s2;
    st->weight += mask[x];
    st->sum += (long long)m * mask[x];
  }
}

void MaxStatsRow(const short* row, int channels, const unsigned char* mask, int width,
                 RowStats* st) {
  int x = 0;
  if (channels == 6 && width >= 8) {
    // Two three-way loads of four pixels each: lanes alternate channel c
    // and c + 3; the even lanes are channel c of eight pixels.
    int16x8_t m0 = vdupq_n_s16(0), m1 = vdupq_n_s16(0), m2 = vdupq_n_s16(0);
    uint32x4_t wsum = vdupq_n_u32(0);
    int64x2_t ssum = vdupq_n_s64(0);
    for (; x + 8 <= width; x += 8) {
      const int16x8x3_t a = vld3q_s16(row + size_t(x) * 6);
      const int16x8x3_t b = vld3q_s16(row + size_t(x) * 6 + 24);
      const int16x8_t c0 = vuzpq_s16(a.val[0], b.val[0]).val[0];
      const int16x8_t c1 = vuzpq_s16(a.val[1], b.val[1]).val[0];
      const int16x8_t c2 = vuzpq_s16(a.val[2], b.val[2]).val[0];
      m0 = vmaxq_s16(m0, c0);
      m1 = vmaxq_s16(m1, c1);
      m2 = vmaxq_s16(m2, c2);
      const int16x8_t mx = vmaxq_s16(vmaxq_s16(c0, c1), c2);
      const uint16x8_t mk = vmovl_u8(vld1_u8(mask + x));
      wsum = vpadalq_u16(wsum, mk);
      const int16x8_t mks = vreinterpretq_s16_u16(mk);
      ssum = vpadalq_s32(ssum, vmull_s16(vget_low_s16(mx), vget_low_s16(mks)));
      ssum = vpadalq_s32(ssum, vmull_s16(vget_high_s16(mx), vget_high_s16(mks)));
    }
    const int v0 = vmaxvq_s16(m0), v1 = vmaxvq_s16(m1), v2 = vmaxvq_s16(m2);
    if (v0 > st->max[0]) st->max[0] = v0;
    if (v1 > st->max[1]) st->max[1] = v1;
    if (v2 > st->max[2]) st->max[2] = v2;
    st->weight += (long long)vaddvq_u32(wsum);
    st->sum += (long long)vaddvq_s64(ssum);
  }
  MaxStatsRow_plain(row + size_t(x) * channels, channels, mask + x, width - x, st);
}

void StretchRow(const short* row, int channels, unsigned char* out, int width, int low,
                long long scale) {
  const long long detailGain = scale > 256 ? scale : 256;
  long long rem[3] = {0, 0, 0};
  for (int x = 0; x < width; ++x, row += channels, out += 3) {
    for (int c = 0; c < 3; ++c) {
      long long t = rem[c] + (row[c] - (long long)low) * scale;
      if (t < 0) t = 0;
      if (t > 65280) t = 65280;
      const long long u = t + row[c + 3] * detailGain;
      const long long q = u / 256;
      out[c] = (unsigned char)(q < 0 ? 0 : (q > 255 ? 255 : q));
      rem[c] = u - 256 * q;
    }
  }
}

void Fuse3Row_plain(const short* d0, const short* d1, const short* d2, const unsigned char* w,
                    short* out, int width) {
  for (int x = 0; x < width; ++x, w += 3) {
    const int acc = w[0] * d0[x] + w[1] * d1[x] + w[2] * d2[x];
    const int s = w[0] + w[1] + w[2];
    out[x] = short(s != 0 ? acc / s : 0);
  }
}

namespace {

// Reciprocals of the weight sums of three 8-bit weights (0 for a sum of 0).
struct SumReciprocals {
  float r[3 * 255 + 1];
  SumReciprocals() {
    r[0] = 0.0f;
    for (int s = 1; s <= 3 * 255; ++s) r[s] = float(1.0 / s);
  }
};

// acc / sum truncated toward zero, 0 where sum is 0 (acc is 0 there too),
// narrowed to 16 bits; inv holds the reciprocals of the sums. sum is
// 0 .. 765 and |acc| at most 765 x 32768: the magnitude times the rounded
// reciprocal (three roundings of 2^-24) lies within 2^-8 of the exact
// quotient (at most 32768), so its integer part is off by one at most, and
// the remainder corrects it.
inline int16x4_t TruncQuotient(int32x4_t acc, int32x4_t sum, float32x4_t inv) {
  const int32x4_t d = vmaxq_s32(sum, vdupq_n_s32(1));
  const int32x4_t a = vabsq_s32(acc);
  int32x4_t q = vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(a), inv));
  const int32x4_t rem = vsubq_s32(a, vmulq_s32(q, d));
  // Masks are all ones (-1) where true: adding one lowers q, subtracting
  // raises it.
  q = vaddq_s32(q, vreinterpretq_s32_u32(vcltq_s32(rem, vdupq_n_s32(0))));
  q = vsubq_s32(q, vreinterpretq_s32_u32(vcgeq_s32(rem, d)));
  const int32x4_t neg = vreinterpretq_s32_u32(vcltq_s32(acc, vdupq_n_s32(0)));
  return vmovn_s32(vsubq_s32(veorq_s32(q, neg), neg));  // the sign of acc back
}

}  // namespace

void Fuse3Row(const short* d0, const short* d1, const short* d2, const unsigned char* w,
              short* out, int width) {
  static const SumReciprocals kInv;
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const uint8x8x3_t wv = vld3_u8(w + size_t(x) * 3);
    const int16x8_t w0 = vreinterpretq_s16_u16(vmovl_u8(wv.val[0]));
    const int16x8_t w1 = vreinterpretq_s16_u16(vmovl_u8(wv.val[1]));
    const int16x8_t w2 = vreinterpretq_s16_u16(vmovl_u8(wv.val[2]));
    const int16x8_t a = vld1q_s16(d0 + x), b = vld1q_s16(d1 + x), c = vld1q_s16(d2 + x);
    int32x4_t lo = vmull_s16(vget_low_s16(w0), vget_low_s16(a));
    lo = vmlal_s16(lo, vget_low_s16(w1), vget_low_s16(b));
    lo = vmlal_s16(lo, vget_low_s16(w2), vget_low_s16(c));
    int32x4_t hi = vmull_s16(vget_high_s16(w0), vget_high_s16(a));
    hi = vmlal_s16(hi, vget_high_s16(w1), vget_high_s16(b));
    hi = vmlal_s16(hi, vget_high_s16(w2), vget_high_s16(c));
    const int16x8_t s = vaddq_s16(vaddq_s16(w0, w1), w2);
    unsigned short sums[8];
    vst1q_u16(sums, vreinterpretq_u16_s16(s));
    float inv[8];
    for (int i = 0; i < 8; ++i) inv[i] = kInv.r[sums[i]];
    const int16x4_t q0 = TruncQuotient(lo, vmovl_s16(vget_low_s16(s)), vld1q_f32(inv));
    const int16x4_t q1 = TruncQuotient(hi, vmovl_s16(vget_high_s16(s)), vld1q_f32(inv + 4));
    vst1q_s16(out + x, vcombine_s16(q0, q1));
  }
  Fuse3Row_plain(d0 + x, d1 + x, d2 + x, w + size_t(x) * 3, out + x, width - x);
}

}  // namespace fusion
}  // namespace fuse
