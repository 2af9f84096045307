// Histogram specification: gives one 8-bit image the level distribution of
// another. Histograms have 256 int counters, cumulative histograms 256
// floats (fraction of samples at or below each level), level mappings 256
// ints of which the low 8 bits reach an image.
#pragma once

#include "imaging/images/images.h"

// Turns hist into running sums (in place) and writes cum[k] = hist[k] / hist[255].
void Hist2IntHist(int* hist, float* cum);
// Extends the mapping M so that image levels (cumulative histogram A) take
// the reference levels (cumulative histogram B) of equal rank. Entries the
// walk does not reach keep their values.
void FindHistSpecification(float* A, float* B, int* M);
// dst(x, y) = low 8 bits of M[src(x, y)]; dst may be src. A distinct dst is
// sized to src first; when that fails nothing is written.
void HistMapping(CGrayImage* src, int* M, CGrayImage* dst);
// The same per channel of a 3-channel image with three mappings.
void HistMapping(CBGRImage* src, int (*M)[256], CBGRImage* dst);
// Mean level of a histogram.
float HistogramMeanValue(int* hist);

namespace fuse {
namespace histspec {
// out[i] = |A[i] - b| for i = 0 .. 255: plain and NEON forms, equal results.
void DistanceRow(const float* A, float b, float* out);
void DistanceRow_opt(const float* A, float b, float* out);
}  // namespace histspec
}  // namespace fuse
