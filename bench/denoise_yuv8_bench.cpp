// 8-bit denoise forms of the variants at the level sizes of a 4000x3000
// frame: the map YUV8 7x7 pass (levels 1 to 3: 1000x752, 500x376, 250x188,
// shift level + 1), serial body against the parallel driver on 1, 4 and 8
// pinned processors; the Y4UV 7x7 pass of level 0 (2000x1500 blocks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "denoise/nlm/nlm_filter.h"
#include "imaging/memory/mem_pool.h"
#include "tests/denoise/nlm_settings.h"
#include "fixtures/noisy_levels.h"

namespace {

void UsePool() {
  static const bool made = MemPool::Create(256ul << 20);
  (void)made;
}

const int kW[4] = {2000, 1000, 500, 250}, kH[4] = {1500, 752, 376, 188};

const fixtures::PackedYUV8& Level(int level) {
  static std::map<int, fixtures::PackedYUV8> cache;
  auto it = cache.find(level);
  if (it == cache.end()) {
    fixtures::Scene scene(2024);
    it = cache.emplace(level, fixtures::RenderNoisyYUV8(scene, kW[level], kH[level], 6.0, 7)).first;
  }
  return it->second;
}

// range(0): level; range(1): 0 the serial body, 1 the parallel driver;
// range(2): pinned processors.
void BM_YUV8Map(benchmark::State& state) {
  const int level = (int)state.range(0);
  const bool parallel = state.range(1) == 1;
  Pin pin((int)state.range(2));
  UsePool();
  const int w = kW[level], h = kH[level];
  CBGRImage src;
  src.Create(w, h);
  const auto& lv = Level(level);
  std::copy(lv.yuv.begin(), lv.yuv.end(), src.m_pData);
  CMultiChannelImage y, uv;
  y.SetSize(w, h, 1);
  uv.SetSize(w, h, 2);
  CGrayImage st, mp;
  st.Create(w, h);
  mp.Create(w, h);
  std::fill(mp.m_pData, mp.m_pData + (size_t)w * h, (unsigned char)80);
  CNLMDNSFilter7x7 base;
  CNLMDNSFilter7x7Opt opt;
  CNLMDNSFilter7x7& f = parallel ? static_cast<CNLMDNSFilter7x7&>(opt) : base;
  nlm_settings::Configure(f, 4000, 3000);
  f.nMaxYNoise = 60;
  f.nGhostMaxYNoise = 90;
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(y.m_pData, y.m_pData + (size_t)w * h, (short)0);
    std::fill(uv.m_pData, uv.m_pData + (size_t)w * h * 2, (short)0);
    std::fill(st.m_pData, st.m_pData + (size_t)w * h, (unsigned char)0);
    state.ResumeTiming();
    const bool ok = parallel ? opt.DNSYUV8Image2D_L(&src, &st, &mp, &y, &uv, level + 1)
                             : base.CNLMDNSFilter7x7::DNSYUV8Image2D_L(&src, &st, &mp, &y, &uv,
                                                                     level + 1);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_YUV8Map)
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {1, 4, 8}})
    ->ArgNames({"level", "opt", "cpus"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Level 0 as 2000x1500 Y4UV blocks (six channels) into the 4000x3000 frame.
void BM_Y4UVLevel0(benchmark::State& state) {
  const bool map = state.range(0) == 1;
  Pin pin(1);
  UsePool();
  const int w = kW[0], h = kH[0];
  fixtures::Scene scene(2024);
  const auto blocks = fixtures::RenderNoisyY4UV(scene, w, h, 6, 6.0, 9);
  CY4UVImage src;
  src.SetSize(w, h, 6);
  std::copy(blocks.samples.begin(), blocks.samples.end(), src.m_pData);
  CGrayImage st, mp;
  st.Create(w, h);
  mp.Create(w, h);
  std::fill(st.m_pData, st.m_pData + (size_t)w * h, (unsigned char)0);
  std::fill(mp.m_pData, mp.m_pData + (size_t)w * h, (unsigned char)80);
  CYUV420Image out;
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 4000, 3000);
  int uvNoise[2] = {20, 24};
  Quiet quiet;
  for (auto _ : state) {
    const bool ok = map ? f.DNSY4UVImage2D(&src, &st, &mp, &out, 10, 60, 24, uvNoise, 64, 3, 2)
                        : f.DNSY4UVImage2D(&src, &st, &out, 10, 60, uvNoise, 64, 3, 2);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Y4UVLevel0)->Arg(1)->Arg(0)->ArgNames({"map"})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
