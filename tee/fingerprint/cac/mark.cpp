// The mark state, its set-up and release, the removal of the mark from a
// full capture and the extraction of the mark from the last removed frame.
#include "tee/fingerprint/cac/mark.h"

#include <string.h>

#include "tee/fingerprint/cac/cac_histogram.h"
#include "tee/fingerprint/cac/cac_internal.h"
#include "tee/fingerprint/cac/mark_internal.h"
#include "tee/fingerprint/cac/mark_kernels.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

mark_state g_mark;

constexpr uint32_t kSlopeCoefs = 136;  // window 31: 16 x 17 / 2
constexpr uint32_t kPixelCoefs = 6;    // window 5: 3 x 4 / 2

void Release(mark_state* st) {
  fp_tee_free(st->mask);
  fp_tee_free(st->pimg_ori);
  fp_tee_free(st->global_data);
  fp_tee_free(st->slope_coef_value);
  fp_tee_free(st->pixel_coef_value);
  fp_tee_free(st->path);
  st->mask = nullptr;
  st->pimg_ori = nullptr;
  st->global_data = nullptr;
  st->slope_coef_value = nullptr;
  st->pixel_coef_value = nullptr;
  st->path = nullptr;
  st->img_width = 0;
  st->img_height = 0;
}

bool Ready(const mark_state* st) {
  return st->pimg_ori != nullptr && st->global_data != nullptr && st->mask != nullptr &&
         st->slope_coef_value != nullptr && st->pixel_coef_value != nullptr;
}

// The geometry the buffers hold: rows of 64 pixels, at most 9600 pixels.
bool Fits(int32_t width, int32_t height) {
  return width == MARK_IMG_WIDTH && height > 0 && width * height <= MARK_MAX_PIXELS;
}

// The code of sample i of the stored frame, as a float: its high byte for
// 8-bit frames, the sample / 256 for 16-bit ones.
float StoredCode(const mark_state* st, uint32_t i) {
  const uint8_t* p = st->pimg_ori + 2 * i;
  if (st->img_bit_width == 16) return static_cast<float>(p[0] | (p[1] << 8)) / 256.0f;
  return static_cast<float>(p[1]);
}

// Base values of the stored frame with its capture settings. 8-bit frames
// have 256 codes, converted once each.
void BaseValues(cac_session_t* session, const mark_state* st, float* out) {
  const uint32_t n = static_cast<uint32_t>(st->img_width * st->img_height);
  const cac_base_converter k = cac_make_converter(session, st->img_adc);
  if (st->img_bit_width == 16) {
    for (uint32_t i = 0; i < n; ++i) out[i] = k.Convert(StoredCode(st, i));
    return;
  }
  float table[256];
  for (int v = 0; v < 256; ++v) table[v] = k.Convert(static_cast<float>(v));
  for (uint32_t i = 0; i < n; ++i) out[i] = table[st->pimg_ori[2 * i + 1]];
}

}  // namespace

mark_state* fp_get_mark_state(void) { return &g_mark; }

int32_t mark_init(void) {
  mark_state* st = &g_mark;
  fp_ta_log(FP_LOG_DBG, "mark_init.\n");
  // A second set-up starts over instead of losing the buffers it had.
  Release(st);
  st->mask = static_cast<uint8_t*>(fp_tee_calloc(MARK_MAX_PIXELS, 1));
  if (st->mask == nullptr) {
    fp_ta_log(FP_LOG_DBG, "mark_init malloc mask fail.\n");
    return -1;
  }
  st->pimg_ori = static_cast<uint8_t*>(fp_tee_calloc(2 * MARK_MAX_PIXELS, 1));
  if (st->pimg_ori == nullptr) {
    fp_ta_log(FP_LOG_DBG, "mark_init malloc pimg_ori fail.\n");
    Release(st);
    return -1;
  }
  st->slope_kernel = MARK_SLOPE_KERNEL;
  st->pixel_kernel = MARK_PIXEL_KERNEL;
  st->band_stop_kernel = MARK_BAND_STOP_KERNEL;
  st->masked_count = 0;
  st->slope_coef_value = static_cast<float*>(fp_tee_calloc(kSlopeCoefs, sizeof(float)));
  if (st->slope_coef_value == nullptr) {
    fp_ta_log(FP_LOG_DBG, "mark_init malloc slope_coef_value fail.\n");
    Release(st);
    return -1;
  }
  st->pixel_coef_value = static_cast<float*>(fp_tee_calloc(kPixelCoefs, sizeof(float)));
  if (st->pixel_coef_value == nullptr) {
    fp_ta_log(FP_LOG_DBG, "mark_init malloc pixel_coef_value fail.\n");
    Release(st);
    return -1;
  }
  mark_build_coef_table(st->slope_coef_value, MARK_SLOPE_KERNEL);
  mark_build_coef_table(st->pixel_coef_value, MARK_PIXEL_KERNEL);
  st->data_size = MARK_DATA_SIZE;
  st->global_data = static_cast<uint8_t*>(fp_tee_calloc(MARK_DATA_SIZE + MARK_DATA_SPARE, 1));
  if (st->global_data == nullptr) {
    fp_ta_log(FP_LOG_DBG, "mark_init malloc global_data fail.\n");
    Release(st);
    return -1;
  }
  st->path = static_cast<char*>(fp_tee_calloc(MARK_PATH_SIZE, 1));
  if (st->path == nullptr) {
    Release(st);
    return -1;
  }
  return 0;
}

int32_t mark_clean(void) {
  fp_ta_log(FP_LOG_DBG, "mark_clean.\n");
  Release(&g_mark);
  return 0;
}

int32_t mark_remove(cac_session_t* session, fp_image_t* frame) {
  mark_state* st = &g_mark;
  fp_ta_log(FP_LOG_DBG, "mark_remove.\n");
  if (session == nullptr || frame == nullptr || frame->data == nullptr || !Ready(st)) return -1;
  const int32_t w = frame->width, h = frame->height;
  const int8_t bits = frame->bit_width;
  if (!Fits(w, h) || (bits != 8 && bits != 16)) {
    fp_ta_log(FP_LOG_ERR, "mark_remove frame %dx%d, %d bits: not a mark frame", w, h, bits);
    return -1;
  }
  const uint32_t n = static_cast<uint32_t>(w * h);

  uint32_t* hist = static_cast<uint32_t*>(fp_tee_calloc(256, sizeof(uint32_t)));
  float* temp = hist != nullptr ? static_cast<float*>(fp_tee_calloc(n, sizeof(float))) : nullptr;
  float* filtered =
      temp != nullptr ? static_cast<float*>(fp_tee_calloc(n, sizeof(float))) : nullptr;
  uint8_t* bytes = filtered != nullptr ? static_cast<uint8_t*>(fp_tee_calloc(n, 1)) : nullptr;
  if (bytes == nullptr) {
    fp_ta_log(FP_LOG_DBG, hist == nullptr       ? "mark_remove malloc hist fail.\n"
                          : temp == nullptr     ? "mark_remove malloc temp fail.\n"
                          : filtered == nullptr ? "mark_remove malloc con_filter_out fail.\n"
                                                : "mark_remove malloc hist_input fail.\n");
    fp_tee_free(hist);
    fp_tee_free(temp);
    fp_tee_free(filtered);
    return -1;
  }

  st->img_height = h;
  st->img_width = w;
  st->img_bit_width = static_cast<uint8_t>(bits);
  cac_get_image_adc(session, &st->img_adc);

  // The frame as 16-bit samples; an 8-bit frame fills the high bytes only.
  if (bits == 8) {
    for (uint32_t i = 0; i < n; ++i) st->pimg_ori[2 * i + 1] = frame->data[i];
  } else {
    memcpy(st->pimg_ori, frame->data, 2 * n);
  }

  // Saturated pixels (0) and their neighbours (128). A saturated pixel
  // marks the pixels above and below it, and those to its left and right
  // and on its diagonals only from columns 1 to 62 (never across a row end).
  for (uint32_t i = 0; i < n; ++i) {
    st->mask[i] = st->pimg_ori[2 * i + 1] == 255 ? MARK_MASK_SATURATED : MARK_MASK_NORMAL;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (st->mask[y * w + x] != MARK_MASK_SATURATED) continue;
      const bool sideways = x >= 1 && x <= MARK_IMG_WIDTH - 2;
      for (int dy = -1; dy <= 1; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= h) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (dx != 0 && !sideways)) continue;
          uint8_t& m = st->mask[yy * w + x + dx];
          if (m == MARK_MASK_NORMAL) m = MARK_MASK_NEAR;
        }
      }
    }
  }

  const bool corrected = mark_count(st) != 0;
  const float* slope = mark_slope_map(st);
  BaseValues(session, st, temp);
  if (corrected) {
    for (uint32_t i = 0; i < n; ++i) temp[i] = temp[i] * slope[i];
  }
  const uint8_t converse = fp_ta_config->converse_filter_enable;
  converse_filter(temp, h, w, MARK_CONVERSE_SIZE, converse, filtered);

  float lo = 255.0f, hi = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    if (st->mask[i] == MARK_MASK_SATURATED) continue;
    if (filtered[i] < lo) lo = filtered[i];
    if (filtered[i] > hi) hi = filtered[i];
  }
  // Normalised to 0..255 over the kept pixels; a flat frame becomes
  // mid-grey instead of dividing by zero.
  const bool flat = !(hi > lo);
  for (uint32_t i = 0; i < n; ++i) {
    const float v = flat ? 127.5f : (filtered[i] - lo) / (hi - lo) * 255.0f;
    filtered[i] = v;
    // Only the kept pixels' bytes are used; the others need only a defined
    // conversion.
    const float c = v > 1.0e9f ? 1.0e9f : v < -1.0e9f ? -1.0e9f : v == v ? v : 0.0f;
    bytes[i] = static_cast<uint8_t>(static_cast<int32_t>(c) & 0xFF);
  }
  uint32_t masked = 0;
  cac_histogram_add(bytes, st->mask, &masked, w, h, hist);
  st->masked_count = masked;
  uint32_t low = 0;
  cac_primary_range(hist, &low, nullptr, nullptr, nullptr, nullptr, MARK_PRIMARY_PERCENT);
  const int32_t r = convert_pixel_from_base(filtered, h, w, MARK_PIXEL_KERNEL,
                                            static_cast<int8_t>(converse), bits, low, frame->data);
  fp_tee_free(hist);
  fp_tee_free(temp);
  fp_tee_free(filtered);
  fp_tee_free(bytes);
  return r;
}

int32_t mark_extract(cac_session_t* session) {
  mark_state* st = &g_mark;
  fp_ta_log(FP_LOG_DBG, "mark_extract.\n");
  if (session == nullptr || !Ready(st) || !Fits(st->img_width, st->img_height)) return -1;
  const uint32_t n = static_cast<uint32_t>(st->img_width * st->img_height);
  float* base = static_cast<float*>(fp_tee_calloc(n, sizeof(float)));
  if (base == nullptr) {
    fp_ta_log(FP_LOG_DBG, "mark_remove malloc convert_to_base_buffer fail.\n");
    return -1;
  }
  float* filtered = static_cast<float*>(fp_tee_calloc(n, sizeof(float)));
  if (filtered == nullptr) {
    fp_ta_log(FP_LOG_DBG, "mark_remove malloc band_stop_filter_buffer fail.\n");
    fp_tee_free(base);
    return -1;
  }
  BaseValues(session, st, base);
  int32_t r = band_stop_filter(base, st->img_height, st->img_width, MARK_BAND_STOP_SIZE, filtered);
  if (r == 0) {
    const float m = mark_masked_mean(filtered, st->img_height, st->img_width);
    // The count moves only with the map: a failed update leaves both.
    const uint32_t count = mark_count(st) + 1;
    r = slope_smooth(filtered, m, MARK_SLOPE_KERNEL, count, st->img_height, st->img_width);
    if (r == 0) mark_set_count(st, count);
  }
  fp_tee_free(base);
  fp_tee_free(filtered);
  return r == 0 ? 0 : -1;
}
