// Sharpness check (4000x3008 Y plane) and parallel pyramid corner detection
// on a 1000x752 level (alone, and with refinement through 2000x1504 and
// 4000x3008). The argument is the team size; 0 runs the default team.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>

#include "imaging/filters/check_sharpness.h"
#include "imaging/filters/feature_point.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"

namespace {

struct Pool {
  Pool() { MemPool::Create(256ul << 20); }
  ~Pool() { MemPool::Release(); }
};

struct Sharpness : CCheckSharpnessFilter {
  Sharpness() { Initialize(); }
};
struct Detector : CFeaturePointDetectionOpt {
  Detector() { Initialize(); }
};

// Smooth random blobs with some noise: a textured scene with real corners.
void Scene(unsigned char* p, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[y * w + x] = static_cast<unsigned char>(((x / 37 + y / 29) * 53 + (x * y / 1013)) & 255);
  for (int i = 0; i < w * h / 50; ++i) p[rng() % (w * h)] = static_cast<unsigned char>(rng());
}

int Team(const benchmark::State& state) {
  return state.range(0) == 0 ? omp_get_max_threads() : static_cast<int>(state.range(0));
}

void BM_CheckSharpnessImage(benchmark::State& state) {
  Pool pool;
  CYUV420Image img;
  img.Create(4000, 3008);
  Scene(img.m_pBuffer, 4000, 3008 * 3 / 2, 1);
  Sharpness f;
  fuse::ScopedTeamSize team(Team(state));
  double score = 0;
  for (auto _ : state) {
    f.CheckSharpnessImage(&img, 4, score, 0, 0, 0, 0);
    benchmark::DoNotOptimize(score);
  }
  state.counters["threads"] = fuse::BoundedTeam(16);
}

// Levels 4000x3008, 2000x1504, 1000x752; detection on `top`, refinement
// below it.
void Pyramid(benchmark::State& state, int top) {
  Pool pool;
  CGrayImage levels[3];
  int w = 4000 >> (2 - top), h = 3008 >> (2 - top);
  for (int l = 0; l <= top; ++l, w /= 2, h /= 2) {
    levels[l].Create(w, h);
    Scene(levels[l].m_pData, w, h, 7 + l);
  }
  Detector d;
  d.nHarrisThre = 2000;
  tagFeaturePoint points[2000];
  fuse::ScopedTeamSize team(Team(state));
  int count = 0;
  for (auto _ : state) {
    d.PyramidDetectPoint(levels, top, points, count, 2000);
    benchmark::DoNotOptimize(count);
  }
  state.counters["points"] = count;
  state.counters["threads"] = fuse::ProcessorTeam();
}

void BM_PyramidDetectPoint(benchmark::State& state) { Pyramid(state, 0); }
void BM_PyramidDetectPointRefined(benchmark::State& state) { Pyramid(state, 2); }

// Teams of 1, 4 and 8 threads and the default team, timed by the wall clock.
void TeamSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_CheckSharpnessImage)->Apply(TeamSizes);
BENCHMARK(BM_PyramidDetectPoint)->Apply(TeamSizes);
BENCHMARK(BM_PyramidDetectPointRefined)->Apply(TeamSizes);
BENCHMARK_MAIN();
