// The ridge agreement that follows the skin's stretch, on hand-drawn maps
// of a 64 x 80 frame (32 x 40 half pixels, regions of 8 x 8: 4 x 5 of them)
// whose warp is known: the moves, the net agreement and the overlap below
// were counted by hand from the drawings.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tee/fingerprint/matcher/core/ridge_warp.h"

namespace {

using mc_warp::Align;
using mc_warp::Map;
using mc_warp::Result;

constexpr int kW = 32, kH = 40;

struct Bits {
  std::vector<uint64_t> ridge = std::vector<uint64_t>(kH, 0);
  std::vector<uint64_t> mask = std::vector<uint64_t>(kH, (1ull << kW) - 1);
  Map map() const { return {ridge.data(), mask.data()}; }
};

// A map whose pixel (x, y) is ridge where f(x, y) is.
template <typename F>
Bits Draw(F f) {
  Bits b;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (f(x, y)) b.ridge[y] |= 1ull << x;
    }
  }
  return b;
}

// A checker of 2 x 2 half pixels.
bool Checker(int x, int y) { return ((x / 2 + y / 2) & 1) != 0; }

// The right half of the view moved one half pixel right: the probe's regions
// there must move +2 full pixels. Left regions (10 of 64 pixels) agree at
// the rigid fit; right ones agree in half their pixels (net 0) there, and
// moved their 8 + 7 columns (the last probe column then falls off the view)
// all agree: net 5 x (64 + 56) = 600. The five region pairs across the
// middle differ by 2 full pixels: 10 steps of 4 cost 40.
TEST(CoreWarp, HalfPixelStepOfTheRightHalfIsFollowed) {
  const Bits probe = Draw(Checker);
  const Bits view = Draw([](int x, int y) { return Checker(x >= 16 ? x - 1 : x, y); });
  const Map phases[4] = {probe.map(), {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};
  int8_t moves[mc_warp::kMaxRegions][2];
  const Result r = Align(phases, view.map(), kW, kH, 0, 0, 4, moves);
  EXPECT_EQ(r.net, 640 + 600 - 40);
  EXPECT_EQ(r.overlap, 640 + 600);
  EXPECT_EQ(r.moved, 10);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(moves[k][0], k % 4 >= 2 ? 2 : 0) << "region " << k;
    EXPECT_EQ(moves[k][1], 0) << "region " << k;
  }
  // A step of 100 a pixel: moving the right half costs 1000, more than its
  // 600 gain, and a lone region's move (at least 2 x 2 x 100) more than its
  // 64; so the rigid fit stays: net 640 over 1280.
  const Result rigid = Align(phases, view.map(), kW, kH, 0, 0, 100, moves);
  EXPECT_EQ(rigid.net, 640);
  EXPECT_EQ(rigid.overlap, 1280);
  EXPECT_EQ(rigid.moved, 0);
}

// A full-resolution checker of 3 x 3 pixels, F(X, Y), drawn at half
// resolution from the even pixels (phase 0) and one further on (phase 1 to
// 3). The view shows every half pixel one full pixel further right, F(2x +
// 1, 2y): at the rigid fit the probe's phase 0 differs from it in the
// columns where 2x and 2x + 1 straddle a multiple of 3 (x = 1, 4, 7, ...:
// one in three), net 1280 / 3 rounded by columns; moved one full pixel back
// (phase 1 at the same half pixel) every pixel agrees, and every region
// moves alike, so nothing is paid.
TEST(CoreWarp, FullPixelMoveUsesTheProbesPhase) {
  const auto f = [](int X, int Y) { return ((X / 3 + Y / 3) & 1) != 0; };
  Bits ph[4];
  for (int o = 0; o < 4; ++o) ph[o] = Draw([&](int x, int y) { return f(2 * x + (o & 1), 2 * y + (o >> 1)); });
  const Bits view = Draw([&](int x, int y) { return f(2 * x + 1, 2 * y); });
  const Map phases[4] = {ph[0].map(), ph[1].map(), ph[2].map(), ph[3].map()};
  int8_t moves[mc_warp::kMaxRegions][2];
  const Result r = Align(phases, view.map(), kW, kH, 0, 0, 4, moves);
  EXPECT_EQ(r.net, 1280);
  EXPECT_EQ(r.overlap, 1280);
  EXPECT_EQ(r.moved, 20);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(moves[k][0], -1) << "region " << k;
    EXPECT_EQ(moves[k][1], 0) << "region " << k;
  }
}

// Regions outside the overlap take no part: a view whose foreground is only
// the top row of regions compares 4 x 64 pixels, all agreeing.
TEST(CoreWarp, OnlyTheOverlapCounts) {
  const Bits probe = Draw(Checker);
  Bits view = Draw(Checker);
  for (int y = 8; y < kH; ++y) view.mask[y] = 0;
  const Map phases[4] = {probe.map(), {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};
  const Result r = Align(phases, view.map(), kW, kH, 0, 0, 4);
  EXPECT_EQ(r.net, 256);
  EXPECT_EQ(r.overlap, 256);
  EXPECT_EQ(r.moved, 0);
}

}  // namespace
