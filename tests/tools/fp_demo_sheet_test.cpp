// The fingerprint demo's picture: where each touch and probe lands, its
// enlarged pixels, the frame colour of its outcome and its number, worked
// out by hand from the layout (8-pixel gaps, a 14-row label band, a
// 3-pixel frame, pixels enlarged 3 times, touches in rows of 8).
#include <gtest/gtest.h>

#include <vector>

#include "tools/fp-demo/touch_sheet.h"

namespace {

using fp_demo::Outcome;
using fp_demo::Tile;
using fp_demo::TouchSheet;

// A 4 x 2 tile whose pixel (x, y) is base + 10 * (y * 4 + x).
Tile Gradient(int base, Outcome o) {
  Tile t;
  t.width = 4;
  t.height = 2;
  for (int i = 0; i < 8; ++i) t.gray.push_back(static_cast<uint8_t>(base + 10 * i));
  t.outcome = o;
  return t;
}

struct Picture {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  std::vector<int> At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

TEST(FpDemoSheet, TilesFramesAndLabelsWhereTheLayoutPutsThem) {
  TouchSheet s;
  s.AddTouch(Gradient(20, Outcome::kAccepted));
  s.AddTouch(Gradient(30, Outcome::kRefused));
  s.AddTouch(Gradient(40, Outcome::kAccepted));
  s.AddProbe(Gradient(50, Outcome::kRecognised));
  s.AddProbe(Gradient(60, Outcome::kRejected));
  Picture p;
  ASSERT_TRUE(s.Render(&p.rgb, &p.w, &p.h));
  // Cells 18 x 26 (4 x 3 + 6, 14 + 2 x 3 + 6): three columns, two rows.
  EXPECT_EQ(p.w, 86);
  EXPECT_EQ(p.h, 76);
  int w = 0, h = 0;
  TouchSheet::Size(3, 2, 4, 2, &w, &h);
  EXPECT_EQ(w, 86);
  EXPECT_EQ(h, 76);

  const std::vector<int> background = {40, 40, 44}, ink = {235, 235, 235};
  EXPECT_EQ(p.At(0, 0), background);
  // Touch 2 sits at (34, 8): its frame from row 22, orange.
  EXPECT_EQ(p.At(34, 22), (std::vector<int>{230, 150, 40}));
  EXPECT_EQ(p.At(34 + 17, 22 + 11), (std::vector<int>{230, 150, 40}));
  // Its pixel (1, 0) = 40 covers x 40..42, y 25..27; pixel (3, 1) = 100 at x 46..48, y 28..30.
  for (int y = 25; y < 28; ++y)
    for (int x = 40; x < 43; ++x) EXPECT_EQ(p.At(x, y), (std::vector<int>{40, 40, 40})) << x << "," << y;
  EXPECT_EQ(p.At(48, 30), (std::vector<int>{100, 100, 100}));
  EXPECT_EQ(p.At(37, 25), (std::vector<int>{30, 30, 30}));
  // Touches 1 and 3 blue-grey.
  EXPECT_EQ(p.At(8, 22), (std::vector<int>{90, 120, 170}));
  EXPECT_EQ(p.At(60, 22), (std::vector<int>{90, 120, 170}));
  // The label "2" above it from (34, 10): a full top bar, then only its right column.
  for (int x = 34; x < 40; ++x) EXPECT_EQ(p.At(x, 10), ink) << x;
  EXPECT_EQ(p.At(34, 12), background);
  EXPECT_EQ(p.At(38, 12), ink);
  // The probes on the next row (y 42): P1 green, P2 red, their frames from row 56.
  EXPECT_EQ(p.At(8, 56), (std::vector<int>{40, 190, 80}));
  EXPECT_EQ(p.At(34, 56), (std::vector<int>{210, 50, 50}));
  EXPECT_EQ(p.At(8 + 3, 56 + 3), (std::vector<int>{50, 50, 50}));
  // "P1": P's top row is its left two columns.
  EXPECT_EQ(p.At(8, 44), ink);
  EXPECT_EQ(p.At(12, 44), background);
  // Nothing in the third probe column.
  EXPECT_EQ(p.At(60, 60), background);
}

TEST(FpDemoSheet, TouchesWrapAfterEightAndTheProbesGoBelow) {
  TouchSheet s;
  for (int i = 0; i < 9; ++i) s.AddTouch(Gradient(i, Outcome::kAccepted));
  s.AddProbe(Gradient(0, Outcome::kRejected));
  Picture p;
  ASSERT_TRUE(s.Render(&p.rgb, &p.w, &p.h));
  EXPECT_EQ(p.w, 8 + 8 * 26);
  EXPECT_EQ(p.h, 8 + 3 * 34);
  // Touch 9 starts the second row, the probe the third.
  EXPECT_EQ(p.At(8, 42 + 14), (std::vector<int>{90, 120, 170}));
  EXPECT_EQ(p.At(8 + 3, 42 + 14 + 3), (std::vector<int>{8, 8, 8}));
  EXPECT_EQ(p.At(8, 76 + 14), (std::vector<int>{210, 50, 50}));
}

TEST(FpDemoSheet, NothingOrTilesOfDifferentSizesDrawNothing) {
  TouchSheet empty;
  Picture p;
  EXPECT_FALSE(empty.Render(&p.rgb, &p.w, &p.h));
  TouchSheet mixed;
  mixed.AddTouch(Gradient(0, Outcome::kAccepted));
  Tile odd = Gradient(0, Outcome::kRecognised);
  odd.width = 2;
  odd.height = 4;
  mixed.AddProbe(odd);
  EXPECT_FALSE(mixed.Render(&p.rgb, &p.w, &p.h));
  Tile short_tile = Gradient(0, Outcome::kAccepted);
  short_tile.gray.pop_back();
  TouchSheet truncated;
  truncated.AddTouch(short_tile);
  EXPECT_FALSE(truncated.Render(&p.rgb, &p.w, &p.h));
}

}  // namespace
