// A small shared library built twice (two copies of the same code, as the
// two engine libraries are) for the pool test: runs items in row blocks and
// says which pool ran them.
#include <atomic>
#include <vector>

#include "platform/omp/omp_blocks.h"

extern "C" __attribute__((visibility("default"))) int ProbeRunBlocks(int count, int team) {
  std::vector<std::atomic<int>> runs(count);
  std::atomic<int> bad{0};
  fuse::ParallelBlocks(count, team, [&](int begin, int end, int t) {
    if (t < 0 || t >= team) ++bad;
    for (int i = begin; i < end; ++i) ++runs[i];
  });
  int once = 0;
  for (auto& r : runs) once += r.load() == 1;
  return bad.load() == 0 ? once : -1;
}

extern "C" __attribute__((visibility("default"))) const void* ProbePool() {
  return fuse::omp_blocks_detail::BlockPool::Get();
}
