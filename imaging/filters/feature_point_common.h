// Pieces shared by the plain and the parallel corner detector: the circle
// of the pre-test, the Harris response from its gradient sums, the
// rectangle rules and the refinement's choice of position. Both detectors
// call the same code here so that their values stay equal bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/filters/feature_point.h"
#include "platform/neon/neon.h"

namespace feature_point {

inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Circle positions (row, column) of the pre-test in a 7x7 window, four
// groups of four.
constexpr int kCircle[4][4][2] = {
    {{0, 3}, {3, 6}, {6, 3}, {3, 0}},
    {{0, 4}, {4, 6}, {6, 2}, {2, 0}},
    {{1, 5}, {5, 5}, {5, 1}, {1, 1}},
    {{2, 6}, {6, 4}, {4, 0}, {0, 2}},
};

// Harris response det - k * trace^2 of the weighted gradient sums (weights
// summing to 256). The integer sums are exact (each below 2^24), so they
// convert to float without rounding.
inline float HarrisFromSums(int sxx, int syy, int sxy, float k) {
  const float a = static_cast<float>(sxx) * 0.00390625f;
  const float b = static_cast<float>(syy) * 0.00390625f;
  const float c = static_cast<float>(sxy) * 0.00390625f;
  const float c2 = c * c;
  const float det = fmaf(a, b, -c2);
  const float tr = a + b;
  const float tr2 = tr * tr;
  return fmaf(-k, tr2, det);
}

// Harris response of the centre of a 7x7 byte window (row stride `rs`): the
// first 24 weighted products in 16-bit lanes widened to 32-bit sums, the
// 25th (weight 1) added separately. The form for ARM; on x86 HarrisWindow
// below gives the same integer sums with SSE2.
inline float HarrisWindowPortable(const unsigned char* win, int rs, float k) {
  int16_t ix[25], iy[25];
  int n = 0;
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 5; ++c, ++n) {
      ix[n] = static_cast<int16_t>(win[r * rs + c + 1] - win[r * rs + c - 1]);
      iy[n] = static_cast<int16_t>(win[(r + 1) * rs + c] - win[(r - 1) * rs + c]);
    }
  int32x4_t axx = vdupq_n_s32(0), ayy = vdupq_n_s32(0), axy = vdupq_n_s32(0);
  for (int i = 0; i < 24; i += 4) {
    const int16x4_t w = vld1_s16(&nMask[i]);
    const int16x4_t gx = vld1_s16(&ix[i]);
    const int16x4_t gy = vld1_s16(&iy[i]);
    // |w * g| <= 36 * 255 fits 16 bits.
    const int16x4_t wx = vmul_s16(w, gx);
    const int16x4_t wy = vmul_s16(w, gy);
    axx = vmlal_s16(axx, wx, gx);
    ayy = vmlal_s16(ayy, wy, gy);
    axy = vmlal_s16(axy, wx, gy);
  }
  const int32_t sxx = vaddvq_s32(axx) + ix[24] * ix[24];
  const int32_t syy = vaddvq_s32(ayy) + iy[24] * iy[24];
  const int32_t sxy = vaddvq_s32(axy) + ix[24] * iy[24];
  return feature_point::HarrisFromSums(sxx, syy, sxy, k);
}

#if defined(__SSE2__)
// The same sums row by row in SSE2: each of the seven window rows is
// widened to eight 16-bit lanes; lanes 0..4 of a row's gradients are columns 1..5 and lanes
// 5..7, whose weight is 0, add nothing. |w * g| <= 36 * 255 fits 16 bits and
// pmaddwd adds the products in pairs into exact 32-bit sums, so the sums,
// being integers, equal the portable form's.
inline float HarrisWindow(const unsigned char* win, int rs, float k) {
  alignas(16) static const int16_t kWeights[5][8] = {
      {1, 4, 6, 4, 1, 0, 0, 0},     {4, 16, 24, 16, 4, 0, 0, 0}, {6, 24, 36, 24, 6, 0, 0, 0},
      {4, 16, 24, 16, 4, 0, 0, 0}, {1, 4, 6, 4, 1, 0, 0, 0},
  };
  const __m128i zero = _mm_setzero_si128();
  // Rows 0..5 as eight bytes from their start (byte 7 lies before row 6's
  // last byte), row 6 as eight bytes ending at its last byte: every read is
  // inside the window's span.
  __m128i row[7];
  for (int r = 0; r < 6; ++r)
    row[r] = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(win + static_cast<ptrdiff_t>(r) * rs)),
        zero);
  row[6] = _mm_unpacklo_epi8(
      _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                         win + static_cast<ptrdiff_t>(6) * rs - 1)),
                     8),
      zero);
  __m128i axx = zero, ayy = zero, axy = zero;
  for (int r = 1; r <= 5; ++r) {
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(kWeights[r - 1]));
    // Lane c - 1: row[r][c + 1] - row[r][c - 1] and row[r + 1][c] - row[r - 1][c].
    const __m128i gx = _mm_sub_epi16(_mm_srli_si128(row[r], 4), row[r]);
    const __m128i gy = _mm_srli_si128(_mm_sub_epi16(row[r + 1], row[r - 1]), 2);
    const __m128i wx = _mm_mullo_epi16(w, gx);
    const __m128i wy = _mm_mullo_epi16(w, gy);
    axx = _mm_add_epi32(axx, _mm_madd_epi16(wx, gx));
    ayy = _mm_add_epi32(ayy, _mm_madd_epi16(wy, gy));
    axy = _mm_add_epi32(axy, _mm_madd_epi16(wx, gy));
  }
  alignas(16) int32_t xx[4], yy[4], xy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xx), axx);
  _mm_store_si128(reinterpret_cast<__m128i*>(yy), ayy);
  _mm_store_si128(reinterpret_cast<__m128i*>(xy), axy);
  return feature_point::HarrisFromSums(xx[0] + xx[1] + xx[2] + xx[3], yy[0] + yy[1] + yy[2] + yy[3],
                                       xy[0] + xy[1] + xy[2] + xy[3], k);
}
#else
inline float HarrisWindow(const unsigned char* win, int rs, float k) {
  return HarrisWindowPortable(win, rs, k);
}
#endif

// True when [left, right) x [top, bottom), with right and bottom limited to
// the image, is a non-empty rectangle of an image that has samples.
inline bool CornernessRect(const CGrayImage* image, int left, int top, int& right, int& bottom) {
  if (right > image->m_nWidth) right = image->m_nWidth;
  if (left >= right) return false;
  if (bottom > image->m_nHeight) bottom = image->m_nHeight;
  if (top >= bottom) return false;
  return left >= 0 && top >= 0 && image->m_pData != nullptr;
}

// An unmatched point at map pixel (x, y) moved by (dx, dy).
inline tagFeaturePoint PointAt(int x, int y, float dx, float dy, float response) {
  tagFeaturePoint p;
#if defined(EXPOFUSE_BUILD)
  p.x = x + static_cast<int>(dx);
  p.y = y + static_cast<int>(dy);
#else
  p.x = static_cast<float>(x) + dx;
  p.y = static_cast<float>(y) + dy;
#endif
  p.response = response;
  p.index = -1;
  return p;
}

// Limits a detection rectangle to the image.
inline void ClipToImage(const CGrayImage* image, int& left, int& top, int& right, int& bottom) {
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > image->m_nWidth) right = image->m_nWidth;
  if (bottom > image->m_nHeight) bottom = image->m_nHeight;
}

// Moves points found in a rectangle's map into image coordinates.
inline void OffsetPoints(tagFeaturePoint* points, int count, int left, int top) {
  for (int i = 0; i < count; ++i) {
#if defined(EXPOFUSE_BUILD)
    points[i].x += left;
    points[i].y += top;
#else
    points[i].x += static_cast<float>(left);
    points[i].y += static_cast<float>(top);
#endif
  }
}

// Places a refined point from the Harris responses resp[(j + 2) * 5 + i + 2]
// of the candidates (cx + i, cy + j), i, j in -2..2: at the mean of the
// strongest candidates when the strongest response is positive; its
// response becomes that strongest one (0 when none is positive).
inline void SettleOnStrongest(tagFeaturePoint& p, const float* resp, int cx, int cy) {
  float e = 0.0f;
  for (int k = 0; k < 25; ++k)
    if (resp[k] > e) e = resp[k];
  if (e > 0.0f) {
    float sx = 0.0f, sy = 0.0f;
    int m = 0;
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i)
        if (resp[(j + 2) * 5 + (i + 2)] == e) {
          sx += static_cast<float>(cx + i);
          sy += static_cast<float>(cy + j);
          ++m;
        }
#if defined(EXPOFUSE_BUILD)
    p.x = static_cast<int>(sx / m);
    p.y = static_cast<int>(sy / m);
#else
    p.x = sx / m;
    p.y = sy / m;
#endif
  }
  p.response = e;
}

// Doubles a point of the next coarser level and returns the pixel it lands
// on (rounded half up).
inline void DoublePoint(tagFeaturePoint& p, int& cx, int& cy) {
  p.x = p.x * 2;
  p.y = p.y * 2;
  cx = static_cast<int>(static_cast<double>(p.x) + 0.5);
  cy = static_cast<int>(static_cast<double>(p.y) + 0.5);
}

// Detects on levels[level] and carries the points down to levels[0].
template <class Detector>
bool DetectOnPyramid(Detector& d, CGrayImage* levels, int level, tagFeaturePoint* points,
                     int& count, int maxCount) {
  if (!d.DetectFeaturePoint(&levels[level], points, count, maxCount)) return false;
  for (int l = level - 1; l >= 0; --l) d.UpdateFeaturePoint(&levels[l], points, count);
  return true;
}

}  // namespace feature_point
