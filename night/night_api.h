// Exported C interface of libnightfuse: one night engine per process, driven
// once per shot as GetVersion, Init, AddFrame for frames 0 to nRefFrameNum,
// Render, Uninit. ExitNotify may come at any moment from another thread.
// Every function returns 0 on success and -1 on failure unless stated; the
// caller owns every TSLImage and its planes, which are only read (AddFrame)
// or written (Render) within the call.
#pragma once

#include "platform/camhal/tsl_records.h"

extern "C" {

// Builds the engine and its memory pool and loads the parameter file named by
// config->pConfigPath (config type 0 only). nRefFrameNum is the index of the
// last frame (a shot has nRefFrameNum + 1 frames, at most 16); nExpNum is the
// number of exposures in the burst (1 to 8).
int tslYUVNIGHTDNSInit(const TSLInitConfig* config, int nRefFrameNum, int nExpNum);

// Copies frame `index` (0 to nRefFrameNum) into the engine; frame 0 also
// supplies the shot's ISO and exposure.
int tslYUVNIGHTDNSAddFrame(int index, const TSLImage* image);

// Runs the night pipeline over the added frames and copies the result into
// the caller's planes.
int tslYUVNIGHTDNSRender(TSLImage* output);

// Frees the engine and the memory pool.
int tslYUVNIGHTDNSUninit();

// Asks a running Render to stop at its next check; always 0.
int tslYUVNIGHTDNSExitNotify();

// The library's static version record; never null.
TSLVersionInfo* tslYUVNIGHTDNSGetVersion();

}  // extern "C"
