/*
 * Runs the temporal-denoise, face-beauty and bokeh plug-ins on frames the fixtures make, so these
 * shots need no input files. A shot loads its library, creates the plug-in object, calls init,
 * passes descriptions of frames the host owns, then calls uninit and releases the object. A failed
 * init or frame call skips the processing that depends on it, but uninit and release still follow.
 * The pictures are saved last, from the same host buffers the plug-in was given.
 */
#include "tools/camera-host/plugin_shots.h"

#include <cstdio>

#include "platform/android/host.h"
#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/bokeh_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/camhal/tdn_interface.h"
#include "fixtures/plugin_records.h"
#include "tools/camera-host/console.h"
#include "tools/camera-host/engine_lines.h"

namespace {

// Rows carry 32 spare bytes past the picture, so a row of 640 luma pixels takes 672 bytes and a
// plug-in has to step by pitch, not width.
constexpr int kWidth = 640, kHeight = 480, kPad = 32;

const PluginSpec kTdn = {"3D denoise", "libtdnplug.so", FUSE_TDNPLUG_PATH, camhal::kTdnFactory};
const PluginSpec kBeauty = {"face beauty", "libfaceplug.so", FUSE_FACEPLUG_PATH, camhal::kBeautyFactory};
const PluginSpec kBokeh = {"AI bokeh", "libbokehplug.so", FUSE_BOKEHPLUG_PATH, camhal::kBokehFactory};

using fixtures::Descriptor;

// The end of a plug-in shot: its verdict and the plug-in's own timing.
void Summary(const char* what, bool ok, const LogFigures& figures) {
  console::Take();
  // The figure stays at -1 unless a log line supplied it, so a shot that succeeds without one
  // prints nothing here.
  if (!ok) console::Say("  no %s frame: a call failed (see the log)", what);
  else if (figures.algo_used_ms >= 0) console::Say("  %s: the plug-in's algo used %ld ms", what, figures.algo_used_ms);
}

}  // namespace

bool TdnShot(const Options& opt) {
  console::Take();
  console::Say("3D denoise shot");
  camhal::PluginLibrary lib;
  // Declared after lib, so on every return it is destroyed first, while the library object still
  // exists.
  camhal::SharedPlugin<ITsl3ddnsImpl> tdn;
  if (!LoadPlugin(kTdn, lib)) return false;
  if (!tdn.Create(lib, kTdn.factory)) {
    std::printf("  %s\n", lib.error().c_str());
    return false;
  }
  const int frames = 4;
  // An option left at 0 gives way to the shot's own value: --iso 800 alone runs with ISO 800 and
  // exposure 20.
  const int iso = opt.iso > 0 ? opt.iso : 1600, exposure = opt.exposure > 0 ? opt.exposure : 20;
  auto seq = fixtures::NoisyShiftedSequence(7, kWidth, kHeight, frames, 12.0, false, kPad);
  console::Say("  input: %d noisy, shifted frames of %dx%d, ISO %d, exposure %d", frames, kWidth, kHeight, iso,
               exposure);
  fixtures::PaddedFrame out = fixtures::BlankFrame(kWidth, kHeight, kPad);
  TSLImage od = Descriptor(out);
  // The setters come before init, which hands their values to the engine.
  tdn.Call([&](ITsl3ddnsImpl& t) {
    t.SetRefFrameNum(frames);
    t.SetImageParam(iso, exposure);
    // The fixed 0 stands for the setters as a group; Report below is given the same constant.
    return 0;
  });
  char setters[80];
  std::snprintf(setters, sizeof setters, "SetRefFrameNum(%d), SetImageParam(%d, %d)", frames, iso, exposure);
  Report(setters, 0);
  LogFigures figures;
  bool ok = Report("init", tdn.Call([](ITsl3ddnsImpl& t) { return t.init(); })) == 0;
  // Frames go in by rising index, and the first refused one ends the loop, which also keeps
  // Process from running.
  for (int i = 0; ok && i < frames; ++i) {
    TSLImage d = Descriptor(seq.frames[i]);
    char call[64];
    std::snprintf(call, sizeof call, "AddFrame(%d, shift %d,%d)", i, seq.dx[i], seq.dy[i]);
    // The shift comes from the fixture that moved the frame, so the host estimates no motion.
    ok = Report(call, tdn.Call([&](ITsl3ddnsImpl& t) { return t.AddFrame(&d, i, {seq.dx[i], seq.dy[i]}); })) == 0;
  }
  if (ok) ok = Report("Process", tdn.Call([&](ITsl3ddnsImpl& t) { return t.Process(&od); }), &figures) == 0;
  Report("uninit", tdn.Call([](ITsl3ddnsImpl& t) { return t.uninit(); }));
  tdn.Release();
  Summary("3D denoise", ok, figures);
  // SaveFrame stands left of && so the input picture is written even after a failed call; the
  // output picture needs everything before it to have succeeded.
  ok = SaveFrame(opt, "tdn_input_frame0.bmp", seq.frames[0]) && ok;
  if (ok) ok = SaveFrame(opt, "tdn_output.bmp", out);
  return ok;
}

namespace {

// The mode goes to the factory and also names the pictures: 0 gives beauty_live_*, any other value
// beauty_still_*.
bool BeautyShot(const Options& opt, int mode) {
  console::Take();
  console::Say("face beauty shot (%s)", mode == 0 ? "live" : "still");
  camhal::PluginLibrary lib;
  if (!LoadPlugin(kBeauty, lib)) return false;
  camhal::OwnedPlugin<IBeautyImpl> beauty;
  if (!beauty.Create(lib, kBeauty.factory, mode)) {
    std::printf("  %s\n", lib.error().c_str());
    return false;
  }
  fixtures::FaceFrame face = fixtures::FaceLikeFrame(5, kWidth, kHeight, 2, kPad);
  fixtures::PaddedFrame out = fixtures::BlankFrame(kWidth, kHeight, kPad);
  // Raw storage, aligned for the record, because the library's own exported constructor and
  // destructor are used on it. The bytes and lib are declared before the two guards and so outlive
  // them.
  alignas(BeautyOneData) unsigned char in_bytes[sizeof(BeautyOneData)], out_bytes[sizeof(BeautyOneData)];
  camhal::ExportedRecord in_rec(lib, camhal::kBeautyDataConstructor, camhal::kBeautyDataDestructor, in_bytes);
  camhal::ExportedRecord out_rec(lib, camhal::kBeautyDataConstructor, camhal::kBeautyDataDestructor, out_bytes);
  if (!in_rec.built() || !out_rec.built()) {
    std::printf("  %s\n", lib.error().c_str());
    return false;
  }
  auto* in = reinterpret_cast<BeautyOneData*>(in_bytes);
  auto* od = reinterpret_cast<BeautyOneData*>(out_bytes);
  BeautyOneData* records[2] = {in, od};
  fixtures::PaddedFrame* frames[2] = {&face.frame, &out};
  for (int k = 0; k < 2; ++k) {
    fixtures::DescribeBeauty(records[k], *frames[k]);
    records[k]->nCameraId = opt.camera_open_id;
  }
  // Levels and faces are set on the input record only; the output record gets just its frame
  // description and camera id.
  in->nSmoothLevel = 90;
  in->nBrightLevel = 60;
  in->nFaceNum = static_cast<int>(face.faces.size());
  for (size_t i = 0; i < face.faces.size(); ++i)
    in->stFaceRect[i] = {face.faces[i].x0, face.faces[i].y0, face.faces[i].x1, face.faces[i].y1};
  console::Say("  input: a face-like frame of %dx%d with %zu faces", kWidth, kHeight, face.faces.size());
  bool ok = Report("init", beauty->init()) == 0;
  if (ok) ok = Report("beauty", beauty->beauty(in, od)) == 0;
  Report("uninit", beauty->uninit());
  beauty.Release();
  // Release comes after the last Report, so whatever it logged needs this extra call to be shown.
  ShowLog();
  // Empty figures are passed, so this prints a line only when a call failed.
  Summary("face beauty", ok, LogFigures());
  const std::string tag = mode == 0 ? "live" : "still";
  ok = SaveFrame(opt, "beauty_" + tag + "_input.bmp", face.frame) && ok;
  if (ok) ok = SaveFrame(opt, "beauty_" + tag + "_output.bmp", out);
  return ok;
}

}  // namespace

bool BeautyShot(const Options& opt) { return BeautyShot(opt, 1); }

bool BokehShot(const Options& opt) {
  console::Take();
  console::Say("AI bokeh shot");
  camhal::PluginLibrary lib;
  if (!LoadPlugin(kBokeh, lib)) return false;
  camhal::OwnedPlugin<ITslAibokehImpl> bokeh;
  if (!bokeh.Create(lib, kBokeh.factory, static_cast<TSLBokehMode>(0))) {
    std::printf("  %s\n", lib.error().c_str());
    return false;
  }
  ShowLog();
  fixtures::SubjectFrame s = fixtures::NearSubjectFrame(3, kWidth, kHeight, kPad);
  fixtures::PaddedFrame out = fixtures::BlankFrame(kWidth, kHeight, kPad);
  TSLImage in = Descriptor(s.frame), od = Descriptor(out);
  console::Say("  input: a frame of %dx%d with a near subject, focus at (%d, %d)", kWidth, kHeight, s.focus_x,
               s.focus_y);
  LogFigures figures;
  bool ok = Report("init", bokeh->init()) == 0;
  // Stays -1 when init fails, the same value a switched-off plug-in returns from Process; ok tells
  // the two apart.
  int r = -1;
  if (ok) {
    r = Report("Process(focus, 6.0)", bokeh->Process(&in, &od, {s.focus_x, s.focus_y}, 6.0f, nullptr), &figures);
    // An init of 0 followed by a refused frame: the plug-in is switched off.
    if (r == -1) console::Say("  AI bokeh is disabled (persist.tsl.aibokeh.algo.enable): no bokeh frame");
  }
  Report("uninit", bokeh->uninit());
  bokeh.Release();
  ShowLog();
  // A switched-off plug-in has had its own message, and Summary would call it a failure.
  if (r != -1) Summary("AI bokeh", ok && r == 0, figures);
  if (!SaveFrame(opt, "bokeh_input.bmp", s.frame)) return false;
  if (r == 0) return SaveFrame(opt, "bokeh_output.bmp", out);
  // Reached only when r is not 0. Init 0 with r -1 counts as success without an output picture; a
  // failed init, or another result such as -2, returns false.
  return ok && r == -1;
}

