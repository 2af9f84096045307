// Median, repair and orientation-guided filters: plain references on random
// sizes and contents for every element type, in place against out of place,
// scratch failures, and the worked cases.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <random>
#include <vector>

#include "tee/fingerprint/matcher/toolkit/img_means.h"
#include "tee/fingerprint/matcher/toolkit/img_median.h"
#include "tee/fingerprint/matcher/toolkit/img_oriented.h"
#include "tee/fingerprint/matcher/toolkit/img_repair.h"
#include "tests/fptoolkit/plane_reference.h"
#include "tests/fptoolkit/toolkit_heap.h"

namespace {

using plane_ref::Median;
using plane_ref::Random;
using plane_ref::Window;

// Both planes have the same element type and the kernel takes its size as rows then columns, so a
// test can run it in place by passing one pointer as source and destination. The return value is a
// status code: 0 for done, 2 for refused arguments, 9 for a failed scratch allocation.
template <typename T>
using Fn = uint32_t (*)(const T*, uint32_t, uint32_t, T*);

// Kernel against reference for every size up to 8 x 8 and two larger ones,
// separate and in place; 9 on each scratch failure with dst untouched.
template <typename T>
void CheckMedian(const char* name, Fn<T> fn, bool cross, std::mt19937& rng) {
  // The cross kernels refuse a plane with one row or one column, while the 3 x 3 kernels accept it
  // and copy it. The smallest legal size therefore depends on the shape.
  uint32_t min_size = cross ? 2 : 1;
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{23, 17}, {2, 40}};
  for (uint32_t r = 1; r <= 8; ++r)
    for (uint32_t c = 1; c <= 8; ++c) sizes.push_back({r, c});
  for (auto [rows, cols] : sizes) {
    std::vector<T> src = Random<T>(rows, cols, rng);
    // Reached by the two listed sizes and by 7 x 8, 8 x 7 and 8 x 8. The remainder keeps its sign,
    // so unsigned types get levels 0 to 3 and signed types -3 to 3, which still tests signed
    // ordering.
    if (rows * cols > 50) {
      // Few levels so ties are common.
      for (T& v : src) v = static_cast<T>(v % 4);
    }
    std::vector<T> dst(src.size(), T(1));
    uint32_t r = fn(src.data(), rows, cols, dst.data());
    // A refused size has no result to compare, so the loop moves on before the reference and the
    // in-place run.
    if (rows < min_size || cols < min_size) {
      EXPECT_EQ(r, 2u) << name;
      continue;
    }
    ASSERT_EQ(r, 0u) << name;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x) {
        // A plane one pixel thick is expected back unchanged from the 3 x 3 kernel, so the
        // reference bypasses the sorted window there. The cross kernels cannot reach this case
        // because the size check above has already skipped it.
        T want = (!cross && (rows == 1 || cols == 1))
                     ? src[y * cols + x]
                     : Median(Window(src, rows, cols, y, x, cross));
        // Widening to int64_t holds both uint32_t and int32_t values exactly, and makes a failed
        // 8-bit comparison print numbers instead of characters.
        ASSERT_EQ(int64_t(dst[y * cols + x]), int64_t(want))
            << name << " " << rows << "x" << cols << " at " << y << "," << x;
      }
    // By now dst has been checked pixel by pixel, so it serves as the expected result. The
    // in-place run matches only if later windows do not pick up medians already written over their
    // source pixels.
    std::vector<T> in_place = src;
    ASSERT_EQ(fn(in_place.data(), rows, cols, in_place.data()), 0u);
    EXPECT_EQ(in_place, dst) << name << " in place";
  }
  // The destination is filled with 6 once, before the failure runs, so a partial write during a
  // failing call shows up as a changed cell.
  std::vector<T> src = Random<T>(4, 5, rng), dst(20, T(6));
  int failures = toolkit_heap::ForEachFailure(
      [&] { return fn(src.data(), 4, 5, dst.data()); },
      [&](uint32_t r) {
        EXPECT_EQ(r, 9u);
        EXPECT_EQ(dst, std::vector<T>(20, T(6)));
      });
  // The count is pinned at two failures for the 4 x 5 plane. A kernel change that alters how many
  // scratch allocations it makes has to update this number.
  EXPECT_EQ(failures, 2) << name;
  EXPECT_EQ(fn(nullptr, 4, 5, dst.data()), 2u);
}

// One generator with a fixed seed is passed by reference through the calls, so runs are
// repeatable, but inserting or reordering a call changes the random planes of those after it.
// Signed and unsigned variants are both needed because the same bits sort differently.
TEST(ToolkitMedians, EveryMemberMatchesTheSortedWindow) {
  std::mt19937 rng(2024);
  CheckMedian<uint8_t>("3x3 u8", img_median3x3_u8, false, rng);
  CheckMedian<uint16_t>("3x3 u16", img_median3x3_u16, false, rng);
  CheckMedian<uint32_t>("3x3 u32", img_median3x3_u32, false, rng);
  CheckMedian<int8_t>("3x3 s8", img_median3x3_s8, false, rng);
  CheckMedian<int16_t>("3x3 s16", img_median3x3_s16, false, rng);
  CheckMedian<int32_t>("3x3 s32", img_median3x3_s32, false, rng);
  CheckMedian<uint8_t>("cross u8", img_median_cross_u8, true, rng);
  CheckMedian<uint16_t>("cross u16", img_median_cross_u16, true, rng);
  CheckMedian<uint32_t>("cross u32", img_median_cross_u32, true, rng);
  CheckMedian<int8_t>("cross s8", img_median_cross_s8, true, rng);
  CheckMedian<int16_t>("cross s16", img_median_cross_s16, true, rng);
  CheckMedian<int32_t>("cross s32", img_median_cross_s32, true, rng);
}

TEST(ToolkitMedians, WorkedCases) {
  // u32 corner of four near 2^32: (4294967293 + 4294967291) / 2 without overflow.
  std::vector<uint32_t> u = {4294967295u, 4294967293u, 4294967291u, 4294967289u}, du(4);
  img_median3x3_u32(u.data(), 2, 2, du.data());
  EXPECT_EQ(du[0], 4294967292u);
  // s8 corner of -4, -3, 0, 5: (-3 + 0) / 2 = -1.
  std::vector<int8_t> s = {-4, -3, 0, 5}, ds(4);
  img_median3x3_s8(s.data(), 2, 2, ds.data());
  // In a 2 x 2 plane every clipped 3 x 3 window is the whole plane, so the four results are equal.
  // The expected -1 also pins rounding toward zero: -3 / 2 rounded down would be -2.
  EXPECT_EQ(ds, std::vector<int8_t>(4, -1));
  // 2 x 2 cross: the median of each pixel with its two neighbours.
  std::vector<uint8_t> c = {10, 20, 30, 40}, dc(4);
  img_median_cross_u8(c.data(), 2, 2, dc.data());
  // Pixel 10 sees 10, 20, 30 and gives 20; pixel 20 sees 10, 20, 40 and gives 20; pixel 30 sees
  // 10, 30, 40 and gives 30; pixel 40 sees 20, 30, 40 and gives 30.
  EXPECT_EQ(dc, (std::vector<uint8_t>{20, 20, 30, 30}));
  // A 1 x N plane is copied by the 3 x 3 median.
  std::vector<uint8_t> line = {9, 1, 8, 2, 7}, dl(5);
  img_median3x3_u8(line.data(), 1, 5, dl.data());
  EXPECT_EQ(dl, line);
  // A bright pixel vanishes, a straight edge stays.
  std::vector<uint8_t> flat(7 * 7, 50), out(49);
  // Index 24 is row 3, column 3, the centre. Windows around column 3 span columns 2 to 4, which
  // hold 50 apart from this spike, and windows at column 6 see just the 200s of columns 5 and 6.
  flat[24] = 250;
  for (int y = 0; y < 7; ++y)
    for (int x = 5; x < 7; ++x) flat[y * 7 + x] = 200;
  for (Fn<uint8_t> f : {img_median3x3_u8, img_median_cross_u8}) {
    f(flat.data(), 7, 7, out.data());
    EXPECT_EQ(out[24], 50);
    for (int y = 0; y < 7; ++y) {
      EXPECT_EQ(out[y * 7 + 3], 50);
      EXPECT_EQ(out[y * 7 + 6], 200);
    }
  }
}

// Ring refill reference: ring k of the result from ring k + 1 of `from`,
// where `from` is the source (separate dst) or the plane being rebuilt.
std::vector<uint8_t> RefRings(const std::vector<uint8_t>& src, int rows, int cols, int rings,
                              bool propagate) {
  std::vector<uint8_t> out = src;
  // Rings are rebuilt from the innermost outwards. With propagate set, ring k must read ring k + 1
  // after its rebuild; running k upwards would read the old values and no longer model the
  // in-place kernel.
  for (int k = rings - 1; k >= 0; --k) {
    const std::vector<uint8_t> from = propagate ? out : src;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        // The ring number is the distance to the nearest edge, so ring 0 is the outer border.
        int ring = std::min(std::min(y, x), std::min(rows - 1 - y, cols - 1 - x));
        if (ring != k) continue;
        int sum = 0, n = 0;
        // A corner pixel lies on both a row and a column of its ring and takes the row branch.
        // Either branch would give it the same diagonal source pixel.
        bool on_row = y == k || y == rows - 1 - k;
        // These are the row and column of ring k + 1 facing the pixel. The far side is assumed
        // whenever the pixel is not on the near one, so ry is meaningful just for row pixels and
        // cx just for column pixels.
        int ry = y == k ? k + 1 : rows - 2 - k, cx = x == k ? k + 1 : cols - 2 - k;
        for (int d = -1; d <= 1; ++d) {
          if (on_row) {
            int xx = x + d;
            // Clipping to the span of ring k + 1 sets the number of contributors: a corner at x =
            // k keeps only x + 1, its neighbour at x = k + 1 keeps two cells, and pixels further
            // along keep three where the plane is wide enough. Dividing by n instead of 3 follows
            // from this.
            if (xx < k + 1 || xx > cols - 2 - k) continue;
            sum += from[ry * cols + xx];
          } else {
            int yy = y + d;
            if (yy < k + 1 || yy > rows - 2 - k) continue;
            sum += from[yy * cols + cx];
          }
          ++n;
        }
        out[y * cols + x] = uint8_t(sum / n);
      }
  }
  return out;
}

TEST(ToolkitRepair, RingRefill) {
  std::mt19937 rng(8);
  for (auto [rows, cols, rings] : {std::tuple<int, int, int>{6, 6, 1}, {6, 6, 2}, {9, 12, 3},
                                   {7, 20, 2}, {20, 7, 2}}) {
    std::vector<uint8_t> src = Random<uint8_t>(rows, cols, rng), dst(src.size());
    ASSERT_EQ(img_refill_border_rings_u8(src.data(), rows, cols, rings, dst.data()), 0u);
    EXPECT_EQ(dst, RefRings(src, rows, cols, rings, false)) << rows << "x" << cols;
    // With separate planes each ring reads untouched source pixels, whereas in place the outer
    // rings read inner rings that were just rebuilt. The two results can differ from two rings up,
    // hence the two reference modes.
    std::vector<uint8_t> in_place = src;
    img_refill_border_rings_u8(in_place.data(), rows, cols, rings, in_place.data());
    EXPECT_EQ(in_place, RefRings(src, rows, cols, rings, true)) << rows << "x" << cols;
    // With a single ring the pixels read belong to ring 1, which is not rewritten, so both modes
    // must agree.
    if (rings == 1) {
      EXPECT_EQ(in_place, dst);
    }
  }
  // 6 x 6, one ring: corners from the diagonal pixel, edges from two.
  std::vector<uint8_t> p(36);
  for (int k = 0; k < 36; ++k) p[k] = uint8_t(k * 5);
  std::vector<uint8_t> d(36);
  img_refill_border_rings_u8(p.data(), 6, 6, 1, d.data());
  // With p[k] = 5k the corner takes p[7] = 35, the top edge (35 + 40) / 2 = 37 after truncation,
  // and the left edge (35 + 65) / 2 = 50.
  EXPECT_EQ(d[0], p[7]);
  EXPECT_EQ(d[1], (p[7] + p[8]) / 2);
  EXPECT_EQ(d[6], (p[7] + p[13]) / 2);
  // Three rings of 6 x 6 reach the middle: nothing written, not even the copy.
  std::vector<uint8_t> untouched(36, 3);
  // Ring 2 is the central 2 x 2 block and has no ring 3 inside it to read from. The status is
  // still 0, so a caller cannot tell from it that dst was left unwritten.
  EXPECT_EQ(img_refill_border_rings_u8(p.data(), 6, 6, 3, untouched.data()), 0u);
  EXPECT_EQ(untouched, std::vector<uint8_t>(36, 3));
}

template <typename T>
std::vector<T> RefMasked(const std::vector<T>& src, const std::vector<uint8_t>& mask, int rows,
                         int cols) {
  std::vector<T> out = src;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // A pixel counts as deep when its full 3 x 3 window lies on the plane and inside the mask.
      // Such pixels keep their source value, so smoothing acts on the region's rim and on pixels
      // just outside it.
      bool deep = mask[y * cols + x] && y > 0 && x > 0 && y < rows - 1 && x < cols - 1;
      int64_t sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          int r = y + dy, c = x + dx;
          if (r < 0 || c < 0 || r >= rows || c >= cols) continue;
          // Unmasked cells are left out of both the sum and the count, so background values do not
          // leak into the mean. One such cell is also enough to put the pixel on the rim.
          if (!mask[r * cols + c]) {
            deep = false;
            continue;
          }
          sum += src[r * cols + c];
          ++n;
        }
      // The count is zero when an unmasked pixel has no region cell near it; the pixel then keeps
      // its source value and the division is skipped. For signed types the mean truncates toward
      // zero.
      if (!deep && n) out[y * cols + x] = T(sum / n);
    }
  return out;
}

template <typename T>
void CheckMasked(const char* name,
                 uint32_t (*fn)(const T*, const uint8_t*, uint32_t, uint32_t, T*),
                 std::mt19937& rng) {
  // The 1 x 1, 1 x 7 and 5 x 1 planes have no interior, so every window there is clipped. The two
  // larger sizes also contain windows that fit completely.
  for (auto [rows, cols] : {std::pair<int, int>{1, 1}, {1, 7}, {5, 1}, {6, 9}, {13, 11}}) {
    std::vector<T> src = Random<T>(rows, cols, rng), dst(src.size());
    std::vector<uint8_t> mask = Random<uint8_t>(rows, cols, rng);
    // Cells of 160 and above become background and the rest keep their value. Region cells thus
    // carry assorted nonzero values, which checks that the kernel tests for nonzero and not for
    // one particular number.
    for (uint8_t& m : mask) m = m < 160 ? m : 0;
    ASSERT_EQ(fn(src.data(), mask.data(), rows, cols, dst.data()), 0u) << name;
    EXPECT_EQ(dst, RefMasked(src, mask, rows, cols)) << name << " " << rows << "x" << cols;
    std::vector<T> in_place = src;
    fn(in_place.data(), mask.data(), rows, cols, in_place.data());
    EXPECT_EQ(in_place, dst) << name;
  }
  std::vector<T> src = Random<T>(3, 3, rng), dst(9, T(4));
  std::vector<uint8_t> mask(9, 1);
  toolkit_heap::ForEachFailure([&] { return fn(src.data(), mask.data(), 3, 3, dst.data()); },
                               [&](uint32_t r) {
                                 EXPECT_EQ(r, 9u);
                                 EXPECT_EQ(dst, std::vector<T>(9, T(4)));
                               });
}

TEST(ToolkitRepair, MaskedSmoothing) {
  std::mt19937 rng(31);
  CheckMasked<uint8_t>("u8", img_masked_smooth3x3_u8, rng);
  CheckMasked<uint16_t>("u16", img_masked_smooth3x3_u16, rng);
  CheckMasked<int8_t>("s8", img_masked_smooth3x3_s8, rng);
  CheckMasked<int16_t>("s16", img_masked_smooth3x3_s16, rng);
  // An all-zero mask changes nothing; all ones smooth only the outer border.
  std::vector<uint8_t> p = Random<uint8_t>(5, 5, rng), d(25), zero(25, 0), ones(25, 1);
  img_masked_smooth3x3_u8(p.data(), zero.data(), 5, 5, d.data());
  EXPECT_EQ(d, p);
  img_masked_smooth3x3_u8(p.data(), ones.data(), 5, 5, d.data());
  // Cell 12 is the centre of the 5 x 5 plane and its window is fully masked, so it is kept. Cell 0
  // is masked too, but its window is cut off by the plane edge, so it becomes the mean of the four
  // cells that remain.
  EXPECT_EQ(d[12], p[12]);
  EXPECT_EQ(d[0], (p[0] + p[1] + p[5] + p[6]) / 4);
  // s8: outside the region, next to three region pixels of -1.
  std::vector<int8_t> s(9, 50), ds(9);
  std::vector<uint8_t> m(9, 0);
  for (int k : {0, 1, 2}) {
    s[k] = -1;
    m[k] = 1;
  }
  // The region is the top row. The centre pixel is 50 but lies outside the mask, so its result is
  // (-1 - 1 - 1) / 3 = -1, which also shows that the sum is signed. Pixel 7 sees rows 1 and 2,
  // where the mask is zero.
  img_masked_smooth3x3_s8(s.data(), m.data(), 3, 3, ds.data());
  EXPECT_EQ(ds[4], -1);
  EXPECT_EQ(ds[7], 50);  // no region cell in its window
}

TEST(ToolkitRepair, AlternateRows) {
  std::mt19937 rng(4);
  std::vector<uint8_t> p = Random<uint8_t>(4, 6, rng);
  // Bit 0 of flags selects even rows and bit 1 odd rows, so 0 to 3 covers none, even, odd and
  // both.
  for (uint32_t flags = 0; flags < 4; ++flags) {
    std::vector<uint8_t> d(24, 0), in_place = p;
    ASSERT_EQ(img_smooth_alternate_rows_u8(p.data(), 4, 6, flags, d.data()), 0u);
    img_smooth_alternate_rows_u8(in_place.data(), 4, 6, flags, in_place.data());
    // With both bits set, row 1 needs the original row 0 after row 0 has been smoothed. Equality
    // with the separate run shows that neighbours come from source values.
    EXPECT_EQ(in_place, d);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        bool sel = (y % 2 == 0) ? (flags & 1) : (flags & 2);
        auto v = [&](int r) { return int(p[r * 6 + x]); };
        // Inner rows use weights 1, 2, 1 over 4. The first and last rows have one vertical
        // neighbour and use a plain two-pixel mean. Unselected rows are copied, and the divisions
        // truncate.
        int want = !sel ? v(y)
                   : y == 0 ? (v(0) + v(1)) / 2
                   : y == 3 ? (v(2) + v(3)) / 2
                            : (v(y - 1) + 2 * v(y) + v(y + 1)) / 4;
        EXPECT_EQ(d[y * 6 + x], want) << "flags " << flags;
      }
  }
  std::vector<uint8_t> d(24, 9);
  toolkit_heap::ForEachFailure([&] { return img_smooth_alternate_rows_u8(p.data(), 4, 6, 3, d.data()); },
                               [&](uint32_t r) {
                                 EXPECT_EQ(r, 9u);
                                 EXPECT_EQ(d, std::vector<uint8_t>(24, 9));
                               });
  EXPECT_EQ(img_smooth_alternate_rows_u8(p.data(), 1, 6, 3, d.data()), 2u);
}

TEST(ToolkitRepair, PitFilling) {
  // A pit of 40 below four neighbours of 100.
  std::vector<uint8_t> p(25, 100), d(25);
  p[12] = 60;
  // The centre lies 100 - 60 = 40 below its neighbours. A threshold of 10 is exceeded, so it is
  // filled with 100, while the threshold of 60 in the next call leaves it alone.
  img_fill_pits_u8(p.data(), 5, 5, 10, d.data());
  EXPECT_EQ(d, std::vector<uint8_t>(25, 100));
  img_fill_pits_u8(p.data(), 5, 5, 60, d.data());
  EXPECT_EQ(d, p);
  // Below left and right, above the upper neighbour: kept whatever the threshold.
  std::vector<uint8_t> q(9, 100);
  q[1] = 20;
  q[4] = 50;
  // The output buffer has 25 cells and is reused for smaller planes, so cells beyond the current
  // plane still hold values from earlier calls. The 3 x 3 plane owns the first nine.
  img_fill_pits_u8(q.data(), 3, 3, 0, d.data());
  EXPECT_EQ(d[4], 50);
  // A vertical-only pit (steps 30 up, 110 down) has depth 30; its side
  // neighbours are pits of depth 40 themselves, so only up and down count.
  std::vector<uint8_t> v = {100, 100, 100, 30, 70, 30, 100, 180, 100};
  // Depth is the smaller step, 100 - 70 = 30. Threshold 29 fills the centre with (100 + 180) / 2 =
  // 140 and threshold 30 keeps it, so the depth must be strictly greater than the threshold.
  img_fill_pits_u8(v.data(), 3, 3, 29, d.data());
  EXPECT_EQ(d[4], (100 + 180) / 2);
  img_fill_pits_u8(v.data(), 3, 3, 30, d.data());
  EXPECT_EQ(d[4], 70);
  // Two adjacent deep pits: neither uses the other.
  std::vector<uint8_t> w(4 * 5, 200);
  // Cells 6 and 7 are side by side in row 1, at columns 1 and 2. If the in-place run read back its
  // own output, cell 7 would see the filled value of cell 6 and the two runs could differ.
  w[6] = 10;
  w[7] = 10;
  std::vector<uint8_t> in_place = w;
  img_fill_pits_u8(w.data(), 4, 5, 5, d.data());
  img_fill_pits_u8(in_place.data(), 4, 5, 5, in_place.data());
  // The 4 x 5 plane has 20 cells, so the rest of the 25-cell buffer is left out of the comparison.
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 20), in_place);
  std::vector<uint8_t> e(25, 1);
  toolkit_heap::ForEachFailure([&] { return img_fill_pits_u8(p.data(), 5, 5, 10, e.data()); },
                               [&](uint32_t r) {
                                 EXPECT_EQ(r, 9u);
                                 EXPECT_EQ(e, std::vector<uint8_t>(25, 1));
                               });
}

// The tap tables, transcribed for the reference.
const int kMed[8][5][2] = {
    {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}},      {{-2, 1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}},
    {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}},    {{-1, 2}, {0, 1}, {0, 0}, {0, -1}, {1, -2}},
    {{0, 2}, {0, 1}, {0, 0}, {0, -1}, {0, -2}},      {{1, 2}, {0, 1}, {0, 0}, {0, -1}, {-1, -2}},
    {{2, 2}, {1, 1}, {0, 0}, {-1, -1}, {-2, -2}},    {{2, 1}, {1, 0}, {0, 0}, {-1, 0}, {-2, -1}}};
// Both tables hold (row, column) offsets from the pixel, one line per direction, symmetric about
// the centre. Offsets go up to 3 here and up to 2 in kMed, which sets the border each filter
// leaves alone. Direction 0 runs vertically and direction 4 horizontally.
const int kMean[8][9][2] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}},
    {{-3, 1}, {-2, 1}, {-1, 0}, {-1, 1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {3, -1}},
    {{-2, 2}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {2, -2}},
    {{-1, 1}, {-1, 2}, {-1, 3}, {0, -1}, {0, 0}, {0, 1}, {1, -3}, {1, -2}, {1, -1}},
    {{-1, 0}, {0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
    {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}},
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
    {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}}};

// Angles half a turn (128) apart select the same direction. Adding 8 rounds to the nearest step of
// 16, so 8 to 23 give direction 1. The final % 8 wraps the top end: 255 becomes 127, then 135 / 16
// = 8, which is direction 0 again. An input of 128 skips the subtraction and also wraps to 0.
int Direction(int v) {
  int a = v > 128 ? v - 128 : v;
  return ((a + 8) / 16) % 8;
}

TEST(ToolkitOriented, MatchTheTapReference) {
  std::mt19937 rng(77);
  // The 4 x 9 and 2 x 2 planes have no pixel far enough from the border for either filter, nor has
  // 5 x 5 for the mean. The loops below then leave the reference equal to the source.
  for (auto [rows, cols] : {std::pair<int, int>{5, 5}, {7, 7}, {6, 11}, {19, 8}, {4, 9}, {2, 2}}) {
    std::vector<uint8_t> src = Random<uint8_t>(rows, cols, rng);
    std::vector<uint8_t> ang = Random<uint8_t>(rows, cols, rng);
    for (bool mean : {false, true}) {
      // The filters leave the border band unwritten, so dst starts as a copy of the source;
      // otherwise its border would not match the reference.
      std::vector<uint8_t> want = src, dst = src, in_place = src;
      int reach = mean ? 3 : 2;
      for (int y = reach; y < rows - reach; ++y)
        for (int x = reach; x < cols - reach; ++x) {
          int d = Direction(ang[y * cols + x]);
          std::vector<int> v;
          for (int k = 0; k < (mean ? 9 : 5); ++k) {
            const int* t = mean ? kMean[d][k] : kMed[d][k];
            v.push_back(src[(y + t[0]) * cols + x + t[1]]);
          }
          std::sort(v.begin(), v.end());
          int sum = 0;
          for (int x2 : v) sum += x2;
          // The tap count is fixed because the loops stay clear of the border: index 2 is the
          // middle of five sorted values, and the mean divides by 9 with truncation. Sorting has
          // no effect on the mean.
          want[y * cols + x] = uint8_t(mean ? sum / 9 : v[2]);
        }
      auto fn = mean ? img_oriented_mean9_u8 : img_oriented_median5_u8;
      uint32_t r = fn(src.data(), rows, cols, ang.data(), dst.data());
      // For 2 x 2 the mean refuses the plane, while the median accepts it and changes nothing.
      if (mean && rows < 3) {
        EXPECT_EQ(r, 2u);
        continue;
      }
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(dst, want) << (mean ? "mean " : "median ") << rows << "x" << cols;
      fn(in_place.data(), rows, cols, ang.data(), in_place.data());
      EXPECT_EQ(in_place, want);
    }
  }
}

TEST(ToolkitOriented, WorkedCases) {
  // 5 x 5 median and 7 x 7 mean change only the centre.
  for (int n : {5, 7}) {
    std::vector<uint8_t> p(n * n), a(n * n, 64), d(n * n, 0);
    for (int k = 0; k < n * n; ++k) p[k] = uint8_t(k * 37);
    auto fn = n == 5 ? img_oriented_median5_u8 : img_oriented_mean9_u8;
    fn(p.data(), n, n, a.data(), d.data());
    for (int k = 0; k < n * n; ++k)
      if (k != n * n / 2) {
        // The destination began as zeros, and k * 37 modulo 256 is nonzero for every k from 1 to
        // 48. A border pixel copied from the source would therefore be noticed everywhere but at
        // index 0.
        EXPECT_EQ(d[k], 0) << n << " at " << k;
      }
  }
  // A one-pixel vertical line of 0 in 200: kept along it, removed across it.
  std::vector<uint8_t> line(7 * 7, 200);
  for (int y = 0; y < 7; ++y) line[y * 7 + 3] = 0;
  // These four angles map to direction 0, whose taps run down the line and read five zeros. Angles
  // 64 and 192 map to direction 4, whose taps read 200, 200, 0, 200, 200 and give 200.
  for (uint8_t angle : {0, 128, 255, 7}) {
    std::vector<uint8_t> a(49, angle), d = line;
    img_oriented_median5_u8(line.data(), 7, 7, a.data(), d.data());
    EXPECT_EQ(d[3 * 7 + 3], 0) << int(angle);
  }
  for (uint8_t angle : {64, 192}) {
    std::vector<uint8_t> a(49, angle), d = line;
    img_oriented_median5_u8(line.data(), 7, 7, a.data(), d.data());
    EXPECT_EQ(d[3 * 7 + 3], 200) << int(angle);
  }
  // Angle 8 is direction 1, 7 direction 0: three zeros on direction 1's
  // slanted taps make its median 0, while the vertical taps see one zero.
  std::vector<uint8_t> slant(7 * 7, 200);
  for (auto [dy, dx] : {std::pair<int, int>{-2, 1}, {0, 0}, {2, -1}})
    slant[(3 + dy) * 7 + 3 + dx] = 0;
  // Values 7, 8, 23 and 24 sit on both sides of the limits of direction 1. At 24 the taps follow
  // direction 2, where the centre is the one zero among five, so the median is 200.
  for (auto [angle, want] : {std::pair<uint8_t, int>{8, 0}, {7, 200}, {23, 0}, {24, 200}}) {
    std::vector<uint8_t> a(49, angle), d = slant;
    img_oriented_median5_u8(slant.data(), 7, 7, a.data(), d.data());
    EXPECT_EQ(d[24], want) << int(angle);
  }
  std::vector<uint8_t> a(49, 8);
  for (auto fn : {img_oriented_median5_u8, img_oriented_mean9_u8}) {
    std::vector<uint8_t> e(49, 5);
    toolkit_heap::ForEachFailure([&] { return fn(slant.data(), 7, 7, a.data(), e.data()); },
                                 [&](uint32_t r) {
                                   EXPECT_EQ(r, 9u);
                                   EXPECT_EQ(e, std::vector<uint8_t>(49, 5));
                                 });
  }
}

}  // namespace

namespace {

// Every plane kernel refuses a null plane, and sizes it cannot take, with 2
// before it writes anything.
TEST(ToolkitKernels, RefuseNullPlanesAndSizesWithTwo) {
  // Each plane has 64 cells, enough for the 8 x 8 calls. The plane of ones serves as weights, mask
  // or angles depending on the kernel; the lambdas that use it capture it by reference, so it has
  // to outlive the table of cases.
  std::vector<uint8_t> s(64, 10), d(64, 3), m(64, 1);
  std::vector<int8_t> s8(64, 1), d8(64, 3);
  using Call = std::function<uint32_t(const uint8_t*, uint8_t*, uint32_t, uint32_t)>;
  struct Case {
    const char* name;
    Call call;
    uint32_t rows, cols;  // a size the kernel refuses
  } cases[] = {
      {"mean u8", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_mean3x3_u8(a, r, c, b); }, 1, 8},
      {"binomial u8", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_binomial3x3_u8(a, r, c, b); }, 8, 1},
      {"weighted u8", [&](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_weighted_mean3x3_u8(a, r, c, m.data(), b); }, 1, 1},
      {"frame u8", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_frame_mean3x3_u8(a, r, c, 1, 0, b); }, 1, 8},
      {"median 3x3 u8", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_median3x3_u8(a, r, c, b); }, 0, 8},
      {"median cross u8", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_median_cross_u8(a, r, c, b); }, 1, 8},
      {"rings", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_refill_border_rings_u8(a, r, c, 1, b); }, 0, 0},
      {"masked u8", [&](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_masked_smooth3x3_u8(a, m.data(), r, c, b); }, 0, 8},
      {"alternate rows", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_smooth_alternate_rows_u8(a, r, c, 3, b); }, 1, 8},
      {"pits", [](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_fill_pits_u8(a, r, c, 5, b); }, 8, 0},
      {"oriented median", [&](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_oriented_median5_u8(a, r, c, m.data(), b); }, 1, 8},
      {"oriented mean", [&](const uint8_t* a, uint8_t* b, uint32_t r, uint32_t c) { return img_oriented_mean9_u8(a, r, c, m.data(), b); }, 8, 2},
  };
  for (const Case& c : cases) {
    // The 8 x 8 size is used for the null checks so that the null pointer is the sole reason for
    // refusal. The ring refill has to return 2 here as well, although it answers 0 for its size
    // case.
    EXPECT_EQ(c.call(nullptr, d.data(), 8, 8), 2u) << c.name;
    EXPECT_EQ(c.call(s.data(), nullptr, 8, 8), 2u) << c.name;
    // The ring refill's only size rule is its guard (nothing written, 0).
    uint32_t want = std::string(c.name) == "rings" ? 0u : 2u;
    EXPECT_EQ(c.call(s.data(), d.data(), c.rows, c.cols), want) << c.name;
    // The destination is not refilled between cases, so a stray write by one kernel fails its own
    // check and those of the cases after it. The first failing name is the one to look at.
    EXPECT_EQ(d, std::vector<uint8_t>(64, 3)) << c.name;
  }
  EXPECT_EQ(img_upsample_binomial3x3_s8(s8.data(), 8, 1, d8.data()), 2u);
  EXPECT_EQ(img_median3x3_s8(nullptr, 8, 8, d8.data()), 2u);
  EXPECT_EQ(d8, std::vector<int8_t>(64, 3));
  // The weighted mean also needs its weight plane.
  EXPECT_EQ(img_weighted_mean3x3_u8(s.data(), 8, 8, nullptr, d.data()), 2u);
  EXPECT_EQ(img_masked_smooth3x3_u8(s.data(), nullptr, 8, 8, d.data()), 2u);
  EXPECT_EQ(d, std::vector<uint8_t>(64, 3));
}

}  // namespace
