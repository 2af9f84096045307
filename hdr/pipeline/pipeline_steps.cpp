#include "hdr/pipeline/pipeline_steps.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "imaging/morphology/morphology.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {

namespace {

// One exposure: half-size BGR image, announcement, detail image.
bool ConvertOne(CGaussianPyramid2* k, CYUV420Image* e, CBGRImage* half,
                CMultiChannelImage* detail, std::atomic<int>* ready) {
  int w = e->m_nWidth, h = e->m_nHeight;
  if (w < 2 || h < 2 || e->m_pY == nullptr) return false;
  unsigned char* luma = e->m_pY;
  unsigned char* chroma = e->m_pUV;
  // Odd planes are worked on through an even copy with the last column and
  // row repeated. Frames sized by CYUV420Image are always even.
  CGrayImage evenY, evenUV;
  if ((w | h) & 1) {
    const int ew = (w + 1) & ~1, eh = (h + 1) & ~1;
    if (!evenY.Create(ew, eh) || !evenUV.SetSize(ew / 2, eh / 2, 2)) return false;
    k->FillByteImage(luma, evenY.m_pData, w, h, ew, eh, 1);
    k->FillByteImage(chroma, evenUV.m_pData, w / 2, h / 2, ew / 2, eh / 2, 2);
    luma = evenY.m_pData;
    chroma = evenUV.m_pData;
    w = ew;
    h = eh;
  }
  const int hw = w / 2, hh = h / 2;
  CGrayImage reduced, expanded;
  if (!reduced.Create(hw, hh) || !half->Create(hw, hh)) return false;
  if (!k->DownScaleByteImage2_opt(luma, reduced.m_pData, w, h, 1, false)) return false;
  for (int y = 0; y < hh; ++y) {
    const unsigned char* r = reduced.m_pData + (size_t)y * hw;
    const unsigned char* c = chroma + (size_t)y * w;
    unsigned char* d = half->m_pData + (size_t)y * hw * 3;
    for (int x = 0; x < hw; ++x) {
      d[3 * x] = r[x];
      d[3 * x + 1] = c[2 * x];
      d[3 * x + 2] = c[2 * x + 1];
    }
  }
  half->YCbCr2BGR();
  ready->store(1, std::memory_order_release);
  if (!expanded.Create(w, h) || !detail->SetSize(w, h, 1)) return false;
  if (!k->UpScaleByteImage2(reduced.m_pData, expanded.m_pData, hw, hh, 1, false)) return false;
  k->SubtractByteEdge(luma, expanded.m_pData, detail->m_pData, w, h, w, h, 1);
  return true;
}

}  // namespace

bool ConvertExposures(CGaussianPyramid2* kernels, CYUV420Image* exposures, int n,
                      CBGRImage* half, CMultiChannelImage* details, std::atomic<int>* ready) {
  bool ok[8] = {};
  if (n < 1 || n > 8) return false;
  fuse::ParallelBlocks(n, fuse::DefaultTeam(), [&](int i0, int i1, int) {
    for (int i = i0; i < i1; ++i)
      ok[i] = ConvertOne(kernels, &exposures[i], &half[i], &details[i], &ready[i]);
  });
  for (int i = 0; i < n; ++i)
    if (!ok[i]) return false;
  return true;
}

bool SaturationMask(CBGRImage* image, int threshold, CGrayImage* mask) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  if (!mask->Create(w, h)) return false;
  for (int y = 0; y < h; ++y) {
    const unsigned char* p = image->m_pData + (size_t)y * w * 3;
    unsigned char* m = mask->m_pData + (size_t)y * w;
    for (int x = 0; x < w; ++x, p += 3) {
      int lo = p[0] < p[1] ? p[0] : p[1];
      if (p[2] < lo) lo = p[2];
      const int d = lo - 239;
      m[x] = (unsigned char)(d >= threshold && d > 0 ? d : 0);
    }
  }
  return true;
}

void AddDetail(CYUV420Image* upscaled, CMultiChannelImage* detail, CYUV420Image* result) {
  const int w = detail->m_nWidth, h = detail->m_nHeight;
  const int stride = result->m_nWidth;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    for (int y = y0; y < y1; ++y) {
      const unsigned char* u = upscaled->m_pY + (size_t)y * upscaled->m_nWidth;
      const short* d = detail->m_pData + (size_t)y * w;
      unsigned char* r = result->m_pY + (size_t)y * stride;
      for (int x = 0; x < w; ++x) {
        const int v = u[x] + d[x];
        r[x] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  });
}

namespace {

// Sums of value(x, y) over the (2 reach + 1)^2 windows clipped to a w x h
// image, for the rows [y0, y1): sink(x, y, sum, pixels of the window).
// Column sums slide down the rows, the window's sum along each row. The
// sum's type is value's: an int, or several non-negative counts packed side
// by side in one unsigned 64-bit value, each in bits wide enough for its
// window's total (no lane ever carries into or borrows from the next).
template <class Value, class Sink>
void WindowSums(int w, int h, int reach, int y0, int y1, Value value, Sink sink) {
  using Sum = decltype(value(0, 0));
  std::vector<Sum> column(static_cast<size_t>(w), Sum{});
  Sum* const col = column.data();
  // Rows y0 - reach - 1 .. y0 + reach - 1: the first step adds row
  // y0 + reach and takes row y0 - reach - 1 off.
  for (int y = y0 - reach - 1; y < y0 + reach; ++y)
    if (y >= 0 && y < h)
      for (int x = 0; x < w; ++x) col[x] += value(x, y);
  const int span = 2 * reach + 1;
  for (int y = y0; y < y1; ++y) {
    const int add = y + reach, take = y - reach - 1;
    if (add < h && take >= 0) {
      for (int x = 0; x < w; ++x) col[x] += value(x, add) - value(x, take);
    } else if (add < h) {
      for (int x = 0; x < w; ++x) col[x] += value(x, add);
    } else if (take >= 0) {
      for (int x = 0; x < w; ++x) col[x] -= value(x, take);
    }
    const int rows = std::min(add, h - 1) - std::max(y - reach, 0) + 1;
    Sum sum{};
    for (int x = 0; x < reach && x < w; ++x) sum += col[x];
    int x = 0;
    // The window's left end clipped at column 0, then whole, then its
    // right end clipped at column w - 1.
    for (; x < w && x <= reach; ++x) {
      if (x + reach < w) sum += col[x + reach];
      sink(x, y, sum, rows * (std::min(x + reach, w - 1) + 1));
    }
    for (const int full = rows * span; x + reach < w; ++x) {
      sum += col[x + reach] - col[x - reach - 1];
      sink(x, y, sum, full);
    }
    for (; x < w; ++x) {
      sum -= col[x - reach - 1];
      sink(x, y, sum, rows * (w - x + reach));
    }
  }
}

// The reference's detail is taken only where it is stronger than the fused
// detail: none of it where its window sum is at most kStrongerLo / 100 of
// the fused one's, its full share from kStrongerHi / 100. Where the fused
// detail is the stronger, a brighter exposure shows more of the texture
// than the reference (shadows), or the reference's edge is one the other
// exposures share.
constexpr int kStrongerLo = 100, kStrongerHi = 150;

constexpr int kGateReach = 4;  // 9 x 9 windows of the half-size picture
// Lumas outside these are clipped or too coarse to predict another from.
constexpr int kDark = 3, kBright = 250;

// The exposures' disagreement beyond their noise, 0 .. 128 per pixel of the
// weight map (see the header).
template <class Flow, class Level>
bool Disagreement(Flow* f, const CBGRImage* exposures, const Level& weights, int n, int ref, CGrayImage* gate) {
  const int w = weights.m_nWidth, h = weights.m_nHeight, step = weights.m_nChannels;
  if (n < 2 || n > CMultiExposureHDRProcessFlow::kMaxExposures || ref < 0 || ref >= n || step < n || w < 1 ||
      h < 1 || weights.m_pData == nullptr)
    return true;
  for (int k = 0; k < n; ++k)
    if (exposures[k].m_pData == nullptr || exposures[k].m_nWidth < w || exposures[k].m_nHeight < h) return true;
  // The engine's curve in sixteenths both ways: encoded level to linear
  // level (lin16), linear level to encoded level (enc16).
  constexpr int P = CMultiExposureHDRProcessFlow::kCurvePoints;
  int gamma16[P], linear16[P];
  for (int i = 0; i < P; ++i) {
    gamma16[i] = 16 * f->m_nGammaLevelList[i];
    linear16[i] = 16 * f->m_nLinearLevelList[i];
  }
  constexpr int kTop = 16 * 256;
  int lin16[256];
  for (int v = 0; v < 256; ++v) lin16[v] = Flow::QuickFind(gamma16, linear16, P, 16 * v);
  std::vector<int> enc16(kTop);
  for (int v = 0; v < kTop; ++v) enc16[v] = Flow::QuickFind(linear16, gamma16, P, v);
  // Exposure gains as the re-linearisation takes them (1/16 of the
  // brightest exposure's).
  long long r[CMultiExposureHDRProcessFlow::kMaxExposures];
  r[n - 1] = 16;
  for (int k = n - 2; k >= 0; --k) r[k] = (r[k + 1] * f->nRatio[k] + 8) / 16;
  if (r[ref] <= 0) return true;
  // Where each exposure is usable: every channel within kDark .. kBright
  // over the pixel's 3 x 3 neighbourhood (the half-size pixels next to a
  // clipped one hold some of it, which no curve predicts), taken along the
  // row first (across: the pixel and its left and right neighbours inside),
  // then down the columns.
  const size_t pixels = size_t(w) * h;
  // Every buffer below is written whole by the team before it is read, so
  // none is cleared first.
  std::unique_ptr<unsigned char[]> across(new (std::nothrow) unsigned char[pixels * n]),
      usable(new (std::nothrow) unsigned char[pixels * n]);
  std::unique_ptr<short[]> diff(new (std::nothrow) short[pixels * (n - 1)]);
  if (!across || !usable || !diff) return false;
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int y0, int y1, int) {
    const int width = w;
    std::vector<unsigned char> row(static_cast<size_t>(width));
    unsigned char* const in = row.data();
    constexpr unsigned kRange = kBright - kDark;
    for (int k = 0; k < n; ++k)
      for (int y = y0; y < y1; ++y) {
        const unsigned char* p = exposures[k].m_pData + size_t(y) * exposures[k].m_nWidth * 3;
        for (int x = 0; x < width; ++x)
          in[x] = (unsigned(p[3 * x] - kDark) <= kRange) & (unsigned(p[3 * x + 1] - kDark) <= kRange) &
                  (unsigned(p[3 * x + 2] - kDark) <= kRange);
        unsigned char* a = across.get() + pixels * k + size_t(y) * width;
        if (width == 1) {
          a[0] = in[0];
          continue;
        }
        a[0] = in[0] & in[1];
        for (int x = 1; x + 1 < width; ++x) a[x] = in[x - 1] & in[x] & in[x + 1];
        a[width - 1] = in[width - 2] & in[width - 1];
      }
  });
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int y0, int y1, int) {
    const int width = w;
    for (int k = 0; k < n; ++k)
      for (int y = y0; y < y1; ++y) {
        const unsigned char* a = across.get() + pixels * k + size_t(y) * width;
        const unsigned char* up = y > 0 ? a - width : a;
        const unsigned char* down = y + 1 < h ? a + width : a;
        unsigned char* u = usable.get() + pixels * k + size_t(y) * width;
        for (int x = 0; x < width; ++x) u[x] = a[x] & up[x] & down[x];
      }
  });
  // Each other exposure's prediction of the reference's luma, less the
  // reference's, in sixteenths; 0 where either is not usable. Each channel
  // goes through the curve on its own (the luma of encoded channels is not
  // the encoding of a linear luma: a coloured light would disagree).
  int others[CMultiExposureHDRProcessFlow::kMaxExposures], m = 0;
  for (int k = 0; k < n; ++k)
    if (k != ref) others[m++] = k;
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int y0, int y1, int) {
    for (int j = 0; j < m; ++j) {
      const int k = others[j];
      int predict[256];  // the reference's code in sixteenths for each of k's codes
      for (int v = 0; v < 256; ++v) {
        const long long l = lin16[v] * r[k] / r[ref];
        predict[v] = enc16[l < kTop ? l : kTop - 1];
      }
      for (int y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * w;
        const unsigned char* pr = exposures[ref].m_pData + size_t(y) * exposures[ref].m_nWidth * 3;
        const unsigned char* pk = exposures[k].m_pData + size_t(y) * exposures[k].m_nWidth * 3;
        const unsigned char* ur = usable.get() + pixels * ref + row;
        const unsigned char* uk = usable.get() + pixels * k + row;
        short* d = diff.get() + pixels * j + row;
        for (int x = 0; x < w; ++x, pr += 3, pk += 3) {
          if (!ur[x] || !uk[x]) {
            d[x] = 0;
            continue;
          }
          const int predicted = 2 * predict[pk[0]] + 9 * predict[pk[1]] + 5 * predict[pk[2]];
          const int own = 16 * (2 * pr[0] + 9 * pr[1] + 5 * pr[2]);
          d[x] = short((predicted - own) / 16);
        }
      }
    }
  });
  // Each prediction's noise from the frame itself: the median step between
  // usable horizontal neighbours (every fourth row), the sigma of a step
  // being sqrt(2) of a pixel's (1.4826 / sqrt(2) = 1.048 ~ 17/16). A pixel
  // disagrees where its difference passes T = max(3 levels, 3 sigma).
  int limit[CMultiExposureHDRProcessFlow::kMaxExposures];
  for (int j = 0; j < m; ++j) {
    std::vector<int> hist(1024, 0);
    int count = 0;
    for (int y = 0; y < h; y += 4) {
      const size_t row = size_t(y) * w;
      const short* d = diff.get() + pixels * j + row;
      const unsigned char* ur = usable.get() + pixels * ref + row;
      const unsigned char* uk = usable.get() + pixels * others[j] + row;
      for (int x = 0; x + 1 < w; ++x) {
        if (!ur[x] || !uk[x] || !ur[x + 1] || !uk[x + 1]) continue;
        const int s = std::abs(d[x + 1] - d[x]);
        ++hist[s < 1023 ? s : 1023];
        ++count;
      }
    }
    int v = 0;
    for (int c = 0; v < 1023 && 2 * (c + hist[v]) < count; ++v) c += hist[v];
    limit[j] = std::max(48, 3 * ((17 * v + 8) / 16));
  }
  // Per pixel, the share of its 9 x 9 window where an exposure with at
  // least an eighth of the weight disagrees (the largest over those
  // exposures): an edge the shake or the 2:1 reduction left apart is a line
  // through the window, a subject that moved fills it. The gate is 0 up to a
  // share of 6/10, 128 from 85/100, linear between.
  // The windows count every exposure's disagreeing pixels at once, a byte
  // each of one 64-bit sum (at most 81 a window, m at most 7); the largest
  // count over the exposures with the weight gives the largest share.
  if (!gate->Create(w, h)) return false;
  const short* const differences = diff.get();
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int y0, int y1, int) {
    WindowSums(w, h, kGateReach, y0, y1,
               [differences, &limit, m, w, pixels](int x, int y) {
                 const short* d = differences + size_t(y) * w + x;
                 uint64_t v = 0;
                 for (int j = 0; j < m; ++j, d += pixels) v |= uint64_t(std::abs(*d) > limit[j]) << (8 * j);
                 return v;
               },
               [&](int x, int y, uint64_t sums, int count) {
                 const auto* wp = weights.m_pData + (size_t(y) * w + x) * step;
                 int most = 0;
                 for (int j = 0; j < m; ++j)
                   if (wp[others[j]] >= 16) most = std::max(most, int((sums >> (8 * j)) & 255));
                 most = 1000 * most / count;
                 gate->m_pData[size_t(y) * w + x] =
                     (unsigned char)(most <= 600 ? 0 : most >= 850 ? 128 : 128 * (most - 600) / 250);
               });
  });
  // The reference's edge detail overshoots for a few pixels beyond where the
  // windows see the disagreement.
  CMorphologyFilter morph;
  return morph.Max9x9Image(gate, gate) && morph.Max7x7Image(gate, gate);
}

}  // namespace

bool DisagreementGate(CMultiExposureHDRProcessFlowOpt* f, const CBGRImage* exposures,
                      const CImageDataArray<unsigned char>& weights, int n, int ref, CGrayImage* gate) {
  return Disagreement(f, exposures, weights, n, ref, gate);
}

bool DisagreementGate(CMultiExposureHDRProcessFlow* f, const CBGRImage* exposures, const CMultiChannelImage& weights,
                      int n, int ref, CGrayImage* gate) {
  return Disagreement(f, exposures, weights, n, ref, gate);
}

void TakeReferenceDetail(CMultiChannelImage* fused, const CMultiChannelImage* reference, const CGrayImage* gate) {
  constexpr int kReach = 3, kLevel = 2;
  const int w = fused->m_nWidth, h = fused->m_nHeight;
  if (fused->m_pData == nullptr || reference->m_pData == nullptr || w <= 0 || h <= 0 ||
      reference->m_nWidth != w || reference->m_nHeight != h || fused->m_nChannels != 1 ||
      reference->m_nChannels != 1)
    return;
  const bool gated = gate != nullptr && gate->m_pData != nullptr && gate->m_nWidth > 0 && gate->m_nHeight > 0;
  const int gw = gated ? gate->m_nWidth : 0, gh = gated ? gate->m_nHeight : 0;
  const short* r = reference->m_pData;
  // The windows read the fused detail as it came from the fusion.
  std::unique_ptr<short[]> own(new (std::nothrow) short[size_t(w) * h]);
  if (!own) return;
  std::memcpy(own.get(), fused->m_pData, sizeof(short) * size_t(w) * h);
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    WindowSums(w, h, kReach, y0, y1,
               [r, o = own.get(), w](int x, int y) {
                 const int v = r[size_t(y) * w + x], f = o[size_t(y) * w + x];
                 return uint64_t(v < 0 ? -v : v) | uint64_t(f < 0 ? -f : f) << 32;
               },
               [&](int x, int y, uint64_t sums, int count) {
                 const int s = int(sums & 0xffffffffu), f = int(sums >> 32), floor = kLevel * count;
                 if (s <= floor || kStrongerLo * f >= 100 * s) return;
                 int a = s >= 2 * floor ? 128 : 128 * (s - floor) / floor;
                 const int hi = kStrongerHi * f, lo = kStrongerLo * f;
                 if (100 * s < hi) a = int(a * (100LL * s - lo) / (hi - lo));
                 if (gated) a = a * (128 - gate->m_pData[size_t(std::min(y / 2, gh - 1)) * gw + std::min(x / 2, gw - 1)]) / 128;
                 short& out = fused->m_pData[size_t(y) * w + x];
                 const int d = (r[size_t(y) * w + x] - out) * a;
                 out = short(out + (d >= 0 ? (d + 64) / 128 : -((-d + 64) / 128)));
               });
  });
}

bool ExpandResult(CGaussianPyramid2* kernels, CBGRImage* frame, bool pyramidFilter, bool dither,
                  CYUV420Image* upscaled) {
  const int w = frame->m_nWidth, h = frame->m_nHeight;
  CGrayImage luma;
  if (!luma.Create(w, h) || !upscaled->Create(2 * w, 2 * h)) return false;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = frame->m_pData + (size_t)y * w * 3;
    unsigned char* l = luma.m_pData + (size_t)y * w;
    unsigned char* c = upscaled->m_pUV + (size_t)y * upscaled->m_nWidth;
    for (int x = 0; x < w; ++x) {
      l[x] = s[3 * x];
      c[2 * x] = s[3 * x + 1];
      c[2 * x + 1] = s[3 * x + 2];
    }
  }
  return pyramidFilter ? kernels->UpScaleByteImage(luma.m_pData, upscaled->m_pY, w, h, 1, dither)
                       : kernels->UpScaleByteImage2(luma.m_pData, upscaled->m_pY, w, h, 1, dither);
}

bool CopyLevel(CImageDataArray<unsigned char>* src, CImageDataArray<unsigned char>* dst) {
  if (!dst->SetSize(src->m_nWidth, src->m_nHeight, src->m_nChannels)) return false;
  const size_t bytes = (size_t)src->m_nWidth * src->m_nHeight * src->m_nChannels;
  if (bytes) std::memcpy(dst->m_pData, src->m_pData, bytes);
  return true;
}

bool CopyLevel(CMultiChannelImage* src, CMultiChannelImage* dst) { return dst->Copy(src); }

namespace {

// Per pixel of levels 0 .. s, how far the start level is the ghost
// regions' (the larger of how far the embedding moved its weights, the sum
// over the exposures of |after - before| with 128 from 8 up, and how far it
// lies in a region, cover): the start level's own map, expanded level by
// level with the weight kernels; reach[l] is level l's. Left empty when
// nothing moved and no region was written.
template <class Flow, class Level>
bool MovedWeights(Flow* f, const Level& before, const Level& after, const CGrayImage& cover, int s,
                  CGrayImage* reach, bool* any) {
  *any = false;
  const int w = after.m_nWidth, h = after.m_nHeight, c = after.m_nChannels;
  if (before.m_nWidth != w || before.m_nHeight != h || before.m_nChannels != c || w < 1 || h < 1) return true;
  const bool covered = cover.m_pData != nullptr && cover.m_nWidth == w && cover.m_nHeight == h;
  CGrayImage& m = reach[s];
  if (!m.Create(w, h)) return false;
  for (size_t i = 0, p = size_t(w) * h; i < p; ++i) {
    int d = 0;
    for (int e = 0; e < c; ++e) {
      const int a = after.m_pData[i * c + e], b = before.m_pData[i * c + e];
      d += a > b ? a - b : b - a;
    }
    // A sixteenth of the whole weight moved counts as the whole: inside a
    // region's soft border the weights are already partly the region's.
    int r = d >= 8 ? 128 : 16 * d;
    // Inside a region the exposures disagree whether or not its weights
    // had to move (they may have been the reference's already): an
    // exposure left as it was there would still show the moved subject
    // through the coarser levels' weights once the weights are rebuilt.
    if (covered && cover.m_pData[i] > r) r = cover.m_pData[i];
    m.m_pData[i] = (unsigned char)r;
    *any = *any || r > 0;
  }
  if (!*any) return true;
  for (int l = s; l > 0; --l) {
    const CGrayImage& coarse = reach[l];
    CGrayImage& up = reach[l - 1];
    if (!up.Create(2 * coarse.m_nWidth, 2 * coarse.m_nHeight)) return false;
    const bool dither = f->bUpScaleOtherDither != 0;
    const bool ok =
        f->bPyramidFilter
            ? f->UpScaleByteImage(coarse.m_pData, up.m_pData, coarse.m_nWidth, coarse.m_nHeight, 1, dither)
            : f->UpScaleByteImage2(coarse.m_pData, up.m_pData, coarse.m_nWidth, coarse.m_nHeight, 1, dither);
    if (!ok) return false;
  }
  return true;
}

// The edge coefficients stand in a darker exposure's detail for the detail a
// brighter one lost when the embedding took its weight. Where the exposures
// were re-linearised every exposure shows the same content and the weights
// are built again, so nothing was lost there: the gains go back toward 128
// by the reach m of their level (levels 0 .. s: reach[l]; coarser levels,
// the reductions of the start level's gains: the start level's reach at the
// middle of the pixel).
void ReleaseEdgeGains(const CGrayImage* reach, int s, CMultiChannelImage* coef, int levels) {
  if (coef == nullptr) return;
  for (int l = 0; l < levels; ++l) {
    const CGrayImage& m = reach[l <= s ? l : s];
    const int shift = l <= s ? 0 : l - s;
    const int mw = m.m_nWidth, mh = m.m_nHeight;
    CMultiChannelImage& c = coef[l];
    const int w = c.m_nWidth, h = c.m_nHeight, ch = c.m_nChannels;
    if (c.m_pData == nullptr || m.m_pData == nullptr || w < 1 || h < 1 || ch < 1) continue;
    const long long half = (1LL << shift) / 2;
    fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) {
      for (int y = begin; y < end; ++y) {
        const long long my = std::min<long long>(((long long)y << shift) + half, mh - 1);
        for (int x = 0; x < w; ++x) {
          const long long mx = std::min<long long>(((long long)x << shift) + half, mw - 1);
          const int r = m.m_pData[size_t(my) * mw + size_t(mx)];
          if (r == 0) continue;
          short* g = c.m_pData + (size_t(y) * w + x) * ch;
          for (int e = 0; e < ch; ++e) g[e] = short(128 + ((g[e] - 128) * (128 - r) + 64) / 128);
        }
      }
    });
  }
}

template <class Flow, class Level>
bool Relinearize(Flow* f, Level* before, Level* pyramid, CMultiChannelImage* coef, int levels,
                 CBGRImage* exposures, int n, int ref) {
  const int s = f->nStartDeghostLevel;
  if (s < 0 || s >= levels || n < 1) return true;
  CGrayImage reach[CMultiExposureHDRProcessFlow::kMaxLevels];
  bool any = false;
  if (!MovedWeights(f, before[s], pyramid[s], f->m_GhostCover, s, reach, &any)) return false;
  if (!any) return true;
  const CGrayImage& moved = reach[0];
  CBGRImage own[CMultiExposureHDRProcessFlow::kMaxExposures];
  for (int k = 0; k < n; ++k)
    if (!own[k].Copy(&exposures[k])) return false;
  f->InverseImage(pyramid, exposures, f->nRatio, n);
  const int mw = moved.m_nWidth, mh = moved.m_nHeight;
  for (int k = 0; k < n; ++k) {
    CBGRImage& e = exposures[k];
    const int w = e.m_nWidth, h = e.m_nHeight;
    fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) {
      for (int y = begin; y < end; ++y) {
        const unsigned char* mr = moved.m_pData + size_t(y < mh ? y : mh - 1) * mw;
        const unsigned char* o = own[k].m_pData + size_t(y) * w * 3;
        unsigned char* r = e.m_pData + size_t(y) * w * 3;
        for (int x = 0; x < w; ++x) {
          const int m = mr[x < mw ? x : mw - 1];
          for (int ch = 0; ch < 3; ++ch) {
            const int i = 3 * x + ch;
            r[i] = (unsigned char)((o[i] * (128 - m) + r[i] * m + 64) >> 7);
          }
        }
      }
    });
  }
  ReleaseEdgeGains(reach, s, coef, levels);
  return f->BuildWeight(exposures, pyramid, n, ref);
}

}  // namespace

bool RelinearizeGhostRegions(CMultiExposureHDRProcessFlowOpt* f, CImageDataArray<unsigned char>* before,
                             CImageDataArray<unsigned char>* pyramid, CMultiChannelImage* coefficients, int levels,
                             CBGRImage* exposures, int n, int ref) {
  return Relinearize(f, before, pyramid, coefficients, levels, exposures, n, ref);
}

bool RelinearizeGhostRegions(CMultiExposureHDRProcessFlow* f, CMultiChannelImage* before,
                             CMultiChannelImage* pyramid, CMultiChannelImage* coefficients, int levels,
                             CBGRImage* exposures, int n, int ref) {
  return Relinearize(f, before, pyramid, coefficients, levels, exposures, n, ref);
}

namespace {

// v below the floor f >= 0 bent to f * f / (2f - v), rounded; 0 <= result <= f.
inline int Bend(int v, int f) {
  if (v >= f) return v;
  if (f <= 0) return 0;
  const int d = 2 * f - v;
  return (f * f + d / 2) / d;
}

template <class W>
void Floor(CMultiChannelImage* fused, CBGRImage* exposures, const W* weights, int ww, int wh, int n) {
  if (fused == nullptr || fused->m_pData == nullptr || fused->m_nChannels != 6 || weights == nullptr ||
      ww < 1 || wh < 1 || n < 1 || n > CMultiExposureHDRProcessFlow::kMaxExposures)
    return;
  const int w = fused->m_nWidth, h = fused->m_nHeight;
  for (int k = 0; k < n; ++k)
    if (exposures[k].m_pData == nullptr || exposures[k].m_nWidth < 1 || exposures[k].m_nHeight < 1) return;
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) {
      short* p = fused->m_pData + size_t(y) * w * 6;
      const W* wr = weights + size_t(y < wh ? y : wh - 1) * ww * n;
      const unsigned char* rows[CMultiExposureHDRProcessFlow::kMaxExposures];
      for (int k = 0; k < n; ++k) {
        const CBGRImage& e = exposures[k];
        rows[k] = e.m_pData + size_t(y < e.m_nHeight ? y : e.m_nHeight - 1) * e.m_nWidth * 3;
      }
      for (int x = 0; x < w; ++x, p += 6) {
        const W* wp = wr + size_t(x < ww ? x : ww - 1) * n;
        for (int c = 0; c < 3; ++c) {
          int f = 256;
          for (int k = 0; k < n; ++k) {
            if (wp[k] <= 0) continue;
            const int ex = x < exposures[k].m_nWidth ? x : exposures[k].m_nWidth - 1;
            const int v = rows[k][3 * ex + c];
            if (v < f) f = v;
          }
          if (f > 255) continue;  // no exposure holds a weight here
          const int low = p[c], all = p[c] + p[c + 3];
          if (all >= f && low >= f) continue;
          const int low2 = Bend(low, f);
          p[c] = short(low2);
          p[c + 3] = short(Bend(all, f) - low2);
        }
      }
    }
  });
}

}  // namespace

void FloorFused(CMultiChannelImage* fused, CBGRImage* exposures, const unsigned char* weights, int ww, int wh,
                int n) {
  Floor(fused, exposures, weights, ww, wh, n);
}

void FloorFused(CMultiChannelImage* fused, CBGRImage* exposures, const short* weights, int ww, int wh, int n) {
  Floor(fused, exposures, weights, ww, wh, n);
}

bool ToBGR(CYUV420Image* frame, CBGRImage* out) {
  if (!frame->YUV420ToYUV444(out, false)) return false;
  out->YCbCr2BGR();
  return true;
}

bool FromBGR(CBGRImage* image, CYUV420Image* result) {
  image->BGR2YCbCr();
  return result->YUV444ToYUV420(image);
}

}  // namespace fuse
