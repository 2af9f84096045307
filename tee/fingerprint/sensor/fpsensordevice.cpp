/*
 * Provides the device layer on top of the fpsensor_drv_ calls: it identifies the sensor model,
 * keeps its sizes, sets up captures and turns driver results into return codes. A device goes
 * through fpsensor_check_hwid, which fills the sizes from the table, then fpsensor_device_init,
 * which derives the image format, then fpsensor_hal_open, which calibrates with that format and
 * applies the configuration. cac_set_adc and fpsensor_capture serve the frame capture, which also
 * shares the CAC session and the 16-bit flag kept here as globals.
 */
#include "tee/fingerprint/sensor/fpsensordevice.h"

#include <string.h>

#include "tee/fingerprint/cac/cac_iteration.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensor_core.h"

// Sensor models by hardware id. Every size a user of the device sees comes
// from here: the image (rows x cols), the capture window (capture_groups
// groups of 8 columns, packed from col_offset on) and the quarter-size
// gesture frame (cols / 2 by rows / 2). The 0x4E14 reads 40 columns and
// delivers the 36 that sense; its gesture frame is 18 x 80, searched with a
// margin and column range of 4 so that the block (18 - 2 x 4 = 10 columns)
// stays square inside the frame.
const fpsensor_sensor_entry_t fpsensor_sensor_table[] = {
    {2, 0x4B06, 1, 160, 160, 8, 8000, 24, 4, 8, 80, 80, {0, 0, 0}, 20, 0},
    {3, 0xCB00, 1, 160, 160, 8, 5000, 24, 4, 8, 80, 80, {0, 0, 0}, 20, 0},
    {2, 0x4C61, 1, 160, 160, 8, 8000, 24, 4, 8, 80, 80, {0, 0, 0}, 20, 0},
    {3, 0xCC60, 1, 160, 160, 8, 5000, 24, 4, 8, 80, 80, {0, 0, 0}, 20, 0},
    {4, 0x4B48, 1, 192, 56, 8, 8000, 24, 4, 8, 28, 96, {0, 0, 0}, 7, 0},
    {5, 0xCB40, 1, 192, 56, 8, 5000, 24, 4, 8, 28, 96, {0, 0, 0}, 7, 0},
    {6, 0x4C21, 1, 112, 88, 8, 5000, 10, 8, 8, 44, 56, {0, 0, 0}, 11, 0},
    {8, 0x4D31, 1, 150, 64, 8, 5000, 8, 7, 7, 32, 75, {0, 0, 0}, 8, 0},
    {9, 0x4D12, 1, 64, 56, 8, 5000, 8, 8, 6, 28, 32, {0, 0, 0}, 7, 0},
    {10, 0x4E36, 1, 80, 64, 8, 5000, 8, 7, 6, 32, 40, {0, 0, 0}, 8, 0},
    {10, 0x4E58, 1, 80, 64, 8, 5000, 8, 7, 6, 32, 40, {0, 0, 0}, 8, 0},
    {11, 0x4E14, 1, 160, 36, 8, 5000, 4, 4, 6, 18, 80, {0, 0, 0}, 5, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, 0, 0}};

// Set by each full capture; property 10 reports it live, while format_bit_width keeps the value it
// had at fpsensor_device_init.
uint8_t capture_16bit = 0;
// One session for the whole module, made on demand by fpsensor_capture_single_frame and released
// by fpsensor_cac_deinit. Null means there is no session, and the functions that reset or
// post-process it then skip that work and return 0.
cac_session_t* fpsensor_cac_session = nullptr;

namespace {

// A set bit makes the configured value replace the default from fpsensor_device_init; with the bit
// clear the default stays.
constexpr uint32_t kDevFlagAutogainTimeout = 1u << 2;
constexpr uint32_t kDevFlagWord6 = 1u << 7;

bool NullArg(const void* p, const char* name) {
  if (p != nullptr) return false;
  fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", name);
  return true;
}

int32_t SetSlot(uint8_t slot, uint8_t gain, uint8_t shift, uint16_t pixel) {
  // The slot comes first because the setters below take no slot number and act on the selected
  // one.
  int32_t r = fpsensor_drv_set_adc_slot(slot);
  if (r != 0) return r;
  fpsensor_drv_set_adc_gain(gain);
  fpsensor_drv_set_adc_shift(shift);
  return fpsensor_drv_set_pxl_ctrl(pixel);
}

}  // namespace

void fpsensor_pack_rows(uint8_t* data, uint32_t rows, uint32_t stride, uint32_t offset,
                        uint32_t cols) {
  // Works in place from the first row on: a target never lies beyond its source, so rows not yet
  // moved stay intact. Source and target may overlap, hence memmove. offset + cols must not exceed
  // stride. With stride 40, offset 1 and cols 36, row 1 moves from byte 41 to 36.
  for (uint32_t r = 0; r < rows; ++r) memmove(data + r * cols, data + r * stride + offset, cols);
}

int32_t fpsensor_check_hwid(fpsensor_device_t* device) {
  if (NullArg(device, "fpsensor_check_hwid")) return FP_TA_ERR_INVALID_INPUT;
  int32_t r = fpsensor_drv_probe();
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice ----read HWID error, can not open device");
    return r;
  }
  uint16_t hw_id = 0, revision = 0;
  uint8_t sensor_id = 0;
  fpsensor_drv_read_hwid(&hw_id);
  fpsensor_drv_read_revision(&revision, &sensor_id);
  fpsensor_drv_close();
  // The ids are stored before the lookup, so they can be read even when the model is unknown and
  // -2 comes back with the sizes untouched.
  device->hw_id = hw_id;
  device->revision_id = revision;
  device->sensor_id = sensor_id;
  // The entry with sensor_type 0 ends the table. The search goes by hw_id, since several models
  // share a type, such as 0x4E36 and 0x4E58 with type 10.
  for (const fpsensor_sensor_entry_t* e = fpsensor_sensor_table; e->sensor_type != 0; ++e) {
    if (e->hw_id != hw_id) continue;
    device->sensor_type = e->sensor_type;
    device->rows = e->rows;
    device->cols = e->cols;
    device->depth = e->depth;
    device->spi_max_khz = e->spi_max_khz;
    device->gesture_margin = e->gesture_margin;
    device->gesture_range_x = e->gesture_range_x;
    device->gesture_range_y = e->gesture_range_y;
    device->gesture_width = e->gesture_width;
    device->gesture_height = e->gesture_height;
    device->capture_groups = e->capture_groups;
    device->col_offset = e->col_offset;
    return 0;
  }
  return -2;
}

// Needs the rows and columns from fpsensor_check_hwid. Calling it again also drops the CAC masks
// set through fpsensor_set_property and the timeout taken from the configuration.
int32_t fpsensor_device_init(fpsensor_device_t* device) {
  if (NullArg(device, "fpsensor_device_init")) return FP_TA_ERR_INVALID_INPUT;
  device->format_width = device->cols;
  device->format_height = device->rows;
  device->format_resolution = FP_IMAGE_RESOLUTION;
  device->format_bit_width = capture_16bit ? 16 : 8;
  device->format_flag_a = 1;
  device->format_flag_b = 0;
  device->cac_type = device->sensor_type;
  device->kpi_flag = 1;
  device->cac_mask_mode = 1;
  device->cfg_word6 = 1;
  device->cac_zone_mask = 0;
  device->cac_second_window = 0;
  device->autogain_timeout_ms = 200;
  fp_ta_log(FP_LOG_DBG, "fpsensordevice width:%d, height:%d, type:%d", device->format_width,
            device->format_height, device->sensor_type);
  return 0;
}

int32_t fpsensor_hal_open(fpsensor_device_t* device) {
  if (NullArg(device, "fpsensor_hal_open")) return FP_TA_ERR_INVALID_INPUT;
  fpsensor_drv_open();
  int32_t r = 0;
  // Closing keeps the calibration data, so only an open without it calibrates. An error from it is
  // returned at the end, after the configuration has been copied all the same.
  if (device->calibration == nullptr) r = fpsensor_calibrate(device);
  memcpy(device->sensor_dev_cfg, fp_ta_config->sensor_dev_cfg, sizeof device->sensor_dev_cfg);
  const uint32_t flags = device->sensor_dev_cfg[FP_DEV_CFG_FLAGS];
  if (flags & kDevFlagAutogainTimeout) {
    device->autogain_timeout_ms =
        static_cast<int32_t>(device->sensor_dev_cfg[FP_DEV_CFG_AUTOGAIN_TIMEOUT_MS]);
  }
  if (flags & kDevFlagWord6) {
    device->cfg_word6 = static_cast<int32_t>(device->sensor_dev_cfg[FP_DEV_CFG_WORD6]);
  }
  return r;
}

int32_t fpsensor_hal_close(fpsensor_device_t* device) {
  if (NullArg(device, "fpsensor_hal_close")) return FP_TA_ERR_INVALID_INPUT;
  fpsensor_drv_close();
  return 0;
}

int32_t fpsensor_calibrate(fpsensor_device_t* device) {
  if (NullArg(device, "fpsensor_calibrate")) return FP_TA_ERR_INVALID_INPUT;
  // The request goes in with the full image size and comes back with the calibration window and
  // sensor mode. The result belongs to this function until calibration_finish takes it, along with
  // the device's pointer to fill.
  uint32_t* result = calibration_new_req();
  if (result == nullptr) return -12;
  uint32_t req[CAC_REQ_WORDS] = {};
  req[CAC_REQ_FULL_WIDTH] = device->format_width;
  req[CAC_REQ_FULL_HEIGHT] = device->format_height;
  fp_ta_log(FP_LOG_DBG, "fpsensordevice req.full_image_width %u", req[CAC_REQ_FULL_WIDTH]);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice req.full_image_height %u", req[CAC_REQ_FULL_HEIGHT]);
  int32_t r = calibration_get_req(result, req);
  if (r != 0) {
    // The result was never handed to the device: release it here.
    calibration_free(result);
    return r;
  }
  fp_ta_log(FP_LOG_DBG,
            "fpsensordevice image col start %u, width %u, row start %u, height %u, sensor mode %u",
            req[CAC_REQ_COL_START], req[CAC_REQ_WIDTH], req[CAC_REQ_ROW_START], req[CAC_REQ_HEIGHT],
            req[CAC_REQ_SENSOR_MODE]);
  return calibration_finish(result, &device->calibration);
}

// Starts a wait for finger up (mode 0) or down and reads the 4-byte answer. The CAC variants are
// chosen only in CAC mode 0 for modes 1 and 3; mode 2, or mode 1 in CAC mode 1, ends in the plain
// finger-down wait.
int32_t fpsensor_hal_wait_for_finger(fpsensor_device_t* device, int32_t mode) {
  if (NullArg(device, "fpsensor_hal_wait_for_finger")) return FP_TA_ERR_INVALID_INPUT;
  fpsensor_drv_set_tiny_capture(0);
  uint32_t capture_mode;
  if (fp_ta_config->cac_mode == 0 && mode == 1) {
    capture_mode = FPSENSOR_MODE_CAC_FINGER_DOWN;
  } else if (fp_ta_config->cac_mode == 0 && mode == 3) {
    capture_mode = FPSENSOR_MODE_CAC_WAKEUP_DETECT;
  } else {
    capture_mode = mode == 0 ? FPSENSOR_MODE_WAIT_FINGER_UP : FPSENSOR_MODE_WAIT_FINGER_DOWN;
  }
  int32_t r = fpsensor_drv_set_capture_mode(capture_mode);
  if (r != 0) return r;

  const fp_wait_finger_adc_t* entry = nullptr;
  // Mode 2 prefers entry 1 and falls back to entry 0; the other modes look at entry 0 alone.
  // Without a valid entry, slot 3, the threshold and the sleep wait are not written.
  if (mode == 2 && fp_ta_config->wait_finger_adc[1].valid) {
    entry = &fp_ta_config->wait_finger_adc[1];
  } else if (fp_ta_config->wait_finger_adc[0].valid) {
    entry = &fp_ta_config->wait_finger_adc[0];
  }
  if (entry != nullptr) {
    SetSlot(3, static_cast<uint8_t>(entry->gain), static_cast<uint8_t>(entry->shift),
            static_cast<uint16_t>(entry->pixel));
    fpsensor_drv_set_finger_detect_threshold(static_cast<uint16_t>(entry->threshold));
    fpsensor_drv_set_sleep_wait(entry->detect_switch & 0xFFu);
    fp_ta_log(FP_LOG_DBG, "fpsensordevice finger detect threshold %u", entry->threshold & 0xFFFFu);
  }

  // On types 8 and 9, captures and the finger wait use the same settings: cac_set_adc leaves its
  // DAC, accumulate and sample-width values behind, so fixed ones are written here and the next
  // cac_set_adc replaces them.
  if (device->sensor_type == 8 || device->sensor_type == 9) {
    r = fpsensor_drv_set_capture_data_two_byte(0);
    if (r != 0) fp_ta_log(FP_LOG_ERR, "set chip config failed, %d", r);
    if (device->sensor_type == 8) {
      fpsensor_drv_set_dac_data(0x1C2);
      fpsensor_drv_set_dac_comp_en(0);
    } else {
      fpsensor_drv_set_dac_comp_en(1);
    }
    fpsensor_drv_set_adc_num(0);
    fpsensor_drv_set_adc_offset(0);
    fpsensor_drv_set_adc_dat_mode(0);
    fpsensor_drv_set_vdrv_smp_num(1);
    fpsensor_drv_set_image_gain(device->sensor_type == 8 ? 3 : 9);
    // Slot 3 may still be selected from above; gain and shift here are meant for slot 0.
    fpsensor_drv_set_adc_slot(0);
    fpsensor_drv_set_adc_gain(2);
    fpsensor_drv_set_adc_shift(10);
  }

  uint32_t status = 0;
  int32_t n = fpsensor_drv_read(reinterpret_cast<uint8_t*>(&status), 4);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice fpsensor_wait_for_finger %d-> status: %d ", mode, n);
  return n == 4 ? 0 : -4;
}

// Sets mode, count, slot 0 settings and window before the read, because the read delivers the
// frame they describe. Columns go in groups of 8, rows singly. image->size is the number of bytes
// asked for and must fit image->data; the window itself may be smaller.
int32_t fpsensor_capture(fpsensor_device_t* device, fp_image_t* image, uint32_t capture_mode,
                         uint8_t row_start, uint8_t row_count, uint8_t col_group_start,
                         uint8_t col_groups, uint8_t gain, uint8_t shift, uint16_t pxl_ctrl,
                         uint8_t extra) {
  if (NullArg(device, "fpsensor_capture") || NullArg(image, "fpsensor_capture")) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_DBG, "fpsensordevice %s mode %u", "fpsensor_capture", capture_mode);
  int32_t r = fpsensor_drv_set_capture_mode(capture_mode);
  if (r != 0) return r;
  fpsensor_drv_set_capture_count(1);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice setAdc:adc_gain %u adc_shift %u, pxl_ctrl 0x%x", gain,
            shift, pxl_ctrl);
  fpsensor_drv_set_adc_slot(0);
  fpsensor_drv_set_adc_gain(gain);
  fpsensor_drv_set_adc_shift(shift);
  fpsensor_drv_set_adc_extra(extra);
  fpsensor_drv_set_pxl_ctrl(pxl_ctrl);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice setCrop row_start %u row_count %u, col_start %u col_groups %u",
            row_start, row_count, col_group_start, col_groups);
  fpsensor_drv_set_row_start(row_start);
  fpsensor_drv_set_row_count(row_count);
  fpsensor_drv_set_col_start(col_group_start);
  fpsensor_drv_set_col_groups(col_groups);
  if (image->size < 0) return -105;
  int32_t n = fpsensor_drv_read(image->data, static_cast<uint32_t>(image->size));
  fp_ta_log(FP_LOG_DBG, "fpsensordevice fpsensor_drv_read: %d", n);
  if (n < 0) return n;
  if (image->bit_width == 8) {
    // Frames held: the bytes read over the requested window's size (the
    // descriptor's own size may still be that of another window, or none).
    const int32_t window = static_cast<int32_t>(col_groups) * 8 * row_count;
    // With 20 groups and 160 rows the window is 25600 bytes, so 51200 bytes read count as 2
    // frames; a read shorter than the window gives 0. An empty window counts as 1, which avoids a
    // division by zero.
    image->frame_count = static_cast<uint16_t>(window == 0 ? 1 : n / window);
    fp_ta_log(FP_LOG_DBG, "fpsensordevice frame_count: %d", image->frame_count);
  } else {
    image->frame_count = 1;
  }
  image->width = static_cast<int16_t>(col_groups * 8);
  image->height = row_count;
  return 0;
}

int32_t cac_set_adc(fpsensor_device_t* device, const cac_adc_t* a) {
  if (NullArg(device, "cac_set_adc") || NullArg(a, "cac_set_adc")) return FP_TA_ERR_INVALID_INPUT;
  SetSlot(0, a->gain, a->shift, a->pixel);
  const int32_t type = device->sensor_type;
  if (type == 8 || type == 9) {
    fpsensor_drv_set_dac_comp_en(1);
    fpsensor_drv_set_dac_data(static_cast<uint16_t>(a->dac_data));
    fpsensor_drv_set_adc_dat_mode(0);
    fpsensor_drv_set_adc_offset(0);
    if (type == 8) fpsensor_drv_set_adc_num(2);
  }
  // The driver takes the count less one: 1 becomes 0, 4 becomes 3. accumulate_times must be at
  // least 1, since 0 would wrap to 255.
  fpsensor_drv_set_vdrv_smp_num(static_cast<uint8_t>(static_cast<uint16_t>(a->accumulate_times - 1)));
  int32_t r = fpsensor_drv_set_image_gain(a->image_gain);
  // For types 8 to 11 the returned code is that of the sample-width call, which replaces the one
  // of the image gain. The driver's bit width must follow the same choice as the sensor.
  if (type >= 8 && type <= 11) {
    const bool sixteen = a->fifo_16bit != 0;
    r = fpsensor_drv_set_capture_data_two_byte(sixteen ? 1 : 0);
    if (device->driver != nullptr) device->driver->bit_width = sixteen ? 16 : 8;
  }
  return r;
}

int32_t fpsensor_check_finger_present_status(fpsensor_device_t* device, uint32_t* status) {
  if (NullArg(device, "fpsensor_check_finger_present_status") ||
      NullArg(status, "fpsensor_check_finger_present_status")) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  fpsensor_drv_finger_present_status(status);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice read_finger_present_status: 0x%04x", *status);
  // Unlike fpsensor_check_finger_present this gives no count: a status of 0 becomes the error
  // -151, a set top bit is passed on as a negative code and other values return 0.
  const int32_t v = static_cast<int32_t>(*status);
  if (v < 0) return v;
  if (v == 0) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice read_finger_present_status, error");
    return -151;
  }
  return 0;
}

int32_t fpsensor_check_finger_present(fpsensor_device_t* device) {
  if (NullArg(device, "fpsensor_check_finger_present")) return FP_TA_ERR_INVALID_INPUT;
  uint32_t bits = 0;
  fpsensor_drv_finger_present_status(&bits);
  const int32_t v = static_cast<int32_t>(bits);
  if (v < 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice check finger present error: %d", v);
    return v;
  }
  int32_t zones = 0;
  // The low 12 bits stand for one zone each: 0x0F0 gives 4. The sign was tested first, so a driver
  // error is not counted as zones, and higher bits are ignored.
  for (int z = 0; z < 12; ++z) zones += (bits >> z) & 1u;
  fp_ta_log(FP_LOG_DBG, "fpsensordevice finger present zones: %d", zones);
  return zones;
}

int32_t fpsensor_post_cac_process(fp_image_t* image) {
  if (fpsensor_cac_session == nullptr) return 0;
  if (NullArg(image, "fpsensor_post_cac_process")) return FP_TA_ERR_INVALID_INPUT;
  uint64_t start = 0, end = 0;
  fp_get_time_us(&start);
  cac_adc_t a;
  cac_get_adc(fpsensor_cac_session, &a);
  const int32_t r =
      full_frame_get_adc(fpsensor_cac_session, image, static_cast<uint32_t>(a.fifo_16bit != 0));
  fp_get_time_us(&end);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice  TA KPI cac post process:%d ms",
            static_cast<int32_t>((end - start) / 1000));
  return r == FULL_CAC_FINISH_OK ? 0 : -513;
}

int32_t fpsensor_wakeup(fpsensor_device_t* device) {
  if (NullArg(device, "fpsensor_wakeup")) return FP_TA_ERR_INVALID_INPUT;
  return fpsensor_drv_wake_up_setup();
}

int32_t fpsensor_read_reg(fpsensor_device_t* device, uint32_t address) {
  if (NullArg(device, "fpsensor_read_reg")) return FP_TA_ERR_INVALID_INPUT;
  fp_ta_log(FP_LOG_DBG, "fpsensordevice %s 0x%x", "fpsensor_read_reg", address);
  return fpsensor_drv_read_reg(address);
}

int32_t fpsensor_debug(fpsensor_device_t* device, int32_t command, const uint8_t* in,
                       uint32_t in_len, uint8_t* out, uint32_t* out_len) {
  if (NullArg(device, "fpsensor_debug") || NullArg(in, "fpsensor_debug") ||
      NullArg(out, "fpsensor_debug") || NullArg(out_len, "fpsensor_debug")) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  return fpsensor_drv_fp_debug(command, in, in_len, out, out_len);
}

int32_t fpsensor_get_image_format(fpsensor_device_t* device, fpsensor_image_format_t* out) {
  if (NullArg(device, "fpsensor_get_image_format") || NullArg(out, "fpsensor_get_image_format")) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_DBG, "fpsensordevice %s", "fpsensor_get_image_format");
  // This is the format fixed at fpsensor_device_init, not the state of the last capture.
  out->width = static_cast<int16_t>(device->format_width);
  out->height = static_cast<int16_t>(device->format_height);
  out->resolution = device->format_resolution;
  out->bit_width = static_cast<int8_t>(device->format_bit_width);
  out->flag_a = device->format_flag_a;
  out->flag_b = device->format_flag_b;
  out->final_word = 1;
  return 0;
}

// Tags 0 and 1 echo the value and tag 10 returns 8 or 16, so a nonzero result alone does not mean
// failure.
int32_t fpsensor_set_property(fpsensor_device_t* device, uint32_t tag, uint32_t value) {
  if (NullArg(device, "fpsensor_set_property")) return FP_TA_ERR_INVALID_INPUT;
  fp_ta_log(FP_LOG_DBG, "fpsensordevice %s tag %u", "fpsensor_set_property", tag);
  switch (tag) {
    case 0:
      device->cac_zone_mask = static_cast<int32_t>(value);
      // 4095 is 0xFFF, all 12 low bits set; only this full mask turns the second window on.
      device->cac_second_window = value == 4095 ? 1 : 0;
      return static_cast<int32_t>(value);
    case 1:
      device->cac_mask_mode = static_cast<int32_t>(value);
      return static_cast<int32_t>(value);
    case 2:
    case 5:
    case 6:
    case 7:
      return 0;
    case 3:
      return fpsensor_drv_self_test();
    case 4:
      if (value < 3 || value > 6) return -22;
      device->prop_mode = static_cast<int32_t>(value);
      return 0;
    case 8: {
      if (fpsensor_cac_session == nullptr) return 0;
      fp_ta_log(FP_LOG_DBG, "fpsensordevice ---- start reset cac \n");
      const int32_t r = cac_reset_session(fpsensor_cac_session, device->sensor_dev_cfg);
      fp_ta_log(FP_LOG_DBG, "fpsensordevice ---- finish reset cac \n");
      return r;
    }
    case 10:
      return capture_16bit ? 16 : 8;
    case 17:
      // Both copies change: the reset below is given the device's, and the next fpsensor_hal_open
      // copies fp_ta_config over it, which would otherwise bring the old value back.
      device->sensor_dev_cfg[FP_DEV_CFG_ACCUMULATE_TIMES] = value;
      fp_ta_config->sensor_dev_cfg[FP_DEV_CFG_ACCUMULATE_TIMES] = value;
      if (fpsensor_cac_session == nullptr) return 0;
      return cac_reset_session(fpsensor_cac_session, device->sensor_dev_cfg);
    default:
      return -25;
  }
}

int32_t fpsensor_cac_deinit(fpsensor_device_t*) {
  // The pointer is cleared after the release so that a second call does nothing and the next
  // capture makes a new session.
  if (fpsensor_cac_session != nullptr) {
    cac_deinit(fpsensor_cac_session);
    fpsensor_cac_session = nullptr;
  }
  return 0;
}

int32_t fpsensor_set_finger_detect_en_value(fpsensor_device_t* device, uint32_t value) {
  if (NullArg(device, "fpsensor_set_finger_detect_en_value")) return FP_TA_ERR_INVALID_INPUT;
  // Keeps one bit for each of the 12 zones. The values are only stored in the shared setup here;
  // no driver call is made.
  g_fpsensor_data.setup.finger_detect_zone_en = static_cast<uint16_t>(value & 0xFFFu);
  g_fpsensor_data.setup.sleep_wait = 0;
  return 0;
}
