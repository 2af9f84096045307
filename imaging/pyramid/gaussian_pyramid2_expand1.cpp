// Separable 1:2 expand of Byte images, first kernel: per axis out[2m] =
// (in[m-1] + 6 in[m] + in[m+1]) / 8 and out[2m+1] = (in[m] + in[m+1]) / 2,
// edges replicated. The wide row keeps twice the interpolated values (the
// even phase already divided by 4); a ring of three wide rows (previous,
// current, next) gives the two output rows of each source row.
#include <new>

#include "imaging/pyramid/byte_rows1.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"

namespace {

using fuse::pyramid::Clamp;

constexpr int kSlots = 3;

}  // namespace

void CGaussianPyramid2::HUpScaleByteLine(unsigned char* src, unsigned short* wideRow, int width,
                                         int channels) {
  if (width < 1 || channels < 1) return;
  for (int x = 0; x < width; ++x) {
    const unsigned char* l = src + Clamp(x - 1, width) * channels;
    const unsigned char* s = src + x * channels;
    const unsigned char* r = src + Clamp(x + 1, width) * channels;
    unsigned short* even = wideRow + 2L * x * channels;
    unsigned short* odd = even + channels;
    for (int c = 0; c < channels; ++c) {
      even[c] = static_cast<unsigned short>((l[c] + 6 * s[c] + r[c]) >> 2);
      odd[c] = static_cast<unsigned short>(s[c] + r[c]);
    }
  }
}

void CGaussianPyramid2::VUpScaleByteLine(unsigned short** rows, unsigned char* dst, int phase,
                                         int width, int channels, bool carry, int* carryArray) {
  if (width < 1 || channels < 1) return;
  const unsigned short* u = rows[0];
  const unsigned short* m = rows[1];
  const unsigned short* l = rows[2];
  const long pixels = 2L * width;
  const long n = pixels * channels;
  if (!carry) {
    if (phase == 0) {
      for (long i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((u[i] + 6 * m[i] + l[i]) >> 4);
    } else {
      for (long i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((m[i] + l[i]) >> 2);
    }
    return;
  }
  // The carry takes remainders of divisions by 4 only: the even phase drops
  // the two lowest bits of its three-row sum before the carry is added.
  for (long p = 0; p < pixels; ++p) {
    for (int c = 0; c < channels; ++c) {
      const long i = p * channels + c;
      const int t = (phase == 0 ? ((u[i] + 6 * m[i] + l[i]) >> 2) : (m[i] + l[i])) + carryArray[c];
      dst[i] = static_cast<unsigned char>(t >> 2);
      carryArray[c] = t & 3;
    }
  }
}

bool CGaussianPyramid2::UpScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                         int height, int channels, bool carry) {
  if (width < 1 || height < 1 || channels < 1) return false;
  // Without the carry the vector rows give the same samples.
  if (!carry) return fuse::pyramid::ExpandByte1Serial(src, dst, width, height, channels);
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  int* carryArray = new (std::nothrow) int[channels]();
  unsigned short* ring = new (std::nothrow) unsigned short[kSlots * wideLen];
  if (carryArray == nullptr || ring == nullptr) {
    delete[] carryArray;
    delete[] ring;
    return false;
  }
  // Source row y lives in slot y mod 3; a one-row source is its own
  // neighbour above and below.
  int filtered = 0;
  for (int y = 0; y < height; ++y) {
    const int need = Clamp(y + 1, height);
    for (; filtered <= need; ++filtered) {
      HUpScaleByteLine(src + filtered * rowLen, ring + (filtered % kSlots) * wideLen, width,
                       channels);
    }
    unsigned short* r[kSlots] = {ring + (Clamp(y - 1, height) % kSlots) * wideLen,
                                 ring + (y % kSlots) * wideLen,
                                 ring + (Clamp(y + 1, height) % kSlots) * wideLen};
    VUpScaleByteLine(r, dst + 2L * y * wideLen, 0, width, channels, carry, carryArray);
    VUpScaleByteLine(r, dst + (2L * y + 1) * wideLen, 1, width, channels, carry, carryArray);
  }
  delete[] ring;
  delete[] carryArray;
  return true;
}
