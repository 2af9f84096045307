// The night and HDR plug-ins over the real engines against the engines'
// own functions: what the plug-in layer adds to a shot. Night: AddFrame x7
// and Process at 1920x1080 and 4000x3000 (the engine's team of 4); HDR:
// three 12 MP exposures and the render (team of 8); a gated-off line; both
// shots at once against each alone. Init and Uninit stay outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/bench_pin.h"
#include "camera_plugins/common/plugin_common.h"
#include "hdr/hdr_api.h"
#include "night/night_api.h"
#include "platform/android/host.h"
#include "platform/camhal/hdr_interface.h"
#include "platform/camhal/night_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/omp/omp_team.h"
#include "platform/outside/paramcore.h"
#include "fixtures/plugin_records.h"
#include "fixtures/plugin_shots.h"

namespace {

using fixtures::PaddedFrame;
constexpr int kPad = 64;

// Device root with the shipped samples; the plug-ins and the engine calls
// read the same files.
struct Setup {
  std::string root;
  camhal::PluginLibrary night_lib, hdr_lib;
  camhal::SharedPlugin<IYuvnightImpl> night;
  camhal::SharedPlugin<IHdrImpl> hdr;
  Setup() {
    char tmpl[] = "/tmp/plugin_bench_XXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/vendor/etc");
    std::filesystem::copy_file(NIGHT_SAMPLE_CFG, root + "/vendor/etc/tsl_night.cfg");
    std::filesystem::copy_file(HDR_SAMPLE_CFG, root + "/vendor/etc/tsl_hdr_back_64.cfg");
    camhal::SetDeviceRoot(root);
    TSLBokehParam::createInstance()->SetCameraOpenId(0);
    night_lib.Open(NIGHTPLUG_PATH);
    hdr_lib.Open(EXPOPLUG_PATH);
    night.Create(night_lib, camhal::kNightFactory);
    hdr.Create(hdr_lib, camhal::kHdrFactory);
  }
  ~Setup() { std::filesystem::remove_all(root); }
};

// Kept alive to the end of the process (the plug-ins may still be called from
// other statics' destructors); only its device root is removed at exit.
Setup& S() {
  static Setup* s = [] {
    Setup* made = new Setup;
    std::atexit([] { std::filesystem::remove_all(S().root); });
    return made;
  }();
  return *s;
}

struct Shot {
  std::vector<PaddedFrame> frames;
  std::vector<TSLImage> in;
  PaddedFrame out;
  TSLImage out_d;
};

Shot MakeShot(std::vector<PaddedFrame> frames, int w, int h) {
  Shot s;
  s.frames = std::move(frames);
  for (auto& f : s.frames) s.in.push_back(fixtures::Descriptor(f));
  s.in[0].nISO = 3200;
  s.in[0].nExposure = 40;
  s.out = fixtures::BlankFrame(w, h, kPad);
  s.out_d = fixtures::Descriptor(s.out);
  return s;
}

Shot& NightShot(int big) {
  static Shot* shots[2] = {};
  if (shots[big] == nullptr) {
    const int w = big ? 4000 : 1920, h = big ? 3000 : 1080;
    shots[big] = new Shot(MakeShot(fixtures::TileFrames(fixtures::NightShotFrames(480, 360, 1, kPad), w, h, kPad), w, h));
  }
  return *shots[big];
}

Shot& HdrShot() {
  static Shot* shot =
      new Shot(MakeShot(fixtures::TileFrames(fixtures::HdrShotFrames(800, 600, 1, kPad), 4000, 3000, kPad), 4000, 3000));
  return *shot;
}

std::string NightConfig() { return S().root + "/vendor/etc/tsl_night.cfg"; }
std::string HdrConfig() { return S().root + "/vendor/etc/tsl_hdr_back_64.cfg"; }

// One night shot through the plug-in (log on, as shipped) or the engine.
void NightInit(bool plugin) {
  if (plugin) {
    S().night.Call([](IYuvnightImpl& n) { return n.init(); });
  } else {
    const std::string path = NightConfig();
    TSLInitConfig c = {};
    c.pConfigPath = path.c_str();
    tslYUVNIGHTDNSInit(&c, 6, 4);
  }
}
void NightUninit(bool plugin) {
  if (plugin)
    S().night.Call([](IYuvnightImpl& n) { return n.uninit(); });
  else
    tslYUVNIGHTDNSUninit();
}
int NightFrames(Shot& s, bool plugin) {
  int r = 0;
  for (int i = 0; i < 7; ++i)
    r |= plugin ? S().night.Call([&](IYuvnightImpl& n) { return n.AddFrame(&s.in[i], i); })
                : tslYUVNIGHTDNSAddFrame(i, &s.in[i]);
  return r;
}
int NightRender(Shot& s, bool plugin) {
  return plugin ? S().night.Call([&](IYuvnightImpl& n) { return n.Process(&s.out_d); }) : tslYUVNIGHTDNSRender(&s.out_d);
}

void HdrInit(bool plugin) {
  if (plugin) {
    S().hdr.Call([](IHdrImpl& h) { return h.init(); });
  } else {
    const std::string path = HdrConfig();
    TSLInitConfig c = {};
    c.pConfigPath = path.c_str();
    tslHdrInit(&c);
  }
}
void HdrUninit(bool plugin) {
  if (plugin)
    S().hdr.Call([](IHdrImpl& h) { return h.uninit(); });
  else
    tslHdrUninit();
}
int HdrRun(Shot& s, bool plugin) {
  int r = 0;
  for (int i = 0; i < 3; ++i)
    r |= plugin ? S().hdr.Call([&](IHdrImpl& h) { return h.AddFrame(&s.in[i], i); }) : tslHdrAddFrame(i, &s.in[i]);
  return r | (plugin ? S().hdr.Call([&](IHdrImpl& h) { return h.Process(&s.out_d); }) : tslHdrRender(&s.out_d));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int big : {0, 1})
    for (int plugin : {0, 1}) b->Args({big, plugin});
  b->ArgNames({"12mp", "plugin"});
}

// AddFrame x7 alone (the shot's intake).
void BM_NightAddFrames(benchmark::State& state) {
  Shot& s = NightShot(static_cast<int>(state.range(0)));
  const bool plugin = state.range(1) != 0;
  NightInit(plugin);
  for (auto _ : state) benchmark::DoNotOptimize(NightFrames(s, plugin));
  NightUninit(plugin);
}
BENCHMARK(BM_NightAddFrames)->Apply(Sizes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bytes of seven frames copied row by row: the floor of AddFrame x7.
void BM_NightPlainCopy(benchmark::State& state) {
  Shot& s = NightShot(static_cast<int>(state.range(0)));
  const int w = s.frames[0].width, h = s.frames[0].height;
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 / 2);
  for (auto _ : state) {
    for (const auto& f : s.frames) {
      for (int r = 0; r < h; ++r) std::memcpy(&dst[static_cast<size_t>(r) * w], &f.y[static_cast<size_t>(r) * f.pitch], w);
      for (int r = 0; r < h / 2; ++r)
        std::memcpy(&dst[static_cast<size_t>(w) * h + static_cast<size_t>(r) * w], &f.uv[static_cast<size_t>(r) * f.pitch], w);
      benchmark::DoNotOptimize(dst.data());
    }
  }
}
BENCHMARK(BM_NightPlainCopy)->Arg(0)->Arg(1)->ArgName("12mp")->UseRealTime()->Unit(benchmark::kMillisecond);

// A whole night shot: AddFrame x7 and Process.
void BM_NightShot(benchmark::State& state) {
  Shot& s = NightShot(static_cast<int>(state.range(0)));
  const bool plugin = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    NightInit(plugin);
    state.ResumeTiming();
    if ((NightFrames(s, plugin) | NightRender(s, plugin)) != 0) state.SkipWithError("night shot failed");
    state.PauseTiming();
    NightUninit(plugin);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NightShot)->Apply(Sizes)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 12 MP night render (Process) through the plug-in on 1 or 8 pinned
// processors with a team of as many threads; the seven AddFrame calls are
// not timed.
void BM_NightRenderThreads(benchmark::State& state) {
  Shot& s = NightShot(1);
  const int threads = static_cast<int>(state.range(0));
  Pin pin(threads);
  fuse::ScopedTeamSize team(threads);
  for (auto _ : state) {
    state.PauseTiming();
    NightInit(true);
    const int added = NightFrames(s, true);
    state.ResumeTiming();
    if ((added | NightRender(s, true)) != 0) state.SkipWithError("night shot failed");
    state.PauseTiming();
    NightUninit(true);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NightRenderThreads)->ArgName("threads")->Arg(1)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Three 12 MP exposures and the render.
void BM_HdrShot(benchmark::State& state) {
  Shot& s = HdrShot();
  const bool plugin = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    HdrInit(plugin);
    state.ResumeTiming();
    if (HdrRun(s, plugin) != 0) state.SkipWithError("HDR shot failed");
    state.PauseTiming();
    HdrUninit(plugin);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HdrShot)->Arg(0)->Arg(1)->ArgName("plugin")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both 12 MP shots at once on two threads, through the plug-ins: against
// the slower of BM_NightShot/12mp:1/plugin:1 and BM_HdrShot/plugin:1.
void BM_BothShotsAtOnce(benchmark::State& state) {
  Shot& n = NightShot(1);
  Shot& h = HdrShot();
  for (auto _ : state) {
    state.PauseTiming();
    NightInit(true);
    HdrInit(true);
    state.ResumeTiming();
    int nr = 0, hr = 0;
    std::thread a([&] { nr = NightFrames(n, true) | NightRender(n, true); });
    std::thread b([&] { hr = HdrRun(h, true); });
    a.join();
    b.join();
    if ((nr | hr) != 0) state.SkipWithError("a shot failed");
    state.PauseTiming();
    NightUninit(true);
    HdrUninit(true);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BothShotsAtOnce)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A line the gate turns away, as the plug-ins write it, and a frame call
// on an uninitialised object whose one error line the gate turns away.
void BM_GatedOffLine(benchmark::State& state) {
  camhal::SetGateLevel(0, false);
  int i = 0;
  for (auto _ : state) {
    PLUGIN_LOG("TSL/TslYuvnightImpl", 'I', "[%s] algo used %ld ms", "Process", static_cast<long>(i++));
    benchmark::ClobberMemory();
  }
  camhal::OpenGate();
}
BENCHMARK(BM_GatedOffLine);

void BM_GatedOffFrameCall(benchmark::State& state) {
  S().night.Call([](IYuvnightImpl& n) { return n.uninit(); });
  camhal::SetGateLevel(0, false);
  TSLImage d = {};
  for (auto _ : state) benchmark::DoNotOptimize(S().night.Call([&](IYuvnightImpl& n) { return n.AddFrame(&d, 0); }));
  camhal::OpenGate();
}
BENCHMARK(BM_GatedOffFrameCall);

}  // namespace

BENCHMARK_MAIN();
