// The HDR build's map-free corner detection (DetectFeaturePoint_OPTARR) on a
// 960x540 textured level, up to 500 points, and the global offset of a
// 4000x3000 pair (EstimateGlobalOffset_2Dfast from level 5, full cost down
// to level 2, sampled cost on levels 1 and 0, ranges 2 and 1; pyramids
// built beforehand). Both run on the calling thread; the benchmarks are
// pinned to one processor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_pin.h"
#include "imaging/filters/feature_point.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/registration/pyramid_match.h"
#include "bench/bench_quiet.h"
#include "fixtures/scene.h"

namespace {

void Pool() {
  static const bool made = MemPool::Create(256ul << 20);
  (void)made;
}

void Render(CGrayImage* img, int w, int h, uint64_t seed, double dx, double dy) {
  Pool();
  const fixtures::Plane p =
      fixtures::RenderY(fixtures::Scene(seed), w, h, fixtures::Homography::Translation(dx, dy));
  img->Create(w, h);
  std::memcpy(img->m_pData, p.data.data(), p.data.size());
}

struct Detector : CFeaturePointDetection {
  Detector() { Initialize(); }
};

void BM_DetectFeaturePoint_OPTARR(benchmark::State& state) {
  Pin pin(1);
  CGrayImage img;
  Render(&img, 960, 540, 21, 0, 0);
  Detector d;
  tagFeaturePoint points[500];
  int count = 0;
  for (auto _ : state) {
    count = 0;
    d.DetectFeaturePoint_OPTARR(&img, points, count, 500, 0, 0, 960, 540);
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = count;
  std::vector<tagFeaturePoint> cand(960 * 540);
  int n = 0;
  d.ComputeCornernessImage_opt2(&img, cand.data(), n, 0, 0, 960, 540);
  state.counters["candidates"] = n;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 960 * 540);
}

void BM_EstimateGlobalOffset_2Dfast(benchmark::State& state) {
  Pin pin(1);
  static CGrayImage a[6], b[6];
  static bool built = false;
  if (!built) {
    Render(&a[0], 4000, 3000, 7, 0, 0);
    Render(&b[0], 4000, 3000, 7, 37, -21);
    CPyramidMatch m;
    m.BuildPyramid(&a[0], a, 5, false);
    m.BuildPyramid(&b[0], b, 5, false);
    built = true;
  }
  CPyramidMatch m;
  int offset[2] = {0, 0};
  for (auto _ : state) {
    Quiet q;
    m.EstimateGlobalOffset_2Dfast(a, b, 5, 2, offset, 2, 1);
    benchmark::DoNotOptimize(offset);
  }
  state.counters["dx"] = offset[0];
  state.counters["dy"] = offset[1];
}

}  // namespace

BENCHMARK(BM_DetectFeaturePoint_OPTARR)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateGlobalOffset_2Dfast)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
