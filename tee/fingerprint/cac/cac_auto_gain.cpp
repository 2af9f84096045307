// The gain search: from the wanted total gain to a pixel stage, a gain-table
// index, a shift and a DAC code for the next capture.
#include <float.h>

#include "tee/fingerprint/cac/cac_float_log.h"
#include "tee/fingerprint/cac/cac_internal.h"
#include "tee/fingerprint/cac/cac_iteration.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

// Gain and extension of a gain-table index (the inverse of
// cac_gain_table_index).
void SetGainIndex(cac_adc_t* a, uint32_t i) {
  if (i <= 14) {
    a->gain = static_cast<uint8_t>(15 - i);
    a->gain_ext = 3;
  } else {
    a->gain = 0;
    a->gain_ext = i == 15 ? 0 : i == 16 ? 2 : 3;
  }
}

struct Search {
  cac_session_t* s;
  const cac_chip_config_t* c;
  int16_t dac;

  float Factor(int stage) const { return cac_pixel_factor(c, static_cast<uint32_t>(stage)); }
  float Gmax(int stage) const { return Factor(stage) * c->gain_table[15 - c->max_gain]; }

  // Base value of `code` with the given fields and the new DAC code.
  float Base(float code, uint32_t gain_index, int shift, int stage) const {
    cac_adc_t a = s->image_adc;
    SetGainIndex(&a, gain_index);
    a.shift = static_cast<uint8_t>(shift);
    a.pxl_stage = static_cast<uint8_t>(stage);
    a.dac_data = dac;
    return convert_pixel_to_base_4D3x(s, code, a);
  }
  // At the largest gain and shift of a stage.
  float TopBase(float code, int stage) const { return Base(code, 0, c->shift_count - 1, stage); }
};

// The gain that puts a half span of CAC_HALF_SPAN codes over base values
// `d`; no limit when `d` is too small to divide by.
float GainCap(float d) {
  if (!(d >= CAC_MIN_SIGNAL_SPAN)) return FLT_MAX;
  return static_cast<float>(CAC_HALF_SPAN) / d;
}

int16_t DacCode(const cac_chip_config_t* c, float low) {
  if (c->dac_step == 0.0f) return 0;
  const float q = low / c->dac_step;
  // At most CAC_MAX_DAC, truncated toward zero and kept as 16 bits (a
  // negative code stays negative); a value with no integer (NaN) gives 0
  // and one beyond 32 bits is taken at the 32-bit end before its low 16
  // bits are kept.
  if (q != q) return 0;
  if (q >= static_cast<float>(CAC_MAX_DAC)) return CAC_MAX_DAC;
  if (q <= -2147483648.0f) return 0;  // the low 16 bits of the 32-bit end
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(q))));
}

}  // namespace

int32_t cac_auto_gain_4D3x(cac_session_t* s, float H, float L, float M, uint8_t T,
                           uint32_t saturated, uint32_t stop) {
  if (s == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "cac_auto_gain_4D3x");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const cac_chip_config_t* c = s->chip;
  const float span = H - L;
  const bool flat = !(span >= CAC_MIN_SIGNAL_SPAN);
  if (flat && saturated == 0) {
    fp_ta_log(FP_LOG_DBG, "cac:flat signal %d.%03d, keep settings", CAC_MILLI(span));
    return FP_CAC_CONTRAST;
  }
  uint32_t gi = 0;
  cac_gain_table_index(&s->image_adc, &gi);
  const float gcur = cac_pixel_factor(c, s->image_adc.pxl_stage) * c->gain_table[gi];
  // A flat saturated image takes the saturation step below from the current
  // gain; no wanted gain follows from its span.
  float R = flat ? gcur : static_cast<float>(static_cast<double>(T) / static_cast<double>(span));
  float ratio = R / gcur;
  if (ratio > CAC_FIRST_STEP_LIMIT && s->iteration == 0) {
    fp_ta_log(FP_LOG_DBG, "cac:limit gain in first turn");
    ratio = ratio * 0.5f;
    R = gcur * ratio;
  }
  if (saturated != 0) {
    fp_ta_log(FP_LOG_DBG, "cac:adjust R_gain, old gain_cur:%d.%03d", CAC_MILLI(R));
    R = gcur * CAC_SATURATED_GAIN;
    ratio = R / gcur;
  }
  Search q{s, c, DacCode(c, L)};

  int p = s->image_adc.pxl_stage;
  // A stage the chip does not have is taken as stage 0, as the conversion
  // does.
  if (p >= c->level_count) p = 0;
  if (stop == 0) {
    fp_ta_log(FP_LOG_DBG, "cac:most level(bad_level):%d", s->bad_level);
    while (p < s->bad_level - 1 && R >= q.Gmax(p)) {
      const int next = p + 1;
      const float oq = q.TopBase(CAC_MID_CODE, next);
      if (oq < M) {
        fp_ta_log(FP_LOG_DBG, "cac:pxl_index:%d, target_range_O_norm :%d.%03d", next,
                  CAC_MILLI(oq));
        const float cap = GainCap(H - oq);
        if (cap < q.Gmax(p) && R > cap) {
          fp_ta_log(FP_LOG_DBG,
                    "cac:beyond center level of most shift: max gain of next pxl:%d.%03d, max "
                    "gain of cur pxl:%d.%03d",
                    CAC_MILLI(cap), CAC_MILLI(q.Gmax(p)));
          break;
        }
      }
      p = next;
    }
    fp_ta_log(FP_LOG_DBG, "cac:new_pxl_index:%d", p);
  }

  uint32_t i = 17;
  for (;;) {
    float rpx = R / q.Factor(p);
    fp_ta_log(FP_LOG_DBG, "cac:R_gain_px:%d.%03d", CAC_MILLI(rpx));
    const float onext = q.TopBase(CAC_MID_CODE, p + 1);
    bool clamped = false;
    if (M > onext) {
      const float cap = GainCap(H - onext) / q.Factor(p);
      if (rpx > cap) {
        rpx = cap;
        clamped = true;
      }
    }
    fp_ta_log(FP_LOG_DBG, "cac:pxl_index:%d, target_range_O_norm:%d.%03d, new R_gain_px:%d.%03d",
              p + 1, CAC_MILLI(onext), CAC_MILLI(rpx));
    i = 17;
    for (uint32_t k = static_cast<uint32_t>(15 - c->max_gain); k <= 16; ++k) {
      if (c->gain_table[k] <= rpx) {
        i = k;
        break;
      }
    }
    const float olow = q.Base(CAC_LOW_END_CODE, i, c->shift_count - 1, p);
    fp_ta_log(FP_LOG_DBG, "cac:new_gain_index:%d, target_range_low_norm :%d.%03d, max_gain:%d",
              static_cast<int>(i), CAC_MILLI(olow), c->max_gain);
    if (stop == 0 && p > 0 &&
        (H > olow || (clamped && c->gain_table[i] * q.Factor(p) < q.Gmax(p - 1)))) {
      s->bad_level = p;
      --p;
      fp_ta_log(FP_LOG_DBG, "cac:limit new_pxl_index:%d", p);
      continue;
    }
    break;
  }

  const int shift = s->image_adc.shift;
  const float omid = q.Base(CAC_MID_CODE, i, shift, p);
  const float olo17 = q.Base(CAC_LOW_END_CODE, i, shift, p);
  const float moved = static_cast<float>(shift) + (H - olo17) / c->shift_step * q.Factor(p);
  const double rounded = static_cast<double>(moved) + 0.5;
  // Limited before the conversion so that no value outside an int is
  // converted; the range check below does the rest.
  int new_shift = !(rounded > -1.0e6) ? -1000000 : rounded > 1.0e6 ? 1000000
                                                                     : static_cast<int>(rounded);
  fp_ta_log(FP_LOG_DBG, "cac:new_shift_index:%d, o_norm:%d.%03d, lowend_norm:%d.%03d, step:%d.%03d",
            new_shift, CAC_MILLI(omid), CAC_MILLI(olo17),
            CAC_MILLI(c->shift_step * c->gain_table[i]));
  if (new_shift >= c->shift_count) {
    fp_ta_log(FP_LOG_DBG, "cac:shift overrun");
    new_shift = c->shift_count - 1;
    fp_ta_log(FP_LOG_DBG, "cac:new_shift_index:%d", new_shift);
  } else if (new_shift < 0) {
    fp_ta_log(FP_LOG_DBG, "cac:shift underrun");
    new_shift = 0;
    fp_ta_log(FP_LOG_DBG, "cac:new_shift_index:%d", new_shift);
  }

  SetGainIndex(&s->adc, i);
  s->adc.shift = static_cast<uint8_t>(new_shift);
  s->adc.pxl_stage = static_cast<uint8_t>(p);
  s->adc.pixel = p < c->level_count ? c->pixel_levels[p] : 0xFFFF;
  s->adc.dac_data = q.dac;
  fp_ta_log(FP_LOG_DBG, "cac:ratio:%d.%03d, gain_cur:%d.%03d, R_gain:%d.%03d, gain:%d.%03d, index:%d",
            CAC_MILLI(ratio), CAC_MILLI(gcur), CAC_MILLI(R), CAC_MILLI(c->gain_table[i]),
            static_cast<int>(i));
  return 0;
}
