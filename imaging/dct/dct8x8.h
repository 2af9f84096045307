// Integer 8x8 DCT. Blocks are 64 ints, row-major (element 8 r + c). The
// forward transform's coefficient 8 v + u is 8 times the orthonormal 2-D
// DCT-II coefficient of vertical frequency v, horizontal frequency u (the DC
// term is the sum of the samples); the inverse takes those coefficients as
// they are and writes samples clamped to 0..255. Forward then inverse gives
// each sample back equal or one lower.
#pragma once

void fDCT8x8(int* in, int* out);
void iDCT8x8(int* in, int* out);
