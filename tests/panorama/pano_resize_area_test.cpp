// Area resize: its tables, both paths against direct references, the exact
// 2:1 shortcut against the general accumulation, and its arena needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "panorama/pano_resize_area.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;
constexpr pxUInt8 kGuard = 0xA5;

// Area-weighted mean of the source over destination cell (y, x), in double.
double AreaMean(const std::vector<pxUInt8>& s, int sr, int sc, int dr, int dc, int y, int x) {
  const double sy = static_cast<double>(sr) / dr, sx = static_cast<double>(sc) / dc;
  double acc = 0;
  for (int r = static_cast<int>(y * sy); r < sr && r < (y + 1) * sy; ++r) {
    const double wy = std::min<double>(r + 1, (y + 1) * sy) - std::max<double>(r, y * sy);
    for (int c = static_cast<int>(x * sx); c < sc && c < (x + 1) * sx; ++c) {
      const double wx = std::min<double>(c + 1, (x + 1) * sx) - std::max<double>(c, x * sx);
      acc += wy * wx * s[r * sc + c];
    }
  }
  return acc / (sy * sx);
}

TEST(PanoResizeArea, DecimationTables) {
  struct Entry {
    int si, di;
    float alpha;
  };
  struct Case {
    int ssize, dsize;
    std::vector<Entry> expect;
  };
  const Case cases[] = {
      {5, 2, {{0, 0, 0.4f}, {1, 0, 0.4f}, {2, 0, 0.2f}, {2, 1, 0.2f}, {3, 1, 0.4f}, {4, 1, 0.4f}}},
      {3, 2, {{0, 0, 2 / 3.f}, {1, 0, 1 / 3.f}, {1, 1, 1 / 3.f}, {2, 1, 2 / 3.f}}},
      {3, 3, {{0, 0, 1.f}, {1, 1, 1.f}, {2, 2, 1.f}}},
  };
  for (const Case& c : cases) {
    std::vector<ZDecimateAlpha> tab(2 * c.ssize);
    const int n = kwComputeResizeAreaTab(c.ssize, c.dsize, 1, 1.0 / (double(c.dsize) / c.ssize), tab.data());
    ASSERT_EQ(n, static_cast<int>(c.expect.size())) << c.ssize << "->" << c.dsize;
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(tab[k].si, c.expect[k].si);
      EXPECT_EQ(tab[k].di, c.expect[k].di);
      EXPECT_NEAR(tab[k].alpha, c.expect[k].alpha, 1e-6f);
    }
  }
  EXPECT_EQ(kwSaturate_cast(2.5), 2);
  EXPECT_EQ(kwSaturate_cast(3.5), 4);
  EXPECT_EQ(kwSaturate_cast(255.6), 255);
}

TEST(PanoResizeArea, SmallExamples) {
  Arena a(1 << 16);
  // Equal sizes copy; a 2:1 mean of 1.5 and one of 2.5 both give 2.
  const auto img = pano_test::RandomBytes(35, 2);
  std::vector<pxUInt8> out(35);
  kwResizeInterArea(img.data(), 5, 7, out.data(), 5, 7, a.info());
  EXPECT_EQ(out, img);
  const pxUInt8 halves[8] = {1, 2, 2, 3, 1, 2, 2, 3};  // 2x4: means 1.5 and 2.5
  pxUInt8 h[2] = {0, 0}, hc[2] = {0, 0};
  kwResizeInterArea(halves, 2, 4, h, 1, 2, a.info());
  kwResizeInterArea_c(halves, 2, 4, hc, 1, 2, a.info());
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(h[1], 2);
  EXPECT_EQ(hc[0], 2);
  EXPECT_EQ(hc[1], 2);
  // Enlarging [a, b] to three pixels: a, (a + b + 1) >> 1, b.
  const pxUInt8 ab[2] = {10, 21};
  pxUInt8 e[3];
  kwResizeInterArea(ab, 1, 2, e, 1, 3, a.info());
  EXPECT_EQ(e[0], 10);
  EXPECT_EQ(e[1], 16);
  EXPECT_EQ(e[2], 21);
  // Integer enlargement replicates.
  const pxUInt8 sq[4] = {5, 9, 200, 7};
  std::vector<pxUInt8> big(36);
  kwResizeInterArea(sq, 2, 2, big.data(), 6, 6, a.info());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(big[y * 6 + x], sq[(y / 3) * 2 + x / 3]) << y << "," << x;
}

TEST(PanoResizeArea, ShrinkingFollowsTheAreaMeanAndHalvingIsExact) {
  fixtures::Rng rng(5);
  Arena a(1 << 20);
  for (int trial = 0; trial < 40; ++trial) {
    const bool halve = trial % 2 == 0;
    const int dr = rng.Int(1, 20), dc = rng.Int(1, 40);
    const int sr = halve ? 2 * dr : rng.Int(dr, 3 * dr + 2), sc = halve ? 2 * dc : rng.Int(dc, 3 * dc + 2);
    const auto src = pano_test::RandomBytes(static_cast<size_t>(sr) * sc, trial);
    std::vector<pxUInt8> v(static_cast<size_t>(dr) * dc + 16, kGuard), c = v;
    kwResizeInterArea(src.data(), sr, sc, v.data(), dr, dc, a.info());
    kwResizeInterArea_c(src.data(), sr, sc, c.data(), dr, dc, a.info());
    ASSERT_EQ(v, c) << sr << "x" << sc << " -> " << dr << "x" << dc;
    for (int y = 0; y < dr; ++y)
      for (int x = 0; x < dc; ++x) {
        const double m = AreaMean(src, sr, sc, dr, dc, y, x);
        if (halve) {
          ASSERT_EQ(v[y * dc + x], static_cast<int>(std::nearbyint(m)));  // halves to even
        } else {
          ASSERT_NEAR(v[y * dc + x], m, 1.0) << sr << "x" << sc << " -> " << dr << "x" << dc;
        }
      }
    for (size_t i = static_cast<size_t>(dr) * dc; i < v.size(); ++i) ASSERT_EQ(v[i], kGuard);
  }
}

TEST(PanoResizeArea, UniformStaysUniformOnBothPaths) {
  struct Case {
    int sr, sc, dr, dc;
  };
  // Shrink, enlarge, and one axis each way (two-tap path on both axes).
  const Case cases[] = {{9, 13, 4, 5}, {3, 4, 10, 11}, {12, 3, 5, 8}, {2, 30, 7, 9}, {1, 50, 1, 7}};
  Arena a(1 << 16);
  for (const Case& k : cases)
    for (int value : {0, 77, 255}) {
      std::vector<pxUInt8> s(k.sr * k.sc, static_cast<pxUInt8>(value)), d(k.dr * k.dc, 1);
      kwResizeInterArea(s.data(), k.sr, k.sc, d.data(), k.dr, k.dc, a.info());
      EXPECT_EQ(d, std::vector<pxUInt8>(d.size(), static_cast<pxUInt8>(value))) << k.sr << "x" << k.sc;
    }
}

// Smallest arena length with which the resize writes its destination; one
// byte less must leave the destination untouched.
size_t NeededArena(const std::vector<pxUInt8>& src, int sr, int sc, int dr, int dc) {
  std::vector<pxUInt8> d(static_cast<size_t>(dr) * dc);
  auto writes = [&](size_t len) {
    Arena a(len);
    std::fill(d.begin(), d.end(), kGuard);
    kwResizeInterArea(src.data(), sr, sc, d.data(), dr, dc, a.info());
    return std::any_of(d.begin(), d.end(), [](pxUInt8 b) { return b != kGuard; });
  };
  size_t lo = 0, hi = 1 << 20;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (writes(mid)) hi = mid;
    else lo = mid + 1;
  }
  EXPECT_FALSE(writes(lo - 1));
  return lo;
}

TEST(PanoResizeArea, ArenaNeedsAndShortArenas) {
  // Source values avoid the guard so that any write shows.
  std::vector<pxUInt8> src(300 * 300, 3);
  struct Case {
    int sr, sc, dr, dc;
  };
  // One-row and one-column sources need both tables in a block sized by the
  // sum of the sides (not the product).
  const Case cases[] = {{1, 300, 1, 21}, {300, 1, 21, 1}, {252, 252, 21, 21}, {40, 30, 20, 15}, {11, 11, 21, 21}};
  for (const Case& k : cases) {
    const size_t need = NeededArena(src, k.sr, k.sc, k.dr, k.dc);
    if (k.dr <= k.sr && k.dc <= k.sc) {
      EXPECT_LE(need, 24u * (k.sr + k.sc) + 4u * (k.dr + 1) + 8u * k.dc + 3 * 64) << k.sr << "x" << k.sc;
    }
  }
  std::vector<pxUInt8> d(4, kGuard);
  Arena a(1 << 16);
  kwResizeInterArea(src.data(), 0, 5, d.data(), 2, 2, a.info());
  kwResizeInterArea(src.data(), 5, 5, d.data(), 2, -2, a.info());
  EXPECT_EQ(d, std::vector<pxUInt8>(4, kGuard));
}

TEST(PanoResizeArea, DescriptorWindowsFitAWorkerSlice) {
  // Every square window of 11 .. 252 pixels to 21 x 21 in the 126,400 bytes
  // a descriptor worker's slice leaves.
  const auto src = pano_test::TexturedImage(252, 252, 9, 5);
  Arena a(126400);
  std::vector<pxUInt8> win;
  for (int w = 11; w <= 252; ++w) {
    win.resize(static_cast<size_t>(w) * w);
    for (int y = 0; y < w; ++y)
      std::copy(src.begin() + y * 252, src.begin() + y * 252 + w, win.begin() + y * w);
    std::vector<pxUInt8> d(21 * 21 + 8, kGuard);
    kwResizeInterArea(win.data(), w, w, d.data(), 21, 21, a.info());
    for (int i = 0; i < 21 * 21; ++i) {
      if (w >= 21) {
        ASSERT_NEAR(d[i], AreaMean(win, w, w, 21, 21, i / 21, i % 21), 1.0) << w;
      }
    }
    for (int i = 21 * 21; i < 21 * 21 + 8; ++i) ASSERT_EQ(d[i], kGuard);
    ASSERT_FALSE(std::all_of(d.begin(), d.begin() + 21 * 21, [](pxUInt8 b) { return b == kGuard; })) << w;
  }
}

}  // namespace
