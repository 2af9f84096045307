// The engine's HDR render (CMultiExposureHDRProcessFlowOpt::Process) of three
// fixture exposures at 4000x3000 and 1920x1080, alignment on, dumps off, at
// 1, 4 and 8 threads (processors pinned, default team set). Counters: the
// stage times the render prints (ms per render), the work of the weight
// build and of the detail fusion and how long the render waited for them at
// the joins, and the share of that work the threads hide (1 - waited /
// work).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "hdr/fusion/hdr_flow.h"
#include "hdr/pipeline/pipeline_worker.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"

namespace {

using Flow = CMultiExposureHDRProcessFlowOpt;

struct Shot {
  fixtures::Bracket bracket;
  std::unique_ptr<Flow> flow;
  explicit Shot(int w, int h) {
    fixtures::BracketOptions o;
    o.width = w;
    o.height = h;
    bracket = fixtures::MakeBracket(o);
    flow = std::make_unique<Flow>();
    flow->m_AlignFilter.bDumpDebug = 0;
    flow->m_LocalCurveFilter.bDumpDebugFile = 0;
    for (int& r : flow->nRatio) r = 64;
  }
  void Load() {
    for (int k = 0; k < 3; ++k) {
      flow->m_YUVImages[k].Create(bracket.width, bracket.height);
      std::memcpy(flow->m_YUVImages[k].m_pBuffer, bracket.frames[k].yuv.data(),
                  bracket.frames[k].yuv.size());
    }
  }
};

Shot& TheShot(int size) {
  static bool pool = MemPool::Create(3072ul << 20);
  (void)pool;
  static std::map<int, std::unique_ptr<Shot>> shots;
  std::unique_ptr<Shot>& s = shots[size];
  if (!s) s = size == 0 ? std::make_unique<Shot>(4000, 3000) : std::make_unique<Shot>(1920, 1080);
  return *s;
}

const char* const kStages[][2] = {
    {"==== ==== AlignImages Done", "align"},
    {"==== ==== ==== DownScaleImage Done", "align_reduce"},
    {"==== ==== ==== HistMapping Done", "align_histmap"},
    {"==== ==== ==== PyramidFeatureMatch Done", "align_match"},
    {"==== ==== ==== ==== PyramidFeatureDetect Done", "match_detect"},
    {"==== ==== ==== ==== InitMatchPair Done", "match_init"},
    {"==== ==== ==== ==== RefineMatchPair Done", "match_refine"},
    {"==== ==== ==== ==== RANSAC_HomographMatch Done", "match_ransac"},
    {"==== ==== ==== m_HomographMappingFilter.ProcessImage Done", "align_warp"},
    {"==== ==== Binarize Done", "convert"},
    {"==== ==== DetectGhost Done", "ghost"},
    {"==== ==== GhostEmbeddingIntoWeight Done", "embed"},
    {"==== ==== PyramidFusion Done", "pyramid"},
    {"==== ==== Stretch Done", "stretch"},
    {"==== ==== m_LocalCurveFilter.Process Done", "curves"},
    {"==== ==== BGR2YCbCr", "ycbcr"},
    {"==== ==== UpScaleImage AddEdge Done", "join_add"},
    {"====@@@@@ HDR  Process Done", "total"}};

// Milliseconds of each stage line in a render's output: the label (padded
// to 56 columns when shorter), spaces, the figure and " ms". Stages timed
// more than once in a render (the alignment's per-exposure and per-pair
// steps) are summed.
void AddStages(const std::string& out, std::map<std::string, double>* ms) {
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    const std::string line = out.substr(pos, eol - pos);
    pos = eol + 1;
    for (const auto& s : kStages) {
      const size_t at = line.find(s[0]);
      if (at == std::string::npos) continue;
      const char* rest = line.c_str() + at + std::strlen(s[0]);
      if (*rest != ' ') continue;
      while (*rest == ' ') ++rest;
      char* end = nullptr;
      const double v = std::strtod(rest, &end);
      if (end != rest && std::strcmp(end, " ms") == 0) (*ms)[s[1]] += v;
    }
  }
}

double Seconds() { return Timer::GetTickCountEx() / 1000.0; }

// One render of the shot's bracket, its output added to ms; seconds.
double RenderOnce(Shot& s, std::map<std::string, double>* ms) {
  s.Load();
  CYUV420Image result;
  StdoutCapture c;
  const double t0 = Seconds();
  const bool ok = s.flow->Process(s.flow->m_YUVImages, &result, 3, 1);
  const double t = Seconds() - t0;
  const std::string out = c.Text();
  if (!ok) std::fprintf(stderr, "render failed\n");
  if (ms != nullptr) AddStages(out, ms);
  return t;
}

// Run and wait times of the render's worker jobs, summed over renders.
struct JobTimes {
  double run[2] = {0, 0}, wait[2] = {0, 0};
};
JobTimes gJobs;

void Observe(const char* name, double runMs, double waitMs) {
  const int k = std::strcmp(name, "weights") == 0 ? 0 : 1;
  gJobs.run[k] += runMs;
  gJobs.wait[k] += waitMs;
}

// The weight build alone on half-size exposures of the shot (every other
// pixel of its frames), all announced at once: what the weight thread works
// for while the render aligns, converts and detects ghosts. Milliseconds,
// the least of three.
double WeightWorkMs(Shot& s) {
  const int w = s.bracket.width / 2, h = s.bracket.height / 2;
  CBGRImage half[3];
  for (int k = 0; k < 3; ++k) {
    half[k].Create(w, h);
    const std::vector<uint8_t>& bgr = s.bracket.frames[k].bgr;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(half[k].m_pData + (size_t(y) * w + x) * 3,
                    bgr.data() + (size_t(2 * y) * s.bracket.width + 2 * x) * 3, 3);
  }
  Quiet q;
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    CImageDataArray<unsigned char> pyramid[16];
    for (int k = 0; k < 3; ++k) indexReadyOpt[k].store(1);
    const double t0 = Seconds();
    BuildWeightThreadOpt(s.flow.get(), half, pyramid, 3, 1);
    best = std::min(best, 1000 * (Seconds() - t0));
  }
  return best;
}

void BM_HdrRender(benchmark::State& state) {
  Shot& s = TheShot(int(state.range(0)));
  const int threads = int(state.range(1));
  Pin pin(threads);
  fuse::ScopedTeamSize team(threads);
  RenderOnce(s, nullptr);  // warm the pool and the worker teams
  std::map<std::string, double> ms;
  gJobs = JobTimes();
  fuse::PipelineWorker::SetObserver(&Observe);
  int n = 0;
  for (auto _ : state) {
    RenderOnce(s, &ms);
    ++n;
  }
  fuse::PipelineWorker::SetObserver(nullptr);
  for (const auto& kv : ms) state.counters[kv.first + "_ms"] = kv.second / n;
  // The weight thread's run includes its idle polling before the first
  // exposure is announced: its work is the build alone.
  const double work[2] = {WeightWorkMs(s), gJobs.run[1] / n};
  const double wait[2] = {gJobs.wait[0] / n, gJobs.wait[1] / n};
  state.counters["weights_work_ms"] = work[0];
  state.counters["weights_wait_ms"] = wait[0];
  state.counters["detail_work_ms"] = work[1];
  state.counters["detail_wait_ms"] = wait[1];
  const double all = work[0] + work[1];
  state.counters["hidden_pct"] = all > 0 ? 100 * (1 - (wait[0] + wait[1]) / all) : 0;
}

}  // namespace

BENCHMARK(BM_HdrRender)
    ->ArgNames({"size", "threads"})
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
