// Vector rows of the serial first-kernel 8-bit reduce and expand, and the
// drivers the serial kernels run on them without the carry. Every row has a
// plain twin with the same results (tests compare them).
#pragma once

namespace fuse {
namespace pyramid {

// Reduce: the horizontal 1 4 6 4 1 pass at the even columns 0, 2, ..,
// 2 (width / 2 - 1) of a row into width / 2 columns of `channels` sums
// (replicated borders), and the vertical pass (r0 + 4 r1 + 6 r2 + 4 r3 + r4)
// >> 8 over n samples of five such rows, top first.
void HReduceByteRow1Plain(const unsigned char* src, unsigned short* out, int width, int channels);
void HReduceByteRow1Neon(const unsigned char* src, unsigned short* out, int width, int channels);
void VReduceByteRow1Plain(unsigned short* const* rows, unsigned char* dst, long n);
void VReduceByteRow1Neon(unsigned short* const* rows, unsigned char* dst, long n);

// Expand: as CGaussianPyramid2::HUpScaleByteLine, and as VUpScaleByteLine
// with the carry off.
void HExpandByteRow1Neon(const unsigned char* src, unsigned short* wide, int width, int channels);
void VExpandByteRow1Neon(unsigned short* const* rows, unsigned char* dst, int phase, int width,
                         int channels);

// DownScaleByteImage and UpScaleByteImage without the carry, on the calling
// thread; false for a size below 1 or a failed scratch allocation.
bool ReduceByte1Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels);
bool ExpandByte1Serial(const unsigned char* src, unsigned char* dst, int width, int height,
                       int channels);

}  // namespace pyramid
}  // namespace fuse
