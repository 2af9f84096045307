// The base class's full-resolution render: every stage on exposures at
// their own size, on the calling thread (only the stages' own OpenMP
// regions run in parallel), with no worker thread and no ready flags.
#pragma once

#include "hdr/fusion/hdr_flow.h"
#include "hdr/pipeline/pipeline_worker.h"

namespace fuse {

// Common start of every render: the loaded bCheckSatuEnable back, the
// flow's pyramid keys into the ghost filter.
void StartRender(CMultiExposureHDRProcessFlow* f);

// full: n B, G, R exposures of one size (the alignment warps them in
// place). bgrInput: the exposures came in as BGR, so the ghost detection,
// stretch, local curves and colour conversion are timed and the weights
// are built once, never re-linearised. overall (null for BGR input) is
// stopped with the render's closing line. False when a stage or an
// allocation fails.
bool RenderFullResolution(CMultiExposureHDRProcessFlow* f, CBGRImage* full, int n, int ref,
                          CYUV420Image* result, bool bgrInput, StageTimer* overall);

}  // namespace fuse
