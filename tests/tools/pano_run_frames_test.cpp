// pano-run over a person's frames: a sweep cut from one generated picture,
// handed over as raw NV21 files, stitches into a mosaic that is that picture
// where they overlap, every part of it within a pixel of its true place. A
// sweep the engine cannot follow ends with one line saying why, exit status
// 1 and no mosaic (unless asked for, under a name that says so); the
// engine's own lines go to the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/sweep.h"
#include "tests/tools/tool_run.h"
#include "tools/common/picture_files.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

// Mean absolute luma difference of the mosaic's rows [r0, r1) placed at
// (dx, dy) in the picture.
double Diff(const std::vector<uint8_t>& m, int mw, int r0, int r1, const fixtures::Plane& pic, int dx, int dy) {
  double sum = 0;
  long n = 0;
  for (int y = r0; y < r1; ++y)
    for (int x = 0; x < mw; ++x) {
      const int px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= pic.width || py >= pic.height) continue;
      sum += std::abs(int(m[static_cast<size_t>(y) * mw + x]) - pic.at(px, py));
      ++n;
    }
  return n > 0 ? sum / n : 1e9;
}

TEST(PanoRunFrames, CutSweepStitchesBackIntoThePicture) {
  tooltest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int pw = 320, ph = 960, fw = 320, fh = 240, step = 60;
  const fixtures::Scene scene = fixtures::SweepScene(7);
  const std::vector<uint8_t> picture =
      fixtures::RenderSemiPlanar(scene, pw, ph, fixtures::Homography::Translation(400, 300), true);
  fixtures::Plane luma;
  luma.width = pw;
  luma.height = ph;
  luma.data.assign(picture.begin(), picture.begin() + pw * ph);

  // Frames top to bottom, cut whole from the picture (NV21 rows and pairs).
  std::vector<std::string> args = {dir.path() + "/mosaic.yuv", "--direction", "2", "--size", "320x240", "--frames"};
  for (int y0 = 0; y0 + fh <= ph; y0 += step) {
    std::vector<uint8_t> f;
    for (int y = 0; y < fh; ++y) f.insert(f.end(), &picture[(y0 + y) * pw], &picture[(y0 + y) * pw] + fw);
    for (int y = 0; y < fh / 2; ++y)
      f.insert(f.end(), &picture[pw * ph + (y0 / 2 + y) * pw], &picture[pw * ph + (y0 / 2 + y) * pw] + fw);
    args.push_back(dir.path() + "/frame" + std::to_string(y0) + ".yuv");
    ASSERT_TRUE(tools::WriteFile(args.back(), f));
  }
  const tooltest::Outcome run = tooltest::RunTool(dir, FUSE_PANO_RUN, args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string& out = run.out;
  int mw = 0, mh = 0;
  const size_t at = out.find("mosaic ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "mosaic %dx%d", &mw, &mh), 2) << out;
  std::ifstream in(dir.path() + "/mosaic.yuv", std::ios::binary);
  std::vector<uint8_t> mosaic((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(mosaic.size(), static_cast<size_t>(mw) * mh * 3 / 2);
  // The mosaic covers most of the sweep.
  EXPECT_GE(mh, ph - fh);
  EXPECT_GE(mw, fw - 16);

  // Where the whole mosaic sits in the picture. The frames are warped onto
  // the canvas's cylinder and resampled, so a placed frame differs from the
  // picture by a few levels of its fine texture; a frame a pixel or more
  // out of place differs by several times that.
  int bx = 0, by = 0;
  double best = 1e9;
  for (int dy = -8; dy <= ph - mh + 8; ++dy)
    for (int dx = -8; dx <= 8; ++dx) {
      const double d = Diff(mosaic, mw, 0, mh, luma, dx, dy);
      if (d < best) best = d, bx = dx, by = dy;
    }
  EXPECT_LT(best, 6.0) << "at (" << bx << ", " << by << ")";
  // Every band of a frame step lies within a pixel of that place.
  for (int r0 = 0; r0 + step <= mh; r0 += step) {
    int lx = 0, ly = 0;
    double lbest = 1e9;
    for (int dy = by - 4; dy <= by + 4; ++dy)
      for (int dx = bx - 4; dx <= bx + 4; ++dx) {
        const double d = Diff(mosaic, mw, r0, r0 + step, luma, dx, dy);
        if (d < lbest) lbest = d, lx = dx, ly = dy;
      }
    EXPECT_LE(std::abs(lx - bx), 1) << "rows " << r0;
    EXPECT_LE(std::abs(ly - by), 1) << "rows " << r0;
    EXPECT_LT(lbest, 6.0) << "rows " << r0;
  }
}

// Frames written as raw NV21 files; the arguments that hand them over.
std::vector<std::string> FrameFiles(const tooltest::ScratchDir& dir, const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<std::string> args = {"--size", "320x240", "--frames"};
  for (size_t k = 0; k < frames.size(); ++k) {
    args.push_back(dir.path() + "/f" + std::to_string(k) + ".yuv");
    if (!tools::WriteFile(args.back(), frames[k])) return {};
  }
  return args;
}

int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

TEST(PanoRunFinish, ASweepThatFailsSaysWhyAndWritesNoMosaicUnlessAsked) {
  struct Case {
    const char* what;
    int cut_direction, run_direction, frames, step, sky;
    const char* why;
  };
  const Case cases[] = {
      {"starts on a featureless sky", 2, 2, 8, 22, 600, "covers less than the 8 frames handed over (0x1004)"},
      {"runs past the canvas end", 2, 2, 14, 60, 0, "past the end of the canvas (0x100b)"},
      {"goes against the direction", 0, 1, 8, 30, 0, "went backwards (0x100c)"},
  };
  for (const Case& c : cases) {
    tooltest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    fixtures::CutSpec spec;
    spec.direction = c.cut_direction;
    spec.frames = c.frames;
    spec.step = c.step;
    spec.sky = c.sky;
    spec.picture_width = 1600;
    spec.picture_height = 1200;
    const fixtures::CutSweepFrames s = fixtures::CutSweep(spec);
    std::vector<std::string> frames = FrameFiles(dir, s.frames);
    ASSERT_FALSE(frames.empty());
    const std::string out = dir.path() + "/mosaic.yuv";
    std::vector<std::string> args = {out, "--direction", std::to_string(c.run_direction)};
    args.insert(args.end(), frames.begin(), frames.end());
    tooltest::Outcome run = tooltest::RunTool(dir, FUSE_PANO_RUN, args);
    EXPECT_EQ(run.status, 1) << c.what << run.out;
    EXPECT_EQ(Lines(run.err), 1) << c.what << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out.find("written"), std::string::npos) << c.what;
    EXPECT_FALSE(std::ifstream(out).good()) << c.what;
    // Asked for, the failed capture's crop is written under another name.
    args.push_back("--keep-partial");
    run = tooltest::RunTool(dir, FUSE_PANO_RUN, args);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.out.find("partial mosaic"), std::string::npos) << c.what << run.out;
    EXPECT_FALSE(std::ifstream(out).good()) << c.what;
    EXPECT_GT(tooltest::ReadAll(dir.path() + "/mosaic.partial.yuv").size(), 0u) << c.what;
  }
}

TEST(PanoRunFinish, EngineLinesGoToTheLogAndTheDefaultStepDrawsNoWarning) {
  tooltest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.path() + "/panorama.bmp";
  tooltest::Outcome run = tooltest::RunTool(dir, FUSE_PANO_RUN, {out});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("blend_pos:"), std::string::npos);
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frame 30: result 0x0000 ok"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("finish:   result 0x0000 ok"), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
  // The warp of a horizontal sweep prints its band positions.
  run = tooltest::RunTool(dir, FUSE_PANO_RUN, {out, "--direction", "0", "--sweep-frames", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("blend_pos:"), std::string::npos);
  const std::string log = tooltest::ReadAll(dir.path() + "/pano-run.log");
  EXPECT_NE(log.find("blend_pos:"), std::string::npos);
  run = tooltest::RunTool(dir, FUSE_PANO_RUN, {out, "--direction", "0", "--sweep-frames", "3", "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("blend_pos:"), std::string::npos);
}

}  // namespace
