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

const SumMultipliers& WeightSumMultipliers() {
  static const SumMultipliers table;
  return table;
}

void Fuse3Row(const short* d0, const short* d1, const short* d2, const unsigned char* w,
              short* out, int width) {
  const SumMultipliers& kMul = WeightSumMultipliers();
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
    int acc[8];
    unsigned short sum[8];
    vst1q_s32(acc, lo);
    vst1q_s32(acc + 4, hi);
    vst1q_u16(sum, vreinterpretq_u16_s16(s));
    // No integer division in the vector unit: the quotients lane by lane,
    // through the sums' multipliers.
    for (int i = 0; i < 8; ++i) out[x + i] = QuotientBySum(acc[i], sum[i], kMul);
  }
  Fuse3Row_plain(d0 + x, d1 + x, d2 + x, w + size_t(x) * 3, out + x, width - x);
}

}  // namespace fusion
}  // namespace fuse
