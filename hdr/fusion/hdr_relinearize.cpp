// Re-linearisation: every exposure rewritten from the weighted average of
// all exposures' linear levels, scaled to a common exposure.
#include <cstdio>

#include "hdr/fusion/hdr_flow.h"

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
  int lin[256];
  int enc[1024];
  for (int v = 0; v < 256; ++v)
    lin[v] = Flow::QuickFind(f->m_nGammaLevelList, f->m_nLinearLevelList, Flow::kCurvePoints, v);
  for (int v = 0; v < 1024; ++v) {
    const int e = Flow::QuickFind(f->m_nLinearLevelList, f->m_nGammaLevelList, Flow::kCurvePoints, v);
    enc[v] = e < 0 ? 0 : (e > 255 ? 255 : e);
  }
  // Gains in 1/16 of the brightest exposure's; 64 bits, since eight large
  // ratios pass 32.
  long long r[Flow::kMaxExposures];
  r[n - 1] = 16;
  for (int k = n - 2; k >= 0; --k) r[k] = (r[k + 1] * ratios[k] + 8) / 16;

  const int step = weights->m_nChannels;
  for (int y = 0; y < weights->m_nHeight; ++y) {
    unsigned char* row[Flow::kMaxExposures];
    for (int k = 0; k < n; ++k) {
      const int h = exposures[k].m_nHeight;
      row[k] = exposures[k].m_pData + size_t(y < h ? y : h - 1) * exposures[k].m_nWidth * 3;
    }
    const auto* wp = weights->m_pData + size_t(y) * weights->m_nWidth * step;
    for (int x = 0; x < width; ++x, wp += step) {
      long long s[3] = {0, 0, 0};
      long long w = 0;
      for (int k = 0; k < n; ++k) {
        const long long wk = wp[k];
        const unsigned char* px = row[k] + size_t(x) * 3;
        for (int c = 0; c < 3; ++c) s[c] += lin[px[c]] * r[k] * wk;
        w += wk;
      }
      if (w <= 0) continue;
      for (int c = 0; c < 3; ++c) s[c] /= w;
      for (int k = 0; k < n; ++k) {
        unsigned char* px = row[k] + size_t(x) * 3;
        for (int c = 0; c < 3; ++c) {
          long long v = r[k] > 0 ? s[c] / r[k] : 1023;
          if (v > 1023) v = 1023;
          if (v < 0) v = 0;
          px[c] = (unsigned char)enc[v];
        }
      }
    }
  }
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
