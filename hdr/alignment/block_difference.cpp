#include "hdr/alignment/block_difference.h"

#include <algorithm>
#include <cstring>

#include "platform/neon/neon.h"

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

int BlockDifference9x9_opt(const unsigned char* a, int strideA, const unsigned char* b,
                           int strideB, int best) {
  uint32x4_t acc = vdupq_n_u32(0);
  int tail = 0;  // the ninth column
  for (int r = 0; r < 9; ++r, a += strideA, b += strideB) {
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

void GatherRegion(const CGrayImage* image, int x0, int y0, int x1, int y1, unsigned char* out) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  const int n = x1 - x0 + 1;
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
