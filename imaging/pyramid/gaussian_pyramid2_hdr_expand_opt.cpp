// The HDR build's serial Byte second-kernel expand with a destination size:
// the 2w x 2h expansion (weights 3 and 1 per axis, one division by 16, edges
// repeated) cropped to dstWidth x dstHeight, which must be 2w or 2w - 1 and
// 2h or 2h - 1 (anything else is refused with false).
#if defined(EXPOFUSE_BUILD)

#include <cstring>
#include <new>
#include <utility>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/gaussian_pyramid2.h"

bool CGaussianPyramid2::UpScaleByteImage2_opt(unsigned char* src, unsigned char* dst, int width,
                                              int height, int dstWidth, int dstHeight,
                                              int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  if (dstWidth != 2 * width && dstWidth != 2 * width - 1) return false;
  if (dstHeight != 2 * height && dstHeight != 2 * height - 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  const long outLen = static_cast<long>(dstWidth) * channels;
  // Two wide rows, then two full output rows that are cropped into dst.
  unsigned short* wide = new (std::nothrow) unsigned short[2 * wideLen];
  unsigned char* rows = new (std::nothrow) unsigned char[2 * wideLen];
  if (wide == nullptr || rows == nullptr) {
    delete[] wide;
    delete[] rows;
    return false;
  }
  unsigned short* a = wide;
  unsigned short* b = wide + wideLen;
  fuse::pyramid::HExpandByteRow2Neon(src, a, width, channels);
  fuse::pyramid::ExpandByteEdgeRow2(a, dst, outLen);
  for (int i = 1; i < height; ++i) {
    fuse::pyramid::HExpandByteRow2Neon(src + i * rowLen, b, width, channels);
    fuse::pyramid::VExpandByteRows2Neon(a, b, rows, rows + wideLen, wideLen);
    std::memcpy(dst + (2L * i - 1) * outLen, rows, outLen);
    if (2 * i < dstHeight) std::memcpy(dst + 2L * i * outLen, rows + wideLen, outLen);
    std::swap(a, b);
  }
  if (dstHeight == 2 * height) {
    fuse::pyramid::ExpandByteEdgeRow2(a, dst + (2L * height - 1) * outLen, outLen);
  }
  delete[] rows;
  delete[] wide;
  return true;
}

#endif  // EXPOFUSE_BUILD
