// Test seams of the night pipeline: the weight thread can be made to fail to
// start, so the fallback (weights after the fusion, on the calling thread)
// runs, and the force-exit flag can be raised on reaching one numbered
// checkpoint of the pipeline or the weight thread, as a cancel arriving
// exactly then would. Both switches are hidden: the tests reach them by
// linking the pipeline's objects, and libnightfuse.so does not export them,
// so no other code in a camera process can cancel or slow a shot through them.
#pragma once

#include <atomic>

namespace fuse_night {
namespace testing {

extern __attribute__((visibility("hidden"))) std::atomic<bool> g_failWeightThreadStart;
// 0: never.
extern __attribute__((visibility("hidden"))) std::atomic<int> g_raiseExitAt;

// Raises *flag when `point` is the checkpoint asked for.
inline void ReachCheckpoint(int point, std::atomic<bool>* flag) {
  if (flag != nullptr && g_raiseExitAt.load(std::memory_order_relaxed) == point) flag->store(true);
}

}  // namespace testing
}  // namespace fuse_night
