// Re-linearisation: every exposure rewritten from the weighted average of
// all exposures' linear levels, scaled to a common exposure.
#include <cstdio>
#include <new>

#include "hdr/fusion/exact_divisor.h"
#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using Flow = CMultiExposureHDRProcessFlow;

void Dump(Flow* f, CBGRImage* exposures, int n, const char* format) {
  if (!f->bDebugDumpEnable) return;
  char path[256];
  for (int k = 0; k < n; ++k) {
    std::snprintf(path, sizeof path, format, k);
    exposures[k].SaveBitmapFile(path, true);
  }
}

using Divisor = fuse_hdr::ExactDivisor;

// Linear levels are carried in 1/kFine of a level: the 8-bit linear axis
// has fewer levels than the encoded one below mid-grey (one linear level
// spans 2.5 codes at code 60, 4 near black), and whole levels would bring
// the exposures back up to four codes darker than they were, in bands.
constexpr int kFine = 64;
constexpr int kFineTop = 255 * kFine;  // linear 255: code 255 from here on

// A fine linear level held to 0 .. kFineTop.
inline int Level(long long v) { return v > kFineTop ? kFineTop : (v < 0 ? 0 : int(v)); }

// Quotient of num >= 0 by d rounded to the nearest.
inline long long Nearest(const Divisor& d, long long num, long long divisor) {
  return d.Quotient(num + divisor / 2);
}

// What every row of the re-linearisation reads.
struct Tables {
  int n = 0, width = 0, step = 0;
  unsigned char enc[kFineTop + 1];
  long long r[Flow::kMaxExposures];
  long long linGain[Flow::kMaxExposures][256];
  Divisor gain[Flow::kMaxExposures];
  const Divisor* sums = nullptr;  // of 1 .. kSums - 1, or null
};
constexpr int kSums = Flow::kMaxExposures * 255 + 1;

// The tone curve through its points (x rising), both ways, in fine linear
// levels and rounded to the nearest: code v to its linear level, and a
// linear level to the code that shows it. Code to level and back gives
// the code again, since a code step is at least a sixteenth of a level.
void FineCurve(const int* gamma, const int* linear, int points, int* lin, unsigned char* enc) {
  for (int v = 0; v < 256; ++v) {
    int i = 0;
    while (i + 2 < points && v > gamma[i + 1]) ++i;
    const long long dg = gamma[i + 1] - gamma[i], dl = linear[i + 1] - linear[i];
    const long long c = v < gamma[i] ? 0 : (v > gamma[i + 1] ? dg : v - gamma[i]);
    lin[v] = int(linear[i] * kFine + (dg > 0 ? (dl * kFine * c + dg / 2) / dg : 0));
  }
  for (int l = 0; l <= kFineTop; ++l) {
    int i = 0;
    while (i + 2 < points && l > linear[i + 1] * kFine) ++i;
    const long long dg = gamma[i + 1] - gamma[i], dl = (linear[i + 1] - linear[i]) * (long long)kFine;
    const long long c = l < linear[i] * kFine ? 0 : (l > linear[i + 1] * kFine ? dl : l - linear[i] * kFine);
    const long long e = gamma[i] + (dl > 0 ? (dg * c + dl / 2) / dl : 0);
    enc[l] = (unsigned char)(e < 0 ? 0 : (e > 255 ? 255 : e));
  }
}

// Rows [begin, end) in order. The tables are copied first: on the caller's
// object every byte store would make them be read again.
template <class Weights>
void RelinearizeRows(const Tables& shared, Weights* weights, CBGRImage* exposures, int begin, int end) {
  if (begin >= end) return;
  const Tables t = shared;
  const int n = t.n;
  for (int y = begin; y < end; ++y) {
    unsigned char* row[Flow::kMaxExposures];
    for (int k = 0; k < n; ++k) {
      const int h = exposures[k].m_nHeight;
      row[k] = exposures[k].m_pData + size_t(y < h ? y : h - 1) * exposures[k].m_nWidth * 3;
    }
    const auto* wp = weights->m_pData + size_t(y) * weights->m_nWidth * t.step;
    for (int x = 0; x < t.width; ++x, wp += t.step) {
      long long s0 = 0, s1 = 0, s2 = 0;
      long long w = 0;
      for (int k = 0; k < n; ++k) {
        const long long wk = wp[k];
        const unsigned char* px = row[k] + size_t(x) * 3;
        const long long* lg = t.linGain[k];
        s0 += lg[px[0]] * wk;
        s1 += lg[px[1]] * wk;
        s2 += lg[px[2]] * wk;
        w += wk;
      }
      if (w <= 0) continue;
      // Negative weights (the 16-bit form) can leave a sum below 0: those
      // are truncated as before, the rest rounded.
      if (t.sums != nullptr && w < kSums) {
        const Divisor& d = t.sums[w];
        s0 = s0 >= 0 ? Nearest(d, s0, w) : d.Quotient(s0);
        s1 = s1 >= 0 ? Nearest(d, s1, w) : d.Quotient(s1);
        s2 = s2 >= 0 ? Nearest(d, s2, w) : d.Quotient(s2);
      } else {
        s0 = s0 >= 0 ? (s0 + w / 2) / w : s0 / w;
        s1 = s1 >= 0 ? (s1 + w / 2) / w : s1 / w;
        s2 = s2 >= 0 ? (s2 + w / 2) / w : s2 / w;
      }
      for (int k = 0; k < n; ++k) {
        unsigned char* px = row[k] + size_t(x) * 3;
        if (t.r[k] <= 0) {
          px[0] = px[1] = px[2] = t.enc[kFineTop];
          continue;
        }
        const Divisor& g = t.gain[k];
        const long long rk = t.r[k];
        px[0] = t.enc[Level(s0 >= 0 ? Nearest(g, s0, rk) : 0)];
        px[1] = t.enc[Level(s1 >= 0 ? Nearest(g, s1, rk) : 0)];
        px[2] = t.enc[Level(s2 >= 0 ? Nearest(g, s2, rk) : 0)];
      }
    }
  }
}

template <class Weights>
void Relinearize(Flow* f, Weights* weights, CBGRImage* exposures, int* ratios, int n) {
  if (weights == nullptr || exposures == nullptr || ratios == nullptr) return;
  if (n < 1 || n > Flow::kMaxExposures || weights->m_nChannels < n) return;
  int width = weights->m_nWidth;
  for (int k = 0; k < n; ++k) {
    if (exposures[k].m_pData == nullptr || exposures[k].m_nHeight < 1) return;
    if (exposures[k].m_nWidth < width) width = exposures[k].m_nWidth;
  }
  Dump(f, exposures, n, "ReLinearizeDump/Image_%d.bmp");

  // The curve through its 34 points, as tables over every input it meets:
  // encoded 8-bit levels, and fine linear levels up to linear 255.
  Tables t;
  t.n = n;
  t.width = width;
  t.step = weights->m_nChannels;
  int lin[256];
  FineCurve(f->m_nGammaLevelList, f->m_nLinearLevelList, Flow::kCurvePoints, lin, t.enc);
  // Gains in 1/16 of the brightest exposure's; 64 bits, since eight large
  // ratios pass 32.
  t.r[n - 1] = 16;
  for (int k = n - 2; k >= 0; --k) t.r[k] = (t.r[k + 1] * ratios[k] + 8) / 16;

  // Per exposure: its linear levels times its gain, and the reciprocal of
  // the gain.
  for (int k = 0; k < n; ++k) {
    for (int v = 0; v < 256; ++v) t.linGain[k][v] = lin[v] * t.r[k];
    t.gain[k] = Divisor(t.r[k] > 0 ? t.r[k] : 1);
  }
  // Reciprocals of the weight sums that 8-bit weights can give.
  Divisor* sums = new (std::nothrow) Divisor[kSums];
  if (sums != nullptr)
    for (int d = 1; d < kSums; ++d) sums[d] = Divisor(d);
  t.sums = sums;

  // Rows inside every exposure touch only their own pixels and run in
  // parallel; rows past a shorter exposure rewrite its last row again and
  // follow in order, as a serial pass would.
  int common = weights->m_nHeight;
  for (int k = 0; k < n; ++k)
    if (exposures[k].m_nHeight < common) common = exposures[k].m_nHeight;
  fuse::ParallelBlocks(common, fuse::ProcessorTeam(),
                       [&](int begin, int end, int) { RelinearizeRows(t, weights, exposures, begin, end); });
  RelinearizeRows(t, weights, exposures, common, weights->m_nHeight);
  delete[] sums;
  Dump(f, exposures, n, "ReLinearizeDump/Image_%d_ReLinear.bmp");
}

}  // namespace

void CMultiExposureHDRProcessFlow::InverseImage(CMultiChannelImage* weights, CBGRImage* exposures,
                                                int* ratios, int n) {
  Relinearize(this, weights, exposures, ratios, n);
}

void CMultiExposureHDRProcessFlowOpt::InverseImage(CImageDataArray<unsigned char>* weights,
                                                   CBGRImage* exposures, int* ratios, int n) {
  Relinearize(this, weights, exposures, ratios, n);
}
