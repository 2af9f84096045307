#include "tee/fingerprint/matcher/image_preprocess.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/window_sums.h"

namespace {

bool RadiusOk(int r) { return r >= FP_BOX_MIN_RADIUS && r <= FP_BOX_MAX_RADIUS; }

// Exact unsigned division by a divisor that stays the same over many
// pixels: a 32 x 32 -> 64-bit multiply by floor((2^32 - 1) / d) falls short
// of the quotient by at most one, which one comparison puts right. The
// divisions are most of the filters' work otherwise.
struct Divider {
  uint32_t d = 0, m = 0;
  void Set(uint32_t divisor) {
    if (divisor == d) return;
    d = divisor;
    m = static_cast<uint32_t>(0xFFFFFFFFull / divisor);
  }
  uint32_t Div(uint32_t n) const {
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(n) * m) >> 32);
    if ((q + 1) * d <= n) ++q;  // (q + 1) d <= n + d: no overflow for these sums
    return q;
  }
  // Signed numerator, quotient truncated toward zero (divisor positive).
  int32_t DivSigned(int32_t n) const {
    return n < 0 ? -static_cast<int32_t>(Div(static_cast<uint32_t>(-n))) : static_cast<int32_t>(Div(static_cast<uint32_t>(n)));
  }
};

// Calls f(index, sum, count) for every pixel with the sum and pixel count of
// its window clipped to the image.
template <typename F>
void ForEachWindow(const uint8_t* src, int w, int h, int r, F f) {
  fp_window::WindowSums<1>(
      w, h, r, [&](int x, int y, int32_t* v) { v[0] = src[y * w + x]; },
      [&](int x, int y, const int32_t* sum, int32_t count) { f(y * w + x, sum[0], count); });
}

// 128 x p - q / 2 + 16384 limited to 0..32768, q being 256 x the mean.
int32_t ContrastFromMean(uint8_t p, int32_t q) {
  int32_t v = 128 * static_cast<int32_t>(p) - (q >> 1) + FP_CONTRAST_ZERO;
  if (v < 0) v = 0;
  if (v > FP_CONTRAST_MAX) v = FP_CONTRAST_MAX;
  return v;
}

}  // namespace

int box_filter_size_ok(int w, int h) {
  return w >= 1 && h >= 1 && w <= FP_BOX_MAX_WIDTH && w * h < FP_BOX_MAX_PIXELS ? 1 : 0;
}

void box_mean_filter(const uint8_t* src, uint8_t* dst, int w, int h, int r) {
  if (src == nullptr || dst == nullptr || !box_filter_size_ok(w, h)) return;
  if (!RadiusOk(r)) {
    if (dst != src) memmove(dst, src, static_cast<uint32_t>(w * h));
    return;
  }
  // The window sums read the source rows ahead of the row being written, so
  // an in-place call filters through a copy of the rows still needed.
  if (dst == src) {
    uint8_t* copy = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(w * h)));
    if (copy == nullptr) return;
    memcpy(copy, src, static_cast<uint32_t>(w * h));
    box_mean_filter(copy, dst, w, h, r);
    fp_tee_free(copy);
    return;
  }
  Divider div;
  ForEachWindow(src, w, h, r, [&](int i, int32_t sum, int32_t count) {
    div.Set(static_cast<uint32_t>(count));
    dst[i] = static_cast<uint8_t>(div.Div(static_cast<uint32_t>(sum + count / 2)));
  });
}

void box_mean_blend(uint8_t* img, uint8_t* A, uint8_t* B, int w, int h, int r1, int r2) {
  if (img == nullptr || A == nullptr || B == nullptr || !box_filter_size_ok(w, h)) return;
  box_mean_filter(img, A, w, h, r1);
  box_mean_filter(img, B, w, h, r2);
  for (int i = 0; i < w * h; ++i) img[i] = static_cast<uint8_t>((A[i] + B[i] + 1) / 2);
}

int32_t local_contrast_value(const uint8_t* p, int32_t sum, int32_t count) {
  return ContrastFromMean(*p, (sum * 256) / count);
}

void local_contrast_filter(uint8_t* src, uint8_t* hi, uint8_t* lo, int w, int h, int r) {
  if (src == nullptr || hi == nullptr || lo == nullptr || !box_filter_size_ok(w, h)) return;
  const int n = w * h;
  if (!RadiusOk(r)) {
    memcpy(hi, src, static_cast<uint32_t>(n));
    memset(lo, 0, static_cast<uint32_t>(n));
    return;
  }
  Divider div;
  ForEachWindow(src, w, h, r, [&](int i, int32_t sum, int32_t count) {
    div.Set(static_cast<uint32_t>(count));
    const int32_t v = ContrastFromMean(src[i], static_cast<int32_t>(div.Div(static_cast<uint32_t>(sum * 256))));
    hi[i] = static_cast<uint8_t>(v >> 8);
    lo[i] = static_cast<uint8_t>(v & 0xFF);
  });
  // Only now: every window above read the original pixels.
  for (int i = 0; i < n; ++i) {
    int32_t d = static_cast<int16_t>(static_cast<uint16_t>(hi[i] * 256 + lo[i] - FP_CONTRAST_ZERO));
    if (d < 0) d = -d;
    src[i] = static_cast<uint8_t>((d + 127) / 128);
  }
}

void contrast_stretch(uint8_t* img, uint8_t* A, uint8_t* B, uint8_t* C, int w, int h) {
  const int n = w * h;
  memcpy(A, img, static_cast<uint32_t>(n));
  box_mean_blend(A, B, C, w, h, 1, 2);
  local_contrast_filter(A, B, C, w, h, 4);
  box_mean_filter(A, img, w, h, 4);
  int32_t tmin = 30000, tmax = 0;
  // The divisor m + 1 runs from 1 to 256: one divider for each.
  Divider dev[257];
  for (uint32_t d = 1; d <= 256; ++d) dev[d].Set(d);
  for (int i = 0; i < n; ++i) {
    const int32_t c = B[i] * 256 + C[i];
    int32_t t = dev[img[i] + 1].DivSigned((c - FP_CONTRAST_ZERO) * 4) + 512;
    if (t < 0) t = 0;
    if (t > 1024) t = 1024;
    B[i] = static_cast<uint8_t>(t >> 8);
    C[i] = static_cast<uint8_t>(t & 0xFF);
    if (t < tmin) tmin = t;
    if (t > tmax) tmax = t;
  }
  // The stretch divides by tmax - 1 - tmin: -1 for a uniform image (every
  // pixel 0), and 0 for an image whose t values span exactly 1, which is
  // divided by 1 instead. Quotients above 255 keep their low byte.
  int32_t div = tmax - 1 - tmin;
  if (div == 0) div = 1;
  Divider stretch;
  stretch.Set(static_cast<uint32_t>(div < 0 ? -div : div));
  for (int i = 0; i < n; ++i) {
    const int32_t t = B[i] * 256 + C[i];
    const int32_t q = stretch.DivSigned((t - tmin) * 255);
    img[i] = static_cast<uint8_t>(div < 0 ? -q : q);
  }
}

int32_t image_preprocess(uint8_t* img, int w, int h) {
  if (img == nullptr || !box_filter_size_ok(w, h) || w < 8 || h < 9) return -1;
  const uint32_t n = static_cast<uint32_t>(w * h);
  uint8_t* A = static_cast<uint8_t*>(fp_tee_malloc(n));
  uint8_t* B = static_cast<uint8_t*>(fp_tee_malloc(n));
  uint8_t* C = static_cast<uint8_t*>(fp_tee_malloc(n));
  if (A == nullptr || B == nullptr || C == nullptr) {
    fp_tee_free(A);
    fp_tee_free(B);
    fp_tee_free(C);
    return -1;
  }
  memset(A, 0, n);
  memset(B, 0, n);
  memset(C, 0, n);
  contrast_stretch(img, A, B, C, w, h);
  memcpy(A, img, n);
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      const uint8_t* p = A + y * w + x;
      const int32_t s = 3 * (p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1]) +
                        5 * (p[-w] + p[w] + p[-1] + p[1]) + 8 * p[0];
      img[y * w + x] = static_cast<uint8_t>(s / 40);
    }
  }
  fp_tee_free(A);
  fp_tee_free(B);
  fp_tee_free(C);
  return 0;
}
