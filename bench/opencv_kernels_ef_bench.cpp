// The HDR build's row-parallel 16-bit reduce CGaussianPyramid2::
// DownScaleShortImage2_opt on the images of opencv_kernels_bench.cpp, at the
// team size of the first argument; bench/opencv_kernels.py runs it beside
// OpenCV's pyrDown.
#include <benchmark/benchmark.h>

#include "bench/opencv_kernels_images.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "platform/omp/omp_team.h"

namespace {

void BM_DownScaleShortImage2_opt(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  ShortImage im(static_cast<int>(state.range(1)));
  CGaussianPyramid2 g;
  for (auto _ : state) {
    g.DownScaleShortImage2_opt(im.src.data(), im.dst.data(), im.width, im.height, im.channels);
    benchmark::DoNotOptimize(im.dst.data());
  }
  state.counters["threads"] = static_cast<double>(fuse::ProcessorTeam());
}
BENCHMARK(BM_DownScaleShortImage2_opt)
    ->ArgsProduct({{1, 8}, {1, 3}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
