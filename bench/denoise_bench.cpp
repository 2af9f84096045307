// Non-local-means denoise on the level-0 band of a 4000x3000 frame
// (2000x1500) and its halvings. The parallel drivers run a team of the
// processor count: the thread argument sets the default team they are
// clamped to (pin CPUs with taskset to sweep the processor count itself).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"
#include "tests/fixtures/noisy_levels.h"

namespace {

// The pool is made on first use (not during static initialisation, where
// its own statics may not exist yet).
void UsePool() {
  static const bool made = MemPool::Create(256ul << 20);
  (void)made;
}

// Night-engine-like parameters for a frame of fw x fh.
void Configure(CNLMDNSFilter7x7& f, int fw, int fh) {
  const int gains[9] = {170, 160, 148, 136, 128, 118, 110, 100, 96};
  std::memcpy(f.nCurveGainList, gains, sizeof gains);
  f.nMaxLevel = 255;
  f.nMaxYNoise = 40;
  f.nAlpha = 64;
  f.nUVNoiseInv[0] = 0x8000 / 20;
  f.nUVNoiseInv[1] = 0x8000 / 30;
  f.nAddBackY = 3;
  f.nAddBackUV = 2;
  f.nGhostAddBackY = 9;
  f.nGhostAddBackUV = 6;
  f.nGhostMaxYNoise = 70;
  f.nMinNoiseCoef = 32;
  f.nDirCoef[0] = 16;
  f.nDirCoef[1] = 8;
  f.nDirCoef[2] = 2;
  f.nDirThreCoef = 24;
  f.bDirStrengthDamping = true;
  f.bAddBackLocalGainEnable = true;
  f.nUVWCoef = 6;
  f.nCenterX = fw / 2;
  f.nCenterY = fh / 2;
  f.bRadiusGainEnable = 1;
  f.nRadiusT[0] = 200000;
  f.nRadiusT[1] = 800000;
  f.nRadiusGainSlope[0] = 1;
  f.nRadiusGainSlope[1] = 2;
  f.nRadiusGainSlope[2] = 3;
  f.nR2Shift = 2;
}

// One noisy packed YUV8 level per size, rendered once.
const fixtures::PackedYUV8& Level(int w, int h) {
  static std::map<std::pair<int, int>, fixtures::PackedYUV8> cache;
  auto it = cache.find({w, h});
  if (it == cache.end()) {
    fixtures::Scene scene(2024);
    it = cache.emplace(std::make_pair(w, h), fixtures::RenderNoisyYUV8(scene, w, h, 6.0, 7)).first;
  }
  return it->second;
}

void BM_YUV8Image2D(benchmark::State& state) {
  const int threads = (int)state.range(0), div = (int)state.range(1);
  const int w = 2000 / div, h = 1500 / div;
  fuse::ScopedTeamSize team(threads);
  UsePool();
  const auto& lv = Level(w, h);
  CBGRImage src;
  src.Create(w, h);
  std::memcpy(src.m_pData, lv.yuv.data(), lv.yuv.size());
  CGrayImage dir, ghost;
  dir.Create(w, h);
  ghost.Create(w, h);
  std::memset(dir.m_pData, 0, (size_t)w * h);
  std::memset(ghost.m_pData, 64, (size_t)w * h);
  CMultiChannelImage y, uv;
  y.SetSize(w, h, 1);
  uv.SetSize(w, h, 2);
  CNLMDNSFilter7x7Opt f;
  Configure(f, 2 * w, 2 * h);
  for (auto _ : state) {
    std::memset(y.m_pData, 0, (size_t)w * h * 2);
    std::memset(uv.m_pData, 0, (size_t)w * h * 4);
    f.DNSYUV8Image2D_L(&src, &dir, &ghost, &y, &uv, 1);
    benchmark::DoNotOptimize(y.m_pData);
  }
  state.counters["threads"] = fuse::ProcessorTeam();
  state.counters["px"] = (double)w * h;
}
BENCHMARK(BM_YUV8Image2D)
    ->ArgsProduct({{1, 4, 8}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
