// CAC iterations on calibration windows, the gain search, the full-frame step
// and its history.
#include <cmath>
#include <cstring>

#include "tee/fingerprint/cac/cac_histogram.h"
#include "tee/fingerprint/cac/cac_iteration.h"
#include "tests/tee_cac/cac_test_support.h"

namespace {

using cac_test::CacTest;
using cac_test::Calibration;
using cac_test::DevCfg;
using cac_test::Image;
using fp_test::Logged;

// Sessions over the 64 x 80 frame's windows (16 x 80 and 64 x 10).
class CacIteration : public CacTest {
 protected:
  cac_session_t* Session(uint16_t hwid, uint32_t mode = 1, uint32_t mask_mode = 0) {
    Calibration cal(16, 80, 64, 10, 64, 80);
    DevCfg cfg;
    return Keep(cac_init(cal.words, hwid, hwid == 0x4C21 || hwid == 0x4D31 ? 0 : 1, mask_mode,
                         cfg.w, mode));
  }
  // Both windows filled with codes a and b in alternate pixels.
  void Fill(uint8_t a, uint8_t b) {
    for (size_t i = 0; i < w1.pixels.size(); ++i) w1.pixels[i] = i % 2 ? b : a;
    for (size_t i = 0; i < w2.pixels.size(); ++i) w2.pixels[i] = i % 2 ? b : a;
  }
  static void NoHistory(cac_session_t* s) {
    for (uint32_t k = 0; k < s->area1 + s->area2; ++k) s->base[k] = 1000.0f;
  }
  // A 0x4C21 window session at this gain and iteration, no pixel with a
  // previous base value (so no signal change).
  cac_session_t* At(uint8_t gain, uint32_t iteration) {
    cac_session_t* s = Session(0x4C21);
    s->adc.gain = gain;
    s->iteration = iteration;
    NoHistory(s);
    return s;
  }
  int32_t Run(cac_session_t* s) { return cac_process_image3(s, &w1.desc, &w2.desc); }
  Image w1{16, 80}, w2{64, 10};
};

TEST_F(CacIteration, RangeBoundsDecideTheStatus) {
  struct Case {
    int range;
    int32_t status;
  } cases[] = {{160, FP_CAC_CONTRAST}, {161, FP_CAC_OK}, {219, FP_CAC_OK}, {220, FP_CAC_CONTRAST}};
  for (const Case& c : cases) {
    cac_session_t* s = At(8, 1);
    Fill(20, static_cast<uint8_t>(20 + c.range));
    EXPECT_EQ(Run(s), c.status) << c.range;
    EXPECT_EQ(s->iteration, 2u);
    // Table C: 190 / range codes at gain 3.5211 wants 4.18 (gain 9) at 160
    // and 3.04 (gain 7) at 220.
    if (c.range == 160) {
      EXPECT_EQ(s->adc.gain, 9);
    }
    if (c.range == 220) {
      EXPECT_EQ(s->adc.gain, 7);
    }
  }
  EXPECT_TRUE(Logged("cac:==== range ok, stop"));
  EXPECT_TRUE(Logged("cac:primary range, min:20,max:239,med:20,mean:129,mid:129,range:219 "));
}

TEST_F(CacIteration, FirstIterationHalvesALargeStep) {
  cac_session_t* s = Session(0x4C21);
  ASSERT_NE(s, nullptr);
  Fill(100, 130);
  // Gain index 15 (factor 1) and 30 codes: the wanted gain is 6.33.
  EXPECT_EQ(Run(s), FP_CAC_INIT);
  EXPECT_TRUE(Logged("cac:limit gain in first turn"));
  EXPECT_EQ(s->adc.gain, 7) << "3.17 -> index 8 (3.0211)";
  EXPECT_EQ(s->adc.gain_ext, 3);
  cac_session_t* t = Session(0x4C21);
  t->iteration = 1;
  NoHistory(t);
  EXPECT_EQ(Run(t), FP_CAC_CONTRAST);
  EXPECT_EQ(t->adc.gain, 12) << "6.33 -> index 3 (6.0241)";
}

TEST_F(CacIteration, SaturationHalvesTheTotalGain) {
  for (uint32_t iteration : {0u, 1u}) {
    cac_session_t* s = At(8, iteration);
    Fill(0, 100);
    EXPECT_EQ(Run(s), iteration == 0 ? FP_CAC_INIT : FP_CAC_SATURATION);
    EXPECT_EQ(s->adc.gain, 3) << "3.5211 x 0.5 -> index 12 (1.5528)";
  }
  EXPECT_TRUE(Logged("cac:saturated."));
  EXPECT_TRUE(Logged("cac:adjust R_gain, old gain_cur:"));
  // A white pixel outside the 99 % window does not count.
  cac_session_t* s = At(8, 1);
  Fill(20, 200);
  w1.pixels[5] = 255;
  EXPECT_EQ(Run(s), FP_CAC_OK);
}

TEST_F(CacIteration, NormalisedRmsOfSevenIsUnstable) {
  for (bool at_limit : {true, false}) {
    cac_session_t* s = At(8, 1);
    Fill(20, 121);
    // One pixel with a history: its change over the bright end's base value
    // is exactly 7 (or the first float below). Its previous value lies near
    // 0, where the floats are fine enough to reach 7 exactly.
    const float b0 = convert_pixel_to_base_4D3x(s, 20.0f, s->adc);
    const float bfrom = convert_pixel_to_base_4D3x(s, 121.0f, s->adc);
    auto ratio = [&](float p) { return fabsf(b0 - p) / bfrom; };
    float prev = b0 - 7.0f * bfrom;
    for (int step = 0; step < 64 && ratio(prev) != 7.0f; ++step) {
      prev = ratio(prev) < 7.0f ? nextafterf(prev, -1e9f) : nextafterf(prev, 1e9f);
    }
    ASSERT_EQ(ratio(prev), 7.0f);
    while (!at_limit && ratio(prev) >= 7.0f) prev = nextafterf(prev, b0);
    s->base[0] = prev;
    const cac_adc_t before = s->adc;
    // 101 codes at gain 3.5211 want 6.62: gain 12 either way.
    EXPECT_EQ(Run(s), at_limit ? FP_CAC_UNSTABLE : FP_CAC_CONTRAST) << at_limit;
    EXPECT_NE(memcmp(&before, &s->adc, sizeof before), 0) << "settings still recomputed";
    EXPECT_EQ(s->adc.gain, 12);
  }
}

TEST_F(CacIteration, MaximumGainStopsAndTheWidestRangeTakesIndex17) {
  cac_session_t* s = Session(0x4C21);
  s->adc.gain = 15;
  s->adc.pxl_stage = 3;
  s->adc.pixel = 0;
  s->iteration = 1;
  NoHistory(s);
  Fill(100, 150);
  EXPECT_EQ(Run(s), FP_CAC_OK);
  EXPECT_TRUE(Logged("cac:==== maximum gain, stop"));

  cac_session_t* t = Session(0x4C21);
  t->iteration = 1;
  NoHistory(t);
  Fill(1, 254);
  Run(t);
  // 190 / 253 codes at factor 1 lies below every factor from index 0 to 16.
  EXPECT_EQ(t->adc.gain, 0);
  EXPECT_EQ(t->adc.gain_ext, 3);
}

TEST_F(CacIteration, MaskModeKeepsAirOutOfTheRange) {
  for (uint32_t mask_mode : {0u, 1u}) {
    cac_session_t* s = Session(0x4C21, 1, mask_mode);
    s->adc.gain = 8;
    s->iteration = 1;
    NoHistory(s);
    // Ridges of 60 and 180 in 4-pixel stripes, air (240) on the right of
    // window 2.
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 16; ++x) w1.at(x, y) = (x / 4) % 2 == 0 ? 180 : 60;
    }
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 64; ++x) w2.at(x, y) = x >= 32 ? 240 : (x / 4) % 2 == 0 ? 180 : 60;
    }
    tee_host::ClearTrace();
    Run(s);
    EXPECT_TRUE(Logged(mask_mode ? "cac:primary range, min:60,max:180" : "min:60,max:240"))
        << mask_mode;
    if (mask_mode) {
      for (int x = 0; x < 64; ++x) EXPECT_EQ(s->mask[s->area1 + x], x >= 31 ? 0 : 255) << x;
    }
  }
}

TEST_F(CacIteration, SignalChangeAgainstThePreviousBaseValues) {
  // 0x4E36 at gain 0, shift 0, stage 0: base(v) = 128.8 - v.
  Calibration cal(4, 2, 2, 2, 64, 80);
  DevCfg cfg;
  cac_session_t* s = Keep(cac_init(cal.words, 0x4E36, 1, 0, cfg.w, 1));
  ASSERT_NE(s, nullptr);
  Image a(4, 2), b(2, 2);
  const uint8_t ca[8] = {10, 20, 0, 255, 30, 30, 30, 30};
  const float prev[12] = {120.8f, 1000.0f, 7.0f, 7.0f, 96.8f, 1000.0f, 1000.0f, 1000.0f,
                          74.8f,  1000.0f, 1000.0f, 1000.0f};
  memcpy(a.pixels.data(), ca, 8);
  memset(b.pixels.data(), 50, 4);
  memcpy(s->base, prev, sizeof prev);
  uint32_t valid = 0;
  float diff = 9, rms = 9, abs_change = 9;
  cac_signal_change_stats(s, &a.desc, &b.desc, &valid, &diff, &rms, &abs_change);
  // Changes -2, +2, +4.
  EXPECT_EQ(valid, 3u);
  EXPECT_NEAR(abs_change, 8.0 / 3, 1e-4);
  EXPECT_NEAR(rms, std::sqrt(8.0), 1e-4);
  EXPECT_NEAR(diff, -4.0 / 3, 1e-4);
  EXPECT_NEAR(s->base[1], 108.8, 1e-4);
  EXPECT_EQ(s->base[2], 1000.0f);
  EXPECT_EQ(s->base[3], 1000.0f);
  EXPECT_NEAR(s->base[8], 78.8, 1e-4);
  cac_signal_change_stats(s, nullptr, nullptr, &valid, &diff, nullptr, nullptr);
  EXPECT_EQ(valid, 0u);
  EXPECT_EQ(diff, 0.0f);
}

TEST_F(CacIteration, BadArgumentsAndWindowsOfAnotherSize) {
  cac_session_t* s = Session(0x4C21);
  EXPECT_EQ(cac_process_image3(nullptr, &w1.desc, &w2.desc), -501);
  EXPECT_EQ(cac_process_image3(s, nullptr, &w2.desc), -501);
  EXPECT_TRUE(Logged("cac_process_image3: input parame is NULL"));
  Image small(16, 40);
  EXPECT_EQ(cac_process_image3(s, &small.desc, &w2.desc), -501);
  // A full-frame session's area1 is not window 1.
  cac_session_t* full = Session(0x4C21, 2);
  EXPECT_EQ(cac_process_image3(full, &w1.desc, &w2.desc), -501);
  EXPECT_EQ(full->iteration, 0u);
  EXPECT_EQ(cac_auto_gain_4D3x(nullptr, 2, 1, 1.5f, 190, 0, 0), -501);
  EXPECT_TRUE(Logged("cac_auto_gain_4D3x: input parame is NULL"));
}

TEST_F(CacIteration, DacCodeIsAtMost511AndTruncatedTowardZero) {
  // dac_step 0.095: 60 / 0.095 = 631.6 -> 511; 40 / 0.095 = 421.05 -> 421;
  // -5 / 0.095 = -52.6 -> -52; -0.05 / 0.095 = -0.53 -> 0.
  struct Case {
    float low;
    int dac;
  } cases[] = {{60.0f, 511}, {40.0f, 421}, {1e30f, 511}, {-5.0f, -52}, {-0.05f, 0}, {0.0f, 0}};
  for (const Case& c : cases) {
    cac_session_t* s = Session(0x4D31);
    ASSERT_NE(s, nullptr);
    s->iteration = 1;
    const float high = 2 * c.low + 40.0f;
    ASSERT_EQ(cac_auto_gain_4D3x(s, high, c.low, (high + c.low) / 2, 190, 0, 0), 0);
    EXPECT_EQ(s->adc.dac_data, c.dac) << c.low;
  }
  cac_session_t* s = Session(0x4D12);
  s->iteration = 1;
  cac_auto_gain_4D3x(s, 100.0f, 60.0f, 80.0f, 190, 0, 0);
  EXPECT_EQ(s->adc.dac_data, 0) << "no DAC step: code 0";
}

// The new shift moves the old one by (H - base(17)) / shift_step x the
// stage's pixel factor, rounded half up (0.5 added, then truncated): over a
// sweep of high bases, moves with fractions both below and above a half.
TEST_F(CacIteration, ShiftMoveIsRoundedHalfUp) {
  int below = 0, above = 0;
  for (int k = 0; k < 40; ++k) {
    cac_session_t* s = Session(0x4C21);
    ASSERT_NE(s, nullptr);
    s->iteration = 1;
    s->image_adc = s->adc;
    s->image_adc.shift = 12;
    const float high = 30.0f + 0.37f * k, low = 20.0f, mid = 25.0f;
    ASSERT_EQ(cac_auto_gain_4D3x(s, high, low, mid, 190, 0, 1), 0);
    const cac_chip_config_t* c = s->chip;
    const int p = s->adc.pxl_stage;
    ASSERT_EQ(p, s->image_adc.pxl_stage);  // no climb with stop set
    cac_adc_t a = s->image_adc;
    a.gain = s->adc.gain;
    a.gain_ext = s->adc.gain_ext;
    a.pxl_stage = static_cast<uint8_t>(p);
    a.dac_data = s->adc.dac_data;
    const float o17 = convert_pixel_to_base_4D3x(s, 17.0f, a);
    const float factor = p < c->level_count ? c->pixel_factor[p] : 1.0f;
    const float moved = 12.0f + (high - o17) / c->shift_step * factor;
    if (moved < 0.0f || moved >= c->shift_count - 1) continue;
    const double frac = moved - std::floor(moved);
    if (frac < 0.45) ++below;
    if (frac > 0.55) ++above;
    SCOPED_TRACE(moved);
    EXPECT_EQ(s->adc.shift, static_cast<int>(std::floor(moved + 0.5)));
  }
  EXPECT_GT(below, 3);
  EXPECT_GT(above, 3);
}

TEST_F(CacIteration, BackOffLowersTheStagesForTheSession) {
  // A dark end no shift can bring to code 17 at stage 1 sends the search
  // back to stage 0 and bars stage 1 from then on.
  cac_session_t* s = Session(0x4C21);
  s->iteration = 1;
  s->image_adc.gain = 8;
  s->image_adc.pxl_stage = 1;
  s->image_adc.pixel = 4;
  ASSERT_EQ(cac_auto_gain_4D3x(s, 1000.0f, 990.0f, 995.0f, 190, 0, 0), 0);
  EXPECT_EQ(s->bad_level, 1);
  EXPECT_EQ(s->adc.pxl_stage, 0);
  EXPECT_EQ(s->adc.pixel, 20);
  EXPECT_TRUE(Logged("cac:limit new_pxl_index:0"));
  // A small span wants far more gain than stage 0 has: a fresh session
  // climbs to the top stage, this one stays at stage 0.
  cac_session_t* fresh = Session(0x4C21);
  for (cac_session_t* t : {s, fresh}) {
    t->iteration = 1;
    t->image_adc = t->adc;
    t->image_adc.pxl_stage = 0;
    ASSERT_EQ(cac_auto_gain_4D3x(t, 5.05f, 5.0f, 5.02f, 190, 0, 0), 0);
  }
  EXPECT_EQ(s->adc.pxl_stage, 0);
  EXPECT_EQ(fresh->adc.pxl_stage, 3);
  EXPECT_EQ(fresh->adc.pixel, 0);
  EXPECT_EQ(fresh->bad_level, 4);
}

// A window without contrast gives no span to divide by: the settings stay,
// and the status says the contrast is missing.
TEST_F(CacIteration, FlatWindowKeepsTheSettings) {
  for (uint32_t iteration : {0u, 1u}) {
    cac_session_t* s = At(8, iteration);
    Fill(100, 100);
    const cac_adc_t before = s->adc;
    EXPECT_EQ(Run(s), iteration == 0 ? FP_CAC_INIT : FP_CAC_CONTRAST) << iteration;
    EXPECT_EQ(memcmp(&before, &s->adc, sizeof before), 0) << iteration;
    EXPECT_EQ(s->iteration, iteration + 1);
  }
  EXPECT_EQ(cac_auto_gain_4D3x(Session(0x4C21), 50.0f, 50.0f, 50.0f, 190, 0, 0), FP_CAC_CONTRAST);
  // A flat white window is saturated: the gain is halved all the same.
  cac_session_t* s = At(8, 1);
  Fill(255, 255);
  EXPECT_EQ(Run(s), FP_CAC_SATURATION);
  EXPECT_EQ(s->adc.gain, 3);
  // Full frame, flat: the step finishes, settings unchanged.
  cac_session_t* f = Session(0x4C21, 2);
  f->adc.gain = 8;
  Image frame(64, 80, 90);
  const cac_adc_t before = f->adc;
  EXPECT_EQ(full_frame_get_adc(f, &frame.desc, 0), FULL_CAC_FINISH_OK);
  EXPECT_EQ(memcmp(&before, &f->adc, sizeof before), 0);
}

// A session sized for the windows (CAC mode 1) holds no full frame: the
// full-frame step refuses it instead of writing past its buffers.
TEST_F(CacIteration, FullFrameNeedsASessionMadeForIt) {
  cac_session_t* windows = Session(0x4C21, 1);
  Image frame(64, 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 64; ++x) frame.at(x, y) = (x / 4) % 2 ? 70 : 150;
  }
  const cac_adc_t before = windows->adc;
  EXPECT_EQ(full_frame_get_adc(windows, &frame.desc, 0), -501);
  EXPECT_EQ(memcmp(&before, &windows->adc, sizeof before), 0);
  EXPECT_EQ(full_frame_get_adc(nullptr, &frame.desc, 0), -501);
  EXPECT_TRUE(Logged("full_frame_get_adc: input parame is NULL"));
  cac_session_t* full = Session(0x4C21, 2);
  EXPECT_EQ(full_frame_get_adc(full, &frame.desc, 0), FULL_CAC_FINISH_OK);
  EXPECT_EQ(full->iteration, 1u);
  EXPECT_EQ(full->hist_count, 1u);
  EXPECT_NE(full->adc.gain, 0) << "80 codes at gain 0 want more gain";
}

TEST_F(CacIteration, HistoryKeepsTheExtremesOfAdmittedFrames) {
  cac_session_t* s = Session(0x4C21, 2);
  struct Step {
    float low, high;
    float group_low, group_high;
    uint32_t count;
  } steps[] = {{10, 50, 10, 50, 1}, {5, 40, 5, 50, 2}, {8, 100, 5, 100, 3},
               // Threshold 100 x 0.5: 49 is not admitted, nor is 50 itself;
               // 50.5 is.
               {3, 49, 5, 100, 3}, {3, 50, 5, 100, 3}, {4, 50.5f, 4, 100, 4}};
  for (const Step& st : steps) {
    float low = st.low, high = st.high;
    ASSERT_EQ(cac_signal_history(&low, &high, s), 0);
    EXPECT_EQ(low, st.group_low) << st.high;
    EXPECT_EQ(high, st.group_high) << st.high;
    EXPECT_EQ(s->hist_count, st.count) << st.high;
  }
  EXPECT_EQ(s->max_signal, 100.0f);
  float v = 0;
  EXPECT_EQ(cac_signal_history(nullptr, &v, s), -1);
  EXPECT_EQ(cac_signal_history(&v, nullptr, s), -1);
  EXPECT_EQ(cac_signal_history(&v, &v, nullptr), -1);
  // The ring holds the last 20 admitted frames.
  for (int k = 0; k < 25; ++k) {
    float low = 20.0f + k, high = 200.0f;
    cac_signal_history(&low, &high, s);
  }
  float low = 99.0f, high = 200.0f;
  cac_signal_history(&low, &high, s);
  EXPECT_EQ(s->hist_count, 30u);
  EXPECT_EQ(low, 26.0f) << "the entries of lows 26..44 and 99 remain";
}

}  // namespace
