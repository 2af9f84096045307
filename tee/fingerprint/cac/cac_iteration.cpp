// One CAC iteration on the calibration windows, the full-frame step of CAC
// mode 2, the signal change between iterations and the full-frame history.
#include <math.h>
#include <string.h>

#include "tee/fingerprint/cac/cac_float_log.h"
#include "tee/fingerprint/cac/cac_histogram.h"
#include "tee/fingerprint/cac/cac_iteration.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

// Stands in base[] for a pixel whose last code was 0 or 255; only entries below it are compared.
constexpr float kNoBase = 1000.0f;

uint32_t Pixels(const fp_image_t* img) {
  if (img->width <= 0 || img->height <= 0) return 0;
  return static_cast<uint32_t>(img->width) * static_cast<uint32_t>(img->height);
}

// Folds one window into the change sums, pixel k of the window at base[k].
struct ChangeSums {
  uint32_t n = 0;
  // abs_sum and sq_sum use new minus old, signed_sum old minus new, so it is positive when base
  // values fall.
  float abs_sum = 0.0f, sq_sum = 0.0f, signed_sum = 0.0f;

  // Also replaces base[] with this image's values, so fold each image in just once. A pixel needs
  // two unclipped images in a row to count: with codes 255, 100, 110 the 255 stores kNoBase, the
  // 100 only stores its base value, and the 110 is compared again.
  void Add(cac_session_t* s, const uint8_t* data, uint32_t count, float* base) {
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t v = data[k];
      if (v == 0 || v == 255) {
        base[k] = kNoBase;
        continue;
      }
      // Base values take the capture settings out of the code, so images taken with different
      // gains can be compared. s->adc must still hold the settings this image was taken with.
      const float b = convert_pixel_to_base_4D3x(s, static_cast<float>(v), s->adc);
      const float prev = base[k];
      // The zeros of a new session's base[] pass this test, so its first image is measured against
      // 0; cac_process_image3 does not test the rms at iteration 0.
      if (prev < kNoBase) {
        ++n;
        const float d = b - prev;
        abs_sum = static_cast<float>(abs_sum + fabs(static_cast<double>(d)));
        sq_sum += d * d;
        signed_sum += prev - b;
      }
      base[k] = b;
    }
  }
};

struct Range {
  uint32_t low = 0, high = 0, mean = 0, mid = 0, median = 0, range = 0;
};

// Works on whatever s->hist holds: the caller clears and fills it first.
Range PrimaryRange(cac_session_t* s) {
  Range r;
  r.range = cac_primary_range(s->hist, &r.low, &r.high, &r.mean, &r.mid, &r.median,
                              CAC_PRIMARY_PERCENT);
  fp_ta_log(FP_LOG_DBG, "cac:primary range, min:%d,max:%d,med:%d,mean:%d,mid:%d,range:%d ",
            static_cast<int>(r.low), static_cast<int>(r.high), static_cast<int>(r.median),
            static_cast<int>(r.mean), static_cast<int>(r.mid), static_cast<int>(r.range));
  return r;
}

float Base(cac_session_t* s, uint32_t code) {
  return convert_pixel_to_base_4D3x(s, static_cast<float>(code), s->adc);
}

void LogAdc(const char* what, const cac_adc_t& a) {
  fp_ta_log(FP_LOG_DBG, "cac:%s gain:%d shift:%d, pxl_stage:%d, pxl:%d, dac_data:%d", what, a.gain,
            a.shift, a.pxl_stage, a.pixel, a.dac_data);
}

// The smallest low and the largest high of the frames in the history.
void HistoryExtremes(const cac_session_t* s, float* low, float* high) {
  // hist_count keeps growing past the ring's length; until the ring is full, only its first
  // hist_count slots hold frames.
  const uint32_t n = s->hist_count < CAC_HISTORY_LEN ? s->hist_count : CAC_HISTORY_LEN;
  *low = s->hist_low[0];
  *high = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    if (s->hist_low[k] < *low) *low = s->hist_low[k];
    if (s->hist_high[k] > *high) *high = s->hist_high[k];
  }
}

}  // namespace

// Compares the windows with the base values the previous call left in s->base, then replaces
// those. Call it once per image pair, before the gain search changes s->adc. A window without data
// is skipped and keeps its old entries.
void cac_signal_change_stats(cac_session_t* s, const fp_image_t* w1, const fp_image_t* w2,
                             uint32_t* valid, float* mean_signed, float* rms, float* mean_abs) {
  if (mean_signed != nullptr) *mean_signed = 0.0f;
  ChangeSums sums;
  if (w1 != nullptr && w1->data != nullptr) sums.Add(s, w1->data, s->area1, s->base);
  // Window 2's entries start right after window 1's area1 entries, as they do in the mask.
  if (w2 != nullptr && w2->data != nullptr) sums.Add(s, w2->data, s->area2, s->base + s->area1);
  float abs_mean = 0.0f, rms_value = 0.0f, signed_mean = 0.0f;
  if (sums.n > 0) {
    const float n = static_cast<float>(sums.n);
    abs_mean = sums.abs_sum / n;
    rms_value = sqrtf(sums.sq_sum / n);
    signed_mean = sums.signed_sum / n;
  }
  if (valid != nullptr) *valid = sums.n;
  if (mean_abs != nullptr) *mean_abs = abs_mean;
  if (rms != nullptr) *rms = rms_value;
  if (mean_signed != nullptr) *mean_signed = signed_mean;
}

// Measures the change since the last iteration, builds one histogram of both windows, picks a
// status from its primary range and lets cac_auto_gain_4D3x set s->adc for the next capture.
int32_t cac_process_image3(cac_session_t* s, const fp_image_t* w1, const fp_image_t* w2) {
  if (s == nullptr || w1 == nullptr || w2 == nullptr || w1->data == nullptr ||
      w2->data == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "cac_process_image3");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // The window images are read for area1 and area2 pixels and their masks
  // are built at the windows' sizes: images of other sizes, or a session
  // whose area1 holds a full frame, do not fit.
  if (Pixels(w1) != s->area1 || Pixels(w2) != s->area2 ||
      s->win1_width * s->win1_height != s->area1 || s->win2_width * s->win2_height != s->area2) {
    fp_ta_log(FP_LOG_ERR, "cac:window images %dx%d, %dx%d do not fit the session", w1->width,
              w1->height, w2->width, w2->height);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_DBG, "cac:==== cacprocess:%d, fpstatus:%03X", static_cast<int>(s->iteration),
            0u);
  LogAdc("capture", s->adc);

  uint32_t valid = 0;
  float diff = 0.0f, rms = 0.0f, abs_change = 0.0f;
  cac_signal_change_stats(s, w1, w2, &valid, &diff, &rms, &abs_change);
  fp_ta_log(FP_LOG_DBG, "cac:rms:%d.%03d, diff:%d.%03d, abs:%d.%03d, valid:%d", CAC_MILLI(rms),
            CAC_MILLI(diff), CAC_MILLI(abs_change), static_cast<int>(valid));

  if (s->mask_mode == 0) {
    memset(s->hist, 0, sizeof s->hist);
    cac_histogram_add(w1->data, nullptr, nullptr, w1->width, w1->height, s->hist);
    cac_histogram_add(w2->data, nullptr, nullptr, w2->width, w2->height, s->hist);
  } else {
    cac_build_finger_mask(w1->data, static_cast<int32_t>(s->win1_width),
                          static_cast<int32_t>(s->win1_height), CAC_FINGER_MASK_RADIUS, s->mask,
                          s->hist);
    cac_build_finger_mask(w2->data, static_cast<int32_t>(s->win2_width),
                          static_cast<int32_t>(s->win2_height), CAC_FINGER_MASK_RADIUS,
                          s->mask + s->area1, s->hist);
    // The mask builds use s->hist as scratch and leave their own counts in it, so it is cleared
    // before the real accumulation.
    memset(s->hist, 0, sizeof s->hist);
    uint32_t excluded1 = 0, excluded2 = 0;
    cac_histogram_add(w1->data, s->mask, &excluded1, w1->width, w1->height, s->hist);
    cac_histogram_add(w2->data, s->mask + s->area1, &excluded2, w2->width, w2->height, s->hist);
    fp_ta_log(FP_LOG_DBG, "cac:mask excluded:%d, total:%d", static_cast<int>(excluded2),
              static_cast<int>(Pixels(w1) + Pixels(w2)));
  }
  const Range r = PrimaryRange(s);

  // The ends swap: the conversion subtracts the code from full scale, so the highest code gives
  // bfrom, the low end of the signal, and the lowest code gives bto, the high end.
  const float bmid = Base(s, r.mid), bfrom = Base(s, r.high), bto = Base(s, r.low);
  fp_ta_log(FP_LOG_DBG, "cac:normalized signal from: %d.%03d, to %d.%03d, mid:%d.%03d",
            CAC_MILLI(bfrom), CAC_MILLI(bto), CAC_MILLI(bmid));
  // Makes the change relative to the signal's low end: an rms of 14 with a bfrom of 2 gives 7,
  // which already counts as unstable.
  const float rms_n = rms / bfrom, abs_n = abs_change / bfrom, diff_n = diff / bfrom;
  fp_ta_log(FP_LOG_DBG, "cac:normalized rms:%d.%03d, abs:%d.%03d, diff:%d.%03d", CAC_MILLI(rms_n),
            CAC_MILLI(abs_n), CAC_MILLI(diff_n));

  // Keeps the settings this image was taken with; the search below overwrites s->adc, and the
  // check for unchanged settings needs the old ones.
  s->image_adc = s->adc;
  fp_ta_log(FP_LOG_DBG, "cac:==== adjust...");
  // Tests the ends of the 99 % band, not single pixels: of 1000 pixels the band needs 990, so a
  // few stray ones at 255 need not count.
  const bool sat = r.high == 255 || r.low == 0;
  int32_t status;
  uint32_t saturated = 0, stop = 0;
  // The order matters. Clipped codes hide the real range, so saturation comes first. Iteration 0
  // reports FP_CAC_INIT either way, but still tells the search about clipping. The rms is tested
  // before the range, so a moving signal is not accepted for its good range.
  if (sat && s->iteration == 0) {
    status = FP_CAC_INIT;
    saturated = 1;
  } else if (sat) {
    fp_ta_log(FP_LOG_DBG, "cac:saturated.");
    status = FP_CAC_SATURATION;
    saturated = 1;
  } else if (s->iteration == 0) {
    status = FP_CAC_INIT;
  } else if (rms_n >= CAC_UNSTABLE_RMS) {
    status = FP_CAC_UNSTABLE;
  } else if (r.range > CAC_RANGE_LOW && r.range < CAC_RANGE_HIGH) {
    // Both limits are exclusive: 161 to 219 stop here, 160 and 220 go on to the tests below.
    fp_ta_log(FP_LOG_DBG, "cac:==== range ok, stop");
    status = FP_CAC_OK;
    stop = 1;
  } else if (s->image_adc.gain == 15 &&
             static_cast<int>(s->image_adc.pxl_stage) == s->chip->level_count - 1) {
    fp_ta_log(FP_LOG_DBG, "cac:==== maximum gain, stop");
    status = FP_CAC_OK;
    stop = 1;
  } else {
    status = FP_CAC_CONTRAST;
  }
  // Runs for every status, even on a stop, which is passed as a flag. The high end comes first in
  // its arguments, hence bto before bfrom.
  const int32_t searched = cac_auto_gain_4D3x(s, bto, bfrom, bmid, CAC_TARGET_RANGE, saturated, stop);
  ++s->iteration;
  // Settings that no longer move mean the finger is as good as it gets; a
  // flat window that gave no settings at all is not.
  if (status == FP_CAC_CONTRAST && searched == 0 && s->adc.gain == s->image_adc.gain &&
      s->adc.pxl_stage == s->image_adc.pxl_stage) {
    fp_ta_log(FP_LOG_DBG, "cac:==== finger stable, stop");
    status = FP_CAC_OK;
  }
  LogAdc("next", s->adc);
  fp_ta_log(FP_LOG_DBG, "cac:result %d %s", static_cast<int>(status), cac_status_name(status));
  return status;
}

// low and high go in as this frame's base values and come back as the extremes over the stored
// frames, even when this frame was not stored.
int32_t cac_signal_history(float* low, float* high, cac_session_t* s) {
  if (low == nullptr || high == nullptr || s == nullptr) return -1;
  const uint32_t slot = s->hist_count % CAC_HISTORY_LEN;
  const float thr = s->max_signal * s->signal_ratio;
  // Frames much weaker than the strongest seen stay out: with max_signal 4.0 and ratio 0.5, a high
  // of 1.5 is dropped and 2.5 is stored. A max_signal of 0 means there is no reference yet, so the
  // frame is stored.
  if (s->max_signal == 0.0f || *high > thr) {
    s->hist_low[slot] = *low;
    s->hist_high[slot] = *high;
    ++s->hist_count;
  }
  fp_ta_log(FP_LOG_DBG, "cac:used_counter:%d max_signal:%d.%03d", static_cast<int>(s->hist_count),
            CAC_MILLI(thr));
  HistoryExtremes(s, low, high);
  if (*high > s->max_signal) s->max_signal = *high;
  return 0;
}

// Like an iteration on one whole frame, but without a change test, and the search gets the
// extremes of the frame history instead of this frame's own.
int32_t full_frame_get_adc(cac_session_t* s, const fp_image_t* img, uint32_t sixteen) {
  if (s == nullptr || img == nullptr || img->data == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "full_frame_get_adc");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint32_t n = Pixels(img);
  // The frame is copied into `base` and masked into `mask`: only a session
  // made for CAC mode 2 has area1 for the whole frame.
  if (n == 0 || n > s->area1 || img->width > CAC_FINGER_MASK_MAX_SIDE ||
      img->height > CAC_FINGER_MASK_MAX_SIDE) {
    fp_ta_log(FP_LOG_ERR, "cac:frame %dx%d does not fit the session (area1:%d, cac_mode:%d)",
              img->width, img->height, static_cast<int>(s->area1), static_cast<int>(s->cac_mode));
    return FP_TA_ERR_INVALID_INPUT;
  }
  // base serves as a byte buffer here; its area1 floats have room for the n bytes. This overwrites
  // the stored base values, which the full-frame step does not use.
  uint8_t* copy = reinterpret_cast<uint8_t*>(s->base);
  if (sixteen == 0) {
    memcpy(copy, img->data, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) copy[i] = img->data[2 * i + 1];
  }
  cac_build_finger_mask(copy, img->width, img->height, CAC_FINGER_MASK_RADIUS, s->mask, s->hist);
  memset(s->hist, 0, sizeof s->hist);
  cac_histogram_add(copy, s->mask, nullptr, img->width, img->height, s->hist);
  const Range r = PrimaryRange(s);

  const float bmid = Base(s, r.mid), bfrom = Base(s, r.high), bto = Base(s, r.low);
  fp_ta_log(FP_LOG_DBG, "cac:normalized image signal from: %d.%03d, to %d.%03d, mid:%d.%03d",
            CAC_MILLI(bfrom), CAC_MILLI(bto), CAC_MILLI(bmid));
  s->image_adc = s->adc;
  // Describes this frame alone, as bmid does, while low and high cover the history after the next
  // call.
  s->saturated = (r.high == 255 || r.low == 0) ? 1 : 0;
  float low = bfrom, high = bto;
  cac_signal_history(&low, &high, s);
  fp_ta_log(FP_LOG_DBG, "cac:normalized group signal from: %d.%03d, to %d.%03d, mid:%d.%03d",
            CAC_MILLI(low), CAC_MILLI(high), CAC_MILLI(bmid));
  // Set, not counted: the search sees iteration 1 on every full frame, never 0.
  s->iteration = 1;
  cac_auto_gain_4D3x(s, high, low, bmid, CAC_TARGET_RANGE, s->saturated, 0);
  fp_ta_log(FP_LOG_DBG, "cac:full frame shift:%d, gain:%d, pxl:%d, dac_data:%d", s->adc.shift,
            s->adc.gain, s->adc.pixel, s->adc.dac_data);
  return FULL_CAC_FINISH_OK;
}
