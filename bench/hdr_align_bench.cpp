// HDR exposure alignment on three 4000x3000 YUV bracket exposures (dumps
// off): the whole alignment and each of its stages at a given team size;
// RANSAC on 500 pairs, clean and with 30% outliers, beside its model fits
// alone; both mask builders at 2000x1500 beside a plain fill of two masks.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_quiet.h"
#include "hdr/alignment/align_filter.h"
#include "hdr/extensions/histogram_spec.h"
#include "imaging/math/projective.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"

namespace {

// Times the HDR alignment whole, then stage by stage on the same bracket. The pool, the bracket
// and the prepared stages are function-local statics, built on first use and kept for later
// benchmarks. Stages builds the pyramids and maps pyramid 0 once; the pair benchmark then chains
// detection, matching, refinement and RANSAC, each fed by the one before. Every benchmark that
// creates images calls ThePool first, since the helpers do not. The RANSAC and mask benchmarks use
// synthetic pairs and a fixed homography instead of the bracket.
struct Pool {
  Pool() { MemPool::Create(1024ul << 20); }
};
// Pool has no destructor that releases the memory, so the 1 GiB pool stays for the whole process.
void ThePool() { static Pool p; }

const fixtures::Bracket& Bracket() {
  static const fixtures::Bracket b = [] {
    fixtures::BracketOptions o;
    o.width = 4000;
    o.height = 3000;
    return fixtures::MakeBracket(o);
  }();
  return b;
}

struct Frames {
  CYUV420Image images[3];
  CGrayImage masks[3];
  // Copies the pristine bracket over the images again, undoing whatever a previous pass wrote to
  // them. The masks are left alone.
  void Load() {
    const fixtures::Bracket& b = Bracket();
    for (int k = 0; k < 3; ++k) {
      images[k].Create(b.width, b.height);
      std::memcpy(images[k].m_pBuffer, b.frames[k].yuv.data(), b.frames[k].yuv.size());
    }
  }
};

// Each call gives a new filter, so benchmarks that call it do not share pyramids or random state.
std::unique_ptr<CMultipleImagesAlignFilterOpt> Filter() {
  auto f = std::make_unique<CMultipleImagesAlignFilterOpt>();
  f->bDumpDebug = 0;
  return f;
}

void BM_AlignImages(benchmark::State& state) {
  ThePool();
  fuse::ScopedTeamSize team(int(state.range(0)));
  auto f = Filter();
  Frames fr;
  for (auto _ : state) {
    state.PauseTiming();
    fr.Load();
    state.ResumeTiming();
    // Made and destroyed inside the timed part, so its own cost is counted in each pass.
    Quiet q;
    if (!f->AlignImages(fr.images, 3, 1, fr.masks)) state.SkipWithError("alignment failed");
  }
}

// The pyramids of the three exposures (one per thread), then each stage of
// the pairs on them.
struct Stages {
  // Member initialisers run before the constructor body, so the filter exists when the pyramids
  // are built.
  std::unique_ptr<CMultipleImagesAlignFilterOpt> f = Filter();
  Frames fr;
  Stages() {
    fr.Load();
    Quiet q;
    for (int k = 0; k < 3; ++k) addFuc(f.get(), &fr.images[k], k);
    // Pair (0, 1) as the alignment matches it: pyramid 0 mapped towards 1.
    int map[256];
    // Starts as the identity, so an entry the histogram matching does not set would leave its grey
    // level unchanged.
    for (int v = 0; v < 256; ++v) map[v] = v;
    FindHistSpecification(f->m_fCumHist[0], f->m_fCumHist[1], map);
    // Source and destination are the same level, so pyramid 0 loses its original grey levels here.
    // Repeating this on the shared object would map them twice.
    for (int l = 0; l <= f->nFeatureMatchLevel; ++l)
      HistMapping(&f->m_pPyramid[0][l], map, &f->m_pPyramid[0][l]);
  }
};

// Shared by all runs of the stage benchmarks, so a stage must leave the pyramids as it found them.
// The first caller builds it before its timed loop.
Stages& TheStages() {
  static Stages s;
  return s;
}

void BM_Stage_Pyramids(benchmark::State& state) {
  ThePool();
  fuse::ScopedTeamSize team(int(state.range(0)));
  // A filter of its own: the pair stages keep their mapped pyramids.
  auto f = Filter();
  Frames fr;
  fr.Load();
  for (auto _ : state) {
    Quiet q;
#pragma omp parallel for schedule(static)
    // There are only three iterations, one per exposure, so a team of 8 leaves five threads
    // without one and this loop gains nothing beyond three threads.
    for (int k = 0; k < 3; ++k) addFuc(f.get(), &fr.images[k], k);
  }
}

void BM_Stage_HistogramMapping(benchmark::State& state) {
  ThePool();
  fuse::ScopedTeamSize team(int(state.range(0)));
  Stages& s = TheStages();
  CGrayImage copy[4];
  for (auto _ : state) {
    state.PauseTiming();
    // The levels copied were already mapped by Stages. Mapping copies keeps the shared pyramid as
    // the pair stages expect it.
    for (int l = 0; l < 4; ++l) copy[l].Copy(&s.f->m_pPyramid[0][l]);
    state.ResumeTiming();
    int map[256];
    for (int v = 0; v < 256; ++v) map[v] = v;
    FindHistSpecification(s.f->m_fCumHist[0], s.f->m_fCumHist[1], map);
    for (int l = 0; l < 4; ++l) HistMapping(&copy[l], map, &copy[l]);
  }
}

// Pair (0, 1): detection of both pyramids, initial matching, refinement,
// RANSAC. Argument 1 selects the stage.
void BM_Stage_Pair(benchmark::State& state) {
  ThePool();
  fuse::ScopedTeamSize team(int(state.range(0)));
  const int stage = int(state.range(1));
  Stages& s = TheStages();
  CMultipleImagesAlignFilterOpt& f = *s.f;
  const int L = f.nFeatureMatchLevel;
  CGrayImage* A = f.m_pPyramid[0];
  CGrayImage* B = f.m_pPyramid[1];
  // 8192 is also the limit passed to detection. ma and mb hold the working pairs, ra and rb the
  // initial pairs kept for restoring.
  std::vector<tagFeaturePoint> pa(8192), pb(8192), ma(8192), mb(8192), ra(8192), rb(8192);
  int ca = 0, cb = 0, count = 0;
  // Points into the vectors' storage, which stays put because they are never resized.
  tagFeaturePoint* match[2] = {ma.data(), mb.data()};
  auto detect = [&] {
    ca = cb = 0;
    // The region is the whole of level L: with L = 3, a 4000x3000 base would give 500x375.
    f.PyramidFeatureDetect(A, L, 0, 0, A[0].m_nWidth >> L, A[0].m_nHeight >> L, pa.data(), ca, 8192);
    f.PyramidFeatureDetect(B, L, 0, 0, B[0].m_nWidth >> L, B[0].m_nHeight >> L, pb.data(), cb, 8192);
  };
  auto init = [&] { f.InitMatchPair(&A[L], &B[L], pa.data(), ca, pb.data(), cb, match, count, 0, 0, L); };
  // Whatever stage is timed, the earlier ones run once here, untimed, so that its inputs exist.
  detect();
  init();
  // Saved before refinement, which works on the match arrays and count in place.
  const int initCount = count;
  std::copy(ma.begin(), ma.end(), ra.begin());
  std::copy(mb.begin(), mb.end(), rb.begin());
  // Leaves refined pairs for the RANSAC stage; the refinement stage restores the initial ones
  // itself.
  f.RefineMatchPair(A, B, match, count);
  int widths[2] = {A[0].m_nWidth, B[0].m_nWidth}, heights[2] = {A[0].m_nHeight, B[0].m_nHeight};
  CMatrix H(3, 3);
  for (auto _ : state) {
    if (stage == 0) {
      detect();
    } else if (stage == 1) {
      init();
    } else if (stage == 2) {
      // Refinement must start from the initial pairs in each pass, or later passes would time
      // already refined ones.
      state.PauseTiming();
      std::copy(ra.begin(), ra.end(), ma.begin());
      std::copy(rb.begin(), rb.end(), mb.begin());
      count = initCount;
      state.ResumeTiming();
      f.RefineMatchPair(A, B, match, count);
    } else {
      Quiet q;
      // The same seed before each pass gives the same draws, so passes are comparable.
      f.m_Random.Seed(455);
      f.RANSAC_HomographMatch(match, count, widths, heights, H, f.nRANSACMaxIt);
    }
  }
  // Corners of pyramid 0 only; the matches below are counted before refinement, whichever stage is
  // timed.
  state.counters["points"] = ca;
  state.counters["matches"] = initCount;
}

void BM_Stage_MasksAndWarps(benchmark::State& state) {
  ThePool();
  fuse::ScopedTeamSize team(int(state.range(0)));
  const bool warp = state.range(1) != 0;
  auto f = Filter();
  Frames fr;
  fr.Load();
  const int w = fr.images[0].m_nWidth, h = fr.images[0].m_nHeight;
  CMatrix M(3, 3), half(3, 3);
  const double m[9] = {1.0003, -0.004, 5.2, 0.0041, 0.9998, -3.7, 1e-6, -2e-6, 1};
  for (int i = 0; i < 9; ++i) M(i / 3, i % 3) = m[i];
  // The same mapping in half-size coordinates: offsets halve (5.2 becomes 2.6) and perspective
  // terms double (1e-6 becomes 2e-6), while the upper-left 2x2 part stays.
  half = M;
  half(0, 2) *= 0.5;
  half(1, 2) *= 0.5;
  half(2, 0) *= 2;
  half(2, 1) *= 2;
  CYUV420Image tmp;
  tmp.Create(w, h);
  CGrayImage refMask;
  refMask.Create((w + 1) / 2, (h + 1) / 2);
  std::memset(refMask.m_pData, 255, size_t(refMask.m_nWidth) * refMask.m_nHeight);
  for (auto _ : state) {
    // One pass covers two frames: two warps into the same tmp, or two masks that share refMask,
    // which is not refilled between calls.
    for (int k : {0, 2}) {
      if (warp)
        f->m_HomographMappingFilter.ProcessImage(&fr.images[k], &tmp, M);
      else
        f->BuildROIMaskAnd_opt((w + 1) / 2, (h + 1) / 2, half, &fr.masks[k], &refMask);
    }
  }
}

// 500 pairs related by a homography; `outliers` of them moved far.
struct RansacPairs {
  std::vector<tagFeaturePoint> a, b;
  RansacPairs(double outliers) {
    fixtures::Rng rng(17);
    for (int i = 0; i < 500; ++i) {
      const int x = rng.Int(0, 3999), y = rng.Int(0, 2999);
      const double cx = x - 2000.0, cy = y - 1500.0;
      const double w = 1e-6 * cx - 2e-6 * cy + 1;
      // Maps b to a about the frame centre: (2000, 1500) has w = 1 and becomes (2005, 1496).
      // Rounding to whole pixels means even clean pairs fit only approximately.
      int ax = int(std::lround((1.0003 * cx - 0.004 * cy + 5.2) / w + 2000));
      int ay = int(std::lround((0.0041 * cx + 0.9998 * cy - 3.7) / w + 1500));
      // Drawn separately for each pair, so 0.3 gives about 150 outliers, not exactly 150. Both
      // coordinates move by at least 20 pixels.
      if (rng.Uniform() < outliers) {
        ax += rng.Int(20, 200) * (rng.Uniform() < 0.5 ? -1 : 1);
        ay += rng.Int(20, 200) * (rng.Uniform() < 0.5 ? -1 : 1);
      }
      a.push_back({ax, ay, 1, -1});
      b.push_back({x, y, 1, -1});
    }
  }
};

void BM_RANSAC(benchmark::State& state) {
  ThePool();
  auto f = Filter();
  RansacPairs p(state.range(0) / 100.0);
  tagFeaturePoint* match[2] = {p.a.data(), p.b.data()};
  int widths[2] = {4000, 4000}, heights[2] = {3000, 3000};
  CMatrix H(3, 3);
  int support = 0;
  for (auto _ : state) {
    Quiet q;
    f->m_Random.Seed(455);
    support = f->RANSAC_HomographMatch(match, 500, widths, heights, H, 100);
  }
  state.counters["support"] = support;
}

// The model fits RANSAC makes on the 30% set, alone: the same draws, each
// sample's four-point fit and, where the sample model has more than four
// inliers, the refit on them (recorded once, replayed in the loop).
void BM_RANSAC_FitsAlone(benchmark::State& state) {
  RansacPairs p(0.3);
  const int n = int(p.a.size());
  // Coordinates are stored as x, y in turn, measured from the frame centre: pair i sits at 2 * i
  // and 2 * i + 1.
  std::vector<float> A(2 * n), B(2 * n);
  for (int i = 0; i < n; ++i) {
    A[2 * i] = float(p.a[i].x) - 2000.0f;
    A[2 * i + 1] = float(p.a[i].y) - 1500.0f;
    B[2 * i] = float(p.b[i].x) - 2000.0f;
    B[2 * i + 1] = float(p.b[i].y) - 1500.0f;
  }
  struct Fit {
    float sa[4][2], sb[4][2];
    std::vector<float> ia, ib;
  };
  std::vector<Fit> fits(100);
  srand(455);
  CMatrix G(3, 3);
  int refits = 0;
  for (Fit& fit : fits) {
    // Draws four distinct, rising indices. With n = 500, a ends at 496, b at 497, c at 498 and d
    // at 499, so each draw leaves room for the next and no divisor reaches zero.
    const int a = rand() % (n - 3);
    const int b = a + 1 + rand() % (n - 3 - a);
    const int c = b + 1 + rand() % (n - 2 - b);
    const int d = c + 1 + rand() % (n - 1 - c);
    const int pick[4] = {a, b, c, d};
    for (int s = 0; s < 4; ++s)
      for (int e = 0; e < 2; ++e) {
        fit.sa[s][e] = A[2 * pick[s] + e];
        fit.sb[s][e] = B[2 * pick[s] + e];
      }
    // A failed fit records no inliers, so it gets no refit, but its four-point fit is still
    // replayed in the loop.
    if (!DLT_Homograph(fit.sa, fit.sb, 4, G)) continue;
    for (int m = 0; m < n; ++m) {
      const double x = B[2 * m], y = B[2 * m + 1];
      const float w = float(G(2, 0) * x + G(2, 1) * y + G(2, 2));
      const float X = float((G(0, 0) * x + G(0, 1) * y + G(0, 2)) / double(w));
      const float Y = float((G(1, 0) * x + G(1, 1) * y + G(1, 2)) / double(w));
      // An inlier lies within 4 pixels on each axis. If w is zero, the quotients are infinite or
      // NaN and the test fails.
      if (std::fabs(A[2 * m + 1] - Y) <= 4.0f && std::fabs(A[2 * m] - X) <= 4.0f) {
        fit.ia.push_back(A[2 * m]);
        fit.ia.push_back(A[2 * m + 1]);
        fit.ib.push_back(B[2 * m]);
        fit.ib.push_back(B[2 * m + 1]);
      }
    }
    // Two floats per inlier, so 8 floats are just four points; a refit needs at least five. An
    // empty ia is the mark for no refit.
    if (fit.ia.size() <= 8) fit.ia.clear();
    refits += !fit.ia.empty();
  }
  for (auto _ : state) {
    for (Fit& fit : fits) {
      DLT_Homograph(fit.sa, fit.sb, 4, G);
      // The flat floats are viewed as rows of x and y, so 10 floats make 5 points.
      if (!fit.ia.empty())
        DLT_Homograph(reinterpret_cast<float(*)[2]>(fit.ia.data()),
                      reinterpret_cast<float(*)[2]>(fit.ib.data()), int(fit.ia.size() / 2), G);
    }
  }
  state.counters["refits"] = refits;
}

void BM_Mask(benchmark::State& state) {
  ThePool();
  auto f = Filter();
  const int mode = int(state.range(0));
  const int w = 2000, h = 1500;
  CMatrix H(3, 3);
  const double m[9] = {1.0003, -0.004, 5.2, 0.0041, 0.9998, -3.7, 1e-6, -2e-6, 1};
  for (int i = 0; i < 9; ++i) H(i / 3, i % 3) = m[i];
  CGrayImage mask, ref;
  mask.Create(w, h);
  ref.Create(w, h);
  std::memset(ref.m_pData, 255, size_t(w) * h);
  for (auto _ : state) {
    if (mode == 0) {
      f->BuildROIMask(w, h, H, &mask);
    } else if (mode == 1) {
      f->BuildROIMaskAnd_opt(w, h, H, &mask, &ref);
    } else {
      // The baseline writes two masks of 3,000,000 bytes each, to set the builders' times against.
      std::memset(mask.m_pData, 255, size_t(w) * h);
      std::memset(ref.m_pData, 255, size_t(w) * h);
    }
    benchmark::DoNotOptimize(mask.m_pData);
  }
}

}  // namespace

// Wall-clock time is used because CPU time of the main thread alone would miss the work of the
// rest of the team.
BENCHMARK(BM_AlignImages)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_Pyramids)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_HistogramMapping)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage_Pair)
    ->ArgsProduct({{1, 4, 8}, {0, 1, 2, 3}})
    ->ArgNames({"team", "stage"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Stage_MasksAndWarps)
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->ArgNames({"team", "warp"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The argument is the outlier share in percent.
BENCHMARK(BM_RANSAC)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RANSAC_FitsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mask)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
