// Row kernels and OpenMP drivers of the parallel 8-bit second-kernel reduce,
// expand and band subtract. The night build's CGaussianPyramidOpt2 and the
// HDR build's own Byte drivers both run on them.
//
// Every vector kernel (...Neon) has a plain twin (...Plain) with the same
// results for every input; the drivers use the vector forms. No kernel reads
// or writes outside the rows it is given.
#pragma once

namespace fuse {
namespace pyramid {

// Horizontal 6-tap pass (1 5 10 10 5 1) of one source row of `width` pixels
// into (width + 1) / 2 columns of `channels` 16-bit sums. Taps before the
// start read pixel 0, taps past the end repeat the last even-aligned pair
// (also at width 2: 21 x[0] + 11 x[1]); a one-pixel row reads its only pixel.
void HReduceByteRow2Plain(const unsigned char* src, unsigned short* wide, int width, int channels);
void HReduceByteRow2Neon(const unsigned char* src, unsigned short* wide, int width, int channels);

// Vertical 6-tap pass: dst[i] = (r0 + r5 + 5 (r1 + r4) + 10 (r2 + r3)) >> 10
// over n samples of the six rows of `window`, top first.
void VReduceByteRow2Plain(unsigned short* const* window, unsigned char* dst, long n);
void VReduceByteRow2Neon(unsigned short* const* window, unsigned char* dst, long n);

// Horizontal 1:2 pass at four times the scale: E[0] = 4 x[0],
// E[2m + 1] = 3 x[m] + x[m + 1], E[2m + 2] = x[m] + 3 x[m + 1],
// E[2w - 1] = 4 x[w - 1], per channel (2 * width pixels written).
void HExpandByteRow2Plain(const unsigned char* src, unsigned short* wide, int width, int channels);
void HExpandByteRow2Neon(const unsigned char* src, unsigned short* wide, int width, int channels);

// Vertical 1:2 pass between two wide rows a (upper) and b (lower):
// upperOut = (3 a + b) >> 4, lowerOut = (a + 3 b) >> 4 over n samples.
void VExpandByteRows2Plain(const unsigned short* a, const unsigned short* b,
                           unsigned char* upperOut, unsigned char* lowerOut, long n);
void VExpandByteRows2Neon(const unsigned short* a, const unsigned short* b, unsigned char* upperOut,
                          unsigned char* lowerOut, long n);
// Border row of the expand: dst = e >> 2 over n samples.
void ExpandByteEdgeRow2(const unsigned short* e, unsigned char* dst, long n);

// band[i] = a[i] - b[i] over n samples (exact, -255 .. 255).
void SubtractByteRowPlain(const unsigned char* a, const unsigned char* b, short* band, long n);
void SubtractByteRowNeon(const unsigned char* a, const unsigned char* b, short* band, long n);

// 2:1 reduce of a width x height x channels image into (width / 2) x
// ((height + 1) / 2) pixels, output rows in blocks handed out to a team of at
// most the processor count (fuse::ParallelBlocks; one six-row window per
// thread). Rows map like columns:
// rows before the top read row 0, rows past the end repeat the last
// even-aligned pair (so height 2 weighs its rows 21 and 11, and an odd height
// never reads row `height`). False for a size below 1 or a failed scratch
// allocation. The result does not depend on the team size.
bool ReduceByte2Parallel(const unsigned char* src, unsigned char* dst, int width, int height,
                         int channels);

// 1:2 expand (weights 3 and 1 per axis, one division by 16, edges repeated)
// into 2 * width x 2 * height pixels, never carrying; source row pairs in
// blocks handed out to a team of at most the processor count (one ping-pong
// row pair per thread). A one-row source gives two rows of E[0] >> 2. False for a
// size below 1 or a failed scratch allocation.
bool ExpandByte2Parallel(const unsigned char* src, unsigned char* dst, int width, int height,
                         int channels);

// The same two operations with the same results on the calling thread alone
// (the serial base kernels run them with the carry off).
bool ReduceByte2Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels);
bool ExpandByte2Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels);

// band = image - expanded over height rows of width pixels, the expanded
// level read with its own row length; rows in blocks of at least 64 handed
// out to the default team (fuse::ParallelBlocks).
void SubtractByteParallel(const unsigned char* image, const unsigned char* expanded, short* band,
                          int width, int height, int expandedWidth, int channels);

}  // namespace pyramid
}  // namespace fuse
