// Burst intake and fusion on bursts of the test fixture (textured scene,
// per-frame noise, hand shake, a moving patch): one AddReferenceImage with
// the default alignment (global offset, features, homography), the full
// road's Fusion3DImage of 4 and 7 frames (references taken in aligned) and
// Fusion3DImage_SimpleW of 4 frames. Arguments: width, height, [frames,]
// threads (the process is pinned to as many processors).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_team.h"
#include "tests/fixtures/burst.h"

namespace {

void UsePool() {
  static const bool made = MemPool::Create(3ul << 30);
  (void)made;
}

const fixtures::Burst& BurstOf(int w, int h) {
  static std::map<std::pair<int, int>, fixtures::Burst> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return it->second;
  fixtures::BurstOptions o;
  o.width = w;
  o.height = h;
  o.frames = 7;
  o.patch = h / 8;
  o.patch_x = w / 3;
  o.patch_y = h / 3;
  o.moving = {2, 5};
  return cache.emplace(std::make_pair(w, h), fixtures::MakeBurst(o)).first->second;
}

void Load(CYUV420Image* f, const std::vector<uint8_t>& yuv, int w, int h) {
  f->Create(w, h);
  std::copy(yuv.begin(), yuv.end(), f->m_pBuffer);
}

std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Filter() {
  UsePool();
  Timer::enable(false);
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  f->bPre2DEnable = 0;
  return f;
}

float kSigma[3] = {8.f, 4.f, 4.f};

void BM_AddReferenceImage(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), t = (int)state.range(2);
  const fixtures::Burst& b = BurstOf(w, h);
  auto f = Filter();
  CYUV420Image main, ref;
  Load(&main, b.frames[0].yuv, w, h);
  {
    Quiet quiet;
    f->AddMainImage(&main, kSigma);
  }
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    Load(&ref, b.frames[1].yuv, w, h);
    f->nFrameNum = 1;
    state.ResumeTiming();
    Quiet quiet;
    if (!f->AddReferenceImage(&ref)) state.SkipWithError("reference intake failed");
  }
}

void BM_Fusion3DImage(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const int n = (int)state.range(2), t = (int)state.range(3);
  const fixtures::Burst& b = BurstOf(w, h);
  auto f = Filter();
  f->bFeatureMatchEnable = 0;
  CYUV420Image main, frame, out;
  Load(&main, b.frames[0].yuv, w, h);
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Quiet quiet;
      f->AddMainImage(&main, kSigma);
    }
    for (int k = 1; k < n; ++k) {
      Load(&frame, b.frames[k].aligned, w, h);
      frame.ExtractYImage(&f->AlignedYImage[k]);
    }
    f->nFrameNum = n;
    state.ResumeTiming();
    Quiet quiet;
    if (!f->Fusion3DImage(&out)) state.SkipWithError("fusion failed");
  }
}

void BM_Fusion3DImage_SimpleW(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), t = (int)state.range(2);
  const fixtures::Burst& b = BurstOf(w, h);
  auto f = Filter();
  f->bFeatureMatchEnable = 0;
  CYUV420Image main, frame, out;
  Load(&main, b.frames[0].yuv, w, h);
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Quiet quiet;
      f->AddMainImage_SimpleW(&main, kSigma);
      for (int k = 1; k < 4; ++k) {
        Load(&frame, b.frames[k].aligned, w, h);
        f->nFrameNum = k + 1;
        f->AddYUVImage(&frame, 16);
      }
    }
    state.ResumeTiming();
    Quiet quiet;
    if (!f->Fusion3DImage_SimpleW(&out)) state.SkipWithError("fusion failed");
  }
}

void Sizes(benchmark::internal::Benchmark* b, bool frames) {
  for (auto wh : {std::make_pair(1920, 1080), std::make_pair(4000, 3000)})
    for (int t : {1, 4, 8}) {
      if (!frames) {
        b->Args({wh.first, wh.second, t});
        continue;
      }
      for (int n : {4, 7}) b->Args({wh.first, wh.second, n, t});
    }
}

}  // namespace

BENCHMARK(BM_AddReferenceImage)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fusion3DImage)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fusion3DImage_SimpleW)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
