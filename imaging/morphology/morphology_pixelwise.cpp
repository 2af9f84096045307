// Binarisation, inversion and pixel-wise logic of CMorphologyFilter. Rows
// run 16 pixels per step with 128-bit vectors, the tail pixel by pixel.
#include <cstddef>

#include "imaging/morphology/morphology.h"
#include "platform/neon/neon.h"

namespace fuse {
namespace morphology {

// A destination that already has the source's size is kept, which is what lets callers pass one
// image as both source and destination. When Create returns false the callers stop before touching
// a pixel.
bool FitDestination(CGrayImage* src, CGrayImage* dst) {
  if (dst->m_nWidth == src->m_nWidth && dst->m_nHeight == src->m_nHeight) return true;
  return dst->Create(src->m_nWidth, src->m_nHeight);
}

}  // namespace morphology
}  // namespace fuse

namespace {

// Both factors are widened before the multiplication, since an int product would overflow: 50000 x
// 50000 is 2500000000, above the int limit.
size_t Pixels(const CGrayImage* img) { return (size_t)img->m_nWidth * (size_t)img->m_nHeight; }

// Applies op (a vector form and a scalar form) to every pixel of one source.
template <class VecOp, class ScalarOp>
void Map1(const unsigned char* s, unsigned char* d, size_t n, VecOp vop, ScalarOp sop) {
  size_t i = 0;
  // With n = 35 this loop covers 0..31 and the next one 32..34. Both forms of op must give the
  // same result for a byte, or the tail would differ from the rest.
  for (; i + 16 <= n; i += 16) vst1q_u8(d + i, vop(vld1q_u8(s + i)));
  for (; i < n; ++i) d[i] = sop(s[i]);
}

template <class VecOp, class ScalarOp>
void Map2(const unsigned char* a, const unsigned char* b, unsigned char* d, size_t n, VecOp vop,
          ScalarOp sop) {
  size_t i = 0;
  // Both inputs are loaded before the store at the same offset, so d may be a or b itself.
  for (; i + 16 <= n; i += 16) vst1q_u8(d + i, vop(vld1q_u8(a + i), vld1q_u8(b + i)));
  for (; i < n; ++i) d[i] = sop(a[i], b[i]);
}

// Thresholds outside 0..255 give uniform images; inside they are compared as bytes.
bool Binarize(CGrayImage* src, CGrayImage* dst, int lo, int hi) {
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  const size_t n = Pixels(src);
  unsigned char* d = dst->m_pData;
  const unsigned char* s = src->m_pData;
  // This exit has to come before the casts below: a lower bound of 256 would wrap to 0 as a byte
  // and select every pixel.
  if (lo > hi || lo > 255 || hi < 0) {
    for (size_t i = 0; i < n; ++i) d[i] = 0;
    return true;
  }
  const uint8x16_t vlo = vdupq_n_u8((uint8_t)(lo < 0 ? 0 : lo));
  const uint8x16_t vhi = vdupq_n_u8((uint8_t)(hi > 255 ? 255 : hi));
  // Each vector comparison yields 0xFF or 0x00 per pixel, so ANDing the two masks gives the same
  // 255 or 0 as the scalar form.
  Map1(
      s, d, n, [&](uint8x16_t p) { return vandq_u8(vcgeq_u8(p, vlo), vcleq_u8(p, vhi)); },
      [&](unsigned char p) { return (unsigned char)((p >= lo && p <= hi) ? 255 : 0); });
  return true;
}

}  // namespace

// The threshold itself counts as set: with 128, pixel 128 becomes 255 and 127 becomes 0. Above 255
// the range is empty and the image is all 0.
bool CMorphologyFilter::BinarizeImageGT(CGrayImage* src, CGrayImage* dst, int threshold) {
  return Binarize(src, dst, threshold, 255);
}

bool CMorphologyFilter::BinarizeImageLT(CGrayImage* src, CGrayImage* dst, int threshold) {
  return Binarize(src, dst, 0, threshold);
}

bool CMorphologyFilter::BinarizeImageRange(CGrayImage* src, CGrayImage* dst, int lower,
                                           int upper) {
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  const size_t n = Pixels(src);
  for (size_t i = 0; i < n; ++i) {
    const int p = src->m_pData[i];
    // Comparing as ints needs no clamping, and lower > upper makes the test false for each pixel.
    dst->m_pData[i] = (unsigned char)((lower <= p && p <= upper) ? 255 : 0);
  }
  return true;
}

bool CMorphologyFilter::InverseImage(CGrayImage* src, CGrayImage* dst) {
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  // Flipping all bits equals 255 - p, so 15 becomes 240.
  Map1(
      src->m_pData, dst->m_pData, Pixels(src), [](uint8x16_t p) { return vmvnq_u8(p); },
      [](unsigned char p) { return (unsigned char)~p; });
  return true;
}

namespace {

template <class VecOp, class ScalarOp>
bool Logic2(CGrayImage* a, CGrayImage* b, CGrayImage* dst, VecOp vop, ScalarOp sop) {
  // Checked before the destination is fitted, so a size mismatch leaves dst as it was.
  if (a->m_nWidth != b->m_nWidth || a->m_nHeight != b->m_nHeight) return false;
  // Re-creating a destination that is the second source would drop its
  // pixels; it has the sources' size, so it is never re-created.
  if (!fuse::morphology::FitDestination(a, dst)) return false;
  Map2(a->m_pData, b->m_pData, dst->m_pData, Pixels(a), vop, sop);
  return true;
}

}  // namespace

bool CMorphologyFilter::AND2Image(CGrayImage* a, CGrayImage* b, CGrayImage* dst) {
  return Logic2(
      a, b, dst, [](uint8x16_t x, uint8x16_t y) { return vandq_u8(x, y); },
      [](unsigned char x, unsigned char y) { return (unsigned char)(x & y); });
}

bool CMorphologyFilter::OR2Image(CGrayImage* a, CGrayImage* b, CGrayImage* dst) {
  return Logic2(
      a, b, dst, [](uint8x16_t x, uint8x16_t y) { return vorrq_u8(x, y); },
      [](unsigned char x, unsigned char y) { return (unsigned char)(x | y); });
}

bool CMorphologyFilter::XOR2Image(CGrayImage* a, CGrayImage* b, CGrayImage* dst) {
  return Logic2(
      a, b, dst, [](uint8x16_t x, uint8x16_t y) { return veorq_u8(x, y); },
      [](unsigned char x, unsigned char y) { return (unsigned char)(x ^ y); });
}
