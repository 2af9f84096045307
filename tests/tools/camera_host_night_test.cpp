// The camera host's night summary, through the real binary: a small burst
// of one exposure from files, tagged with ISOs below, at and above the
// parameter file's lowest noise level (ISO 800); what the summary says the
// engine did must be what the engine's own lines in camera-host.log say.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/burst.h"
#include "tests/tools/tool_run.h"

namespace {

constexpr int kW = 384, kH = 288;

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    const size_t at = l.find(prefix);
    if (at != std::string::npos) out.push_back(l.substr(at + prefix.size()));
  }
  return out;
}

// The engine's own account: frames fused, the main frame and the frames
// taken onto it, in the order it took them.
struct EngineSays {
  int fused = -1, main = -1;
  std::vector<int> frames;
};

EngineSays FromLog(const std::string& log) {
  EngineSays e;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    int a = 0, b = 0;
    if (std::sscanf(l.c_str(), "nMaxFrameNum=%d", &a) == 1) e.fused = a;
    if (std::sscanf(l.c_str(), "Frame#%d ImageID=%d", &a, &b) == 2 && a == 0) e.main = b;
    if (std::sscanf(l.c_str(), "AddMainImage Id=%d", &a) == 1 || std::sscanf(l.c_str(), "AddMainImage %d", &a) == 1)
      e.frames = {a};
    if (std::sscanf(l.c_str(), "AddRefImage%d %d", &a, &b) == 2) e.frames.push_back(b);
  }
  return e;
}

TEST(CameraHostNight, SummarySaysWhatTheEngineLogged) {
  tooltest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  fixtures::BurstOptions o;
  o.width = kW;
  o.height = kH;
  o.frames = 7;
  o.seed = 56;
  o.iso = 3200;
  o.aligned = false;
  o.moving = {};
  const fixtures::Burst b = fixtures::MakeBurst(o);
  std::vector<std::string> args = {"--shot", "night", "--size", std::to_string(kW) + "x" + std::to_string(kH),
                                   "--frames"};
  for (size_t k = 0; k < b.frames.size(); ++k) {
    const std::string f = dir.path() + "/frame" + std::to_string(k) + ".nv12";
    FILE* out = std::fopen(f.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(b.frames[k].yuv.data(), 1, b.frames[k].yuv.size(), out), b.frames[k].yuv.size());
    std::fclose(out);
    args.push_back(f);
  }
  // Frames fused at each ISO by the shipped file: none below ISO 800, then
  // its frame count (3 at ISO 800, 12 from ISO 3200) up to the 4 frames of
  // the main exposure.
  const struct {
    int iso, fused;
  } cases[] = {{100, 1}, {640, 1}, {800, 3}, {3200, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ISO " + std::to_string(c.iso));
    const std::string out = dir.path() + "/iso" + std::to_string(c.iso);
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--iso", std::to_string(c.iso), "--out", out});
    const tooltest::Outcome r = tooltest::RunTool(dir, FUSE_CAMERA_HOST, a);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const EngineSays e = FromLog(tooltest::ReadAll(out + "/camera-host.log"));
    ASSERT_EQ(e.fused, c.fused);
    const std::vector<std::string> says = Lines(r.out, "night engine: ");
    ASSERT_FALSE(says.empty()) << r.out;
    int main = -1;
    if (c.fused == 1) {
      ASSERT_TRUE(e.frames.empty());  // no intake: the engine took no frame in
      ASSERT_GE(e.main, 0);
      main = e.main;
      EXPECT_EQ(says[0], "returned frame " + std::to_string(main) +
                             " as it was, no denoise and no sharpening (ISO " + std::to_string(c.iso) +
                             " is below ISO 800, the lowest noise level of the parameter file)");
    } else {
      ASSERT_EQ(static_cast<int>(e.frames.size()), c.fused);
      main = e.frames[0];
      std::string list;
      for (size_t i = 0; i < e.frames.size(); ++i)
        list += (i == 0 ? "" : i + 1 == e.frames.size() ? " and " : ", ") + std::to_string(e.frames[i]);
      EXPECT_EQ(says[0], "fused " + std::to_string(c.fused) + " frames of the one exposure (frames " + list +
                             ", frame " + std::to_string(main) + " first)");
    }
    EXPECT_EQ(says.back(), "the night frame is registered to frame " + std::to_string(main));
    EXPECT_EQ(says.size(), 2u);
  }
}

}  // namespace
