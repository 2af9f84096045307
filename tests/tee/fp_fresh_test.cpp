// State a freshly loaded TA starts from, in a process of its own: the heap
// before and after initialisation, the first random draw, the silent log and
// the idle authentication state.
#include <cstring>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Logged;

TEST(FreshTa, LoadsIdleSilentAndWithoutHeap) {
  tee_host::ClearTrace();
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);
  EXPECT_EQ(fp_ta_config->log_level, 0);
  EXPECT_EQ(fp_update_index, -1);
  EXPECT_EQ(fp_last_matched_fid, 0xFFFFFFFFu);
  EXPECT_EQ(fp_get_candidate_list()->candidates_dirty, 1u);
  EXPECT_EQ(fp_get_candidate_list()->remap[4], -1);
  EXPECT_EQ(fp_get_sensor_info(), nullptr);

  // Before the heap is initialised nothing is allocated, and the log is
  // still silent.
  EXPECT_EQ(fwk_malloc(16), nullptr);
  EXPECT_EQ(fp_tee_malloc(16), nullptr);
  EXPECT_TRUE(tee_host::TraceLines().empty());
  fp_ta_config->log_level = 3;
  EXPECT_EQ(fwk_malloc(16), nullptr);
  EXPECT_TRUE(Logged("fp_mem HEAP_DBG fwk_malloc need init first!"));
  fp_tee_free(nullptr);

  // A non-zero size reserves a pool of at least 5 MiB, once.
  uint64_t bytes = tee_host::LiveBytes();
  uint64_t count = tee_host::AllocationCount();
  tee_host::FailAllocationsAfter(0);
  EXPECT_EQ(fwk_malloc_init(0x100), -1);
  EXPECT_TRUE(Logged("fp_mem HEAP_DBG fwk_malloc_init failed!"));
  EXPECT_EQ(fwk_malloc_init(0x100), 0);
  EXPECT_EQ(tee_host::LiveBytes() - bytes, 0x500000u);
  EXPECT_EQ(fwk_malloc_init(0x800000), 0);
  EXPECT_EQ(tee_host::LiveBytes() - bytes, 0x500000u);
  EXPECT_EQ(tee_host::AllocationCount() - count, 1u);
  EXPECT_EQ(fwk_malloc_init(0), 0);

  uint8_t* p = static_cast<uint8_t*>(fp_tee_calloc(3, 5));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(tee_host::LiveBytes() - bytes, 0x500000u + 15);
  fp_tee_free(p);

  // A product that does not fit 32 bits is refused before anything is
  // allocated (it would otherwise wrap to a small block).
  count = tee_host::AllocationCount();
  EXPECT_EQ(fp_tee_calloc(0x10000, 0x10001), nullptr);
  EXPECT_EQ(fp_tee_calloc(0xFFFFFFFFu, 2), nullptr);
  EXPECT_EQ(tee_host::AllocationCount(), count);
  void* z = fp_tee_calloc(0, 0xFFFFFFFFu);
  EXPECT_NE(z, nullptr);
  fp_tee_free(z);
  // Sizes the heap cannot hold together with its bookkeeping fail cleanly.
  EXPECT_EQ(fp_tee_malloc(0xFFFFFFF8u), nullptr);
  EXPECT_EQ(fp_tee_calloc(1, 0xFFFFFFF8u), nullptr);
  EXPECT_EQ(tee_host::AllocationCount(), count + 1);

  tee_host::FailAllocationsAfter(0);
  tee_host::ClearTrace();
  EXPECT_EQ(fp_img_malloc(32), nullptr);
  EXPECT_TRUE(Logged("fp_mem HEAP_DBG fwk_malloc failed, size:32!"));
  EXPECT_TRUE(Logged("fp_mem fp_tee_malloc returned null"));
  void* q = fp_img_malloc(32);
  EXPECT_NE(q, nullptr);
  fp_img_free(q);
}

TEST(FreshTa, FirstRandomDrawIsDiscarded) {
  uint32_t calls = tee_host::RandomCalls();
  uint8_t buf[8];
  EXPECT_EQ(fp_secure_random(buf, sizeof buf), 0);
  EXPECT_EQ(tee_host::RandomCalls() - calls, 2u);
  EXPECT_EQ(fp_secure_random(buf, sizeof buf), 0);
  EXPECT_EQ(tee_host::RandomCalls() - calls, 3u);
}

}  // namespace
