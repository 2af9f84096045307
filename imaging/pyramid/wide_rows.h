// Vector forms of the separable line kernels of 16-bit (Short, Word) images
// with 32-bit wide rows. Each equals CGaussianPyramid2's line kernel of the
// same role for every input (the serial drivers use them; tests compare
// them with those plain twins). Horizontal passes run vector code for one
// channel and the plain kernel otherwise; vertical passes take any channel
// count and never carry. The 32-bit (Int) rows use 64-bit lanes and run
// vector code for every channel count.
#pragma once

namespace fuse {
namespace pyramid {

// Second-kernel reduce: as HDownScaleShortLine2 / HDownScaleWordLine2, and as
// VDownScaleShortLine2 / VDownScaleWordLine2 with the carry off.
void HReduceShortRow2Neon(const short* src, int* wide, int width, int channels);
void HReduceWordRow2Neon(const unsigned short* src, int* wide, int width, int channels);
void VReduceShortRow2Neon(int* const* window, short* dst, int width, int channels);
void VReduceWordRow2Neon(int* const* window, unsigned short* dst, int width, int channels);
void HReduceIntRow2Neon(const int* src, long long* wide, int width, int channels);
void VReduceIntRow2Neon(long long* const* window, int* dst, int width, int channels);
// VDownScaleShortLine2 / VDownScaleWordLine2 with the carry on: the row's
// sums in vector steps into `sums` (width / 2 x channels values), then the
// remainders carried per channel in order through carry[0 .. channels - 1].
void VReduceShortRow2CarryNeon(int* const* window, short* dst, int width, int channels,
                               int* carry, int* sums);
void VReduceWordRow2CarryNeon(int* const* window, unsigned short* dst, int width, int channels,
                              int* carry, int* sums);

// Second-kernel expand: as HUpScaleShortLine2 / HUpScaleWordLine2, and as
// VUpScaleShortLine2 / VUpScaleWordLine2 with the carry off.
void HExpandShortRow2Neon(const short* src, int* wide, int width, int channels);
void HExpandWordRow2Neon(const unsigned short* src, int* wide, int width, int channels);
void VExpandShortRow2Neon(int* const* rows, short* dst, int phase, int width, int channels);
void VExpandWordRow2Neon(int* const* rows, unsigned short* dst, int phase, int width,
                         int channels);
void HExpandIntRow2Neon(const int* src, long long* wide, int width, int channels);
void VExpandIntRow2Neon(long long* const* rows, int* dst, int phase, int width, int channels);

}  // namespace pyramid
}  // namespace fuse
