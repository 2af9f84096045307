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

// A linear level held to 0 .. 1023.
inline int Level(long long v) { return v > 1023 ? 1023 : (v < 0 ? 0 : int(v)); }

// What every row of the re-linearisation reads.
struct Tables {
  int n = 0, width = 0, step = 0;
  unsigned char enc[1024];
  long long r[Flow::kMaxExposures];
  long long linGain[Flow::kMaxExposures][256];
  Divisor gain[Flow::kMaxExposures];
  const Divisor* sums = nullptr;  // of 1 .. kSums - 1, or null
};
constexpr int kSums = Flow::kMaxExposures * 255 + 1;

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
      if (t.sums != nullptr && w < kSums) {
        const Divisor& d = t.sums[w];
        s0 = d.Quotient(s0), s1 = d.Quotient(s1), s2 = d.Quotient(s2);
      } else {
        s0 /= w, s1 /= w, s2 /= w;
      }
      for (int k = 0; k < n; ++k) {
        unsigned char* px = row[k] + size_t(x) * 3;
        if (t.r[k] <= 0) {
          px[0] = px[1] = px[2] = t.enc[1023];
          continue;
        }
        const Divisor& g = t.gain[k];
        px[0] = t.enc[Level(g.Quotient(s0))];
        px[1] = t.enc[Level(g.Quotient(s1))];
        px[2] = t.enc[Level(g.Quotient(s2))];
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
  // encoded 8-bit levels, and linear levels up to 1023.
  Tables t;
  t.n = n;
  t.width = width;
  t.step = weights->m_nChannels;
  int lin[256];
  for (int v = 0; v < 256; ++v)
    lin[v] = Flow::QuickFind(f->m_nGammaLevelList, f->m_nLinearLevelList, Flow::kCurvePoints, v);
  for (int v = 0; v < 1024; ++v) {
    const int e = Flow::QuickFind(f->m_nLinearLevelList, f->m_nGammaLevelList, Flow::kCurvePoints, v);
    t.enc[v] = (unsigned char)(e < 0 ? 0 : (e > 255 ? 255 : e));
  }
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
