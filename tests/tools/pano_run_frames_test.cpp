// pano-run over a person's frames: a sweep cut from one generated picture,
// handed over as raw NV21 files, stitches into a mosaic that is that picture
// where they overlap, every part of it within a pixel of its true place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/sweep.h"
#include "tests/tools/tool_run.h"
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

}  // namespace
