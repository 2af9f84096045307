// Vector helpers shared by the unsharp mask's line and band kernels.
#pragma once

#include "platform/neon/neon.h"

namespace fuse {
namespace usm {

// x / 128 truncated toward zero, four lanes.
inline int32x4_t Div128(int32x4_t x) {
  // 127 for negative x, else 0.
  const int32x4_t bias =
      vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(x, 31)), 25));
  return vshrq_n_s32(vaddq_s32(x, bias), 7);
}

}  // namespace usm
}  // namespace fuse
