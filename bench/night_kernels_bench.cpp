// The night render's hottest kernels beside their plain twins (same bytes):
// - BicubicWarp: one 4000x3000 gray plane through a small rotation and
//   shift, the serial kernel (form 0) and the Opt gray warp (form 1: rows on
//   the team, four pixels per vector); argument 2: threads (pinned).
// - FeatureMatch: 4096 points per side on a 250x188 level (the detector's
//   cap at the matching level of a 12-megapixel frame), search range 2, the
//   full scan (form 0) and the indexed Opt matcher (form 1).
// - WindowSums: the sums of 7x7 windows of six-slot cells with bent luma
//   weights and chroma similarity; forms 0 plain, 1 four lanes, 2 fused.
// - PlanarWindow: the level-0 window of Y, U, V and the high bands from its
//   49 distances, as the map denoise ran it (form 0: the cells slid in, the
//   weights of the distances, the fused sums) and as it runs now (form 1:
//   the planar rows read eight columns a step, weights made on the way).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_pin.h"
#include "denoise/nlm/nlm_patch_weights.h"
#include "denoise/nlm/nlm_window_sums.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/pyramid_match.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"

namespace {

constexpr int kW = 4000, kH = 3000;

struct Plane {
  CGrayImage src, dst;
  CMatrix h{3, 3};
  Plane() {
    MemPool::Create(256ul << 20);
    src.Create(kW, kH);
    dst.Create(kW, kH);
    fixtures::Rng rng(3);
    for (long long i = 0; i < 1LL * kW * kH; ++i) src.m_pData[i] = (unsigned char)(rng.Next() >> 56);
    const double a = 0.004, c = std::cos(a), s = std::sin(a);
    const double m[9] = {c, -s, 3.3, s, c, -2.7, 1e-7, -2e-7, 1};
    for (int i = 0; i < 9; ++i) h.m_pData[i] = m[i];
  }
};

Plane& ThePlane() {
  static Plane* p = new Plane;
  return *p;
}

void BM_BicubicWarp(benchmark::State& state) {
  Plane& p = ThePlane();
  const bool opt = state.range(0) != 0;
  const int threads = (int)state.range(1);
  Pin pin(threads);
  fuse::ScopedTeamSize team(threads);
  CHomographMappingFilter plain;
  plain.Initialize();
  CHomographMappingFilterOpt fast;
  fast.Initialize();
  for (auto _ : state) {
    if (opt)
      fast.ProcessImage(&p.src, &p.dst, p.h);
    else
      plain.BicubicMappingImage(p.src.m_pData, kW, kH, p.dst.m_pData, kW, kH, 1, p.h);
    benchmark::DoNotOptimize(p.dst.m_pData[kW * kH / 2]);
  }
}
BENCHMARK(BM_BicubicWarp)
    ->ArgNames({"form", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FeatureMatch(benchmark::State& state) {
  Plane& p = ThePlane();
  const int w = 250, h = 188, n = 4096;
  CGrayImage a, b;
  a.Create(w, h);
  b.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      a.m_pData[y * w + x] = p.src.m_pData[(size_t)y * kW + x];
      b.m_pData[y * w + x] = p.src.m_pData[(size_t)(y + 1) * kW + x + 1];
    }
  fixtures::Rng rng(5);
  std::vector<tagFeaturePoint> p1(n), p2(n);
  for (int i = 0; i < n; ++i) {
    p1[i] = {};
    p1[i].x = (float)rng.Uniform(0, w * 16.0);
    p1[i].y = (float)rng.Uniform(0, h * 16.0);
    p2[i] = p1[i];
    p2[i].x += (float)rng.Uniform(-20, 20);
    p2[i].y += (float)rng.Uniform(-20, 20);
  }
  std::vector<tagFeaturePointMatchPair> pairs(n);
  CPyramidMatch plain;
  CPyramidMatchOpt opt;
  CPyramidMatch& m = state.range(0) ? static_cast<CPyramidMatch&>(opt) : plain;
  float off[2] = {-16, -16};
  int count = 0;
  for (auto _ : state) {
    m.InitMatch(&a, &b, p1.data(), n, p2.data(), n, pairs.data(), count, off, 2, 16);
    benchmark::DoNotOptimize(count);
  }
  state.counters["pairs"] = count;
}
BENCHMARK(BM_FeatureMatch)->ArgName("form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WindowSums(benchmark::State& state) {
  constexpr int kWindows = 1024, kK = 49;
  fixtures::Rng rng(7);
  std::vector<int> cells(kWindows * kK * 6), w(kWindows * kK);
  std::vector<unsigned char> lines(kK);
  for (int& c : cells) c = rng.Int(-300, 300);
  for (int& v : w) v = rng.Int(0, 256);
  for (auto& l : lines) l = (unsigned char)rng.Int(0, 2);
  const int dirCoef[3] = {24, 16, 8}, uvInv[2] = {900, 1100};
  const int form = (int)state.range(0);
  long long sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kWindows; ++i) {
      nlm::WindowSumsIn in;
      in.cell = &cells[(size_t)i * kK * 6];
      in.K = kK;
      in.lineIdx = lines.data();
      in.w = &w[(size_t)i * kK];
      in.dirCoef = dirCoef;
      in.strength = 12;
      in.h0 = 3;
      in.luma = true;
      in.chroma = true;
      in.cu = in.cell[6 * 24 + 1];
      in.cv = in.cell[6 * 24 + 2];
      in.uvwCoef = 8;
      in.uvInv = uvInv;
      in.shift = 4;
      nlm::WindowSums s;
      if (form == 0)
        nlm::WindowSumsPlain(in, &s);
      else if (form == 1)
        nlm::WindowSumsLanes(in, &s);
      else
        nlm::WindowSumsFused(in, &s);
      sink += s.y + s.u + s.totalC;
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kWindows);
}
BENCHMARK(BM_WindowSums)->ArgName("form")->Arg(0)->Arg(1)->Arg(2);

void BM_PlanarWindow(benchmark::State& state) {
  // 1024 windows along seven rows of six planes (Y, U, V, H0..H2).
  constexpr int kWindows = 1024, kRow = kWindows + 8;
  fixtures::Rng rng(9);
  std::vector<short> planes((size_t)6 * 7 * kRow);
  for (short& v : planes) v = (short)rng.Int(-300, 300);
  std::vector<unsigned short> dist((size_t)kWindows * 49 + 8);
  for (auto& d : dist) d = (unsigned short)rng.Int(0, 700);
  const short* rows[6][7];
  for (int s = 0; s < 6; ++s)
    for (int r = 0; r < 7; ++r) rows[s][r] = &planes[(size_t)(s * 7 + r) * kRow + 3];
  const int dirCoef[3] = {16, 8, 2}, uvInv[2] = {900, 1100};
  const int form = (int)state.range(0);
  long long sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kWindows; ++i) {
      nlm::PlanarWindowIn in;
      for (int s = 0; s < 6; ++s) in.rows[s] = rows[s];
      in.chroma = true;
      in.high = true;
      in.x = i;
      in.dist = &dist[(size_t)i * 49];
      in.inv = 1500;
      in.lineIdx = nlm::LineIndex7(i & 3);
      in.dirCoef = dirCoef;
      in.coefRows = nullptr;
      in.strength = 24;
      in.luma = true;
      in.uvwCoef = 6;
      in.uvInv = uvInv;
      in.shift = 1;
      nlm::WindowSums s;
      if (form == 0) {
        int cell[49 * 6], w[49];
        for (int r = 0; r < 7; ++r)
          for (int c = 0; c < 7; ++c)
            for (int p = 0; p < 6; ++p) cell[6 * (7 * r + c) + p] = rows[p][r][i + c - 3];
        nlm::PatchWeights(in.dist, in.inv, w, 49);
        nlm::WindowSumsIn win{cell, 49, in.lineIdx, w, dirCoef, 24, 3, true, true,
                              cell[6 * 24 + 1], cell[6 * 24 + 2], 6, uvInv, 1};
        nlm::WindowSumsFused(win, &s);
      } else {
        nlm::PlanarWindowSumsLanes(in, &s);
      }
      sink += s.y + s.u + s.totalC;
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kWindows);
}
BENCHMARK(BM_PlanarWindow)->ArgName("form")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
