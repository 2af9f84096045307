// The camera host's shots: the night and HDR shots through their plug-ins,
// and the temporal-denoise, face-beauty and AI-bokeh plug-ins over sample
// frames. Each prints its summary and returns true when it gave what it
// should.
#pragma once

#include "tools/camera-host/host_common.h"

bool NightShot(const Options& opt);
bool HdrShot(const Options& opt);
bool TdnShot(const Options& opt);
bool BeautyShot(const Options& opt);  // the still mode
bool BokehShot(const Options& opt);
