// The per-engine arena (a 64-byte-aligned bump allocator) and packed image
// sizes.
#pragma once

#include <cstdint>

#include "panorama/pano_types.h"

// Next block of len bytes from the arena, starting at a 64-byte boundary of
// memory; null (with the arena's error line) when the arena is exhausted, the
// descriptor then unchanged. align_byte is accepted and not used.
pxVoid* AssignMemSpace(ZMemInfo* memInfo, pxUInt32 len, pxInt32 align_byte);

// Bytes of a packed image of the given layout; 0 for layouts not known here.
pxInt32 get_image_size(pxInt32 rows, pxInt32 cols, pxImageType image_type);

// n elements of T from the arena; null when the byte count does not fit 32
// bits or does not fit the arena (which then prints its error line).
template <typename T>
T* CarveArray(ZMemInfo* memInfo, uint64_t n) {
  const uint64_t bytes = n * sizeof(T);
  if (n > UINT32_MAX || bytes > UINT32_MAX) return nullptr;
  return static_cast<T*>(AssignMemSpace(memInfo, static_cast<pxUInt32>(bytes), 64));
}
