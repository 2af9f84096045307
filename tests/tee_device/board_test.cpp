// The board test: dead-pixel counting against its limits on hand-made
// checkerboards, zones and sleep zones, and the whole test on the chip model
// with stuck pixels, followed by a capture that sees the finger again.
#include <gtest/gtest.h>

#include "tests/tee_device/device_test_support.h"

namespace {

using device_test::ChipCase;
using device_test::DeviceTest;
using device_test::kChips;
using sensor_test::Logged;

// A checkerboard of rows x cols: 170 where row + column is even, 85 elsewhere.
std::vector<uint8_t> Board(int rows, int cols) {
  std::vector<uint8_t> b(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) b[static_cast<size_t>(r) * cols + c] = (r + c) % 2 == 0 ? 170 : 85;
  }
  return b;
}

class BoardTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    cac_test::InitChipConfig(0x4E36);
    fp_ta_config->log_level = 3;
  }
};

TEST_F(BoardTest, DeadPixelLimit) {
  struct Case {
    int dead;
    int32_t result;
  };
  // The limit is 301: up to it the image passes with its dead pixels counted.
  for (const Case& k : {Case{0, 0}, Case{1, 0}, Case{301, 0}, Case{302, 302}}) {
    SCOPED_TRACE(k.dead);
    std::vector<uint8_t> img = Board(160, 160), map(img.size(), 0);
    for (int i = 0; i < k.dead; ++i) img[static_cast<size_t>(i) * 53 % img.size()] ^= 0xFF;
    uint32_t counter = 5;
    tee_host::ClearTrace();
    EXPECT_EQ(fpsensor_check_for_deadPixels(&counter, img.data(), map.data(), 160, 160), k.result);
    EXPECT_EQ(counter, 5u + static_cast<uint32_t>(k.dead));
    int marked = 0;
    for (size_t i = 0; i < map.size(); ++i) {
      marked += map[i];
      if (map[i]) ASSERT_NE(img[i], Board(160, 160)[i]);
    }
    EXPECT_EQ(marked, k.dead);
    if (k.dead == 0) EXPECT_TRUE(Logged("Found no dead pixels, highest deviation = 0"));
    if (k.dead > 1) EXPECT_TRUE(Logged("More dead pixels found... Not listing all"));
  }
  // A uniform image has no contrast.
  std::vector<uint8_t> flat(64 * 80, 120), map(flat.size(), 0);
  uint32_t counter = 0;
  EXPECT_EQ(fpsensor_check_for_deadPixels(&counter, flat.data(), map.data(), 80, 64), 1);
  EXPECT_TRUE(Logged("fpsensordevice  Too small differance between white and black"));
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(fpsensor_check_for_deadPixels(nullptr, flat.data(), map.data(), 80, 64), -501);
}

// Colour means 9 apart have too little contrast; 10 apart are analysed.
TEST_F(BoardTest, ContrastOfNineIsTooSmallAndTenIsEnough) {
  for (int black : {109, 110}) {
    SCOPED_TRACE(black);
    std::vector<uint8_t> img(64 * 80), map(img.size(), 0);
    for (int r = 0; r < 80; ++r)
      for (int c = 0; c < 64; ++c) img[static_cast<size_t>(r) * 64 + c] = (r + c) % 2 == 0 ? 100 : black;
    uint32_t counter = 0;
    EXPECT_EQ(fpsensor_check_for_deadPixels(&counter, img.data(), map.data(), 80, 64), black == 109 ? 1 : 0);
    EXPECT_EQ(counter, 0u);
  }
}

TEST_F(BoardTest, DeadZones) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<std::pair<int, int>> zones;  // (column start, row start), 8x8 each
    int per_zone;
    int32_t result;
    const char* line;
  };
  const Case cases[] = {
      {"type 6 sleep zone 5, ten dead", 6, {{40, 38}}, 10, 0, nullptr},
      {"type 6 sleep zone 5, eleven dead", 6, {{40, 38}}, 11, -1,
       "fpsensordevice fpsensor deadpixel in sleep zone!!!"},
      {"type 9 two zones", 9, {{8, 4}, {8, 20}}, 11, 0, nullptr},
      {"type 9 three zones", 9, {{8, 4}, {8, 20}, {8, 36}}, 11, -1,
       "fpsensordevice fpsensor checkboard  max_dead_zone_thod!!!:3"},
      {"type 10 sleep zone 6", 10, {{24, 46}}, 11, -1, "in sleep zone"},
      {"type 11 sleep zone 5", 11, {{16, 56}}, 11, -1, "in sleep zone"},
  };
  const int width = 88;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    tee_host::ClearTrace();
    uint32_t mask = 0, counts[12] = {};
    int32_t r = 0;
    for (const auto& z : k.zones) {
      for (int i = 0; i < k.per_zone && r == 0; ++i) {
        const uint32_t index = static_cast<uint32_t>((z.second + i / 8) * width + z.first + i % 8);
        r = fpsensor_check_dead_zone(width, index, k.type, &mask, counts);
      }
    }
    EXPECT_EQ(r, k.result);
    if (k.line != nullptr) EXPECT_TRUE(Logged(k.line));
  }
}

// The whole test on the model: stuck pixels show in both checkerboards.
TEST_F(BoardTest, BoardTestOnTheChip) {
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(device_test::Name(c));
    fpsensor::ChipModel& chip = Sensor(c, true);
    const fuse_finger::Impression finger = device_test::Finger(c, 9);
    chip.PutFinger(finger.field);
    Open();
    uint32_t dead = 99;
    EXPECT_EQ(fp_checkboard_test(&info_, &dead), 0) << "a clean panel";
    EXPECT_EQ(dead, 0u);

    // Three stuck pixels away from the zones: found in both images, at
    // their places in the delivered image.
    const int col0 = c.hw_id == 0x4E14 ? 1 : 0;
    const std::vector<std::pair<int, int>> stuck = {{0, 0}, {c.height - 1, 2}, {3, c.width - 1}};
    for (const auto& s : stuck) chip.SetStuckPixel(s.first, s.second + col0, 0);
    EXPECT_EQ(fp_checkboard_test(&info_, &dead), 0);
    EXPECT_EQ(dead, 6u);
    std::vector<uint8_t> map(static_cast<size_t>(c.width) * c.height, 0);
    ASSERT_EQ(fpsensor_capture_checkboard(fp_sensor_device, nullptr, 1), 0);
    uint32_t counter = 0;
    ASSERT_EQ(fpsensor_check_for_deadPixels(&counter, Frame(), map.data(),
                                            static_cast<uint8_t>(c.height),
                                            static_cast<uint8_t>(c.width)),
              0);
    std::vector<uint8_t> want(map.size(), 0);
    for (const auto& s : stuck) want[static_cast<size_t>(s.first) * c.width + s.second] = 1;
    EXPECT_EQ(map, want);

    // A capture right after the test sees the finger, not the pattern.
    ASSERT_EQ(Capture(), 0);
    EXPECT_FALSE(chip.LastFrame().pattern);
    EXPECT_GE(device_test::ContactNcc(Frame(), finger.field), 0.8);
    Close();
    ResetGlobals();
  }
}

TEST_F(BoardTest, SleepZoneOnTheChipFailsTheNormalImageOnly) {
  const ChipCase& c = kChips[0];  // 0x4C21, type 6: zone 5 at columns 40, rows 38
  fpsensor::ChipModel& chip = Sensor(c, true);
  Open();
  for (int i = 0; i < 11; ++i) chip.SetStuckPixel(38 + i / 8, 40 + i % 8, 0);
  tee_host::ClearTrace();
  uint32_t dead = 0;
  EXPECT_EQ(fp_checkboard_test(&info_, &dead), -1);
  EXPECT_EQ(dead, 11u);
  EXPECT_TRUE(Logged("fpsensordevice Dead pixel found in finger detect zone"));
  EXPECT_TRUE(Logged("fp_sensormodule positive check board failed!"));
  EXPECT_FALSE(Logged("fp_sensormodule inverse check board failed!"));
  // Too many dead pixels: the count of the first image.
  for (int i = 0; i < 302; ++i) chip.SetStuckPixel(100 + i / 88 % 12, i % 88, 0);
  EXPECT_EQ(fp_checkboard_test(&info_, &dead), 302 + 11);
  Close();
}

}  // namespace
