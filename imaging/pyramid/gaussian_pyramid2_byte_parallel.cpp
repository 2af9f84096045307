// Parallel 8-bit second-kernel reduce, expand and band subtract: row kernels
// (vector forms beside their plain twins) and the OpenMP drivers.
#include <omp.h>

#include <new>
#include <utility>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "platform/neon/neon.h"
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
  uint16x8_t sum = vaddq_u16(vandq_u16(a, low), vshrq_n_u16(d, 8));
  sum = vmlaq_n_u16(sum, vaddq_u16(vshrq_n_u16(a, 8), vandq_u16(d, low)), 5);
  sum = vmlaq_n_u16(sum, vaddq_u16(vandq_u16(b, low), vshrq_n_u16(b, 8)), 10);
  return sum;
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
  for (; i + 8 <= n; i += 8) {
    // Wide values are at most 8160, so A = r0 + r5 and T = (r1 + r4) +
    // 2 (r2 + r3) fit 16 bits (T at most 48960), but the sum A + 5T (up to
    // 261120) does not. With X = 4 X1 + X0, (A + 5T) >> 2 = A1 + 5 T1 +
    // ((A0 + 5 T0) >> 2), at most 65284: exact in 16-bit lanes, and >> 8
    // finishes the division by 1024.
    const uint16x8_t three = vdupq_n_u16(3);
    const uint16x8_t A = vaddq_u16(vld1q_u16(r0 + i), vld1q_u16(r5 + i));
    const uint16x8_t C = vaddq_u16(vld1q_u16(r2 + i), vld1q_u16(r3 + i));
    const uint16x8_t T =
        vaddq_u16(vaddq_u16(vld1q_u16(r1 + i), vld1q_u16(r4 + i)), vaddq_u16(C, C));
    const uint16x8_t rem = vmlaq_n_u16(vandq_u16(A, three), vandq_u16(T, three), 5);
    uint16x8_t q = vaddq_u16(vshrq_n_u16(A, 2), vshrq_n_u16(rem, 2));
    q = vmlaq_n_u16(q, vshrq_n_u16(T, 2), 5);
    vst1_u8(dst + i, vshrn_n_u16(q, 8));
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
  // Wide values are at most 1020, so 3a + b fits 16 bits.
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
    vst1q_s16(band + i, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a0), vget_low_u8(b0))));
    vst1q_s16(band + i + 8, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(a0), vget_high_u8(b0))));
    vst1q_s16(band + i + 16, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a1), vget_low_u8(b1))));
    vst1q_s16(band + i + 24, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(a1), vget_high_u8(b1))));
  }
  for (; i < n; ++i) band[i] = static_cast<short>(a[i] - b[i]);
}

namespace {

// OpenMP's static block partition of `count` items: thread t of n takes
// q + 1 items from t (q + 1) when t < count mod n, else q items from t q + r.
inline void StaticBlock(int count, int threads, int t, int* start, int* items) {
  const int q = count / threads;
  const int r = count % threads;
  *items = t < r ? q + 1 : q;
  *start = t < r ? t * (q + 1) : t * q + r;
}

}  // namespace

bool ReduceByte2Parallel(const unsigned char* src, unsigned char* dst, int width, int height,
                         int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long outLen = static_cast<long>(width / 2) * channels;
  const int outRows = (height + 1) / 2;
  if (outLen == 0) return true;  // a one-pixel-wide source has no output column
  // A window row holds every column the horizontal pass writes (odd widths
  // write one more than the output has), plus eight values of slack.
  const long slot = static_cast<long>((width + 1) / 2) * channels + 8;
  const int procs = omp_get_num_procs() < 1 ? 1 : omp_get_num_procs();
  unsigned short* scratch = new (std::nothrow) unsigned short[6 * slot * procs];
  if (scratch == nullptr) return false;

    // The team never exceeds the processor count, which sizes the windows.
#pragma omp parallel num_threads(fuse::ProcessorTeam())
  {
    const int t = omp_get_thread_num();
    int k0 = 0;
    int rows = 0;
    StaticBlock(outRows, omp_get_num_threads(), t, &k0, &rows);
    if (rows > 0 && t < procs) {
      unsigned short* win[6];
      for (int s = 0; s < 6; ++s) win[s] = scratch + (6L * t + s) * slot;
      auto filter = [&](int row, unsigned short* out) {
        HReduceByteRow2Neon(src + PairMap(row, height, true) * rowLen, out, width, channels);
      };
      for (int s = 0; s < 4; ++s) filter(2 * k0 - 2 + s, win[s]);
      for (int k = k0; k < k0 + rows; ++k) {
        filter(2 * k + 2, win[4]);
        filter(2 * k + 3, win[5]);
        VReduceByteRow2Neon(win, dst + k * outLen, outLen);
        unsigned short* w0 = win[0];
        unsigned short* w1 = win[1];
        for (int s = 0; s < 4; ++s) win[s] = win[s + 2];
        win[4] = w0;
        win[5] = w1;
      }
    }
  }
  delete[] scratch;
  return true;
}

bool ExpandByte2Parallel(const unsigned char* src, unsigned char* dst, int width, int height,
                         int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;  // samples of one destination row
  const int procs = omp_get_num_procs() < 1 ? 1 : omp_get_num_procs();
  unsigned short* scratch = new (std::nothrow) unsigned short[2 * wideLen * procs];
  if (scratch == nullptr) return false;

  if (height == 1) {
    // No pair of rows: the only row is its own neighbour above and below.
    HExpandByteRow2Neon(src, scratch, width, channels);
    ExpandByteEdgeRow2(scratch, dst, wideLen);
    ExpandByteEdgeRow2(scratch, dst + wideLen, wideLen);
    delete[] scratch;
    return true;
  }

  const int segments = height - 1;  // segment s lies between rows s and s + 1
#pragma omp parallel num_threads(fuse::ProcessorTeam())
  {
    const int t = omp_get_thread_num();
    int s0 = 0;
    int count = 0;
    StaticBlock(segments, omp_get_num_threads(), t, &s0, &count);
    if (count > 0 && t < procs) {
      unsigned short* a = scratch + 2L * t * wideLen;
      unsigned short* b = a + wideLen;
      HExpandByteRow2Neon(src + s0 * rowLen, a, width, channels);
      if (s0 == 0) ExpandByteEdgeRow2(a, dst, wideLen);
      for (int s = s0; s < s0 + count; ++s) {
        HExpandByteRow2Neon(src + (s + 1) * rowLen, b, width, channels);
        VExpandByteRows2Neon(a, b, dst + (2L * s + 1) * wideLen, dst + (2L * s + 2) * wideLen,
                             wideLen);
        if (s == height - 2) ExpandByteEdgeRow2(b, dst + (2L * height - 1) * wideLen, wideLen);
        std::swap(a, b);
      }
    }
  }
  delete[] scratch;
  return true;
}

void SubtractByteParallel(const unsigned char* image, const unsigned char* expanded, short* band,
                          int width, int height, int expandedWidth, int channels) {
  if (width < 1 || height < 1 || channels < 1) return;
  const long n = static_cast<long>(width) * channels;
  const long en = static_cast<long>(expandedWidth) * channels;
#pragma omp parallel for schedule(dynamic, 64)
  for (int y = 0; y < height; ++y) {
    SubtractByteRowNeon(image + y * n, expanded + y * en, band + y * n, n);
  }
}

}  // namespace pyramid
}  // namespace fuse
