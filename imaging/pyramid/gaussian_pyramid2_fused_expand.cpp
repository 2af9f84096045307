// Fused 1:2 expansion with the first kernel of 16- and 32-bit images.
//
// Every source row is expanded horizontally once into a wide row at twice
// the source scale: element 2x = (s[x-1] + 6 s[x] + s[x+1]) / 4, element
// 2x + 1 = s[x] + s[x+1] (edges replicated, division toward zero). A ring of
// three wide rows (previous, current, next) gives the two output rows of a
// source row: phase 0 (P + 6C + N) / 16, phase 1 (C + N) / 4; with the carry
// on, phase 0 divides by 4 first and both phases then add the channel's
// remainder and divide by 4, so the remainder runs through the image in
// raster order. Only this last division rounds.
#include <new>

#include "imaging/pyramid/fused_expand_rows.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/pyramid_kernels.h"
#include "imaging/pyramid/neon_lanes.h"
#include "platform/neon/neon.h"

namespace {

using fuse::pyramid::Clamp;
using fuse::pyramid::DivPow2;
using fuse::pyramid::DivPow2Carry;

// Scalar form of the horizontal step, and the fallback for rows the vector forms do not take. It
// writes 2 * width * channels elements. With samples 10, 20, 40 the middle pixel gives (10 + 120 +
// 40) / 4 = 42 and 20 + 40 = 60, both at twice the source scale, which the vertical step divides
// out again.
template <typename T, typename W>
void HLine(const T* src, W* wide, int width, int channels) {
  if (width < 1 || channels < 1) return;
  for (int x = 0; x < width; ++x) {
    // At a border the missing neighbour is the pixel itself, so the last odd element is 2 s, and a
    // one-pixel row gives 2 s twice.
    const T* l = src + static_cast<long>(Clamp(x - 1, width)) * channels;
    const T* s = src + static_cast<long>(x) * channels;
    const T* r = src + static_cast<long>(Clamp(x + 1, width)) * channels;
    W* e = wide + 2L * x * channels;
    for (int c = 0; c < channels; ++c) {
      e[c] = DivPow2<T, 2, W>(W(l[c]) + 6 * W(s[c]) + W(r[c]));
      e[channels + c] = W(s[c]) + W(r[c]);
    }
  }
}

// Scalar vertical step; rows holds previous, current and next wide row in that order. With the
// carry off carryArray is not touched. With it on, the array needs one remainder per channel, and
// the caller must keep it from row to row, because this function neither clears nor initialises
// it.
template <typename T, typename W>
void VLine(W* const* rows, T* dst, int phase, int width, int channels, bool carry,
           int* carryArray) {
  if (width < 1 || channels < 1) return;
  const W* p = rows[0];
  const W* c = rows[1];
  const W* n = rows[2];
  const long pixels = 2L * width;
  const long count = pixels * channels;
  // Without a carry the samples are independent, so channels need no separate handling and one
  // flat loop covers the row.
  if (!carry) {
    if (phase == 0) {
      for (long j = 0; j < count; ++j)
        dst[j] = static_cast<T>(DivPow2<T, 4, W>(p[j] + 6 * c[j] + n[j]));
    } else {
      for (long j = 0; j < count; ++j) dst[j] = static_cast<T>(DivPow2<T, 2, W>(c[j] + n[j]));
    }
    return;
  }
  // Pixels must be visited left to right, since each result depends on the remainder its channel
  // left behind. Four values t = 41 starting from remainder 0 give 10, 10, 10, 11, where plain
  // division would give 10 four times.
  for (long x = 0; x < pixels; ++x) {
    for (int k = 0; k < channels; ++k) {
      const long j = x * channels + k;
      // Phase 0 has weights summing to 8 and phase 1 to 2. Dividing phase 0 by 4 first brings both
      // to the same scale, so one remainder can serve both kinds of row.
      const W t = phase == 0 ? DivPow2<T, 2, W>(p[j] + 6 * c[j] + n[j]) : c[j] + n[j];
      dst[j] = static_cast<T>(DivPow2Carry<T, 2, W>(t, carryArray + k));
    }
  }
}

// Vector rows of the 16-bit members: 32-bit lanes hold every sum exactly
// (at most 8 x 65535); a signed division by 2^k toward zero adds 2^k - 1 to
// negative sums before the arithmetic shift.
template <int kShift>
inline int32x4_t DivTowardZero(int32x4_t s) {
  // The sign shift yields all ones for negative lanes and zero otherwise, so the bias reaches
  // negative sums alone. For -5 and a shift of 2: -5 + 3 = -2, shifted to -1, as in C++ division;
  // a bare shift would give -2.
  const int32x4_t bias = vandq_s32(vshrq_n_s32(s, 31), vdupq_n_s32((1 << kShift) - 1));
  return vshrq_n_s32(vaddq_s32(s, bias), kShift);
}

// Loads four 16-bit samples into signed 32-bit lanes. Four samples must be readable at p, which is
// what the loop bounds of the callers guarantee.
template <typename T>
inline int32x4_t Widen4(const T* p);
template <>
inline int32x4_t Widen4<short>(const short* p) {
  return vmovl_s16(vld1_s16(p));
}
template <>
inline int32x4_t Widen4<unsigned short>(const unsigned short* p) {
  // Zero extension has to come before the reinterpretation: values up to 65535 then stay
  // non-negative in the signed lanes.
  return vreinterpretq_s32_u32(vmovl_u16(vld1_u16(p)));
}

// Vector form of HLine for one-channel rows, with the same results. Pixel 0 is done by hand
// because its left neighbour does not exist, then come blocks of four, then a scalar tail.
template <typename T>
void HRowNeon(const T* src, int* wide, int width, int channels) {
  // Width 6 is the smallest at which a block fits: it covers pixels 1 to 4 and reads pixel 5 as
  // right neighbour. HLine also deals with empty rows, so wide[0] below is not written for them.
  if (channels != 1 || width < 6) {
    HLine(src, wide, width, channels);
    return;
  }
  // Pixels 1 .. : four per step while the pixel after the block exists;
  // even elements (l + 6s + r) / 4, odd ones s + r, interleaved by a zip.
  wide[0] = DivPow2<T, 2, int>(int(src[0]) + 6 * int(src[0]) + int(src[1]));
  wide[1] = int(src[0]) + int(src[1]);
  int x = 1;
  // The block reads up to src[x + 4], hence the bound. At width 10 the blocks start at 1 and 5,
  // and pixel 9 is left to the tail.
  for (; x + 4 <= width - 1; x += 4) {
    const int32x4_t l = Widen4(src + x - 1);
    const int32x4_t m = Widen4(src + x);
    const int32x4_t r = Widen4(src + x + 1);
    const int32x4_t t = vmlaq_n_s32(vaddq_s32(l, r), m, 6);
    // Unsigned samples give no negative sums, so the bias can be dropped for them.
    const int32x4_t even = std::is_unsigned<T>::value ? vshrq_n_s32(t, 2) : DivTowardZero<2>(t);
    const int32x4x2_t o = vzipq_s32(even, vaddq_s32(m, r));
    vst1q_s32(wide + 2 * x, o.val[0]);
    vst1q_s32(wide + 2 * x + 4, o.val[1]);
  }
  // The tail includes the last pixel, so the right neighbour is clamped here; the left one exists
  // because x is at least 1.
  for (; x < width; ++x) {
    const int l = src[x - 1], m = src[x], r = src[x + 1 < width ? x + 1 : width - 1];
    wide[2 * x] = DivPow2<T, 2, int>(l + 6 * m + r);
    wide[2 * x + 1] = m + r;
  }
}

// Scalar vertical step without carry, also used for the tail of VRowNeon. count is in samples, not
// pixels, and a count of zero writes nothing. A nonzero phase selects the odd output row.
template <typename T>
void VRowPlain(const int* p, const int* c, const int* n, T* dst, int phase, long count) {
  if (phase == 0) {
    for (long j = 0; j < count; ++j)
      dst[j] = static_cast<T>(DivPow2<T, 4, int>(p[j] + 6 * c[j] + n[j]));
  } else {
    for (long j = 0; j < count; ++j) dst[j] = static_cast<T>(DivPow2<T, 2, int>(c[j] + n[j]));
  }
}

// Narrows eight quotients to 16 bits by keeping the low half of each lane. Nothing is lost: the
// combined weights of both passes are divided out, so a quotient stays within the range of the
// source type.
template <typename T>
inline void Store8(T* dst, int32x4_t lo, int32x4_t hi);
template <>
inline void Store8<short>(short* dst, int32x4_t lo, int32x4_t hi) {
  vst1q_s16(dst, vcombine_s16(vmovn_s32(lo), vmovn_s32(hi)));
}
template <>
inline void Store8<unsigned short>(unsigned short* dst, int32x4_t lo, int32x4_t hi) {
  vst1q_u16(dst, vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(lo)),
                              vmovn_u32(vreinterpretq_u32_s32(hi))));
}

// Division by 2^kShift toward zero; the shift is a template argument because the intrinsic needs a
// compile-time constant.
template <typename T, int kShift>
inline int32x4_t Quotient(int32x4_t s) {
  return std::is_unsigned<T>::value ? vshrq_n_s32(s, kShift) : DivTowardZero<kShift>(s);
}

// Vertical step without carry, eight samples at a time. The three inputs are read at the same
// index, so the channel layout does not matter. Sums reach at most 16 x 65535 = 1048560, since the
// wide rows are already at twice the source scale, and fit 32-bit lanes.
template <typename T>
void VRowNeon(const int* p, const int* c, const int* n, T* dst, int phase, long count) {
  long j = 0;
  if (phase == 0) {
    for (; j + 8 <= count; j += 8) {
      const int32x4_t lo =
          vmlaq_n_s32(vaddq_s32(vld1q_s32(p + j), vld1q_s32(n + j)), vld1q_s32(c + j), 6);
      const int32x4_t hi = vmlaq_n_s32(vaddq_s32(vld1q_s32(p + j + 4), vld1q_s32(n + j + 4)),
                                       vld1q_s32(c + j + 4), 6);
      Store8(dst + j, Quotient<T, 4>(lo), Quotient<T, 4>(hi));
    }
  } else {
    for (; j + 8 <= count; j += 8) {
      const int32x4_t lo = vaddq_s32(vld1q_s32(c + j), vld1q_s32(n + j));
      const int32x4_t hi = vaddq_s32(vld1q_s32(c + j + 4), vld1q_s32(n + j + 4));
      Store8(dst + j, Quotient<T, 2>(lo), Quotient<T, 2>(hi));
    }
  }
  // The up to seven remaining samples use the scalar form with every pointer advanced by j, so a
  // row's values do not depend on where the blocks end.
  VRowPlain(p + j, c + j, n + j, dst + j, phase, count - j);
}

// Int rows in 64-bit lanes (every sum exact): one channel two pixels a step,
// even and odd elements zipped; more channels two channels of a pixel a
// step, the last channel of an odd count and the border pixels in plain code.
inline void FusedIntPixel(const int* src, long long* wide, int x, int width, int channels) {
  // Clamping both neighbours makes this usable for border and interior pixels alike.
  const int* l = src + static_cast<long>(Clamp(x - 1, width)) * channels;
  const int* s = src + static_cast<long>(x) * channels;
  const int* r = src + static_cast<long>(Clamp(x + 1, width)) * channels;
  long long* e = wide + 2L * x * channels;
  for (int c = 0; c < channels; ++c) {
    // The first operand is widened before adding; in 32 bits the weighted sum of large samples
    // would overflow.
    e[c] = DivPow2<int, 2, long long>((long long)l[c] + 6LL * s[c] + r[c]);
    e[channels + c] = (long long)s[c] + r[c];
  }
}

// Even elements of two lanes. 6m is formed as 3m shifted left by one because NEON has no multiply
// for 64-bit lanes.
inline int64x2_t FusedEven(int64x2_t l, int64x2_t m, int64x2_t r) {
  return fuse::pyramid::lanes::DivTrunc64<2>(
      vaddq_s64(vaddq_s64(l, r), vshlq_n_s64(fuse::pyramid::lanes::Times3(m), 1)));
}

// Vector form of HLine for 32-bit samples. Both border pixels are written first, so the loops
// below handle interior pixels 1 to width - 2 and need no clamping.
void HIntRowNeon(const int* src, long long* wide, int width, int channels) {
  using fuse::pyramid::lanes::Widen2;
  // Below width 3 there is no interior pixel; HLine also covers the empty row.
  if (width < 3 || channels < 1) {
    HLine(src, wide, width, channels);
    return;
  }
  FusedIntPixel(src, wide, 0, width, channels);
  FusedIntPixel(src, wide, width - 1, width, channels);
  int x = 1;
  if (channels == 1) {
    // A step reads up to src[x + 2], which must not pass width - 1. At width 6 steps start at 1
    // and 3; at width 5 pixel 3 is left to the loop at the end.
    for (; x + 2 <= width - 1; x += 2) {
      const int64x2_t m = Widen2(src + x);
      const int64x2_t r = Widen2(src + x + 1);
      const int64x2_t even = FusedEven(Widen2(src + x - 1), m, r);
      const int64x2_t odd = vaddq_s64(m, r);
      fuse::pyramid::lanes::Store64(wide + 2 * x, vzip1q_s64(even, odd));
      fuse::pyramid::lanes::Store64(wide + 2 * x + 2, vzip2q_s64(even, odd));
    }
  } else {
    // With several channels the neighbours of a sample lie ch elements away, so two channels of
    // one pixel fill a vector. For three channels, 0 and 1 go through the lanes and 2 through the
    // scalar lines.
    const int ch = channels;
    for (; x < width - 1; ++x) {
      const int* s = src + static_cast<long>(x) * ch;
      long long* e = wide + 2L * x * ch;
      int c = 0;
      for (; c + 2 <= ch; c += 2) {
        const int64x2_t m = Widen2(s + c);
        const int64x2_t r = Widen2(s + c + ch);
        fuse::pyramid::lanes::Store64(e + c, FusedEven(Widen2(s + c - ch), m, r));
        fuse::pyramid::lanes::Store64(e + ch + c, vaddq_s64(m, r));
      }
      if (c < ch) {
        e[c] = DivPow2<int, 2, long long>((long long)s[c - ch] + 6LL * s[c] + s[c + ch]);
        e[ch + c] = (long long)s[c] + s[c + ch];
      }
    }
  }
  // Picks up the interior pixel a two-pixel step could not take. After the multi-channel branch x
  // is already width - 1 and this does nothing.
  for (; x < width - 1; ++x) FusedIntPixel(src, wide, x, width, channels);
}

// 64-bit counterpart of VRowPlain; the quotient fits int again because the weights are divided
// out.
void VIntRowPlain(const long long* p, const long long* c, const long long* n, int* dst, int phase,
                  long count) {
  if (phase == 0) {
    for (long j = 0; j < count; ++j)
      dst[j] = static_cast<int>(DivPow2<int, 4, long long>(p[j] + 6 * c[j] + n[j]));
  } else {
    for (long j = 0; j < count; ++j)
      dst[j] = static_cast<int>(DivPow2<int, 2, long long>(c[j] + n[j]));
  }
}

void VIntRowNeon(const long long* p, const long long* c, const long long* n, int* dst, int phase,
                 long count) {
  using fuse::pyramid::lanes::DivTrunc64;
  long j = 0;
  // The two helpers return the undivided sums of samples i and i + 1: six for phase 0, two for
  // phase 1. Two calls therefore supply one store of four ints.
  auto six = [&](long i) {
    return vaddq_s64(vaddq_s64(fuse::pyramid::lanes::Load64(p + i), fuse::pyramid::lanes::Load64(n + i)),
                     vshlq_n_s64(fuse::pyramid::lanes::Times3(fuse::pyramid::lanes::Load64(c + i)), 1));
  };
  auto two = [&](long i) { return vaddq_s64(fuse::pyramid::lanes::Load64(c + i), fuse::pyramid::lanes::Load64(n + i)); };
  if (phase == 0) {
    for (; j + 4 <= count; j += 4) {
      fuse::pyramid::lanes::StoreNarrow64(dst + j, DivTrunc64<4>(six(j)), DivTrunc64<4>(six(j + 2)));
    }
  } else {
    for (; j + 4 <= count; j += 4) {
      fuse::pyramid::lanes::StoreNarrow64(dst + j, DivTrunc64<2>(two(j)), DivTrunc64<2>(two(j + 2)));
    }
  }
  VIntRowPlain(p + j, c + j, n + j, dst + j, phase, count - j);
}

// The 16- and 32-bit members run the vector rows.
template <typename T, typename W>
void HRow(const T* src, W* wide, int width, int channels) {
  // The choice must be made at compile time: 16-bit rows widen to int and 32-bit rows to long
  // long, so the branch not taken would not compile.
  if constexpr (sizeof(T) == 2) {
    HRowNeon(src, wide, width, channels);
  } else {
    HIntRowNeon(src, wide, width, channels);
  }
}

// Carry rows go to the scalar VLine, because the running remainder ties each pixel to the one
// before; rows without carry use the vector forms.
template <typename T, typename W>
void VRow(W* const* rows, T* dst, int phase, int width, int channels, bool carry, int* carryArray) {
  if (!carry) {
    // The size check comes before the product, as two negative arguments would multiply to a
    // positive count.
    if (width < 1 || channels < 1) return;
    if constexpr (sizeof(T) == 2) {
      VRowNeon(rows[0], rows[1], rows[2], dst, phase, 2L * width * channels);
    } else {
      VIntRowNeon(rows[0], rows[1], rows[2], dst, phase, 2L * width * channels);
    }
    return;
  }
  VLine(rows, dst, phase, width, channels, carry, carryArray);
}

// A one-row source is its own neighbour above and below.
template <typename T, typename W>
bool Expand(const T* src, T* dst, int width, int height, int channels, bool carry) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = static_cast<long>(width) * channels;
  const long wideLen = 2 * rowLen;
  W* ring = new (std::nothrow) W[3 * wideLen];
  // The parentheses zero the remainders, so a carry run starts from 0 for each channel and then
  // continues over the full image.
  int* carryArray = new (std::nothrow) int[channels]();
  if (ring == nullptr || carryArray == nullptr) {
    // Either allocation may have succeeded; deleting a null pointer is harmless, so both are
    // released.
    delete[] ring;
    delete[] carryArray;
    return false;
  }
  // Source row y lives in slot y mod 3; output rows 2y and 2y + 1 read rows
  // y - 1, y and y + 1 clamped to the image, so row y + 1 may replace row
  // y - 2 once output row 2y - 1 is written.
  auto slot = [&](int y) { return ring + (Clamp(y, height) % 3) * wideLen; };
  // Rows 0 and 1 are prepared up front, which is why the loop starts loading at y = 1.
  HRow(src, ring, width, channels);
  if (height > 1) HRow(src + rowLen, ring + wideLen, width, channels);
  for (int y = 0; y < height; ++y) {
    // At y = 3 of 5 rows, row 4 goes to slot 1 over row 1, while slots 2 and 0 still hold rows 2
    // and 3.
    if (y >= 1 && y + 1 < height) HRow(src + (y + 1) * rowLen, slot(y + 1), width, channels);
    // At the first row previous equals current, and at the last row next equals current, through
    // the clamp in slot.
    W* r[3] = {slot(y - 1), slot(y), slot(y + 1)};
    // Phase 0 must run before phase 1: with the carry on, the remainder passes from the even
    // output row to the odd one.
    VRow<T, W>(r, dst + 2L * y * wideLen, 0, width, channels, carry, carryArray);
    VRow<T, W>(r, dst + (2L * y + 1) * wideLen, 1, width, channels, carry, carryArray);
  }
  delete[] ring;
  delete[] carryArray;
  return true;
}

}  // namespace

// wideRow must hold 2 * width * channels ints.
void CGaussianPyramid2::HUpScaleShortLine(short* src, int* wideRow, int width, int channels) {
  HRow(src, wideRow, width, channels);
}

void CGaussianPyramid2::HUpScaleWordLine(unsigned short* src, int* wideRow, int width,
                                         int channels) {
  HRow(src, wideRow, width, channels);
}

// Wide elements are 64-bit because even the sum of two int samples can exceed 32 bits.
void CGaussianPyramid2::HUpScaleIntLine(int* src, long long* wideRow, int width, int channels) {
  HRow(src, wideRow, width, channels);
}

// For a carry over several rows the caller zeroes carryArray once, then calls in output order with
// phase 0 before phase 1.
void CGaussianPyramid2::VUpScaleShortLine(int** rows, short* dst, int phase, int width,
                                          int channels, bool carry, int* carryArray) {
  VRow(rows, dst, phase, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VUpScaleWordLine(int** rows, unsigned short* dst, int phase, int width,
                                         int channels, bool carry, int* carryArray) {
  VRow(rows, dst, phase, width, channels, carry, carryArray);
}

void CGaussianPyramid2::VUpScaleIntLine(long long** rows, int* dst, int phase, int width,
                                        int channels, bool carry, int* carryArray) {
  VRow(rows, dst, phase, width, channels, carry, carryArray);
}

bool CGaussianPyramid2::UpScaleShortImage(short* src, short* dst, int width, int height,
                                          int channels, bool carry) {
  return Expand<short, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::UpScaleWordImage(unsigned short* src, unsigned short* dst, int width,
                                         int height, int channels, bool carry) {
  return Expand<unsigned short, int>(src, dst, width, height, channels, carry);
}

bool CGaussianPyramid2::UpScaleIntImage(int* src, int* dst, int width, int height, int channels,
                                        bool carry) {
  return Expand<int, long long>(src, dst, width, height, channels, carry);
}

namespace fuse {
namespace pyramid {

// These wrappers give the file-local row kernels external names. Plain and Neon forms of a row
// yield equal values, since both form exact sums and divide toward zero.
void HFusedRowShortPlain(const short* src, int* wide, int width, int channels) {
  HLine(src, wide, width, channels);
}
// Rows with several channels or fewer than 6 pixels take the same scalar path as the plain form.
void HFusedRowShortNeon(const short* src, int* wide, int width, int channels) {
  HRowNeon(src, wide, width, channels);
}
void HFusedRowWordPlain(const unsigned short* src, int* wide, int width, int channels) {
  HLine(src, wide, width, channels);
}
void HFusedRowWordNeon(const unsigned short* src, int* wide, int width, int channels) {
  HRowNeon(src, wide, width, channels);
}
// count is the number of samples, 2 * width * channels for a full row.
void VFusedRowShortPlain(const int* p, const int* c, const int* n, short* dst, int phase,
                         long count) {
  VRowPlain(p, c, n, dst, phase, count);
}
void VFusedRowShortNeon(const int* p, const int* c, const int* n, short* dst, int phase,
                        long count) {
  VRowNeon(p, c, n, dst, phase, count);
}
void VFusedRowWordPlain(const int* p, const int* c, const int* n, unsigned short* dst, int phase,
                        long count) {
  VRowPlain(p, c, n, dst, phase, count);
}
void VFusedRowWordNeon(const int* p, const int* c, const int* n, unsigned short* dst, int phase,
                       long count) {
  VRowNeon(p, c, n, dst, phase, count);
}
void HFusedRowIntPlain(const int* src, long long* wide, int width, int channels) {
  HLine(src, wide, width, channels);
}
// Unlike the 16-bit rows, this one also uses vector steps for several channels.
void HFusedRowIntNeon(const int* src, long long* wide, int width, int channels) {
  HIntRowNeon(src, wide, width, channels);
}
void VFusedRowIntPlain(const long long* p, const long long* c, const long long* n, int* dst,
                       int phase, long count) {
  VIntRowPlain(p, c, n, dst, phase, count);
}
void VFusedRowIntNeon(const long long* p, const long long* c, const long long* n, int* dst,
                      int phase, long count) {
  VIntRowNeon(p, c, n, dst, phase, count);
}

}  // namespace pyramid
}  // namespace fuse
