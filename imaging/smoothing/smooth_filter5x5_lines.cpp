// Line operations of CSmoothFilter5x5: the plain horizontal and vertical
// passes for 8-bit and 16-bit samples and the vector 8-bit passes.
#include "imaging/smoothing/smooth_filter5x5.h"
#include "platform/neon/neon.h"

namespace {

inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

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

void CSmoothFilter5x5::HSmoothFilterLine(short* src, int* dst, int width, int step,
                                         int channels) {
  HLinePlain(src, dst, width, step, channels);
}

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

void HLineVector(const unsigned char* src, unsigned short* dst, int width, int channels) {
  const int c = channels;
  const int n = width * c;
  // The two pixels at each end fold the repeated edge into their weights.
  for (int k = 0; k < c; ++k) {
    const unsigned char* p = src + k;
    const int p0 = p[0], p1 = p[c], p2 = p[2 * c], p3 = p[3 * c];
    dst[k] = (unsigned short)(11 * p0 + 4 * p1 + p2);
    dst[c + k] = (unsigned short)(5 * p0 + 6 * p1 + 4 * p2 + p3);
    const unsigned char* q = src + (width - 4) * c + k;
    const int q0 = q[0], q1 = q[c], q2 = q[2 * c], q3 = q[3 * c];
    dst[(width - 2) * c + k] = (unsigned short)(q0 + 4 * q1 + 6 * q2 + 5 * q3);
    dst[(width - 1) * c + k] = (unsigned short)(q1 + 4 * q2 + 11 * q3);
  }
  const int end = n - 2 * c;
  int i = 2 * c;
  for (; i + 16 <= end; i += 16) {
    const uint8x16_t a = vld1q_u8(src + i - 2 * c);
    const uint8x16_t b = vld1q_u8(src + i - c);
    const uint8x16_t m = vld1q_u8(src + i);
    const uint8x16_t d = vld1q_u8(src + i + c);
    const uint8x16_t e = vld1q_u8(src + i + 2 * c);
    uint16x8_t lo = vaddl_u8(vget_low_u8(a), vget_low_u8(e));
    uint16x8_t hi = vaddl_u8(vget_high_u8(a), vget_high_u8(e));
    lo = vaddq_u16(lo, vshlq_n_u16(vaddl_u8(vget_low_u8(b), vget_low_u8(d)), 2));
    hi = vaddq_u16(hi, vshlq_n_u16(vaddl_u8(vget_high_u8(b), vget_high_u8(d)), 2));
    lo = vmlaq_n_u16(lo, vmovl_u8(vget_low_u8(m)), 6);
    hi = vmlaq_n_u16(hi, vmovl_u8(vget_high_u8(m)), 6);
    vst1q_u16(dst + i, lo);
    vst1q_u16(dst + i + 8, hi);
  }
  for (; i < end; ++i)
    dst[i] = (unsigned short)(src[i - 2 * c] + 4 * src[i - c] + 6 * src[i] + 4 * src[i + c] +
                              src[i + 2 * c]);
}

void VLineVector(unsigned short* const* rows, unsigned char* dst, int* carry, int width,
                 int channels, bool bErrorDiffusion) {
  const int n = width * channels;
  const unsigned short* r0 = rows[0];
  const unsigned short* r1 = rows[1];
  const unsigned short* r2 = rows[2];
  const unsigned short* r3 = rows[3];
  const unsigned short* r4 = rows[4];
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint16x8_t s = vaddq_u16(vld1q_u16(r0 + i), vld1q_u16(r4 + i));
    s = vaddq_u16(s, vshlq_n_u16(vaddq_u16(vld1q_u16(r1 + i), vld1q_u16(r3 + i)), 2));
    s = vmlaq_n_u16(s, vld1q_u16(r2 + i), 6);
    vst1_u8(dst + i, vrshrn_n_u16(s, 8));
  }
  for (; i < n; ++i) {
    const unsigned sum =
        (unsigned short)(r0[i] + 4 * r1[i] + 6 * r2[i] + 4 * r3[i] + r4[i]);
    unsigned out;
    if (bErrorDiffusion) {
      const unsigned t = sum + (unsigned)carry[0];
      carry[0] = (int)(t & 255);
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

void CSmoothFilter5x5::VSmoothFilterLineOpt(unsigned short** rows, unsigned char* dst,
                                            int* carry, int width, int channels,
                                            bool bErrorDiffusion) {
  fuse::smoothing::VLineVector(rows, dst, carry, width, channels, bErrorDiffusion);
}
#endif
