// The full-frame CAC step in a closed loop with the sensor's pixel law: frames
// of a finger's base signal are taken with the session's settings, one step
// chooses the next settings, and the next frame must fill the 8-bit range.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fpsensor/chip_profiles.h"
#include "tee/fingerprint/cac/cac_histogram.h"
#include "tee/fingerprint/cac/cac_iteration.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tests/tee_cac/cac_test_support.h"

namespace {

using cac_test::CacTest;
using cac_test::Image;

struct Chip {
  uint16_t hwid, revid;
  int width, height;  // the frame the CAC sees
  float valley, ridge;  // the finger's base signal on this chip
};

// The chips that pass initialisation, with a finger whose ridges the chip's
// start settings image without clipping.
const Chip kChips[] = {
    {0x4C21, 0, 88, 112, 27.0f, 38.0f}, {0x4D12, 0, 56, 64, 30.0f, 44.0f},
    {0x4E36, 1, 64, 80, 30.0f, 44.0f},  {0x4E58, 1, 64, 80, 30.0f, 44.0f},
    {0x4E14, 1, 36, 160, 30.0f, 44.0f},
};

// A finger's base signal: ridges of period 8.5 at 30 degrees between the
// valley and ridge levels, small fixed noise, and air (2.0) over the columns
// from `air_from` on.
struct Finger {
  int width, height;
  std::vector<float> base;
  Finger(const Chip& c, int air_from) : width(c.width), height(c.height), base(width * height) {
    uint32_t r = 12345;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        r = r * 1664525u + 1013904223u;
        const double noise = ((r >> 8) / 16777216.0 - 0.5) * 0.8;
        const double phase = 2 * 3.14159265358979 * (x * 0.866 + y * 0.5) / 8.5;
        const double s = 0.5 + 0.5 * std::sin(phase);
        base[y * width + x] =
            x >= air_from ? 2.0f : static_cast<float>(c.valley + (c.ridge - c.valley) * s + noise);
      }
    }
  }
};

// The frame the chip delivers for these settings.
Image Capture(uint16_t hwid, const Finger& f, const cac_adc_t& adc) {
  const fpsensor::ChipProfile chip = fpsensor::ProfileFor(hwid);
  Image img(f.width, f.height);
  for (size_t i = 0; i < f.base.size(); ++i) {
    img.pixels[i] = fpsensor::TruncateCode(fpsensor::PixelCode(chip, cac_test::LawSettings(adc), f.base[i]));
  }
  return img;
}

struct Measured {
  uint32_t low, high;
};

// The 99 % range of a frame with the air masked out, as the CAC judges it.
Measured MaskedRange(Image& img) {
  std::vector<uint8_t> mask(img.pixels.size());
  uint32_t hist[256] = {};
  cac_build_finger_mask(img.pixels.data(), img.desc.width, img.desc.height, 5, mask.data(), hist);
  memset(hist, 0, sizeof hist);
  cac_histogram_add(img.pixels.data(), mask.data(), nullptr, img.desc.width, img.desc.height, hist);
  Measured m{};
  cac_primary_range(hist, &m.low, &m.high, nullptr, nullptr, nullptr, 99);
  return m;
}

class CacClosedLoop : public CacTest {
 protected:
  void SetUp() override {
    CacTest::SetUp();
    SetLogLevel(0);
  }
  // A CAC mode 2 session of the chip, seeded from its configuration set.
  cac_session_t* Open(const Chip& c) {
    if (cac_test::InitChipConfig(c.hwid) != 0) return nullptr;
    uint32_t* cal = calibration_new_req();
    uint32_t req[CAC_REQ_WORDS] = {};
    req[CAC_REQ_FULL_WIDTH] = static_cast<uint32_t>(c.width);
    req[CAC_REQ_FULL_HEIGHT] = static_cast<uint32_t>(c.height);
    cac_session_t* s = nullptr;
    if (calibration_get_req(cal, req) == 0) {
      memcpy(cfg_, fp_ta_config->sensor_dev_cfg, sizeof cfg_);
      s = Keep(cac_init(cal, c.hwid, c.revid, 0, cfg_, fp_ta_config->cac_mode));
    }
    calibration_free(cal);
    return s;
  }
  // Half a shift step in codes at the session's gain, plus the noise.
  static double LowEndTolerance(uint16_t hwid, const cac_adc_t& a) {
    const fpsensor::ChipProfile chip = fpsensor::ProfileFor(hwid);
    const fpsensor::LawFactors f = fpsensor::FactorsFor(chip, cac_test::LawSettings(a));
    return 0.5 * f.gain * chip.front_end.shift_step + 3.0;
  }
  uint32_t cfg_[FP_DEV_CFG_WORDS] = {};
};

TEST_F(CacClosedLoop, OneStepFromTheStartSettingsFillsTheRange) {
  for (const Chip& c : kChips) {
    SCOPED_TRACE(std::to_string(c.hwid));
    cac_session_t* s = Open(c);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->cac_mode, 2u);
    const Finger finger(c, c.width * 3 / 4);
    Image first = Capture(c.hwid, finger, s->adc);
    const Measured before = MaskedRange(first);
    EXPECT_GT(before.low, 0u);
    EXPECT_LT(before.high - before.low, 160u) << "the start settings leave the range unfilled";
    ASSERT_EQ(full_frame_get_adc(s, &first.desc, 0), FULL_CAC_FINISH_OK);
    Image next = Capture(c.hwid, finger, s->adc);
    const Measured after = MaskedRange(next);
    EXPECT_GT(after.high - after.low, 160u) << after.low << ".." << after.high;
    EXPECT_LT(after.high - after.low, 220u) << after.low << ".." << after.high;
    EXPECT_NEAR(static_cast<double>(after.low), 17.0, LowEndTolerance(c.hwid, s->adc))
        << "gain " << int(s->adc.gain) << " shift " << int(s->adc.shift) << " stage "
        << int(s->adc.pxl_stage);
    // The air quarter is masked out of the step's histogram (but for the
    // border the mask grows into the finger).
    int air_kept = 0, finger_masked = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint8_t m = s->mask[y * c.width + x];
        if (x >= c.width * 3 / 4 && m != 0) ++air_kept;
        if (x < c.width * 3 / 4 - 7 && m == 0) ++finger_masked;
      }
    }
    EXPECT_EQ(air_kept, 0);
    EXPECT_EQ(finger_masked, 0);
  }
}

// Every ridge clipped to 0: the steps halve the gain until the finger shows,
// and the next step fills the range. The clipped frames stay out of the
// history, so they do not hold the gain down afterwards.
TEST_F(CacClosedLoop, SaturatedFirstFrameRecovers) {
  for (const Chip& c : kChips) {
    SCOPED_TRACE(std::to_string(c.hwid));
    cac_session_t* s = Open(c);
    ASSERT_NE(s, nullptr);
    const Finger finger(c, c.width * 3 / 4);
    s->adc.gain = 15;
    s->adc.shift = 0;
    Image first = Capture(c.hwid, finger, s->adc);
    ASSERT_EQ(MaskedRange(first).high, 0u);
    int good_from = -1;
    uint32_t saturated_steps = 0;
    for (int step = 0; step < 8; ++step) {
      Image f = Capture(c.hwid, finger, s->adc);
      const Measured m = MaskedRange(f);
      const bool good = m.high - m.low > 160 && m.high - m.low < 220 && m.low > 0 && m.high < 255;
      if (good && good_from < 0) good_from = step;
      if (good_from >= 0) {
        EXPECT_TRUE(good) << "step " << step << ": " << m.low << ".." << m.high;
        EXPECT_NEAR(static_cast<double>(m.low), 17.0, LowEndTolerance(c.hwid, s->adc));
      }
      ASSERT_EQ(full_frame_get_adc(s, &f.desc, 0), FULL_CAC_FINISH_OK);
      saturated_steps += s->saturated;
    }
    EXPECT_GE(good_from, 1);
    EXPECT_LE(good_from, 5);
    EXPECT_EQ(s->hist_count, 8u - saturated_steps);
  }
}

}  // namespace
