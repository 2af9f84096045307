// The full-frame CAC step in a closed loop with the sensor's pixel law: frames
// of a finger's base signal are taken with the session's settings, one step
// chooses the next settings, and the next frame must fill the 8-bit range.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/finger/finger.h"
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

// The chips that pass initialisation, with the finger's valley and ridge
// signal as the chip couples it (0x4C21's start settings clip ridges above
// about 40).
const Chip kChips[] = {
    {0x4C21, 0, 88, 112, 27.0f, 38.0f}, {0x4D12, 0, 56, 64, 30.0f, 44.0f},
    {0x4E36, 1, 64, 80, 30.0f, 44.0f},  {0x4E58, 1, 64, 80, 30.0f, 44.0f},
    {0x4E14, 1, 36, 160, 30.0f, 44.0f},
};

// An impression of a synthetic finger at the chip's signal levels, touching
// part of the sensor (air elsewhere).
fuse_finger::Impression Finger(const Chip& c, uint64_t seed) {
  static const fuse_finger::Master master = fuse_finger::MakeMaster(40);
  fuse_finger::ImpressionOptions o;
  o.width = c.width;
  o.height = c.height;
  o.valley = c.valley;
  o.ridge = c.ridge;
  o.partial = true;
  return fuse_finger::MakeImpression(master, seed, o);
}

// The frame the chip delivers for these settings.
Image Capture(uint16_t hwid, const fuse_finger::Impression& f, const cac_adc_t& adc) {
  const fpsensor::ChipProfile chip = fpsensor::ProfileFor(hwid);
  Image img(f.field.width, f.field.height);
  for (size_t i = 0; i < f.field.base.size(); ++i) {
    img.pixels[i] = fpsensor::TruncateCode(
        fpsensor::PixelCode(chip, cac_test::LawSettings(adc), f.field.base[i]));
  }
  return img;
}

// Pixels at least `d` pixels (chessboard distance) from every pixel of the
// other kind: air far from the skin, skin far from the air.
std::vector<uint8_t> FarFrom(const fpsensor::BaseField& f, bool contact, int d) {
  std::vector<uint8_t> far(f.base.size(), 0);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      if ((f.Contact(x, y) != 0) != contact) continue;
      bool ok = true;
      for (int yy = std::max(0, y - d + 1); ok && yy <= std::min(f.height - 1, y + d - 1); ++yy) {
        for (int xx = std::max(0, x - d + 1); xx <= std::min(f.width - 1, x + d - 1); ++xx) {
          if ((f.Contact(xx, yy) != 0) != contact) {
            ok = false;
            break;
          }
        }
      }
      far[static_cast<size_t>(y) * f.width + x] = ok;
    }
  }
  return far;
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
    for (uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(c.hwid) + " finger " + std::to_string(seed));
      cac_session_t* s = Open(c);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->cac_mode, 2u);
      const fuse_finger::Impression finger = Finger(c, seed);
      Image first = Capture(c.hwid, finger, s->adc);
      const Measured before = MaskedRange(first);
      EXPECT_GT(before.low, 0u);
      EXPECT_LT(before.high - before.low, 160u) << "the start settings leave the range unfilled";
      ASSERT_EQ(full_frame_get_adc(s, &first.desc, 0), FULL_CAC_FINISH_OK);
      // The step's finger mask: air away from the skin out, skin away from
      // the air in.
      const std::vector<uint8_t> air = FarFrom(finger.field, false, 6);
      const std::vector<uint8_t> skin = FarFrom(finger.field, true, 8);
      int air_pixels = 0, air_kept = 0, skin_masked = 0;
      for (size_t i = 0; i < air.size(); ++i) {
        air_pixels += air[i];
        if (air[i] && s->mask[i] != 0) ++air_kept;
        if (skin[i] && s->mask[i] == 0) ++skin_masked;
      }
      EXPECT_GT(air_pixels, 0);
      EXPECT_EQ(air_kept, 0);
      EXPECT_EQ(skin_masked, 0);
      Image next = Capture(c.hwid, finger, s->adc);
      const Measured after = MaskedRange(next);
      EXPECT_GT(after.high - after.low, 160u) << after.low << ".." << after.high;
      EXPECT_LT(after.high - after.low, 220u) << after.low << ".." << after.high;
      EXPECT_NEAR(static_cast<double>(after.low), 17.0, LowEndTolerance(c.hwid, s->adc))
          << "gain " << int(s->adc.gain) << " shift " << int(s->adc.shift) << " stage "
          << int(s->adc.pxl_stage);
    }
  }
}

// Every ridge clipped to 0: the steps halve the gain until the finger
// shows. The clipped frames are admitted to the history like any other, and
// their extremes hold the group signal (so the gain stays low) until 20
// later frames have pushed them out of the ring; then the range fills.
TEST_F(CacClosedLoop, SaturatedFirstFrameRecoversOnceTheHistoryForgetsIt) {
  for (const Chip& c : kChips) {
    SCOPED_TRACE(std::to_string(c.hwid));
    cac_session_t* s = Open(c);
    ASSERT_NE(s, nullptr);
    const fuse_finger::Impression finger = Finger(c, 1);
    s->adc.gain = 15;
    s->adc.shift = 0;
    Image first = Capture(c.hwid, finger, s->adc);
    ASSERT_EQ(MaskedRange(first).high, 0u);
    int good_from = -1, last_saturated = -1;
    for (int step = 0; step < 30; ++step) {
      Image f = Capture(c.hwid, finger, s->adc);
      const Measured m = MaskedRange(f);
      const bool good = m.high - m.low > 160 && m.high - m.low < 220 && m.low > 0 && m.high < 255;
      if (good && good_from < 0) good_from = step;
      if (good_from >= 0) {
        EXPECT_TRUE(good) << "step " << step << ": " << m.low << ".." << m.high;
        EXPECT_NEAR(static_cast<double>(m.low), 17.0, LowEndTolerance(c.hwid, s->adc));
      }
      ASSERT_EQ(full_frame_get_adc(s, &f.desc, 0), FULL_CAC_FINISH_OK);
      if (s->saturated) last_saturated = step;
      // Every frame is admitted: none falls to half the largest signal.
      EXPECT_EQ(s->hist_count, static_cast<uint32_t>(step + 1));
    }
    ASSERT_GE(last_saturated, 0);
    EXPECT_GT(good_from, last_saturated + 19);
    EXPECT_LE(good_from, last_saturated + 22);
  }
}

}  // namespace
