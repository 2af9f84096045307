/*
 * Routes heap requests through a pair of function pointers held in one shared state.
 * fwk_malloc_init must run first: until it succeeds, allocations return null and releases do
 * nothing. The fp_tee and fp_img functions end in the same two hooks, so memory from one family
 * may be released by the other.
 */
#include "tee/fingerprint/fp_mem.h"

#include <string.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

struct HeapState {
  uint8_t initialised;
  void* (*allocate)(uint32_t);
  void (*release)(void*);
  void* pool;
};

HeapState g_heap = {0, nullptr, nullptr, nullptr};

void SetHooks() {
  g_heap.allocate = fp_platform_malloc;
  g_heap.release = fp_platform_free;
}

}  // namespace

// Size 0 installs the hooks without reserving a pool. Otherwise at least 5 MiB is reserved, so 1
// MiB becomes 5 MiB and 8 MiB stays 8 MiB; a failed reservation returns -1 and leaves allocation
// disabled.
int32_t fwk_malloc_init(uint32_t size) {
  if (size == 0) {
    fp_ta_log(FP_LOG_DBG, "fp_mem HEAP_DBG [tee_malloc] size:%d, allocated:%d", 0,
              g_heap.initialised);
    SetHooks();
    g_heap.initialised = 1;
    return 0;
  }
  uint32_t pool_size = size > FP_MEM_POOL_MIN_SIZE ? size : FP_MEM_POOL_MIN_SIZE;
  fp_ta_log(FP_LOG_ERR, "fp_mem HEAP_DBG [fwk_malloc] size:%d, allocated:%d",
            static_cast<int>(pool_size), g_heap.initialised);
  // A repeated call keeps the first pool instead of reserving another.
  if (g_heap.initialised) return 0;
  // The pool is reserved for the TA's lifetime; allocations are served by
  // the TEE heap through the hooks.
  g_heap.pool = TEE_Malloc(pool_size, TEE_MALLOC_FILL_ZERO);
  if (g_heap.pool == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_mem HEAP_DBG %s failed!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
              "fwk_malloc_init");
    return -1;
  }
  SetHooks();
  g_heap.initialised = 1;
  return 0;
}

void* fwk_malloc(uint32_t size) {
  if (!g_heap.initialised) {
    fp_ta_log(FP_LOG_ERR, "fp_mem HEAP_DBG %s need init first!!!!!!!!!!!!!!!!!!!!!!!!!!",
              "fwk_malloc");
    return nullptr;
  }
  void* p = g_heap.allocate(size);
  if (p == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_mem HEAP_DBG %s failed, size:%d!!!!!!!!!!!!!!!!!!!!",
              "fwk_malloc", static_cast<int>(size));
  }
  return p;
}

void* fp_tee_malloc(uint32_t size) {
  void* p = fwk_malloc(size);
  if (p == nullptr) fp_ta_log(FP_LOG_DBG, "fp_mem fp_tee_malloc returned null");
  return p;
}

void* fp_tee_calloc(uint32_t count, uint32_t size) {
  // Checked by division because the product itself could wrap: 0x10000 x 0x10000 would become 0 in
  // 32 bits. The size test comes first to avoid dividing by zero.
  if (size != 0 && count > UINT32_MAX / size) {
    fp_ta_log(FP_LOG_ERR, "fp_mem fp_tee_calloc size overflow: %u x %u", count, size);
    return nullptr;
  }
  uint32_t total = count * size;
  void* p = fwk_malloc(total);
  if (p == nullptr) {
    fp_ta_log(FP_LOG_DBG, "fp_mem fp_tee_malloc returned null");
    return nullptr;
  }
  memset(p, 0, total);
  return p;
}

void fp_tee_free(void* p) {
  if (p == nullptr || g_heap.release == nullptr) return;
  g_heap.release(p);
}

void* fp_img_malloc(uint32_t size) { return fp_tee_malloc(size); }

void fp_img_free(void* p) { fp_tee_free(p); }
