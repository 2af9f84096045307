// The capture task against the chip model: each capture mode's commands,
// writes and data, the finger waits as the chip's interrupt line shows them,
// 16-bit frames in both byte orders, frequency hopping, the presence query,
// image-read faults and the SPI time of a frame.
#include <gtest/gtest.h>

#include <cmath>

#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tee/fingerprint/sensor/fpsensordriver.h"
#include "tests/tee_sensor/sensor_test_support.h"

namespace {

using fpsensor::BaseField;
using sensor_test::Bytes;
using sensor_test::Logged;
using sensor_test::Write;
using sensor_test::WritesOf;
using sensor_test::WritesTo;

// A finger touching the whole sensor with a gentle ridge pattern.
BaseField Finger(int w, int h) {
  BaseField f(w, h, 0.0f, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f.At(x, y) = 20.0f + 10.0f * std::sin(0.7f * (x + y));
  }
  return f;
}

Bytes Text(const char* s) { return Bytes(s, s + 4); }

class CaptureTest : public sensor_test::ChipTest {
 protected:
  // A probed, woken chip with the capture mode set; records cleared.
  fpsensor::ChipModel& Ready(uint16_t hw_id, uint32_t mode) {
    fpsensor::ChipModel& chip = Probed(hw_id);
    EXPECT_EQ(fpsensor_drv_wake_up_setup(), 0);
    fpsensor_drv_set_capture_mode(mode);
    chip.ClearRecords();
    tee_host::ClearTrace();
    return chip;
  }
  Bytes Read(uint32_t length, int32_t* n) {
    Bytes out(length + 16, 0xEE);
    *n = fpsensor_drv_read(out.data(), length);
    return out;
  }
};

TEST_F(CaptureTest, NormalCaptureWritesTheSetupWindowAndSlotThenReadsOneFrame) {
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
  chip.PutFinger(Finger(64, 80));
  int32_t n = 0;
  Bytes out = Read(8000, &n);
  ASSERT_EQ(n, 80 * 64);
  EXPECT_EQ(chip.Commands(), (Bytes{FPSENSOR_CMD_CAPTURE_IMAGE, FPSENSOR_CMD_READ_IMAGE}));
  ASSERT_EQ(chip.Frames().size(), 1u);
  const fpsensor::CapturedFrame f = chip.Frames()[0];
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), f.bytes);
  EXPECT_EQ(out[n], 0xEE);
  EXPECT_EQ(f.row_count, 80);
  EXPECT_EQ(f.col_count, 64);
  EXPECT_EQ(f.settings.gain, 6);
  EXPECT_EQ(f.settings.shift, 27);
  EXPECT_EQ(f.settings.pixel_level, 7);
  EXPECT_FALSE(f.sixteen_bit);
  EXPECT_EQ(g_fpsensor_data.task_state, FPSENSOR_TASK_FINISHED);
  EXPECT_EQ(g_fpsensor_data.avail_bytes, 0u);
  EXPECT_EQ(g_fpsensor_data.read_done, 1);

  // Setup, window, then slot 0 with the type's sample setup, in that order.
  std::vector<Write> w = WritesOf(chip);
  ASSERT_EQ(w.size(), 15u);
  EXPECT_EQ(w[0], (Write{0x94, {0x19, 0x06}}));
  EXPECT_EQ(w[7].reg, 0x54u);
  const std::vector<Write> tail = {
      {0xA8, {0x00, 0x50, 0x00, 0x40}}, {0xB0, {0x01, 0x07}},      {0x94, {0x1B, 0x06}},
      {0xA0, {0x00, 0x00, 0x40}},       {0xA4, {0x00, 0xFF, 0x11}}, {0xAC, {0x69}},
      {0xDC, {0x00, 0x00, 0x91, 0x00, 0x00, 0x00, 0x00}}};
  EXPECT_EQ(std::vector<Write>(w.begin() + 8, w.end()), tail);

  // A tiny capture skips the setup; a window set by the caller is written.
  fpsensor_drv_set_tiny_capture(1);
  fpsensor_drv_set_row_start(8);
  fpsensor_drv_set_row_count(40);
  fpsensor_drv_set_col_start(1);
  fpsensor_drv_set_col_groups(4);
  chip.ClearRecords();
  out = Read(8000, &n);
  ASSERT_EQ(n, 40 * 32);
  w = WritesOf(chip);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], (Write{0xA8, {8, 40, 8, 32}}));
  EXPECT_EQ(chip.Frames().back().bytes, Bytes(out.begin(), out.begin() + n));
  EXPECT_TRUE(Logged("fpsensordriver fpsensor_drv_set_tiny_capture, tiny_capture = 1"));
}

TEST_F(CaptureTest, ReadBeforeAProbeSendsNothing) {
  fpsensor::ChipModel& chip = Chip(0x4E36);
  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_CAPTURE);
  int32_t n = 0;
  Read(8000, &n);
  EXPECT_EQ(n, -22);
  EXPECT_EQ(chip.TransferCount(), 0u);
  EXPECT_EQ(g_fpsensor_data.task_state, FPSENSOR_TASK_FAILED);
}

TEST_F(CaptureTest, SeveralImagesUseOneSlotEach) {
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
  fpsensor_drv_set_capture_count(2);
  int32_t n = 0;
  Bytes out = Read(20000, &n);
  ASSERT_EQ(n, 2 * 5120);
  EXPECT_EQ(chip.Commands(), (Bytes{0x30, 0x2C, 0x30, 0x2C}));
  ASSERT_EQ(chip.Frames().size(), 2u);
  EXPECT_EQ(chip.Frames()[1].settings.gain, 2);  // slot 1
  EXPECT_EQ(chip.Frames()[1].settings.shift, 10);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5120), chip.Frames()[0].bytes);
  EXPECT_EQ(Bytes(out.begin() + 5120, out.begin() + n), chip.Frames()[1].bytes);
}

TEST_F(CaptureTest, ImagesBeyondTheBufferAreRefused) {
  // Four 5120-byte images do not fit the 15360 bytes of an 80x64 chip.
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
  fpsensor_drv_set_capture_count(4);
  memset(fpsensor_huge_buffer + 2 + 15360, 0x5A, 64);
  int32_t n = 0;
  Read(30000, &n);
  EXPECT_EQ(n, -12);
  EXPECT_TRUE(Logged("[tovel_kernel]Image buffer too small for offset +15360 (max 15360 bytes)"));
  EXPECT_TRUE(Logged("[tovel_kernel]fpsensor_capture_task FAILED -12"));
  EXPECT_EQ(g_fpsensor_data.task_state, FPSENSOR_TASK_FAILED);
  EXPECT_EQ(chip.Frames().size(), 4u);  // captured, but the fourth is never read
  EXPECT_EQ(sensor_test::Count(chip.Commands(), FPSENSOR_CMD_READ_IMAGE), 3);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(fpsensor_huge_buffer[2 + 15360 + i], 0x5A);
}

TEST_F(CaptureTest, EachModeCommandsAndData) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t sleep_wait;
    int32_t bytes;  // what a read of 8000 returns
    Bytes marker;   // expected data when it is a marker
    Bytes commands;
  };
  const Case cases[] = {
      {"finger down, no marker", 2, 1, 0, {}, {FPSENSOR_CMD_SLEEP}},
      {"checkerboard", 3, 1, 5120, {}, {0x30, 0x2C}},
      {"inverse checkerboard", 4, 1, 5120, {}, {0x30, 0x2C}},
      {"pattern capture", 5, 1, 5120, {}, {0x30, 0x2C}},
      {"finger down", 7, 1, 4, Text("F:DN"), {FPSENSOR_CMD_SLEEP}},
      {"finger down by the wait command", 7, 0, 4, Text("F:DN"), {FPSENSOR_CMD_WAIT_FINGER_PRESENT}},
      {"finger up", 8, 1, 4, Text("F:UP"), {FPSENSOR_CMD_SLEEP}},
      {"normal capture", 10, 1, 5120, {}, {0x30, 0x2C}},
      {"subsampled capture", 11, 1, 1280, {}, {0x30, 0x2C}},
      {"finger down, on-chip calibration", 12, 1, 4, Text("F:DN"), {FPSENSOR_CMD_SLEEP}},
      {"calibration wake-up detect", 13, 1, 4, Text("HCAC"), {}},
      {"never selected", 1, 1, 0, {}, {}},
      {"never selected", 6, 1, 0, {}, {}},
      {"never selected", 9, 1, 0, {}, {}},
  };
  for (const Case& c : cases) {
    fpsensor::ChipModel& chip = Ready(0x4E36, c.mode);
    fpsensor_drv_set_sleep_wait(c.sleep_wait);
    int32_t n = 0;
    Bytes out = Read(8000, &n);
    ASSERT_EQ(n, c.bytes) << c.name;
    EXPECT_EQ(chip.Commands(), c.commands) << c.name;
    if (!c.marker.empty()) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), c.marker) << c.name;
    } else if (n > 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), chip.Frames().back().bytes) << c.name;
    }
    EXPECT_EQ(g_fpsensor_data.task_state, FPSENSOR_TASK_FINISHED) << c.name;
    EXPECT_EQ(g_fpsensor_data.task_mode, static_cast<int32_t>(c.mode));
  }
}

TEST_F(CaptureTest, ModeRegisters) {
  // Checkerboards: the pattern cells come back, 8-bit whatever was set.
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CHECKERBOARD);
  fpsensor_drv_set_capture_data_two_byte(1);
  int32_t n = 0;
  Bytes out = Read(20000, &n);
  ASSERT_EQ(n, 5120);
  EXPECT_EQ(g_fpsensor_data.setup.image_16bit_en, 0);
  EXPECT_TRUE(chip.Frames().back().pattern);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0x55);
  EXPECT_EQ(out[64], 0x55);  // next row starts with the other cell
  EXPECT_EQ(WritesTo(chip, 0x50), (std::vector<Bytes>{{0xAA, 0x55}}));
  EXPECT_TRUE(WritesTo(chip, 0x84).empty());  // no full setup
  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_CHECKERBOARD_INVERSE);
  out = Read(8000, &n);
  EXPECT_EQ(out[0], 0x55);

  // Pattern capture: full setup, then 0x50 and 0xC4, then slot 0 twice.
  fpsensor::ChipModel& pattern = Ready(0x4E36, FPSENSOR_MODE_PATTERN);
  Read(8000, &n);
  std::vector<Write> w = WritesOf(pattern);
  ASSERT_GE(w.size(), 10u);
  EXPECT_EQ(w[8], (Write{0x50, {0xFF, 0xFF}}));
  EXPECT_EQ(w[9], (Write{0xC4, {0x04}}));
  EXPECT_EQ(WritesTo(pattern, 0xDC).size(), 2u);

  // Subsampled capture: no setup, the subsample register, a quarter frame.
  fpsensor::ChipModel& sub = Ready(0x4E36, FPSENSOR_MODE_SUBSAMPLE);
  out = Read(8000, &n);
  ASSERT_EQ(n, 1280);
  EXPECT_TRUE(sub.Frames().back().subsampled);
  EXPECT_EQ(sub.Frames().back().width * sub.Frames().back().height, 1280);
  EXPECT_EQ(WritesTo(sub, 0xA4), (std::vector<Bytes>{{0x01, 0xAA, 0x11}}));
  EXPECT_TRUE(WritesTo(sub, 0xA0).empty());  // slot 0 without its sample setup

  // Unknown modes are refused before anything is sent.
  for (uint32_t mode : {0u, 14u, 0xFFFFFFFFu}) {
    fpsensor::ChipModel& bad = Ready(0x4E36, mode);
    const uint32_t before = bad.TransferCount();
    Read(8000, &n);
    EXPECT_EQ(n, -22) << mode;
    EXPECT_EQ(bad.TransferCount(), before);
    EXPECT_EQ(g_fpsensor_data.task_mode, 0);
  }
}

TEST_F(CaptureTest, FingerWaitsArmTheDetectionAndTheLineRises) {
  // Down: the chip sleeps armed; the line rises when a finger arrives.
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_WAIT_FINGER_DOWN);
  int32_t n = 0;
  Read(4, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(WritesTo(chip, 0x7C), (std::vector<Bytes>{{0x00, 0x90, 0x0F, 0xFF}}));
  EXPECT_TRUE(chip.DetectionArmed());
  EXPECT_FALSE(chip.InterruptLine());
  chip.PutFinger(Finger(64, 80));
  EXPECT_TRUE(chip.InterruptLine());

  // Up: polarity up, and the line rises when the finger leaves.
  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_WAIT_FINGER_UP);
  chip.ClearRecords();
  chip.ClearInterruptLine();
  Bytes out = Read(4, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Text("F:UP"));
  EXPECT_EQ(WritesTo(chip, 0x7C), (std::vector<Bytes>{{0x20, 0x90, 0x0F, 0xFF}}));
  EXPECT_FALSE(chip.InterruptLine());
  chip.Lift();
  EXPECT_TRUE(chip.InterruptLine());

  // 0x4C21 from revision 23 sets its polarity in 0xF0.
  fpsensor::ChipModel& c21 = Ready(0x4C21, FPSENSOR_MODE_WAIT_FINGER_DOWN);
  Read(4, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(WritesTo(c21, 0xF0), (std::vector<Bytes>{{0x00, 0x04, 0x00, 0x60}}));
  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_WAIT_FINGER_UP);
  Read(4, &n);
  EXPECT_EQ(WritesTo(c21, 0xF0).back(), (Bytes{0x00, 0x06, 0x00, 0x60}));

  // 0x4D31 (type 8): zones with its own fixed bits.
  fpsensor::ChipModel& d31 = Ready(0x4D31, FPSENSOR_MODE_WAIT_FINGER_DOWN);
  Read(4, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(WritesTo(d31, 0x7C), (std::vector<Bytes>{{0x14, 0x02, 0x0F, 0xFF}}));
}

TEST_F(CaptureTest, BusySleepWaitStillArms) {
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_WAIT_FINGER_DOWN);
  chip.HoldRegister(FPSENSOR_REG_STATUS, {0x04});
  int32_t n = 0;
  Bytes out = Read(4, &n);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(g_fpsensor_data.task_result, 0);

  // A status that cannot be read fails the wait.
  fpsensor::ChipModel& failing = Ready(0x4E36, FPSENSOR_MODE_WAIT_FINGER_DOWN);
  // Setup 8, window 1, slot 3 5, polarity 1, interrupt 1, then the sleep
  // command's interrupt and command byte: the status poll is transfer 18.
  failing.FailTransfersAfter(18);
  Read(4, &n);
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(Logged("[tovel_kernel]fpsensor_wait_finger_present read status failed -1"));
  EXPECT_TRUE(Logged("[tovel_kernel]fpsensor_capture_task FAILED -1"));
}

TEST_F(CaptureTest, OnChipCalibrationModes) {
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAC_WAKEUP_DETECT);
  int32_t n = 0;
  Bytes out = Read(8000, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Text("HCAC"));
  EXPECT_EQ(chip.RegisterValue(0xC8), 5u);
  EXPECT_EQ(g_fpsensor_data.setup.cac_capture, 1);
  ASSERT_EQ(WritesTo(chip, 0x58).size(), 1u);
  EXPECT_EQ(WritesTo(chip, 0x58)[0].back(), 0xC2);

  // From now on a normal capture waits for the tune, skips the slot
  // settings and ends the calibration.
  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_CAPTURE);
  chip.ClearRecords();
  tee_host::ClearTrace();
  out = Read(8000, &n);
  ASSERT_EQ(n, 5120);
  EXPECT_EQ(chip.RegisterValue(0xC8), 6u);
  EXPECT_EQ(WritesTo(chip, 0x94).size(), 1u);  // the setup's only
  EXPECT_FALSE(Logged("cac tune failed."));

  // Mode 12 arms the detection with wake-up detect setup 0.
  fpsensor::ChipModel& down = Ready(0x4E36, FPSENSOR_MODE_CAC_FINGER_DOWN);
  out = Read(8000, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Text("F:DN"));
  ASSERT_EQ(WritesTo(down, 0x58).size(), 1u);
  EXPECT_EQ(WritesTo(down, 0x58)[0].back(), 0xE2);
  EXPECT_EQ(WritesTo(down, 0xC8), (std::vector<Bytes>{{0x04}}));
}

TEST_F(CaptureTest, CalibrationThatNeverSettlesIsLoggedAndTheCaptureGoesOn) {
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAC_WAKEUP_DETECT);
  int32_t n = 0;
  Read(8000, &n);
  ASSERT_EQ(n, 4);
  chip.HoldRegister(FPSENSOR_REG_IRQ_CLEAR, {0x01});
  chip.HoldRegister(FPSENSOR_REG_CAC_RESULT, Bytes(12, 0));
  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_CAPTURE);
  const uint64_t start = tee_host::NowMs();
  Read(8000, &n);
  EXPECT_EQ(n, 5120);
  EXPECT_TRUE(Logged("[tovel_kernel]cac tune failed."));
  EXPECT_GE(tee_host::NowMs() - start, 210u);  // 210 polls, 1 ms apart
}

TEST_F(CaptureTest, SixteenBitFramesInBothByteOrders) {
  struct Case {
    uint16_t hw_id;
    bool big_endian;
    int shift;  // 16-bit value >> shift is the 8-bit code: 8, or 6 for 14-bit samples
  };
  const Case cases[] = {{0x4E36, false, 6}, {0x4E58, false, 6}, {0x4D12, false, 8},
                        {0x4E14, false, 8}, {0x4D31, true, 6}};
  for (const Case& c : cases) {
    fpsensor::ChipModel& chip = Ready(c.hw_id, FPSENSOR_MODE_CAPTURE);
    const int rows = g_fpsensor_data.rows, cols = g_fpsensor_data.cols;
    chip.PutFinger(Finger(cols, rows));
    int32_t n8 = 0;
    Bytes eight = Read(100000, &n8);
    ASSERT_EQ(n8, rows * cols) << std::hex << c.hw_id;
    ASSERT_FALSE(chip.Frames().back().inverted_groups);

    fpsensor_drv_set_capture_data_two_byte(1);
    EXPECT_EQ(chip.RegisterValue(0xA0) & 0x02, 0x02u);
    int32_t n16 = 0;
    Bytes sixteen = Read(100000, &n16);
    ASSERT_EQ(n16, 2 * rows * cols) << std::hex << c.hw_id;
    ASSERT_TRUE(chip.Frames().back().sixteen_bit);
    int off = 0;
    for (int i = 0; i < rows * cols; ++i) {
      uint16_t v = c.big_endian ? (sixteen[2 * i] << 8) | sixteen[2 * i + 1]
                                : sixteen[2 * i] | (sixteen[2 * i + 1] << 8);
      off += std::abs((v >> c.shift) - eight[i]) > 0;
    }
    EXPECT_EQ(off, 0) << std::hex << c.hw_id;

    // The read copies no more than the length asked for.
    const uint32_t asked = 1001;
    int32_t n = 0;
    Bytes part = Read(asked, &n);
    EXPECT_EQ(n, static_cast<int32_t>(asked));
    const Bytes frame = chip.Frames().back().bytes;
    EXPECT_EQ(Bytes(part.begin(), part.begin() + asked), Bytes(frame.begin(), frame.begin() + asked));
    for (size_t i = asked; i < part.size(); ++i) ASSERT_EQ(part[i], 0xEE) << i;
    fpsensor_drv_set_capture_data_two_byte(0);
  }
}

TEST_F(CaptureTest, PresenceQuery) {
  // A finger over the lower half of the sensor.
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
  BaseField half(64, 80, 0.0f, 0);
  for (int y = 40; y < 80; ++y) {
    for (int x = 0; x < 64; ++x) half.Contact(x, y) = 1;
  }
  chip.PutFinger(half);
  const uint16_t covered = chip.ZonesCovered();
  ASSERT_NE(covered, 0);
  ASSERT_NE(covered, 0x0FFF);
  uint32_t zones = 0;
  ASSERT_EQ(fpsensor_drv_finger_present_status(&zones), 0);
  EXPECT_EQ(zones, covered);
  EXPECT_EQ(g_fpsensor_data.diag.finger_present_status, covered);
  EXPECT_EQ(chip.Commands(), Bytes{FPSENSOR_CMD_FINGER_PRESENT_QUERY});
  EXPECT_EQ(WritesTo(chip, 0xA0), (std::vector<Bytes>{{0x0F, 0xA0, 0x40}}));  // slot-3 setup

  // 0x4C21 above revision 47 asks the calibration result first.
  fpsensor::ChipOptions o = fpsensor::IdealChip(0x4C21);
  o.revision = 0x30;
  fpsensor::ChipModel& late = Probed(o);
  late.PutFinger(Finger(88, 112));
  ASSERT_EQ(fpsensor_drv_finger_present_status(&zones), 0);
  EXPECT_EQ(zones, 0x0FFFu);
  EXPECT_TRUE(late.Commands().empty());
  // Without the full-contact bit it falls back to the query.
  late.Lift();
  ASSERT_EQ(fpsensor_drv_finger_present_status(&zones), 0);
  EXPECT_EQ(zones, 0u);
  EXPECT_EQ(late.Commands(), Bytes{FPSENSOR_CMD_FINGER_PRESENT_QUERY});

  EXPECT_EQ(fpsensor_drv_finger_present_status(nullptr), -501);
}

// The calls in the order the sensor device makes them: identify and close,
// wake up, arm the finger wait with its own detect slot, see the interrupt
// line rise under a finger, then capture one frame with slot-0 settings and a
// window; the frame's codes are the pixel law of the finger under the
// settings the chip was given.
TEST_F(CaptureTest, DeviceSequenceFromProbeToFrame) {
  fpsensor::ChipModel& chip = Chip(0x4E36);
  ASSERT_EQ(fpsensor_drv_probe(), 0);
  uint16_t hw_id = 0, revision = 0;
  uint8_t sensor_id = 0;
  ASSERT_EQ(fpsensor_drv_read_hwid(&hw_id), 0);
  ASSERT_EQ(fpsensor_drv_read_revision(&revision, &sensor_id), 0);
  EXPECT_EQ(hw_id, 0x4E36);
  ASSERT_EQ(fpsensor_drv_close(), 0);
  ASSERT_EQ(fpsensor_drv_open(), 0);
  ASSERT_EQ(fpsensor_drv_wake_up_setup(), 0);

  fpsensor_drv_set_tiny_capture(0);
  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_WAIT_FINGER_DOWN);
  fpsensor_drv_set_adc_slot(3);
  fpsensor_drv_set_adc_gain(4);
  fpsensor_drv_set_adc_shift(20);
  fpsensor_drv_set_pxl_ctrl(5);
  fpsensor_drv_set_finger_detect_threshold(0x4010);
  fpsensor_drv_set_sleep_wait(1);
  uint32_t status = 0;
  ASSERT_EQ(fpsensor_drv_read(reinterpret_cast<uint8_t*>(&status), 4), 4);
  EXPECT_EQ(chip.RegisterValue(0x84), 0x4010u);
  EXPECT_FALSE(chip.InterruptLine());
  const BaseField finger = Finger(64, 80);
  chip.PutFinger(finger);
  ASSERT_TRUE(chip.InterruptLine());

  fpsensor_drv_set_capture_mode(FPSENSOR_MODE_CAPTURE);
  fpsensor_drv_set_capture_count(1);
  fpsensor_drv_set_adc_slot(0);
  fpsensor_drv_set_adc_gain(3);
  fpsensor_drv_set_adc_shift(12);
  fpsensor_drv_set_adc_extra(3);
  fpsensor_drv_set_pxl_ctrl(3);
  fpsensor_drv_set_row_start(0);
  fpsensor_drv_set_row_count(80);
  fpsensor_drv_set_col_start(0);
  fpsensor_drv_set_col_groups(8);
  std::vector<uint8_t> image(64 * 80 * 6, 0);
  ASSERT_EQ(fpsensor_drv_read(image.data(), static_cast<uint32_t>(image.size())), 64 * 80);
  const fpsensor::CapturedFrame f = chip.Frames().back();
  EXPECT_EQ(f.settings.gain, 3);
  EXPECT_EQ(f.settings.shift, 12);
  EXPECT_EQ(f.settings.pixel_level, 3);
  int off = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint8_t want = fpsensor::TruncateCode(
          fpsensor::PixelCode(chip.Profile(), f.settings, finger.At(x, y)));
      off += image[y * 64 + x] != want;
    }
  }
  EXPECT_EQ(off, 0);
  EXPECT_EQ(fpsensor_drv_close(), 0);
  EXPECT_EQ(chip.Commands().back(), FPSENSOR_CMD_DEEP_SLEEP);
}

// Forwards to a chip model and lays the next finger field on it as each
// capture command arrives; can flag an image-read fault.
class SequencedChip : public tee_host::SpiDevice {
 public:
  SequencedChip(fpsensor::ChipModel* chip, std::vector<BaseField> fields)
      : chip_(chip), fields_(std::move(fields)) {}
  void Configure(const uint32_t* words, uint32_t count) override { chip_->Configure(words, count); }
  int32_t Transfer(uint8_t* buffer, uint32_t length) override {
    if (length == 1 && buffer[0] == FPSENSOR_CMD_CAPTURE_IMAGE && !fields_.empty()) {
      chip_->PutFinger(fields_[next_++ % fields_.size()]);
    }
    const bool image = length > 2 && buffer[0] == FPSENSOR_CMD_READ_IMAGE;
    int32_t r = chip_->Transfer(buffer, length);
    if (image && flag_image_fault) chip_->RaiseInterrupt(0x04);
    return r;
  }
  bool flag_image_fault = false;

 private:
  fpsensor::ChipModel* chip_;
  std::vector<BaseField> fields_;
  size_t next_ = 0;
};

TEST_F(CaptureTest, ImageReadFaultsFailTheTask) {
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
  SequencedChip seq(&chip, {});
  seq.flag_image_fault = true;
  tee_host::SetSpiDevice(&seq);
  int32_t n = 0;
  Read(8000, &n);
  EXPECT_EQ(n, -5);
  EXPECT_TRUE(Logged("[tovel_kernel]fpsensor_capture_task FAILED -5"));
  chip.Attach();

  // A failed image transfer is an error even though the interrupt is clean.
  struct Case {
    uint32_t transfer;  // failing transfer of the capture (setup 8, window 1, slot 6, ...)
    const char* line;
  };
  const Case cases[] = {
      {0, "[tovel_kernel]fpsensor_capture_task FAILED -1"},            // first setup write
      {8, "[tovel_kernel]fpsensor_capture_task FAILED -1"},            // window
      {9, "[tovel_kernel]fpsensor_capture_settings Error -1"},         // slot 0
      {15, "[tovel_kernel]read and clear irq error, -1"},              // before the capture command
      {16, "[tovel_kernel]fpsensor_capture_task FAILED -1"},           // the capture command
      {18, "fp_tee_spi fpsensor_spi_writeread_dma, result: ffffffff"},  // the image
      {19, "[tovel_kernel]fpsensor_capture_task FAILED -1"},           // the interrupt after it
  };
  for (const Case& c : cases) {
    fpsensor::ChipModel& again = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
    again.FailTransfersAfter(c.transfer);
    Read(8000, &n);
    EXPECT_EQ(n, -1) << c.transfer;
    EXPECT_TRUE(Logged(c.line)) << c.transfer;
    EXPECT_EQ(g_fpsensor_data.task_state, FPSENSOR_TASK_FAILED);
    EXPECT_EQ(g_fpsensor_data.task_result, -1);
  }
  // Unharmed, the capture makes 20 transfers.
  fpsensor::ChipModel& clean = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
  const uint32_t before = clean.TransferCount();
  Read(8000, &n);
  EXPECT_EQ(n, 5120);
  EXPECT_EQ(clean.TransferCount() - before, 20u);
}

// Noise of a frame as the hopping judges it, worked out apart from the driver
// in double precision: per row pair and 8-column block, the byte sums of seven
// vertical and horizontal differences (0 counted as 1), their ratio, and the
// population variance of the ratios.
double ReferenceNoise(const Bytes& frame, int rows, int cols) {
  std::vector<double> q;
  for (int r = 0; r + 1 < rows; ++r) {
    for (int c0 = 0; c0 + 8 <= cols; c0 += 8) {
      int dx = 0, dy = 0;
      for (int c = c0; c < c0 + 7; ++c) {
        dx += std::abs(frame[r * cols + c + 1] - frame[r * cols + c]);
        dy += std::abs(frame[(r + 1) * cols + c] - frame[r * cols + c]);
      }
      int bx = dx & 0xFF, by = dy & 0xFF;
      q.push_back(static_cast<double>(by ? by : 1) / (bx ? bx : 1));
    }
  }
  double mean = 0;
  for (double v : q) mean += v;
  mean /= q.size();
  double var = 0;
  for (double v : q) var += (v - mean) * (v - mean);
  return var / q.size();
}

// A finger with horizontal stripes of the given depth over the left half of
// the sensor (0: flat).
BaseField Striped(int w, int h, float depth) {
  BaseField f(w, h, 20.0f, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w / 2; ++x) f.At(x, y) = 20.0f + ((y % 2) ? depth : 0.0f);
  }
  return f;
}

TEST_F(CaptureTest, FrequencyHopping) {
  // 0x4C21: threshold 1.0, oscillator register 0xCC. Frames are 9856 bytes.
  const int kRows = 112, kCols = 88, kN = kRows * kCols;
  const BaseField quiet = Striped(kCols, kRows, 0.0f);
  const BaseField noisy1 = Striped(kCols, kRows, 6.0f);
  const BaseField noisy2 = Striped(kCols, kRows, 12.0f);
  const BaseField noisy3 = Striped(kCols, kRows, 18.0f);
  const Bytes kHigh = {0x0A, 0x0A}, kLow = {0x0D, 0x0A};
  struct Case {
    const char* name;
    uint16_t hopping;
    std::vector<BaseField> fields;
    std::vector<int> order;  // captured images in the order the read returns them
    std::vector<Bytes> oscillator;
  };
  const std::vector<Case> cases = {
      {"hopping off", 0, {noisy2}, {0}, {}},
      {"quiet first image", 1, {quiet}, {0}, {}},
      {"noisy, then quiet at the high setting", 1, {noisy2, quiet}, {1, 0}, {kHigh}},
      {"high worse, low worst", 1, {noisy1, noisy2, noisy3}, {0, 2, 1}, {kHigh, kLow}},
      {"high better, low worst", 1, {noisy2, noisy1, noisy3}, {1, 2, 0}, {kHigh, kLow}},
      {"high worse, low best", 1, {noisy2, noisy3, noisy1}, {2, 0, 1}, {kHigh, kLow}},
      {"equal twice, then worse", 1, {noisy1, noisy1, noisy3}, {0, 2, 1}, {kHigh}},
  };
  for (const Case& c : cases) {
    fpsensor::ChipModel& chip = Ready(0x4C21, FPSENSOR_MODE_CAPTURE);
    fpsensor_drv_set_tiny_capture(1);  // keep 0xCC to the hopping's writes
    fp_ta_config->frq_hopping_enable = c.hopping;
    // Nothing of an earlier case may pass for a frame of this one.
    memset(fpsensor_huge_buffer, 0x5A, sizeof fpsensor_huge_buffer);
    SequencedChip seq(&chip, c.fields);
    tee_host::SetSpiDevice(&seq);
    int32_t n = 0;
    Bytes out = Read(3 * kN, &n);
    chip.Attach();
    ASSERT_EQ(n, static_cast<int32_t>(c.order.size()) * kN) << c.name;
    const auto frames = chip.Frames();
    ASSERT_EQ(frames.size(), std::min<size_t>(c.fields.size(), 3)) << c.name;
    for (size_t k = 0; k < c.order.size(); ++k) {
      EXPECT_EQ(Bytes(out.begin() + k * kN, out.begin() + (k + 1) * kN),
                frames[c.order[k]].bytes)
          << c.name << " slot " << k;
    }
    EXPECT_EQ(WritesTo(chip, 0xCC), c.oscillator) << c.name;
    if (c.hopping == 1) {
      // The judgement works in single precision: its first figure agrees
      // with the reference to float resolution.
      long logged = -1;
      for (const auto& l : tee_host::TraceLines()) {
        const std::string key = "judge_noise_level noise_val: ";
        size_t at = l.text.find(key);
        if (at != std::string::npos) {
          logged = std::stol(l.text.substr(at + key.size()));
          break;
        }
      }
      const double want = ReferenceNoise(frames[0].bytes, kRows, kCols) * 10000;
      EXPECT_NEAR(static_cast<double>(logged), want, 2.0 + want * 2e-5) << c.name;
    }
    tee_host::ClearTrace();
  }
  // The fixtures' noise as the judgement sees it.
  fp_ta_config->frq_hopping_enable = 0;
  fpsensor::ChipModel& chip = Ready(0x4C21, FPSENSOR_MODE_CAPTURE);
  for (const BaseField* f : {&quiet, &noisy1, &noisy2, &noisy3}) {
    chip.PutFinger(*f);
    int32_t n = 0;
    Read(kN, &n);
    ASSERT_EQ(n, kN);
  }
  const auto frames = chip.Frames();
  EXPECT_LE(ReferenceNoise(frames[0].bytes, kRows, kCols), 1.0);
  EXPECT_GT(ReferenceNoise(frames[1].bytes, kRows, kCols), 1.0);
  EXPECT_GT(ReferenceNoise(frames[2].bytes, kRows, kCols), ReferenceNoise(frames[1].bytes, kRows, kCols));
  EXPECT_GT(ReferenceNoise(frames[3].bytes, kRows, kCols), ReferenceNoise(frames[2].bytes, kRows, kCols));
}

TEST_F(CaptureTest, HoppingOnlyForASingleFrameThatFitsItsSlot) {
  const BaseField noisy = Striped(88, 112, 12.0f);
  // Three images of one capture: each is read once.
  fpsensor::ChipModel& chip = Ready(0x4C21, FPSENSOR_MODE_CAPTURE);
  fp_ta_config->frq_hopping_enable = 1;
  chip.PutFinger(noisy);
  fpsensor_drv_set_capture_count(3);
  int32_t n = 0;
  Read(4 * 9856, &n);
  EXPECT_EQ(n, 3 * 9856);
  EXPECT_EQ(chip.Frames().size(), 3u);
  // An image larger than a frame slot (a window past the sensor's rows) is
  // taken as read.
  fpsensor::ChipModel& tall = Ready(0x4C21, FPSENSOR_MODE_CAPTURE);
  tall.PutFinger(noisy);
  fpsensor_drv_set_row_count(200);
  Read(20000, &n);
  EXPECT_EQ(n, 200 * 88);
  EXPECT_EQ(tall.Frames().size(), 1u);
  EXPECT_TRUE(WritesTo(tall, 0xCC).size() <= 1u);  // the setup's own value only
}

TEST_F(CaptureTest, HoppingSkipsSixteenBitFrames) {
  fpsensor::ChipModel& chip = Ready(0x4E36, FPSENSOR_MODE_CAPTURE);
  fp_ta_config->frq_hopping_enable = 1;
  fpsensor_drv_set_capture_data_two_byte(1);
  chip.PutFinger(Striped(64, 80, 12.0f));
  int32_t n = 0;
  Read(3 * 10240, &n);
  EXPECT_EQ(n, 10240);
  EXPECT_EQ(chip.Frames().size(), 1u);
  EXPECT_TRUE(Logged("16 bit not support frq hopping"));
}

TEST_F(CaptureTest, FrameTransferTakesTheTimeOfItsBytesAtTheConfiguredSpeed) {
  for (int32_t khz : {8000, 4000, 2000, 500}) {
    fpsensor::ChipModel& chip = Chip(0x4E36);
    memset(&g_fpsensor_data, 0, sizeof g_fpsensor_data);
    ASSERT_EQ(fpsensor_manage_huge_buffer(&g_fpsensor_data, 15360), 0);
    ASSERT_EQ(fpsensor_spi_freq_setting(khz), 0);
    const uint64_t start = tee_host::NowMs();
    // The power-on interrupt byte, then one 80x64 frame.
    ASSERT_EQ(fpsensor_read_irq(&g_fpsensor_data, 1), 0xFF);
    ASSERT_EQ(fpsensor_read_image_dma(&g_fpsensor_data, g_fpsensor_data.huge_buf, 0, 5120,
                                      g_fpsensor_data.huge_buf_size),
              0);
    EXPECT_EQ(chip.SpiKhz(), static_cast<uint32_t>(khz));
    // 2 bytes of interrupt read, 5122 of image transfer, 2 of interrupt read,
    // 8 bits each.
    const uint64_t expected_ms = 5126ull * 8 / khz;
    EXPECT_EQ(tee_host::NowMs() - start, expected_ms) << khz;
  }
}

}  // namespace
