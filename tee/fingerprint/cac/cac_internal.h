// Helpers shared by the CAC sources.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/cac/cac.h"

// The pixel factor of a stage: stage 0's for a stage the chip does not have,
// 1 on chips without pixel stages.
float cac_pixel_factor(const cac_chip_config_t* chip, uint32_t stage);

// The base-value conversion of one set of ADC settings, its factors taken
// once: Convert(v) gives the same bits as convert_pixel_to_base_4D3x of v
// with those settings (the same float operations in the same order).
struct cac_base_converter {
  float full, gain, shift_term, factor, dac_term;
  bool dac;
  float Convert(float pixel) const {
    float b = ((full - pixel) / gain + shift_term) / factor;
    if (dac) b = b + dac_term;
    return b;
  }
};
cac_base_converter cac_make_converter(cac_session_t* session, cac_adc_t adc);
