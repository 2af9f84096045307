// The per-frame alignment driver on sweeps cut from a textured scene, with
// the gyroscope fallback and every decision of the direction rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "panorama/pano_blend.h"
#include "panorama/pano_gyro.h"
#include "fixtures/sweep.h"
#include "tests/panorama/pano_blend_util.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using fixtures::Offset;
using pano_test::BlendEngine;

constexpr int kW = 320, kH = 240;

// The shared scene with enough contrast for the FAST threshold at this size.
fixtures::Scene Textured(uint64_t seed) {
  fixtures::SceneOptions o;
  o.contrast = 2.5;
  return fixtures::Scene(seed, o);
}

std::vector<pxUInt8> Flat(int w, int h, pxUInt8 y = 120) {
  std::vector<pxUInt8> f(size_t(w) * h * 3 / 2, 128);
  std::memset(f.data(), y, size_t(w) * h);
  return f;
}

TEST(PanoBlend, WarpHandleSettings) {
  struct Case {
    int w, h;
    float down_zoom;
    int delta;
  };
  for (const Case& c : {Case{1920, 1080, 2.0f, 10}, Case{1440, 720, 1.0f, 7}, Case{320, 240, 1.0f, 2}}) {
    PXCYParam cy;
    init_cylindrical_param(&cy, pxSize{c.w, c.h}, 2, 0.7853982f);
    std::vector<pxUInt8> mem(size_t(c.w) * c.h * 4 + (1 << 20));
    ZMemInfo buf{mem.data(), static_cast<pxUInt32>(mem.size()), 0};
    pxVoid* h = nullptr;
    ASSERT_TRUE(init_warp_handle(&h, &cy, pxSize{c.w, c.h}, 2, &buf));
    const PXWarpInfo* wi = static_cast<const PXWarpInfo*>(h);
    EXPECT_EQ(wi->down_zoom, c.down_zoom) << c.w;
    EXPECT_EQ(wi->pixel_delta_frame, c.delta) << c.w;
    EXPECT_EQ(wi->key_paras.scaleFactor, 1.2000000476837158);
    EXPECT_EQ(wi->key_paras.nfeatures, 500);
    EXPECT_EQ(wi->fullAffine, 0);
    EXPECT_NE(wi->cy_table, nullptr);
    // Direction 4, or an arena without room for the last block: nothing.
    pxVoid* none = &buf;
    EXPECT_FALSE(init_warp_handle(&none, &cy, pxSize{c.w, c.h}, 4, &buf));
    EXPECT_EQ(none, nullptr);
    ZMemInfo small{mem.data(), buf.nCurPos - 1, 0};
    none = &buf;
    EXPECT_FALSE(init_warp_handle(&none, &cy, pxSize{c.w, c.h}, 2, &small));
    EXPECT_EQ(none, nullptr);
  }
}

// Truth: the canvas translation of frame k is the first frame's plus the
// scene move since it (the 1 degree cylinder is flat to a hundredth of a
// pixel over these frames).
void ExpectSweepPlaced(int dir, const std::vector<double>& steps, const std::vector<double>& cross,
                       bool outliers) {
  const fixtures::Scene scene = Textured(42);
  const auto offsets = fixtures::SweepOffsets(dir, Offset{400, 300}, steps, cross);
  auto frames = fixtures::RenderSweep(scene, kW, kH, offsets);
  if (outliers) {
    // A block of the third frame shows another part of the scene.
    const auto other = fixtures::RenderSweep(scene, kW, kH, {Offset{3000, 2000}});
    for (int y = 40; y < 120; ++y)
      std::memcpy(&frames[2][size_t(y) * kW + 40], &other[0][size_t(y) * kW + 40], 80);
  }
  BlendEngine e(kW, kH, dir, 1200);
  ASSERT_EQ(e.Attach(frames[0]), 0);
  const double x0 = e.b.last_hx, y0 = e.b.last_hy;
  EXPECT_EQ(e.b.real_count, 0);
  for (size_t k = 1; k < frames.size(); ++k) {
    ASSERT_EQ(e.Attach(frames[k]), 0) << dir << " frame " << k;
    EXPECT_TRUE(e.b.is_update) << k;
    EXPECT_EQ(e.b.real_count, static_cast<int>(k));
    EXPECT_NEAR(e.b.last_hx, x0 + offsets[k].x - offsets[0].x, 1.0) << dir << " frame " << k;
    EXPECT_NEAR(e.b.last_hy, y0 + offsets[k].y - offsets[0].y, 1.0) << dir << " frame " << k;
  }
}

TEST(PanoBlend, SweepsInEveryDirectionArePlacedWithinAPixel) {
  const std::vector<double> steps = {36.5, 41, 38.25, 44, 39};
  const std::vector<double> cross = {1.5, -2.25, 0.5, 3, -1};
  for (int dir = 0; dir < 4; ++dir) ExpectSweepPlaced(dir, steps, cross, dir == 1);
}

TEST(PanoBlend, FirstFrameAtTheStartingEdge) {
  const fixtures::Scene scene = Textured(3);
  auto f = fixtures::RenderSweep(scene, kW, kH, {Offset{0, 0}});
  for (int dir = 0; dir < 4; ++dir) {
    BlendEngine e(kW, kH, dir, 1000);
    ASSERT_EQ(e.Attach(f[0]), 0);
    const ZRECT& b = e.b.bound_roi;
    const int cc = e.b.cy_param.cy_size.s32Width, cr = e.b.cy_param.cy_size.s32Height;
    EXPECT_EQ(b.cols, cc);
    EXPECT_EQ(b.rows, cr);
    EXPECT_EQ(b.left, dir == 1 ? 1000 - cc : 0) << dir;
    EXPECT_EQ(b.top, dir == 3 ? 1000 - cr : 0) << dir;
    EXPECT_EQ(e.wi->last_center.x, b.left + (cc >> 1));
    EXPECT_EQ(e.wi->last_center.y, b.top + (cr >> 1));
    EXPECT_EQ(e.b.last_hx, dir == 1 ? 1000 - cc : 0);
    EXPECT_EQ(e.b.last_hy, dir == 3 ? 1000 - cr : 0);
    EXPECT_TRUE(e.b.is_update);
    EXPECT_EQ(e.b.blend_mask.pau8Plane[0][size_t(b.top + cr / 2) * e.b.blend_mask.as32Pitch[0] + b.left + cc / 2], 1);
  }
}

TEST(PanoBlend, SmallMovesWaitAndLaterFramesMatchTheLastPlacedOne) {
  const fixtures::Scene scene = Textured(5);
  struct Case {
    int dir;
    double wait_step;  // under the progress limit: 2 px (direction 0), 10 px (direction 2)
  };
  for (const Case c : {Case{0, 0.5}, Case{2, 8.0}}) {
    const auto offsets = fixtures::SweepOffsets(c.dir, Offset{100, 100}, {c.wait_step, 30});
    auto frames = fixtures::RenderSweep(scene, kW, kH, offsets);
    BlendEngine e(kW, kH, c.dir, 1000);
    ASSERT_EQ(e.Attach(frames[0]), 0);
    const ZRECT before = e.b.bound_roi;
    ASSERT_EQ(e.Attach(frames[1]), 0);
    EXPECT_FALSE(e.b.is_update);
    EXPECT_EQ(e.b.real_count, 0);
    EXPECT_EQ(e.b.bound_roi.bottom, before.bottom);
    EXPECT_EQ(e.b.bound_roi.right, before.right);
    ASSERT_EQ(e.Attach(frames[2]), 0);
    EXPECT_TRUE(e.b.is_update);
    EXPECT_EQ(e.b.real_count, 1);
    const double moved = c.dir == 0 ? e.b.last_hx : e.b.last_hy;
    EXPECT_NEAR(moved, c.wait_step + 30, 1.0) << c.dir;
  }
}

TEST(PanoBlend, BackwardsTooFarAndCanvasEnd) {
  const fixtures::Scene scene = Textured(8);
  {
    const auto offsets = fixtures::SweepOffsets(0, Offset{500, 100}, {40, -80});
    auto frames = fixtures::RenderSweep(scene, kW, kH, offsets);
    BlendEngine e(kW, kH, 0, 1000, 1.0f, 16, 0.1f);  // 32 px back allowed
    ASSERT_EQ(e.Attach(frames[0]), 0);
    ASSERT_EQ(e.Attach(frames[1]), 0);
    EXPECT_EQ(e.Attach(frames[2]), 0x100C);
    EXPECT_EQ(e.b.real_count, 1);
  }
  {
    // Direction 2 on a 560-row canvas: the frame that reaches the bottom is
    // blended and reported.
    const auto offsets = fixtures::SweepOffsets(2, Offset{500, 100}, {90, 90, 90, 90});
    auto frames = fixtures::RenderSweep(scene, kW, kH, offsets);
    BlendEngine e(kW, kH, 2, 560);
    ASSERT_EQ(e.Attach(frames[0]), 0);
    pxInt32 r = 0;
    size_t k = 1;
    for (; k < frames.size() && (r = e.Attach(frames[k])) == 0; ++k) {
    }
    ASSERT_EQ(r, 0x100B);
    EXPECT_EQ(e.b.real_count, static_cast<int>(k));
    EXPECT_GE(e.b.bound_roi.bottom, 560);
    EXPECT_TRUE(e.b.is_update);
  }
}

TEST(PanoBlend, TooManyFailedPlacements) {
  const fixtures::Scene scene = Textured(9);
  auto frames = fixtures::RenderSweep(scene, kW, kH, fixtures::SweepOffsets(0, Offset{0, 0}, {30, 30}));
  BlendEngine e(kW, kH, 0, 1000, 1.0f, 0);
  // tolerate 0 means 16; one failure is tolerated, then every call refuses.
  e.b.max_match_fail_tolerate = 0;
  ASSERT_EQ(e.Attach(frames[0]), 0);
  const ZMemInfo full = e.b.init_buf;
  const std::vector<pxUInt8> canvas = e.canvas;
  e.b.init_buf.nLen = e.b.init_buf.nCurPos + 1000;  // no room for the feature image
  EXPECT_EQ(e.Attach(frames[1]), 0);
  EXPECT_EQ(e.wi->match_fail_num, 1);
  EXPECT_EQ(e.canvas, canvas);
  e.b.init_buf = full;
  EXPECT_EQ(e.Attach(frames[1]), 0x1004);
  EXPECT_EQ(e.Attach(frames[2]), 0x1004);
  EXPECT_EQ(e.b.real_count, 0);
}

TEST(PanoBlend, ShortArenaIsAFailedPlacementBeforeAnythingMoves) {
  // Every per-frame block: short by one byte at each block's end.
  const fixtures::Scene scene = Textured(10);
  auto frames = fixtures::RenderSweep(scene, kW, kH, fixtures::SweepOffsets(2, Offset{0, 0}, {40}));
  BlendEngine ref(kW, kH, 2, 800);
  ASSERT_EQ(ref.Attach(frames[0]), 0);
  const size_t need = pano_test::SmallestArena(
      [&](size_t len) {
        BlendEngine e(kW, kH, 2, 800);
        e.Attach(frames[0]);
        e.b.init_buf.nLen = static_cast<pxUInt32>(e.b.init_buf.nCurPos + len);
        return e.Attach(frames[1]) == 0 && e.b.real_count == 1 &&
               std::fabs(e.b.last_hy - 40) <= 1.0;
      },
      size_t(8) << 20);
  for (size_t shortfall : {size_t(1), size_t(4096)}) {
    BlendEngine e(kW, kH, 2, 800);
    e.Attach(frames[0]);
    const std::vector<pxUInt8> canvas = e.canvas, mask = e.mask;
    const ZRECT bound = e.b.bound_roi;
    e.b.init_buf.nLen = static_cast<pxUInt32>(e.b.init_buf.nCurPos + need - shortfall);
    EXPECT_EQ(e.Attach(frames[1]), 0);
    // Either a failed placement with nothing moved, or (short only of ORB or
    // matching scratch) a placement by the gyroscope, which waits here.
    EXPECT_EQ(e.b.real_count, 0) << shortfall;
    EXPECT_EQ(e.canvas, canvas);
    EXPECT_EQ(e.mask, mask);
    EXPECT_EQ(e.b.bound_roi.bottom, bound.bottom);
  }
}

// Canvas move u, v of the vertical fallback for rotation r on w x h frames.
void GyroMove(int w, int h, RotateData r, double* u, double* v) {
  double H[9];
  GenarateHomgraphy(static_cast<float>(h), static_cast<float>(w), static_cast<float>(h) / 0.82842636f, r, H);
  *u = (H[0] / H[8]) * H[2] / H[8];
  *v = std::fmin(2.0, std::fmax(-2.0, (H[4] / H[8]) * H[5] / H[8]));
}

TEST(PanoBlend, FlatFramesOfVerticalPansArePlacedByTheGyroscope) {
  const int w = 1280, h = 240;
  auto flat = Flat(w, h);
  BlendEngine e(w, h, 2, 1000);
  ASSERT_EQ(e.Attach(flat), 0);
  double u = 0, v = 0;
  RotateData r{0.06f, 0.03f, 0.0f};
  GyroMove(w, h, r, &u, &v);
  if (u > 0) r.x = -r.x;
  GyroMove(w, h, r, &u, &v);
  ASSERT_GT(-u, 10.0);
  ASSERT_EQ(e.Attach(flat, &r), 0);
  EXPECT_TRUE(e.b.is_update);
  EXPECT_EQ(e.b.real_count, 1);
  EXPECT_DOUBLE_EQ(e.b.last_hy, -u);
  EXPECT_DOUBLE_EQ(e.b.last_hx, -v);
  EXPECT_EQ(e.b.move_offset.x, static_cast<int>(-v));
  // A second frame with the same angles moves on by the same amount.
  RotateData again = r;
  ASSERT_EQ(e.Attach(flat, &again), 0);
  EXPECT_DOUBLE_EQ(e.b.last_hy, -2 * u);
}

TEST(PanoBlend, ImplausibleAnglesTakeTheLastPlacedFramesAngles) {
  const int w = 1280, h = 240;
  auto flat = Flat(w, h);
  for (float bad : {0.1f, -0.25f, NAN, INFINITY, -INFINITY}) {
    BlendEngine e(w, h, 2, 1000);
    ASSERT_EQ(e.Attach(flat), 0);
    RotateData good{-0.06f, 0.0f, 0.0f};
    double u, v;
    GyroMove(w, h, good, &u, &v);
    if (u > 0) good.x = -good.x;
    ASSERT_EQ(e.Attach(flat, &good), 0);
    const double hy = e.b.last_hy;
    RotateData r{0.0f, bad, 0.0f};
    ASSERT_EQ(e.Attach(flat, &r), 0) << bad;
    // Replaced, also in the caller's record, and placed like the last frame.
    EXPECT_EQ(r.x, good.x);
    EXPECT_EQ(r.y, good.y);
    EXPECT_EQ(r.z, good.z);
    EXPECT_DOUBLE_EQ(e.b.last_hy, 2 * hy) << bad;
  }
  // Horizontal pan: a NaN angle on the first later frame falls back to zero
  // angles, whose unnormalised matrix has no translation: placed at 0.
  BlendEngine hz(kW, kH, 0, 1000);
  auto f = Flat(kW, kH);
  ASSERT_EQ(hz.Attach(f), 0);
  RotateData r{NAN, 0.0f, 0.0f};
  ASSERT_EQ(hz.Attach(f, &r), 0);
  EXPECT_EQ(r.x, 0.0f);
  EXPECT_EQ(hz.b.real_count, 1);
  EXPECT_EQ(hz.b.last_hx, 0.0);
}

TEST(PanoBlend, NonFinitePositionsAreNoPositions) {
  PXCYParam cy;
  init_cylindrical_param(&cy, pxSize{kW, kH}, 0, 0.0174533f);
  ZRECT roi;
  const double ok[9] = {1, 0, 100, 0, 1, -3, 0, 0, 1};
  ASSERT_TRUE(get_roi_in_cylindrical(ok, &cy, &roi));
  EXPECT_EQ(roi.left, 100);
  EXPECT_EQ(roi.top, -2);  // odd top raised
  EXPECT_EQ(roi.rows % 2, 0);
  EXPECT_EQ(roi.cols % 2, 0);
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e12, -3e9}) {
    const double h1[9] = {1, 0, bad, 0, 1, 0, 0, 0, 1};
    const double h2[9] = {1, 0, 0, 0, 1, bad, 0, 0, 1};
    EXPECT_FALSE(get_roi_in_cylindrical(h1, &cy, &roi)) << bad;
    EXPECT_FALSE(get_roi_in_cylindrical(h2, &cy, &roi)) << bad;
  }
}

// Frames the features cannot place (flat, no key points) and the gyroscope
// holds level with the bound count as backwards in both vertical directions;
// a small move onwards (under the 10-row progress limit) resets the count.
// Without the count a sweep that starts on such a frame would wait for ever.
TEST(PanoBlend, VerticalLevelFramesCountAsBackwards) {
  for (int dir : {2, 3}) {
    const int w = 1280, h = 240;
    auto flat = Flat(w, h);
    BlendEngine e(w, h, dir, 1000);
    ASSERT_EQ(e.Attach(flat), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(e.Attach(flat), 0) << dir << " " << i;
    EXPECT_EQ(e.wi->reverse_count, 6) << dir;
    // hy = last_hy - u: onwards is u > 0 upwards (3), u < 0 downwards (2).
    RotateData on{0.02f, 0.0f, 0.0f};
    double u, v;
    GyroMove(w, h, on, &u, &v);
    if ((dir == 3) != (u > 0)) on.x = -on.x;
    GyroMove(w, h, on, &u, &v);
    ASSERT_GT(std::fabs(u), 2.0);
    ASSERT_LT(std::fabs(u), 10.0);
    ASSERT_EQ(e.Attach(flat, &on), 0) << dir;  // onwards by less than 10 rows: waits
    EXPECT_EQ(e.wi->reverse_count, 0) << dir;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(e.Attach(flat), 0) << dir << " " << i;
    EXPECT_EQ(e.Attach(flat), 0x100C) << dir;  // the eleventh in a row
    EXPECT_EQ(e.b.real_count, 0);
  }
}

}  // namespace
