// Fixtures of the sensor device and module tests: a chip model on the bus
// with the chip's configuration set as initialisation fills it, the module's
// and the device's globals back at their start values, synthetic fingers at
// the chip's signal levels, and measures of a captured frame against the
// finger that made it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_image.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"
#include "tests/tee_cac/cac_test_support.h"
#include "tee/fingerprint/testing/sensor_globals.h"
#include "tests/tee_sensor/sensor_test_support.h"

namespace device_test {

// The chips that pass initialisation, with the image the device delivers and
// the finger's valley and ridge signal as the chip couples it.
struct ChipCase {
  uint16_t hw_id;
  int width, height;
  float valley, ridge;
  int range_x, range_y;  // gesture search ranges
};

const ChipCase kChips[] = {
    {0x4C21, 88, 112, 27.0f, 38.0f, 8, 8}, {0x4D12, 56, 64, 30.0f, 44.0f, 8, 6},
    {0x4E36, 64, 80, 30.0f, 44.0f, 7, 6},  {0x4E58, 64, 80, 30.0f, 44.0f, 7, 6},
    {0x4E14, 36, 160, 30.0f, 44.0f, 4, 6},
};

inline std::string Name(const ChipCase& c) {
  char b[16];
  snprintf(b, sizeof b, "0x%04X", c.hw_id);
  return b;
}

inline const fuse_finger::Master& SharedMaster() {
  static const fuse_finger::Master master = fuse_finger::MakeMaster(41);
  return master;
}

// An impression of a synthetic finger on the chip's sensing area.
inline fuse_finger::Impression Finger(const ChipCase& c, uint64_t seed, bool partial = false) {
  fuse_finger::ImpressionOptions o;
  o.width = c.width;
  o.height = c.height;
  o.valley = c.valley;
  o.ridge = c.ridge;
  o.partial = partial;
  o.max_shift = 10.0;
  return fuse_finger::MakeImpression(SharedMaster(), seed, o);
}

// Normalised cross-correlation of the frame's codes with the base signal
// over the contact area; larger base signals give smaller codes, so a frame
// that follows the finger scores close to 1.
inline double ContactNcc(const uint8_t* frame, const fpsensor::BaseField& f) {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  int n = 0;
  for (size_t i = 0; i < f.base.size(); ++i) {
    if (f.contact[i] == 0) continue;
    const double x = frame[i], y = -f.base[i];
    sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    ++n;
  }
  if (n < 2) return 0.0;
  const double cov = sxy - sx * sy / n, vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
  return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0.0;
}

// Width of the narrowest band of codes holding 99 % of the contact pixels.
inline int ContactRange(const uint8_t* frame, const fpsensor::BaseField& f) {
  std::vector<int> v;
  for (size_t i = 0; i < f.base.size(); ++i) {
    if (f.contact[i] != 0) v.push_back(frame[i]);
  }
  std::sort(v.begin(), v.end());
  const size_t keep = (v.size() * 99 + 99) / 100;
  int best = 256;
  for (size_t i = 0; i + keep <= v.size(); ++i) best = std::min(best, v[i + keep - 1] - v[i]);
  return best;
}

// Forwards the bus to a model and runs an action after a chosen transfer.
class BusTap : public tee_host::SpiDevice {
 public:
  explicit BusTap(fpsensor::ChipModel* chip) : chip_(chip) {}
  void Configure(const uint32_t* words, uint32_t count) override { chip_->Configure(words, count); }
  int32_t Transfer(uint8_t* buffer, uint32_t length) override {
    const uint8_t first = length > 0 ? buffer[0] : 0;
    if (fail_first_ != 0 && length == fail_length_ && first == fail_first_ && fail_left_ > 0) {
      --fail_left_;
      memset(buffer, 0, length);
      return -1;
    }
    const int32_t r = chip_->Transfer(buffer, length);
    if (after_ && first == after_first_ && length == after_length_ && --after_count_ == 0) after_();
    return r;
  }
  // After the n-th transfer of `length` bytes starting with `first`.
  void After(uint8_t first, uint32_t length, int n, std::function<void()> action) {
    after_first_ = first, after_length_ = length, after_count_ = n, after_ = std::move(action);
  }
  // Fails the next `count` transfers of `length` bytes starting with `first`.
  void Fail(uint8_t first, uint32_t length, int count = 1) {
    fail_first_ = first, fail_length_ = length, fail_left_ = count;
  }

 private:
  fpsensor::ChipModel* chip_;
  uint8_t after_first_ = 0;
  uint32_t after_length_ = 0;
  int after_count_ = 0;
  std::function<void()> after_;
  uint8_t fail_first_ = 0;
  uint32_t fail_length_ = 0;
  int fail_left_ = 0;
};

// A chip model with the chip's configuration, and the module's globals reset.
class DeviceTest : public sensor_test::ChipTest {
 protected:
  void SetUp() override {
    ChipTest::SetUp();
    fwk_malloc_init(0);
    live_ = tee_host::LiveAllocations();
    ResetGlobals();
  }
  void TearDown() override {
    if (constructed_) fp_sensor_destruct(&info_);
    EXPECT_EQ(tee_host::LiveAllocations(), live_) << "blocks left behind";
    ChipTest::TearDown();
  }
  static void ResetGlobals() { fp_device_test::ResetDeviceGlobals(); }
  // The chip on the bus (noisy unless asked otherwise), its configuration set.
  fpsensor::ChipModel& Sensor(const ChipCase& c, bool ideal = false) {
    fpsensor::ChipOptions o = ideal ? fpsensor::IdealChip(c.hw_id) : fpsensor::ChipOptions();
    o.hw_id = c.hw_id;
    o.seed = c.hw_id;
    fpsensor::ChipModel& chip = Chip(o);
    EXPECT_EQ(cac_test::InitChipConfig(c.hw_id), 0);
    fp_ta_config->log_level = 3;
    return chip;
  }
  // Constructed and opened as the service does at initialisation.
  void Open() {
    ASSERT_EQ(fp_sensor_construct(&info_), 0);
    constructed_ = true;
    ASSERT_EQ(open_Sensor(), 0);
  }
  void Close() {
    if (!constructed_) return;
    close_Sensor();
    fp_sensor_destruct(&info_);
    constructed_ = false;
  }
  int32_t Capture() { return fp_capture_single_image(&info_, &info_.capture_org_image, 0); }
  const uint8_t* Frame() const { return info_.capture_img.data; }

  fp_sensor_info_t info_{};
  bool constructed_ = false;
  uint32_t live_ = 0;
};

}  // namespace device_test
