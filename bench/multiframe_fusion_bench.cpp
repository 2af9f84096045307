// Multi-frame fusion on 4000x3000 bursts of the test fixture (textured
// scene, per-frame noise, perfectly aligned references): the grouped fusion
// of 4 frames in 2 groups of 2, the levels of a 7-frame full road (block
// transforms of every frame's Y band, levels 3 to 1, inversion, level 0),
// and seven plain sums with their plain and boosted averages merged as a
// long and a short exposure. Argument: threads (the process is pinned to as
// many processors).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"
#include "fixtures/burst.h"

namespace {

constexpr int kW = 4000, kH = 3000;

void UsePool() {
  static const bool made = MemPool::Create(3ul << 30);
  (void)made;
}

const fixtures::Burst& Burst() {
  // Generated once and shared by all three benchmarks at every thread count; the grouped fusion
  // reads only frames 0 to 3 of the seven.
  static const fixtures::Burst b = [] {
    fixtures::BurstOptions o;
    o.width = kW;
    o.height = kH;
    o.frames = 7;
    o.patch = 400;
    o.patch_x = 1200;
    o.patch_y = 900;
    o.moving = {2, 5};
    return fixtures::MakeBurst(o);
  }();
  return b;
}

// The copy does not check sizes: yuv must hold no more than the 18,000,000 bytes of a 4000x3000
// 4:2:0 buffer.
void Load(CYUV420Image* f, const std::vector<uint8_t>& yuv) {
  f->Create(kW, kH);
  std::copy(yuv.begin(), yuv.end(), f->m_pBuffer);
}

// Returns a new filter for each benchmark run, so no sums or counters pass from one thread count
// to the next. The pool has to exist before the filter and its images, and the switches are set
// before AddMainImage so that they already hold when the main frame goes in.
std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Filter() {
  UsePool();
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  f->bPre2DEnable = 0;
  f->bFeatureMatchEnable = 0;
  CYUV420Image main;
  Load(&main, Burst().frames[0].yuv);
  float sigma[3] = {8.f, 4.f, 4.f};
  Quiet quiet;
  f->AddMainImage(&main, sigma);
  return f;
}

void BM_GroupFusion2x2(benchmark::State& state) {
  const int t = (int)state.range(0);
  auto f = Filter();
  const fixtures::Burst& b = Burst();
  CYUV420Image frame, main, out;
  Load(&main, b.frames[0].yuv);
  // Pinning and the team size come after the filter and main image are set up, so they govern only
  // the loop, its untimed preparation included.
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    // Rebuilds by hand, off the clock, the state the grouped fusion starts from. The first group
    // stays as single frames, frame 0 whole and frame 1 as its Y plane; the second group, frames 2
    // and 3, enters only as an average.
    f->FrameImage[0].Copy(&main);
    Load(&frame, b.frames[1].aligned);
    frame.ExtractYImage(&f->AlignedYImage[1]);
    f->nGroupSize = 2;
    for (int k = 2; k < 4; ++k) {
      CGrayImage y;
      Load(&frame, b.frames[k].aligned);
      frame.ExtractYImage(&y);
      f->AddSumImage(&y);
    }
    f->AvgSumImage(&f->GroupAvgImage[0]);
    // The counts must agree with what was loaded: 2 groups of nGroupSize 2 make 4 frames, and both
    // groups are marked done.
    f->nFrameNum = 4;
    f->nGroupNum = 2;
    f->nGroupDoneNum = 2;
    state.ResumeTiming();
    Quiet quiet;
    if (!f->Fusion3DImage_Group(&out)) state.SkipWithError("grouped fusion failed");
  }
}

void BM_FullRoadLevels7(benchmark::State& state) {
  const int t = (int)state.range(0);
  auto f = Filter();
  const fixtures::Burst& b = Burst();
  const int n = 7;
  std::vector<CYUV420Image> frames(n);
  for (int i = 0; i < n; ++i) Load(&frames[i], i == 0 ? b.frames[0].yuv : b.frames[i].aligned);
  std::vector<CMultiChannelImage> yBand(n), hBand(n), block(n);
  CMultiChannelImage uvBlock, uvBand;
  CYUV420Image out;
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    // The bands are made again in every iteration because the timed part later resizes yBand and
    // writes the inverted blocks over it.
    for (int i = 0; i < n; ++i) f->YUV420ToYHImage(&frames[i], &yBand[i], &hBand[i]);
    f->nFrameNum = n;
    // Integer division: 128 / 7 gives 18.
    f->NLMFilter.nMinNoiseCoef = 128 / n;
    state.ResumeTiming();
    Quiet quiet;
    for (int i = 0; i < n; ++i) f->FWTYUVHImage(&yBand[i], &block[i], 1);
    // Chroma comes from frame 0 alone, while the Y band of every frame is transformed.
    f->FWTUVImage(&frames[0], &uvBlock);
    // The levels run from coarse to fine on the same blocks, and the first failure skips the
    // levels after it.
    bool ok = f->DNSYUV3D_Level3(block.data(), nullptr, &uvBlock) &&
              f->DNSYUV3D_Level2(block.data(), nullptr, &uvBlock) &&
              f->DNSYUV3D_Level1(block.data(), nullptr, &uvBlock);
    for (int i = 0; ok && i < n; ++i) {
      // The Y band takes its size from the frame's other band, so that level 0 gets the two at
      // matching sizes.
      ok = yBand[i].SetSize(hBand[0].m_nWidth, hBand[0].m_nHeight, 1);
      f->IWTBlockImage_Level0(&block[i], &yBand[i]);
    }
    // The chroma band is inverted before level 0, which takes it as input, and gets its size from
    // the Y band restored just above.
    ok = ok && f->IWTBlockUVImage_Level0(&uvBlock, &uvBand, yBand[0].m_nWidth, yBand[0].m_nHeight);
    ok = ok && f->DNSYUV3D_Level0(yBand.data(), hBand.data(), nullptr, nullptr, &uvBand, &out);
    if (!ok) state.SkipWithError("full road levels failed");
  }
}

void BM_SevenSumsAveragesMerge(benchmark::State& state) {
  const int t = (int)state.range(0);
  auto f = Filter();
  const fixtures::Burst& b = Burst();
  std::vector<CYUV420Image> frames(7);
  for (int i = 0; i < 7; ++i) Load(&frames[i], b.frames[i].aligned);
  CYUV420Image longAvg, shortAvg, out;
  CMultiChannelImage low, high, mergedLow, mergedHigh;
  CGrayImage weight, mask;
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    Quiet quiet;
    for (int i = 0; i < 7; ++i) {
      // The count is set before each frame is added: it goes back to 1 at the start of every
      // iteration and stands at 7 when the averages are taken.
      f->nFrameNum = i + 1;
      f->AddYUVImage(&frames[i]);
    }
    // Runs once all seven frames are summed and before the averages are formed.
    f->EstimateAutoBoostGain();
    // Each step feeds the next: the two averages are packed into low and high, the weight is
    // computed from low alone and merges both, and the mask goes on to the normalization. A failed
    // step stops the chain.
    bool ok = f->AvgYUVImage(&longAvg) && f->AvgYUVImageSat(&shortAvg) &&
              f->PackLSYUVImage(&longAvg, &shortAvg, &low, &high) &&
              f->ComputeWeightImage(&low, &weight, &mask) &&
              f->FusionLSImage(&low, &weight, &mergedLow) &&
              f->FusionLSImage(&high, &weight, &mergedHigh) &&
              f->NormalizeFusionImage(&mergedLow, &mask, &mergedHigh) &&
              f->YUVHImageToYUV420Image(&mergedLow, &mergedHigh, &out);
    if (!ok) state.SkipWithError("sums, averages or merge failed");
  }
}

}  // namespace

// The argument sets both the pinned processors and the team size. Wall time is reported because
// the work is spread over the team's threads.
BENCHMARK(BM_GroupFusion2x2)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullRoadLevels7)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SevenSumsAveragesMerge)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
