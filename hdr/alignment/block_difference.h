// The block difference of the exposure matcher: the sum of squared
// differences of two 9 x 9 patches of 8-bit samples. Patches are gathered
// from their level image with coordinates clamped to it, so a patch near the
// border repeats the border pixels.
#pragma once

#include "imaging/images/images.h"

namespace fuse {
namespace hdralign {

// Start value of every search: above the largest difference, 81 x 255^2.
constexpr int kBlockSearchStart = 1 << 24;

// Full sum over the two patches (rows strideA / strideB bytes apart).
int BlockDifference9x9(const unsigned char* a, int strideA, const unsigned char* b, int strideB);
// The same with 8 NEON lanes per row and the running sum compared with
// `best` after the third and the sixth row: when it already reaches best the
// partial sum (>= best) is returned, since the candidate cannot win. Below
// best the result equals the full sum.
int BlockDifference9x9_opt(const unsigned char* a, int strideA, const unsigned char* b,
                           int strideB, int best);

// Copies columns x0..x1 of rows y0..y1 of `image` (x1 - x0 + 1 bytes per
// row) into out, every coordinate clamped to the image. The image must hold
// at least one pixel.
void GatherRegion(const CGrayImage* image, int x0, int y0, int x1, int y1, unsigned char* out);

// Block difference of the patch of P centred on (xa, ya) and the patch of Q
// centred on (xb, yb).
int BlockDifference(const CGrayImage* P, int xa, int ya, const CGrayImage* Q, int xb, int yb);

}  // namespace hdralign
}  // namespace fuse
