// Views into the mark data object shared by the mark sources.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/cac/mark.h"

// The slope map (9600 floats) and the extraction count of the object in
// memory.
float* mark_slope_map(mark_state* state);
uint32_t mark_count(const mark_state* state);
void mark_set_count(mark_state* state, uint32_t count);
