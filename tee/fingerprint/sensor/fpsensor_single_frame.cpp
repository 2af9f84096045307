// The capture of one calibrated frame: the CAC session, the CAC loop on the
// calibration windows (CAC mode 1), the full capture with the session's
// settings, the raw corrections, the untouched copy, mark removal, the 16 to
// 8-bit reduction, the ADC stamp and the finger-presence check.
#include <string.h>

#include "tee/fingerprint/cac/cac_histogram.h"
#include "tee/fingerprint/cac/cac_iteration.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"

// Takes one full image with the settings held in the shared CAC session and leaves it as 8-bit
// pixels in d->image. fpsensor_capture_single_frame first makes the session, or resets it in mode
// 1, where CacLoop then works on small windows within a time budget. Settings pass from the
// session through a cac_adc_t to the driver and the capture. The later steps edit d->image in
// place, so their order matters: sample order and row packing first, then the reduction, and the
// stamp last.
fpsensor_cac_kpi_t fpsensor_cac_kpi = {};

namespace {

uint64_t NowUs() {
  uint64_t us = 0;
  fp_get_time_us(&us);
  return us;
}

int32_t Ms(uint64_t us) { return static_cast<int32_t>(us / 1000); }

// Inverts every second group of 8 pixels from group `first` on, over `groups` groups.
void InvertAlternateGroups(uint8_t* p, uint32_t groups, uint32_t first) {
  // Groups are counted straight through the buffer, not row by row, so the same columns are
  // inverted in each row only if a row holds an even number of groups, such as 8 for 64 columns.
  // With first = 1, pixels 8 to 15 and 24 to 31 are inverted.
  for (uint32_t g = first; g < groups; g += 2) {
    for (uint32_t k = 0; k < 8; ++k) p[g * 8 + k] = static_cast<uint8_t>(~p[g * 8 + k]);
  }
}

// Border replacement of a window image of types 8 and 9.
void BrushEdge(uint8_t* p, uint32_t w, uint32_t h) {
  fp_ta_log(FP_LOG_DBG, "brush edge.\n");
  if (w < 2 || h < 2) return;
  if (h >= 3) {
    for (uint32_t r = 1; r + 1 < h; ++r) {
      p[r * w] = p[r * w + 1];
      p[r * w + w - 1] = p[r * w + w - 2];
    }
  }
  // The outer rows come after the side columns, so the corners receive replaced pixels too: with
  // three or more rows, p[0] ends up as the old p[w + 1].
  memcpy(p, p + w, w);
  memcpy(p + (h - 1) * w, p + (h - 2) * w, w);
}

// An 8-bit window descriptor over its own buffer.
struct Window {
  fp_image_t desc;
  uint32_t col, width, row, height;
};

int32_t CaptureWindow(fpsensor_device_t* d, Window* w, const cac_adc_t& a) {
  w->desc.bit_width = d->sensor_dev_cfg[FP_DEV_CFG_FIFO_16BIT] != 0 ? 16 : 8;
  // A normal one-image capture: the window's column groups by its rows, taken
  // with this iteration's settings.
  int32_t r = fpsensor_capture(d, &w->desc, FPSENSOR_MODE_CAPTURE, static_cast<uint8_t>(w->row),
                               static_cast<uint8_t>(w->height), static_cast<uint8_t>(w->col / 8),
                               static_cast<uint8_t>(w->width / 8), a.gain, a.shift,
                               static_cast<uint16_t>(a.pixel | 0xF00), a.gain_ext);
  if (r != 0) return r;
  if (d->sensor_type == 10 && d->revision_id == 1 && a.accumulate_times == 1) {
    const uint32_t groups = static_cast<uint32_t>(w->desc.width) * w->desc.height / 8;
    // The parity is that of the sensor, not of the window: a window from column 8 starts on group
    // 1, so first is 0 and its own first group is inverted, as in the full frame.
    InvertAlternateGroups(w->desc.data, groups, ((w->col / 8) & 1u) ^ 1u);
  }
  return 0;
}

int32_t CacLoop(fpsensor_device_t* d) {
  cac_session_t* s = fpsensor_cac_session;
  fp_ta_log(FP_LOG_DBG, "fpsensordevice cac loop start");
  uint32_t win[8];
  cac_get_windows(s, win);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice sensor cac type %d", d->cac_type);
  // Room for two bytes per pixel of the full frame, whatever the window: 160 x 160 gives 20 * 160
  // * 16 = 51200 bytes.
  const int32_t bytes = (d->format_width / 8) * d->format_height * 16;
  Window w1 = {}, w2 = {};
  w1.col = win[0], w1.width = win[1], w1.row = win[2], w1.height = win[3];
  w2.col = win[4], w2.width = win[5], w2.row = win[6], w2.height = win[7];
  w1.desc.data = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(bytes)));
  w2.desc.data = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(bytes)));
  if (w1.desc.data == nullptr || w2.desc.data == nullptr) {
    fp_tee_free(w1.desc.data);
    fp_tee_free(w2.desc.data);
    return -12;
  }
  w1.desc.size = w2.desc.size = bytes;
  w1.desc.resolution = w2.desc.resolution = FP_IMAGE_RESOLUTION;
  w1.desc.flag_a = w2.desc.flag_a = 1;

  const uint64_t start = NowUs();
  const uint64_t budget = static_cast<uint64_t>(d->autogain_timeout_ms) * 1000u;
  memset(&fpsensor_cac_kpi, 0, sizeof fpsensor_cac_kpi);
  uint64_t elapsed = 0;
  int32_t result = FP_CAC_UNKNOWN;
  int32_t error = 0;
  // The budget is checked between iterations, so the last one can run past it. A zero budget runs
  // none and ends as a timeout.
  while (elapsed < budget) {
    const uint64_t t0 = NowUs();
    // Counts from 1, so iteration_us[0] stays 0; times are kept for iterations 1 to 9 while the
    // count goes on.
    const uint32_t k = ++fpsensor_cac_kpi.iterations;
    cac_adc_t a;
    cac_get_adc(s, &a);
    fp_ta_log(FP_LOG_DBG, "fpsensordevice cac gain %u shift %u pxl %x", a.gain, a.shift, a.pixel);
    // Turns 16-bit samples off for the windows. Only this copy changes, so the full capture still
    // gets the session's own setting from cac_get_adc.
    a.fifo_16bit = 0;
    if (d->cac_second_window) {
      uint32_t status = 0;
      error = fpsensor_check_finger_present_status(d, &status);
      if (error != 0) break;
    }
    cac_set_adc(d, &a);
    error = CaptureWindow(d, &w1, a);
    if (error != 0) break;
    if (d->sensor_type == 8 || d->sensor_type == 9) {
      BrushEdge(w1.desc.data, static_cast<uint32_t>(w1.desc.width),
                static_cast<uint32_t>(w1.desc.height));
    }
    if (d->cac_second_window) {
      error = CaptureWindow(d, &w2, a);
      if (error != 0) break;
      result = cac_process_image3(s, &w1.desc, &w2.desc);
    }
    const uint64_t t1 = NowUs();
    if (k < 10) fpsensor_cac_kpi.iteration_us[k] = static_cast<uint32_t>(t1 - t0);
    elapsed = t1 - start;
    if (result == FP_CAC_OK) break;
  }
  fp_ta_log(FP_LOG_DBG, "fpsensordevice cac completed: sub_cnt:%d gain %u shift %u pxl %x cac_res:%d",
            fpsensor_cac_kpi.iterations, s->adc.gain, s->adc.shift, s->adc.pixel, result);
  // An error that broke the loop is kept; the timeout codes apply only without one.
  if (error == 0 && elapsed >= budget) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice cac completed: timeout");
    error = result == FP_CAC_UNSTABLE ? -151 : -153;
  }
  fp_tee_free(w1.desc.data);
  fp_tee_free(w2.desc.data);
  cac_adc_t a;
  cac_get_adc(s, &a);
  cac_set_image_adc(s, &a);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice cac result: %d", error);
  return error;
}

// Raw corrections of a full frame of w x h samples, in place.
void CorrectRaw(fpsensor_device_t* d, const cac_adc_t& a) {
  uint8_t* p = d->image.data;
  const uint32_t n = static_cast<uint32_t>(d->format_width) * d->format_height;
  const uint32_t stride = static_cast<uint32_t>(d->capture_groups) * 8;
  if (a.fifo_16bit != 0 && (d->sensor_type == 8 || d->sensor_type == 10)) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice convert_to_LSB.");
    const uint32_t samples = stride * d->format_height;
    for (uint32_t i = 0; i < samples; ++i) {
      // Example with the bytes 01 23: type 10 reads 0x2301 and stores 0x8C04, type 8 swaps to
      // 0x0123 and stores 0x048C. The shift by two drops the top two bits, and the result is
      // written low byte first for both types.
      uint16_t v = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
      if (d->sensor_type == 8) v = static_cast<uint16_t>((v >> 8) | (v << 8));
      v = static_cast<uint16_t>(v << 2);
      p[2 * i] = static_cast<uint8_t>(v);
      p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  } else if (a.fifo_16bit == 0 && d->sensor_type == 10 && d->revision_id == 1 &&
             a.accumulate_times == 1) {
    InvertAlternateGroups(p, n / 8, 1);
  }
  // With 5 groups the stride is 40 while the format has 36 columns: row r moves from byte r * 40 +
  // 1 to r * 36, or from r * 80 + 2 to r * 72 with 16-bit samples.
  if (stride != d->format_width) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice %s, resize 4E14 image to 160 * 36",
              "fpsensor_capture_single_frame");
    if (a.fifo_16bit != 0) {
      // Rows of 16-bit samples pack by sample pairs.
      fpsensor_pack_rows(p, d->format_height, stride * 2, d->col_offset * 2u,
                         d->format_width * 2u);
    } else {
      fpsensor_pack_rows(p, d->format_height, stride, d->col_offset, d->format_width);
    }
    d->image.width = static_cast<int16_t>(d->format_width);
  }
}

// The closing lines of every capture, failed or not.
int32_t Finish(int32_t r, const fp_sensor_info_t* info) {
  if (r != 0) fp_ta_log(FP_LOG_ERR, "fpsensordevice captureSingleFrame failed with error %d", r);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice captureSingleFrame res: %d, frame_count: %d", r,
            info->capture_img.frame_count);
  return r;
}

}  // namespace

// Packs the settings into six bytes: 4 bits of gain, 6 of shift, 5 of pixel and 9 of dac_data,
// split across byte borders; higher bits are cut off. Gain 9, shift 42, pixel 3 and dac_data 0x1C2
// give 2A 87 F0 7B 20 06.
void fpsensor_adc_stamp_bytes(uint8_t gain, uint8_t shift, uint16_t pixel, int16_t dac_data,
                              uint8_t b[6]) {
  const uint32_t dac = static_cast<uint16_t>(dac_data);
  b[0] = static_cast<uint8_t>(((gain & 7u) << 5) | (shift & 0x1Fu));
  b[1] = static_cast<uint8_t>(((dac & 3u) << 6) | ((pixel & 0x1Fu) << 1) | ((gain >> 3) & 1u));
  b[2] = static_cast<uint8_t>((((shift >> 5) & 1u) << 7) | ((dac >> 2) & 0x7Fu));
  b[4] = 0x20;
  b[5] = 6;
  // Computed last because it covers the other five bytes; the XOR of all six is then 0, which a
  // reader of the stamp can check.
  b[3] = static_cast<uint8_t>(b[0] ^ b[1] ^ b[2] ^ b[4] ^ b[5]);
}

void fpsensor_stamp_adc(uint8_t* pixels, uint8_t gain, uint8_t shift, uint16_t pixel,
                        int16_t dac_data) {
  uint8_t b[6];
  fpsensor_adc_stamp_bytes(gain, shift, pixel, dac_data, b);
  // The first 48 pixels carry the stamp in their lowest bit, low bit of a byte first, so a grey
  // value changes by at most 1. Pixel 13 holds bit 5 of b[1]. The buffer must hold at least 48
  // pixels of 8 bits.
  for (uint32_t j = 0; j < 6; ++j) {
    for (uint32_t k = 0; k < 8; ++k) {
      uint8_t& px = pixels[8 * j + k];
      px = static_cast<uint8_t>((px & 0xFEu) | ((b[j] >> k) & 1u));
    }
  }
}

// Returns 0 or the code of the step that failed. A failure up to the full capture leaves org
// unwritten, while a failed finger check at the end returns its code with the image already
// finished.
int32_t fpsensor_capture_single_frame(fpsensor_device_t* d, fp_sensor_info_t* info,
                                      fp_image_t* org) {
  fp_ta_log(FP_LOG_DBG, "fpsensordevice captureSingleFrame start");
  if (d == nullptr || info == nullptr || org == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_capture_single_frame");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint64_t t_start = d->kpi_flag ? NowUs() : 0;
  const uint32_t cac_mode = fp_ta_config->cac_mode;
  fpsensor_drv_set_tiny_capture(0);
  fp_ta_log(FP_LOG_DBG, "fpsensordevice cac session %p", static_cast<void*>(fpsensor_cac_session));
  if (fpsensor_cac_session == nullptr || fpsensor_cac_session->cac_mode != cac_mode) {
    // A session is made for one CAC mode (its buffers hold the full frame in
    // mode 2, window 1 otherwise): a change of mode makes a new one.
    fp_ta_log(FP_LOG_DBG, "fpsensordevice cac init start");
    const int32_t r = cac_session_for_mode(&fpsensor_cac_session, d->calibration, d->hw_id,
                                           d->revision_id, static_cast<uint32_t>(d->cac_mask_mode),
                                           d->sensor_dev_cfg, cac_mode);
    fp_ta_log(FP_LOG_DBG, "fpsensordevice cac init end");
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fpsensordevice ----step 1 captureSingleFrame failed: cac_init\n");
      return Finish(-12, info);
    }
  } else if (cac_mode == 1) {
    // Mode 1 searches anew for each frame and so resets a session it reuses; other modes go on
    // with the settings the session holds.
    cac_reset_session(fpsensor_cac_session, d->sensor_dev_cfg);
  }
  fpsensor_drv_set_tiny_capture(1);
  const uint64_t t_init = d->kpi_flag ? NowUs() : 0;
  if (cac_mode != 1) memset(&fpsensor_cac_kpi, 0, sizeof fpsensor_cac_kpi);

  int32_t r = 0;
  if (cac_mode == 1) {
    r = CacLoop(d);
    if (r != 0) return Finish(r, info);
  }
  const uint64_t t_cac = d->kpi_flag ? NowUs() : 0;

  if (d->capture_groups * 8 != d->format_width) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice %s, recalc 4E14 capture image size",
              "fpsensor_capture_single_frame");
  }
  cac_session_t* s = fpsensor_cac_session;
  cac_adc_t a;
  cac_get_adc(s, &a);
  cac_set_image_adc(s, &a);
  fp_ta_log(FP_LOG_DBG,
            "fpsensordevice adc shift %u gain %u pixel %u dac_data %d fifo_16bit %d "
            "accumulate_times %d image_gain %u",
            a.shift, a.gain, a.pixel, a.dac_data, a.fifo_16bit, a.accumulate_times, a.image_gain);
  // Sets what fpsensor_capture does not, such as the accumulate count, image gain and sample
  // width. fpsensor_capture then writes gain, shift and pixel again, the last with 0xF00 or-ed in.
  cac_set_adc(d, &a);
  capture_16bit = a.fifo_16bit != 0 ? 1 : 0;
  // fpsensor_capture counts frames only for 8 bits and takes 16-bit data as one frame, so the
  // width must be set before the call.
  d->image.bit_width = static_cast<int8_t>((a.fifo_16bit != 0 ? 2 : 1) * 8);
  r = fpsensor_capture(d, &d->image, FPSENSOR_MODE_CAPTURE, 0, static_cast<uint8_t>(d->format_height),
                       0, d->capture_groups, a.gain, a.shift, static_cast<uint16_t>(a.pixel | 0xF00),
                       a.gain_ext);
  if (r < 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice ----fpsensor_capture error.\n");
    return Finish(r, info);
  }
  CorrectRaw(d, a);
  if (cac_mode == 1 && r > 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice ----step 2 captureSingleFrame failed: fpsensor_capture\n");
    return Finish(r, info);
  }
  const uint64_t t_capture = d->kpi_flag ? NowUs() : 0;
  if (org->data != nullptr && org->size > 0 && org->data != d->image.data) {
    // Cut to the smaller buffer. With 16-bit samples the copy still has two bytes per pixel,
    // because it is taken before the reduction.
    const int32_t n = org->size < d->image.size ? org->size : d->image.size;
    memcpy(org->data, d->image.data, static_cast<uint32_t>(n));
  }
  if (fp_ta_config->mark_filter_enable) mark_remove(s, &d->image);
  if (a.fifo_16bit != 0) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice convert 16bit to 8 bit.");
    // Source and target are the same buffer, so the reduction must run from front to back: byte i
    // is then written over samples already read.
    cac_16bit_to_8bit(s, reinterpret_cast<const uint16_t*>(d->image.data), d->image.data,
                      d->format_height, d->format_width);
  }
  if (d->driver != nullptr) d->driver->bit_width = 8;
  fpsensor_stamp_adc(d->image.data, a.gain, a.shift, a.pixel, a.dac_data);

  fpsensor_drv_set_tiny_capture(0);
  uint32_t status = 0;
  r = fpsensor_check_finger_present_status(d, &status);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR,
              "fpsensordevice ----step 3 captureSingleFrame failed: "
              "fpsensor_check_finger_present_status");
  }
  info->capture_img.frame_count = d->image.frame_count;
  org->frame_count = d->image.frame_count;
  if (d->kpi_flag) {
    const uint64_t t_end = NowUs();
    fp_ta_log(FP_LOG_INFO,
              "fpsensordevice  KPI - init: %d ms pre sub_cnt: %d sub1: %dms sub2: %dms sub3: %dms "
              "sub4: %dms pre CAC: %d ms",
              Ms(t_init - t_start), fpsensor_cac_kpi.iterations,
              Ms(fpsensor_cac_kpi.iteration_us[1]), Ms(fpsensor_cac_kpi.iteration_us[2]),
              Ms(fpsensor_cac_kpi.iteration_us[3]), Ms(fpsensor_cac_kpi.iteration_us[4]),
              Ms(t_cac - t_init));
    fp_ta_log(FP_LOG_INFO,
              "fpsensordevice  KPI - Sensor capture: %d ms mark&debounce: %d ms Total: %d ms",
              Ms(t_capture - t_cac), Ms(t_end - t_capture), Ms(t_end - t_start));
  }
  return Finish(r, info);
}
