// The sensor module driven as the service drives it, on the chip model with
// synthetic fingers, for every chip that passes initialisation: construct,
// open (calibration), wait for the finger, capture; frames that follow the
// finger, stamped with their settings, the range converging over captures;
// no finger, a partial touch, a finger lifted during the capture.
#include <gtest/gtest.h>

#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"
#include "tests/tee_device/device_test_support.h"

namespace {

using device_test::ChipCase;
using device_test::ContactNcc;
using device_test::ContactRange;
using device_test::DeviceTest;
using device_test::kChips;
using sensor_test::Logged;

// The six stamp bytes read back from the low bits of the first 48 pixels.
std::vector<uint8_t> StampOf(const uint8_t* p) {
  std::vector<uint8_t> b(6, 0);
  for (int j = 0; j < 6; ++j) {
    for (int k = 0; k < 8; ++k) b[j] |= static_cast<uint8_t>((p[8 * j + k] & 1) << k);
  }
  return b;
}

class CaptureFlow : public DeviceTest {};

TEST_F(CaptureFlow, EveryChipCapturesTheFingerCalibrated) {
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(device_test::Name(c));
    fpsensor::ChipModel& chip = Sensor(c);
    const fuse_finger::Impression finger = device_test::Finger(c, 7);
    Open();
    // The sensor's identity and three buffers of the delivered image's size.
    EXPECT_EQ(info_.hw_id, c.hw_id);
    for (const fp_image_t* img : {&info_.capture_img, &info_.capture_raw_image, &info_.capture_org_image}) {
      EXPECT_EQ(img->width, c.width);
      EXPECT_EQ(img->height, c.height);
      EXPECT_EQ(img->size, c.width * c.height * 6);
      EXPECT_NE(img->data, nullptr);
    }
    ASSERT_NE(fp_sensor_device->calibration, nullptr);
    EXPECT_EQ(fp_sensor_device->calibration[CAC_CAL_FULL_WIDTH], static_cast<uint32_t>(c.width));

    // The wait arms the detection and comes back at once; the finger then
    // raises the line.
    EXPECT_EQ(fp_wait_finger_down(1, nullptr, nullptr), 0);
    EXPECT_TRUE(chip.DetectionArmed());
    EXPECT_FALSE(chip.InterruptLine());
    chip.PutFinger(finger.field);
    EXPECT_TRUE(chip.InterruptLine());

    std::vector<int> ranges;
    for (int k = 0; k < 5; ++k) {
      ASSERT_EQ(Capture(), 0) << "capture " << k;
      ASSERT_EQ(info_.capture_img.frame_count, 1);
      ASSERT_EQ(info_.capture_org_image.frame_count, 1);
      ranges.push_back(ContactRange(Frame(), finger.field));
      // The stamp carries the settings of this capture.
      cac_adc_t a;
      cac_get_image_adc(fpsensor_cac_session, &a);
      uint8_t want[6];
      fpsensor_adc_stamp_bytes(a.gain, a.shift, a.pixel, a.dac_data, want);
      EXPECT_EQ(StampOf(Frame()), std::vector<uint8_t>(want, want + 6));
      const fpsensor::CapturedFrame f = chip.LastFrame();
      EXPECT_EQ(f.settings.gain, a.gain);
      EXPECT_EQ(f.settings.shift, a.shift);
      EXPECT_EQ(f.row_count, c.height);
      // The chip is read in whole column groups (0x4E14: 40 columns); the
      // working descriptor describes the delivered image.
      EXPECT_EQ(f.col_count, (c.width + 7) / 8 * 8);
      EXPECT_EQ(fp_sensor_device->image.width, c.width);
      EXPECT_EQ(fp_sensor_device->image.height, c.height);
    }
    // After the first capture found the finger no presence check runs.
    EXPECT_EQ(force_presence_check, 0);
    // The full-frame step fills the range from the start settings on.
    EXPECT_GT(ranges.back(), 150) << ranges.front() << " .. " << ranges.back();
    EXPECT_LT(ranges.back(), 230);
    EXPECT_GE(ranges.back(), ranges.front());
    EXPECT_GE(ContactNcc(Frame(), finger.field), 0.8);
    // The untouched copy is the frame before the stamp.
    for (int i = 48; i < c.width * c.height; ++i) {
      ASSERT_EQ(info_.capture_org_image.data[i], Frame()[i]) << i;
    }
    Close();
    ResetGlobals();
  }
}

TEST_F(CaptureFlow, NoFingerFailsThePresenceCheck) {
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(device_test::Name(c));
    Sensor(c);
    Open();
    tee_host::ClearTrace();
    EXPECT_EQ(Capture(), -151);
    EXPECT_TRUE(Logged("fpsensordevice ----step 3 captureSingleFrame failed: "
                       "fpsensor_check_finger_present_status"));
    EXPECT_TRUE(Logged("fp_sensormodule sensor_device.captureImage failed with error -151"));
    // The frame is still delivered; the presence check stays on.
    EXPECT_EQ(info_.capture_img.frame_count, 1);
    EXPECT_EQ(force_presence_check, 1);
    EXPECT_EQ(fp_check_finger_present(), 0);
    EXPECT_EQ(fp_post_cac_tail(&info_.capture_org_image), 0);
    Close();
    ResetGlobals();
  }
}

TEST_F(CaptureFlow, PartialTouchIsCapturedOverItsContact) {
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(device_test::Name(c));
    fpsensor::ChipModel& chip = Sensor(c);
    const fuse_finger::Impression finger = device_test::Finger(c, 11, true);
    chip.PutFinger(finger.field);
    Open();
    int zones = 0;
    for (int z = 0; z < 12; ++z) zones += (chip.ZonesCovered() >> z) & 1;
    ASSERT_GT(zones, 0);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(Capture(), 0);
    EXPECT_EQ(fp_check_finger_present(), zones);
    EXPECT_GE(ContactNcc(Frame(), finger.field), 0.8);
    Close();
    ResetGlobals();
  }
}

TEST_F(CaptureFlow, FingerLiftedDuringTheCaptureFailsWithTheFrameDelivered) {
  const ChipCase& c = kChips[2];
  fpsensor::ChipModel& chip = Sensor(c);
  const fuse_finger::Impression finger = device_test::Finger(c, 3);
  chip.PutFinger(finger.field);
  device_test::BusTap tap(&chip);
  tee_host::SetSpiDevice(&tap);
  Open();
  ASSERT_EQ(Capture(), 0);
  // The finger leaves right after the next frame is read out.
  tap.After(FPSENSOR_CMD_READ_IMAGE, static_cast<uint32_t>(c.width * c.height + 2), 1,
            [&chip] { chip.Lift(); });
  const uint32_t frames = chip.FrameCount();
  EXPECT_EQ(fpsensor_capture_single_frame(fp_sensor_device, &info_, &info_.capture_org_image), -151);
  EXPECT_EQ(chip.FrameCount(), frames + 1);
  EXPECT_GE(ContactNcc(Frame(), finger.field), 0.8);
  EXPECT_EQ(info_.capture_img.frame_count, 1);
  EXPECT_TRUE(Logged("fpsensordevice captureSingleFrame failed with error -151"));
  Close();
}

TEST_F(CaptureFlow, StampBytesOfTheWorkedSettings) {
  uint8_t b[6];
  fpsensor_adc_stamp_bytes(9, 33, 5, 300, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 6),
            (std::vector<uint8_t>{0x21, 0x0B, 0xCB, 0xC7, 0x20, 0x06}));
  // Into flat images: only the lowest bit of pixels 0 to 47 changes.
  for (uint8_t fill : {0x80, 0x81, 0xFF}) {
    std::vector<uint8_t> img(64, fill);
    fpsensor_stamp_adc(img.data(), 9, 33, 5, 300);
    EXPECT_EQ(StampOf(img.data()), std::vector<uint8_t>(b, b + 6));
    for (int i = 0; i < 64; ++i) {
      const int bit = i < 48 ? (b[i / 8] >> (i % 8)) & 1 : fill & 1;
      ASSERT_EQ(img[i], (fill & 0xFE) | bit) << i;
    }
  }
  // Each field lands in its own bits: gain bit 3, shift bit 5, the DAC's
  // nine bits.
  fpsensor_adc_stamp_bytes(8, 32, 0, 511, b);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0xC1);
  EXPECT_EQ(b[2], 0xFF);
  EXPECT_EQ(b[3], static_cast<uint8_t>(0x00 ^ 0xC1 ^ 0xFF ^ 0x20 ^ 0x06));
}

// A capture with CAC mode 1 runs the window loop; without the second window
// no iteration can be judged, so the budget runs out.
TEST_F(CaptureFlow, CacLoopWithoutItsSecondWindowTimesOut) {
  const ChipCase& c = kChips[2];
  fpsensor::ChipModel& chip = Sensor(c);
  chip.PutFinger(device_test::Finger(c, 5).field);
  Open();
  fp_ta_config->cac_mode = 1;
  tee_host::ClearTrace();
  const uint64_t t0 = tee_host::NowMs();
  EXPECT_EQ(Capture(), -153);
  EXPECT_GE(tee_host::NowMs() - t0, 200u);
  EXPECT_TRUE(Logged("fpsensordevice cac completed: timeout"));
  EXPECT_GT(fpsensor_cac_kpi.iterations, 2u);
  // The window captures are normal one-image captures of the window.
  const fpsensor::CapturedFrame f = chip.LastFrame();
  EXPECT_EQ(f.col_count, 16);
  EXPECT_EQ(f.row_count, 80);
  EXPECT_FALSE(f.pattern);
  Close();
}

TEST_F(CaptureFlow, CacLoopWithBothWindowsConvergesAndNeedsTheFinger) {
  const ChipCase& c = kChips[2];
  fpsensor::ChipModel& chip = Sensor(c);
  Open();
  fp_ta_config->cac_mode = 1;
  EXPECT_EQ(fp_sensor_set_property(0, 4095), 4095);
  // No finger: the check before the first window capture fails.
  EXPECT_EQ(Capture(), -151);
  EXPECT_EQ(fpsensor_cac_kpi.iterations, 1u);
  const fuse_finger::Impression finger = device_test::Finger(c, 5);
  chip.PutFinger(finger.field);
  tee_host::ClearTrace();
  ASSERT_EQ(Capture(), 0);
  EXPECT_GE(fpsensor_cac_kpi.iterations, 2u);
  EXPECT_FALSE(Logged("fpsensordevice cac completed: timeout"));
  EXPECT_GE(ContactNcc(Frame(), finger.field), 0.8);
  Close();
}

// A 0x4E36 of revision 1 at one accumulation inverts the odd column groups
// of the full frame. A window starting at column group g has the groups of
// the opposite parity inverted first when g is even: window group 1, 3, ...
// (g odd: 0, 2, ...). Corrected that way the windows calibrate like any
// other and the frame follows the finger.
TEST_F(CaptureFlow, CacWindowsOfAnInvertingChipAreCorrectedFromTheirFirstOddGroup) {
  const ChipCase& c = kChips[2];
  fpsensor::ChipOptions o;
  o.hw_id = c.hw_id;
  o.seed = c.hw_id;
  o.revision = 1;
  fpsensor::ChipModel& chip = Chip(o);
  ASSERT_EQ(cac_test::InitChipConfig(c.hw_id), 0);
  const fuse_finger::Impression finger = device_test::Finger(c, 5);
  chip.PutFinger(finger.field);
  Open();
  fp_ta_config->cac_mode = 1;
  EXPECT_EQ(fp_sensor_set_property(0, 4095), 4095);
  EXPECT_EQ(fp_sensor_set_property(17, 1), 0);
  ASSERT_EQ(fp_sensor_device->sensor_dev_cfg[FP_DEV_CFG_ACCUMULATE_TIMES], 1u);
  for (int k = 0; k < 2; ++k) {
    tee_host::ClearTrace();
    ASSERT_EQ(Capture(), 0) << k;
    EXPECT_FALSE(Logged("fpsensordevice cac completed: timeout"));
    EXPECT_TRUE(chip.LastFrame().inverted_groups);
    EXPECT_GE(ContactNcc(Frame(), finger.field), 0.8);
  }
  Close();
}

// 16-bit samples: the untouched copy holds them after the shift to the
// least significant end, the image their 8-bit stretch.
TEST_F(CaptureFlow, SixteenBitCaptureKeepsTheSamples) {
  for (const ChipCase& c : {kChips[2], kChips[4]}) {
    SCOPED_TRACE(device_test::Name(c));
    fpsensor::ChipModel& chip = Sensor(c);
    fp_ta_config->sensor_dev_cfg[FP_DEV_CFG_FIFO_16BIT] = 1;
    fp_ta_config->sensor_dev_cfg[FP_DEV_CFG_FLAGS] |= 1u << 8;
    const fuse_finger::Impression finger = device_test::Finger(c, 12);
    chip.PutFinger(finger.field);
    Open();
    for (int k = 0; k < 3; ++k) ASSERT_EQ(Capture(), 0);
    const fpsensor::CapturedFrame f = chip.LastFrame();
    ASSERT_TRUE(f.sixteen_bit);
    // 0x4E36 sends 14-bit samples; 0x4E14 full ones, 40 to a row, of which
    // columns 1 to 36 are kept.
    const bool packed = c.hw_id == 0x4E14;
    const uint8_t* org = info_.capture_org_image.data;
    for (int r = 0; r < c.height; ++r) {
      for (int x = 0; x < c.width; ++x) {
        const int i = r * c.width + x, j = packed ? r * f.width + x + 1 : i;
        const uint16_t raw = static_cast<uint16_t>(f.bytes[2 * j] | (f.bytes[2 * j + 1] << 8));
        ASSERT_EQ(static_cast<uint16_t>(org[2 * i] | (org[2 * i + 1] << 8)),
                  static_cast<uint16_t>(packed ? raw : raw << 2))
            << r << "," << x;
      }
    }
    EXPECT_EQ(fp_sensor_set_property(10, 0), 16);
    EXPECT_EQ(fp_sensor_driver->bit_width, 8);
    EXPECT_GE(ContactNcc(Frame(), finger.field), 0.8);
    EXPECT_GT(ContactRange(Frame(), finger.field), 150);
    Close();
    ResetGlobals();
  }
}

// A transfer that fails at each step of a capture: the step's code and line.
TEST_F(CaptureFlow, SpiFailuresAtEachStep) {
  const ChipCase& c = kChips[2];
  const uint32_t frame = static_cast<uint32_t>(c.width * c.height + 2);
  struct Case {
    const char* name;
    uint8_t first;
    uint32_t length;
    const char* line;
  };
  const Case cases[] = {
      {"image read", FPSENSOR_CMD_READ_IMAGE, frame, "fpsensordevice ----fpsensor_capture error."},
      {"presence query", FPSENSOR_CMD_FINGER_PRESENT_QUERY, 1,
       "fpsensordevice ----step 3 captureSingleFrame failed"},
      {"zone read", FPSENSOR_REG_FINGER_PRESENT, 3,
       "fpsensordevice ----step 3 captureSingleFrame failed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fpsensor::ChipModel& chip = Sensor(c);
    chip.PutFinger(device_test::Finger(c, 2).field);
    device_test::BusTap tap(&chip);
    tee_host::SetSpiDevice(&tap);
    Open();
    ASSERT_EQ(Capture(), 0);
    tap.Fail(k.first, k.length);
    tee_host::ClearTrace();
    const int32_t r = fpsensor_capture_single_frame(fp_sensor_device, &info_, &info_.capture_org_image);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(Logged(k.line));
    EXPECT_TRUE(Logged("fpsensordevice captureSingleFrame failed with error"));
    // The next capture works again.
    EXPECT_EQ(fpsensor_capture_single_frame(fp_sensor_device, &info_, &info_.capture_org_image), 0);
    Close();
    tee_host::SetSpiDevice(nullptr);
    ResetGlobals();
  }
}

}  // namespace
