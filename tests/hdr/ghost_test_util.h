// Helpers of the ghost filter tests: small images from values or seeded
// noise, and a filter with its dumps off.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hdr/ghost/ghost_filter.h"
#include "fixtures/scene.h"

namespace ghosttest {

inline std::unique_ptr<CGhostProcessFilter> Filter() {
  auto f = std::make_unique<CGhostProcessFilter>();
  f->bDumpDebug = 0;
  return f;
}

// The ASSERT macros return from this helper alone, so after a failed size check the test is marked
// failed but the caller carries on. The length is compared before the copy so that memcpy cannot
// read past a short list.
inline void Gray(CGrayImage* g, int w, int h, const std::vector<unsigned char>& v) {
  ASSERT_TRUE(g->Create(w, h));
  ASSERT_EQ(v.size(), size_t(w) * h);
  std::memcpy(g->m_pData, v.data(), v.size());
}

inline void Fill(CGrayImage* g, int w, int h, unsigned char v) {
  ASSERT_TRUE(g->Create(w, h));
  std::memset(g->m_pData, v, size_t(w) * h);
}

inline void Fill(CBGRImage* g, int w, int h, unsigned char b, unsigned char gr, unsigned char r) {
  ASSERT_TRUE(g->Create(w, h));
  for (int i = 0; i < w * h; ++i) {
    g->m_pData[3 * i] = b;
    g->m_pData[3 * i + 1] = gr;
    g->m_pData[3 * i + 2] = r;
  }
}

inline void Fill(CMultiChannelImage* e, int w, int h, int channels, short v) {
  ASSERT_TRUE(e->SetSize(w, h, channels));
  for (int i = 0; i < w * h * channels; ++i) e->m_pData[i] = v;
}

// Draws one value per pixel in row order, so the image depends only on the seed, the size and the
// range. Keep lo and hi within 0 to 255, because the cast wraps anything else.
inline void Random(CGrayImage* g, int w, int h, uint64_t seed, int lo = 0, int hi = 255) {
  ASSERT_TRUE(g->Create(w, h));
  fixtures::Rng rng(seed);
  for (int i = 0; i < w * h; ++i) g->m_pData[i] = (unsigned char)rng.Int(lo, hi);
}

inline std::vector<unsigned char> Bytes(const CImageDataArray<unsigned char>& i) {
  // Copies the samples out so that two images can be compared as vectors; the size_t cast makes
  // the product wide before it is multiplied.
  return std::vector<unsigned char>(i.m_pData, i.m_pData + size_t(i.m_nWidth) * i.m_nHeight * i.m_nChannels);
}

inline void ClearSwitches(CGhostProcessFilter* f) {
  f->bDiffHVFilterEnable = 0;
  f->bDiffFinalFilterEnable = 0;
  f->bErodeDiffEnable = 0;
}

}  // namespace ghosttest
