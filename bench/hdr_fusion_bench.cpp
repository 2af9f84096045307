// HDR fusion stages on three 2000x1500 BGR exposures (what a 12-MP render
// hands them; dumps off, default keys) at a given team size, and the
// full-resolution detail fusion of three 4000x3000 detail images.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_quiet.h"
#include "hdr/fusion/hdr_flow.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"

namespace {

// Times the stages of an exposure fusion one by one on a shared set of prepared inputs. The set is
// built on first use: it renders three exposures, computes their weights, fuses them and adds
// synthetic detail images and weights, so that a later stage can be timed without its
// predecessors. The benchmarks share one flow object and one weight array, and some of them write
// to these. Stages whose input must be fresh therefore work on copies that are restored while the
// timer is paused.
constexpr int kW = 2000, kH = 1500;
using Flow = CMultiExposureHDRProcessFlowOpt;

struct Shot {
  std::unique_ptr<Flow> flow;
  CBGRImage images[3];
  CImageDataArray<unsigned char> weights[16];
  CMultiChannelImage fused;
  CGrayImage mask;
  CMultiChannelImage details[3];
  CImageDataArray<unsigned char> fullWeights;
  Shot() {
    // The pool comes before the flow object and before the first image buffer; flow is held by
    // pointer so that its construction can wait for this line.
    MemPool::Create(1536ul << 20);
    flow = std::make_unique<Flow>();
    fixtures::BracketOptions o;
    o.width = kW;
    o.height = kH;
    o.shake = 0;
    o.roll = 0;
    o.perspective = 0;
    const fixtures::Bracket b = fixtures::MakeBracket(o);
    for (int k = 0; k < 3; ++k) {
      images[k].Create(kW, kH);
      // The byte count comes from the rendered frame, so the frame must have exactly the image's
      // size and layout, here 2000 * 1500 * 3 = 9,000,000 bytes.
      std::memcpy(images[k].m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
    }
    Quiet q;
    flow->BuildWeight(images, weights, 3, 1);
    // Fusion reads the weights that the call above has just filled, so the two cannot be swapped.
    flow->PyramidFusion(images, weights, nullptr, &fused, 3);
    mask.Create(kW, kH);
    // Offset 1 of a BGR pixel is green: the mask is 8 where the third exposure's green exceeds 240
    // and 0 elsewhere.
    for (int i = 0; i < kW * kH; ++i) mask.m_pData[i] = images[2].m_pData[i * 3 + 1] > 240 ? 8 : 0;
    for (int k = 0; k < 3; ++k) {
      details[k].SetSize(2 * kW, 2 * kH, 1);
      // The pattern stays between -20 and 20 and differs by exposure: i = 10, k = 1 gives 83 % 41
      // - 20 = -19.
      for (int i = 0; i < 4 * kW * kH; ++i) details[k].m_pData[i] = short((i * 7 + k * 13) % 41 - 20);
    }
    fullWeights.SetSize(2 * kW, 2 * kH, 3);
    for (int i = 0; i < 4 * kW * kH; ++i) {
      // Weights are interleaved per pixel, one byte for each exposure, and add up to 128.
      fullWeights.m_pData[i * 3] = 40;
      fullWeights.m_pData[i * 3 + 1] = 60;
      fullWeights.m_pData[i * 3 + 2] = 28;
    }
  }
};

Shot& TheShot() {
  static Shot s;
  return s;
}

void BM_BuildWeight(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  Quiet q;
  for (auto _ : state) benchmark::DoNotOptimize(s.flow->BuildWeight(s.images, s.weights, 3, 1));
}

void BM_BuildWeightThread(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  Quiet q;
  for (auto _ : state) {
    // The ready flags are set again before each thread is created, so the worker finds all three
    // at 1 when it starts.
    for (int k = 0; k < 3; ++k) indexReadyOpt[k].store(1);
    std::thread t(BuildWeightThreadOpt, s.flow.get(), s.images, s.weights, 3, 1);
    // Creating and joining the thread both fall inside the measured time.
    t.join();
  }
}

void BM_InverseImage(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  CBGRImage copies[3];
  for (auto _ : state) {
    state.PauseTiming();
    // InverseImage receives writable images, so it gets copies and the shared exposures stay as
    // rendered for the other benchmarks.
    for (int k = 0; k < 3; ++k) copies[k].Copy(&s.images[k]);
    state.ResumeTiming();
    s.flow->InverseImage(&s.weights[0], copies, s.flow->nRatio, 3);
  }
}

void BM_PyramidFusion(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  Quiet q;
  CMultiChannelImage out;
  for (auto _ : state)
    benchmark::DoNotOptimize(s.flow->PyramidFusion(s.images, s.weights, nullptr, &out, 3));
}

void BM_Stretch(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  Quiet q;
  CMultiChannelImage f;
  CBGRImage out;
  for (auto _ : state) {
    state.PauseTiming();
    // Stretch takes a writable input; restoring it from the shared result gives each iteration the
    // same starting data.
    f.Copy(&s.fused);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.flow->Stretch(&f, &out, &s.mask, 0));
  }
}

void BM_GhostEmbeddingIntoWeight(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  Quiet q;
  CGrayImage ghost;
  ghost.Create(kW, kH);
  std::memset(ghost.m_pData, 0, size_t(kW) * kH);
  // The regions form two rows of five: r = 7 starts at row 200 + 100 = 300 and column 150 + 360 *
  // 2 = 870.
  for (int r = 0; r < 10; ++r)  // ten regions of 120 x 120
    for (int y = 200 + 100 * (r / 5); y < 320 + 100 * (r / 5); ++y)
      std::memset(ghost.m_pData + size_t(y) * kW + 150 + 360 * (r % 5), 128, 120);
  // The weights are rebuilt because earlier benchmarks share them; the saved copies below then
  // start from a known state.
  s.flow->BuildWeight(s.images, s.weights, 3, 1);
  const int levels = s.flow->m_nWeightLevels;
  CImageDataArray<unsigned char> saved[16];
  // The level count must not exceed 16, the length of the weight, saved and coefficient arrays.
  for (int l = 0; l < levels; ++l) {
    saved[l].SetSize(s.weights[l].m_nWidth, s.weights[l].m_nHeight, 3);
    std::memcpy(saved[l].m_pData, s.weights[l].m_pData, size_t(s.weights[l].m_nWidth) * s.weights[l].m_nHeight * 3);
  }
  CMultiChannelImage coef[16];
  for (auto _ : state) {
    state.PauseTiming();
    for (int l = 0; l < levels; ++l) {
      // Size and content are both put back, since the stage writes into the same weight arrays it
      // reads.
      s.weights[l].SetSize(saved[l].m_nWidth, saved[l].m_nHeight, 3);
      std::memcpy(s.weights[l].m_pData, saved[l].m_pData, size_t(saved[l].m_nWidth) * saved[l].m_nHeight * 3);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        s.flow->GhostEmbeddingIntoWeight(&ghost, s.weights, coef, s.images, levels, 1));
  }
}

void BM_FusionImage1(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  CMultiChannelImage out;
  for (auto _ : state) benchmark::DoNotOptimize(s.flow->FusionImage1(s.details, &s.fullWeights, &out));
}

BENCHMARK(BM_BuildWeight)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildWeightThread)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InverseImage)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyramidFusion)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stretch)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GhostEmbeddingIntoWeight)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FusionImage1)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
