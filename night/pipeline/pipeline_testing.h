// Test seams of the night pipeline: the weight thread can be made to fail to
// start, so the fallback (weights after the fusion, on the calling thread)
// runs, and the force-exit flag can be raised on reaching one numbered
// checkpoint of the pipeline or the weight thread, as a cancel arriving
// exactly then would.
#pragma once

#include <atomic>

namespace fuse_night {
namespace testing {

extern std::atomic<bool> g_failWeightThreadStart;
// 0: never.
extern std::atomic<int> g_raiseExitAt;

// Raises *flag when `point` is the checkpoint asked for.
inline void ReachCheckpoint(int point, std::atomic<bool>* flag) {
  if (flag != nullptr && g_raiseExitAt.load(std::memory_order_relaxed) == point) flag->store(true);
}

}  // namespace testing
}  // namespace fuse_night
