// Grid warps of the HDR build on a 4000x3008 frame (a small rotation):
// both forms on BGR at P = 8 and 16, the one-channel vector form on the Y
// plane. Arguments: P, team size.
#include <benchmark/benchmark.h>

#include <cmath>

#include "imaging/memory/mem_pool.h"
#include "imaging/registration/homograph_mapping.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"

namespace {

const int kW = 4000, kH = 3008;

struct Frame {
  CBGRImage bgr, out;
  CGrayImage y, yout;
  CMatrix h{3, 3};
  Frame() {
    MemPool::Create(512ul << 20);
    bgr.Create(kW, kH);
    out.Create(kW, kH);
    y.Create(kW, kH);
    yout.Create(kW, kH);
    fixtures::Rng rng(1);
    for (long long i = 0; i < 3LL * kW * kH; ++i) bgr.m_pData[i] = (unsigned char)(rng.Next() >> 56);
    for (long long i = 0; i < 1LL * kW * kH; ++i) y.m_pData[i] = bgr.m_pData[3 * i];
    const double a = 0.01, c = std::cos(a), s = std::sin(a), cx = kW / 2.0, cy = kH / 2.0;
    const double m[9] = {c, -s, cx - c * cx + s * cy + 2.5, s, c, cy - s * cx - c * cy - 1.5, 0, 0, 1};
    for (int i = 0; i < 9; ++i) h.m_pData[i] = m[i];
  }
};
Frame& TheFrame() {
  static Frame f;
  return f;
}

void BM_GridWarp(benchmark::State& state, int form) {
  Frame& fr = TheFrame();
  CHomographMappingFilter f;
  const int P = (int)state.range(0);
  fuse::ScopedTeamSize team((int)state.range(1));
  CImageDataArray<float> grid;
  f.GetGridPoints(&grid, kH, kW, fr.h, P);
  for (auto _ : state) {
    if (form == 1) f.FastHomographTransform(fr.bgr.m_pData, &grid, fr.out.m_pData, fr.h, P, kW, kH, 3);
    else if (form == 2) f.FastHomographTransform02(fr.bgr.m_pData, &grid, fr.out.m_pData, fr.h, P, kW, kH, 3);
    else f.FastHomographTransform02_opt(fr.y.m_pData, &grid, fr.yout.m_pData, P, kW, kH, 0);
    benchmark::DoNotOptimize(fr.out.m_pData[0]);
  }
}
void BM_FirstFormBGR(benchmark::State& s) { BM_GridWarp(s, 1); }
void BM_SecondFormBGR(benchmark::State& s) { BM_GridWarp(s, 2); }
void BM_SecondFormOptPlane(benchmark::State& s) { BM_GridWarp(s, 3); }

// The 8-bit bilinear warp of the alignment (the vector form with the
// reciprocal estimate) on the BGR frame; argument: team size.
void BM_BilinearOptBGR(benchmark::State& state) {
  Frame& fr = TheFrame();
  CHomographMappingFilter f;
  fuse::ScopedTeamSize team((int)state.range(0));
  for (auto _ : state) {
    f.BilinearMappingImage_opt(fr.bgr.m_pData, kW, kH, fr.out.m_pData, kW, kH, 3, fr.h);
    benchmark::DoNotOptimize(fr.out.m_pData[0]);
  }
}
BENCHMARK(BM_BilinearOptBGR)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void Args(benchmark::internal::Benchmark* b) {
  for (int p : {8, 16})
    for (int t : {1, 4, 8}) b->Args({p, t});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_FirstFormBGR)->Apply(Args);
BENCHMARK(BM_SecondFormBGR)->Apply(Args);
BENCHMARK(BM_SecondFormOptPlane)->Apply(Args);

BENCHMARK_MAIN();
