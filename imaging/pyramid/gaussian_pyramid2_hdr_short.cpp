// The HDR build's fast signed 16-bit second-kernel reduce and expand, and
// the 8-bit row kernels under the names that build's callers use. Vector
// kernels take one-channel rows (and every vertical pass) in NEON steps;
// their plain twins give the same values for every row.
#if defined(EXPOFUSE_BUILD)

#include <new>
#include <utility>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/hdr_kernels.h"
#include "imaging/pyramid/neon_lanes.h"
#include "imaging/pyramid/sse2_lanes.h"
#include "imaging/pyramid/wide_rows.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse {
namespace pyramid {
namespace hdr {
namespace {

// Output column k of one channel (pixel stride c), the border rules of the
// reduce: pixels before 0 read 0, pixels past an even width repeat the last
// pair, an odd row's last column averages its two pixels before the last.
inline int ReduceColumn(const short* s, int w, int c, int k) {
  if (w == 1) return 32 * s[0];
  if ((w & 1) && k == (w - 1) / 2) return 16 * (s[(w - 3) * c] + s[(w - 2) * c]);
  const int even = w & ~1;
  static const int kTaps[6] = {1, 5, 10, 10, 5, 1};
  int sum = 0;
  for (int t = 0; t < 6; ++t) {
    int p = 2 * k - 2 + t;
    if (p < 0) p = 0;
    if (p >= even) p -= 2;
    sum += kTaps[t] * s[p * c];
  }
  return sum;
}

inline short ExpandDiv16(int s) {
  const short v = (short)s;  // the 16-bit lane of the vector form
  return (short)((v < 0 ? v + 15 : v) >> 4);
}

inline short ExpandDiv4(short e) { return (short)((e < 0 ? e + 3 : e) >> 2); }

}  // namespace

void HReduceShortRow2Plain(const short* src, int* dst, int width, int channels) {
  const int cols = (width + 1) / 2;
  for (int k = 0; k < cols; ++k)
    for (int ch = 0; ch < channels; ++ch)
      dst[k * channels + ch] = ReduceColumn(src + ch, width, channels, k);
}

void VReduceShortRow2Plain(int* const* r, short* dst, long n) {
  for (long i = 0; i < n; ++i)
    dst[i] = (short)((r[0][i] + r[5][i] + 5 * (r[1][i] + r[4][i]) + 10 * (r[2][i] + r[3][i])) >> 10);
}

void HExpandShortRow2Plain(const short* src, short* dst, int width, int channels) {
  const int c = channels;
  for (int ch = 0; ch < c; ++ch) {
    dst[ch] = (short)(4 * src[ch]);
    for (int i = 0; i + 1 < width; ++i) {
      const int a = src[i * c + ch], b = src[(i + 1) * c + ch];
      dst[(2 * i + 1) * c + ch] = (short)(3 * a + b);
      dst[(2 * i + 2) * c + ch] = (short)(a + 3 * b);
    }
    dst[(2 * width - 1) * c + ch] = (short)(4 * src[(width - 1) * c + ch]);
  }
}

void VExpandShortRows2Plain(const short* a, const short* b, short* upper, short* lower, long n) {
  for (long i = 0; i < n; ++i) {
    upper[i] = ExpandDiv16(3 * a[i] + b[i]);
    lower[i] = ExpandDiv16(a[i] + 3 * b[i]);
  }
}

void ExpandShortEdgeRow2Plain(const short* e, short* dst, long n) {
  for (long i = 0; i < n; ++i) dst[i] = ExpandDiv4(e[i]);
}

}  // namespace hdr
}  // namespace pyramid
}  // namespace fuse

using namespace fuse::pyramid::hdr;

namespace {

// (x + 15 for negative x) >> 4: a division by 16 toward zero in 16-bit lanes.
inline int16x8_t Div16(int16x8_t s) {
  const int16x8_t bias = vandq_s16(vshrq_n_s16(s, 15), vdupq_n_s16(15));
  return vshrq_n_s16(vaddq_s16(s, bias), 4);
}

}  // namespace

// The interior columns (all six taps inside the even part of the row) are
// those of the night build's vector row, whose pairwise sums and shifts
// need neither two-way loads nor 32-bit products (both emulated lane by
// lane on SSE2); the border columns follow this reduce's own rule.
void HDownScaleShortLine2_opt(short* src, int* dst, int width, int channels) {
  if (width < 1 || channels < 1) return;
  if (width < 20) {
    HReduceShortRow2Plain(src, dst, width, channels);
    return;
  }
  const int c = channels;
  const int last = ((width & ~1) - 4) / 2;  // the last column with all taps inside
  const int cols = (width + 1) / 2;
  fuse::pyramid::HReduceShortRow2Neon(src, dst, width, c);
  for (int ch = 0; ch < c; ++ch) dst[ch] = ReduceColumn(src + ch, width, c, 0);
  for (int k = last + 1; k < cols; ++k)
    for (int ch = 0; ch < c; ++ch) dst[k * c + ch] = ReduceColumn(src + ch, width, c, k);
}

void VDownScaleShortLine2_opt(int** rows, short* dst, int width, int channels, bool, int*) {
  if (width < 2 || channels < 1) return;
  const long n = (long)(width / 2) * channels;
  // Floored: an arithmetic shift.
  auto sum4 = [&](long i) { return vshrq_n_s32(fuse::pyramid::lanes::VerticalTaps6(rows, i), 10); };
  long i = 0;
#if FUSE_PYRAMID_SSE2
  // Eight quotients a step, narrowed by a saturating pack (they fit).
  auto floored = [&](long j) {
    return _mm_srai_epi32(simde_int32x4_to_m128i(fuse::pyramid::lanes::VerticalTaps6(rows, j)), 10);
  };
  for (; i + 8 <= n; i += 8) fuse::pyramid::sse2::StoreNarrow(dst + i, floored(i), floored(i + 4));
#endif
  for (; i + 8 <= n; i += 8) vst1q_s16(dst + i, vcombine_s16(vmovn_s32(sum4(i)), vmovn_s32(sum4(i + 4))));
  for (; i + 4 <= n; i += 4) vst1_s16(dst + i, vmovn_s32(sum4(i)));
  int* tail[6] = {rows[0] + i, rows[1] + i, rows[2] + i, rows[3] + i, rows[4] + i, rows[5] + i};
  VReduceShortRow2Plain(tail, dst + i, n - i);
}

void HUpScaleShortLine2_opt(short* src, short* dst, int width, int channels) {
  if (width < 1 || channels < 1) return;
  if (channels != 1 || width < 9) {
    HExpandShortRow2Plain(src, dst, width, channels);
    return;
  }
  dst[0] = (short)(4 * src[0]);
  int i = 0;
  for (; i + 8 <= width - 1; i += 8) {
    const int16x8_t a = vld1q_s16(src + i);
    const int16x8_t b = vld1q_s16(src + i + 1);
    int16x8x2_t o;
    o.val[0] = vmlaq_n_s16(b, a, 3);
    o.val[1] = vmlaq_n_s16(a, b, 3);
    vst2q_s16(dst + 2 * i + 1, o);
  }
  for (; i + 1 < width; ++i) {
    dst[2 * i + 1] = (short)(3 * src[i] + src[i + 1]);
    dst[2 * i + 2] = (short)(src[i] + 3 * src[i + 1]);
  }
  dst[2 * width - 1] = (short)(4 * src[width - 1]);
}

void VUpScaleShortLine2_opt(short** rows, short* dst, int count) {
  const short* a = rows[0];
  const short* b = rows[1];
  short* lower = dst + count;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const int16x8_t va = vld1q_s16(a + i);
    const int16x8_t vb = vld1q_s16(b + i);
    vst1q_s16(dst + i, Div16(vmlaq_n_s16(vb, va, 3)));
    vst1q_s16(lower + i, Div16(vmlaq_n_s16(va, vb, 3)));
  }
  VExpandShortRows2Plain(a + i, b + i, dst + i, lower + i, count - i);
}

void VUpScaleShortL1(short* src, short* dst, int width, int channels) {
  const long n = 2L * width * channels;
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    const int16x8_t e = vld1q_s16(src + i);
    const int16x8_t bias = vandq_s16(vshrq_n_s16(e, 15), vdupq_n_s16(3));
    vst1q_s16(dst + i, vshrq_n_s16(vaddq_s16(e, bias), 2));
  }
  ExpandShortEdgeRow2Plain(src + i, dst + i, n - i);
}

void HDownScaleByteLine2_opt(unsigned char* src, unsigned short* dst, int width, int channels) {
  if (channels == 3) {
    HDownScaleByteLine2_d3(src, dst, width);
    return;
  }
  fuse::pyramid::HReduceByteRow2Neon(src, dst, width, channels);
}

void HDownScaleByteLine2_d3(unsigned char* src, unsigned short* dst, int width) {
  fuse::pyramid::HReduceByteRow2Neon(src, dst, width, 3);
}

void HUpScaleByteLine2_opt(unsigned char* src, unsigned short* dst, int width, int channels) {
  fuse::pyramid::HExpandByteRow2Neon(src, dst, width, channels);
}

void VUpScaleByteLine2_opt(unsigned short** rows, unsigned char* dst, int count) {
  fuse::pyramid::VExpandByteRows2Neon(rows[0], rows[1], dst, dst + count, count);
}

void VUpScaleByteL1(unsigned short* src, unsigned char* dst, int width, int channels) {
  fuse::pyramid::ExpandByteEdgeRow2(src, dst, 2L * width * channels);
}

// Output rows in blocks over a team of at most the processor count, one ring
// of six lines per thread, each block priming its ring with the four source
// rows above its first output row. Rows clamp at the top; at the bottom the
// last pair repeats, and an odd height reads row h - 1 for row h.
bool CGaussianPyramid2::DownScaleShortImage2_opt(short* src, short* dst, int width, int height,
                                                 int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const int outRows = height / 2;
  const long rowLen = (long)width * channels;
  const long line = (long)((width + 1) / 2) * channels + 8;
  const long outLen = (long)(width / 2) * channels;
  const int team = fuse::ProcessorTeam();
  int* scratch = new (std::nothrow) int[6 * line * team];
  if (scratch == nullptr) return false;
  auto row = [&](int r) { return src + (r < 0 ? 0 : (r >= height ? height - 1 : r)) * rowLen; };
  auto body = [&](int j0, int j1, int t) {
    int* ring[6];
    for (int k = 0; k < 6; ++k) ring[k] = scratch + (6 * t + k) * line;
    for (int k = 0; k < 4; ++k) HDownScaleShortLine2_opt(row(2 * j0 - 2 + k), ring[k], width, channels);
    for (int j = j0; j < j1; ++j) {
      const int next = 2 * j + 2 < height ? 2 * j + 2 : 2 * j;
      HDownScaleShortLine2_opt(row(next), ring[4], width, channels);
      HDownScaleShortLine2_opt(row(next + 1), ring[5], width, channels);
      VDownScaleShortLine2_opt(ring, dst + j * outLen, width, channels, false, nullptr);
      int* a = ring[0];
      int* b = ring[1];
      for (int k = 0; k < 4; ++k) ring[k] = ring[k + 2];
      ring[4] = a;
      ring[5] = b;
    }
  };
  if (team == 1)
    body(0, outRows, 0);
  else
    fuse::ParallelBlocks(outRows, team, body, 8);
  delete[] scratch;
  return true;
}

// Source row pairs in blocks over a team of at most the processor count, two
// line buffers per thread. Output row 0 belongs to the block of step 0, row
// 2h - 1 to the block of step h - 2; a one-row source gives two rows e / 4.
bool CGaussianPyramid2::UpScaleShortImage2_opt(short* src, short* dst, int width, int height,
                                               int /*dstWidth*/, int /*dstHeight*/, int channels) {
  if (width < 1 || height < 1 || channels < 1) return false;
  const long rowLen = (long)width * channels;
  const long wide = 2 * rowLen;
  const int team = fuse::ProcessorTeam();
  short* scratch = new (std::nothrow) short[2 * wide * team];
  if (scratch == nullptr) return false;
  if (height == 1) {
    HUpScaleShortLine2_opt(src, scratch, width, channels);
    VUpScaleShortL1(scratch, dst, width, channels);
    VUpScaleShortL1(scratch, dst + wide, width, channels);
    delete[] scratch;
    return true;
  }
  auto body = [&](int s0, int s1, int t) {
    short* ring[2] = {scratch + 2 * wide * t, scratch + 2 * wide * t + wide};
    HUpScaleShortLine2_opt(src + s0 * rowLen, ring[0], width, channels);
    if (s0 == 0) VUpScaleShortL1(ring[0], dst, width, channels);
    for (int i = s0; i < s1; ++i) {
      HUpScaleShortLine2_opt(src + (i + 1) * rowLen, ring[1], width, channels);
      VUpScaleShortLine2_opt(ring, dst + (2L * i + 1) * wide, (int)wide);
      std::swap(ring[0], ring[1]);
      if (i == height - 2) VUpScaleShortL1(ring[0], dst + (2L * height - 1) * wide, width, channels);
    }
  };
  if (team == 1)
    body(0, height - 1, 0);
  else
    fuse::ParallelBlocks(height - 1, team, body, 4);
  delete[] scratch;
  return true;
}

bool CGaussianPyramid2::DownScaleByteImage2_opt(unsigned char* src, unsigned char* dst, int width,
                                                int height, int channels, bool /*carry*/) {
  return fuse::pyramid::ReduceByte2Parallel(src, dst, width, height, channels);
}

#endif  // EXPOFUSE_BUILD
