// Level-0 band denoise with the noise-coefficient map (three inputs: Y, UV
// and the high bands of the 2000x1500 band of a 4000x3000 frame, into the
// 8-bit frame; one and eight processors) and the grouped fusion: the luma
// form at level 1 (1000x752) with 2 to 4 images, the level-0 form serial
// and parallel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "denoise/nlm/nlm_filter.h"
#include "imaging/memory/mem_pool.h"
#include "tests/denoise/nlm_settings.h"
#include "fixtures/noisy_levels.h"

namespace {

void UsePool() {
  static const bool made = MemPool::Create(512ul << 20);
  (void)made;
}

// Y, UV and high bands of the level-0 band, a state and a map.
struct Band {
  CMultiChannelImage y, uv, high;
  CGrayImage state, map;
};

Band& Level0() {
  static Band* b = [] {
    UsePool();
    const int w = 2000, h = 1500;
    auto* band = new Band;
    fixtures::Scene scene(2024);
    const auto lv = fixtures::RenderNoisyLevel(scene, w, h, 3, 2, 12.0, 7);
    const auto hb = fixtures::RenderHighBands(scene, w, h, 6.0, 8);
    band->y.SetSize(w, h, 1);
    band->uv.SetSize(w, h, 2);
    band->high.SetSize(w, h, 3);
    for (size_t p = 0; p < (size_t)w * h; ++p) {
      band->y.m_pData[p] = (short)std::max<int>(lv.samples[3 * p], 0);
      band->uv.m_pData[2 * p] = lv.samples[3 * p + 1];
      band->uv.m_pData[2 * p + 1] = lv.samples[3 * p + 2];
    }
    std::copy(hb.samples.begin(), hb.samples.end(), band->high.m_pData);
    band->y.m_nMaxLevel = 511;
    band->state.Create(w, h);
    band->map.Create(w, h);
    std::fill(band->map.m_pData, band->map.m_pData + (size_t)w * h, (unsigned char)80);
    return band;
  }();
  return *b;
}

// Three-input pass; range(0) is the window (7 or 5), range(1) the
// processors (the team of the row blocks).
void BM_ThreeInputLevel0(benchmark::State& state) {
  const bool five = state.range(0) == 5;
  Pin pin((int)state.range(1));
  Band& b = Level0();
  CYUV420Image out;
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 4000, 3000);
  int uvNoise[2] = {20, 24};
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(b.state.m_pData, b.state.m_pData + (size_t)2000 * 1500, (unsigned char)0);
    state.ResumeTiming();
    Quiet quiet;
    const bool ok =
        five ? f.DNSYUVHImage2D_5x5(&b.y, &b.uv, &b.high, &b.state, &b.map, &out, 10, 40, 24,
                                    uvNoise, 64, 3, 2, 4, 16)
             : f.DNSYUVHImage2D(&b.y, &b.uv, &b.high, &b.state, &b.map, &out, 10, 40, 24,
                                uvNoise, 64, 3, 2, 4, 16);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ThreeInputLevel0)
    ->ArgsProduct({{7, 5}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// n images of one level of the given size (luma), with high bands.
struct Groups {
  std::vector<CMultiChannelImage> y, hb;
  CImageDataArray<unsigned char> weights;
  CGrayImage map;
  std::vector<std::vector<short>> start;
};

void MakeGroups(Groups& g, int w, int h, int n, int scale) {
  UsePool();
  fixtures::Scene scene(99);
  const auto burst = fixtures::RenderNoisyBurst(scene, w, h, 1, n, scale, 6.0 * scale, 1.5, 5);
  g.y.resize(n);
  g.hb.resize(n);
  g.start.resize(n);
  for (int k = 0; k < n; ++k) {
    g.y[k].SetSize(w, h, 1);
    g.start[k].assign(burst[k].samples.begin(), burst[k].samples.end());
    std::copy(g.start[k].begin(), g.start[k].end(), g.y[k].m_pData);
    g.y[k].m_nMaxLevel = 511 * scale;
    const auto b = fixtures::RenderHighBands(scene, w, h, 6.0, 20 + k);
    g.hb[k].SetSize(w, h, 3);
    std::copy(b.samples.begin(), b.samples.end(), g.hb[k].m_pData);
  }
  g.map.Create(w, h);
}

void Reset(Groups& g) {
  std::copy(g.start[0].begin(), g.start[0].end(), g.y[0].m_pData);
  std::fill(g.map.m_pData, g.map.m_pData + (size_t)g.map.m_nWidth * g.map.m_nHeight,
            (unsigned char)64);
}

// Luma form at level 1 (shift 2), one core; range(0) images.
void BM_GroupFusionYLevel1(benchmark::State& state) {
  const int n = (int)state.range(0);
  Pin pin(1);
  Groups g;
  MakeGroups(g, 1000, 752, n, 4);
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 4000, 3000);
  f.nGroupMinNoiseCoef = 40;
  for (auto _ : state) {
    state.PauseTiming();
    Reset(g);
    state.ResumeTiming();
    const bool ok =
        f.GroupFusionYImage(&g.y[0], g.y.data() + 1, &g.weights, &g.map, 60, 8, n, 2);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_GroupFusionYLevel1)->DenseRange(2, 4)->Unit(benchmark::kMillisecond);

// Level-0 form, three images: range(0) 0 = serial base, else the parallel
// form on that many processors.
void BM_GroupFusionYH3Level0(benchmark::State& state) {
  const int procs = (int)state.range(0);
  Pin pin(procs == 0 ? 1 : procs);
  Groups g;
  MakeGroups(g, 2000, 1500, 3, 2);
  CNLMDNSFilter7x7 base;
  CNLMDNSFilter7x7Opt opt;
  CNLMDNSFilter7x7& f = procs == 0 ? base : static_cast<CNLMDNSFilter7x7&>(opt);
  nlm_settings::Configure(f, 4000, 3000);
  f.nGroupMinNoiseCoef = 40;
  for (auto _ : state) {
    state.PauseTiming();
    Reset(g);
    state.ResumeTiming();
    Quiet quiet;
    const bool ok = f.GroupFusionYH3Image(&g.y[0], &g.hb[0], g.y.data() + 1, g.hb.data() + 1,
                                          &g.weights, &g.map, 60, 8, 3);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_GroupFusionYH3Level0)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
