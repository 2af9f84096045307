// The configuration table: defaults, the choice of chip set by hardware id
// and matcher version, backup and recovery, and the dump.
#include <cstring>
#include <string>

#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Lines;
using fp_test::Logged;
using fp_test::TaTest;

// Runs fp_ta_config_init for pairs of hardware id and matcher version and compares the global
// table it fills, and its backup, with expected values. SetUp resets the matcher double and calls
// getIalgorithm before a test starts; Init then overwrites the version word in the algorithm map
// and runs the configuration. The tests read the outcome through fp_ta_config and
// fp_ta_config_backup_table, which are shared state, so a second Init in the same test replaces
// what the first one left.
class FpConfig : public TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    fp_matcher_double_reset();
    ialgorithm_t table;
    // The local table is dropped on return; the call is made for what it leaves behind in the
    // loader, whose map Init patches.
    getIalgorithm(&table, sizeof table);
  }
  // The version stays in the map until the next call overwrites it, so each call names its own.
  // The result of fp_ta_config_init is handed back unchecked, because some tests expect it to
  // fail.
  int32_t Init(uint32_t hw_id, int version) {
    // A library of another version: its version word says so.
    memcpy(algo_map_data() + ALGO_MAP_VERSION_OFFSET, &version, sizeof version);
    return fp_ta_config_init(hw_id, 0);
  }
};

// One expected outcome. The rows are filled by position, so a field added or moved here must be
// added or moved in each row of kChips as well.
struct ChipCase {
  uint32_t hw_id;
  int version;
  const char* alg_name;
  const char* shape_name;
  uint32_t mt_size_bytes, enr_samples, enrollment_area_threshold, capture_area_threshold,
      capture_quality_threshold, enroll_overlay, sv_image_preprocess_ex_flag, sv_secure_level,
      anti_tape_crack_queue_len, shape_flags, secure_level;
  // device block: autogain timeout, gain, shift, pixel level, cbase, fifo, accumulate, mark filter
  uint32_t dev[7];
  uint8_t mark_filter_enable;
};

// For a chip listed with both an old and a new matcher, the device block and the two area
// thresholds are the same in both rows; names, sizes and quality threshold may differ. The unknown
// id 0x1234 expects exactly the values of 0x4C21. 0x4E14 appears with version 602 only, since its
// refusal with other versions has a test of its own.
const ChipCase kChips[] = {
    // Matcher parameter sets (version 602).
    {0x4E36, 602, "SV_4E36", "", 50, 16, 5, 4, 5, 50, 0, 0, 3, 0, 0, {200, 0, 20, 1, 0, 0, 2}, 0},
    {0x4E58, 602, "SV_4E58", "", 50, 16, 5, 4, 5, 95, 0, 0, 3, 0, 0, {200, 0, 20, 1, 0, 0, 2}, 0},
    {0x4E14, 602, "SV_4E14", "", 50, 20, 14, 7, 5, 30, 1, 0, 3, 0, 0, {200, 0, 20, 1, 0, 0, 2}, 0},
    {0x4D12, 602, "SV_4E36", "", 50, 16, 4, 4, 5, 95, 0, 2, 3, 0, 0, {200, 10, 13, 7, 0, 0, 2}, 0},
    {0x4C21, 602, "SV_4C2x", "", 25, 12, 12, 7, 5, 95, 0, 0, 3, 0, 0, {200, 7, 22, 0, 0, 0, 2}, 0},
    {0x1234, 602, "SV_4C2x", "", 25, 12, 12, 7, 5, 95, 0, 0, 3, 0, 0, {200, 7, 22, 0, 0, 0, 2}, 0},
    {0x4D31, 602, "lumio_rectangular_s", "ivy_rectangular_s", 30, 12, 10, 6, 10, 0, 0, 0, 0,
     0x1E3FFC, 21, {600, 8, 7, 4, 511, 1, 16}, 1},
    // Version 11 is above the profile range: parameter sets, no shape profile.
    {0x4E36, 11, "SV_4E36", "", 50, 16, 5, 4, 5, 50, 0, 0, 3, 0, 0, {200, 0, 20, 1, 0, 0, 2}, 0},
    // Old matchers (version 10 and below): ormsq_xs first, then the chip's profile.
    {0x4E36, 10, "lumio_64x80_fernwick", "ormsq_xs", 40, 16, 5, 4, 10, 0, 0, 0, 3, 0x1FFFFC, 21,
     {200, 0, 20, 1, 0, 0, 2}, 0},
    {0x4E58, 8, "lumio_64x80_fernwick", "ormsq_xs", 40, 16, 5, 4, 10, 0, 0, 0, 3, 0x1FFFFC, 21,
     {200, 0, 20, 1, 0, 0, 2}, 0},
    {0x4D12, 8, "lumio_56x64_fernwick", "ivysq_xxs", 40, 16, 4, 4, 10, 0, 0, 0, 3, 0x1FFFFC, 21,
     {200, 10, 13, 7, 0, 0, 2}, 0},
    {0x4C21, 8, "ivysq_xs", "ormsq_xs", 30, 12, 12, 7, 5, 0, 0, 0, 3, 0x1FFFFC, 21,
     {200, 7, 22, 0, 0, 0, 2}, 0},
    {0x4D31, 8, "lumio_rectangular_s", "ivy_rectangular_s", 30, 12, 10, 6, 10, 0, 0, 0, 0,
     0x1E3FFC, 21, {600, 8, 7, 4, 511, 1, 16}, 1},
};

TEST_F(FpConfig, EveryChipAndMatcherVersion) {
  for (const ChipCase& c : kChips) {
    // The id is printed in decimal: 0x4E36 with version 602 shows as "20022 @ 602".
    SCOPED_TRACE(std::to_string(c.hw_id) + " @ " + std::to_string(c.version));
    // A failed init ends the test here, as the comparisons below would only report a table that
    // was not completed.
    ASSERT_EQ(Init(c.hw_id, c.version), 0);
    const fp_ta_config_table& t = *fp_ta_config;
    EXPECT_STREQ(t.alg_name, c.alg_name);
    EXPECT_STREQ(t.shape_name, c.shape_name);
    EXPECT_EQ(t.mt_size_bytes, c.mt_size_bytes);
    EXPECT_EQ(t.enr_samples, c.enr_samples);
    EXPECT_EQ(t.enrollment_area_threshold, c.enrollment_area_threshold);
    EXPECT_EQ(t.capture_area_threshold, c.capture_area_threshold);
    EXPECT_EQ(t.capture_quality_threshold, c.capture_quality_threshold);
    EXPECT_EQ(t.enroll_overlay, c.enroll_overlay);
    EXPECT_EQ(t.sv_image_preprocess_ex_flag, c.sv_image_preprocess_ex_flag);
    EXPECT_EQ(t.sv_secure_level, c.sv_secure_level);
    EXPECT_EQ(t.anti_tape_crack_queue_len, c.anti_tape_crack_queue_len);
    EXPECT_EQ(t.shape_flags, c.shape_flags);
    EXPECT_EQ(t.secure_level, c.secure_level);
    const uint32_t* w = t.sensor_dev_cfg;
    // Bits 2 to 9 are set for each chip in the list; a refused chip leaves this word at zero.
    EXPECT_EQ(w[FP_DEV_CFG_FLAGS], 0x3FCu);
    // The index into dev follows the order in the comment on ChipCase, which need not be the order
    // of the FP_DEV_CFG words.
    EXPECT_EQ(w[FP_DEV_CFG_AUTOGAIN_TIMEOUT_MS], c.dev[0]);
    EXPECT_EQ(w[FP_DEV_CFG_INIT_GAIN], c.dev[1]);
    EXPECT_EQ(w[FP_DEV_CFG_INIT_SHIFT], c.dev[2]);
    EXPECT_EQ(w[FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL], c.dev[3]);
    EXPECT_EQ(w[FP_DEV_CFG_INIT_CBASE], c.dev[4]);
    EXPECT_EQ(w[FP_DEV_CFG_FIFO_16BIT], c.dev[5]);
    EXPECT_EQ(w[FP_DEV_CFG_ACCUMULATE_TIMES], c.dev[6]);
    EXPECT_EQ(w[FP_DEV_CFG_INIT_MAX_SIGNAL], 0u);
    EXPECT_EQ(t.mark_filter_enable, c.mark_filter_enable);
    EXPECT_EQ(t.log_level, 2);
    EXPECT_EQ(t.cac_mode, 2u);
    // Compares all bytes of the table, so the backup has to be taken after the last of the chip's
    // values is in place.
    EXPECT_EQ(memcmp(fp_ta_config_backup_table, fp_ta_config, sizeof t), 0);
  }
}

TEST_F(FpConfig, DefaultsOutsideTheChipSets) {
  ASSERT_EQ(Init(0x4E36, 602), 0);
  const fp_ta_config_table& t = *fp_ta_config;
  EXPECT_EQ(t.enrol_same_finger_detect, 1u);
  EXPECT_EQ(t.enrol_same_area_detect, 1u);
  EXPECT_EQ(t.gesture_enable_direction, 1u);
  EXPECT_EQ(t.wait_finger_adc[0].shift, 12u);
  EXPECT_EQ(t.wait_finger_adc[0].threshold, 224u);
  EXPECT_EQ(t.wait_finger_adc[1].shift, 9u);
  EXPECT_EQ(t.wait_finger_adc[1].threshold, 96u);
  EXPECT_EQ(t.wait_finger_adc[1].gain, 5u);
  EXPECT_EQ(t.wait_finger_adc[1].detect_switch, 1u);
  EXPECT_EQ(t.wait_finger_adc[1].valid, 0u);
  EXPECT_EQ(t.dead_pixel_dev_thod, 40u);
  EXPECT_EQ(t.max_dead_pixel_thod, 301u);
  EXPECT_EQ(t.max_dead_zone_thod, 2u);
  EXPECT_EQ(t.dead_zone_pixel_thod, 10u);
  EXPECT_EQ(t.enroll_challenge_expire_time, 600000u);
  EXPECT_EQ(t.verification_quality_threshold, 40u);
  EXPECT_EQ(t.verification_area_threshold, 70u);
  EXPECT_EQ(t.study_enable, 1u);
  EXPECT_EQ(t.spoof_detect_level, 2u);
  // Every init starts from zero: a field only an old profile sets is gone.
  ASSERT_EQ(Init(0x4E36, 8), 0);
  EXPECT_EQ(fp_ta_config->shape_param_1, 307200u);
  ASSERT_EQ(Init(0x4E36, 602), 0);
  EXPECT_EQ(fp_ta_config->shape_param_1, 0u);
}

TEST_F(FpConfig, UnsupportedChipKeepsDefaultsAndTheBackup) {
  // A successful init comes first so that the backup holds a known set, here that of 0x4C21.
  ASSERT_EQ(Init(0x4C21, 602), 0);
  // A copy by value, because the pointer leads to the live backup, and comparing that with itself
  // would never fail.
  fp_ta_config_table good = *fp_ta_config_backup_table;
  for (int version : {601, 8}) {
    SetLogLevel(3);
    // Clears the trace in each pass, so the log check after the loop sees only the lines of the
    // last one, version 8.
    tee_host::ClearTrace();
    EXPECT_EQ(Init(0x4E14, version), -601);
    EXPECT_STREQ(fp_ta_config->alg_name, "");
    // The shape profile depends on the version and is applied before the chip is refused, so
    // version 8 leaves ormsq_xs behind while 601 leaves the name empty.
    EXPECT_STREQ(fp_ta_config->shape_name, version < 11 ? "ormsq_xs" : "");
    // 10 is the default; the init before had set 5 for 0x4C21, so this shows that the table was
    // filled anew and not just left alone.
    EXPECT_EQ(fp_ta_config->capture_quality_threshold, 10u);
    EXPECT_EQ(fp_ta_config->sensor_dev_cfg[FP_DEV_CFG_FLAGS], 0u);
    EXPECT_EQ(memcmp(fp_ta_config_backup_table, &good, sizeof good), 0);
  }
  EXPECT_TRUE(Logged("fp_ta_config set_config_for_4E14, 0x4E14 chip don't support ALGO :8"));
}

TEST_F(FpConfig, LogsNameTheChoice) {
  struct {
    uint32_t hw_id;
    const char* line;
    // Whether the line about falling back to the 0x4C2x set is expected; it must be missing for
    // the known chips.
    bool unknown;
  } cases[] = {
      {0x4C21, "fpCoreTA INFO:fp_ta_config fp_ta_config_init input hardware id: 0x4c21", false},
      {0x1234, "fpCoreTA INFO:fp_ta_config fp_ta_config_init input hardware id: 0x1234", true},
      {0x4E58, "fpCoreTA ERR:[fp_ta_config] using 4E58\n", false},
  };
  for (const auto& c : cases) {
    // The table is filled from zero, so its own default level (2) applies
    // from the first line on; debug lines stay silent.
    tee_host::ClearTrace();
    // All three cases succeed, the unknown id included, as it takes the 0x4C2x set.
    ASSERT_EQ(Init(c.hw_id, 602), 0);
    EXPECT_TRUE(Logged(c.line)) << c.line;
    EXPECT_EQ(Logged("fp_ta_config Unknown hw id: 0x1234, goto default: set_config_for_4C2x()"),
              c.unknown);
    EXPECT_FALSE(Logged("algo_version_val"));
  }
}

TEST_F(FpConfig, RecoveryRestoresCaptureThresholdsAndCacMode) {
  ASSERT_EQ(Init(0x4E36, 602), 0);
  // Each field gets a value that differs from the one init gave it, so that a recovery that does
  // nothing would be noticed.
  fp_ta_config->cac_mode = 1;
  fp_ta_config->capture_quality_threshold = 77;
  fp_ta_config->capture_area_threshold = 66;
  fp_ta_config->enr_samples = 3;
  fp_ta_config_recovery();
  EXPECT_EQ(fp_ta_config->cac_mode, 2u);
  // 5 and 4 are what init had chosen for 0x4E36 with version 602.
  EXPECT_EQ(fp_ta_config->capture_quality_threshold, 5u);
  EXPECT_EQ(fp_ta_config->capture_area_threshold, 4u);
  // Init had set 16; the 3 staying in place shows that the recovery copies single fields and not
  // the whole backup.
  EXPECT_EQ(fp_ta_config->enr_samples, 3u);  // not part of the recovery
  EXPECT_EQ(fp_ta_config_deinit(), 0);
}

TEST_F(FpConfig, DumpPrintsOneLinePerField) {
  ASSERT_EQ(Init(0x4E36, 602), 0);
  // Init writes lines of its own, which would spoil the count and the positions below.
  tee_host::ClearTrace();
  fp_ta_config_dump();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines.front(), "fpCoreTA INFO:fp_ta ---------fp_ta_config_table-------------:  ");
  EXPECT_EQ(lines.back(), "fpCoreTA INFO:fp_ta -------------------------------------------- ");
  EXPECT_EQ(lines[1], "fpCoreTA INFO:fp_ta enrol_same_finger_detect       : 1 ");
  EXPECT_EQ(lines[13], "fpCoreTA INFO:fp_ta alg name                       : SV_4E36 ");
  EXPECT_EQ(lines[15], "fpCoreTA INFO:fp_ta enr_samples                    : 16 ");
  EXPECT_EQ(lines[27], "fpCoreTA INFO:fp_ta sv_image_preprocess_ex_flag    : 0 ");
}

}  // namespace
