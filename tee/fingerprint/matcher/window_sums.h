// Sums over the square window of radius r around every pixel, clipped to the
// image, in time independent of r: one running sum per column slides down
// the rows (the entering row added, the leaving one subtracted) and the
// window sum slides along each row. For images of at most kWindowMaxWidth
// columns.
#pragma once

#include <stdint.h>
#include <string.h>

namespace fp_window {

constexpr int kWindowMaxWidth = 162;

inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }

// value(x, y, v) writes the N values of pixel (x, y); out(x, y, sums, count)
// receives the window's N sums and its pixel count.
template <int N, typename Value, typename Out>
void WindowSums(int w, int h, int r, Value value, Out out) {
  int32_t col[N][kWindowMaxWidth];
  memset(col, 0, sizeof col);
  int32_t v[N];
  auto add_row = [&](int y, int sign) {
    for (int x = 0; x < w; ++x) {
      value(x, y, v);
      for (int j = 0; j < N; ++j) col[j][x] += sign * v[j];
    }
  };
  for (int y = 0; y < Min(r, h - 1) + 1; ++y) add_row(y, 1);
  for (int y = 0; y < h; ++y) {
    if (y > 0) {
      if (y + r < h) add_row(y + r, 1);
      if (y - r - 1 >= 0) add_row(y - r - 1, -1);
    }
    const int rows = Min(h - 1, y + r) - Max(0, y - r) + 1;
    int32_t sum[N];
    for (int j = 0; j < N; ++j) {
      sum[j] = 0;
      for (int x = 0; x < Min(r, w - 1) + 1; ++x) sum[j] += col[j][x];
    }
    for (int x = 0; x < w; ++x) {
      if (x > 0) {
        for (int j = 0; j < N; ++j) {
          if (x + r < w) sum[j] += col[j][x + r];
          if (x - r - 1 >= 0) sum[j] -= col[j][x - r - 1];
        }
      }
      const int cols = Min(w - 1, x + r) - Max(0, x - r) + 1;
      out(x, y, sum, rows * cols);
    }
  }
}

}  // namespace fp_window
