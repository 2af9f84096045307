// Parallel 8-bit second-kernel reduce, expand and band subtract: row kernels
// (vector forms beside their plain twins) and the row-block drivers.
#include <omp.h>

#include <new>
#include <utility>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "imaging/pyramid/sse2_lanes.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {
namespace pyramid {

namespace {

// One reduce column n (all channels) through the border map.
inline void ReduceColumn(const unsigned char* src, unsigned short* wide, int width, int channels,
                         int n) {
  const unsigned char* t[6];
  for (int i = 0; i < 6; ++i)
    t[i] = src + static_cast<long>(PairMap(2 * n - 2 + i, width, true)) * channels;
  unsigned short* o = wide + static_cast<long>(n) * channels;
  for (int c = 0; c < channels; ++c) {
    o[c] = static_cast<unsigned short>(t[0][c] + 5 * t[1][c] + 10 * t[2][c] + 10 * t[3][c] +
                                       5 * t[4][c] + t[5][c]);
  }
}

// Column n needs no border map when its taps 2n - 2 .. 2n + 3 lie inside the
// last even-aligned pair.
inline bool InteriorColumn(int n, int even) { return n >= 1 && 2 * n + 3 < even; }

// Interior columns n0 .. n1 - 1 of a row of C channels, without the border
// map (C known to the compiler).
template <int C>
inline void InteriorColumns(const unsigned char* src, unsigned short* wide, int n0, int n1) {
  for (int n = n0; n < n1; ++n) {
    const unsigned char* t = src + static_cast<long>(2 * n - 2) * C;
    unsigned short* o = wide + static_cast<long>(n) * C;
    for (int c = 0; c < C; ++c) {
      o[c] = static_cast<unsigned short>(t[c] + 5 * t[C + c] + 10 * t[2 * C + c] +
                                         10 * t[3 * C + c] + 5 * t[4 * C + c] + t[5 * C + c]);
    }
  }
}

// Column n of any row, interior columns without the border map.
inline void AnyColumn(const unsigned char* src, unsigned short* wide, int width, int channels,
                      int n) {
  if (!InteriorColumn(n, width & ~1)) {
    ReduceColumn(src, wide, width, channels, n);
    return;
  }
  const unsigned char* t = src + static_cast<long>(2 * n - 2) * channels;
  unsigned short* o = wide + static_cast<long>(n) * channels;
  for (int c = 0; c < channels; ++c) {
    o[c] = static_cast<unsigned short>(t[c] + 5 * t[channels + c] + 10 * t[2 * channels + c] +
                                       10 * t[3 * channels + c] + 5 * t[4 * channels + c] +
                                       t[5 * channels + c]);
  }
}

// The six reduce taps of eight columns from three 16-byte vectors holding
// pixels 2n - 2, 2n and 2n + 2 onwards: read as eight 16-bit lanes, the low
// byte of a lane is the even pixel and the high byte the odd one
// (little-endian lanes), so no shuffle is needed.
inline uint16x8_t Taps6(uint8x16_t a8, uint8x16_t b8, uint8x16_t d8) {
  const uint16x8_t low = vdupq_n_u16(0xFF);
  const uint16x8_t a = vreinterpretq_u16_u8(a8);
  const uint16x8_t b = vreinterpretq_u16_u8(b8);
  const uint16x8_t d = vreinterpretq_u16_u8(d8);
  const uint16x8_t outer = vaddq_u16(vandq_u16(a, low), vshrq_n_u16(d, 8));
  const uint16x8_t x = vaddq_u16(vshrq_n_u16(a, 8), vandq_u16(d, low));
  const uint16x8_t y = vaddq_u16(vandq_u16(b, low), vshrq_n_u16(b, 8));
  // 5 x + 10 y as 5 (x + 2 y), the factor five as a shift and an add.
  const uint16x8_t t = vaddq_u16(x, vaddq_u16(y, y));
  return vaddq_u16(outer, vaddq_u16(t, vshlq_n_u16(t, 2)));
}

// The vertical 6-tap sum of eight samples divided by four: with A = r0 + r5
// and T = (r1 + r4) + 2 (r2 + r3), A + 5T = (A + T) + 4T, so
// (A + 5T) >> 2 = T + ((A + T) >> 2) exactly. Wide values are at most 8160,
// so A + T (at most 65280) and the result (at most 65280) fit 16 bits; the
// high byte of the result is the output, (A + 5T) >> 10.
inline uint16x8_t VTaps6(uint16x8_t r0, uint16x8_t r1, uint16x8_t r2, uint16x8_t r3,
                         uint16x8_t r4, uint16x8_t r5) {
  const uint16x8_t a = vaddq_u16(r0, r5);
  const uint16x8_t c = vaddq_u16(r2, r3);
  const uint16x8_t t = vaddq_u16(vaddq_u16(r1, r4), vaddq_u16(c, c));
  return vaddq_u16(t, vshrq_n_u16(vaddq_u16(a, t), 2));
}

// The high bytes of sixteen 16-bit lanes, lo's first: x >> 8 narrowed in one
// step (one shift per half and one pack on SSE2, one instruction on NEON).
inline uint8x16_t HighBytes(uint16x8_t lo, uint16x8_t hi) {
  return vuzp2q_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi));
}

// The low and high halves of sixteen bytes widened to 16-bit lanes. NEON
// widens a half in one instruction; SSE2 through SIMDe does it best as an
// interleave with zero bytes (one unpack), where a widen costs several.
inline uint16x8_t WidenLow(uint8x16_t v) {
#if FUSE_NATIVE_NEON
  return vmovl_u8(vget_low_u8(v));
#else
  return vreinterpretq_u16_u8(vzip1q_u8(v, vdupq_n_u8(0)));
#endif
}
inline uint16x8_t WidenHigh(uint8x16_t v) {
#if FUSE_NATIVE_NEON
  return vmovl_high_u8(v);
#else
  return vreinterpretq_u16_u8(vzip2q_u8(v, vdupq_n_u8(0)));
#endif
}

}  // namespace

void HReduceByteRow2Plain(const unsigned char* src, unsigned short* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  const int cols = (width + 1) / 2;
  for (int n = 0; n < cols; ++n) AnyColumn(src, wide, width, channels, n);
}

void HReduceByteRow2Neon(const unsigned char* src, unsigned short* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  const int cols = (width + 1) / 2;
  const int even = width & ~1;
  int n = 0;
  if (channels == 1) {
    // Blocks of eight columns from three 16-byte loads.
    ReduceColumn(src, wide, width, 1, n++);
    for (; InteriorColumn(n + 7, even); n += 8) {
      const unsigned char* p = src + 2 * n - 2;
      vst1q_u16(wide + n, Taps6(vld1q_u8(p), vld1q_u8(p + 2), vld1q_u8(p + 4)));
    }
  } else if (channels == 3) {
#if FUSE_NATIVE_NEON
    // Deinterleaved blocks of sixteen pixels per channel.
    ReduceColumn(src, wide, width, 3, n++);
    for (; InteriorColumn(n + 7, even); n += 8) {
      const unsigned char* p = src + 3L * (2 * n - 2);
      const uint8x16x3_t a = vld3q_u8(p);
      const uint8x16x3_t b = vld3q_u8(p + 6);
      const uint8x16x3_t d = vld3q_u8(p + 12);
      uint16x8x3_t o;
      for (int c = 0; c < 3; ++c) o.val[c] = Taps6(a.val[c], b.val[c], d.val[c]);
      vst3q_u16(wide + 3L * n, o);
    }
#else
    // Without native three-way loads a constant-channel loop is faster.
    ReduceColumn(src, wide, width, 3, n++);
    int n1 = n;
    while (InteriorColumn(n1, even)) ++n1;
    InteriorColumns<3>(src, wide, n, n1);
    n = n1;
#endif
  } else if (channels == 4) {
    // Two columns a step (the weight maps of four exposures). Pixels 2j and
    // 2j + 1 are eight bytes, widened as one register P(j) whose low four
    // lanes hold the even pixel's channels and the high four the odd one's;
    // column n is P(n - 1) (1, 5) + 10 P(n) + P(n + 1) (5, 1), the two
    // halves added. Two 16-byte loads hold P(n - 1) .. P(n + 2).
    ReduceColumn(src, wide, width, 4, n++);
    for (; InteriorColumn(n + 1, even); n += 2) {
      const unsigned char* p = src + 8L * (n - 1);
      unsigned short* o = wide + 4L * n;
#if FUSE_PYRAMID_SSE2
      fuse::pyramid::sse2::PrefetchAhead(p);
      const __m128i zero = _mm_setzero_si128();
      const __m128i w15 = _mm_set_epi16(5, 5, 5, 5, 1, 1, 1, 1);
      const __m128i w51 = _mm_set_epi16(1, 1, 1, 1, 5, 5, 5, 5);
      const __m128i w10 = _mm_set1_epi16(10);
      const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i a = _mm_unpacklo_epi8(l0, zero), b = _mm_unpackhi_epi8(l0, zero);
      const __m128i c = _mm_unpacklo_epi8(l1, zero), d = _mm_unpackhi_epi8(l1, zero);
      const __m128i x0 = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, w15), _mm_mullo_epi16(b, w10)),
                                       _mm_mullo_epi16(c, w51));
      const __m128i x1 = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(b, w15), _mm_mullo_epi16(c, w10)),
                                       _mm_mullo_epi16(d, w51));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                       _mm_add_epi16(_mm_unpacklo_epi64(x0, x1), _mm_unpackhi_epi64(x0, x1)));
#else
      static const uint16_t k15[8] = {1, 1, 1, 1, 5, 5, 5, 5};
      static const uint16_t k51[8] = {5, 5, 5, 5, 1, 1, 1, 1};
      const uint16x8_t w15 = vld1q_u16(k15), w51 = vld1q_u16(k51);
      const uint8x16_t l0 = vld1q_u8(p), l1 = vld1q_u8(p + 16);
      const uint16x8_t a = vmovl_u8(vget_low_u8(l0)), b = vmovl_u8(vget_high_u8(l0));
      const uint16x8_t c = vmovl_u8(vget_low_u8(l1)), d = vmovl_u8(vget_high_u8(l1));
      const uint16x8_t x0 = vmlaq_u16(vmlaq_n_u16(vmulq_u16(a, w15), b, 10), c, w51);
      const uint16x8_t x1 = vmlaq_u16(vmlaq_n_u16(vmulq_u16(b, w15), c, 10), d, w51);
      vst1q_u16(o, vcombine_u16(vadd_u16(vget_low_u16(x0), vget_high_u16(x0)),
                                vadd_u16(vget_low_u16(x1), vget_high_u16(x1))));
#endif
    }
  } else if (channels >= 8) {
    // Channels of one column in groups of eight lanes; the last group
    // overlaps the one before it and recomputes the same values.
    for (; n < cols; ++n) {
      if (!InteriorColumn(n, even)) {
        ReduceColumn(src, wide, width, channels, n);
        continue;
      }
      const unsigned char* p = src + static_cast<long>(2 * n - 2) * channels;
      unsigned short* o = wide + static_cast<long>(n) * channels;
      for (int g = 0; g < channels; g += 8) {
        const int k = g + 8 <= channels ? g : channels - 8;
        uint16x8_t sum = vaddl_u8(vld1_u8(p + k), vld1_u8(p + 5 * channels + k));
        sum = vmlal_u8(sum, vld1_u8(p + channels + k), vdup_n_u8(5));
        sum = vmlal_u8(sum, vld1_u8(p + 4 * channels + k), vdup_n_u8(5));
        sum = vmlal_u8(sum, vld1_u8(p + 2 * channels + k), vdup_n_u8(10));
        sum = vmlal_u8(sum, vld1_u8(p + 3 * channels + k), vdup_n_u8(10));
        vst1q_u16(o + k, sum);
      }
    }
  }
  for (; n < cols; ++n) AnyColumn(src, wide, width, channels, n);
}

namespace {

// Samples from..n - 1 of the vertical 6-tap pass, one at a time.
void VReduceByteSamples2(unsigned short* const* window, unsigned char* dst, long from, long n) {
  const unsigned short* r0 = window[0];
  const unsigned short* r1 = window[1];
  const unsigned short* r2 = window[2];
  const unsigned short* r3 = window[3];
  const unsigned short* r4 = window[4];
  const unsigned short* r5 = window[5];
  for (long i = from; i < n; ++i) {
    const unsigned sum =
        unsigned(r0[i]) + r5[i] + 5u * (unsigned(r1[i]) + r4[i]) + 10u * (unsigned(r2[i]) + r3[i]);
    dst[i] = static_cast<unsigned char>(sum >> 10);
  }
}

}  // namespace

void VReduceByteRow2Plain(unsigned short* const* window, unsigned char* dst, long n) {
  VReduceByteSamples2(window, dst, 0, n);
}

void VReduceByteRow2Neon(unsigned short* const* window, unsigned char* dst, long n) {
  const unsigned short* r0 = window[0];
  const unsigned short* r1 = window[1];
  const unsigned short* r2 = window[2];
  const unsigned short* r3 = window[3];
  const unsigned short* r4 = window[4];
  const unsigned short* r5 = window[5];
  long i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint16x8_t lo = VTaps6(vld1q_u16(r0 + i), vld1q_u16(r1 + i), vld1q_u16(r2 + i),
                                 vld1q_u16(r3 + i), vld1q_u16(r4 + i), vld1q_u16(r5 + i));
    const uint16x8_t hi =
        VTaps6(vld1q_u16(r0 + i + 8), vld1q_u16(r1 + i + 8), vld1q_u16(r2 + i + 8),
               vld1q_u16(r3 + i + 8), vld1q_u16(r4 + i + 8), vld1q_u16(r5 + i + 8));
    vst1q_u8(dst + i, HighBytes(lo, hi));
  }
  if (i + 8 <= n) {
    const uint16x8_t q = VTaps6(vld1q_u16(r0 + i), vld1q_u16(r1 + i), vld1q_u16(r2 + i),
                                vld1q_u16(r3 + i), vld1q_u16(r4 + i), vld1q_u16(r5 + i));
    vst1_u8(dst + i, vshrn_n_u16(q, 8));
    i += 8;
  }
  VReduceByteSamples2(window, dst, i, n);
}

namespace {

// Expand of pixel m (all channels): E[2m] and E[2m + 1].
inline void ExpandPixel(const unsigned char* src, unsigned short* wide, int width, int channels,
                        int m) {
  const unsigned char* l = src + static_cast<long>(Clamp(m - 1, width)) * channels;
  const unsigned char* s = src + static_cast<long>(m) * channels;
  const unsigned char* r = src + static_cast<long>(Clamp(m + 1, width)) * channels;
  unsigned short* e = wide + 2L * m * channels;
  for (int c = 0; c < channels; ++c) {
    e[c] = static_cast<unsigned short>(3 * s[c] + l[c]);
    e[channels + c] = static_cast<unsigned short>(3 * s[c] + r[c]);
  }
}

}  // namespace

void HExpandByteRow2Plain(const unsigned char* src, unsigned short* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  for (int m = 0; m < width; ++m) ExpandPixel(src, wide, width, channels, m);
}

void HExpandByteRow2Neon(const unsigned char* src, unsigned short* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  if (channels == 1) {
    // a = x[m .. m + 7], b = x[m + 1 .. m + 8]: 3a + b and a + 3b are the
    // outputs 2m + 1 .. 2m + 16, stored interleaved; the block needs the
    // pixel after it.
    wide[0] = static_cast<unsigned short>(4 * src[0]);
    int m = 0;
    for (; m + 16 <= width - 1; m += 16) {
      const uint8x16_t x = vld1q_u8(src + m);
      const uint8x16_t y = vld1q_u8(src + m + 1);
      for (int half = 0; half < 2; ++half) {
        const uint16x8_t a = half == 0 ? WidenLow(x) : WidenHigh(x);
        const uint16x8_t b = half == 0 ? WidenLow(y) : WidenHigh(y);
        const uint16x8_t s = vaddq_u16(a, b);
        const uint16x8x2_t o =
            vzipq_u16(vaddq_u16(s, vaddq_u16(a, a)), vaddq_u16(s, vaddq_u16(b, b)));
        vst1q_u16(wide + 2 * (m + 8 * half) + 1, o.val[0]);
        vst1q_u16(wide + 2 * (m + 8 * half) + 9, o.val[1]);
      }
    }
    for (; m + 8 <= width - 1; m += 8) {
      const uint16x8_t a = vmovl_u8(vld1_u8(src + m));
      const uint16x8_t b = vmovl_u8(vld1_u8(src + m + 1));
      const uint16x8_t s = vaddq_u16(a, b);
      // Outputs 2m + 1, 2m + 2, ... alternate 3a + b and a + 3b.
      const uint16x8x2_t o =
          vzipq_u16(vaddq_u16(s, vaddq_u16(a, a)), vaddq_u16(s, vaddq_u16(b, b)));
      vst1q_u16(wide + 2 * m + 1, o.val[0]);
      vst1q_u16(wide + 2 * m + 9, o.val[1]);
    }
    for (; m + 1 < width; ++m) {
      wide[2 * m + 1] = static_cast<unsigned short>(3 * src[m] + src[m + 1]);
      wide[2 * m + 2] = static_cast<unsigned short>(src[m] + 3 * src[m + 1]);
    }
    wide[2 * width - 1] = static_cast<unsigned short>(4 * src[width - 1]);
    return;
  }
  if (channels == 3) {
#if !FUSE_NATIVE_NEON
    // Without native three-way loads and stores a constant-channel loop is
    // faster.
    if (width >= 3) {
      ExpandPixel(src, wide, width, 3, 0);
      for (int m = 1; m < width - 1; ++m) {
        const unsigned char* s = src + 3L * m;
        unsigned short* e = wide + 6L * m;
        for (int c = 0; c < 3; ++c) {
          e[c] = static_cast<unsigned short>(3 * s[c] + s[c - 3]);
          e[3 + c] = static_cast<unsigned short>(3 * s[c] + s[c + 3]);
        }
      }
      ExpandPixel(src, wide, width, 3, width - 1);
      return;
    }
#endif
    // The same per channel on deinterleaved blocks of eight pixels, stored
    // back interleaved; pixel 0 and the tail one pixel at a time.
    ExpandPixel(src, wide, width, 3, 0);
    int m = 0;
    for (; m + 8 <= width - 1; m += 8) {
      const uint8x8x3_t a = vld3_u8(src + 3 * m);
      const uint8x8x3_t b = vld3_u8(src + 3 * (m + 1));
      uint16x8x3_t lo;
      uint16x8x3_t hi;
      for (int c = 0; c < 3; ++c) {
        const uint16x8_t av = vmovl_u8(a.val[c]);
        const uint16x8_t bv = vmovl_u8(b.val[c]);
        const uint16x8_t s = vaddq_u16(av, bv);
        const uint16x8x2_t o =
            vzipq_u16(vaddq_u16(s, vaddq_u16(av, av)), vaddq_u16(s, vaddq_u16(bv, bv)));
        lo.val[c] = o.val[0];
        hi.val[c] = o.val[1];
      }
      vst3q_u16(wide + 3 * (2 * m + 1), lo);
      vst3q_u16(wide + 3 * (2 * m + 9), hi);
    }
    // The block before pixel m wrote its even output, not its odd one.
    for (; m < width; ++m) ExpandPixel(src, wide, width, 3, m);
    return;
  }
  if (channels < 8) {
    for (int m = 0; m < width; ++m) ExpandPixel(src, wide, width, channels, m);
    return;
  }
  // All channels of one pixel position per step, eight lanes at a time (the
  // last group overlaps the one before it).
  for (int m = 0; m < width; ++m) {
    const unsigned char* l = src + static_cast<long>(Clamp(m - 1, width)) * channels;
    const unsigned char* s = src + static_cast<long>(m) * channels;
    const unsigned char* r = src + static_cast<long>(Clamp(m + 1, width)) * channels;
    unsigned short* e = wide + 2L * m * channels;
    for (int g = 0; g < channels; g += 8) {
      const int k = g + 8 <= channels ? g : channels - 8;
      const uint8x8_t sv = vld1_u8(s + k);
      const uint16x8_t s3 = vmull_u8(sv, vdup_n_u8(3));
      vst1q_u16(e + k, vaddw_u8(s3, vld1_u8(l + k)));
      vst1q_u16(e + channels + k, vaddw_u8(s3, vld1_u8(r + k)));
    }
  }
}

void VExpandByteRows2Plain(const unsigned short* a, const unsigned short* b,
                           unsigned char* upperOut, unsigned char* lowerOut, long n) {
  for (long i = 0; i < n; ++i) {
    upperOut[i] = static_cast<unsigned char>((3 * a[i] + b[i]) >> 4);
    lowerOut[i] = static_cast<unsigned char>((a[i] + 3 * b[i]) >> 4);
  }
}

void VExpandByteRows2Neon(const unsigned short* a, const unsigned short* b, unsigned char* upperOut,
                          unsigned char* lowerOut, long n) {
  long i = 0;
  // Wide values are at most 1020, so 16 (3a + b) fits 16 bits and its high
  // byte is (3a + b) >> 4.
  for (; i + 16 <= n; i += 16) {
    const uint16x8_t a0 = vld1q_u16(a + i);
    const uint16x8_t a1 = vld1q_u16(a + i + 8);
    const uint16x8_t b0 = vld1q_u16(b + i);
    const uint16x8_t b1 = vld1q_u16(b + i + 8);
    const uint16x8_t s0 = vaddq_u16(a0, b0);
    const uint16x8_t s1 = vaddq_u16(a1, b1);
    vst1q_u8(upperOut + i, HighBytes(vshlq_n_u16(vaddq_u16(s0, vaddq_u16(a0, a0)), 4),
                                     vshlq_n_u16(vaddq_u16(s1, vaddq_u16(a1, a1)), 4)));
    vst1q_u8(lowerOut + i, HighBytes(vshlq_n_u16(vaddq_u16(s0, vaddq_u16(b0, b0)), 4),
                                     vshlq_n_u16(vaddq_u16(s1, vaddq_u16(b1, b1)), 4)));
  }
  for (; i + 8 <= n; i += 8) {
    const uint16x8_t av = vld1q_u16(a + i);
    const uint16x8_t bv = vld1q_u16(b + i);
    vst1_u8(upperOut + i, vshrn_n_u16(vmlaq_n_u16(bv, av, 3), 4));
    vst1_u8(lowerOut + i, vshrn_n_u16(vmlaq_n_u16(av, bv, 3), 4));
  }
  for (; i < n; ++i) {
    upperOut[i] = static_cast<unsigned char>((3 * a[i] + b[i]) >> 4);
    lowerOut[i] = static_cast<unsigned char>((a[i] + 3 * b[i]) >> 4);
  }
}

void ExpandByteEdgeRow2(const unsigned short* e, unsigned char* dst, long n) {
  for (long i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(e[i] >> 2);
}

void SubtractByteRowPlain(const unsigned char* a, const unsigned char* b, short* band, long n) {
  for (long i = 0; i < n; ++i) band[i] = static_cast<short>(a[i] - b[i]);
}

void SubtractByteRowNeon(const unsigned char* a, const unsigned char* b, short* band, long n) {
  long i = 0;
  // The modular 16-bit difference of two bytes is the exact signed one.
  for (; i + 32 <= n; i += 32) {
    const uint8x16_t a0 = vld1q_u8(a + i);
    const uint8x16_t a1 = vld1q_u8(a + i + 16);
    const uint8x16_t b0 = vld1q_u8(b + i);
    const uint8x16_t b1 = vld1q_u8(b + i + 16);
#if FUSE_NATIVE_NEON
    vst1q_s16(band + i, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a0), vget_low_u8(b0))));
    vst1q_s16(band + i + 8, vreinterpretq_s16_u16(vsubl_high_u8(a0, b0)));
    vst1q_s16(band + i + 16, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a1), vget_low_u8(b1))));
    vst1q_s16(band + i + 24, vreinterpretq_s16_u16(vsubl_high_u8(a1, b1)));
#else
    vst1q_s16(band + i, vreinterpretq_s16_u16(vsubq_u16(WidenLow(a0), WidenLow(b0))));
    vst1q_s16(band + i + 8, vreinterpretq_s16_u16(vsubq_u16(WidenHigh(a0), WidenHigh(b0))));
    vst1q_s16(band + i + 16, vreinterpretq_s16_u16(vsubq_u16(WidenLow(a1), WidenLow(b1))));
    vst1q_s16(band + i + 24, vreinterpretq_s16_u16(vsubq_u16(WidenHigh(a1), WidenHigh(b1))));
#endif
  }
  for (; i < n; ++i) band[i] = static_cast<short>(a[i] - b[i]);
}

namespace {

// One output row of the one-channel reduce in a single pass over its columns:
// the horizontal pass of the window's two new source rows s4 and s5 into
// window[4] and window[5] (kept for the next two output rows) and, while those
// values are still in registers, the vertical pass over window[0..5] into
// dst (outLen samples). The border columns go through the plain kernels, so
// the row equals HReduceByteRow2Neon of both rows followed by
// VReduceByteRow2Neon.
void ReduceRowFused1(const unsigned char* s4, const unsigned char* s5,
                     unsigned short* const* window, unsigned char* dst, int width, long outLen) {
  const int cols = (width + 1) / 2;
  const int even = width & ~1;
  unsigned short* w4 = window[4];
  unsigned short* w5 = window[5];
  const unsigned short* r0 = window[0];
  const unsigned short* r1 = window[1];
  const unsigned short* r2 = window[2];
  const unsigned short* r3 = window[3];
  ReduceColumn(s4, w4, width, 1, 0);
  ReduceColumn(s5, w5, width, 1, 0);
  int n = 1;
  for (; InteriorColumn(n + 15, even); n += 16) {
    const unsigned char* p = s4 + 2 * n - 2;
    const unsigned char* q = s5 + 2 * n - 2;
    const uint16x8_t h4lo = Taps6(vld1q_u8(p), vld1q_u8(p + 2), vld1q_u8(p + 4));
    const uint16x8_t h4hi = Taps6(vld1q_u8(p + 16), vld1q_u8(p + 18), vld1q_u8(p + 20));
    const uint16x8_t h5lo = Taps6(vld1q_u8(q), vld1q_u8(q + 2), vld1q_u8(q + 4));
    const uint16x8_t h5hi = Taps6(vld1q_u8(q + 16), vld1q_u8(q + 18), vld1q_u8(q + 20));
    vst1q_u16(w4 + n, h4lo);
    vst1q_u16(w4 + n + 8, h4hi);
    vst1q_u16(w5 + n, h5lo);
    vst1q_u16(w5 + n + 8, h5hi);
    const uint16x8_t lo =
        VTaps6(vld1q_u16(r0 + n), vld1q_u16(r1 + n), vld1q_u16(r2 + n), vld1q_u16(r3 + n), h4lo, h5lo);
    const uint16x8_t hi = VTaps6(vld1q_u16(r0 + n + 8), vld1q_u16(r1 + n + 8),
                                 vld1q_u16(r2 + n + 8), vld1q_u16(r3 + n + 8), h4hi, h5hi);
    vst1q_u8(dst + n, HighBytes(lo, hi));
  }
  // Interior blocks end before the last output column, so the tail is never
  // empty; column 0 and the tail take the plain vertical pass.
  const int tail = n;
  for (; n < cols; ++n) {
    AnyColumn(s4, w4, width, 1, n);
    AnyColumn(s5, w5, width, 1, n);
  }
  VReduceByteSamples2(window, dst, 0, outLen < 1 ? outLen : 1);
  VReduceByteSamples2(window, dst, tail < outLen ? tail : outLen, outLen);
}

// Wide expand rows of the one-channel driver hold 16 E (E of
// HExpandByteRow2Neon, at most 1020): then 3a + b of two such rows (at most
// 65280) fits 16 bits and its high byte is (3a + b) >> 4 of the unscaled
// values, narrowed in one step.
//
// Outputs i .. i + 15 of one fused expand row from eight scaled pixels x and
// their right neighbours y: the wide values 3x + y, x + 3y interleaved into b
// and, when a is given, both output rows of the pair.
inline void ExpandBlockFused1(uint16x8_t x, uint16x8_t y, const unsigned short* a,
                              unsigned short* b, unsigned char* up, unsigned char* low, long i) {
  const uint16x8_t s = vaddq_u16(x, y);
  const uint16x8x2_t e = vzipq_u16(vaddq_u16(s, vaddq_u16(x, x)), vaddq_u16(s, vaddq_u16(y, y)));
  vst1q_u16(b + i, e.val[0]);
  vst1q_u16(b + i + 8, e.val[1]);
  if (a == nullptr) return;
  const uint16x8_t a0 = vld1q_u16(a + i);
  const uint16x8_t a1 = vld1q_u16(a + i + 8);
  const uint16x8_t s0 = vaddq_u16(a0, e.val[0]);
  const uint16x8_t s1 = vaddq_u16(a1, e.val[1]);
  vst1q_u8(up + i, HighBytes(vaddq_u16(s0, vaddq_u16(a0, a0)), vaddq_u16(s1, vaddq_u16(a1, a1))));
  vst1q_u8(low + i, HighBytes(vaddq_u16(s0, vaddq_u16(e.val[0], e.val[0])),
                              vaddq_u16(s1, vaddq_u16(e.val[1], e.val[1]))));
}

// The horizontal pass of source row src into the scaled row b and, when a
// (the scaled row above) is given, the vertical pass of the pair into the
// output rows up (3a + b) and low (a + 3b), 2 * width samples each, in a
// single pass over the columns.
void ExpandRowFused1(const unsigned char* src, const unsigned short* a, unsigned short* b,
                     unsigned char* up, unsigned char* low, int width) {
  const long wideLen = 2L * width;
  int m = 0;
  // Block m gives outputs 2m + 1 .. 2m + 32 and needs pixel m + 16.
  for (; m + 16 <= width - 1; m += 16) {
    const uint8x16_t xv = vld1q_u8(src + m);
    const uint8x16_t yv = vld1q_u8(src + m + 1);
    ExpandBlockFused1(vshlq_n_u16(WidenLow(xv), 4), vshlq_n_u16(WidenLow(yv), 4), a, b, up, low,
                      2L * m + 1);
    ExpandBlockFused1(vshlq_n_u16(WidenHigh(xv), 4), vshlq_n_u16(WidenHigh(yv), 4), a, b, up,
                      low, 2L * m + 17);
  }
  // Block m gives outputs 2m + 1 .. 2m + 16 and needs pixel m + 8.
  for (; m + 8 <= width - 1; m += 8) {
    ExpandBlockFused1(vshlq_n_u16(vmovl_u8(vld1_u8(src + m)), 4),
                      vshlq_n_u16(vmovl_u8(vld1_u8(src + m + 1)), 4), a, b, up, low, 2L * m + 1);
  }
  const long tail = 2L * m + 1;  // first sample after the blocks
  b[0] = static_cast<unsigned short>(64 * src[0]);
  for (; m + 1 < width; ++m) {
    b[2 * m + 1] = static_cast<unsigned short>(16 * (3 * src[m] + src[m + 1]));
    b[2 * m + 2] = static_cast<unsigned short>(16 * (src[m] + 3 * src[m + 1]));
  }
  b[wideLen - 1] = static_cast<unsigned short>(64 * src[width - 1]);
  if (a == nullptr) return;
  auto pair = [&](long i) {
    up[i] = static_cast<unsigned char>((3 * a[i] + b[i]) >> 8);
    low[i] = static_cast<unsigned char>((a[i] + 3 * b[i]) >> 8);
  };
  pair(0);
  for (long i = tail; i < wideLen; ++i) pair(i);
}

// Border row of the one-channel expand from a scaled wide row: 16 E >> 6.
void ExpandEdgeRowScaled(const unsigned short* e, unsigned char* dst, long n) {
  for (long i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(e[i] >> 6);
}

}  // namespace

namespace {

// Output rows k0 .. k1 - 1 of the reduce through one six-row window, primed
// with the four filtered rows above output k0.
void ReduceRows(const unsigned char* src, unsigned char* dst, int width, int height, int channels,
                unsigned short* scratch, long slot, int k0, int k1) {
  const long rowLen = static_cast<long>(width) * channels;
  const long outLen = static_cast<long>(width / 2) * channels;
  unsigned short* win[6];
  for (int s = 0; s < 6; ++s) win[s] = scratch + s * slot;
  auto filter = [&](int row, unsigned short* out) {
    HReduceByteRow2Neon(src + PairMap(row, height, true) * rowLen, out, width, channels);
  };
  for (int s = 0; s < 4; ++s) filter(2 * k0 - 2 + s, win[s]);
  for (int k = k0; k < k1; ++k) {
    if (channels == 1) {
      ReduceRowFused1(src + PairMap(2 * k + 2, height, true) * rowLen,
                      src + PairMap(2 * k + 3, height, true) * rowLen, win, dst + k * outLen,
                      width, outLen);
    } else {
      filter(2 * k + 2, win[4]);
      filter(2 * k + 3, win[5]);
      VReduceByteRow2Neon(win, dst + k * outLen, outLen);
    }
    unsigned short* w0 = win[0];
    unsigned short* w1 = win[1];
    for (int s = 0; s < 4; ++s) win[s] = win[s + 2];
    win[4] = w0;
    win[5] = w1;
  }
}

// Segments s0 .. s1 - 1 of the expand (segment s lies between source rows s
// and s + 1 and gives destination rows 2s + 1 and 2s + 2; the first and last
// segments also give the edge rows) through one ping-pong pair of wide rows.
void ExpandRows(const unsigned char* src, unsigned char* dst, int width, int height, int channels,
                unsigned short* a, unsigned short* b, int s0, int s1) {
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  if (channels == 1) {
    ExpandRowFused1(src + s0 * rowLen, nullptr, a, nullptr, nullptr, width);
    if (s0 == 0) ExpandEdgeRowScaled(a, dst, wideLen);
    for (int s = s0; s < s1; ++s) {
      ExpandRowFused1(src + (s + 1) * rowLen, a, b, dst + (2L * s + 1) * wideLen,
                      dst + (2L * s + 2) * wideLen, width);
      if (s == height - 2) ExpandEdgeRowScaled(b, dst + (2L * height - 1) * wideLen, wideLen);
      std::swap(a, b);
    }
    return;
  }
  HExpandByteRow2Neon(src + s0 * rowLen, a, width, channels);
  if (s0 == 0) ExpandByteEdgeRow2(a, dst, wideLen);
  for (int s = s0; s < s1; ++s) {
    HExpandByteRow2Neon(src + (s + 1) * rowLen, b, width, channels);
    VExpandByteRows2Neon(a, b, dst + (2L * s + 1) * wideLen, dst + (2L * s + 2) * wideLen,
                         wideLen);
    if (s == height - 2) ExpandByteEdgeRow2(b, dst + (2L * height - 1) * wideLen, wideLen);
    std::swap(a, b);
  }
}

// A window row holds every column the horizontal pass writes (odd widths
// write one more than the output has), plus eight values of slack.
inline long ReduceSlot(int width, int channels) {
  return static_cast<long>((width + 1) / 2) * channels + 8;
}

// Reduce on `team` threads (1: the calling thread alone).
bool ReduceByte2(const unsigned char* src, unsigned char* dst, int width, int height,
                 int channels, int team) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const int outRows = (height + 1) / 2;
  if (width / 2 == 0) return true;  // a one-pixel-wide source has no output column
  const long slot = ReduceSlot(width, channels);
  unsigned short* scratch = new (std::nothrow) unsigned short[6 * slot * team];
  if (scratch == nullptr) return false;
  if (team == 1) {
    ReduceRows(src, dst, width, height, channels, scratch, slot, 0, outRows);
  } else {
    // Each block of output rows primes its own window with the four rows
    // above its first output; blocks of at least eight rows keep that small.
    fuse::ParallelBlocks(
        outRows, team,
        [&](int k0, int k1, int t) {
          ReduceRows(src, dst, width, height, channels, scratch + 6 * slot * t, slot, k0, k1);
        },
        8);
  }
  delete[] scratch;
  return true;
}

bool ExpandByte2(const unsigned char* src, unsigned char* dst, int width, int height,
                 int channels, int team) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long wideLen = 2L * width * channels;  // samples of one destination row
  unsigned short* scratch = new (std::nothrow) unsigned short[2 * wideLen * team];
  if (scratch == nullptr) return false;
  if (height == 1) {
    // No pair of rows: the only row is its own neighbour above and below.
    HExpandByteRow2Neon(src, scratch, width, channels);
    ExpandByteEdgeRow2(scratch, dst, wideLen);
    ExpandByteEdgeRow2(scratch, dst + wideLen, wideLen);
  } else if (team == 1) {
    ExpandRows(src, dst, width, height, channels, scratch, scratch + wideLen, 0, height - 1);
  } else {
    // A block expands its first source row once more than a single pass.
    fuse::ParallelBlocks(
        height - 1, team,
        [&](int s0, int s1, int t) {
          unsigned short* a = scratch + 2 * wideLen * t;
          ExpandRows(src, dst, width, height, channels, a, a + wideLen, s0, s1);
        },
        4);
  }
  delete[] scratch;
  return true;
}

}  // namespace

// One window (reduce) or row pair (expand) per thread of a team that never
// exceeds the processor count.
bool ReduceByte2Parallel(const unsigned char* src, unsigned char* dst, int width, int height,
                         int channels) {
  return ReduceByte2(src, dst, width, height, channels, fuse::ProcessorTeam());
}

bool ExpandByte2Parallel(const unsigned char* src, unsigned char* dst, int width, int height,
                         int channels) {
  return ExpandByte2(src, dst, width, height, channels, fuse::ProcessorTeam());
}

bool ReduceByte2Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels) {
  return ReduceByte2(src, dst, width, height, channels, 1);
}

bool ExpandByte2Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels) {
  return ExpandByte2(src, dst, width, height, channels, 1);
}

// Band rows are cheap: a block takes at least this many.
constexpr int kBandRows = 64;

void SubtractByteParallel(const unsigned char* image, const unsigned char* expanded, short* band,
                          int width, int height, int expandedWidth, int channels) {
  if (width < 1 || height < 1 || channels < 1) return;
  const long n = static_cast<long>(width) * channels;
  const long en = static_cast<long>(expandedWidth) * channels;
  fuse::ParallelBlocks(
      height, omp_get_max_threads(),
      [&](int begin, int end, int) {
        for (long y = begin; y < end; ++y)
          SubtractByteRowNeon(image + y * n, expanded + y * en, band + y * n, n);
      },
      kBandRows);
}

}  // namespace pyramid
}  // namespace fuse
