/*
 * Resamples, inverts, reorients, rotates and pastes packed 8-bit planes, and supplies the integer
 * square root, logarithm, sine and arctangent helpers. Planes are row-major with the column count
 * as stride. Resampling halves repeatedly before it interpolates, and rotation builds on the sine
 * table and Mul14. Nothing is kept between calls. Callers provide the destination, except for
 * rotation, which allocates its result and hands it over.
 */
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"

namespace {

// round(16384 sin(2 pi k / 256)) for k = 0 to 64.
const int16_t kSinQuarter[65] = {
    0,     402,   804,   1205,  1606,  2006,  2404,  2801,  3196,  3590,  3981,  4370,  4756,
    5139,  5520,  5897,  6270,  6639,  7005,  7366,  7723,  8076,  8423,  8765,  9102,  9434,
    9760,  10080, 10394, 10702, 11003, 11297, 11585, 11866, 12140, 12406, 12665, 12916, 13160,
    13395, 13623, 13842, 14053, 14256, 14449, 14635, 14811, 14978, 15137, 15286, 15426, 15557,
    15679, 15791, 15893, 15986, 16069, 16143, 16207, 16261, 16305, 16340, 16364, 16379, 16384};

// round(32 atan(k / 128) / (pi / 4)) for k = 0 to 128: one eighth of a turn
// in 256 steps per turn, rounded to nearest.
const uint8_t kAtanEighth[129] = {
    0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,  6,  7,
    7,  7,  8,  8,  8,  8,  9,  9,  9,  10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13, 13, 13,
    13, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19,
    19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24,
    25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 29, 29,
    29, 29, 29, 29, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31, 31, 32, 32, 32, 32};

// One 2 x 2 halving: floor(rows / 2) x floor(cols / 2) means (sum >> 2).
void Halve(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst) {
  // An odd last row or column is dropped: a 5 x 5 plane gives 2 x 2 from its first four rows and
  // columns.
  uint32_t hr = rows / 2, hc = cols / 2;
  for (uint32_t i = 0; i < hr; ++i) {
    const uint8_t* a = src + 2 * i * cols;
    const uint8_t* b = a + cols;
    uint8_t* d = dst + i * hc;
    for (uint32_t j = 0; j < hc; ++j)
      d[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
  }
}

// Bilinear interpolation with 16.16 steps: target pixel i samples source
// position i x (rows << 16) / new_rows (top-left aligned); the fraction is
// used to 8 bits and the result rounded to nearest.
void Bilinear(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t nr,
              uint32_t nc) {
  // The step is rounded down, so i * sy stays below rows << 16 and fits 32 bits for up to 65535
  // rows. Going from 3 rows to 2 gives a step of 1.5, so target row 1 blends source rows 1 and 2
  // equally.
  uint32_t sy = static_cast<uint32_t>((static_cast<uint64_t>(rows) << 16) / nr);
  uint32_t sx = static_cast<uint32_t>((static_cast<uint64_t>(cols) << 16) / nc);
  for (uint32_t i = 0; i < nr; ++i) {
    uint32_t py = i * sy;
    uint32_t y0 = py >> 16;
    uint32_t fy = (py >> 8) & 0xFF;
    if (y0 >= rows) y0 = rows - 1;
    // The last source row is its own lower neighbour, so positions past its start repeat it
    // instead of reading beyond the plane.
    uint32_t y1 = y0 + 1 < rows ? y0 + 1 : rows - 1;
    const uint8_t* r0 = src + y0 * cols;
    const uint8_t* r1 = src + y1 * cols;
    for (uint32_t j = 0; j < nc; ++j) {
      uint32_t px = j * sx;
      uint32_t x0 = px >> 16;
      uint32_t fx = (px >> 8) & 0xFF;
      if (x0 >= cols) x0 = cols - 1;
      uint32_t x1 = x0 + 1 < cols ? x0 + 1 : cols - 1;
      uint32_t top = r0[x0] * (256 - fx) + r0[x1] * fx;
      uint32_t bot = r1[x0] * (256 - fx) + r1[x1] * fx;
      // The weights of the two passes multiply to 65536, hence the half of 32768 and the shift by
      // 16. Four pixels of 255 give exactly 255.
      dst[i * nc + j] = static_cast<uint8_t>((top * (256 - fy) + bot * fy + 32768) >> 16);
    }
  }
}

// Rounded fixed-point product with 14 fraction bits (floor of value + half).
int32_t Mul14(int32_t v, int32_t f) {
  // Halves round towards plus infinity: with f = 8192 (one half), v = 1 gives 1 and v = -1 gives
  // 0.
  return static_cast<int32_t>((static_cast<int64_t>(v) * f + 8192) >> 14);
}

}  // namespace

uint32_t img_resample_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                             uint32_t new_rows, uint32_t new_cols) {
  if (src == nullptr || dst == nullptr || rows == 0 || cols == 0 || new_rows == 0 ||
      new_cols == 0)
    return 2;
  if (rows == new_rows && cols == new_cols) {
    // memmove lets dst be src when the size does not change.
    memmove(dst, src, rows * cols);
    return 0;
  }
  if (rows == 2 * new_rows && cols == 2 * new_cols) {
    Halve(src, rows, cols, dst);
    return 0;
  }
  const uint8_t* cur = src;
  uint8_t* owned = nullptr;
  // Both directions must still exceed twice the target, so a halving cannot go below it. From 100
  // x 100 to 30 x 30 one halving gives 50 x 50 and interpolation does the rest.
  while (rows > 2 * new_rows && cols > 2 * new_cols) {
    uint8_t* half = static_cast<uint8_t*>(fp_img_malloc((rows / 2) * (cols / 2)));
    if (half == nullptr) {
      fp_img_free(owned);
      return 9;
    }
    Halve(cur, rows, cols, half);
    // cur points into owned after the first round, so the previous level is freed only once Halve
    // has read it.
    fp_img_free(owned);
    owned = half;
    cur = half;
    rows /= 2;
    cols /= 2;
  }
  // The target is hit exactly when the last size was one above double in both directions, as in 61
  // x 61 to 30 x 30.
  if (rows == new_rows && cols == new_cols)
    memcpy(dst, cur, rows * cols);
  else
    Bilinear(cur, rows, cols, dst, new_rows, new_cols);
  fp_img_free(owned);
  return 0;
}

void img_invert_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return;
  uint32_t n = rows * cols;
  // Each output byte depends only on the same input byte, so dst may be src.
  for (uint32_t k = 0; k < n; ++k) dst[k] = static_cast<uint8_t>(255 - src[k]);
}

void img_reorient_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t code,
                         uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < cols; ++j) {
      uint8_t p = src[i * cols + j];
      // For codes 4 and 5 the destination stride is rows. In a 2 x 3 plane, source pixel (0, 0)
      // goes to index 1, the top right, under code 4 and to index 4, the bottom left, under code
      // 5. Moved pixels would overwrite unread ones, so dst must not be src for codes 1 to 5.
      switch (code) {
        case 1: dst[i * cols + (cols - 1 - j)] = p; break;
        case 2: dst[(rows - 1 - i) * cols + j] = p; break;
        case 3: dst[(rows - 1 - i) * cols + (cols - 1 - j)] = p; break;
        case 4: dst[j * rows + (rows - 1 - i)] = p; break;
        case 5: dst[(cols - 1 - j) * rows + i] = p; break;
        default: dst[i * cols + j] = p; break;
      }
    }
  }
}

int32_t img_sin256(int32_t angle) {
  // The mask also folds negative angles: -64 becomes 192 and gives -16384. The table includes both
  // ends of the quarter, so the mirrored indices 128 - a and 256 - a stay within 0 to 64.
  uint32_t a = static_cast<uint32_t>(angle) & 255u;
  if (a <= 64) return kSinQuarter[a];
  if (a <= 128) return kSinQuarter[128 - a];
  if (a <= 192) return -kSinQuarter[a - 128];
  return -kSinQuarter[256 - a];
}

int32_t img_cos256(int32_t angle) { return img_sin256(angle + 64); }

// Rotation about the source origin, columns x and rows y (rows down):
// x' = x cos - y sin, y' = x sin + y cos, each product rounded with 14
// fraction bits. The output covers the rotated corners; each output pixel
// takes its source pixel by the inverse rotation, rounded the same way.
void img_rotate_pixels(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle,
                       uint8_t** dst_out, uint32_t* out_rows, uint32_t* out_cols,
                       int32_t* row_shift, int32_t* col_shift) {
  if (dst_out == nullptr) return;
  *dst_out = nullptr;
  // On this return and on a failed allocation the size and shift outputs are left unwritten, so
  // callers must test *dst_out first.
  if (src == nullptr || rows == 0 || cols == 0 || rows > 0xFFFFu || cols > 0xFFFFu) return;
  int32_t c = img_cos256(angle), s = img_sin256(angle);
  int32_t xs[2] = {0, static_cast<int32_t>(cols) - 1};
  int32_t ys[2] = {0, static_cast<int32_t>(rows) - 1};
  int32_t minx = 0, maxx = 0, miny = 0, maxy = 0;
  bool first = true;
  // The four corners bound the result. A plane of 2 rows and 3 columns turned by 64 has x' from -1
  // to 0 and y' from 0 to 2, which gives 3 rows, 2 columns and a column shift of 1.
  for (int32_t y : ys) {
    for (int32_t x : xs) {
      int32_t rx = Mul14(x, c) - Mul14(y, s);
      int32_t ry = Mul14(x, s) + Mul14(y, c);
      if (first || rx < minx) minx = rx;
      if (first || rx > maxx) maxx = rx;
      if (first || ry < miny) miny = ry;
      if (first || ry > maxy) maxy = ry;
      first = false;
    }
  }
  uint32_t nr = static_cast<uint32_t>(maxy - miny + 1);
  uint32_t nc = static_cast<uint32_t>(maxx - minx + 1);
  uint8_t* dst = static_cast<uint8_t*>(fp_img_malloc(nr * nc));
  if (dst == nullptr) return;
  memset(dst, 255, nr * nc);
  // Walking the output and looking back into the source gives every output pixel one lookup, so
  // rounding leaves no holes as a forward mapping could.
  for (uint32_t i = 0; i < nr; ++i) {
    int32_t ry = static_cast<int32_t>(i) + miny;
    for (uint32_t j = 0; j < nc; ++j) {
      int32_t rx = static_cast<int32_t>(j) + minx;
      int32_t x = Mul14(rx, c) + Mul14(ry, s);
      int32_t y = Mul14(ry, c) - Mul14(rx, s);
      if (x >= 0 && y >= 0 && x < static_cast<int32_t>(cols) && y < static_cast<int32_t>(rows))
        dst[i * nc + j] = src[y * cols + x];
    }
  }
  *dst_out = dst;
  if (out_rows) *out_rows = nr;
  if (out_cols) *out_cols = nc;
  // The shifts are where the source origin lands in the output. They are not negative, because the
  // origin is itself one of the corners.
  if (row_shift) *row_shift = -miny;
  if (col_shift) *col_shift = -minx;
}

void img_paste_pixels(uint8_t* dst, uint32_t rows, uint32_t cols, const uint8_t* src,
                      uint32_t src_rows, uint32_t src_cols, int32_t col_off, int32_t row_off,
                      uint32_t key) {
  if (dst == nullptr || src == nullptr) return;
  for (uint32_t i = 0; i < src_rows; ++i) {
    // The sum is taken in 64 bits so that a negative or large offset clips instead of wrapping.
    int64_t di = static_cast<int64_t>(i) + row_off;
    if (di < 0 || di >= rows) continue;
    for (uint32_t j = 0; j < src_cols; ++j) {
      int64_t dj = static_cast<int64_t>(j) + col_off;
      if (dj < 0 || dj >= cols) continue;
      uint8_t p = src[i * src_cols + j];
      if (key <= 255 && p == key) continue;
      dst[di * cols + dj] = p;
    }
  }
}

uint32_t img_isqrt(uint32_t x) {
  // Digit-by-digit root, rounded down, one result bit per round. For 10 the first bit tried is 4,
  // leaving 6 with root 4; then 6 >= 4 + 1 makes the root 3. For 0 the bit shifts away and the
  // result is 0.
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

uint32_t img_log2_floor(uint32_t x) {
  // Both 0 and 1 give 0.
  uint32_t b = 0;
  while (x > 1) {
    x >>= 1;
    ++b;
  }
  return b;
}

// The octant angle comes from the table by the ratio of the smaller to the
// larger component scaled by 128 (truncated); the octant and quadrant fold it
// to the full turn.
uint8_t img_atan2_256(int32_t y, int32_t x) {
  if (x == 0 && y == 0) return 0;
  // Negating in unsigned arithmetic keeps the most negative int32_t defined.
  uint32_t ax = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  uint32_t ay = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
  uint32_t a;
  // The larger component is the divisor, so it is not zero and the index stays within 0 to 128.
  // For x = -3, y = 4 the index is 96, the table gives 26, and the folds make 64 - 26 = 38 and
  // then 128 - 38 = 90.
  if (ax >= ay)
    a = kAtanEighth[static_cast<uint64_t>(ay) * 128 / ax];
  else
    a = 64 - kAtanEighth[static_cast<uint64_t>(ax) * 128 / ay];
  if (x < 0) a = 128 - a;
  if (y < 0) a = 256 - a;
  // A tiny negative y can leave a = 256, which the cast turns into 0, the same direction.
  return static_cast<uint8_t>(a);
}
