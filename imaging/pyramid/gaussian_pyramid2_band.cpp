// Band subtract (image minus expanded coarser level) and add-back.
#include <omp.h>

#include <cstddef>
#include <cstdint>

#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"

namespace {

// Splits an image into a band, the image minus an enlarged coarser level, and rebuilds the image
// by adding the band back to that level. Small operation structs fix the arithmetic per sample
// type, and row walkers apply them: byte subtract and both int directions go sample by sample
// through the templates, while short and word rows go through BandRows to eight-lane kernels whose
// leftovers fall to the plain twins. Image, band and output rows are packed at width * channels
// samples, but the expanded level steps by its own width. No state is kept between calls, and the
// rebuild needs the same expanded level that was subtracted.
struct ByteBand {
  // Two bytes differ by -255 to 255, which fits a short, so no clamp or wrap is needed.
  static short Sub(unsigned char a, unsigned char b) { return static_cast<short>(a - b); }
};
struct ShortBand {
  // Both directions keep the low 16 bits, so an add-back restores the image.
  static short Sub(short a, short b) {
    // 30000 - (-10000) is 40000, which does not fit and is kept as -25536.
    return static_cast<short>(static_cast<uint16_t>(static_cast<uint16_t>(a) -
                                                    static_cast<uint16_t>(b)));
  }
  static short Add(short e, short d) {
    // Undoes the wrap in Sub: -10000 + (-25536) is -35536, whose low 16 bits read as 30000 again.
    return static_cast<short>(static_cast<uint16_t>(static_cast<uint16_t>(e) +
                                                    static_cast<uint16_t>(d)));
  }
};
struct WordBand {
  // Clamps instead of wrapping, so the round trip is exact only while the difference fits a short:
  // 65535 - 0 is stored as 32767, and adding it back to 0 gives 32767.
  static short Sub(unsigned short a, unsigned short b) {
    int d = static_cast<int>(a) - static_cast<int>(b);
    return static_cast<short>(d < -32768 ? -32768 : (d > 32767 ? 32767 : d));
  }
  // The int sum lies between -32768 and 98302, so the clamp sees the true value before narrowing.
  static unsigned short Add(unsigned short e, short d) {
    int s = static_cast<int>(e) + d;
    return static_cast<unsigned short>(s < 0 ? 0 : (s > 65535 ? 65535 : s));
  }
};
struct IntBand {
  // Goes through unsigned because signed overflow is undefined in C++; the difference wraps modulo
  // 2^32 and Add wraps it back, so the pair is lossless.
  static int Sub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }
  static int Add(int e, int d) {
    return static_cast<int>(static_cast<uint32_t>(e) + static_cast<uint32_t>(d));
  }
};

template <typename Op, typename T, typename B>
void Subtract(const T* image, const T* expanded, B* band, int width, int height,
              int expandedWidth, int channels) {
  // Empty sizes leave the band untouched.
  if (width < 1 || height < 1 || channels < 1) return;
  const size_t n = static_cast<size_t>(width) * channels;
  // The expanded rows may be longer than the image rows but not shorter. With width 5,
  // expandedWidth 6 and 3 channels, n is 15 and en is 18, so row 2 starts at sample 30 of the
  // image and 36 of the expanded level; the three extra samples of a row are skipped.
  const size_t en = static_cast<size_t>(expandedWidth) * channels;
  for (int y = 0; y < height; ++y) {
    const T* a = image + y * n;
    const T* b = expanded + y * en;
    B* d = band + y * n;
    for (size_t i = 0; i < n; ++i) d[i] = Op::Sub(a[i], b[i]);
  }
}

// Mirror of Subtract; note that expandedWidth comes before width here and after height there.
template <typename Op, typename T, typename B>
void AddBack(const T* expanded, const B* band, T* out, int expandedWidth, int width, int height,
             int channels) {
  if (width < 1 || height < 1 || channels < 1) return;
  const size_t n = static_cast<size_t>(width) * channels;
  const size_t en = static_cast<size_t>(expandedWidth) * channels;
  for (int y = 0; y < height; ++y) {
    const T* e = expanded + y * en;
    const B* d = band + y * n;
    T* o = out + y * n;
    for (size_t i = 0; i < n; ++i) o[i] = Op::Add(e[i], d[i]);
  }
}

}  // namespace

namespace fuse {
namespace pyramid {

void AddBackByteRowPlain(const unsigned char* expanded, const short* band, unsigned char* out,
                         int n) {
  for (int i = 0; i < n; ++i) {
    // Summed as int, so the clamp works on the exact value: 200 + 100 gives 255 and 10 - 20 gives
    // 0.
    const int s = expanded[i] + band[i];
    out[i] = static_cast<unsigned char>(s < 0 ? 0 : (s > 255 ? 255 : s));
  }
}

void AddBackByteRowNeon(const unsigned char* expanded, const short* band, unsigned char* out,
                        int n) {
  int i = 0;
  // Saturating 16-bit add, then saturating narrow to 0..255: the same as the
  // exact clamp for every band value (an overflowing sum saturates on the
  // side of its true sign).
  for (; i + 8 <= n; i += 8) {
    // Widened bytes are at most 255, so reading the lanes as signed changes no value.
    const int16x8_t e = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(expanded + i)));
    const int16x8_t s = vqaddq_s16(e, vld1q_s16(band + i));
    vst1_u8(out + i, vqmovun_s16(s));
  }
  // Finishes the last 0 to 7 samples, or the whole row when n is below 8; a count of zero does
  // nothing.
  AddBackByteRowPlain(expanded + i, band + i, out + i, n - i);
}

void SubtractShortRowPlain(const short* a, const short* b, short* band, long n) {
  for (long i = 0; i < n; ++i) band[i] = ShortBand::Sub(a[i], b[i]);
}
void AddBackShortRowPlain(const short* expanded, const short* band, short* out, long n) {
  for (long i = 0; i < n; ++i) out[i] = ShortBand::Add(expanded[i], band[i]);
}
void SubtractWordRowPlain(const unsigned short* a, const unsigned short* b, short* band, long n) {
  for (long i = 0; i < n; ++i) band[i] = WordBand::Sub(a[i], b[i]);
}
void AddBackWordRowPlain(const unsigned short* expanded, const short* band, unsigned short* out,
                         long n) {
  for (long i = 0; i < n; ++i) out[i] = WordBand::Add(expanded[i], band[i]);
}

// Short bands wrap in 16 bits both ways.
void SubtractShortRowNeon(const short* a, const short* b, short* band, long n) {
  long i = 0;
  // The lane subtract wraps modulo 65536, matching ShortBand::Sub, so vector and tail samples
  // follow one rule.
  for (; i + 8 <= n; i += 8) vst1q_s16(band + i, vsubq_s16(vld1q_s16(a + i), vld1q_s16(b + i)));
  SubtractShortRowPlain(a + i, b + i, band + i, n - i);
}
void AddBackShortRowNeon(const short* expanded, const short* band, short* out, long n) {
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    vst1q_s16(out + i, vaddq_s16(vld1q_s16(expanded + i), vld1q_s16(band + i)));
  }
  AddBackShortRowPlain(expanded + i, band + i, out + i, n - i);
}

// Word samples moved down by 32768 (the top bit flipped) are signed: the
// saturating signed difference is the clamped band, and the saturating
// signed sum of a moved sample and a band is the clamped sample, moved.
void SubtractWordRowNeon(const unsigned short* a, const unsigned short* b, short* band, long n) {
  const uint16x8_t top = vdupq_n_u16(0x8000);
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    // Both operands move by the same 32768, so the shift cancels in the difference: 40000 and 1000
    // become 7232 and -31768, and their difference 39000 saturates to 32767, as in WordBand::Sub.
    const int16x8_t x = vreinterpretq_s16_u16(veorq_u16(vld1q_u16(a + i), top));
    const int16x8_t y = vreinterpretq_s16_u16(veorq_u16(vld1q_u16(b + i), top));
    vst1q_s16(band + i, vqsubq_s16(x, y));
  }
  SubtractWordRowPlain(a + i, b + i, band + i, n - i);
}
void AddBackWordRowNeon(const unsigned short* expanded, const short* band, unsigned short* out,
                        long n) {
  const uint16x8_t top = vdupq_n_u16(0x8000);
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    // Only the sample is moved, since the band is already signed; flipping the top bit of the sum
    // moves it back. For 60000 + 10000, 27232 + 10000 saturates to 32767, which flips to 65535.
    const int16x8_t e = vreinterpretq_s16_u16(veorq_u16(vld1q_u16(expanded + i), top));
    const int16x8_t s = vqaddq_s16(e, vld1q_s16(band + i));
    vst1q_u16(out + i, veorq_u16(vreinterpretq_u16_s16(s), top));
  }
  AddBackWordRowPlain(expanded + i, band + i, out + i, n - i);
}

}  // namespace pyramid
}  // namespace fuse

namespace {

// Rows of a band operation: the image and band rows packed, the expanded
// level's rows of its own length.
template <typename T, typename U, typename V, typename Row>
void BandRows(const T* x, const U* y, V* z, int width, int height, int xWidth, int yWidth,
              int zWidth, int channels, Row row) {
  if (width < 1 || height < 1 || channels < 1) return;
  const long n = static_cast<long>(width) * channels;
  for (int r = 0; r < height; ++r) {
    // Separate strides let one walker serve both directions: the expanded level is y when
    // subtracting and x when adding back.
    row(x + r * static_cast<long>(xWidth) * channels, y + r * static_cast<long>(yWidth) * channels,
        z + r * static_cast<long>(zWidth) * channels, n);
  }
}

}  // namespace

// Scalar and on the calling thread; gives the same samples as SubtractByteParallel. The expanded
// height is ignored, so that level must have at least height rows.
void CGaussianPyramid2::SubtractByteEdge(unsigned char* image, unsigned char* expanded,
                                         short* band, int width, int height, int expandedWidth,
                                         int /*expandedHeight*/, int channels) {
  Subtract<ByteBand>(image, expanded, band, width, height, expandedWidth, channels);
}

// Rows are independent; the night build hands them out in blocks of at least
// 64 to the default team (fuse::ParallelBlocks), the HDR build adds them on
// the calling thread. Both give the same samples.
void CGaussianPyramid2::AddBackByteEdge(unsigned char* expanded, short* band, unsigned char* out,
                                        int expandedWidth, int /*expandedHeight*/, int width,
                                        int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) return;
  // The row kernel takes its count as int, so width * channels must fit one.
  const long n = static_cast<long>(width) * channels;
  const long en = static_cast<long>(expandedWidth) * channels;
#if defined(EXPOFUSE_BUILD)
  const int team = 1;
#else
  const int team = omp_get_max_threads();
#endif
  // Blocks write disjoint output rows and need no scratch, so the thread index is unused.
  fuse::ParallelBlocks(
      height, team,
      [&](int begin, int end, int) {
        for (long y = begin; y < end; ++y)
          fuse::pyramid::AddBackByteRowNeon(expanded + y * en, band + y * n, out + y * n,
                                            static_cast<int>(n));
      },
      64);
}

void CGaussianPyramid2::SubtractShortEdge(short* image, short* expanded, short* band, int width,
                                          int height, int expandedWidth, int /*expandedHeight*/,
                                          int channels) {
  BandRows(image, expanded, band, width, height, width, expandedWidth, width, channels,
           fuse::pyramid::SubtractShortRowNeon);
}

void CGaussianPyramid2::AddBackShortEdge(short* expanded, short* band, short* out,
                                         int expandedWidth, int /*expandedHeight*/, int width,
                                         int height, int channels) {
  // The expanded level is now the first operand, so its width takes the first stride place;
  // swapping the two would skew the rows whenever the widths differ.
  BandRows(expanded, band, out, width, height, expandedWidth, width, width, channels,
           fuse::pyramid::AddBackShortRowNeon);
}

// Differences beyond the short range saturate, so AddBackWordEdge cannot restore those samples
// exactly.
void CGaussianPyramid2::SubtractWordEdge(unsigned short* image, unsigned short* expanded,
                                         short* band, int width, int height, int expandedWidth,
                                         int /*expandedHeight*/, int channels) {
  BandRows(image, expanded, band, width, height, width, expandedWidth, width, channels,
           fuse::pyramid::SubtractWordRowNeon);
}

void CGaussianPyramid2::AddBackWordEdge(unsigned short* expanded, short* band,
                                        unsigned short* out, int expandedWidth,
                                        int /*expandedHeight*/, int width, int height,
                                        int channels) {
  BandRows(expanded, band, out, width, height, expandedWidth, width, width, channels,
           fuse::pyramid::AddBackWordRowNeon);
}

void CGaussianPyramid2::SubtractIntEdge(int* image, int* expanded, int* band, int width,
                                        int height, int expandedWidth, int /*expandedHeight*/,
                                        int channels) {
  Subtract<IntBand>(image, expanded, band, width, height, expandedWidth, channels);
}

void CGaussianPyramid2::AddBackIntEdge(int* expanded, int* band, int* out, int expandedWidth,
                                       int /*expandedHeight*/, int width, int height,
                                       int channels) {
  // Wraps like the subtract, so an unchanged band and the same expanded level return the original
  // ints.
  AddBack<IntBand>(expanded, band, out, expandedWidth, width, height, channels);
}
