// Helpers shared by the CAC sources.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/cac/cac.h"

// The pixel factor of a stage: stage 0's for a stage the chip does not have,
// 1 on chips without pixel stages.
float cac_pixel_factor(const cac_chip_config_t* chip, uint32_t stage);
