// Serial two-image map denoise (7x7 and 5x5) at wavelet levels 1 to 3 of a
// 4000x3000 frame: 1000x752, 500x376 and 250x188, shift level + 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "denoise/nlm/nlm_filter.h"
#include "imaging/memory/mem_pool.h"
#include "tests/denoise/nlm_settings.h"
#include "fixtures/noisy_levels.h"

namespace {

// Runs each denoise on noisy levels rendered by the fixtures. A benchmark makes the pool before
// its images, takes a level from a per-process cache, copies the samples into 16-bit images and
// calls a filter configured for the whole 4000x3000 frame, whatever the level's own size. Noise
// limits and value ranges are scaled by shifting with the level.
void UsePool() {
  static const bool made = MemPool::Create(256ul << 20);
  (void)made;
}

// Indexed by level. The heights are not plain halvings: 1500 / 2 is 750, while 752 halves evenly
// to 376 and 188.
const int kW[4] = {2000, 1000, 500, 250}, kH[4] = {1500, 752, 376, 188};

const fixtures::Level16& Level(int level) {
  // Map nodes do not move, so a returned reference stays valid when other levels are added.
  static std::map<int, fixtures::Level16> cache;
  auto it = cache.find(level);
  if (it == cache.end()) {
    fixtures::Scene scene(2024);
    // The scale doubles per level and the noise follows it: level 1 gets 4 and 24.0, level 3 gets
    // 16 and 96.0.
    it = cache
             .emplace(level, fixtures::RenderNoisyLevel(scene, kW[level], kH[level], 3,
                                                        2 << level, 6.0 * (2 << level), 7))
             .first;
  }
  return it->second;
}

void BM_TwoImageMap(benchmark::State& state) {
  const int level = (int)state.range(0);
  const bool five = state.range(1) == 5;
  UsePool();
  const int w = kW[level], h = kH[level];
  const auto& lv = Level(level);
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 4000, 3000);
  CMultiChannelImage y, uv;
  y.SetSize(w, h, 1);
  uv.SetSize(w, h, 2);
  y.m_nMaxLevel = 511 << level;
  CGrayImage st, mp;
  st.Create(w, h);
  mp.Create(w, h);
  std::fill(mp.m_pData, mp.m_pData + (size_t)w * h, (unsigned char)80);
  int uvNoise[2] = {20 << level, 24 << level};
  for (auto _ : state) {
    state.PauseTiming();
    // The call has no separate output image, so its images are refilled untimed before each pass;
    // otherwise a pass could start from the previous result.
    for (size_t p = 0; p < (size_t)w * h; ++p) {
      y.m_pData[p] = lv.samples[3 * p];
      uv.m_pData[2 * p] = lv.samples[3 * p + 1];
      uv.m_pData[2 * p + 1] = lv.samples[3 * p + 2];
    }
    std::fill(st.m_pData, st.m_pData + (size_t)w * h, (unsigned char)0);
    state.ResumeTiming();
    const bool ok =
        five ? f.DNSYUVImage2D_5x5(&y, &uv, &st, &mp, 10, 40 << level, 24, 64, uvNoise, 3, 2,
                                   level + 1)
             : f.DNSYUVImage2D(&y, &uv, &st, &mp, 10, 40 << level, 24, 64, uvNoise, 3, 2,
                               level + 1);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_TwoImageMap)
    ->ArgsProduct({{1, 2, 3}, {7, 5}})
    ->Unit(benchmark::kMillisecond);

// Level 0: the 2000x1500 band (Y, U, V) with its high bands into the 8-bit
// 4000x3000 frame, high bands in the distances (hFactor 16).
void BM_YUVHLevel0(benchmark::State& state) {
  UsePool();
  const int w = kW[0], h = kH[0];
  const auto& lv = Level(0);
  fixtures::Scene scene(2024);
  const auto hb = fixtures::RenderHighBands(scene, w, h, 6.0, 8);
  CMultiChannelImage low, high;
  low.SetSize(w, h, 3);
  high.SetSize(w, h, 3);
  std::copy(lv.samples.begin(), lv.samples.end(), low.m_pData);
  std::copy(hb.samples.begin(), hb.samples.end(), high.m_pData);
  low.m_nMaxLevel = 511;
  CGrayImage st;
  st.Create(w, h);
  CYUV420Image out;
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 4000, 3000);
  int uvNoise[2] = {20, 24};
  for (auto _ : state) {
    // The result goes to a separate image, so the inputs are not reloaded.
    const bool ok = f.DNSYUVHImage2D(&low, &high, &st, &out, 10, 40, uvNoise, 64, 3, 2, 4, 16);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_YUVHLevel0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
