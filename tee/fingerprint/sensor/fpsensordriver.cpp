/*
 * Turns each call of the sensor device into a change of one global record, g_fpsensor_data, or
 * into a core function working on that record. The setters for the capture window, the per-slot
 * ADC values and finger detection only store a field in its setup. Those for the DAC, ADC mode,
 * sample count and image gain store the field and then call the core writer, which gets the whole
 * record and not the value. The slot setters write to the slot selected last, so
 * fpsensor_drv_set_adc_slot has to come first. A null pointer argument is answered with -501.
 */
#include "tee/fingerprint/sensor/fpsensordriver.h"

#include <string.h>

#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"

namespace {

// The slot the slot setters address.
uint8_t g_adc_slot = 0;

fpsensor_data_t* Data() { return &g_fpsensor_data; }
fpsensor_setup_t& Setup() { return g_fpsensor_data.setup; }

}  // namespace

// Fills only the caller's own struct; the global record and the sensor are not touched.
int32_t fpsensor_driver_init(fpsensor_driver_t* driver) {
  if (driver == nullptr) return -501;
  driver->bit_width = 8;
  driver->driver_value = 3;
  return 0;
}

int32_t fpsensor_drv_probe(void) { return fpsensor_probe(Data(), nullptr); }

// Nothing is left to do at open: the state record is a global and needs no allocation.
int32_t fpsensor_drv_open(void) { return 0; }

int32_t fpsensor_drv_close(void) { return fpsensor_close(Data()); }

// The core takes length before buffer, the reverse of this function's order. Byte counts and
// errors share the return value, so a caller has to test for a negative result before using it as
// a length.
int32_t fpsensor_drv_read(uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_drv_read");
    return -501;
  }
  return fpsensor_read(Data(), length, buffer);
}

int32_t fpsensor_drv_wake_up_setup(void) {
  int32_t r = fpsensor_wake_up(Data());
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordriver %s: fpsensor_wake_up failed:%d ",
              "fpsensor_drv_wake_up_setup", r);
  }
  r = fpsensor_write_capture_setup(Data());
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordriver %s: fpsensor_write_capture_setup failed:%d ",
              "fpsensor_drv_wake_up_setup", r);
  }
  return r;
}

// The selection is process-wide and lasts until the next accepted call. After slot 2 is selected,
// a gain of 5 lands in adc_gain[2]; a request for slot 4 then returns -22, and a further gain
// still goes to adc_gain[2].
int32_t fpsensor_drv_set_adc_slot(uint8_t slot) {
  // The slot indexes four-entry arrays.
  if (slot > 3) return -22;
  g_adc_slot = slot;
  return 0;
}

// The index needs no check here, because g_adc_slot is private to this file and is changed only by
// fpsensor_drv_set_adc_slot, which refuses values above 3. The same holds for the next three
// setters.
int32_t fpsensor_drv_set_adc_gain(uint8_t value) {
  Setup().adc_gain[g_adc_slot] = value;
  return 0;
}

int32_t fpsensor_drv_set_adc_shift(uint8_t value) {
  Setup().adc_shift[g_adc_slot] = value;
  return 0;
}

int32_t fpsensor_drv_set_pxl_ctrl(uint16_t value) {
  Setup().pxl_ctrl[g_adc_slot] = value;
  return 0;
}

int32_t fpsensor_drv_set_adc_extra(uint8_t value) {
  Setup().adc_extra[g_adc_slot] = value;
  return 0;
}

int32_t fpsensor_drv_set_capture_count(uint8_t value) {
  Setup().capture_count = value;
  return 0;
}

int32_t fpsensor_drv_set_capture_mode(uint32_t value) {
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, capture_mode = %u, \n", "fpsensor_drv_set_capture_mode",
            value);
  Setup().capture_mode = value;
  return 0;
}

int32_t fpsensor_drv_set_tiny_capture(uint8_t value) {
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, tiny_capture = %d, \n", "fpsensor_drv_set_tiny_capture",
            value);
  Setup().tiny_capture = value;
  return 0;
}

int32_t fpsensor_drv_set_row_start(uint8_t value) {
  Setup().row_start = value;
  return 0;
}

int32_t fpsensor_drv_set_row_count(uint8_t value) {
  Setup().row_count = value;
  return 0;
}

int32_t fpsensor_drv_set_col_start(uint8_t value) {
  Setup().col_start = value;
  return 0;
}

int32_t fpsensor_drv_set_col_groups(uint8_t value) {
  Setup().col_groups = value;
  return 0;
}

int32_t fpsensor_drv_set_finger_detect_threshold(uint16_t value) {
  Setup().finger_detect_threshold = value;
  return 0;
}

// Stored as a flag and not as a duration: 0 stays 0, and a value such as 500 becomes 1.
int32_t fpsensor_drv_set_sleep_wait(uint32_t value) {
  Setup().sleep_wait = value != 0;
  return 0;
}

// The field must be stored before fpsensor_write_dac runs, since the writer receives only the
// record. The other storing-and-writing setters below depend on the same order.
int32_t fpsensor_drv_set_dac_data(uint16_t value) {
  Setup().dac_data = value;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, dac_data = 0x%x, \n", "fpsensor_drv_set_dac_data",
            value);
  fpsensor_write_dac(Data());
  return 0;
}

// Shares fpsensor_write_adc_mode with the setters of adc_num, dac_dat_mode and adc_offset. Each of
// them calls the writer by itself, so changing all four fields costs four calls.
int32_t fpsensor_drv_set_capture_data_two_byte(uint8_t value) {
  Setup().image_16bit_en = value;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, image_16bit_en = %d, \n",
            "fpsensor_drv_set_capture_data_two_byte", value);
  fpsensor_write_adc_mode(Data());
  return 0;
}

int32_t fpsensor_drv_set_adc_num(uint8_t value) {
  Setup().adc_num = value;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, adc_num = 0x%x, \n", "fpsensor_drv_set_adc_num", value);
  fpsensor_write_adc_mode(Data());
  return 0;
}

int32_t fpsensor_drv_set_adc_dat_mode(uint8_t value) {
  Setup().dac_dat_mode = value;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, dac_dat_mode = 0x%x, \n",
            "fpsensor_drv_set_adc_dat_mode", value);
  fpsensor_write_adc_mode(Data());
  return 0;
}

int32_t fpsensor_drv_set_vdrv_smp_num(uint8_t value) {
  Setup().sample_cnt = value;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, sample_cnt = %d, \n", "fpsensor_drv_set_vdrv_smp_num",
            value);
  fpsensor_write_sample_count(Data());
  return 0;
}

int32_t fpsensor_drv_set_image_gain(uint8_t value) {
  Setup().image_gain = value;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, image_gain = 0x%x, \n", "fpsensor_drv_set_image_gain",
            value);
  fpsensor_write_image_gain(Data());
  return 0;
}

int32_t fpsensor_drv_set_adc_offset(uint16_t value) {
  Setup().adc_offset = value;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, adc_offset = 0x%x, \n", "fpsensor_drv_set_adc_offset",
            value);
  fpsensor_write_adc_mode(Data());
  return 0;
}

// Only bit 0 counts: 3 enables the compensation, while 2 stores 0. This differs from
// fpsensor_drv_set_sleep_wait, where 2 counts as set.
int32_t fpsensor_drv_set_dac_comp_en(uint8_t value) {
  Setup().dac_comp_en = value & 1;
  fp_ta_log(FP_LOG_DBG, "fpsensordriver %s, dac_comp_en = 0x%x, \n", "fpsensor_drv_set_dac_comp_en",
            value & 1);
  fpsensor_write_dac(Data());
  return 0;
}

// A negative core result passes through the cast into *out while the return value stays 0. An
// error of -22, for example, arrives as 0xFFFFFFEA, so the caller has to look at *out as a signed
// value to tell it from zone bits.
int32_t fpsensor_drv_finger_present_status(uint32_t* out) {
  if (out == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_drv_finger_present_status");
    return -501;
  }
  *out = static_cast<uint32_t>(fpsensor_finger_present_raw(Data()));
  return 0;
}

// Answers from the state record without a register read, as does fpsensor_drv_read_revision; the
// values are those the record holds at the time of the call.
int32_t fpsensor_drv_read_hwid(uint16_t* out) {
  if (out == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_drv_read_hwid");
    return -501;
  }
  *out = Data()->hw_id;
  return 0;
}

int32_t fpsensor_drv_read_revision(uint16_t* revision, uint8_t* sensor_id) {
  if (revision == nullptr || sensor_id == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_drv_read_revision");
    return -501;
  }
  *revision = Data()->revision_id;
  *sensor_id = Data()->sensor_id;
  return 0;
}

int32_t fpsensor_drv_read_reg(uint32_t address) {
  uint8_t buffer[FPSENSOR_REG_READ_BUFFER_SIZE];
  // Bytes the read does not fill count as zero in the word built below.
  memset(buffer, 0, sizeof buffer);
  int32_t r = fpsensor_reg_read_by_addr(Data(), address, buffer);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordriver %s: read reg 0x%x failed:%d", "fpsensor_drv_read_reg",
              address, r);
    return r;
  }
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more is not
  // shifted into the sign bit of an int. Bytes 34 12 00 00 (hex) give 0x1234.
  return static_cast<int32_t>(
      static_cast<uint32_t>(buffer[0]) | (static_cast<uint32_t>(buffer[1]) << 8) |
      (static_cast<uint32_t>(buffer[2]) << 16) | (static_cast<uint32_t>(buffer[3]) << 24));
}

int32_t fpsensor_drv_fp_debug(int32_t cmd_id, const uint8_t* in, uint32_t in_len, uint8_t* out,
                              uint32_t* out_len) {
  if (in == nullptr || out == nullptr || out_len == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_drv_fp_debug");
    return -501;
  }
  fpsensor_data_t* f = Data();
  if (cmd_id == FPSENSOR_DEBUG_FINGER_DETECT) {
    (void)in_len;
    // The two register reads in this sequence report errors as negative values, so zero and
    // positive results continue; the settings call in between counts every nonzero result as a
    // failure. The detect values are read last, after the new settings and the finger-present
    // read.
    int32_t r = fpsensor_read_irq(f, 1);
    if (r < 0) return r;
    r = fpsensor_debug_finger_detect_setting(f, in[0], in[1], in[2]);
    if (r != 0) return r;
    r = fpsensor_read_finger_present(f);
    if (r < 0) return r;
    return fpsensor_read_detect_values(f, out, out_len);
  }
  if (cmd_id == FPSENSOR_DEBUG_FINGER_STATUS) return fpsensor_read_detect_values(f, out, out_len);
  fp_ta_log(FP_LOG_ERR, "fpsensordriver Unknown cmd_id: %d", cmd_id);
  return -501;
}

int32_t fpsensor_drv_self_test(void) { return fpsensor_selftest_short(Data()); }
