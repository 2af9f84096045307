// State of the exported HDR interface shared by its functions: the engine,
// the lock that serialises Init, Render and Uninit, and the gated log.
#pragma once

#include <mutex>

#include "hdr/fusion/hdr_flow.h"

// The one engine of the process; null while none is built.
extern CMultiExposureHDRProcessFlowOpt* gTSLAlgoPool;

namespace fuse_hdr {

// Held by Init, Render and Uninit for their whole run.
extern std::mutex gApiMutex;

// One Android log line (info, "Tessaline"), written only while bGlobalLog is
// set.
void ApiLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Uninit's work with gApiMutex already held: destroys the engine (if any)
// and drops one reference of the memory pool.
void TeardownLocked();

}  // namespace fuse_hdr
