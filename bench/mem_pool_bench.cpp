// Steady-state Allocate + Deallocate pairs of the pixel-memory pool with
// 10, 100 and 1,000 other blocks live. Frame: a 4000 x 3000 4:2:0 buffer
// (18,000,000 bytes, big tier); line: one 4000-pixel BGR row (12,000 bytes,
// small tier). The live blocks are of the same kind as the measured one, or
// of the other kind ("mixed").
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/memory/mem_pool.h"

namespace {

constexpr unsigned long kFrame = 4000UL * 3000UL * 3UL / 2UL;
constexpr unsigned long kLine = 4000UL * 3UL;

void Reset() {
  while (MemPool::refCount > 0) MemPool::Release();
  MemPool::Release();
}

void AllocFree(benchmark::State& state, unsigned long size, unsigned long liveSize) {
  const int live = (int)state.range(0);
  Reset();
  MemPool::Create(629145600UL);
  std::vector<void*> blocks;
  for (int i = 0; i < live; ++i) {
    void* p = MemPool::Allocate(liveSize);
    if (p == nullptr) {
      state.SkipWithError("pool could not hold the live blocks");
      break;
    }
    blocks.push_back(p);
  }
  // One warm pair so that the measured loop never extends the pool.
  MemPool::Deallocate(MemPool::Allocate(size));
  for (auto _ : state) {
    void* p = MemPool::Allocate(size);
    benchmark::DoNotOptimize(p);
    MemPool::Deallocate(p);
  }
  for (void* p : blocks) MemPool::Deallocate(p);
  Reset();
  state.SetItemsProcessed(state.iterations());
}

void BM_Frame(benchmark::State& s) { AllocFree(s, kFrame, kFrame); }
void BM_Line(benchmark::State& s) { AllocFree(s, kLine, kLine); }
void BM_FrameAmongLines(benchmark::State& s) { AllocFree(s, kFrame, kLine); }
void BM_LineAmongFrames(benchmark::State& s) { AllocFree(s, kLine, kFrame); }

// 10, 100 and 1,000 live blocks.
void LiveCounts(benchmark::internal::Benchmark* b) { b->Arg(10)->Arg(100)->Arg(1000); }

BENCHMARK(BM_Frame)->Apply(LiveCounts);
BENCHMARK(BM_Line)->Apply(LiveCounts);
BENCHMARK(BM_FrameAmongLines)->Apply(LiveCounts);
BENCHMARK(BM_LineAmongFrames)->Apply(LiveCounts);

}  // namespace

BENCHMARK_MAIN();
