// A YUV 4:2:0 test frame for the sharpening tests: luma from the seeded
// scene, chroma random in a mid range.
#pragma once

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/images/images.h"
#include "fixtures/scene.h"

namespace sharpen_test {

struct Frame {
  CYUV420Image img;
  Frame(int w, int h, uint64_t seed, int chromaLo = 60, int chromaHi = 200) {
    EXPECT_TRUE(img.Create(w, h));
    fixtures::Scene scene(seed);
    const fixtures::Plane y = fixtures::RenderY(scene, w, h, fixtures::Homography::Identity());
    std::copy(y.data.begin(), y.data.end(), img.m_pY);
    fixtures::Rng rng(seed);
    for (int i = 0; i < w * h / 2; ++i) img.m_pUV[i] = (unsigned char)rng.Int(chromaLo, chromaHi);
  }
  std::vector<unsigned char> Y() const {
    return std::vector<unsigned char>(img.m_pY, img.m_pY + img.m_nWidth * img.m_nHeight);
  }
  std::vector<unsigned char> UV() const {
    return std::vector<unsigned char>(img.m_pUV, img.m_pUV + img.m_nWidth * img.m_nHeight / 2);
  }
};

}  // namespace sharpen_test
