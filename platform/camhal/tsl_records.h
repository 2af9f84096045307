// What the camera HAL host and the plug-ins pass besides the engine records:
// the small value types of the plug-in interfaces. The engine records
// themselves (TSLImage, TSLInitConfig, TSLVersionInfo) have one declaration,
// shared with the engine libraries.
#pragma once

#include <cstdint>

#include "night/tsl_records.h"

// Point handed with a frame (a shift, a focus point), passed by value.
struct BPOINT {
  int32_t x;
  int32_t y;
};

// The host's bokeh mode; the plug-in stores and forwards it unread.
enum TSLBokehMode : int32_t {};

static_assert(sizeof(BPOINT) == 8, "BPOINT is 8 bytes");
static_assert(sizeof(TSLBokehMode) == 4, "TSLBokehMode is 32-bit");
