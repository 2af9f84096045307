#include "tools/camera-host/plugin_shots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "platform/android/host.h"
#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/bokeh_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/camhal/tdn_interface.h"
#include "platform/outside/paramcore.h"
#include "tests/fixtures/plugin_records.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kPad = 32;

// One plug-in as the host knows it: library, factory, kind.
struct PluginSpec {
  const char* label;
  const char* file;   // beside the executable, else the build tree's
  const char* built;
  const char* factory;
};

const PluginSpec kTdn = {"3D denoise", "libtdnplug.so", FUSE_TDNPLUG_PATH, camhal::kTdnFactory};
const PluginSpec kBeauty = {"face beauty", "libfaceplug.so", FUSE_FACEPLUG_PATH, camhal::kBeautyFactory};
const PluginSpec kBokeh = {"AI bokeh", "libbokehplug.so", FUSE_BOKEHPLUG_PATH, camhal::kBokehFactory};

bool Load(const PluginSpec& spec, camhal::PluginLibrary& lib) {
  const std::string beside = ExecutableDir() + "/" + spec.file;
  const std::string path = access(beside.c_str(), R_OK) == 0 ? beside : spec.built;
  if (!lib.Open(path)) {
    std::printf("  %s\n", lib.error().c_str());
    return false;
  }
  std::printf("%s: %s\n", spec.label, path.c_str());
  return true;
}

// The plug-in's info and error lines since the last call (timing, versions,
// files, failures).
void ShowLog() {
  for (const auto& l : android_host::TakeCapture())
    if (l.priority >= 4) std::printf("    %c %s: %s\n", l.priority >= 6 ? 'E' : 'I', l.tag.c_str(), l.text.c_str());
}

int Report(const char* call, int result) {
  std::printf("  %-28s -> %d\n", call, result);
  ShowLog();
  return result;
}

bool SaveFrame(const Options& opt, const char* name, const fixtures::PaddedFrame& f) {
  const std::string path = opt.out + "/" + name;
  const bool ok = tools::WriteFile(
      path, tools::EncodeBmp(tools::SemiPlanarToRgb(f.y.data(), f.pitch, f.uv.data(), f.pitch, f.width, f.height),
                             f.width, f.height));
  std::printf("  %s %s\n", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}

using fixtures::Descriptor;

bool TdnShot(const Options& opt) {
  camhal::PluginLibrary lib;
  camhal::SharedPlugin<ITsl3ddnsImpl> tdn;
  if (!Load(kTdn, lib)) return false;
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
  if (!Load(kBeauty, lib)) return false;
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
  ok = SaveFrame(opt, ("beauty_" + tag + "_input.bmp").c_str(), face.frame) && ok;
  if (ok) ok = SaveFrame(opt, ("beauty_" + tag + "_output.bmp").c_str(), out);
  return ok;
}

bool BokehShot(const Options& opt) {
  camhal::PluginLibrary lib;
  if (!Load(kBokeh, lib)) return false;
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

bool MakeDirs(const std::string& path) {
  std::string at;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      at = path.substr(0, i);
      if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--out" && more) {
      opt.out = argv[++i];
    } else if (a == "--device-root" && more) {
      opt.device_root = argv[++i];
    } else if (a == "--camera" && more) {
      const std::string c = argv[++i];
      if (c != "back" && c != "front") {
        std::fprintf(stderr, "camera-host: --camera back|front\n");
        return false;
      }
      opt.camera_open_id = c == "back" ? 0 : 1;
    } else if (a == "--property" && more) {
      const std::string kv = argv[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "camera-host: --property key=value\n");
        return false;
      }
      opt.properties.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--properties" && more) {
      opt.property_files.push_back(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: camera-host [--out DIR] [--camera back|front] [--property key=value]...\n"
                   "                   [--properties FILE] [--device-root DIR]\n");
      return false;
    }
  }
  if (opt.device_root.empty()) opt.device_root = opt.out + "/device";
  return true;
}

bool RunPlugins(const Options& opt) {
  if (!MakeDirs(opt.out) || !MakeDirs(opt.device_root + "/vendor/etc") ||
      !MakeDirs(opt.device_root + "/data/vendor/camera")) {
    std::printf("camera-host: cannot create %s\n", opt.out.c_str());
    return false;
  }
  for (const auto& f : opt.property_files)
    if (!android_host::LoadPropertyFile(f)) {
      std::printf("camera-host: cannot read the property file %s\n", f.c_str());
      return false;
    }
  for (const auto& kv : opt.properties) android_host::SetProperty(kv.first, kv.second);
  camhal::SetDeviceRoot(opt.device_root);
  TSLBokehParam::createInstance()->SetCameraOpenId(static_cast<uint8_t>(opt.camera_open_id));
  std::printf("camera-host: camera plug-ins on the %s camera, device root %s\n\n",
              opt.camera_open_id == 0 ? "back" : "front", opt.device_root.c_str());
  android_host::StartCapture();
  bool ok = TdnShot(opt);
  std::printf("\n");
  ok = BeautyShot(opt, 1) && ok;
  std::printf("\n");
  ok = BokehShot(opt) && ok;
  android_host::StopCapture();
  return ok;
}
