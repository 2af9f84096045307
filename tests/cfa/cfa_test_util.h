// Helpers of the CFA image tests: a mosaic from a list of samples and its
// samples back as a list.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "imaging/images/cfa_image.h"

// Sizes img to w x h, one channel, and fills it in raster order.
inline void FillCFA(CCFAImage* img, int w, int h, const std::vector<int>& samples) {
  ASSERT_TRUE(img->SetSize(w, h, 1));
  ASSERT_EQ(samples.size(), (size_t)w * h);
  for (size_t i = 0; i < samples.size(); ++i) img->m_pData[i] = (unsigned short)samples[i];
}

// The w x h samples in raster order.
inline std::vector<int> Samples(const CCFAImage& img) {
  return std::vector<int>(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight);
}
