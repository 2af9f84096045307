// Gesture movement on the chip model: a uniform frame, drags of the finger
// found within one gesture pixel on every chip, the search's symmetry, the
// start flag, a lifted finger.
#include <gtest/gtest.h>

#include "tests/tee_device/device_test_support.h"

namespace {

using device_test::ChipCase;
using device_test::DeviceTest;
using device_test::kChips;
using sensor_test::Logged;

class GestureTest : public DeviceTest {};

// The row shifts searched run from -RY to RY - 1. The reference holds a
// 24 x 24 block of 100 where the search's block lies (rows 16 to 39,
// columns 10 to 33 of a 44 x 56 frame) on 0; the new frame holds that block
// 8 rows lower (rows 24 to 47) on 200. Worked by hand: the forward sum at
// row shift i (j = 0) is 100 x (576 - 24 (i + 16)), 2400 at i = 7; every
// backward sum is at least 19200, as are both zero-shift sums; so the best
// candidate is (0, 7) and 19200 x 1000 / 2400 keeps it. Row shift +8 (sum
// 0) is not searched.
TEST(GestureSearch, RowShiftsRunFromMinusRangeToRangeLessOne) {
  fpsensor_device_t d;
  memset(&d, 0, sizeof d);
  d.gesture_margin = 10;
  d.gesture_range_x = 8;
  d.gesture_range_y = 8;
  d.gesture_width = 44;
  d.gesture_height = 56;
  const int w = 44, h = 56;
  std::vector<uint8_t> ref(w * h, 0), img(w * h, 200);
  for (int y = 0; y < 24; ++y)
    for (int c = 10; c < 34; ++c) {
      ref[(16 + y) * w + c] = 100;
      img[(24 + y) * w + c] = 100;
    }
  int32_t dx = 9, dy = 9;
  fpsensor_gesture_search(&d, ref.data(), img.data(), &dx, &dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 7);
}

TEST_F(GestureTest, UniformFramesGiveTheFirstCandidate) {
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(device_test::Name(c));
    fpsensor::ChipModel& chip = Sensor(c, true);
    chip.PutFinger(fpsensor::BaseField(c.width, c.height, 35.0f, 1));
    Open();
    int32_t dx = 9, dy = 9;
    ASSERT_EQ(fp_get_relative_coords(&dx, &dy, 0), 0);  // against the empty reference
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    ASSERT_EQ(fp_get_relative_coords(&dx, &dy, 0), 0);
    EXPECT_EQ(dx, -c.range_x);
    EXPECT_EQ(dy, -c.range_y);
    // The quarter-size frame of the whole sensor, packed like the image.
    const fpsensor::CapturedFrame f = chip.LastFrame();
    EXPECT_TRUE(f.subsampled);
    EXPECT_EQ(f.height * 2, c.height);
    EXPECT_EQ(fp_sensor_device->gesture_size_a, c.width * c.height / 4);
    EXPECT_EQ(fp_sensor_device->gesture_width * 2, c.width);
    Close();
    ResetGlobals();
  }
}

TEST_F(GestureTest, DragsAreFoundWithinOnePixel) {
  struct Drag {
    int dx, dy;  // gesture pixels (two sensor pixels each)
  };
  const Drag drags[] = {{1, 2}, {-2, 1}, {0, -3}, {2, 0}};
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(device_test::Name(c));
    fpsensor::ChipModel& chip = Sensor(c);
    const fuse_finger::Impression finger = device_test::Finger(c, 4);
    Open();
    for (const Drag& d : drags) {
      SCOPED_TRACE(std::to_string(d.dx) + "," + std::to_string(d.dy));
      chip.PutFinger(finger.field);
      int32_t dx = 0, dy = 0;
      ASSERT_EQ(fp_get_relative_coords(&dx, &dy, 1), 0);  // the reference
      EXPECT_EQ(dx, 0);
      EXPECT_EQ(dy, 0);
      chip.Drag(2 * d.dx, 2 * d.dy);
      ASSERT_EQ(fp_get_relative_coords(&dx, &dy, 0), 0);
      EXPECT_NEAR(dx, d.dx, 1);
      EXPECT_NEAR(dy, d.dy, 1);
      EXPECT_TRUE(dx != 0 || dy != 0);
    }
    Close();
    ResetGlobals();
  }
}

TEST_F(GestureTest, SwappedFramesNegateTheMovement) {
  const ChipCase& c = kChips[2];
  fpsensor::ChipModel& chip = Sensor(c);
  const fuse_finger::Impression finger = device_test::Finger(c, 6);
  chip.PutFinger(finger.field);
  Open();
  int32_t dx = 0, dy = 0;
  ASSERT_EQ(fp_get_relative_coords(&dx, &dy, 1), 0);
  std::vector<uint8_t> a(fp_sensor_device->gesture_buf_b,
                         fp_sensor_device->gesture_buf_b + fp_sensor_device->gesture_size_b);
  chip.Drag(4, -2);
  ASSERT_EQ(fp_get_relative_coords(&dx, &dy, 1), 0);
  std::vector<uint8_t> b(fp_sensor_device->gesture_buf_a,
                         fp_sensor_device->gesture_buf_a + fp_sensor_device->gesture_size_a);
  int32_t x1, y1, x2, y2;
  fpsensor_gesture_search(fp_sensor_device, a.data(), b.data(), &x1, &y1);
  fpsensor_gesture_search(fp_sensor_device, b.data(), a.data(), &x2, &y2);
  EXPECT_EQ(x1, 2);
  EXPECT_EQ(y1, -1);
  EXPECT_EQ(x2, -x1);
  EXPECT_EQ(y2, -y1);
  // Identical textured frames: the zero shift wins.
  fpsensor_gesture_search(fp_sensor_device, a.data(), a.data(), &x1, &y1);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(y1, 0);
  Close();
}

TEST_F(GestureTest, LiftedFingerDisabledDirectionAndBadArguments) {
  const ChipCase& c = kChips[1];
  fpsensor::ChipModel& chip = Sensor(c);
  Open();
  int32_t dx = 5, dy = 5;
  tee_host::ClearTrace();
  EXPECT_EQ(fp_get_relative_coords(&dx, &dy, 0), -3);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  EXPECT_TRUE(Logged("fpsensordevice gesture capture: finger has leaved!!! present:0"));
  EXPECT_TRUE(Logged("fp_sensormodule finger have leave the sensor!, stop update gesture state."));
  chip.PutFinger(device_test::Finger(c, 1).field);
  const uint32_t frames = chip.FrameCount();
  EXPECT_EQ(fp_get_relative_coords(&dx, nullptr, 0), -1);
  EXPECT_EQ(chip.FrameCount(), frames);
  fp_ta_config->gesture_enable_direction = 0;
  EXPECT_EQ(fp_get_relative_coords(&dx, &dy, 0), 0);
  EXPECT_EQ(chip.FrameCount(), frames);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  Close();
}

}  // namespace
