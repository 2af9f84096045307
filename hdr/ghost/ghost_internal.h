// Helpers shared by the ghost filter's sources.
#pragma once

#include <cstdio>

#include "hdr/ghost/ghost_filter.h"

namespace fuse {
namespace ghost {

// While it lives, DumpTag() on this thread returns "_Exp<pair>".
class ScopedPairTag {
 public:
  explicit ScopedPairTag(int pair);
  ~ScopedPairTag();
  ScopedPairTag(const ScopedPairTag&) = delete;
  ScopedPairTag& operator=(const ScopedPairTag&) = delete;

 private:
  char tag_[CGhostProcessFilter::kDumpTagSize];
  const char* saved_;
};

// Grey closing of map with n steps on a copy padded by 2n zero pixels on
// every side (each square-plus-diamond step widens a region by two). False
// when the padded copy cannot be had; nothing happens for n below 1.
bool PaddedClose(CGhostProcessFilter* f, CGrayImage* map, int n);

// Debug images; failed writes are ignored.
void DumpGray(CGrayImage* image, const char* format, const char* tag, int a = 0, int b = 0);
void DumpColour(CBGRImage* image, const char* format, const char* tag, int a = 0, int b = 0);
// Band magnitudes capped at 255: 3 channels as colour, 1 as grey.
void DumpEdge(CMultiChannelImage* edge, const char* format, const char* tag, int a = 0, int b = 0);

// Gives the image's pixels back to the pool.
template <class Image>
void ReleasePixels(Image* image) {
  Image empty;
  *image = static_cast<Image&&>(empty);
}

inline bool Empty(const CImageDataArray<unsigned char>& i) {
  return i.m_pData == nullptr || i.m_nWidth < 1 || i.m_nHeight < 1;
}
inline bool Empty(const CImageDataArray<short>& i) {
  return i.m_pData == nullptr || i.m_nWidth < 1 || i.m_nHeight < 1;
}

// Map of w x h set to 0 (or left empty when even that cannot be had).
void ZeroMap(CGrayImage* map, int w, int h);

// Test hook: while set, starting the detection's pyramid thread fails as
// when the system has no thread left.
void RefusePyramidThread(bool refuse);
bool PyramidThreadRefused();

}  // namespace ghost
}  // namespace fuse

namespace fuse {
namespace ghost {

// S, the coarsest level: nGhostPyramidStartLevel, at least nMinGhostLevel,
// at most 8.
inline int StartLevel(const CGhostProcessFilter* f) {
  const int m = f->nMinGhostLevel < 0 ? 0 : f->nMinGhostLevel;
  int s = f->nGhostPyramidStartLevel > m ? f->nGhostPyramidStartLevel : m;
  return s > 8 ? 8 : s;
}

}  // namespace ghost
}  // namespace fuse
