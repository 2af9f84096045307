#include "hdr/fusion/fusion_kernels.h"

#include <cstddef>

#include "platform/neon/neon.h"

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Multipliers M = ceil(2^36 / s) of the weight sums s of three 8-bit
// weights: for |acc| <= 765 x 32768, |acc| x s stays below 2^36, so
// (|acc| x M) >> 36 is the exact quotient |acc| / s (the excess of M over
// 2^36 / s adds less than 1 / s).
struct SumMultipliers {
  unsigned long long m[3 * 255 + 1];
  SumMultipliers() {
    m[0] = 0;
    for (int s = 1; s <= 3 * 255; ++s) m[s] = ((1ull << 36) + s - 1) / s;
  }
};

// acc / sum truncated toward zero, 0 for a sum of 0.
inline short Quotient(int acc, int sum, const SumMultipliers& k) {
  const unsigned long long a = acc < 0 ? 0ull - (unsigned long long)acc : (unsigned long long)acc;
  const long long q = (long long)((a * k.m[sum]) >> 36);
  return short(acc < 0 ? -q : q);
}

}  // namespace

void Fuse3Row(const short* d0, const short* d1, const short* d2, const unsigned char* w,
              short* out, int width) {
  static const SumMultipliers kMul;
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
    for (int i = 0; i < 8; ++i) out[x + i] = Quotient(acc[i], sum[i], kMul);
  }
  Fuse3Row_plain(d0 + x, d1 + x, d2 + x, w + size_t(x) * 3, out + x, width - x);
}

void ScaleByCoefRow_plain(short* band, const short* coef, int count) {
  for (int m = 0; m < count; ++m, band += 3)
    for (int c = 0; c < 3; ++c) band[c] = short(int(band[c]) * coef[m] / 128);
}

#if FUSE_NATIVE_NEON
namespace {

// Eight products d x g / 128 truncated toward zero, narrowed to 16 bits.
inline int16x8_t ScaleEight(int16x8_t d, int16x8_t g) {
  int32x4_t lo = vmull_s16(vget_low_s16(d), vget_low_s16(g));
  int32x4_t hi = vmull_s16(vget_high_s16(d), vget_high_s16(g));
  // Negative products take 127 first, so that the shift truncates toward 0.
  lo = vaddq_s32(lo, vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(lo, 31)), 25)));
  hi = vaddq_s32(hi, vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(hi, 31)), 25)));
  return vcombine_s16(vmovn_s32(vshrq_n_s32(lo, 7)), vmovn_s32(vshrq_n_s32(hi, 7)));
}

}  // namespace

void ScaleByCoefRow(short* band, const short* coef, int count) {
  int m = 0;
  for (; m + 8 <= count; m += 8) {
    int16x8x3_t b = vld3q_s16(band + size_t(m) * 3);
    const int16x8_t g = vld1q_s16(coef + m);
    for (int c = 0; c < 3; ++c) b.val[c] = ScaleEight(b.val[c], g);
    vst3q_s16(band + size_t(m) * 3, b);
  }
  ScaleByCoefRow_plain(band + size_t(m) * 3, coef + m, count - m);
}
#elif defined(__SSE2__)
namespace {

// Eight products d x g / 128 truncated toward zero, kept to their low 16
// bits (sign-extended before the saturating pack, so nothing saturates).
inline __m128i ScaleEight(__m128i d, __m128i g) {
  const __m128i lo16 = _mm_mullo_epi16(d, g), hi16 = _mm_mulhi_epi16(d, g);
  __m128i lo = _mm_unpacklo_epi16(lo16, hi16), hi = _mm_unpackhi_epi16(lo16, hi16);
  lo = _mm_add_epi32(lo, _mm_srli_epi32(_mm_srai_epi32(lo, 31), 25));
  hi = _mm_add_epi32(hi, _mm_srli_epi32(_mm_srai_epi32(hi, 31), 25));
  lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(lo, 7), 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(hi, 7), 16), 16);
  return _mm_packs_epi32(lo, hi);
}

}  // namespace

// Eight gains g0..g7 serve 24 samples: each gain repeated three times,
// spread over three vectors by shuffles.
void ScaleByCoefRow(short* band, const short* coef, int count) {
  int m = 0;
  for (; m + 8 <= count; m += 8) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + m));
    const __m128i low = _mm_unpacklo_epi64(g, g), high = _mm_unpackhi_epi64(g, g);
    // (g0 g0 g0 g1 g1 g1 g2 g2), (g2 g3 g3 g3 g4 g4 g4 g5), (g5 g5 g6 g6 g6 g7 g7 g7)
    const __m128i g0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, _MM_SHUFFLE(1, 0, 0, 0)), _MM_SHUFFLE(2, 2, 1, 1));
    const __m128i g1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(g, _MM_SHUFFLE(3, 3, 3, 2)), _MM_SHUFFLE(1, 0, 0, 0));
    const __m128i g2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(high, _MM_SHUFFLE(2, 2, 1, 1)), _MM_SHUFFLE(3, 3, 3, 2));
    __m128i* b = reinterpret_cast<__m128i*>(band + size_t(m) * 3);
    _mm_storeu_si128(b, ScaleEight(_mm_loadu_si128(b), g0));
    _mm_storeu_si128(b + 1, ScaleEight(_mm_loadu_si128(b + 1), g1));
    _mm_storeu_si128(b + 2, ScaleEight(_mm_loadu_si128(b + 2), g2));
  }
  ScaleByCoefRow_plain(band + size_t(m) * 3, coef + m, count - m);
}
#else
void ScaleByCoefRow(short* band, const short* coef, int count) {
  ScaleByCoefRow_plain(band, coef, count);
}
#endif

}  // namespace fusion
}  // namespace fuse
