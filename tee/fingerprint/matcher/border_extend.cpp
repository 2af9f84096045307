/*
 * Enlarges a fingerprint image by continuing its line pattern past the edges, and holds the
 * filters that this needs. extend_image_border widens the image to the left and right first, then
 * extends the widened image up and down, so the corners grow out of columns already filled. Both
 * steps estimate a grid of block angles from the image gradients, follow the angle from each new
 * pixel back to the old edge and copy the sample found there, or average neighbours when the angle
 * is too steep or too flat. Functions that can fail return 0 or -1, and work buffers are released
 * before each return.
 */
#include "tee/fingerprint/matcher/border_extend.h"

#include <math.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"

// The weights sum to zero, so a uniform stretch of the angle grid gives 0.
const float kLaplacian3x3[9] = {0, 1, 0, 1, -4, 1, 0, 1, 0};

namespace {

// Both Gaussian kernels sum to about 1, so smoothing keeps the overall level.
const float kGauss3[3] = {0.2740686f, 0.4517627f, 0.2740686f};
const float kGauss5[5] = {0.0544887f, 0.2442013f, 0.40262f, 0.2442013f, 0.0544887f};
// The two one-dimensional halves of the Sobel operator: smoothing across one axis, difference
// along the other.
const float kSmooth[3] = {1, 2, 1};
const float kDerivative[3] = {-1, 0, 1};

// Angle limits in radians. At 85 degrees the tangent is about 11.4, so one column outward already
// moves the sample by more than 11 rows; at 5 degrees the same holds for rows and columns
// exchanged.
const double kDeg85 = 1.483529864194286;
const double kDeg5 = 0.08726646259966389;
const double kQuarterTurn = 1.57079632679395;

// Builds a float from its exact bit pattern, so no decimal rounding enters; memcpy keeps this
// clear of aliasing rules.
float Bits(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

const char kNoImage[] = "Image data not available!\n";
const char kNoMemory[] = "Fail to allocate memory!\n";
const char kNoFilter[] = "Fail to run filter function!\n";

// Reflection with the edge sample repeated: -1 -> 0, -2 -> 1, n -> n - 1,
// n + 1 -> n - 2; held inside the line when it is shorter than the kernel.
int Reflect(int i, int n) {
  if (i < 0) i = -i - 1;
  if (i >= n) i = 2 * n - i - 1;
  // Needed when the line is shorter than the reach of the kernel: with n = 1 and i = 2 the fold
  // gives -1, which becomes 0.
  if (i < 0) i = 0;
  if (i > n - 1) i = n - 1;
  return i;
}

// A count of zero or less gives null, so callers treat an empty size like a failed allocation. The
// buffer starts at zero, which moving_average relies on.
float* FloatBuffer(int count) {
  if (count <= 0) return nullptr;
  return static_cast<float*>(fp_tee_calloc(static_cast<uint32_t>(count), sizeof(float)));
}

// Correlation along the rows (horizontal) or down the columns.
void PassRows(const float* in, int rows, int cols, const float* taps, int n, float* out) {
  const int half = n / 2;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      float acc = 0;
      // The taps are not flipped, so {-1, 0, 1} over the samples 10, 20, 30 gives 30 - 10 = 20,
      // positive where the image brightens to the right.
      for (int j = 0; j < n; ++j) acc = acc + in[y * cols + Reflect(x - half + j, cols)] * taps[j];
      out[y * cols + x] = acc;
    }
  }
}

void PassColumns(const float* in, int rows, int cols, const float* taps, int n, float* out) {
  const int half = n / 2;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      float acc = 0;
      for (int j = 0; j < n; ++j) acc = acc + in[Reflect(y - half + j, rows) * cols + x] * taps[j];
      out[y * cols + x] = acc;
    }
  }
}

// Applies h along the rows and then v down the columns. The work buffer is required because the
// second pass reads neighbouring rows that writing in place would already have replaced.
int32_t Separable(const float* img, int rows, int cols, const float* h, const float* v, int n,
                  float* out) {
  float* work = FloatBuffer(rows * cols);
  if (work == nullptr) {
    fp_algo_log_error(kNoMemory);
    return -1;
  }
  PassRows(img, rows, cols, h, n, work);
  PassColumns(work, rows, cols, v, n, out);
  fp_tee_free(work);
  return 0;
}

// The orientation O of the block grid and its Laplacian T, for the angles of
// the first and last blocks of each block row or column.
struct Field {
  // Both grids hold br * bc values in row order; OrientationField allocates them and FreeField
  // releases them.
  float* o;
  float* t;
  int br, bc;
};

// On failure the buffers already obtained stay in f, so the caller must start with null pointers
// and call FreeField either way.
int32_t OrientationField(const uint8_t* src, int rows, int cols, Field* f) {
  // Rounded up so a partial block at the end counts: with blocks of 8, 20 rows would give 3.
  f->br = (rows + FP_ORIENT_BLOCK - 1) / FP_ORIENT_BLOCK;
  f->bc = (cols + FP_ORIENT_BLOCK - 1) / FP_ORIENT_BLOCK;
  f->o = FloatBuffer(f->br * f->bc);
  f->t = FloatBuffer(f->br * f->bc);
  if (f->o == nullptr || f->t == nullptr) {
    fp_algo_log_error(kNoMemory);
    return -1;
  }
  if (image_orientation(src, rows, cols, FP_ORIENT_BLOCK, f->o, f->br, f->bc) != 0) {
    fp_algo_log_error("Fail to get image orientation \n");
    return -1;
  }
  if (conv3x3_float(f->o, f->br, f->bc, kLaplacian3x3, f->t) != 0) {
    fp_algo_log_error("Fail to get orientation trend!\n");
    return -1;
  }
  return 0;
}

void FreeField(Field* f) {
  fp_tee_free(f->o);
  fp_tee_free(f->t);
}

// The integer part of v as an index below n, or -1 when it falls outside.
int Index(double v, int n) { return v > -1.0 && v < static_cast<double>(n) ? static_cast<int>(v) : -1; }

// Computes how far each smoothed line mean lies from the mean of the whole image: one value for
// each column or, with by_column false, for each row. trend must have room for that many values.
int32_t Trend(const uint8_t* img, int rows, int cols, bool by_column, int32_t* trend) {
  if (img == nullptr || trend == nullptr || rows <= 0 || cols <= 0) return -1;
  const int n = by_column ? cols : rows, depth = by_column ? rows : cols;
  float* m = FloatBuffer(n);
  if (m == nullptr) return -1;
  float mean = 0;
  for (int i = 0; i < n; ++i) {
    float sum = 0;
    for (int k = 0; k < depth; ++k) sum = sum + static_cast<float>(by_column ? img[k * cols + i] : img[i * cols + k]);
    m[i] = sum / static_cast<float>(depth);
    mean = mean + m[i];
  }
  mean = mean / static_cast<float>(n);
  // The overall mean is taken before this smoothing, which overwrites m.
  if (moving_average(m, n, 5) != 0) {
    fp_tee_free(m);
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    trend[i] = static_cast<int32_t>(static_cast<double>(m[i]) - static_cast<double>(mean) + 0.5);
  }
  fp_tee_free(m);
  return 0;
}

// The complete trend is computed before the first pixel changes, since the image is edited in
// place.
int32_t RemoveTrend(uint8_t* img, int rows, int cols, bool by_column) {
  if (img == nullptr || rows <= 0 || cols <= 0) return -1;
  const int n = by_column ? cols : rows;
  int32_t* t = static_cast<int32_t*>(fp_tee_calloc(static_cast<uint32_t>(n), sizeof(int32_t)));
  if (t == nullptr) return -1;
  if (Trend(img, rows, cols, by_column, t) != 0) {
    fp_tee_free(t);
    return -1;
  }
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      int32_t v = img[y * cols + x] - t[by_column ? x : y];
      // Subtracting a negative trend can pass the top of the range: 250 with a trend of -10 gives
      // 260, held at 255.
      img[y * cols + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  fp_tee_free(t);
  return 0;
}

// The target's float to unsigned conversion: saturating, NaN to 0.
uint32_t FloatToU32(float v) {
  // Written as a negated comparison so that NaN, which fails any ordering test, ends here with the
  // negatives. An out-of-range float to integer conversion is undefined in C++, hence both tests
  // before the cast.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

// img is both input and output: it arrives as sw x sh packed bytes and must have room for ew * eh.
// Growing from 36 to 40 columns, for example, puts 2 on each side. After a failure the pixels may
// already have lost their column trend.
int32_t extend_image_border(uint8_t* img, int sw, int sh, int ew, int eh) {
  const int dx = ew - sw, dy = eh - sh;
  // Either no padding or an even amount of at least 2: half goes to each
  // side, and the copies below line up only then.
  auto padding_ok = [](int d) { return d == 0 || (d >= 2 && d % 2 == 0); };
  // The upper bound on ew matches extend_columns, which narrows the padded width to 16 bits.
  if (img == nullptr || sw <= 0 || sh <= 0 || !padding_ok(dx) || !padding_ok(dy) ||
      ew > 0x7FFF) {
    fp_algo_log_error(kNoImage);
    return -1;
  }
  // Holds the intermediate image, with the new width but still the old height.
  uint8_t* tmp = static_cast<uint8_t*>(fp_tee_calloc(static_cast<uint32_t>(ew * sh), 1));
  if (tmp == nullptr) {
    fp_algo_log_error(kNoMemory);
    return -1;
  }
  int32_t result = 0;
  if (dx < 2) {
    // Without side padding the pixels are taken over as they are; the column trend is removed only
    // in extend_columns.
    memcpy(tmp, img, static_cast<uint32_t>(ew * sh));
  } else if (extend_columns(img, sh, sw, dx / 2, tmp) != 0) {
    fp_algo_log_error("Fail to extend edge");
    fp_tee_free(tmp);
    return -1;
  }
  if (dy < 2) {
    memcpy(img, tmp, static_cast<uint32_t>(ew * eh));
  } else {
    // Reads from tmp, so img can be overwritten freely although it held the original.
    result = extend_rows(tmp, sh, ew, dy / 2, img);
    if (result != 0) fp_algo_log_error("Fail to extend edge");
  }
  fp_tee_free(tmp);
  return result;
}

// Changes src as well: its column trend is removed in place first, so both the copied middle and
// the edge samples are the levelled ones. dst needs rows lines of cols + 2 * pad bytes.
int32_t extend_columns(uint8_t* src, int rows, int cols, int pad, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0 || pad < 0) {
    fp_algo_log_error(kNoImage);
    return -1;
  }
  if (remove_column_trend(src, rows, cols) != 0) {
    fp_algo_log_error(kNoImage);
    return -1;
  }
  // Null pointers let the failure path call FreeField even when OrientationField was not reached.
  Field f = {nullptr, nullptr, 0, 0};
  float* left = FloatBuffer(rows);
  float* right = FloatBuffer(rows);
  if (left == nullptr || right == nullptr) fp_algo_log_error(kNoMemory);
  if (left == nullptr || right == nullptr || OrientationField(src, rows, cols, &f) != 0) {
    FreeField(&f);
    fp_tee_free(left);
    fp_tee_free(right);
    return -1;
  }
  const int w = static_cast<int16_t>(cols + 2 * pad);
  for (int y = 0; y < rows; ++y) {
    const int b = (y / FP_ORIENT_BLOCK) * f.bc;
    // Adding a quarter of the Laplacian turns the block's angle into the mean of its four
    // neighbours, with the missing outer one reflected to the block itself. With own angle 0.2,
    // right 0.4, above 0.4 and below 0.2, the Laplacian is 0.4 and the result 0.3.
    left[y] = f.o[b] + 0.25f * f.t[b];
    right[y] = f.o[b + f.bc - 1] + 0.25f * f.t[b + f.bc - 1];
    memcpy(dst + y * w + pad, src + y * cols, static_cast<uint32_t>(cols));
  }
  // Must go outward one full column at a time: the fallback averages three rows of the next inner
  // column, which has to be complete by then.
  for (int k = 1; k <= pad; ++k) {
    for (int y = 0; y < rows; ++y) {
      int s = -1;
      if (fabs(static_cast<double>(left[y])) < kDeg85) {
        // Follows the line k columns inward to the old edge. For y = 10, k = 4 and an angle of
        // 0.5, tan is about 0.546, so row 12.18 is cut to 12. A row outside the image gives -1 and
        // leads to the fallback.
        s = Index(y + k * tan(static_cast<double>(left[y])), rows);
      }
      dst[y * w + pad - k] =
          s >= 0 ? src[s * cols] : edge_fill_from_columns(dst, rows, w, y, pad - k, 0);
      s = -1;
      if (fabs(static_cast<double>(right[y])) < kDeg85) {
        // The sign is reversed because the old edge now lies to the left of the new pixel.
        s = Index(y - k * tan(static_cast<double>(right[y])), rows);
      }
      // k = 1 is the column directly after the copied middle.
      const int x = cols + pad + k - 1;
      dst[y * w + x] =
          s >= 0 ? src[s * cols + cols - 1] : edge_fill_from_columns(dst, rows, w, y, x, 1);
    }
  }
  FreeField(&f);
  fp_tee_free(left);
  fp_tee_free(right);
  return 0;
}

// Row counterpart of extend_columns, except that src is left unchanged and no trend is removed.
// dst needs rows + 2 * pad lines of cols bytes and must not overlap src.
int32_t extend_rows(const uint8_t* src, int rows, int cols, int pad, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0 || pad < 0) {
    fp_algo_log_error(kNoImage);
    return -1;
  }
  Field f = {nullptr, nullptr, 0, 0};
  float* top = FloatBuffer(cols);
  float* bottom = FloatBuffer(cols);
  if (top == nullptr || bottom == nullptr) fp_algo_log_error(kNoMemory);
  if (top == nullptr || bottom == nullptr || OrientationField(src, rows, cols, &f) != 0) {
    FreeField(&f);
    fp_tee_free(top);
    fp_tee_free(bottom);
    return -1;
  }
  for (int x = 0; x < cols; ++x) {
    // last is the block in the same block column of the bottom block row.
    const int b = x / FP_ORIENT_BLOCK, last = b + (f.br - 1) * f.bc;
    top[x] = f.o[b] + 0.25f * f.t[b];
    bottom[x] = f.o[last] + 0.25f * f.t[last];
  }
  memcpy(dst + pad * cols, src, static_cast<uint32_t>(rows * cols));
  const int total = rows + 2 * pad;
  // Again outward line by line, so the fallback finds the inner line finished.
  for (int k = 1; k <= pad; ++k) {
    for (int x = 0; x < cols; ++x) {
      int s = -1;
      // Near-horizontal lines are left to the fallback, which also keeps a zero tangent out of the
      // division. At about 45 degrees, x = 10 and k = 3 lead to column 13 of the old top row.
      if (fabs(static_cast<double>(top[x])) > kDeg5) {
        s = Index(x + k / tan(static_cast<double>(top[x])), cols);
      }
      dst[(pad - k) * cols + x] =
          s >= 0 ? src[s] : edge_fill_from_rows(dst, total, cols, pad - k, x, 0);
      s = -1;
      if (fabs(static_cast<double>(bottom[x])) > kDeg5) {
        s = Index(x - k / tan(static_cast<double>(bottom[x])), cols);
      }
      const int y = rows + pad + k - 1;
      dst[y * cols + x] = s >= 0 ? src[(rows - 1) * cols + s]
                                 : edge_fill_from_rows(dst, total, cols, y, x, 1);
    }
  }
  FreeField(&f);
  fp_tee_free(top);
  fp_tee_free(bottom);
  return 0;
}

// Averages up to three samples from the adjacent inner column: the one to the right for dir 0,
// otherwise the one to the left. That column must exist and be filled. The first and last rows
// have one neighbour less, and the division truncates: 100, 110 and 121 give 110.
uint8_t edge_fill_from_columns(const uint8_t* img, int rows, int stride, int row, int col, int dir) {
  if (img == nullptr) return 255;
  const int x = dir == 0 ? col + 1 : col - 1;
  int sum = img[row * stride + x], n = 1;
  if (row > 0) sum += img[(row - 1) * stride + x], ++n;
  if (row < rows - 1) sum += img[(row + 1) * stride + x], ++n;
  return static_cast<uint8_t>(sum / n);
}

// Same average taken from the adjacent inner row, below for dir 0 and above otherwise, with one
// sample less at the first and last columns.
uint8_t edge_fill_from_rows(const uint8_t* img, int rows, int cols, int row, int col, int dir) {
  (void)rows;
  if (img == nullptr) return 255;
  const int y = dir == 0 ? row + 1 : row - 1;
  int sum = img[y * cols + col], n = 1;
  if (col > 0) sum += img[y * cols + col - 1], ++n;
  if (col < cols - 1) sum += img[y * cols + col + 1], ++n;
  return static_cast<uint8_t>(sum / n);
}

// Turns image gradients into one angle for each block: Sobel in both directions, squared-gradient
// sums by block, smoothing over the block grid, then the angle. The first step to fail skips the
// rest, and all paths share the release at the end.
int32_t image_orientation(const uint8_t* img, int rows, int cols, int s, float* angles, int br,
                          int bc) {
  if (img == nullptr || angles == nullptr || rows <= 0 || cols <= 0 || s <= 0 || br <= 0 ||
      bc <= 0) {
    fp_algo_log_error(kNoImage);
    return -1;
  }
  const int n = rows * cols;
  float* f = FloatBuffer(n);
  float* gx = FloatBuffer(n);
  float* gy = FloatBuffer(n);
  float* a = FloatBuffer(br * bc);
  float* b = FloatBuffer(br * bc);
  float* sa = FloatBuffer(br * bc);
  float* sb = FloatBuffer(br * bc);
  int32_t result = 0;
  if (f == nullptr || gx == nullptr || gy == nullptr || a == nullptr || b == nullptr ||
      sa == nullptr || sb == nullptr) {
    fp_algo_log_error(kNoMemory);
    result = -1;
  } else if (image_to_float(img, rows, cols, f) != 0) {
    fp_algo_log_error("Fail to convert the image!\n");
    result = -1;
  } else if (sobel_filter(f, rows, cols, 'x', gx) != 0 || sobel_filter(f, rows, cols, 'y', gy) != 0) {
    fp_algo_log_error(kNoFilter);
    result = -1;
  } else if (block_gain(gx, gy, rows, cols, br, bc, s, a, b) != 0) {
    fp_algo_log_error("Fail to calculate block_gain");
    result = -1;
  } else if (gauss_filter(a, br, bc, 3, sa) != 0 || gauss_filter(b, br, bc, 3, sb) != 0) {
    // The two components are smoothed instead of the angles, because angles near plus and minus a
    // quarter turn describe almost the same line but would average to one across it.
    fp_algo_log_error(kNoFilter);
    result = -1;
  } else {
    for (int i = 0; i < br * bc; ++i) angles[i] = block_orientation(sa[i], sb[i]);
  }
  float* all[] = {f, gx, gy, a, b, sa, sb};
  for (float* p : all) fp_tee_free(p);
  return result;
}

int32_t image_to_float(const uint8_t* img, int rows, int cols, float* out) {
  if (img == nullptr || out == nullptr || rows <= 0 || cols <= 0) return -1;
  for (int i = 0; i < rows * cols; ++i) out[i] = static_cast<float>(img[i]);
  return 0;
}

// 'x' takes the difference along a row; any other axis value takes it down the columns. For 8-bit
// input the result lies within -1020 to 1020.
int32_t sobel_filter(const float* img, int rows, int cols, char axis, float* out) {
  if (img == nullptr || out == nullptr || rows <= 0 || cols <= 0) return -1;
  if (axis == 'x') return Separable(img, rows, cols, kDerivative, kSmooth, 3, out);
  return Separable(img, rows, cols, kSmooth, kDerivative, 3, out);
}

int32_t block_gain(const float* gx, const float* gy, int rows, int cols, int br, int bc, int s,
                   float* a, float* b) {
  if (gx == nullptr || gy == nullptr || a == nullptr || b == nullptr || s <= 0) return -1;
  for (int r = 0; r < br; ++r) {
    int y0 = s * r;
    // A last block that would overrun is moved back to stay full size: with 20 rows and s = 8, the
    // third block covers rows 12 to 19 and overlaps the second. An image smaller than a block is
    // used whole.
    if (y0 + s > rows) y0 = rows - s;
    if (y0 < 0) y0 = 0;
    const int y1 = y0 + s < rows ? y0 + s : rows;
    for (int c = 0; c < bc; ++c) {
      int x0 = s * c;
      if (x0 + s > cols) x0 = cols - s;
      if (x0 < 0) x0 = 0;
      const int x1 = x0 + s < cols ? x0 + s : cols;
      // For 8-bit images a squared gradient can reach 1020 * 1020, so these sums hold about 2064
      // pixels at worst; a much larger block would need a wider type.
      int32_t gxx = 0, gyy = 0, gxy = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const int32_t u = static_cast<int32_t>(gx[y * cols + x]);
          const int32_t v = static_cast<int32_t>(gy[y * cols + x]);
          gxx += u * u;
          gyy += v * v;
          gxy += u * v;
        }
      }
      // Squaring makes opposite gradients agree, so the two flanks of a line add up instead of
      // cancelling: (3, 4) and (-3, -4) both contribute -7 here and 24 to b.
      a[r * bc + c] = static_cast<float>(gxx - gyy);
      b[r * bc + c] = static_cast<float>(2.0 * static_cast<double>(gxy));
    }
  }
  return 0;
}

int32_t gauss_filter(const float* img, int rows, int cols, int taps, float* out) {
  if (img == nullptr || out == nullptr || rows <= 0 || cols <= 0) return -1;
  // Only the two kernels there are; a count of 7 has none of its own.
  if (taps == 3) return Separable(img, rows, cols, kGauss3, kGauss3, 3, out);
  if (taps == 5) return Separable(img, rows, cols, kGauss5, kGauss5, 5, out);
  return -1;
}

// Half of atan2 undoes the doubled angle and gives the gradient direction; a quarter turn then
// gives the direction of the lines. With a positive and b = 0 the gradient is horizontal and the
// result is about 1.571, a vertical line.
float block_orientation(float a, float b) {
  // With a near zero the result depends only on the sign of b, about -0.785 or 0.785. A flat
  // block, where both are 0, gets 0.785.
  if (fabs(static_cast<double>(a)) < 0.001) return b > 0 ? Bits(0xbf490fdau) : Bits(0x3f490fdau);
  const float phi = 0.5f * static_cast<float>(atan2(static_cast<double>(b), static_cast<double>(a)));
  if (phi > 0) return static_cast<float>(static_cast<double>(phi) - kQuarterTurn);
  return static_cast<float>(static_cast<double>(phi) + kQuarterTurn);
}

// out must be a separate buffer, since it is cleared before img is read. Borders are reflected.
int32_t conv3x3_float(const float* img, int rows, int cols, const float kernel[9], float* out) {
  if (img == nullptr || out == nullptr || kernel == nullptr || rows <= 0 || cols <= 0) return -1;
  memset(out, 0, static_cast<uint32_t>(rows * cols) * sizeof(float));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      float acc = 0;
      for (int j = 0; j < 9; ++j) {
        // j runs through the kernel row by row: j = 5 is the middle row and the column to the
        // right.
        acc = acc + img[Reflect(y + j / 3 - 1, rows) * cols + Reflect(x + j % 3 - 1, cols)] * kernel[j];
      }
      out[y * cols + x] = acc;
    }
  }
  return 0;
}

int32_t conv3x3_u8(const uint8_t* img, int rows, int cols, const float kernel[9], uint8_t* out) {
  if (img == nullptr || out == nullptr || kernel == nullptr || rows <= 0 || cols <= 0) return -1;
  memset(out, 0, static_cast<uint32_t>(rows * cols));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      float acc = 0;
      for (int j = 0; j < 9; ++j) {
        acc = acc + static_cast<float>(img[Reflect(y + j / 3 - 1, rows) * cols +
                                           Reflect(x + j % 3 - 1, cols)]) *
                        kernel[j];
      }
      // The step through int32_t is needed because converting a negative float directly to uint8_t
      // is undefined. Only the low 8 bits are kept, so 260 is stored as 4.
      out[y * cols + x] = static_cast<uint8_t>(static_cast<int32_t>(acc));
    }
  }
  return 0;
}

// Smooths in place. An even window acts as the next odd one: 4 gives two samples on each side, 5
// in all.
int32_t moving_average(float* a, int n, int window) {
  if (a == nullptr) return -1;
  if (n < 2) return 0;
  float* p = FloatBuffer(n + 1);
  if (p == nullptr) return -1;
  // p[i] is the sum of the first i values, with p[0] zero from the allocation. Any window sum is
  // then one subtraction, and a can be overwritten while the loop below runs.
  for (int i = 0; i < n; ++i) p[i + 1] = p[i] + a[i];
  const int h = window / 2;
  for (int i = 0; i < n; ++i) {
    // The window stays centred and shrinks toward the ends (also when it is
    // longer than the array).
    int half = h;
    if (i < half) half = i;
    if (n - 1 - i < half) half = n - 1 - i;
    const int lo = i - half, hi = i + half;
    // For 0, 0, 10, 0, 0 and a window of 5, index 0 keeps 0, index 1 averages three values to 3.33
    // and index 2 averages all five to 2.
    a[i] = (p[hi + 1] - p[lo]) / static_cast<float>(hi - lo + 1);
  }
  fp_tee_free(p);
  return 0;
}

// trend receives cols values.
int32_t column_trend(const uint8_t* img, int rows, int cols, int32_t* trend) {
  return Trend(img, rows, cols, true, trend);
}

// trend receives rows values.
int32_t row_trend(const uint8_t* img, int rows, int cols, int32_t* trend) {
  return Trend(img, rows, cols, false, trend);
}

int32_t remove_column_trend(uint8_t* img, int rows, int cols) { return RemoveTrend(img, rows, cols, true); }

int32_t remove_row_trend(uint8_t* img, int rows, int cols) { return RemoveTrend(img, rows, cols, false); }

// Rescales the pixels in place to a mean of about 101.86 and a standard deviation of about 38.52.
int32_t normalize_image(uint8_t* img, int rows, int cols) {
  if (img == nullptr || rows <= 0 || cols <= 0) return -1;
  const int n = rows * cols;
  float sum = 0, sq = 0;
  for (int i = 0; i < n; ++i) {
    const float p = static_cast<float>(img[i]);
    sum = sum + p;
    sq = sq + p * p;
  }
  const float mu = sum / static_cast<float>(n);
  // Mean of the squares minus the square of the mean, so a single pass over the pixels is enough.
  const float sigma = sqrtf(sq / static_cast<float>(n) - mu * mu);
  for (int i = 0; i < n; ++i) {
    // A pixel one standard deviation above the mean becomes 38.5199 + 101.8595 = 140.38, stored as
    // 140.
    const float v = (static_cast<float>(img[i]) - mu) / sigma * 38.5199f + 101.8595f;
    img[i] = static_cast<uint8_t>(FloatToU32(v));
  }
  return 0;
}
