// Primary range, masked histogram accumulation, finger mask and 16-bit to
// 8-bit conversion.
#include "tee/fingerprint/cac/cac_histogram.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_log.h"

uint32_t cac_primary_range(const uint32_t* hist, uint32_t* low, uint32_t* high, uint32_t* mean,
                           uint32_t* mid, uint32_t* median, uint8_t percent) {
  uint32_t c[256];
  uint32_t run = 0;
  for (int i = 0; i < 256; ++i) {
    run += hist[i];
    c[i] = run;
  }
  const uint32_t total = c[255];
  const uint32_t t = static_cast<uint32_t>(static_cast<double>(total * percent) / 100.0);

  int h0 = -1;
  for (int i = 0; i < 256; ++i) {
    if (c[i] >= t) {
      h0 = i;
      break;
    }
  }
  uint32_t lo = 0, hi = 255;
  if (h0 >= 0) {
    int best = 256;
    int k = 0;
    for (int h = h0; h < 256; ++h) {
      // Smallest k (never falling back, never above 255) that leaves fewer
      // than t pixels in (k, h]: [k, h] then holds at least t.
      while (k < 255 && !(c[h] - c[k] < t)) ++k;
      const int width = h - k;
      if (width >= 0 && width < best) {
        best = width;
        lo = static_cast<uint32_t>(k);
        hi = static_cast<uint32_t>(h);
      }
    }
  }

  uint32_t n = 0;
  float weighted = 0.0f;
  for (uint32_t i = lo; i <= hi; ++i) {
    n += hist[i];
    weighted += static_cast<float>(i * hist[i]);
  }
  if (mean != nullptr) {
    *mean = n == 0 ? lo : static_cast<uint32_t>(weighted / static_cast<float>(n));
  }
  if (median != nullptr && hi >= lo) {
    const uint32_t half = n / 2;
    uint32_t acc = 0, j = lo;
    for (; j <= hi; ++j) {
      acc += hist[j];
      if (acc >= half) break;
    }
    *median = j > hi ? hi : j;
  }
  if (mid != nullptr) *mid = (lo + hi) / 2;
  if (low != nullptr) *low = lo;
  if (high != nullptr) *high = hi;
  return hi - lo;
}

int32_t cac_histogram_add(const uint8_t* image, const uint8_t* mask, uint32_t* excluded,
                          int32_t width, int32_t height, uint32_t* hist) {
  if (image == nullptr || hist == nullptr) return -1;
  if (excluded != nullptr) *excluded = 0;
  if (width <= 0 || height <= 0) return 0;
  const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  for (uint32_t i = 0; i < n; ++i) {
    if (mask != nullptr && mask[i] == 0) {
      if (excluded != nullptr) ++*excluded;
    } else {
      ++hist[image[i]];
    }
  }
  return 0;
}

namespace {

constexpr uint8_t kKept = 255;
constexpr uint8_t kQueued = 254;
constexpr uint8_t kExcluded = 0;

// The finger mask's running statistics of the pixels not yet excluded and its
// work queue of (column, row) byte pairs.
struct MaskBuild {
  const uint8_t* image;
  int w, h, r;
  uint8_t* mask;
  uint32_t* hist;
  uint64_t count, sum, mean;
  uint8_t* queue;
  uint32_t queued;

  const uint8_t* window_min;  // the minimum code of each pixel's window

  // Excludes the pixel when its whole window lies above the mean of the
  // remaining pixels, and queues its kept neighbours. True when excluded.
  bool Test(int x, int y) {
    if (window_min[y * w + x] <= mean) return false;
    const int i = y * w + x;
    mask[i] = kExcluded;
    const uint8_t v = image[i];
    if (hist[v] != 0) {
      --hist[v];
      --count;
      sum -= v;
      if (count == 0) {
        fp_ta_log(FP_LOG_DBG, "---------------invalid histgram");
        mean = 255;
      } else {
        mean = sum / count;
      }
    }
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        uint8_t& m = mask[yy * w + xx];
        if (m != kKept) continue;
        m = kQueued;
        queue[2 * queued] = static_cast<uint8_t>(xx);
        queue[2 * queued + 1] = static_cast<uint8_t>(yy);
        ++queued;
      }
    }
    return true;
  }
};

// The minimum of every pixel's (2 r + 1)^2 window clipped to the image, as
// a row pass then a column pass (the minimum of a rectangle is the minimum of
// its rows' minima).
void WindowMinima(const uint8_t* image, int w, int h, int r, uint8_t* rows, uint8_t* out) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = image + y * w;
    for (int x = 0; x < w; ++x) {
      const int x0 = x - r < 0 ? 0 : x - r, x1 = x + r >= w ? w - 1 : x + r;
      uint8_t m = 255;
      for (int xx = x0; xx <= x1; ++xx) m = src[xx] < m ? src[xx] : m;
      rows[y * w + x] = m;
    }
  }
  for (int y = 0; y < h; ++y) {
    const int y0 = y - r < 0 ? 0 : y - r, y1 = y + r >= h ? h - 1 : y + r;
    for (int x = 0; x < w; ++x) {
      uint8_t m = 255;
      for (int yy = y0; yy <= y1; ++yy) m = rows[yy * w + x] < m ? rows[yy * w + x] : m;
      out[y * w + x] = m;
    }
  }
}

}  // namespace

int32_t cac_build_finger_mask(const uint8_t* image, int32_t width, int32_t height, int32_t radius,
                              uint8_t* mask, uint32_t* hist) {
  if (image == nullptr || mask == nullptr || hist == nullptr) return -1;
  if (width <= 0 || height <= 0 || width > CAC_FINGER_MASK_MAX_SIDE ||
      height > CAC_FINGER_MASK_MAX_SIDE || radius < 0) {
    return -1;
  }
  const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  // Every pixel enters the queue at most once (kept -> queued), so n entries
  // always suffice; behind the queue, the window minima and their row pass.
  uint8_t* queue = static_cast<uint8_t*>(fp_tee_malloc(4 * n));
  if (queue == nullptr) return 0;
  uint8_t* window_min = queue + 2 * n;
  WindowMinima(image, width, height, radius, queue + 3 * n, window_min);

  memset(mask, kKept, n);
  memset(hist, 0, 256 * sizeof(uint32_t));
  MaskBuild b{image, width, height, radius, mask, hist, n, 0, 0, queue, 0, window_min};
  bool content = false;
  for (uint32_t i = 0; i < n; ++i) {
    ++hist[image[i]];
    b.sum += image[i];
    if (image[i] != 0) content = true;
  }
  b.mean = b.sum / b.count;

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) b.Test(x, y);
  }
  while (b.queued > 0 && content) {
    uint32_t live = 0;
    for (uint32_t e = 0; e < b.queued; ++e) {
      const uint8_t x = queue[2 * e], y = queue[2 * e + 1];
      if (mask[y * width + x] != kQueued) continue;
      queue[2 * live] = x;
      queue[2 * live + 1] = y;
      ++live;
    }
    b.queued = live;
    if (live == 0) break;
    bool any = false;
    for (uint32_t e = 0; e < b.queued; ++e) {
      const int x = queue[2 * e], y = queue[2 * e + 1];
      if (mask[y * width + x] != kQueued) continue;
      if (b.Test(x, y)) any = true;
    }
    if (!any) break;
  }
  // Dilation: the window around every pixel left on the queue.
  for (uint32_t e = 0; e < b.queued; ++e) {
    const int x = queue[2 * e], y = queue[2 * e + 1];
    const int x0 = x - radius < 0 ? 0 : x - radius;
    const int x1 = x + radius >= width ? width - 1 : x + radius;
    const int y0 = y - radius < 0 ? 0 : y - radius;
    const int y1 = y + radius >= height ? height - 1 : y + radius;
    for (int yy = y0; yy <= y1; ++yy) memset(mask + yy * width + x0, kExcluded, x1 - x0 + 1);
  }
  fp_tee_free(queue);
  return 0;
}

int32_t cac_16bit_to_8bit(cac_session_t* session, const uint16_t* source, uint8_t* destination,
                          uint16_t a, uint16_t b) {
  if (session == nullptr || source == nullptr || destination == nullptr) return -1;
  const uint32_t n = static_cast<uint32_t>(a) * b;
  memset(session->hist, 0, sizeof session->hist);
  for (uint32_t i = 0; i < n; ++i) ++session->hist[source[i] >> 8];
  uint32_t low = 0, high = 0;
  const uint32_t range =
      cac_primary_range(session->hist, &low, &high, nullptr, nullptr, nullptr, CAC_PRIMARY_PERCENT);
  fp_ta_log(FP_LOG_DBG, "cac:16bit_to_8bit min:%d max:%d range:%d", static_cast<int>(low),
            static_cast<int>(high), static_cast<int>(range));
  const float scale =
      static_cast<float>((static_cast<double>(high * 256) - low * 256 + 1.0) * 0.00390625);
  const double offset = static_cast<double>(low * 256);
  for (uint32_t i = 0; i < n; ++i) {
    const float y = static_cast<float>((source[i] - offset) / scale);
    // Written only after sample i is read: the conversion runs in place.
    destination[i] = y < 0.0f ? 0 : y > 255.0f ? 255 : static_cast<uint8_t>(y);
  }
  return 0;
}
