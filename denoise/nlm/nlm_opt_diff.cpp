// Vector difference lines of 16-bit rows: the one-offset line with an
// eight-pixel fast path, the seven-offset row kernels over padded rows, the
// scaled maximum and the frame comparison with mirrored margins.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "platform/neon/neon.h"
#include "platform/neon/neon_widen.h"

namespace {

// Exact square of unsigned 16-bit lanes in 32 bits.
inline uint32x4_t SquareU16(uint16x4_t a) {
#if FUSE_NATIVE_NEON
  return vmull_u16(a, a);
#else
  // SIMDe forms this product in signed 32-bit lanes, which overflow above
  // 46340: square half the value and add the odd part back,
  // (2h + b)^2 = 4h^2 + b (4h + 1).
  const uint16x4_t h = vshr_n_u16(a, 1);
  const uint32x4_t four = vshlq_n_u32(vmull_u16(h, h), 2);
  const uint32x4_t odd = vmovl_u16(vand_u16(a, vdup_n_u16(1)));
  return vaddq_u32(four, vmulq_u32(odd, vaddq_u32(vshlq_n_u32(vmovl_u16(h), 2), vdupq_n_u32(1))));
#endif
}

// min((|n - c|^2) >> s, 65535) of eight sample pairs: |n - c| is exact as an
// unsigned 16-bit value and its square as unsigned 32 bits. Shifts up to 15
// take the widening square of the portable layer's x86 form.
inline uint16x8_t SqDiff8(int16x8_t n, int16x8_t c, int shift, int32x4_t negShift) {
  uint16x8_t ad = vreinterpretq_u16_s16(vabdq_s16(n, c));
  if (shift <= 15) return fuse::neon_widen::SquareShrSat(ad, shift);
  uint32x4_t lo = SquareU16(vget_low_u16(ad));
  uint32x4_t hi = SquareU16(vget_high_u16(ad));
  lo = vshlq_u32(lo, negShift);
  hi = vshlq_u32(hi, negShift);
  return vcombine_u16(vqmovn_u32(lo), vqmovn_u32(hi));
}

}  // namespace

void CNLMDNSFilter7x7Opt::DiffLine(short* centre, short* neighbour, unsigned short* out, int dx,
                                   int channels, int stride, int width, int outStride,
                                   int shift) {
  if (channels != 1 || stride != 1) {
    CNLMDNSFilter7x7::DiffLine(centre, neighbour, out, dx, channels, stride, width, outStride,
                               shift);
    return;
  }
  // Middle range: the neighbour column x + dx lies inside the row.
  const int lo = std::max(0, -dx), hi = std::min(width, width - dx);
  if (hi - lo < 8) {
    CNLMDNSFilter7x7::DiffLine(centre, neighbour, out, dx, 1, 1, width, outStride, shift);
    return;
  }
  for (int x = 0; x < lo; ++x)
    out[x * outStride] = nlm::SqDiff(neighbour[nlm::Mirror(x + dx, width)], centre[x], shift);
  const int32x4_t negShift = vdupq_n_s32(-(shift & 31));
  int x = lo;
  for (; x + 8 <= hi; x += 8) {
    uint16x8_t v =
        SqDiff8(vld1q_s16(neighbour + x + dx), vld1q_s16(centre + x), shift & 31, negShift);
    if (outStride == 1) {
      vst1q_u16(out + x, v);
    } else {
      uint16_t lanes[8];
      vst1q_u16(lanes, v);
      for (int i = 0; i < 8; ++i) out[(x + i) * outStride] = lanes[i];
    }
  }
  for (; x < width; ++x) out[x * outStride] = nlm::SqDiff(neighbour[nlm::Mirror(x + dx, width)],
                                                          centre[x], shift);
}

namespace {

template <int K>
void SevenOffsets(short* centre, short* padded, unsigned short* out, int width, int stride,
                  bool last) {
  int x = 0;
  if (width >= 16) {
    const int32x4_t negShift = vdupq_n_s32(-K);
    const int blocks = ((width - 16) >> 3) + 1;
    for (; x < blocks * 8; ++x) {
      uint16x8_t v = SqDiff8(vld1q_s16(padded + x - 3), vdupq_n_s16(centre[x]), K, negShift);
      unsigned short* o = out + (size_t)x * stride;
      if (!last) {
        // lane 7 (offset +4) lands on the next window row's first value,
        // which that row's call overwrites
        vst1q_u16(o, v);
      } else {
        uint16_t lanes[8];
        vst1q_u16(lanes, v);
        for (int j = 0; j < 7; ++j) o[j] = lanes[j];
      }
    }
  }
  for (; x < width; ++x)
    for (int j = 0; j < 7; ++j)
      out[(size_t)x * stride + j] = nlm::SqDiff(padded[x + j - 3], centre[x], K);
}

}  // namespace

void DiffLine1p_NEON(short* c, short* p, unsigned short* o, int w, int s, bool last) {
  SevenOffsets<1>(c, p, o, w, s, last);
}
void DiffLine2p_NEON(short* c, short* p, unsigned short* o, int w, int s, bool last) {
  SevenOffsets<2>(c, p, o, w, s, last);
}
void DiffLine3p_NEON(short* c, short* p, unsigned short* o, int w, int s, bool last) {
  SevenOffsets<3>(c, p, o, w, s, last);
}
void DiffLine4p_NEON(short* c, short* p, unsigned short* o, int w, int s, bool last) {
  SevenOffsets<4>(c, p, o, w, s, last);
}

void DiffLine1p_Dim3_OPT(short* centre, short* padded, unsigned short* out, int width,
                         int stride, bool) {
  for (int x = 0; x < width; ++x) {
    const short* c = centre + 3 * x;
    for (int j = 0; j < 7; ++j) {
      const short* p = padded + 3 * (x + j - 3);
      int64_t s = 0;
      for (int i = 0; i < 3; ++i) {
        int64_t d = (int64_t)p[i] - c[i];
        s += (d * d) >> 1;
      }
      s /= 3;
      out[(size_t)x * stride + j] = (unsigned short)(s > 65535 ? 65535 : s);
    }
  }
}

void DiffLine7x7_Raw(short* centre, short* neighbour, unsigned short* out, int count, int stride,
                     int shift) {
  for (int x = 0; x < count; ++x)
    for (int j = 0; j < 7; ++j)
      out[(size_t)x * stride + j] = nlm::SqDiff(neighbour[x + j - 3], centre[x], shift);
}

void CNLMDNSFilter7x7Opt::ComputeDiffLine(short** rows, unsigned short* out, int channels,
                                          int stride, int width, int nShift) {
  if (width < 4) return;
  const bool mono = channels == 1 && stride == 1;
  const bool tri = !mono && nShift == 1 && stride == 3 && channels == 3;
  short* padded = nullptr;
  if (mono || tri) padded = new (std::nothrow) short[(size_t)channels * (width + 6)];
  if (padded != nullptr) {
    void (*kernel)(short*, short*, unsigned short*, int, int, bool) = nullptr;
    if (tri) {
      kernel = DiffLine1p_Dim3_OPT;
    } else if (nShift >= 1 && nShift <= 4) {
      static void (*const kByShift[4])(short*, short*, unsigned short*, int, int, bool) = {
          DiffLine1p_NEON, DiffLine2p_NEON, DiffLine3p_NEON, DiffLine4p_NEON};
      kernel = kByShift[nShift - 1];
    }
    short* P = padded + 3 * channels;
    for (int r = -3; r <= 3; ++r) {
      if (kernel == nullptr) {
        // Only shifts 1..4 have a one-channel kernel; the line keeps what it held.
        printf("!!! unsupport nShift = %d\n", nShift);
        continue;
      }
      for (int x = -3; x < width + 3; ++x)
        std::memcpy(P + x * channels, rows[r] + (size_t)nlm::Mirror(x, width) * stride,
                    sizeof(short) * channels);
      kernel(rows[0], P, out + 7 * (r + 3), width, 49, r == 3);
    }
    delete[] padded;
    return;
  }
  // Any other row form (or no room for the padded row): one offset at a time.
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      DiffLine(rows[0], rows[dy], out + 7 * (dy + 3) + (dx + 3), dx, channels, stride, width, 49,
               nShift);
}

void CNLMDNSFilter7x7Opt::Max2DiffLine(unsigned short* dst, unsigned short* src, int a, int b,
                                       int factor) {
  const int64_t total = (int64_t)a * b;
  int64_t i = 0;
  if (factor == 16) {
    for (; i + 8 <= total; i += 8) vst1q_u16(dst + i, vmaxq_u16(vld1q_u16(dst + i), vld1q_u16(src + i)));
    for (; i < total; ++i) dst[i] = std::max(dst[i], src[i]);
    return;
  }
  CNLMDNSFilter7x7::Max2DiffLine(dst, src, a, b, factor);
}

void CNLMDNSFilter7x7Opt::CompareYLinesOpt(short** rows, unsigned short* out, int stride,
                                           int width, int n, int shift) {
  // Narrower rows cannot carry the four mirrored records of each margin.
  if (n < 2 || width < 5) return;
  const int c = n - 1;
  for (int k = 1; k < n; ++k) DiffLine(rows[0], rows[k], out + (k - 1), 0, 1, stride, width, c, shift);
  for (int j = 1; j <= 4; ++j) {
    std::memcpy(out - (ptrdiff_t)j * c, out + (size_t)j * c, sizeof(unsigned short) * c);
    std::memcpy(out + (size_t)(width - 1 + j) * c, out + (size_t)(width - 1 - j) * c,
                sizeof(unsigned short) * c);
  }
}
