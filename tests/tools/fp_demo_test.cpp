// The fingerprint demo as a person runs it: the whole session on the default
// chip (the enrolled finger recognised with a verified token, the other
// refused, the picture of the stated size with the probes framed by their
// verdicts) and a chip the TA cannot drive. Its options and help are in the
// table of tool_options_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"
#include "tools/common/picture_files.h"

namespace {

using TempDir = tooltest::ScratchDir;

tooltest::Outcome Demo(const TempDir& dir, const std::vector<std::string>& args) {
  return tooltest::RunTool(dir, FUSE_FP_DEMO, args);
}

struct Rgb {
  int r, g, b;
};
Rgb PixelAt(const std::vector<uint8_t>& rgb, int w, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
  return {p[0], p[1], p[2]};
}

TEST(FpDemo, EnrolsRecognisesTheFingerRefusesAnotherAndDrawsEveryTouch) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.path() + "/out";
  const tooltest::Outcome r = Demo(dir, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // One line per touch, numbered from 1, progress never falling, the last at 100 %.
  const std::regex touch_line(R"(touch +(\d+): progress +(\d+) %)");
  int touches = 0, last = -1;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), touch_line); it != std::sregex_iterator();
       ++it) {
    ++touches;
    EXPECT_EQ(std::stoi((*it)[1]), touches);
    const int progress = std::stoi((*it)[2]);
    EXPECT_GE(progress, last);
    last = progress;
  }
  EXPECT_GE(touches, 2);
  EXPECT_EQ(last, 100);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(enrolled: fid 0x([0-9a-f]{8}))"))) << r.out;
  const std::string fid = m[1];
  EXPECT_NE(fid, "00000000");
  ASSERT_TRUE(std::regex_search(
      r.out, m, std::regex(R"(P1 the enrolled finger[^\n]*RECOGNISED, fid 0x([0-9a-f]{8}), score \d+, token verified)")))
      << r.out;
  EXPECT_EQ(m[1], fid);
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(P2 another finger[^\n]*rejected[^\n]*no token)"))) << r.out;

  // The picture: as large as it says, and as the layout makes it: 8-pixel
  // gaps, cells of 64 x 80 frames enlarged 3 times in a 3-pixel frame under
  // a 14-row label band (198 x 260), touches in rows of 8, the probes below.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(picture: (\S+) \((\d+) x (\d+)\))"))) << r.out;
  EXPECT_EQ(m[1], out + "/fp-demo.bmp");
  const int stated_w = std::stoi(m[2]), stated_h = std::stoi(m[3]);
  const int touch_rows = (touches + 7) / 8;
  EXPECT_EQ(stated_w, 8 + std::min(touches, 8) * 206);
  EXPECT_EQ(stated_h, 8 + (touch_rows + 1) * 268);
  std::vector<uint8_t> bytes, rgb;
  std::string why;
  ASSERT_TRUE(tools::ReadWholeFile(out + "/fp-demo.bmp", 64 << 20, &bytes, &why)) << why;
  int w = 0, h = 0;
  ASSERT_TRUE(tools::DecodeBmp24(bytes, &rgb, &w, &h, &why)) << why;
  EXPECT_EQ(w, stated_w);
  EXPECT_EQ(h, stated_h);

  // P1 framed green, P2 red, an enrolment touch blue-grey.
  const int probe_y = 8 + touch_rows * 268 + 14 + 1;
  const Rgb p1 = PixelAt(rgb, w, 8 + 1, probe_y), p2 = PixelAt(rgb, w, 8 + 206 + 1, probe_y);
  EXPECT_TRUE(p1.g > 150 && p1.r < 100 && p1.b < 120) << p1.r << " " << p1.g << " " << p1.b;
  EXPECT_TRUE(p2.r > 150 && p2.g < 100 && p2.b < 100) << p2.r << " " << p2.g << " " << p2.b;
  const Rgb t1 = PixelAt(rgb, w, 8 + 1, 8 + 14 + 1);
  EXPECT_TRUE(t1.b > t1.r && t1.b > t1.g) << t1.r << " " << t1.g << " " << t1.b;

  // Each tile holds a fingerprint, grey, with ridges and valleys: a wide
  // spread of levels inside the frame.
  auto spread = [&](int x0, int y0) {
    int lo = 255, hi = 0;
    for (int y = y0 + 3; y < y0 + 3 + 240; ++y)
      for (int x = x0 + 3; x < x0 + 3 + 192; ++x) {
        const Rgb p = PixelAt(rgb, w, x, y);
        EXPECT_TRUE(p.r == p.g && p.g == p.b);
        lo = std::min(lo, p.r);
        hi = std::max(hi, p.r);
      }
    return hi - lo;
  };
  EXPECT_GT(spread(8 + 206, 8 + 14), 60);  // touch 2: the first is taken before the gain settles
  EXPECT_GT(spread(8, 8 + touch_rows * 268 + 14), 60);

  // The TA's own lines beside the picture.
  EXPECT_NE(tooltest::ReadAll(out + "/fp-demo.log").find("fp_ta"), std::string::npos);
}

// Every chip the README names, with the verdict it states for it: the
// enrolled finger recognised (status 0) or, where the README says the core
// misses that chip's probe, the session run to the end with a matcher
// verdict of FAILED (status 1).
TEST(FpDemo, EveryChipTheReadmeNamesEndsAsItSays) {
  struct Case {
    const char* chip;
    bool recognised;
  };
  for (const Case& c : {Case{"4C21", true}, Case{"4E58", true}, Case{"4E14", true}, Case{"4D12", false}}) {
    TempDir dir;
    const tooltest::Outcome r = Demo(dir, {"--chip", c.chip, "--out", dir.path() + "/out"});
    EXPECT_EQ(r.status, c.recognised ? 0 : 1) << c.chip << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("enrolled: fid"), std::string::npos) << c.chip << "\n" << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(P2 another finger[^\n]*rejected[^\n]*no token)"))) << c.chip;
    EXPECT_EQ(r.out.find("FAILED before"), std::string::npos) << c.chip << "\n" << r.out;
  }
}

TEST(FpDemo, AChipTheTaCannotDriveEndsWithStatusOne) {
  TempDir dir;
  const tooltest::Outcome r = Demo(dir, {"--chip", "4D31", "--out", dir.path() + "/out"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("INIT failed: -601"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED"), std::string::npos) << r.out;
}

}  // namespace
