// The service's configuration record: matcher thresholds, enrolment and
// capture limits, the sensor device's start-up block, the wait-for-finger ADC
// settings, the CAC mode, the token expiry and the log level. Filled at
// initialisation from defaults, a sensor-shape profile and a per-chip set.
#pragma once

#include <stdint.h>

typedef struct {
  uint32_t gain;           // low byte used
  uint32_t shift;          // low byte used
  uint32_t pixel;          // low 16 bits used
  uint32_t threshold;      // low 16 bits used
  uint32_t detect_switch;  // low byte; non-zero sets the finger-detect switch
  uint32_t valid;          // non-zero: applied while waiting for a finger
} fp_wait_finger_adc_t;

// Words of sensor_dev_cfg.
enum {
  FP_DEV_CFG_FLAGS = 0,
  FP_DEV_CFG_AUTOGAIN_TIMEOUT_MS = 1,
  FP_DEV_CFG_INIT_GAIN = 2,
  FP_DEV_CFG_INIT_SHIFT = 3,
  FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL = 4,
  FP_DEV_CFG_INIT_CBASE = 5,
  FP_DEV_CFG_WORD6 = 6,
  FP_DEV_CFG_FIFO_16BIT = 7,
  FP_DEV_CFG_ACCUMULATE_TIMES = 8,
  FP_DEV_CFG_INIT_MAX_SIGNAL = 9,
  FP_DEV_CFG_SIGNAL_RATIO_PERCENT = 10,
  FP_DEV_CFG_WORDS = 11
};

struct fp_ta_config_table {
  uint32_t shape_flags;
  uint32_t mt_size_bytes;
  uint32_t shape_param_1;
  uint32_t enr_samples;
  uint32_t secure_level;
  uint32_t shape_param_2;
  uint32_t enrollment_quality_threshold;
  uint32_t enrollment_area_threshold;
  uint32_t shape_param_3;
  uint32_t shape_param_4;
  uint32_t shape_param_5;
  uint32_t verification_filter_enable;
  uint32_t verification_quality_threshold;
  uint32_t verification_area_threshold;
  uint32_t shape_param_6;
  uint32_t shape_param_7;
  uint32_t shape_param_8;
  char alg_name[64];
  uint32_t shape_param_9;
  uint32_t shape_param_10;
  uint32_t anti_tape_crack_enable;
  uint32_t anti_tape_crack_threshold;
  uint32_t anti_tape_crack_queue_len;
  uint16_t shape_param_11;
  char shape_name[100];
  uint16_t shape_param_12;
  uint32_t shape_param_13;
  uint32_t shape_param_14;
  uint32_t shape_param_15;
  uint32_t verify_water_fp_enable;
  uint32_t shape_param_16;
  uint32_t shape_param_17;
  uint16_t shape_param_18;
  uint32_t capture_area_threshold;
  uint32_t capture_quality_threshold;
  uint32_t study_enable;
  uint32_t sv_secure_level;
  uint32_t enroll_overlay;
  uint32_t sv_image_preprocess_ex_flag;
  uint32_t ext_image_width;
  uint32_t ext_image_height;
  uint32_t reserved[4];
  uint32_t spoof_detect_enable;
  uint32_t spoof_detect_level;
  uint32_t enrol_same_finger_detect;
  uint32_t enrol_same_area_detect;
  uint32_t gesture_enable_direction;
  fp_wait_finger_adc_t wait_finger_adc[2];
  uint32_t sensor_dev_cfg[FP_DEV_CFG_WORDS];
  uint32_t cac_mode;
  uint8_t mark_filter_enable;
  uint8_t converse_filter_enable;
  uint32_t dead_pixel_dev_thod;
  uint32_t max_dead_pixel_thod;
  uint32_t max_dead_zone_thod;
  uint32_t dead_zone_pixel_thod;
  uint16_t frq_hopping_enable;
  uint32_t enroll_challenge_expire_time;
  uint8_t log_level;
};

// The one table every module reads, and the state the last successful
// fp_ta_config_init left (zero at load).
extern fp_ta_config_table* const fp_ta_config;
extern fp_ta_config_table* const fp_ta_config_backup_table;

int32_t fp_ta_config_init(uint32_t hw_id, uint32_t unused);
void fp_ta_config_backup(void);
void fp_ta_config_recovery(void);
int32_t fp_ta_config_deinit(void);
void fp_ta_config_dump(void);

int32_t set_config_for_4E14(void);
int32_t set_config_for_4E36(void);
int32_t set_config_for_4E58(void);
int32_t set_config_for_4D12(void);
int32_t set_config_for_4D31(void);
int32_t set_config_for_4C2x(void);

void config_sv_4E14(void);
void config_sv_4E36(void);
void config_sv_4E58(void);
void config_sv_4C2x(void);
void config_sv_4E36_for_4D12(void);

void config_profile_ormsq_xs(void);
void config_profile_lumio_64x80(void);
void config_profile_lumio_56x64(void);
void config_profile_lumio_rectangular_s(void);
void config_profile_ivysq_xs(void);
