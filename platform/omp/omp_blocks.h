// Row-parallel loops that keep their speed when a core is busy.
//
// fuse::ParallelBlocks(count, team, body) splits the items 0 .. count - 1
// (rows, row pairs, output rows) into contiguous blocks, several per thread,
// and hands them out in order to whichever thread of the team is free next
// (an OpenMP dynamic schedule over the blocks). A thread that shares its core
// with other work then takes fewer blocks instead of holding up the call with
// one fixed share. body(begin, end, thread) runs once per block with the
// item range [begin, end) and the number of the running thread, which is
// always below `team`: per-thread scratch sized by `team` is safe, whatever
// the processor count. Blocks are never empty, cover every item exactly once
// and depend only on count, team and minItems, so a body whose items do not
// depend on each other gives the same results as a serial loop.
//
// `team` is the region's bound (fuse::BoundedTeam / ProcessorTeam); a body
// that must prime state at the start of each block (a ring of filtered rows)
// passes minItems so that blocks stay long enough to pay for it.
//
// Tests slow one thread down with fuse::ScopedSlowThread: while it lives,
// thread `thread` of every ParallelBlocks region sleeps before its first
// block.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace fuse {

// Blocks per thread of a full-size region: enough that a thread slowed to
// half speed delays the call by a small part of one share.
constexpr int kBlocksPerThread = 8;

namespace omp_blocks_detail {
inline std::atomic<int> slowThread{-1};
inline std::atomic<int> slowMicros{0};

inline void DelayIfSlow(int thread) {
  if (slowThread.load(std::memory_order_relaxed) == thread) {
    std::this_thread::sleep_for(std::chrono::microseconds(slowMicros.load()));
  }
}
}  // namespace omp_blocks_detail

// Number of blocks ParallelBlocks cuts `count` items into.
inline int BlockCount(int count, int team, int minItems = 1) {
  if (count <= 0) return 0;
  const int perBlock = minItems < 1 ? 1 : minItems;
  long blocks = static_cast<long>(team < 1 ? 1 : team) * kBlocksPerThread;
  blocks = std::min<long>(blocks, count / perBlock);
  return blocks < 1 ? 1 : static_cast<int>(blocks);
}

// Item range of block b of `blocks` over `count` items.
inline void BlockRange(int count, int blocks, int b, int* begin, int* end) {
  *begin = static_cast<int>(static_cast<long long>(count) * b / blocks);
  *end = static_cast<int>(static_cast<long long>(count) * (b + 1) / blocks);
}

template <typename Body>
void ParallelBlocks(int count, int team, Body&& body, int minItems = 1) {
  const int blocks = BlockCount(count, team, minItems);
  if (blocks == 0) return;
  if (team < 1) team = 1;
#pragma omp parallel num_threads(team)
  {
    const int t = omp_get_thread_num();
    bool first = true;
    // No barrier after the loop: the region's own end is the only wait, so
    // a thread that is held up costs the call one wait, not two.
#pragma omp for schedule(dynamic, 1) nowait
    for (int b = 0; b < blocks; ++b) {
      if (first) {
        omp_blocks_detail::DelayIfSlow(t);
        first = false;
      }
      int begin = 0;
      int end = 0;
      BlockRange(count, blocks, b, &begin, &end);
      body(begin, end, t);
    }
  }
}

// Test hook: delays thread `thread`'s first block of every ParallelBlocks
// region by `micros` microseconds while the object lives.
class ScopedSlowThread {
 public:
  ScopedSlowThread(int thread, int micros) {
    omp_blocks_detail::slowMicros = micros;
    omp_blocks_detail::slowThread = thread;
  }
  ~ScopedSlowThread() { omp_blocks_detail::slowThread = -1; }
  ScopedSlowThread(const ScopedSlowThread&) = delete;
  ScopedSlowThread& operator=(const ScopedSlowThread&) = delete;
};

}  // namespace fuse
