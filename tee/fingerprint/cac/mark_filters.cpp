// The mark removal's filters: band-stop and converse kernels over
// edge-padded images, the masked mean, the slope map update, the region next
// to saturated spots, the mapping of base values back to pixel codes, the
// blending weights and the check byte of the mark object.
#include <math.h>
#include <string.h>

#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/cac/mark_internal.h"
#include "tee/fingerprint/cac/mark_kernels.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Correlates the image with a (2 half + 1)^2 kernel over a copy padded by
// half on every side with the nearest edge pixel.
int32_t Correlate(const float* in, int32_t height, int32_t width, int half,
                  float (*tap)(int, int), float* out, const char* fail_log) {
  if (in == nullptr || out == nullptr || height <= 0 || width <= 0) return -1;
  const int pw = width + 2 * half, ph = height + 2 * half;
  float* pad = static_cast<float*>(fp_tee_malloc(static_cast<uint32_t>(pw) * ph * sizeof(float)));
  if (pad == nullptr) {
    fp_ta_log(FP_LOG_DBG, "%s", fail_log);
    return -1;
  }
  for (int y = 0; y < ph; ++y) {
    const float* src = in + Clamp(y - half, 0, height - 1) * width;
    for (int x = 0; x < pw; ++x) pad[y * pw + x] = src[Clamp(x - half, 0, width - 1)];
  }
  const int size = 2 * half + 1;
  // The kernel laid out in full once, row by row; rows of zeros (the
  // band-stop kernel's corners) are skipped per tap.
  float kernel[MARK_CONVERSE_SIZE * MARK_CONVERSE_SIZE];
  for (int dr = -half; dr <= half; ++dr) {
    for (int dc = -half; dc <= half; ++dc) kernel[(dr + half) * size + dc + half] = tap(dr, dc);
  }
  // Each output pixel sums its taps in row order from 0. Eight neighbouring
  // pixels are summed side by side, one tap at a time, so that their sums do
  // not wait on each other (the same operations in the same order for every
  // pixel); the last pixels of a row one by one.
  constexpr int kLanes = 8;
  for (int y = 0; y < height; ++y) {
    float* o = out + y * width;
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
      float acc[kLanes] = {};
      for (int r = 0; r < size; ++r) {
        const float* k = kernel + r * size;
        const float* p = pad + (y + r) * pw + x;
        for (int c = 0; c < size; ++c) {
          if (k[c] == 0.0f) continue;
          const float kc = k[c];
          for (int l = 0; l < kLanes; ++l) acc[l] += kc * p[c + l];
        }
      }
      for (int l = 0; l < kLanes; ++l) o[x + l] = acc[l];
    }
    for (; x < width; ++x) {
      float sum = 0.0f;
      for (int r = 0; r < size; ++r) {
        const float* k = kernel + r * size;
        const float* p = pad + (y + r) * pw + x;
        for (int c = 0; c < size; ++c) {
          if (k[c] != 0.0f) sum += k[c] * p[c];
        }
      }
      o[x] = sum;
    }
  }
  fp_tee_free(pad);
  return 0;
}

// Weight of offset (dr, dc) in a triangle table of mark_build_coef_table.
inline float Weight(const float* table, int dr, int dc) {
  const int a = dr < 0 ? -dr : dr, b = dc < 0 ? -dc : dc;
  const int i = a > b ? a : b, j = a > b ? b : a;
  return table[i * (i + 1) / 2 + j];
}

// Float to int by truncation, limited to the int range (NaN: 0).
inline int TruncInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

float* mark_slope_map(mark_state* st) {
  return reinterpret_cast<float*>(st->global_data + MARK_DATA_SLOPE_OFFSET);
}

uint32_t mark_count(const mark_state* st) {
  uint32_t n;
  memcpy(&n, st->global_data + MARK_DATA_COUNT_OFFSET, sizeof n);
  return n;
}

void mark_set_count(mark_state* st, uint32_t n) {
  memcpy(st->global_data + MARK_DATA_COUNT_OFFSET, &n, sizeof n);
}

int32_t band_stop_filter(const float* in, int32_t height, int32_t width, uint32_t size,
                         float* out) {
  if (size != MARK_BAND_STOP_SIZE) return -1;
  return Correlate(in, height, width, MARK_BAND_STOP_SIZE / 2, mark_band_stop_tap, out,
                   "band_stop_filter malloc input_temp fail.\n");
}

int32_t converse_filter(const float* in, int32_t height, int32_t width, uint32_t size,
                        uint8_t enable, float* out) {
  if (size != MARK_CONVERSE_SIZE || in == nullptr || out == nullptr || height <= 0 ||
      width <= 0) {
    return -1;
  }
  if (enable == 0) {
    memmove(out, in, static_cast<size_t>(height) * width * sizeof(float));
    return 0;
  }
  return Correlate(in, height, width, MARK_CONVERSE_SIZE / 2, mark_converse_tap, out,
                   "converse_filter malloc input_temp fail.\n");
}

float mark_masked_mean(const float* in, int32_t height, int32_t width) {
  const mark_state* st = fp_get_mark_state();
  if (in == nullptr || st->mask == nullptr || height <= 0 || width <= 0) return 0.0f;
  double sum = 0.0;
  uint32_t n = 0;
  for (int32_t i = 0; i < height * width; ++i) {
    if (st->mask[i] == MARK_MASK_SATURATED) continue;
    sum += in[i];
    ++n;
  }
  return n == 0 ? 0.0f : static_cast<float>(sum / n);
}

int32_t filter_region_cali(const uint8_t* mask, uint8_t* region, int32_t height, int32_t width,
                           uint8_t size) {
  if (mask == nullptr || region == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "filter_region_cali");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const int half = size / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (mask[y * width + x] != MARK_MASK_NEAR) continue;
      const int y0 = Clamp(y - half, 0, height - 1), y1 = Clamp(y + half, 0, height - 1);
      const int x0 = Clamp(x - half, 0, width - 1), x1 = Clamp(x + half, 0, width - 1);
      for (int yy = y0; yy <= y1; ++yy) memset(region + yy * width + x0, 255, x1 - x0 + 1);
    }
  }
  return 0;
}

int32_t slope_smooth(const float* in, float mean, uint8_t size, uint32_t count, int32_t height,
                     int32_t width) {
  if (in == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "slope_smooth");
    return FP_TA_ERR_INVALID_INPUT;
  }
  mark_state* st = fp_get_mark_state();
  // The window's weights cover sizes up to 31.
  if (st->global_data == nullptr || st->mask == nullptr || st->slope_coef_value == nullptr ||
      count == 0 || height <= 0 || width <= 0 || height * width > MARK_MAX_PIXELS ||
      size > MARK_SLOPE_KERNEL) {
    return -1;
  }
  float* slope = mark_slope_map(st);
  const uint32_t n = static_cast<uint32_t>(height * width);
  const float nf = static_cast<float>(count), keep = static_cast<float>(count - 1);
  auto ratio = [&](uint32_t i) {
    float r = mean / in[i];
    // No ratio from a value of 0 over a mean of 0: no correction rather than
    // a NaN that every later average would carry.
    if (r != r) return 1.0f;
    if (static_cast<double>(r) < 0.1) r = 0.1f;
    if (r > 2.0f) r = 2.0f;
    return r;
  };
  if (st->masked_count == 0) {
    for (uint32_t i = 0; i < n; ++i) slope[i] = (ratio(i) + slope[i] * keep) / nf;
    return 0;
  }
  uint8_t* region = static_cast<uint8_t*>(fp_tee_calloc(n, 1));
  if (region == nullptr) {
    fp_ta_log(FP_LOG_DBG, "slope_smooth malloc mask_out fail.\n");
    return -1;
  }
  filter_region_cali(st->mask, region, height, width, size);
  const int half = size / 2;
  // The window's offsets by distance (dr^2 + dc^2), in row order among equal
  // distances: the first saturated pixel met in this order is the nearest
  // one, first in row order on ties.
  struct Offset {
    int8_t dr, dc;
  };
  Offset order[MARK_SLOPE_KERNEL * MARK_SLOPE_KERNEL];
  int starts[2 * (MARK_SLOPE_KERNEL / 2) * (MARK_SLOPE_KERNEL / 2) + 2] = {};
  const int max_d = 2 * half * half;
  for (int dr = -half; dr <= half; ++dr) {
    for (int dc = -half; dc <= half; ++dc) ++starts[dr * dr + dc * dc + 1];
  }
  for (int d = 1; d <= max_d + 1; ++d) starts[d] += starts[d - 1];
  for (int dr = -half; dr <= half; ++dr) {
    for (int dc = -half; dc <= half; ++dc) {
      order[starts[dr * dr + dc * dc]++] = {static_cast<int8_t>(dr), static_cast<int8_t>(dc)};
    }
  }
  const int offsets = size == 0 ? 0 : (2 * half + 1) * (2 * half + 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t i = static_cast<uint32_t>(y * width + x);
      const float own = count == 1 ? 1.0f : slope[i];
      float t;
      if (st->mask[i] == MARK_MASK_SATURATED) {
        t = own;
      } else {
        t = ratio(i);
        if (region[i] == 255) {
          // The nearest saturated pixel in the window, first in row order on
          // ties.
          int found = -1;
          for (int o = 0; o < offsets; ++o) {
            const int yy = Clamp(y + order[o].dr, 0, height - 1);
            const int xx = Clamp(x + order[o].dc, 0, width - 1);
            if (st->mask[yy * width + xx] == MARK_MASK_SATURATED) {
              found = o;
              break;
            }
          }
          if (found >= 0) {
            const int bdr = order[found].dr, bdc = order[found].dc;
            const float w = Weight(st->slope_coef_value, bdr, bdc);
            t = static_cast<float>(static_cast<double>(t) * (1.0 - w) +
                                   static_cast<double>(own) * w);
          }
        }
      }
      slope[i] = (t + slope[i] * keep) / nf;
    }
  }
  fp_tee_free(region);
  return 0;
}

int32_t convert_pixel_from_base(const float* values, int32_t height, int32_t width, uint8_t size,
                                int8_t converse_enable, int8_t bit_width, uint32_t low_code,
                                uint8_t* frame) {
  mark_state* st = fp_get_mark_state();
  if (values == nullptr || frame == nullptr || st->mask == nullptr ||
      st->pixel_coef_value == nullptr || height <= 0 || width <= 0 ||
      height * width > MARK_MAX_PIXELS) {
    return -1;
  }
  const uint32_t n = static_cast<uint32_t>(height * width);
  const uint8_t* mask = st->mask;
  float hi = 0.0f, lo = 255.0f;
  for (uint32_t i = 0; i < n; ++i) {
    if (mask[i] == MARK_MASK_SATURATED) continue;
    if (values[i] > hi) hi = values[i];
    if (values[i] < lo) lo = values[i];
  }
  const int top = converse_enable ? 250 : 200, bottom = converse_enable ? 5 : 50;
  const float ref = st->masked_count != 0 ? static_cast<float>(low_code) : lo;
  // A flat frame (nothing between the reference and the top value) maps to
  // mid-grey instead of dividing by zero.
  const bool flat = !(hi > lo) || !(hi - ref > 0.0f);
  auto code = [&](uint32_t i) {
    if (flat) return (top + bottom) / 2;
    const float c = static_cast<float>(top) -
                    (values[i] - ref) / (hi - ref) * static_cast<float>(top - bottom);
    const int v = TruncInt(c);
    return v < 0 ? 0 : v > 255 ? 255 : v;
  };
  const int step = bit_width == 16 ? 2 : 1, at = bit_width == 16 ? 1 : 0;
  if (st->masked_count == 0) {
    for (uint32_t i = 0; i < n; ++i) frame[i * step + at] = static_cast<uint8_t>(code(i));
    return 0;
  }
  // The region image and, behind it, every pixel's code (the blending reads
  // each one for up to 25 neighbours).
  uint8_t* region = static_cast<uint8_t*>(fp_tee_calloc(n, 2));
  if (region == nullptr) {
    fp_ta_log(FP_LOG_DBG, "convert_pixel_from_base malloc mask_out fail.\n");
    return -1;
  }
  uint8_t* codes = region + n;
  for (uint32_t i = 0; i < n; ++i) codes[i] = static_cast<uint8_t>(code(i));
  filter_region_cali(mask, region, height, width, size);
  const int half = size / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t i = static_cast<uint32_t>(y * width + x);
      uint8_t& out = frame[i * step + at];
      if (mask[i] == MARK_MASK_NORMAL) {
        out = codes[i];
        continue;
      }
      if (region[i] != 255) continue;  // a saturated pixel away from the blended ring
      const int own = mask[i] == MARK_MASK_NEAR ? codes[i] : out;
      int result = 255;
      for (int dr = -half; dr <= half; ++dr) {
        const int yy = Clamp(y + dr, 0, height - 1);
        for (int dc = -half; dc <= half; ++dc) {
          const int xx = Clamp(x + dc, 0, width - 1);
          const uint32_t j = static_cast<uint32_t>(yy * width + xx);
          if (mask[j] != MARK_MASK_NEAR) continue;
          const float w = Weight(st->pixel_coef_value, dr, dc);
          const int part = TruncInt(static_cast<float>(codes[j]) * w);
          const int cand = TruncInt(static_cast<double>(part) +
                                    static_cast<double>(static_cast<float>(own) * (1.0f - w)));
          if (cand < result) result = cand;
        }
      }
      out = static_cast<uint8_t>(result < 0 ? 0 : result > 255 ? 255 : result);
    }
  }
  fp_tee_free(region);
  return 0;
}

int32_t mark_build_coef_table(float* table, int32_t size) {
  if (table == nullptr || size < 1) return -1;
  const int half = size / 2;
  if (half == 0) {
    table[0] = 1.0f;
    return 0;
  }
  const float per = 90.0f / static_cast<float>(half);
  for (int i = 0; i <= half; ++i) {
    for (int j = 0; j <= i; ++j) {
      const float a = sqrtf(static_cast<float>(i * i + j * j)) * per;
      const double rad = a > 90.0f ? kPi / 2 : static_cast<double>(a) * kPi / 180.0;
      table[i * (i + 1) / 2 + j] = static_cast<float>(cos(rad));
    }
  }
  return 0;
}

int32_t crc_init(uint8_t* object, int32_t length) {
  if (object == nullptr || length < MARK_DATA_SLOPE_OFFSET) return FP_TA_ERR_INVALID_INPUT;
  memset(object + MARK_DATA_CHECK_OFFSET, 0, 4);
  uint8_t x = 0;
  for (int32_t i = 0; i < length; ++i) x ^= object[i];
  const uint32_t check = x;
  memcpy(object + MARK_DATA_CHECK_OFFSET, &check, sizeof check);
  return 0;
}
