// Histogram equalisation with local detail (the finger features' image),
// its helpers, and a rounded bilinear resize.
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/ridge_steps.h"

// Fills counts with the number of pixels of each grey value and prob with their shares of the
// image. Both need room for 256 entries, and w * h must be at least 1 for the division;
// equalise_with_detail checks this before calling.
void histogram_probabilities(const uint8_t* src, int w, int h, float prob[256], uint32_t counts[256]) {
  if (src == nullptr || prob == nullptr || counts == nullptr) return;
  memset(counts, 0, 256 * sizeof(uint32_t));
  for (int i = 0; i < w * h; ++i) ++counts[src[i]];
  const float n = static_cast<float>(w * h);
  for (int v = 0; v < 256; ++v) prob[v] = static_cast<float>(counts[v]) / n;
}

void sparse_local_mean(const uint8_t* src, uint8_t* dst, int w, int h, int r, int s) {
  if (src == nullptr || dst == nullptr || s < 1 || r < 0) return;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int32_t sum = 0, count = 0;
      // Samples a grid instead of the full window: r = 4 and s = 2 take 25 pixels of a 9 by 9
      // area, and only 9 of them at an image corner, where the mean is divided by the samples
      // actually found.
      for (int dy = -r; dy <= r; dy += s) {
        const int yy = y + dy;
        if (yy < 0 || yy >= h) continue;
        for (int dx = -r; dx <= r; dx += s) {
          const int xx = x + dx;
          if (xx < 0 || xx >= w) continue;
          sum += src[yy * w + xx];
          ++count;
        }
      }
      // No sample may exist when r is not a multiple of s, as the grid then misses the centre: r =
      // 1 and s = 2 find none in a 1 by 1 image.
      dst[y * w + x] = count > 0 ? static_cast<uint8_t>(sum / count) : src[y * w + x];
    }
  }
}

int32_t equalise_with_detail(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h) {
  if (src == nullptr || dst == nullptr || work == nullptr || w < 1 || h < 1) return -1;
  // Each table has 256 entries of 4 bytes. The result stays -1 unless all four allocations
  // succeed, and dst is not written in that case.
  float* prob = static_cast<float*>(fp_tee_malloc(1024));
  uint32_t* counts = static_cast<uint32_t*>(fp_tee_malloc(1024));
  float* cum = static_cast<float*>(fp_tee_malloc(1024));
  int32_t* map = static_cast<int32_t*>(fp_tee_malloc(1024));
  int32_t result = -1;
  if (prob != nullptr && counts != nullptr && cum != nullptr && map != nullptr) {
    histogram_probabilities(src, w, h, prob, counts);
    cum[0] = prob[0];
    map[0] = static_cast<int32_t>(255.0f * cum[0] + 0.5f);
    for (int v = 1; v <= 254; ++v) {
      cum[v] = cum[v - 1] + prob[v];
      // Uses the share of darker pixels, reduced by the value's own share, so a frequent grey
      // value is mapped lower: with 0.5 below it and 0.2 of its own it becomes 255 * 0.5 * 0.8 =
      // 102.
      map[v] = static_cast<int32_t>(255.0f * cum[v - 1] * (1.0f - prob[v]) + 0.5f);
    }
    map[255] = 255;
    sparse_local_mean(src, work, w, h, 4, 2);
    for (int i = 0; i < w * h; ++i) {
      // Adds the pixel's difference from its local mean to the mapped value: 102 for a pixel of
      // 120 with mean 130 gives 92. The sum can range from -255 to 510, hence the clamp.
      const int32_t v = map[src[i]] + src[i] - work[i];
      dst[i] = static_cast<uint8_t>(v < 0 ? 0 : (v >= 256 ? 255 : v));
    }
    result = 0;
  }
  fp_tee_free(prob);
  fp_tee_free(counts);
  fp_tee_free(cum);
  fp_tee_free(map);
  return result;
}

int32_t resize_bilinear_rounded(const uint8_t* src, int w, int h, uint8_t* dst, int W, int H) {
  if (src == nullptr || dst == nullptr || H <= 0 || W <= 0 || w < 1 || h < 1) return 0;
  // A single output row or column takes the first source row or column.
  const int64_t wd = W > 1 ? W - 1 : 1, hd = H > 1 ? H - 1 : 1;
  const double D = static_cast<double>(wd * hd);
  for (int j = 0; j < H; ++j) {
    const int64_t py = static_cast<int64_t>(j) * (h - 1);
    const int qy = static_cast<int>(py / hd), ry = static_cast<int>(py % hd);
    // A position exactly on a source row needs no second row; this also keeps the last output row,
    // which falls on h - 1, from reading row h. Columns work the same way.
    const int qy1 = ry == 0 ? qy : qy + 1;
    for (int i = 0; i < W; ++i) {
      const int64_t px = static_cast<int64_t>(i) * (w - 1);
      const int qx = static_cast<int>(px / wd), rx = static_cast<int>(px % wd);
      const int qx1 = rx == 0 ? qx : qx + 1;
      const int64_t tl = src[qy * w + qx], tr = src[qy * w + qx1];
      const int64_t bl = src[qy1 * w + qx], br = src[qy1 * w + qx1];
      const int64_t S = tl * (hd - ry) * (wd - rx) + tr * (hd - ry) * rx + bl * ry * (wd - rx) + br * ry * rx;
      // The four weights add up to D, so adding half of D rounds to nearest: halfway between 10
      // and 11 gives 11.
      dst[j * W + i] = static_cast<uint8_t>((static_cast<double>(S) + D / 2) / D);
    }
  }
  return 0;
}
