// Row-parallel loops that keep their speed when a core is busy.
//
// fuse::ParallelBlocks(count, team, body) splits the items 0 .. count - 1
// (rows, row pairs, output rows) into contiguous blocks, several per thread,
// and hands them out in order to whichever thread of the team is free next.
// A thread that shares its core with other work then takes fewer blocks
// instead of holding up the call with one fixed share. body(begin, end,
// thread) runs once per block with the item range [begin, end) and the
// number of the running thread, which is always below `team`: per-thread
// scratch sized by `team` is safe, whatever the processor count. Blocks are
// never empty, cover every item exactly once and depend only on count, team
// and minItems, so a body whose items do not depend on each other gives the
// same results as a serial loop.
//
// The threads are the caller and the workers of a pool that lives as long as
// the library (each engine library and each program has its own). The pool
// has a few lanes, each with workers of its own: a call takes the first free
// lane, so callers on different threads at once (a render and the weight
// thread beside it) each get their team. The caller takes blocks too and
// returns as soon as the last block is done: it never waits for a worker
// that has not been scheduled yet. Waiting threads spin briefly, then sleep
// on a futex; nothing depends on the OpenMP runtime's wait policy. A worker
// that wakes after its call has been handed out takes nothing and never runs
// a block of a later call with the numbers of an earlier one. A participant
// numbers itself (0 .. team - 1) when it joins, before its first block. A
// call made from inside a block, or while every lane is taken, runs its
// blocks on the calling thread alone (number 0), as a team of one would.
// Bodies must not throw: an exception leaving a body ends the process on
// every path.
//
// fuse::ParallelTasks(tasks, team, body) is the form for work that is not a
// row range: body(task) runs once for each task 0 .. tasks - 1 (sections,
// exposures, the fixed parts of a reduction whose partial results are kept
// per part), each task on whichever thread of the team is free.
//
// `team` is the region's bound (fuse::BoundedTeam / ProcessorTeam); a body
// that must prime state at the start of each block (a ring of filtered rows)
// passes minItems so that blocks stay long enough to pay for it.
//
// Tests slow one thread down with fuse::ScopedSlowThread: while it lives,
// the participant numbered `thread` of every ParallelBlocks call sleeps
// before its first block.
#pragma once

#include <omp.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>

namespace fuse {

// Blocks per thread of a full-size region: enough that a thread slowed to
// half speed delays the call by a small part of one share.
constexpr int kBlocksPerThread = 8;

// Hidden: every shared library (and every program) keeps its own pool and
// hook, so a process that loads both engine libraries has two pools that do
// not meet, and either library can be unloaded.
#pragma GCC visibility push(hidden)
namespace omp_blocks_detail {

inline std::atomic<int> slowThread{-1};
inline std::atomic<int> slowMicros{0};

inline void DelayIfSlow(int thread) {
  if (slowThread.load(std::memory_order_relaxed) == thread) {
    std::this_thread::sleep_for(std::chrono::microseconds(slowMicros.load()));
  }
}

// Runs block `block` of `blocks` over `count` items with participant `slot`.
using BlockFn = void (*)(void* body, int count, int blocks, int block, int slot) noexcept;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

// Sleeps while *word == expected (or until woken); wakes every sleeper.
#if defined(__linux__)
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
inline void WaitWhile(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}
inline void WakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}
#else
inline void WaitWhile(std::atomic<uint32_t>*, uint32_t) { std::this_thread::yield(); }
inline void WakeAll(std::atomic<uint32_t>*) {}
#endif

// Spins for a short time (waiting threads stay ready for calls that follow
// each other closely), then sleeps.
constexpr auto kWorkerSpin = std::chrono::microseconds(300);
constexpr auto kCallerSpin = std::chrono::microseconds(1000);

// Lanes of the pool: callers that may run at the same time.
constexpr int kLanes = 4;

// Set on a worker for its whole life and on a caller while its call runs: a
// call made there runs on its own thread.
inline thread_local bool insideCall = false;

class BlockPool {
 public:
  // Lane `lane` of this library's pool; null once the pool has shut down
  // (unload or exit), when calls run on their own thread.
  static BlockPool* Get(int lane = 0) {
    if (closed_.load(std::memory_order_acquire)) return nullptr;
    static BlockPool lanes[kLanes];
    return &lanes[lane];
  }

  // Runs the blocks 0 .. blocks - 1 on the calling thread and up to team - 1
  // workers and returns true once every block is done; false without running
  // anything when the pool is taken (a call from a block, or from another
  // thread meanwhile) or has no worker.
  bool Run(int count, int blocks, int team, void* body, BlockFn fn) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    const int helpers = Grow(std::min(team, omp_get_num_procs()) - 1);
    if (helpers < 1) {
      busy_.store(false, std::memory_order_release);
      return false;
    }
    const uint32_t gen = ++gen_;
    count_.store(count, std::memory_order_relaxed);
    blocks_.store(blocks, std::memory_order_relaxed);
    helpers_.store(helpers, std::memory_order_relaxed);
    body_.store(body, std::memory_order_relaxed);
    fn_.store(fn, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    const uint32_t bound = static_cast<uint32_t>(std::min(team, 0xffff));
    slots_.store(Pack(gen, bound << 16), std::memory_order_relaxed);
    claim_.store(Pack(gen, static_cast<uint32_t>(blocks)));  // publishes the job
    wake_.store(gen);
    if (sleepers_.load() > 0) WakeAll(&wake_);
    insideCall = true;
    Take(gen);
    WaitDone(static_cast<uint32_t>(blocks));
    insideCall = false;
    busy_.store(false, std::memory_order_release);
    return true;
  }

  // False when the lane is taken by another call.
  bool Busy() const { return busy_.load(std::memory_order_relaxed); }

  ~BlockPool() {
    closed_.store(true, std::memory_order_release);
    stop_.store(true);
    wake_.fetch_add(1);
    WakeAll(&wake_);
    // A forked child has the records but not the threads: leave them.
    if (getpid() != pid_) return;
    for (int i = 0; i < workerCount_; ++i) {
      workers_[i]->join();
      delete workers_[i];
    }
  }

  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

 private:
  static constexpr int kMaxWorkers = 255;

  BlockPool() : pid_(getpid()) {}

  static uint64_t Pack(uint32_t gen, uint32_t low) { return (uint64_t{gen} << 32) | low; }
  static uint32_t Gen(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
  static uint32_t Low(uint64_t word) { return static_cast<uint32_t>(word); }

  // Starts workers up to `want` (as far as threads can be made); returns how
  // many can help.
  int Grow(int want) {
    want = std::min(want, kMaxWorkers);
    while (workerCount_ < want) {
      std::thread* t = nullptr;
      try {
        t = new std::thread(&BlockPool::WorkerMain, this, workerCount_, gen_);
      } catch (...) {
        break;
      }
      workers_[workerCount_++] = t;
    }
    return std::min(want, workerCount_);
  }

  // Takes a number, then blocks in order until none is left. The claim word
  // holds the job's generation beside the count of blocks not yet handed out,
  // the slot word its generation beside the bound and the numbers taken, so
  // a participant holding an old generation can take neither. The job's
  // fields are read only after a block has been claimed: the job cannot end,
  // nor the next be written, before that block is done.
  void Take(uint32_t gen) {
    uint64_t c = claim_.load(std::memory_order_acquire);
    if (Gen(c) != gen || Low(c) == 0) return;  // nothing left: take no number
    uint64_t s = slots_.load(std::memory_order_relaxed);
    int slot = 0;
    for (;;) {
      if (Gen(s) != gen) return;
      const uint32_t used = Low(s) & 0xffff;
      if (used >= (Low(s) >> 16)) return;
      if (slots_.compare_exchange_weak(s, s + 1, std::memory_order_relaxed)) {
        slot = static_cast<int>(used);
        break;
      }
    }
    DelayIfSlow(slot);
    c = claim_.load(std::memory_order_acquire);
    for (;;) {
      if (Gen(c) != gen || Low(c) == 0) return;
      if (!claim_.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        continue;
      const int blocks = blocks_.load(std::memory_order_relaxed);
      const BlockFn fn = fn_.load(std::memory_order_relaxed);
      fn(body_.load(std::memory_order_relaxed), count_.load(std::memory_order_relaxed), blocks,
         blocks - static_cast<int>(Low(c)), slot);
      // Nothing of the job is touched after its last block is counted.
      if (done_.fetch_add(1) + 1 == static_cast<uint32_t>(blocks) && callerSleeps_.load())
        WakeAll(&done_);
      c = claim_.load(std::memory_order_acquire);
    }
  }

  void WaitDone(uint32_t blocks) {
    const auto until = std::chrono::steady_clock::now() + kCallerSpin;
    for (int i = 1; done_.load(std::memory_order_acquire) != blocks; ++i) {
      if ((i & 31) == 0 && std::chrono::steady_clock::now() > until) {
        callerSleeps_.store(true);
        for (uint32_t d; (d = done_.load()) != blocks;) WaitWhile(&done_, d);
        callerSleeps_.store(false, std::memory_order_relaxed);
        return;
      }
      CpuRelax();
    }
  }

  // Returns the next generation published after `seen` (or the stop).
  uint32_t WaitForJob(uint32_t seen) {
    const auto until = std::chrono::steady_clock::now() + kWorkerSpin;
    for (int i = 1;; ++i) {
      const uint32_t g = wake_.load(std::memory_order_acquire);
      if (g != seen) return g;
      if ((i & 31) == 0 && std::chrono::steady_clock::now() > until) break;
      CpuRelax();
    }
    sleepers_.fetch_add(1);
    uint32_t g;
    while ((g = wake_.load()) == seen) WaitWhile(&wake_, seen);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    return g;
  }

  void WorkerMain(int index, uint32_t seen) {
    // A call or parallel region opened by a body on a worker runs on that
    // worker alone, as a nested region would.
    insideCall = true;
    omp_set_num_threads(1);
    for (;;) {
      seen = WaitForJob(seen);
      if (stop_.load()) return;
      if (index < helpers_.load(std::memory_order_relaxed)) Take(seen);
    }
  }

  // Once the pool has shut down it is never touched again.
  static inline std::atomic<bool> closed_{false};

  const pid_t pid_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_{false};
  uint32_t gen_ = 0;  // the caller holding busy_ counts the jobs
  std::atomic<uint64_t> claim_{0};
  std::atomic<uint64_t> slots_{0};
  std::atomic<uint32_t> done_{0};
  std::atomic<uint32_t> wake_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> callerSleeps_{false};
  std::atomic<int> count_{0};
  std::atomic<int> blocks_{0};
  std::atomic<int> helpers_{0};
  std::atomic<void*> body_{nullptr};
  std::atomic<BlockFn> fn_{nullptr};
  int workerCount_ = 0;
  std::thread* workers_[kMaxWorkers] = {};
};

}  // namespace omp_blocks_detail
#pragma GCC visibility pop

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
  using BodyType = std::remove_reference_t<Body>;
  const omp_blocks_detail::BlockFn run = [](void* b, int n, int nb, int k, int slot) noexcept {
    int begin = 0;
    int end = 0;
    BlockRange(n, nb, k, &begin, &end);
    (*static_cast<BodyType*>(b))(begin, end, slot);
  };
  void* ctx = const_cast<void*>(static_cast<const void*>(std::addressof(body)));
  if (team > 1 && blocks > 1 && !omp_blocks_detail::insideCall) {
    for (int lane = 0; lane < omp_blocks_detail::kLanes; ++lane) {
      omp_blocks_detail::BlockPool* pool = omp_blocks_detail::BlockPool::Get(lane);
      if (pool == nullptr) break;
      if (pool->Busy()) continue;
      if (pool->Run(count, blocks, team, ctx, run)) return;
    }
  }
  omp_blocks_detail::DelayIfSlow(0);
  for (int b = 0; b < blocks; ++b) run(ctx, count, blocks, b, 0);
}

// Runs body(task) once for every task 0 .. tasks - 1 on up to `team` threads.
template <typename Body>
void ParallelTasks(int tasks, int team, Body&& body) {
  if (tasks <= 0) return;
  team = std::min(team, tasks);
  // With as many blocks as tasks allowed, every block is a single task.
  ParallelBlocks(tasks, team, [&](int begin, int end, int) {
    for (int task = begin; task < end; ++task) body(task);
  });
}

// Test hook: delays the first block of participant `thread` of every
// ParallelBlocks call by `micros` microseconds while the object lives.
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
