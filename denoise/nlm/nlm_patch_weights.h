// Power-of-two patch weights of a list of distances under one noise
// reciprocal: w = 1 << (8 - ((d * inv) >> 15)), 0 past eight halvings.
#pragma once

namespace nlm {

// One distance at a time; safe whatever the two arrays share.
void PatchWeightsScalar(const unsigned short* dist, int inv, int* w, int count);
// Four lanes at a time with the scalar loop for the tail; the arrays must not
// overlap.
void PatchWeightsLanes(const unsigned short* dist, int inv, int* w, int count);
// The lane loop when the arrays are apart, the scalar loop otherwise.
void PatchWeights(const unsigned short* dist, int inv, int* w, int count);

}  // namespace nlm
