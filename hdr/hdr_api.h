// Exported C interface of libexpofuse: one HDR engine per process. The caller
// runs Init with a parameter file, GetVersion, then per shot AddFrame for the
// exposures 0, 1, 2 (dark to bright, 1 the reference) and one Render, and
// Uninit when the camera closes. Functions return 0 on success and -1 on
// failure unless stated; the caller owns every TSLImage and its planes.
#pragma once

#include "platform/camhal/tsl_records.h"

extern "C" {

// Builds the engine and its memory pool and loads the parameter file named by
// config->pConfigPath (config type 0 only). A second Init replaces the engine.
int tslHdrInit(const TSLInitConfig* config);

// Copies exposure `index` (0 to 7) into the engine.
int tslHdrAddFrame(int index, const TSLImage* image);

// Fuses the added exposures and copies the result into the caller's planes.
int tslHdrRender(TSLImage* output);

// Destroys the engine and releases the memory pool; always 0.
int tslHdrUninit();

// The library's static version record; never null.
TSLVersionInfo* tslHdrGetVersion();

// Reserved entry point: does nothing and returns 0.
int tslHdrAdvancedFeature();

}  // extern "C"
