// CGaussianPyramidOpt2's DownScaleByteImage2, UpScaleByteImage2 and
// SubtractByteEdge on a 4000x3000 one-channel plane at 1, 4 and 8 threads,
// beside a copy of that plane over the same team, once as an OpenMP loop and
// once in row blocks (fuse::ParallelBlocks, which the kernels use).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Measures how three byte-pyramid kernels scale with the thread count, against two ways of copying
// a plane. Each benchmark sets the team size from its argument for the length of its body,
// prepares random input outside the loop, and ends in Finish, which records throughput and the
// team size. Throughput is credited as one full plane per iteration in all five, so their rates
// compare directly.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// Widening the first factor makes the product a size_t; it comes to 12,000,000 bytes.
constexpr size_t kPlane = size_t(kWidth) * kHeight;

// The fixed seed repeats the same bytes on each run. The distribution draws int because the
// standard does not define it for character types, and 128 spare bytes follow the n requested.
std::vector<unsigned char> RandomPlane(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 255);
  std::vector<unsigned char> v(n + 128);
  for (auto& x : v) x = static_cast<unsigned char>(d(rng));
  return v;
}

// Call this while the caller's ScopedTeamSize is still alive, as the threads counter reads the
// team size in force at that moment.
void Finish(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["threads"] = static_cast<double>(fuse::ProcessorTeam());
}

void BM_CopyPlane(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  auto src = RandomPlane(kPlane, 1);
  std::vector<unsigned char> dst(kPlane + 128);
  for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(fuse::ProcessorTeam())
    // Each row is its own 4000-byte memcpy; with eight threads the static schedule gives each 3000
    // / 8 = 375 rows.
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(dst.data() + size_t(y) * kWidth, src.data() + size_t(y) * kWidth, kWidth);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state, kPlane);
}

void BM_BlocksCopyPlane(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  auto src = RandomPlane(kPlane, 1);
  std::vector<unsigned char> dst(kPlane + 128);
  for (auto _ : state) {
    // The callback gets a half-open row range, so a whole block goes in one memcpy rather than one
    // per row.
    fuse::ParallelBlocks(kHeight, fuse::ProcessorTeam(), [&](int begin, int end, int) {
      std::memcpy(dst.data() + size_t(begin) * kWidth, src.data() + size_t(begin) * kWidth,
                  size_t(end - begin) * kWidth);
    });
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state, kPlane);
}

void BM_OptDownScaleByteImage2(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  auto src = RandomPlane(kPlane, 2);
  // Halving both sides leaves a quarter of the plane, 3,000,000 bytes, though Finish still counts
  // the source plane.
  std::vector<unsigned char> dst(kPlane / 4 + 128);
  CGaussianPyramidOpt2 pyr;
  for (auto _ : state) {
    pyr.DownScaleByteImage2(src.data(), dst.data(), kWidth, kHeight, 1, false);
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state, kPlane);
}

// Expands a 2000x1500 level into the 4000x3000 plane.
void BM_OptUpScaleByteImage2(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  auto src = RandomPlane(kPlane / 4, 3);
  std::vector<unsigned char> dst(kPlane + 128);
  CGaussianPyramidOpt2 pyr;
  for (auto _ : state) {
    // The sizes passed are those of the small source level; the output is twice as wide and high.
    pyr.UpScaleByteImage2(src.data(), dst.data(), kWidth / 2, kHeight / 2, 1, false);
    benchmark::DoNotOptimize(dst.data());
  }
  Finish(state, kPlane);
}

void BM_OptSubtractByteEdge(benchmark::State& state) {
  fuse::ScopedTeamSize team(static_cast<int>(state.range(0)));
  auto a = RandomPlane(kPlane, 4);
  auto b = RandomPlane(kPlane, 5);
  // The difference of two bytes spans -255 to 255, so the band needs signed 16-bit samples.
  std::vector<short> band(kPlane);
  CGaussianPyramidOpt2 pyr;
  for (auto _ : state) {
    pyr.SubtractByteEdge(a.data(), b.data(), band.data(), kWidth, kHeight, kWidth, kHeight, 1);
    benchmark::DoNotOptimize(band.data());
  }
  Finish(state, kPlane);
}

// Expands to a chain of calls on the registered benchmark, so it only works after an arrow. Real
// time is needed for the thread counts to show as a speed-up.
#define THREADS Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CopyPlane)->THREADS;
BENCHMARK(BM_BlocksCopyPlane)->THREADS;
BENCHMARK(BM_OptDownScaleByteImage2)->THREADS;
BENCHMARK(BM_OptUpScaleByteImage2)->THREADS;
BENCHMARK(BM_OptSubtractByteEdge)->THREADS;

}  // namespace

BENCHMARK_MAIN();
