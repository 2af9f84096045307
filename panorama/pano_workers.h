// Runs n worker bodies on POSIX threads (default attributes) and joins them
// in order; a worker whose thread cannot start runs on the calling thread.
#pragma once

#include <pthread.h>

#include <cstddef>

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
