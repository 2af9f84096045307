// Test seam of the night pipeline: makes the weight thread fail to start, so
// the fallback (weights after the fusion, on the calling thread) can be
// exercised.
#pragma once

#include <atomic>

namespace fuse_night {
namespace testing {

extern std::atomic<bool> g_failWeightThreadStart;

}  // namespace testing
}  // namespace fuse_night
