// Serial pyramid kernels on whole frames, each beside a copy of its output
// (the least any kernel writing that output costs): the 16-bit reduce of
// both kernels and the second-kernel expand of a 2000x1500 level (1 and 3
// channels, and the 12 of the exposure stack) and the 8-bit
// first- and second-kernel reduce and expand of a 4000x3000 plane (the
// second-kernel reduce also of four channels), carry off,
// the Int reduce and expand of both kernels on the same 16-bit level sizes,
// and the Short band subtract and add-back of a 2000x1500 level.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/pyramid/gaussian_pyramid2.h"

namespace {

template <typename T>
std::vector<T> RandomSamples(size_t n, int lo, int hi) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

// A copy of `bytes` bytes: the output of the kernel named beside it.
void BM_CopyOutput(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// Source width and height, channels; the kernel reduces or expands them.
using ShortKernel = bool (CGaussianPyramid2::*)(short*, short*, int, int, int, bool);
using IntKernel = bool (CGaussianPyramid2::*)(int*, int*, int, int, int, bool);
using ByteKernel = bool (CGaussianPyramid2::*)(unsigned char*, unsigned char*, int, int, int,
                                               bool);

template <typename T, typename K>
void Run(benchmark::State& state, K kernel, int w, int h, bool expand, int lo, int hi) {
  const int c = static_cast<int>(state.range(0));
  auto src = RandomSamples<T>(size_t(w) * h * c, lo, hi);
  const size_t out = expand ? size_t(4) * w * h * c : size_t(w / 2) * (h / 2) * c;
  std::vector<T> dst(out);
  CGaussianPyramid2 pyr;
  for (auto _ : state) {
    (pyr.*kernel)(src.data(), dst.data(), w, h, c, false);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * out * sizeof(T));
}

void BM_DownScaleShortImage2(benchmark::State& s) {
  Run<short, ShortKernel>(s, &CGaussianPyramid2::DownScaleShortImage2, 2000, 1500, false, -4096, 4095);
}
void BM_DownScaleShortImage(benchmark::State& s) {
  Run<short, ShortKernel>(s, &CGaussianPyramid2::DownScaleShortImage, 2000, 1500, false, -4096, 4095);
}
void BM_UpScaleShortImage2(benchmark::State& s) {
  Run<short, ShortKernel>(s, &CGaussianPyramid2::UpScaleShortImage2, 1000, 750, true, -4096, 4095);
}
void BM_DownScaleIntImage2(benchmark::State& s) {
  Run<int, IntKernel>(s, &CGaussianPyramid2::DownScaleIntImage2, 2000, 1500, false, -(1 << 20), 1 << 20);
}
void BM_DownScaleIntImage(benchmark::State& s) {
  Run<int, IntKernel>(s, &CGaussianPyramid2::DownScaleIntImage, 2000, 1500, false, -(1 << 20), 1 << 20);
}
void BM_UpScaleIntImage2(benchmark::State& s) {
  Run<int, IntKernel>(s, &CGaussianPyramid2::UpScaleIntImage2, 1000, 750, true, -(1 << 20), 1 << 20);
}
void BM_UpScaleIntImage(benchmark::State& s) {
  Run<int, IntKernel>(s, &CGaussianPyramid2::UpScaleIntImage, 1000, 750, true, -(1 << 20), 1 << 20);
}
void BM_DownScaleByteImage(benchmark::State& s) {
  Run<unsigned char, ByteKernel>(s, &CGaussianPyramid2::DownScaleByteImage, 4000, 3000, false, 0, 255);
}
void BM_UpScaleByteImage(benchmark::State& s) {
  Run<unsigned char, ByteKernel>(s, &CGaussianPyramid2::UpScaleByteImage, 2000, 1500, true, 0, 255);
}
void BM_DownScaleByteImage2(benchmark::State& s) {
  Run<unsigned char, ByteKernel>(s, &CGaussianPyramid2::DownScaleByteImage2, 4000, 3000, false, 0, 255);
}
void BM_UpScaleByteImage2(benchmark::State& s) {
  Run<unsigned char, ByteKernel>(s, &CGaussianPyramid2::UpScaleByteImage2, 2000, 1500, true, 0, 255);
}

// Band subtract and add-back of a 2000x1500 Short level (the expanded level
// of the same size).
void BM_SubtractShortEdge(benchmark::State& state) {
  auto a = RandomSamples<short>(2000 * 1500, -4096, 4095);
  auto b = RandomSamples<short>(2000 * 1500, -4096, 4095);
  std::vector<short> band(a.size());
  CGaussianPyramid2 pyr;
  for (auto _ : state) {
    pyr.SubtractShortEdge(a.data(), b.data(), band.data(), 2000, 1500, 2000, 1500, 1);
    benchmark::DoNotOptimize(band.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * band.size() * sizeof(short));
}

void BM_AddBackShortEdge(benchmark::State& state) {
  auto e = RandomSamples<short>(2000 * 1500, -4096, 4095);
  auto band = RandomSamples<short>(2000 * 1500, -255, 255);
  std::vector<short> out(e.size());
  CGaussianPyramid2 pyr;
  for (auto _ : state) {
    pyr.AddBackShortEdge(e.data(), band.data(), out.data(), 2000, 1500, 2000, 1500, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * out.size() * sizeof(short));
}

}  // namespace

#define MS Unit(benchmark::kMillisecond)
// Outputs: 1000x750 shorts and ints (1, 3 channels), 2000x1500 shorts and
// ints, 2000x1500 and 4000x3000 bytes, 2000x1500 shorts of 12 channels.
BENCHMARK(BM_CopyOutput)->Arg(1000 * 750 * 2)->Arg(1000 * 750 * 6)->Arg(2000 * 1500 * 2)
    ->Arg(2000 * 1500 * 6)->Arg(1000 * 750 * 4)->Arg(1000 * 750 * 12)->Arg(2000 * 1500 * 4)
    ->Arg(2000 * 1500 * 12)->Arg(2000 * 1500)->Arg(4000 * 3000)->Arg(2000 * 1500 * 24)->MS;
// 12 channels: the night render's exposure stack (four exposures of three
// channels) at its first level; 4 channels of bytes: the four exposures'
// weight map of a 12-megapixel frame.
BENCHMARK(BM_DownScaleShortImage2)->Arg(1)->Arg(3)->Arg(12)->MS;
BENCHMARK(BM_DownScaleShortImage)->Arg(1)->Arg(3)->MS;
BENCHMARK(BM_UpScaleShortImage2)->Arg(1)->Arg(3)->Arg(12)->MS;
BENCHMARK(BM_DownScaleIntImage2)->Arg(1)->Arg(3)->MS;
BENCHMARK(BM_DownScaleIntImage)->Arg(1)->Arg(3)->MS;
BENCHMARK(BM_UpScaleIntImage2)->Arg(1)->Arg(3)->MS;
BENCHMARK(BM_UpScaleIntImage)->Arg(1)->Arg(3)->MS;
BENCHMARK(BM_DownScaleByteImage)->Arg(1)->MS;
BENCHMARK(BM_UpScaleByteImage)->Arg(1)->MS;
BENCHMARK(BM_DownScaleByteImage2)->Arg(1)->Arg(4)->MS;
BENCHMARK(BM_UpScaleByteImage2)->Arg(1)->MS;
BENCHMARK(BM_SubtractShortEdge)->MS;
BENCHMARK(BM_AddBackShortEdge)->MS;

BENCHMARK_MAIN();
