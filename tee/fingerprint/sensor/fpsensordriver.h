// The register driver's interface for the sensor device and the single-frame
// capture: probe, open, close, read, wake-up, the setters that fill the
// capture setup, identity and register reads, the diagnostic commands and the
// self test. Every operation works on the driver's one state record.
#pragma once

#include <stdint.h>

// Allocated by the sensor module: the sample bit width (8, or 16 while a
// calibrated capture uses 16-bit samples) and a driver value set to 3.
typedef struct {
  uint8_t bit_width;
  uint8_t driver_value;
} fpsensor_driver_t;

#define FPSENSOR_DEBUG_FINGER_DETECT 41
#define FPSENSOR_DEBUG_FINGER_STATUS 43

int32_t fpsensor_driver_init(fpsensor_driver_t* driver);
int32_t fpsensor_drv_probe(void);
int32_t fpsensor_drv_open(void);
int32_t fpsensor_drv_close(void);
// Runs the capture of the selected mode; bytes copied (at most length) or an error.
int32_t fpsensor_drv_read(uint8_t* buffer, uint32_t length);
int32_t fpsensor_drv_wake_up_setup(void);

// Selects the ADC slot (0 to 3) the next four setters address; another slot
// is refused with -22 and the selection stays.
int32_t fpsensor_drv_set_adc_slot(uint8_t slot);
int32_t fpsensor_drv_set_adc_gain(uint8_t value);
int32_t fpsensor_drv_set_adc_shift(uint8_t value);
int32_t fpsensor_drv_set_pxl_ctrl(uint16_t value);
int32_t fpsensor_drv_set_adc_extra(uint8_t value);
int32_t fpsensor_drv_set_capture_count(uint8_t value);
int32_t fpsensor_drv_set_capture_mode(uint32_t value);
int32_t fpsensor_drv_set_tiny_capture(uint8_t value);
int32_t fpsensor_drv_set_row_start(uint8_t value);
int32_t fpsensor_drv_set_row_count(uint8_t value);
int32_t fpsensor_drv_set_col_start(uint8_t value);
int32_t fpsensor_drv_set_col_groups(uint8_t value);
int32_t fpsensor_drv_set_finger_detect_threshold(uint16_t value);
int32_t fpsensor_drv_set_sleep_wait(uint32_t value);

// Setters that store the field and write its register at once.
int32_t fpsensor_drv_set_dac_data(uint16_t value);
int32_t fpsensor_drv_set_capture_data_two_byte(uint8_t value);
int32_t fpsensor_drv_set_adc_num(uint8_t value);
int32_t fpsensor_drv_set_adc_dat_mode(uint8_t value);
int32_t fpsensor_drv_set_vdrv_smp_num(uint8_t value);
int32_t fpsensor_drv_set_image_gain(uint8_t value);
int32_t fpsensor_drv_set_adc_offset(uint16_t value);
int32_t fpsensor_drv_set_dac_comp_en(uint8_t value);

// out = the finger-present zone bits (or the negative error); 0.
int32_t fpsensor_drv_finger_present_status(uint32_t* out);
int32_t fpsensor_drv_read_hwid(uint16_t* out);
int32_t fpsensor_drv_read_revision(uint16_t* revision, uint8_t* sensor_id);
// A register of the register map by address: its first four bytes as a
// little-endian word, or an error.
int32_t fpsensor_drv_read_reg(uint32_t address);
int32_t fpsensor_drv_fp_debug(int32_t cmd_id, const uint8_t* in, uint32_t in_len, uint8_t* out,
                              uint32_t* out_len);
int32_t fpsensor_drv_self_test(void);
