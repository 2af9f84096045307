/*
 * Replaces chosen pixels of a raw plane with means of nearby values. Scratch memory, where a
 * function needs it, is taken before dst is written. The mask smoothing builds its result in a
 * work plane, the row smoothing saves each row before changing it, and the pit filling decides
 * which pixels change before it changes one, so these three give the same result in place. The
 * ring refill doesn't: with dst = src it reads rings it has just written.
 */
#include "tee/fingerprint/matcher/toolkit/img_repair.h"

#include <stddef.h>
#include <string.h>

#include "tee/fingerprint/matcher/toolkit/img_kernel_support.h"

namespace {

using img_kernel::PlaneFits;

template <typename T>
void CopyPlane(const T* src, uint32_t rows, uint32_t cols, T* dst) {
  // memcpy must not get overlapping ranges. Only equal pointers are caught, so dst has to be src
  // itself or a separate plane.
  if (dst != src) memcpy(dst, src, static_cast<size_t>(rows) * cols * sizeof(T));
}

// Mean of the values of the region cells of the 3 x 3 window; false when
// the window holds none.
template <typename T>
bool RegionMean(const T* src, const uint8_t* mask, uint32_t rows, uint32_t cols, uint32_t y,
                uint32_t x, T* mean) {
  int32_t sum = 0, n = 0;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    int32_t r = static_cast<int32_t>(y) + dy;
    if (r < 0 || r >= static_cast<int32_t>(rows)) continue;
    for (int32_t dx = -1; dx <= 1; ++dx) {
      int32_t c = static_cast<int32_t>(x) + dx;
      if (c < 0 || c >= static_cast<int32_t>(cols)) continue;
      size_t k = static_cast<size_t>(r) * cols + c;
      if (mask[k] == 0) continue;
      sum += src[k];
      ++n;
    }
  }
  if (n == 0) return false;
  *mean = static_cast<T>(sum / n);
  return true;
}

// Gives a pixel the mean of the region cells in its 3 x 3 window, so region values spread one
// pixel outward and cells outside never blend in. RegionMean serves the plane's border, a sliding
// sum the rest. A pixel whose window holds region values 10, 20 and 33 becomes 63 / 3 = 21.
template <typename T>
uint32_t MaskedSmooth(const T* src, const uint8_t* mask, uint32_t rows, uint32_t cols, T* dst) {
  if (src == nullptr || mask == nullptr || dst == nullptr || rows == 0 || cols == 0 ||
      !PlaneFits<T>(rows, cols))
    return 2;
  size_t n = static_cast<size_t>(rows) * cols;
  T* work = static_cast<T*>(fp_img_malloc(static_cast<uint32_t>(n * sizeof(T))));
  if (work == nullptr) return 9;
  memcpy(work, src, n * sizeof(T));
  // Window counts 1 to 9 as exact multiplications (sums below 9 x 65536).
  static constexpr img_kernel::Divider kBy[10] = {
      img_kernel::Divider(1), img_kernel::Divider(1), img_kernel::Divider(2),
      img_kernel::Divider(3), img_kernel::Divider(4), img_kernel::Divider(5),
      img_kernel::Divider(6), img_kernel::Divider(7), img_kernel::Divider(8),
      img_kernel::Divider(9)};
  for (uint32_t y = 0; y < rows; ++y) {
    bool inner_row = y > 0 && y + 1 < rows;
    // Inner rows visit only their first and last column here: with cols = 5, x goes 0, 4, 5. The
    // first and last rows visit every column.
    for (uint32_t x = 0; x < cols; x = (inner_row && x == 0 && cols > 2) ? cols - 1 : x + 1) {
      T mean;
      // A border pixel is replaced even when its whole clipped window lies in the region. Without
      // region cells it keeps the value copied into work.
      if (RegionMean(src, mask, rows, cols, y, x, &mean)) work[static_cast<size_t>(y) * cols + x] = mean;
    }
    if (!inner_row || cols < 3) continue;
    // Away from the plane's border the windows are whole: the region sums and
    // counts of the three window columns slide along the row.
    const T* p0 = src + static_cast<size_t>(y - 1) * cols;
    const T* p1 = p0 + cols;
    const T* p2 = p1 + cols;
    const uint8_t* m0 = mask + static_cast<size_t>(y - 1) * cols;
    const uint8_t* m1 = m0 + cols;
    const uint8_t* m2 = m1 + cols;
    auto column = [&](uint32_t x, int32_t* sum) {
      int32_t a = m0[x] != 0, b = m1[x] != 0, c = m2[x] != 0;
      *sum = a * static_cast<int32_t>(p0[x]) + b * static_cast<int32_t>(p1[x]) +
             c * static_cast<int32_t>(p2[x]);
      return a + b + c;
    };
    int32_t sa, sb, sc;
    int32_t ca = column(0, &sa), cb = column(1, &sb);
    T* out = work + static_cast<size_t>(y) * cols;
    for (uint32_t x = 1; x + 1 < cols; ++x) {
      // Columns x - 1 and x are carried over from the step before, so only column x + 1 is loaded.
      int32_t cc = column(x + 1, &sc);
      // The test on cnt also keeps entry 0 of the table, a filler that lets cnt be the index, from
      // being used.
      int32_t cnt = ca + cb + cc;
      // Deep inside the region (all nine set) or far outside it: unchanged.
      if (cnt != 9 && cnt != 0) out[x] = static_cast<T>(kBy[cnt].Div(sa + sb + sc));
      sa = sb;
      sb = sc;
      ca = cb;
      cb = cc;
    }
  }
  // dst is written only after the last read of src and mask, which is what lets dst be src.
  memcpy(dst, work, n * sizeof(T));
  fp_img_free(work);
  return 0;
}

}  // namespace

// Sets each pixel of ring k to the mean of the up to three nearest pixels of ring k + 1, from the
// innermost ring outward. With 8 columns and rings = 2, k starts at 1 with lo = 2 and hi_c = 5: x
// = 1 takes column 2 alone, x = 3 the mean of columns 2 to 4.
uint32_t img_refill_border_rings_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                    uint32_t rings, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return 2;
  // Each rebuilt ring needs one inside it; this keeps lo <= hi_c and lo <= hi_r and the unsigned
  // subtractions below from wrapping. With fewer than 2 rows or columns even rings = 0 returns
  // here.
  if (rings >= rows / 2 || rings >= cols / 2) return 0;
  CopyPlane(src, rows, cols, dst);
  // Each ring reads the ring inside it from src: with dst = src that ring has
  // just been replaced, so the replacement spreads outward.
  for (uint32_t k = rings; k-- > 0;) {
    uint32_t lo = k + 1, hi_c = cols - 2 - k, hi_r = rows - 2 - k;
    auto row_mean = [&](uint32_t from_row, uint32_t x) {
      uint32_t sum = 0, n = 0;
      // xx is signed because x - 1 is -1 at x = 0. For x from k to cols - 1 - k at least one
      // column falls within lo to hi_c, so n is never 0.
      for (int64_t xx = static_cast<int64_t>(x) - 1; xx <= x + 1; ++xx) {
        if (xx < lo || xx > hi_c) continue;
        sum += src[from_row * cols + xx];
        ++n;
      }
      return static_cast<uint8_t>(sum / n);
    };
    auto col_mean = [&](uint32_t from_col, uint32_t y) {
      uint32_t sum = 0, n = 0;
      for (int64_t yy = static_cast<int64_t>(y) - 1; yy <= y + 1; ++yy) {
        if (yy < lo || yy > hi_r) continue;
        sum += src[yy * cols + from_col];
        ++n;
      }
      return static_cast<uint8_t>(sum / n);
    };
    for (uint32_t x = k; x <= cols - 1 - k; ++x) {
      dst[k * cols + x] = row_mean(k + 1, x);
      dst[(rows - 1 - k) * cols + x] = row_mean(rows - 2 - k, x);
    }
    for (uint32_t y = k + 1; y + 2 + k <= rows; ++y) {
      dst[y * cols + k] = col_mean(k + 1, y);
      dst[y * cols + cols - 1 - k] = col_mean(cols - 2 - k, y);
    }
  }
  return 0;
}

uint32_t img_masked_smooth3x3_u8(const uint8_t* src, const uint8_t* mask, uint32_t rows,
                                 uint32_t cols, uint8_t* dst) {
  return MaskedSmooth(src, mask, rows, cols, dst);
}
uint32_t img_masked_smooth3x3_u16(const uint16_t* src, const uint8_t* mask, uint32_t rows,
                                  uint32_t cols, uint16_t* dst) {
  return MaskedSmooth(src, mask, rows, cols, dst);
}
uint32_t img_masked_smooth3x3_s8(const int8_t* src, const uint8_t* mask, uint32_t rows,
                                 uint32_t cols, int8_t* dst) {
  return MaskedSmooth(src, mask, rows, cols, dst);
}
uint32_t img_masked_smooth3x3_s16(const int16_t* src, const uint8_t* mask, uint32_t rows,
                                  uint32_t cols, int16_t* dst) {
  return MaskedSmooth(src, mask, rows, cols, dst);
}

// Blends selected rows vertically with weights 1, 2, 1; the first and last rows take the mean of
// two. With 10 above, 20 here and 40 below, the result is 90 / 4 = 22.
uint32_t img_smooth_alternate_rows_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                      uint32_t row_flags, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 2 || cols == 0 || !PlaneFits<uint8_t>(rows, cols))
    return 2;
  uint8_t* prev = img_kernel::RowBuffer<uint8_t>(cols);
  uint8_t* cur = img_kernel::RowBuffer<uint8_t>(cols);
  if (img_alloc_check(prev, cur, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) return 9;
  CopyPlane(src, rows, cols, dst);
  // Each row is saved before it may change, so every value read is a source
  // value: row y - 1 from the saved copy, row y + 1 not yet reached.
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y) * cols;
    // Unselected rows are saved too, since the next row may need them as prev.
    memcpy(cur, row, cols);
    bool selected = (y % 2 == 0) ? (row_flags & 1u) != 0 : (row_flags & 2u) != 0;
    if (selected) {
      const uint8_t* next = row + cols;
      for (uint32_t x = 0; x < cols; ++x) {
        uint32_t v;
        if (y == 0)
          v = (cur[x] + next[x]) / 2;
        else if (y == rows - 1)
          v = (prev[x] + cur[x]) / 2;
        else
          v = (prev[x] + 2 * cur[x] + next[x]) / 4;
        row[x] = static_cast<uint8_t>(v);
      }
    }
    uint8_t* t = prev;
    prev = cur;
    cur = t;
  }
  fp_img_free(prev);
  fp_img_free(cur);
  return 0;
}

// The first pass stores how far each pixel lies below its neighbours, the second replaces those
// deeper than threshold. Depths fit a byte, so a threshold of 255 or more changes nothing.
uint32_t img_fill_pits_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t threshold,
                          uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows == 0 || cols == 0 ||
      !PlaneFits<uint8_t>(rows, cols))
    return 2;
  uint32_t n = rows * cols;
  uint8_t* depth = static_cast<uint8_t*>(fp_img_malloc(n));
  if (depth == nullptr) return 9;
  CopyPlane(src, rows, cols, dst);
  memset(depth, 0, n);
  // A missing neighbour counts as a step of 255.
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* row = src + static_cast<size_t>(y) * cols;
    const uint8_t* up_row = y > 0 ? row - cols : nullptr;
    const uint8_t* down_row = y + 1 < rows ? row + cols : nullptr;
    for (uint32_t x = 0; x < cols; ++x) {
      int32_t p = row[x];
      int32_t up = up_row ? up_row[x] - p : 255, down = down_row ? down_row[x] - p : 255;
      int32_t left = x > 0 ? row[x - 1] - p : 255, right = x + 1 < cols ? row[x + 1] - p : 255;
      int32_t d = 0;
      if (up > 0 && down > 0) d = up < down ? up : down;
      // The horizontal pair can lower a depth but not create one, as d is 0 without a vertical
      // pit. Steps of 30 up, 20 down, 10 left and 50 right give 10; with left at -5 the depth
      // stays 20.
      if (left > 0 && right > 0) {
        int32_t h = left < right ? left : right;
        d = h < d ? h : d;
      }
      depth[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(d);
    }
  }
  // Pits deeper than the threshold take the mean of their shallow direct
  // neighbours; those are never replaced, so dst = src gives the same result.
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      size_t k = static_cast<size_t>(y) * cols + x;
      if (depth[k] <= threshold) continue;
      uint32_t sum = 0, cnt = 0;
      auto take = [&](size_t n) {
        if (depth[n] > threshold) return;
        sum += src[n];
        ++cnt;
      };
      if (y > 0) take(k - cols);
      if (y + 1 < rows) take(k + cols);
      if (x > 0) take(k - 1);
      if (x + 1 < cols) take(k + 1);
      // cnt can be 0 only in a one-row plane; the pixel then keeps its value. Otherwise a pit has
      // a neighbour above or below that is higher than it and so has depth 0.
      if (cnt != 0) dst[k] = static_cast<uint8_t>(sum / cnt);
    }
  }
  fp_img_free(depth);
  return 0;
}
