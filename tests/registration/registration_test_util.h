// Shared helpers of the registration tests: images from fixture planes and
// vectors, homographies as CMatrix, and a pool for the whole program.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "imaging/images/images.h"
#include "imaging/math/matrix.h"
#include "imaging/registration/pyramid_match.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace regtest {

inline void Fill(CGrayImage* img, int w, int h, const std::vector<unsigned char>& px) {
  ASSERT_TRUE(img->Create(w, h));
  std::copy(px.begin(), px.end(), img->m_pData);
}

inline void FromPlane(CGrayImage* img, const fixtures::Plane& p) { Fill(img, p.width, p.height, p.data); }

inline std::vector<unsigned char> Pixels(const CGrayImage& img) {
  return std::vector<unsigned char>(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight);
}

inline CMatrix ToMatrix(const fixtures::Homography& h) {
  CMatrix m(3, 3);
  for (int i = 0; i < 9; ++i) m.m_pData[i] = h.h[i];
  return m;
}

inline CMatrix Matrix3(std::initializer_list<double> v) {
  CMatrix m(3, 3);
  int i = 0;
  for (double d : v) m.m_pData[i++] = d;
  return m;
}

// A YUV frame with every byte from a seeded generator.
inline void RandomYUV(CYUV420Image* f, int w, int h, uint64_t seed) {
  ASSERT_TRUE(f->Create(w, h));
  fixtures::Rng rng(seed);
  for (int i = 0; i < w * h * 3 / 2; ++i) f->m_pBuffer[i] = (unsigned char)rng.Int(0, 255);
}

inline void RandomGray(CGrayImage* g, int w, int h, uint64_t seed) {
  ASSERT_TRUE(g->Create(w, h));
  fixtures::Rng rng(seed);
  for (int i = 0; i < w * h; ++i) g->m_pData[i] = (unsigned char)rng.Int(0, 255);
}

// A matcher pyramid of a fixture plane with levels 0 to n.
struct Pyr {
  CGrayImage level[8];
};

inline void Build(Pyr* p, const fixtures::Plane& plane, int n) {
  FromPlane(&p->level[0], plane);
  CPyramidMatch m;
  ASSERT_TRUE(m.BuildPyramid(&p->level[0], p->level, n, false));
}

}  // namespace regtest
