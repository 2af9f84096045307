// Stage kernels of the optimised 2-D path: differences read from column
// records, 3-sums kept as 16-bit means, and weights with the pixel gain
// passed in. Distances are column-major with the centre left out.
#include <algorithm>
#include <cstdint>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "platform/neon/neon.h"

void CNLMDNSFilter7x7Opt::DiffLine(unsigned char* centre, unsigned char* neighbour,
                                   unsigned short* out, int dx, int stride, int width,
                                   int outStride) {
  CNLMDNSFilter7x7::DiffLine(centre, neighbour, out, dx, stride, width, outStride);
}

void CNLMDNSFilter7x7Opt::ComputeDiffLine(unsigned char** rows, unsigned short* out, int stride,
                                          int width) {
  CNLMDNSFilter7x7::ComputeDiffLine(rows, out, stride, width);
}

void CNLMDNSFilter7x7Opt::ComputeDiffYLineOpt(unsigned char* centre, unsigned short* out,
                                              int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* nb = centre + 7 * x - 24;
    const int c = nb[24];
    unsigned short* o = out + 48 * x;
    // Window bytes 0..23 are offsets 0..23, bytes 25..48 offsets 24..47: four
    // overlapping 16-byte blocks against the replicated centre byte.
    const uint8x16_t vc = vdupq_n_u8((uint8_t)c);
    static const int kSrc[4] = {0, 8, 25, 33};
    static const int kDst[4] = {0, 8, 24, 32};
    for (int b = 0; b < 4; ++b) {
      uint8x16_t ad = vabdq_u8(vld1q_u8(nb + kSrc[b]), vc);
      vst1q_u16(o + kDst[b], vmull_u8(vget_low_u8(ad), vget_low_u8(ad)));
      vst1q_u16(o + kDst[b] + 8, vmull_u8(vget_high_u8(ad), vget_high_u8(ad)));
    }
  }
}

void CNLMDNSFilter7x7Opt::ComputeDiffYLine(unsigned char** rows, unsigned short* out,
                                           int width) {
  for (int x = 0; x < width; ++x) {
    const int c = rows[0][x];
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        int d = (int)rows[dy][x + dx] - c;
        out[49 * x + 7 * (dy + 3) + (dx + 3)] = (unsigned short)(d * d);
      }
  }
}

void CNLMDNSFilter7x7Opt::ComputeY4DiffLine_5x5Opt(unsigned char** win, unsigned short* out,
                                                   int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* nb = *win + 20 * x - 48;
    const unsigned char* c = nb + 48;
    unsigned short* o = out + 24 * x;
    for (int j = 0, m = 0; j < 25; ++j) {
      if (j == 12) continue;
      const unsigned char* q = nb + 4 * j;
      unsigned s = 0;
      for (int i = 0; i < 4; ++i) {
        int d = (int)q[i] - c[i];
        s += (unsigned)(d * d);
      }
      o[m++] = (unsigned short)(s >> 2);
    }
  }
}

// The 3-sums of one value position: interior v(x-1)+v(x)+v(x+1), the first
// and last pixel count their own value twice.
template <class Out, class F>
static void HSumRows(const unsigned short* in, Out* out, int n, int width, F finish) {
  if (width == 1) {
    for (int k = 0; k < n; ++k) out[k] = (Out)finish(3u * in[k], false);
    return;
  }
  for (int k = 0; k < n; ++k) out[k] = (Out)finish(2u * in[k] + in[n + k], false);
  for (int x = 1; x < width - 1; ++x) {
    const unsigned short* p = in + (size_t)x * n;
    Out* o = out + (size_t)x * n;
    for (int k = 0; k < n; ++k) o[k] = (Out)finish((unsigned)p[k - n] + p[k] + p[k + n], true);
  }
  const unsigned short* p = in + (size_t)(width - 1) * n;
  Out* o = out + (size_t)(width - 1) * n;
  for (int k = 0; k < n; ++k) o[k] = (Out)finish((unsigned)p[k - n] + 2u * p[k], false);
}

void CNLMDNSFilter7x7Opt::HSum3LineOpt(unsigned short* in, unsigned short* out, int n,
                                       int width) {
  HSumRows(in, out, n, width, [](unsigned s, bool) { return s / 3; });
}

// Interior means by a multiply-high: floor(21846 s / 65536), the product
// wrapping in 32 bits and the low 16 bits of the quotient kept. The vector
// path forms 21846 s as three exact u16 x u16 products added modulo 2^32.
void CNLMDNSFilter7x7Opt::HSum3Line1Opt(unsigned short* in, unsigned short* out, int n,
                                        int width) {
  auto interior = [](unsigned s) { return (unsigned short)((uint32_t)(21846u * s) >> 16); };
  if (width < 3) {
    HSumRows(in, out, n, width, [&](unsigned s, bool inner) {
      return inner ? interior(s) : (unsigned short)(s / 3);
    });
    return;
  }
  const unsigned short* last = in + (size_t)(width - 1) * n;
  for (int k = 0; k < n; ++k) {
    out[k] = (unsigned short)((2u * in[k] + in[n + k]) / 3);
    out[(size_t)(width - 1) * n + k] = (unsigned short)(((unsigned)last[k - n] + 2u * last[k]) / 3);
  }
  // interior values as one flat run: positions n .. n (width - 1) - 1
  const int first = n, end = n * (width - 1);
  int i = first;
#if FUSE_NATIVE_NEON
  const uint16x4_t k = vdup_n_u16(21846);
  for (; i + 8 <= end; i += 8) {
    uint16x8_t a = vld1q_u16(in + i - n), b = vld1q_u16(in + i), c = vld1q_u16(in + i + n);
    uint32x4_t lo = vaddq_u32(vaddq_u32(vmull_u16(vget_low_u16(a), k), vmull_u16(vget_low_u16(b), k)),
                              vmull_u16(vget_low_u16(c), k));
    uint32x4_t hi = vaddq_u32(vaddq_u32(vmull_u16(vget_high_u16(a), k), vmull_u16(vget_high_u16(b), k)),
                              vmull_u16(vget_high_u16(c), k));
    vst1q_u16(out + i, vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)));
  }
#endif
  // (the emulated widening multiplies are slower than the compiler's own
  // vectorisation of this loop on hosts without NEON)
  const unsigned short* __restrict src = in;
  unsigned short* __restrict dst = out;
  for (; i < end; ++i) dst[i] = interior((unsigned)src[i - n] + src[i] + src[i + n]);
}

void HSum3LineOpt2(unsigned short* in, unsigned int* out, int n, int width) {
  HSumRows(in, out, n, width, [](unsigned s, bool) { return s; });
}

// floor((a + b + c) / 3): the sum (below 2^18) times the single-precision
// third, which lies just above 1/3, truncated; exact for every such sum.
void CNLMDNSFilter7x7Opt::VSum3LineOpt(unsigned short** lines, unsigned short* out, int n,
                                       int width) {
  const int total = n * width;
  const unsigned short* __restrict a = lines[0];
  const unsigned short* __restrict b = lines[1];
  const unsigned short* __restrict c = lines[2];
  unsigned short* __restrict o = out;
  int i = 0;
#if FUSE_NATIVE_NEON
  const float32x4_t third = vdupq_n_f32(1.0f / 3.0f);
  for (; i + 8 <= total; i += 8) {
    uint16x8_t va = vld1q_u16(a + i), vb = vld1q_u16(b + i), vc = vld1q_u16(c + i);
    uint32x4_t lo = vaddw_u16(vaddl_u16(vget_low_u16(va), vget_low_u16(vb)), vget_low_u16(vc));
    uint32x4_t hi = vaddw_u16(vaddl_u16(vget_high_u16(va), vget_high_u16(vb)), vget_high_u16(vc));
    // sums below 2^18 convert exactly through the signed forms
    int32x4_t qlo = vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(vreinterpretq_s32_u32(lo)), third));
    int32x4_t qhi = vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(vreinterpretq_s32_u32(hi)), third));
    vst1q_u16(out + i, vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(qlo)),
                                    vmovn_u32(vreinterpretq_u32_s32(qhi))));
  }
#endif
  // the same product in plain code, which the compiler vectorises
  const float third1 = 1.0f / 3.0f;
  for (; i < total; ++i) o[i] = (unsigned short)(int)((float)(int)((unsigned)a[i] + b[i] + c[i]) * third1);
}

void CNLMDNSFilter7x7Opt::VSum3Line1Opt(unsigned short** lines, unsigned short* out, int n,
                                        int width) {
  VSum3LineOpt(lines, out, n, width);
}

void VSum3LineOpt2(unsigned int** lines, unsigned short* out, int n, int width) {
  const int total = n * width;
  const float ninth = 1.0f / 9.0f;
  for (int i = 0; i < total; ++i) {
    unsigned s = lines[0][i] + lines[1][i] + lines[2][i];
    float q = (float)s * ninth;
    unsigned v = q >= 65535.0f ? 65535u : (unsigned)q;
    out[i] = (unsigned short)v;
  }
}

int CNLMDNSFilter7x7Opt::EstimateLocalNoiseOpt(int* v, int prevDir, int prevStrength, int& dir,
                                               int& strength, int gain) {
  int noise = nlm::GainProduct(nMaxYNoise, gain, 7, 64);
  return EstimateNoiseCore(v, prevDir, prevStrength, dir, strength, noise);
}

int CNLMDNSFilter7x7Opt::EstimateLocalNoiseOpt(int* v, int prevDir, int prevStrength, int& dir,
                                               int& strength, int ghost, int gain) {
  int noise = MapNoiseCeiling(ghost, gain);
  return EstimateNoiseCore(v, prevDir, prevStrength, dir, strength, noise);
}

namespace {

// Directional pairs in the centre-less column-major lists.
const int kOptPairs5[4][2] = {{6, 17}, {11, 12}, {15, 8}, {7, 16}};
const int kOptPairs7[4][2] = {{16, 31}, {23, 24}, {29, 18}, {17, 30}};

// Weights of a centre-less list of K - 1 distances into K weights: the
// weight halves per unit of (d * inv) >> 15 and is 0 from 9 on.
inline void ListWeights(const unsigned short* dist, int* w, int K, int inv) {
  static const int kHalving[10] = {256, 128, 64, 32, 16, 8, 4, 2, 1, 0};
  const int c = K / 2;
  const uint32_t uinv = (uint32_t)inv;
  auto weight = [&](unsigned d) {
    uint32_t q = ((uint32_t)d * uinv) >> 15;
    return kHalving[q < 9 ? q : 9];
  };
  for (int i = 0; i < c; ++i) w[i] = weight(dist[i]);
  w[c] = 256;
  for (int j = c; j < K - 1; ++j) w[j + 1] = weight(dist[j]);
}

template <int K>
inline void DirDistances(const unsigned short* dist, int* v) {
  const int(*pairs)[2] = K == 25 ? kOptPairs5 : kOptPairs7;
  for (int i = 0; i < 4; ++i) v[i] = ((int)dist[pairs[i][0]] + dist[pairs[i][1]]) >> 1;
}

}  // namespace

void CNLMDNSFilter7x7Opt::Diff2Weight_5x5Opt(unsigned short* dist, unsigned char* map, int,
                                             int& dir, int& strength, int* w, int gain) {
  int v[4];
  DirDistances<25>(dist, v);
  int noise = EstimateLocalNoiseOpt(v, *map >> 6, *map & 63, dir, strength, gain);
  ListWeights(dist, w, 25, 0x8000 / noise);
}

void CNLMDNSFilter7x7Opt::Diff2Weight_5x5Opt(unsigned short* dist, unsigned char* map, int,
                                             int ghost, int& dir, int& strength, int* w, int,
                                             int, int gain) {
  int v[4];
  DirDistances<25>(dist, v);
  int noise = EstimateLocalNoiseOpt(v, *map >> 6, *map & 63, dir, strength, ghost, gain);
  ListWeights(dist, w, 25, 0x8000 / noise);
}

// Serial form: the gain comes from the curve and is kept in nPixelGain, so
// this form must not run in a parallel region.
void CNLMDNSFilter7x7Opt::Diff2Weight_5x5Opt(unsigned short* dist, unsigned char* map, int luma,
                                             int ghost, int& dir, int& strength, int* w) {
  nPixelGain = CurveGain(luma);
  int v[4];
  DirDistances<25>(dist, v);
  int noise = EstimateLocalNoise(v, *map >> 6, *map & 63, dir, strength, ghost);
  ListWeights(dist, w, 25, 0x8000 / noise);
}

void CNLMDNSFilter7x7Opt::Diff2WeightOpt(unsigned short* dist, unsigned char* map, int,
                                         int& dir, int& strength, int* w, int gain) {
  int v[4];
  DirDistances<49>(dist, v);
  int noise = EstimateLocalNoiseOpt(v, *map >> 6, *map & 63, dir, strength, gain);
  ListWeights(dist, w, 49, 0x8000 / noise);
}

void CNLMDNSFilter7x7Opt::Diff2WeightOpt(unsigned short* dist, unsigned char* map, int,
                                         int ghost, int& dir, int& strength, int* w, int gain) {
  int v[4];
  DirDistances<49>(dist, v);
  int noise = EstimateLocalNoiseOpt(v, *map >> 6, *map & 63, dir, strength, ghost, gain);
  ListWeights(dist, w, 49, 0x8000 / noise);
}
