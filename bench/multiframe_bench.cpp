// Wavelet pyramid of the multi-frame denoise on the sizes of a 4000x3000
// frame: the forward and inverse 8x8-block transforms of its 2000x1500 low
// band (3 channels L, U, V), the two YUVH conversions of the frame, and a
// plain copy of each output measured beside it. Argument: the team size.
#include <benchmark/benchmark.h>

#include <cstring>

#include "denoise/multiframe/wavelet_pyramid.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"

namespace {

void UsePool() {
  // The local static makes the pool on the first call only; later calls just pass over it.
  static const bool made = MemPool::Create(512ul << 20);
  (void)made;
}

// One instance serves all the transform and conversion benchmarks. It is constructed before main,
// so before the pool is made on the first use of Frame.
CWaveletPyramid wp;

const CYUV420Image& Frame() {
  // Built once and never deleted, so its destructor does not run at exit, whatever the order in
  // which the statics of other units are destroyed.
  static CYUV420Image* f = [] {
    UsePool();
    auto* img = new CYUV420Image;
    img->Create(4000, 3000);
    fixtures::Rng rng(5);
    for (size_t i = 0; i < (size_t)4000 * 3000 * 3 / 2; ++i)
      img->m_pBuffer[i] = (unsigned char)rng.Int(0, 255);
    return img;
  }();
  return *f;
}

// The cast only satisfies the parameter type: the frame is shared by every later benchmark, so the
// conversion must leave it unchanged.
void Band(CMultiChannelImage& yuv, CMultiChannelImage& h) {
  wp.YUV420ToYUVHImage(const_cast<CYUV420Image*>(&Frame()), &yuv, &h);
}

void CopyOf(benchmark::State& state, size_t bytes) {
  // Both vectors are filled here, so their memory is touched before the loop starts. The copy
  // itself runs on the calling thread alone.
  std::vector<unsigned char> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
}

void BM_ForwardBlock(benchmark::State& state) {
  fuse::ScopedTeamSize team((int)state.range(0));
  CMultiChannelImage yuv, h, block;
  Band(yuv, h);
  for (auto _ : state) wp.FWTYUVHImage(&yuv, &block, 3);
}

void BM_InverseBlock(benchmark::State& state) {
  fuse::ScopedTeamSize team((int)state.range(0));
  CMultiChannelImage yuv, h, block, out;
  Band(yuv, h);
  out.SetSize(yuv.m_nWidth, yuv.m_nHeight, 3);
  for (auto _ : state) {
    state.PauseTiming();
    // Levels 2 and 1 are given only the block and work in place, so each iteration needs a fresh
    // forward transform, made off the clock. The inversion then goes from the coarsest level down,
    // and level 0 writes to out.
    wp.FWTYUVHImage(&yuv, &block, 3);
    state.ResumeTiming();
    wp.IWTBlockImage_Level2(&block);
    wp.IWTBlockImage_Level1(&block);
    wp.IWTBlockImage_Level0(&block, &out);
  }
}

// 2000 x 1500 pixels, 3 channels, 2 bytes a sample: 18,000,000 bytes.
void BM_CopyBlock(benchmark::State& state) { CopyOf(state, (size_t)2000 * 1500 * 3 * 2); }

void BM_YUV420ToYUVH(benchmark::State& state) {
  fuse::ScopedTeamSize team((int)state.range(0));
  CMultiChannelImage yuv, h;
  for (auto _ : state) Band(yuv, h);
}

// Six channels cover both outputs of the conversion, yuv and h: 36,000,000 bytes.
void BM_CopyYUVH(benchmark::State& state) { CopyOf(state, (size_t)2000 * 1500 * 6 * 2); }

void BM_YUVHToYUV420(benchmark::State& state) {
  fuse::ScopedTeamSize team((int)state.range(0));
  CMultiChannelImage yuv, h;
  Band(yuv, h);
  CYUV420Image out;
  for (auto _ : state) wp.YUVHImageToYUV420Image(&yuv, &h, &out);
}

void BM_CopyYUV420(benchmark::State& state) { CopyOf(state, (size_t)4000 * 3000 * 3 / 2); }

}  // namespace

BENCHMARK(BM_ForwardBlock)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InverseBlock)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YUV420ToYUVH)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyYUVH)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YUVHToYUV420)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyYUV420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
