// Packing into the half-resolution YUVH pair, band split and add-back, and
// the normalisation of the fused low band.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/math/carried_quotient.h"
#include "night/stages/night_stages.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse_night {
namespace {

bool SizeStack(CMultiChannelImage* img, int w, int h, int c) {
  if (!img->SetSize(w, h, c)) return false;
  img->m_nMaxLevel = 511;
  img->m_nBlackLevel = 0;
  return true;
}

int ExtendHighlight(const StageParams& p, int L) {
  if (!p.bExtendLongEnable || L <= p.nSatuThre) return L;
  const int span = 512 - p.nSatuThre;
  if (span <= 0) return L;
  int v = (short)(p.nSatuThre + p.nSlope * (L - p.nSatuThre) / span);
  if (v > 511 && p.bClipExtendEnable) v = 511;
  return v;
}

unsigned char MaskByte(int v) {
  if (v <= 494) return 0;
  if (v >= 512) return 128;
  return (unsigned char)((v - 495) * 8);
}

short Clamp511(long long v) { return (short)std::min<long long>(511, std::max<long long>(-511, v)); }
short ClampDetail(long long v) {
  return (short)std::min<long long>(kDetailMax, std::max<long long>(-kDetailMax, v));
}

// L and the cell's three differences in quarters of L's step, exactly.
void PackCell(int c, int d, int e, int f, short* lo, short* hi) {
  lo[0] = (short)((c + d + e + f) >> 1);
  hi[0] = (short)(2 * (c + d - e - f));
  hi[1] = (short)(2 * (c + e - d - f));
  hi[2] = (short)(2 * (c + f - d - e));
}

bool Pack(const StageParams& p, CYUV420Image* base, CYUV420Image* further, int K,
          CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* mask, bool clear) {
  if (base == nullptr || low == nullptr || high == nullptr || mask == nullptr) return false;
  if (K < 1 || K > kMaxPackedExposures || (K > 1 && further == nullptr)) return false;
  CYUV420Image* frames[kMaxPackedExposures];
  frames[0] = base;
  for (int k = 1; k < K; ++k) frames[k] = further + (k - 1);
  for (int k = 0; k < K; ++k)
    if (frames[k]->m_pY == nullptr || frames[k]->m_nWidth != base->m_nWidth ||
        frames[k]->m_nHeight != base->m_nHeight)
      return false;
  const int W = base->m_nWidth / 2, H = base->m_nHeight / 2, C = 3 * K;
  if (!SizeStack(low, W, H, C) || !SizeStack(high, W, H, C) || !mask->Create(W, H)) return false;
  high->m_nMaxLevel = kDetailMax;
  const size_t n = (size_t)W * H;
  if (n == 0) return true;
  std::memset(mask->m_pData, 0, n);
  if (clear) {
    std::memset(low->m_pData, 0, n * C * sizeof(short));
    std::memset(high->m_pData, 0, n * C * sizeof(short));
  }
  const int fw = base->m_nWidth, fh = base->m_nHeight;
  // Every packed row reads its own two frame rows and writes only itself:
  // rows in blocks of at least 64 over the default team.
  fuse::ParallelBlocks(
      H, omp_get_max_threads(),
      [&](int begin, int end, int) {
        for (int y = begin; y < end; ++y)
          for (int k = 0; k < K; ++k) {
            const CYUV420Image* f = frames[k];
            const unsigned char* r0 = f->m_pY + (size_t)std::min(2 * y, fh - 1) * fw;
            const unsigned char* r1 = f->m_pY + (size_t)std::min(2 * y + 1, fh - 1) * fw;
            const unsigned char* uv = f->m_pUV + (size_t)(std::min(2 * y, fh - 1) / 2) * fw;
            short* lo = low->m_pData + (size_t)y * W * C + 3 * k;
            short* hi = high->m_pData + (size_t)y * W * C + 3 * k;
            fuse::CarriedQuotient steeper[3];  // the extension's detail, along the row
            for (int x = 0; x < W; ++x, lo += C, hi += C) {
              PackCell(r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1], lo, hi);
              if (k == 0) {
                const int L = lo[0];
                lo[0] = (short)ExtendHighlight(p, L);
                // The extension steepens the highlights' low band by nSlope
                // / (512 - nSatuThre); the cells' detail takes the same
                // slope, or their steps would outgrow it (a stipple of
                // pixel pairs over every bright area).
                if (lo[0] != L)
                  for (int b = 0; b < 3; ++b)
                    hi[b] = ClampDetail(steeper[b]((long long)hi[b] * p.nSlope, 512 - p.nSatuThre));
              }
              lo[1] = (short)((uv[2 * x] - 128) * 2);
              lo[2] = (short)((uv[2 * x + 1] - 128) * 2);
              if (k == K - 1) mask->m_pData[(size_t)y * W + x] = MaskByte(lo[0]);
            }
          }
      },
      64);
  return true;
}

// One row of `written` combined with the clamped row of `read`. Images of
// one channel count combine as one run of samples.
template <class Op>
void EdgeRow(CMultiChannelImage* written, CMultiChannelImage* read, int y, Op op) {
  const int w = std::min(written->m_nWidth, read->m_nWidth);
  const int wc = written->m_nChannels, rc = read->m_nChannels;
  const int c = std::min(wc, rc);
  short* o = written->m_pData + (size_t)y * written->m_nWidth * wc;
  const short* r = read->m_pData + (size_t)std::min(y, read->m_nHeight - 1) * read->m_nWidth * rc;
  if (wc == rc) {
    const size_t n = w > 0 ? (size_t)w * wc : 0;
    for (size_t i = 0; i < n; ++i) o[i] = op(o[i], r[i]);
    return;
  }
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < c; ++k) o[(size_t)x * wc + k] = op(o[(size_t)x * wc + k], r[(size_t)x * rc + k]);
}

// Every row of `written`, in blocks of at least 64 rows handed out to the
// default team as threads come free.
template <class Op>
void EdgeRows(CMultiChannelImage* written, CMultiChannelImage* read, Op op) {
  fuse::ParallelBlocks(
      written->m_nHeight, omp_get_max_threads(),
      [&](int begin, int end, int) {
        for (int y = begin; y < end; ++y) EdgeRow(written, read, y, op);
      },
      64);
}

bool EdgeUsable(CMultiChannelImage* written, CMultiChannelImage* read) {
  return written->m_pData != nullptr && read->m_pData != nullptr && read->m_nHeight > 0;
}

struct Sub {
  short operator()(short a, short b) const { return (short)(a - b); }
};
struct Add {
  short operator()(short a, short b) const { return (short)(a + b); }
};

struct Stats {
  long long sumY = 0, sumYM = 0, sumM = 0;
  int maxY = 0;
  void Add(const Stats& o) {
    sumY += o.sumY, sumYM += o.sumYM, sumM += o.sumM;
    maxY = std::max(maxY, o.maxY);
  }
};

int MaskAt(const CGrayImage* mask, int y, int x) {
  if (mask == nullptr || mask->m_pData == nullptr || mask->m_nWidth <= 0 || mask->m_nHeight <= 0)
    return 0;
  const int my = std::min(y, mask->m_nHeight - 1), mx = std::min(x, mask->m_nWidth - 1);
  return mask->m_pData[(size_t)my * mask->m_nWidth + mx];
}

void RowStats(const CMultiChannelImage* f, const CGrayImage* mask, int y, Stats* s) {
  const int w = f->m_nWidth, c = f->m_nChannels;
  const short* row = f->m_pData + (size_t)y * w * c;
  for (int x = 0; x < w; ++x) {
    const int Y = row[(size_t)x * c], m = MaskAt(mask, y, x);
    s->sumY += Y;
    s->maxY = std::max(s->maxY, Y);
    s->sumYM += (long long)Y * m;
    s->sumM += m;
  }
}

// What the normalisation applies to every pixel.
struct Scaling {
  int maxY1 = 0;
  bool gamma = false;
  std::vector<int> curve, gain;  // gamma tables, maxY1 + 1 entries
  // The detail samples' gain (over 512): the curve's slope at the luma,
  // gamma times the luma's own gain curve[k] / k. The detail samples are
  // the differences within the 2x2 cells, which the curve scales as it
  // scales the differences between cells: by its slope (taken by the
  // luma's ratio, the cells' detail would grow beyond their steps by 1 /
  // gamma).
  std::vector<int> detail;
  // What the curve's rounding to whole steps leaves out, in quarters of a
  // step: the curve at four times the scale less four times the curve.
  std::vector<int> rest;
  int s = 0;                     // linear gain over 512
};

// v / 512 to the nearest, halves away from zero (a band and its mirror image
// come out mirrored).
long long Nearest512(long long v) { return v >= 0 ? (v + 256) / 512 : -((-v + 256) / 512); }

void ScaleRow(const Scaling& sc, CMultiChannelImage* f, CMultiChannelImage* d, int y) {
  const int w = f->m_nWidth, c = f->m_nChannels;
  short* row = f->m_pData + (size_t)y * w * c;
  const bool hasDetail = d != nullptr && d->m_pData != nullptr && y < d->m_nHeight;
  const int dw = hasDetail ? std::min(w, d->m_nWidth) : 0, dc = hasDetail ? d->m_nChannels : 0;
  short* drow = hasDetail ? d->m_pData + (size_t)y * d->m_nWidth * dc : nullptr;
  // Each detail sample (in quarters of a step) is rounded to the nearest on
  // its own. Carried along the row, a cell's remainder went into its right
  // neighbour's detail: a run of equal cells under a gain of 0.85 came out
  // 1, 1, 1, 0, and textured cells took their neighbours' rounding (steps
  // between pixel pairs that the picture does not have).
  for (int x = 0; x < w; ++x) {
    short* px = row + (size_t)x * c;
    short* dp = x < dw ? drow + (size_t)x * dc : nullptr;
    const int nc = std::min(c, 3), nd = dp ? std::min(dc, 3) : 0;
    if (sc.gamma) {
      const int k = std::min(std::max((int)px[0], 0), sc.maxY1);
      const long long g = sc.gain[k];
      px[0] = (short)sc.curve[k];
      for (int i = 1; i < nc; ++i) px[i] = Clamp511(g * px[i] / 512);
      for (int i = 0; i < nd; ++i) dp[i] = ClampDetail(Nearest512((long long)sc.detail[k] * dp[i]));
      if (dp && dc > 3) dp[3] = (short)sc.rest[k];
    } else {
      const long long v = (long long)px[0] * sc.s;
      for (int i = 0; i < nc; ++i) px[i] = (short)std::min<long long>((long long)px[i] * sc.s / 512, 511);
      for (int i = 0; i < nd; ++i) dp[i] = ClampDetail(Nearest512((long long)dp[i] * sc.s));
      if (dp && dc > 3) dp[3] = (short)(std::min<long long>(4 * v / 512, kDetailMax) - 4 * px[0]);
    }
  }
}

void ClampRow(int maxY1, CMultiChannelImage* f, CMultiChannelImage* d, int y) {
  const int w = f->m_nWidth, c = f->m_nChannels;
  short* row = f->m_pData + (size_t)y * w * c;
  for (int x = 0; x < w; ++x) {
    short* px = row + (size_t)x * c;
    px[0] = (short)std::min(std::max((int)px[0], 0), maxY1);
    for (int i = 1; i < std::min(c, 3); ++i) px[i] = Clamp511(px[i]);
  }
  if (d != nullptr && d->m_pData != nullptr && y < d->m_nHeight) {
    short* drow = d->m_pData + (size_t)y * d->m_nWidth * d->m_nChannels;
    const int dw = std::min(w, d->m_nWidth);
    for (int x = 0; x < dw; ++x)
      for (int i = 0; i < std::min(d->m_nChannels, 3); ++i)
        drow[(size_t)x * d->m_nChannels + i] = ClampDetail(drow[(size_t)x * d->m_nChannels + i]);
  }
}

// Statistics into maxY1 and the scaling; false when nothing is to be scaled.
bool PlanScaling(const StageParams& p, const Stats& st, long long pixels, Scaling* sc) {
  const int meanY = (int)(st.sumY / pixels);
  const int maxY1 = st.sumM < pixels ? st.maxY : (int)(st.sumYM / st.sumM);
  printf("MeanY=%d maxY=%d maxY1=%d\n", meanY, st.maxY, maxY1);
  sc->maxY1 = maxY1;
  if (maxY1 <= 511) return false;
  sc->gamma = p.bGammaAftNormEnable;
  if (sc->gamma) {
    const double d = meanY >= 1 ? std::log((double)meanY) : 0.0;
    const double e = d - 6.236369609832764;
    const double u = std::log((double)maxY1);
    const float q = (float)(e / (d - u));
    const float floorGamma = 10.0f / (float)p.nMaxGamma;
    const float gamma = std::isnan(q) ? floorGamma : std::max(q, floorGamma);
    printf("NormGamma = %f\n", gamma);
    sc->curve.assign((size_t)maxY1 + 1, 0);
    sc->gain.assign((size_t)maxY1 + 1, 0);
    BuildGainList(gamma, sc->curve.data(), sc->gain.data(), maxY1, 511);
    sc->detail.assign((size_t)maxY1 + 1, 0);
    for (int k = 0; k <= maxY1; ++k)
      sc->detail[k] = (int)std::lround((double)gamma * sc->gain[std::max(k, 1)]);
    std::vector<int> fine((size_t)maxY1 + 1), fineGain((size_t)maxY1 + 1);
    BuildGainList(gamma, fine.data(), fineGain.data(), maxY1, kDetailMax);
    sc->rest.assign((size_t)maxY1 + 1, 0);
    for (int k = 0; k <= maxY1; ++k) sc->rest[k] = fine[k] - kDetailScale * sc->curve[k];
  } else {
    sc->s = 262144 / maxY1;
  }
  return true;
}

// The detail image with a fourth channel for the low band's rest (zero
// until the scaling writes it). Without the memory for it the detail stays
// as it is and the rest is dropped (the luma then keeps whole steps).
void WidenDetail(CMultiChannelImage* d) {
  if (d == nullptr || d->m_pData == nullptr || d->m_nChannels != 3) return;
  CMultiChannelImage wide;
  if (!wide.SetSize(d->m_nWidth, d->m_nHeight, 4)) return;
  wide.m_nMaxLevel = d->m_nMaxLevel;
  wide.m_nBlackLevel = d->m_nBlackLevel;
  const size_t n = (size_t)d->m_nWidth * d->m_nHeight;
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) wide.m_pData[4 * i + k] = d->m_pData[3 * i + k];
    wide.m_pData[4 * i + 3] = 0;
  }
  *d = std::move(wide);
}

bool StatsUsable(CMultiChannelImage* f) {
  return f != nullptr && f->m_pData != nullptr && f->m_nWidth > 0 && f->m_nHeight > 0 &&
         f->m_nChannels > 0;
}

}  // namespace

bool PackYUVImages(const StageParams& p, CYUV420Image* base, CYUV420Image* further, int K,
                   CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* mask) {
  return Pack(p, base, further, K, low, high, mask, false);
}

bool PackYUVImagesOpt(const StageParams& p, CYUV420Image* base, CYUV420Image* further, int K,
                      CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* mask) {
  return Pack(p, base, further, K, low, high, mask, true);
}

void SubtractEdge(CMultiChannelImage* a, CMultiChannelImage* b) {
  if (!EdgeUsable(a, b)) return;
  for (int y = 0; y < a->m_nHeight; ++y) EdgeRow(a, b, y, Sub());
}

void AddBackEdge(CMultiChannelImage* a, CMultiChannelImage* b) {
  if (!EdgeUsable(b, a)) return;
  for (int y = 0; y < b->m_nHeight; ++y) EdgeRow(b, a, y, Add());
}

void SubtractEdgeOpt(CMultiChannelImage* a, CMultiChannelImage* b) {
  if (!EdgeUsable(a, b)) return;
  EdgeRows(a, b, Sub());
}

void AddBackEdgeOpt(CMultiChannelImage* a, CMultiChannelImage* b) {
  if (!EdgeUsable(b, a)) return;
  EdgeRows(b, a, Add());
}

void BuildGainList(float gamma, int* curve, int* gain, int n, int scale) {
  if (n < 0) return;
  curve[0] = (int)(std::pow(0.0, (double)gamma) * scale + 0.5);
  gain[0] = curve[0] * 512;
  const float r = 1.0f / (float)n;
  for (int i = 1; i <= n; ++i) {
    curve[i] = (int)std::fmaf(powf((float)i * r, gamma), (float)scale, 0.5f);
    gain[i] = curve[i] * 512 / i;
  }
}

bool NormalizeFusionImage(const StageParams& p, CMultiChannelImage* fused, CGrayImage* mask,
                          CMultiChannelImage* detail) {
  if (!StatsUsable(fused)) return true;
  Stats st;
  for (int y = 0; y < fused->m_nHeight; ++y) RowStats(fused, mask, y, &st);
  Scaling sc;
  if (!PlanScaling(p, st, (long long)fused->m_nWidth * fused->m_nHeight, &sc)) return true;
  WidenDetail(detail);
  for (int y = 0; y < fused->m_nHeight; ++y) ScaleRow(sc, fused, detail, y);
  return true;
}

bool NormalizeFusionImageOpt(const StageParams& p, CMultiChannelImage* fused, CGrayImage* mask,
                             CMultiChannelImage* detail) {
  if (!StatsUsable(fused)) return true;
  const int h = fused->m_nHeight;
  // One slot per processor; the sums are whole numbers, so the total does
  // not depend on which thread took which rows.
  std::vector<Stats> slots((size_t)std::max(omp_get_num_procs(), 1));
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int first, int end, int t) {
    Stats s;
    for (int y = first; y < end; ++y) RowStats(fused, mask, y, &s);
    slots[(size_t)t].Add(s);
  });
  Stats st;
  for (const Stats& s : slots) st.Add(s);
  Scaling sc;
  if (!PlanScaling(p, st, (long long)fused->m_nWidth * h, &sc)) {
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y) ClampRow(sc.maxY1, fused, detail, y);
    });
    return true;
  }
  WidenDetail(detail);
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    for (int y = y0; y < y1; ++y) ScaleRow(sc, fused, detail, y);
  });
  return true;
}

}  // namespace fuse_night
