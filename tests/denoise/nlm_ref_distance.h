// Patch distances of the row-ring denoise forms written out with explicit
// mirror indices: for pixel (x, y) and offset (dy, dx), the mean over the
// first `cmp` channels of squared differences of mirrored samples, shifted
// and saturated, summed over three columns (edge repeated) and three rows
// (mirrored), divided by 9.
#pragma once

#include <algorithm>
#include <cstdint>

#include "tests/denoise/nlm_test_util.h"

namespace nlm_test {

inline unsigned short RefDistance(const short* s, int w, int h, int c, int cmp, int x, int y,
                                  int dy, int dx, int shift) {
  auto at = [&](int yy, int xx, int k) { return s[((size_t)M(yy, h) * w + M(xx, w)) * c + k]; };
  uint64_t sum = 0;
  for (int v = y - 1; v <= y + 1; ++v)
    for (int b = -1; b <= 1; ++b) {
      const int col = std::min(std::max(x + b, 0), w - 1);
      int64_t t = 0;
      for (int k = 0; k < cmp; ++k) {
        const int64_t d = (int64_t)at(v + dy, col + dx, k) - at(v, col, k);
        t += (d * d) >> shift;
      }
      t /= cmp;
      sum += (uint64_t)(t > 65535 ? 65535 : t);
    }
  return (unsigned short)(sum / 9);
}

}  // namespace nlm_test
