// Shared pieces of the toolkit's plane kernels: the size check, the two-row
// buffer scheme that lets every kernel write over its input, and rounding.
#pragma once

#include <stdint.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_records.h"

namespace img_kernel {

// Planes whose byte size does not fit 32 bits cannot be addressed.
template <typename T>
inline bool PlaneFits(uint32_t rows, uint32_t cols) {
  uint64_t bytes = static_cast<uint64_t>(rows) * cols * sizeof(T);
  return bytes <= 0xFFFFFFFFull;
}

template <typename T>
inline T* RowBuffer(uint32_t cols) {
  return static_cast<T*>(fp_img_malloc(cols * static_cast<uint32_t>(sizeof(T))));
}

template <typename T>
inline void CopyRow(T* dst, const T* src, uint32_t cols) {
  memcpy(dst, src, cols * sizeof(T));
}

// Runs fn(prev, cur, next, y, out) for every row y, top to bottom, with prev
// and cur saved copies of source rows y - 1 and y (prev null in row 0) and
// next source row y + 1 read in place (null in the last row). Every output
// then depends on source values only, so dst may be src. rows >= 2.
// 9 when a row buffer is not obtained, before anything is written.
template <typename T, typename Fn>
uint32_t RowScheme(const T* src, uint32_t rows, uint32_t cols, T* dst, Fn fn) {
  T* a = RowBuffer<T>(cols);
  T* b = RowBuffer<T>(cols);
  if (img_alloc_check(a, b, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) return 9;
  CopyRow(a, src, cols);
  fn(static_cast<const T*>(nullptr), static_cast<const T*>(a), src + cols, 0u, dst);
  T* prev = a;
  T* cur = b;
  for (uint32_t y = 1; y + 1 < rows; ++y) {
    CopyRow(cur, src + y * cols, cols);
    fn(static_cast<const T*>(prev), static_cast<const T*>(cur), src + (y + 1) * cols, y,
       dst + y * cols);
    T* t = prev;
    prev = cur;
    cur = t;
  }
  CopyRow(cur, src + (rows - 1) * cols, cols);
  fn(static_cast<const T*>(prev), static_cast<const T*>(cur), static_cast<const T*>(nullptr),
     rows - 1, dst + (rows - 1) * cols);
  fp_img_free(a);
  fp_img_free(b);
  return 0;
}

// Exact division by a divisor fixed for a whole plane (1 to 2^16): the
// quotient of |n| comes from a 32 x 32 -> 64-bit multiplication by
// ceil(2^32 / d), which is exact while |n| x d < 2^32; the sign is applied
// afterwards, so signed quotients truncate toward zero.
struct Divider {
  uint32_t d;
  uint32_t m;
  constexpr explicit Divider(uint32_t divisor)
      : d(divisor), m(static_cast<uint32_t>((0xFFFFFFFFull + divisor) / divisor)) {}
  inline int32_t Div(int32_t n) const {
    // sign is 0 or -1: |n| = (n ^ sign) - sign, and back the same way.
    int32_t sign = n < 0 ? -1 : 0;
    uint32_t a = static_cast<uint32_t>((n ^ sign) - sign);
    uint32_t q = d == 1 ? a : static_cast<uint32_t>((static_cast<uint64_t>(a) * m) >> 32);
    return (static_cast<int32_t>(q) ^ sign) - sign;
  }
};

}  // namespace img_kernel
