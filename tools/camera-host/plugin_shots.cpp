#include "tools/camera-host/plugin_shots.h"

#include <cstdio>

#include "platform/android/host.h"
#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/bokeh_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/camhal/tdn_interface.h"
#include "fixtures/plugin_records.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kPad = 32;

const PluginSpec kTdn = {"3D denoise", "libtdnplug.so", FUSE_TDNPLUG_PATH, camhal::kTdnFactory};
const PluginSpec kBeauty = {"face beauty", "libfaceplug.so", FUSE_FACEPLUG_PATH, camhal::kBeautyFactory};
const PluginSpec kBokeh = {"AI bokeh", "libbokehplug.so", FUSE_BOKEHPLUG_PATH, camhal::kBokehFactory};

using fixtures::Descriptor;

bool TdnShot(const Options& opt) {
  camhal::PluginLibrary lib;
  camhal::SharedPlugin<ITsl3ddnsImpl> tdn;
  if (!LoadPlugin(kTdn, lib)) return false;
  if (!tdn.Create(lib, kTdn.factory)) {
    std::printf("  %s\n", lib.error().c_str());
    return false;
  }
  const int frames = 4;
  auto seq = fixtures::NoisyShiftedSequence(7, kWidth, kHeight, frames, 12.0, false, kPad);
  fixtures::PaddedFrame out = fixtures::BlankFrame(kWidth, kHeight, kPad);
  TSLImage od = Descriptor(out);
  // The setters come before init, which hands their values to the engine.
  tdn.Call([&](ITsl3ddnsImpl& t) {
    t.SetRefFrameNum(frames);
    t.SetImageParam(1600, 20);
    return 0;
  });
  Report("SetRefFrameNum(4), SetImageParam(1600, 20)", 0);
  bool ok = Report("init", tdn.Call([](ITsl3ddnsImpl& t) { return t.init(); })) == 0;
  for (int i = 0; ok && i < frames; ++i) {
    TSLImage d = Descriptor(seq.frames[i]);
    char call[64];
    std::snprintf(call, sizeof call, "AddFrame(%d, shift %d,%d)", i, seq.dx[i], seq.dy[i]);
    ok = Report(call, tdn.Call([&](ITsl3ddnsImpl& t) { return t.AddFrame(&d, i, {seq.dx[i], seq.dy[i]}); })) == 0;
  }
  if (ok) ok = Report("Process", tdn.Call([&](ITsl3ddnsImpl& t) { return t.Process(&od); })) == 0;
  Report("uninit", tdn.Call([](ITsl3ddnsImpl& t) { return t.uninit(); }));
  tdn.Release();
  ok = SaveFrame(opt, "tdn_input_frame0.bmp", seq.frames[0]) && ok;
  if (ok) ok = SaveFrame(opt, "tdn_output.bmp", out);
  return ok;
}

bool BeautyShot(const Options& opt, int mode) {
  camhal::PluginLibrary lib;
  if (!LoadPlugin(kBeauty, lib)) return false;
  camhal::OwnedPlugin<IBeautyImpl> beauty;
  if (!beauty.Create(lib, kBeauty.factory, mode)) {
    std::printf("  %s\n", lib.error().c_str());
    return false;
  }
  fixtures::FaceFrame face = fixtures::FaceLikeFrame(5, kWidth, kHeight, 2, kPad);
  fixtures::PaddedFrame out = fixtures::BlankFrame(kWidth, kHeight, kPad);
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
  in->nSmoothLevel = 90;
  in->nBrightLevel = 60;
  in->nFaceNum = static_cast<int>(face.faces.size());
  for (size_t i = 0; i < face.faces.size(); ++i)
    in->stFaceRect[i] = {face.faces[i].x0, face.faces[i].y0, face.faces[i].x1, face.faces[i].y1};
  bool ok = Report("init", beauty->init()) == 0;
  if (ok) ok = Report("beauty", beauty->beauty(in, od)) == 0;
  Report("uninit", beauty->uninit());
  beauty.Release();
  ShowLog();
  const std::string tag = mode == 0 ? "live" : "still";
  ok = SaveFrame(opt, "beauty_" + tag + "_input.bmp", face.frame) && ok;
  if (ok) ok = SaveFrame(opt, "beauty_" + tag + "_output.bmp", out);
  return ok;
}

bool BokehShot(const Options& opt) {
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
  bool ok = Report("init", bokeh->init()) == 0;
  int r = -1;
  if (ok) {
    r = Report("Process(focus, 6.0)", bokeh->Process(&in, &od, {s.focus_x, s.focus_y}, 6.0f, nullptr));
    // An init of 0 followed by a refused frame: the plug-in is switched off.
    if (r == -1) std::printf("  AI bokeh is disabled (persist.tsl.aibokeh.algo.enable): no bokeh frame\n");
  }
  Report("uninit", bokeh->uninit());
  bokeh.Release();
  ShowLog();
  if (!SaveFrame(opt, "bokeh_input.bmp", s.frame)) return false;
  if (r == 0) return SaveFrame(opt, "bokeh_output.bmp", out);
  return ok && r == -1;
}

}  // namespace

bool RunPlugins(const Options& opt) {
  bool ok = TdnShot(opt);
  std::printf("\n");
  ok = BeautyShot(opt, 1) && ok;
  std::printf("\n");
  ok = BokehShot(opt) && ok;
  return ok;
}
