// Integer translation: every output pixel is a copy of the input pixel at
// (u + x, v + y), mirrored about the edge sample. Offsets beyond one
// reflection are clamped into the plane after the reflection.
#include <cstring>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/registration_util.h"

namespace {

using fuse::reg::MirrorClamp;

// Each output row is built in three runs: mirrored columns on the left, one block copy for the
// columns whose source lies inside, mirrored columns on the right. Source and destination must not
// overlap, since rows are written while others are still to be read.
template <typename T>
void ShiftPlane(const T* src, T* dst, int channels, int width, int height, const int* offset) {
  if (width < 1 || height < 1 || channels < 1) return;
  // Widened to 64 bits so that negating an offset or adding it to a coordinate cannot overflow.
  const long long x = offset[0], y = offset[1];
  const size_t row = (size_t)width * channels, px = (size_t)channels * sizeof(T);
  // Columns whose source lies inside: [inLo, inHi).
  const long long inLo = fuse::reg::Clamp64(-x, 0, width);
  // With width 10, x = 3 gives [0, 7) and x = -3 gives [3, 10). For x = 12 the lower bound lifts
  // -2 to 0, so the last loop takes the whole row and never starts at a negative column.
  const long long inHi = fuse::reg::Clamp64(width - x, inLo, width);
  for (int v = 0; v < height; ++v) {
    const T* s = src + (size_t)MirrorClamp(v + y, height) * row;
    T* d = dst + (size_t)v * row;
    for (long long u = 0; u < inLo; ++u)
      memcpy(d + u * channels, s + (size_t)MirrorClamp(u + x, width) * channels, px);
    if (inHi > inLo) memcpy(d + inLo * channels, s + (inLo + x) * channels, (size_t)(inHi - inLo) * px);
    for (long long u = inHi; u < width; ++u)
      memcpy(d + u * channels, s + (size_t)MirrorClamp(u + x, width) * channels, px);
  }
}

}  // namespace

void CPyramidMatch::FastAlignBYTEImage(unsigned char* src, unsigned char* dst, int channels,
                                       int width, int height, int* offset) {
  ShiftPlane(src, dst, channels, width, height, offset);
}
void CPyramidMatch::FastAlignSHORTImage(short* src, short* dst, int channels, int width,
                                        int height, int* offset) {
  ShiftPlane(src, dst, channels, width, height, offset);
}
void CPyramidMatch::FastAlignIntImage(int* src, int* dst, int channels, int width, int height,
                                      int* offset) {
  ShiftPlane(src, dst, channels, width, height, offset);
}

// Returns false when an image cannot be created or the final copy fails.
bool CPyramidMatch::FastAlignYImage(CGrayImage* src, CGrayImage* dst, int* offset) {
  // Object addresses are compared, so two distinct images must not share a pixel buffer.
  if (src != dst) {
    if (dst->m_nWidth != src->m_nWidth || dst->m_nHeight != src->m_nHeight) {
      if (!dst->Create(src->m_nWidth, src->m_nHeight)) return false;
    }
    FastAlignBYTEImage(src->m_pData, dst->m_pData, 1, src->m_nWidth, src->m_nHeight, offset);
    return true;
  }
  // In place, y = -1 would make row 1 read row 0 after it was overwritten, hence the temporary.
  CGrayImage tmp;
  if (!tmp.Create(src->m_nWidth, src->m_nHeight)) return false;
  FastAlignBYTEImage(src->m_pData, tmp.m_pData, 1, src->m_nWidth, src->m_nHeight, offset);
  return src->Copy(&tmp);
}

bool CPyramidMatch::FastAlignYUVImage(CYUV420Image* src, CYUV420Image* dst, int* offset) {
  // Chroma has half the resolution; division truncates toward zero, so 5 gives 2 and -5 gives -2.
  int chroma[2] = {offset[0] / 2, offset[1] / 2};
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (src != dst) {
    if (dst->m_nWidth != w || dst->m_nHeight != h) {
      if (!dst->Create(w, h)) return false;
    }
    FastAlignBYTEImage(src->m_pY, dst->m_pY, 1, w, h, offset);
    // Two channels keep each interleaved chroma pair together.
    FastAlignBYTEImage(src->m_pUV, dst->m_pUV, 2, w / 2, h / 2, chroma);
    return true;
  }
  CYUV420Image tmp;
  if (!tmp.Create(w, h)) return false;
  FastAlignBYTEImage(src->m_pY, tmp.m_pY, 1, w, h, offset);
  FastAlignBYTEImage(src->m_pUV, tmp.m_pUV, 2, w / 2, h / 2, chroma);
  return src->Copy(&tmp);
}
