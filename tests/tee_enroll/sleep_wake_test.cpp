// The sensor's sleep and wake through a client session on the chip model:
// after DEEP_SLEEP and WAKEUP the chip is awake, and the service must still
// be able to end and start again (the start-up probe needs the chip in deep
// sleep: its interrupt register reads 0xFF only after power-on or a deep
// sleep) and capture a finger.
#include <gtest/gtest.h>

#include "tee/fingerprint/fp_ta_cmd.h"
#include "tests/tee_enroll/enroll_client.h"

namespace fp_enroll_test {
namespace {

constexpr uint8_t kDeepSleep = 0x38;

class SleepWake : public EnrolClient {
 protected:
  uint8_t LastCommand() const {
    const std::vector<uint8_t> c = chip_->Commands();
    return c.empty() ? 0 : c.back();
  }
};

TEST_F(SleepWake, AfterAWakeTheServiceEndsAndStartsAgainAndCaptures) {
  const fuse_finger::Master m = fuse_finger::MakeMaster(4701);
  for (uint16_t hw_id : {0x4E36, 0x4C21, 0x4D12, 0x4E58, 0x4E14}) {
    SCOPED_TRACE(hw_id);
    Start(hw_id);
    ASSERT_EQ(Send({TCI_FP_CMD_DEEP_SLEEP}).result, 0);
    EXPECT_EQ(LastCommand(), kDeepSleep);
    // The wake reads and clears the interrupt register and writes the
    // capture setup: the chip is awake.
    const size_t writes = chip_->Writes().size();
    ASSERT_EQ(Send({TCI_FP_CMD_WAKEUP}).result, 0);
    EXPECT_GT(chip_->Writes().size(), writes);
    // DEINIT leaves the chip in deep sleep, awake or not.
    ASSERT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
    EXPECT_EQ(LastCommand(), kDeepSleep);
    ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
    ASSERT_EQ(SetGroup(1), 0);
    Touch(m, 1);
    Capture();  // the calibration settles on the first touch
    Touch(m, 2);
    EXPECT_EQ(Capture().result, 0);
    // A wake followed by INIT without DEINIT: INIT ends the earlier service
    // first.
    ASSERT_EQ(Send({TCI_FP_CMD_WAKEUP}).result, 0);
    ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
    Touch(m, 3);
    EXPECT_EQ(Capture().result, 0);
    ASSERT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
  }
}

}  // namespace
}  // namespace fp_enroll_test
