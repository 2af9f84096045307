// Camera host: loads the camera plug-ins the way a camera HAL does (dlopen,
// factory by exported name, calls through the objects' tables, one-per-process
// objects under their getLock mutex) and takes a shot with each: a night shot
// and an HDR shot through the engines' plug-ins, then the temporal-denoise,
// face-beauty and AI-bokeh plug-ins over sample frames. What went in and what
// came out is written as BMP pictures. The engines are reached only through
// their plug-ins.
//
// Usage: camera-host [--out DIR] [--camera back|front] [--property key=value]...
//                    [--properties FILE] [--device-root DIR]
//                    [--frames FILE...] [--exposures N] [--hdr-frames DARK MID BRIGHT]
//                    [--size WxH]
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/android/host.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/outside/paramcore.h"
#include "tools/camera-host/plugin_shots.h"

namespace {

// The device the plug-ins see: the output directory, the dump directory and
// the parameter files under the device root, properties and the open camera.
bool SettleHost(const Options& opt) {
  if (!MakeDirs(opt.out) || !MakeDirs(opt.device_root + "/vendor/etc") ||
      !MakeDirs(opt.device_root + "/data/vendor/camera")) {
    std::printf("camera-host: cannot create %s or %s\n", opt.out.c_str(), opt.device_root.c_str());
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
  std::printf("camera-host: %s camera (open id %d), device root %s, pictures in %s\n",
              opt.camera_open_id == 0 ? "back" : "front", opt.camera_open_id, opt.device_root.c_str(),
              opt.out.c_str());
  for (const char* file : {"/vendor/etc/tsl_night.cfg", "/vendor/etc/tsl_hdr_back_64.cfg",
                           "/vendor/etc/tsl_hdr_front_64.cfg"}) {
    const std::string path = camhal::DevicePath(file);
    if (access(path.c_str(), R_OK) != 0) std::printf("camera-host: no parameter file %s\n", path.c_str());
  }
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  if (!SettleHost(opt)) return 1;
  android_host::StartCapture();
  bool ok = NightShot(opt);
  std::printf("\n");
  ok = HdrShot(opt) && ok;
  std::printf("\n");
  ok = RunPlugins(opt) && ok;
  android_host::StopCapture();
  return ok ? 0 : 1;
}
