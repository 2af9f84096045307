// The tools as a person runs them, one table of runs through the real
// binaries: --help and -h (what the tool does, every option, status 0,
// nothing written), options and input files they cannot take (one line on
// standard error naming the fault, status 2, nothing written), output
// directories made, and the camera host's switches that change pictures
// (the engines' logo, the levels of raw NV12 input) and its size limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/bracket.h"
#include "tests/tools/tool_run.h"
#include "tools/common/picture_files.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

using tooltest::Case;
using tooltest::ScratchDir;

// The name is relative to the scratch directory and may hold a folder, as in "f/raw.bin"; callers
// make such a folder first.
void Write(const ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  tools::WriteFile(dir.path() + "/" + name, bytes);
}
void WriteText(const ScratchDir& dir, const std::string& name, const std::string& text) {
  Write(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// A grey 24-bit BMP of w x h.
std::vector<uint8_t> Bmp(int w, int h, uint8_t level = 90) {
  // One level for the three bytes of a pixel gives grey whatever the channel order.
  return tools::EncodeBmp(std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, level), w, h);
}

// An 8-bit palette BMP header: a BMP, but not one the tools take.
std::vector<uint8_t> PaletteBmp() {
  std::vector<uint8_t> b = Bmp(16, 16, 7);
  // The file header takes 14 bytes and the bit count lies 14 bytes into the header after it, hence
  // 28. Changing the low byte is enough to turn 24 into 8, as the high byte is zero for both.
  b[28] = 8;  // bits per pixel
  return b;
}

// Seven night frames f0.bmp .. f6.bmp of w x h; their names.
std::vector<std::string> NightBmps(const ScratchDir& dir, int w, int h) {
  std::vector<std::string> names;
  for (int k = 0; k < 7; ++k) {
    // The names carry no "@", since Write adds the directory itself; At puts the mark on when they
    // become arguments.
    names.push_back("f" + std::to_string(k) + ".bmp");
    // Flat frames, from level 60 for f0 to level 120 for f6.
    Write(dir, names.back(), Bmp(w, h, static_cast<uint8_t>(60 + 10 * k)));
  }
  return names;
}
std::vector<std::string> At(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // In an argument, "@" stands for a path in the scratch directory: "@a" is the folder that the
  // checks read back as dir.path() + "/a".
  for (const auto& n : names) out.push_back("@" + n);
  return out;
}
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  // The first list is taken by value, so shared lists such as kBracketArgs stay as they are. Order
  // is kept, so an option at the end of the first list takes its values from the second.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The host with its pictures and device root in the scratch directory.
Case Host(const char* what, std::vector<std::string> args, int status = 2) {
  Case c;
  c.what = what;
  c.tool = FUSE_CAMERA_HOST;
  // Refusals get an empty device root, runs the build's.
  c.args = Join({"--out", "@out", "--device-root", status == 2 ? "@device" : FUSE_DEVICE_ROOT}, args);
  c.status = status;
  // Status 2 stands for a refusal and brings the demand for a single error line with it. A run
  // with status 0 may write what it likes to standard error.
  c.one_error_line = status == 2;
  return c;
}
Case Refused(const char* tool, const char* what, std::vector<std::string> args, const char* says) {
  Case c;
  c.what = what;
  c.tool = tool;
  // Callers pass tool as the c_str() of a local or temporary string, so the case has to keep its
  // own copy of the text and not the pointer.
  c.args = std::move(args);
  c.status = 2;
  c.err_has = {says};
  c.one_error_line = true;
  return c;
}
Case Help(const char* tool, const char* what, std::vector<std::string> args, std::vector<std::string> says) {
  Case c;
  c.what = what;
  c.tool = tool;
  c.args = std::move(args);
  // The status is not set here, so a help case relies on the default of Case; the pieces are
  // looked for on standard output.
  c.out_has = std::move(says);
  return c;
}

// The HDR bracket of the logo and range cases, as raw NV12 files e0..e2.yuv
// (--size 512x256: large enough for the logo box at (50, 50), 415 x 141).
constexpr int kBw = 512, kBh = 256;
// The box ends at column 465 and row 191, inside 512x256. The files have no header, so kBw and kBh
// must agree with the --size text in kBracketArgs; a change to one needs the other.
void WriteBracket(const ScratchDir& dir) {
  fixtures::BracketOptions o;
  o.width = kBw;
  o.height = kBh;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  for (int k = 0; k < 3; ++k) Write(dir, "e" + std::to_string(k) + ".yuv", b.frames[k].yuv);
}
// The files follow the order DARK MID BRIGHT that the option's help gives.
const std::vector<std::string> kBracketArgs = {"--shot", "hdr", "--hdr-frames", "@e0.yuv", "@e1.yuv", "@e2.yuv",
                                               "--size", "512x256"};

std::vector<uint8_t> ReadBmp(const std::string& path, int* w, int* h) {
  std::vector<uint8_t> bytes, rgb;
  std::string why;
  // A function that returns a value cannot use the ASSERT macros, so a failed read or decode is
  // recorded and the function still returns. Callers therefore have to check w and h before they
  // index the result. The read is capped at 64 MiB.
  EXPECT_TRUE(tools::ReadWholeFile(path, 64 << 20, &bytes, &why)) << why;
  EXPECT_TRUE(tools::DecodeBmp24(bytes, &rgb, w, h, &why)) << why;
  return rgb;
}

// The logo: with --logo off the HDR frame differs from the default one only
// inside the logo box; the default is what --logo on gives (the shipped
// files enable it), and the host's device root holds the changed key.
void CheckLogo(const ScratchDir& dir, const tooltest::Outcome&) {
  // Runs after the case's own run, the one with --logo off, whose files lie in out. Two more runs
  // of the same bracket, into a and b, give the pictures to compare it with.
  int w = 0, h = 0;
  const std::vector<uint8_t> off = ReadBmp(dir.path() + "/out/hdr_output.bmp", &w, &h);
  // The pixel loop below indexes by kBw and kBh, so a wrong size or an unread picture has to end
  // the check here.
  ASSERT_EQ(w, kBw);
  ASSERT_EQ(h, kBh);
  // The newline in front ties the match to the start of a line, so a longer key that merely ends
  // in bLogoEnable does not count.
  EXPECT_NE(tooltest::ReadAll(dir.path() + "/out/device-logo-off/vendor/etc/tsl_hdr_back_64.cfg")
                .find("\nbLogoEnable=0;"),
            std::string::npos);
  const std::vector<std::string> args = Join({"--device-root", FUSE_DEVICE_ROOT}, kBracketArgs);
  // This run leaves --logo out, while the next one says on. Their equality below shows what the
  // default is.
  const tooltest::Outcome as_shipped = tooltest::RunAt(dir, FUSE_CAMERA_HOST, Join({"--out", "@a"}, args));
  const tooltest::Outcome on = tooltest::RunAt(dir, FUSE_CAMERA_HOST, Join({"--out", "@b", "--logo", "on"}, args));
  ASSERT_EQ(as_shipped.status, 0) << as_shipped.out << as_shipped.err;
  ASSERT_EQ(on.status, 0) << on.out << on.err;
  const std::vector<uint8_t> with = ReadBmp(dir.path() + "/a/hdr_output.bmp", &w, &h);
  EXPECT_EQ(with, ReadBmp(dir.path() + "/b/hdr_output.bmp", &w, &h));
  long inside = 0, changed = 0;
  for (int y = 0; y < kBh; ++y)
    for (int x = 0; x < kBw; ++x) {
      const size_t i = (static_cast<size_t>(y) * kBw + x) * 3;
      // Three bytes per pixel are compared, so a change in one channel is enough to count the
      // pixel as different.
      const bool differs = !std::equal(&off[i], &off[i] + 3, &with[i]);
      // Half-open bounds: columns 50 to 464 and rows 50 to 190, which makes 415 * 141 = 58515
      // pixels.
      if (x >= 50 && x < 50 + 415 && y >= 50 && y < 50 + 141) {
        ++inside;
        changed += differs;
      } else {
        // Fatal on purpose of output size: 72557 pixels lie outside the box, and a shifted picture
        // would otherwise report a failure for a great many of them.
        ASSERT_FALSE(differs) << "outside the logo box at " << x << ", " << y;
      }
    }
  // Pixels where the logo happens to leave the level alone are allowed for, but a few stray
  // changes do not pass: 58515 / 2 is 29257 in whole numbers, so at least 29258 pixels must
  // differ.
  EXPECT_GT(changed, inside / 2);
}

// Raw NV12 of video levels: a frame whose left half is Y 16 and right half
// Y 235 (chroma 128) is black and white in the host's picture of the
// reference exposure with --nv12-range video, and 16 and 235 grey without.
constexpr int kRw = 320, kRh = 240;
void WriteVideoLevels(const ScratchDir& dir) {
  // NV12 holds 320 * 240 = 76800 luma bytes and then 38400 interleaved chroma bytes. The whole
  // buffer starts at 128, the neutral chroma, and the loops overwrite just the luma part.
  std::vector<uint8_t> f(static_cast<size_t>(kRw) * kRh * 3 / 2, 128);
  for (int y = 0; y < kRh; ++y)
    for (int x = 0; x < kRw; ++x) f[static_cast<size_t>(y) * kRw + x] = x < kRw / 2 ? 16 : 235;
  // The three exposures are identical, so the expected levels do not depend on which of them the
  // host takes as its reference.
  for (int k = 0; k < 3; ++k) Write(dir, "v" + std::to_string(k) + ".yuv", f);
}
std::vector<std::string> VideoArgs(const std::string& out) {
  // Leaves --nv12-range out, so the same list serves both runs: the case appends "video", and
  // CheckRange uses it bare to get the default, full.
  return {"--out", out, "--device-root", FUSE_DEVICE_ROOT, "--shot", "hdr", "--hdr-frames", "@v0.yuv", "@v1.yuv",
          "@v2.yuv", "--size", "320x240"};
}
void CheckRange(const ScratchDir& dir, const tooltest::Outcome&) {
  // The case's own run has filled out with the video-range picture; this one fills full. Without
  // it there would be nothing to compare, hence the fatal check.
  ASSERT_EQ(tooltest::RunAt(dir, FUSE_CAMERA_HOST, VideoArgs("@full")).status, 0);
  int w = 0, h = 0;
  const std::vector<uint8_t> video = ReadBmp(dir.path() + "/out/hdr_reference_exposure.bmp", &w, &h);
  const std::vector<uint8_t> as_full = ReadBmp(dir.path() + "/full/hdr_reference_exposure.bmp", &w, &h);
  ASSERT_EQ(w, kRw);
  // Samples the middle row, 120, at columns 0, 159, 160 and 319: both outer edges and both sides
  // of the step, where a smeared or shifted edge would show first.
  for (int x : {0, kRw / 2 - 1, kRw / 2, kRw - 1})
    for (int c = 0; c < 3; ++c) {
      const size_t i = (static_cast<size_t>(kRh / 2) * kRw + x) * 3 + c;
      // Video range maps 16..235 to 0..255: (16 - 16) * 255 / 219 = 0 and (235 - 16) * 255 / 219 =
      // 255. The full-range run must leave 16 and 235 as they are.
      EXPECT_EQ(video[i], x < kRw / 2 ? 0 : 255) << x;
      EXPECT_EQ(as_full[i], x < kRw / 2 ? 16 : 235) << x;
    }
}

// Dark night frames with texture (levels 4 to 19), for the exposure case.
void WriteDarkBurst(const ScratchDir& dir) {
  constexpr int w = 320, h = 240;
  for (int k = 0; k < 7; ++k) {
    // The remainder 0 to 63 divided by 4 gives 0 to 15, and the added 4 makes it 4 to 19. At x =
    // 1, y = 1, k = 0 that is 20 / 4 + 4 = 9. The frame number k shifts the pattern a little, so
    // the frames are alike but not equal, and the three channels get the same level.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(4 + ((x * 7 + y * 13 + k) % 64) / 4);
    Write(dir, "d" + std::to_string(k) + ".bmp", tools::EncodeBmp(rgb, w, h));
  }
}
// The exposure is left out, because the case and CheckExposure each put their own value in front:
// 62 and 61.
const std::vector<std::string> kDarkArgs = {"--shot", "night", "--iso", "6400", "--frames", "@d0.bmp", "@d1.bmp",
                                            "@d2.bmp", "@d3.bmp", "@d4.bmp", "@d5.bmp", "@d6.bmp"};

// The night engine reads the exposure with the ISO: from an exposure of 62
// at ISO 6400 up (tsl_night.cfg) a dark burst takes the simple-average road,
// below it not.
void CheckExposure(const ScratchDir& dir, const tooltest::Outcome&) {
  // The case's own run used exposure 62, the first value on the averaging side. The run below uses
  // 61 on the same frames, so the pair pins the threshold from both sides.
  EXPECT_NE(tooltest::ReadAll(dir.path() + "/out/camera-host.log").find("SimpleAvg Enable!!!"), std::string::npos);
  const tooltest::Outcome shorter = tooltest::RunAt(
      dir, FUSE_CAMERA_HOST,
      Join({"--out", "@short", "--device-root", FUSE_DEVICE_ROOT, "--exposure", "61"}, kDarkArgs));
  ASSERT_EQ(shorter.status, 0) << shorter.out << shorter.err;
  EXPECT_NE(tooltest::ReadAll(dir.path() + "/short/camera-host.log").find("SimpleAvg Disable!!!"), std::string::npos);
  // The log line alone would not prove that the choice reaches the picture, so the two output
  // files must differ as well.
  EXPECT_NE(tooltest::ReadAll(dir.path() + "/short/night_output.bmp"),
            tooltest::ReadAll(dir.path() + "/out/night_output.bmp"));
}

std::vector<Case> CameraHostCases() {
  // The refusals come first, then the limits of frame size, then the runs that change pictures. A
  // case's prepare step writes its input into the scratch directory, and its check step, where it
  // has one, reads the results.
  std::vector<Case> cases;
  // Gives back a prepare step for frames of w x h. The inner function copies both numbers, because
  // it is called after this function has returned; a reference would dangle by then.
  auto night = [](int w, int h) { return [w, h](const ScratchDir& d) { NightBmps(d, w, h); }; };
  const std::vector<std::string> seven = At({"f0.bmp", "f1.bmp", "f2.bmp", "f3.bmp", "f4.bmp", "f5.bmp", "f6.bmp"});
  // A copy of the seven names with the first one replaced, so that the other six stay valid and
  // the fault can only lie in the first.
  auto swap0 = [&](const std::string& name) {
    std::vector<std::string> s = seven;
    s[0] = "@" + name;
    return s;
  };
  auto add = [&](Case c, std::function<void(const ScratchDir&)> prepare = nullptr) {
    // Overwrites any prepare step already set on the case, even with none when the argument is
    // left out. Pass the step to add and do not set it on the case beforehand.
    c.prepare = prepare;
    cases.push_back(std::move(c));
  };
  const std::vector<std::string> help_pieces = {
      "camera-host: loads the camera plug-ins", "--shot night|hdr|tdn|beauty|bokeh|all", "--frames F0 ... F6",
      "--hdr-frames DARK MID BRIGHT", "--size WxH", "--nv12-range full|video", "(default full", "--iso N",
      "--exposure N", "--exposures N", "--camera back|front", "(default back)", "--logo on|off",
      "the shipped ones say on", "--property key=value", "--properties FILE", "--out DIR", "--device-root DIR",
      "--verbose", "--help, -h", "at least 114x130 for night and 2x2 for HDR"};
  // Help comes with an --out directory, so a tool that did work before answering would have a
  // place to leave files.
  for (const char* h : {"--help", "-h"}) add(Help(FUSE_CAMERA_HOST, h, {h, "--out", "@out"}, help_pieces));

  add(Host("unknown option", {"--bogus"}));
  // The expected text is set on the case just added, so this has to follow its add directly.
  cases.back().err_has = {"unknown option '--bogus'"};
  // Rows give the text that names the fault. The size row asks for 268435456 pixels, four times
  // the limit of 67108864, and the odd size has just one odd side, 63.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {"unknown shot", {"--shot", "sunrise"}, "--shot takes"},
      {"option without its value", {"--iso"}, "--iso needs a value"},
      {"ISO not a number", {"--iso", "high"}, "--iso takes"},
      {"ISO zero", {"--iso", "0"}, "--iso takes"},
      {"exposure negative", {"--exposure", "-5"}, "--exposure takes"},
      {"bad size", {"--size", "64by48"}, "--size takes WxH"},
      {"odd size", {"--size", "63x48"}, "--size takes even sizes"},
      {"size beyond the engines", {"--size", "16384x16384"},
       "--size 16384x16384 is more than the host hands the engines (at most 67108864 pixels"},
      {"logo neither on nor off", {"--logo", "maybe"}, "--logo takes on or off, not 'maybe'"},
      {"unknown NV12 range", {"--nv12-range", "709"}, "--nv12-range takes full or video, not '709'"},
      {"two HDR frames", {"--hdr-frames", "@f0.bmp", "@f1.bmp"}, "three files"},
      {"night frames for an HDR shot", Join({"--shot", "hdr", "--frames"}, seven), "no night shot is taken"},
      {"logo without an engine shot", {"--shot", "bokeh", "--logo", "off"}, "neither shot is taken"},
      {"too few night frames", {"--frames", "@f0.bmp", "@f1.bmp", "@f2.bmp"}, "takes a shot of 7 frames"},
      {"missing file", Join({"--frames"}, swap0("nowhere.bmp")), "nowhere.bmp"},
  };
  for (const auto& r : refusals) {
    // The frames exist for rows that do not use them too, so a refusal cannot come from an absent
    // picture by accident. Only nowhere.bmp is left out.
    add(Host(r.what, r.args), night(64, 48));
    cases.back().err_has = {r.says};
  }
  // Files that are no frame the host takes, each in place of one frame.
  const struct {
    const char* what;
    const char* name;
    // Index of the frame that is replaced. The palette file takes the last place and the odd-sized
    // one place 4, so a host that looked at the first frame alone would fail these rows.
    int slot;
    // The PNG and JPEG rows hold just the leading bytes by which such files are known. The raw
    // rows hold 64 * 48 * 3 / 2 = 4608 bytes; a 64x64 frame would need 4096 + 2048 = 6144.
    std::vector<uint8_t> bytes;
    const char* says;
  } files[] = {
      {"palette BMP", "palette.bmp", 6, PaletteBmp(),
       "not a 24-bit BMP or raw NV12: @/palette.bmp is a BMP of 8 bits per pixel"},
      {"PNG picture", "frame.png", 0, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13},
       "not a 24-bit BMP or raw NV12: @/frame.png is a PNG picture"},
      {"JPEG named .yuv", "frame.yuv", 0, {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F'},
       "not a 24-bit BMP or raw NV12: @/frame.yuv is a JPEG picture"},
      {"raw bytes named .bmp", "raw.bmp", 0, std::vector<uint8_t>(64 * 48 * 3 / 2, 16),
       "not a 24-bit BMP or raw NV12: @/raw.bmp is named .bmp but holds no BMP header"},
      {"raw frame without size", "f0.yuv", 0, std::vector<uint8_t>(64 * 48 * 3 / 2, 16),
       "@/f0.yuv: no BMP header, so a raw NV12 frame, which needs --size WxH"},
      {"raw frame of another size", "f0.yuv", 0, std::vector<uint8_t>(64 * 48 * 3 / 2, 16),
       "@/f0.yuv: 4608 bytes, an NV12 frame of 64x64 has 6144"},
      {"mixed sizes", "big.bmp", 4, Bmp(80, 48), "@/big.bmp: 80x48, the night shot's first frame is 64x48"},
  };
  for (const auto& f : files) {
    // The 64x48 frames are also below the smallest night size, yet the expected errors speak of
    // the file or of mixed sizes. These rows therefore fix the order of the host's checks: the
    // contents of the files come before the engine's minimum.
    std::vector<std::string> frames = seven;
    frames[f.slot] = std::string("@") + f.name;
    Case c = Host(f.what, Join({"--frames"}, frames));
    // Found by its name in the table, so the two texts must stay equal; otherwise the row would
    // run without --size and get the error of the row before it.
    if (std::string(f.what) == "raw frame of another size") c.args = Join(c.args, {"--size", "64x64"});
    c.err_has = {f.says};
    // The prepare step runs when the table is gone, so it captures copies of the name and bytes
    // and not the row.
    const std::string name = f.name;
    const std::vector<uint8_t> bytes = f.bytes;
    add(std::move(c), [name, bytes](const ScratchDir& d) {
      NightBmps(d, 64, 48);
      Write(d, name, bytes);
    });
  }
  // The smallest frames the engines take are checked before anything runs.
  // The night engine needs 114x130 (its frames padded to multiples of 16 must
  // leave 128 columns for its sharpness check and more than 128 rows for its
  // burst fusion); the HDR engine takes 2x2 and falls back to the reference.
  add(Host("night frames too narrow for the engine", Join({"--frames"}, seven)), night(112, 130));
  cases.back().err_has = {"@/f0.bmp: 112x130 is smaller than the night engine takes (at least 114x130)"};
  // Here the width is enough and the height is not: 128 stays 128, which is not more than 128,
  // while 130 becomes 144.
  add(Host("night frames too low for the engine", Join({"--frames"}, seven)), night(114, 128));
  cases.back().err_has = {"@/f0.bmp: 114x128 is smaller than the night engine takes (at least 114x130)"};
  {
    // Status 0 makes Host pass the build's device root, which the engine needs for a real run. At
    // 114x130 this is the accepted neighbour of the two refusals above.
    Case c = Host("night frames of the smallest size", Join({"--shot", "night", "--frames"}, seven), 0);
    c.out_has = {"wrote "};
    c.writes = {"out/night_output.bmp", "out/night_input_frame0.bmp"};
    add(std::move(c), night(114, 130));
  }
  {
    // Falling back counts as success: the status is 0 and hdr_output.bmp is still written, and the
    // message on standard output tells the user that no fusion took place.
    Case c = Host("HDR frames of the smallest size",
                  {"--shot", "hdr", "--hdr-frames", "@f0.bmp", "@f1.bmp", "@f2.bmp"}, 0);
    c.out_has = {"FELL BACK to the reference exposure (no fusion): the alignment of exposures 0 and 1 failed (the "
                 "feature detection failed)"};
    c.writes = {"out/hdr_output.bmp"};
    add(std::move(c), night(2, 2));
  }
  // The logo switch, on device roots that cannot be changed and on the shipped one.
  {
    // Status 2 gives this case the root @device, which the prepare step builds with a single
    // parameter file. mkdir makes one level at a time, so the parents come first.
    Case c = Host("logo off, enciphered parameter file", {"--shot", "night", "--logo", "off"});
    c.err_has = {"/device/vendor/etc/tsl_night.cfg is an enciphered parameter file"};
    add(std::move(c), [](const ScratchDir& d) {
      mkdir((d.path() + "/device").c_str(), 0755);
      mkdir((d.path() + "/device/vendor").c_str(), 0755);
      mkdir((d.path() + "/device/vendor/etc").c_str(), 0755);
      Write(d, "device/vendor/etc/tsl_night.cfg", {1, 2, 3, 4, 9, 9, 9, 9});
    });
  }
  {
    // This file is plain text but has no bLogoEnable line. The shot is a night shot and the file
    // named is an HDR one, so the switch has to look beyond the files of the shot asked for.
    Case c = Host("logo off, no key to change", {"--shot", "night", "--logo", "off"});
    c.err_has = {"/device/vendor/etc/tsl_hdr_back_64.cfg has no bLogoEnable line to change"};
    add(std::move(c), [](const ScratchDir& d) {
      mkdir((d.path() + "/device").c_str(), 0755);
      mkdir((d.path() + "/device/vendor").c_str(), 0755);
      mkdir((d.path() + "/device/vendor/etc").c_str(), 0755);
      WriteText(d, "device/vendor/etc/tsl_hdr_back_64.cfg", "CMultiExposureHDRProcessFlow\nnTopLevel=4;\n");
    });
  }
  {
    Case c;
    c.what = "logo off through a device root of the host's own";
    c.tool = FUSE_CAMERA_HOST;
    c.args = Join({"--out", "@out", "--device-root", FUSE_DEVICE_ROOT, "--logo", "off"}, kBracketArgs);
    c.out_has = {"logo off: the parameter files of " FUSE_DEVICE_ROOT " with bLogoEnable=0"};
    // The changed root lies under the output directory. The night file is expected there too,
    // although the run takes an HDR shot.
    c.writes = {"out/hdr_output.bmp", "out/device-logo-off/vendor/etc/tsl_night.cfg"};
    c.check = CheckLogo;
    add(std::move(c), WriteBracket);
  }
  {
    // 62 is the exact threshold, so the case fails if the comparison becomes a strict one. Join
    // leaves --exposure in front of the frame list.
    Case c = Host("exposure passed with the night frames", Join({"--exposure", "62"}, kDarkArgs), 0);
    c.out_has = {"ISO 6400, exposure 62"};
    c.writes = {"out/night_output.bmp"};
    c.check = CheckExposure;
    add(std::move(c), WriteDarkBurst);
  }
  {
    Case c;
    c.what = "video-range NV12";
    c.tool = FUSE_CAMERA_HOST;
    // The range is added at the end of the shared list, so this run and the bare one in CheckRange
    // differ in that option and the output directory alone.
    c.args = Join(VideoArgs("@out"), {"--nv12-range", "video"});
    c.writes = {"out/hdr_reference_exposure.bmp"};
    c.check = CheckRange;
    add(std::move(c), WriteVideoLevels);
  }
  return cases;
}

std::vector<Case> FingerGenCases() {
  std::vector<Case> cases;
  const std::vector<std::string> help = {"finger-gen: writes synthetic fingers", "--seed N", "(default 1)",
                                         "--masters M", "--impressions K", "(default 4)", "--size WxH",
                                         "(default 64x80)", "--class C", "--skin S", "(default normal)",
                                         "--partial", "--nonfinger", "--out DIR", "made if missing", "--help, -h"};
  // Both spellings of the option must print the same text.
  for (const char* h : {"--help", "-h"}) cases.push_back(Help(FUSE_FINGER_GEN, h, {h, "--out", "@out"}, help));
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"--class", "spiral"}, "--class takes arch, tented, left, right or whorl, not 'spiral'"},
      {{"--size", "64"}, "--size takes WxH, 8 to 1024 each way, not '64'"},
      {{"--size", "4x4"}, "--size takes WxH"},
      {{"--skin", "oily"}, "--skin takes normal, dry or wet"},
      {{"--masters", "-1"}, "--masters takes 0 to 1000, not '-1'"},
      {{"--impressions", "2x"}, "--impressions takes 0 to 1000"},
      {{"--seed", "-3"}, "--seed takes a whole number"},
      {{"--bogus"}, "unknown option '--bogus' (--help lists them)"},
      {{"--out"}, "--out needs a value"},
  };
  // The expected text doubles as the name of the case. A valid --out goes in front, so the row
  // with a bare "--out" fails for its absent value and not for a lack of the option.
  for (const auto& r : refusals)
    cases.push_back(Refused(FUSE_FINGER_GEN, r.says, Join({"--out", "@out"}, r.args), r.says));
  Case made;
  made.what = "finger-gen makes its output directory";
  made.tool = FUSE_FINGER_GEN;
  // Neither new nor new/dir exists beforehand, so the tool has to make both levels.
  made.args = {"--impressions", "1", "--out", "@new/dir"};
  made.writes = {"new/dir/master_1.pgm", "new/dir/master_1_impression_1.pgm", "new/dir/master_1.txt"};
  cases.push_back(made);
  Case blocked;
  blocked.what = "finger-gen with its output under a file";
  blocked.tool = FUSE_FINGER_GEN;
  // "file" is a regular file, so no directory can be made below it. The options themselves are in
  // order, which is why status 1 is expected here and not the 2 of a refused option.
  blocked.args = {"--impressions", "1", "--out", "@file/dir"};
  blocked.status = 1;
  blocked.err_has = {"cannot create the directory"};
  blocked.one_error_line = true;
  blocked.prepare = [](const ScratchDir& d) { WriteText(d, "file", "x"); };
  cases.push_back(blocked);
  return cases;
}

std::vector<Case> NoiseCalibCases() {
  std::vector<Case> cases;
  const std::vector<std::string> help = {"noise-calib: measures the luma and chroma noise", "--template IN.cfg",
                                         "--out OUT.cfg", "--iso A,B,...", "(default: the template's nISOList)",
                                         "--size WxH", "(default 640x480)", "--frames N", "(default 4)",
                                         "--scale S", "(default 1.0)", "--seed N", "(default 11)", "--help, -h"};
  // The template named here is never written, so help must be answered before the tool tries to
  // read it.
  for (const char* h : {"--help", "-h"})
    cases.push_back(Help(FUSE_NOISE_CALIB, h, {h, "--template", "@t.cfg", "--out", "@o.cfg"}, help));
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"--bogus"}, "unknown option '--bogus' (--help lists them)"},
      {{"--template", "@t.cfg", "--iso"}, "--iso needs a value"},
      {{"--out", "@o.cfg"}, "--template and --out are needed"},
      {{"--template", "@none.cfg", "--out", "@o.cfg"}, "cannot read the template"},
      {{"--template", "@t.cfg", "--out", "@o.cfg", "--iso", "800,400"}, "--iso takes ascending whole numbers"},
      {{"--template", "@t.cfg", "--out", "@o.cfg", "--size", "95x96"}, "--size takes WxH, even, 96 to 8192"},
      {{"--template", "@t.cfg", "--out", "@o.cfg"}, "the template has no nISONum of 1 to 8"},
  };
  for (const auto& r : refusals) {
    Case c = Refused(FUSE_NOISE_CALIB, r.says, r.args, r.says);
    // The template exists but has no nISONum, which is the fault of the last row. The rows before
    // it must therefore be refused for their own fault before that one is reported.
    c.prepare = [](const ScratchDir& d) { WriteText(d, "t.cfg", "CYUVDNSSharpenProcessFlow\nbLogoEnable=1;\n"); };
    cases.push_back(c);
  }
  Case unwritable;
  unwritable.what = "noise-calib with its output in a missing directory";
  unwritable.tool = FUSE_NOISE_CALIB;
  // A real template and valid options leave the output path as the only fault. One frame of 96x96,
  // the smallest size taken, keeps the run short should the measurement start after all.
  unwritable.args = {"--template", FUSE_ROOT "/night/etc/tsl_night.cfg", "--out", "@nodir/o.cfg", "--iso", "800",
                     "--size", "96x96", "--frames", "1"};
  unwritable.status = 1;
  unwritable.err_has = {"cannot write @/nodir/o.cfg: No such file or directory"};
  unwritable.one_error_line = true;
  // Refused before the measurement starts.
  unwritable.check = [](const ScratchDir&, const tooltest::Outcome& r) { EXPECT_EQ(r.out, ""); };
  cases.push_back(unwritable);
  // A copy of the case above, so status 1, the single error line and the empty standard output are
  // demanded here as well.
  Case intoDir = unwritable;
  intoDir.what = "noise-calib with a directory where its output should go";
  // Element 3 is the value after --out in the list above; a new argument in front of it would move
  // it.
  intoDir.args[3] = "@sub";
  intoDir.err_has = {"cannot write @/sub: Is a directory"};
  intoDir.prepare = [](const ScratchDir& d) { ASSERT_EQ(::mkdir((d.path() + "/sub").c_str(), 0755), 0); };
  cases.push_back(intoDir);
  return cases;
}

std::vector<Case> FpDemoCases() {
  std::vector<Case> cases;
  // The chip list is part of the help, so adding a simulated chip or changing a sensor size means
  // changing these pieces too.
  const std::vector<std::string> help = {"fp-demo: plays the fingerprint HAL", "--chip HWID", "(default 4E36)",
                                         "--out DIR", "made if missing", "--help, -h", "4E36: 64 x 80 (default)",
                                         "4C21: 88 x 112", "4D12: 56 x 64", "4E58: 64 x 80", "4E14: 36 x 160",
                                         "4D31: 64 x 150"};
  for (const char* h : {"--help", "-h"}) cases.push_back(Help(FUSE_FP_DEMO, h, {h, "--out", "@out"}, help));
  // An id is taken as hexadecimal. "14E36" has a digit too many and "-4E36" a sign, so both are
  // refused as no id at all, while "4E37" is well formed and gets the other message, that no such
  // chip is simulated.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"extra"}, "unknown option 'extra'"},
      {{"--chip"}, "--chip needs a value"},
      {{"--chip", "sensor"}, "--chip takes a hardware id"},
      {{"--chip", "0"}, "--chip takes a hardware id"},
      {{"--chip", "-4E36"}, "--chip takes a hardware id"},
      {{"--chip", "14E36"}, "--chip takes a hardware id"},
      {{"--chip", "4E37"}, "no simulated chip has the hardware id 0x4E37"},
      {{"--chip", "4E36", "--out"}, "--out needs a value"},
  };
  for (const auto& r : refusals)
    cases.push_back(Refused(FUSE_FP_DEMO, r.says, Join({"--out", "@out"}, r.args), r.says));
  return cases;
}

// The matcher's table generators write their C++ source to standard output.
std::vector<Case> TableGeneratorCases() {
  std::vector<Case> cases;
  const struct {
    const char* script;
    const char* says;
  } scripts[] = {
      {"gen_hann_tables.py", "Writes the Hann windows of the ridge-period features"},
      {"gen_minutia_tables.py", "Writes the constant tables of the minutiae extractor"},
      {"gen_ridge_kernels.py", "Writes the oriented smoothing kernels of the ridge steps"},
  };
  for (const auto& g : scripts) {
    const std::string tool = std::string(FUSE_ROOT) + "/tools/fp-tables/" + g.script;
    // The script's name serves as the name of the case, and one sentence of its own help tells the
    // three apart.
    cases.push_back(Help(tool.c_str(), g.script, {"-h"}, {g.says}));
  }
  // One command line serves the three.
  cases.push_back(Refused((std::string(FUSE_ROOT) + "/tools/fp-tables/gen_hann_tables.py").c_str(), "an argument",
                          {"--help-me"}, "gen_hann_tables.py: takes no arguments, not '--help-me'"));
  return cases;
}

std::vector<Case> PanoRunCases() {
  std::vector<Case> cases;
  const std::vector<std::string> help = {
      "pano-run: stitches a sweep into a panorama", "--direction D", "(default 2)", "--frames F1 ... Fn",
      "(default: none, a generated sweep)", "--cut PICTURE", "(default: none)", "--size WxH", "(default 320x240)",
      "--step N", "(default: the largest", "--sweep-frames N", "(default 30)", "--keep-partial",
      "OUTPUT.partial.EXT (default off)", "--verbose", "pano-run.log (default off)", "-h, --help",
      "at most 22 rows", "46 for 640x480", "106 for 1920x1080", "30, 62 and 190 columns", "\"moved too fast\""};
  // The output name comes before the help option here, so help has to be found in any place and
  // not just as the first argument.
  for (const char* h : {"--help", "-h"}) cases.push_back(Help(FUSE_PANO_RUN, h, {"@out/p.bmp", h}, help));
  // No input file is prepared for these rows. Those that name a.yuv or w.bmp must therefore be
  // refused for their options before a picture is opened; just the last row is about a file that
  // cannot be read.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"@p.bmp", "--bogus"}, "unknown or incomplete option '--bogus' (pano-run --help lists the options)"},
      {{"@p.bmp", "--direction"}, "unknown or incomplete option '--direction'"},
      {{"@p.bmp", "--direction", "4"}, "--direction takes 0, 1, 2 or 3"},
      {{"@p.bmp", "--size", "15x16"}, "--size takes WxH, even sizes of 16 or more"},
      {{"@p.bmp", "--step", "0"}, "--step takes a positive number of pixels"},
      {{"@p.bmp", "--sweep-frames", "1001"}, "--sweep-frames takes 1 to 1000"},
      {{"@p.bmp", "--frames", "@a.yuv"}, "--frames takes the sweep's frames, at least two"},
      {{"--direction", "2"}, "no output file (pano-run --help lists the options)"},
      {{"@p.png"}, "the output must end in .bmp, .ppm or .yuv"},
      {{"@p.bmp", "--cut", "@w.bmp"}, "--cut needs the frame size (--size WxH)"},
      {{"@p.bmp", "--cut", "@w.bmp", "--size", "320x240", "--frames", "@a.yuv", "@b.yuv"},
       "--frames and --cut are two sweeps: take one"},
      {{"@p.bmp", "--cut", "@none.bmp", "--size", "320x240"}, "none.bmp"},
  };
  for (const auto& r : refusals) cases.push_back(Refused(FUSE_PANO_RUN, r.says, r.args, r.says));
  return cases;
}

#ifdef FUSE_FP_SVM_TRAIN
// An 8-bit binary PGM of w x h from a pattern.
std::vector<uint8_t> Pgm(int w, int h, const std::function<uint8_t(int, int)>& at) {
  // A binary PGM has its size and largest value as text, then a single line end, then the pixels
  // row by row. A second line end would shift the picture by a byte.
  const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.push_back(at(x, y));
  return b;
}

// Folders of one's own frames: f holds 12 striped 64 x 80 "fingers", n 12
// flat "false triggers" (a little texture each, so that no two are equal).
void WriteFrameFolders(const ScratchDir& d) {
  ASSERT_EQ(mkdir((d.path() + "/f").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d.path() + "/n").c_str(), 0755), 0);
  for (int k = 0; k < 12; ++k) {
    // Diagonal bands four pixels wide. With k = 0 the pixel (0, 0) gets 200 and (4, 0) gets 60; k
    // moves the bands and brings the two levels closer, down to 93 and 189 for k = 11.
    Write(d, "f/" + std::to_string(k) + ".pgm", Pgm(64, 80, [k](int x, int y) {
            return static_cast<uint8_t>(((x + y + k) / 4) % 2 ? 60 + 3 * k : 200 - k);
          }));
    Write(d, "n/" + std::to_string(k) + ".pgm", Pgm(64, 80, [k](int x, int y) {
            return static_cast<uint8_t>(120 + ((x * 7 + y * 13 + k) % 5));
          }));
  }
}

std::vector<Case> FpSvmTrainCases() {
  std::vector<Case> cases;
  const std::vector<std::string> help = {
      "fp-svm-train: trains the matcher library's finger, palm and spoof classifiers", "usage: fp-svm-train",
      "--chips LIST", "(default 4E36,4E58,4C21,4D12,4E14)", "--masters N", "(default 160;", "--fingers DIR",
      "--false-triggers DIR", "--palms DIR", "--replicas DIR", "(default none", "--size WxH",
      "(default none: PGM files only)", "--no-generator", "--jobs N", "(default 3)", "-h, --help"};
  // Nothing is trained and nothing written, not even a file named after
  // the option.
  for (const char* h : {"--help", "-h"}) cases.push_back(Help(FUSE_FP_SVM_TRAIN, h, {h, "@out.cpp"}, help));
  // The size row at the end asks for 64 * 81 = 5184 bytes, while the file in the folder holds 64 *
  // 80 = 5120, so the frame has to be refused by its length.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"--bogus", "@out.cpp"}, "unknown option '--bogus' (--help lists them)"},
      {{}, "no output file given"},
      {{"@a.cpp", "@b.cpp"}, "more than one output file"},
      {{"--masters", "1", "@out.cpp"}, "--masters takes 2 to 400, not '1'"},
      {{"--jobs", "x", "@out.cpp"}, "--jobs takes 1 to 16, not 'x'"},
      {{"--chips", "4E36,4E37", "@out.cpp"}, "unknown chip '4E37' in --chips"},
      {{"--size", "64x80x", "@out.cpp"}, "--size takes WxH up to 160x160, not '64x80x'"},
      {{"@out.cpp", "--fingers"}, "--fingers needs a value"},
      {{"--no-generator", "@out.cpp"}, "--no-generator needs at least one folder of frames"},
      {{"--fingers", "@none", "@out.cpp"}, "cannot open folder"},
      {{"--palms", "@f", "--size", "64x81", "@out.cpp"}, "not 64x81"},
  };
  // A folder f holding one raw frame of 64 x 80.
  const auto raw_folder = [](const ScratchDir& d) {
    ASSERT_EQ(mkdir((d.path() + "/f").c_str(), 0755), 0);
    Write(d, "f/raw.bin", std::vector<uint8_t>(64 * 80, 7));
  };
  for (const auto& r : refusals) {
    Case c = Refused(FUSE_FP_SVM_TRAIN, r.says, r.args, r.says);
    // The rows share one folder, f. The row for "@none" relies on that name not being made.
    c.prepare = raw_folder;
    cases.push_back(c);
  }
  Case one_kind;
  one_kind.what = "fp-svm-train with fingers only";
  one_kind.tool = FUSE_FP_SVM_TRAIN;
  // WriteFrameFolders makes both folders, but just the fingers are passed on. With nothing to set
  // them against, no classifier can be trained, which is a failure of the run, status 1, and not a
  // refused option.
  one_kind.args = {"--no-generator", "--fingers", "@f", "@out.cpp"};
  one_kind.prepare = WriteFrameFolders;
  one_kind.status = 1;
  // Two messages are expected, so one_error_line stays unset.
  one_kind.err_has = {"finger: no other frames to train on", "no model had frames of both kinds to train on"};
  cases.push_back(one_kind);
  // The same raw file as above, now without --size: the tool cannot know its shape and has to ask
  // for it.
  Case not_pgm = Refused(FUSE_FP_SVM_TRAIN, "a folder file that is no PGM", {"--replicas", "@f", "@out.cpp"},
                         "@/f/raw.bin is not an 8-bit binary PGM (raw frames need --size WxH)");
  not_pgm.prepare = raw_folder;
  cases.push_back(not_pgm);
  // Trained from one's own folders alone: progress on standard error, the
  // held-out figures on standard output, the tables in the same layout.
  Case own;
  own.what = "fp-svm-train trains from folders";
  own.tool = FUSE_FP_SVM_TRAIN;
  // Without the generator the counts are exact: 12 frames of each kind, of which 9 train and 3 are
  // held out. That is where the "9 fingers and 9 others" and the "/3 (" below come from.
  own.args = {"--no-generator", "--fingers", "@f", "--false-triggers", "@n", "@out.cpp"};
  own.prepare = WriteFrameFolders;
  own.writes = {"out.cpp"};
  // No replicas are given, so the spoof classifiers have no second kind of frame. That is reported
  // and skipped, and the run still succeeds as long as the finger classifier is trained.
  own.err_has = {"12 finger frames from @/f", "12 false trigger frames from @/n",
                 "training finger on 9 fingers and 9 others", "spoof 4E36: no other frames to train on",
                 "wrote @/out.cpp"};
  own.out_has = {"finger     folders held out: fingers kept", "/3 (", "false triggers rejected"};
  own.check = [](const ScratchDir& d, const tooltest::Outcome&) {
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(tools::ReadWholeFile(d.path() + "/out.cpp", 1 << 22, &bytes, &why)) << why;
    const std::string src(bytes.begin(), bytes.end());
    EXPECT_NE(src.find("const svm_model_table_t svm_finger_table = {\"finger\", 8, "), std::string::npos);
    // A classifier that could not be trained still gets its table, with zeros in it, so the source
    // defines the same names whichever folders were given.
    EXPECT_NE(src.find("const svm_model_table_t svm_spoof_4e36_table = {\"spoof 4E36\", 32, 0, 0,"),
              std::string::npos);
    EXPECT_NE(src.find("#include \"tee/fingerprint/matcher/svm_classifier.h\""), std::string::npos);
  };
  cases.push_back(own);
  return cases;
}
#endif

void RunAll(const std::vector<Case>& cases) {
  // The loop does not look at the result, so a failed case does not keep the later ones from
  // running.
  for (const Case& c : cases) tooltest::RunCase(c);
}

TEST(ToolRuns, CameraHost) { RunAll(CameraHostCases()); }
TEST(ToolRuns, FingerGen) { RunAll(FingerGenCases()); }
TEST(ToolRuns, NoiseCalib) { RunAll(NoiseCalibCases()); }
TEST(ToolRuns, FpDemo) { RunAll(FpDemoCases()); }
TEST(ToolRuns, TableGenerators) { RunAll(TableGeneratorCases()); }
TEST(ToolRuns, PanoRun) { RunAll(PanoRunCases()); }
#ifdef FUSE_FP_SVM_TRAIN
// Under the same condition as the case table above, since the trainer's path is known just where
// the build defines the macro. The two guards have to change together.
TEST(ToolRuns, FpSvmTrain) { RunAll(FpSvmTrainCases()); }
#endif

}  // namespace
