// The camera host as a person runs it with wrong options or files: each case
// ends with one line on standard error, exit status 2, and nothing written
// (not even the output directory).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

using TempDir = tooltest::ScratchDir;

tooltest::Outcome Host(const TempDir& dir, const std::vector<std::string>& args) {
  return tooltest::RunTool(dir, FUSE_CAMERA_HOST, args);
}

// Writes a w x h picture with every sample 90 and returns its path. Only the size and the file
// name matter to the cases, so one flat value serves them all.
std::string Bmp(const TempDir& dir, const std::string& name, int w, int h) {
  const std::string path = dir.path() + "/" + name;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 90);
  tools::WriteFile(path, tools::EncodeBmp(rgb, w, h));
  return path;
}

// A valid 8-bit palette BMP header: not a picture the host takes.
std::string Bmp8(const TempDir& dir) {
  std::vector<uint8_t> b = tools::EncodeBmp(std::vector<uint8_t>(16 * 16 * 3, 7), 16, 16);
  // Offset 28 is the low byte of the header's little-endian 16-bit depth field. The pixel data
  // stay as encoded, so the header alone makes this a palette picture.
  b[28] = 8;  // bits per pixel
  const std::string path = dir.path() + "/palette.bmp";
  tools::WriteFile(path, b);
  return path;
}

TEST(CameraHostOptions, RefusedWithOneLineStatusTwoAndNothingWritten) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::string> seven;
  // Seven frames of one size are the base list. Each list below is a copy with a single entry
  // replaced, so a refusal can be traced to that entry.
  for (int k = 0; k < 7; ++k) seven.push_back(Bmp(dir, "f" + std::to_string(k) + ".bmp", 64, 48));
  std::vector<std::string> mixed = seven;
  mixed[4] = Bmp(dir, "big.bmp", 80, 48);
  std::vector<std::string> missing = seven;
  missing[2] = dir.path() + "/nowhere.bmp";
  std::vector<std::string> palette = seven;
  palette[6] = Bmp8(dir);
  std::vector<std::string> raw = seven;
  raw[0] = dir.path() + "/f0.yuv";
  // 64 x 48 x 3 / 2 = 4608 bytes is a whole 4:2:0 frame of the same size as the others, which
  // leaves the absent --size as the thing to complain about.
  tools::WriteFile(raw[0], std::vector<uint8_t>(64 * 48 * 3 / 2, 16));

  // Takes the head by value, so the files are appended to a copy that is then returned as the full
  // argument list.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& files) {
    head.insert(head.end(), files.begin(), files.end());
    return head;
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* says;  // a piece of the one line
  } cases[] = {
      {"unknown option", {"--bogus"}, "unknown option '--bogus'"},
      {"unknown shot", {"--shot", "sunrise"}, "--shot takes"},
      {"option without its value", {"--iso"}, "--iso needs a value"},
      {"ISO not a number", {"--iso", "high"}, "--iso takes"},
      {"ISO zero", {"--iso", "0"}, "--iso takes"},
      {"exposure negative", {"--exposure", "-5"}, "--exposure takes"},
      {"bad size", {"--size", "64by48"}, "--size takes WxH"},
      {"too few night frames", with({"--frames"}, {seven[0], seven[1], seven[2]}), "takes a shot of 7 frames"},
      {"missing file", with({"--frames"}, missing), "nowhere.bmp"},
      {"mixed sizes", with({"--frames"}, mixed), "80x48"},
      {"palette BMP", with({"--frames"}, palette), "palette.bmp"},
      {"raw frame without size", with({"--frames"}, raw), "--size"},
      {"two HDR frames", {"--hdr-frames", seven[0], seven[1]}, "three files"},
      {"night frames for an HDR shot", with({"--shot", "hdr", "--frames"}, seven), "no night shot is taken"},
  };
  for (const auto& c : cases) {
    // The path is shared by all cases and never created here, so a directory left by one case
    // would also fail the cases after it.
    const std::string out = dir.path() + "/out";
    std::vector<std::string> args = {"--out", out, "--device-root", out + "/device"};
    // The case's arguments go last: a bare "--iso" then ends the command line and really has no
    // value, instead of taking "--out" as one.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const tooltest::Outcome r = Host(dir, args);
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    // Counting newlines checks that the message is a single line and that it is terminated.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << c.what << ": the output directory was made";
  }
}

TEST(CameraHostOptions, HelpListsTheOptionsAndSucceeds) {
  TempDir dir;
  const tooltest::Outcome r = Host(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--shot night|hdr|tdn|beauty|bokeh|all"), std::string::npos) << r.out;
}

}  // namespace
