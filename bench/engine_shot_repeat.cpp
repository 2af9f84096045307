// Identical shots in one process, as a camera HAL takes them: the night and
// HDR plug-ins over the real engines, the same frames shot after shot, each
// night shot on one thread while an HDR shot runs on another, and the
// process's rand() reseeded and drawn from before every round and by a
// third thread all the while. Prints how many different pictures each
// engine gave and how many shots differ from the first.
//   bench_engine_shot_repeat [shots=200] [WxH=1920x1080]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/burst.h"
#include "fixtures/plugin_shots.h"
#include "platform/camhal/hdr_interface.h"
#include "platform/camhal/night_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/outside/paramcore.h"
#include "tests/camera_plugins/engine_plugin_util.h"
#include "tools/camera-host/night_burst.h"

namespace {

using fixtures::PaddedFrame;
constexpr int kPad = 64;

// FNV-1a over both planes, pads included.
uint64_t Hash(const PaddedFrame& f) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : f.y) h = (h ^ b) * 1099511628211ull;
  for (uint8_t b : f.uv) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The camera host's night burst (seven frames, the last three darker,
// shake, a moving patch, clipping lights) at the given size, and the HDR
// bracket with its moving object.
std::vector<PaddedFrame> NightFrames(int w, int h) {
  fixtures::BurstOptions o = night_burst::DemoBurst();
  o.patch_x = o.patch_x * w / o.width;
  o.patch_y = o.patch_y * h / o.height;
  o.width = w;
  o.height = h;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  std::vector<PaddedFrame> out;
  for (const auto& f : b.frames) out.push_back(fixtures::PadFrame(f.yuv, b.width, b.height, kPad));
  return out;
}

struct Engines {
  plugin_test::DeviceTree root;
  camhal::PluginLibrary night_lib, hdr_lib;
  camhal::SharedPlugin<IYuvnightImpl> night;
  camhal::SharedPlugin<IHdrImpl> hdr;
  std::vector<PaddedFrame> night_frames, hdr_frames;
  std::vector<TSLImage> night_in, hdr_in;

  bool Open(int w, int h) {
    TSLBokehParam::createInstance()->SetCameraOpenId(0);
    if (!night_lib.Open(NIGHTPLUG_PATH) || !hdr_lib.Open(EXPOPLUG_PATH)) return false;
    if (!night.Create(night_lib, camhal::kNightFactory) || !hdr.Create(hdr_lib, camhal::kHdrFactory)) return false;
    night_frames = NightFrames(w, h);
    hdr_frames = fixtures::HdrShotFrames(w, h, 4, kPad);
    night_in = plugin_test::Descriptors(night_frames, 3200, 40);
    hdr_in = plugin_test::Descriptors(hdr_frames);
    return true;
  }
  int NightShot(PaddedFrame& out) {
    TSLImage d = fixtures::Descriptor(out);
    return night.Call([&](IYuvnightImpl& n) {
      int r = n.init();
      for (int i = 0; i < 7 && r == 0; ++i) r = n.AddFrame(&night_in[i], i);
      if (r == 0) r = n.Process(&d);
      n.uninit();
      return r;
    });
  }
  int HdrShot(PaddedFrame& out) {
    TSLImage d = fixtures::Descriptor(out);
    return hdr.Call([&](IHdrImpl& e) {
      int r = e.init();
      for (int i = 0; i < 3 && r == 0; ++i) r = e.AddFrame(&hdr_in[i], i);
      if (r == 0) r = e.Process(&d);
      e.uninit();
      return r;
    });
  }
};

struct Tally {
  std::map<uint64_t, int> pictures;
  uint64_t first = 0;
  int differ = 0, failed = 0;
  void Add(int result, const PaddedFrame& f, int shot) {
    if (result != 0) {
      ++failed;
      return;
    }
    const uint64_t h = Hash(f);
    if (shot == 0) first = h;
    differ += h != first;
    ++pictures[h];
  }
  void Print(FILE* to, const char* name, int shots) const {
    std::fprintf(to, "%s: %d shots, %zu different picture%s, %d differ from the first, %d failed\n", name, shots,
                pictures.size(), pictures.size() == 1 ? "" : "s", differ, failed);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int shots = argc > 1 ? std::atoi(argv[1]) : 200;
  int w = 1920, h = 1080;
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &w, &h) != 2) {
    std::fprintf(stderr, "usage: %s [shots] [WxH]\n", argv[0]);
    return 2;
  }
  Engines e;
  if (!e.Open(w, h)) {
    std::fprintf(stderr, "cannot open the plug-ins\n");
    return 1;
  }
  // The engines' own lines go nowhere; the tally goes to the terminal.
  std::fflush(stdout);
  FILE* terminal = fdopen(dup(1), "w");
  if (terminal == nullptr || freopen("/dev/null", "w", stdout) == nullptr) return 1;
  Tally night, hdr;
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < shots; ++k) {
    std::srand(1000 + k);
    for (int i = 0; i < k % 97; ++i) (void)std::rand();
    PaddedFrame night_out = fixtures::BlankFrame(w, h, kPad), hdr_out = fixtures::BlankFrame(w, h, kPad);
    int night_r = -2, hdr_r = -2;
    std::atomic<int> running{2};
    std::thread disturber([&] {
      for (unsigned s = 0; running.load() > 0; ++s) {
        std::srand(s);
        for (int i = 0; i < 64; ++i) (void)std::rand();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    std::thread a([&] {
      night_r = e.NightShot(night_out);
      --running;
    });
    std::thread b([&] {
      hdr_r = e.HdrShot(hdr_out);
      --running;
    });
    a.join();
    b.join();
    disturber.join();
    night.Add(night_r, night_out, k);
    hdr.Add(hdr_r, hdr_out, k);
    if ((k + 1) % 20 == 0) {
      std::fprintf(terminal, "%d rounds, %.0f s\n", k + 1,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      std::fflush(terminal);
    }
  }
  std::fprintf(terminal,
               "%dx%d, night beside HDR on two threads, rand() reseeded before each round and drawn from "
               "all the while:\n",
               w, h);
  night.Print(terminal, "night", shots);
  hdr.Print(terminal, "HDR", shots);
  std::fflush(terminal);
  e.night.Release();
  e.hdr.Release();
  const bool one = night.pictures.size() == 1 && hdr.pictures.size() == 1 && night.failed + hdr.failed == 0;
  return one ? 0 : 1;
}
