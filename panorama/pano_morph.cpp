/*
 * Computes local maxima and minima of byte images, ANDs masks, intersects and trims rectangles,
 * and counts line crossings for a point. The window filters share one scan that visits each pixel
 * of the window, so their cost grows with the square of step. They differ in how they place that
 * window and in what they do near the image border. Filter sources are read while the destination
 * is being written, so the two must be separate buffers. Rectangles have inclusive edges, and
 * their sizes are derived from the edges.
 */
#include "panorama/pano_morph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/neon/neon.h"

namespace {

// Extreme of the window rows [y0, y1) x columns [x0, x1), starting from init.
template <bool kMax>
pxUInt8 Window(const pxUInt8* src, int col, int y0, int y1, int x0, int x1, pxUInt8 init) {
  // The callers pass the neutral value, 0 for a maximum and 255 for a minimum; an empty window
  // returns it unchanged.
  pxUInt8 v = init;
  for (int y = y0; y < y1; ++y) {
    const pxUInt8* s = src + static_cast<ptrdiff_t>(y) * col;
    for (int x = x0; x < x1; ++x) v = kMax ? std::max(v, s[x]) : std::min(v, s[x]);
  }
  return v;
}

// Callers that fail this test leave the destination untouched. Positive sizes also make the later
// casts to size_t valid.
bool Usable(const pxUInt8* src, const pxUInt8* dst, int row, int col) {
  return src != nullptr && dst != nullptr && row > 0 && col > 0;
}

// Dilate and Erode: window offsets lo .. hi (inclusive), pixels written from
// h up to row - h, kept inside the image whatever the sign of step.
template <bool kMax>
void Offsets(const pxUInt8* src, pxUInt8* dst, int row, int col, int step) {
  if (!Usable(src, dst, row, col)) return;
  std::memset(dst, 0, static_cast<size_t>(row) * col);
  // An even step reaches one pixel further up and left: step 3 gives offsets -1 .. 1, step 4 gives
  // -2 .. 1. Step 0 gives an empty window, so the pixels get the neutral value.
  const int h = step / 2, lo = -h, hi = step - h - 1;
  const pxUInt8 init = kMax ? 0 : 255;
  for (int y = std::max(h, 0); y < std::min(row - h, row); ++y)
    for (int x = std::max(h, 0); x < std::min(col - h, col); ++x) {
      // For a positive step the loop bounds already keep the window inside the image; the clamps
      // matter for the other steps.
      const int y0 = std::max(y + lo, 0), y1 = std::min(y + hi + 1, row);
      const int x0 = std::max(x + lo, 0), x1 = std::min(x + hi + 1, col);
      dst[static_cast<ptrdiff_t>(y) * col + x] = Window<kMax>(src, col, y0, y1, x0, x1, init);
    }
}

template <bool kMax>
void Full(const pxUInt8* src, pxUInt8* dst, int row, int col, int step) {
  if (!Usable(src, dst, row, col)) return;
  if (step < 1) {
    std::memset(dst, kMax ? 0 : 255, static_cast<size_t>(row) * col);
    return;
  }
  const int r = step >> 1;
  const int wr = std::min(step, row), wc = std::min(step, col);
  for (int y = 0; y < row; ++y) {
    // Near an edge the window is shifted, not shrunk, so it keeps wr rows. With 10 rows and step
    // 3, row 0 uses rows 0 to 2, and row 9 has its start 8 clamped to 7 and uses rows 7 to 9.
    const int y0 = std::min(std::max(y - r, 0), row - wr);
    for (int x = 0; x < col; ++x) {
      const int x0 = std::min(std::max(x - r, 0), col - wc);
      dst[static_cast<ptrdiff_t>(y) * col + x] = Window<kMax>(src, col, y0, y0 + wr, x0, x0 + wc, kMax ? 0 : 255);
    }
  }
}

inline void SetSize(ZRECT* r) {
  // Both edges belong to the rectangle, hence the + 1: left 2 and right 5 make 4 columns.
  r->cols = r->right - r->left + 1;
  r->rows = r->bottom - r->top + 1;
  // The unsigned product wraps where a signed one would be undefined.
  r->area = static_cast<pxInt32>(static_cast<uint32_t>(r->cols) * static_cast<uint32_t>(r->rows));
}

}  // namespace

void Dilate(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step) {
  Offsets<true>(pSrc, pDst, row, col, step);
}

void Erode(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step) {
  Offsets<false>(pSrc, pDst, row, col, step);
}

void close_edge(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step) {
  if (!Usable(pSrc, pDst, row, col)) return;
  // The window is always odd: step 4 gives r = 2 and a 5 x 5 window, where Dilate would use 4 x 4.
  // The border of width r keeps whatever pDst held before.
  const int r = step >> 1;
  for (int y = std::max(r, 0); y < std::min(row - r, row); ++y)
    for (int x = std::max(r, 0); x < std::min(col - r, col); ++x)
      pDst[static_cast<ptrdiff_t>(y) * col + x] = Window<true>(
          pSrc, col, std::max(y - r, 0), std::min(y + r + 1, row), std::max(x - r, 0),
          std::min(x + r + 1, col), 0);
}

void dilate_full(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step) {
  Full<true>(pSrc, pDst, row, col, step);
}

void erode_full(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step) {
  Full<false>(pSrc, pDst, row, col, step);
}

void get_image_and2(pxUInt8* dst, pxInt32 image_size, const pxUInt8* A, const pxUInt8* B) {
  for (int i = 0; i < image_size; ++i) dst[i] = A[i] & B[i];
}

void get_image_and3(pxUInt8* dst, pxInt32 image_size, const pxUInt8* A, const pxUInt8* B) {
  int i = 0;
  // Whole blocks only, so nothing past image_size is touched: 40 bytes take two blocks, and the
  // loop below does the last 8.
  for (; i + 16 <= image_size; i += 16) vst1q_u8(dst + i, vandq_u8(vld1q_u8(A + i), vld1q_u8(B + i)));
  for (; i < image_size; ++i) dst[i] = A[i] & B[i];
}

pxBool get_coincide_rect(ZRECT* coinside_rect, ZRECT a, ZRECT b) {
  ZRECT c{};
  c.top = std::max(a.top, b.top);
  c.bottom = std::min(a.bottom, b.bottom);
  c.left = std::max(a.left, b.left);
  c.right = std::min(a.right, b.right);
  // Since edges are inclusive, rectangles that share a single row or column still intersect.
  const bool hit = c.bottom >= c.top && c.right >= c.left;
  if (hit) SetSize(&c);
  else c = ZRECT{};
  // The output may be null when only the yes or no matters.
  if (coinside_rect != nullptr) *coinside_rect = c;
  return hit;
}

void get_rest_rect(ZRECT* dst, ZRECT src, ZRECT exclude, ZRECT reserve) {
  if (dst == nullptr) return;
  dst->left = src.left;
  dst->right = src.right;
  dst->top = src.top;
  dst->bottom = src.bottom;
  ZRECT c;
  // Without an overlap dst keeps the edges of src and only its sizes are worked out again.
  if (get_coincide_rect(&c, src, exclude)) {
    const bool rows = std::max(c.top, reserve.top) <= std::min(c.bottom, reserve.bottom);
    const bool cols = std::max(c.left, reserve.left) <= std::min(c.right, reserve.right);
    // The left edge moves to the end of the excluded part but never past the start of reserve.
    // With reserve starting at column 30, an excluded part of columns 0 to 19 moves it to 19, and
    // one of 0 to 40 moves it to 30.
    if (rows && c.left <= reserve.left) dst->left = std::min(c.right, reserve.left);
    if (rows && c.right >= reserve.right) dst->right = std::max(c.left, reserve.right);
    if (cols && c.top <= reserve.top) dst->top = c.top;
    if (cols && c.bottom >= reserve.bottom) dst->bottom = c.bottom;
  }
  SetSize(dst);
}

pxInt32 get_factorial(pxInt32 series) {
  if (series <= 0) return 0;
  uint32_t f = 1;
  // From 34 on the product holds 2^32 and stays 0.
  for (int32_t i = 2; i <= series && f != 0; ++i) f *= static_cast<uint32_t>(i);
  return static_cast<pxInt32>(f);
}

pxInt32 get_combine_num(pxInt32 m, pxInt32 n) {
  const int32_t rest = static_cast<int32_t>(static_cast<uint32_t>(m) - static_cast<uint32_t>(n));
  // Cancelling the larger factorial leaves the shorter product: for m = 5 and n = 2 it is 5 x 4 =
  // 20, divided by 2! to give 10.
  const int32_t max_n = std::max(n, rest), min_n = std::min(n, rest);
  uint32_t num = 1;
  for (int64_t k = m; k > max_n && num != 0; --k) num *= static_cast<uint32_t>(k);
  // This must come before the division, because get_factorial returns 0 for 0.
  if (min_n < 2) return static_cast<pxInt32>(num);
  const int32_t den = get_factorial(min_n);
  // A factorial wrapped to 0 would otherwise be a division by zero.
  if (den == 0) return 0;
  // Signed division; the one quotient that does not fit (INT_MIN / -1) wraps.
  return static_cast<pxInt32>(static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(num)) / den));
}

void get_line(ZLine* line, pxFloat32 x1, pxFloat32 y1, pxFloat32 x2, pxFloat32 y2) {
  if (line == nullptr) return;
  line->A = y2 - y1;
  line->B = x2 - x1;
  line->C = std::fmaf(y1 - y2, x1, (x1 - x2) * y2);
}

pxFloat32 get_x_in_line(pxFloat32 y, ZLine line) {
  // A nearly horizontal line has no usable x at a given y. The -1 makes it count as a crossing
  // only for points with x below -1.
  if (std::fabs(line.A) < 1e-12f) return -1.0f;
  // With A = 4, B = 2, C = -8 and y = 2 this is (4 - 8) / -4 = 1.
  return std::fmaf(line.B, y, line.C) / (-line.A);
}

pxBool judge_inside_of_region(pxFloat32 x, pxFloat32 y, ZLineRegion region) {
  if (region.num <= 0) return false;
  // The cap matches the size of the line array, whatever num says.
  const int n = std::min(region.num, 16);
  int crossings = 0;
  for (int i = 0; i < n; ++i)
    if (x < get_x_in_line(y, region.line[i])) ++crossings;
  return (crossings & 1) != 0;
}
