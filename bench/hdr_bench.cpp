// HDR framework extensions: whole-image histogram and BGR level mapping of a
// 4000x3000 frame, labelling of a 2000x1500 mask of random blobs, and a
// 12 MB memory copy for scale. Argument: team size.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "hdr/extensions/connection_check.h"
#include "hdr/extensions/histogram_spec.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"
#include "bench/bench_quiet.h"
#include "fixtures/scene.h"

namespace {

// Measures three image operations at chosen team sizes, next to a plain memory copy that gives a
// yardstick. Each image benchmark first makes sure the memory pool exists, then fills its input
// from a fixed seed outside the timed loop, sets the team size for its own scope and repeats the
// operation on unchanged input. The copy uses ordinary vectors and needs neither pool nor team.
struct Pool {
  Pool() { MemPool::Create(512ul << 20); }
};
// The local static runs the pool constructor on the first call alone, so each benchmark may call
// this without knowing which of them runs first.
void ThePool() { static Pool p; }

void Fill(unsigned char* p, size_t n, uint64_t seed) {
  fixtures::Rng rng(seed);
  for (size_t i = 0; i < n; ++i) p[i] = (unsigned char)(rng.Next() >> 56);
}

void BM_MemCopy12MB(benchmark::State& state) {
  std::vector<unsigned char> a(12000000, 1), b(12000000);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}

void BM_GetHistogram(benchmark::State& state) {
  ThePool();
  CGrayImage g;
  g.Create(4000, 3000);
  Fill(g.m_pData, 12000000, 1);
  fuse::ScopedTeamSize team((int)state.range(0));
  int h[256];
  for (auto _ : state) {
    g.GetHistogram(h);
    benchmark::DoNotOptimize(h[0]);
  }
}

void BM_HistMappingBGR(benchmark::State& state) {
  ThePool();
  CBGRImage src, dst;
  src.Create(4000, 3000);
  // Three bytes for each of 4000 * 3000 pixels; the fill treats the image as one block without row
  // padding.
  Fill(src.m_pData, 36000000, 2);
  int m[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) m[c][k] = 255 - k;
  fuse::ScopedTeamSize team((int)state.range(0));
  for (auto _ : state) {
    HistMapping(&src, m, &dst);
    benchmark::DoNotOptimize(dst.m_pData[0]);
  }
}

void BM_Labeling(benchmark::State& state) {
  ThePool();
  const int w = 2000, h = 1500;
  CGrayImage g;
  g.Create(w, h);
  // The discs write nothing but 255, so the background has to be cleared first.
  std::memset(g.m_pData, 0, (size_t)w * h);
  fixtures::Rng rng(3);
  for (int b = 0; b < 3000; ++b) {  // random discs
    const int cx = rng.Int(0, w - 1), cy = rng.Int(0, h - 1), r = rng.Int(2, 14);
    // A centre may lie on the border, so the box around it can leave the image: cx = 0 with r = 14
    // starts at x = -14, and the bounds test drops those pixels.
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if (x >= 0 && y >= 0 && x < w && y < h && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
          g.m_pData[y * w + x] = 255;
  }
  fuse::ScopedTeamSize team((int)state.range(0));
  CConnectionCheck cc;
  cc.nConnectivity = 8;
  CLabelImage32 labels, edges;
  Quiet q;
  for (auto _ : state) {
    cc.Labeling(&g, &labels, &edges, 128);
    benchmark::DoNotOptimize(labels.m_pData[0]);
  }
  state.counters["regions"] = cc.nTotalRegionNum - 1;
}

}  // namespace

BENCHMARK(BM_MemCopy12MB)->Unit(benchmark::kMillisecond);
// Wall time is reported because the calling thread's CPU time would miss work done by the rest of
// the team.
BENCHMARK(BM_GetHistogram)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistMappingBGR)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Labeling)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
