// Fixture of the mark tests: the 0x4D31 chip set (the one with mark removal),
// a CAC session over its 64 x 150 frame, the mark state set up, and frames of
// a flat object through the sensor's pixel law with a stated fixed pattern.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/fpsensor/chip_profiles.h"
#include "tee/fingerprint/cac/mark.h"
#include "tests/tee_cac/cac_test_support.h"

namespace mark_test {

constexpr int kW = 64, kH = 150, kN = kW * kH;

// A fixed pattern: a per-pixel gain on the base signal, uniform in
// 1 +- spread.
inline std::vector<float> Pattern(float spread, uint32_t seed) {
  std::vector<float> g(kN);
  for (float& v : g) {
    seed = seed * 1664525u + 1013904223u;
    v = 1.0f + spread * static_cast<float>((seed >> 8) / 8388608.0 - 1.0);
  }
  return g;
}

class MarkTest : public cac_test::CacTest {
 protected:
  void SetUp() override {
    CacTest::SetUp();
    ASSERT_EQ(cac_test::InitChipConfig(0x4D31), 0);
    ASSERT_EQ(fp_ta_config->mark_filter_enable, 1);
    cac_test::Calibration cal(64, 150, 32, 80, kW, kH);
    memcpy(cfg_, fp_ta_config->sensor_dev_cfg, sizeof cfg_);
    session_ = Keep(cac_init(cal.words, 0x4D31, 0, 0, cfg_, 2));
    ASSERT_NE(session_, nullptr);
    cac_set_image_adc(session_, &session_->adc);
    SetLogLevel(3);
    before_mark_ = tee_host::LiveAllocations();
    ASSERT_EQ(mark_init(), 0);
    st_ = fp_get_mark_state();
  }
  void TearDown() override {
    mark_clean();
    CacTest::TearDown();
  }
  // A frame of a flat object of `base` through the pattern, with uniform
  // noise of +- noise base units.
  cac_test::Image Flat(float base, const std::vector<float>& pattern, float noise,
                       uint32_t seed) const {
    const fpsensor::ChipProfile chip = fpsensor::ProfileFor(0x4D31);
    const fpsensor::PixelSettings s = cac_test::LawSettings(session_->adc);
    cac_test::Image img(kW, kH);
    for (int i = 0; i < kN; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float n = noise * static_cast<float>((seed >> 8) / 8388608.0 - 1.0);
      img.pixels[i] = fpsensor::TruncateCode(fpsensor::PixelCode(chip, s, base * pattern[i] + n));
    }
    return img;
  }
  float* Slope() { return reinterpret_cast<float*>(st_->global_data + MARK_DATA_SLOPE_OFFSET); }
  uint32_t Count() {
    uint32_t c;
    memcpy(&c, st_->global_data, 4);
    return c;
  }
  uint32_t cfg_[FP_DEV_CFG_WORDS] = {};
  cac_session_t* session_ = nullptr;
  mark_state* st_ = nullptr;
  uint32_t before_mark_ = 0;  // live blocks before the mark state
};

}  // namespace mark_test
