// The night build's 16-bit reduces on a 4000x3000 one-channel and a
// 2000x1500 three-channel image, at the team size of the first argument:
// CGaussianPyramidOpt2::DownScaleShortImage2 (carry off, reached through the
// base's virtual operation as the drivers reach it) and the base object's
// serial kernel with the carry off and on (the HDR build's row-parallel
// form is in opencv_kernels_ef_bench.cpp). bench/opencv_kernels.py runs
// them beside OpenCV's pyrDown on int16 images of the same sizes.
#include <benchmark/benchmark.h>

#include "bench/opencv_kernels_images.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "platform/omp/omp_team.h"

namespace {

void BM_OptDownScaleShortImage2(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  ShortImage im(static_cast<int>(state.range(1)));
  CGaussianPyramidOpt2 opt;
  CGaussianPyramid2& g = opt;
  for (auto _ : state) {
    g.DownScaleShortImage2(im.src.data(), im.dst.data(), im.width, im.height, im.channels, false);
    benchmark::DoNotOptimize(im.dst.data());
  }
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
