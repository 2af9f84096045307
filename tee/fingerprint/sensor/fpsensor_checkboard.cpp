// The board test: the sensor outputs a checkerboard and its inverse; pixels
// that stray from their colour's mean are dead, and dead pixels are placed
// into the chip type's 12 finger-detect zones.
#include <stdlib.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"
#include "tee/fingerprint/sensor/fpsensor_capture.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"

namespace {

// A zone is 8 x 8 pixels, starting at one of col_starts and one of row_starts. Zones are numbered
// column by column as i * row_count + j, and sleep_mask uses those numbers as bit positions. Each
// layout has 12 zones, either 4 x 3 or 3 x 4, and entries beyond the counts are unused.
struct ZoneLayout {
  uint8_t col_starts[3 + 1];
  uint8_t col_count;
  uint8_t row_starts[4];
  uint8_t row_count;
  uint32_t sleep_mask;
};

// Mask 0x90 means zones 4 and 7. With three rows per column these are columns 56 to 63 and 88 to
// 95, both at rows 76 to 83.
const ZoneLayout kZones160 = {{16, 56, 88, 128}, 4, {20, 76, 132, 0}, 3, 0x90};
const ZoneLayout kZones88 = {{8, 40, 72, 0}, 3, {10, 38, 66, 94}, 4, 0x60};
// The row starts run downwards in this layout, so zone 0 has the highest row numbers.
const ZoneLayout kZones8 = {{8, 24, 48, 0}, 3, {128, 90, 52, 14}, 4, 0x90};
const ZoneLayout kZones9 = {{8, 24, 40, 0}, 3, {4, 20, 36, 52}, 4, 0x60};
const ZoneLayout kZones10 = {{8, 24, 40, 0}, 3, {6, 26, 46, 66}, 4, 0x60};
const ZoneLayout kZones11 = {{8, 16, 24, 0}, 3, {16, 56, 88, 128}, 4, 0x60};

const ZoneLayout& ZonesOf(int32_t type) {
  switch (type) {
    case 2:
    case 3:
      return kZones160;
    case 6:
    case 7:
      return kZones88;
    case 8:
      return kZones8;
    case 9:
      return kZones9;
    case 10:
      return kZones10;
    case 11:
      return kZones11;
    default:
      // Types 4 and 5 also end here. The caller still gets a usable layout, so an unknown type is
      // logged but not reported as an error.
      fp_ta_log(FP_LOG_ERR, "fpsensordevice invalid chiptype!!!");
      return kZones160;
  }
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// One checkerboard image into the device's working image, packed to the
// device's columns. 0 or the capture's error.
int32_t CaptureBoard(fpsensor_device_t* d, int32_t inverse, bool pack) {
  const uint32_t w = d->format_width, h = d->format_height;
  uint8_t groups = static_cast<uint8_t>(w / 8);
  // The device may capture more columns than the format has. With a format width of 36 and 5
  // groups, 40-pixel rows are read and later packed to 36.
  if (d->capture_groups * 8u != w) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice %s, recalc 4E14 capture image size",
              "fpsensor_capture_checkboard");
    groups = d->capture_groups;
  }
  // The board test takes types 10 and 11 at shift 24; the zone query only type 10.
  const bool type10 = d->sensor_type == 10 || (pack && d->sensor_type == 11);
  const int32_t r = fpsensor_capture(
      d, &d->image, inverse ? FPSENSOR_MODE_CHECKERBOARD_INVERSE : FPSENSOR_MODE_CHECKERBOARD, 0,
      static_cast<uint8_t>(h), 0, groups, 0, type10 ? 24 : 12, type10 ? 3 : 4, 3);
  // The chip stays in pattern mode until a full capture setup: write it now,
  // so that the next capture images the finger again.
  fpsensor_drv_wake_up_setup();
  // Tested only after the setup write above, so that a failed capture does not leave the chip in
  // pattern mode either.
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice fpsensor_capture failed!!!:%d", r);
    return r;
  }
  if (pack && groups * 8u != w) {
    fp_ta_log(FP_LOG_DBG, "fpsensordevice %s, resize 4E14 image to 160 * 36",
              "fpsensor_capture_checkboard");
    fpsensor_pack_rows(d->image.data, h, groups * 8u, d->col_offset, w);
    // The width has to follow the packing, because later code finds pixels by row * width.
    d->image.width = static_cast<int16_t>(w);
  }
  return 0;
}

}  // namespace

int32_t fp_cmp_u8(const void* a, const void* b) {
  const uint8_t x = *static_cast<const uint8_t*>(a), y = *static_cast<const uint8_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t fpsensor_check_for_deadPixels(uint32_t* counter, const uint8_t* image, uint8_t* map,
                                      uint8_t rows, uint8_t cols) {
  if (counter == nullptr || image == nullptr || map == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_check_for_deadPixels");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint32_t n = static_cast<uint32_t>(rows) * cols;
  // half is the number of pixels per colour. With an odd n the even colour has one pixel more,
  // which the cap below keeps out of the mean, though it is still checked for being dead.
  const uint32_t half = n / 2;
  // An image of fewer than four pixels has no median of either colour.
  if (half < 2) return 1;
  uint8_t* a = static_cast<uint8_t*>(fp_tee_malloc(half + 1));
  uint8_t* b = a != nullptr ? static_cast<uint8_t*>(fp_tee_malloc(half + 1)) : nullptr;
  if (b == nullptr) {
    fp_tee_free(a);
    return -12;
  }
  uint32_t na = 0, nb = 0, sa = 0, sb = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      const uint8_t v = image[r * cols + c];
      if (((r + c) & 1u) == 0) {
        if (na < half) {
          a[na++] = v;
          sa += v;
        }
      } else if (nb < half) {
        b[nb++] = v;
        sb += v;
      }
    }
  }
  fp_ta_log(FP_LOG_DBG, "fpsensordevice flag begin CB ");
  // The means decide which pixels are dead; the medians computed below are only logged.
  const int32_t mean_a = static_cast<int32_t>(sa / half), mean_b = static_cast<int32_t>(sb / half);
  const int32_t contrast = Abs(mean_a - mean_b);
  qsort(a, na, 1, fp_cmp_u8);
  qsort(b, nb, 1, fp_cmp_u8);
  const int32_t med_a = (a[n / 4] + a[n / 4 - 1]) / 2, med_b = (b[n / 4] + b[n / 4 - 1]) / 2;
  fp_tee_free(a);
  fp_tee_free(b);
  fp_ta_log(FP_LOG_INFO, "fpsensordevice  Average (median) pixel values = %d (%d) and %d (%d)",
            mean_a, med_a, mean_b, med_b);
  // When both colours look nearly alike, deviations from the mean say nothing, so the image fails
  // with 1 and the map stays untouched.
  if (contrast <= 9) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice  Too small differance between white and black");
    return 1;
  }
  // A pixel is dead only beyond the limit: with a mean of 200 and a limit of 30, a value of 170
  // passes and 165 is dead.
  const int32_t limit = static_cast<int32_t>(fp_ta_config->dead_pixel_dev_thod);
  uint32_t dead = 0;
  int32_t highest = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      const bool white = ((r + c) & 1u) == 0;
      const int32_t d = Abs((white ? mean_a : mean_b) - image[r * cols + c]);
      if (d > highest) highest = d;
      if (d <= limit) continue;
      ++dead;
      // The map is only ever set, so the caller must pass it zeroed. It is filled even when the
      // function then returns the count as a failure, which fpsensor_get_deadzone relies on.
      map[r * cols + c] = 1;
      if (dead == 1) {
        fp_ta_log(FP_LOG_ERR,
                  white ? "fpsensordevice %s: Dead pixel found @ ImgXY[%d, %d]   dev1:%d "
                        : "fpsensordevice %s: Dead pixel found @ imgXY[%d, %d] dev2:%d ",
                  "fpsensor_check_for_deadPixels", static_cast<int32_t>(c),
                  static_cast<int32_t>(r), d);
      }
    }
  }
  if (dead == 0) {
    fp_ta_log(FP_LOG_INFO, "fpsensordevice %s: Found no dead pixels, highest deviation = %d",
              "fpsensor_check_for_deadPixels", highest);
    return 0;
  }
  if (dead >= 2) {
    fp_ta_log(FP_LOG_ERR,
              "fpsensordevice %s: More dead pixels found... Not listing all, deadpixel num =%d \n "
              "highest deviation = %d \n",
              "fpsensor_check_for_deadPixels", static_cast<int32_t>(dead), highest);
  }
  *counter += dead;
  // The limit applies to this image alone, although *counter adds up over calls. A count within
  // the limit returns 0, and the caller still finds those pixels in the map.
  return static_cast<int32_t>(dead) > static_cast<int32_t>(fp_ta_config->max_dead_pixel_thod)
             ? static_cast<int32_t>(dead)
             : 0;
}

int32_t fpsensor_check_dead_zone(uint8_t width, uint32_t index, int32_t sensor_type,
                                 uint32_t* zone_mask, uint32_t counts[12]) {
  // Called once per dead pixel. The caller keeps zone_mask and counts between calls, and each call
  // adds its pixel and then judges all zones again.
  if (width == 0 || zone_mask == nullptr || counts == nullptr) return FP_TA_ERR_INVALID_INPUT;
  const ZoneLayout& z = ZonesOf(sensor_type);
  // With width 160 and type 2, index 12218 is row 76, column 58. That lies in the second column
  // and second row of zones, so zone 1 * 3 + 1 = 4 is hit.
  const uint32_t row = index / width, col = index % width;
  for (uint32_t i = 0; i < z.col_count; ++i) {
    for (uint32_t j = 0; j < z.row_count; ++j) {
      if (col < z.col_starts[i] || col > z.col_starts[i] + 7u) continue;
      if (row < z.row_starts[j] || row > z.row_starts[j] + 7u) continue;
      const uint32_t zone = i * z.row_count + j;
      *zone_mask |= 1u << zone;
      ++counts[zone];
    }
  }
  int32_t dead_zones = 0;
  for (uint32_t zone = 0; zone < 12; ++zone) {
    if (!(*zone_mask & (1u << zone))) continue;
    // A zone is dead only when its count exceeds the limit, but its bit in zone_mask is set from
    // the first dead pixel on.
    if (static_cast<int32_t>(counts[zone]) <= static_cast<int32_t>(fp_ta_config->dead_zone_pixel_thod)) {
      continue;
    }
    ++dead_zones;
    // A single dead sleep zone fails the sensor, whatever the limit on the number of dead zones.
    if (z.sleep_mask & (1u << zone)) {
      fp_ta_log(FP_LOG_ERR, "fpsensordevice fpsensor deadpixel in sleep zone!!!");
      return -1;
    }
  }
  if (dead_zones > static_cast<int32_t>(fp_ta_config->max_dead_zone_thod)) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice fpsensor checkboard  max_dead_zone_thod!!!:%d",
              dead_zones);
    return -1;
  }
  return 0;
}

int32_t fpsensor_capture_checkboard(fpsensor_device_t* d, void*, int32_t inverse) {
  if (d == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_capture_checkboard");
    return FP_TA_ERR_INVALID_INPUT;
  }
  int32_t r = CaptureBoard(d, inverse, true);
  if (r != 0) return r;
  const uint32_t w = d->format_width, h = d->format_height, n = w * h;
  uint8_t* map = static_cast<uint8_t*>(fp_tee_calloc(n, 1));
  if (map == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice checkboard test malloc failed!!");
    return -12;
  }
  // The device's own counter is passed, so the dead pixels of the normal and the inverse board add
  // up there.
  r = fpsensor_check_for_deadPixels(&d->dead_pixel_count, d->image.data, map,
                                    static_cast<uint8_t>(h), static_cast<uint8_t>(w));
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fpsensordevice checkboard test failed!!status:%d", r);
    fp_tee_free(map);
    return r;
  }
  // Both start at zero and live through the whole loop, so that pixels of one zone are counted
  // together.
  uint32_t mask = 0, counts[12] = {};
  for (uint32_t i = 0; i < n; ++i) {
    if (!map[i]) continue;
    // The first failing verdict ends the test, since further pixels can only raise the counts.
    if (fpsensor_check_dead_zone(static_cast<uint8_t>(w), i, d->sensor_type, &mask, counts) != 0) {
      fp_ta_log(FP_LOG_ERR, "fpsensordevice Dead pixel found in finger detect zone");
      fp_tee_free(map);
      return -1;
    }
  }
  fp_tee_free(map);
  return 0;
}

// Unlike fpsensor_capture_checkboard, this collects the hit zones and gives no verdict on them.
// Bits are only added to *zone_mask, so the caller sets its starting value and can gather both
// boards in one mask.
int32_t fpsensor_get_deadzone(fpsensor_device_t* d, int32_t inverse, uint32_t* zone_mask) {
  if (d == nullptr || zone_mask == nullptr) {
    fp_ta_log(FP_LOG_ERR, "%s: input parame is NULL", "fpsensor_get_deadzone");
    return FP_TA_ERR_INVALID_INPUT;
  }
  int32_t r = CaptureBoard(d, inverse, false);
  if (r != 0) return r;
  // Without packing the analysed image is the captured one.
  const uint32_t w = static_cast<uint32_t>(d->image.width), h = d->format_height, n = w * h;
  uint8_t* map = static_cast<uint8_t*>(fp_tee_calloc(n, 1));
  if (map == nullptr) return -12;
  // A local counter keeps this query from changing the device's dead_pixel_count.
  uint32_t dead = 0;
  if (fpsensor_check_for_deadPixels(&dead, d->image.data, map, static_cast<uint8_t>(h),
                                    static_cast<uint8_t>(w)) != 0) {
    // Too many dead pixels do not end the query, because their zones are what the caller wants. If
    // the check stopped before marking any pixel, the mask stays as it was.
    fp_ta_log(FP_LOG_DBG, "fpsensordevice %s: Continue", "fpsensor_get_deadzone");
  }
  uint32_t counts[12] = {};
  for (uint32_t i = 0; i < n; ++i) {
    // The return value is left aside, so the loop goes on past a dead sleep zone and still records
    // every zone that was hit.
    if (map[i]) fpsensor_check_dead_zone(static_cast<uint8_t>(w), i, d->sensor_type, zone_mask, counts);
  }
  fp_tee_free(map);
  return 0;
}
