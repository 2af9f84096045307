// The register driver against the chip model: identification of every
// profile, the probe, sleep and wake-up, the self test, register reads by
// address, the diagnostic commands, and SPI failures at every step.
#include <gtest/gtest.h>

#include <functional>

#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tee/fingerprint/sensor/fpsensordriver.h"
#include "tests/tee_sensor/sensor_test_support.h"

namespace {

using sensor_test::Bytes;
using sensor_test::CountLogged;
using sensor_test::Logged;

class ProbeTest : public sensor_test::ChipTest {};

TEST_F(ProbeTest, IdentifiesEveryProfile) {
  struct Case {
    uint16_t hw_id;
    int revision;   // what the chip reports
    int sensor_id;  // what the chip reports (-2: a 0x4D31 that reports none)
    int32_t result;
    int32_t type;
    uint8_t rows, cols;
    uint16_t revision_id;  // what the driver reads back
    uint8_t sensor;
  };
  const Case cases[] = {
      // Revision in bits 8 to 15 of 0x04, sensor id in bits 16 to 23.
      {0x4C21, 0x20, 5, 0, 6, 112, 88, 0x20, 5},
      {0x4C21, 0x31, 0x41, 0, 6, 112, 88, 0x31, 0x41},
      // Revision in the low byte; sensor id in bits 8 to 13 when bit 20 is set.
      {0x4D31, 7, 10, 0, 8, 150, 64, 7, 10},
      {0x4D31, 7, -2, 0, 8, 150, 64, 7, 0xFF},
      // Revision in the low byte, sensor id in the low six bits of 0x4C2C.
      {0x4D12, 0x20, 0x15, 0, 9, 64, 56, 0x20, 0x15},
      {0x4E36, 1, 0x3F, 0, 10, 80, 64, 1, 0x3F},
      {0x4E58, 2, 3, 0, 10, 80, 64, 2, 3},
      {0x4E14, 1, 5, 0, 11, 160, 40, 1, 5},
      // Second-source part of the 88x112 chip.
      {0xCC20, 0x20, 5, 0, 7, 112, 88, 0x20, 5},
      // 160x160 chips are identified, but their image needs 76800 bytes.
      {0x4C61, 0, 5, -12, 2, 160, 160, 0, 5},
      {0xCC60, 0, 5, -12, 3, 160, 160, 0, 5},
  };
  for (const Case& c : cases) {
    fpsensor::ChipOptions o = fpsensor::IdealChip(c.hw_id);
    o.revision = c.revision;
    o.sensor_id = c.sensor_id;
    Chip(o);
    tee_host::ClearTrace();
    EXPECT_EQ(fpsensor_drv_probe(), c.result) << std::hex << c.hw_id;
    EXPECT_EQ(g_fpsensor_data.chip_type, c.type) << std::hex << c.hw_id;
    EXPECT_EQ(g_fpsensor_data.rows, c.rows);
    EXPECT_EQ(g_fpsensor_data.cols, c.cols);
    EXPECT_EQ(g_fpsensor_data.adc_group_size, 8);
    EXPECT_EQ(g_fpsensor_data.spi_max_khz, 8000);
    uint16_t hw = 0, rev = 0;
    uint8_t sid = 0;
    ASSERT_EQ(fpsensor_drv_read_hwid(&hw), 0);
    ASSERT_EQ(fpsensor_drv_read_revision(&rev, &sid), 0);
    EXPECT_EQ(hw, c.hw_id);
    EXPECT_EQ(rev, c.revision_id) << std::hex << c.hw_id;
    EXPECT_EQ(sid, c.sensor) << std::hex << c.hw_id;
    EXPECT_EQ(g_fpsensor_data.probed, 1);
    if (c.result == 0) {
      EXPECT_EQ(g_fpsensor_data.huge_buf_size, c.rows * c.cols * 3);
      // Defaults of the type loaded, and the chip left in deep sleep.
      EXPECT_EQ(g_fpsensor_data.setup.row_count, c.rows);
      EXPECT_EQ(g_fpsensor_data.setup.col_groups * 8, c.cols);
      ASSERT_FALSE(chip_->Commands().empty());
      EXPECT_EQ(chip_->Commands().back(), FPSENSOR_CMD_DEEP_SLEEP);
    } else {
      EXPECT_TRUE(Logged("[tovel_kernel]fpsensor_manage_huge_buffer, failed -12"));
    }
  }
}

TEST_F(ProbeTest, UnknownIdIsTriedSixTimesOneHundredMillisecondsApart) {
  fpsensor::ChipOptions o = fpsensor::IdealChip(0x1234);
  o.advance_clock = false;  // only the driver's own waits move the clock
  Chip(o);
  const uint64_t start = tee_host::NowMs();
  EXPECT_EQ(fpsensor_drv_probe(), -5);
  EXPECT_EQ(tee_host::NowMs() - start, 600u);
  EXPECT_EQ(CountLogged("[tovel_kernel]Hardware id mismatch: got 0x1234"), 6);
  EXPECT_EQ(CountLogged("read hw id error, retry, hwid:1234"), 6);
  EXPECT_EQ(g_fpsensor_data.chip_type, 0);
  EXPECT_EQ(g_fpsensor_data.revision_id, 0);
  EXPECT_EQ(g_fpsensor_data.huge_buf, nullptr);
  EXPECT_TRUE(chip_->Commands().empty());  // never put to sleep
}

TEST_F(ProbeTest, ResetCheckNeedsAllOnesInTheInterruptRegister) {
  for (uint8_t v : {0x00, 0x01, 0xFE}) {
    Chip(0x4E36).HoldRegister(FPSENSOR_REG_IRQ_CLEAR, {v});
    EXPECT_EQ(fpsensor_drv_probe(), -1) << int(v);
    EXPECT_EQ(g_fpsensor_data.probed, 0);
    EXPECT_EQ(chip_->TransferCount(), 1u);  // the id is never read
  }
  // A chip that was put to deep sleep answers 0xFF again.
  Chip(0x4E36);
  ASSERT_EQ(fpsensor_drv_probe(), 0);
  EXPECT_EQ(fpsensor_drv_probe(), 0);
}

TEST_F(ProbeTest, ForcedAndMaskedIds) {
  struct Case {
    uint16_t chip;
    uint32_t forced;
    uint32_t mask;
    int32_t result;
    uint16_t hw_id;
    int32_t type;
  };
  const Case cases[] = {
      {0x4E36, 0x4D12, 0, 0, 0x4D12, 9},   // the forced id wins
      {0x4E36, 0x4D12, 1, 0, 0x4D12, 9},   // over masking too
      {0x4C21, 0, 1, 0, 0xCC20, 7},        // (0x4C21 & 0x7FF0) | 0x8000
      {0x4C61, 0, 1, -12, 0xCC60, 3},
      {0x4E36, 0, 1, -5, 0xCE30, 0},       // no masked row for it
  };
  for (const Case& c : cases) {
    fpsensor::ChipOptions o = fpsensor::IdealChip(c.chip);
    o.advance_clock = false;
    Chip(o);
    fpsensor_platform_data_t pdata = {};
    pdata.word[2] = static_cast<uint32_t>(-22);
    pdata.word[5] = c.forced;
    pdata.word[7] = c.mask;
    EXPECT_EQ(fpsensor_probe(&g_fpsensor_data, &pdata), c.result) << std::hex << c.chip;
    EXPECT_EQ(g_fpsensor_data.hw_id, c.hw_id) << std::hex << c.chip;
    EXPECT_EQ(g_fpsensor_data.chip_type, c.type);
  }
}

TEST_F(ProbeTest, PlatformOptionsChangeTheDrive) {
  Chip(0x4C21);
  fpsensor_platform_data_t pdata = {};
  pdata.word[4] = 1;  // boost
  ASSERT_EQ(fpsensor_probe(&g_fpsensor_data, &pdata), 0);
  EXPECT_EQ(g_fpsensor_data.txout_boost, 1);
  EXPECT_EQ(chip_->RegisterValue(0xC4), 0x22u);
  pdata.word[3] = 1;  // external drive first
  ASSERT_EQ(fpsensor_probe(&g_fpsensor_data, &pdata), 0);
  EXPECT_EQ(chip_->RegisterValue(0xC4), 0x02u);
  // The driver's own probe passes no platform data.
  ASSERT_EQ(fpsensor_drv_probe(), 0);
  EXPECT_EQ(g_fpsensor_data.txout_boost, 0);
  EXPECT_EQ(g_fpsensor_data.txout_external, 0);
  EXPECT_EQ(chip_->RegisterValue(0xC4), 0x12u);
}

class SleepTest : public sensor_test::ChipTest {};

TEST_F(SleepTest, BusyStatusFailsAfterFivePolls) {
  struct Case {
    int32_t deep;
    uint8_t status;
    int32_t result;
  };
  const Case cases[] = {{1, 0x02, -5}, {0, 0x08, -11}, {1, 0x0E, -5}, {0, 0x0E, -11},
                        {1, 0xF1, 0},  {0, 0x10, 0}};
  for (const Case& c : cases) {
    fpsensor::ChipOptions o = fpsensor::IdealChip(0x4E36);
    o.advance_clock = false;
    Probed(o);
    chip_->HoldRegister(FPSENSOR_REG_STATUS, {c.status});
    const uint64_t start = tee_host::NowMs();
    EXPECT_EQ(fpsensor_sleep(&g_fpsensor_data, c.deep), c.result) << int(c.status);
    const char* mode = c.deep ? "deep" : "regular";
    EXPECT_EQ(Logged(std::string("[tovel_kernel]fpsensor_sleep ") + mode + " FAILED"), c.result != 0);
    // Five polls with a 1 ms wait after each busy one; the command needs none.
    EXPECT_EQ(tee_host::NowMs() - start, c.result != 0 ? 5u : 0u);
    EXPECT_EQ(chip_->Commands().back(), c.deep ? FPSENSOR_CMD_DEEP_SLEEP : FPSENSOR_CMD_SLEEP);
    tee_host::ClearTrace();
  }
}

TEST_F(SleepTest, WakeUpWritesTheSetupAndCloseSleepsDeep) {
  Probed(0x4C21);
  g_fpsensor_data.avail_bytes = 7;
  g_fpsensor_data.read_offset = 3;
  g_fpsensor_data.read_done = 1;
  ASSERT_EQ(fpsensor_drv_wake_up_setup(), 0);
  EXPECT_EQ(g_fpsensor_data.avail_bytes, 0u);
  EXPECT_EQ(g_fpsensor_data.read_offset, 0u);
  EXPECT_EQ(g_fpsensor_data.read_done, 0);
  // Wake-up writes the setup once and the interface writes it again.
  EXPECT_EQ(sensor_test::WritesTo(*chip_, 0xCC).size(), 2u);
  EXPECT_TRUE(chip_->Commands().empty());

  g_fpsensor_data.capture_pending = 1;
  EXPECT_EQ(fpsensor_drv_close(), 0);
  EXPECT_EQ(g_fpsensor_data.capture_stop, 1);
  EXPECT_EQ(g_fpsensor_data.capture_pending, 0);
  EXPECT_EQ(chip_->Commands(), Bytes{FPSENSOR_CMD_DEEP_SLEEP});
}

TEST_F(SleepTest, SelfTestStatusRule) {
  struct Case {
    uint8_t status;
    int32_t result;
    bool check_logged;
  };
  const Case cases[] = {{0x1E, 0, false}, {0x00, 0, true}, {0x02, 255, true},
                        {0xFE, 0, false}, {0x01, 0, true}, {0x10, 255, true}};
  for (const Case& c : cases) {
    Probed(0x4E36);
    chip_->HoldRegister(FPSENSOR_REG_STATUS, {c.status});
    EXPECT_EQ(fpsensor_drv_self_test(), c.result) << int(c.status);
    EXPECT_EQ(g_fpsensor_data.diag.selftest_result, c.result);
    char line[80];
    snprintf(line, sizeof line, "[tovel_kernel]fpsensor_selftest_short read status reg:0x%x", c.status);
    EXPECT_TRUE(Logged(line));
    snprintf(line, sizeof line, "[tovel_kernel]selftest, status check fail on exit: %d.", c.status & 0x1E);
    EXPECT_EQ(Logged(line), c.check_logged) << int(c.status);
  }
  // A chip that no longer identifies fails.
  Probed(0x4E36);
  chip_->HoldRegister(FPSENSOR_REG_HWID, {0x12, 0x34});
  EXPECT_EQ(fpsensor_drv_self_test(), 255);
  EXPECT_EQ(g_fpsensor_data.diag.selftest_result, 255);
}

TEST_F(SleepTest, SelfTestFailsWhenTheStatusCannotBeRead) {
  Probed(0x4E36);
  // Wake-up: 0x1C, 0x14 and the setup's 8 writes; identification: 0x00, 0x04,
  // 0x4C2C; the status read is the 14th transfer.
  chip_->FailTransfersAfter(13);
  EXPECT_EQ(fpsensor_drv_self_test(), 255);
  EXPECT_FALSE(Logged("read status reg"));
}

TEST_F(SleepTest, CommandInterruptIsPolledThreeTimesAndNeverDecides) {
  fpsensor::ChipOptions o = fpsensor::IdealChip(0x4E36);
  o.advance_clock = false;
  fpsensor::ChipModel& chip = Probed(o);
  chip.HoldRegister(FPSENSOR_REG_IRQ, {0x00});
  const uint32_t before = chip.TransferCount();
  const uint64_t start = tee_host::NowMs();
  EXPECT_EQ(fpsensor_read_clear_irq(&g_fpsensor_data, FPSENSOR_CMD_FINGER_PRESENT_QUERY), 0);
  // Clear, command, three polls with a 1 ms wait after each.
  EXPECT_EQ(chip.TransferCount() - before, 5u);
  EXPECT_EQ(tee_host::NowMs() - start, 3u);
  // An answer on the first poll ends the wait at once.
  chip.ReleaseRegister(FPSENSOR_REG_IRQ);
  const uint32_t again = chip.TransferCount();
  EXPECT_EQ(fpsensor_read_clear_irq(&g_fpsensor_data, FPSENSOR_CMD_FINGER_PRESENT_QUERY), 0);
  EXPECT_EQ(chip.TransferCount() - again, 3u);
  EXPECT_EQ(tee_host::NowMs() - start, 3u);
  // The sleep commands are not polled.
  const uint32_t sleep = chip.TransferCount();
  EXPECT_EQ(fpsensor_read_clear_irq(&g_fpsensor_data, FPSENSOR_CMD_SLEEP), 0);
  EXPECT_EQ(chip.TransferCount() - sleep, 2u);
}

TEST_F(SleepTest, OscillatorSettingsByChip) {
  struct Case {
    uint16_t hw_id;
    Bytes high, low;  // empty: the chip has none
  };
  const Case cases[] = {{0x4C21, {0x0A, 0x0A}, {0x0D, 0x0A}},
                        {0x4D12, {0x0A, 0x09}, {0x0D, 0x09}},
                        {0x4D31, {0x0A, 0x09}, {0x0D, 0x09}},
                        {0x4E36, {}, {}},
                        {0x4E14, {}, {}}};
  for (const Case& c : cases) {
    fpsensor::ChipModel& chip = Probed(c.hw_id);
    EXPECT_EQ(fpsensor_set_frequency(&g_fpsensor_data, 1), 0);
    EXPECT_EQ(fpsensor_set_frequency(&g_fpsensor_data, 0), 0);
    std::vector<Bytes> want;
    if (!c.high.empty()) want = {c.high, c.low};
    EXPECT_EQ(sensor_test::WritesTo(chip, 0xCC), want) << std::hex << c.hw_id;
  }
}

class SetterTest : public sensor_test::ChipTest {};

TEST_F(SetterTest, AdcSettersStoreLogAndWriteAtOnce) {
  struct Case {
    const char* line;
    std::function<void()> set;
    uint32_t reg;
    Bytes data;
  };
  // Starting from the 0x4D31 defaults (DAC 0x01C2 with compensation, sample
  // count 1, image gain 3), each setter changes one field.
  const std::vector<Case> cases = {
      {"fpsensordriver fpsensor_drv_set_dac_data, dac_data = 0x123, \n",
       [] { fpsensor_drv_set_dac_data(0x123); }, 0xDC, {0x01, 0x23, 0x91, 0, 0, 0, 0}},
      {"fpsensordriver fpsensor_drv_set_dac_comp_en, dac_comp_en = 0x0, \n",
       [] { fpsensor_drv_set_dac_comp_en(2); }, 0xDC, {0x01, 0x23, 0x80, 0, 0, 0, 0}},
      {"fpsensordriver fpsensor_drv_set_capture_data_two_byte, image_16bit_en = 1, \n",
       [] { fpsensor_drv_set_capture_data_two_byte(1); }, 0xA0, {0x00, 0x00, 0x42}},
      {"fpsensordriver fpsensor_drv_set_adc_num, adc_num = 0x2, \n",
       [] { fpsensor_drv_set_adc_num(2); }, 0xA0, {0x00, 0x00, 0x62}},
      {"fpsensordriver fpsensor_drv_set_adc_dat_mode, dac_dat_mode = 0x1, \n",
       [] { fpsensor_drv_set_adc_dat_mode(1); }, 0xA0, {0x00, 0x00, 0x63}},
      {"fpsensordriver fpsensor_drv_set_adc_offset, adc_offset = 0x1ff, \n",
       [] { fpsensor_drv_set_adc_offset(0x1FF); }, 0xA0, {0x01, 0xFF, 0x63}},
      {"fpsensordriver fpsensor_drv_set_vdrv_smp_num, sample_cnt = 7, \n",
       [] { fpsensor_drv_set_vdrv_smp_num(7); }, 0xA4, {0x00, 0xFF, 0x17}},
      {"fpsensordriver fpsensor_drv_set_image_gain, image_gain = 0x5, \n",
       [] { fpsensor_drv_set_image_gain(5); }, 0xAC, {0x1D}},
  };
  fpsensor::ChipModel& chip = Probed(0x4D31);
  for (const Case& c : cases) {
    chip.ClearRecords();
    tee_host::ClearTrace();
    c.set();
    EXPECT_EQ(sensor_test::WritesOf(chip), (std::vector<sensor_test::Write>{{c.reg, c.data}})) << c.line;
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
}

TEST_F(SetterTest, SlotSettersAddressTheSelectedSlotOnly) {
  Probed(0x4E36);
  const fpsensor_setup_t before = g_fpsensor_data.setup;
  ASSERT_EQ(fpsensor_drv_set_adc_slot(3), 0);
  fpsensor_drv_set_adc_gain(11);
  fpsensor_drv_set_adc_shift(12);
  fpsensor_drv_set_pxl_ctrl(0x123);
  fpsensor_drv_set_adc_extra(14);
  EXPECT_EQ(g_fpsensor_data.setup.adc_gain[3], 11);
  EXPECT_EQ(g_fpsensor_data.setup.adc_shift[3], 12);
  EXPECT_EQ(g_fpsensor_data.setup.pxl_ctrl[3], 0x123);
  EXPECT_EQ(g_fpsensor_data.setup.adc_extra[3], 14);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_fpsensor_data.setup.adc_gain[i], before.adc_gain[i]);
  // A slot outside the four is refused and the selection stays.
  EXPECT_EQ(fpsensor_drv_set_adc_slot(4), -22);
  fpsensor_drv_set_adc_gain(99);
  EXPECT_EQ(g_fpsensor_data.setup.adc_gain[3], 99);
  EXPECT_EQ(g_fpsensor_data.setup.capture_count, before.capture_count);

  fpsensor_drv_set_sleep_wait(7);
  EXPECT_EQ(g_fpsensor_data.setup.sleep_wait, 1);
  fpsensor_drv_set_sleep_wait(0);
  EXPECT_EQ(g_fpsensor_data.setup.sleep_wait, 0);
  fpsensor_drv_set_finger_detect_threshold(0x1234);
  EXPECT_EQ(g_fpsensor_data.setup.finger_detect_threshold, 0x1234);
  fpsensor_drv_set_capture_mode(12);
  EXPECT_TRUE(Logged("fpsensordriver fpsensor_drv_set_capture_mode, capture_mode = 12"));

  fpsensor_driver_t driver = {0, 0};
  EXPECT_EQ(fpsensor_driver_init(&driver), 0);
  EXPECT_EQ(driver.bit_width, 8);
  EXPECT_EQ(driver.driver_value, 3);
  EXPECT_EQ(fpsensor_drv_open(), 0);
  EXPECT_EQ(fpsensor_drv_read(nullptr, 4), -501);
  EXPECT_TRUE(Logged("fpsensor_drv_read: input parame is NULL"));
}

class RegisterReadTest : public sensor_test::ChipTest {};

TEST_F(RegisterReadTest, NormalWorldAddressesReadMappedRegistersOnly) {
  fpsensor::ChipOptions o = fpsensor::IdealChip(0x4E36);
  o.revision = 0x42;
  Probed(o);
  EXPECT_EQ(fpsensor_drv_read_reg(0x00), 0x4E36);
  EXPECT_EQ(fpsensor_drv_read_reg(0x04), 0x42);
  EXPECT_EQ(fpsensor_drv_read_reg(0xA4), 0xFF11);  // written by the setup
  EXPECT_EQ(fpsensor_drv_read_reg(0x14), 0);
  EXPECT_EQ(fpsensor_drv_read_reg(0x4C2C), 0xC5);
  const uint32_t before = chip_->TransferCount();
  for (uint32_t addr : {0x24u, 0x28u, 0x30u, 0x34u, 0x38u, 0x2Cu, 0x01u, 0xFFFFu, 0x10033u,
                        0x10037u}) {
    EXPECT_EQ(fpsensor_drv_read_reg(addr), -1) << std::hex << addr;
  }
  EXPECT_EQ(chip_->TransferCount(), before);
  EXPECT_TRUE(Logged("fpsensordriver fpsensor_drv_read_reg: read reg 0x10033 failed:-1"));
}

class DiagnosticTest : public sensor_test::ChipTest {};

TEST_F(DiagnosticTest, FingerDetectDebugAndDetectValues) {
  Probed(0x4E36);
  const uint8_t in[3] = {5, 9, 0x33};
  uint8_t out[32];
  memset(out, 0xEE, sizeof out);
  uint32_t out_len = 0;
  ASSERT_EQ(fpsensor_drv_fp_debug(FPSENSOR_DEBUG_FINGER_DETECT, in, 3, out, &out_len), 0);
  EXPECT_EQ(out_len, 24u);
  EXPECT_EQ(out[24], 0xEE);
  EXPECT_EQ(chip_->RegisterValue(0xB0), 0x133u);
  EXPECT_EQ(chip_->RegisterValue(0x94), 0x0905u);
  EXPECT_EQ(chip_->RegisterValue(0xA0), 0x0FA040u);  // slot-3 sample setup of the type
  EXPECT_EQ(chip_->Commands(), Bytes{FPSENSOR_CMD_FINGER_PRESENT_QUERY});

  out_len = 0;
  ASSERT_EQ(fpsensor_drv_fp_debug(FPSENSOR_DEBUG_FINGER_STATUS, in, 0, out, &out_len), 0);
  EXPECT_EQ(out_len, 24u);

  EXPECT_EQ(fpsensor_drv_fp_debug(42, in, 0, out, &out_len), -501);
  EXPECT_TRUE(Logged("fpsensordriver Unknown cmd_id: 42"));
  EXPECT_EQ(fpsensor_drv_fp_debug(43, nullptr, 0, out, &out_len), -501);
  EXPECT_EQ(fpsensor_drv_fp_debug(43, in, 0, nullptr, &out_len), -501);
  EXPECT_EQ(fpsensor_drv_fp_debug(43, in, 0, out, nullptr), -501);
  EXPECT_TRUE(Logged("fpsensor_drv_fp_debug: input parame is NULL"));

  // Chips without the second bank of detect values report 12 bytes.
  Probed(0x4C21);
  ASSERT_EQ(fpsensor_drv_fp_debug(FPSENSOR_DEBUG_FINGER_STATUS, in, 0, out, &out_len), 0);
  EXPECT_EQ(out_len, 12u);
}

// One failing transfer at each step of a probe of a 0x4E36 gives the code of
// the step that saw it; steps whose errors are ignored let the probe succeed.
TEST_F(ProbeTest, SpiFailureAtEveryStep) {
  struct Case {
    const char* step;
    uint32_t transfer;  // index of the failing transfer
    uint32_t failures;
    int32_t result;
    const char* line;
  };
  // Transfers: 0 reset check; 1 id; 2 revision; 3 sensor id; then the sleep:
  // 4 interrupt, 5 status, 6..13 the setup writes, 14 interrupt, 15 0x38,
  // 16 the status poll.
  const Case cases[] = {
      {"reset check", 0, 1, -1, "[tovel_kernel]spi_sync failed."},
      {"id read, retried", 1, 1, 0, "read hw id error, retry, hwid:0"},
      {"id read six times", 1, 6, -1, "read hw id error, retry, hwid:0"},
      {"revision read, retried", 2, 1, 0, "read hw id error, retry, hwid:4e36"},
      {"sensor id read, retried", 3, 1, 0, "read hw id error, retry, hwid:4e36"},
      {"wake-up interrupt, ignored", 4, 1, 0, "[tovel_kernel]spi_sync failed."},
      {"wake-up status, ignored", 5, 1, 0, "[tovel_kernel]spi_sync failed."},
      {"wake-up setup, ignored", 6, 1, 0, "[tovel_kernel]spi_sync failed."},
      {"sleep interrupt", 14, 1, -1, "[tovel_kernel]read and clear irq error, -1"},
      {"sleep command", 15, 1, -1, "[tovel_kernel]fpsensor_sleep deep command failed -1"},
      {"sleep status", 16, 1, -5, "[tovel_kernel]fpsensor_sleep deep read status failed -1"},
  };
  for (const Case& c : cases) {
    fpsensor::ChipOptions o = fpsensor::IdealChip(0x4E36);
    Chip(o).FailTransfersAfter(c.transfer, c.failures);
    tee_host::ClearTrace();
    EXPECT_EQ(fpsensor_drv_probe(), c.result) << c.step;
    EXPECT_TRUE(Logged(c.line)) << c.step;
    EXPECT_TRUE(Logged("fp_tee_spi fpsensor_spi_writeread_fifo, result: ffffffff")) << c.step;
  }
  // The probe's transfers, counted: a clean probe makes 17.
  Chip(0x4E36);
  ASSERT_EQ(fpsensor_drv_probe(), 0);
  EXPECT_EQ(chip_->TransferCount(), 17u);
}

}  // namespace
