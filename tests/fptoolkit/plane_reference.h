// Plain references of the toolkit's plane kernels for the tests: whole
// windows gathered, clipped at the edges and sorted or summed directly.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace plane_ref {

template <typename T>
std::vector<T> Random(uint32_t rows, uint32_t cols, std::mt19937& rng) {
  std::uniform_int_distribution<int64_t> d(std::numeric_limits<T>::min(),
                                           std::numeric_limits<T>::max());
  std::vector<T> v(size_t(rows) * cols);
  for (T& x : v) x = static_cast<T>(d(rng));
  return v;
}

// Values of the 3 x 3 window (or the cross) around (y, x) inside the plane,
// each with its binomial weight.
template <typename T>
struct Cell {
  T value;
  int weight;
  int dy, dx;
};

template <typename T>
std::vector<Cell<T>> Window(const std::vector<T>& p, uint32_t rows, uint32_t cols, int y, int x,
                            bool cross = false) {
  std::vector<Cell<T>> w;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (cross && dy != 0 && dx != 0) continue;
      int r = y + dy, c = x + dx;
      if (r < 0 || c < 0 || r >= int(rows) || c >= int(cols)) continue;
      w.push_back({p[size_t(r) * cols + c], (dy == 0 ? 2 : 1) * (dx == 0 ? 2 : 1), dy, dx});
    }
  return w;
}

// Median of the window values: the middle one, or the two middle ones
// averaged with truncation toward zero.
template <typename T>
T Median(std::vector<Cell<T>> w) {
  std::vector<int64_t> v;
  for (auto& c : w) v.push_back(c.value);
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n % 2) return static_cast<T>(v[n / 2]);
  return static_cast<T>((v[n / 2 - 1] + v[n / 2]) / 2);
}

}  // namespace plane_ref
