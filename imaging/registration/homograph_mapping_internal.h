// Helpers shared by the homography warp sources.
#pragma once

#include "imaging/math/matrix.h"
#include "imaging/registration/registration_util.h"

namespace fuse {
namespace reg {

// H conjugated by diag(0.5, 0.5, 1): the chroma plane's homography.
CMatrix ChromaHomography(const CMatrix& H);
// The top-left 3x3 block, row-major.
void LoadHomography(const CMatrix& H, double* h);
// One channel of the 8-bit bilinear sample at (X, Y): truncated cell and
// fraction, the cell limited to the source, rows with 4 fractional bits.
unsigned char BilinearPixel8(const unsigned char* src, int srcWidth, int srcHeight, int channels,
                             float X, float Y, int k);
// Columns [from, to) of one destination row, starting from the sums at
// column `from` and stepping by H00, H10, H20 (h: the entries in single
// precision).
void BilinearRow8(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dstRow,
                  int from, int to, int channels, const float* h, float nX, float nY, float d);

// The parallel 8-bit bilinear warp (BilinearMappingImage_opt).
void BilinearWarpParallel(unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                          int dstWidth, int dstHeight, int channels, const CMatrix& H);

// The 8-bit bicubic warp (BicubicMappingImage) with destination rows over
// the default team; equal to the serial kernel whatever the team.
void BicubicWarpParallel(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                         int dstWidth, int dstHeight, int channels, const CMatrix& H,
                         int boundaryOption);

}  // namespace reg
}  // namespace fuse
