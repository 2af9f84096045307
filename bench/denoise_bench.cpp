// Non-local-means denoise on the level-0 band of a 4000x3000 frame
// (2000x1500) and its halvings. The parallel drivers run a team of the
// processor count: the thread argument sets the default team they are
// clamped to (pin CPUs with taskset to sweep the processor count itself).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_settings.h"
#include "fixtures/noisy_levels.h"

namespace {

// The pool is made on first use (not during static initialisation, where
// its own statics may not exist yet).
void UsePool() {
  static const bool made = MemPool::Create(256ul << 20);
  (void)made;
}

// Night-engine-like settings, with radial break points for a full frame.
void Configure(CNLMDNSFilter7x7& f, int fw, int fh) {
  nlm_settings::Configure(f, fw, fh);
  f.nRadiusT[0] = 200000;
  f.nRadiusT[1] = 800000;
  f.nRadiusGainSlope[0] = 1;
  f.nRadiusGainSlope[1] = 2;
  f.nRadiusGainSlope[2] = 3;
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

// Y4UV image of a level: the four luma samples of each 2x2 block of the
// packed level (its own luma at neighbouring positions) and its chroma.
void BM_Y4UVImage2D(benchmark::State& state) {
  const int threads = (int)state.range(0), div = (int)state.range(1);
  const bool tables = state.range(2) != 0;
  const int w = 2000 / div, h = 1500 / div;
  fuse::ScopedTeamSize team(threads);
  UsePool();
  const auto& lv = Level(w, h);
  CY4UVImage src;
  src.SetSize(w, h, 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &lv.yuv[((size_t)y * w + x) * 3];
      unsigned char* q = src.m_pData + ((size_t)y * w + x) * 6;
      q[0] = p[0];
      q[1] = lv.yuv[((size_t)y * w + std::min(x + 1, w - 1)) * 3];
      q[2] = lv.yuv[((size_t)std::min(y + 1, h - 1) * w + x) * 3];
      q[3] = (unsigned char)((q[1] + q[2] + 1) / 2);
      q[4] = p[1];
      q[5] = p[2];
    }
  CGrayImage dir, ghost;
  dir.Create(w, h);
  ghost.Create(w, h);
  std::memset(dir.m_pData, 0, (size_t)w * h);
  std::memset(ghost.m_pData, 64, (size_t)w * h);
  CYUV420Image dst;
  dst.Create(2 * w, 2 * h);
  CNLMDNSFilter7x7Opt f;
  Configure(f, 2 * w, 2 * h);
  for (auto _ : state) {
    if (tables)
      f.DNSY4UVImage2D_L_5x5(&src, &dir, &ghost, &dst);
    else
      f.DNSY4UVImage2D_L_5x5(&src, &dir, &dst);
    benchmark::DoNotOptimize(dst.m_pY);
  }
  state.counters["threads"] = fuse::ProcessorTeam();
}
BENCHMARK(BM_Y4UVImage2D)
    ->ArgsProduct({{1, 4, 8}, {1, 2, 4}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Parallel temporal fusion of a burst of n one-channel frames of a level.
void BM_FusionYUVImage(benchmark::State& state) {
  const int threads = (int)state.range(0), div = (int)state.range(1), n = (int)state.range(2);
  const int w = 2000 / div, h = 1500 / div;
  fuse::ScopedTeamSize team(threads);
  UsePool();
  const auto& lv = Level(w, h);
  std::vector<CMultiChannelImage> frames(n);
  std::mt19937 rng(5);
  std::vector<std::vector<short>> original(n);
  for (int k = 0; k < n; ++k) {
    frames[k].SetSize(w, h, 1);
    frames[k].m_nMaxLevel = 4095;
    original[k].resize((size_t)w * h);
    for (size_t i = 0; i < original[k].size(); ++i)
      original[k][i] = (short)(16 * lv.yuv[3 * i] + (int)(rng() % 64) - 32);
  }
  CImageDataArray<unsigned char> weights;
  CGrayImage coef;
  CNLMDNSFilter7x7Opt f;
  Configure(f, 2 * w, 2 * h);
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < n; ++k)
      std::memcpy(frames[k].m_pData, original[k].data(), original[k].size() * sizeof(short));
    state.ResumeTiming();
    f.FusionImage(frames.data(), &weights, &coef, 300, 8, n, 0);
    benchmark::DoNotOptimize(frames[0].m_pData);
  }
  state.counters["threads"] = fuse::ProcessorTeam();
}
BENCHMARK(BM_FusionYUVImage)
    ->ArgsProduct({{1, 4, 8}, {1, 2, 4}, {4, 7}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Serial 5x5 YUVH denoise of a level into its full-resolution frame.
void BM_DNSYUVHImage2D_5x5(benchmark::State& state) {
  const int div = (int)state.range(0);
  const int w = 2000 / div, h = 1500 / div;
  UsePool();
  const auto& lv = Level(w, h);
  CMultiChannelImage yuv, high;
  yuv.SetSize(w, h, 3);
  high.SetSize(w, h, 3);
  yuv.m_nMaxLevel = 511;
  std::mt19937 rng(9);
  for (size_t i = 0; i < (size_t)w * h; ++i) {
    yuv.m_pData[3 * i] = (short)(2 * lv.yuv[3 * i]);
    yuv.m_pData[3 * i + 1] = (short)(2 * (lv.yuv[3 * i + 1] - 128));
    yuv.m_pData[3 * i + 2] = (short)(2 * (lv.yuv[3 * i + 2] - 128));
    for (int b = 0; b < 3; ++b) high.m_pData[3 * i + b] = (short)((int)(rng() % 17) - 8);
  }
  CGrayImage dir;
  dir.Create(w, h);
  std::memset(dir.m_pData, 0, (size_t)w * h);
  CYUV420Image out;
  out.Create(2 * w, 2 * h);
  CNLMDNSFilter7x7 f;
  Configure(f, 2 * w, 2 * h);
  int chroma[2] = {20, 30};
  for (auto _ : state) {
    f.DNSYUVHImage2D_L_5x5(&yuv, &high, &dir, &out, 8);
    benchmark::DoNotOptimize(out.m_pY);
  }
  (void)chroma;
}
BENCHMARK(BM_DNSYUVHImage2D_5x5)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// Serial luma denoise of a frame in place (whole-image distances first:
// 98 bytes of the pool per pixel).
void BM_DNSYImage2D(benchmark::State& state) {
  const int div = (int)state.range(0);
  const int w = 2000 / div, h = 1500 / div;
  UsePool();
  const auto& lv = Level(w, h);
  CYUV420Image im;
  im.Create(w, h);
  std::vector<unsigned char> y((size_t)w * h);
  for (size_t i = 0; i < y.size(); ++i) y[i] = lv.yuv[3 * i];
  CGrayImage dir;
  dir.Create(w, h);
  std::memset(dir.m_pData, 0, (size_t)w * h);
  CNLMDNSFilter7x7 f;
  Configure(f, w, h);
  f.nMaxYNoise = 40;
  f.nAddBackY = 3;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(im.m_pY, y.data(), y.size());
    state.ResumeTiming();
    CImageDataArray<unsigned short> dist;
    f.ComputeDiffImage(&im, &dist);
    f.WeightedAvgYImage(&im, &dist, &dir);
    benchmark::DoNotOptimize(im.m_pY);
  }
}
BENCHMARK(BM_DNSYImage2D)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
