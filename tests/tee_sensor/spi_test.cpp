// The SPI layer over the kit's system calls, and the register framing on top
// of it, against a recorder that answers scripted bytes.
#include <gtest/gtest.h>

#include "platform/fpsensor/spi_recorder.h"
#include "tee/fingerprint/sensor/fp_tee_spi.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tests/tee_sensor/sensor_test_support.h"

namespace {

using sensor_test::Bytes;
using sensor_test::Logged;

// Checks what the SPI functions and the register access put on the bus, byte for byte, and what
// they return to the caller. Tests queue answers in the recorder's replies, set its result to make
// a transfer fail, and read sent and configs afterwards. The speed lives in the global
// fp_spi_config, which the transfers take up when they run, so a speed has to be set before the
// call it is meant for. DriverTest puts that global back before each test.
class SpiTest : public sensor_test::DriverTest {
 protected:
  // No TearDown is needed here: DriverTest::TearDown detaches the device while dev_ still exists,
  // so the bus is not left pointing at a destroyed recorder.
  void SetUp() override {
    DriverTest::SetUp();
    tee_host::SetSpiDevice(&dev_);
  }
  fpsensor::SpiRecorder dev_;
};

TEST_F(SpiTest, BootConfigurationIsTheTwentyTwoDefaultWords) {
  // Words 2 and 3 are the divider; their 8 is what the speed table gives for 8000 kHz.
  const uint32_t expected[22] = {10, 10, 8, 8, 1, 0, 0, 0, 0, 0, 1,
                                 1,  0,  0, 0, 1, 1, 0, 0, 0, 0, 0};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(sensor_test::kBootSpiConfig.word[i], expected[i]) << i;
}

TEST_F(SpiTest, SpeedTableSetsBothDividerWordsOnly) {
  struct Case {
    int32_t khz;
    uint32_t divider;
  };
  // Down to 6000 kHz the speed times the divider is 60000, for example 500 * 120. For 8000 that
  // quotient is 7.5, and the table holds 8.
  const Case cases[] = {{500, 120}, {1000, 60}, {2000, 30}, {3000, 20},
                        {4000, 15}, {6000, 10}, {8000, 8}};
  for (const Case& c : cases) {
    // Starting each row from the boot words keeps a change made by an earlier speed out of this
    // comparison.
    fp_spi_config = sensor_test::kBootSpiConfig;
    ASSERT_EQ(fpsensor_spi_freq_setting(c.khz), 0) << c.khz;
    for (int i = 0; i < 22; ++i) {
      uint32_t want = (i == 2 || i == 3) ? c.divider : sensor_test::kBootSpiConfig.word[i];
      EXPECT_EQ(fp_spi_config.word[i], want) << c.khz << " word " << i;
    }
  }
  // A speed outside the table keeps the divider set last.
  ASSERT_EQ(fpsensor_spi_freq_setting(500), 0);
  // 5000 lies between two table rows and is not rounded to either. The 120 left by 500 differs
  // from the boot value 8, so the checks below tell a kept divider from a reset one.
  EXPECT_EQ(fpsensor_spi_freq_setting(5000), -1);
  EXPECT_TRUE(Logged("fp_tee_spi fpsensor_spi_freq_setting, unsupported speed: 5000, keep last config!"));
  EXPECT_EQ(fp_spi_config.word[2], 120u);
  EXPECT_EQ(fp_spi_config.word[3], 120u);
}

TEST_F(SpiTest, FifoPadsWithZerosAndAppliesTheConfigurationFirst) {
  fpsensor_spi_freq_setting(2000);
  dev_.replies.push_back({0x11, 0x22, 0x33});
  // Only the first byte counts as data (length 1 of 3). The 0xEE bytes would show up in sent if
  // the driver copied past it instead of padding.
  const uint8_t tx[3] = {0x9C, 0xEE, 0xEE};
  uint8_t rx[3] = {0, 0, 0};
  ASSERT_EQ(fpsensor_spi_writeread_fifo(tx, rx, 1, 3), 0);
  ASSERT_EQ(dev_.sent.size(), 1u);
  EXPECT_EQ(dev_.sent[0], (Bytes{0x9C, 0x00, 0x00}));
  EXPECT_EQ(Bytes(rx, rx + 3), (Bytes{0x11, 0x22, 0x33}));
  ASSERT_EQ(dev_.configs.size(), 1u);
  EXPECT_EQ(dev_.configs[0][2], 30u);
  EXPECT_EQ(dev_.configs[0][3], 30u);
  // A change of speed reaches the very next transfer.
  fpsensor_spi_freq_setting(8000);
  ASSERT_EQ(fpsensor_spi_writeread_fifo(tx, rx, 1, 3), 0);
  ASSERT_EQ(dev_.configs.size(), 2u);
  EXPECT_EQ(dev_.configs[1][2], 8u);
}

TEST_F(SpiTest, FailedTransferIsMinusOneAndStillHandsBackTheBytes) {
  dev_.result = 5;
  dev_.replies.push_back({0xAB, 0xCD});
  const uint8_t tx[2] = {0x04, 0x00};
  uint8_t rx[2] = {0, 0};
  // The code 5 reaches only the log; the caller sees -1. Since rx is filled all the same, its
  // contents do not tell success from failure.
  EXPECT_EQ(fpsensor_spi_writeread_fifo(tx, rx, 1, 2), -1);
  EXPECT_TRUE(Logged("fp_tee_spi fpsensor_spi_writeread_fifo, result: 5"));
  EXPECT_EQ(Bytes(rx, rx + 2), (Bytes{0xAB, 0xCD}));

  tee_host::ClearTrace();
  std::vector<uint8_t> buf(8, 0);
  EXPECT_EQ(fpsensor_spi_writeread_dma(buf.data(), buf.data(), 8), -1);
  EXPECT_TRUE(Logged("fp_tee_spi fpsensor_spi_writeread_dma, result: 5"));
}

TEST_F(SpiTest, DmaSendsTwoBytesAndRefusesMoreThanTheBounceBuffer) {
  // One byte over the 51200 limit, with nonzero fillers: a 0x77 in sent would mean more than two
  // bytes were copied, and a remaining 0xEE in rx marks a byte that was not written.
  std::vector<uint8_t> tx(51201, 0x77);
  tx[0] = 0x2C;
  tx[1] = 0x5A;
  std::vector<uint8_t> rx(51201, 0xEE);

  ASSERT_EQ(fpsensor_spi_writeread_dma(tx.data(), rx.data(), 51200), 0);
  EXPECT_FALSE(Logged("too long"));
  ASSERT_EQ(dev_.sent.size(), 1u);
  ASSERT_EQ(dev_.sent[0].size(), 51200u);
  EXPECT_EQ(dev_.sent[0][0], 0x2C);
  EXPECT_EQ(dev_.sent[0][1], 0x5A);
  for (size_t i = 2; i < 51200; ++i) ASSERT_EQ(dev_.sent[0][i], 0) << i;
  EXPECT_EQ(rx[51199], 0);     // the recorder answers zeros
  EXPECT_EQ(rx[51200], 0xEE);  // nothing past len

  // One byte more: logged and refused, nothing transferred, rx untouched.
  std::fill(rx.begin(), rx.end(), 0xEE);
  EXPECT_EQ(fpsensor_spi_writeread_dma(tx.data(), rx.data(), 51201), -1);
  EXPECT_TRUE(Logged("fp_tee_spi spi dma data len too long 51201"));
  // Still the one transfer from the accepted call above, as sent was not cleared.
  EXPECT_EQ(dev_.sent.size(), 1u);
  for (uint8_t b : rx) ASSERT_EQ(b, 0xEE);
}

TEST_F(SpiTest, RegisterFraming) {
  struct Case {
    const char* name;
    uint32_t reg;
    uint8_t write;
    Bytes host;  // value in host order (least significant first)
    Bytes sent;
  };
  // An address above 0xFF goes out as two bytes, high byte first, and the value follows reversed:
  // 0x4C4 with host bytes 06 00 01 19 becomes 04 C4 19 01 00 06. Registers 0x14 and 0xF4 get a
  // zero byte between address and value.
  const Case cases[] = {
      {"write 0xB0 = 0x0110", 0xB0, 1, {0x10, 0x01}, {0xB0, 0x01, 0x10}},
      {"read 2 bytes of 0x14", 0x14, 0, {0, 0}, {0x14, 0x00, 0x00, 0x00}},
      {"read 0x4C2C", 0x4C2C, 0, {0}, {0x4C, 0x2C, 0x00}},
      {"write 0x4C4", 0x4C4, 1, {0x06, 0x00, 0x01, 0x19}, {0x04, 0xC4, 0x19, 0x01, 0x00, 0x06}},
      {"write 0xF4 with its dummy byte", 0xF4, 1, {0x34, 0x12}, {0xF4, 0x00, 0x12, 0x34}},
      {"command 0x30", 0x30, 0, {}, {0x30}},
  };
  for (const Case& c : cases) {
    dev_.sent.clear();
    // A read overwrites its buffer with the reply, so the access works on a copy of the const row.
    Bytes data = c.host;
    // A null pointer is accepted here because the length is 0; with a nonzero length it is
    // refused, as the bad-access test shows.
    fpsensor_reg_access_t access = {c.reg, c.write, static_cast<uint16_t>(data.size()),
                                    data.empty() ? nullptr : data.data()};
    ASSERT_EQ(fpsensor_reg_access(&g_fpsensor_data, &access), 0) << c.name;
    ASSERT_EQ(dev_.sent.size(), 1u) << c.name;
    EXPECT_EQ(dev_.sent[0], c.sent) << c.name;
  }
}

TEST_F(SpiTest, ReadStoresTheReplyLeastSignificantFirst) {
  // 0x14 answers after its dummy byte: header 2 bytes, then the value MSB first.
  dev_.replies.push_back({0xFF, 0xFF, 0x12, 0x34});
  uint8_t data[2] = {0, 0};
  fpsensor_reg_access_t access = {0x14, 0, 2, data};
  ASSERT_EQ(fpsensor_reg_access(&g_fpsensor_data, &access), 0);
  EXPECT_EQ(data[0], 0x34);
  EXPECT_EQ(data[1], 0x12);

  // A failed transfer still stores what came back, and is -1.
  dev_.result = 1;
  // 0x04 has no dummy byte, so only the first reply byte is skipped and AA BB CC is stored
  // reversed, CC first.
  dev_.replies.push_back({0x00, 0xAA, 0xBB, 0xCC});
  uint8_t rev[3] = {0, 0, 0};
  fpsensor_reg_access_t read04 = {0x04, 0, 3, rev};
  EXPECT_EQ(fpsensor_reg_access(&g_fpsensor_data, &read04), -1);
  EXPECT_TRUE(Logged("[tovel_kernel]spi_sync failed."));
  EXPECT_EQ(rev[0], 0xCC);
  EXPECT_EQ(rev[2], 0xAA);
}

TEST_F(SpiTest, OversizeAndBadAccessesSendNothing) {
  uint8_t data[17] = {};
  fpsensor_reg_access_t big = {0x3C, 0, 17, data};
  EXPECT_EQ(fpsensor_reg_access(&g_fpsensor_data, &big), -12);
  EXPECT_TRUE(Logged("[tovel_kernel]fpsensor_reg_access : illegal register size"));
  big.write = 1;
  EXPECT_EQ(fpsensor_reg_access(&g_fpsensor_data, &big), -12);
  fpsensor_reg_access_t sixteen = {0x3C, 0, 16, data};
  EXPECT_EQ(fpsensor_reg_access(&g_fpsensor_data, &sixteen), 0);
  // The count of one covers all three calls: 16 bytes is the largest size accepted, and neither
  // 17-byte attempt reached the bus.
  EXPECT_EQ(dev_.sent.size(), 1u);

  dev_.sent.clear();
  EXPECT_EQ(fpsensor_reg_access(nullptr, &sixteen), -22);
  EXPECT_EQ(fpsensor_reg_access(&g_fpsensor_data, nullptr), -22);
  fpsensor_reg_access_t no_buffer = {0x3C, 0, 12, nullptr};
  EXPECT_EQ(fpsensor_reg_access(&g_fpsensor_data, &no_buffer), -22);
  // 0x10000 is the first address that no longer fits the two address bytes.
  fpsensor_reg_access_t wide = {0x10000, 0, 1, data};
  EXPECT_EQ(fpsensor_reg_access(&g_fpsensor_data, &wide), -22);
  EXPECT_TRUE(dev_.sent.empty());
}

TEST_F(SpiTest, ReadByAddressUsesTheMapAndRefusesWhatItDoesNotKnow) {
  struct Case {
    uint32_t addr;
    int32_t result;
    size_t sent;  // bytes on the wire, 0: nothing sent
  };
  // The sent count is address, dummy byte if there is one, and the map's value size: 0x14 takes 1
  // + 1 + 1 = 3, 0x4C0 takes 2 + 4 = 6. For 0x10023, subtracting 0xFFFF gives 0x24, the command
  // byte of the row refused above.
  const Case cases[] = {
      {0x00, 0, 3},      {0x04, 0, 4},    {0x14, 0, 3},     {0x3C, 0, 13},  {0x9C, 0, 11},
      {0x90, 0, 6},      {0xDC, 0, 8},    {0x4C2C, 0, 3},   {0x4C0, 0, 6},
      {0x24, -1, 0},     // a command byte, not a register
      {0x02, -1, 0},     // not in the map
      {0xFFFF, -1, 0},   // above 0xFFFE the old form sent address - 0xFFFF as a command
      {0x10023, -1, 0},
      {0xFFFFFFFF, -1, 0},
  };
  for (const Case& c : cases) {
    dev_.sent.clear();
    // The call takes no length, so the buffer must have room for the largest register in the map.
    uint8_t buffer[FPSENSOR_REG_READ_BUFFER_SIZE] = {};
    EXPECT_EQ(fpsensor_reg_read_by_addr(&g_fpsensor_data, c.addr, buffer), c.result) << c.addr;
    if (c.sent == 0) {
      EXPECT_TRUE(dev_.sent.empty()) << c.addr;
    } else {
      ASSERT_EQ(dev_.sent.size(), 1u) << c.addr;
      EXPECT_EQ(dev_.sent[0].size(), c.sent) << c.addr;
    }
  }
}

}  // namespace
