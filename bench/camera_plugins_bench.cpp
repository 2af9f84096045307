// Cost of the camera plug-in layer itself: each call goes through the host
// library (lock, virtual call), the plug-in (state test, log lines, timing)
// and a stand-in engine that returns at once. Logging on: the log switches
// and the gate on (lines formatted and handed to the log sink); off: the
// gate closed. Frames 1920x1080 and 4000x3000; threads 1 and 4; a beauty
// dump of a 1080p pair against writing the same bytes in one block.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/android/host.h"
#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/bokeh_interface.h"
#include "platform/camhal/log_gate.h"
#include "platform/camhal/plugin_host.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/camhal/tdn_interface.h"
#include "platform/outside/bokehcore.h"
#include "platform/outside/facecore.h"
#include "platform/outside/tdncore.h"
#include "fixtures/plugin_records.h"

namespace {

struct Libs {
  camhal::PluginLibrary tdn, face, bokeh;
  Libs() {
    tdn.Open(TDNPLUG_PATH);
    face.Open(FACEPLUG_PATH);
    bokeh.Open(BOKEHPLUG_PATH);
    tdncore::SetPassThrough(true);
    facecore::SetPassThrough(true);
    bokehcore::SetPassThrough(true);
  }
};

Libs& L() {
  static Libs* l = new Libs;
  return *l;
}

void Logging(bool on) {
  android_host::SetProperty("persist.3ddns.log.enable", on ? "1" : "0");
  android_host::SetProperty("persist.tsl.aibokeh.log.enable", on ? "1" : "0");
  android_host::SetProperty("debug.beauty.log.enable", on ? "1" : "0");
  camhal::SetGateLevel(0, on);
}

// One frame per size, shared read-only by every thread.
fixtures::PaddedFrame& Frame(int big) {
  static std::once_flag once;
  static fixtures::PaddedFrame* frames[2];
  std::call_once(once, [] {
    frames[0] = new fixtures::PaddedFrame(fixtures::BlankFrame(1920, 1080, 64));
    frames[1] = new fixtures::PaddedFrame(fixtures::BlankFrame(4000, 3000, 64));
  });
  return *frames[big];
}

using fixtures::Descriptor;

void Args(benchmark::internal::Benchmark* b) {
  for (int big : {0, 1})
    for (int log : {1, 0}) b->Args({big, log});
  b->ArgNames({"12mp", "log"});
}

// The one 3D-denoise object, initialised by the first thread.
camhal::SharedPlugin<ITsl3ddnsImpl>& Tdn(benchmark::State& state) {
  static camhal::SharedPlugin<ITsl3ddnsImpl> tdn;
  if (state.thread_index() == 0) {
    Logging(state.range(1) != 0);
    tdn.Create(L().tdn, camhal::kTdnFactory);
    tdn.Call([](ITsl3ddnsImpl& t) { return t.init(); });
  }
  return tdn;
}

void BM_TdnAddFrame(benchmark::State& state) {
  auto& tdn = Tdn(state);
  TSLImage d = Descriptor(Frame(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tdn.Call([&](ITsl3ddnsImpl& t) { return t.AddFrame(&d, 0, {1, 2}); }));
}
BENCHMARK(BM_TdnAddFrame)->Apply(Args)->Threads(1)->Threads(4)->UseRealTime();

void BM_TdnProcess(benchmark::State& state) {
  auto& tdn = Tdn(state);
  TSLImage d = Descriptor(Frame(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tdn.Call([&](ITsl3ddnsImpl& t) { return t.Process(&d); }));
}
BENCHMARK(BM_TdnProcess)->Apply(Args)->Threads(1)->Threads(4)->UseRealTime();

// A pair of beauty records over one frame, built through the library.
struct BeautyPair {
  alignas(BeautyOneData) unsigned char in_bytes[sizeof(BeautyOneData)];
  alignas(BeautyOneData) unsigned char out_bytes[sizeof(BeautyOneData)];
  camhal::ExportedRecord in_rec, out_rec;
  BeautyPair(fixtures::PaddedFrame& f, fixtures::PaddedFrame& g)
      : in_rec(L().face, camhal::kBeautyDataConstructor, camhal::kBeautyDataDestructor, in_bytes),
        out_rec(L().face, camhal::kBeautyDataConstructor, camhal::kBeautyDataDestructor, out_bytes) {
    fixtures::DescribeBeauty(in(), f);
    fixtures::DescribeBeauty(out(), g);
    in()->nFaceNum = 2;
    in()->stFaceRect[0] = {10, 10, 200, 260};
    in()->stFaceRect[1] = {400, 100, 600, 360};
  }
  BeautyOneData* in() { return reinterpret_cast<BeautyOneData*>(in_bytes); }
  BeautyOneData* out() { return reinterpret_cast<BeautyOneData*>(out_bytes); }
};

void BM_Beauty(benchmark::State& state) {
  if (state.thread_index() == 0) Logging(state.range(1) != 0);
  fixtures::PaddedFrame& f = Frame(static_cast<int>(state.range(0)));
  BeautyPair pair(f, f);
  camhal::OwnedPlugin<IBeautyImpl> b;  // one object per thread
  b.Create(L().face, camhal::kBeautyFactory, state.thread_index() & 1);
  b->init();
  for (auto _ : state) benchmark::DoNotOptimize(b->beauty(pair.in(), pair.out()));
  b->uninit();
}
BENCHMARK(BM_Beauty)->Apply(Args)->Threads(1)->Threads(4)->UseRealTime();

void BM_BokehProcess(benchmark::State& state) {
  if (state.thread_index() == 0) Logging(state.range(1) != 0);
  TSLImage d = Descriptor(Frame(static_cast<int>(state.range(0))));
  camhal::OwnedPlugin<ITslAibokehImpl> b;
  b.Create(L().bokeh, camhal::kBokehFactory, static_cast<TSLBokehMode>(0));
  b->init();
  for (auto _ : state) benchmark::DoNotOptimize(b->Process(&d, &d, {100, 100}, 4.0f, nullptr));
  b->uninit();
}
BENCHMARK(BM_BokehProcess)->Apply(Args)->Threads(1)->Threads(4)->UseRealTime();

// A gated-off line: the gate's answer alone.
void BM_GateClosed(benchmark::State& state) {
  camhal::SetGateLevel(0, false);
  for (auto _ : state) benchmark::DoNotOptimize(mtkcam_testLog("TSL/Tsl3ddnsImpl", 'D'));
  camhal::OpenGate();
}
BENCHMARK(BM_GateClosed);

// A beauty call with dumps of a 1080p pair, against the same bytes written
// in one block per file.
class DumpDir {
 public:
  DumpDir() {
    char tmpl[] = "/tmp/camhal_bench_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) root_ = tmpl;
    std::filesystem::create_directories(root_ + "/data/vendor/camera");
  }
  ~DumpDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Clear() {
    for (const auto& e : std::filesystem::directory_iterator(Dumps())) std::filesystem::remove(e.path());
  }
  std::string Dumps() const { return root_ + "/data/vendor/camera"; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void BM_BeautyDumpPair(benchmark::State& state) {
  Logging(false);
  DumpDir dir;
  camhal::SetDeviceRoot(dir.root());
  android_host::SetProperty("debug.beauty.dump", "1");
  fixtures::PaddedFrame f = fixtures::BlankFrame(1920, 1080, 64), g = fixtures::BlankFrame(1920, 1080, 64);
  BeautyPair pair(f, g);
  camhal::OwnedPlugin<IBeautyImpl> b;
  b.Create(L().face, camhal::kBeautyFactory, 0);
  b->init();
  for (auto _ : state) {
    benchmark::DoNotOptimize(b->beauty(pair.in(), pair.out()));
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
  b->uninit();
  android_host::ClearProperty("debug.beauty.dump");
  camhal::SetDeviceRoot("");
}
BENCHMARK(BM_BeautyDumpPair)->UseRealTime()->Unit(benchmark::kMillisecond);

// The record's own plane dump of the same pair (no plug-in call around it).
void BM_RecordDumpPair(benchmark::State& state) {
  DumpDir dir;
  fixtures::PaddedFrame f = fixtures::BlankFrame(1920, 1080, 64), g = fixtures::BlankFrame(1920, 1080, 64);
  BeautyPair pair(f, g);
  auto dump = L().face.Function<void (*)(BeautyOneData*, const char*)>("_ZN13BeautyOneData10dump_planeEPKc");
  int k = 0;
  for (auto _ : state) {
    dump(pair.in(), (dir.Dumps() + "/in" + std::to_string(k++)).c_str());
    dump(pair.out(), (dir.Dumps() + "/out" + std::to_string(k++)).c_str());
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecordDumpPair)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneBlockPair(benchmark::State& state) {
  DumpDir dir;
  const std::vector<uint8_t> bytes(1920 * 1080 * 3 / 2, 7);
  int k = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      FILE* o = std::fopen((dir.Dumps() + "/block" + std::to_string(k++)).c_str(), "wb+");
      std::fwrite(bytes.data(), 1, bytes.size(), o);
      std::fclose(o);
    }
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OneBlockPair)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
