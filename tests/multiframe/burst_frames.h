// Frames of a fixture burst as the filter's images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/images/images.h"
#include "tests/fixtures/burst.h"

namespace mf_test {

// A 4:2:0 buffer of the burst's layout into a frame.
inline void LoadFrame(CYUV420Image& f, const std::vector<uint8_t>& yuv, int w, int h) {
  ASSERT_TRUE(f.Create(w, h));
  ASSERT_EQ(yuv.size(), size_t(w) * h * 3 / 2);
  std::copy(yuv.begin(), yuv.end(), f.m_pBuffer);
}

// A gray image as a fixture plane (for the fixture's measures).
inline fixtures::Plane PlaneOf(const CGrayImage& g) {
  fixtures::Plane p;
  p.width = g.m_nWidth;
  p.height = g.m_nHeight;
  p.data.assign(g.m_pData, g.m_pData + size_t(g.m_nWidth) * g.m_nHeight);
  return p;
}

}  // namespace mf_test
