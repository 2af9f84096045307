// Image filters on a 4000x3000 frame. SharpenImageFilterTest and the
// unsharp mask's ProcessImage run one thread per processor whatever the
// environment says: pin the program to the cores to measure (for example
// `taskset -c 0-7 bench_imagefilters`). SmoothBYTEImageOpt and the
// separate-destination diamond maximum follow the default team, swept here;
// the in-place maxima and the serial local-curve application run on the
// calling thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "imaging/memory/mem_pool.h"
#include "imaging/morphology/morphology.h"
#include "imaging/sharpen/yuv420_usm_filter.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "imaging/tonecurve/local_auto_curve_filter.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"

namespace {

constexpr int kW = 4000, kH = 3000;

const fixtures::Plane& Luma() {
  static const fixtures::Plane y =
      fixtures::RenderY(fixtures::Scene(7), kW, kH, fixtures::Homography::Identity());
  return y;
}

void FillFrame(CYUV420Image* img) {
  img->Create(kW, kH);
  std::memcpy(img->m_pY, Luma().data.data(), (size_t)kW * kH);
  std::memset(img->m_pUV, 128, (size_t)kW * kH / 2);
}

// CPU time of the whole process (every thread), in milliseconds. With
// OMP_WAIT_POLICY=passive, threads that wait for the others do not spin, so
// per call this is the work the call spreads over its team: on a machine
// whose cores are busy with other work it tells what idle cores would take.
double ProcessCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The unsharp mask's printf lines go to a null stream while measuring.
struct Quiet {
  Quiet() : saved(stdout) { stdout = std::fopen("/dev/null", "w"); }
  ~Quiet() {
    std::fclose(stdout);
    stdout = saved;
  }
  FILE* saved;
};

void BM_SharpenImageFilterTest(benchmark::State& state) {
  CYUV420USMFilterOpt f;
  f.Initialize();
  CYUV420Image img;
  FillFrame(&img);
  int kernel[13], len;
  {
    Quiet q;
    f.SetupCall(16, kernel, &len);
  }
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    std::memcpy(img.m_pY, Luma().data.data(), (size_t)kW * kH);
    f.SharpenImageFilterTest(&img, len, kernel);
  }
  state.counters["cpu_ms_all"] = (ProcessCpuMs() - cpu0) / (double)state.iterations();
  state.counters["threads"] = omp_get_num_procs();
  state.counters["taps"] = len;
}
BENCHMARK(BM_SharpenImageFilterTest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole call: settings, kernel and the full pass; with the argument 1
// also the luma pyramid with every level sharpened.
void BM_USMProcessImage(benchmark::State& state) {
  CYUV420USMFilterOpt f;
  f.Initialize();
  if (state.range(0)) {
    f.bPyramidSharpEnable = 1;
    for (auto& row : f.nSharpenLevel) row[0] = row[1] = 128;
  }
  CYUV420Image img;
  FillFrame(&img);
  Quiet q;
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    std::memcpy(img.m_pY, Luma().data.data(), (size_t)kW * kH);
    f.ProcessImage(&img, 16);
  }
  state.counters["cpu_ms_all"] = (ProcessCpuMs() - cpu0) / (double)state.iterations();
  state.counters["threads"] = omp_get_num_procs();
}
BENCHMARK(BM_USMProcessImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmoothBYTEImageOpt(benchmark::State& state) {
  fuse::ScopedTeamSize team((int)state.range(0));
  CSmoothFilter5x5 f;
  CImageDataArray<unsigned char> img;
  img.SetSize(kW, kH, 1);
  std::memcpy(img.m_pData, Luma().data.data(), (size_t)kW * kH);
  for (auto _ : state) f.SmoothBYTEImageOpt(&img, &img, true);
  state.counters["threads"] = fuse::ProcessorTeam();
}
BENCHMARK(BM_SmoothBYTEImageOpt)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rows of 3997 samples: the last 5 of each row carry, on the team's fixed
// split of the rows, beside the row blocks.
void BM_SmoothBYTEImageOptCarried(benchmark::State& state) {
  fuse::ScopedTeamSize team((int)state.range(0));
  CSmoothFilter5x5 f;
  const int w = kW - 3;
  CImageDataArray<unsigned char> img;
  img.SetSize(w, kH, 1);
  for (int y = 0; y < kH; ++y) std::memcpy(img.m_pData + (size_t)y * w, Luma().data.data() + (size_t)y * kW, w);
  for (auto _ : state) f.SmoothBYTEImageOpt(&img, &img, true);
  state.counters["threads"] = fuse::ProcessorTeam();
}
BENCHMARK(BM_SmoothBYTEImageOptCarried)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Max3x3SquareOptInPlace(benchmark::State& state) {
  CMorphologyFilter f;
  CGrayImage img;
  img.Create(kW, kH);
  std::memcpy(img.m_pData, Luma().data.data(), (size_t)kW * kH);
  for (auto _ : state) f.Max3x3_Square_opt(&img, &img);
}
BENCHMARK(BM_Max3x3SquareOptInPlace)->Unit(benchmark::kMillisecond);

void BM_Max3x3DiamondOptInPlace(benchmark::State& state) {
  CMorphologyFilter f;
  CGrayImage img;
  img.Create(kW, kH);
  std::memcpy(img.m_pData, Luma().data.data(), (size_t)kW * kH);
  for (auto _ : state) f.Max3x3_Diamond_opt(&img, nullptr);
}
BENCHMARK(BM_Max3x3DiamondOptInPlace)->Unit(benchmark::kMillisecond);

void BM_Max3x3DiamondOptSeparate(benchmark::State& state) {
  fuse::ScopedTeamSize team((int)state.range(0));
  CMorphologyFilter f;
  CGrayImage src, dst;
  src.Create(kW, kH);
  std::memcpy(src.m_pData, Luma().data.data(), (size_t)kW * kH);
  for (auto _ : state) f.Max3x3_Diamond_opt(&src, &dst);
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_Max3x3DiamondOptSeparate)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Local curves of a 4000x3000 Y, U, V image in 9 bits: histograms, curves
// and the serial application, per call.
void BM_LocalCurvesProcess(benchmark::State& state) {
  CLocalAutoCurveFilter f;
  f.Initialize();
  f.bDumpDebugFile = 0;
  CMultiChannelImage img, comp, work;
  img.SetSize(kW, kH, 3);
  img.m_nMaxLevel = 511;
  const unsigned char* y = Luma().data.data();
  for (size_t i = 0; i < (size_t)kW * kH; ++i) {
    img.m_pData[3 * i] = (short)(2 * y[i]);
    img.m_pData[3 * i + 1] = (short)(y[i] / 4 - 32);
    img.m_pData[3 * i + 2] = (short)(32 - y[i] / 4);
  }
  comp.Copy(&img);
  Quiet q;
  for (auto _ : state) {
    state.PauseTiming();
    work.Copy(&img);
    state.ResumeTiming();
    f.Process(&work, &comp);
  }
}
BENCHMARK(BM_LocalCurvesProcess)->Unit(benchmark::kMillisecond);

}  // namespace

// The pool is created in main: its lists are statics of another unit.
int main(int argc, char** argv) {
  MemPool::Create(256ul << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MemPool::Release();
  return 0;
}
