#include "tee/fingerprint/matcher/toolkit/img_blocks.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/toolkit/img_kernels3x3.h"
#include "tee/fingerprint/matcher/toolkit/img_means.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"
#include "tee/fingerprint/matcher/toolkit/img_records.h"

// Rules of the block analysis (integer only):
// - A block is ridge content (foreground) when its pixel variance is at
//   least kRidgeVariance (a standard deviation of 10 grey levels).
// - Mask cleanup: each block's score is 255 x (foreground blocks in its
//   clipped 3 x 3 block neighbourhood, itself included) / (blocks there);
//   a score of at least 150 makes it foreground, below 120 background, and
//   between the two it keeps its state.
// - Pixels beyond the last whole block of a row or column belong to the
//   nearest block.
// - Block enhancement: foreground pixels become 128 + (p - m) g, with m the
//   block mean and g = min(t1 / (4 s), t2 / 32) in 8.8 fixed point (s the
//   block's standard deviation): a target spread of t1 / 4 grey levels, at
//   most t2 / 32 times the block's own; background pixels become 255.
// - Block contrast: foreground pixels move away from their block mean by
//   (64 + param) / 64; background pixels are kept.
// - Ridge content of a whole image: in its central region (at most 256 x
//   192) pixels farther than 16 from their 8 x 8 block mean are set (255),
//   the others cleared; after a 3 x 3 mean the region's mean exceeds 20.
// - Segmentation area: in the foreground blocks and the background blocks
//   next to them a pixel counts when the mean of its clipped 5 x 5 window
//   lies at least halfway from the background level (mean of the background
//   blocks) to the foreground level (mean of the foreground blocks), so the
//   outline follows the ridge area instead of the block grid. Where the two
//   levels lie within 16 of each other (or there is no background block),
//   foreground blocks whose neighbour blocks are all foreground count whole
//   and in the others a pixel counts when the mean gradient energy
//   gx^2 + gy^2 of its clipped 7 x 7 window reaches half the foreground
//   blocks' mean energy.
// - Segmentation grade: the mean over foreground blocks of their gradient
//   coherence |(Sxx - Syy, 2 Sxy)| / (Sxx + Syy) of the Sobel gradients, in
//   percent, limited to 1 to 100; white pixels are foreground pixels at or
//   above their block mean.

namespace {

const uint32_t kRidgeVariance = 100;
const uint32_t kCleanupOn = 150;
const uint32_t kCleanupOff = 120;

struct Span {
  uint32_t begin, end;
};

// Rows (or columns) of block index k of n blocks of size b over length len.
Span BlockSpan(uint32_t k, uint32_t n, uint32_t b, uint32_t len) {
  return {k * b, k + 1 == n ? len : (k + 1) * b};
}

struct Stats {
  uint32_t mean;
  uint32_t variance;
};

Stats BlockStats(const uint8_t* p, uint32_t stride, Span ys, Span xs) {
  uint32_t n = 0, s = 0;
  uint64_t q = 0;
  for (uint32_t y = ys.begin; y < ys.end; ++y)
    for (uint32_t x = xs.begin; x < xs.end; ++x) {
      uint32_t v = p[y * stride + x];
      s += v;
      q += v * v;
      ++n;
    }
  if (n == 0) return {0, 0};
  uint32_t mean = s / n;
  uint64_t var = (q * n - static_cast<uint64_t>(s) * s) / (static_cast<uint64_t>(n) * n);
  return {mean, static_cast<uint32_t>(var)};
}

// Sum of the map over the clipped 3 x 3 block neighbourhood of (by, bx),
// itself included; *n receives the number of blocks there.
uint32_t Neighbours(const uint8_t* map, uint32_t nby, uint32_t nbx, uint32_t by, uint32_t bx,
                    uint32_t* n) {
  uint32_t on = 0;
  *n = 0;
  for (uint32_t y = by ? by - 1 : 0; y <= by + 1 && y < nby; ++y)
    for (uint32_t x = bx ? bx - 1 : 0; x <= bx + 1 && x < nbx; ++x) {
      on += map[y * nbx + x];
      ++*n;
    }
  return on;
}

// Foreground map of nby x nbx blocks of size b, then the cleanup (tmp: a
// scratch map of the same size).
void MapBlocks(const uint8_t* p, uint32_t rows, uint32_t cols, uint32_t nby, uint32_t nbx,
               uint32_t b, uint8_t* map, uint8_t* tmp) {
  for (uint32_t by = 0; by < nby; ++by)
    for (uint32_t bx = 0; bx < nbx; ++bx) {
      Stats st = BlockStats(p, cols, BlockSpan(by, nby, b, rows), BlockSpan(bx, nbx, b, cols));
      tmp[by * nbx + bx] = st.variance >= kRidgeVariance ? 1 : 0;
    }
  for (uint32_t by = 0; by < nby; ++by)
    for (uint32_t bx = 0; bx < nbx; ++bx) {
      uint32_t n = 0, on = Neighbours(tmp, nby, nbx, by, bx, &n);
      uint32_t score = 255 * on / n;
      uint8_t self = tmp[by * nbx + bx];
      map[by * nbx + bx] = score >= kCleanupOn ? 1 : score < kCleanupOff ? 0 : self;
    }
}

// 0 no content, 1 content, 9 no scratch.
uint32_t Content(const uint8_t* pixels, uint32_t rows, uint32_t cols) {
  uint32_t r = rows < 256 ? rows : 256, c = cols < 192 ? cols : 192;
  if (r < 2 || c < 2) return 0;
  const uint8_t* region = pixels + ((rows - r) / 2) * cols + (cols - c) / 2;
  uint8_t* bin = static_cast<uint8_t*>(fp_img_malloc(r * c));
  if (bin == nullptr) return 9;
  uint32_t nby = r / 8 ? r / 8 : 1, nbx = c / 8 ? c / 8 : 1;
  for (uint32_t by = 0; by < nby; ++by)
    for (uint32_t bx = 0; bx < nbx; ++bx) {
      Span ys = BlockSpan(by, nby, 8, r), xs = BlockSpan(bx, nbx, 8, c);
      int32_t m = static_cast<int32_t>(BlockStats(region, cols, ys, xs).mean);
      for (uint32_t y = ys.begin; y < ys.end; ++y)
        for (uint32_t x = xs.begin; x < xs.end; ++x) {
          int32_t d = static_cast<int32_t>(region[y * cols + x]) - m;
          bin[y * c + x] = (d > 16 || d < -16) ? 255 : 0;
        }
    }
  uint32_t res = img_mean3x3_u8(bin, r, c, bin);
  if (res != 0) {
    fp_img_free(bin);
    return res;
  }
  uint64_t sum = 0;
  for (uint32_t k = 0; k < r * c; ++k) sum += bin[k];
  fp_img_free(bin);
  return sum > 20ull * r * c ? 1 : 0;
}

// Gradient coherence of one block in percent.
uint32_t Coherence(const int8_t* gx, const int8_t* gy, uint32_t stride, Span ys, Span xs) {
  int32_t sxx = 0, syy = 0, sxy = 0;
  for (uint32_t y = ys.begin; y < ys.end; ++y)
    for (uint32_t x = xs.begin; x < xs.end; ++x) {
      int32_t a = gx[y * stride + x], b = gy[y * stride + x];
      sxx += a * a;
      syy += b * b;
      sxy += a * b;
    }
  int32_t a = sxx - syy, b = 2 * sxy, e = sxx + syy;
  while (a >= 32768 || a <= -32768 || b >= 32768 || b <= -32768) {
    a >>= 1;
    b >>= 1;
    e >>= 1;
  }
  if (e <= 0) return 0;
  uint32_t mag = img_isqrt(static_cast<uint32_t>(a * a + b * b));
  uint32_t coh = 100 * mag / static_cast<uint32_t>(e);
  return coh > 100 ? 100 : coh;
}

// Mean of the clipped 5 x 5 window around (y, x).
uint32_t WindowMean(const uint8_t* p, uint32_t rows, uint32_t cols, uint32_t y, uint32_t x) {
  uint32_t y0 = y >= 2 ? y - 2 : 0, y1 = y + 3 < rows ? y + 3 : rows;
  uint32_t x0 = x >= 2 ? x - 2 : 0, x1 = x + 3 < cols ? x + 3 : cols;
  uint32_t s = 0;
  for (uint32_t r = y0; r < y1; ++r)
    for (uint32_t c = x0; c < x1; ++c) s += p[r * cols + c];
  return s / ((y1 - y0) * (x1 - x0));
}

// Mean gradient energy of the clipped 7 x 7 window around (y, x).
uint32_t WindowEnergy(const int8_t* gx, const int8_t* gy, uint32_t rows, uint32_t cols,
                      uint32_t y, uint32_t x) {
  uint32_t y0 = y >= 3 ? y - 3 : 0, y1 = y + 4 < rows ? y + 4 : rows;
  uint32_t x0 = x >= 3 ? x - 3 : 0, x1 = x + 4 < cols ? x + 4 : cols;
  uint32_t e = 0;
  for (uint32_t r = y0; r < y1; ++r)
    for (uint32_t c = x0; c < x1; ++c) {
      int32_t a = gx[r * cols + c], b = gy[r * cols + c];
      e += static_cast<uint32_t>(a * a + b * b);
    }
  return e / ((y1 - y0) * (x1 - x0));
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

uint32_t img_has_content(const uint8_t* pixels, uint32_t rows, uint32_t cols) {
  return img_content_check(pixels, rows, cols) == 1 ? 1 : 0;
}

uint32_t img_content_check(const uint8_t* pixels, uint32_t rows, uint32_t cols) {
  if (pixels == nullptr) return 0;
  return Content(pixels, rows, cols);
}

uint32_t img_block_map(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t nby,
                       uint32_t nbx, uint32_t block, uint8_t* map) {
  if (pixels == nullptr || map == nullptr) return 2;
  if (rows != block * nby || cols != block * nbx || nby == 0 || nbx == 0) return 14;
  uint8_t* tmp = static_cast<uint8_t*>(fp_img_malloc(nby * nbx));
  if (tmp == nullptr) return 9;
  MapBlocks(pixels, rows, cols, nby, nbx, block, map, tmp);
  fp_img_free(tmp);
  return 0;
}

uint32_t img_block_enhance(const uint8_t* buf, uint32_t rows, uint32_t cols, const uint8_t* map,
                           uint32_t block, uint32_t nby, uint32_t nbx, uint32_t t1, uint32_t t2,
                           uint8_t* dst) {
  if (buf == nullptr || map == nullptr || dst == nullptr || block == 0 || nby == 0 || nbx == 0)
    return 2;
  uint8_t* means = static_cast<uint8_t*>(fp_img_malloc(nby * nbx));
  uint32_t* gains = static_cast<uint32_t*>(fp_img_malloc(nby * nbx * 4));
  if (img_alloc_check(means, gains, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0)
    return 9;
  for (uint32_t by = 0; by < nby; ++by)
    for (uint32_t bx = 0; bx < nbx; ++bx) {
      Stats st = BlockStats(buf, cols, BlockSpan(by, nby, block, rows),
                            BlockSpan(bx, nbx, block, cols));
      uint32_t s = img_isqrt(st.variance);
      uint32_t g = t1 * 64 / (s ? s : 1);
      means[by * nbx + bx] = static_cast<uint8_t>(st.mean);
      gains[by * nbx + bx] = g < t2 * 8 ? g : t2 * 8;
    }
  for (uint32_t by = 0; by < nby; ++by)
    for (uint32_t bx = 0; bx < nbx; ++bx) {
      Span ys = BlockSpan(by, nby, block, rows), xs = BlockSpan(bx, nbx, block, cols);
      bool fg = map[by * nbx + bx] != 0;
      int32_t m = means[by * nbx + bx];
      int32_t g = static_cast<int32_t>(gains[by * nbx + bx]);
      for (uint32_t y = ys.begin; y < ys.end; ++y)
        for (uint32_t x = xs.begin; x < xs.end; ++x) {
          uint32_t k = y * cols + x;
          dst[k] = fg ? Clamp255(128 + (((static_cast<int32_t>(buf[k]) - m) * g) >> 8)) : 255;
        }
    }
  fp_img_free(means);
  fp_img_free(gains);
  return 0;
}

void img_block_contrast(const uint8_t* buf, uint32_t rows, uint32_t cols, uint32_t param,
                        const uint8_t* map, uint32_t nby, uint32_t nbx, uint32_t block,
                        uint8_t* dst) {
  if (buf == nullptr || map == nullptr || dst == nullptr || block == 0 || nby == 0 || nbx == 0)
    return;
  if (dst != buf) memcpy(dst, buf, rows * cols);
  int32_t gain = 64 + static_cast<int32_t>(param);
  for (uint32_t by = 0; by < nby; ++by)
    for (uint32_t bx = 0; bx < nbx; ++bx) {
      if (map[by * nbx + bx] == 0) continue;
      Span ys = BlockSpan(by, nby, block, rows), xs = BlockSpan(bx, nbx, block, cols);
      int32_t m = static_cast<int32_t>(BlockStats(buf, cols, ys, xs).mean);
      for (uint32_t y = ys.begin; y < ys.end; ++y)
        for (uint32_t x = xs.begin; x < xs.end; ++x) {
          uint32_t k = y * cols + x;
          dst[k] = Clamp255(m + (static_cast<int32_t>(buf[k]) - m) * gain / 64);
        }
    }
}

uint32_t img_enhance_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t out_rows,
                            uint32_t out_cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 2 || cols < 2 || out_rows == 0 || out_cols == 0)
    return 2;
  uint32_t content = Content(src, rows, cols);
  if (content == 9) return 9;
  if (content == 0) {
    memset(dst, 255, out_rows * out_cols);
    return 0;
  }
  uint32_t nby = rows / 12 ? rows / 12 : 1, nbx = cols / 12 ? cols / 12 : 1;
  uint8_t* work = static_cast<uint8_t*>(fp_img_malloc(rows * cols));
  uint8_t* map = static_cast<uint8_t*>(fp_img_malloc(nby * nbx));
  uint8_t* tmp = static_cast<uint8_t*>(fp_img_malloc(nby * nbx));
  if (img_alloc_check(work, map, tmp, nullptr, nullptr, nullptr, nullptr, 3) != 0) return 9;
  MapBlocks(src, rows, cols, nby, nbx, 12, map, tmp);
  memcpy(work, src, rows * cols);
  uint32_t r = img_mean3x3_u8(work, rows, cols, work);
  if (r == 0) r = img_mean3x3_u8(work, rows, cols, work);
  if (r == 0) r = img_block_enhance(work, rows, cols, map, 12, nby, nbx, 150, 300, work);
  if (r == 0) r = img_resample_pixels(work, rows, cols, dst, out_rows, out_cols);
  fp_img_free(work);
  fp_img_free(map);
  fp_img_free(tmp);
  return r;
}

uint32_t img_segment_quality(const uint8_t* pixels, uint32_t rows, uint32_t cols,
                             uint8_t* grade_out, uint32_t* area_out, uint8_t* white_out,
                             uint32_t scale) {
  if (grade_out) *grade_out = 0;
  if (area_out) *area_out = 0;
  if (white_out) *white_out = 0;
  if (pixels == nullptr || grade_out == nullptr || area_out == nullptr || white_out == nullptr ||
      scale == 0)
    return 2;
  uint32_t b = 12 / scale;
  if (b == 0 || rows / b == 0 || cols / b == 0) return 0;
  uint32_t content = Content(pixels, rows, cols);
  if (content != 1) return content;  // 0: no ridge content; 9
  uint32_t nby = rows / b, nbx = cols / b;
  int8_t* gx = static_cast<int8_t*>(fp_img_malloc(rows * cols));
  int8_t* gy = static_cast<int8_t*>(fp_img_malloc(rows * cols));
  uint8_t* map = static_cast<uint8_t*>(fp_img_malloc(nby * nbx));
  uint8_t* tmp = static_cast<uint8_t*>(fp_img_malloc(nby * nbx));
  if (img_alloc_check(gx, gy, map, tmp, nullptr, nullptr, nullptr, 4) != 0) return 9;
  img_sobel(pixels, rows, cols, gx, gy);
  MapBlocks(pixels, rows, cols, nby, nbx, b, map, tmp);
  uint32_t blocks = 0, coherence = 0, bg_blocks = 0;
  uint64_t energy = 0, fg_level = 0, bg_level = 0;
  for (uint32_t by = 0; by < nby; ++by)
    for (uint32_t bx = 0; bx < nbx; ++bx) {
      Span ys = BlockSpan(by, nby, b, rows), xs = BlockSpan(bx, nbx, b, cols);
      uint32_t level = BlockStats(pixels, cols, ys, xs).mean;
      if (!map[by * nbx + bx]) {
        bg_level += level;
        ++bg_blocks;
        continue;
      }
      fg_level += level;
      ++blocks;
      coherence += Coherence(gx, gy, cols, ys, xs);
      uint32_t e = 0;
      for (uint32_t y = ys.begin; y < ys.end; ++y)
        for (uint32_t x = xs.begin; x < xs.end; ++x) {
          int32_t a = gx[y * cols + x], c = gy[y * cols + x];
          e += static_cast<uint32_t>(a * a + c * c);
        }
      energy += e / ((ys.end - ys.begin) * (xs.end - xs.begin));
    }
  uint32_t fg_pixels = 0, white = 0;
  if (blocks != 0) {
    uint32_t half_energy = static_cast<uint32_t>(energy / blocks / 2);
    int32_t fg = static_cast<int32_t>(fg_level / blocks);
    int32_t bg = bg_blocks ? static_cast<int32_t>(bg_level / bg_blocks) : fg;
    bool by_level = fg - bg > 16 || bg - fg > 16;
    // Block states for the pixel pass: 2 interior foreground, 1 foreground
    // or next to foreground, 0 far from it.
    for (uint32_t by = 0; by < nby; ++by)
      for (uint32_t bx = 0; bx < nbx; ++bx) {
        uint32_t n = 0, on = Neighbours(map, nby, nbx, by, bx, &n);
        tmp[by * nbx + bx] = map[by * nbx + bx] && on == n ? 2 : on ? 1 : 0;
      }
    for (uint32_t by = 0; by < nby; ++by)
      for (uint32_t bx = 0; bx < nbx; ++bx) {
        uint8_t state = tmp[by * nbx + bx];
        if (state == 0) continue;
        Span ys = BlockSpan(by, nby, b, rows), xs = BlockSpan(bx, nbx, b, cols);
        uint32_t m = BlockStats(pixels, cols, ys, xs).mean;
        for (uint32_t y = ys.begin; y < ys.end; ++y)
          for (uint32_t x = xs.begin; x < xs.end; ++x) {
            bool on = true;
            if (by_level) {
              int32_t v = static_cast<int32_t>(WindowMean(pixels, rows, cols, y, x));
              on = 2 * (v - bg) * (fg > bg ? 1 : -1) >= (fg > bg ? fg - bg : bg - fg);
            } else if (state == 1) {
              on = WindowEnergy(gx, gy, rows, cols, y, x) >= half_energy;
            }
            if (!on) continue;
            ++fg_pixels;
            if (pixels[y * cols + x] >= m) ++white;
          }
      }
  }
  fp_img_free(gx);
  fp_img_free(gy);
  fp_img_free(map);
  fp_img_free(tmp);
  if (blocks == 0 || fg_pixels == 0) return 0;
  uint32_t grade = coherence / blocks;
  *grade_out = static_cast<uint8_t>(grade < 1 ? 1 : grade > 100 ? 100 : grade);
  *area_out = fg_pixels;
  *white_out = static_cast<uint8_t>(100ull * white / fg_pixels);
  return 0;
}

uint32_t img_count_differences(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols,
                               uint32_t scale) {
  if (a == nullptr || b == nullptr) return 0xFFFFFFFFu;
  uint32_t r = scale == 1 ? rows / 2 : rows, c = scale == 1 ? cols / 2 : cols;
  if (r == 0 || c == 0) return 0;
  uint32_t nby = r / 8 ? r / 8 : 1, nbx = c / 8 ? c / 8 : 1;
  uint8_t* ra = static_cast<uint8_t*>(fp_img_malloc(r * c));
  uint8_t* rb = static_cast<uint8_t*>(fp_img_malloc(r * c));
  uint8_t* ones = static_cast<uint8_t*>(fp_img_malloc(nby * nbx));
  if (img_alloc_check(ra, rb, ones, nullptr, nullptr, nullptr, nullptr, 3) != 0)
    return 0xFFFFFFFFu;
  uint32_t res = 0;
  if (scale == 1) {
    res = img_resample_pixels(a, 2 * r, 2 * c, ra, r, c);
    if (res == 0) res = img_resample_pixels(b, 2 * r, 2 * c, rb, r, c);
  } else {
    memcpy(ra, a, r * c);
    memcpy(rb, b, r * c);
  }
  // Each image normalised by the local (8 x 8 block) filter, every block kept.
  memset(ones, 1, nby * nbx);
  if (res == 0) res = img_block_enhance(ra, r, c, ones, 8, nby, nbx, 150, 100, ra);
  if (res == 0) res = img_block_enhance(rb, r, c, ones, 8, nby, nbx, 150, 100, rb);
  uint32_t count = 0;
  for (uint32_t k = 0; k < r * c; ++k) {
    int32_t d = static_cast<int32_t>(ra[k]) - rb[k];
    if (d > 32 || d < -32) ++count;
  }
  fp_img_free(ra);
  fp_img_free(rb);
  fp_img_free(ones);
  return res == 0 ? 4 * count : 0xFFFFFFFFu;
}
