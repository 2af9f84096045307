// Line operations of CSmoothFilter5x5: the plain horizontal and vertical
// passes for 8-bit and 16-bit samples and the vector 8-bit passes.
#include "imaging/smoothing/smooth_filter5x5.h"
#include "platform/neon/neon.h"

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
#include <emmintrin.h>
// Set only where the NEON calls are emulated on SSE2. The SSE2 loops run first and advance the
// shared index, so the NEON and scalar loops after them take up whatever is left over.
#define FUSE_SMOOTH_SSE2 1
#else
#define FUSE_SMOOTH_SSE2 0
#endif

namespace {

// Turns a position outside 0 .. n - 1 into the nearest edge: with n = 10, -2 gives 0 and 11 gives
// 9.
inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Source pixels lie channels apart but sums are written step apart, so a caller can interleave
// several lines in one buffer: RingImage passes step = 5 * channels. Clamping each tap lets this
// form work for any width of at least 1.
template <typename S, typename D>
void HLinePlain(const S* src, D* dst, int width, int step, int channels) {
  for (int x = 0; x < width; ++x) {
    const S* p0 = src + Clamp(x - 2, width) * channels;
    const S* p1 = src + Clamp(x - 1, width) * channels;
    const S* p2 = src + x * channels;
    const S* p3 = src + Clamp(x + 1, width) * channels;
    const S* p4 = src + Clamp(x + 2, width) * channels;
    for (int c = 0; c < channels; ++c)
      dst[(long)x * step + c] = (D)(p0[c] + 4 * p1[c] + 6 * p2[c] + 4 * p3[c] + p4[c]);
  }
}

}  // namespace

void CSmoothFilter5x5::HSmoothFilterLine(unsigned char* src, unsigned short* dst, int width,
                                         int step, int channels) {
  HLinePlain(src, dst, width, step, channels);
}

// The weights add up to 16, so sums of 16-bit samples can reach 16 x 32768 in magnitude and need
// int, where sums of bytes stop at 4080 and fit 16 bits.
void CSmoothFilter5x5::HSmoothFilterLine(short* src, int* dst, int width, int step,
                                         int channels) {
  HLinePlain(src, dst, width, step, channels);
}

// Both passes together scale by 16 x 16 = 256, which the shift by 8 removes. With diffusion, a sum
// of 1000 and a carry of 100 give t = 1100: 4 is written and 76 is kept for the same channel's
// next pixel. The caller owns carry, so the remainder runs on into the next row unless the caller
// resets it.
void CSmoothFilter5x5::VSmoothFilterLine(unsigned short** rows, unsigned char* dst, int* carry,
                                         int width, int step, int channels,
                                         bool bErrorDiffusion) {
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < channels; ++c) {
      const long i = (long)x * step + c;
      const unsigned sum = (unsigned short)(rows[0][i] + 4 * rows[1][i] + 6 * rows[2][i] +
                                            4 * rows[3][i] + rows[4][i]);
      unsigned out;
      if (bErrorDiffusion) {
        const unsigned t = sum + (unsigned)carry[c];
        carry[c] = (int)(t & 255);
        out = t >> 8;
      } else {
        out = (sum + 128) >> 8;
      }
      // No clamp is needed for sums of bytes: the largest, 65280, plus the largest carry, 255, is
      // 65535, which still shifts down to 255.
      dst[x * channels + c] = (unsigned char)out;
    }
}

void CSmoothFilter5x5::VSmoothFilterLine(int** rows, short* dst, int* carry, int width, int step,
                                         int channels, bool bErrorDiffusion) {
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < channels; ++c) {
      const long i = (long)x * step + c;
      const int sum = rows[0][i] + 4 * rows[1][i] + 6 * rows[2][i] + 4 * rows[3][i] + rows[4][i];
      int out;
      if (bErrorDiffusion) {
        const int t = sum + carry[c];
        // Also holds for negative sums: t = -1000 leaves a carry of 24 and writes -4, and -4 x 256
        // + 24 is -1000 again. The carry therefore stays within 0 .. 255.
        carry[c] = t & 255;
        out = t >> 8;
      } else {
        out = (sum + 128) >> 8;
      }
      dst[x * channels + c] = (short)out;
    }
}

namespace fuse {
namespace smoothing {

// Needs width >= 4, because the edge code reads four whole pixels from each end. Taps lie c
// samples apart, so the interior can be treated as one flat run of samples whatever the channel
// count.
void HLineVector(const unsigned char* src, unsigned short* dst, int width, int channels) {
  const int c = channels;
  const int n = width * c;
  // The two pixels at each end fold the repeated edge into their weights.
  for (int k = 0; k < c; ++k) {
    const unsigned char* p = src + k;
    const int p0 = p[0], p1 = p[c], p2 = p[2 * c], p3 = p[3 * c];
    // At pixel 0 the taps x - 2, x - 1 and x all land on p0, giving 1 + 4 + 6 = 11; at pixel 1 two
    // of them do, giving 1 + 4 = 5. The right end mirrors this.
    dst[k] = (unsigned short)(11 * p0 + 4 * p1 + p2);
    dst[c + k] = (unsigned short)(5 * p0 + 6 * p1 + 4 * p2 + p3);
    const unsigned char* q = src + (width - 4) * c + k;
    const int q0 = q[0], q1 = q[c], q2 = q[2 * c], q3 = q[3 * c];
    dst[(width - 2) * c + k] = (unsigned short)(q0 + 4 * q1 + 6 * q2 + 5 * q3);
    dst[(width - 1) * c + k] = (unsigned short)(q1 + 4 * q2 + 11 * q3);
  }
  // Stopping two pixels short keeps the furthest load, at i + 2 * c, inside the row. With width 4
  // the range is empty and the edge code has already written everything.
  const int end = n - 2 * c;
  int i = 2 * c;
#if FUSE_SMOOTH_SSE2
  // On x86 sixteen samples a step straight in SSE2 (the portable layer
  // shuffles each half-register load into place): the five taps unpacked
  // against zero, 6 m as one 16-bit product.
  {
    const __m128i zero = _mm_setzero_si128(), six = _mm_set1_epi16(6);
    auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)); };
    auto sum = [&](__m128i a, __m128i b, __m128i m, __m128i d, __m128i e) {
      return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, e), _mm_slli_epi16(_mm_add_epi16(b, d), 2)),
                           _mm_mullo_epi16(m, six));
    };
    for (; i + 16 <= end; i += 16) {
      const __m128i a = load(i - 2 * c), b = load(i - c), m = load(i), d = load(i + c),
                    e = load(i + 2 * c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                       sum(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(m, zero),
                           _mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(e, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8),
                       sum(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(m, zero),
                           _mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(e, zero)));
    }
  }
#endif
  // Eight samples a step from 8-byte loads: widening a half-register load
  // costs one unpack, where splitting a 16-byte one costs shuffles on SSE2.
  for (; i + 8 <= end; i += 8) {
    const uint16x8_t a = vmovl_u8(vld1_u8(src + i - 2 * c));
    const uint16x8_t b = vmovl_u8(vld1_u8(src + i - c));
    const uint16x8_t m = vmovl_u8(vld1_u8(src + i));
    const uint16x8_t d = vmovl_u8(vld1_u8(src + i + c));
    const uint16x8_t e = vmovl_u8(vld1_u8(src + i + 2 * c));
    const uint16x8_t s = vaddq_u16(vaddq_u16(a, e), vshlq_n_u16(vaddq_u16(b, d), 2));
    vst1q_u16(dst + i, vmlaq_n_u16(s, m, 6));
  }
  for (; i < end; ++i)
    dst[i] = (unsigned short)(src[i - 2 * c] + 4 * src[i - c] + 6 * src[i] + 4 * src[i + c] +
                              src[i + 2 * c]);
}

// The tail starts at a sample index, not a pixel boundary. With width 5 and three channels, n = 15
// and the last 7 samples begin at channel 2 of pixel 2, so the single carry passes from one
// channel to the next. CarriedTails recomputes exactly these samples, so the block size and the
// carry rule must change in both places together.
void VLineVector(unsigned short* const* rows, unsigned char* dst, int* carry, int width,
                 int channels, bool bErrorDiffusion) {
  const int n = width * channels;
  const unsigned short* r0 = rows[0];
  const unsigned short* r1 = rows[1];
  const unsigned short* r2 = rows[2];
  const unsigned short* r3 = rows[3];
  const unsigned short* r4 = rows[4];
  // The sum of a row of bytes is at most 16 x 4080 = 65280, so adding the
  // rounding half (128) before the shift stays inside 16 bits.
  auto rounded = [&](int i) {
    uint16x8_t s = vaddq_u16(vld1q_u16(r0 + i), vld1q_u16(r4 + i));
    s = vaddq_u16(s, vshlq_n_u16(vaddq_u16(vld1q_u16(r1 + i), vld1q_u16(r3 + i)), 2));
    s = vmlaq_n_u16(s, vld1q_u16(r2 + i), 6);
    return vshrq_n_u16(vaddq_u16(s, vdupq_n_u16(128)), 8);
  };
  int i = 0;
#if FUSE_SMOOTH_SSE2
  {
    const __m128i six = _mm_set1_epi16(6), half = _mm_set1_epi16(128);
    auto at = [](const unsigned short* r, int k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k));
    };
    auto eight = [&](int k) {
      __m128i s = _mm_add_epi16(at(r0, k), at(r4, k));
      s = _mm_add_epi16(s, _mm_slli_epi16(_mm_add_epi16(at(r1, k), at(r3, k)), 2));
      s = _mm_add_epi16(s, _mm_mullo_epi16(at(r2, k), six));
      // The shift must be logical: sums above 32767 have the top bit set, and an arithmetic shift
      // would make them negative, which the pack would then turn into 0.
      return _mm_srli_epi16(_mm_add_epi16(s, half), 8);
    };
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(eight(i), eight(i + 8)));
  }
#endif
  for (; i + 16 <= n; i += 16) {
    vst1q_u8(dst + i, vcombine_u8(vmovn_u16(rounded(i)), vmovn_u16(rounded(i + 8))));
  }
  for (; i + 8 <= n; i += 8) vst1_u8(dst + i, vmovn_u16(rounded(i)));
  for (; i < n; ++i) {
    // Cutting the sum to 16 bits matches the wrap-around of the vector lanes.
    const unsigned sum =
        (unsigned short)(r0[i] + 4 * r1[i] + 6 * r2[i] + 4 * r3[i] + r4[i]);
    unsigned out;
    if (bErrorDiffusion) {
      const unsigned t = sum + (unsigned)carry[0];
      carry[0] = (int)(t & 255);
      // A t of 65536 or more would shift to 256 and become 0 as a byte, so it is held at 255; the
      // carry still keeps the low 8 bits.
      out = t >= 65536 ? 255 : t >> 8;
    } else {
      out = (sum + 128) >> 8;
      if (out > 255) out = 255;
    }
    dst[i] = (unsigned char)out;
  }
}

}  // namespace smoothing
}  // namespace fuse

#if !defined(EXPOFUSE_BUILD)
void CSmoothFilter5x5::HSmoothFilterLineOpt(unsigned char* src, unsigned short* dst, int width,
                                            int channels) {
  fuse::smoothing::HLineVector(src, dst, width, channels);
}

// The parallel image forms call this on one object from several threads at once, so it must keep
// its state in the arguments, with a separate carry for each caller.
void CSmoothFilter5x5::VSmoothFilterLineOpt(unsigned short** rows, unsigned char* dst,
                                            int* carry, int width, int channels,
                                            bool bErrorDiffusion) {
  fuse::smoothing::VLineVector(rows, dst, carry, width, channels, bErrorDiffusion);
}
#endif
