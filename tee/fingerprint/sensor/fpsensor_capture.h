// Capture setups of the register driver and the capture task behind its read:
// per-type setup writes, slot, sample, checkerboard, crop and subsample
// setups, the finger-down and finger-up waits, the presence query, the
// on-chip calibration waits, frequency hopping and the noise judgement.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/sensor/fpsensor_core.h"

// Capture task states (task_state).
#define FPSENSOR_TASK_REQUESTED 1
#define FPSENSOR_TASK_RUNNING 2
#define FPSENSOR_TASK_ENTERED 3
#define FPSENSOR_TASK_WAIT_FINGER_DOWN 4
#define FPSENSOR_TASK_CAPTURE_SETTINGS 5
#define FPSENSOR_TASK_IMAGE_READ 6
#define FPSENSOR_TASK_WAIT_FINGER_UP 7
#define FPSENSOR_TASK_FINISHED 8
#define FPSENSOR_TASK_FAILED 9

// Capture modes (capture_mode) that callers select.
#define FPSENSOR_MODE_WAIT_FINGER_DOWN_SILENT 2
#define FPSENSOR_MODE_CHECKERBOARD 3
#define FPSENSOR_MODE_CHECKERBOARD_INVERSE 4
#define FPSENSOR_MODE_PATTERN 5
#define FPSENSOR_MODE_WAIT_FINGER_DOWN 7
#define FPSENSOR_MODE_WAIT_FINGER_UP 8
#define FPSENSOR_MODE_CAPTURE 10
#define FPSENSOR_MODE_SUBSAMPLE 11
#define FPSENSOR_MODE_CAC_FINGER_DOWN 12
#define FPSENSOR_MODE_CAC_WAKEUP_DETECT 13

// Runs the capture task for capture_mode and copies at most length captured
// bytes into buffer: the count, 0, or the task's error.
int32_t fpsensor_read(fpsensor_data_t* fpsensor, uint32_t length, uint8_t* buffer);
int32_t fpsensor_run_capture(fpsensor_data_t* fpsensor);
int32_t fpsensor_capture_task(fpsensor_data_t* fpsensor);
int32_t fpsensor_write_capture_setup(fpsensor_data_t* fpsensor);
int32_t fpsensor_capture_settings(fpsensor_data_t* fpsensor, uint32_t slot);
int32_t fpsensor_capture_finger_detect_settings(fpsensor_data_t* fpsensor);
int32_t fpsensor_write_sample_setup_8(fpsensor_data_t* fpsensor, uint32_t slot);
int32_t fpsensor_write_sample_setup_9(fpsensor_data_t* fpsensor, uint32_t slot);
int32_t fpsensor_write_sample_setup_10(fpsensor_data_t* fpsensor, uint32_t slot);
// The sample setup of the chip type (types 8 to 11; nothing for the others).
int32_t fpsensor_write_sample_setup(fpsensor_data_t* fpsensor, uint32_t slot);
int32_t fpsensor_write_checkerboard_setup(fpsensor_data_t* fpsensor, int32_t inverse);
int32_t fpsensor_write_mode_setup(fpsensor_data_t* fpsensor, uint16_t pattern);
int32_t fpsensor_write_crop(fpsensor_data_t* fpsensor, uint8_t col_start, uint8_t col_groups,
                            uint8_t row_start, uint8_t row_count);
int32_t fpsensor_write_subsample_setup(fpsensor_data_t* fpsensor);
int32_t fpsensor_write_wakeup_detect_setup(fpsensor_data_t* fpsensor, int32_t flag);
int32_t fpsensor_write_cac_end(fpsensor_data_t* fpsensor);
int32_t fpsensor_cac_tune_wait(fpsensor_data_t* fpsensor);
int32_t fpsensor_set_frequency(fpsensor_data_t* fpsensor, int32_t high);
// Finger-present zone bits 0 to 11, or an error.
int32_t fpsensor_finger_present_raw(fpsensor_data_t* fpsensor);
int32_t fpsensor_read_finger_present(fpsensor_data_t* fpsensor);
int32_t fpsensor_wait_finger_down(fpsensor_data_t* fpsensor);
int32_t fpsensor_wait_finger_up(fpsensor_data_t* fpsensor);
int32_t fpsensor_wait_finger_present(fpsensor_data_t* fpsensor);
int32_t fpsensor_set_detect_polarity(fpsensor_data_t* fpsensor, int32_t down);
int32_t fpsensor_set_detect_polarity_6(fpsensor_data_t* fpsensor, int32_t down);
int32_t fpsensor_set_detect_polarity_8(fpsensor_data_t* fpsensor, int32_t down);
int32_t fpsensor_write_detect_zone_cfg(fpsensor_data_t* fpsensor);
// Noise of the frame in slot 0 of the image buffer: the population variance
// of the per-block ratios of vertical to horizontal differences.
float fpsensor_judge_noise(const fpsensor_data_t* fpsensor);
