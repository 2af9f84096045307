// The night shot: a burst through the night plug-in (libnightplug), as a
// camera HAL takes one: load, factory, init, AddFrame for frames 0 to 6,
// Process into the host's own planes, uninit, release.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/camhal/night_interface.h"
#include "fixtures/burst.h"
#include "tools/camera-host/engine_shot.h"
#include "tools/camera-host/plugin_shots.h"
#include "tools/common/picture_files.h"
#include "tools/common/picture_quality.h"

namespace {

const PluginSpec kNight = {"night", "libnightplug.so", FUSE_NIGHTPLUG_PATH, camhal::kNightFactory};

// The plug-in's shot: frames 0 to 6 (six reference frames after the main
// one) holding four exposures.
constexpr int kShotFrames = 7, kShotExposures = 4;
constexpr int kWidth = 1920, kHeight = 1080, kPad = 64;
constexpr int kIso = 3200, kExposure = 30;

struct NightInput {
  std::vector<fixtures::PaddedFrame> frames;
  std::vector<fixtures::Rect> flats;  // flat patches of the scene (fixture only)
};

bool FixtureBurst(NightInput& in) {
  fixtures::BurstOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.frames = kShotFrames;
  o.seed = 2026;
  o.sigma = 3.0;
  o.chroma_sigma = 3.0;
  o.shot_noise = 1.5;
  o.shake = 1.5;
  o.brightness = 1.2;
  o.dark = {4, 5, 6};
  o.dark_ratio = 4;
  o.dark_chain = true;
  o.lights = 24;
  o.light_level = 1500;
  o.flat_levels = {40, 70, 110, 160};
  o.patch_x = 900;
  o.patch_y = 420;
  o.patch = 120;
  o.patch_dx = 30;
  o.patch_dy = 16;
  o.aligned = false;  // the shot takes the frames as delivered
  const auto t0 = std::chrono::steady_clock::now();
  const fixtures::Burst b = fixtures::MakeBurst(o);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  fixture burst: %d frames of %dx%d (4 at ISO %d, then 1/4, 1/16, 1/64 of their light; "
              "shot noise, sub-pixel shake, clipping lights), made in %.0f ms\n",
              kShotFrames, b.width, b.height, kIso, ms);
  for (const auto& f : b.frames) in.frames.push_back(fixtures::PadFrame(f.yuv, b.width, b.height, kPad));
  in.flats = b.flats;
  return true;
}

bool FileBurst(const Options& opt, NightInput& in) {
  if (static_cast<int>(opt.frames.size()) != kShotFrames) {
    std::printf("  the night plug-in takes a shot of %d frames (indices 0 to %d); %zu given\n", kShotFrames,
                kShotFrames - 1, opt.frames.size());
    return false;
  }
  if (opt.exposures_given && opt.exposures != kShotExposures)
    std::printf("  note: the night plug-in passes %d exposures to the engine, which lowers the count from the "
                "frames' clipped pixels; --exposures %d is not passed on\n",
                kShotExposures, opt.exposures);
  if (!ReadFrames(opt.frames, opt.width, opt.height, kPad, &in.frames)) return false;
  std::printf("  %d frames of %dx%d from files\n", kShotFrames, in.frames[0].width, in.frames[0].height);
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
    std::printf("  luma noise of the flat patches (rms): %.2f before, %.2f after\n",
                std::sqrt(before / in.flats.size()), std::sqrt(after / in.flats.size()));
}

}  // namespace

bool NightShot(const Options& opt) {
  std::printf("night shot\n");
  NightInput in;
  if (!(opt.frames.empty() ? FixtureBurst(in) : FileBurst(opt, in))) return false;
  const int w = in.frames[0].width, h = in.frames[0].height;

  fixtures::PaddedFrame out = fixtures::BlankFrame(w, h, kPad);
  const ShotResult shot = TakeShot<IYuvnightImpl>(kNight, in.frames, out, kIso, kExposure);
  const LogFigures& figures = shot.figures;
  const double render_ms = shot.render_ms;
  bool ok = shot.ok;
  if (!ok) {
    std::printf("  no night frame\n");
    return false;
  }
  const std::string output = opt.out + "/night_output.bmp";
  std::printf("  night engine %s: frames %d, size %dx%d, Render %.0f ms (algo used %ld ms), output %s\n",
              figures.version.c_str(), kShotFrames, w, h, render_ms, figures.algo_used_ms, output.c_str());
  if (!out.PadIntact()) std::printf("  the bytes past the rows' width were written\n");
  ok = SaveFrame(opt, "night_output.bmp", out, true);
  ok = SaveFrame(opt, "night_input_frame0.bmp", in.frames[0], true) && ok;
  ShowNoise(in, out);
  return ok;
}
