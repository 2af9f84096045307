// HDR ghost detection on three 2000x1500 BGR exposures (what a 12-MP render
// hands it; dumps off, default keys): the whole detection and each of its
// stages at a given team size, the stages of one pair's map, and the level
// kernels on a 1000x750 level.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_quiet.h"
#include "hdr/extensions/histogram_spec.h"
#include "hdr/ghost/ghost_filter.h"
#include "hdr/ghost/ghost_internal.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"

namespace {

// Times a ghost detection as a whole, then its stages, then the steps that make up the map of one
// pair of exposures. A shared set, built once, holds the exposures, their half-size versions, the
// mapping curves and the pyramids, so each step can start from finished inputs. Each benchmark
// creates its own filter and, where it takes an argument, sets the team size from it. Steps that
// change a map in place are given a fresh copy in each iteration, and that copy is part of the
// measured time.
constexpr int kW = 2000, kH = 1500;

struct Pool {
  Pool() { MemPool::Create(1024ul << 20); }
};
void ThePool() { static Pool p; }

// A new filter for each caller keeps settings or working state of one benchmark from reaching the
// next.
std::unique_ptr<CGhostProcessFilter> Filter() {
  auto f = std::make_unique<CGhostProcessFilter>();
  f->bDumpDebug = 0;
  return f;
}

// The exposures, their half images and every pyramid the pairs read, built
// once.
struct Shot {
  // Full-size inputs are used by the whole detection and the halving stage; the other benchmarks
  // start from the half-size data below or from what is derived from it.
  CBGRImage images[3];
  CGrayImage masks[3];
  CBGRImage half[3];
  CGrayImage halfMask;
  int curves[8][3][256];
  CBGRImage colour[3][16];
  CMultiChannelImage edge[3][16];
  // There are two tone-matched sets for three exposures, because a pair is exposure k, matched,
  // against exposure k + 1.
  CBGRImage matched[2][16];
  CMultiChannelImage matchedEdge[2][16];
  Shot() {
    // The pool has to exist before the first Create below asks for a buffer.
    ThePool();
    fixtures::BracketOptions o;
    o.width = kW;
    o.height = kH;
    o.shake = 0;
    o.roll = 0;
    o.perspective = 0;
    const fixtures::Bracket b = fixtures::MakeBracket(o);
    auto f = Filter();
    for (int k = 0; k < 3; ++k) {
      images[k].Create(kW, kH);
      std::memcpy(images[k].m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
      masks[k].Create(kW, kH);
      // A mask of 255 throughout treats each pixel of the exposure alike.
      std::memset(masks[k].m_pData, 255, size_t(kW) * kH);
      half[k].Create(kW / 2, kH / 2);
      // Each side is halved, from 2000x1500 to 1000x750, with three interleaved channels.
      f->DownScaleByteImage2_opt(images[k].m_pData, half[k].m_pData, kW, kH, 3, false);
    }
    halfMask.Create(kW / 2, kH / 2);
    std::memset(halfMask.m_pData, 255, size_t(kW / 2) * (kH / 2));
    static float hist[8][3][256];
    // The order matters from here on: the histograms of the half images give the curves, and the
    // curves are an input of the matched pyramids further down.
    f->BuildMaskHist_Integral(half, hist, 3, &halfMask);
    f->FindMappingCurve(hist, curves, 3);
    up_subFucBright(f.get(), half, colour, edge, 3);
    // Tone-matched pyramids: rows 3k + c are exposure k's curves.
    up_subFucDark(f.get(), half, &curves[0][0], matched, matchedEdge, 2);
  }
};

Shot& TheShot() {
  static Shot s;
  return s;
}

void BM_DetectGhostDown(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CGrayImage ghost;
  Quiet quiet;
  // The full-size exposures go in, so this time covers the detection from its original input,
  // unlike the stages that start from half images.
  for (auto _ : state) f->DetectGhostDown(s.images, s.masks, 3, 1, &ghost);
}

void BM_Stage_Halving(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CBGRImage half[3];
  for (auto _ : state) {
    // The three exposures are shared out as index ranges from b up to but not including e. Each
    // index writes its own half image, so the blocks need no lock between them.
    fuse::ParallelBlocks(3, fuse::BoundedTeam(3), [&](int b, int e, int) {
      for (int k = b; k < e; ++k) {
        half[k].Create(kW / 2, kH / 2);
        f->DownScaleByteImage2_opt(s.images[k].m_pData, half[k].m_pData, kW, kH, 3, false);
      }
    });
  }
}

void BM_Stage_Histograms(benchmark::State& state) {
  // No team size is set here, and the benchmark is registered without an argument, so state.range
  // must not be read.
  Shot& s = TheShot();
  auto f = Filter();
  static float hist[8][3][256];
  int curves[8][3][256];
  for (auto _ : state) {
    f->BuildMaskHist_Integral(s.half, hist, 3, &s.halfMask);
    f->FindMappingCurve(hist, curves, 3);
  }
}

void BM_Stage_UnmatchedPyramids(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  // The pyramids are static, so a later run with another team size finds the images the earlier
  // run left instead of empty ones.
  static CBGRImage colour[3][16];
  static CMultiChannelImage edge[3][16];
  for (auto _ : state) up_subFucBright(f.get(), s.half, colour, edge, 3);
}

void BM_Stage_MatchedPyramids(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  static CBGRImage colour[2][16];
  static CMultiChannelImage edge[2][16];
  // The curves are passed as consecutive rows of 256 entries; row 4, for example, belongs to
  // exposure 1, channel 1.
  for (auto _ : state) up_subFucDark(f.get(), s.half, &s.curves[0][0], colour, edge, 2);
}

// One pair's map; argument 1 picks the pair.
void BM_Stage_BuildGhost(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  // The pair index may be 0 or 1: k = 1 takes matched set 1 and exposure 2, the last entry of each
  // array.
  const int k = int(state.range(1));
  auto f = Filter();
  CGrayImage map;
  Quiet quiet;
  for (auto _ : state)
    f->BuildGhost(s.matchedEdge[k], s.edge[k + 1], s.matched[k], s.colour[k + 1], &map, s.colour[k],
                  s.colour[k + 1], s.edge[k], s.edge[k + 1]);
}

// Pieces of a pair's map at their levels: the differences of level 2, the
// closing of 16 steps at level 4, the check at level 2, the refinement at
// level 0 (1000x750).
void BM_Pair_Differences(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CGrayImage diff;
  for (auto _ : state)
    f->DiffEdgeBrImage(&s.matchedEdge[0][2], &s.edge[1][2], &s.matched[0][2], &s.colour[1][2], &diff,
                       4, 8, 0, 8, 0);
}

// Prepares the input for the step benchmarks: the difference of matched exposure 0 and exposure 1
// at the given level, turned into a map with that level's own threshold. Callers run it before
// their timed loop.
CGrayImage MapAt(Shot& s, CGhostProcessFilter* f, int level) {
  CGrayImage diff, map;
  f->DiffEdgeBrImage(&s.matchedEdge[0][level], &s.edge[1][level], &s.matched[0][level],
                     &s.colour[1][level], &diff, 4, 8, 0, 8, 0);
  f->Diff2GhostImage(&diff, &map, f->nGhostThre[level]);
  return map;
}

void BM_Pair_StartClosing(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CGrayImage level = MapAt(s, f.get(), 4), map;
  for (auto _ : state) {
    // The closing changes the map in place, so without this copy the second iteration would close
    // a map that is already closed.
    map.Copy(&level);
    fuse::ghost::PaddedClose(f.get(), &map, 16);
  }
}

void BM_Pair_Check(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CGrayImage level = MapAt(s, f.get(), 2), map;
  Quiet quiet;
  for (auto _ : state) {
    // The check also works on the map it is given; the copy restores the unchecked state and is
    // included in the time.
    map.Copy(&level);
    f->CheckThreImage(&map, 32, 120);
  }
}

void BM_Pair_RefineFullRes(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CGrayImage level = MapAt(s, f.get(), 0), map;
  Quiet quiet;
  for (auto _ : state) {
    map.Copy(&level);
    // Refinement reads the pyramids of both exposures without tone matching, although the map
    // itself came from a matched pair.
    f->RefineGhost(&map, &s.edge[0][0], &s.edge[1][0], &s.colour[0][0], &s.colour[1][0], 4);
  }
}

void BM_FusionAndExpansion(benchmark::State& state) {
  Shot& s = TheShot();
  auto f = Filter();
  CGrayImage a = MapAt(s, f.get(), 0), b = MapAt(s, f.get(), 0), out;
  for (auto _ : state) {
    // The result goes back into a, so from the second iteration on the input is the fused map of
    // the previous one.
    f->FusionDiffImage(&a, &b, &a);
    // Doubling the 1000x750 map brings it back to the exposures' 2000x1500.
    out.Create(2 * a.m_nWidth, 2 * a.m_nHeight);
    f->UpScaleByteImage2(a.m_pData, out.m_pData, a.m_nWidth, a.m_nHeight, 1, false);
  }
}

void BM_FusionDiffImage(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CGrayImage a = MapAt(s, f.get(), 0), b = MapAt(s, f.get(), 0), out;
  for (auto _ : state) f->FusionDiffImage(&a, &b, &out);
  // Both inputs are counted, 2 * 750,000 bytes per iteration, the same figure as in
  // BM_CopyTwoInputs, so the two rates can be compared directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * a.m_nWidth * a.m_nHeight * 2);
}

// What FusionDiffImage is measured against: copying its two inputs.
void BM_CopyTwoInputs(benchmark::State& state) {
  const size_t n = size_t(kW / 2) * (kH / 2);
  std::vector<unsigned char> a(n, 1), b(n, 2), c(n), d(n);
  for (auto _ : state) {
    std::memcpy(c.data(), a.data(), n);
    std::memcpy(d.data(), b.data(), n);
    benchmark::DoNotOptimize(c.data());
    benchmark::DoNotOptimize(d.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n * 2);
}

void BM_DiffEdgeBrImage(benchmark::State& state) {
  Shot& s = TheShot();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  CGrayImage diff;
  for (auto _ : state)
    f->DiffEdgeBrImage(&s.matchedEdge[0][0], &s.edge[1][0], &s.matched[0][0], &s.colour[1][0], &diff,
                       4, 8, 0, 8, 0);
}

}  // namespace

// The macro begins without an arrow because it is written after one: BENCHMARK(x)->TEAMS expands
// to a chain of calls that registers team sizes 1, 4 and 8.
#define TEAMS Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_DetectGhostDown)->TEAMS;
BENCHMARK(BM_Stage_Halving)->TEAMS;
BENCHMARK(BM_Stage_Histograms)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_UnmatchedPyramids)->TEAMS;
BENCHMARK(BM_Stage_MatchedPyramids)->TEAMS;
// The first value is the team size and the second the pair. Pair 0 runs at 1, 4 and 8, pair 1 at
// team size 1 alone.
BENCHMARK(BM_Stage_BuildGhost)
    ->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({8, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pair_Differences)->TEAMS;
BENCHMARK(BM_Pair_StartClosing)->TEAMS;
BENCHMARK(BM_Pair_Check)->TEAMS;
BENCHMARK(BM_Pair_RefineFullRes)->TEAMS;
BENCHMARK(BM_FusionAndExpansion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffEdgeBrImage)->TEAMS;
BENCHMARK(BM_FusionDiffImage)->TEAMS;
BENCHMARK(BM_CopyTwoInputs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
