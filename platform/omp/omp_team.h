// Team sizes for the parallel loops (fuse::ParallelBlocks, ParallelTasks).
// The thread count comes from the OpenMP settings (OMP_NUM_THREADS,
// omp_set_num_threads); the loops themselves run on the block pool. A loop
// whose per-thread scratch or fixed result tables have a bound runs with
// fuse::BoundedTeam(n): the default team size, but never more threads than
// the bound n and never more than the processor count (which sizes
// per-processor scratch).
//
// Tests choose a team size with fuse::ScopedTeamSize, which sets the default
// team of the calling thread (omp_set_num_threads) and restores it.
#pragma once

#include <omp.h>

#include <algorithm>

namespace fuse {

// The calling thread's default team (OMP_NUM_THREADS, or what
// omp_set_num_threads last set on it).
inline int DefaultTeam() {
  const int n = omp_get_max_threads();
  return n < 1 ? 1 : n;
}

inline int BoundedTeam(int bound) {
  int n = omp_get_max_threads();
  n = std::min(n, omp_get_num_procs());
  n = std::min(n, bound);
  return n < 1 ? 1 : n;
}

// Team size for a region whose scratch is sized by omp_get_num_procs().
inline int ProcessorTeam() { return BoundedTeam(omp_get_num_procs()); }

class ScopedTeamSize {
 public:
  explicit ScopedTeamSize(int threads) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(threads < 1 ? 1 : threads);
  }
  ~ScopedTeamSize() { omp_set_num_threads(saved_); }
  ScopedTeamSize(const ScopedTeamSize&) = delete;
  ScopedTeamSize& operator=(const ScopedTeamSize&) = delete;

 private:
  int saved_;
};

}  // namespace fuse
