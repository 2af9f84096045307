// The multi-frame filter's pre-denoise (DNSYImage2D, modes 0 to 2) and its
// main-frame intake (AddMainImage: copy, pre-denoise, pyramid, features)
// on a noisy 4000x3000 frame. Arguments: the pre-denoise mode (intake: none)
// and the number of processors, to which both the process and the team are
// pinned, so the regions that size their team by the processor count run
// the same number of threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_team.h"
#include "fixtures/burst.h"

namespace {

const CYUV420Image& Frame() {
  static CYUV420Image* f = [] {
    MemPool::Create(1ul << 30);
    Timer::enable(false);
    fixtures::BurstOptions o;
    o.width = 4000;
    o.height = 3000;
    o.frames = 1;
    const fixtures::Burst b = fixtures::MakeBurst(o);
    auto* img = new CYUV420Image;
    img->Create(4000, 3000);
    std::copy(b.frames[0].yuv.begin(), b.frames[0].yuv.end(), img->m_pBuffer);
    return img;
  }();
  return *f;
}

// Defaults, dumps off, and the noise of the frame (luma 8, chroma 4) taken in.
std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Filter() {
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  f->bPre2DEnable = 0;
  f->bFeatureMatchEnable = 0;
  float sigma[3] = {8, 4, 4};
  Quiet q;
  f->AddMainImage(const_cast<CYUV420Image*>(&Frame()), sigma);
  f->bPre2DEnable = 1;
  f->bFeatureMatchEnable = 1;
  return f;
}

void BM_DNSYImage2D(benchmark::State& state) {
  const int procs = (int)state.range(1);
  Frame();
  Pin pin(procs);
  fuse::ScopedTeamSize team(procs);
  auto f = Filter();
  f->bFastPre2DEnable = (int)state.range(0);
  CGrayImage out;
  Quiet q;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        f->CMultiFrameYUVDNSFilter::DNSYImage2D(const_cast<CYUV420Image*>(&Frame()), &out));
}

void BM_AddMainImage(benchmark::State& state) {
  const int procs = (int)state.range(0);
  Frame();
  Pin pin(procs);
  fuse::ScopedTeamSize team(procs);
  auto f = Filter();
  float sigma[3] = {8, 4, 4};
  Quiet q;
  for (auto _ : state)
    benchmark::DoNotOptimize(f->AddMainImage(const_cast<CYUV420Image*>(&Frame()), sigma));
}

}  // namespace

BENCHMARK(BM_DNSYImage2D)
    ->ArgsProduct({{0, 1, 2}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AddMainImage)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
