// Minutiae of half-resolution ridge maps and their pairing under a fit, on
// maps drawn by hand: where the endings and forks lie and which way they
// point was worked out from the drawing, the pairs from the fit's geometry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tee/fingerprint/matcher/core/ridge_minutiae.h"

namespace {

using mc_minutiae::Extract;
using mc_minutiae::Minutiae;
using mc_minutiae::Minutia;
using mc_minutiae::Pair;
using mc_minutiae::Pairing;

constexpr int kW = 32, kH = 40;  // the half-resolution map of a 64 x 80 frame

struct Map {
  std::vector<uint64_t> ridge = std::vector<uint64_t>(kH, 0);
  std::vector<uint64_t> mask = std::vector<uint64_t>(kH, (1ull << kW) - 1);
  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < kW && y < kH) ridge[y] |= 1ull << x;
  }
  // A ridge two pixels thick along the rows y, y + 1 from column x0 to x1.
  void Row(int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) {
      Set(x, y);
      Set(x, y + 1);
    }
  }
  // A ridge two pixels thick from (x0, y0) to (x1, y1), x0 < x1.
  void Line(int x0, int y0, int x1, int y1) {
    for (int x = x0; x <= x1; ++x) {
      const int y = y0 + ((y1 - y0) * (x - x0) * 2 + (x1 - x0)) / (2 * (x1 - x0));
      Set(x, y);
      Set(x, y + 1);
    }
  }
};

int Gap(int a, int b) {
  const int d = (a - b) & 255;
  return d > 128 ? 256 - d : d;
}

// The map holds exactly one minutia, of this type, within these columns and
// rows, pointing within `tolerance` of `angle`.
void ExpectOne(const Map& m, int type, int x0, int x1, int y0, int y1, int angle, int tolerance) {
  Minutiae out;
  Extract(m.ridge.data(), m.mask.data(), kW, kH, &out);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out.m[0].type, type);
  EXPECT_GE(out.m[0].x, x0);
  EXPECT_LE(out.m[0].x, x1);
  EXPECT_GE(out.m[0].y, y0);
  EXPECT_LE(out.m[0].y, y1);
  EXPECT_LE(Gap(out.m[0].angle, angle), tolerance) << int(out.m[0].angle);
}

TEST(CoreMinutiae, RidgeEndingPointsIntoItsRidge) {
  // Ridges every five rows across the map; the one on rows 20-21 stops at
  // column 15, so the ridge ends there and runs back toward column 0:
  // direction 128 (decreasing columns). Every other end lies on the map's
  // edge, where the foreground cuts the ridges.
  Map m;
  for (int y = 0; y < kH; y += 5) m.Row(y, 0, y == 20 ? 15 : kW - 1);
  ExpectOne(m, 1, 13, 15, 20, 21, 128, 8);

  // The same ending outside the foreground, or too near its edge (within
  // three pixels), is not a minutia: there the mask may cut a ridge.
  for (int edge : {12, 16, 18}) {
    Map cut = m;
    for (int y = 0; y < kH; ++y) cut.mask[y] &= (1ull << edge) - 1;
    Minutiae out;
    Extract(cut.ridge.data(), cut.mask.data(), kW, kH, &out);
    EXPECT_EQ(out.count, 0) << "foreground up to column " << edge;
  }
}

TEST(CoreMinutiae, ForkPointsBetweenItsBranches) {
  // A stem along rows 20-21 from the left edge to column 16, then two
  // branches to the right edge, up to row 5 and down to row 35: one fork
  // near (16, 20); its stem lies toward decreasing columns, so the fork
  // points the other way, between the branches: direction 0.
  Map m;
  m.Row(20, 0, 16);
  m.Line(16, 20, 31, 5);
  m.Line(16, 20, 31, 35);
  ExpectOne(m, 3, 14, 19, 19, 22, 0, 12);
}

TEST(CoreMinutiae, BreaksAndSpursAreNotMinutiae) {
  // A ridge broken by a one-pixel gap gives two endings two pixels apart: map
  // noise, both dropped. A two-pixel spur off a ridge is no ending either.
  Map m;
  for (int y = 0; y < kH; y += 5) m.Row(y, 0, kW - 1);
  for (int y = 20; y <= 21; ++y) m.ridge[y] &= ~(1ull << 16);
  Minutiae out;
  Extract(m.ridge.data(), m.mask.data(), kW, kH, &out);
  EXPECT_EQ(out.count, 0);
  Map spur;
  for (int y = 0; y < kH; y += 5) spur.Row(y, 0, kW - 1);
  spur.Set(16, 22);
  spur.Set(16, 23);
  Extract(spur.ridge.data(), spur.mask.data(), kW, kH, &out);
  EXPECT_EQ(out.count, 0);
}

Minutiae Of(std::initializer_list<Minutia> list) {
  Minutiae m;
  m.count = 0;
  for (const Minutia& x : list) m.m[m.count++] = x;
  return m;
}

TEST(CoreMinutiae, PairsUnderAShift) {
  // Unturned probe shifted by (2, -1) half pixels onto the view: probe point
  // (10, 10) lands on (12, 9). The probe's foreground is rows 0 to 33, the
  // view's columns 0 to 23; a point counts where it lies two pixels inside
  // the other's foreground.
  std::vector<uint64_t> top(kH, 0), left(kH, (1ull << 24) - 1);
  for (int y = 0; y <= 33; ++y) top[y] = (1ull << kW) - 1;
  const mc_minutiae::Fit fit = {64, 80, 4096, 0, 0, 2, -1};
  const Minutiae probe = Of({{10, 10, 0, 1},     // lands on (12, 9): the view's point there pairs with it
                             {10, 20, 64, 1},    // lands on (12, 19): the view's point there points elsewhere
                             {14, 30, 128, 3},   // lands on (16, 29): the view's nearest is 3 pixels away
                             {24, 15, 0, 1}});   // lands on (26, 14), outside the view's foreground
  const Minutiae view = Of({{12, 9, 20, 3},      // 28 degrees off the probe's: pairs, whatever the type
                            {12, 19, 100, 1},    // 51 degrees off
                            {16, 26, 128, 3},    // 3 half pixels off
                            {20, 36, 0, 1}});    // back on the probe at (18, 37), outside its foreground
  const Pairing p = Pair(probe, top.data(), view, left.data(), kW, kH, fit);
  EXPECT_EQ(p.probe, 3);
  EXPECT_EQ(p.view, 3);
  EXPECT_EQ(p.paired, 1);
}

TEST(CoreMinutiae, PairsUnderATurn) {
  // The probe turned by 30 degrees (cos 3547, sin 2048 over 4096) about the
  // centre of its 64 x 80 frame, (31.5, 39.5): probe point (20, 19) is at
  // (40.5, 38.5) full resolution, (9, -1) from the centre, which turns to
  // (8.29, 3.63), so (39.79, 43.13), and half resolution (19.65, 21.32).
  // Its direction 0 turns to 30 degrees, 21 steps. Turned the other way the
  // point would land on (19.15, 16.82).
  const std::vector<uint64_t> all(kH, (1ull << kW) - 1);
  const Minutiae probe = Of({{20, 19, 0, 1}});
  const mc_minutiae::Fit fit = {64, 80, 3547, 2048, 21, 0, 0};
  struct Case {
    Minutia view;
    int paired;
  } cases[] = {
      {{20, 21, 21, 1}, 1},   // where and as the turn puts it
      {{21, 23, 21, 1}, 1},   // 2.2 half pixels off
      {{22, 23, 21, 1}, 0},   // 2.9 half pixels off
      {{19, 17, 21, 1}, 0},   // where the opposite turn would put it
      {{20, 21, 149, 1}, 0},  // pointing the other way
      {{20, 21, 0, 3}, 1},    // the probe's unturned direction: 30 degrees off, within reach
  };
  for (const Case& c : cases) {
    const Pairing p = Pair(probe, all.data(), Of({c.view}), all.data(), kW, kH, fit);
    EXPECT_EQ(p.probe, 1);
    EXPECT_EQ(p.view, 1);
    EXPECT_EQ(p.paired, c.paired) << c.view.x << "," << c.view.y << " angle " << int(c.view.angle);
  }
}

}  // namespace
