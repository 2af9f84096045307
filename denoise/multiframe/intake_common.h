// Steps shared by the main-frame and reference-frame intakes of the
// multi-frame filter (every road) and by the fusions' noise update.
#pragma once

#include "denoise/multiframe/multiframe_filter.h"

namespace fuse_mf {

// max(1, trunc(s * s * c / 16)): the square and the product in single
// precision, the division exact; saturated to the int range.
int NoiseLevel(float s, int c);
// Smallest level of a level n under coefficient m (sixteenths, rounded).
int SmallestLevel(int n, int m);

// The denoiser's copies of the keys, its radius centre for a w x h frame,
// the printed radial profile and the noise table from the Y, U, V noise.
void StartIntake(CMultiFrameYUVDNSFilter* f, int w, int h, const float* sigma);

// A point buffer of 2 x maxNum points (main half, then the reference half);
// a buffer smaller than that is replaced, the reference count then 0.
// False when it cannot be had.
bool EnsurePointBuffer(tagFeaturePoint*& points, tagFeaturePoint*& refPoints, int& refNum,
                       int maxNum);

}  // namespace fuse_mf
