// The HDR build's fast 3x3 erosions and minima of CMorphologyFilter. The
// erosions run vector line kernels over scratch lines padded with 255 (so
// the shifted loads at i-1 and i+1 need no bounds test); the minima share
// the bodies of the fast maxima with 255 as the value outside the image.
// Every form gives exactly the image of its plain operator.
#include <cstring>
#include <new>

#include "imaging/morphology/morphology_fast.h"

void VErosion3Line_opt(unsigned char** rows, unsigned char* out, int n) {
  const unsigned char* a = rows[0];
  const unsigned char* m = rows[1];
  const unsigned char* b = rows[2];
  int i = 0;
  for (; i + 16 <= n; i += 16)
    vst1q_u8(out + i, vandq_u8(vandq_u8(vld1q_u8(a + i), vld1q_u8(m + i)), vld1q_u8(b + i)));
  for (; i < n; ++i) out[i] = (unsigned char)(a[i] & m[i] & b[i]);
}

void HErosion3Line_opt(unsigned char* in, unsigned char* out, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16)
    vst1q_u8(out + i, vandq_u8(vandq_u8(vld1q_u8(in + i - 1), vld1q_u8(in + i)),
                               vld1q_u8(in + i + 1)));
  for (; i < n; ++i) out[i] = (unsigned char)(in[i - 1] & in[i] & in[i + 1]);
}

void Erosion3x3Line_opt(unsigned char** rows, unsigned char* out, int n) {
  const unsigned char* a = rows[0];
  const unsigned char* m = rows[1];
  const unsigned char* b = rows[2];
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t c = vandq_u8(vld1q_u8(a + i), vld1q_u8(b + i));
    const uint8x16_t h = vandq_u8(vandq_u8(vld1q_u8(m + i - 1), vld1q_u8(m + i)),
                                  vld1q_u8(m + i + 1));
    vst1q_u8(out + i, vandq_u8(c, h));
  }
  for (; i < n; ++i) out[i] = (unsigned char)(a[i] & b[i] & m[i - 1] & m[i] & m[i + 1]);
}

void Min3x3Line_Diamond(unsigned char** rows, unsigned char* out, int n) {
  fuse::morphology::CrossLine<fuse::morphology::MinOp>(rows, out, n);
}

// Vertical pass first with one row of lag: row y-1 is written only after
// the vertical pass of row y has read source rows y-1 .. y+1, so dst may be
// src. Work lines carry a 255 pad byte before and after the samples.
bool CMorphologyFilter::Erosion3x3_Square_opt(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w <= 0 || h <= 0) return false;
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  const size_t line = (size_t)w + 2;
  unsigned char* block = new (std::nothrow) unsigned char[2 * line + (size_t)w];
  if (block == nullptr) return false;
  unsigned char* work[2] = {block, block + line};
  unsigned char* border = block + 2 * line;
  std::memset(block, 255, 2 * line + (size_t)w);
  const size_t row = (size_t)w;
  unsigned char* s = src->m_pData;
  unsigned char* d = dst->m_pData;
  unsigned char* rows[3] = {border, s, h > 1 ? s + row : s};
  VErosion3Line_opt(rows, work[0] + 1, w);
  for (int y = 1; y < h; ++y) {
    rows[0] = s + (y - 1) * row;
    rows[1] = s + y * row;
    rows[2] = y == h - 1 ? border : s + (y + 1) * row;
    VErosion3Line_opt(rows, work[1] + 1, w);
    HErosion3Line_opt(work[0] + 1, d + (y - 1) * row, w);
    unsigned char* t = work[0];
    work[0] = work[1];
    work[1] = t;
  }
  HErosion3Line_opt(work[0] + 1, d + (h - 1) * row, w);
  delete[] block;
  return true;
}

// A ring of three copied rows with 255 pads: each source row is copied
// before the destination row above it is written, so dst may be src.
bool CMorphologyFilter::Erosion3x3_Diamond_opt(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w <= 0 || h <= 0) return false;
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  const size_t line = (size_t)w + 2;
  unsigned char* ring = new (std::nothrow) unsigned char[3 * line];
  if (ring == nullptr) return false;
  std::memset(ring, 255, 3 * line);
  unsigned char* slot[3] = {ring, ring + line, ring + 2 * line};
  const size_t row = (size_t)w;
  std::memcpy(slot[1] + 1, src->m_pData, row);
  for (int y = 0; y < h; ++y) {
    if (y == h - 1)
      std::memset(slot[2] + 1, 255, row);
    else
      std::memcpy(slot[2] + 1, src->m_pData + (y + 1) * row, row);
    unsigned char* rows[3] = {slot[0] + 1, slot[1] + 1, slot[2] + 1};
    Erosion3x3Line_opt(rows, dst->m_pData + y * row, w);
    unsigned char* old = slot[0];
    slot[0] = slot[1];
    slot[1] = slot[2];
    slot[2] = old;
  }
  delete[] ring;
  return true;
}

bool CMorphologyFilter::Min3x3_Square_opt(CGrayImage* src, CGrayImage* dst) {
  return fuse::morphology::SquareFast<fuse::morphology::MinOp>(src, dst);
}

bool CMorphologyFilter::Min3x3_Diamond_opt(CGrayImage* src, CGrayImage* dst) {
  return fuse::morphology::CrossFast<fuse::morphology::MinOp>(src, dst);
}
