// Exposure blend (Opt FusionImage of the 3K-channel low-band stack) and the
// whole exposure pyramid (weight and stack reductions, bands, blends and
// collapse) at 2000x1500 with K = 4 exposures. Argument: threads (the
// process is pinned to as many processors).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "night/stages/night_stages.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"

namespace {

constexpr int kW = 2000, kH = 1500, kK = 4;

// The stack holds 3 channels for each of the 4 exposures, 12 shorts a pixel, and the weights one
// byte per exposure and pixel.
struct Inputs {
  CMultiChannelImage stack;
  CImageDataArray<unsigned char> weights;
};

const Inputs& Data() {
  // Built on first use and never freed, so both benchmarks read the same samples. The pool is
  // created before the first image gets its size.
  static const Inputs* in = [] {
    MemPool::Create(1ul << 30);
    auto* d = new Inputs;
    fixtures::Rng rng(1);
    d->stack.SetSize(kW, kH, 3 * kK);
    d->stack.m_nMaxLevel = 511;
    for (size_t i = 0; i < (size_t)kW * kH * 3 * kK; ++i) d->stack.m_pData[i] = (short)rng.Int(-256, 510);
    d->weights.SetSize(kW, kH, kK);
    for (size_t i = 0; i < (size_t)kW * kH * kK; ++i) d->weights.m_pData[i] = (unsigned char)rng.Int(0, 128);
    return d;
  }();
  return *in;
}

void BM_FusionImage(benchmark::State& state) {
  const int t = (int)state.range(0);
  // The const_cast is there because FusionImageOpt takes plain pointers. The shared inputs go in
  // directly, without a fresh copy per iteration.
  Inputs& d = const_cast<Inputs&>(Data());
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  CMultiChannelImage out;
  for (auto _ : state) benchmark::DoNotOptimize(fuse_night::FusionImageOpt(&d.stack, 3, &d.weights, &out));
}

void BM_ExposurePyramid(benchmark::State& state) {
  const int t = (int)state.range(0);
  const Inputs& d = Data();
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  CGaussianPyramidOpt2 pyr;
  CMultiChannelImage stack, fused;
  CImageDataArray<unsigned char> weights;
  for (auto _ : state) {
    state.PauseTiming();
    // The pyramid gets its stack and weights through writable pointers, so each iteration starts
    // from new copies of the shared inputs. The copying is done with the clock paused.
    stack.Copy(const_cast<CMultiChannelImage*>(&d.stack));
    weights.SetSize(kW, kH, kK);
    std::copy(d.weights.m_pData, d.weights.m_pData + (size_t)kW * kH * kK, weights.m_pData);
    state.ResumeTiming();
    Quiet quiet;
    benchmark::DoNotOptimize(fuse_night::FuseExposurePyramid(&pyr, &stack, &weights, &fused, true, false));
  }
}

}  // namespace

// Real time is reported because the work is spread over a team, and the CPU time of the calling
// thread alone would leave out the other threads.
BENCHMARK(BM_FusionImage)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExposurePyramid)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
