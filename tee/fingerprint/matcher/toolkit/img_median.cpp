/*
 * Computes a 3 x 3 median and a five-point cross median for six pixel types through templates that
 * the exported functions instantiate. Each entry point checks its arguments, then hands a per-row
 * callback to RowScheme, which passes the rows above, at and below the current one. A null row
 * above or below means the plane ends there, and the callback then picks the smaller window. The
 * row functions index neighbouring columns directly, so they need the minimum sizes that the entry
 * points enforce.
 */
#include "tee/fingerprint/matcher/toolkit/img_median.h"

#include <string.h>

#include "tee/fingerprint/matcher/toolkit/img_kernel_support.h"
#include "tee/fingerprint/matcher/toolkit/img_rank_support.h"

namespace {

using namespace img_rank;
using img_kernel::PlaneFits;
using img_kernel::RowScheme;

// A window column sorted as a triple, low to high.
template <typename T>
struct Triple {
  T lo, mid, hi;
};

template <typename T>
Triple<T> Sorted(T a, T b, T c) {
  // The first two steps carry the largest value into c and the third orders the remaining pair:
  // (3, 2, 1) becomes (2, 3, 1), (2, 1, 3), then (1, 2, 3).
  Order(a, b);
  Order(b, c);
  Order(a, b);
  return {a, b, c};
}

// A middle row: each column of three sorted once as it enters the window.
// Interior medians of nine come from the sorted columns (the largest low,
// the median middle and the smallest high); the edge windows of six take
// their two middle values from the two sorted columns.
template <typename T>
void MedianMiddleRow(const T* p, const T* c, const T* n, uint32_t cols, T* out) {
  // Needs at least two columns. With exactly two the loop is skipped and both outputs come from
  // the same six values.
  Triple<T> a = Sorted(p[0], c[0], n[0]);
  Triple<T> b = Sorted(p[1], c[1], n[1]);
  {
    T v[6] = {a.lo, a.mid, a.hi, b.lo, b.mid, b.hi};
    out[0] = MiddleMean6(v);
  }
  for (uint32_t j = 1; j + 1 < cols; ++j) {
    Triple<T> d = Sorted(p[j + 1], c[j + 1], n[j + 1]);
    // With columns (1,5,9), (2,3,4) and (6,7,8), lo is 6, mid is 5 and hi is 4; their median 5 is
    // the median of all nine.
    T lo = Max(Max(a.lo, b.lo), d.lo);
    T mid = Median3(a.mid, b.mid, d.mid);
    T hi = Min(Min(a.hi, b.hi), d.hi);
    out[j] = Median3(lo, mid, hi);
    // Sliding the triples means only the entering column is sorted per step; after the loop a and
    // b hold the last two columns.
    a = b;
    b = d;
  }
  T v[6] = {a.lo, a.mid, a.hi, b.lo, b.mid, b.hi};
  out[cols - 1] = MiddleMean6(v);
}

// The first or last row: columns of two; three columns give six values,
// the corners four.
template <typename T>
void MedianEdgeRow(const T* r0, const T* r1, uint32_t cols, T* out) {
  // The row order does not matter here, since both rows lie wholly in the window; this lets the
  // first and last rows share the code.
  out[0] = MiddleMean4(r0[0], r1[0], r0[1], r1[1]);
  for (uint32_t j = 1; j + 1 < cols; ++j) {
    T v[6] = {r0[j - 1], r1[j - 1], r0[j], r1[j], r0[j + 1], r1[j + 1]};
    out[j] = MiddleMean6(v);
  }
  out[cols - 1] = MiddleMean4(r0[cols - 2], r1[cols - 2], r0[cols - 1], r1[cols - 1]);
}

template <typename T>
uint32_t Median3x3(const T* src, uint32_t rows, uint32_t cols, T* dst) {
  if (src == nullptr || dst == nullptr || rows == 0 || cols == 0 || !PlaneFits<T>(rows, cols))
    return 2;
  // The row functions read a second column and a neighbouring row, so a single row or column must
  // not reach them. The copy is skipped in place because memcpy forbids overlap.
  if (rows == 1 || cols == 1) {
    if (dst != src) memcpy(dst, src, static_cast<size_t>(rows) * cols * sizeof(T));
    return 0;
  }
  return RowScheme(src, rows, cols, dst, [cols](const T* p, const T* c, const T* n, uint32_t, T* out) {
    if (p == nullptr)
      MedianEdgeRow(c, n, cols, out);
    else if (n == nullptr)
      MedianEdgeRow(p, c, cols, out);
    else
      MedianMiddleRow(p, c, n, cols, out);
  });
}

// Cross median: five values inside, four along an edge, three at a corner.
template <typename T>
void CrossRow(const T* p, const T* c, const T* n, uint32_t cols, T* out) {
  for (uint32_t j = 0; j < cols; ++j) {
    bool left = j > 0, right = j + 1 < cols;
    if (p && n && left && right) {
      out[j] = Median5(p[j], c[j - 1], c[j], c[j + 1], n[j]);
      continue;
    }
    // Four slots suffice because the full window of five was handled above. In a plane of at least
    // 2 x 2 each pixel has a vertical and a horizontal neighbour, so k is 3 or 4.
    T v[4];
    int k = 0;
    v[k++] = c[j];
    if (p) v[k++] = p[j];
    if (n) v[k++] = n[j];
    if (left) v[k++] = c[j - 1];
    if (right) v[k++] = c[j + 1];
    out[j] = k == 4 ? MiddleMean4(v[0], v[1], v[2], v[3]) : Median3(v[0], v[1], v[2]);
  }
}

template <typename T>
uint32_t MedianCross(const T* src, uint32_t rows, uint32_t cols, T* dst) {
  // A single row or column would leave CrossRow with fewer than three values at its ends, so it is
  // refused rather than copied as in Median3x3.
  if (src == nullptr || dst == nullptr || rows < 2 || cols < 2 || !PlaneFits<T>(rows, cols))
    return 2;
  return RowScheme(src, rows, cols, dst, [cols](const T* p, const T* c, const T* n, uint32_t,
                                                T* out) { CrossRow(p, c, n, cols, out); });
}

}  // namespace

uint32_t img_median3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst) {
  return Median3x3(src, rows, cols, dst);
}
uint32_t img_median3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst) {
  return Median3x3(src, rows, cols, dst);
}
uint32_t img_median3x3_u32(const uint32_t* src, uint32_t rows, uint32_t cols, uint32_t* dst) {
  return Median3x3(src, rows, cols, dst);
}
uint32_t img_median3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst) {
  return Median3x3(src, rows, cols, dst);
}
uint32_t img_median3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst) {
  return Median3x3(src, rows, cols, dst);
}
uint32_t img_median3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst) {
  return Median3x3(src, rows, cols, dst);
}

uint32_t img_median_cross_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst) {
  return MedianCross(src, rows, cols, dst);
}
uint32_t img_median_cross_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst) {
  return MedianCross(src, rows, cols, dst);
}
uint32_t img_median_cross_u32(const uint32_t* src, uint32_t rows, uint32_t cols, uint32_t* dst) {
  return MedianCross(src, rows, cols, dst);
}
uint32_t img_median_cross_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst) {
  return MedianCross(src, rows, cols, dst);
}
uint32_t img_median_cross_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst) {
  return MedianCross(src, rows, cols, dst);
}
uint32_t img_median_cross_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst) {
  return MedianCross(src, rows, cols, dst);
}
