// Shared bodies of the fast 3x3 square and cross operations (maximum in both
// builds, minimum in the HDR build). A rule R gives the combine operation on
// bytes and vectors and its identity kFill, the value that stands for pixels
// outside the image; since the identity never changes a result, every form
// gives exactly the image of the plain ring operators.
#pragma once

#include <omp.h>

#include <cstring>
#include <new>

#include "imaging/morphology/morphology.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {
namespace morphology {

struct MaxOp {
  static constexpr unsigned char kFill = 0;
  static unsigned char Do(unsigned char a, unsigned char b) { return a > b ? a : b; }
  static uint8x16_t Do(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
};
struct MinOp {
  static constexpr unsigned char kFill = 255;
  static unsigned char Do(unsigned char a, unsigned char b) { return a < b ? a : b; }
  static uint8x16_t Do(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
};

// h[x] = R(p[x], p[x+1], p[x+2]) where p is the row with one fill byte in
// front; 16 pixels per step may run past the width into the fill padding.
template <class R>
void HorizontalPass(const unsigned char* padded, unsigned char* h, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16_t m = R::Do(vld1q_u8(padded + x), vld1q_u8(padded + x + 1));
    vst1q_u8(h + x, R::Do(m, vld1q_u8(padded + x + 2)));
  }
  for (; x < width; ++x) h[x] = R::Do(R::Do(padded[x], padded[x + 1]), padded[x + 2]);
}

template <class R>
void VerticalPass(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                  unsigned char* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16_t m = R::Do(vld1q_u8(a + x), vld1q_u8(b + x));
    vst1q_u8(dst + x, R::Do(m, vld1q_u8(c + x)));
  }
  for (; x < width; ++x) dst[x] = R::Do(R::Do(a[x], b[x]), c[x]);
}

// The cross over rows above / itself / below; the first and last pixel
// leave out their missing neighbour, so nothing beyond the row is read.
template <class R>
void CrossLine(unsigned char** rows, unsigned char* dst, int width) {
  const unsigned char* a = rows[0];
  const unsigned char* m = rows[1];
  const unsigned char* b = rows[2];
  if (width <= 0) return;
  if (width == 1) {
    dst[0] = R::Do(R::Do(a[0], m[0]), b[0]);
    return;
  }
  dst[0] = R::Do(R::Do(a[0], b[0]), R::Do(m[0], m[1]));
  int x = 1;
  for (; x + 16 <= width - 1; x += 16) {
    const uint8x16_t c = R::Do(vld1q_u8(a + x), vld1q_u8(b + x));
    const uint8x16_t l = R::Do(vld1q_u8(m + x - 1), vld1q_u8(m + x));
    vst1q_u8(dst + x, R::Do(R::Do(c, l), vld1q_u8(m + x + 1)));
  }
  for (; x < width - 1; ++x) dst[x] = R::Do(R::Do(R::Do(a[x], b[x]), R::Do(m[x - 1], m[x])), m[x + 1]);
  const int e = width - 1;
  dst[e] = R::Do(R::Do(a[e], b[e]), R::Do(m[e - 1], m[e]));
}

// Square: horizontal pass first into three row lines, then the vertical
// combination. Each source row is copied out before the destination row
// above it is written, so dst may be src.
template <class R>
bool SquareFast(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w <= 0 || h <= 0) return false;
  if (!FitDestination(src, dst)) return false;
  const size_t stride = (size_t)w + 24;
  unsigned char* buf = new (std::nothrow) unsigned char[4 * stride];
  if (buf == nullptr) return false;
  std::memset(buf, R::kFill, 4 * stride);
  unsigned char* padded = buf;  // padded[0] = fill, then the row, then fill
  unsigned char* prev = buf + stride;
  unsigned char* cur = buf + 2 * stride;
  unsigned char* next = buf + 3 * stride;
  const size_t row = (size_t)w;
  std::memcpy(padded + 1, src->m_pData, row);
  HorizontalPass<R>(padded, cur, w);
  for (int i = 1; i <= h; ++i) {
    if (i < h) {
      std::memcpy(padded + 1, src->m_pData + i * row, row);
      HorizontalPass<R>(padded, next, w);
    } else {
      std::memset(next, R::kFill, row);
    }
    VerticalPass<R>(prev, cur, next, dst->m_pData + (i - 1) * row, w);
    unsigned char* old = prev;
    prev = cur;
    cur = next;
    next = old;
  }
  delete[] buf;
  return true;
}

// Cross on one thread: a three-row ring with a fill guard on each side; row
// i + 1 enters the ring before output row i is written (works in place).
template <class R>
bool CrossSerial(CGrayImage* src, unsigned char* out) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  const size_t stride = (size_t)w + 2;
  unsigned char* ring = new (std::nothrow) unsigned char[3 * stride];
  if (ring == nullptr) return false;
  std::memset(ring, R::kFill, 3 * stride);
  unsigned char* slot[3] = {ring, ring + stride, ring + 2 * stride};
  std::memcpy(slot[1] + 1, src->m_pData, (size_t)w);
  for (int i = 0; i < h; ++i) {
    if (i == h - 1)
      std::memset(slot[2], R::kFill, stride);
    else
      std::memcpy(slot[2] + 1, src->m_pData + (size_t)(i + 1) * w, (size_t)w);
    unsigned char* rows[3] = {slot[0] + 1, slot[1] + 1, slot[2] + 1};
    CrossLine<R>(rows, out + (size_t)i * w, w);
    unsigned char* old = slot[0];
    slot[0] = slot[1];
    slot[1] = slot[2];
    slot[2] = old;
  }
  delete[] ring;
  return true;
}

// Cross: in place (or dst null) on one thread; into a separate image the
// rows go out in blocks over the default team, each block reading source
// rows only.
template <class R>
bool CrossFast(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w <= 0 || h <= 0) return false;
  const int procs = omp_get_num_procs();
  if (dst == nullptr || dst == src) return CrossSerial<R>(src, src->m_pData);
  if (!FitDestination(src, dst)) return false;
  if (procs == 1) return CrossSerial<R>(src, dst->m_pData);
  unsigned char* border = new (std::nothrow) unsigned char[(size_t)w];
  if (border == nullptr) return false;
  std::memset(border, R::kFill, (size_t)w);
  const unsigned char* s = src->m_pData;
  unsigned char* d = dst->m_pData;
  fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int first, int end, int) {
    const size_t row = (size_t)w;
    for (int i = first; i < end; ++i) {
      unsigned char* rows[3] = {
          i == 0 ? border : const_cast<unsigned char*>(s + (i - 1) * row),
          const_cast<unsigned char*>(s + i * row),
          i == h - 1 ? border : const_cast<unsigned char*>(s + (i + 1) * row),
      };
      CrossLine<R>(rows, d + i * row, w);
    }
  });
  delete[] border;
  return true;
}

}  // namespace morphology
}  // namespace fuse
