/*
 * Measures how unlike two 9 x 9 patches of bytes are, as a sum of squared differences, and cuts
 * patches out of an image. BlockDifference shows the whole path: GatherRegion copies both patches
 * into packed buffers and the plain kernel sums them. The _opt kernel has an SSE2 and a NEON body,
 * chosen when compiling, and takes the caller's best value so far so that it can stop early. No
 * state is kept between calls.
 */
#include "hdr/alignment/block_difference.h"

#include <algorithm>
#include <cstring>

#include "platform/neon/neon.h"

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fuse {
namespace hdralign {

int BlockDifference9x9(const unsigned char* a, int strideA, const unsigned char* b, int strideB) {
  int sum = 0;
  for (int r = 0; r < 9; ++r, a += strideA, b += strideB)
    for (int c = 0; c < 9; ++c) {
      const int d = int(a[c]) - int(b[c]);
      sum += d * d;
    }
  return sum;
}

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
// x86: the eight-column part of each row widened to 16 bits and squared in
// pairs by one multiply-add (SIMDe spells the widening multiply and the
// pairwise accumulation as lane loops); the same integer sums and the same
// early stops as the NEON form below.
int BlockDifference9x9_opt(const unsigned char* a, int strideA, const unsigned char* b,
                           int strideB, int best) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  int tail = 0;  // the ninth column
  // Adds the four 32-bit lanes: the first shuffle swaps the 64-bit halves, the second swaps
  // neighbours, so lane 0 ends up holding the whole sum.
  auto total = [&] {
    __m128i s = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s) + tail;
  };
  for (int r = 0; r < 9; ++r, a += strideA, b += strideB) {
    // Loads exactly eight bytes, so the read never passes the ninth column, which is handled as a
    // scalar.
    const __m128i va = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero);
    const __m128i vb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero);
    const __m128i d = _mm_sub_epi16(va, vb);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
    const int t = int(a[8]) - int(b[8]);
    tail += t * t;
    if (r == 2 || r == 5) {
      const int partial = total();
      if (partial >= best) return partial;
    }
  }
  return total();
}
#else
int BlockDifference9x9_opt(const unsigned char* a, int strideA, const unsigned char* b,
                           int strideB, int best) {
  uint32x4_t acc = vdupq_n_u32(0);
  int tail = 0;  // the ninth column
  for (int r = 0; r < 9; ++r, a += strideA, b += strideB) {
    // The absolute difference stays within 8 bits, and its square, at most 255 * 255 = 65025,
    // still fits an unsigned 16-bit lane.
    const uint8x8_t d = vabd_u8(vld1_u8(a), vld1_u8(b));
    acc = vpadalq_u16(acc, vmull_u8(d, d));
    const int t = int(a[8]) - int(b[8]);
    tail += t * t;
    if (r == 2 || r == 5) {
      const int partial = int(vaddvq_u32(acc)) + tail;
      if (partial >= best) return partial;
    }
  }
  return int(vaddvq_u32(acc)) + tail;
}
#endif

void GatherRegion(const CGrayImage* image, int x0, int y0, int x1, int y1, unsigned char* out) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  const int n = x1 - x0 + 1;
  // Only columns decide on the fast copy, because rows are clamped one by one in either case.
  const bool inside = x0 >= 0 && x1 < w;
  for (int y = y0; y <= y1; ++y, out += n) {
    const unsigned char* row = image->m_pData + static_cast<long>(std::min(std::max(y, 0), h - 1)) * w;
    if (inside) {
      std::memcpy(out, row + x0, n);
    } else {
      for (int x = x0; x <= x1; ++x) out[x - x0] = row[std::min(std::max(x, 0), w - 1)];
    }
  }
}

int BlockDifference(const CGrayImage* P, int xa, int ya, const CGrayImage* Q, int xb, int yb) {
  unsigned char a[81], b[81];
  GatherRegion(P, xa - 4, ya - 4, xa + 4, ya + 4, a);
  GatherRegion(Q, xb - 4, yb - 4, xb + 4, yb + 4, b);
  return BlockDifference9x9(a, 9, b, 9);
}

}  // namespace hdralign
}  // namespace fuse
