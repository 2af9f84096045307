// Whole captures through the C interface on sweeps cut from one wide
// picture: every direction from the middle and from both edges of the
// picture, landscape and portrait frames, each frame placed where it was
// cut; and captures the engine cannot follow (a start on a featureless sky,
// a sweep longer than the canvas, a sweep against the direction) finish
// with the failure that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fixtures/sweep.h"
#include "panorama/pano_handle.h"
#include "tests/panorama/pano_capture_util.h"

namespace {

using pano_test::Capture;
using pano_test::Nv21Info;

struct Outcome {
  std::vector<pxInt32> codes;  // per frame, the finish last
  std::vector<pxInt32> placed;  // frames blended after each attach
  std::vector<double> hx, hy;   // canvas translation of the last placed frame
};

// Every frame attached, then the last once more with the finishing state,
// as the native methods do.
Outcome RunCapture(Capture& c, fixtures::CutSweepFrames& s) {
  Outcome o;
  const int w = s.spec.width, h = s.spec.height;
  for (size_t k = 0; k <= s.frames.size(); ++k) {
    const bool finish = k == s.frames.size();
    std::vector<uint8_t>& f = s.frames[finish ? k - 1 : k];
    o.codes.push_back(c.Process(Nv21Info(f.data(), w, h, w), finish ? PX_PANO_STATE_FINISH : PX_PANO_STATE_ATTATCH));
    const PXPanoBlend& b = c.engine()->capture_data;
    o.placed.push_back(b.real_count);
    o.hx.push_back(b.last_hx);
    o.hy.push_back(b.last_hy);
  }
  return o;
}

// A sweep of 320 x 240 frames cut from a 1600-column picture.
fixtures::CutSweepFrames Cut(int dir, int frames, int step, int sky = 0, int picture_height = 1000) {
  fixtures::CutSpec spec;
  spec.direction = dir;
  spec.frames = frames;
  spec.step = step;
  spec.sky = sky;
  spec.picture_width = 1600;
  spec.picture_height = picture_height;
  return fixtures::CutSweep(spec);
}

TEST(PanoCutSweeps, EveryDirectionFromTheMiddleAndTheEdgesPlacesEachFrameWhereItWasCut) {
  struct Size {
    int w, h;
    int vertical_step, horizontal_step;  // a tenth of the frame along the pan, less 2
  };
  for (const Size sz : {Size{320, 240, 22, 30}, Size{240, 320, 30, 22}}) {
    for (int dir = 0; dir < 4; ++dir) {
      for (double across : {0.0, 0.5, 1.0}) {
        fixtures::CutSpec spec;
        spec.direction = dir;
        spec.width = sz.w;
        spec.height = sz.h;
        spec.frames = 6;
        spec.step = dir >= 2 ? sz.vertical_step : sz.horizontal_step;
        spec.across = across;
        spec.picture_width = 1600;
        spec.picture_height = 1000;
        fixtures::CutSweepFrames s = fixtures::CutSweep(spec);
        Capture c(sz.w, sz.h, dir);
        ASSERT_EQ(c.init_result, 0);
        const Outcome o = RunCapture(c, s);
        const std::string where = "frames " + std::to_string(sz.w) + "x" + std::to_string(sz.h) + " direction " +
                                  std::to_string(dir) + " across " + std::to_string(across);
        // No failure and no warning, the finish included: the step is one the
        // engine takes.
        for (size_t k = 0; k < o.codes.size(); ++k) EXPECT_EQ(o.codes[k], 0) << where << " frame " << k;
        // Each frame placed, at the first frame's place plus its cut offset
        // from the first frame (the 1 degree cylinder is flat to a hundredth
        // of a pixel over these frames).
        for (size_t k = 0; k < s.frames.size(); ++k) {
          EXPECT_EQ(o.placed[k], static_cast<int>(k)) << where << " frame " << k;
          EXPECT_NEAR(o.hx[k] - o.hx[0], s.offsets[k].x - s.offsets[0].x, 1.0) << where << " frame " << k;
          EXPECT_NEAR(o.hy[k] - o.hy[0], s.offsets[k].y - s.offsets[0].y, 1.0) << where << " frame " << k;
        }
        // The mosaic covers the sweep along the pan (less the crop's even
        // rounding) and shows the picture there: every tile within a pixel of
        // its place. What is left at the best shift is the warp's resampling
        // of the fine texture (up to about 7.7 levels where the picture is
        // busiest, near its corner), far below what a tile of other content
        // leaves.
        const bool vertical = dir >= 2;
        const int sweep = (vertical ? sz.h : sz.w) + spec.step * (spec.frames - 1);
        EXPECT_GE(vertical ? c.full.s32Height : c.full.s32Width, sweep - 4) << where;
        EXPECT_GE(vertical ? c.full.s32Width : c.full.s32Height, (vertical ? sz.w : sz.h) - 8) << where;
        const pxImageInfo& canvas = c.engine()->capture_data.blend_image;
        const ptrdiff_t at = c.full.pau8Plane[0] - canvas.pau8Plane[0];
        const int S = canvas.as32Pitch[0];
        // The canvas translation of the first frame is hx[0], hy[0]; canvas
        // (x, y) shows the picture at (x, y) - that + the first cut offset.
        const int ox = static_cast<int>(std::lround(s.offsets[0].x - o.hx[0])) + static_cast<int>(at % S);
        const int oy = static_cast<int>(std::lround(s.offsets[0].y - o.hy[0])) + static_cast<int>(at / S);
        const int r = 2;
        const fixtures::Plane expected =
            fixtures::CutPicture(spec, ox - r, oy - r, c.full.s32Width + 2 * r, c.full.s32Height + 2 * r);
        const pano_test::TileFit fit = pano_test::FitTiles(c.full.pau8Plane[0], c.full.as32Pitch[0],
                                                           c.full.s32Width, c.full.s32Height, expected, r);
        EXPECT_GT(fit.tiles, 40) << where;
        EXPECT_LE(fit.worst_shift, 1) << where;
        EXPECT_LE(fit.worst_mean, 9.0) << where;
      }
    }
  }
}

// A sweep that starts on a featureless sky and brings no gyroscope angles:
// nothing can be matched against its first frame, so no later frame is
// placed. Before eleven such frames the capture's finish says the mosaic
// covers less than the frames handed over; from the eleventh on the frames
// themselves fail as a backwards sweep, in both vertical directions alike.
TEST(PanoCutSweeps, ASweepStartingOnASkyFinishesAsAFailure) {
  for (int frames : {8, 14}) {
    fixtures::CutSweepFrames s = Cut(2, frames, 22, 600);
    Capture c(320, 240, 2);
    const Outcome o = RunCapture(c, s);
    EXPECT_EQ(o.placed.back(), 0);
    for (int k = 0; k < std::min(frames, 11); ++k) EXPECT_EQ(o.codes[k], 0) << k;
    for (int k = 11; k < frames; ++k) EXPECT_EQ(o.codes[k], 0x100C) << k;
    EXPECT_EQ(o.codes.back(), frames < 12 ? 0x1004 : 0x100C) << frames;
    // The one frame is what the crop gives back.
    EXPECT_EQ(c.full.s32Height, 240);
  }
  // The same picture swept upwards from its textured bottom comes to a
  // mosaic: the sky only ends the sweep where it begins.
  fixtures::CutSweepFrames s = Cut(3, 8, 22, 600);
  Capture c(320, 240, 3);
  EXPECT_EQ(RunCapture(c, s).codes.back(), 0);
}

TEST(PanoCutSweeps, CanvasOverrunAndASweepAgainstTheDirectionFinishAsFailures) {
  // 960 canvas rows: a sweep over 1020 rows runs past the end (cut there);
  // one over 900 rows is a mosaic (steps this long are warned about, which
  // is no failure).
  struct Case {
    int frames;
    bool past;
  };
  for (const Case k : {Case{14, true}, Case{12, false}}) {
    fixtures::CutSweepFrames s = Cut(2, k.frames, 60, 0, 1200);
    Capture c(320, 240, 2);
    const Outcome o = RunCapture(c, s);
    if (k.past)
      EXPECT_EQ(o.codes.back(), 0x100B);
    else
      EXPECT_EQ(o.codes.back() & 0xF000, 0x2000) << std::hex << o.codes.back();
    EXPECT_GE(c.full.s32Height, k.past ? 956 : 896) << k.frames;
    EXPECT_LE(c.full.s32Height, k.past ? 960 : 900) << k.frames;
  }
  // Frames cut left to right, handed over as a right-to-left sweep.
  fixtures::CutSweepFrames s = Cut(0, 8, 30);
  Capture c(320, 240, 1);
  const Outcome o = RunCapture(c, s);
  EXPECT_EQ(o.codes.back(), 0x100C);
  EXPECT_EQ(c.direction, 0);
}

}  // namespace
