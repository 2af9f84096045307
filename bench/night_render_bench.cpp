// Render of the fixture night burst through libnightfuse's exported API, as
// the camera HAL drives it: Init with the shipped sample parameters (the
// 600 MiB pool Init creates), AddFrame, Render, Uninit. Only Render is
// timed. Arguments: width, height, threads (the process is pinned to as
// many processors), exposures (4: four base frames at ISO 3200 and three
// further exposures, each 4 times darker, with lights that clip in all but
// the darkest; 1: the four base frames alone). Counters: the pipeline's
// stage times (its "==== " timer lines, milliseconds per render).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "night/night_api.h"
#include "platform/omp/omp_team.h"
#include "fixtures/burst.h"

namespace {

const fixtures::Burst& BurstOf(int w, int h) {
  static std::map<std::pair<int, int>, std::unique_ptr<fixtures::Burst>> cache;
  auto& b = cache[{w, h}];
  if (!b) {
    fixtures::BurstOptions o;
    o.width = w;
    o.height = h;
    o.frames = 7;
    o.sigma = 8;
    o.shot_noise = 0.5;
    o.brightness = 1.6;
    o.dark = {4, 5, 6};
    o.dark_chain = true;
    o.lights = 12;
    o.moving = {};
    b = std::make_unique<fixtures::Burst>(fixtures::MakeBurst(o));
  }
  return *b;
}

TSLImage Describe(const std::vector<uint8_t>& yuv, int w, int h) {
  TSLImage t = {};
  t.nFormat = 0;
  t.nWidth = w;
  t.nHeight = h;
  t.pPlanePtr[0] = const_cast<uint8_t*>(yuv.data());
  t.pPlanePtr[1] = const_cast<uint8_t*>(yuv.data()) + (size_t)w * h;
  t.nRowPitch[0] = t.nRowPitch[1] = w;
  t.nISO = 3200;
  t.nExposure = 10;
  return t;
}

void BM_NightRender(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), t = (int)state.range(2);
  const int exposures = (int)state.range(3);
  const int frames = exposures == 1 ? 4 : 7;
  const fixtures::Burst& b = BurstOf(w, h);
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  std::vector<uint8_t> out((size_t)w * h * 3 / 2);
  TSLImage o = Describe(out, w, h);
  std::map<std::string, double> stages;
  int renders = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TSLInitConfig cfg = {NIGHT_SAMPLE_CFG, nullptr, 0};
    bool ready = false;
    {
      Quiet quiet;
      ready = tslYUVNIGHTDNSInit(&cfg, frames - 1, exposures) == 0;
      for (int i = 0; ready && i < frames; ++i) {
        TSLImage f = Describe(b.frames[i].yuv, w, h);
        ready = tslYUVNIGHTDNSAddFrame(i, &f) == 0;
      }
    }
    if (!ready) {
      tslYUVNIGHTDNSUninit();
      state.SkipWithError("Init or AddFrame failed (pool too small?)");
      break;
    }
    StdoutCapture log;
    state.ResumeTiming();
    const int rc = tslYUVNIGHTDNSRender(&o);
    state.PauseTiming();
    for (const std::string& l : log.Lines()) {
      if (l.rfind("==== ", 0) != 0) continue;
      const size_t ms = l.rfind(" ms");
      if (ms == std::string::npos) continue;
      const size_t num = l.find_last_not_of("0123456789", ms - 1);
      std::string label = l.substr(0, num + 1);
      label.erase(label.find_last_not_of(' ') + 1);
      stages[label.substr(5)] += std::atof(l.c_str() + num + 1);
    }
    ++renders;
    {
      Quiet quiet;
      tslYUVNIGHTDNSUninit();
    }
    if (rc != 0) {
      state.SkipWithError("Render failed");
      break;
    }
    state.ResumeTiming();
  }
  for (const auto& s : stages) state.counters[s.first] = s.second / (renders ? renders : 1);
}

}  // namespace

// {width, height, threads, exposures}
BENCHMARK(BM_NightRender)
    ->ArgsProduct({{1920}, {1080}, {1, 4, 8}, {4, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_NightRender)
    ->ArgsProduct({{4000}, {3000}, {1, 4, 8}, {4, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
