// The panorama's worker teams.
//
// px_run_row_pairs runs a body over row pairs in blocks on the library's
// block pool (fuse::ParallelBlocks): a team of at most the 8 workers the
// row splits were made for, each thread taking the next block when it is
// free, so that a thread that shares its core with other work holds up
// nothing. The bodies write only their own rows (a pair and its chroma
// row), so the result is that of one pass over every pair.
//
// px_run_workers runs n worker bodies on POSIX threads (default
// attributes) and joins them in order; a worker whose thread cannot start
// runs on the calling thread.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

// Team bound of the panorama's row-parallel passes.
constexpr int kPxRowTeam = 8;

// body(first, end) for consecutive row ranges covering the row pairs
// start, start + 2, ... below start + count (count rounded down to even;
// pairs that lie wholly above row 0 are left out, and one that would
// straddle it starts the rows at row 1); each range starts a pair.
template <typename Body>
void px_run_row_pairs(int start, int count, Body&& body) {
  if (count < 0) count = 0;
  if (start < 0) {
    const int skip = (1 - start) & ~1;  // rows up to the first pair at row 0 or 1
    start += skip;
    count = count > skip ? count - skip : 0;
  }
  const int pairs = count >> 1;
  fuse::ParallelBlocks(
      pairs, fuse::BoundedTeam(kPxRowTeam),
      [&](int b, int e, int) { body(start + 2 * b, start + 2 * e); }, 4);
}

inline void px_run_workers(void* (*body)(void*), void* first_param, size_t param_size,
                           pthread_t* handles, int n) {
  bool started[16] = {};
  for (int k = 0; k < n && k < 16; ++k) {
    void* p = static_cast<char*>(first_param) + param_size * static_cast<size_t>(k);
    started[k] = pthread_create(&handles[k], nullptr, body, p) == 0;
    if (!started[k]) body(p);
  }
  for (int k = 0; k < n && k < 16; ++k)
    if (started[k]) pthread_join(handles[k], nullptr);
}

// Row split of the 8 projection and warp workers: count rows (made even)
// from start; workers 1..7 take 2 * ((count / 2) / 8) rows each, worker 0
// the rest. starts[k], starts[k + 1] bound worker k.
inline void px_split_rows(int start, int count, int starts[9]) {
  if (count < 0) count = 0;
  count &= ~1;
  const int one = 2 * ((count >> 1) / 8);
  starts[0] = start;
  starts[1] = start + count - 7 * one;
  for (int k = 2; k <= 8; ++k) starts[k] = starts[k - 1] + one;
}
