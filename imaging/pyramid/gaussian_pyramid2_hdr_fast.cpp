// The HDR build's own Byte second-kernel bodies: the row-parallel reduce
// (its horizontal pass repeats the last pair at width 2 as well, so an axis
// of 2 samples is weighed 21 and 11) and the row-parallel expand that never
// carries. The night build has the plain base forms and CGaussianPyramidOpt2
// instead.
#if defined(EXPOFUSE_BUILD)

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/hdr_kernels.h"

void CGaussianPyramid2::HDownScaleByteLine2(unsigned char* src, unsigned short* wideRow, int width,
                                            int channels) {
  if (channels == 3) {
    HDownScaleByteLine2_d3(src, wideRow, width);
    return;
  }
  fuse::pyramid::HReduceByteRow2Neon(src, wideRow, width, channels);
}

// Always truncates: the carry switch and the carry array are not used.
void CGaussianPyramid2::VDownScaleByteLine2(unsigned short** window, unsigned char* dst, int width,
                                            int channels, bool /*carry*/, int* /*carryArray*/) {
  if (width < 2 || channels < 1) return;
  fuse::pyramid::VReduceByteRow2Neon(window, dst, static_cast<long>(width / 2) * channels);
}

bool CGaussianPyramid2::DownScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                            int height, int channels, bool /*carry*/) {
  return fuse::pyramid::ReduceByte2Parallel(src, dst, width, height, channels);
}

bool CGaussianPyramid2::UpScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                          int height, int channels, bool /*carry*/) {
  return fuse::pyramid::ExpandByte2Parallel(src, dst, width, height, channels);
}

#endif  // EXPOFUSE_BUILD
