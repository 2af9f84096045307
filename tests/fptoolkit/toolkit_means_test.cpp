// The 3 x 3 neighbourhood means: every member against a plain reference on
// random sizes and contents, in place against out of place, scratch failures,
// and the worked cases.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include "tee/fingerprint/matcher/toolkit/img_means.h"
#include "tests/fptoolkit/plane_reference.h"
#include "tests/fptoolkit/toolkit_heap.h"

namespace {

using plane_ref::Random;
using plane_ref::Window;

template <typename T>
using Kernel = std::function<uint32_t(const T*, uint32_t, uint32_t, T*)>;
template <typename T>
using Reference = std::function<T(const std::vector<T>&, uint32_t, uint32_t, int, int)>;

// Box mean or binomial smoothing of one pixel.
template <typename T>
T RefSmooth(const std::vector<T>& p, uint32_t rows, uint32_t cols, int y, int x, bool binomial) {
  int64_t s = 0, n = 0;
  for (auto& c : Window(p, rows, cols, y, x)) {
    int w = binomial ? c.weight : 1;
    s += int64_t(w) * c.value;
    n += w;
  }
  return static_cast<T>(s / n);
}

// Runs kernel and reference over random planes of every size up to 9 x 9
// and a few larger ones, separate and in place, and checks 9 on every
// scratch failure with dst untouched.
template <typename T>
void CheckKernel(const char* name, Kernel<T> kernel, Reference<T> ref, uint32_t min_size = 2) {
  std::mt19937 rng(12345);
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (uint32_t r = 1; r <= 9; ++r)
    for (uint32_t c = 1; c <= 9; ++c) sizes.push_back({r, c});
  sizes.push_back({31, 17});
  sizes.push_back({2, 64});
  for (auto [rows, cols] : sizes) {
    std::vector<T> src = Random<T>(rows, cols, rng);
    std::vector<T> dst(src.size(), T(0x5A));
    uint32_t r = kernel(src.data(), rows, cols, dst.data());
    if (rows < min_size || cols < min_size) {
      EXPECT_EQ(r, 2u) << name << " " << rows << "x" << cols;
      continue;
    }
    ASSERT_EQ(r, 0u) << name;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x)
        ASSERT_EQ(int64_t(dst[y * cols + x]), int64_t(ref(src, rows, cols, y, x)))
            << name << " " << rows << "x" << cols << " at " << y << "," << x;
    std::vector<T> in_place = src;
    ASSERT_EQ(kernel(in_place.data(), rows, cols, in_place.data()), 0u);
    EXPECT_EQ(in_place, dst) << name << " in place " << rows << "x" << cols;
  }
  std::vector<T> src = Random<T>(5, 6, rng), dst(30, T(3));
  int failures = toolkit_heap::ForEachFailure(
      [&] { return kernel(src.data(), 5, 6, dst.data()); },
      [&](uint32_t r) {
        EXPECT_EQ(r, 9u) << name;
        EXPECT_EQ(dst, std::vector<T>(30, T(3))) << name;
      });
  EXPECT_EQ(failures, 2) << name;
  EXPECT_EQ(kernel(nullptr, 5, 6, dst.data()), 2u) << name;
}

template <typename T>
void CheckSmooth(const char* name, uint32_t (*fn)(const T*, uint32_t, uint32_t, T*),
                 bool binomial) {
  CheckKernel<T>(name, fn,
                 [binomial](const std::vector<T>& p, uint32_t r, uint32_t c, int y, int x) {
                   return RefSmooth(p, r, c, y, x, binomial);
                 });
}

TEST(ToolkitMeans, BoxAndBinomialMatchTheReference) {
  CheckSmooth<uint8_t>("mean u8", img_mean3x3_u8, false);
  CheckSmooth<uint16_t>("mean u16", img_mean3x3_u16, false);
  CheckSmooth<int8_t>("mean s8", img_mean3x3_s8, false);
  CheckSmooth<int16_t>("mean s16", img_mean3x3_s16, false);
  CheckSmooth<uint8_t>("binomial u8", img_binomial3x3_u8, true);
  CheckSmooth<uint16_t>("binomial u16", img_binomial3x3_u16, true);
  CheckSmooth<int8_t>("binomial s8", img_binomial3x3_s8, true);
  CheckSmooth<int16_t>("binomial s16", img_binomial3x3_s16, true);
}

// The 32-bit members within their callers' limits: values below 2^27.
TEST(ToolkitMeans, ThirtyTwoBitMembersWithinTheirLimits) {
  for (bool binomial : {false, true}) {
    auto fn = binomial ? img_binomial3x3_s32 : img_mean3x3_s32;
    CheckKernel<int32_t>(
        binomial ? "binomial s32 (limited)" : "mean s32 (limited)",
        [fn](const int32_t* s, uint32_t r, uint32_t c, int32_t* d) {
          if (s == nullptr) return fn(s, r, c, d);
          std::vector<int32_t> small(s, s + size_t(r) * c);
          for (int32_t& v : small) v /= 32;
          uint32_t res = fn(small.data(), r, c, d);
          return res;
        },
        [binomial](const std::vector<int32_t>& p, uint32_t r, uint32_t c, int y, int x) {
          std::vector<int32_t> small = p;
          for (int32_t& v : small) v /= 32;
          return RefSmooth(small, r, c, y, x, binomial);
        });
  }
}

TEST(ToolkitMeans, UpsampleDividesByTheSampleWeights) {
  // The divisor of each position is the weight of the cells at even rows and
  // even columns inside its window: the samples of a zero-inserted plane.
  CheckKernel<int8_t>(
      "upsample s8", img_upsample_binomial3x3_s8,
      [](const std::vector<int8_t>& p, uint32_t rows, uint32_t cols, int y, int x) {
        int32_t s = 0, d = 0;
        for (auto& c : Window(p, rows, cols, y, x)) {
          s += c.weight * c.value;
          if ((y + c.dy) % 2 == 0 && (x + c.dx) % 2 == 0) d += c.weight;
        }
        return static_cast<int8_t>(static_cast<uint8_t>(s / d));
      });
  // 4 x 4: the last pixel is the undivided sum, stored modulo 256; 5 x 5: / 4.
  std::vector<int8_t> p(16, 20), d(16);
  img_upsample_binomial3x3_s8(p.data(), 4, 4, d.data());
  EXPECT_EQ(d[15], int8_t(uint8_t(9 * 20)));
  std::vector<int8_t> q(25, 20), e(25);
  img_upsample_binomial3x3_s8(q.data(), 5, 5, e.data());
  EXPECT_EQ(e[24], 9 * 20 / 4);
  // A zero-inserted plane of one constant comes back as that constant.
  std::vector<int8_t> z(6 * 7, 0), out(42);
  for (int y = 0; y < 6; y += 2)
    for (int x = 0; x < 7; x += 2) z[y * 7 + x] = 40;
  img_upsample_binomial3x3_s8(z.data(), 6, 7, out.data());
  for (int8_t v : out) EXPECT_EQ(v, 40);
}

// Weighted mean reference: first and last rows the box mean; between them
// each column's weighted sum reduced to the member's width.
template <typename T>
void CheckWeighted(const char* name,
                   uint32_t (*fn)(const T*, uint32_t, uint32_t, const uint8_t*, T*),
                   std::function<int64_t(int64_t)> reduce, bool zero_one_weights) {
  std::vector<uint8_t> weights;
  CheckKernel<T>(
      name,
      [&](const T* s, uint32_t r, uint32_t c, T* d) {
        std::mt19937 wrng(r * 100 + c);  // the same weights in place
        weights = Random<uint8_t>(r, c, wrng);
        if (zero_one_weights)
          for (uint8_t& w : weights) w &= 1;
        return fn(s, r, c, weights.data(), d);
      },
      [&](const std::vector<T>& p, uint32_t rows, uint32_t cols, int y, int x) -> T {
        if (y == 0 || y == int(rows) - 1) return RefSmooth(p, rows, cols, y, x, false);
        int64_t s = 0, w = 0;
        for (int dx = -1; dx <= 1; ++dx) {
          int c = x + dx;
          if (c < 0 || c >= int(cols)) continue;
          int64_t sc = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            int64_t wt = weights[size_t(y + dy) * cols + c];
            sc += wt * int64_t(p[size_t(y + dy) * cols + c]);
            w += wt;
          }
          s += reduce(sc);
        }
        return w == 0 ? T(0) : static_cast<T>(s / w);
      });
}

TEST(ToolkitMeans, WeightedMatchesTheReference) {
  auto exact = [](int64_t v) { return v; };
  CheckWeighted<uint8_t>("weighted u8", img_weighted_mean3x3_u8,
                         [](int64_t v) { return v & 0xFFFF; }, false);
  CheckWeighted<int8_t>("weighted s8", img_weighted_mean3x3_s8,
                        [](int64_t v) { return int64_t(int16_t(uint16_t(v & 0xFFFF))); }, false);
  CheckWeighted<uint8_t>("weighted u8 0/1", img_weighted_mean3x3_u8, exact, true);
  CheckWeighted<uint16_t>("weighted u16", img_weighted_mean3x3_u16, exact, false);
  CheckWeighted<int16_t>("weighted s16", img_weighted_mean3x3_s16, exact, false);
}

TEST(ToolkitMeans, WeightedThirtyTwoBitMembers) {
  // Middle rows exact in 64 bits at any value; the first and last rows sum
  // in 32 bits, so the values they read stay small.
  std::mt19937 rng(99);
  for (uint32_t rows : {3u, 6u}) {
    std::vector<uint32_t> u = Random<uint32_t>(rows, 5, rng);
    std::vector<int32_t> s = Random<int32_t>(rows, 5, rng);
    for (uint32_t x = 0; x < 10; ++x) {  // rows 0 and 1, and the last two
      u[x] >>= 3;
      u[(rows - 2) * 5 + x] >>= 3;
      s[x] /= 8;
      s[(rows - 2) * 5 + x] /= 8;
    }
    std::vector<uint8_t> w = Random<uint8_t>(rows, 5, rng);
    std::vector<uint32_t> du(u.size());
    std::vector<int32_t> ds(s.size());
    ASSERT_EQ(img_weighted_mean3x3_u32(u.data(), rows, 5, w.data(), du.data()), 0u);
    ASSERT_EQ(img_weighted_mean3x3_s32(s.data(), rows, 5, w.data(), ds.data()), 0u);
    for (uint32_t y = 0; y < rows; ++y)
      for (int x = 0; x < 5; ++x) {
        bool edge = y == 0 || y == rows - 1;
        int64_t su = 0, ss = 0, wt = 0, n = 0;
        for (int dy = edge ? (y == 0 ? 0 : -1) : -1; dy <= (edge ? (y == 0 ? 1 : 0) : 1); ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int c = x + dx;
            if (c < 0 || c >= 5) continue;
            size_t k = size_t(y + dy) * 5 + c;
            int64_t ww = edge ? 1 : w[k];
            su += ww * int64_t(u[k]);
            ss += ww * int64_t(s[k]);
            wt += ww;
            ++n;
          }
        (void)n;
        EXPECT_EQ(du[y * 5 + x], wt ? uint32_t(uint64_t(su) / uint64_t(wt)) : 0u);
        EXPECT_EQ(ds[y * 5 + x], wt ? int32_t(ss / wt) : 0);
      }
  }
}

TEST(ToolkitMeans, WorkedCases) {
  // u8 weighted mean of 255 with weights 255: each column sum 195075 kept to
  // 16 bits is 64003; 3 x 64003 / 2295 = 83.
  std::vector<uint8_t> p(9, 255), w(9, 255), d(9);
  ASSERT_EQ(img_weighted_mean3x3_u8(p.data(), 3, 3, w.data(), d.data()), 0u);
  EXPECT_EQ(d, (std::vector<uint8_t>{255, 255, 255, 83, 83, 83, 255, 255, 255}));
  // All-zero weights: middle rows 0, first and last the box mean.
  std::vector<uint8_t> q = {10, 20, 30, 40, 50, 60, 70, 80, 90}, zw(9, 0);
  img_weighted_mean3x3_u8(q.data(), 3, 3, zw.data(), d.data());
  EXPECT_EQ(d, (std::vector<uint8_t>{30, 35, 40, 0, 0, 0, 60, 65, 70}));
  // s8: six values summing to -7 at an edge give -1.
  std::vector<int8_t> s = {-1, -2, 0, -4, 0, 0, 0, 0, 0};
  std::vector<int8_t> e(9);
  img_mean3x3_s8(s.data(), 3, 3, e.data());
  EXPECT_EQ(e[1], -1);  // row 0 column 1: -1 - 2 + 0 - 4 + 0 + 0 = -7, / 6
  // 2 x 2: box mean of all four; binomial (4 own + 2 + 2 + 1) / 9.
  std::vector<uint8_t> t = {0, 9, 18, 27}, u(4);
  img_mean3x3_u8(t.data(), 2, 2, u.data());
  EXPECT_EQ(u, (std::vector<uint8_t>(4, 13)));
  img_binomial3x3_u8(t.data(), 2, 2, u.data());
  EXPECT_EQ(u, (std::vector<uint8_t>{(0 + 18 + 36 + 27) / 9, (36 + 0 + 54 + 18) / 9,
                                     (72 + 0 + 54 + 9) / 9, (108 + 18 + 36 + 0) / 9}));
}

TEST(ToolkitMeans, FrameMeanWritesOnlyTheFrame) {
  std::mt19937 rng(5);
  for (auto [rows, cols, frame] : {std::tuple<uint32_t, uint32_t, uint32_t>{3, 3, 1},
                                   {7, 9, 2},
                                   {4, 4, 2},
                                   {5, 3, 3},
                                   {2, 6, 1}}) {
    std::vector<uint8_t> src = Random<uint8_t>(rows, cols, rng);
    uint8_t fill = 201;
    std::vector<uint8_t> dst(src.size(), 7), in_place = src;
    ASSERT_EQ(img_frame_mean3x3_u8(src.data(), rows, cols, frame, fill, dst.data()), 0u);
    ASSERT_EQ(img_frame_mean3x3_u8(in_place.data(), rows, cols, frame, fill, in_place.data()),
              0u);
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x) {
        bool in_frame = y < frame || y + frame >= rows || x < frame || x + frame >= cols;
        size_t k = y * cols + x;
        if (!in_frame) {
          EXPECT_EQ(dst[k], 7);
          EXPECT_EQ(in_place[k], src[k]);
          continue;
        }
        uint32_t s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int r = int(y) + dy, c = int(x) + dx;
            bool inside = r >= 0 && c >= 0 && r < int(rows) && c < int(cols);
            s += inside ? src[size_t(r) * cols + c] : fill;
          }
        EXPECT_EQ(dst[k], s / 9) << rows << "x" << cols << " frame " << frame;
        EXPECT_EQ(in_place[k], s / 9);
      }
  }
  std::vector<uint8_t> c(9, 90), d(9, 1);
  EXPECT_EQ(img_frame_mean3x3_u8(c.data(), 3, 3, 1, 90, d.data()), 0u);
  EXPECT_EQ(d, (std::vector<uint8_t>{90, 90, 90, 90, 1, 90, 90, 90, 90}));
  // Frame 0: nothing allocated or written.
  uint64_t before = toolkit_heap::Allocations();
  EXPECT_EQ(img_frame_mean3x3_u8(c.data(), 3, 3, 0, 0, d.data()), 0u);
  EXPECT_EQ(toolkit_heap::Allocations(), before);
  // The middle rows would need columns the frame does not leave.
  EXPECT_EQ(img_frame_mean3x3_u8(c.data(), 9, 3, 2, 0, d.data()), 2u);
}

}  // namespace
