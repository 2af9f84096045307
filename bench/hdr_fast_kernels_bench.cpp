// The HDR build's fast kernels on 4000x3000 images at 1, 4 and 8 threads:
// the 8-bit reduce of one plane, the 16-bit reduce and expand of 3 and 9
// channels, both 3x3 minima of a plane and the three-channel smoothing.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/morphology/morphology.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "platform/omp/omp_team.h"

namespace {

// Times image kernels on random data of roughly twelve million samples, so that results of
// different kernels and channel counts can be compared. Each benchmark fixes the team size from
// its first argument, prepares its input before the loop, and ends in Finish, which turns the
// sample count into a rate and records the team. The pyramid kernels work on raw vectors, while
// the minima and the smoothing work on image objects whose buffers need the pool first.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

template <typename T>
std::vector<T> Random(size_t n, int lo, int hi, unsigned seed) {
  // The generator is seeded by the caller, so repeated runs of one build see the same data.
  std::mt19937 rng(seed);
  // The distribution draws int because the standard does not allow it for character types; the
  // cast to T below is lossless for the ranges used here.
  std::uniform_int_distribution<int> d(lo, hi);
  // The slack is 128 elements, not bytes, so a vector of short gets 256 bytes beyond its n
  // samples.
  std::vector<T> v(n + 128);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

void Finish(benchmark::State& state, size_t samples) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
  // This must be read while the caller's ScopedTeamSize is still alive, which holds because Finish
  // is called inside that scope.
  state.counters["threads"] = static_cast<double>(fuse::ProcessorTeam());
}

void BM_DownScaleByteImage2_opt(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  auto src = Random<unsigned char>(kPixels, 0, 255, 1);
  std::vector<unsigned char> dst(kPixels / 4 + 128);
  CGaussianPyramid2 g;
  for (auto _ : state) {
    g.DownScaleByteImage2_opt(src.data(), dst.data(), kWidth, kHeight, 1, false);
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state, kPixels);
}

void BM_DownScaleShortImage2_opt(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  const int c = static_cast<int>(state.range(1));
  // A 12-MP plane's worth of pixels at c channels: 4000 x (3000 / c) rows.
  const int h = kHeight / c / 2 * 2;
  // Rounding h down to an even number makes the sizes differ slightly: 3 channels give 1000 rows
  // and 12,000,000 samples, 9 channels give 332 rows and 11,952,000.
  const size_t n = size_t(kWidth) * h * c;
  auto src = Random<short>(n, -2048, 2047, 2);
  std::vector<short> dst(n / 4 + 128);
  CGaussianPyramid2 g;
  for (auto _ : state) {
    g.DownScaleShortImage2_opt(src.data(), dst.data(), kWidth, h, c);
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state, n);
}

void BM_UpScaleShortImage2_opt(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  const int c = static_cast<int>(state.range(1));
  // These are the input dimensions, half of the output in both directions. With 9 channels, 3000 /
  // 9 / 2 gives 166 rows, and the output has 332.
  const int w = kWidth / 2, h = kHeight / c / 2;
  const size_t n = size_t(w) * h * c;
  auto src = Random<short>(n, -2048, 2047, 3);
  std::vector<short> dst(4 * n + 128);
  CGaussianPyramid2 g;
  for (auto _ : state) {
    g.UpScaleShortImage2_opt(src.data(), dst.data(), w, h, 2 * w, 2 * h, c);
    benchmark::DoNotOptimize(dst.data());
  }
  // The rate counts output samples, four for each input sample, which makes it comparable with the
  // reduce benchmark that counts its larger input.
  Finish(state, 4 * n);
}

// Image buffers come from the pool, created once for the program.
void Pool() { static const bool made = MemPool::Create(256ul << 20); (void)made; }

void Plane(CGrayImage* img, unsigned seed) {
  Pool();
  img->Create(kWidth, kHeight);
  auto v = Random<unsigned char>(kPixels, 0, 255, seed);
  // The copy stops at kPixels, because the vector is 128 elements longer than the image.
  for (size_t i = 0; i < kPixels; ++i) img->m_pData[i] = v[i];
}

void BM_Min3x3_Square_opt(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  CGrayImage src;
  Plane(&src, 4);
  CMorphologyFilter f;
  for (auto _ : state) {
    // Source and destination are the same image, so each iteration starts from the previous result
    // and not from fresh noise.
    f.Min3x3_Square_opt(&src, &src);
    benchmark::DoNotOptimize(src.m_pData);
  }
  Finish(state, kPixels);
}

void BM_Min3x3_Diamond_opt(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  CGrayImage src, dst;
  Plane(&src, 5);
  CMorphologyFilter f;
  for (auto _ : state) {
    f.Min3x3_Diamond_opt(&src, &dst);
    benchmark::DoNotOptimize(dst.m_pData);
  }
  Finish(state, kPixels);
}

void BM_SmoothYUVImageImpl(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  Pool();
  CBGRImage img;
  img.Create(kWidth, kHeight);
  auto v = Random<unsigned char>(3 * kPixels, 0, 255, 6);
  for (size_t i = 0; i < 3 * kPixels; ++i) img.m_pData[i] = v[i];
  for (auto _ : state) {
    SmoothYUVImageImpl(&img, &img, true);
    benchmark::DoNotOptimize(img.m_pData);
  }
  // Each of the three channels counts as a sample, giving 36,000,000 per iteration.
  Finish(state, 3 * kPixels);
}

}  // namespace

BENCHMARK(BM_DownScaleByteImage2_opt)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
// The product yields six runs: the first value is the team size, the second the channel count.
BENCHMARK(BM_DownScaleShortImage2_opt)->ArgsProduct({{1, 4, 8}, {3, 9}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpScaleShortImage2_opt)->ArgsProduct({{1, 4, 8}, {3, 9}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Min3x3_Square_opt)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Min3x3_Diamond_opt)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothYUVImageImpl)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
