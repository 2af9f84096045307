/*
 * Builds and tears down the one device and driver pair held in globals, and passes requests on to
 * the device layer, logging many of the failures. fp_sensor_construct has to succeed first,
 * because most of the forwarding functions hand fp_sensor_device on as it is. Image buffers belong
 * to the information records, and the device only borrows the capture buffer of the record it was
 * constructed with. Each successful capture leaves its presence result in two globals, which
 * fp_post_cac_tail reads later to decide whether to process the image.
 */
#include "tee/fingerprint/sensor/fp_sensormodule.h"

#include <string.h>

#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

// Stays null until the hardware id check has passed. The device's driver field points to the
// record in fp_sensor_driver, so the two are released together.
fpsensor_device_t* fp_sensor_device = nullptr;
fpsensor_driver_t* fp_sensor_driver = nullptr;
uint8_t force_presence_check = 1;
// Read together with finger_presence: 0 and 0 mean the last successful capture made no check, 1
// and 0 that it found no finger. Only the second pair holds back the post-CAC processing.
uint8_t presence_checked = 0;
uint8_t finger_presence = 0;

namespace {

const char kBuildId[] = "fp_sensormodule build " __DATE__ " " __TIME__;

// Returns true for a null pointer so that guards can return at once. name is the calling function,
// not the argument.
bool NullArg(const void* p, const char* name) {
  if (p != nullptr) return false;
  fp_ta_log(FP_LOG_ERR, "fp_sensormodule %s: input parame is NULL", name);
  return true;
}

// Common exit for failures before the device is published. It releases the driver only, so a
// device already allocated must be freed by the caller first. The logged -12 is fixed; the actual
// cause is logged before the call.
int32_t ConstructFailed() {
  if (fp_sensor_driver != nullptr) {
    fp_tee_free(fp_sensor_driver);
    fp_sensor_driver = nullptr;
  }
  fp_ta_log(FP_LOG_ERR, "----module_open failed because of checking hwid error:%d!!!!", -12);
  return FP_TA_ERR_SENSOR;
}

}  // namespace

// Expects no live device: both globals are overwritten without being freed, so fp_sensor_destruct
// must come before a second construction.
int32_t fp_sensor_construct(fp_sensor_info_t* info) {
  if (NullArg(info, "fp_sensor_construct")) return -1;
  fp_ta_log(FP_LOG_DBG, "fp_sensormodule %s", "fp_sensor_construct");
  fp_ta_log(FP_LOG_DBG, "%s", kBuildId);
  fp_sensor_device = nullptr;
  fp_sensor_driver = static_cast<fpsensor_driver_t*>(fp_tee_malloc(sizeof(fpsensor_driver_t)));
  if (fp_sensor_driver == nullptr) {
    fp_ta_log(FP_LOG_ERR, "----module_open fpsensor_driver_t memory alloc error!");
    return ConstructFailed();
  }
  fpsensor_driver_init(fp_sensor_driver);
  fpsensor_device_t* d =
      static_cast<fpsensor_device_t*>(fp_tee_calloc(1, sizeof(fpsensor_device_t)));
  if (d == nullptr) {
    fp_ta_log(FP_LOG_ERR, "----module_open fpsensor_device_t memory alloc error!");
    return ConstructFailed();
  }
  d->driver = fp_sensor_driver;
  int32_t r = fpsensor_check_hwid(d);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "----module_open failed because of checking hwid error:%d!!!!", r);
    // The global doesn't point to d yet and ConstructFailed leaves devices alone, so d is freed
    // here.
    fp_tee_free(d);
    return ConstructFailed();
  }
  fpsensor_device_init(d);
  d->calibration = nullptr;
  d->prop_mode = 0;
  // Must precede fp_get_image_format, which reads through the global. From here on a failure no
  // longer undoes the construction: the device, the driver and the images made so far stay for
  // fp_sensor_destruct.
  fp_sensor_device = d;
  fpsensor_gesture_work_init(d);
  info->revision_id = d->revision_id;
  info->hw_id = d->hw_id;
  info->sensor_id = d->sensor_id;

  fpsensor_image_format_t format;
  fp_get_image_format(&format);
  r = img_init(&info->capture_img, &format);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "capture_img init failed!:%d", r);
    // The images not reached keep whatever data pointers the caller left in info, and
    // fp_sensor_destruct passes these to the free call.
    return r;
  }
  r = img_init(&info->capture_raw_image, &format);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "capture_raw_image init failed!:%d", r);
    return r;
  }
  r = img_init(&info->capture_org_image, &format);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "capture_org_image init failed!:%d", r);
    return r;
  }
  d->image.width = format.width;
  d->image.height = format.height;
  d->image.resolution = format.resolution;
  d->image.bit_width = format.bit_width;
  d->image.flag_a = format.flag_a;
  d->image.flag_b = format.flag_b;
  d->image.frame_count = 1;
  // Borrowed, not owned: the device shares the buffer of info->capture_img, which must stay
  // allocated for as long as the device may use it.
  d->image.data = info->capture_img.data;
  d->image.size = info->capture_img.size;
  return 0;
}

// With a null info the device side is still torn down; only the image buffers are left.
void fp_sensor_destruct(fp_sensor_info_t* info) {
  if (info == nullptr) fp_ta_log(FP_LOG_DBG, "fp_sensormodule %s: input parame is NULL", "fp_sensor_destruct");
  fp_ta_log(FP_LOG_DBG, "fp_sensormodule %s", "fp_sensor_destruct");
  if (fp_sensor_device != nullptr) {
    // The chip goes back to deep sleep, as a capture leaves it: a chip left
    // awake (after TCI_FP_CMD_WAKEUP) fails the next start-up's probe, whose
    // reset check needs the interrupt state of power-on or deep sleep.
    fpsensor_hal_close(fp_sensor_device);
    calibration_free(fp_sensor_device->calibration);
    fp_sensor_device->calibration = nullptr;
    // These calls take the device, whose driver field still points to the driver record, so both
    // records are freed after them.
    fpsensor_cac_deinit(fp_sensor_device);
    fpsensor_gesture_work_deinit(fp_sensor_device);
    // Dropped without a free, because the buffer belongs to info->capture_img and is released by
    // img_deinit below.
    fp_sensor_device->image.data = nullptr;
    fp_tee_free(fp_sensor_driver);
    fp_sensor_driver = nullptr;
    fp_tee_free(fp_sensor_device);
  }
  if (fp_ta_config->mark_filter_enable) mark_clean();
  fp_sensor_device = nullptr;
  if (info == nullptr) return;
  img_deinit(&info->capture_img);
  img_deinit(&info->capture_raw_image);
  img_deinit(&info->capture_org_image);
}

// Prepares a second record beside the constructed one: capture_img gets the configured extended
// size, capture_raw_image the sensor's own. capture_org_image is not set up here, nor released by
// the matching deinit. If the second allocation fails, the first stays for that deinit.
int32_t fp_img_extend_sensor_init(fp_sensor_info_t* ext) {
  if (NullArg(ext, "fp_img_extend_sensor_init")) return FP_TA_ERR_INVALID_INPUT;
  if (NullArg(fp_sensor_device, "fp_img_extend_sensor_init")) return FP_TA_ERR_INVALID_INPUT;
  ext->revision_id = fp_sensor_device->revision_id;
  ext->hw_id = fp_sensor_device->hw_id;
  ext->sensor_id = fp_sensor_device->sensor_id;
  fpsensor_image_format_t format;
  fp_get_image_format(&format);
  fpsensor_image_format_t wide = format;
  wide.width = static_cast<int16_t>(fp_ta_config->ext_image_width);
  wide.height = static_cast<int16_t>(fp_ta_config->ext_image_height);
  int32_t r = img_init(&ext->capture_img, &wide);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "capture_img init failed!:%d", r);
    return r;
  }
  r = img_init(&ext->capture_raw_image, &format);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "capture_raw_image init failed!:%d", r);
    return r;
  }
  return 0;
}

void fp_img_extend_sensor_deinit(fp_sensor_info_t* ext) {
  if (ext == nullptr) {
    fp_ta_log(FP_LOG_DBG, "fp_sensormodule %s: input parame is NULL", "fp_img_extend_sensor_deinit");
    return;
  }
  img_deinit(&ext->capture_img);
  img_deinit(&ext->capture_raw_image);
}

// Takes only width, height and bit width from the format; the other fields are fixed. The buffer
// has 6 bytes per pixel whatever the bit width, so 100 x 80 gives 48000. An earlier d->data is
// overwritten without being freed.
int32_t img_init(fp_image_t* d, const fpsensor_image_format_t* format) {
  if (NullArg(d, "img_init") || NullArg(format, "img_init")) return -1;
  fp_ta_log(FP_LOG_DBG, "fp_sensormodule %s", "img_init");
  d->width = format->width;
  d->height = format->height;
  d->bit_width = format->bit_width;
  d->resolution = FP_IMAGE_RESOLUTION;
  d->flag_a = 1;
  d->flag_b = 0;
  d->frame_count = 1;
  // Sizes from outside (the extended image's configured size) must give a
  // positive buffer.
  const int32_t size = static_cast<int32_t>(d->width) * d->height * 6;
  d->size = size;
  d->data = size > 0 ? static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(size))) : nullptr;
  // A non-positive size and a failed allocation end alike: null data, size 0 and the same error
  // code.
  if (d->data == nullptr) {
    d->size = 0;
    return FP_TA_ERR_TOO_LARGE;
  }
  fp_ta_log(FP_LOG_DBG, "fp_sensormodule ------width:%d, height:%d, bit width:%d", d->width,
            d->height, d->bit_width);
  return 0;
}

// Clearing data keeps a second call from freeing the same buffer again. size keeps its old value.
void img_deinit(fp_image_t* d) {
  if (NullArg(d, "img_deinit")) return;
  fp_tee_free(d->data);
  d->data = nullptr;
}

int32_t open_Sensor(void) {
  const int32_t r = fpsensor_hal_open(fp_sensor_device);
  if (r != 0) fp_ta_log(FP_LOG_ERR, "fp_sensormodule sensor_device.open failed with error %i", r);
  return r;
}

int32_t close_Sensor(void) {
  const int32_t r = fpsensor_hal_close(fp_sensor_device);
  if (r != 0) fp_ta_log(FP_LOG_ERR, "fp_sensormodule sensor_device.close failed with error %i", r);
  return r;
}

int32_t fp_sensor_wakeup(void) { return fpsensor_drv_wake_up_setup(); }

// An interrupted wait (-4) only gets its own log text; like the other errors it is returned
// unchanged.
int32_t fp_wait_finger_down(int32_t mode, void*, void*) {
  const int32_t r = fpsensor_hal_wait_for_finger(fp_sensor_device, mode);
  if (r == -4) {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule interrupted during sensor_device.waitForFingerDown");
  } else if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule sensor_device.waitForFingerDown failed with error %i", r);
  }
  return r;
}

int32_t fp_check_finger_present(void) { return fpsensor_check_finger_present(fp_sensor_device); }

int32_t fp_capture_single_image(fp_sensor_info_t* info, fp_image_t* org, int32_t state) {
  fp_ta_log(FP_LOG_DBG, "fp_sensormodule %s fp state:%d, cac_mode:%d", "fp_capture_single_image",
            state, static_cast<int32_t>(fp_ta_config->cac_mode));
  if (NullArg(info, "fp_capture_single_image") || NullArg(org, "fp_capture_single_image")) return -1;
  // A failed capture returns before the presence globals change, so they still describe the
  // capture before it.
  int32_t r = fpsensor_capture_single_frame(fp_sensor_device, info, org);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule sensor_device.captureImage failed with error %d", r);
    return r;
  }
  const uint64_t start = fp_kpi_time_start();
  if (force_presence_check) {
    // The chip is woken first, since a capture leaves it in deep sleep.
    fpsensor_wakeup(fp_sensor_device);
    finger_presence = static_cast<uint8_t>(fpsensor_check_finger_present(fp_sensor_device));
    fp_ta_log(FP_LOG_DBG, "fp_sensormodule force check finger presence: %d", finger_presence);
    // Ends the checking: later captures take the other branch and count as unchecked.
    if (finger_presence != 0) force_presence_check = 0;
    presence_checked = 1;
  } else {
    finger_presence = 0;
    presence_checked = 0;
  }
  r = 0;
  // An unchecked image is processed just like one with a finger. If the first capture finds no
  // finger, it is skipped; if the second finds one, it is processed; the third is processed
  // without a check. States 2 and 3 are not processed here.
  if (fp_ta_config->cac_mode == 2 && state != 2 && state != 3 &&
      (presence_checked == 0 || finger_presence != 0)) {
    r = fpsensor_post_cac_process(org);
  }
  fp_kpi_time_end(start, "TA KPI image post cac & finger detect flow. ");
  return r;
}

// Applies the presence rule of the last successful capture, but not its tests of cac_mode and
// state. A skipped image also returns 0.
int32_t fp_post_cac_tail(fp_image_t* image) {
  if (presence_checked != 0 && finger_presence == 0) return 0;
  if (image == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule %s: input parame is NULL", "fp_post_cac_tail");
  }
  return fpsensor_post_cac_process(image);
}

int32_t fp_checkboard_test(fp_sensor_info_t* info, uint32_t* dead_pixels) {
  if (NullArg(info, "fp_checkboard_test") || NullArg(dead_pixels, "fp_checkboard_test") ||
      NullArg(fp_sensor_device, "fp_checkboard_test")) {
    return -1;
  }
  fp_ta_log(FP_LOG_DBG, "fp_sensormodule %s", "fp_checkboard_test");
  // Cleared once before both patterns, so the reported count covers the whole test. It is handed
  // out even when a pattern fails; the inverse pattern runs only after the positive one succeeds.
  fp_sensor_device->dead_pixel_count = 0;
  int32_t r = fpsensor_capture_checkboard(fp_sensor_device, nullptr, 0);
  if (r == 0) {
    r = fpsensor_capture_checkboard(fp_sensor_device, nullptr, 1);
    if (r != 0) fp_ta_log(FP_LOG_ERR, "fp_sensormodule inverse check board failed!");
  } else {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule positive check board failed!");
  }
  *dead_pixels = fp_sensor_device->dead_pixel_count;
  return r;
}

// Both calls write through the same mask, which starts at 0. A missing device also gives 0, so the
// caller can't tell it from an empty mask. The chip is woken for the reads and closed again
// afterwards.
int32_t fp_get_checkboard_deadzone(void) {
  if (NullArg(fp_sensor_device, "fp_get_checkboard_deadzone")) return 0;
  fpsensor_wakeup(fp_sensor_device);
  uint32_t mask = 0;
  fpsensor_get_deadzone(fp_sensor_device, 0, &mask);
  fpsensor_get_deadzone(fp_sensor_device, 1, &mask);
  fpsensor_hal_close(fp_sensor_device);
  return static_cast<int32_t>(mask);
}

// -3 (finger gone) and -4 (interrupted) differ from other errors only in their log text; the
// caller gets the code itself.
int32_t fp_get_relative_coords(int32_t* dx, int32_t* dy, uint32_t start) {
  if (NullArg(dx, "fp_get_relative_coords") || NullArg(dy, "fp_get_relative_coords")) return -1;
  const int32_t r = fpsensor_get_relative_coords(fp_sensor_device, dx, dy, start);
  if (r == -3) {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule finger have leave the sensor!, stop update gesture state.");
  } else if (r == -4) {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule interrupted during sensor_device.GetRelativeCoords");
  } else if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_sensormodule sensor_device.GetRelativeCoords failed with error %d", r);
  }
  return r;
}

int32_t fp_sensor_set_property(uint32_t tag, uint32_t value) {
  return fpsensor_set_property(fp_sensor_device, tag, value);
}

int32_t fp_sensor_set_finger_detect_en_value(uint32_t value) {
  return fpsensor_set_finger_detect_en_value(fp_sensor_device, value);
}

int32_t fp_sensor_read_reg(uint32_t address) { return fpsensor_read_reg(fp_sensor_device, address); }

// Fails only for a null format, which is why the callers here, passing the address of a local,
// ignore the result.
int32_t fp_get_image_format(fpsensor_image_format_t* format) {
  if (NullArg(format, "fp_get_image_format")) return -1;
  fpsensor_get_image_format(fp_sensor_device, format);
  return 0;
}

// in must not be null even when in_len is 0.
int32_t fp_sensor_debug(int32_t command, const uint8_t* in, uint32_t in_len, uint8_t* out,
                        uint32_t* out_len) {
  if (NullArg(in, "fp_sensor_debug") || NullArg(out, "fp_sensor_debug") ||
      NullArg(out_len, "fp_sensor_debug")) {
    return -1;
  }
  return fpsensor_debug(fp_sensor_device, command, in, in_len, out, out_len);
}
