// Memory, clock, random numbers, boot seed and the SPI system calls.
#include <cstring>
#include <string>
#include <vector>

#include "platform/fpsensor/spi_recorder.h"
#include "platform/tee/tee_api.h"
#include "tests/tee/kit_failing_new.h"
#include "tests/tee/tee_test_support.h"

namespace {

using tee_test::KitTest;

// The tests call the TEE API as a TA would and steer the kit behind it through tee_host:
// allocation failures, the clock, the random source, the boot seed and the SPI device. Results are
// then compared with what the host side counted or recorded. The fixture adds nothing to KitTest,
// and the clock and random tests rely on it for a fresh kit, since they expect time zero and a
// first call count of one. The memory tests instead compare live counts with a reading taken at
// their start.
class KitCore : public KitTest {};

TEST_F(KitCore, MallocZeroFillsAndCountsAndFailsOnRequest) {
  uint32_t live = tee_host::LiveAllocations();
  uint8_t* p = static_cast<uint8_t*>(TEE_Malloc(64, TEE_MALLOC_FILL_ZERO));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(tee_host::LiveAllocations(), live + 1);
  TEE_Free(p);
  TEE_Free(nullptr);
  EXPECT_EQ(tee_host::LiveAllocations(), live);

  // One more allocation succeeds, the next two fail, and the fourth succeeds again.
  tee_host::FailAllocationsAfter(1, 2);
  void* a = TEE_Malloc(8, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(TEE_Malloc(8, 0), nullptr);
  EXPECT_EQ(TEE_Malloc(8, 0), nullptr);
  void* b = TEE_Malloc(8, 0);
  EXPECT_NE(b, nullptr);
  TEE_Free(a);
  TEE_Free(b);
}

TEST_F(KitCore, FreeHookSeesEachReleasedBlockBeforeItGoes) {
  std::vector<std::string> seen;
  // The block holds no terminator, so the copy takes its length from the size passed in. The hook
  // holds a reference to the local vector.
  tee_host::SetFreeHook([&](const void* block, uint32_t size) {
    seen.emplace_back(static_cast<const char*>(block), size);
  });
  char* p = static_cast<char*>(TEE_Malloc(5, 0));
  ASSERT_NE(p, nullptr);
  memcpy(p, "12345", 5);
  TEE_Free(p);
  TEE_Free(nullptr);
  // A single entry also shows that freeing null did not call the hook.
  EXPECT_EQ(seen, std::vector<std::string>{"12345"});
  // A reset removes the hook.
  tee_host::Reset(StoragePath());
  TEE_Free(TEE_Malloc(3, 0));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(KitCore, MallocRefusesSizesThatLeaveNoRoomForItsHeader) {
  // Each block carries a 16-byte header; larger sizes would wrap to a small
  // block that the zero fill then overruns.
  uint32_t live = tee_host::LiveAllocations();
  uint64_t count = tee_host::AllocationCount();
  // With the 16-byte header added in 32 bits, 0xFFFFFFF0 wraps to 0 and 0xFFFFFFFF to 15;
  // 0xFFFFFFF0 is the smallest size that wraps.
  for (uint32_t size : {0xFFFFFFF0u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    for (uint32_t hint : {TEE_MALLOC_FILL_ZERO, TEE_MALLOC_NO_FILL}) {
      EXPECT_EQ(TEE_Malloc(size, hint), nullptr) << size << " " << hint;
    }
  }
  EXPECT_EQ(tee_host::LiveAllocations(), live);
  EXPECT_EQ(tee_host::AllocationCount(), count);
}

TEST_F(KitCore, ClockIsDrivenByTheHostAndByWaits) {
  TEE_Time t;
  TEE_GetSystemTime(&t);
  EXPECT_EQ(t.seconds, 0u);
  EXPECT_EQ(t.millis, 0u);
  tee_host::SetSystemTime(12, 345);
  // 12.345 s plus 1.700 s is 14.045 s, so the milliseconds must carry into the seconds.
  EXPECT_EQ(TEE_Wait(1700), TEE_SUCCESS);
  TEE_GetSystemTime(&t);
  EXPECT_EQ(t.seconds, 14u);
  EXPECT_EQ(t.millis, 45u);
  tee_host::AdvanceMs(5);
  EXPECT_EQ(tee_host::NowMs(), 14050u);
}

TEST_F(KitCore, RandomSourceCanBeScriptedAndCounted) {
  tee_host::SetRandomSource([](void* b, uint32_t n) { memset(b, 0x5a, n); });
  uint8_t buf[4] = {};
  TEE_GenerateRandom(buf, sizeof buf);
  EXPECT_EQ(buf[0], 0x5a);
  EXPECT_EQ(buf[3], 0x5a);
  EXPECT_EQ(tee_host::RandomCalls(), 1u);
  // Null ends the scripting, yet the call count carries on: one scripted call and two more make
  // three.
  tee_host::SetRandomSource(nullptr);
  uint8_t a[16] = {}, b[16] = {};
  TEE_GenerateRandom(a, sizeof a);
  TEE_GenerateRandom(b, sizeof b);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(tee_host::RandomCalls(), 3u);
}

TEST_F(KitCore, BootSeedIsFixedPerBoot) {
  uint8_t s1[32], s2[32];
  ASSERT_EQ(TEE_GetBootSeed(s1, 32), TEE_SUCCESS);
  ASSERT_EQ(TEE_GetBootSeed(s2, 32), TEE_SUCCESS);
  EXPECT_EQ(memcmp(s1, s2, 32), 0);
  // s1 still holds the previous boot's seed, so the comparison spans the reboot.
  tee_host::Reboot();
  ASSERT_EQ(TEE_GetBootSeed(s2, 32), TEE_SUCCESS);
  EXPECT_NE(memcmp(s1, s2, 32), 0);

  uint8_t fixed[32];
  for (int i = 0; i < 32; ++i) fixed[i] = static_cast<uint8_t>(i);
  tee_host::Reboot(fixed);
  ASSERT_EQ(TEE_GetBootSeed(s1, 32), TEE_SUCCESS);
  EXPECT_EQ(memcmp(s1, fixed, 32), 0);
  EXPECT_EQ(TEE_GetBootSeed(s1, 16), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(TEE_GetBootSeed(nullptr, 32), TEE_ERROR_BAD_PARAMETERS);
  // The same arguments succeeded above, so the error can only come from this injected failure.
  tee_host::FailBootSeed(TEE_ERROR_SECURITY);
  EXPECT_EQ(TEE_GetBootSeed(s1, 32), TEE_ERROR_SECURITY);
}

TEST_F(KitCore, SpiCallsReachTheDeviceOnBusZeroOnly) {
  uint8_t buf[3] = {0x12, 0x00, 0x00};
  EXPECT_EQ(tee_spi_transfer(0, buf, 3), -1);  // no device attached

  fpsensor::SpiRecorder dev;
  dev.replies.push_back({0xAA, 0xBB, 0xCC});
  tee_host::SetSpiDevice(&dev);
  uint32_t config[TEE_SPI_CONFIG_WORDS];
  // Distinct values show that position is kept: word 21 must arrive as 121.
  for (uint32_t i = 0; i < TEE_SPI_CONFIG_WORDS; ++i) config[i] = 100 + i;
  EXPECT_EQ(tee_syscall(TEE_SYSCALL_SPI_CONFIG, 0, reinterpret_cast<uintptr_t>(config), 0), 0);
  ASSERT_EQ(dev.configs.size(), 1u);
  EXPECT_EQ(dev.configs[0].size(), TEE_SPI_CONFIG_WORDS);
  EXPECT_EQ(dev.configs[0][21], 121u);

  EXPECT_EQ(tee_syscall(TEE_SYSCALL_SPI_TRANSFER, 0, reinterpret_cast<uintptr_t>(buf), 3), 0);
  ASSERT_EQ(dev.sent.size(), 1u);
  EXPECT_EQ(dev.sent[0], (std::vector<uint8_t>{0x12, 0x00, 0x00}));
  // Full duplex in place: each byte is replaced by the byte clocked in.
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf[2], 0xCC);

  // The device is still attached here, so the bus number alone makes these two calls fail.
  EXPECT_EQ(tee_spi_transfer(1, buf, 3), -1);
  EXPECT_EQ(tee_spi_config(1, config), -1);
  EXPECT_EQ(tee_syscall(77, 0, 0, 0), -1);
  // A nonzero device result reaches the caller unchanged.
  dev.result = 5;
  EXPECT_EQ(tee_spi_transfer(0, buf, 3), 5);

  // A device model that runs out of memory fails the call; nothing is thrown
  // into the TA.
  dev.result = 0;
  // The failure is armed anew for each call, and the results are checked only after it is switched
  // off, because the assertions may allocate too.
  tee_test::FailNthNew(0);
  int32_t config_result = tee_spi_config(0, config);
  tee_test::FailNthNew(0);
  int32_t transfer_result = tee_spi_transfer(0, buf, 3);
  tee_test::StopFailingNew();
  EXPECT_EQ(config_result, -1);
  EXPECT_EQ(transfer_result, -1);
  // The recorder is a local, so it is detached before it goes out of scope.
  tee_host::SetSpiDevice(nullptr);
}

}  // namespace
