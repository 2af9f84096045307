// Line filters of the unsharp mask: the horizontal and vertical blur lines,
// the 5x5 local levels (minimum, weighted mean, maximum) and the correction
// of a row. Plain forms per pixel; the Opt forms with NEON give the same
// values.
#include <algorithm>

#include "imaging/sharpen/yuv420_usm_filter.h"
#include "platform/neon/neon.h"

namespace {

inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Horizontal level triple of pixel x over x-2 .. x+2 (indices clamped).
inline void Triple(const unsigned char* row, int x, int width, unsigned char* t) {
  const int a = row[Clamp(x - 2, width)], b = row[Clamp(x - 1, width)], c = row[x];
  const int d = row[Clamp(x + 1, width)], e = row[Clamp(x + 2, width)];
  t[0] = (unsigned char)std::min({a, b, c, d, e});
  t[1] = (unsigned char)((a + e + 2 * (b + c + d)) >> 3);
  t[2] = (unsigned char)std::max({a, b, c, d, e});
}

// Vertical combination of five triples.
inline void Combine(const unsigned char* const* t, unsigned char* out) {
  out[0] = std::min({t[0][0], t[1][0], t[2][0], t[3][0], t[4][0]});
  out[1] = (unsigned char)((t[0][1] + t[4][1] + 2 * (t[1][1] + t[2][1] + t[3][1])) >> 3);
  out[2] = std::max({t[0][2], t[1][2], t[2][2], t[3][2], t[4][2]});
}

inline unsigned BlurSum(unsigned short* const* lines, int x, const int* kernel, int taps) {
  unsigned sum = 0;
  for (int k = 0; k < taps; ++k) sum += (unsigned)kernel[k] * lines[k][x];
  return sum;
}

}  // namespace

void CYUV420USMFilter::HFilterLine(unsigned char* row, unsigned short* line, int width,
                                   int* kernel, int R) {
  const int shift = m_nFilterShift;
  const int taps = 2 * R + 1;
  auto store = [&](int x, unsigned s) {
    const unsigned v = s & 0xFFFF;
    line[x] = (unsigned short)(shift >= 4 ? v >> (shift - 4) : (v << (4 - shift)) & 0xFFFF);
  };
  for (int x = 0; x < width; ++x) {
    unsigned s = 0;
    if (x >= R && x + R < width) {
      const unsigned char* p = row + x - R;
      for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * p[k];
    } else {
      for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * row[Clamp(x - R + k, width)];
    }
    store(x, s);
  }
}

void CYUV420USMFilter::VFilterLine(unsigned short** lines, unsigned char* blur, int width,
                                   int* kernel, int R) {
  const int shift = m_nFilterShift + 4;
  for (int x = 0; x < width; ++x) {
    const unsigned v = BlurSum(lines, x, kernel, 2 * R + 1) >> shift;
    blur[x] = (unsigned char)(v < 255 ? v : 255);
  }
}

void CYUV420USMFilter::HVFilterLine(unsigned char* row, unsigned char* triples, int width) {
  for (int x = 0; x < width; ++x) Triple(row, x, width, triples + 15 * x);
}

void CYUV420USMFilter::VVFilterLine(unsigned char* rows, unsigned char* triples, int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* p = rows + 15 * x;
    const unsigned char* t[5] = {p, p + 3, p + 6, p + 9, p + 12};
    Combine(t, triples + 3 * x);
  }
}

void CYUV420USMFilterOpt::VFilterLineShort(unsigned char* row, unsigned short** lines,
                                           short* detail, int width, int* kernel, int R) {
  const int shift = m_nFilterShift + 4;
  const int taps = 2 * R + 1;
  int x = 0;
  if (taps == 7 || taps == 9) {
    const int32x4_t vshift = vdupq_n_s32(-shift);
    for (; x + 8 <= width; x += 8) {
      uint32x4_t lo = vdupq_n_u32(0), hi = vdupq_n_u32(0);
      for (int k = 0; k < taps; ++k) {
        const uint16x8_t h = vld1q_u16(lines[k] + x);
        lo = vmlaq_n_u32(lo, vmovl_u16(vget_low_u16(h)), (uint32_t)kernel[k]);
        hi = vmlaq_n_u32(hi, vmovl_u16(vget_high_u16(h)), (uint32_t)kernel[k]);
      }
      lo = vshlq_u32(lo, vshift);  // logical shift right
      hi = vshlq_u32(hi, vshift);
      const uint16x8_t blur = vcombine_u16(vmovn_u32(lo), vmovn_u32(hi));
      const uint16x8_t y = vmovl_u8(vld1_u8(row + x));
      vst1q_s16(detail + x, vreinterpretq_s16_u16(vsubq_u16(y, blur)));
    }
  }
  for (; x < width; ++x) {
    const unsigned blur = BlurSum(lines, x, kernel, taps) >> shift;
    detail[x] = (short)(row[x] - (int)blur);
  }
}

void CYUV420USMFilterOpt::HVFilterLineOpt(unsigned char* row, unsigned char* triples, int width) {
  int x = 0;
  for (; x < 2 && x < width; ++x) Triple(row, x, width, triples + 3 * x);
  for (; x + 16 <= width - 2; x += 16) {
    const uint8x16_t a = vld1q_u8(row + x - 2), b = vld1q_u8(row + x - 1), c = vld1q_u8(row + x);
    const uint8x16_t d = vld1q_u8(row + x + 1), e = vld1q_u8(row + x + 2);
    uint8x16x3_t t;
    t.val[0] = vminq_u8(vminq_u8(vminq_u8(a, b), vminq_u8(c, d)), e);
    t.val[2] = vmaxq_u8(vmaxq_u8(vmaxq_u8(a, b), vmaxq_u8(c, d)), e);
    const uint16x8_t mlo = vaddq_u16(
        vaddl_u8(vget_low_u8(a), vget_low_u8(e)),
        vshlq_n_u16(vaddq_u16(vaddl_u8(vget_low_u8(b), vget_low_u8(c)), vmovl_u8(vget_low_u8(d))), 1));
    const uint16x8_t mhi = vaddq_u16(
        vaddl_u8(vget_high_u8(a), vget_high_u8(e)),
        vshlq_n_u16(vaddq_u16(vaddl_u8(vget_high_u8(b), vget_high_u8(c)), vmovl_u8(vget_high_u8(d))), 1));
    t.val[1] = vcombine_u8(vshrn_n_u16(mlo, 3), vshrn_n_u16(mhi, 3));
    vst3q_u8(triples + 3 * x, t);
  }
  for (; x < width; ++x) Triple(row, x, width, triples + 3 * x);
}

void CYUV420USMFilterOpt::VVFilterLineOpt(unsigned char** rows, unsigned char* triples, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    uint8x16x3_t v[5];
    for (int k = 0; k < 5; ++k) v[k] = vld3q_u8(rows[k] + 3 * x);
    uint8x16x3_t t;
    t.val[0] = vminq_u8(vminq_u8(vminq_u8(v[0].val[0], v[1].val[0]), vminq_u8(v[2].val[0], v[3].val[0])),
                        v[4].val[0]);
    t.val[2] = vmaxq_u8(vmaxq_u8(vmaxq_u8(v[0].val[2], v[1].val[2]), vmaxq_u8(v[2].val[2], v[3].val[2])),
                        v[4].val[2]);
    const uint8x16_t m0 = v[0].val[1], m1 = v[1].val[1], m2 = v[2].val[1], m3 = v[3].val[1], m4 = v[4].val[1];
    const uint16x8_t lo = vaddq_u16(
        vaddl_u8(vget_low_u8(m0), vget_low_u8(m4)),
        vshlq_n_u16(vaddq_u16(vaddl_u8(vget_low_u8(m1), vget_low_u8(m2)), vmovl_u8(vget_low_u8(m3))), 1));
    const uint16x8_t hi = vaddq_u16(
        vaddl_u8(vget_high_u8(m0), vget_high_u8(m4)),
        vshlq_n_u16(vaddq_u16(vaddl_u8(vget_high_u8(m1), vget_high_u8(m2)), vmovl_u8(vget_high_u8(m3))), 1));
    t.val[1] = vcombine_u8(vshrn_n_u16(lo, 3), vshrn_n_u16(hi, 3));
    vst3q_u8(triples + 3 * x, t);
  }
  for (; x < width; ++x) {
    const unsigned char* t[5] = {rows[0] + 3 * x, rows[1] + 3 * x, rows[2] + 3 * x,
                                 rows[3] + 3 * x, rows[4] + 3 * x};
    Combine(t, triples + 3 * x);
  }
}

namespace fuse {
namespace usm {

void CorrectRow(const unsigned char* y, const short* d, const unsigned char* tri,
                unsigned char* out, int width, int detailP, int detailN, const int* pos,
                const int* neg) {
  for (int x = 0; x < width; ++x) {
    const int e = d[x];
    const unsigned char* t = tri + 3 * x;
    int c;
    if (e > detailP) {
      c = (e - detailP) * pos[(3 * t[0] + t[1]) >> 2];
    } else if (e < -detailN) {
      c = (e + detailN) * neg[(3 * t[2] + t[1]) >> 2];
    } else {
      out[x] = y[x];
      continue;
    }
    const int v = y[x] + c / 128;
    out[x] = (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

}  // namespace usm
}  // namespace fuse
