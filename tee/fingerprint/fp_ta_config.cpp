/*
 * Fills the table of sensor and matcher settings that handlers read through fp_ta_config, choosing
 * the values by hardware id and matcher version. fp_ta_config_init clears the table, writes the
 * defaults, then calls the setter for the hardware id. Except on 4D31, which has one fixed
 * profile, and 4E14, which needs version 602 or later, a setter takes a shape profile up to
 * version 10 and an SV parameter set above it, then adds the sensor's device block. Later steps
 * overwrite earlier ones, so their order matters. A successful init ends with a copy in g_backup,
 * from which fp_ta_config_recovery restores three capture settings.
 */
#include "tee/fingerprint/fp_ta_config.h"

#include <string.h>

#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/ialgorithm.h"

namespace {

fp_ta_config_table g_table;
fp_ta_config_table g_backup;

fp_ta_config_table& T() { return g_table; }

// Copies a name with its terminator; names are constants that always fit.
template <size_t N>
void SetName(char (&dst)[N], const char* src) {
  size_t n = strlen(src);
  // A longer name is cut to N - 1 characters, which leaves room for the terminator written below.
  if (n >= N) n = N - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

const uint32_t kDevFlags = 0x3FC;  // words 1 to 8 apply

// The blocks below are filled by position, so a new or moved field must change in every
// initializer too; two swapped numbers would still compile.
struct DeviceBlock {
  uint32_t autogain_timeout_ms, init_gain, init_shift, init_pixel_control_level, init_cbase,
      word6, fifo_16bit, accumulate_times;
  uint8_t mark_filter_enable, converse_filter_enable;
};

const DeviceBlock kDev4E = {200, 0, 20, 1, 0, 0, 0, 2, 0, 0};  // 4E14, 4E36, 4E58
const DeviceBlock kDev4D12 = {200, 10, 13, 7, 0, 0, 0, 2, 0, 0};
// The only block that turns on mark_filter_enable, which lets a template update run mark_extract.
// It also accumulates 16 times where the others use 2, and allows 600 ms of autogain instead of
// 200.
const DeviceBlock kDev4D31 = {600, 8, 7, 4, 511, 0, 1, 16, 1, 0};
const DeviceBlock kDev4C2x = {200, 7, 22, 0, 0, 0, 0, 2, 0, 0};

// Writes only device words and the two filter switches, which no parameter set or profile touches,
// so it can follow either kind of matcher setup.
void ApplyDevice(const DeviceBlock& d) {
  uint32_t* w = T().sensor_dev_cfg;
  // The flags are OR-ed in, so bits set earlier survive; only the memset in fp_ta_config_init
  // clears them.
  w[FP_DEV_CFG_FLAGS] |= kDevFlags;
  w[FP_DEV_CFG_AUTOGAIN_TIMEOUT_MS] = d.autogain_timeout_ms;
  w[FP_DEV_CFG_INIT_GAIN] = d.init_gain;
  w[FP_DEV_CFG_INIT_SHIFT] = d.init_shift;
  w[FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL] = d.init_pixel_control_level;
  w[FP_DEV_CFG_INIT_CBASE] = d.init_cbase;
  w[FP_DEV_CFG_WORD6] = d.word6;
  w[FP_DEV_CFG_FIFO_16BIT] = d.fifo_16bit;
  w[FP_DEV_CFG_ACCUMULATE_TIMES] = d.accumulate_times;
  T().mark_filter_enable = d.mark_filter_enable;
  T().converse_filter_enable = d.converse_filter_enable;
}

// Matcher parameter sets.
struct ParamSet {
  const char* name;
  // The order of these fields is the order of the numbers in the kSv sets below. For example, the
  // 20 in kSv4E14 is enr_samples and its 30 is enroll_overlay.
  uint32_t mt_size_bytes, enr_samples, enrollment_quality_threshold, enrollment_area_threshold,
      verification_filter_enable, verification_quality_threshold, verification_area_threshold,
      anti_tape_crack_enable, anti_tape_crack_threshold, anti_tape_crack_queue_len,
      capture_area_threshold, capture_quality_threshold, study_enable, sv_secure_level,
      enroll_overlay;
  int32_t preprocess_ex_flag;  // -1: unchanged
  uint32_t spoof_detect_enable, spoof_detect_level;
};

// The only set that turns sv_image_preprocess_ex_flag on, which makes identification take its
// image from the extended sensor record. As in the other sets, anti_tape_crack_enable is 0, so a
// template update keeps the entry that the identification matched.
const ParamSet kSv4E14 = {"SV_4E14", 50, 20, 25, 14, 0, 40, 70, 0, 50, 3, 7, 5, 1, 0, 30, 1, 0, 2};
const ParamSet kSv4E36 = {"SV_4E36", 50, 16, 25, 5, 2, 40, 70, 0, 50, 3, 4, 5, 1, 0, 50, -1, 0, 2};
const ParamSet kSv4E58 = {"SV_4E58", 50, 16, 25, 5, 2, 40, 70, 0, 50, 3, 4, 5, 1, 0, 95, 0, 0, 2};
const ParamSet kSv4C2x = {"SV_4C2x", 25, 12, 25, 12, 2, 40, 70, 0, 50, 3, 7, 5, 1, 0, 95, -1, 0, 2};
// Shares the name SV_4E36 with the set above but differs in three values: enrollment area 4
// instead of 5, sv_secure_level 2 instead of 0 and enroll_overlay 95 instead of 50. The name alone
// therefore does not tell which set is active.
const ParamSet kSv4E36For4D12 = {"SV_4E36", 50, 16, 25, 4, 2, 40, 70, 0, 50, 3, 4, 5, 1, 2, 95, -1, 0, 2};

// Leaves secure_level and the shape fields alone; after fp_ta_config_init they are still 0 when an
// SV set is used.
void ApplySet(const ParamSet& s) {
  fp_ta_config_table& t = T();
  SetName(t.alg_name, s.name);
  t.mt_size_bytes = s.mt_size_bytes;
  t.enr_samples = s.enr_samples;
  t.enrollment_quality_threshold = s.enrollment_quality_threshold;
  t.enrollment_area_threshold = s.enrollment_area_threshold;
  t.verification_filter_enable = s.verification_filter_enable;
  t.verification_quality_threshold = s.verification_quality_threshold;
  t.verification_area_threshold = s.verification_area_threshold;
  t.anti_tape_crack_enable = s.anti_tape_crack_enable;
  t.anti_tape_crack_threshold = s.anti_tape_crack_threshold;
  t.anti_tape_crack_queue_len = s.anti_tape_crack_queue_len;
  t.capture_area_threshold = s.capture_area_threshold;
  t.capture_quality_threshold = s.capture_quality_threshold;
  t.study_enable = s.study_enable;
  t.sv_secure_level = s.sv_secure_level;
  t.enroll_overlay = s.enroll_overlay;
  // With -1 the flag keeps its earlier value, which during fp_ta_config_init is the 0 left by the
  // memset.
  if (s.preprocess_ex_flag >= 0) t.sv_image_preprocess_ex_flag = static_cast<uint32_t>(s.preprocess_ex_flag);
  t.spoof_detect_enable = s.spoof_detect_enable;
  t.spoof_detect_level = s.spoof_detect_level;
}

// The fields every sensor-shape profile writes the same way.
void ProfileCommon(const char* shape_name, uint16_t shape_param_11) {
  fp_ta_config_table& t = T();
  t.shape_param_11 = shape_param_11;
  SetName(t.shape_name, shape_name);
  t.shape_param_12 = 12;
  t.shape_param_13 = 0;
  t.shape_param_14 = 500;
  t.verify_water_fp_enable = 0;
  t.shape_param_16 = 16;
  t.shape_param_17 = 0;
  t.shape_param_18 = 10;
  t.spoof_detect_enable = 0;
  t.spoof_detect_level = 2;
}

// The matcher fields of the lumio and ivysq profiles.
struct ShapeProfile {
  uint32_t flags;
  const char* alg_name;
  uint32_t mt_size_bytes, shape_param_1, enr_samples, enrollment_area_threshold,
      verification_filter_enable, verification_quality_threshold, verification_area_threshold,
      shape_param_9;
};

// Does not write shape_param_6 to shape_param_8, the queue length or the capture thresholds. A
// profile that needs them sets them itself; otherwise the values from before the call remain.
void ProfileMatcher(const ShapeProfile& p) {
  fp_ta_config_table& t = T();
  // Bit 0x1000 is missing from the profiles' own flags and is added here: 0x1FEFFC becomes
  // 0x1FFFFC on a cleared table.
  t.shape_flags |= 0x1000;
  t.shape_flags |= p.flags;
  SetName(t.alg_name, p.alg_name);
  t.mt_size_bytes = p.mt_size_bytes;
  t.shape_param_1 = p.shape_param_1;
  t.enr_samples = p.enr_samples;
  t.secure_level = 21;
  t.shape_param_2 = 1;
  t.enrollment_quality_threshold = 40;
  t.enrollment_area_threshold = p.enrollment_area_threshold;
  t.shape_param_3 = 0;
  t.shape_param_4 = 0;
  t.shape_param_5 = 0;
  t.verification_filter_enable = p.verification_filter_enable;
  t.verification_quality_threshold = p.verification_quality_threshold;
  t.verification_area_threshold = p.verification_area_threshold;
  t.shape_param_9 = p.shape_param_9;
  t.shape_param_10 = 1;
  t.anti_tape_crack_enable = 0;
  t.anti_tape_crack_threshold = 50;
}

// Version 10 is the last that gets the shape profiles; the setters' test for <= 10 and the test
// for < 11 in fp_ta_config_init draw the same line and must change together.
int AlgoVersion() { return getIalgorithmVersion(); }

}  // namespace

// The pointer is constant but the table is not: a write through it is seen at once by every
// reader. Until fp_ta_config_init runs, all fields are zero.
fp_ta_config_table* const fp_ta_config = &g_table;
fp_ta_config_table* const fp_ta_config_backup_table = &g_backup;

void config_sv_4E14(void) { ApplySet(kSv4E14); }
void config_sv_4E36(void) { ApplySet(kSv4E36); }
void config_sv_4E58(void) { ApplySet(kSv4E58); }
void config_sv_4C2x(void) { ApplySet(kSv4C2x); }
void config_sv_4E36_for_4D12(void) { ApplySet(kSv4E36For4D12); }

void config_profile_ormsq_xs(void) {
  ProfileCommon("ormsq_xs", 0);
  T().shape_param_15 = 0;
}

void config_profile_lumio_64x80(void) {
  ProfileMatcher({0x1FEFFC, "lumio_64x80_fernwick", 40, 307200, 16, 5, 3, 20, 6, 2});
  fp_ta_config_table& t = T();
  t.shape_param_6 = 0;
  t.shape_param_7 = 500;
  t.shape_param_8 = 3000;
  t.anti_tape_crack_queue_len = 3;
  ProfileCommon("ormsq_xs", 0);
  t.capture_area_threshold = 4;
  t.capture_quality_threshold = 10;
}

void config_profile_lumio_56x64(void) {
  ProfileMatcher({0x1FEFFC, "lumio_56x64_fernwick", 40, 0, 16, 4, 3, 20, 6, 2});
  fp_ta_config_table& t = T();
  t.shape_param_6 = 0;
  t.shape_param_7 = 500;
  t.shape_param_8 = 3000;
  t.anti_tape_crack_queue_len = 3;
  ProfileCommon("ivysq_xxs", 0);
}

void config_profile_lumio_rectangular_s(void) {
  // Sets neither capture threshold, so set_config_for_4D31 adds the area of 6, and the quality
  // stays at the default of 10.
  ProfileMatcher({0x1E2FFC, "lumio_rectangular_s", 30, 0, 12, 10, 0, 40, 18, 3});
  ProfileCommon("ivy_rectangular_s", 0);
}

void config_profile_ivysq_xs(void) {
  ProfileMatcher({0x1FEFFC, "ivysq_xs", 30, 1048576, 12, 12, 3, 20, 21, 2});
  fp_ta_config_table& t = T();
  t.shape_param_6 = 0;
  t.shape_param_7 = 2600;
  t.shape_param_8 = 5800;
  t.anti_tape_crack_queue_len = 3;
  ProfileCommon("ormsq_xs", 1);
  t.shape_param_15 = 0;
  t.capture_area_threshold = 7;
  t.capture_quality_threshold = 5;
}

int32_t set_config_for_4E14(void) {
  int version = AlgoVersion();
  // Checked before anything is written, so version 601 is refused with the defaults still in the
  // table, and fp_ta_config_init then passes the error on.
  if (version < 602) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_config %s, 0x4E14 chip don't support ALGO :%d",
              "set_config_for_4E14", version);
    return FP_TA_ERR_UNSUPPORTED;
  }
  fp_ta_log(FP_LOG_DBG, "fp_ta_config %s, 0x4E14 chip use Solva ALGO", "set_config_for_4E14");
  config_sv_4E14();
  ApplyDevice(kDev4E);
  return 0;
}

int32_t set_config_for_4E36(void) {
  if (AlgoVersion() <= 10) {
    config_profile_lumio_64x80();
  } else {
    config_sv_4E36();
  }
  ApplyDevice(kDev4E);
  return 0;
}

int32_t set_config_for_4E58(void) {
  if (AlgoVersion() <= 10) {
    config_profile_lumio_64x80();
  } else {
    config_sv_4E58();
  }
  ApplyDevice(kDev4E);
  return 0;
}

int32_t set_config_for_4D12(void) {
  if (AlgoVersion() <= 10) {
    config_profile_lumio_56x64();
  } else {
    config_sv_4E36_for_4D12();
  }
  ApplyDevice(kDev4D12);
  // Needed for the older matcher, whose 56x64 profile leaves this threshold at 0; the SV set
  // already holds 4.
  T().capture_area_threshold = 4;
  return 0;
}

int32_t set_config_for_4D31(void) {
  config_profile_lumio_rectangular_s();
  ApplyDevice(kDev4D31);
  T().capture_area_threshold = 6;
  return 0;
}

int32_t set_config_for_4C2x(void) {
  if (AlgoVersion() <= 10) {
    config_profile_ivysq_xs();
  } else {
    config_sv_4C2x();
  }
  ApplyDevice(kDev4C2x);
  return 0;
}

int32_t fp_ta_config_init(uint32_t hw_id, uint32_t) {
  fp_ta_config_table& t = T();
  // Clearing first matters on a repeated init, because the setters OR flags in and skip some
  // fields, so values for another sensor would otherwise linger.
  memset(&t, 0, sizeof t);
  // A default that SV sets and the ivysq_xs profile lower to 5.
  t.capture_quality_threshold = 10;
  t.enrol_same_finger_detect = 1;
  t.enrol_same_area_detect = 1;
  t.gesture_enable_direction = 1;
  t.wait_finger_adc[0] = {5, 12, 0, 224, 1, 0};
  t.wait_finger_adc[1] = {5, 9, 0, 96, 1, 0};
  // Mode 2 makes the end of an identification run the post-CAC step if an image was captured.
  t.cac_mode = 2;
  t.mark_filter_enable = 0;
  t.converse_filter_enable = 0;
  t.dead_pixel_dev_thod = 40;
  t.max_dead_pixel_thod = 301;
  t.max_dead_zone_thod = 2;
  t.dead_zone_pixel_thod = 10;
  t.frq_hopping_enable = 0;
  t.enroll_challenge_expire_time = 600000;
  t.log_level = 2;

  int version = AlgoVersion();
  fp_ta_log(FP_LOG_DBG, "fp_ta_config algo_version_val: %d", version);
  // Must come before the switch, so that the sensor's own profile can replace these shape values:
  // 4D12 with version 10 ends up with the shape name ivysq_xxs, not ormsq_xs.
  if (version < 11) config_profile_ormsq_xs();

  fp_ta_log(FP_LOG_INFO, "fp_ta_config %s input hardware id: 0x%x", "fp_ta_config_init", hw_id);
  int32_t r;
  switch (hw_id) {
    case 0x4D31:
      r = set_config_for_4D31();
      break;
    case 0x4D12:
      r = set_config_for_4D12();
      break;
    case 0x4E36:
      r = set_config_for_4E36();
      break;
    case 0x4E58:
      fp_ta_log(FP_LOG_ERR, "[fp_ta_config] using 4E58\n");
      r = set_config_for_4E58();
      break;
    case 0x4E14:
      r = set_config_for_4E14();
      break;
    case 0x4C21:
      r = set_config_for_4C2x();
      break;
    // An unknown id is logged but does not fail: the result is 0 and the 4C2x settings are backed
    // up like any others.
    default:
      fp_ta_log(FP_LOG_ERR,
                "fp_ta_config Unknown hw id: 0x%x, goto default: set_config_for_4C2x()", hw_id);
      r = set_config_for_4C2x();
      break;
  }
  // After a failed setup the backup keeps its previous content.
  if (r == 0) fp_ta_config_backup();
  return r;
}

void fp_ta_config_backup(void) {
  memset(&g_backup, 0, sizeof g_backup);
  memcpy(&g_backup, &g_table, sizeof g_table);
}

// Restores only these three fields; other changes made since the backup stay. On 4D31 an area
// threshold changed to 3 returns to 6. A backup must exist, since g_backup starts as zeros and
// would set all three to 0.
void fp_ta_config_recovery(void) {
  fp_ta_log(FP_LOG_DBG, "fp_ta_config %s", "fp_ta_config_recovery");
  g_table.cac_mode = g_backup.cac_mode;
  g_table.capture_quality_threshold = g_backup.capture_quality_threshold;
  g_table.capture_area_threshold = g_backup.capture_area_threshold;
}

int32_t fp_ta_config_deinit(void) { return 0; }

void fp_ta_config_dump(void) {
  const fp_ta_config_table& t = T();
  struct Row {
    const char* label;
    uint32_t value;
  };
  fp_ta_log(FP_LOG_INFO, "fp_ta ---------fp_ta_config_table-------------: ");
  // The rows copy the values as they are now. They are split into two arrays because the algorithm
  // name, printed between them, is text and does not fit the numeric Row.
  const Row head[] = {
      {"enrol_same_finger_detect", t.enrol_same_finger_detect},
      {"enrol_same_area_detect", t.enrol_same_area_detect},
      {"wait_finger_adc[0].gain", t.wait_finger_adc[0].gain},
      {"wait_finger_adc[0].shift", t.wait_finger_adc[0].shift},
      {"wait_finger_adc[0].threshold", t.wait_finger_adc[0].threshold},
      {"wait_finger_adc[1].gain", t.wait_finger_adc[1].gain},
      {"wait_finger_adc[1].shift", t.wait_finger_adc[1].shift},
      {"wait_finger_adc[1].threshold", t.wait_finger_adc[1].threshold},
      {"cac_mode", t.cac_mode},
      {"mark_filter_enable", t.mark_filter_enable},
      {"converse_filter_enable", t.converse_filter_enable},
      {"autogain_timeout_ms", t.sensor_dev_cfg[FP_DEV_CFG_AUTOGAIN_TIMEOUT_MS]},
  };
  for (const Row& r : head) fp_ta_log(FP_LOG_INFO, "fp_ta %-31s: %d", r.label, static_cast<int>(r.value));
  fp_ta_log(FP_LOG_INFO, "fp_ta %-31s: %s", "alg name", t.alg_name);
  const Row tail[] = {
      {"mt_size_bytes", t.mt_size_bytes},
      {"enr_samples", t.enr_samples},
      {"anti_tape_crack_enable", t.anti_tape_crack_enable},
      {"anti_tape_crack_threshold", t.anti_tape_crack_threshold},
      {"anti_tape_crack_queue_len", t.anti_tape_crack_queue_len},
      {"secure_level", t.secure_level},
      {"verification_filter_enable", t.verification_filter_enable},
      {"enrollment_quality_threshold", t.enrollment_quality_threshold},
      {"enrollment_area_threshold", t.enrollment_area_threshold},
      {"capture_quality_threshold", t.capture_quality_threshold},
      {"capture_area_threshold", t.capture_area_threshold},
      {"spoof_detect_enable", t.spoof_detect_enable},
      {"sv_secure_level", t.sv_secure_level},
      {"sv_image_preprocess_ex_flag", t.sv_image_preprocess_ex_flag},
  };
  for (const Row& r : tail) fp_ta_log(FP_LOG_INFO, "fp_ta %-31s: %d", r.label, static_cast<int>(r.value));
  fp_ta_log(FP_LOG_INFO, "fp_ta --------------------------------------------");
}
