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
  if (width < 4) return;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      DiffLine(rows[0], rows[dy], out + 7 * (dy + 3) + (dx + 3), dx, stride, width, 49);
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
// wrapping in 32 bits and the low 16 bits of the quotient kept.
void CNLMDNSFilter7x7Opt::HSum3Line1Opt(unsigned short* in, unsigned short* out, int n,
                                        int width) {
  HSumRows(in, out, n, width, [](unsigned s, bool interior) {
    return interior ? (unsigned short)((uint32_t)(21846u * s) >> 16) : (unsigned short)(s / 3);
  });
}

void HSum3LineOpt2(unsigned short* in, unsigned int* out, int n, int width) {
  HSumRows(in, out, n, width, [](unsigned s, bool) { return s; });
}

void CNLMDNSFilter7x7Opt::VSum3LineOpt(unsigned short** lines, unsigned short* out, int n,
                                       int width) {
  const int total = n * width;
  const unsigned short* a = lines[0];
  const unsigned short* b = lines[1];
  const unsigned short* c = lines[2];
  for (int i = 0; i < total; ++i) out[i] = (unsigned short)(((unsigned)a[i] + b[i] + c[i]) / 3);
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
  int noise = (nMaxYNoise * gain + 64) >> 7;
  return EstimateNoiseCore(v, prevDir, prevStrength, dir, strength, noise);
}

int CNLMDNSFilter7x7Opt::EstimateLocalNoiseOpt(int* v, int prevDir, int prevStrength, int& dir,
                                               int& strength, int ghost, int gain) {
  int n = nMaxYNoise + nlm::Div0((nGhostMaxYNoise - nMaxYNoise) * (ghost - nMinNoiseCoef),
                                 128 - nMinNoiseCoef);
  n = (n * gain + 64) >> 7;
  int noise = (n * ghost + 64) >> 7;
  return EstimateNoiseCore(v, prevDir, prevStrength, dir, strength, noise);
}

namespace {

// Directional pairs in the centre-less column-major lists.
const int kOptPairs5[4][2] = {{6, 17}, {11, 12}, {15, 8}, {7, 16}};
const int kOptPairs7[4][2] = {{16, 31}, {23, 24}, {29, 18}, {17, 30}};

// Weights of a centre-less list of K - 1 distances into K weights.
inline void ListWeights(const unsigned short* dist, int* w, int K, int inv) {
  const int c = K / 2;
  // e = 8 - ((d * inv) >> 15); weight 1 << e, 0 for e < 0. The product fits
  // 32 bits unsigned (at most 65535 * 32768).
  const uint32x4_t vinv = vdupq_n_u32((uint32_t)inv);
  const int32x4_t eight = vdupq_n_s32(8);
  const int32x4_t one = vdupq_n_s32(1);
  auto block = [&](const unsigned short* d, int* o) {
    uint16x4_t dv = vld1_u16(d);
    uint32x4_t p = vmulq_u32(vmovl_u16(dv), vinv);
    // the quotient is at most 65535, so the signed view is exact
    int32x4_t e = vsubq_s32(eight, vreinterpretq_s32_u32(vshrq_n_u32(p, 15)));
    uint32x4_t neg = vcltq_s32(e, vdupq_n_s32(0));
    int32x4_t wv = vshlq_s32(one, vmaxq_s32(e, vdupq_n_s32(0)));
    wv = vbicq_s32(wv, vreinterpretq_s32_u32(neg));
    vst1q_s32(o, wv);
  };
  int i = 0;
  for (; i + 4 <= c; i += 4) block(dist + i, w + i);
  for (; i < c; ++i) w[i] = nlm::PatchWeight(dist[i], inv);
  w[c] = 256;
  int j = c;
  for (; j + 4 <= K - 1; j += 4) block(dist + j, w + j + 1);
  for (; j < K - 1; ++j) w[j + 1] = nlm::PatchWeight(dist[j], inv);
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
