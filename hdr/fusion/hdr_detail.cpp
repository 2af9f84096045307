// Full-resolution detail fusion: the exposures' luma detail images averaged
// by the level-0 weights expanded to full size.
#include <cstring>

#include "hdr/fusion/fusion_kernels.h"
#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using Flow = CMultiExposureHDRProcessFlow;

bool HasPixels(const CMultiChannelImage& d) {
  return d.m_pData != nullptr && d.m_nWidth > 0 && d.m_nHeight > 0 && d.m_nChannels > 0;
}

// Every image is read through its own width and channel count; rows and
// columns beyond an image's size repeat its last ones.
template <class W>
bool FuseDetail(CMultiChannelImage* details, W* weights, CMultiChannelImage* fused,
                bool parallel) {
  // The result is a weighted mean per pixel, with one weight per exposure shared by all channels.
  // The output takes its size, channel count and levels from details[0], so that image must exist
  // even when there are no weights.
  if (details == nullptr || weights == nullptr || fused == nullptr) return false;
  const bool haveWeights = weights->m_pData != nullptr && weights->m_nWidth > 0 &&
                           weights->m_nHeight > 0;
  // A weight map without pixels counts as zero exposures, which leads to an all-zero output rather
  // than a failure.
  const int n = haveWeights ? weights->m_nChannels : 0;
  // The row pointer array below has kMaxExposures entries.
  if (n > Flow::kMaxExposures) return false;
  for (int k = 0; k < n; ++k)
    if (!HasPixels(details[k])) return false;
  const int w0 = details[0].m_nWidth, h0 = details[0].m_nHeight, c0 = details[0].m_nChannels;
  if (!fused->SetSize(w0, h0, c0)) return false;
  fused->m_nMaxLevel = details[0].m_nMaxLevel;
  fused->m_nBlackLevel = details[0].m_nBlackLevel;
  if (fused->m_pData == nullptr) return true;
  if (n == 0) {
    std::memset(fused->m_pData, 0, size_t(w0) * h0 * c0 * sizeof(short));
    return true;
  }
  const int ww = weights->m_nWidth, wh = weights->m_nHeight;
  // The row kernel reads w0 consecutive pixels and cannot repeat a last column, so every input
  // must be at least that wide. It also views the weights as bytes, so parallel may be true only
  // for byte weight maps.
  bool fast = parallel && n == 3 && c0 == 1 && ww >= w0;
  for (int k = 0; k < n && fast; ++k)
    fast = details[k].m_nChannels == 1 && details[k].m_nWidth >= w0;
  // Start of row y in exposure k. Rows past the image's end use its last row, so exposures may
  // differ in height.
  auto detailRow = [&](int k, int y) {
    const CMultiChannelImage& d = details[k];
    return d.m_pData + size_t(y < d.m_nHeight ? y : d.m_nHeight - 1) * d.m_nWidth * d.m_nChannels;
  };
  const auto* wdata = weights->m_pData;
  if (fast) {
    // Each output row is written by one block only and the inputs are just read, so the blocks
    // need no locking.
    fuse::ParallelBlocks(h0, fuse::ProcessorTeam(), [&](int begin, int end, int) {
      for (int y = begin; y < end; ++y) {
        const auto* wr = wdata + size_t(y < wh ? y : wh - 1) * ww * 3;
        fuse::fusion::Fuse3Row(detailRow(0, y), detailRow(1, y), detailRow(2, y),
                               reinterpret_cast<const unsigned char*>(wr),
                               fused->m_pData + size_t(y) * w0, w0);
      }
    });
    return true;
  }
  for (int y = 0; y < h0; ++y) {
    const auto* wr = wdata + size_t(y < wh ? y : wh - 1) * ww * n;
    const short* rows[Flow::kMaxExposures];
    for (int k = 0; k < n; ++k) rows[k] = detailRow(k, y);
    short* out = fused->m_pData + size_t(y) * w0 * c0;
    for (int x = 0; x < w0; ++x) {
      // For example, a 50-wide map expands to 100 columns, and column 100 of a 101-wide image then
      // reuses the weights of column 99.
      const auto* wp = wr + size_t(x < ww ? x : ww - 1) * n;
      long long s = 0;
      for (int k = 0; k < n; ++k) s += wp[k];
      for (int c = 0; c < c0; ++c) {
        long long acc = 0;
        for (int k = 0; k < n; ++k) {
          const CMultiChannelImage& d = details[k];
          const int dx = x < d.m_nWidth ? x : d.m_nWidth - 1;
          const int dc = c < d.m_nChannels ? c : d.m_nChannels - 1;
          acc += (long long)wp[k] * rows[k][size_t(dx) * d.m_nChannels + dc];
        }
        // Weights 100 and 28 on details 10 and -20 give 440 / 128 = 3. The division truncates
        // toward zero, and a pixel whose weights are all 0 becomes 0.
        out[size_t(x) * c0 + c] = short(s != 0 ? acc / s : 0);
      }
    }
  }
  return true;
}

// Sizes the expanded weights to twice the map; on failure they are left
// without size or channels. True when they may be filled.
template <class W>
bool SizeExpanded(W* weights, W* expanded) {
  // The pixel test comes first, so SetSize is never asked for an empty map.
  if (weights->m_pData != nullptr && weights->m_nWidth > 0 && weights->m_nHeight > 0 &&
      expanded->SetSize(2 * weights->m_nWidth, 2 * weights->m_nHeight, weights->m_nChannels))
    return true;
  // Clearing the sizes is what tells FuseDetail that there are no weights; it does not look at the
  // buffer alone.
  expanded->m_nWidth = expanded->m_nHeight = expanded->m_nChannels = 0;
  return false;
}

}  // namespace

bool CMultiExposureHDRProcessFlow::FusionImage1(CMultiChannelImage* details,
                                                CMultiChannelImage* weights,
                                                CMultiChannelImage* fused) {
  // These weights are shorts, so the byte-based row kernel must stay off.
  return FuseDetail(details, weights, fused, false);
}

bool CMultiExposureHDRProcessFlowOpt::FusionImage1(CMultiChannelImage* details,
                                                   CImageDataArray<unsigned char>* weights,
                                                   CMultiChannelImage* fused) {
  return FuseDetail(details, weights, fused, true);
}

void upFusionThreadFunOpt(CMultiExposureHDRProcessFlowOpt* flow,
                          CImageDataArray<unsigned char>* weights,
                          CImageDataArray<unsigned char>* expanded, CMultiChannelImage* details,
                          CMultiChannelImage* fused, int dither, int pyramidFilter) {
  // Expands the byte weights, then fuses. The fusion also runs when the expansion could not be
  // sized: the cleared map makes it zero the output, so fused does not keep an earlier frame's
  // pixels.
  if (SizeExpanded(weights, expanded)) {
    const int w = weights->m_nWidth, h = weights->m_nHeight, c = weights->m_nChannels;
    if (pyramidFilter)
      flow->UpScaleByteImage(weights->m_pData, expanded->m_pData, w, h, c, dither != 0);
    else
      flow->UpScaleByteImage2(weights->m_pData, expanded->m_pData, w, h, c, dither != 0);
  }
  flow->FusionImage1(details, expanded, fused);
}

void upFusionThreadFun(CMultiExposureHDRProcessFlow* flow, CMultiChannelImage* weights,
                       CMultiChannelImage* expanded, CMultiChannelImage* details,
                       CMultiChannelImage* fused, int dither, int pyramidFilter) {
  if (SizeExpanded(weights, expanded)) {
    const int w = weights->m_nWidth, h = weights->m_nHeight, c = weights->m_nChannels;
    expanded->m_nMaxLevel = weights->m_nMaxLevel;
    expanded->m_nBlackLevel = weights->m_nBlackLevel;
    // The plain case, with neither dither nor pyramid filter, has its own routine that takes both
    // sizes. The last branch is reached only with dither on and the filter off, hence its constant
    // true.
    if (!dither && !pyramidFilter)
      flow->UpScaleShortImage2_opt(weights->m_pData, expanded->m_pData, w, h, 2 * w, 2 * h, c);
    else if (pyramidFilter)
      flow->UpScaleShortImage(weights->m_pData, expanded->m_pData, w, h, c, dither != 0);
    else
      flow->UpScaleShortImage2(weights->m_pData, expanded->m_pData, w, h, c, true);
  }
  flow->FusionImage1(details, expanded, fused);
}
