// The chip's interrupt line seen from a waiting thread while the TA's thread
// talks to the chip and a test's thread moves the finger.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tests/fpsensor/spi_bus.h"

namespace {

using fpsensor::BaseField;
using fpsensor::ChipModel;
using fpsensor::IdealChip;
using namespace fpsensor_test;

TEST(ChipLine, ArmedDetectionRaisesTheLineWhenTheFingerArrivesOrLeaves) {
  tee_host::Reset("/tmp");
  ChipModel chip(IdealChip(0x4E36));
  chip.Attach();
  Command(0x28);
  EXPECT_TRUE(chip.DetectionArmed());
  EXPECT_FALSE(chip.InterruptLine());
  bool seen = false;
  std::thread waiter([&] { seen = chip.WaitInterruptLine(std::chrono::seconds(20)); });
  chip.PutFinger(BaseField(64, 80, 40.0f, 1));
  waiter.join();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(chip.DetectionArmed()) << "one event per arming";
  chip.ClearInterruptLine();
  EXPECT_FALSE(chip.WaitInterruptLine(std::chrono::milliseconds(1)));

  // Finger-up polarity (0x7C bit 29): the line rises when the finger lifts.
  Write(0x7C, 0x0FFF | 0x00900000 | 0x20000000, 4);
  Command(0x34);
  EXPECT_FALSE(chip.InterruptLine()) << "finger still down";
  std::thread lifter([&] { chip.Lift(); });
  EXPECT_TRUE(chip.WaitInterruptLine(std::chrono::seconds(20)));
  lifter.join();

  // A finger already down when a down-wait is armed raises the line at once.
  Write(0x7C, 0x0FFF | 0x00900000, 4);
  chip.PutFinger(BaseField(64, 80, 40.0f, 1));
  Command(0x28);
  EXPECT_TRUE(chip.InterruptLine());
  chip.Detach();
}

TEST(ChipLine, ControlCallsRaceTheBusSafely) {
  tee_host::Reset("/tmp");
  ChipModel chip(IdealChip(0x4E36));
  chip.Attach();
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    BaseField f(64, 80, 35.0f, 1);
    while (!stop.load()) {
      chip.PutFinger(f);
      chip.Drag(1, 1);
      chip.Lift();
      (void)chip.Frames().size();
    }
  });
  for (int i = 0; i < 50; ++i) {
    Write(0xA8, 0x00500040, 4);
    Command(0x24);
    Read(0x80, 2);
    Command(0x30);
    ReadImage(5120);
  }
  stop.store(true);
  mover.join();
  EXPECT_EQ(chip.Frames().size(), 50u);
  EXPECT_TRUE(chip.Unplaced().empty());
  chip.Detach();
}

}  // namespace
