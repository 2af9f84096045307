// Shared set-up of the non-local-means tests: realistic filter parameters,
// images filled from the fixtures, the mirror rule written out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "tests/denoise/nlm_settings.h"
#include "fixtures/noisy_levels.h"

namespace nlm_test {

using nlm_settings::Configure;
using nlm_settings::RadialRef;

// Index -k reads k, index n - 1 + k reads n - 1 - k, then clamped.
inline int M(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
}

inline void FillRandom(CImageDataArray<unsigned char>& im, int w, int h, int c, uint32_t seed,
                       int lo = 0, int hi = 255) {
  ASSERT_TRUE(im.SetSize(w, h, c));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (size_t i = 0; i < (size_t)w * h * c; ++i) im.m_pData[i] = (unsigned char)d(rng);
}

inline void FromPacked(CBGRImage& im, const fixtures::PackedYUV8& p) {
  ASSERT_TRUE(im.Create(p.width, p.height));
  std::memcpy(im.m_pData, p.yuv.data(), p.yuv.size());
}

template <class T>
std::vector<T> Samples(const CImageDataArray<T>& im) {
  return {im.m_pData, im.m_pData + (size_t)im.m_nWidth * im.m_nHeight * im.m_nChannels};
}

}  // namespace nlm_test
