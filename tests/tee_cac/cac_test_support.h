// Fixtures of the CAC and mark tests: a reset kit with the TA heap set up and
// debug logging on, no blocks left behind, calibration blocks and window
// images built in the test.
#pragma once

#include <cstring>
#include <vector>

#include "platform/fpsensor/chip_profiles.h"
#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/fp_image.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_test_support.h"
#include "tests/tee_cac/chip_config.h"

namespace cac_test {

class CacTest : public fp_test::TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    SetLogLevel(3);
    fwk_malloc_init(0);
    live_ = tee_host::LiveAllocations();
  }
  void TearDown() override {
    for (cac_session_t* s : sessions_) cac_deinit(s);
    EXPECT_EQ(tee_host::LiveAllocations(), live_) << "blocks left behind";
    TaTest::TearDown();
  }
  // A session the fixture releases.
  cac_session_t* Keep(cac_session_t* s) {
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }
  void Forget(cac_session_t* s) {
    for (auto& k : sessions_) {
      if (k == s) k = nullptr;
    }
  }
  uint32_t live_ = 0;
  std::vector<cac_session_t*> sessions_;
};

// The sensor registers' view of a session's settings.
inline fpsensor::PixelSettings LawSettings(const cac_adc_t& a) {
  fpsensor::PixelSettings s;
  s.gain = a.gain;
  s.shift = a.shift;
  s.pixel_level = static_cast<uint8_t>(a.pixel);
  s.dac_data = a.dac_data;
  return s;
}

// Calibration words: window 1 and window 2 as width x height (columns and
// rows 0), and the full frame.
struct Calibration {
  uint32_t words[CAC_CAL_WORDS] = {};
  Calibration(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2, uint32_t fw, uint32_t fh) {
    words[CAC_CAL_WIN1_WIDTH] = w1;
    words[CAC_CAL_WIN1_HEIGHT] = h1;
    words[CAC_CAL_WIN2_WIDTH] = w2;
    words[CAC_CAL_WIN2_HEIGHT] = h2;
    words[CAC_CAL_FULL_WIDTH] = fw;
    words[CAC_CAL_FULL_HEIGHT] = fh;
  }
};

// An 8-bit image descriptor over its own pixels.
struct Image {
  std::vector<uint8_t> pixels;
  fp_image_t desc{};
  Image(int w, int h, uint8_t fill = 0) : pixels(static_cast<size_t>(w) * h, fill) {
    desc.width = static_cast<int16_t>(w);
    desc.height = static_cast<int16_t>(h);
    desc.resolution = FP_IMAGE_RESOLUTION;
    desc.bit_width = 8;
    desc.flag_a = 1;
    desc.frame_count = 1;
    desc.data = pixels.data();
    desc.size = static_cast<int32_t>(pixels.size());
  }
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * desc.width + x]; }
};

// Configuration words with the given words applied (their flag bits set).
struct DevCfg {
  uint32_t w[FP_DEV_CFG_WORDS] = {};
  DevCfg& Set(int word, uint32_t value) {
    static const int kBit[FP_DEV_CFG_WORDS] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16};
    w[word] = value;
    w[FP_DEV_CFG_FLAGS] |= 1u << kBit[word];
    return *this;
  }
};

}  // namespace cac_test
