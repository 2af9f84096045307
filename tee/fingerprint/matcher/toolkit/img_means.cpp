/*
 * Smooths planes of several integer types with 3 x 3 windows: box and binomial means, a binomial
 * for zero-inserted upsampled planes, weighted means, and a box mean limited to a frame along the
 * border. The entry points are thin: they choose the sum types, and a shared template or a lambda
 * computes one output row at a time. RowScheme feeds those row functions saved copies of the
 * previous and current source rows, so dst may be src. Unusable arguments give 2, and 9 means that
 * a row buffer was not obtained and nothing was written.
 */
#include "tee/fingerprint/matcher/toolkit/img_means.h"

#include "tee/fingerprint/matcher/toolkit/img_kernel_support.h"

namespace {

using img_kernel::PlaneFits;
using img_kernel::RowScheme;

// RowScheme handles the first and last rows separately and needs two distinct rows; the row
// functions read columns 0 and 1 before their loops, hence at least 2 columns. PlaneFits also
// keeps the 32-bit index products from wrapping.
template <typename T>
bool Usable(const T* src, uint32_t rows, uint32_t cols, const void* dst) {
  return src != nullptr && dst != nullptr && rows >= 2 && cols >= 2 && PlaneFits<T>(rows, cols);
}

// One output row of the box mean (kBin false) or the binomial smoothing
// (kBin true) from the rows around it; missing rows are outside the plane.
// The column sums slide along the row; the divisors are constants per
// position so the divisions become multiplications.
template <typename T, typename S, bool kBin, bool kHasP, bool kHasN>
void SmoothRow(const T* p, const T* c, const T* n, uint32_t cols, T* out) {
  auto col = [&](uint32_t j) -> S {
    S s = kBin ? 2 * static_cast<S>(c[j]) : static_cast<S>(c[j]);
    if (kHasP) s += p[j];
    if (kHasN) s += n[j];
    return s;
  };
  // The total vertical weight of the rows present, times the horizontal weight. Box: 3 x 3 = 9
  // inside, 6 along an edge, 2 x 2 = 4 in a corner. Binomial: 4 x 4 = 16 inside, 4 x 3 = 12 along
  // an edge, 3 x 3 = 9 in a corner.
  constexpr S kV = (kBin ? 2 : 1) + (kHasP ? 1 : 0) + (kHasN ? 1 : 0);
  constexpr S kInside = kV * (kBin ? 4 : 3);
  constexpr S kEdge = kV * (kBin ? 3 : 2);
  // a and b hold the sums of columns j - 1 and j, so each step computes just column j + 1. With 2
  // columns the loop does not run and a and b serve both end pixels.
  S a = col(0), b = col(1);
  out[0] = static_cast<T>((kBin ? 2 * a + b : a + b) / kEdge);
  for (uint32_t j = 1; j + 1 < cols; ++j) {
    S d = col(j + 1);
    out[j] = static_cast<T>((kBin ? a + 2 * b + d : a + b + d) / kInside);
    a = b;
    b = d;
  }
  out[cols - 1] = static_cast<T>((kBin ? a + 2 * b : a + b) / kEdge);
}

template <typename T, typename S, bool kBin>
uint32_t Smooth(const T* src, uint32_t rows, uint32_t cols, T* dst) {
  if (!Usable(src, rows, cols, dst)) return 2;
  return RowScheme(src, rows, cols, dst,
                   [cols](const T* p, const T* c, const T* n, uint32_t, T* out) {
                     // Turns the null row pointers into template flags, so that SmoothRow never
                     // reads a missing row. With at least 2 rows, p and n are never both null, so
                     // no fourth case is needed.
                     if (p == nullptr)
                       SmoothRow<T, S, kBin, false, true>(p, c, n, cols, out);
                     else if (n == nullptr)
                       SmoothRow<T, S, kBin, true, false>(p, c, n, cols, out);
                     else
                       SmoothRow<T, S, kBin, true, true>(p, c, n, cols, out);
                   });
}

// Binomial weights over the window, divided by a divisor that depends only
// on the position: the weight of the sample cells (even rows and columns) of
// a zero-inserted upsampled plane inside that window.
uint32_t UpsampleDivisor(uint32_t y, uint32_t x, uint32_t rows, uint32_t cols) {
  // Away from the last row and column the sample weights add up to 4: one cell of weight 4, two of
  // weight 2 or four of weight 1. The first row and column have even index 0 and lose nothing. An
  // even count makes the last index odd, leaving one sample neighbour instead of two in that
  // direction, which halves the divisor. With 6 rows, row 5 sees just row 4, so it divides by 2,
  // and by 1 in the corner if the columns are even too.
  bool last_row = y == rows - 1, last_col = x == cols - 1;
  bool rows_even = rows % 2 == 0, cols_even = cols % 2 == 0;
  if (last_row && last_col) {
    if (rows_even && cols_even) return 1;
    if (rows_even || cols_even) return 2;
    return 4;
  }
  if (last_col) return cols_even ? 2 : 4;
  if (last_row) return rows_even ? 2 : 4;
  return 4;
}

// Rows 1 to rows - 2 of the weighted mean: per window column the weighted
// sum S_c (reduced to the member's column width by Reduce) and the weight
// sum W_c; the quotient of their totals, 0 when the weights are all 0.
template <typename T, typename S, typename Q, typename Reduce>
void WeightedRow(const T* p, const T* c, const T* n, const uint8_t* wp, const uint8_t* wc,
                 const uint8_t* wn, uint32_t cols, T* out, Reduce reduce) {
  // reduce acts on each column sum before the three are added, so the order matters: narrowing the
  // total instead would give other results.
  auto sc = [&](uint32_t j) -> S {
    return reduce(static_cast<S>(static_cast<S>(wp[j]) * static_cast<S>(p[j]) +
                                 static_cast<S>(wc[j]) * static_cast<S>(c[j]) +
                                 static_cast<S>(wn[j]) * static_cast<S>(n[j])));
  };
  auto wsum = [&](uint32_t j) -> uint32_t {
    return static_cast<uint32_t>(wp[j]) + wc[j] + wn[j];
  };
  S sa = sc(0), sb = sc(1);
  uint32_t wa = wsum(0), wb = wsum(1);
  // w counts only weights inside the plane, so the end columns need no special divisor. Casting w
  // to Q keeps signed members in signed division, truncating toward zero; an unsigned w could turn
  // a negative sum into a large positive one.
  auto put = [&](uint32_t j, Q s, uint32_t w) {
    out[j] = static_cast<T>(w == 0 ? 0 : s / static_cast<Q>(w));
  };
  put(0, static_cast<Q>(sa) + static_cast<Q>(sb), wa + wb);
  for (uint32_t j = 1; j + 1 < cols; ++j) {
    S sd = sc(j + 1);
    uint32_t wd = wsum(j + 1);
    put(j, static_cast<Q>(sa) + static_cast<Q>(sb) + static_cast<Q>(sd), wa + wb + wd);
    sa = sb;
    sb = sd;
    wa = wb;
    wb = wd;
  }
  put(cols - 1, static_cast<Q>(sa) + static_cast<Q>(sb), wa + wb);
}

// Box-mean rows of the weighted mean (first and last rows), with the
// member's own sum type.
template <typename T, typename S>
void BoxEdgeRow(const T* a, const T* b, uint32_t cols, T* out) {
  // The weights play no part here. Two rows are summed, so the divisor is 2 x 2 = 4 at the ends
  // and 2 x 3 = 6 between them.
  auto col = [&](uint32_t j) -> S { return static_cast<S>(static_cast<S>(a[j]) + b[j]); };
  S x = col(0), y = col(1);
  out[0] = static_cast<T>(static_cast<S>(x + y) / 4);
  for (uint32_t j = 1; j + 1 < cols; ++j) {
    S z = col(j + 1);
    out[j] = static_cast<T>(static_cast<S>(x + y + z) / 6);
    x = y;
    y = z;
  }
  out[cols - 1] = static_cast<T>(static_cast<S>(x + y) / 4);
}

// S: the column-sum type after reduction; Q: the type of the totals and the
// division; E: the box-mean sum type of the first and last rows.
template <typename T, typename S, typename Q, typename E, typename Reduce>
uint32_t Weighted(const T* src, uint32_t rows, uint32_t cols, const uint8_t* weights, T* dst,
                  Reduce reduce) {
  if (!Usable(src, rows, cols, dst) || weights == nullptr) return 2;
  return RowScheme(src, rows, cols, dst,
                   [&](const T* p, const T* c, const T* n, uint32_t y, T* out) {
                     if (p == nullptr) {
                       BoxEdgeRow<T, E>(c, n, cols, out);
                     } else if (n == nullptr) {
                       BoxEdgeRow<T, E>(p, c, cols, out);
                     } else {
                       // The weights share the plane's row-major layout with stride cols and are
                       // read in place, not saved as the source rows are. They must therefore not
                       // overlap dst, or row y would see weights already overwritten by row y - 1.
                       const uint8_t* wc = weights + y * cols;
                       WeightedRow<T, S, Q>(p, c, n, wc - cols, wc, wc + cols, cols, out,
                                            reduce);
                     }
                   });
}

// The reduction for members whose sum type S already holds a whole column sum: it changes nothing.
template <typename S>
S Same(S v) {
  return v;
}

}  // namespace

uint32_t img_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst) {
  return Smooth<uint8_t, int32_t, false>(src, rows, cols, dst);
}
uint32_t img_mean3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst) {
  return Smooth<uint16_t, int32_t, false>(src, rows, cols, dst);
}
uint32_t img_mean3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst) {
  return Smooth<int8_t, int32_t, false>(src, rows, cols, dst);
}
uint32_t img_mean3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst) {
  return Smooth<int16_t, int32_t, false>(src, rows, cols, dst);
}
// 64-bit sums: within the callers' limits (every 32-bit partial sum in range)
// this equals 32-bit column sums added in 64 bits.
uint32_t img_mean3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst) {
  return Smooth<int32_t, int64_t, false>(src, rows, cols, dst);
}

uint32_t img_binomial3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst) {
  return Smooth<uint8_t, int32_t, true>(src, rows, cols, dst);
}
// 32 bits are ample for the 16-bit types: the largest binomial sum is 16 x 65535 = 1048560.
uint32_t img_binomial3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst) {
  return Smooth<uint16_t, int32_t, true>(src, rows, cols, dst);
}
uint32_t img_binomial3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst) {
  return Smooth<int8_t, int32_t, true>(src, rows, cols, dst);
}
uint32_t img_binomial3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst) {
  return Smooth<int16_t, int32_t, true>(src, rows, cols, dst);
}
// The weights total 16, so full-range 32-bit values need the 64-bit sums.
uint32_t img_binomial3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst) {
  return Smooth<int32_t, int64_t, true>(src, rows, cols, dst);
}

// Meant for planes whose odd rows and columns are 0, where it interpolates. With 10 and 20 in
// columns 0 and 2 of row 0, column 1 gets (2 x 10 + 0 + 2 x 20) / 4 = 15.
uint32_t img_upsample_binomial3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols,
                                     int8_t* dst) {
  if (!Usable(src, rows, cols, dst)) return 2;
  return RowScheme(src, rows, cols, dst,
                   [rows, cols](const int8_t* p, const int8_t* c, const int8_t* n, uint32_t y,
                                int8_t* out) {
                     auto col = [&](uint32_t j) -> int32_t {
                       int32_t s = 2 * c[j];
                       if (p) s += p[j];
                       if (n) s += n[j];
                       return s;
                     };
                     // Columns 1 to cols - 2 of every row but the last divide by 4.
                     int32_t a = col(0), b = col(1);
                     // The cast through uint8_t keeps the low 8 bits. On a zero-inserted plane the
                     // quotient is a weighted mean of int8_t samples and always fits; on other
                     // input it can exceed the range and wrap.
                     out[0] = static_cast<int8_t>(static_cast<uint8_t>(
                         (2 * a + b) / static_cast<int32_t>(UpsampleDivisor(y, 0, rows, cols))));
                     bool last_row = y + 1 == rows;
                     // The divisor is the same for all interior columns of a row, so column 1
                     // serves for them all. With 2 columns, column 1 is the last one, but then the
                     // loop that uses inner does not run.
                     int32_t inner = static_cast<int32_t>(UpsampleDivisor(y, 1, rows, cols));
                     for (uint32_t x = 1; x + 1 < cols; ++x) {
                       int32_t d = col(x + 1);
                       int32_t sum = a + 2 * b + d;
                       out[x] = static_cast<int8_t>(
                           static_cast<uint8_t>(last_row ? sum / inner : sum / 4));
                       a = b;
                       b = d;
                     }
                     out[cols - 1] = static_cast<int8_t>(static_cast<uint8_t>(
                         (a + 2 * b) /
                         static_cast<int32_t>(UpsampleDivisor(y, cols - 1, rows, cols))));
                   });
}

// The 16-bit reduction loses nothing while the weights of a window column add up to at most 257,
// since 257 x 255 = 65535.
uint32_t img_weighted_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                 const uint8_t* weights, uint8_t* dst) {
  // Each column sum is kept to 16 unsigned bits.
  return Weighted<uint8_t, uint32_t, uint32_t, int32_t>(
      src, rows, cols, weights, dst, [](uint32_t v) { return v & 0xFFFFu; });
}
// Column weights adding up to at most 255 keep the sum within 255 x 128 = 32640, so it does not
// wrap.
uint32_t img_weighted_mean3x3_s8(const int8_t* src, uint32_t rows, uint32_t cols,
                                 const uint8_t* weights, int8_t* dst) {
  // Each column sum wraps to a signed 16-bit value.
  return Weighted<int8_t, int32_t, int32_t, int32_t>(
      src, rows, cols, weights, dst,
      [](int32_t v) { return static_cast<int32_t>(static_cast<int16_t>(v)); });
}
// The largest total, 9 x 255 x 65535 = 150402825, fits 32 bits, so no reduction is needed.
uint32_t img_weighted_mean3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, uint16_t* dst) {
  return Weighted<uint16_t, uint32_t, uint32_t, int32_t>(src, rows, cols, weights, dst,
                                                         Same<uint32_t>);
}
uint32_t img_weighted_mean3x3_s16(const int16_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, int16_t* dst) {
  return Weighted<int16_t, int32_t, int32_t, int32_t>(src, rows, cols, weights, dst,
                                                      Same<int32_t>);
}
// Inner rows total in 64 bits. In the edge rows the sum of six values stays exact while each is at
// most 715827882; beyond that it can wrap modulo 2^32.
uint32_t img_weighted_mean3x3_u32(const uint32_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, uint32_t* dst) {
  // First and last rows: the box mean with 32-bit unsigned sums.
  return Weighted<uint32_t, uint64_t, uint64_t, uint32_t>(src, rows, cols, weights, dst,
                                                          Same<uint64_t>);
}
uint32_t img_weighted_mean3x3_s32(const int32_t* src, uint32_t rows, uint32_t cols,
                                  const uint8_t* weights, int32_t* dst) {
  return Weighted<int32_t, int64_t, int64_t, int64_t>(src, rows, cols, weights, dst,
                                                      Same<int64_t>);
}

// Pixels inside the frame are not written: with dst equal to src they keep their source values,
// otherwise dst keeps what it held.
uint32_t img_frame_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t frame,
                              uint8_t fill, uint8_t* dst) {
  // Tested before the planes, so an empty frame succeeds even with null planes and leaves dst
  // untouched.
  if (frame == 0) return 0;
  if (!Usable(src, rows, cols, dst)) return 2;
  // Rows between the top and bottom bands exist only if 2 x frame < rows. They need more than 2 x
  // frame columns, so that the left and right strips stay apart and cols - frame cannot wrap. The
  // 64-bit products keep a large frame from overflowing.
  bool middle_rows = 2ull * frame < rows;
  if (middle_rows && 2ull * frame >= cols) return 2;
  return RowScheme(src, rows, cols, dst,
                   [=](const uint8_t* p, const uint8_t* c, const uint8_t* n, uint32_t y,
                       uint8_t* out) {
                     // Cells outside the plane count as fill, so the divisor stays 9 everywhere.
                     // In a corner 5 of the 9 cells lie outside: fill 255 over a black image gives
                     // 5 x 255 / 9 = 141. j is signed so that column -1 can be asked for.
                     auto col = [&](int64_t j) -> uint32_t {
                       if (j < 0 || j >= cols) return 3u * fill;
                       return static_cast<uint32_t>(p ? p[j] : fill) + c[j] + (n ? n[j] : fill);
                     };
                     auto put = [&](uint32_t x) {
                       out[x] = static_cast<uint8_t>(
                           (col(static_cast<int64_t>(x) - 1) + col(x) + col(x + 1)) / 9);
                     };
                     // With 10 rows and frame 2, rows 0, 1, 8 and 9 are done whole and rows 2 to 7
                     // only in their two outer columns on each side. If the bands meet or overlap,
                     // every row is whole.
                     bool whole = y < frame || static_cast<uint64_t>(y) + frame >= rows;
                     if (whole) {
                       for (uint32_t x = 0; x < cols; ++x) put(x);
                     } else {
                       for (uint32_t x = 0; x < frame; ++x) put(x);
                       for (uint32_t x = cols - frame; x < cols; ++x) put(x);
                     }
                   });
}
