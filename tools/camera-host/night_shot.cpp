// The night shot: a burst through the night plug-in (libnightplug), as a
// camera HAL takes one: load, factory, init, AddFrame for frames 0 to 6,
// Process into the host's own planes, uninit, release.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/camhal/night_interface.h"
#include "platform/camhal/stdutils_control.h"
#include "fixtures/burst.h"
#include "tools/camera-host/console.h"
#include "tools/camera-host/engine_lines.h"
#include "tools/camera-host/engine_shot.h"
#include "tools/camera-host/night_burst.h"
#include "tools/camera-host/plugin_shots.h"
#include "tools/common/picture_files.h"
#include "tools/common/picture_quality.h"

namespace {

const PluginSpec kNight = {"night", "libnightplug.so", FUSE_NIGHTPLUG_PATH, camhal::kNightFactory};

// The plug-in's shot: frames 0 to 6 (six reference frames after the main
// one) holding four exposures.
constexpr int kShotFrames = night_burst::kFrames, kShotExposures = night_burst::kExposures;
constexpr int kPad = 64;
constexpr int kIso = night_burst::kIso, kExposure = 30;

struct NightInput {
  std::vector<fixtures::PaddedFrame> frames;
  std::vector<fixtures::Rect> flats;  // flat patches of the scene (fixture only)
  int iso = 0;                        // the frames' true ISO (fixture only)
};

bool FixtureBurst(NightInput& in) {
  const fixtures::BurstOptions o = night_burst::DemoBurst(kIso);
  const auto t0 = std::chrono::steady_clock::now();
  const fixtures::Burst b = fixtures::MakeBurst(o);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  console::Say("  input: fixture burst, %d frames of %dx%d (4 at ISO %d, then 1/4, 1/16, 1/64 of their light; "
               "the fixture sensor's read and shot noise at that ISO, sub-pixel shake, clipping lights), made in "
               "%.0f ms",
               kShotFrames, b.width, b.height, b.iso, ms);
  for (const auto& f : b.frames) in.frames.push_back(fixtures::PadFrame(f.yuv, b.width, b.height, kPad));
  in.flats = b.flats;
  in.iso = b.iso;
  return true;
}

bool FileBurst(const Options& opt, NightInput& in) {
  if (opt.exposures_given && opt.exposures != kShotExposures)
    console::Say("  note: the night plug-in passes %d exposures to the engine, which lowers the count from the "
                 "frames' clipped pixels; --exposures %d is not passed on",
                 kShotExposures, opt.exposures);
  in.frames = PadFrames(opt.night_input, kPad);
  console::Say("  input: %d frames of %dx%d from files", kShotFrames, in.frames[0].width, in.frames[0].height);
  return true;
}

tools::LumaView Luma(const fixtures::PaddedFrame& f) { return {f.y.data(), f.width, f.height, f.pitch}; }

// Luma noise of each flat patch, inside a margin that the shake and the
// choice of main frame cannot move an edge across.
void ShowNoise(const NightInput& in, const fixtures::PaddedFrame& out) {
  constexpr int kMargin = 8;
  double before = 0, after = 0;
  for (const auto& r : in.flats) {
    const double b = tools::PatchNoise(Luma(in.frames[0]), r.x0 + kMargin, r.y0 + kMargin, r.x1 - kMargin, r.y1 - kMargin);
    const double a = tools::PatchNoise(Luma(out), r.x0 + kMargin, r.y0 + kMargin, r.x1 - kMargin, r.y1 - kMargin);
    std::printf("  flat patch at (%d, %d): luma noise %.2f in frame 0, %.2f in the night frame\n", r.x0, r.y0, b, a);
    before += b * b;
    after += a * a;
  }
  if (!in.flats.empty())
    console::Say("  luma noise of the flat patches (rms): %.2f in frame 0, %.2f in the night frame",
                 std::sqrt(before / in.flats.size()), std::sqrt(after / in.flats.size()));
}

}  // namespace

bool NightShot(const Options& opt) {
  console::Take();
  console::Say("night shot");
  NightInput in;
  if (!(opt.night_input.empty() ? FixtureBurst(in) : FileBurst(opt, in))) return false;
  const int w = in.frames[0].width, h = in.frames[0].height;
  // A HAL hands the sensor's metadata with every frame: the fixture burst
  // carries its true ISO; files carry none, so without --iso they are taken
  // as the fixture's ISO.
  const int iso = opt.iso > 0 ? opt.iso : in.iso > 0 ? in.iso : kIso;
  const int exposure = opt.exposure > 0 ? opt.exposure : kExposure;
  console::Say("  ISO %d, exposure %d%s", iso, exposure,
               opt.iso > 0        ? ""
               : in.iso > 0       ? " (the burst's true ISO; --iso sets another)"
                                  : " (the fixture's; --iso sets it)");

  fixtures::PaddedFrame out = fixtures::BlankFrame(w, h, kPad);
  const ShotResult shot = TakeShot<IYuvnightImpl>(kNight, in.frames, out, iso, exposure);
  const std::string log = console::Take();
  if (!shot.ok) {
    console::Say("  no night frame: a call failed (see the log)");
    return false;
  }
  // What the engine did, from its own lines; the ISO list of the parameter
  // file it loaded says why it fused no frame.
  std::ifstream cfg(camhal::DevicePath("/vendor/etc/tsl_night.cfg"));
  std::stringstream cfgText;
  cfgText << cfg.rdbuf();
  const engine_lines::NightRun run = engine_lines::ReadNightRun(log);
  const std::string road = engine_lines::NightRoad(log);
  if (!road.empty()) console::Say("  path: %s", road.c_str());
  for (const auto& line : engine_lines::NightSummary(run, iso, engine_lines::LowestNightIso(cfgText.str())))
    console::Say("  night engine: %s", line.c_str());
  console::Say("  stages: %s", engine_lines::StageLine(log).c_str());
  console::Say("  night engine %s: Render %.0f ms (the plug-in's algo used %ld ms)", shot.figures.version.c_str(),
               shot.render_ms, shot.figures.algo_used_ms);
  if (!out.PadIntact()) console::Say("  the bytes past the rows' width were written");
  ShowNoise(in, out);
  bool ok = SaveFrame(opt, "night_output.bmp", out, true);
  ok = SaveFrame(opt, "night_input_frame0.bmp", in.frames[0], true) && ok;
  return ok;
}
