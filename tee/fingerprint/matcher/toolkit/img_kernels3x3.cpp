/*
 * Runs 3 x 3 window filters over 8-bit planes: a convolution with a caller's kernel, and the
 * horizontal and vertical Sobel gradients. Each entry point returns 2 for planes it refuses, then
 * clears its output and fills in what it computes. The convolution also covers the border, using
 * windows clipped to the image, while the gradients leave a one-pixel border at 0.
 */
#include "tee/fingerprint/matcher/toolkit/img_kernels3x3.h"

#include <string.h>

#include "tee/fingerprint/matcher/toolkit/img_kernel_support.h"

namespace {

// Column sums p[i-1][j] + 2 p[i][j] + p[i+1][j] and differences
// p[i+1][j] - p[i-1][j] of the three rows around row i.
inline int32_t ColumnSum(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint32_t j) {
  return a[j] + 2 * b[j] + c[j];
}

// A null gx or gy skips that gradient, so one loop serves all three Sobel entry points. The bounds
// are written i + 1 < rows because rows - 1 would wrap for 0 rows; fewer than 3 rows or columns
// give no values.
void SobelRows(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy) {
  for (uint32_t i = 1; i + 1 < rows; ++i) {
    const uint8_t* a = src + (i - 1) * cols;
    const uint8_t* b = a + cols;
    const uint8_t* c = b + cols;
    for (uint32_t j = 1; j + 1 < cols; ++j) {
      // Each column sum lies in 0 to 1020, so the quotient lies in -127 to 127 and fits int8_t.
      // The division truncates toward zero: a difference of -7 gives 0.
      if (gx != nullptr)
        gx[i * cols + j] =
            static_cast<int8_t>((ColumnSum(a, b, c, j + 1) - ColumnSum(a, b, c, j - 1)) / 8);
      if (gy != nullptr) {
        int32_t d0 = c[j - 1] - a[j - 1], d1 = c[j] - a[j], d2 = c[j + 1] - a[j + 1];
        gy[i * cols + j] = static_cast<int8_t>((d0 + 2 * d1 + d2) / 8);
      }
    }
  }
}

// One pixel with its window clipped to the image.
uint8_t ClippedConvolve(const uint8_t* src, uint32_t rows, uint32_t cols, const int8_t* kernel,
                        uint32_t i, uint32_t j) {
  int32_t sum = 0;
  int16_t wsum = 0;
  for (int32_t di = -1; di <= 1; ++di) {
    int32_t y = static_cast<int32_t>(i) + di;
    if (y < 0 || y >= static_cast<int32_t>(rows)) continue;
    for (int32_t dj = -1; dj <= 1; ++dj) {
      int32_t x = static_cast<int32_t>(j) + dj;
      if (x < 0 || x >= static_cast<int32_t>(cols)) continue;
      int32_t k = kernel[(di + 1) * 3 + (dj + 1)];
      sum += k * src[y * cols + x];
      // At most 9 x 128 = 1152, so 16 bits are enough. With nine weights of 1, a corner of a
      // larger plane divides by 4 and another border pixel by 6.
      wsum = static_cast<int16_t>(wsum + (k < 0 ? -k : k));
    }
  }
  return static_cast<uint8_t>(wsum != 0 ? sum / wsum : 0);
}

}  // namespace

// The divisor is the sum of the absolute weights of the neighbours inside
// the image; where that is 0 the pixel is 0. Inside the image every pixel
// has the same divisor, so its division is a multiplication (exact: the
// sums stay below 9 x 128 x 255).
uint32_t img_convolve3x3(const uint8_t* src, uint32_t rows, uint32_t cols, const int8_t* kernel,
                         uint8_t* dst) {
  if (src == nullptr || kernel == nullptr || dst == nullptr || dst == src ||
      !img_kernel::PlaneFits<uint8_t>(rows, cols))
    return 2;
  memset(dst, 0, rows * cols);
  int32_t k[9], wsum = 0;
  for (int t = 0; t < 9; ++t) {
    k[t] = kernel[t];
    wsum += k[t] < 0 ? -k[t] : k[t];
  }
  // The Divider constructor divides by its argument, so an all-zero kernel passes 1. The interior
  // loop is then skipped and keeps the 0 of the memset.
  img_kernel::Divider div(wsum != 0 ? static_cast<uint32_t>(wsum) : 1);
  for (uint32_t i = 0; i < rows; ++i) {
    uint8_t* out = dst + i * cols;
    // The first and last rows lack a neighbour row and a plane under 3 columns has no interior, so
    // all their pixels are clipped. The row pointers a and c below rely on this.
    if (i == 0 || i + 1 == rows || cols < 3) {
      for (uint32_t j = 0; j < cols; ++j) out[j] = ClippedConvolve(src, rows, cols, kernel, i, j);
      continue;
    }
    out[0] = ClippedConvolve(src, rows, cols, kernel, i, 0);
    const uint8_t* a = src + (i - 1) * cols;
    const uint8_t* b = a + cols;
    const uint8_t* c = b + cols;
    if (wsum != 0) {
      for (uint32_t j = 1; j + 1 < cols; ++j) {
        int32_t sum = k[0] * a[j - 1] + k[1] * a[j] + k[2] * a[j + 1] + k[3] * b[j - 1] +
                      k[4] * b[j] + k[5] * b[j + 1] + k[6] * c[j - 1] + k[7] * c[j] +
                      k[8] * c[j + 1];
        // The cast keeps the low 8 bits, as in ClippedConvolve: a quotient of -3 is stored as 253.
        out[j] = static_cast<uint8_t>(div.Div(sum));
      }
    }
    out[cols - 1] = ClippedConvolve(src, rows, cols, kernel, i, cols - 1);
  }
  return 0;
}

uint32_t img_sobel_x(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* dst) {
  if (src == nullptr || dst == nullptr || static_cast<const void*>(dst) == src ||
      !img_kernel::PlaneFits<uint8_t>(rows, cols))
    return 2;
  memset(dst, 0, rows * cols);
  SobelRows(src, rows, cols, dst, nullptr);
  return 0;
}

uint32_t img_sobel_y(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* dst) {
  if (src == nullptr || dst == nullptr || static_cast<const void*>(dst) == src ||
      !img_kernel::PlaneFits<uint8_t>(rows, cols))
    return 2;
  memset(dst, 0, rows * cols);
  SobelRows(src, rows, cols, nullptr, dst);
  return 0;
}

uint32_t img_sobel(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy) {
  if (src == nullptr || gx == nullptr || gy == nullptr || gx == gy ||
      !img_kernel::PlaneFits<uint8_t>(rows, cols))
    return 2;
  memset(gx, 0, rows * cols);
  memset(gy, 0, rows * cols);
  if (rows >= 3) SobelRows(src, rows, cols, gx, gy);
  return 0;
}
