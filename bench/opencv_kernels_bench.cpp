// The night build's CGaussianPyramidOpt2::DownScaleShortImage2 (carry off,
// reached through the base's virtual operation as the drivers reach it) on a
// 4000x3000 one-channel and a 2000x1500 three-channel 16-bit image, at the
// team size of the argument. bench/opencv_kernels.py runs it beside
// OpenCV's pyrDown on int16 images of the same sizes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "platform/omp/omp_team.h"

namespace {

void BM_OptDownScaleShortImage2(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  const int channels = static_cast<int>(state.range(1));
  const int width = channels == 1 ? 4000 : 2000, height = channels == 1 ? 3000 : 1500;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(-4096, 4095);
  std::vector<short> src(static_cast<size_t>(width) * height * channels);
  for (auto& v : src) v = static_cast<short>(d(rng));
  std::vector<short> dst(static_cast<size_t>(width / 2) * ((height + 1) / 2) * channels);
  CGaussianPyramidOpt2 opt;
  CGaussianPyramid2& g = opt;
  for (auto _ : state) {
    g.DownScaleShortImage2(src.data(), dst.data(), width, height, channels, false);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["threads"] = static_cast<double>(fuse::ProcessorTeam());
}
BENCHMARK(BM_OptDownScaleShortImage2)
    ->ArgsProduct({{1, 8}, {1, 3}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
