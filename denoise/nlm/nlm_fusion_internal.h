// Pieces shared by the serial and parallel temporal fusion.
#pragma once

#include <algorithm>
#include <cstdint>

#include "denoise/nlm/nlm_filter.h"

namespace nlm {

// Curve gain of the fusion: luma below 0 takes the first knot, above 255 the
// value at 255.
int FusionCurveGain(const int* G, int t);

// Per-pixel weights of a fusion row.
struct FusedPixel {
  int64_t w[16];  // effective weights of frames 1..n-1 (index k - 1)
  int64_t W;      // 128 + sum of w
  int64_t Q;      // 128^2 + sum of w^2
};

// Radial gain (when on), grouped scaling (c0 >= 0), fusion weights and the
// effective weights of one pixel, from the noise level after the curve gain.
void PixelWeights(CNLMDNSFilter7x7& f, unsigned short* diff, unsigned char* weight, int n, int t0,
                  int col, int row, int blend, int c0, const int* pre, FusedPixel* p);

// Add-back factor J of the noise forms for a coefficient C.
int64_t NoiseJ(const CNLMDNSFilter7x7& f, int64_t C);

// The plain fusion row; with a table the noise level before the radial gain
// is table[clamp(Y0 >> shift, 0, 255)] instead of the interpolated curve.
void FusionYUVLineCore(CNLMDNSFilter7x7& f, short** rows, unsigned short* diff,
                       unsigned char* weight, unsigned char* noiseCoef, short* out, int channels,
                       int width, int n, int noise, int blend, int shift, int row,
                       const int* table);

// Weights array kept when it covers the frames with n - 1 channels, else
// rebuilt zeroed and the blend dropped; false when it cannot be allocated.
bool PrepareWeights(CImageDataArray<unsigned char>* weights, int w, int h, int n, int* blend);

inline unsigned char* WeightRow(CImageDataArray<unsigned char>* weights, int y, int n) {
  return weights->m_pData +
         (size_t)std::min(y, weights->m_nHeight - 1) * weights->m_nWidth * (n - 1);
}

template <class Im>
auto RowAt(Im* im, int y) -> decltype(im->m_pData) {
  return im->m_pData + (size_t)std::min(y, im->m_nHeight - 1) * im->m_nWidth * im->m_nChannels;
}

// Every image of an array has the width, at least one row and the channels.
template <class Im>
bool SameKind(Im* images, int count, int w, int channels) {
  if (images == nullptr) return false;
  for (int k = 0; k < count; ++k)
    if (images[k].m_pData == nullptr || images[k].m_nWidth != w || images[k].m_nHeight < 1 ||
        images[k].m_nChannels != channels)
      return false;
  return true;
}

}  // namespace nlm
