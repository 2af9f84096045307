// Simple scalers: box reduce and centred linear expand by 2^shift.
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "platform/neon/neon.h"

namespace {

// Largest shift for which one output's sum fits 32-bit arithmetic: f (or 2f
// weights) samples along one axis; f * f samples for the two-axis reduce.
constexpr int kMaxShift = 15;
// An expand weights its samples with a total of 2f. At shift 14 that total is 2^15, so with 16-bit
// samples a sum stays within 2^30 in magnitude.
constexpr int kMaxExpandShift = 14;
// The two-axis reduce adds f * f samples before dividing, so its limit depends on the sample size.
// Bytes at shift 11 reach 2^22 * 255, just under 2^30; Shorts at shift 7 reach 2^14 * 2^15 = 2^29.
template <typename T>
constexpr int MaxShiftHV() {
  return sizeof(T) == 1 ? 11 : 7;
}

// Callers run this before computing 1 << shift, so a negative or oversized shift is never used. A
// refused call returns without a word to its caller and leaves dst as it was.
bool ValidArgs(int width, int height, int channels, int shift, int maxShift = kMaxShift) {
  return width > 0 && height > 0 && channels > 0 && shift >= 0 && shift <= maxShift;
}

// Byte reduces shift the sum; Short reduces shift it arithmetically, which
// rounds a negative mean down.
template <typename T>
inline T BoxDiv(int sum, int shift) {
  return static_cast<T>(sum >> shift);
}

// Expand divisions: a shift for Byte, truncation toward zero for Short.
template <typename T>
inline T LinDiv(int sum, int shift) {
  if constexpr (std::is_unsigned<T>::value) {
    return static_cast<T>(sum >> shift);
  } else {
    // Division instead of a shift makes negative sums round toward zero: -5 / 4 gives -1, where -5
    // >> 2 would give -2.
    return static_cast<T>(sum / (1 << shift));
  }
}

// Averages each run of f columns per channel and packs the output rows at (width >> shift) *
// channels samples. Columns left over at the right are dropped: width 10 at shift 2 gives 2
// columns, and columns 8 and 9 are not read. A width below f writes nothing.
template <typename T>
void BoxH(const T* src, T* dst, int width, int height, int channels, int shift) {
  if (!ValidArgs(width, height, channels, shift)) return;
  const int f = 1 << shift;
  const int ow = width >> shift;
  const long sn = static_cast<long>(width) * channels;
  const long dn = static_cast<long>(ow) * channels;
  for (int y = 0; y < height; ++y) {
    const T* s = src + y * sn;
    T* d = dst + y * dn;
    // One channel makes each run contiguous, which the row functions need. They form the same sum
    // and shift as the loop below, so both routes give equal samples.
    if (channels == 1) {
      if constexpr (sizeof(T) == 1) {
        fuse::pyramid::BoxRowByteNeon(reinterpret_cast<const unsigned char*>(s),
                                      reinterpret_cast<unsigned char*>(d), width, shift);
      } else {
        fuse::pyramid::BoxRowShortNeon(reinterpret_cast<const short*>(s),
                                       reinterpret_cast<short*>(d), width, shift);
      }
      continue;
    }
    for (int x = 0; x < ow; ++x) {
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int t = 0; t < f; ++t) sum += s[(x * f + t) * channels + c];
        d[x * channels + c] = BoxDiv<T>(sum, shift);
      }
    }
  }
}

// Averages f rows sample by sample. Channels need no loop of their own because a sample and its
// partners lie exactly n apart. Leftover rows at the bottom are dropped: height 5 at shift 1 gives
// 2 rows.
template <typename T>
void BoxV(const T* src, T* dst, int width, int height, int channels, int shift) {
  if (!ValidArgs(width, height, channels, shift)) return;
  const int f = 1 << shift;
  const int oh = height >> shift;
  const long n = static_cast<long>(width) * channels;
  for (int y = 0; y < oh; ++y) {
    const T* s = src + static_cast<long>(y) * f * n;
    T* d = dst + y * n;
    for (long i = 0; i < n; ++i) {
      int sum = 0;
      for (int t = 0; t < f; ++t) sum += s[t * n + i];
      d[i] = BoxDiv<T>(sum, shift);
    }
  }
}

// Sums the whole f by f block and divides once, so the result can differ from BoxH followed by
// BoxV, which round twice. For the block 1 2 / 2 3 at shift 1 this gives 8 >> 2 = 2, while two
// passes give 1 and 2, then 3 >> 1 = 1.
template <typename T>
void BoxHV(const T* src, T* dst, int width, int height, int channels, int shift) {
  if (!ValidArgs(width, height, channels, shift, MaxShiftHV<T>())) return;
  const int f = 1 << shift;
  const int ow = width >> shift;
  const int oh = height >> shift;
  const long sn = static_cast<long>(width) * channels;
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int l = 0; l < f; ++l) {
          const T* row = src + (static_cast<long>(y) * f + l) * sn;
          for (int t = 0; t < f; ++t) sum += row[(x * f + t) * channels + c];
        }
        dst[(static_cast<long>(y) * ow + x) * channels + c] = BoxDiv<T>(sum, 2 * shift);
      }
    }
  }
}

// Output k * f + j of a linear expand from s(k - 1), s(k), s(k + 1); shift 0
// averages each sample with its predecessor.
template <typename T>
inline T LinearTap(int prev, int cur, int next, int j, int shift) {
  const int f = 1 << shift;
  const int d = f << 1;
  // Needs its own branch: with f = 1, f / 2 is 0 and the formula below would return cur unchanged.
  if (shift == 0) return LinDiv<T>(cur + prev, 1);
  // The first half of the outputs leans toward prev, the second half toward next, and the two
  // weights sum to d, so a flat area keeps its value. At shift 2 (d = 8) the neighbour's weights
  // for j = 0 .. 3 are 3, 1, 1, 3 and cur takes 5, 7, 7, 5.
  if (j < f / 2) {
    const int wp = f - 1 - 2 * j;
    return LinDiv<T>((d - wp) * cur + wp * prev, shift + 1);
  }
  const int i = 2 * j + 1 - f;
  return LinDiv<T>(i * next + (d - i) * cur, shift + 1);
}

// Writes width * f columns per row, so dst must hold f times the samples of src.
template <typename T>
void LinH(const T* src, T* dst, int width, int height, int channels, int shift) {
  if (!ValidArgs(width, height, channels, shift, kMaxExpandShift)) return;
  const int f = 1 << shift;
  const long sn = static_cast<long>(width) * channels;
  const long dn = sn * f;
  for (int y = 0; y < height; ++y) {
    const T* s = src + y * sn;
    T* d = dst + y * dn;
    for (int k = 0; k < width; ++k) {
      // At both ends the missing neighbour is replaced by the border sample itself, so the
      // outermost half step is flat and no read leaves the row.
      const T* p = s + (k > 0 ? k - 1 : 0) * channels;
      const T* m = s + k * channels;
      const T* n = s + (k + 1 < width ? k + 1 : width - 1) * channels;
      for (int j = 0; j < f; ++j) {
        T* o = d + (static_cast<long>(k) * f + j) * channels;
        for (int c = 0; c < channels; ++c) o[c] = LinearTap<T>(p[c], m[c], n[c], j, shift);
      }
    }
  }
}

// The same expand as LinH along the columns: p, m and x are the previous, current and next source
// rows, with the first and last row repeated at the borders. Each source row yields f output rows.
template <typename T>
void LinV(const T* src, T* dst, int width, int height, int channels, int shift) {
  if (!ValidArgs(width, height, channels, shift, kMaxExpandShift)) return;
  const int f = 1 << shift;
  const long n = static_cast<long>(width) * channels;
  for (int k = 0; k < height; ++k) {
    const T* p = src + (k > 0 ? k - 1 : 0) * n;
    const T* m = src + k * n;
    const T* x = src + (k + 1 < height ? k + 1 : height - 1) * n;
    for (int j = 0; j < f; ++j) {
      T* o = dst + (static_cast<long>(k) * f + j) * n;
      for (long i = 0; i < n; ++i) o[i] = LinearTap<T>(p[i], m[i], x[i], j, shift);
    }
  }
}

}  // namespace

namespace fuse {
namespace pyramid {

namespace {

// Scalar form for one channel, also used by the vector versions when a run is shorter than one
// vector.
template <typename T>
void BoxRowPlain(const T* src, T* dst, int n, int shift) {
  const int f = 1 << shift;
  const int on = n >> shift;
  for (int x = 0; x < on; ++x) {
    int sum = 0;
    for (int t = 0; t < f; ++t) sum += src[x * f + t];
    dst[x] = BoxDiv<T>(sum, shift);
  }
}

}  // namespace

void BoxRowBytePlain(const unsigned char* src, unsigned char* dst, int n, int shift) {
  BoxRowPlain(src, dst, n, shift);
}

// Does not check n or shift itself; BoxH validates both before calling.
void BoxRowByteNeon(const unsigned char* src, unsigned char* dst, int n, int shift) {
  const int f = 1 << shift;
  if (f < 16) {
    BoxRowBytePlain(src, dst, n, shift);
    return;
  }
  const int on = n >> shift;
  for (int x = 0; x < on; ++x) {
    const unsigned char* s = src + x * f;
    uint32x4_t acc = vdupq_n_u32(0);
    // f is a power of two of at least 16 here, so steps of 16 cover the run exactly, with no tail
    // and no read past it. Each step adds four bytes to each 32-bit lane.
    for (int t = 0; t < f; t += 16) acc = vpadalq_u16(acc, vpaddlq_u8(vld1q_u8(s + t)));
    const uint64x2_t s2 = vpaddlq_u32(acc);
    const unsigned sum =
        static_cast<unsigned>(vgetq_lane_u64(s2, 0) + vgetq_lane_u64(s2, 1));
    dst[x] = static_cast<unsigned char>(sum >> shift);
  }
}

void BoxRowShortPlain(const short* src, short* dst, int n, int shift) {
  BoxRowPlain(src, dst, n, shift);
}

// Runs of 8 or more Shorts fill whole vectors, so as in the Byte version no tail loop is needed.
void BoxRowShortNeon(const short* src, short* dst, int n, int shift) {
  const int f = 1 << shift;
  if (f < 8) {
    BoxRowShortPlain(src, dst, n, shift);
    return;
  }
  const int on = n >> shift;
  for (int x = 0; x < on; ++x) {
    const short* s = src + x * f;
    int32x4_t acc = vdupq_n_s32(0);
    for (int t = 0; t < f; t += 8) acc = vpadalq_s16(acc, vld1q_s16(s + t));
    const int64x2_t s2 = vpaddlq_s32(acc);
    const int sum = static_cast<int>(vgetq_lane_s64(s2, 0) + vgetq_lane_s64(s2, 1));
    // The arithmetic shift matches BoxDiv, so negative means round down as in the plain row: a sum
    // of -9 over 8 samples gives -2.
    dst[x] = static_cast<short>(sum >> shift);
  }
}

}  // namespace pyramid
}  // namespace fuse

void CGaussianPyramid2::SimpleHDownScaleByteImage(unsigned char* src, unsigned char* dst,
                                                  int width, int height, int channels,
                                                  int shift) {
  BoxH(src, dst, width, height, channels, shift);
}

void CGaussianPyramid2::SimpleVDownScaleByteImage(unsigned char* src, unsigned char* dst,
                                                  int width, int height, int channels,
                                                  int shift) {
  BoxV(src, dst, width, height, channels, shift);
}

void CGaussianPyramid2::SimpleHVDownScaleByteImage(unsigned char* src, unsigned char* dst,
                                                   int width, int height, int channels,
                                                   int shift) {
  BoxHV(src, dst, width, height, channels, shift);
}

void CGaussianPyramid2::SimpleHDownScaleShortImage(short* src, short* dst, int width,
                                                   int height, int channels, int shift) {
  BoxH(src, dst, width, height, channels, shift);
}

void CGaussianPyramid2::SimpleVDownScaleShortImage(short* src, short* dst, int width,
                                                   int height, int channels, int shift) {
  BoxV(src, dst, width, height, channels, shift);
}

void CGaussianPyramid2::SimpleHVDownScaleShortImage(short* src, short* dst, int width,
                                                    int height, int channels, int shift) {
  BoxHV(src, dst, width, height, channels, shift);
}

// Example at shift 1, one channel: the row 0, 255 becomes 0, 63, 191, 255.
void CGaussianPyramid2::SimpleHUpScaleByteImage(unsigned char* src, unsigned char* dst,
                                                int width, int height, int channels,
                                                int shift) {
  LinH(src, dst, width, height, channels, shift);
}

void CGaussianPyramid2::SimpleVUpScaleByteImage(unsigned char* src, unsigned char* dst,
                                                int width, int height, int channels,
                                                int shift) {
  LinV(src, dst, width, height, channels, shift);
}

void CGaussianPyramid2::SimpleHUpScaleShortImage(short* src, short* dst, int width, int height,
                                                 int channels, int shift) {
  LinH(src, dst, width, height, channels, shift);
}

// Negative results truncate toward zero: at shift 1, cur = -3 and prev = 0 give -9 / 4 = -2.
void CGaussianPyramid2::SimpleVUpScaleShortImage(short* src, short* dst, int width, int height,
                                                 int channels, int shift) {
  LinV(src, dst, width, height, channels, shift);
}
