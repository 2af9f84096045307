// DownScaleShortImage2 / UpScaleShortImage2 on a 2000x1500 level with 1 and
// 3 channels (the night pipeline's 16-bit pyramid steps), carry off.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imaging/pyramid/gaussian_pyramid2.h"

namespace {

constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

std::vector<short> RandomLevel(size_t n) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-4096, 4095);
  std::vector<short> v(n);
  for (auto& x : v) x = static_cast<short>(d(rng));
  return v;
}

void BM_DownScaleShortImage2(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  auto src = RandomLevel(size_t(kWidth) * kHeight * c);
  std::vector<short> dst(size_t(kWidth / 2) * (kHeight / 2) * c);
  CGaussianPyramid2 pyr;
  for (auto _ : state) {
    pyr.DownScaleShortImage2(src.data(), dst.data(), kWidth, kHeight, c, false);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * src.size() * sizeof(short));
}

void BM_UpScaleShortImage2(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  // The expand doubles a 1000x750 level into 2000x1500.
  auto src = RandomLevel(size_t(kWidth / 2) * (kHeight / 2) * c);
  std::vector<short> dst(size_t(kWidth) * kHeight * c);
  CGaussianPyramid2 pyr;
  for (auto _ : state) {
    pyr.UpScaleShortImage2(src.data(), dst.data(), kWidth / 2, kHeight / 2, c, false);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * dst.size() * sizeof(short));
}

}  // namespace

BENCHMARK(BM_DownScaleShortImage2)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpScaleShortImage2)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
