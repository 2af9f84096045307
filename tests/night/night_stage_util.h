// Small builders shared by the night stage tests.
#pragma once

#include <omp.h>

#include <vector>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "fixtures/scene.h"

namespace night_test {

// Team sizes the Opt kernels are checked at: 1, 2, 4 and the machine's.
inline std::vector<int> TeamSizes() { return {1, 2, 4, omp_get_num_procs()}; }

inline void FillFrame(CYUV420Image* f, int w, int h, fixtures::Rng* rng, int lo = 0, int hi = 255) {
  f->Create(w, h);
  for (int i = 0; i < w * h; ++i) f->m_pY[i] = (unsigned char)rng->Int(lo, hi);
  for (int i = 0; i < w * h / 2; ++i) f->m_pUV[i] = (unsigned char)rng->Int(0, 255);
}

inline void FillShorts(CMultiChannelImage* m, int w, int h, int c, fixtures::Rng* rng, int lo,
                       int hi) {
  m->SetSize(w, h, c);
  m->m_nMaxLevel = 511;
  m->m_nBlackLevel = 0;
  for (int i = 0; i < w * h * c; ++i) m->m_pData[i] = (short)rng->Int(lo, hi);
}

template <class Img>
std::vector<long long> Samples(const Img& m) {
  return std::vector<long long>(m.m_pData, m.m_pData + (size_t)m.m_nWidth * m.m_nHeight * m.m_nChannels);
}

}  // namespace night_test
