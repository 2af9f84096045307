// Temporal fusion, first stages: frame comparison, the 9x9 smoothing of the
// difference records and the per-frame fusion weights.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

// Turns frame differences into fusion weights through one record layout: every pixel holds n - 1
// values side by side, slot k - 1 comparing frame 0 with frame k. The compare methods fill these
// records by line or by image, the filter methods smooth each slot separately over neighbouring
// pixels, and Diff2FusionWeight turns one record into weights from 0 to 128. Comparison has to
// come before smoothing, which HVFilterDiffImage does in place. The line filters work as pairs,
// horizontal before vertical: the first leaves its sums scaled up and the second takes the scale
// out.
void CNLMDNSFilter7x7::CompareYLines(short** rows, unsigned short* out, int stride, int width,
                                     int n, int shift) {
  if (n < 2) return;
  for (int k = 1; k < n; ++k)
    DiffLine(rows[0], rows[k], out + (k - 1), 0, 1, stride, width, n - 1, shift);
}

// The three values of a pixel are interleaved, hence the stride of 3. The shift is fixed at 1
// here, while CompareH3Images takes it from its caller.
void CNLMDNSFilter7x7::CompareH3Lines(short** rows, unsigned short* out, int width, int n) {
  if (n < 2) return;
  for (int k = 1; k < n; ++k) DiffLine(rows[0], rows[k], out + (k - 1), 0, 3, 3, width, n - 1, 1);
}

namespace {

// Sizes a whole-image difference array for n - 1 records and zeroes it.
bool SizeCompareArray(CImageDataArray<unsigned short>* diff, int w, int h, int n) {
  // When SetSize fails the dimensions are zeroed, so the array reads as empty and
  // HVFilterDiffImage finds nothing to walk. With n below 2 the array is left as it was.
  if (n < 2 || !diff->SetSize(w, h, n - 1)) {
    if (n >= 2) diff->m_nWidth = diff->m_nHeight = diff->m_nChannels = 0;
    return false;
  }
  std::memset(diff->m_pData, 0, (size_t)w * h * (n - 1) * sizeof(unsigned short));
  return true;
}

// A row index below the image gives its last row, so a frame shorter than the reference repeats
// its bottom row. The pointer type follows the image's own samples.
template <class Im>
auto FrameRow(Im* im, int y) -> decltype(im->m_pData) {
  return im->m_pData + (size_t)std::min(y, im->m_nHeight - 1) * im->m_nWidth * im->m_nChannels;
}

}  // namespace

bool CNLMDNSFilter7x7::CompareYImages(CMultiChannelImage* frames,
                                      CImageDataArray<unsigned short>* diff, int n, int shift) {
  // The limit of 16 is the size of the row pointer array below. Widths and channel counts must
  // match because samples are paired by position; heights may differ, as FrameRow clamps the row.
  if (n < 2 || n > 16) return false;
  const int w = frames[0].m_nWidth, h = frames[0].m_nHeight, c = frames[0].m_nChannels;
  for (int k = 0; k < n; ++k)
    if (frames[k].m_nWidth != w || frames[k].m_nChannels != c || frames[k].m_nHeight < 1)
      return false;
  if (!SizeCompareArray(diff, w, h, n)) return false;
  short* rows[16];
  for (int y = 0; y < h; ++y) {
    for (int k = 0; k < n; ++k) rows[k] = FrameRow(&frames[k], y);
    // Record row y starts at y * w * (n - 1). With w = 100 and n = 4, pixel 5 of row 2 has its
    // three values at 615 to 617.
    CompareYLines(rows, diff->m_pData + (size_t)y * w * (n - 1), c, w, n, shift);
  }
  return true;
}

bool CNLMDNSFilter7x7::CompareH3Images(CMultiChannelImage* frames,
                                       CImageDataArray<unsigned short>* diff, int n, int shift) {
  if (n < 2 || n > 16) return false;
  const int w = frames[0].m_nWidth, h = frames[0].m_nHeight;
  for (int k = 0; k < n; ++k)
    if (frames[k].m_nWidth != w || frames[k].m_nChannels != 3 || frames[k].m_nHeight < 1)
      return false;
  if (!SizeCompareArray(diff, w, h, n)) return false;
  for (int y = 0; y < h; ++y) {
    short* ref = FrameRow(&frames[0], y);
    for (int k = 1; k < n; ++k)
      DiffLine(ref, FrameRow(&frames[k], y), diff->m_pData + (size_t)y * w * (n - 1) + (k - 1), 0,
               3, 3, w, n - 1, shift);
  }
  return true;
}

bool CNLMDNSFilter7x7::CompareYImages(CYUV420Image* frames, CImageDataArray<unsigned short>* diff,
                                      int n) {
  if (n < 2 || n > 16) return false;
  const int w = frames[0].m_nWidth, h = frames[0].m_nHeight;
  for (int k = 0; k < n; ++k)
    if (frames[k].m_nWidth != w || frames[k].m_nHeight < 1 || frames[k].m_pY == nullptr)
      return false;
  if (!SizeCompareArray(diff, w, h, n)) return false;
  for (int y = 0; y < h; ++y) {
    // The reference row needs no clamping, since y runs over the reference's own height; the other
    // frames' rows do.
    unsigned char* ref = frames[0].m_pY + (size_t)y * w;
    for (int k = 1; k < n; ++k)
      DiffLine(ref, frames[k].m_pY + (size_t)std::min(y, frames[k].m_nHeight - 1) * w,
               diff->m_pData + (size_t)y * w * (n - 1) + (k - 1), 0, 1, w, n - 1);
  }
  return true;
}

bool CNLMDNSFilter7x7::CompareYImages(CYUV420Image* reference, CGrayImage* others,
                                      CImageDataArray<unsigned short>* diff, int n) {
  if (n < 2 || n > 16 || reference->m_pY == nullptr) return false;
  const int w = reference->m_nWidth, h = reference->m_nHeight;
  // The reference is not part of others, which holds n - 1 images: others[k - 1] fills slot k - 1.
  for (int k = 0; k < n - 1; ++k)
    if (others[k].m_nWidth != w || others[k].m_nHeight < 1 || others[k].m_nChannels != 1)
      return false;
  if (!SizeCompareArray(diff, w, h, n)) return false;
  for (int y = 0; y < h; ++y) {
    unsigned char* ref = reference->m_pY + (size_t)y * w;
    for (int k = 1; k < n; ++k)
      DiffLine(ref, FrameRow(&others[k - 1], y), diff->m_pData + (size_t)y * w * (n - 1) + (k - 1),
               0, 1, w, n - 1);
  }
  return true;
}

// 9-tap 1,2,2,2,2,2,2,2,1 over mirrored columns into a ring row (pixel stride
// 9 * count), unnormalised.
void CNLMDNSFilter7x7::HFilterDiffLine1(unsigned short* in, unsigned int* out, int count,
                                        int width) {
  // One value of every record at a time, the seven inner taps as a running
  // sum (the value leaving at x - 3 is part of it, so it never goes below 0).
  // Columns 4 .. width - 5 reach no edge and index the row directly.
  auto at = [&](int x, int i) -> unsigned { return in[(size_t)nlm::Mirror(x, width) * count + i]; };
  // Up to a width of 8, hi equals lo, so the middle loop is skipped and the two mirrored loops
  // cover the whole row.
  const int lo = std::min(4, width), hi = std::max(lo, width - 4);
  const size_t os = (size_t)9 * count;
  for (int i = 0; i < count; ++i) {
    unsigned inner = 0;
    for (int j = -3; j <= 3; ++j) inner += at(j, i);
    int x = 0;
    for (; x < lo; ++x) {
      const unsigned ahead = at(x + 4, i);
      out[(size_t)x * os + i] = at(x - 4, i) + ahead + 2 * inner;
      inner += ahead - at(x - 3, i);
    }
    const unsigned short* c = in + i;
    for (; x < hi; ++x) {
      const unsigned ahead = c[(size_t)(x + 4) * count];
      out[(size_t)x * os + i] = c[(size_t)(x - 4) * count] + ahead + 2 * inner;
      inner += ahead - c[(size_t)(x - 3) * count];
    }
    for (; x < width; ++x) {
      const unsigned ahead = at(x + 4, i);
      out[(size_t)x * os + i] = at(x - 4, i) + ahead + 2 * inner;
      inner += ahead - at(x - 3, i);
    }
  }
}

// Applies the same nine taps down the ring rows. They sum to 16 in each direction, so the shift by
// 8 divides by 16 * 16: a constant difference of 10 arrives as 160, sums to 2560 and comes out as
// 10.
void CNLMDNSFilter7x7::VFilterDiffLine1(unsigned int** rows, unsigned short* out, int count,
                                        int width) {
  for (int x = 0; x < width; ++x) {
    const size_t at = (size_t)x * 9 * count;
    for (int i = 0; i < count; ++i) {
      uint64_t s = (uint64_t)rows[0][at + i] + rows[8][at + i];
      uint64_t inner = 0;
      for (int r = 1; r <= 7; ++r) inner += rows[r][at + i];
      uint64_t v = (s + 2 * inner) >> 8;
      out[(size_t)x * count + i] = (unsigned short)(v > 65535 ? 65535 : v);
    }
  }
}

// Keeps four fraction bits for VFilterDiffLine: taps 1, 2, 1 over 10, 11, 13 sum to 45, and 45 *
// 16 / 4 = 180, which is 11.25 in sixteenths. Columns outside the row repeat the edge instead of
// mirroring. The scaled sum is cut to 32 bits before the division, so with non-negative taps a
// kernel sum up to 4096 holds the full input range.
void CNLMDNSFilter7x7::HFilterDiffLine(unsigned short* in, unsigned int* out, int count, int width,
                                       int* kernel, int radius, int kernelSum) {
  for (int x = 0; x < width; ++x)
    for (int i = 0; i < count; ++i) {
      uint64_t s = 0;
      for (int j = 0; j <= 2 * radius; ++j) {
        int col = std::min(std::max(x - radius + j, 0), width - 1);
        s += (uint64_t)(uint32_t)kernel[j] * in[(size_t)col * count + i];
      }
      out[(size_t)x * count + i] =
          kernelSum == 0 ? 0u : (unsigned)((uint32_t)(s << 4) / (uint32_t)kernelSum);
    }
}

// Divides by the kernel sum again, then drops the four fraction bits: three rows of 180 under taps
// 1, 2, 1 give 720 / 4 = 180, and 180 >> 4 = 11. Both passes write zeros for a kernel sum of 0.
void CNLMDNSFilter7x7::VFilterDiffLine(unsigned int** rows, unsigned short* out, int count,
                                       int width, int* kernel, int radius, int kernelSum) {
  const size_t total = (size_t)count * width;
  for (size_t e = 0; e < total; ++e) {
    int64_t s = 0;
    for (int j = 0; j <= 2 * radius; ++j) s += (int64_t)kernel[j] * rows[j][e];
    int64_t v = kernelSum == 0 ? 0 : (s / kernelSum) >> 4;
    out[e] = (unsigned short)(v > 65535 ? 65535 : (v < 0 ? 0 : v));
  }
}

bool CNLMDNSFilter7x7::HVFilterDiffImage(CImageDataArray<unsigned short>* diff, int* kernel,
                                         int radius) {
  // Radius 4 needs nine taps, the size of the row pointer array below. The kernel must hold 2 *
  // radius + 1 entries.
  if (radius > 4 || radius < 0) return false;
  const int w = diff->m_nWidth, h = diff->m_nHeight, c = diff->m_nChannels;
  if (w < 1 || h < 1 || c < 1 || diff->m_pData == nullptr) return true;
  int kernelSum = 0;
  for (int j = 0; j <= 2 * radius; ++j) kernelSum += kernel[j];
  const int taps = 2 * radius + 1;
  const size_t line = (size_t)w * c;
  unsigned int* ring = new (std::nothrow) unsigned int[line * taps];
  if (ring == nullptr) return false;
  // ring slot of source row r: r mod taps; rows outside take the edge row
  int filtered = -1;
  unsigned int* rows[9];
  for (int y = 0; y < h; ++y) {
    // Filters ahead to row y + radius. With radius 2, rows 5 to 9 fill slots 0 to 4 for y = 7; row
    // 10 then replaces row 5, which y = 8 no longer needs.
    for (; filtered < std::min(y + radius, h - 1); ++filtered)
      HFilterDiffLine(diff->m_pData + (size_t)(filtered + 1) * line,
                      ring + (size_t)((filtered + 1) % taps) * line, c, w, kernel, radius,
                      kernelSum);
    for (int j = 0; j < taps; ++j) {
      int r = std::min(std::max(y - radius + j, 0), h - 1);
      rows[j] = ring + (size_t)(r % taps) * line;
    }
    // Output may replace row y of the input now, because every row up to y + radius has already
    // been filtered into the ring.
    VFilterDiffLine(rows, diff->m_pData + (size_t)y * line, c, w, kernel, radius, kernelSum);
  }
  delete[] ring;
  return true;
}

// (a + b) / 2 without overflow for a noise level near the int maximum.
static inline int Half(int a, int b) { return (int)(((int64_t)a + b) / 2); }

// Picks a threshold T from the record and the noise level, then halves a weight of 128 once for
// each whole T in the difference. The weight array is input as well as output, so it must hold
// earlier weights unless blend is 0.
void CNLMDNSFilter7x7::Diff2FusionWeight(unsigned short* diff, unsigned char* weight, int count,
                                         int noise, int blend) {
  if (count < 1) return;
  int mx = diff[0], mn = diff[0], sum = 0;
  for (int i = 0; i < count; ++i) {
    mx = std::max(mx, (int)diff[i]);
    mn = std::min(mn, (int)diff[i]);
    sum += diff[i];
  }
  const int T0 = noise;
  int T;
  if (count == 1) {
    const int m = diff[0];
    T = 2 * m < T0 ? Half(m, T0) : std::min(m, T0);
  } else if (count == 2) {
    if (2 * mx < T0)
      T = Half(mx, T0);
    else if (2 * mn < T0)
      T = Half(mn, T0);
    else if (mx < T0)
      T = (mn + mx) / 2;
    else
      T = std::min(mn, T0);
  } else {
    // The mean without one largest and one smallest value keeps a single outlier from setting T.
    // For 10, 20, 300 at noise 100, mid is 20 and T = (10 + 20) / 2 = 15; the weights become 128,
    // 64 and 0.
    const int mid = (sum - mx - mn) / (count - 2);
    if (mx < T0)
      T = (mx + mid) / 2;
    else if (mid < T0)
      T = (mn + mid) / 2;
    else
      T = std::min(mn, T0);
  }
  // A 15-bit reciprocal replaces a division per value. T = 0 is taken as 1, and the largest
  // product, 65535 * 32768, still fits in 32 unsigned bits.
  const int R = T > 0 ? 32768 / T : 32768;
  for (int i = 0; i < count; ++i) {
    const int e = (int)(((uint32_t)diff[i] * (uint32_t)R) >> 15);
    const int target = e <= 7 ? (128 >> e) : 0;
    // blend is the share of the old weight in sixteenths: 0 takes the target, 16 keeps the old
    // weight. Old 128, target 32 and blend 8 give 32 + 96 * 8 / 16 = 80.
    const int v = target + (weight[i] - target) * blend / 16;
    weight[i] = (unsigned char)nlm::Clamp(v, 0, 128);
  }
}
