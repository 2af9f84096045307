// 7x7 denoise of packed 8-bit YUV: the pixel stage (weights, direction-bent
// luma factors, chroma weights, results scaled to the level's 16-bit domain)
// and the parallel row-block drivers.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "denoise/nlm/nlm_slide_window.h"
#include "denoise/nlm/nlm_yuv8_window.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Luma factor class of every column-major 7x7 offset j = 7 (dx + 3) + (dy + 3)
// per direction: 0 on the structure's line, 1 next to it, 2 farther away.
struct LineClasses7 {
  unsigned char c[4][49];
  LineClasses7() {
    for (int t = 0; t < 4; ++t)
      for (int j = 0; j < 49; ++j) {
        int dx = j / 7 - 3, dy = j % 7 - 3, l;
        switch (t) {
          case 0: l = dx - dy; break;
          case 1: l = dx; break;
          case 2: l = dx + dy; break;
          default: l = dy; break;
        }
        l = l < 0 ? -l : l;
        c[t][j] = (unsigned char)(l > 2 ? 2 : l);
      }
  }
};
const LineClasses7 kClasses7;

}  // namespace

nlm::DirFactors::DirFactors(const int* dirCoef) {
  for (int t = 0; t < 4; ++t)
    for (int j = 0; j < 56; ++j) {
      if (j < 49) f[t][j] = dirCoef[kClasses7.c[t][j]];
      f16[t][j] = j < 49 ? (unsigned short)(f[t][j] & 0xffff) : 0;
    }
}

// Results in the level's 16-bit domain: the averages scaled by 2^shift and
// the add-back shares (sixteenths) of the centre, chroma centred on 0.
static void FinishYUV8(int* out, int Yc, int Uc, int Vc, int64_t accY, int64_t sumY,
                       int64_t accU, int64_t accV, int64_t sumC, int shift, int aY, int aUV) {
  const int64_t s = shift & 31;
  const int64_t A = sumY == 0 ? 0 : (accY << s) / sumY;
  out[0] = (int)(A + (((int64_t)Yc << s) - A) * aY / 16);
  const int64_t scale = (int64_t)1 << s;
  const int64_t B = sumC == 0 ? 0 : ((accU - 128 * sumC) * scale) / sumC;
  out[1] = (int)(B + aUV * (((int64_t)(Uc - 128) * scale) - B) / 16);
  const int64_t C = sumC == 0 ? 0 : ((accV - 128 * sumC) * scale) / sumC;
  out[2] = (int)(C + aUV * (((int64_t)(Vc - 128) * scale) - C) / 16);
}

void nlm::YUV8WindowPlain(const CNLMDNSFilter7x7Opt& f, const int* weights, const int* fac,
                           int k, int* out, int shift, unsigned char (*win)[7][3], int aY,
                           int aUV) {
  static const int kHalving[10] = {256, 128, 64, 32, 16, 8, 4, 2, 1, 0};
  const unsigned char* px = &win[0][0][0];  // offset j at bytes 3j .. 3j + 2
  const int Yc = win[3][3][0], Uc = win[3][3][1], Vc = win[3][3][2];
  out[0] = Yc;
  out[1] = Uc;
  out[2] = Vc;
  const int inv0 = f.nUVNoiseInv[0], inv1 = f.nUVNoiseInv[1], uvw = f.nUVWCoef;
  const int keep = 32 - k;
  int64_t accY = 0, accU = 0, accV = 0;
  int64_t sumY = 0, sumC = 0;
  for (int j = 0; j < 49; ++j) {
    const unsigned char* P = px + 3 * j;
    const int w = weights[j];
    int m = (w * fac[j]) >> 4;
    if (m > 256) m = 256;
    const int wy = (w * keep + k * m) >> 5;
    accY += wy * P[0];
    sumY += wy;
    const int du = (int)P[1] - Uc, dv = (int)P[2] - Vc;
    // 8 - e as the sum of the two non-negative penalties
    const unsigned q = ((unsigned)(du * du * inv0) >> 15) + ((unsigned)(dv * dv * inv1) >> 15);
    const int cw = kHalving[q < 9 ? q : 9];
    const int wc = w + (((cw - w) * uvw) >> 4);
    accU += wc * P[1];
    accV += wc * P[2];
    sumC += wc;
  }
  FinishYUV8(out, Yc, Uc, Vc, accY, sumY, accU, accV, sumC, shift, aY, aUV);
}

// The same window eight offsets at a time. Every product and sum fits the
// lanes used when the factors lie in 0..255, the chroma share in 0..16, the
// reciprocals in 0..32768 and the strength in 0..32 (VectorWindowFits).
bool nlm::VectorWindowFits(const CNLMDNSFilter7x7Opt& f) {
  for (int i = 0; i < 3; ++i)
    if (f.nDirCoef[i] < 0 || f.nDirCoef[i] > 255) return false;
  for (int i = 0; i < 2; ++i)
    if (f.nUVNoiseInv[i] < 0 || f.nUVNoiseInv[i] > 32768) return false;
  return f.nUVWCoef >= 0 && f.nUVWCoef <= 16;
}

void nlm::YUV8WindowVector(const CNLMDNSFilter7x7Opt& f, const int* weights,
                             const unsigned short* fac16, int k, int* out, int shift,
                             unsigned char (*win)[7][3], int aY, int aUV) {
  const unsigned char* px = &win[0][0][0];
  const int Yc = win[3][3][0], Uc = win[3][3][1], Vc = win[3][3][2];
  const uint16x4_t inv0 = vdup_n_u16((uint16_t)f.nUVNoiseInv[0]);
  const uint16x4_t inv1 = vdup_n_u16((uint16_t)f.nUVNoiseInv[1]);
  const uint32x4_t nine = vdupq_n_u32(9), exp135 = vdupq_n_u32(135);
  const int16_t uvw = (int16_t)f.nUVWCoef;
  const uint16_t keep = (uint16_t)(32 - k), kk = (uint16_t)k;
  uint32x4_t accY0 = vdupq_n_u32(0), accY1 = accY0, accU0 = accY0, accU1 = accY0;
  uint32x4_t accV0 = accY0, accV1 = accY0;
  uint16x8_t sumY = vdupq_n_u16(0), sumC = sumY;
  // Adds the eight 16-bit products (each at most 65280) into four 32-bit
  // lanes, pairwise, with plain masks and shifts.
  const uint32x4_t low16 = vdupq_n_u32(0xffff);
  auto Accumulate = [&](uint32x4_t acc, uint16x8_t v) {
    const uint32x4_t pairs = vreinterpretq_u32_u16(v);
    return vaddq_u32(acc, vaddq_u32(vandq_u32(pairs, low16), vshrq_n_u32(pairs, 16)));
  };
  // 256 >> q for q < 9, else 0: the float 2^(8 - min(q, 9)) truncated
  auto halving = [&](uint32x4_t q) {
    uint32x4_t bits = vshlq_n_u32(vsubq_u32(exp135, vminq_u32(q, nine)), 23);
    return vreinterpretq_u32_s32(vcvtq_s32_f32(vreinterpretq_f32_u32(bits)));
  };
#if !FUSE_NATIVE_NEON
  // Without native three-way loads and widening moves, a plain split of the
  // 48 pixels into 16-bit planes is cheaper than their emulation.
  uint16_t planes[3][48];
  for (int j = 0; j < 48; ++j) {
    planes[0][j] = px[3 * j];
    planes[1][j] = px[3 * j + 1];
    planes[2][j] = px[3 * j + 2];
  }
#endif
  const uint16x8_t uc16 = vdupq_n_u16((uint16_t)Uc), vc16 = vdupq_n_u16((uint16_t)Vc);
  for (int g = 0; g < 6; ++g) {
#if FUSE_NATIVE_NEON
    const uint8x8x3_t p = vld3_u8(px + 24 * g);
    const uint16x8_t Y = vmovl_u8(p.val[0]), U = vmovl_u8(p.val[1]), V = vmovl_u8(p.val[2]);
#else
    const uint16x8_t Y = vld1q_u16(planes[0] + 8 * g), U = vld1q_u16(planes[1] + 8 * g),
                     V = vld1q_u16(planes[2] + 8 * g);
#endif
    // weights are 0..256: the saturating narrow is exact
    const uint16x8_t w = vreinterpretq_u16_s16(
        vcombine_s16(vqmovn_s32(vld1q_s32(weights + 8 * g)), vqmovn_s32(vld1q_s32(weights + 8 * g + 4))));
    const uint16x8_t m = vminq_u16(vshrq_n_u16(vmulq_u16(w, vld1q_u16(fac16 + 8 * g)), 4),
                                   vdupq_n_u16(256));
    const uint16x8_t wy = vshrq_n_u16(vmlaq_n_u16(vmulq_n_u16(w, keep), m, kk), 5);
    accY0 = Accumulate(accY0, vmulq_u16(wy, Y));
    sumY = vaddq_u16(sumY, wy);
    // squares of differences of bytes are exact modulo 2^16 whatever the sign
    const uint16x8_t du = vsubq_u16(U, uc16), dv = vsubq_u16(V, vc16);
    const uint16x8_t du2 = vmulq_u16(du, du), dv2 = vmulq_u16(dv, dv);
    const uint32x4_t q0 = vaddq_u32(vshrq_n_u32(vmull_u16(vget_low_u16(du2), inv0), 15),
                                    vshrq_n_u32(vmull_u16(vget_low_u16(dv2), inv1), 15));
    const uint32x4_t q1 = vaddq_u32(vshrq_n_u32(vmull_u16(vget_high_u16(du2), inv0), 15),
                                    vshrq_n_u32(vmull_u16(vget_high_u16(dv2), inv1), 15));
    const int16x8_t cw = vcombine_s16(vqmovn_s32(vreinterpretq_s32_u32(halving(q0))),
                                      vqmovn_s32(vreinterpretq_s32_u32(halving(q1))));
    const int16x8_t ws = vreinterpretq_s16_u16(w);
    const uint16x8_t wc =
        vreinterpretq_u16_s16(vaddq_s16(ws, vshrq_n_s16(vmulq_n_s16(vsubq_s16(cw, ws), uvw), 4)));
    accU0 = Accumulate(accU0, vmulq_u16(wc, U));
    accV0 = Accumulate(accV0, vmulq_u16(wc, V));
    sumC = vaddq_u16(sumC, wc);
  }
  auto total32 = [](uint32x4_t a, uint32x4_t b) {
    uint32_t t[4];
    vst1q_u32(t, vaddq_u32(a, b));
    return (int64_t)t[0] + t[1] + t[2] + t[3];
  };
  auto total16 = [](uint16x8_t a) {
    uint16_t t[8];
    vst1q_u16(t, a);
    int64_t s = 0;
    for (int i = 0; i < 8; ++i) s += t[i];
    return s;
  };
  int64_t aY64 = total32(accY0, accY1), aU64 = total32(accU0, accU1), aV64 = total32(accV0, accV1);
  int64_t sY = total16(sumY), sC = total16(sumC);
  {
    // offset 48, the last one
    static const int kHalving[10] = {256, 128, 64, 32, 16, 8, 4, 2, 1, 0};
    const unsigned char* P = px + 3 * 48;
    const int w = weights[48];
    int m = (w * fac16[48]) >> 4;
    if (m > 256) m = 256;
    const int wy = (w * (32 - k) + k * m) >> 5;
    aY64 += wy * P[0];
    sY += wy;
    const int du = (int)P[1] - Uc, dv = (int)P[2] - Vc;
    const unsigned q = ((unsigned)(du * du * f.nUVNoiseInv[0]) >> 15) +
                       ((unsigned)(dv * dv * f.nUVNoiseInv[1]) >> 15);
    const int cw = kHalving[q < 9 ? q : 9];
    const int wc = w + (((cw - w) * f.nUVWCoef) >> 4);
    aU64 += wc * P[1];
    aV64 += wc * P[2];
    sC += wc;
  }
  FinishYUV8(out, Yc, Uc, Vc, aY64, sY, aU64, aV64, sC, shift, aY, aUV);
}

static void GhostShares(const CNLMDNSFilter7x7Opt& f, int ghost, int gain, int* aY, int* aUV) {
  const int m = f.nMinNoiseCoef;
  *aY = nlm::Div0((ghost - m) * f.nGhostAddBackY + (128 - ghost) * f.nAddBackY, 128 - m);
  *aUV = nlm::Div0((ghost - m) * f.nGhostAddBackUV + (128 - ghost) * f.nAddBackUV, 128 - m);
  if (f.bAddBackLocalGainEnable) *aY = *aY * 128 / nlm::Clamp(gain, 128, 256);
}

static void PlainShares(const CNLMDNSFilter7x7Opt& f, int gain, int* aY, int* aUV) {
  *aY = f.nAddBackY;
  *aUV = f.nAddBackUV;
  if (f.bAddBackLocalGainEnable) *aY = *aY * 128 / nlm::Clamp(gain, 128, 256);
}

void CNLMDNSFilter7x7Opt::WeightedAvgYUV8Window(int* weights, int direction, int strength,
                                                int* out, int ghost, int, int shift,
                                                unsigned char (*win)[7][3], int gain) {
  const nlm::DirFactors fac(nDirCoef);
  int aY, aUV;
  GhostShares(*this, ghost, gain, &aY, &aUV);
  nlm::YUV8WindowPlain(*this, weights, fac.f[direction & 3], strength, out, shift, win, aY, aUV);
}

void CNLMDNSFilter7x7Opt::WeightedAvgYUV8Window(int* weights, int direction, int strength,
                                                int* out, int, int shift,
                                                unsigned char (*win)[7][3], int gain) {
  const nlm::DirFactors fac(nDirCoef);
  int aY, aUV;
  PlainShares(*this, gain, &aY, &aUV);
  nlm::YUV8WindowPlain(*this, weights, fac.f[direction & 3], strength, out, shift, win, aY, aUV);
}

// One row of the 7x7 stage: ghostMap null selects the one-map form; `store`
// adds a pixel's three results into the targets.
template <class Store>
static void YUV8Row(CNLMDNSFilter7x7Opt& f, unsigned char** win, unsigned short* dist,
                    unsigned char* dirMap, const unsigned char* ghostMap, int width, int shift,
                    int row, Store store) {
  int w[56] = {}, out[3];
  const nlm::DirFactors fac(f.nDirCoef);
  const bool vector = nlm::VectorWindowFits(f);
  for (int x = 0; x < width; ++x) {
    auto rec = reinterpret_cast<unsigned char(*)[7][3]>(*win + (ptrdiff_t)(x - 3) * 21);
    const int Y = rec[3][3][0];
    const int G = nlm::GainProduct(f.CurveGain(Y), f.RadialGain(x << shift, row), 7);
    int t, k, aY, aUV;
    if (ghostMap != nullptr) {
      f.Diff2WeightOpt(dist + 48 * x, dirMap + x, Y, ghostMap[x], t, k, w, G);
      GhostShares(f, ghostMap[x], G, &aY, &aUV);
    } else {
      f.Diff2WeightOpt(dist + 48 * x, dirMap + x, Y, t, k, w, G);
      PlainShares(f, G, &aY, &aUV);
    }
    if (vector)
      nlm::YUV8WindowVector(f, w, fac.f16[t & 3], k, out, shift, rec, aY, aUV);
    else
      nlm::YUV8WindowPlain(f, w, fac.f[t & 3], k, out, shift, rec, aY, aUV);
    store(x, out);
    dirMap[x] = (unsigned char)((t << 6) | k);
  }
}

void CNLMDNSFilter7x7Opt::WeightedAvgYUV8Line(unsigned char** win, unsigned short* dist,
                                              unsigned char* dirMap, unsigned char* ghostMap,
                                              short* yOut, short* uvOut, int width, int shift,
                                              int row) {
  YUV8Row(*this, win, dist, dirMap, ghostMap, width, shift, row, [&](int x, const int* out) {
    yOut[x] = (short)(yOut[x] + out[0]);
    uvOut[2 * x] = (short)(uvOut[2 * x] + out[1]);
    uvOut[2 * x + 1] = (short)(uvOut[2 * x + 1] + out[2]);
  });
}

void CNLMDNSFilter7x7Opt::WeightedAvgYUV8Line(unsigned char** win, unsigned short* dist,
                                              unsigned char* dirMap, short* yuvOut, int width,
                                              int shift, int row) {
  YUV8Row(*this, win, dist, dirMap, nullptr, width, shift, row, [&](int x, const int* out) {
    for (int i = 0; i < 3; ++i) yuvOut[3 * x + i] = (short)(yuvOut[3 * x + i] + out[i]);
  });
}

namespace {

// A map or target covers the source when it is at least as wide, has a row
// and the expected channel count; its rows are clamped to its own last row.
bool Covers(const CImageDataArray<unsigned char>* im, int w, int channels) {
  return im != nullptr && im->m_pData != nullptr && im->m_nWidth >= w && im->m_nHeight >= 1 &&
         im->m_nChannels == channels;
}
bool Covers(const CMultiChannelImage* im, int w, int channels) {
  return im != nullptr && im->m_pData != nullptr && im->m_nWidth >= w && im->m_nHeight >= 1 &&
         im->m_nChannels == channels;
}
template <class Im>
auto RowOf(Im* im, int d) -> decltype(im->m_pData) {
  int y = std::min(d, im->m_nHeight - 1);
  return im->m_pData + (size_t)y * im->m_nWidth * im->m_nChannels;
}

}  // namespace

// Rows are split in contiguous blocks over the team; each thread fills its
// own windows from the mirrored rows a single pass would see, so the result
// does not depend on the number of threads.
bool CNLMDNSFilter7x7Opt::YUV8Driver(CBGRImage* src, CGrayImage* dirMap, CGrayImage* ghostMap,
                                     CMultiChannelImage* yOut, CMultiChannelImage* uvOut,
                                     int shift) {
  if (src == nullptr || src->m_pData == nullptr || src->m_nChannels != 3) return false;
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w < 4 || h < 1) return false;
  // The direction map and the targets are rewritten row by row: a row shared
  // by several source rows (a shorter image) would be written by several
  // threads at once, so they must cover every row; the ghost map is only read.
  if (!Covers(dirMap, w, 1) || dirMap->m_nHeight < h) return false;
  if (ghostMap != nullptr) {
    if (!Covers(ghostMap, w, 1) || !Covers(yOut, w, 1) || !Covers(uvOut, w, 2)) return false;
    if (uvOut->m_nHeight < h) return false;
  } else if (!Covers(yOut, w, 3)) {
    return false;
  }
  if (yOut->m_nHeight < h) return false;

  const int P = fuse::ProcessorTeam();
  const size_t yBytes = nlm::SlideWindow::Bytes(7, 1, w, h + 8);
  const size_t pBytes = nlm::SlideWindow::Bytes(7, 3, w, h + 8);
  const size_t distVals = (size_t)48 * w;
  const size_t perThreadBytes = yBytes + pBytes;
  const size_t perThreadShorts = distVals * 4;
  unsigned char* bytes = new (std::nothrow) unsigned char[perThreadBytes * P];
  unsigned short* shorts = new (std::nothrow) unsigned short[perThreadShorts * P];
  if (bytes == nullptr || shorts == nullptr) {
    delete[] bytes;
    delete[] shorts;
    return false;
  }
  const unsigned char* base = src->m_pData;
  const size_t srcRow = (size_t)w * 3;

  // Blocks of rows go in order to whichever thread is free; each block
  // primes its own windows from the rows above it, so every row is
  // computed as in one pass from the top.
  fuse::ParallelBlocks(
      h, P,
      [&](int d0, int end, int t) {
        const int n = end - d0;
        nlm::SlideWindow yw, pw;
        yw.Init(bytes + perThreadBytes * t, 7, 1, 3);
        pw.Init(bytes + perThreadBytes * t + yBytes, 7, 3, 3);
        unsigned short* dist = shorts + perThreadShorts * t;
        unsigned short* hs[3] = {dist + distVals, dist + 2 * distVals, dist + 3 * distVals};
        auto srcRowAt = [&](int r) { return base + (size_t)nlm::Mirror(r, h) * srcRow; };
        auto distanceStep = [&](unsigned short* into) {
          ComputeDiffYLineOpt(yw.top + 3, dist, w);
          HSum3Line1Opt(dist, into, 48, w);
        };
        for (int r = d0 - 4; r <= d0 + 2; ++r) yw.Push(srcRowAt(r), w, 3);
        distanceStep(hs[0]);
        yw.Push(srcRowAt(d0 + 3), w, 3);
        distanceStep(hs[1]);
        for (int r = d0 - 3; r <= d0 + 2; ++r) pw.Push(srcRowAt(r), w, 3);
        for (int d = d0; d < d0 + n; ++d) {
          yw.Push(srcRowAt(d + 4), w, 3);
          distanceStep(hs[2]);
          VSum3Line1Opt(hs, dist, 48, w);
          pw.Push(srcRowAt(d + 3), w, 3);
          unsigned char* map = RowOf(dirMap, d);
          if (ghostMap != nullptr)
            WeightedAvgYUV8Line(&pw.top, dist, map, RowOf(ghostMap, d), RowOf(yOut, d),
                                RowOf(uvOut, d), w, shift, d << shift);
          else
            WeightedAvgYUV8Line(&pw.top, dist, map, RowOf(yOut, d), w, shift, d << shift);
          unsigned short* first = hs[0];
          hs[0] = hs[1];
          hs[1] = hs[2];
          hs[2] = first;
        }
      },
      nlm::kBlockRows);
  delete[] bytes;
  delete[] shorts;
  return true;
}

bool CNLMDNSFilter7x7Opt::DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* dirMap,
                                           CGrayImage* ghostMap, CMultiChannelImage* yOut,
                                           CMultiChannelImage* uvOut, int shift) {
  if (ghostMap == nullptr) return false;
  return YUV8Driver(src, dirMap, ghostMap, yOut, uvOut, shift);
}

bool CNLMDNSFilter7x7Opt::DNSYUV8Image2D_L(CBGRImage* src, CGrayImage* dirMap,
                                           CMultiChannelImage* yuvOut, int shift) {
  return YUV8Driver(src, dirMap, nullptr, yuvOut, nullptr, shift);
}
