// Camera host: loads the camera plug-ins the way a camera HAL does (dlopen,
// factory by exported name, calls through the objects' tables, one-per-process
// objects under their getLock mutex) and takes a shot with each: a night shot
// and an HDR shot through the engines' plug-ins, then the temporal-denoise,
// face-beauty and AI-bokeh plug-ins over sample frames. What went in and what
// came out is written as BMP pictures. The engines are reached only through
// their plug-ins.
//
// The engines' and plug-ins' own lines go to camera-host.log beside the
// pictures (also to the terminal with --verbose); the terminal gets a summary
// of each shot. Options and input files are checked before anything is
// written: a bad one ends the host with one line and status 2.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/android/host.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/outside/paramcore.h"
#include "tools/camera-host/console.h"
#include "tools/camera-host/plugin_shots.h"

namespace {

// The device the plug-ins see: the output directory, the dump directory and
// the parameter files under the device root, properties and the open camera.
bool SettleHost(const Options& opt) {
  for (const auto& f : opt.property_files)
    if (!android_host::LoadPropertyFile(f)) {
      console::Say("camera-host: cannot read the property file %s", f.c_str());
      return false;
    }
  for (const auto& kv : opt.properties) android_host::SetProperty(kv.first, kv.second);
  camhal::SetDeviceRoot(PluginRoot(opt));
  TSLBokehParam::createInstance()->SetCameraOpenId(static_cast<uint8_t>(opt.camera_open_id));
  console::Say("camera-host: %s camera (open id %d), device root %s, pictures in %s",
               opt.camera_open_id == 0 ? "back" : "front", opt.camera_open_id, PluginRoot(opt).c_str(),
               opt.out.c_str());
  if (opt.logo != Logo::kAsFiles)
    console::Say("camera-host: logo %s: the parameter files of %s with bLogoEnable=%d",
                 opt.logo == Logo::kOn ? "on" : "off", opt.device_root.c_str(), opt.logo == Logo::kOn ? 1 : 0);
  for (const char* file : {"/vendor/etc/tsl_night.cfg", "/vendor/etc/tsl_hdr_back_64.cfg",
                           "/vendor/etc/tsl_hdr_front_64.cfg"}) {
    const std::string path = camhal::DevicePath(file);
    if (access(path.c_str(), R_OK) != 0) console::Say("camera-host: no parameter file %s", path.c_str());
  }
  console::Say("%s", "");
  return true;
}

bool TakeOne(Shot shot, const Options& opt) {
  switch (shot) {
    case Shot::kNight: return NightShot(opt);
    case Shot::kHdr: return HdrShot(opt);
    case Shot::kTdn: return TdnShot(opt);
    case Shot::kBeauty: return BeautyShot(opt);
    case Shot::kBokeh: return BokehShot(opt);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::HelpAsked(argc, argv)) {
    std::printf("%s\n", HostHelp().c_str());
    return 0;
  }
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  if (!tools::MakeDirs(opt.out) || !tools::MakeDirs(opt.device_root + "/vendor/etc") ||
      !tools::MakeDirs(opt.device_root + "/data/vendor/camera")) {
    std::fprintf(stderr, "camera-host: cannot create %s or %s\n", opt.out.c_str(), opt.device_root.c_str());
    return 1;
  }
  std::string why;
  if (!WriteLogoRoot(opt, &why)) {
    std::fprintf(stderr, "camera-host: %s\n", why.c_str());
    return 1;
  }
  const std::string log = opt.out + "/camera-host.log";
  if (!console::Begin(log, opt.verbose)) {
    std::fprintf(stderr, "camera-host: cannot write %s\n", log.c_str());
    return 1;
  }
  const bool settled = SettleHost(opt);
  bool ok = settled;
  android_host::StartCapture();
  // A failed shot does not stop the others.
  for (size_t i = 0; settled && i < opt.shots.size(); ++i) {
    if (!TakeOne(opt.shots[i], opt)) ok = false;
    console::Say("%s", "");
  }
  android_host::StopCapture();
  console::Say("the engines' and plug-ins' lines: %s", log.c_str());
  if (!console::End()) {
    std::fprintf(stderr, "camera-host: cannot write %s\n", log.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}
