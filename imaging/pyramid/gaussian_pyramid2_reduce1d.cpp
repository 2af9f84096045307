// One-direction 2:1 reduce with the first (1 4 6 4 1) or second
// (1 5 10 10 5 1) kernel, divided at once in the sample type.
//
// Horizontal drivers write width / 2 pixels per row (the destination row
// length); an odd width's extra last output, which would not fit, is left
// out. An axis of one sample reads that sample for every tap.
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"

namespace {

using fuse::pyramid::Clamp;
using fuse::pyramid::DivPow2;
using fuse::pyramid::PairMap;

// First kernel, `count` outputs of one row.
template <typename T>
void HLine1(const T* src, T* dst, int width, int channels, int count) {
  // With one channel, samples 0 16 32 48 64 and count 3 the outputs are 6 32 58. The first has
  // taps 0 0 0 16 32, so (4 * 16 + 32) / 16 = 6; the last has taps 32 48 64 64 64, so 928 / 16 =
  // 58. Output j overwrites sample j, which output j + 1 may still need, so dst must be a separate
  // buffer.
  for (int j = 0; j < count; ++j) {
    const int x = 2 * j;
    const T* a = src + Clamp(x - 2, width) * channels;
    const T* b = src + Clamp(x - 1, width) * channels;
    // The callers pass at most (width + 1) / 2 outputs, which keeps x at or below width - 1; only
    // the outer taps can leave the row.
    const T* m = src + Clamp(x, width) * channels;
    const T* d = src + Clamp(x + 1, width) * channels;
    const T* e = src + Clamp(x + 2, width) * channels;
    T* o = dst + j * channels;
    for (int c = 0; c < channels; ++c) {
      o[c] = static_cast<T>(DivPow2<T, 4, int>(a[c] + 4 * b[c] + 6 * m[c] + 4 * d[c] + e[c]));
    }
  }
}

// Second kernel with pair repetition at the far end (also for width 2).
template <typename T>
void HLine2(const T* src, T* dst, int width, int channels, int count) {
  // Six taps run from x - 2 to x + 3, so an output lies midway between samples 2j and 2j + 1, not
  // on sample 2j as with the first kernel. On the ramp 0 16 32 48 64 80, output 1 is (80 + 320 +
  // 480 + 320 + 80) / 32 = 40, between 32 and 48.
  for (int j = 0; j < count; ++j) {
    const int x = 2 * j;
    const T* t[6];
    for (int i = 0; i < 6; ++i) t[i] = src + PairMap(x - 2 + i, width, true) * channels;
    T* o = dst + j * channels;
    for (int c = 0; c < channels; ++c) {
      // The weights add up to 32, matching the shift of 5, and 32 * 65535 still fits in int.
      const int sum = t[0][c] + 5 * t[1][c] + 10 * t[2][c] + 10 * t[3][c] + 5 * t[4][c] + t[5][c];
      o[c] = static_cast<T>(DivPow2<T, 5, int>(sum));
    }
  }
}

// Needs five row pointers, top to bottom, with n samples each. Edge handling is left to the
// caller, who may repeat a pointer to replicate a row.
template <typename T>
void VLine1(T* const* r, T* dst, long n) {
  for (long i = 0; i < n; ++i) {
    dst[i] = static_cast<T>(
        DivPow2<T, 4, int>(r[0][i] + 4 * r[1][i] + 6 * r[2][i] + 4 * r[3][i] + r[4][i]));
  }
}

// Same as VLine1 but with six row pointers; the output lies midway between r[2] and r[3].
template <typename T>
void VLine2(T* const* r, T* dst, long n) {
  for (long i = 0; i < n; ++i) {
    const int sum =
        r[0][i] + 5 * r[1][i] + 10 * r[2][i] + 10 * r[3][i] + 5 * r[4][i] + r[5][i];
    dst[i] = static_cast<T>(DivPow2<T, 5, int>(sum));
  }
}

// kSecond picks the kernel at compile time. Rows are filtered independently, and the height is
// kept.
template <typename T, bool kSecond>
void HImage(T* src, T* dst, int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) return;
  // Rounds down so that each row fits the packed destination stride dn: width 5 gives 2 pixels per
  // row, and width 1 writes nothing.
  const int count = width / 2;
  const long sn = static_cast<long>(width) * channels;
  const long dn = static_cast<long>(count) * channels;
  for (int y = 0; y < height; ++y) {
    if (kSecond) {
      HLine2(src + y * sn, dst + y * dn, width, channels, count);
    } else {
      HLine1(src + y * sn, dst + y * dn, width, channels, count);
    }
  }
}

// Each output row is computed straight from source rows, with no intermediate buffer. Output row 1
// still reads source row 0, so filtering in place would feed results back into the taps.
template <typename T, bool kSecond>
void VImage(T* src, T* dst, int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) return;
  const long n = static_cast<long>(width) * channels;
  // Rounds up, unlike the column count in HImage: height 5 gives 3 rows, so dst needs (height + 1)
  // / 2 rows of full width.
  const int rows = (height + 1) / 2;
  for (int k = 0; k < rows; ++k) {
    // Sized for the second kernel; the first fills and reads only five entries.
    T* w[6];
    if (kSecond) {
      for (int i = 0; i < 6; ++i) w[i] = src + PairMap(2 * k - 2 + i, height, true) * n;
      VLine2(w, dst + k * n, n);
    } else {
      // For height 5 and k = 2 the rows are 2 3 4 4 4, the last row standing in for the two below
      // it.
      for (int i = 0; i < 5; ++i) w[i] = src + Clamp(2 * k - 2 + i, height) * n;
      VLine1(w, dst + k * n, n);
    }
  }
}

}  // namespace

// The destination type selects this overload. The one taking an unsigned short slot stores
// undivided sums for every column, while this one halves the row and divides. It writes (width +
// 1) / 2 pixels, so width 5 needs room for 3, one more than HDownScaleByteImage writes per row.
void CGaussianPyramid2::HDownScaleByteLine(unsigned char* src, unsigned char* dst, int width,
                                           int channels) {
  if (width >= 1 && channels >= 1) HLine1(src, dst, width, channels, (width + 1) / 2);
}

void CGaussianPyramid2::HDownScaleByteLine2(unsigned char* src, unsigned char* dst, int width,
                                            int channels) {
  if (width >= 1 && channels >= 1) HLine2(src, dst, width, channels, (width + 1) / 2);
}

void CGaussianPyramid2::HDownScaleShortLine(short* src, short* dst, int width, int channels) {
  if (width >= 1 && channels >= 1) HLine1(src, dst, width, channels, (width + 1) / 2);
}

void CGaussianPyramid2::HDownScaleShortLine2(short* src, short* dst, int width, int channels) {
  if (width >= 1 && channels >= 1) HLine2(src, dst, width, channels, (width + 1) / 2);
}

void CGaussianPyramid2::HDownScaleWordLine2(unsigned short* src, unsigned short* dst, int width,
                                            int channels) {
  if (width >= 1 && channels >= 1) HLine2(src, dst, width, channels, (width + 1) / 2);
}

// Produces one full-width row; width is not halved. The caller chooses the five source rows and
// repeats pointers at the image edges, as VImage does.
void CGaussianPyramid2::VDownScaleByteLine(unsigned char** rows, unsigned char* dst, int width,
                                           int channels) {
  if (width >= 1 && channels >= 1) VLine1(rows, dst, static_cast<long>(width) * channels);
}

// Here rows must hold six pointers, one more than VDownScaleByteLine reads.
void CGaussianPyramid2::VDownScaleByteLine2(unsigned char** rows, unsigned char* dst, int width,
                                            int channels) {
  if (width >= 1 && channels >= 1) VLine2(rows, dst, static_cast<long>(width) * channels);
}

void CGaussianPyramid2::VDownScaleShortLine(short** rows, short* dst, int width, int channels) {
  if (width >= 1 && channels >= 1) VLine1(rows, dst, static_cast<long>(width) * channels);
}

void CGaussianPyramid2::VDownScaleShortLine2(short** rows, short* dst, int width, int channels) {
  if (width >= 1 && channels >= 1) VLine2(rows, dst, static_cast<long>(width) * channels);
}

void CGaussianPyramid2::VDownScaleWordLine2(unsigned short** rows, unsigned short* dst, int width,
                                            int channels) {
  if (width >= 1 && channels >= 1) VLine2(rows, dst, static_cast<long>(width) * channels);
}

// Following this with VDownScaleByteImage truncates twice, so the samples can differ from
// DownScaleByteImage, which divides by 256 once.
void CGaussianPyramid2::HDownScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                            int height, int channels) {
  HImage<unsigned char, false>(src, dst, width, height, channels);
}

void CGaussianPyramid2::VDownScaleByteImage(unsigned char* src, unsigned char* dst, int width,
                                            int height, int channels) {
  VImage<unsigned char, false>(src, dst, width, height, channels);
}

void CGaussianPyramid2::HDownScaleShortImage(short* src, short* dst, int width, int height,
                                             int channels) {
  HImage<short, false>(src, dst, width, height, channels);
}

void CGaussianPyramid2::VDownScaleShortImage(short* src, short* dst, int width, int height,
                                             int channels) {
  VImage<short, false>(src, dst, width, height, channels);
}

void CGaussianPyramid2::HDownScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                             int height, int channels) {
  HImage<unsigned char, true>(src, dst, width, height, channels);
}

void CGaussianPyramid2::VDownScaleByteImage2(unsigned char* src, unsigned char* dst, int width,
                                             int height, int channels) {
  VImage<unsigned char, true>(src, dst, width, height, channels);
}

void CGaussianPyramid2::HDownScaleShortImage2(short* src, short* dst, int width, int height,
                                              int channels) {
  HImage<short, true>(src, dst, width, height, channels);
}

void CGaussianPyramid2::VDownScaleShortImage2(short* src, short* dst, int width, int height,
                                              int channels) {
  VImage<short, true>(src, dst, width, height, channels);
}

// For 16-bit unsigned samples the image drivers here exist with the second kernel only.
void CGaussianPyramid2::HDownScaleWordImage2(unsigned short* src, unsigned short* dst, int width,
                                             int height, int channels) {
  HImage<unsigned short, true>(src, dst, width, height, channels);
}

void CGaussianPyramid2::VDownScaleWordImage2(unsigned short* src, unsigned short* dst, int width,
                                             int height, int channels) {
  VImage<unsigned short, true>(src, dst, width, height, channels);
}
