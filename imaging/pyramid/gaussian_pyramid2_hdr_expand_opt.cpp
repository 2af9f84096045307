// The HDR build's serial Byte second-kernel expand with a destination size:
// the 2w x 2h expansion (weights 3 and 1 per axis, one division by 16, edges
// repeated) cropped to dstWidth x dstHeight, which must be 2w or 2w - 1 and
// 2h or 2h - 1 (anything else is refused with false). The crop needs no
// copy: the vertical kernel writes the first dstWidth pixels of each line.
#if defined(EXPOFUSE_BUILD)

#include <new>
#include <utility>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/hdr_kernels.h"

bool CGaussianPyramid2::UpScaleByteImage2_opt(unsigned char* src, unsigned char* dst, int width,
                                              int height, int dstWidth, int dstHeight,
                                              int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  if (dstWidth != 2 * width && dstWidth != 2 * width - 1) return false;
  if (dstHeight != 2 * height && dstHeight != 2 * height - 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  const int outLen = dstWidth * channels;
  unsigned short* wide = new (std::nothrow) unsigned short[2 * wideLen];
  if (wide == nullptr) return false;
  unsigned short* ring[2] = {wide, wide + wideLen};
  HUpScaleByteLine2_opt(src, ring[0], width, channels);
  fuse::pyramid::ExpandByteEdgeRow2(ring[0], dst, outLen);
  for (int i = 1; i < height; ++i) {
    HUpScaleByteLine2_opt(src + i * rowLen, ring[1], width, channels);
    VUpScaleByteLine2_opt(ring, dst + (2L * i - 1) * outLen, outLen);
    std::swap(ring[0], ring[1]);
  }
  if (dstHeight == 2 * height) fuse::pyramid::ExpandByteEdgeRow2(ring[0], dst + (2L * height - 1) * outLen, outLen);
  delete[] wide;
  return true;
}

#endif  // EXPOFUSE_BUILD
