// The HDR shot: three exposures through the HDR plug-in (libexpoplug), as a
// camera HAL takes one: load, factory, init (the parameter file of the open
// camera), AddFrame 0, 1, 2 (dark to bright, 1 the reference), Process into
// the host's own planes, uninit, release.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/camhal/hdr_interface.h"
#include "fixtures/bracket.h"
#include "tools/camera-host/console.h"
#include "tools/camera-host/engine_lines.h"
#include "tools/camera-host/engine_shot.h"
#include "tools/camera-host/plugin_shots.h"
#include "tools/common/param_text.h"
#include "tools/common/picture_files.h"
#include "tools/common/picture_quality.h"

namespace {

const PluginSpec kHdr = {"HDR", "libexpoplug.so", FUSE_EXPOPLUG_PATH, camhal::kHdrFactory};

constexpr int kExposures = 3, kReference = 1;
constexpr int kWidth = 1920, kHeight = 1080, kPad = 64;

struct HdrInput {
  std::vector<fixtures::PaddedFrame> frames;
  std::vector<uint8_t> truth;  // luma of the true scene (fixture only)
};

bool FixtureBracket(HdrInput& in) {
  fixtures::BracketOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.exposures = kExposures;
  o.reference = kReference;
  o.step = 4.0;  // the sample file's exposure ratio of 64 in 1/16 units
  const auto t0 = std::chrono::steady_clock::now();
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  console::Say("  input: fixture bracket, 3 exposures of %dx%d, 4x apart, hand shake and a moving object, made in "
               "%.0f ms",
               b.width, b.height, ms);
  for (const auto& f : b.frames) in.frames.push_back(fixtures::PadFrame(f.yuv, b.width, b.height, kPad));
  // The reference's true scene is the fusion's display target.
  const auto& t = b.frames[kReference].truth;
  in.truth.resize(static_cast<size_t>(b.width) * b.height);
  for (size_t i = 0; i < in.truth.size(); ++i)
    in.truth[i] = tools::Clip(static_cast<int>(0.114 * t[3 * i] + 0.587 * t[3 * i + 1] + 0.299 * t[3 * i + 2] + 0.5));
  return true;
}

// The match count the alignment needs: nMinFeatureNum of the parameter file
// the plug-in opens for the open camera (0 when it cannot be read).
int MinMatches(const Options& opt) {
  const std::string path = PluginRoot(opt) + (opt.camera_open_id == 0 ? "/vendor/etc/tsl_hdr_back_64.cfg"
                                                                       : "/vendor/etc/tsl_hdr_front_64.cfg");
  std::string text;
  tools::ParamText t;
  long n = 0;
  if (!tools::ReadParamFile(path.c_str(), &text) || tools::IsEncipheredParamText(text)) return 0;
  t.Parse(text);
  return t.Get("nMinFeatureNum", &n) && n > 0 && n < 100000 ? static_cast<int>(n) : 0;
}

bool FileBracket(const Options& opt, HdrInput& in) {
  in.frames = PadFrames(opt.hdr_input, kPad);
  console::Say("  input: 3 exposures of %dx%d from files", in.frames[0].width, in.frames[0].height);
  return true;
}

}  // namespace

bool HdrShot(const Options& opt) {
  console::Take();
  console::Say("HDR shot");
  HdrInput in;
  if (!(opt.hdr_input.empty() ? FixtureBracket(in) : FileBracket(opt, in))) return false;
  const int w = in.frames[0].width, h = in.frames[0].height;
  if (opt.iso > 0 || opt.exposure > 0) console::Say("  ISO %d, exposure %d", opt.iso, opt.exposure);

  fixtures::PaddedFrame out = fixtures::BlankFrame(w, h, kPad);
  const ShotResult shot = TakeShot<IHdrImpl>(kHdr, in.frames, out, opt.iso, opt.exposure);
  const std::string log = console::Take();
  if (!shot.ok) {
    console::Say("  no HDR frame: a call failed (see the log)");
    return false;
  }
  std::string why;
  if (engine_lines::HdrFellBack(log, MinMatches(opt), &why))
    console::Say("  path: FELL BACK to the reference exposure (no fusion): %s", why.c_str());
  else
    console::Say("  path: fused %d exposures", kExposures);
  console::Say("  stages: %s", engine_lines::StageLine(log).c_str());
  console::Say("  HDR engine %s: Render %.0f ms (the plug-in's algo used %ld ms)", shot.figures.version.c_str(),
               shot.render_ms, shot.figures.algo_used_ms);
  if (!out.PadIntact()) console::Say("  the bytes past the rows' width were written");
  if (!in.truth.empty()) {
    const tools::LumaView truth{in.truth.data(), w, h, w};
    const tools::LumaView result{out.y.data(), w, h, out.pitch};
    const tools::LumaView reference{in.frames[kReference].y.data(), w, h, in.frames[kReference].pitch};
    console::Say("  luma SSIM against the true scene: HDR frame %.4f, reference exposure %.4f",
                 tools::LumaSsim(result, truth), tools::LumaSsim(reference, truth));
  }
  bool ok = SaveFrame(opt, "hdr_output.bmp", out, true);
  ok = SaveFrame(opt, "hdr_reference_exposure.bmp", in.frames[kReference], true) && ok;
  return ok;
}
