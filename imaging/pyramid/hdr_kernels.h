// Row kernels of the HDR build's fast second-kernel reduce and expand.
// The 8-bit ones run on the kernels of byte_parallel.h; the 16-bit ones have
// plain twins (fuse::pyramid::hdr::...Plain) with identical results, which
// the tests hold them to.
#pragma once

#if defined(EXPOFUSE_BUILD)

// Horizontal 6-tap reduce (1 5 10 10 5 1) of one row into ceil(width / 2)
// columns of unnormalised sums: taps before the start read pixel 0, taps past
// the end repeat the last even-aligned pair (width 2: 21 x0 + 11 x1), an odd
// row's last column is 16 (x(w-3) + x(w-2)) and a one-pixel row gives 32 x0.
void HDownScaleByteLine2_opt(unsigned char* src, unsigned short* dst, int width, int channels);
void HDownScaleByteLine2_d3(unsigned char* src, unsigned short* dst, int width);
void HDownScaleShortLine2_opt(short* src, int* dst, int width, int channels);
// dst = (r0 + r5 + 5 (r1 + r4) + 10 (r2 + r3)) >> 10 (floor) over
// (width / 2) x channels samples. The bool and the int* are not used.
void VDownScaleShortLine2_opt(int** rows, short* dst, int width, int channels, bool, int*);

// Horizontal 1:2 expand at four times the scale: e0 = 4 x0, e(2i+1) =
// 3 x(i) + x(i+1), e(2i+2) = x(i) + 3 x(i+1), e(2w-1) = 4 x(w-1).
void HUpScaleShortLine2_opt(short* src, short* dst, int width, int channels);
void HUpScaleByteLine2_opt(unsigned char* src, unsigned short* dst, int width, int channels);
// Two output rows dst[0, count) = (3 a + b) / 16 and dst[count, 2 count) =
// (a + 3 b) / 16 from rows[0] = a, rows[1] = b (16-bit: toward zero).
void VUpScaleShortLine2_opt(short** rows, short* dst, int count);
void VUpScaleByteLine2_opt(unsigned short** rows, unsigned char* dst, int count);
// One output row e / 4 of 2 x width x channels samples (16-bit: toward zero).
void VUpScaleShortL1(short* src, short* dst, int width, int channels);
void VUpScaleByteL1(unsigned short* src, unsigned char* dst, int width, int channels);

namespace fuse {
namespace pyramid {
namespace hdr {

void HReduceShortRow2Plain(const short* src, int* dst, int width, int channels);
void VReduceShortRow2Plain(int* const* rows, short* dst, long n);
void HExpandShortRow2Plain(const short* src, short* dst, int width, int channels);
void VExpandShortRows2Plain(const short* a, const short* b, short* upper, short* lower, long n);
void ExpandShortEdgeRow2Plain(const short* e, short* dst, long n);

}  // namespace hdr
}  // namespace pyramid
}  // namespace fuse

#endif  // EXPOFUSE_BUILD
