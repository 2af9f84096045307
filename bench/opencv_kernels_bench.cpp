// The night build's 16-bit reduces on a 4000x3000 one-channel and a
// 2000x1500 three-channel image, at the team size of the first argument:
// CGaussianPyramidOpt2::DownScaleShortImage2 (carry off, reached through the
// base's virtual operation as the drivers reach it) and the base object's
// serial kernel with the carry off and on (the HDR build's row-parallel
// form is in opencv_kernels_ef_bench.cpp). bench/opencv_kernels.py runs
// them beside OpenCV's pyrDown on int16 images of the same sizes.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench/opencv_kernels_images.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "platform/omp/omp_team.h"

namespace {

double ProcessCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// cpu_ms_all: the CPU time of every thread of the process per call, the
// work the call spreads over its team (waiting threads spin at most briefly).
void BM_OptDownScaleShortImage2(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  ShortImage im(static_cast<int>(state.range(1)));
  CGaussianPyramidOpt2 opt;
  CGaussianPyramid2& g = opt;
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    g.DownScaleShortImage2(im.src.data(), im.dst.data(), im.width, im.height, im.channels, false);
    benchmark::DoNotOptimize(im.dst.data());
  }
  state.counters["cpu_ms_all"] = (ProcessCpuMs() - cpu0) / static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(fuse::ProcessorTeam());
}
BENCHMARK(BM_OptDownScaleShortImage2)
    ->ArgsProduct({{1, 8}, {1, 3}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The base object's kernel runs on the calling thread whatever the team.
void BM_DownScaleShortImage2(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  ShortImage im(static_cast<int>(state.range(1)));
  const bool carry = state.range(2) != 0;
  CGaussianPyramid2 g;
  for (auto _ : state) {
    g.DownScaleShortImage2(im.src.data(), im.dst.data(), im.width, im.height, im.channels, carry);
    benchmark::DoNotOptimize(im.dst.data());
  }
}
BENCHMARK(BM_DownScaleShortImage2)
    ->ArgsProduct({{1}, {1, 3}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
