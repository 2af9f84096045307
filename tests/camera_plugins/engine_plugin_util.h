// Helpers of the night and HDR plug-in tests: a device root holding the
// engines' sample parameter files, the engine library a plug-in loaded
// (reached by dlsym, as its pool and team are no API), and the descriptors
// of a shot.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/camhal/tsl_records.h"
#include "platform/camhal/plugin_host.h"
#include "platform/camhal/stdutils_control.h"
#include "fixtures/plugin_records.h"
#include "fixtures/plugin_shots.h"

namespace plugin_test {

constexpr char kNightConfig[] = "/vendor/etc/tsl_night.cfg";
constexpr char kHdrBackConfig[] = "/vendor/etc/tsl_hdr_back_64.cfg";
constexpr char kHdrFrontConfig[] = "/vendor/etc/tsl_hdr_front_64.cfg";

// A scratch device root with the shipped samples under their device paths
// (the front HDR file a copy of the back one), set as the plug-ins' root
// while the object lives.
class DeviceTree {
 public:
  DeviceTree() {
    char tmpl[] = "/tmp/plugin_root_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/vendor/etc");
    Copy(NIGHT_SAMPLE_CFG, kNightConfig);
    Copy(HDR_SAMPLE_CFG, kHdrBackConfig);
    Copy(HDR_SAMPLE_CFG, kHdrFrontConfig);
    camhal::SetDeviceRoot(root_);
  }
  ~DeviceTree() {
    camhal::SetDeviceRoot("");
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const char* device_path) const { return root_ + device_path; }
  void Write(const char* device_path, const std::string& text) const {
    std::ofstream(Path(device_path), std::ios::binary | std::ios::trunc) << text;
  }
  // Replaces the first `from` of a file's text by `to`; false when absent.
  bool Edit(const char* device_path, const std::string& from, const std::string& to) const {
    std::ifstream in(Path(device_path), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find(from);
    if (at == std::string::npos) return false;
    Write(device_path, text.replace(at, from.size(), to));
    return true;
  }
  void Remove(const char* device_path) const { std::filesystem::remove(Path(device_path)); }
  // A sample not shipped (yet) leaves an empty file in its place.
  void Copy(const char* source, const char* device_path) const {
    std::error_code ec;
    if (!std::filesystem::copy_file(source, Path(device_path), std::filesystem::copy_options::overwrite_existing, ec))
      Write(device_path, "");
  }

 private:
  std::string root_;
};

// An engine library by path: the plug-in's own copy when the plug-in has
// loaded it (dlopen hands out the loaded one). The engine stays loaded until
// the process ends, as in a camera HAL, while the plug-ins come and go.
class EngineLibrary {
 public:
  explicit EngineLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  bool ok() const { return handle_ != nullptr && Data("_ZN7MemPool8refCountE") && Data("nMemPoolsum"); }
  int* Data(const char* name) const { return static_cast<int*>(dlsym(handle_, name)); }
  template <class F>
  F Fn(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  // References to the process-wide pool, bytes handed out of it, team size.
  int PoolRefs() const { return *Data("_ZN7MemPool8refCountE"); }
  int PoolSum() const { return *Data("nMemPoolsum"); }
  int Team() const { return *Data("OMP_thread_num"); }

 private:
  void* handle_;
};

// Opens the plug-in library afresh and makes the first factory calls from
// eight threads at once: the distinct objects they got (empty when the
// library or its factory is missing).
template <class I>
std::set<I*> FirstCallsFromThreads(camhal::PluginLibrary& lib, const char* path, const char* factory) {
  if (!lib.Open(path)) return {};
  auto make = lib.Function<I* (*)()>(factory);
  if (make == nullptr) return {};
  std::vector<I*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = make(); });
  for (auto& t : threads) t.join();
  return std::set<I*>(got.begin(), got.end());
}

// Descriptors of a shot's frames; frame 0 of a night shot carries the ISO
// and exposure.
inline std::vector<TSLImage> Descriptors(std::vector<fixtures::PaddedFrame>& frames, int iso = 0, int exposure = 0) {
  std::vector<TSLImage> out;
  for (auto& f : frames) out.push_back(fixtures::Descriptor(f));
  if (!out.empty()) {
    out[0].nISO = iso;
    out[0].nExposure = exposure;
  }
  return out;
}

// The descriptor lines the plug-ins print before the engine's AddFrame and
// render.
inline std::string DescriptorFields(const TSLImage& d) {
  char b[256];
  std::snprintf(b, sizeof b, "pPlanePtr[0]=%p,pPlanePtr[1]=%p,nWidth=%d,nHeight=%d,nFormat=%d,nRowPitch[0]=%d,nRowPitch[1]=%d",
                static_cast<void*>(d.pPlanePtr[0]), static_cast<void*>(d.pPlanePtr[1]), d.nWidth, d.nHeight, d.nFormat,
                d.nRowPitch[0], d.nRowPitch[1]);
  return b;
}
inline std::string InputLine(int index, const TSLImage& d) {
  return "[AddFrame] inputImage[" + std::to_string(index) + "] info " + DescriptorFields(d);
}
inline std::string OutputLine(const TSLImage& d) { return "[Process] outputImage info " + DescriptorFields(d); }

// Two outputs are the same when every byte of both planes, pads included,
// agrees.
inline bool SameBytes(const fixtures::PaddedFrame& a, const fixtures::PaddedFrame& b) {
  return a.width == b.width && a.height == b.height && a.pitch == b.pitch && a.y == b.y && a.uv == b.uv;
}

// The frame's picture (rows without pads) equals the other frame's.
inline bool SamePicture(const fixtures::PaddedFrame& a, const fixtures::PaddedFrame& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int r = 0; r < a.height; ++r)
    for (int x = 0; x < a.width; ++x)
      if (a.y[static_cast<size_t>(r) * a.pitch + x] != b.y[static_cast<size_t>(r) * b.pitch + x]) return false;
  for (int r = 0; r < a.height / 2; ++r)
    for (int x = 0; x < a.width; ++x)
      if (a.uv[static_cast<size_t>(r) * a.pitch + x] != b.uv[static_cast<size_t>(r) * b.pitch + x]) return false;
  return true;
}

}  // namespace plugin_test
