// Burst intake and fusion on bursts of the test fixture (textured scene,
// per-frame noise, hand shake, a moving patch): one AddReferenceImage with
// the default alignment (global offset, features, homography), the full
// road's Fusion3DImage of 4 and 7 frames (references taken in aligned) and
// Fusion3DImage_SimpleW of 4 frames. Arguments: width, height, [frames,]
// threads (the process is pinned to as many processors).
//
// BM_PoolPeak16x12MP runs the whole full road (AddMainImage, 15
// AddReferenceImage, Fusion3DImage) on 16 frames of 4000x3000 in a pool of
// its own, created with the engine's 600 MiB through counting chunk
// callbacks, and reports in MiB: the peak of the chunk bytes the pool holds
// (exact) and the peak of the bytes it hands out (nMemPoolsum +
// nMemPoolsum_b, sampled by a polling thread, so a lower bound of the true
// peak). It needs the pool to itself: run it alone with
// --benchmark_filter=PoolPeak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <memory>
#include <utility>
#include <vector>

#include "bench/bench_pin.h"
#include "bench/bench_quiet.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_team.h"
#include "fixtures/burst.h"

namespace {

void UsePool() {
  static const bool made = MemPool::Create(3ul << 30);
  (void)made;
}

const fixtures::Burst& BurstOf(int w, int h) {
  static std::map<std::pair<int, int>, fixtures::Burst> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return it->second;
  fixtures::BurstOptions o;
  o.width = w;
  o.height = h;
  o.frames = 7;
  o.patch = h / 8;
  o.patch_x = w / 3;
  o.patch_y = h / 3;
  o.moving = {2, 5};
  return cache.emplace(std::make_pair(w, h), fixtures::MakeBurst(o)).first->second;
}

void Load(CYUV420Image* f, const std::vector<uint8_t>& yuv, int w, int h) {
  f->Create(w, h);
  std::copy(yuv.begin(), yuv.end(), f->m_pBuffer);
}

std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Filter() {
  UsePool();
  Timer::enable(false);
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  f->bPre2DEnable = 0;
  return f;
}

float kSigma[3] = {8.f, 4.f, 4.f};

void BM_AddReferenceImage(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), t = (int)state.range(2);
  const fixtures::Burst& b = BurstOf(w, h);
  auto f = Filter();
  CYUV420Image main, ref;
  Load(&main, b.frames[0].yuv, w, h);
  {
    Quiet quiet;
    f->AddMainImage(&main, kSigma);
  }
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    Load(&ref, b.frames[1].yuv, w, h);
    f->nFrameNum = 1;
    state.ResumeTiming();
    Quiet quiet;
    if (!f->AddReferenceImage(&ref)) state.SkipWithError("reference intake failed");
  }
}

void BM_Fusion3DImage(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const int n = (int)state.range(2), t = (int)state.range(3);
  const fixtures::Burst& b = BurstOf(w, h);
  auto f = Filter();
  f->bFeatureMatchEnable = 0;
  CYUV420Image main, frame, out;
  Load(&main, b.frames[0].yuv, w, h);
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Quiet quiet;
      f->AddMainImage(&main, kSigma);
    }
    for (int k = 1; k < n; ++k) {
      Load(&frame, b.frames[k].aligned, w, h);
      frame.ExtractYImage(&f->AlignedYImage[k]);
    }
    f->nFrameNum = n;
    state.ResumeTiming();
    Quiet quiet;
    if (!f->Fusion3DImage(&out)) state.SkipWithError("fusion failed");
  }
}

void BM_Fusion3DImage_SimpleW(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), t = (int)state.range(2);
  const fixtures::Burst& b = BurstOf(w, h);
  auto f = Filter();
  f->bFeatureMatchEnable = 0;
  CYUV420Image main, frame, out;
  Load(&main, b.frames[0].yuv, w, h);
  Pin pin(t);
  fuse::ScopedTeamSize team(t);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Quiet quiet;
      f->AddMainImage_SimpleW(&main, kSigma);
      for (int k = 1; k < 4; ++k) {
        Load(&frame, b.frames[k].aligned, w, h);
        f->nFrameNum = k + 1;
        f->AddYUVImage(&frame, 16);
      }
    }
    state.ResumeTiming();
    Quiet quiet;
    if (!f->Fusion3DImage_SimpleW(&out)) state.SkipWithError("fusion failed");
  }
}

// Chunk callbacks that keep the bytes held and their peak.
struct ChunkCount {
  std::mutex lock;
  std::unordered_map<void*, unsigned long> sizes;
  unsigned long long held = 0, peak = 0;
};
ChunkCount& Chunks() {
  static ChunkCount c;
  return c;
}
void* CountingAlloc(unsigned long n) {
  void* p = std::malloc(n);
  if (p == nullptr) return nullptr;
  ChunkCount& c = Chunks();
  std::lock_guard<std::mutex> g(c.lock);
  c.sizes[p] = n;
  c.held += n;
  c.peak = std::max(c.peak, c.held);
  return p;
}
void CountingFree(void* p) {
  ChunkCount& c = Chunks();
  {
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.sizes.find(p);
    if (it != c.sizes.end()) {
      c.held -= it->second;
      c.sizes.erase(it);
    }
  }
  std::free(p);
}

unsigned long long HandedOut() {
  return (unsigned long long)(unsigned)__atomic_load_n(&nMemPoolsum, __ATOMIC_RELAXED) +
         (unsigned)__atomic_load_n(&nMemPoolsum_b, __ATOMIC_RELAXED);
}

// 16 frames; the patch moves in a quarter of them.
const fixtures::Burst& Burst16x12MP() {
  static const fixtures::Burst b = [] {
    fixtures::BurstOptions o;
    o.width = 4000;
    o.height = 3000;
    o.frames = CMultiFrameYUVDNSFilter::kMaxFrames;
    o.patch = o.height / 8;
    o.patch_x = o.width / 3;
    o.patch_y = o.height / 3;
    o.moving = {2, 5, 9, 13};
    return fixtures::MakeBurst(o);
  }();
  return b;
}

void BM_PoolPeak16x12MP(benchmark::State& state) {
  const int pre2d = (int)state.range(0), t = 4;
  const unsigned long kEnginePool = 629145600ul;  // 600 MiB
  const fixtures::Burst& b = Burst16x12MP();
  const int w = b.width, h = b.height, n = (int)b.frames.size();
  if (MemPool::refCount != 0) {
    state.SkipWithError("the pool is in use: run alone (--benchmark_filter=PoolPeak)");
    return;
  }
  Pin pin(t + 1);  // one processor more for the polling thread
  fuse::ScopedTeamSize team(t);
  Timer::enable(false);
  double chunkPeak = 0, outPeak = 0, outEnd = 0;
  bool ok = true;
  for (auto _ : state) {
    {
      ChunkCount& c = Chunks();
      std::lock_guard<std::mutex> g(c.lock);
      c.held = c.peak = 0;
    }
    MemPool::SetAllocator(CountingAlloc, CountingFree);
    MemPool::Create(kEnginePool);
    std::atomic<bool> stop{false};
    unsigned long long polled = HandedOut();
    std::thread poll([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        polled = std::max(polled, HandedOut());
        std::this_thread::yield();
      }
    });
    {
      auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
      f->Initialize();
      f->bDumpDebugFile = 0;
      f->bPre2DEnable = pre2d;
      CYUV420Image out;
      {
        CYUV420Image main;
        Load(&main, b.frames[0].yuv, w, h);
        Quiet quiet;
        ok = f->AddMainImage(&main, kSigma);
      }
      for (int k = 1; ok && k < n; ++k) {
        CYUV420Image ref;
        Load(&ref, b.frames[k].yuv, w, h);
        Quiet quiet;
        ok = f->AddReferenceImage(&ref);
      }
      if (ok) {
        Quiet quiet;
        ok = f->Fusion3DImage(&out);
      }
      outEnd = (double)HandedOut();
    }
    stop = true;
    poll.join();
    MemPool::Release();
    MemPool::SetAllocator(nullptr, nullptr);
    chunkPeak = (double)Chunks().peak;
    outPeak = (double)std::max(polled, (unsigned long long)outEnd);
  }
  if (!ok) state.SkipWithError("full road failed");
  const double mib = 1048576.0;
  state.counters["chunk_peak_MiB"] = chunkPeak / mib;
  state.counters["chunk_over_pool_MiB"] = (chunkPeak - kEnginePool) / mib;
  state.counters["handed_out_peak_MiB"] = outPeak / mib;
  state.counters["handed_out_at_end_MiB"] = outEnd / mib;
}

void Sizes(benchmark::internal::Benchmark* b, bool frames) {
  for (auto wh : {std::make_pair(1920, 1080), std::make_pair(4000, 3000)})
    for (int t : {1, 4, 8}) {
      if (!frames) {
        b->Args({wh.first, wh.second, t});
        continue;
      }
      for (int n : {4, 7}) b->Args({wh.first, wh.second, n, t});
    }
}

}  // namespace

BENCHMARK(BM_AddReferenceImage)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fusion3DImage)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fusion3DImage_SimpleW)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PoolPeak16x12MP)
    ->ArgName("pre2d")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
