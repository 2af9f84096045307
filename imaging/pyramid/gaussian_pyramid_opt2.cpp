// The parallel overrides of CGaussianPyramidOpt2 and the free function
// HUpScaleByteLine2_NEON; the kernels and drivers live in byte_parallel.h.
#include "imaging/pyramid/gaussian_pyramid_opt2.h"

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/short_parallel.h"

void CGaussianPyramidOpt2::SubtractByteEdge(unsigned char* image, unsigned char* expanded,
                                            short* band, int width, int height, int expandedWidth,
                                            int /*expandedHeight*/, int channels) {
  fuse::pyramid::SubtractByteParallel(image, expanded, band, width, height, expandedWidth,
                                      channels);
}

// The carry switch is accepted and ignored: a carry would have to run
// through the rows of other threads.
bool CGaussianPyramidOpt2::DownScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                               int height, int channels, bool /*carry*/) {
  return fuse::pyramid::ReduceByte2Parallel(src, dst, width, height, channels);
}

// The 16-bit reduce with the carry off on the row-parallel kernel, which
// gives the serial result at every team size; a carry runs from row to row,
// so that form (and any size the parallel kernel refuses or a failed scratch
// allocation) stays with the serial kernel.
bool CGaussianPyramidOpt2::DownScaleShortImage2(short* src, short* dst, int width, int height,
                                                int channels, bool carry) {
  if (!carry && fuse::pyramid::ReduceShort2Parallel(src, dst, width, height, channels)) return true;
  return CGaussianPyramid2::DownScaleShortImage2(src, dst, width, height, channels, carry);
}

bool CGaussianPyramidOpt2::UpScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                             int height, int channels, bool /*carry*/) {
  return fuse::pyramid::ExpandByte2Parallel(src, dst, width, height, channels);
}

void CGaussianPyramidOpt2::HDownScaleByteLine2(unsigned char* src, unsigned short* wideRow,
                                               int width, int channels) {
  fuse::pyramid::HReduceByteRow2Neon(src, wideRow, width, channels);
}

void CGaussianPyramidOpt2::VDownScaleByteLine2(unsigned short** window, unsigned char* dst,
                                               int width, int channels, bool /*carry*/,
                                               int* /*carryArray*/) {
  if (width < 2 || channels < 1) return;
  fuse::pyramid::VReduceByteRow2Neon(window, dst, static_cast<long>(width / 2) * channels);
}

void HUpScaleByteLine2_NEON(unsigned char* src, unsigned short* dst, int width, int channels) {
  fuse::pyramid::HExpandByteRow2Neon(src, dst, width, channels);
}
