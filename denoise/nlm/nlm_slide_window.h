// Column-record window of the optimised 2-D drivers. Each column x owns a
// record of R slots of B bytes (the window's rows top-down), records follow
// each other at R * B bytes, and `margin` mirrored columns sit on each side.
// A new row goes one slot below every column's bottom slot, which is the
// departed top slot of the next column, and the top pointer moves on by B:
// rows are never moved, the region grows by B bytes per row pushed.
#pragma once

#include <cstddef>
#include <cstring>

#include "denoise/nlm/nlm_internal.h"

namespace nlm {

struct SlideWindow {
  unsigned char* top = nullptr;  // column 0's top slot
  int R = 0, B = 0, margin = 0, filled = 0;

  // Bytes a window needs for `width` columns and `rows` pushes.
  static size_t Bytes(int R, int B, int width, int rows) {
    return (size_t)(width + 10) * R * B + (size_t)(rows + R + 2) * B;
  }
  void Init(unsigned char* base, int r, int b, int m) {
    R = r;
    B = b;
    margin = m;
    filled = 0;
    top = base + (size_t)(m + 1) * R * B;
  }
  // Copies bytes [0, B) of every pixel of `row` (pixel stride `step`) into the
  // window's new bottom slot, mirroring `margin` columns at each end.
  void Push(const unsigned char* row, int width, int step) {
    int slot = filled < R ? filled : R;
    unsigned char* dst = top + (size_t)slot * B;
    const size_t rec = (size_t)R * B;
    for (int x = -margin; x < width + margin; ++x) {
      const unsigned char* s = row + (size_t)Mirror(x, width) * step;
      unsigned char* d = dst + (ptrdiff_t)x * (ptrdiff_t)rec;
      for (int i = 0; i < B; ++i) d[i] = s[i];
    }
    if (filled < R)
      ++filled;
    else
      top += B;
  }
};

}  // namespace nlm
