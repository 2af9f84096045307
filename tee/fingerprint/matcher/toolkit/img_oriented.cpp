/*
 * Smooths an 8-bit plane along a direction chosen per pixel from an angle plane, by a median of
 * five or a mean of nine taps. Both public functions check their arguments and then hand
 * BandScheme a per-row function. BandScheme walks the rows and supplies the neighbouring ones,
 * while DirectionIndex turns the pixel's angle byte into a row of the tap tables. Rows already
 * overwritten are served from saved copies, so the output may replace the input in place.
 */
#include "tee/fingerprint/matcher/toolkit/img_oriented.h"

#include <string.h>

#include "tee/fingerprint/matcher/toolkit/img_kernel_support.h"
#include "tee/fingerprint/matcher/toolkit/img_rank_support.h"

namespace {

// Row and column offset of one tap from the centre pixel, limited to the reach given to
// BandScheme: 2 for the median, 3 for the mean.
struct Tap {
  int8_t dy, dx;
};

// Five taps per direction, centre included.
const Tap kMedianTaps[8][5] = {
    {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}},
    {{-2, +1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}},
    {{-2, +2}, {-1, +1}, {0, 0}, {1, -1}, {2, -2}},
    {{-1, +2}, {0, +1}, {0, 0}, {0, -1}, {1, -2}},
    {{0, +2}, {0, +1}, {0, 0}, {0, -1}, {0, -2}},
    {{1, +2}, {0, +1}, {0, 0}, {0, -1}, {-1, -2}},
    {{2, +2}, {1, +1}, {0, 0}, {-1, -1}, {-2, -2}},
    {{2, +1}, {1, 0}, {0, 0}, {-1, 0}, {-2, -1}},
};

// Nine taps per direction, centre included.
const Tap kMeanTaps[8][9] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {0, -1}, {0, 0}, {0, +1}, {1, 0}, {2, 0}, {3, 0}},
    {{-3, +1}, {-2, +1}, {-1, 0}, {-1, +1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {3, -1}},
    {{-2, +2}, {-1, 0}, {-1, +1}, {0, -1}, {0, 0}, {0, +1}, {1, -1}, {1, 0}, {2, -2}},
    {{-1, +1}, {-1, +2}, {-1, +3}, {0, -1}, {0, 0}, {0, +1}, {1, -3}, {1, -2}, {1, -1}},
    {{-1, 0}, {0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, +1}, {0, +2}, {0, +3}, {1, 0}},
    {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}, {0, 0}, {0, +1}, {1, +1}, {1, +2}, {1, +3}},
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, +1}, {1, 0}, {1, +1}, {2, +2}},
    {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, +1}, {2, +1}, {3, +1}},
};

// Runs fn(rows_at, y) for y from reach to rows - 1 - reach, where rows_at(dy)
// is row y + dy: rows y - reach to y from saved copies (kept in `count` row
// buffers that rotate), rows below y from src, so dst may be src.
template <int kReach, typename Fn>
uint32_t BandScheme(const uint8_t* src, uint32_t rows, uint32_t cols, Fn fn) {
  constexpr int kCount = kReach + 1;
  // Four slots fit the largest reach, 3. With reach 2 the last slot stays null and kCount tells
  // the check to expect three.
  uint8_t* buf[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < kCount; ++k) buf[k] = img_kernel::RowBuffer<uint8_t>(cols);
  if (img_alloc_check(buf[0], buf[1], buf[2], buf[3], nullptr, nullptr, nullptr, kCount) != 0)
    return 9;
  // buf[(y + dy) % kCount] holds row y + dy for -kReach <= dy <= 0.
  for (uint32_t y = 0; y < static_cast<uint32_t>(kReach) && y < rows; ++y)
    memcpy(buf[y % kCount], src + static_cast<size_t>(y) * cols, cols);
  // With fewer than 2 * kReach + 1 rows the loop does not run and the result is still 0: for reach
  // 2 and 4 rows, 2 + 2 < 4 fails.
  for (uint32_t y = kReach; y + kReach < rows; ++y) {
    // Row y must be saved before fn writes it. The copy replaces row y - kReach - 1, which is no
    // longer needed: with reach 2, row 5 goes to slot 2 over row 2, while slots 0 and 1 keep rows
    // 3 and 4.
    memcpy(buf[y % kCount], src + static_cast<size_t>(y) * cols, cols);
    auto row_at = [&](int dy) -> const uint8_t* {
      if (dy > 0) return src + static_cast<size_t>(y + dy) * cols;
      return buf[(y + kCount + dy) % kCount];
    };
    fn(row_at, y);
  }
  for (int k = 0; k < kCount; ++k) fp_img_free(buf[k]);
  return 0;
}

// Direction index 0 to 7 of an angle byte (modulo half a turn).
uint32_t DirectionIndex(uint8_t angle) {
  // Opposite directions share a line of taps, and each index covers 16 steps centred on its
  // direction. Angle 7 gives 0, 8 gives 1 and 64 gives 4, whose taps run along the row. Angles 120
  // to 128 reach 8 and wrap to 0.
  uint32_t a = angle > 128 ? angle - 128u : angle;
  uint32_t d = (a + 8) / 16;
  return d == 8 ? 0 : d;
}

}  // namespace

uint32_t img_oriented_median5_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                 const uint8_t* angles, uint8_t* dst) {
  if (src == nullptr || angles == nullptr || dst == nullptr || rows < 2 || cols < 2 ||
      !img_kernel::PlaneFits<uint8_t>(rows, cols))
    return 2;
  return BandScheme<2>(src, rows, cols, [&](auto row_at, uint32_t y) {
    const uint8_t* r[5] = {row_at(-2), row_at(-1), row_at(0), row_at(1), row_at(2)};
    for (uint32_t x = 2; x + 2 < cols; ++x) {
      const Tap* t = kMedianTaps[DirectionIndex(angles[static_cast<size_t>(y) * cols + x])];
      uint8_t v[5];
      // Adding 2 turns dy from -2..2 into an index of r.
      for (int k = 0; k < 5; ++k) v[k] = r[t[k].dy + 2][x + t[k].dx];
      dst[static_cast<size_t>(y) * cols + x] = img_rank::Median5(v[0], v[1], v[2], v[3], v[4]);
    }
  });
}

uint32_t img_oriented_mean9_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                               const uint8_t* angles, uint8_t* dst) {
  if (src == nullptr || angles == nullptr || dst == nullptr || rows < 3 || cols < 3 ||
      !img_kernel::PlaneFits<uint8_t>(rows, cols))
    return 2;
  return BandScheme<3>(src, rows, cols, [&](auto row_at, uint32_t y) {
    const uint8_t* r[7] = {row_at(-3), row_at(-2), row_at(-1), row_at(0),
                           row_at(1),  row_at(2),  row_at(3)};
    for (uint32_t x = 3; x + 3 < cols; ++x) {
      const Tap* t = kMeanTaps[DirectionIndex(angles[static_cast<size_t>(y) * cols + x])];
      uint32_t sum = 0;
      for (int k = 0; k < 9; ++k) sum += r[t[k].dy + 3][x + t[k].dx];
      // The sum is at most 9 * 255 = 2295, so the truncated mean fits a byte.
      dst[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(sum / 9);
    }
  });
}
