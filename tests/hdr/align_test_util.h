// Helpers of the exposure alignment tests: pyramids of fixture planes and
// bracket frames as the filter's images.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hdr/alignment/align_filter.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"
#include "fixtures/scene.h"

namespace aligntest {

// The alignment's results do not depend on the team (the matching twins
// show it); a small team keeps the runs quick on a busy machine. Each test
// program registers it once.
class SmallTeam : public ::testing::Environment {
 public:
  void SetUp() override { team_ = std::make_unique<fuse::ScopedTeamSize>(2); }
  void TearDown() override { team_.reset(); }

 private:
  std::unique_ptr<fuse::ScopedTeamSize> team_;
};

// A filter with its dumps off (tests that dump switch them on in a
// scratch directory).
inline std::unique_ptr<CMultipleImagesAlignFilterOpt> QuietFilter() {
  auto f = std::make_unique<CMultipleImagesAlignFilterOpt>();
  f->bDumpDebug = 0;
  return f;
}

inline void ToGray(const fixtures::Plane& p, CGrayImage* g) {
  ASSERT_TRUE(g->Create(p.width, p.height));
  std::memcpy(g->m_pData, p.data.data(), p.data.size());
}

// Levels 0..top of a plane (even sizes at every level), reduced by the
// filter's own kernel.
inline std::vector<CGrayImage> Pyramid(CMultipleImagesAlignFilter& f, const fixtures::Plane& p,
                                       int top) {
  std::vector<CGrayImage> levels(top + 1);
  ToGray(p, &levels[0]);
  for (int l = 1; l <= top; ++l) {
    const int w = levels[l - 1].m_nWidth, h = levels[l - 1].m_nHeight;
    EXPECT_TRUE(levels[l].Create(w / 2, h / 2));
    f.DownScaleByteImage2_opt(levels[l - 1].m_pData, levels[l].m_pData, w, h, 1, false);
  }
  return levels;
}

inline void LoadYUV(CYUV420Image* f, const fixtures::Bracket& b, int k) {
  ASSERT_TRUE(f->Create(b.width, b.height));
  std::memcpy(f->m_pBuffer, b.frames[k].yuv.data(), b.frames[k].yuv.size());
}

inline void LoadBGR(CBGRImage* f, const fixtures::Bracket& b, int k) {
  ASSERT_TRUE(f->Create(b.width, b.height));
  std::memcpy(f->m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
}

inline std::vector<unsigned char> Bytes(const CYUV420Image& f) {
  return std::vector<unsigned char>(f.m_pBuffer, f.m_pBuffer + size_t(f.m_nWidth) * f.m_nHeight * 3 / 2);
}

inline std::vector<unsigned char> Bytes(const CImageDataArray<unsigned char>& f) {
  return std::vector<unsigned char>(f.m_pData,
                                    f.m_pData + size_t(f.m_nWidth) * f.m_nHeight * f.m_nChannels);
}

inline CMatrix Matrix(const double (&v)[9]) {
  CMatrix m(3, 3);
  for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = v[i];
  return m;
}

}  // namespace aligntest
