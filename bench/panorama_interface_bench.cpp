// The C interface on a 1080p vertical sweep, as the native methods drive it:
// pxPanoProcess per attached frame (driver, preview refresh, packing) on one
// core and on all, with the driver's own split, and the final call.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_pin.h"
#include "panorama/pano_interface.h"
#include "platform/android/host.h"
#include "fixtures/sweep.h"
#include "tests/panorama/pano_capture_util.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 12;

const fixtures::Sweep& Sweep1080() {
  static const fixtures::Sweep s = fixtures::MakeSweep({2, kW, kH, kFrames, 60, 0.4, {2000, 1500}, 77});
  return s;
}

int LogValue(const std::vector<android_host::LogLine>& lines, const char* key) {
  int sum = 0;
  for (const auto& l : lines) {
    const size_t at = l.text.find(key);
    if (at != std::string::npos) sum += std::atoi(l.text.c_str() + at + std::strlen(key));
  }
  return sum;
}

// Frames 2..12 of the sweep, each through pxPanoProcess; the engine is
// created and given its first frame outside the timing.
void BM_PanoProcessFrame(benchmark::State& state) {
  Pin pin(static_cast<int>(state.range(0)));
  fixtures::Sweep s = Sweep1080();
  const char* keys[] = {"1-6 key des    = ", "2-6 cvt pts cy = ", "3-6 match des  = ", "4-6 eliminate  = ",
                        "5-6 ransac     = ", "6-6 warp       = ", "0-6 other      = ", "blend:all            = "};
  const char* names[] = {"orb_us", "cvt_us", "match_us", "prune_us", "estimate_us", "warp_us", "other_us", "driver_us"};
  double sums[8] = {};
  int bad = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = std::make_unique<pano_test::Capture>(kW, kH, 2);
    c->Process(s.frames[0], kW, kH);
    android_host::StartCapture();
    state.ResumeTiming();
    for (int k = 1; k < kFrames; ++k) c->Process(s.frames[k], kW, kH);
    state.PauseTiming();
    const auto lines = android_host::TakeCapture();
    android_host::StopCapture();
    for (int i = 0; i < 8; ++i) sums[i] += LogValue(lines, keys[i]);
    bad += c->engine()->capture_data.real_count != kFrames - 1;
    c.reset();
    state.ResumeTiming();
  }
  const double frames = static_cast<double>(state.iterations()) * (kFrames - 1);
  for (int i = 0; i < 8; ++i) state.counters[names[i]] = sums[i] / frames;
  state.counters["frame"] = benchmark::Counter(kFrames - 1, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
  state.counters["not_placed"] = bad;
}
BENCHMARK(BM_PanoProcessFrame)->Arg(1)->Arg(0)->ArgName("cores")->Unit(benchmark::kMillisecond)->UseRealTime();

// The final call (attach, then crop) after the whole sweep.
void BM_PanoProcessFinal(benchmark::State& state) {
  fixtures::Sweep s = Sweep1080();
  for (auto _ : state) {
    state.PauseTiming();
    auto c = std::make_unique<pano_test::Capture>(kW, kH, 2);
    for (int k = 0; k + 1 < kFrames; ++k) c->Process(s.frames[k], kW, kH);
    state.ResumeTiming();
    c->Process(s.frames[kFrames - 1], kW, kH, PX_PANO_STATE_FINISH);
    state.PauseTiming();
    benchmark::DoNotOptimize(c->full.s32Height);
    c.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PanoProcessFinal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
