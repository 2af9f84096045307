// Vertical 1:2 expansion passes with the first kernel, in the sample type:
// the output row on source row y is (P + 6C + N) / 8 of rows y - 1, y, y + 1,
// the row between y and y + 1 is (C + N) / 2 (rows clamped to the image,
// truncating toward zero). The ring points into the source; no scratch.
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "platform/neon/neon.h"

namespace {

using fuse::pyramid::Clamp;
using fuse::pyramid::DivPow2;

// Scalar row kernel behind the short and word lines. Phase 0 weighs all three rows; any other
// phase averages rows[1] and rows[2] and never reads samples through rows[0].
template <typename T>
void VLine(T* const* rows, T* dst, int phase, int width, int channels) {
  if (width < 1 || channels < 1) return;
  const T* p = rows[0];
  const T* c = rows[1];
  const T* n = rows[2];
  const long count = static_cast<long>(width) * channels;
  if (phase == 0) {
    for (long j = 0; j < count; ++j) {
      // The sum is formed in int because 16-bit samples outgrow their own type: unsigned ones
      // reach 8 * 65535 = 524280 before the division brings them back into range.
      dst[j] = static_cast<T>(DivPow2<T, 3, int>(int(p[j]) + 6 * int(c[j]) + int(n[j])));
    }
  } else {
    for (long j = 0; j < count; ++j)
      dst[j] = static_cast<T>(DivPow2<T, 1, int>(int(c[j]) + int(n[j])));
  }
}

// Drives one row kernel over the whole image and writes 2 * height rows of unchanged width. dst
// must not overlap src, since source rows are still read after earlier output rows have been
// written.
template <typename T, typename Line>
void VExpand(T* src, T* dst, int width, int height, int channels, Line line) {
  if (width < 1 || height < 1 || channels < 1) return;
  const long rowLen = static_cast<long>(width) * channels;
  for (int y = 0; y < height; ++y) {
    // Clamping repeats the border rows: at y = 0 the phase 0 row becomes (7C + N) / 8, and at the
    // last y the phase 1 row is (C + C) / 2, a copy of C. With height 1 both output rows equal the
    // source row.
    T* r[3] = {src + Clamp(y - 1, height) * rowLen, src + y * rowLen,
               src + Clamp(y + 1, height) * rowLen};
    line(r, dst + 2L * y * rowLen, 0, width, channels);
    line(r, dst + (2L * y + 1) * rowLen, 1, width, channels);
  }
}

}  // namespace

// 8-bit rows: sixteen samples per vector step in 16-bit lanes (at most
// 8 * 255), the rest one by one.
void CGaussianPyramid2::VUpScaleByteLine(unsigned char** rows, unsigned char* dst, int phase,
                                         int width, int channels) {
  if (width < 1 || channels < 1) return;
  const unsigned char* p = rows[0];
  const unsigned char* c = rows[1];
  const unsigned char* n = rows[2];
  const long count = static_cast<long>(width) * channels;
  long j = 0;
  if (phase == 0) {
    // The bound keeps each 8-byte load and store inside the row; up to seven samples are left for
    // the scalar loop.
    for (; j + 8 <= count; j += 8) {
      const uint8x8_t cv = vld1_u8(c + j);
      uint16x8_t s = vaddl_u8(vld1_u8(p + j), vld1_u8(n + j));
      s = vmlal_u8(s, cv, vdup_n_u8(6));
      // No sample is negative, so the shift truncates like the division: 10, 20, 40 give 170 >> 3
      // = 21. The quotient is at most 255, so narrowing loses nothing.
      vst1_u8(dst + j, vshrn_n_u16(s, 3));
    }
    // Same arithmetic as the vector step, so a sample's result does not depend on which loop
    // handles it.
    for (; j < count; ++j) dst[j] = static_cast<unsigned char>((p[j] + 6 * c[j] + n[j]) >> 3);
  } else {
    for (; j + 8 <= count; j += 8) {
      // The widening add keeps the ninth bit: 255 + 254 = 509 halves to 254 instead of wrapping.
      vst1_u8(dst + j, vshrn_n_u16(vaddl_u8(vld1_u8(c + j), vld1_u8(n + j)), 1));
    }
    for (; j < count; ++j) dst[j] = static_cast<unsigned char>((c[j] + n[j]) >> 1);
  }
}

void CGaussianPyramid2::VUpScaleShortLine(short** rows, short* dst, int phase, int width,
                                          int channels) {
  VLine(rows, dst, phase, width, channels);
}

void CGaussianPyramid2::VUpScaleWordLine(unsigned short** rows, unsigned short* dst, int phase,
                                         int width, int channels) {
  VLine(rows, dst, phase, width, channels);
}

void CGaussianPyramid2::VUpScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                          int height, int channels) {
  VExpand(src, dst, width, height, channels,
          [](unsigned char** r, unsigned char* d, int ph, int w, int c) {
            VUpScaleByteLine(r, d, ph, w, c);
          });
}

void CGaussianPyramid2::VUpScaleShortImage(short* src, short* dst, int width, int height,
                                           int channels) {
  VExpand(src, dst, width, height, channels,
          [](short** r, short* d, int ph, int w, int c) { VUpScaleShortLine(r, d, ph, w, c); });
}

void CGaussianPyramid2::VUpScaleWordImage(unsigned short* src, unsigned short* dst, int width,
                                          int height, int channels) {
  VExpand(src, dst, width, height, channels,
          [](unsigned short** r, unsigned short* d, int ph, int w, int c) {
            VUpScaleWordLine(r, d, ph, w, c);
          });
}
