// The CAC session: creation from the calibration windows, the chip row and
// the configuration words, reset before a capture, the accessors the capture
// uses, and the conversion of pixel codes into base values.
#include <string.h>

#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/cac/cac_internal.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

// Bits of sensor_dev_flags that make a configuration word apply.
constexpr uint32_t kBitInitGain = 1u << 3;
constexpr uint32_t kBitInitShift = 1u << 4;
constexpr uint32_t kBitInitPixel = 1u << 5;
constexpr uint32_t kBitInitCbase = 1u << 6;
constexpr uint32_t kBitFifo16 = 1u << 8;
constexpr uint32_t kBitAccumulate = 1u << 9;
constexpr uint32_t kBitMaxSignal = 1u << 15;
constexpr uint32_t kBitSignalRatio = 1u << 16;

// Share of max_signal that a frame's high end must exceed to enter the history, unless a nonzero
// configured percentage replaces it.
constexpr float kDefaultSignalRatio = 0.5f;

// Index of `pixel` in the chip's levels, 255 when absent.
uint8_t StageOf(const cac_chip_config_t* c, uint32_t pixel) {
  for (uint8_t k = 0; k < c->level_count; ++k) {
    if (c->pixel_levels[k] == pixel) return k;
  }
  return 255;
}

// Sets pixel and stage together, since the base conversion reads only the stage. A default missing
// from the chip's levels gives stage 255, for which cac_pixel_factor has a fallback.
void SetDefaultPixel(cac_session_t* s) {
  s->adc.pixel = s->chip->default_pixel;
  s->adc.pxl_stage = StageOf(s->chip, s->chip->default_pixel);
}

// image_gain for an accumulation count: 2 plus its trailing zero bits (a
// count of 0 is taken as an odd count), three times that on chips that
// triple it.
uint8_t ImageGain(const cac_chip_config_t* c, uint8_t accumulate) {
  int zeros = 0;
  // A count of 0 has no set bit for the loop to stop at.
  if (accumulate != 0) {
    while (((accumulate >> zeros) & 1u) == 0) ++zeros;
  }
  // A count of 1 gives 2, 2 gives 3 and 8 gives 5, or 15 where the chip triples it.
  const int g = 2 + zeros;
  return static_cast<uint8_t>(c->image_gain_triple != 0 ? g * 3 : g);
}

// Applies the configuration words whose flag bits are set, bringing
// out-of-range start values into range (and writing the corrected value
// back). `creating` selects the log lines of session creation.
void ApplyConfig(cac_session_t* s, uint32_t* cfg, bool creating) {
  if (cfg == nullptr) return;
  const cac_chip_config_t* c = s->chip;
  const uint32_t flags = cfg[FP_DEV_CFG_FLAGS];
  if (flags & kBitInitShift) {
    const int32_t v = static_cast<int32_t>(cfg[FP_DEV_CFG_INIT_SHIFT]);
    if (creating) fp_ta_log(FP_LOG_DBG, "cac:config: init_shift %d", v);
    // Read as signed, a word such as 0xFFFFFFFF is -1 and fails the lower bound.
    if (v >= 0 && v < c->shift_count) {
      s->adc.shift = static_cast<uint8_t>(v);
    } else {
      if (creating) fp_ta_log(FP_LOG_DBG, "cac:invaid init_shift %d, reset to 0.", v);
      // Written into the caller's array, so a later reset reads a valid 0 there.
      cfg[FP_DEV_CFG_INIT_SHIFT] = 0;
      s->adc.shift = 0;
    }
  }
  if (flags & kBitInitGain) {
    const uint32_t v = cfg[FP_DEV_CFG_INIT_GAIN];
    if (creating) fp_ta_log(FP_LOG_DBG, "cac:config: init_gain %d", static_cast<int>(v));
    if (v <= 15) {
      s->adc.gain = static_cast<uint8_t>(v);
    } else {
      if (creating) {
        fp_ta_log(FP_LOG_DBG, "cac:invaid init_gain %d, reset to 0.", static_cast<int>(v));
      }
      cfg[FP_DEV_CFG_INIT_GAIN] = 0;
      s->adc.gain = 0;
    }
  }
  if (flags & kBitInitPixel) {
    const uint32_t v = cfg[FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL] & 0xFFFFu;
    if (creating) {
      fp_ta_log(FP_LOG_DBG, "cac:config: init_pixel_control_level %d", static_cast<int>(v));
    }
    const uint8_t k = StageOf(c, v);
    if (k != 255) {
      s->adc.pixel = static_cast<uint16_t>(v);
      s->adc.pxl_stage = k;
    } else {
      if (creating) {
        fp_ta_log(FP_LOG_DBG, "cac:invaid init_pixel_control_level %d, reset to 0.",
                  static_cast<int>(v));
      }
      // The fallback is stage 0 with its own level, not a level of 0. A chip without stages gets
      // 0xFFFF, which the next reset looks up and rejects again.
      s->adc.pxl_stage = 0;
      s->adc.pixel = c->level_count > 0 ? c->pixel_levels[0] : 0xFFFF;
      cfg[FP_DEV_CFG_INIT_PIXEL_CONTROL_LEVEL] = s->adc.pixel;
    }
  }
  if (flags & kBitInitCbase) {
    const uint32_t v = cfg[FP_DEV_CFG_INIT_CBASE];
    fp_ta_log(FP_LOG_DBG, "cac:config: init_cbase %d", static_cast<int>(v));
    // Taken as a signed 16-bit number: 0xFFF6 becomes -10. A reset does not clear dac_data, so
    // without this flag the last value survives it.
    s->adc.dac_data = static_cast<int16_t>(v & 0xFFFFu);
  }
  if (flags & kBitFifo16) {
    const uint32_t v = cfg[FP_DEV_CFG_FIFO_16BIT];
    fp_ta_log(FP_LOG_DBG, "cac:config: fifo_16bit %d", static_cast<int>(v));
    if (c->fifo_16bit_capable != 0) s->adc.fifo_16bit = static_cast<int8_t>(v & 0xFFu);
  }
  if (flags & kBitAccumulate) {
    const uint32_t v = cfg[FP_DEV_CFG_ACCUMULATE_TIMES];
    fp_ta_log(FP_LOG_DBG, "cac:config: accumulate_times %d", static_cast<int>(v));
    // Cut to 8 bits first: 256 becomes 0, for which ImageGain gives 2, or 6 on a tripling chip.
    // image_gain depends on the count, so both change together.
    const uint8_t times = static_cast<uint8_t>(v & 0xFFu);
    s->adc.accumulate_times = static_cast<int8_t>(times);
    s->adc.image_gain = ImageGain(c, times);
  }
  // A word of 0 counts as not set: max_signal then stays 0 and cac_signal_history stores the first
  // frame whatever its strength.
  if ((flags & kBitMaxSignal) && cfg[FP_DEV_CFG_INIT_MAX_SIGNAL] != 0) {
    s->max_signal = static_cast<float>(cfg[FP_DEV_CFG_INIT_MAX_SIGNAL]);
  }
  if ((flags & kBitSignalRatio) && cfg[FP_DEV_CFG_SIGNAL_RATIO_PERCENT] != 0) {
    s->signal_ratio = static_cast<float>(cfg[FP_DEV_CFG_SIGNAL_RATIO_PERCENT] * 0.01);
  }
}

}  // namespace

float cac_pixel_factor(const cac_chip_config_t* c, uint32_t stage) {
  if (stage < c->level_count) return c->pixel_factor[stage];
  return c->level_count > 0 ? c->pixel_factor[0] : 1.0f;
}

// Builds a session in order: defaults, window geometry, buffers, chip row, then the configuration
// words, which override defaults and are checked against the chip row. A failure on the way
// releases the session and returns null. sensor_dev_cfg may change, since bad start values are
// corrected in it.
cac_session_t* cac_init(const uint32_t* calibration, uint16_t hwid, uint16_t revid,
                        uint32_t mask_mode, uint32_t* sensor_dev_cfg, uint32_t cac_mode) {
  if (calibration == nullptr || sensor_dev_cfg == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "cac_init");
    return nullptr;
  }
  fp_ta_log(FP_LOG_DBG, "cac:auto gain version 5.0 for 4D3x");
  // The zeroed memory is also the start state: iteration 0, empty history, max_signal 0, gain and
  // shift 0.
  cac_session_t* s = static_cast<cac_session_t*>(fp_tee_calloc(1, sizeof(cac_session_t)));
  if (s == nullptr) return nullptr;
  s->adc.image_gain = 3;
  s->adc.accumulate_times = 2;
  s->image_adc = s->adc;
  s->win1_width = calibration[CAC_CAL_WIN1_WIDTH];
  s->win1_height = calibration[CAC_CAL_WIN1_HEIGHT];
  s->win1_col = calibration[CAC_CAL_WIN1_COL];
  s->win1_row = calibration[CAC_CAL_WIN1_ROW];
  s->win2_width = calibration[CAC_CAL_WIN2_WIDTH];
  s->win2_height = calibration[CAC_CAL_WIN2_HEIGHT];
  s->win2_col = calibration[CAC_CAL_WIN2_COL];
  s->win2_row = calibration[CAC_CAL_WIN2_ROW];
  s->signal_ratio = kDefaultSignalRatio;
  s->cac_mode = cac_mode;
  fp_ta_log(FP_LOG_DBG, "cac:small image,w:%d, h:%d", static_cast<int>(s->win1_width),
            static_cast<int>(s->win1_height));
  fp_ta_log(FP_LOG_DBG, "cac:small image2,w:%d, h:%d", static_cast<int>(s->win2_width),
            static_cast<int>(s->win2_height));

  // Areas in 64 bits: a window or frame size that does not fit the buffers'
  // 32-bit byte counts makes no session.
  const uint64_t a1 = cac_mode == 2 ? uint64_t{calibration[CAC_CAL_FULL_WIDTH]} *
                                          calibration[CAC_CAL_FULL_HEIGHT]
                                    : uint64_t{s->win1_width} * s->win1_height;
  const uint64_t a2 = uint64_t{s->win2_width} * s->win2_height;
  // base is the largest buffer at 4 bytes per pixel, so at most 1073741823 pixels pass, which also
  // fits the 32-bit n below.
  if (a1 + a2 > (0xFFFFFFFFull / sizeof(float))) {
    cac_deinit(s);
    return nullptr;
  }
  s->area1 = static_cast<uint32_t>(a1);
  s->area2 = static_cast<uint32_t>(a2);
  const uint32_t n = s->area1 + s->area2;
  // mask and base hold window 1, or the whole frame in mode 2, in their first area1 entries and
  // window 2 after them.
  s->mask = static_cast<uint8_t*>(fp_tee_calloc(n, 1));
  s->spare = static_cast<uint8_t*>(fp_tee_calloc(n, 1));
  s->base = static_cast<float*>(fp_tee_calloc(n, sizeof(float)));
  if (s->mask == nullptr || s->spare == nullptr || s->base == nullptr) {
    cac_deinit(s);
    return nullptr;
  }
  s->chip = check_cac_config(hwid, revid);
  if (s->chip == nullptr) {
    cac_deinit(s);
    return nullptr;
  }
  SetDefaultPixel(s);
  s->bad_level = s->chip->level_count;
  s->mask_mode = mask_mode;
  ApplyConfig(s, sensor_dev_cfg, true);
  return s;
}

// Prepares a new capture but keeps the buffers, windows, chip row and mask mode. Old base values
// stay too, so the next window images are compared with the last capture's; iteration 0 does not
// test that rms.
int32_t cac_reset_session(cac_session_t* s, uint32_t* sensor_dev_cfg) {
  if (s == nullptr) return 0;
  s->iteration = 0;
  memset(s->hist_high, 0, sizeof s->hist_high);
  memset(s->hist_low, 0, sizeof s->hist_low);
  s->hist_count = 0;
  s->saturated = 0;
  s->max_signal = 0.0f;
  s->signal_ratio = kDefaultSignalRatio;
  s->adc.gain = 0;
  s->adc.shift = 0;
  s->adc.gain_ext = 0;
  // Defaults first, then the configuration words that override them, and only then the copy to
  // image_adc, so that it includes both.
  SetDefaultPixel(s);
  ApplyConfig(s, sensor_dev_cfg, false);
  s->image_adc = s->adc;
  return 0;
}

// The buffers go before the session, whose memory holds their pointers. The caller's own pointer
// is dangling afterwards.
void cac_deinit(cac_session_t* s) {
  if (s == nullptr) return;
  fp_tee_free(s->mask);
  fp_tee_free(s->base);
  fp_tee_free(s->spare);
  fp_tee_free(s);
}

// Keeps a session whose mode matches and then ignores the other arguments. Otherwise it builds a
// new one, which starts without the old history, iteration count or settings.
int32_t cac_session_for_mode(cac_session_t** session, const uint32_t* calibration,
                             uint16_t hwid, uint16_t revid, uint32_t mask_mode,
                             uint32_t* sensor_dev_cfg, uint32_t cac_mode) {
  if (session == nullptr) return -1;
  // A session keeps the mode its buffers were sized for (mode 2 holds the
  // whole frame in area1, the others window 1 only).
  if (*session != nullptr && (*session)->cac_mode == cac_mode) return 0;
  cac_session_t* fresh =
      cac_init(calibration, hwid, revid, mask_mode, sensor_dev_cfg, cac_mode);
  // The new session is built before the old one is freed, so after a failure the caller still has
  // the old one.
  if (fresh == nullptr) return -1;
  if (*session != nullptr) {
    fp_ta_log(FP_LOG_DBG, "cac:cac_mode %d -> %d, new session", static_cast<int>((*session)->cac_mode),
              static_cast<int>(cac_mode));
    cac_deinit(*session);
  }
  *session = fresh;
  return 0;
}

// Gives the settings for the next capture, while image_adc holds those of an image already taken.
// Pointers are not checked here or in the three accessors below: they must be valid.
int32_t cac_get_adc(cac_session_t* s, cac_adc_t* out) {
  *out = s->adc;
  return 0;
}

int32_t cac_set_image_adc(cac_session_t* s, const cac_adc_t* in) {
  s->image_adc = *in;
  return 0;
}

int32_t cac_get_image_adc(cac_session_t* s, cac_adc_t* out) {
  *out = s->image_adc;
  fp_ta_log(FP_LOG_DBG, "cac:cac_get_image_adc gain:%d shift:%d, pxl_stage:%d, pxl:%d, dac_data:%d",
            out->gain, out->shift, out->pxl_stage, out->pixel, out->dac_data);
  return 0;
}

// Fills 8 words, each window as column, width, row, height: positions and sizes alternate.
int32_t cac_get_windows(cac_session_t* s, uint32_t* w) {
  w[0] = s->win1_col;
  w[1] = s->win1_width;
  w[2] = s->win1_row;
  w[3] = s->win1_height;
  w[4] = s->win2_col;
  w[5] = s->win2_width;
  w[6] = s->win2_row;
  w[7] = s->win2_height;
  return 0;
}

int32_t cac_gain_table_index(const cac_adc_t* adc, uint32_t* index) {
  if (adc == nullptr || index == nullptr) return -1;
  static const uint8_t kExt[4] = {0, 1, 1, 2};
  // A gain above 15 counts as gain 0, an extension above 3 as 3: the index
  // always lies in the 18-entry tables.
  const uint32_t gain = adc->gain > 15 ? 0 : adc->gain;
  // The index runs against the gain: 15 gives 0 and 1 gives 14. Only gain 0 looks at the
  // extension: 0 gives 15, 1 and 2 both give 16, 3 gives 17.
  const uint32_t i = gain != 0 ? 15 - gain : 15u + kExt[adc->gain_ext > 3 ? 3 : adc->gain_ext];
  *index = i;
  return static_cast<int32_t>(i);
}

cac_base_converter cac_make_converter(cac_session_t* session, cac_adc_t a) {
  const cac_chip_config_t* c = session->chip;
  if (a.gain > 15) a.gain = 0;
  uint32_t i = 0;
  cac_gain_table_index(&a, &i);
  float shift_units = 1.0f;
  // Units count from 1: shift 0 is one unit, shift 2 is three. A shift the chip does not have
  // counts as one.
  if (static_cast<int32_t>(a.shift) < c->shift_count) shift_units = static_cast<float>(a.shift + 1);
  // Only logged: the conversion goes on with stage 0's factor. A chip without stages is no error
  // and gets factor 1.
  if (a.pxl_stage >= c->level_count && c->level_count > 0) {
    fp_ta_log(FP_LOG_ERR, "%s, pxl_stage invalid: %d", "convert_pixel_to_base_4D3x", a.pxl_stage);
  }
  cac_base_converter k;
  // For instance, full 255, gain 4, a shift term of 1 and factor 2 turn code 155 into (100 / 4 +
  // 1) / 2 = 13, before any DAC term.
  k.full = static_cast<float>(c->full_scale);
  k.gain = c->gain_table[i];
  k.shift_term = shift_units * c->shift_step;
  k.factor = cac_pixel_factor(c, a.pxl_stage);
  k.dac = c->dac_step != 0.0f;
  // dac_data is signed, so this term can raise or lower the base value.
  k.dac_term = static_cast<float>(a.dac_data) * c->dac_step;
  return k;
}

// Builds the converter anew, and logs an invalid stage again, on each call; a loop over many
// pixels with the same settings can make it once and call Convert.
float convert_pixel_to_base_4D3x(cac_session_t* session, float pixel, cac_adc_t a) {
  return cac_make_converter(session, a).Convert(pixel);
}
