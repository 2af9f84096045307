// Small fixed selections shared by the toolkit's rank filters.
#pragma once

#include <stdint.h>

namespace img_rank {

template <typename T>
inline T Min(T a, T b) {
  return b < a ? b : a;
}
template <typename T>
inline T Max(T a, T b) {
  return a < b ? b : a;
}

// a <= b afterwards; written as a min and a max so it compiles without
// branches.
template <typename T>
inline void Order(T& a, T& b) {
  T lo = Min(a, b), hi = Max(a, b);
  a = lo;
  b = hi;
}

template <typename T>
inline T Median3(T a, T b, T c) {
  return Max(Min(a, b), Min(Max(a, b), c));
}

// Mean of two values formed in 64 bits: rounds down for unsigned values and
// truncates toward zero for signed ones.
template <typename T>
inline T Mean2(T a, T b) {
  return static_cast<T>((static_cast<int64_t>(a) + static_cast<int64_t>(b)) / 2);
}

// Third smallest of five by a fixed chain of seven compare-exchanges (no
// branches).
template <typename T>
inline T Median5(T a, T b, T c, T d, T e) {
  Order(a, b);
  Order(d, e);
  Order(a, d);
  Order(b, e);
  Order(b, c);
  Order(c, d);
  Order(b, c);
  return c;
}

// Mean of the two middle values of four: three sorted, the fourth placed.
template <typename T>
inline T MiddleMean4(T a, T b, T c, T v) {
  Order(a, b);
  Order(b, c);
  Order(a, b);
  if (v > c) return Mean2(b, c);
  if (v < a) return Mean2(a, b);
  return Mean2(b, v);
}

// Mean of the 3rd and 4th smallest of six values (in place insertion sort).
template <typename T>
inline T MiddleMean6(T* v) {
  for (int i = 1; i < 6; ++i)
    for (int j = i; j > 0 && v[j] < v[j - 1]; --j) {
      T t = v[j];
      v[j] = v[j - 1];
      v[j - 1] = t;
    }
  return Mean2(v[2], v[3]);
}

}  // namespace img_rank
