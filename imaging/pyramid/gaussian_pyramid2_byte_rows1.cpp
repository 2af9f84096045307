// Serial first-kernel 8-bit reduce (1 4 6 4 1, / 256 once) and expand
// without the carry, from vector rows: results equal to the plain drivers
// of CGaussianPyramid2 sample for sample. The reduce filters each source row
// at the even columns only, into a ring of five decimated rows.
#include <new>

#include "imaging/pyramid/byte_rows1.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "platform/neon/neon.h"

namespace fuse {
namespace pyramid {

namespace {

// Evens and odds of sixteen bytes as 16-bit lanes.
inline uint16x8_t Evens(uint8x16_t v) { return vandq_u16(vreinterpretq_u16_u8(v), vdupq_n_u16(0xFF)); }
inline uint16x8_t Odds(uint8x16_t v) { return vshrq_n_u16(vreinterpretq_u16_u8(v), 8); }

// Column 2j of a row through the replication map, every channel.
inline void ReduceColumn1(const unsigned char* src, unsigned short* out, int width, int channels,
                          int j) {
  const int x = 2 * j;
  const unsigned char* a = src + static_cast<long>(Clamp(x - 2, width)) * channels;
  const unsigned char* b = src + static_cast<long>(Clamp(x - 1, width)) * channels;
  const unsigned char* m = src + static_cast<long>(x) * channels;
  const unsigned char* d = src + static_cast<long>(Clamp(x + 1, width)) * channels;
  const unsigned char* e = src + static_cast<long>(Clamp(x + 2, width)) * channels;
  unsigned short* o = out + static_cast<long>(j) * channels;
  for (int c = 0; c < channels; ++c) {
    o[c] = static_cast<unsigned short>(a[c] + 4 * b[c] + 6 * m[c] + 4 * d[c] + e[c]);
  }
}

}  // namespace

void HReduceByteRow1Plain(const unsigned char* src, unsigned short* out, int width, int channels) {
  for (int j = 0; j < width / 2; ++j) ReduceColumn1(src, out, width, channels, j);
}

void HReduceByteRow1Neon(const unsigned char* src, unsigned short* out, int width, int channels) {
  const int cols = width / 2;
  int j = 0;
  if (channels == 1 && cols > 9) {
    // h(j) = E(j - 1) + E(j + 1) + 6 E(j) + 4 (O(j - 1) + O(j)), with
    // E(j) = x[2j] and O(j) = x[2j + 1]; eight columns from three loads,
    // the last reading x[2j + 17], so j + 8 stays at or below (width - 16) / 2.
    ReduceColumn1(src, out, width, 1, j++);
    for (; 2 * j + 17 <= width - 1; j += 8) {
      const unsigned char* p = src + 2 * j;
      const uint8x16_t lo = vld1q_u8(p - 2);
      const uint8x16_t mid = vld1q_u8(p);
      const uint8x16_t hi = vld1q_u8(p + 2);
      const uint16x8_t e = Evens(mid);
      const uint16x8_t six = vshlq_n_u16(vaddq_u16(e, vshlq_n_u16(e, 1)), 1);
      const uint16x8_t four = vshlq_n_u16(vaddq_u16(Odds(lo), Odds(mid)), 2);
      vst1q_u16(out + j, vaddq_u16(vaddq_u16(Evens(lo), Evens(hi)), vaddq_u16(six, four)));
    }
  }
  for (; j < cols; ++j) ReduceColumn1(src, out, width, channels, j);
}

namespace {

void VReduceSamples1(unsigned short* const* rows, unsigned char* dst, long from, long n) {
  for (long i = from; i < n; ++i) {
    dst[i] = static_cast<unsigned char>(
        (rows[0][i] + 4 * rows[1][i] + 6 * rows[2][i] + 4 * rows[3][i] + rows[4][i]) >> 8);
  }
}

}  // namespace

void VReduceByteRow1Plain(unsigned short* const* rows, unsigned char* dst, long n) {
  VReduceSamples1(rows, dst, 0, n);
}

void VReduceByteRow1Neon(unsigned short* const* rows, unsigned char* dst, long n) {
  const unsigned short* r0 = rows[0];
  const unsigned short* r1 = rows[1];
  const unsigned short* r2 = rows[2];
  const unsigned short* r3 = rows[3];
  const unsigned short* r4 = rows[4];
  // Every partial sum stays below 65536 (16 x 4080 at most).
  auto sum8 = [&](long i) {
    const uint16x8_t m = vld1q_u16(r2 + i);
    const uint16x8_t six = vshlq_n_u16(vaddq_u16(m, vshlq_n_u16(m, 1)), 1);
    const uint16x8_t four = vshlq_n_u16(vaddq_u16(vld1q_u16(r1 + i), vld1q_u16(r3 + i)), 2);
    return vaddq_u16(vaddq_u16(vld1q_u16(r0 + i), vld1q_u16(r4 + i)), vaddq_u16(six, four));
  };
  long i = 0;
  for (; i + 16 <= n; i += 16) {
    // The results are the high bytes of the sums.
    vst1q_u8(dst + i, vuzp2q_u8(vreinterpretq_u8_u16(sum8(i)), vreinterpretq_u8_u16(sum8(i + 8))));
  }
  VReduceSamples1(rows, dst, i, n);
}

void HExpandByteRow1Neon(const unsigned char* src, unsigned short* wide, int width, int channels) {
  if (channels != 1 || width < 18) {
    CGaussianPyramid2::HUpScaleByteLine(const_cast<unsigned char*>(src), wide, width, channels);
    return;
  }
  // even(x) = (x[x - 1] + 6 x[x] + x[x + 1]) >> 2, odd(x) = x[x] + x[x + 1];
  // the two border pixels through the replication map.
  auto pixel = [&](int x) {
    const int l = src[Clamp(x - 1, width)], m = src[x], r = src[Clamp(x + 1, width)];
    wide[2 * x] = static_cast<unsigned short>((l + 6 * m + r) >> 2);
    wide[2 * x + 1] = static_cast<unsigned short>(m + r);
  };
  pixel(0);
  int x = 1;
  auto half = [&](uint8x8_t l, uint8x8_t m, uint8x8_t r, unsigned short* o) {
    const uint16x8_t m16 = vmovl_u8(m);
    const uint16x8_t six = vshlq_n_u16(vaddq_u16(m16, vshlq_n_u16(m16, 1)), 1);
    const uint16x8_t even = vshrq_n_u16(vaddq_u16(vaddl_u8(l, r), six), 2);
    const uint16x8x2_t z = vzipq_u16(even, vaddl_u8(m, r));
    vst1q_u16(o, z.val[0]);
    vst1q_u16(o + 8, z.val[1]);
  };
  for (; x + 16 <= width - 1; x += 16) {
    const uint8x16_t l = vld1q_u8(src + x - 1);
    const uint8x16_t m = vld1q_u8(src + x);
    const uint8x16_t r = vld1q_u8(src + x + 1);
    half(vget_low_u8(l), vget_low_u8(m), vget_low_u8(r), wide + 2 * x);
    half(vget_high_u8(l), vget_high_u8(m), vget_high_u8(r), wide + 2 * x + 16);
  }
  for (; x < width; ++x) pixel(x);
}

void VExpandByteRow1Neon(unsigned short* const* rows, unsigned char* dst, int phase, int width,
                         int channels) {
  const unsigned short* u = rows[0];
  const unsigned short* m = rows[1];
  const unsigned short* l = rows[2];
  const long n = 2L * width * channels;
  long i = 0;
  if (phase == 0) {
    auto sum8 = [&](long k) {
      const uint16x8_t v = vld1q_u16(m + k);
      const uint16x8_t six = vshlq_n_u16(vaddq_u16(v, vshlq_n_u16(v, 1)), 1);
      return vshrq_n_u16(vaddq_u16(vaddq_u16(vld1q_u16(u + k), vld1q_u16(l + k)), six), 4);
    };
    for (; i + 16 <= n; i += 16) {
      vst1q_u8(dst + i, vuzp1q_u8(vreinterpretq_u8_u16(sum8(i)), vreinterpretq_u8_u16(sum8(i + 8))));
    }
    for (; i < n; ++i) dst[i] = static_cast<unsigned char>((u[i] + 6 * m[i] + l[i]) >> 4);
  } else {
    auto sum8 = [&](long k) { return vshrq_n_u16(vaddq_u16(vld1q_u16(m + k), vld1q_u16(l + k)), 2); };
    for (; i + 16 <= n; i += 16) {
      vst1q_u8(dst + i, vuzp1q_u8(vreinterpretq_u8_u16(sum8(i)), vreinterpretq_u8_u16(sum8(i + 8))));
    }
    for (; i < n; ++i) dst[i] = static_cast<unsigned char>((m[i] + l[i]) >> 2);
  }
}

bool ReduceByte1Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long outLen = static_cast<long>(width / 2) * channels;
  unsigned short* ring = new (std::nothrow) unsigned short[5 * outLen + 1];
  if (ring == nullptr) return false;
  const int outRows = (height + 1) / 2;
  int filtered = 0;  // source rows 0 .. filtered - 1 are in the ring
  for (int k = 0; k < outRows && outLen > 0; ++k) {
    // Row y sits in slot y mod 5; the row it replaces is needed by no
    // output row from k on.
    for (; filtered <= Clamp(2 * k + 2, height); ++filtered) {
      HReduceByteRow1Neon(src + filtered * rowLen, ring + (filtered % 5) * outLen, width,
                          channels);
    }
    unsigned short* win[5];
    for (int i = 0; i < 5; ++i) win[i] = ring + (Clamp(2 * k - 2 + i, height) % 5) * outLen;
    VReduceByteRow1Neon(win, dst + k * outLen, outLen);
  }
  delete[] ring;
  return true;
}

bool ExpandByte1Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  unsigned short* ring = new (std::nothrow) unsigned short[3 * wideLen];
  if (ring == nullptr) return false;
  // Source row y lives in slot y mod 3; a one-row source is its own
  // neighbour above and below.
  int filtered = 0;
  for (int y = 0; y < height; ++y) {
    for (; filtered <= Clamp(y + 1, height); ++filtered) {
      HExpandByteRow1Neon(src + filtered * rowLen, ring + (filtered % 3) * wideLen, width,
                          channels);
    }
    unsigned short* r[3] = {ring + (Clamp(y - 1, height) % 3) * wideLen,
                            ring + (y % 3) * wideLen, ring + (Clamp(y + 1, height) % 3) * wideLen};
    VExpandByteRow1Neon(r, dst + 2L * y * wideLen, 0, width, channels);
    VExpandByteRow1Neon(r, dst + (2L * y + 1) * wideLen, 1, width, channels);
  }
  delete[] ring;
  return true;
}

}  // namespace pyramid
}  // namespace fuse
