// The device layer's own operations: one geometry per chip, identification
// and construction failures, the wait's capture modes and detect settings,
// the window capture's frame count, properties, and the module's refusals.
#include <gtest/gtest.h>

#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tests/tee_device/device_test_support.h"

namespace {

using device_test::ChipCase;
using device_test::DeviceTest;
using device_test::kChips;
using sensor_test::CountLogged;
using sensor_test::Logged;

// Every size of a chip follows from its row: the driver reads the capture
// groups' columns, the image and the gesture frames fit what is read.
TEST(SensorTable, OneGeometryPerChip) {
  for (const fpsensor_sensor_entry_t* e = fpsensor_sensor_table; e->sensor_type != 0; ++e) {
    SCOPED_TRACE(e->hw_id);
    EXPECT_EQ(e->gesture_width * 2, e->cols);
    EXPECT_EQ(e->gesture_height * 2, e->rows);
    EXPECT_GE(e->capture_groups * 8, e->cols + e->col_offset);
    EXPECT_LT((e->capture_groups - 1) * 8, static_cast<int>(e->cols));
    for (const fpsensor_hwid_entry_t* d = fpsensor_hwid_table; d->chip_type != 0; ++d) {
      if (d->hw_id != e->hw_id) continue;
      EXPECT_EQ(d->rows, e->rows);
      EXPECT_EQ(d->cols, e->capture_groups * d->adc_group_size);
    }
    const fpsensor::ChipProfile p = fpsensor::ProfileFor(e->hw_id);
    if (p.rows != 0) {
      EXPECT_EQ(p.active_cols, e->cols);
      EXPECT_EQ(p.active_col0, e->col_offset);
    }
  }
}

class DeviceOps : public DeviceTest {};

TEST_F(DeviceOps, UnknownAndSilentChipsAreRefused) {
  // 0xCC20 is known to the driver but has no sensor model.
  Chip(0xCC20);
  cac_test::InitChipConfig(0x4C21);
  fp_ta_config->log_level = 3;
  tee_host::ClearTrace();
  EXPECT_EQ(fp_sensor_construct(&info_), -510);
  EXPECT_EQ(CountLogged("----module_open failed because of checking hwid error:"), 2);
  EXPECT_TRUE(Logged("checking hwid error:-2!!!!"));
  EXPECT_TRUE(Logged("checking hwid error:-12!!!!"));
  EXPECT_EQ(fp_sensor_device, nullptr);

  // No chip answers at all.
  tee_host::SetSpiDevice(nullptr);
  tee_host::ClearTrace();
  EXPECT_EQ(fp_sensor_construct(&info_), -510);
  EXPECT_TRUE(Logged("fpsensordevice ----read HWID error, can not open device"));
  EXPECT_EQ(fp_sensor_construct(nullptr), -1);
}

TEST_F(DeviceOps, BuffersOfA112x88Sensor) {
  Sensor(kChips[0]);
  Open();
  EXPECT_EQ(info_.capture_img.size, 59136);
  EXPECT_EQ(info_.capture_raw_image.size, 59136);
  EXPECT_EQ(info_.capture_org_image.size, 59136);
  EXPECT_EQ(fp_sensor_device->image.data, info_.capture_img.data);
  fpsensor_image_format_t f{};
  EXPECT_EQ(fp_get_image_format(&f), 0);
  EXPECT_EQ(f.width, 88);
  EXPECT_EQ(f.height, 112);
  EXPECT_EQ(f.resolution, 508);
  EXPECT_EQ(f.bit_width, 8);
  EXPECT_EQ(f.final_word, 1u);
  EXPECT_EQ(fp_get_image_format(nullptr), -1);
}

TEST_F(DeviceOps, WaitModesAndDetectSettings) {
  Sensor(kChips[2]);
  Open();
  struct Case {
    uint32_t cac_mode;
    int32_t mode;
    uint32_t capture_mode;
  };
  const Case cases[] = {{0, 1, 12}, {0, 3, 13}, {0, 0, 8}, {2, 1, 7}, {2, 0, 8}, {1, 3, 7}, {2, 2, 7}};
  for (const Case& k : cases) {
    fp_ta_config->cac_mode = k.cac_mode;
    EXPECT_EQ(fp_wait_finger_down(k.mode, nullptr, nullptr), 0) << k.cac_mode << "/" << k.mode;
    EXPECT_EQ(g_fpsensor_data.setup.capture_mode, k.capture_mode) << k.cac_mode << "/" << k.mode;
  }
  // Mode 2 takes entry 1 when valid, else entry 0.
  fp_ta_config->cac_mode = 2;
  fp_ta_config->wait_finger_adc[0] = {5, 12, 3, 224, 1, 1};
  fp_ta_config->wait_finger_adc[1] = {5, 9, 3, 96, 0, 0};
  EXPECT_EQ(fp_wait_finger_down(2, nullptr, nullptr), 0);
  EXPECT_EQ(g_fpsensor_data.setup.finger_detect_threshold, 224);
  EXPECT_EQ(g_fpsensor_data.setup.adc_shift[3], 12);
  fp_ta_config->wait_finger_adc[1].valid = 1;
  EXPECT_EQ(fp_wait_finger_down(2, nullptr, nullptr), 0);
  EXPECT_EQ(g_fpsensor_data.setup.finger_detect_threshold, 96);
  EXPECT_EQ(g_fpsensor_data.setup.adc_shift[3], 9);
  EXPECT_EQ(g_fpsensor_data.setup.sleep_wait, 0);
  EXPECT_TRUE(Logged("fpsensordevice fpsensor_wait_for_finger 2-> status: 4 "));
}

TEST_F(DeviceOps, WaitThatDeliversNothingIsInterrupted) {
  fpsensor::ChipModel& chip = Sensor(kChips[2]);
  device_test::BusTap tap(&chip);
  tee_host::SetSpiDevice(&tap);
  Open();
  tap.Fail(0x1C, 2, 100);  // the interrupt reads of the wait
  tee_host::ClearTrace();
  EXPECT_EQ(fp_wait_finger_down(1, nullptr, nullptr), -4);
  EXPECT_TRUE(Logged("fp_sensormodule interrupted during sensor_device.waitForFingerDown"));
  tap.Fail(0, 0, 0);
  Close();
}

TEST_F(DeviceOps, WindowCaptureCountsFramesOfTheRequestedWindow) {
  fpsensor::ChipModel& chip = Sensor(kChips[2], true);
  chip.PutFinger(device_test::Finger(kChips[2], 1).field);
  Open();
  // A fresh descriptor (no size of its own yet) over a large buffer.
  std::vector<uint8_t> buf(64 * 80 * 4, 0);
  fp_image_t d{};
  d.bit_width = 8;
  d.data = buf.data();
  d.size = static_cast<int32_t>(buf.size());
  EXPECT_EQ(fpsensor_capture(fp_sensor_device, &d, FPSENSOR_MODE_CAPTURE, 8, 40, 1, 4, 6, 27, 7, 0), 0);
  EXPECT_EQ(d.frame_count, 1);
  EXPECT_EQ(d.width, 32);
  EXPECT_EQ(d.height, 40);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 32 * 40), chip.LastFrame().bytes);
  EXPECT_EQ(chip.LastFrame().col_start, 8);
  // An empty window.
  EXPECT_EQ(fpsensor_capture(fp_sensor_device, &d, FPSENSOR_MODE_CAPTURE, 0, 0, 0, 0, 6, 27, 7, 0), 0);
  EXPECT_EQ(d.frame_count, 1);
  d.size = -1;
  EXPECT_EQ(fpsensor_capture(fp_sensor_device, &d, FPSENSOR_MODE_CAPTURE, 0, 80, 0, 8, 6, 27, 7, 0), -105);
  EXPECT_EQ(fpsensor_capture(fp_sensor_device, nullptr, 10, 0, 80, 0, 8, 6, 27, 7, 0), -501);
}

TEST_F(DeviceOps, Properties) {
  Sensor(kChips[2]);
  Open();
  struct Case {
    uint32_t tag, value;
    int32_t result;
  };
  const Case cases[] = {{0, 4095, 4095}, {1, 2, 2}, {2, 1, 0}, {4, 3, 0}, {4, 7, -22},
                        {4, 2, -22},     {8, 0, 0},  {10, 0, 8}, {17, 4, 0}, {99, 0, -25}};
  for (const Case& k : cases) {
    EXPECT_EQ(fp_sensor_set_property(k.tag, k.value), k.result) << k.tag << "=" << k.value;
  }
  EXPECT_EQ(fp_sensor_device->cac_second_window, 1);
  EXPECT_EQ(fp_sensor_device->cac_mask_mode, 2);
  EXPECT_EQ(fp_sensor_device->prop_mode, 3);
  EXPECT_EQ(fp_sensor_device->sensor_dev_cfg[FP_DEV_CFG_ACCUMULATE_TIMES], 4u);
  EXPECT_EQ(fp_ta_config->sensor_dev_cfg[FP_DEV_CFG_ACCUMULATE_TIMES], 4u);
  EXPECT_EQ(fp_sensor_set_property(0, 4094), 4094);
  EXPECT_EQ(fp_sensor_device->cac_second_window, 0);
  EXPECT_EQ(fp_sensor_set_property(3, 0), 0);  // the chip's self test passes
  // With a session, property 17 restarts it with the new accumulation count.
  EXPECT_EQ(fp_sensor_set_property(17, 1), 0);
  fp_ta_config->cac_mode = 1;
  EXPECT_EQ(Capture(), -153);  // no second window: the budget runs out, the session exists now
  ASSERT_NE(fpsensor_cac_session, nullptr);
  EXPECT_EQ(fp_sensor_set_property(17, 4), 0);
  EXPECT_EQ(fpsensor_cac_session->adc.accumulate_times, 4);
  EXPECT_EQ(fp_sensor_set_property(8, 0), 0);
  EXPECT_TRUE(Logged("fpsensordevice ---- start reset cac"));
  EXPECT_TRUE(Logged("fpsensordevice ---- finish reset cac"));
}

TEST_F(DeviceOps, PostCacRunsOnlyInMode2AndWithAFinger) {
  fpsensor::ChipModel& chip = Sensor(kChips[2]);
  const fuse_finger::Impression finger = device_test::Finger(kChips[2], 8);
  chip.PutFinger(finger.field);
  Open();
  fp_ta_config->cac_mode = 1;
  fp_sensor_set_property(0, 4095);
  ASSERT_EQ(Capture(), 0);
  const uint32_t steps = fpsensor_cac_session->hist_count;
  ASSERT_EQ(Capture(), 0);
  EXPECT_EQ(fpsensor_cac_session->hist_count, steps) << "no full-frame step in mode 1";
  // Mode 2: the session is made anew for the full frame, and every capture
  // with a finger takes a step.
  fp_ta_config->cac_mode = 2;
  ASSERT_EQ(Capture(), 0);
  EXPECT_EQ(fpsensor_cac_session->cac_mode, 2u);
  EXPECT_EQ(fpsensor_cac_session->hist_count, 1u);
  // Authenticating (state 2) or holding an image (3): no step.
  EXPECT_EQ(fp_capture_single_image(&info_, &info_.capture_org_image, 2), 0);
  EXPECT_EQ(fpsensor_cac_session->hist_count, 1u);
  EXPECT_EQ(fp_post_cac_tail(&info_.capture_org_image), 0);
  EXPECT_EQ(fpsensor_cac_session->hist_count, 2u);
  EXPECT_EQ(fp_post_cac_tail(nullptr), -501);
  Close();
}

// Failed transfers outside the capture: the window captures of the CAC
// loop, the gesture frame, the board test's pattern.
TEST_F(DeviceOps, SpiFailuresOfTheWindowsGesturesAndBoard) {
  const ChipCase& c = kChips[2];
  fpsensor::ChipModel& chip = Sensor(c);
  chip.PutFinger(device_test::Finger(c, 2).field);
  device_test::BusTap tap(&chip);
  tee_host::SetSpiDevice(&tap);
  Open();
  // Window 1 of 0x4E36 is 16 x 80.
  fp_ta_config->cac_mode = 1;
  fp_sensor_set_property(0, 4095);
  tap.Fail(FPSENSOR_CMD_READ_IMAGE, 16 * 80 + 2);
  tee_host::ClearTrace();
  EXPECT_LT(Capture(), 0);
  EXPECT_EQ(fpsensor_cac_kpi.iterations, 1u);
  EXPECT_FALSE(Logged("fpsensordevice cac completed: timeout"));
  EXPECT_TRUE(Logged("fpsensordevice captureSingleFrame failed with error"));

  int32_t dx = 7, dy = 7;
  tap.Fail(FPSENSOR_CMD_READ_IMAGE, 32 * 40 + 2);
  tee_host::ClearTrace();
  EXPECT_LT(fp_get_relative_coords(&dx, &dy, 0), 0);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  EXPECT_TRUE(Logged("fpsensordevice fpsensor capture gesture error!!!!!"));
  EXPECT_TRUE(Logged("fp_sensormodule sensor_device.GetRelativeCoords failed with error"));

  uint32_t dead = 9;
  tap.Fail(FPSENSOR_CMD_READ_IMAGE, 64 * 80 + 2);
  tee_host::ClearTrace();
  EXPECT_LT(fp_checkboard_test(&info_, &dead), 0);
  EXPECT_EQ(dead, 0u);
  EXPECT_TRUE(Logged("fpsensordevice fpsensor_capture failed!!!:"));
  EXPECT_TRUE(Logged("fp_sensormodule positive check board failed!"));
  Close();
}

// The zone query: the zones of both checkerboards, never a failure.
TEST_F(DeviceOps, DeadZoneQuery) {
  const ChipCase& c = kChips[2];  // type 10: zone 4 at columns 24, rows 6
  fpsensor::ChipModel& chip = Sensor(c, true);
  Open();
  EXPECT_EQ(fp_get_checkboard_deadzone(), 0);
  chip.SetStuckPixel(7, 25, 0);
  chip.SetStuckPixel(70, 45, 0);  // zone 11: columns 40, rows 66
  EXPECT_EQ(fp_get_checkboard_deadzone(), (1 << 4) | (1 << 11));
  // Many dead pixels fail no query.
  for (int i = 0; i < 400; ++i) chip.SetStuckPixel(i / 64 + 30, i % 64, 0);
  EXPECT_EQ(fp_get_checkboard_deadzone() & ((1 << 4) | (1 << 11)), (1 << 4) | (1 << 11));
  Close();
}

}  // namespace
