/*
 * Hands out blocks from a caller's arena by moving one cursor forward, with no way to give a
 * single block back, and computes the byte counts of packed images.
 */
#include "panorama/pano_arena.h"

#include <cstdint>

#include "platform/android/log.h"

pxVoid* AssignMemSpace(ZMemInfo* memInfo, pxUInt32 len, pxInt32 align_byte) {
  (void)align_byte;  // every block is 64-byte aligned
  if (memInfo == nullptr) return nullptr;
  const pxUInt32 cur = memInfo->nCurPos;
  pxUInt8* const base = memInfo->pBaseMem;
  const pxUInt32 total = memInfo->nLen;
  // Padding is taken on the address, so blocks are aligned in memory even
  // when the arena itself is not.
  const uintptr_t at = reinterpret_cast<uintptr_t>(base) + cur;
  // Unsigned wraparound gives the distance up to the next multiple of 64: an address of 70 needs
  // 58 bytes of padding, an address of 128 needs none.
  const pxUInt32 pad = static_cast<pxUInt32>((0u - at) & 63u);
  // Summed in 64 bits, so a very large len cannot wrap round and pass the test.
  const uint64_t need = uint64_t{pad} + uint64_t{len} + uint64_t{cur};
  if (need > total) {
    __android_log_print(
        ANDROID_LOG_ERROR, "PX_PANO",
        "TSL_time:AssignMemSpace:error!total_len=%d,used_len=%d,offset_add=%d,last_use=%d,lack_len=%d\n",
        static_cast<int>(total), static_cast<int>(cur), static_cast<int>(pad), static_cast<int>(len),
        static_cast<int>(static_cast<int64_t>(cur) + len - total));
    return nullptr;
  }
  // The cursor moves only after the check, padding included.
  memInfo->nCurPos = cur + pad + len;
  return base + cur + pad;
}

pxInt32 get_image_size(pxInt32 rows, pxInt32 cols, pxImageType image_type) {
  const int64_t n = static_cast<int64_t>(rows) * cols;
  switch (image_type) {
    case PX_IMAGE_TYPE_GREY:
      return static_cast<pxInt32>(n);
    case PX_IMAGE_TYPE_I420:
    case PX_IMAGE_TYPE_NV21:
      return static_cast<pxInt32>(n * 3 / 2);
    case PX_IMAGE_TYPE_YUYV:
      return static_cast<pxInt32>(n * 2);
    default:
      return 0;
  }
}
