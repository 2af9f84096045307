// The finger region: the dense-area mask and the row-span record built from
// it, and the tests on the record.
#include <string.h>

#include "tee/fingerprint/matcher/ridge_steps.h"
#include "tee/fingerprint/matcher/window_sums.h"

namespace {

// A span of a single pixel counts as empty too, in line with region_rows_build, which stores such
// rows as 0, 0.
bool Empty(const region_row_t& e) { return e.last <= 0 || e.first < 0 || e.last <= e.first; }

}  // namespace

void dense_region_mask(const uint8_t* src, uint8_t* dst, int w, int h, int r, int t) {
  if (src == nullptr || dst == nullptr || w < 1 || h < 1 || w > fp_window::kWindowMaxWidth || r < 0)
    return;
  // This is 60 percent of the window's area, rounded down: r = 8 needs 173 of 289 pixels darker
  // than t.
  const int32_t need = static_cast<uint16_t>(((12 * r + 6) * (2 * r + 1)) / 10);
  fp_window::WindowSums<1>(
      w, h, r, [&](int x, int y, int32_t* v) { v[0] = src[y * w + x] < t ? 1 : 0; },
      [&](int x, int y, const int32_t* n, int32_t) {
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        dst[y * w + x] = border || n[0] < need ? 255 : 0;
      });
}

void region_rows_build(const uint8_t* mask, region_rows_t* region, int w, int h) {
  if (mask == nullptr || region == nullptr) return;
  int k = 0;
  // One entry stands for two image rows and is taken from the odd one: y = 3 fills entry 1, which
  // the tests below read for rows 2 and 3. Gaps between the first and last mask pixel become part
  // of the span.
  for (int y = 1; y < h - 1 && k < REGION_ROW_ENTRIES - 1; y += 2, ++k) {
    const uint8_t* row = mask + y * w;
    int first = -1, last = -1;
    for (int x = 1; x <= w - 2; ++x) {
      if (row[x] < 255) {
        first = x;
        break;
      }
    }
    for (int x = w - 2; x >= 2; --x) {
      if (row[x] < 255) {
        last = x;
        break;
      }
    }
    region_row_t& e = region->rows[k];
    if (first < 0 || last < 0 || first >= last) {
      e.first = 0;
      e.last = 0;
    } else {
      e.first = static_cast<int16_t>(first);
      e.last = static_cast<int16_t>(last);
    }
  }
  // The closing empty entry also serves the last rows: with h = 6 the loop fills entries 0 and 1,
  // and rows 4 and 5 read entry 2.
  region->rows[k].first = 0;
  region->rows[k].last = 0;
}

int region_contains(const region_rows_t* region, int x, int y) {
  // The cast turns a small negative y into a large number, so one comparison refuses both ends: -1
  // becomes 65535.
  if (static_cast<uint16_t>(y) > RIDGE_MAX_ROWS) return 0;
  const region_row_t& e = region->rows[static_cast<uint16_t>(y) >> 1];
  if (Empty(e)) return 0;
  return e.first <= x && x <= e.last ? 1 : 0;
}

// Unlike region_contains, it answers 1 for empty or refused rows, so they count as near the edge.
// Only the distance along the row is tested: a span of 10 to 50 with m = 5 gives 0 for x from 15
// to 45.
int region_near_edge(const region_rows_t* region, int x, int y, int m) {
  if (static_cast<uint16_t>(y) > RIDGE_MAX_ROWS) return 1;
  const region_row_t& e = region->rows[static_cast<uint16_t>(y) >> 1];
  if (Empty(e)) return 1;
  return x > e.last - m || x < e.first + m ? 1 : 0;
}
