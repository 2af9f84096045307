// Navigation gestures: each call takes one quarter-size frame and finds how
// far the finger moved against a reference frame by block matching (sum of
// absolute differences), searched in both directions. The reference stays
// until a movement is reported, so slow movements add up until found.
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"

// Turns a stream of small finger images into movement steps. Each call to
// fpsensor_get_relative_coords captures into one of two equal buffers, matches it against the
// other and returns the shift of the best match. gesture_buf_select names the reference buffer (0
// is gesture_buf_a) and gesture_moved asks for the next capture to become the reference, so both
// carry state from call to call. fpsensor_gesture_work_init must run before the first call, since
// without the buffers the shift stays zero.
uint8_t gesture_buf_select = 0;
// Starts at 1 so that the first captured frame becomes the reference even without a start flag.
uint8_t gesture_moved = 1;

namespace {

uint32_t BlockSad(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t side) {
  uint32_t sum = 0;
  for (int32_t r = 0; r < side; ++r) {
    const uint8_t* pa = a + r * stride;
    const uint8_t* pb = b + r * stride;
    for (int32_t c = 0; c < side; ++c) sum += static_cast<uint32_t>(pa[c] > pb[c] ? pa[c] - pb[c] : pb[c] - pa[c]);
  }
  return sum;
}

}  // namespace

int32_t fpsensor_gesture_work_init(fpsensor_device_t* d) {
  if (d == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_gesture_work_init");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // The format size must already be set, as fpsensor_device_init does; 160 x 160 gives 6400 bytes,
  // half the columns by half the rows.
  const int32_t size = static_cast<int32_t>(d->format_width) * d->format_height / 4;
  d->gesture_buf_a = static_cast<uint8_t*>(fp_tee_calloc(static_cast<uint32_t>(size), 1));
  d->gesture_buf_b = static_cast<uint8_t*>(fp_tee_calloc(static_cast<uint32_t>(size), 1));
  if (d->gesture_buf_a == nullptr || d->gesture_buf_b == nullptr) {
    // Both or neither: a missing buffer leaves gestures without frames.
    fp_tee_free(d->gesture_buf_a);
    fp_tee_free(d->gesture_buf_b);
    d->gesture_buf_a = d->gesture_buf_b = nullptr;
    d->gesture_size_a = d->gesture_size_b = 0;
    return 0;
  }
  d->gesture_size_a = d->gesture_size_b = size;
  return 0;
}

int32_t fpsensor_gesture_work_deinit(fpsensor_device_t* d) {
  if (d == nullptr) return 0;
  fp_tee_free(d->gesture_buf_a);
  fp_tee_free(d->gesture_buf_b);
  d->gesture_buf_a = d->gesture_buf_b = nullptr;
  d->gesture_size_a = d->gesture_size_b = 0;
  return 0;
}

// Compares a square block from the middle of one frame with shifted blocks of the other, then
// swaps the roles of the frames. With w = 18, h = 80 and m = 4 the block is 10 x 10 and starts at
// row 35, column 4, so o = 35 * 18 + 4 = 634.
void fpsensor_gesture_search(const fpsensor_device_t* d, const uint8_t* ref, const uint8_t* img,
                             int32_t* dx, int32_t* dy) {
  *dx = 0;
  *dy = 0;
  if (ref == nullptr || img == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "get_movement");
    return;
  }
  const int32_t m = d->gesture_margin, rx = d->gesture_range_x, ry = d->gesture_range_y;
  const int32_t w = d->gesture_width, h = d->gesture_height;
  const int32_t b = w - 2 * m;
  // A block that does not fit the frame with every shift of the search
  // finds nothing.
  if (ry == 0 || b <= 0 || m < rx || (h - b) / 2 < ry || (h - b) / 2 + ry + b > h) return;
  const int32_t o = ((h - b) / 2) * w + m;
  // Only a block with a difference below 25500 can replace the zero shift, and on a tie the shift
  // found first stays.
  uint32_t best = 25500, z1 = 0, z2 = 0;
  int32_t bx = 0, by = 0;
  // i stops at ry - 1; the swapped comparison negates its shift and so covers +ry, while -ry comes
  // from the direct one.
  for (int32_t i = -ry; i < ry; ++i) {
    for (int32_t j = -rx; j <= rx; ++j) {
      const int32_t shifted = o + i * w + j;
      const uint32_t f = BlockSad(ref + o, img + shifted, w, b);
      if (f < best) {
        best = f;
        bx = j;
        by = i;
      }
      if (i == 0 && j == 0) z1 = f;
      const uint32_t g = BlockSad(img + o, ref + shifted, w, b);
      if (g < best) {
        best = g;
        bx = -j;
        by = -i;
      }
      if (i == 0 && j == 0) z2 = g;
    }
  }
  if (bx == 0 && by == 0) return;
  if (best != 0) {
    const uint32_t z = z1 > z2 ? z1 : z2;
    // The best match must clearly beat the unshifted one: with best = 1000, z = 1299 is rejected
    // and z = 1300 accepted. A best of 0 skips the test, which would divide by it.
    if (static_cast<uint64_t>(z) * 1000u / best <= 1299u) return;
  }
  *dx = bx;
  *dy = by;
}

int32_t fpsensor_get_relative_coords(fpsensor_device_t* d, int32_t* dx, int32_t* dy,
                                     uint32_t start) {
  if (d == nullptr || dx == nullptr || dy == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_get_relative_coords");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_ta_log(FP_LOG_DBG, "fpsensordevice gesture start flag %u, enable direction %u", start,
            fp_ta_config->gesture_enable_direction);
  const int32_t present = fpsensor_check_finger_present(d);
  if (present <= 0) {
    fp_ta_log(FP_LOG_INFO, "fpsensordevice gesture capture: finger has leaved!!! present:%d",
              present);
    gesture_buf_select = 0;
    *dx = 0;
    *dy = 0;
    return -3;
  }
  int32_t x = 0, y = 0;
  if (fp_ta_config->gesture_enable_direction != 0) {
    fpsensor_drv_set_tiny_capture(1);
    int32_t r = fpsensor_drv_set_capture_mode(FPSENSOR_MODE_SUBSAMPLE);
    if (r != 0) fp_ta_log(FP_LOG_ERR, "fpsensordevice fpsensor_drv_set_capture_mode failed! rc:%d", r);
    // The whole sensor, whatever window the last capture left.
    fpsensor_drv_set_row_start(0);
    fpsensor_drv_set_row_count(static_cast<uint8_t>(d->format_height));
    fpsensor_drv_set_col_start(0);
    fpsensor_drv_set_col_groups(d->capture_groups);
    uint8_t* ref = gesture_buf_select == 0 ? d->gesture_buf_a : d->gesture_buf_b;
    uint8_t* img = gesture_buf_select == 0 ? d->gesture_buf_b : d->gesture_buf_a;
    // One group gives 4 columns at half size: 5 groups make 20-byte rows, and 80 rows make 1600
    // bytes, later packed to 18 x 80 = 1440.
    const uint32_t stride = static_cast<uint32_t>(d->capture_groups) * 4;
    const uint32_t bytes = stride * (d->format_height / 2u);
    if (img != nullptr && d->image.data != nullptr &&
        bytes <= static_cast<uint32_t>(d->image.size)) {
      r = fpsensor_drv_read(d->image.data, bytes);
      if (r < 0) {
        fp_ta_log(FP_LOG_ERR, "fpsensordevice fpsensor capture gesture error!!!!!");
        *dx = 0;
        *dy = 0;
        return r;
      }
      if (stride != d->gesture_width) {
        fpsensor_pack_rows(d->image.data, d->format_height / 2u, stride, d->col_offset,
                           d->gesture_width);
      }
      memcpy(img, d->image.data, static_cast<uint32_t>(d->gesture_size_a));
    }
    // ref and img were chosen above, so the flip acts from the next call on: this frame is still
    // searched against the old reference and then becomes the new one. Without a flip the next
    // capture overwrites img.
    if (gesture_moved || start) {
      gesture_moved = 0;
      gesture_buf_select ^= 1;
    }
    fpsensor_gesture_search(d, ref, img, &x, &y);
  }
  if (start) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice gesture start flag %u", start);
    *dx = 0;
    *dy = 0;
    return 0;
  }
  fp_ta_log(FP_LOG_DBG, "fpsensordevice fpsensor_GetRelativeCoords dX:%d, dY:%d, res: %d", x, y, 0);
  if (x != 0 || y != 0) gesture_moved = 1;
  *dx = x;
  *dy = y;
  return 0;
}
