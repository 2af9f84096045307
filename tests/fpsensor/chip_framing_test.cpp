// The chip model's framing, registers, identification, interrupts and time,
// driven byte by byte through the kit's SPI calls.
#include <gtest/gtest.h>

#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tests/fpsensor/spi_bus.h"

namespace {

using fpsensor::ChipModel;
using fpsensor::ChipOptions;
using namespace fpsensor_test;

class ChipFraming : public ::testing::Test {
 protected:
  void SetUp() override { tee_host::Reset("/tmp"); }
  void TearDown() override { tee_host::SetSpiDevice(nullptr); }
};

TEST_F(ChipFraming, WritesStoreTheirBytesAndClockTheOldValueBack) {
  ChipModel chip;
  chip.Attach();
  // 0xB0 <- 0x0110 goes out as B0 01 10.
  EXPECT_EQ(Send({0xB0, 0x01, 0x10}), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(chip.Register(0xB0), (std::vector<uint8_t>{0x01, 0x10}));
  EXPECT_EQ(chip.RegisterValue(0xB0), 0x0110u);
  // The next transfer to it (a read clocks zeros) answers the old value and
  // stores what it sent.
  EXPECT_EQ(Send({0xB0, 0x00, 0x00}), (std::vector<uint8_t>{0, 0x01, 0x10}));
  EXPECT_EQ(chip.RegisterValue(0xB0), 0u);
  // A register is as long as its last write: 0xD4 takes 10 bytes on some chips.
  WriteBytes(0xD4, {0xB6, 0x17, 0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB7, 0x00, 0x0F});
  EXPECT_EQ(chip.Register(0xD4).size(), 10u);
  // Two-byte addresses: high byte first.
  Write(0x4C0, 0x12345678, 4);
  EXPECT_EQ(chip.RegisterValue(0x4C0), 0x12345678u);
  // 0xF4 carries a dummy byte after its header.
  EXPECT_EQ(Send({0xF4, 0x00, 0xAB, 0xCD}), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(chip.RegisterValue(0xF4), 0xABCDu);
  auto writes = chip.Writes();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0].reg, 0xB0u);
  EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{0x01, 0x10}));
  EXPECT_EQ(writes[3].reg, 0x4C0u);
  EXPECT_TRUE(chip.Unplaced().empty());
}

TEST_F(ChipFraming, ReadOnlyRegistersAnswerWhateverIsSent) {
  ChipModel chip;
  chip.Attach();
  EXPECT_EQ(Read(0x00, 2), 0x4E36u);
  EXPECT_EQ(Read(0x00, 2), 0x4E36u);
  // Status has a dummy byte: 14 00 then the value.
  EXPECT_EQ(Send({0x14, 0x00, 0x00}), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_FALSE(chip.RegisterWritten(0x00));
  // Bytes sent to a read-only register do not change it, and are noted.
  EXPECT_EQ(Send({0x00, 0x11, 0x22}), (std::vector<uint8_t>{0, 0x4E, 0x36}));
  EXPECT_EQ(Read(0x00, 2), 0x4E36u);
  ASSERT_EQ(chip.Unplaced().size(), 1u);
  chip.HoldRegister(0x14, {0x1E});
  EXPECT_EQ(Read(0x14, 1), 0x1Eu);
  chip.ReleaseRegister(0x14);
  EXPECT_EQ(Read(0x14, 1), 0u);
}

struct IdCase {
  uint16_t hw_id;
  int revision, sensor_id;
  uint32_t reg04;    // as the chip answers it
  int reg4c2c;       // -1: not asked
  const char* note;
};

class ChipIds : public ChipFraming, public ::testing::WithParamInterface<IdCase> {};

TEST_P(ChipIds, IdentityRegistersFollowTheChipsLayout) {
  const IdCase& c = GetParam();
  ChipOptions o;
  o.hw_id = c.hw_id;
  o.revision = c.revision;
  o.sensor_id = c.sensor_id;
  ChipModel chip(o);
  chip.Attach();
  EXPECT_EQ(Read(0x00, 2), c.hw_id) << c.note;
  EXPECT_EQ(Read(0x04, 3), c.reg04) << c.note;
  if (c.reg4c2c >= 0) {
    // 4C 2C, then one byte clocked.
    std::vector<uint8_t> back = Send({0x4C, 0x2C, 0x00});
    EXPECT_EQ(back[2], c.reg4c2c) << c.note;
    EXPECT_EQ(back[2] & 0x3F, c.sensor_id) << c.note;
  }
  EXPECT_TRUE(chip.Unplaced().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ChipIds,
    ::testing::Values(
        // Revision in bits 8-15, sensor id in bits 16-23.
        IdCase{0x4C21, 0x20, 9, 0x092000, -1, "4C21"},
        IdCase{0xCC20, 0x30, 3, 0x033000, -1, "CC20"},
        IdCase{0x4C61, 0x00, 5, 0x050000, -1, "160x160"},
        // Bit 20 flags the sensor id in bits 8-13; low byte the revision.
        IdCase{0x4D31, 7, 10, 0x100A07, -1, "4D31"},
        IdCase{0x4D31, 7, -2, 0x000007, -1, "4D31 without sensor id"},
        // Low byte the revision, sensor id in 0x4C2C (six bits).
        IdCase{0x4D12, 0x20, 12, 0x000020, 0xC0 | 12, "4D12"},
        IdCase{0x4E36, 1, 5, 0x000001, 0xC0 | 5, "4E36"},
        IdCase{0x4E58, 1, 33, 0x000001, 0xC0 | 33, "4E58"},
        IdCase{0x4E14, 1, 7, 0x000001, 0xC0 | 7, "4E14"},
        // A part no table names still reports its id.
        IdCase{0x1234, 0, 0, 0x000000, -1, "unknown"}));

TEST_F(ChipFraming, ProfilesHaveTheDeliveredGeometry) {
  struct G { uint16_t id; int type, rows, cols, col0, active; };
  const G cases[] = {{0x4C21, 6, 112, 88, 0, 88}, {0x4D31, 8, 150, 64, 0, 64},
                     {0x4D12, 9, 64, 56, 0, 56},   {0x4E36, 10, 80, 64, 0, 64},
                     {0x4E58, 10, 80, 64, 0, 64},  {0x4E14, 11, 160, 40, 1, 36},
                     {0x4C61, 2, 160, 160, 0, 160}, {0xCC60, 3, 160, 160, 0, 160},
                     {0x1234, 0, 0, 0, 0, 0}};
  for (const G& g : cases) {
    fpsensor::ChipProfile p = fpsensor::ProfileFor(g.id);
    EXPECT_EQ(p.chip_type, g.type) << std::hex << g.id;
    EXPECT_EQ(p.rows, g.rows) << std::hex << g.id;
    EXPECT_EQ(p.cols, g.cols) << std::hex << g.id;
    EXPECT_EQ(p.active_col0, g.col0) << std::hex << g.id;
    EXPECT_EQ(p.active_cols, g.active) << std::hex << g.id;
  }
}

TEST_F(ChipFraming, InterruptsAfterPowerOnCommandsAndDeepSleep) {
  ChipModel chip;
  chip.Attach();
  // The reset check: 0xFF once after power-on, then cleared by the read.
  EXPECT_EQ(Read(0x1C, 1), 0xFFu);
  EXPECT_EQ(Read(0x1C, 1), 0u);
  EXPECT_EQ(Read(0x18, 1), 0u);
  for (uint8_t cmd : {0x24, 0x28, 0x30, 0x34}) {
    Command(cmd);
    uint64_t kept = Read(0x18, 1);
    EXPECT_NE(kept, 0u) << std::hex << int(cmd);
    EXPECT_EQ(Read(0x18, 1), kept) << "0x18 keeps its value";
    EXPECT_EQ(Read(0x1C, 1), kept);
    EXPECT_EQ(Read(0x1C, 1), 0u) << "0x1C clears on read";
  }
  // After a capture and an image read bit 2 (the read fault) stays clear.
  Command(0x30);
  ReadImage(5120);
  EXPECT_EQ(Read(0x1C, 1) & 0x04, 0u);
  Command(0x38);
  EXPECT_EQ(Read(0x1C, 1), 0xFFu);
  EXPECT_EQ(Read(0x1C, 1), 0u);
  chip.RaiseInterrupt(0x04);
  EXPECT_EQ(Read(0x1C, 1), 0x04u);
  EXPECT_EQ(Read(0x14, 1), 0u) << "idle status";
  EXPECT_EQ(chip.Commands(), (std::vector<uint8_t>{0x24, 0x28, 0x30, 0x34, 0x30, 0x2C, 0x38}));
  // A power cycle brings the reset value back and forgets the registers.
  Write(0xA8, 0x00500040, 4);
  chip.PowerOn();
  EXPECT_FALSE(chip.RegisterWritten(0xA8));
  EXPECT_EQ(Read(0x1C, 1), 0xFFu);
}

TEST_F(ChipFraming, TransfersItCannotPlaceAreRecordedAndAnsweredWithZeros) {
  ChipModel chip;
  chip.Attach();
  struct U { std::vector<uint8_t> bytes; const char* why; };
  const U cases[] = {
      {{0x20, 0x55, 0x66}, "no register 0x20"},
      {{0x30, 0x01}, "command with data"},
      {{0xB0}, "register without data"},
      {{0x4C, 0x2D, 0x00}, "no register 0x4C2D"},
      {std::vector<uint8_t>(19, 0xA4), "more than 16 data bytes"},
      {{0x21}, "unknown one-byte command"},
  };
  for (const U& u : cases) {
    std::vector<uint8_t> back = Send(u.bytes);
    EXPECT_EQ(back, std::vector<uint8_t>(u.bytes.size(), 0)) << u.why;
  }
  auto unplaced = chip.Unplaced();
  ASSERT_EQ(unplaced.size(), std::size(cases));
  EXPECT_EQ(unplaced[0].head, (std::vector<uint8_t>{0x20, 0x55, 0x66}));
  EXPECT_EQ(unplaced[0].length, 3u);
  EXPECT_FALSE(chip.RegisterWritten(0xA4));
  EXPECT_TRUE(chip.Commands().empty());
  // An empty transfer (the kit passes a null buffer for it) is noted too.
  EXPECT_EQ(tee_spi_transfer(0, nullptr, 0), 0);
  EXPECT_EQ(chip.Unplaced().back().reason, "empty transfer");
  EXPECT_EQ(chip.Unplaced().size(), std::size(cases) + 1);
  // Register 0x04 and the two-byte addresses 0x4C0/0x4C4 share a first byte.
  EXPECT_EQ(Read(0x04, 3), 0x000001u);
  EXPECT_EQ(chip.Unplaced().size(), std::size(cases) + 1);
}

TEST_F(ChipFraming, FailedTransfersReturnTheCodeAndClockZeros) {
  ChipModel chip;
  chip.Attach();
  chip.FailTransfersAfter(1, 2, -7);
  int32_t r = 0;
  Send({0x00, 0x00, 0x00}, &r);
  EXPECT_EQ(r, 0);
  std::vector<uint8_t> back = Send({0x00, 0x00, 0x00}, &r);
  EXPECT_EQ(r, -7);
  EXPECT_EQ(back, (std::vector<uint8_t>{0, 0, 0}));
  Send({0xB0, 0x01, 0x02}, &r);
  EXPECT_EQ(r, -7);
  EXPECT_FALSE(chip.RegisterWritten(0xB0)) << "a failed transfer reaches no register";
  Send({0x00, 0x00, 0x00}, &r);
  EXPECT_EQ(r, 0);
}

TEST_F(ChipFraming, TransfersAndScansAdvanceTheKitsClock) {
  ChipOptions o;
  o.scan_us = 3000;
  ChipModel chip(o);
  chip.Attach();
  uint32_t config[TEE_SPI_CONFIG_WORDS] = {10, 10, 8, 8, 1, 0, 0, 0, 0, 0, 1,
                                           1,  0,  0, 0, 1, 1, 0, 0, 0, 0, 0};
  tee_spi_config(0, config);
  EXPECT_EQ(chip.SpiKhz(), 8000u);
  uint64_t t0 = tee_host::NowMs();
  // 8000 bytes at 8 MHz: 8 ms.
  ReadImage(7998);
  EXPECT_EQ(tee_host::NowMs() - t0, 8u);
  // 500 kHz (divider 120): 1000 bytes take 16 ms.
  config[2] = config[3] = 120;
  tee_spi_config(0, config);
  EXPECT_EQ(chip.SpiKhz(), 500u);
  t0 = tee_host::NowMs();
  ReadImage(998);
  EXPECT_EQ(tee_host::NowMs() - t0, 16u);
  // A capture scans once per accumulation: 0xA4 low nibble 3 is 4 scans.
  config[2] = config[3] = 8;
  tee_spi_config(0, config);
  Write(0xA4, 0x00FF13, 3);
  t0 = tee_host::NowMs();
  Command(0x30);
  EXPECT_EQ(tee_host::NowMs() - t0, 12u);
  // Short register transfers add up rather than vanish.
  t0 = tee_host::NowMs();
  for (int i = 0; i < 1000; ++i) Read(0x1C, 1);  // 2 bytes at 8 MHz: 2 us each
  EXPECT_EQ(tee_host::NowMs() - t0, 2u);
}

TEST_F(ChipFraming, DetachingOrDestroyingAnotherModelLeavesTheAttachedOneOnTheBus) {
  ChipModel a;
  a.Attach();
  {
    fpsensor::ChipOptions o;
    o.hw_id = 0x4C21;
    ChipModel b(o);
    b.Attach();
    a.Detach();  // not on the bus: nothing happens
    EXPECT_EQ(Read(0x00, 2), 0x4C21u);
  }
  int32_t r = 0;
  Send({0x00, 0x00, 0x00}, &r);
  EXPECT_EQ(r, -1) << "no device once the attached model is gone";
  a.Attach();
  {
    ChipModel c;
    (void)c;
  }
  EXPECT_EQ(Read(0x00, 2), 0x4E36u);
}

TEST_F(ChipFraming, FrameHistoryKeepsTheLatestCaptures) {
  fpsensor::ChipOptions o = fpsensor::IdealChip(0x4E36);
  o.frame_history = 3;
  ChipModel chip(o);
  chip.Attach();
  EXPECT_TRUE(chip.LastFrame().bytes.empty());
  for (int i = 1; i <= 5; ++i) {
    Write(0xA8, 0x00500000u | (8 * i), 4);  // 80 rows, 8 * i columns
    Command(0x30);
  }
  EXPECT_EQ(chip.FrameCount(), 5u);
  auto frames = chip.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].width, 24);
  EXPECT_EQ(frames[2].width, 40);
  EXPECT_EQ(chip.LastFrame().bytes, frames[2].bytes);
}

}  // namespace
