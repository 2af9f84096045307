// Registration of a 4000x3000 frame pair cut from one scene through a known
// homography, stage by stage: pyramid, coarse global offset, feature-pair
// matching and refinement (1000 and 4096 points), RANSAC (500 and 4096
// pairs, 30% outliers, and clean pairs), the grid warp of a 4000x3008 YUV
// frame (one thread by design) and the parallel bilinear warp of the same
// frame (argument: team size, 0 = default team).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/memory/mem_pool.h"
#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/pyramid_match.h"
#include "platform/omp/omp_team.h"
#include "bench/bench_quiet.h"
#include "fixtures/registration_scenes.h"

namespace {

// Wraps the pool's creation in a constructor, so that the function-local static in ThePool() runs
// it exactly once. 512ul << 20 is 536,870,912.
struct Pool {
  Pool() { MemPool::Create(512ul << 20); }
};
Pool& ThePool() {
  static Pool p;
  return p;
}

const int kW = 4000, kH = 3000;

struct Frames {
  fixtures::MatchScene scene;
  // Level 0 is the full 4000x3000 plane; the levels above it come from BuildPyramid. The
  // benchmarks share these images, so a benchmark that rebuilds levels has to work on its own
  // copy.
  CGrayImage main[8], other[8];
  int offset[2] = {0, 0};
  // The order matters: the pool comes first, level 0 must be loaded before the pyramids are built
  // from it, and the offset search needs both pyramids. The resulting offset is what BM_InitMatch
  // and BM_RefineMatch start from.
  Frames() {
    ThePool();
    const fixtures::Homography otherToScene =
        fixtures::Homography::RigidAbout(0.01, kW / 2.0, kH / 2.0, 37, -21);
    scene = fixtures::MakeMatchScene(5, kW, kH, otherToScene, 48, 64, 0);
    Load(main, scene.main);
    Load(other, scene.other);
    CPyramidMatch m;
    m.BuildPyramid(&main[0], main, 6, false);
    m.BuildPyramid(&other[0], other, 6, false);
    Quiet q;
    m.EstimateGlobalOffset_Fast(main, other, 6, 3, offset, 2, 1);
  }
  // Copies the samples in one run without a row stride, so p.data must hold no more than the
  // p.width * p.height samples that Create was asked for.
  static void Load(CGrayImage* pyr, const fixtures::Plane& p) {
    pyr[0].Create(p.width, p.height);
    std::copy(p.data.begin(), p.data.end(), pyr[0].m_pData);
  }
};

// Built on the first call and kept until exit. Each benchmark calls it ahead of its timing loop,
// so the costly scene setup is not measured, and a filtered run that needs no frames never builds
// them.
Frames& TheFrames() {
  static Frames f;
  return f;
}

int Team(const benchmark::State& state) {
  return state.range(0) == 0 ? omp_get_max_threads() : (int)state.range(0);
}

// Levels 1 to 6 of a 4000x3000 plane (OMP_thread_num threads).
void BM_BuildPyramid(benchmark::State& state) {
  Frames& f = TheFrames();
  CPyramidMatchOpt m;
  CGrayImage pyr[8];
  // A private level 0, because the loop rewrites the levels above it on every iteration and the
  // shared pyramid must stay as it was.
  pyr[0].Copy(&f.other[0]);
  const int saved = OMP_thread_num;
  OMP_thread_num = Team(state);
  for (auto _ : state) {
    m.BuildPyramid(&pyr[0], pyr, 6, false);
    benchmark::DoNotOptimize(pyr[6].m_pData[0]);
  }
  // OMP_thread_num is a global, so without this the team size of this run would carry over into
  // later benchmarks.
  OMP_thread_num = saved;
}

// Levels 6 down to 3 (the default team of the difference measure).
void BM_EstimateGlobalOffsetFast(benchmark::State& state) {
  Frames& f = TheFrames();
  CPyramidMatchOpt m;
  fuse::ScopedTeamSize team(Team(state));
  Quiet q;
  int off[2] = {0, 0};
  for (auto _ : state) {
    m.EstimateGlobalOffset_Fast(f.main, f.other, 6, 3, off, 2, 1);
    benchmark::DoNotOptimize(off[0]);
  }
}

std::vector<tagFeaturePoint> Points(const std::vector<fixtures::PointF>& p, int n) {
  std::vector<tagFeaturePoint> out;
  // Spreads the n picks evenly over the list: with 5000 points and n = 1000 the step is 5 and the
  // indices are 0, 5, ..., 4995. The list must hold at least n points, since a smaller one gives
  // step 0.
  const size_t step = p.size() / n;
  for (int i = 0; i < n; ++i) {
    tagFeaturePoint q{};
    q.x = p[i * step].x;
    q.y = p[i * step].y;
    q.index = -1;
    out.push_back(q);
  }
  return out;
}

void BM_InitMatch(benchmark::State& state) {
  Frames& f = TheFrames();
  const int n = (int)state.range(0);
  auto p1 = Points(f.scene.mainPoints, n), p2 = Points(f.scene.otherPoints, n);
  // InitMatch gets a raw pointer and cannot grow the vector, so it is sized up front to one pair
  // per input point.
  std::vector<tagFeaturePointMatchPair> pairs(n);
  CPyramidMatchOpt m;
  // Calls through this reference are looked up in CPyramidMatch; a version in CPyramidMatchOpt
  // runs only if it overrides a virtual method.
  CPyramidMatch& base = m;
  float off[2] = {(float)f.offset[0], (float)f.offset[1]};
  int count = 0;
  for (auto _ : state) {
    base.InitMatch(&f.main[4], &f.other[4], p1.data(), n, p2.data(), n, pairs.data(), count, off, 2, 16);
    benchmark::DoNotOptimize(count);
  }
  state.counters["pairs"] = count;
}

void BM_RefineMatch(benchmark::State& state) {
  Frames& f = TheFrames();
  const int n = (int)state.range(0);
  auto p1 = Points(f.scene.mainPoints, n), p2 = Points(f.scene.otherPoints, n);
  std::vector<tagFeaturePointMatchPair> pairs(n), work(n);
  CPyramidMatchOpt m;
  CPyramidMatch& base = m;
  float off[2] = {(float)f.offset[0], (float)f.offset[1]};
  int found = 0;
  base.InitMatch(&f.main[4], &f.other[4], p1.data(), n, p2.data(), n, pairs.data(), found, off, 2, 16);
  int kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration must start from the same InitMatch result, not from pairs already refined.
    // The copy is made with the timer paused, so only RefineMatch is measured.
    work = pairs;
    kept = found;
    state.ResumeTiming();
    base.RefineMatch(f.main, f.other, 4, work.data(), kept, 4);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["pairs"] = found;
  state.counters["kept"] = kept;
  state.counters["threads"] = fuse::EngineTeam();
}

// Pairs of a fixed homography with half a pixel of noise; `outliers` of them
// moved 10 to 200 pixels.
std::vector<tagFeaturePointMatchPair> RansacPairs(int n, double outliers) {
  fixtures::Rng rng(9);
  const fixtures::Homography t = fixtures::Homography::RigidAbout(0.01, 2000, 1500, 37, -21);
  std::vector<tagFeaturePointMatchPair> p;
  for (int i = 0; i < n; ++i) {
    const double x = rng.Uniform(0, kW), y = rng.Uniform(0, kH);
    double u, v;
    t.Apply(x, y, &u, &v);
    // Drawn per pair, so the share is approximate: about 150 of 500 at 0.3. Each axis moves 10 to
    // 200 pixels with its own sign, which puts an outlier roughly 14 to 283 pixels from its true
    // place.
    if (rng.Uniform() < outliers) {
      u += rng.Uniform(10, 200) * (rng.Int(0, 1) ? 1 : -1);
      v += rng.Uniform(10, 200) * (rng.Int(0, 1) ? 1 : -1);
    } else {
      u += rng.Uniform(-0.5, 0.5);
      v += rng.Uniform(-0.5, 0.5);
    }
    p.push_back({(float)x, (float)y, (float)u, (float)v});
  }
  return p;
}

void Ransac(benchmark::State& state, double outliers) {
  // This benchmark does not use TheFrames(), so it has to create the pool itself in case it is the
  // only one run.
  ThePool();
  const int n = (int)state.range(0);
  auto pairs = RansacPairs(n, outliers);
  CPyramidMatch m;
  CMatrix H(3, 3);
  float thr[2] = {64.0f, 8.0f};
  int inliers = 0;
  Quiet q;
  // Seeded once before the loop, not per iteration; the inlier counter reports the last
  // iteration's result.
  fuse::LibcRand random(1);
  for (auto _ : state) {
    inliers = m.RANSAC(pairs.data(), n, 0, 0, H, 1000, thr, random);
    benchmark::DoNotOptimize(inliers);
  }
  state.counters["inliers"] = inliers;
}
void BM_RANSAC_30PercentOutliers(benchmark::State& state) { Ransac(state, 0.3); }
void BM_RANSAC_Clean(benchmark::State& state) { Ransac(state, 0.0); }

struct YuvFrame {
  CYUV420Image src, dst;
  CMatrix H{3, 3};
  YuvFrame() {
    Frames& f = TheFrames();
    src.Create(4000, 3008);
    dst.Create(4000, 3008);
    // The frame has 8 rows more than the scene, so rows 3000 to 3007 repeat row 2999.
    for (int y = 0; y < 3008; ++y)
      std::copy(f.main[0].m_pData + (size_t)(y < kH ? y : kH - 1) * kW,
                f.main[0].m_pData + (size_t)(y < kH ? y : kH - 1) * kW + kW, src.m_pY + (size_t)y * 4000);
    // Half as many bytes as the luma plane, as 4:2:0 needs. The values cycle through 128 to 134,
    // and as 4000 leaves remainder 3 when divided by 7, the pattern shifts from row to row.
    for (int i = 0; i < 4000 * 1504; ++i) src.m_pUV[i] = (unsigned char)(128 + (i % 7));
    // Rotates about row 1504, the middle of the 3008-row frame, where the scene's own homography
    // uses 1500.
    const fixtures::Homography t = fixtures::Homography::RigidAbout(0.01, 2000, 1504, 37, -21);
    for (int i = 0; i < 9; ++i) H.m_pData[i] = t.h[i];
  }
};

YuvFrame& TheYuv() {
  static YuvFrame y;
  return y;
}

void BM_FastHomographMappingYuv(benchmark::State& state) {
  YuvFrame& y = TheYuv();
  CHomographMappingFilter f;
  CImageDataArray<float> grid;
  bool ok = true;
  for (auto _ : state) {
    // Building the grid is part of the measured time. GetGridPoints gets a temporary copy of the
    // matrix, so the shared y.H stays unchanged between iterations, and a failure there skips the
    // warp.
    ok = f.GetGridPoints(&grid, 4000, 3008, CMatrix(y.H), 16) &&
         f.FastHomographMapping(&y.src, &grid, &y.dst, 16);
    benchmark::DoNotOptimize(ok);
  }
  if (!ok) state.SkipWithError("grid warp failed");
}

void BM_ParallelBilinearWarpYuv(benchmark::State& state) {
  YuvFrame& y = TheYuv();
  CHomographMappingFilterOpt f;
  f.Initialize();
  fuse::ScopedTeamSize team(state.range(0) == 0 ? omp_get_max_threads() : (int)state.range(0));
  for (auto _ : state) f.ProcessImage(&y.src, &y.dst, y.H);
  // Read while `team` is still alive, so that an argument of 0 is reported as an actual thread
  // count.
  state.counters["threads"] = omp_get_max_threads();
}

// The argument is a team size for the pyramid, offset and bilinear warp benchmarks, but a point or
// pair count for matching, refinement and RANSAC. The grid warp never reads state.range(0), so it
// is registered without one.
BENCHMARK(BM_BuildPyramid)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateGlobalOffsetFast)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitMatch)->Arg(1000)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineMatch)->Arg(1000)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RANSAC_30PercentOutliers)->Arg(500)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RANSAC_Clean)->Arg(500)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastHomographMappingYuv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelBilinearWarpYuv)->Arg(1)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
