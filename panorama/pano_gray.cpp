/*
 * Shrinks 8-bit gray images by averaging whole blocks of pixels, and adds a few element-wise and
 * statistical helpers on plain arrays. For factors 2, 4 and 8, Reduce checks the arguments,
 * derives both row pitches and passes each block row to a NEON routine that finishes its tail with
 * the scalar BlockMean. ScaleGrayN_c uses BlockMean throughout and gives the same pixels, because
 * all these paths truncate the mean. ScaleGray instead derives its block size from the requested
 * output size and works on unpadded rows.
 */
#include "panorama/pano_gray.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/neon/neon.h"

namespace {

// Row pitch of a width-w row padded to a multiple of align (a power of two).
inline ptrdiff_t Pitch(pxInt32 w, pxInt32 align) {
  // The unsigned difference wraps, and masking it leaves the distance to the next multiple of
  // align: w = 10 with align = 8 gives 6, so the pitch is 16, while w = 16 gives 0.
  const uint32_t pad = static_cast<uint32_t>(align - 1) & (static_cast<uint32_t>(align) - static_cast<uint32_t>(w));
  return static_cast<ptrdiff_t>(w) + static_cast<ptrdiff_t>(pad);
}

// The v >= 1 test is needed because 0 would pass the bit test.
inline bool PowerOfTwo(pxInt32 v) { return v >= 1 && (v & (v - 1)) == 0; }

// Meant for 2, 4 and 8 only; anything else yields 3.
inline int Log2(int n) { return n == 2 ? 1 : n == 4 ? 2 : 3; }

// One destination pixel from its N x N block; rows `pitch` bytes apart.
inline pxUInt8 BlockMean(const pxUInt8* s, ptrdiff_t pitch, int N) {
  uint32_t sum = 0;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) sum += s[r * pitch + c];
  // The block has N * N pixels, so the shift is twice log2(N). It truncates: a 2 x 2 sum of 11
  // gives 2.
  return static_cast<pxUInt8>(sum >> (2 * Log2(N)));
}

bool Geometry(pxInt32 srcRow, pxInt32 srcCol, pxInt32 N, pxInt32 align, ptrdiff_t* sp,
              ptrdiff_t* dp) {
  // An image smaller than one block is refused, and the pitches are written only on success.
  // Columns beyond the last whole block produce no output but still count in the source pitch.
  if (!PowerOfTwo(align) || srcRow < N || srcCol < N) return false;
  *sp = Pitch(srcCol, align);
  *dp = Pitch(srcCol / N, align);
  return true;
}

// Sums of the column pairs of a 16-byte span, added over `n` rows.
inline uint16x8_t PairSums(const pxUInt8* s, ptrdiff_t pitch, int n) {
  // Adjacent bytes are widened to 16 bits as they are added. Even eight rows reach only 8 * 510 =
  // 4080 per lane, so nothing overflows.
  uint16x8_t acc = vpaddlq_u8(vld1q_u8(s));
  for (int r = 1; r < n; ++r) acc = vpadalq_u8(acc, vld1q_u8(s + r * pitch));
  return acc;
}

// Sums of the column pairs of 16 bytes of two rows, from the bytes read as
// 16-bit lanes (even column in the low byte, odd one in the high byte).
inline uint16x8_t PairSums2(const pxUInt8* s, ptrdiff_t pitch, uint16x8_t low) {
  const uint16x8_t a = vreinterpretq_u16_u8(vld1q_u8(s));
  const uint16x8_t b = vreinterpretq_u16_u8(vld1q_u8(s + pitch));
  return vaddq_u16(vaddq_u16(vandq_u16(a, low), vshrq_n_u16(a, 8)),
                   vaddq_u16(vandq_u16(b, low), vshrq_n_u16(b, 8)));
}

void Row2(const pxUInt8* s, ptrdiff_t pitch, pxUInt8* d, int w) {
  int x = 0;
  const uint16x8_t low = vdupq_n_u16(0xFF);
  // Sixteen output pixels consume exactly 32 bytes from each of two source rows, so the loop never
  // reads past the 2 * w columns that form blocks.
  for (; x + 16 <= w; x += 16) {
    const uint16x8_t lo = vshrq_n_u16(PairSums2(s + 2 * x, pitch, low), 2);
    const uint16x8_t hi = vshrq_n_u16(PairSums2(s + 2 * x + 16, pitch, low), 2);
    // The low bytes of the 16 lanes are the 16 means.
    vst1q_u8(d + x, vuzp1q_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi)));
  }
  for (; x + 8 <= w; x += 8) vst1_u8(d + x, vshrn_n_u16(PairSums(s + 2 * x, pitch, 2), 2));
  for (; x < w; ++x) d[x] = BlockMean(s + 2 * x, pitch, 2);
}

void Row4(const pxUInt8* s, ptrdiff_t pitch, pxUInt8* d, int w) {
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const pxUInt8* q = s + 4 * x;
    // The pairwise add joins neighbouring two-column sums into full 4 x 4 sums, the first four
    // from q and the last four from q + 16. A sum is at most 16 * 255 = 4080, and the shift by 4
    // divides by 16.
    const uint16x8_t sums = vpaddq_u16(PairSums(q, pitch, 4), PairSums(q + 16, pitch, 4));
    vst1_u8(d + x, vshrn_n_u16(sums, 4));
  }
  for (; x < w; ++x) d[x] = BlockMean(s + 4 * x, pitch, 4);
}

void Row8(const pxUInt8* s, ptrdiff_t pitch, pxUInt8* d, int w) {
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const pxUInt8* q = s + 8 * x;
    // Two levels of pairwise adds reduce 32 column-pair sums to 16 and then to eight 8 x 8 sums,
    // still in pixel order. The largest sum, 64 * 255 = 16320, fits a 16-bit lane, and the shift
    // by 6 brings it back to a byte.
    const uint16x8_t a = vpaddq_u16(PairSums(q, pitch, 8), PairSums(q + 16, pitch, 8));
    const uint16x8_t b = vpaddq_u16(PairSums(q + 32, pitch, 8), PairSums(q + 48, pitch, 8));
    vst1_u8(d + x, vshrn_n_u16(vpaddq_u16(a, b), 6));
  }
  for (; x < w; ++x) d[x] = BlockMean(s + 8 * x, pitch, 8);
}

void Reduce(pxUInt8* dst, const pxUInt8* src, pxInt32 srcRow, pxInt32 srcCol, pxInt32 N,
            pxInt32 align) {
  ptrdiff_t sp, dp;
  if (dst == nullptr || src == nullptr || !Geometry(srcRow, srcCol, N, align, &sp, &dp)) return;
  const int rows = srcRow / N, cols = srcCol / N;
  for (int y = 0; y < rows; ++y) {
    // Block row y starts N source rows further down each time. Widening y before the
    // multiplication keeps the offset out of 32-bit arithmetic on 64-bit platforms.
    const pxUInt8* s = src + static_cast<ptrdiff_t>(y) * N * sp;
    pxUInt8* d = dst + static_cast<ptrdiff_t>(y) * dp;
    if (N == 2) Row2(s, sp, d, cols);
    else if (N == 4) Row4(s, sp, d, cols);
    else Row8(s, sp, d, cols);
  }
}

}  // namespace

// An alignment of 1 means that both images have unpadded rows.
void ScaleGray2(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol) {
  Reduce(pDstImg, pSrcImg, srcRow, srcCol, 2, 1);
}

// align_byte, a power of two, pads the rows of both images: 100 source columns with 16 give a
// source pitch of 112 and, for 25 output columns, a destination pitch of 32.
void ScaleGray4(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                pxInt32 align_byte) {
  Reduce(pDstImg, pSrcImg, srcRow, srcCol, 4, align_byte);
}

void ScaleGray4_o1(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                   pxInt32 align_byte) {
  Reduce(pDstImg, pSrcImg, srcRow, srcCol, 4, align_byte);
}

void ScaleGray8(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                pxInt32 align_byte) {
  Reduce(pDstImg, pSrcImg, srcRow, srcCol, 8, align_byte);
}

// Plain loop form that takes N from the caller, so it must reject factors other than 2, 4 and 8,
// which the shift in BlockMean cannot handle.
void ScaleGrayN_c(pxUInt8* pDstImg, const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol,
                  pxInt32 N, pxInt32 align_byte) {
  ptrdiff_t sp, dp;
  if (pDstImg == nullptr || pSrcImg == nullptr || (N != 2 && N != 4 && N != 8) ||
      !Geometry(srcRow, srcCol, N, align_byte, &sp, &dp))
    return;
  for (int y = 0; y < srcRow / N; ++y)
    for (int x = 0; x < srcCol / N; ++x)
      pDstImg[y * dp + x] = BlockMean(pSrcImg + static_cast<ptrdiff_t>(y) * N * sp + N * x, sp, N);
}

void ScaleGray(const pxUInt8* pSrcImg, pxInt32 srcRow, pxInt32 srcCol, pxUInt8* pDstImg,
               pxInt32 dstRow, pxInt32 dstCol) {
  if (pSrcImg == nullptr || pDstImg == nullptr || dstRow < 1 || dstCol < 1) return;
  // Clearing first means the output is all zero when the source is empty or smaller than the
  // destination in either direction.
  std::memset(pDstImg, 0, static_cast<size_t>(dstRow) * static_cast<size_t>(dstCol));
  if (srcRow <= 0 || srcCol <= 0) return;
  // Whole-number spans: 100 source columns for 30 output columns give a span of 3, so the last 10
  // columns are not used.
  const int vspan = srcRow / dstRow, hspan = srcCol / dstCol;
  if (vspan < 1 || hspan < 1) return;
  const float mult = 1.0f / static_cast<float>(static_cast<int64_t>(vspan) * hspan);
  pxUInt8* d = pDstImg;
  for (int by = 0; by < dstRow; ++by)
    for (int bx = 0; bx < dstCol; ++bx) {
      const pxUInt8* s = pSrcImg + static_cast<ptrdiff_t>(by) * vspan * srcCol +
                         static_cast<ptrdiff_t>(bx) * hspan;
      uint32_t sum = 0;  // wraps for spans beyond 16.8 M pixels, never overflows
      for (int r = 0; r < vspan; ++r)
        for (int c = 0; c < hspan; ++c) sum += s[static_cast<ptrdiff_t>(r) * srcCol + c];
      *d++ = static_cast<pxUInt8>(static_cast<int64_t>(static_cast<float>(sum) * mult));
    }
}

// Accumulates into pDst, which must therefore hold valid values beforehand. The fused form rounds
// once per element, so a separate multiply and add could differ in the last bit.
void AddMultiply(pxFloat32* pDst, const pxFloat32* pM1, const pxFloat32* pM2, pxInt32 len) {
  for (int i = 0; i < len; ++i) pDst[i] = std::fmaf(pM1[i], pM2[i], pDst[i]);
}

void AddMultiply_m2_delta(pxFloat32* pDst, const pxFloat32* pM1, const pxFloat32* pM2,
                          pxFloat32 delta, pxInt32 len) {
  // delta is added to pM2 with its own rounding before the fused step.
  for (int i = 0; i < len; ++i) pDst[i] = std::fmaf(pM1[i], pM2[i] + delta, pDst[i]);
}

// Marks with 255 each position where either input is nonzero. The output is cleared before the
// inputs are read, so it must not overlap them.
void AddImage(const pxUInt8* pImg1, const pxUInt8* pImg2, pxUInt8* pDstImg, pxInt32 len) {
  if (len <= 0) return;
  std::memset(pDstImg, 0, static_cast<size_t>(len));
  for (int i = 0; i < len; ++i) pDstImg[i] = (pImg1[i] != 0 || pImg2[i] != 0) ? 255 : 0;
}

// Population variance in two passes, mean first, dividing by len: values 2 and 4 give 1. len must
// be at least 1, since 0 would give 0 / 0.
pxFloat32 ComputeVariance(const pxInt32* pData, pxInt32 len) {
  float sum = 0.0f;
  for (int i = 0; i < len; ++i) sum += static_cast<float>(pData[i]);
  const float mean = sum / static_cast<float>(len);
  float sq = 0.0f;
  for (int i = 0; i < len; ++i) {
    const float d = static_cast<float>(pData[i]) - mean;
    sq += d * d;
  }
  return sq / static_cast<float>(len);
}

// The 64-bit sum cannot overflow for any int length, and the mean is truncated, so 1 and 2 give 1.
pxUInt32 get_mean_value_of_gray(const pxUInt8* gray, pxInt32 image_size) {
  if (image_size <= 0) return 0;
  uint64_t sum = 0;
  for (int i = 0; i < image_size; ++i) sum += gray[i];
  return static_cast<pxUInt32>(sum / static_cast<uint64_t>(image_size));
}
