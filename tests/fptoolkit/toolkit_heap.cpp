/*
 * Backs the toolkit's allocator with malloc and free while counting blocks and failing chosen
 * requests. The arming calls and the allocator meet in plain globals without a lock, so tests must
 * use them from one thread.
 */
#include "tests/fptoolkit/toolkit_heap.h"

#include <stdlib.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"

namespace {
int g_fail_at = -1;
bool g_fail_after = false;
bool g_delivered = false;
int64_t g_live = 0;
uint64_t g_count = 0;
}  // namespace

namespace toolkit_heap {
void FailNth(int n, bool all_after) {
  g_fail_at = n;
  g_fail_after = all_after;
  g_delivered = false;
}
bool FailureDelivered() { return g_delivered; }
void Disarm() {
  g_fail_at = -1;
  g_fail_after = false;
}
int64_t Live() { return g_live; }
uint64_t Allocations() { return g_count; }
}  // namespace toolkit_heap

void* fp_img_malloc(uint32_t size) {
  ++g_count;
  // After FailNth(2) two calls pass as the counter goes 2, 1, 0, and the third fails. The counter
  // then rests at -1, where only g_fail_after keeps later calls failing.
  if (g_fail_at == 0 || (g_fail_at < 0 && g_fail_after && g_delivered)) {
    g_delivered = true;
    g_fail_at = -1;
    return nullptr;
  }
  if (g_fail_at > 0) --g_fail_at;
  // A request for 0 bytes still gets a block, so null means failure alone.
  void* p = malloc(size ? size : 1);
  if (p == nullptr) return nullptr;
  memset(p, 0xA5, size);
  ++g_live;
  return p;
}

void fp_img_free(void* p) {
  if (p == nullptr) return;
  --g_live;
  free(p);
}
