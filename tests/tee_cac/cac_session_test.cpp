// The CAC chip table, calibration windows, session creation and reset, and
// the base-value conversion.
#include <cmath>
#include <cstring>

#include "tee/fingerprint/cac/cac.h"
#include "tests/tee_cac/cac_test_support.h"

namespace {

using cac_test::CacTest;
using cac_test::Calibration;
using cac_test::DevCfg;
using fp_test::Logged;

// Drives the CAC code from chip lookup through session creation, conversion, reset and mode change
// to the calibration windows, and compares each result with values fixed in the tests. Calibration
// words and configuration words go into cac_init, which yields a session whose adc settings feed
// the base-value conversion. The session tests share the fixture's list of kept sessions and its
// count of live allocations, so a block left unreleased fails the test at teardown. Tests that
// make allocations fail must switch that off again before going on. RowOf turns a table pointer
// into its row number, with -1 for no match.
int RowOf(const cac_chip_config_t* row) {
  return row == nullptr ? -1 : static_cast<int>(row - cac_chip_table);
}

// An exact revision wins over table order: 0x4B06 revision 1 gives row 6 and revision 128 gives
// row 2. Revision 5 has no row of its own, so it falls back to row 0, the first for that hardware
// id. An unknown id gives null, seen here as -1.
TEST(CacChipTable, LookupPrefersTheRevisionThenTheFirstHardwareMatch) {
  struct Case {
    uint16_t hwid, revid;
    int row;
  } cases[] = {
      {0x4B06, 1, 6}, {0x4B06, 5, 0}, {0x4B06, 128, 2}, {0xCB00, 1, 7}, {0x4E14, 0, 15},
      {0x4E14, 7, 15}, {0x4C21, 0, 10}, {0x4D31, 0, 11}, {0x4D12, 3, 12}, {0x4E36, 1, 13},
      {0x4E58, 1, 14}, {0x1234, 0, -1}, {0x0000, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RowOf(check_cac_config(c.hwid, c.revid)), c.row)
        << std::hex << c.hwid << " rev " << std::dec << c.revid;
  }
  // The chosen row gets its defaults filled in.
  const cac_chip_config_t* r0 = check_cac_config(0x4B06, 0);
  EXPECT_EQ(r0->shift_count, 32);
  EXPECT_EQ(r0->max_gain, 15);
  // shift_count differs between chips and bounds the configured shift: further down, 63 is
  // accepted for 0x4E36 while 32 is refused for 0x4C21.
  EXPECT_EQ(check_cac_config(0x4E36, 1)->shift_count, 64);
}

// For gains 1 to 15 the index is 15 - gain and the extension is ignored, so gain 8 with extension
// 3 gives 7. Gain 0 continues the table by extension: 0 gives 15, 1 and 2 share 16, and 3 gives
// 17.
TEST(CacGainIndex, IndexOfGainAndExtension) {
  struct Case {
    uint8_t gain, ext;
    int index;
  } cases[] = {{15, 0, 0}, {1, 0, 14}, {8, 3, 7}, {0, 0, 15}, {0, 1, 16}, {0, 2, 16}, {0, 3, 17},
               // Out of the record's range: still an index inside the tables.
               {16, 0, 15}, {200, 2, 16}, {0, 9, 17}};
  for (const Case& c : cases) {
    cac_adc_t a = {};
    a.gain = c.gain;
    a.gain_ext = c.ext;
    // 99 is no valid index, so a call that returned the index without storing it would be noticed.
    uint32_t out = 99;
    EXPECT_EQ(cac_gain_table_index(&a, &out), c.index) << int(c.gain) << "/" << int(c.ext);
    EXPECT_EQ(out, static_cast<uint32_t>(c.index));
  }
  uint32_t out = 0;
  cac_adc_t a = {};
  EXPECT_EQ(cac_gain_table_index(nullptr, &out), -1);
  EXPECT_EQ(cac_gain_table_index(&a, nullptr), -1);
}

// Sessions passed to Keep are released in TearDown, before the live allocation count is compared
// with the one taken in SetUp. A test that creates a session without Keep has to call cac_deinit
// itself.
class CacSession : public CacTest {};

// The base is ((127 - code) / gain factor + (shift + 1) x shift step) / stage factor + dac x DAC
// step. In the first row this is (14.0027 + 11.574) / 1.1716 + 9.5 = 31.33. The second row has the
// same inputs and lacks only the 9.5.
TEST_F(CacSession, BaseValuesOfTheChips) {
  Calibration cal(8, 2, 4, 2, 64, 80);
  DevCfg cfg;
  struct Case {
    uint16_t hwid;
    uint8_t gain, ext, shift, stage;
    int16_t dac;
    float code;
    double base;  // worked out by hand from the chip's constants
  } cases[] = {
      // ((127 - 27) / 7.1415 + 4 x 2.8935) / 1.1716 + 100 x 0.095
      {0x4D31, 15, 0, 3, 1, 100, 27.0f, 31.3305},
      // The DAC term is 0 on a chip without DAC step.
      {0x4D12, 15, 0, 3, 1, 100, 27.0f, 21.8305},
      // 0x4E36, gain 0 (factor 1), shift 0: 127 - v + 1.8.
      {0x4E36, 0, 0, 0, 0, 0, 100.0f, 28.8},
      // Gain index 17 (gain 0, ext 3) of table C is 1; stage 3 of 4C21 is 2.6704.
      {0x4C21, 0, 3, 9, 3, 0, 7.0f, (120.0 + 10 * 2.8622) / 2.6704},
      // A shift at or above shift_count is taken as 0 (one step).
      {0x4C21, 0, 0, 32, 0, 0, 27.0f, 100.0 + 2.8622},
      // A stage the chip does not have uses stage 0; a gain above 15 is gain 0.
      {0x4E58, 20, 0, 0, 9, 0, 27.0f, 100.0 + 1.8},
      // A negative DAC code counts as signed.
      {0x4D31, 1, 0, 0, 0, -10, 127.0f, 2.8935 - 0.95},
  };
  for (const Case& c : cases) {
    cac_session_t* s = Keep(cac_init(cal.words, c.hwid, 1, 0, cfg.w, 1));
    ASSERT_NE(s, nullptr);
    // Works on a copy because the conversion takes its settings as an argument. The session's own
    // adc stays as cac_init left it, and fields not set below keep their initial values.
    cac_adc_t a = s->adc;
    a.gain = c.gain;
    a.gain_ext = c.ext;
    a.shift = c.shift;
    a.pxl_stage = c.stage;
    a.dac_data = c.dac;
    EXPECT_NEAR(convert_pixel_to_base_4D3x(s, c.code, a), c.base, 2e-4) << std::hex << c.hwid;
  }
  // Comes from the row with stage 9: the bad stage is logged and the conversion still returns a
  // value.
  EXPECT_TRUE(Logged("convert_pixel_to_base_4D3x, pxl_stage invalid: 9"));
}

TEST_F(CacSession, ChipsWithoutPixelStagesConvertWithFactorOne) {
  Calibration cal(8, 2, 4, 2, 64, 80);
  DevCfg cfg;
  cac_session_t* s = Keep(cac_init(cal.words, 0x4B06, 0, 0, cfg.w, 1));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->adc.pixel, 20);
  // 255 marks a chip without pixel stages; the conversion must not use it as an index and divides
  // by 1 instead.
  EXPECT_EQ(s->adc.pxl_stage, 255);
  EXPECT_EQ(s->bad_level, 0);
  // Gain 0 (table A index 15: 1.2886598), shift 0.
  EXPECT_NEAR(convert_pixel_to_base_4D3x(s, 55.0f, s->adc), 200 / 1.2886598 + 5.62, 1e-3);
}

TEST_F(CacSession, InitialSettingsFromTheChipAndTheConfiguration) {
  Calibration cal(16, 80, 64, 10, 64, 80);
  {
    DevCfg cfg;
    cac_session_t* s = Keep(cac_init(cal.words, 0x4C21, 0, 1, cfg.w, 1));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->adc.pixel, 20);
    EXPECT_EQ(s->adc.pxl_stage, 0);
    EXPECT_EQ(s->adc.image_gain, 3);
    EXPECT_EQ(s->adc.accumulate_times, 2);
    EXPECT_EQ(s->bad_level, 4);
    EXPECT_EQ(s->mask_mode, 1u);
    EXPECT_FLOAT_EQ(s->signal_ratio, 0.5f);
    // In mode 1 the areas come from the two windows: 16 x 80 = 1280 and 64 x 10 = 640 pixels.
    EXPECT_EQ(s->area1, 16u * 80);
    EXPECT_EQ(s->area2, 64u * 10);
    EXPECT_EQ(s->image_adc.pixel, 0) << "image_adc is taken before the chip defaults";
    EXPECT_TRUE(Logged("cac:auto gain version 5.0 for 4D3x"));
    EXPECT_TRUE(Logged("cac:small image,w:16, h:80"));
    EXPECT_TRUE(Logged("cac:small image2,w:64, h:10"));
  }
  // Each row sets one configuration word and lists the resulting settings. The pixel level also
  // selects the stage: on 0x4C21 level 0 gives stage 3, level 4 gives stage 1 and level 20 gives
  // stage 0.
  struct Case {
    uint16_t hwid;
    int word;
    uint32_t value;
    int pixel, stage, gain, shift, image_gain;
    // cac_init writes its correction back into the caller's configuration: gain 16 becomes 0 and
    // pixel level 9 becomes 20. A value that is accepted stays whole, so 0x10004 is used as level
    // 4 but remains 0x10004 in the word.
    uint32_t word_after;
  } cases[] = {
      {0x4C21, FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL, 0, 0, 3, 0, 0, 3, 0},
      {0x4C21, FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL, 9, 20, 0, 0, 0, 3, 20},
      {0x4C21, FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL, 0x10004, 4, 1, 0, 0, 3, 0x10004},
      {0x4C21, FP_DEV_CFG_INIT_GAIN, 16, 20, 0, 0, 0, 3, 0},
      {0x4C21, FP_DEV_CFG_INIT_GAIN, 15, 20, 0, 15, 0, 3, 15},
      {0x4C21, FP_DEV_CFG_INIT_SHIFT, 31, 20, 0, 0, 31, 3, 31},
      {0x4C21, FP_DEV_CFG_INIT_SHIFT, 32, 20, 0, 0, 0, 3, 0},
      {0x4C21, FP_DEV_CFG_INIT_SHIFT, 0xFFFFFFFFu, 20, 0, 0, 0, 3, 0},
      {0x4E36, FP_DEV_CFG_INIT_SHIFT, 63, 7, 0, 0, 63, 3, 63},
      {0x4D12, FP_DEV_CFG_ACCUMULATE_TIMES, 8, 7, 0, 0, 0, 15, 8},
      {0x4D31, FP_DEV_CFG_ACCUMULATE_TIMES, 8, 7, 0, 0, 0, 5, 8},
      {0x4D31, FP_DEV_CFG_ACCUMULATE_TIMES, 0x107, 7, 0, 0, 0, 2, 0x107},
      {0x4D31, FP_DEV_CFG_ACCUMULATE_TIMES, 0, 7, 0, 0, 0, 2, 0},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each row, since cac_init may change the words and a flag bit set
    // for one row would carry over to the next.
    DevCfg cfg;
    cfg.Set(c.word, c.value);
    cac_session_t* s = Keep(cac_init(cal.words, c.hwid, 1, 0, cfg.w, 1));
    ASSERT_NE(s, nullptr);
    const std::string what = std::to_string(c.word) + "=" + std::to_string(c.value);
    EXPECT_EQ(s->adc.pixel, c.pixel) << what;
    EXPECT_EQ(s->adc.pxl_stage, c.stage) << what;
    EXPECT_EQ(s->adc.gain, c.gain) << what;
    EXPECT_EQ(s->adc.shift, c.shift) << what;
    // An accumulate count of 8 selects an image gain that depends on the chip, 15 on 0x4D12 and 5
    // on 0x4D31. On 0x4D31 the values 0x107 and 0 both give 2.
    EXPECT_EQ(s->adc.image_gain, c.image_gain) << what;
    EXPECT_EQ(cfg.w[c.word], c.word_after) << what;
  }
  EXPECT_TRUE(Logged("cac:invaid init_gain 16, reset to 0."));
  EXPECT_TRUE(Logged("cac:invaid init_pixel_control_level 9, reset to 0."));
  EXPECT_TRUE(Logged("cac:config: init_shift 32"));

  // The remaining words: DAC code, 16-bit samples on capable chips only, the
  // history start values.
  DevCfg cfg;
  cfg.Set(FP_DEV_CFG_INIT_CBASE, 0x1FFFF).Set(FP_DEV_CFG_FIFO_16BIT, 0x101)
      .Set(FP_DEV_CFG_INIT_MAX_SIGNAL, 300).Set(FP_DEV_CFG_SIGNAL_RATIO_PERCENT, 70);
  cac_session_t* d31 = Keep(cac_init(cal.words, 0x4D31, 0, 0, cfg.w, 2));
  cac_session_t* c21 = Keep(cac_init(cal.words, 0x4C21, 0, 0, cfg.w, 2));
  ASSERT_NE(d31, nullptr);
  ASSERT_NE(c21, nullptr);
  // Only the low 16 bits are taken, as a signed number: 0x1FFFF becomes 0xFFFF, which is -1.
  EXPECT_EQ(d31->adc.dac_data, -1);
  EXPECT_EQ(d31->adc.fifo_16bit, 1);
  // Same configuration word as for the other session; this chip does not support 16-bit samples,
  // so the request is dropped.
  EXPECT_EQ(c21->adc.fifo_16bit, 0);
  EXPECT_FLOAT_EQ(d31->max_signal, 300.0f);
  EXPECT_FLOAT_EQ(d31->signal_ratio, 0.7f);
  EXPECT_EQ(d31->area1, 64u * 80) << "CAC mode 2: area1 is the full frame";
  EXPECT_EQ(d31->cac_mode, 2u);
}

TEST_F(CacSession, InitFailsWithoutArgumentsChipOrMemoryAndKeepsNothing) {
  Calibration cal(16, 80, 64, 10, 64, 80);
  DevCfg cfg;
  EXPECT_EQ(cac_init(nullptr, 0x4C21, 0, 0, cfg.w, 1), nullptr);
  EXPECT_EQ(cac_init(cal.words, 0x4C21, 0, 0, nullptr, 1), nullptr);
  EXPECT_TRUE(Logged("cac_init: input parame is NULL"));
  EXPECT_EQ(cac_init(cal.words, 0x1234, 0, 0, cfg.w, 1), nullptr);
  // Each of the four allocations failing in turn.
  for (uint32_t ok = 0; ok < 4; ++ok) {
    // Lets the first ok allocations succeed and fails the next one, so each pass stops cac_init
    // one step later.
    tee_host::FailAllocationsAfter(ok, 1);
    EXPECT_EQ(cac_init(cal.words, 0x4C21, 0, 0, cfg.w, 1), nullptr) << ok;
    tee_host::FailAllocationsAfter(0, 0);
    // Blocks obtained before the failure must have been given back, because the caller receives
    // null and has nothing to release.
    EXPECT_EQ(tee_host::LiveAllocations(), live_) << ok;
  }
  // A frame whose buffers' byte counts do not fit 32 bits.
  Calibration huge(16, 80, 64, 10, 0x10000, 0x10000);
  // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits. Mode 2 is used because area1 is then
  // the full frame, not the small window.
  EXPECT_EQ(cac_init(huge.words, 0x4C21, 0, 0, cfg.w, 2), nullptr);
}

TEST_F(CacSession, ResetRestartsFromTheConfigurationAndKeepsTheRest) {
  Calibration cal(16, 80, 64, 10, 64, 80);
  DevCfg cfg;
  // Only the gain and shift words get their flag bits, which decides what the reset below restores
  // from the configuration and what it leaves alone.
  cfg.Set(FP_DEV_CFG_INIT_GAIN, 7).Set(FP_DEV_CFG_INIT_SHIFT, 22);
  cac_session_t* s = Keep(cac_init(cal.words, 0x4C21, 0, 1, cfg.w, 1));
  ASSERT_NE(s, nullptr);
  // The values written from here on differ from both the defaults and the configuration, so every
  // check after the reset can tell a restored field from a kept one.
  s->adc.gain = 12;
  s->adc.shift = 3;
  s->adc.gain_ext = 2;
  s->adc.pixel = 0;
  s->adc.pxl_stage = 3;
  s->adc.dac_data = 44;
  s->adc.image_gain = 9;
  s->iteration = 5;
  s->hist_count = 7;
  s->hist_high[3] = 2.0f;
  s->max_signal = 90.0f;
  s->signal_ratio = 0.8f;
  s->saturated = 1;
  s->bad_level = 2;
  s->base[0] = 12.5f;

  EXPECT_EQ(cac_reset_session(s, cfg.w), 0);
  EXPECT_EQ(s->iteration, 0u);
  EXPECT_EQ(s->hist_count, 0u);
  EXPECT_EQ(s->hist_high[3], 0.0f);
  EXPECT_EQ(s->max_signal, 0.0f);
  EXPECT_FLOAT_EQ(s->signal_ratio, 0.5f);
  EXPECT_EQ(s->saturated, 0u);
  EXPECT_EQ(s->adc.gain, 7);
  EXPECT_EQ(s->adc.shift, 22);
  EXPECT_EQ(s->adc.gain_ext, 0);
  // Pixel level and stage return to the chip's defaults even though no configuration bit is set
  // for them, unlike dac_data and image_gain.
  EXPECT_EQ(s->adc.pixel, 20);
  EXPECT_EQ(s->adc.pxl_stage, 0);
  EXPECT_EQ(s->adc.dac_data, 44) << "words without their bit keep their value";
  EXPECT_EQ(s->adc.image_gain, 9);
  EXPECT_EQ(s->bad_level, 2);
  EXPECT_EQ(s->base[0], 12.5f);
  // After a reset image_adc equals adc in full, whereas after cac_init it lacks the chip defaults.
  EXPECT_EQ(memcmp(&s->image_adc, &s->adc, sizeof s->adc), 0);
  EXPECT_EQ(cac_reset_session(nullptr, cfg.w), 0);
}

TEST_F(CacSession, AccessorsCopyTheSettingsAndWindows) {
  Calibration cal(16, 80, 64, 10, 64, 80);
  // The Calibration constructor leaves the window origins at 0; nonzero ones show whether origins
  // and sizes land in the right places.
  cal.words[CAC_CAL_WIN1_COL] = 16;
  cal.words[CAC_CAL_WIN2_ROW] = 35;
  DevCfg cfg;
  cac_session_t* s = Keep(cac_init(cal.words, 0x4D12, 0, 0, cfg.w, 1));
  ASSERT_NE(s, nullptr);
  uint32_t w[8];
  EXPECT_EQ(cac_get_windows(s, w), 0);
  // The order is column, width, row, height for window 1 and then for window 2, not the order of
  // the calibration words in the table test below.
  const uint32_t want[8] = {16, 16, 0, 80, 0, 64, 35, 10};
  EXPECT_EQ(memcmp(w, want, sizeof w), 0);
  cac_adc_t a = {};
  a.gain = 9;
  a.shift = 5;
  a.pxl_stage = 2;
  a.pixel = 5;
  a.dac_data = 300;
  cac_set_image_adc(s, &a);
  cac_adc_t b = {};
  cac_get_image_adc(s, &b);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  EXPECT_TRUE(Logged("cac:cac_get_image_adc gain:9 shift:5, pxl_stage:2, pxl:5, dac_data:300"));
  cac_get_adc(s, &b);
  // cac_set_image_adc changed image_adc alone; adc still has the chip's pixel level 7 and not the
  // 5 stored above.
  EXPECT_EQ(b.pixel, 7);
}

// A session sized for the windows cannot hold a full frame: a capture that
// finds the CAC mode changed gets a new session made for it.
TEST_F(CacSession, ModeChangeRecreatesTheSession) {
  Calibration cal(16, 80, 64, 10, 64, 80);
  DevCfg cfg;
  // Not passed to Keep, because cac_session_for_mode may replace the session and the fixture would
  // then release a stale pointer. The test releases the last one itself.
  cac_session_t* s = nullptr;
  ASSERT_EQ(cac_session_for_mode(&s, cal.words, 0x4C21, 0, 0, cfg.w, 1), 0);
  ASSERT_NE(s, nullptr);
  cac_session_t* first = s;
  EXPECT_EQ(s->area1, 16u * 80);
  ASSERT_EQ(cac_session_for_mode(&s, cal.words, 0x4C21, 0, 0, cfg.w, 1), 0);
  EXPECT_EQ(s, first) << "same mode: the session carries on";
  ASSERT_EQ(cac_session_for_mode(&s, cal.words, 0x4C21, 0, 0, cfg.w, 2), 0);
  EXPECT_EQ(s->cac_mode, 2u);
  EXPECT_EQ(s->area1, 64u * 80);
  // No memory for the new one: the old one stays.
  cac_session_t* second = s;
  tee_host::FailAllocationsAfter(0, 1);
  EXPECT_EQ(cac_session_for_mode(&s, cal.words, 0x4C21, 0, 0, cfg.w, 1), -1);
  tee_host::FailAllocationsAfter(0, 0);
  // The replacement is built before the old session is released, so a failure returns -1 and
  // leaves the caller's pointer valid.
  EXPECT_EQ(s, second);
  cac_deinit(s);
  cac_deinit(nullptr);
}

TEST_F(CacSession, WindowsBySensorSize) {
  struct Case {
    uint32_t w, h;
    const char* label;
    uint32_t win[8];  // col, row, width, height of window 1, then window 2
  } cases[] = {
      {160, 160, "160_160_3", {40, 75, 80, 10, 40, 75, 80, 10}},
      {56, 192, "160_160_2", {16, 71, 24, 50, 16, 71, 24, 50}},
      {88, 112, "88_112_3", {0, 56, 88, 10, 40, 16, 16, 80}},
      {64, 150, "64_150_3", {0, 0, 64, 150, 0, 35, 32, 80}},
      {56, 64, "56_64_3", {24, 0, 16, 64, 0, 27, 56, 10}},
      {64, 80, "64_80_3", {16, 0, 16, 80, 0, 35, 64, 10}},
      // The 4E14 frame after packing to 36 columns.
      {36, 160, "160_36", {0, 0, 32, 160, 0, 35, 32, 80}},
  };
  for (const Case& c : cases) {
    uint32_t* r = calibration_new_req();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 64u);
    EXPECT_EQ(r[1], 56u);
    EXPECT_EQ(r[2], 56u);
    EXPECT_EQ(r[3], 48u);
    // Zeroed so that the checks below see what calibration_get_req wrote. It reads the full frame
    // size from the request and fills in window 1 as the area to capture.
    uint32_t req[CAC_REQ_WORDS] = {};
    req[CAC_REQ_FULL_WIDTH] = c.w;
    req[CAC_REQ_FULL_HEIGHT] = c.h;
    ASSERT_EQ(calibration_get_req(r, req), 0) << c.label;
    EXPECT_TRUE(Logged(c.label));
    const uint32_t got[8] = {r[CAC_CAL_WIN1_COL], r[CAC_CAL_WIN1_ROW], r[CAC_CAL_WIN1_WIDTH],
                             r[CAC_CAL_WIN1_HEIGHT], r[CAC_CAL_WIN2_COL], r[CAC_CAL_WIN2_ROW],
                             r[CAC_CAL_WIN2_WIDTH], r[CAC_CAL_WIN2_HEIGHT]};
    EXPECT_EQ(memcmp(got, c.win, sizeof got), 0) << c.label;
    EXPECT_EQ(r[CAC_CAL_FULL_WIDTH], c.w);
    EXPECT_EQ(r[CAC_CAL_FULL_HEIGHT], c.h);
    EXPECT_EQ(req[CAC_REQ_SENSOR_MODE], 1u);
    EXPECT_EQ(req[CAC_REQ_COL_START], c.win[0]);
    EXPECT_EQ(req[CAC_REQ_WIDTH], c.win[2]);
    EXPECT_EQ(req[CAC_REQ_ROW_START], c.win[1]);
    EXPECT_EQ(req[CAC_REQ_HEIGHT], c.win[3]);
    uint32_t* kept = nullptr;
    // Hands over the result: only kept is freed afterwards, so the finish call has to release r
    // itself when it makes a copy, or teardown would count a leftover block.
    ASSERT_EQ(calibration_finish(r, &kept), 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept[CAC_CAL_WIN2_HEIGHT], c.win[7]);
    calibration_free(kept);
  }
  // Lookup is by width and height: 160 x 36 has no entry.
  uint32_t* r = calibration_new_req();
  uint32_t req[CAC_REQ_WORDS] = {};
  req[CAC_REQ_FULL_WIDTH] = 160;
  req[CAC_REQ_FULL_HEIGHT] = 36;
  EXPECT_EQ(calibration_get_req(r, req), -1);
  EXPECT_TRUE(Logged("calibration_get_req, can not find sensor calibration data!"));
  EXPECT_EQ(r[CAC_CAL_WIN1_WIDTH], 64u) << "the result keeps its defaults";
  // The frame size is recorded even though the lookup failed, while the windows and the request's
  // sensor mode stay untouched.
  EXPECT_EQ(r[CAC_CAL_FULL_WIDTH], 160u);
  EXPECT_EQ(req[CAC_REQ_SENSOR_MODE], 0u);
  EXPECT_EQ(calibration_finish(nullptr, nullptr), -501);
  EXPECT_TRUE(Logged("calibration_finish: input parame is NULL"));
  // Without memory for the copy the device keeps the block itself.
  uint32_t* kept = nullptr;
  tee_host::FailAllocationsAfter(0, 1);
  EXPECT_EQ(calibration_finish(r, &kept), 0);
  tee_host::FailAllocationsAfter(0, 0);
  // Here kept and r are the same block, so it must be freed once only.
  EXPECT_EQ(kept, r);
  calibration_free(kept);
  calibration_free(nullptr);
}

}  // namespace
