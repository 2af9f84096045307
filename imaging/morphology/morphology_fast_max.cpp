// The fast 3x3 maxima of CMorphologyFilter: a separable square maximum with
// vector rows on the calling thread, and a cross-shaped maximum whose rows
// are split over an OpenMP team when the destination is a separate image.
// Pixels outside the image count as 0, which never changes a maximum, so
// both give exactly the images of the plain ring forms.
#include <omp.h>

#include <cstdlib>
#include <cstring>

#include "imaging/morphology/morphology.h"
#include "platform/neon/neon.h"

namespace {

unsigned char Max(unsigned char a, unsigned char b) { return a > b ? a : b; }

// h[x] = max(p[x], p[x+1], p[x+2]) where p is the row with one zero byte in
// front; 16 pixels per step may run past the width into the zero padding.
void HorizontalMax(const unsigned char* padded, unsigned char* h, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16_t m = vmaxq_u8(vld1q_u8(padded + x), vld1q_u8(padded + x + 1));
    vst1q_u8(h + x, vmaxq_u8(m, vld1q_u8(padded + x + 2)));
  }
  for (; x < width; ++x) h[x] = Max(Max(padded[x], padded[x + 1]), padded[x + 2]);
}

void VerticalMax(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                 unsigned char* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16_t m = vmaxq_u8(vld1q_u8(a + x), vld1q_u8(b + x));
    vst1q_u8(dst + x, vmaxq_u8(m, vld1q_u8(c + x)));
  }
  for (; x < width; ++x) dst[x] = Max(Max(a[x], b[x]), c[x]);
}

struct DiamondJob {
  CGrayImage* src;
  CGrayImage* dst;
  unsigned char* zero;
  int width;
  int height;
};

// Rows split statically: with T threads and n rows, the first n mod T
// threads take n / T + 1 rows each, the others n / T.
void DiamondRows(const DiamondJob& job) {
  const int t = omp_get_thread_num();
  const int n = omp_get_num_threads();
  const int q = job.height / n, r = job.height % n;
  const int first = t < r ? t * (q + 1) : r + t * q;
  const int count = t < r ? q + 1 : q;
  const size_t row = (size_t)job.width;
  for (int i = first; i < first + count; ++i) {
    unsigned char* rows[3] = {
        i == 0 ? job.zero : job.src->m_pData + (i - 1) * row,
        job.src->m_pData + i * row,
        i == job.height - 1 ? job.zero : job.src->m_pData + (i + 1) * row,
    };
    Max3x3Line_Diamond(rows, job.dst->m_pData + i * row, job.width);
  }
}

// Three-row ring of width + 2 bytes per row (a zero guard on each side);
// row i + 1 enters the ring before output row i is written.
bool DiamondSerial(CGrayImage* src, unsigned char* out) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  const size_t stride = (size_t)w + 2;
  unsigned char* ring = static_cast<unsigned char*>(std::calloc(3 * stride, 1));
  if (ring == nullptr) return false;
  unsigned char* slot[3] = {ring, ring + stride, ring + 2 * stride};
  std::memcpy(slot[1] + 1, src->m_pData, (size_t)w);
  for (int i = 0; i < h; ++i) {
    if (i == h - 1)
      std::memset(slot[2], 0, stride);
    else
      std::memcpy(slot[2] + 1, src->m_pData + (size_t)(i + 1) * w, (size_t)w);
    unsigned char* rows[3] = {slot[0] + 1, slot[1] + 1, slot[2] + 1};
    Max3x3Line_Diamond(rows, out + (size_t)i * w, w);
    unsigned char* old = slot[0];
    slot[0] = slot[1];
    slot[1] = slot[2];
    slot[2] = old;
  }
  std::free(ring);
  return true;
}

}  // namespace

void Max3x3Line_Diamond(unsigned char** rows, unsigned char* dst, int width) {
  const unsigned char* a = rows[0];
  const unsigned char* m = rows[1];
  const unsigned char* b = rows[2];
  if (width <= 0) return;
  if (width == 1) {
    dst[0] = Max(Max(a[0], m[0]), b[0]);
    return;
  }
  dst[0] = Max(Max(a[0], b[0]), Max(m[0], m[1]));
  int x = 1;
  for (; x + 16 <= width - 1; x += 16) {
    const uint8x16_t c = vmaxq_u8(vld1q_u8(a + x), vld1q_u8(b + x));
    const uint8x16_t l = vmaxq_u8(vld1q_u8(m + x - 1), vld1q_u8(m + x));
    vst1q_u8(dst + x, vmaxq_u8(vmaxq_u8(c, l), vld1q_u8(m + x + 1)));
  }
  for (; x < width - 1; ++x)
    dst[x] = Max(Max(Max(a[x], b[x]), Max(m[x - 1], m[x])), m[x + 1]);
  const int e = width - 1;
  dst[e] = Max(Max(a[e], b[e]), Max(m[e - 1], m[e]));
}

bool CMorphologyFilter::Max3x3_Square_opt(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w <= 0 || h <= 0) return false;
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  const size_t stride = (size_t)w + 24;
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(4 * stride, 1));
  if (buf == nullptr) return false;
  unsigned char* padded = buf;  // padded[0] = 0, then the row, then zeros
  unsigned char* prev = buf + stride;
  unsigned char* cur = buf + 2 * stride;
  unsigned char* next = buf + 3 * stride;
  const size_t row = (size_t)w;
  std::memcpy(padded + 1, src->m_pData, row);
  HorizontalMax(padded, cur, w);
  for (int i = 1; i <= h; ++i) {
    if (i < h) {
      std::memcpy(padded + 1, src->m_pData + i * row, row);
      HorizontalMax(padded, next, w);
    } else {
      std::memset(next, 0, row);
    }
    VerticalMax(prev, cur, next, dst->m_pData + (i - 1) * row, w);
    unsigned char* old = prev;
    prev = cur;
    cur = next;
    next = old;
  }
  std::free(buf);
  return true;
}

bool CMorphologyFilter::Max3x3_Diamond_opt(CGrayImage* src, CGrayImage* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w <= 0 || h <= 0) return false;
  const int procs = omp_get_num_procs();
  if (dst == nullptr || dst == src) return DiamondSerial(src, src->m_pData);
  if (!fuse::morphology::FitDestination(src, dst)) return false;
  if (procs == 1) return DiamondSerial(src, dst->m_pData);
  unsigned char* zero = static_cast<unsigned char*>(std::calloc((size_t)w, 1));
  if (zero == nullptr) return false;
  const DiamondJob job = {src, dst, zero, w, h};
#pragma omp parallel
  DiamondRows(job);
  std::free(zero);
  return true;
}
