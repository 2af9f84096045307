/*
 * Counts how often pairs of grey levels occur at a fixed offset in an image and derives four
 * texture figures from the counts. The public compute functions check their arguments and hand
 * over to Count, which reduces the pixels to the record's levels, adds each centre's partners to
 * the matrix and has Statistics normalise it. Counts are added to what the record already holds,
 * so a record used for several images describes them together. A record comes from glcm_create and
 * goes back through glcm_free, which also releases its two arrays.
 */
#include "tee/fingerprint/matcher/glcm.h"

#include <math.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"

namespace {

// Which pixels may be the first of a pair; kRegion needs a region and kMask a mask.
enum class Centre { kAll, kRegion, kMask };

struct Pair {
  int dy, dx;
};

// The two partners of each direction of the distance-3 and the adjacent
// variants; false for a direction without partners.
bool Partners(bool adjacent, int direction, Pair p[2]) {
  if (adjacent) {
    switch (direction) {
      case 0: p[0] = {0, 1}, p[1] = {0, -1}; return true;
      case 1: p[0] = {-1, 1}, p[1] = {1, -1}; return true;
      case 2: p[0] = {-1, 0}, p[1] = {1, 0}; return true;
      case 3: p[0] = {-1, -1}, p[1] = {1, 1}; return true;
      default: return false;
    }
  }
  // The numbering differs from the adjacent variant: direction 1 is vertical here but the rising
  // diagonal there, and direction 3 has no partners here.
  switch (direction) {
    case 0: p[0] = {0, 3}, p[1] = {0, -3}; return true;
    case 1: p[0] = {3, 0}, p[1] = {-3, 0}; return true;
    case 2: p[0] = {3, 3}, p[1] = {-3, -3}; return true;
    default: return false;
  }
}

void Statistics(glcm_t* g) {
  const int n = g->levels;
  g->entropy = g->energy = g->contrast = g->homogeneity = 0.0f;
  if (n <= 0) return;
  float total = 0.0f;
  for (int i = 0; i < n * n; ++i) total = total + static_cast<float>(g->counts[i]);
  for (int i = 0; i < n * n; ++i) g->probabilities[i] = static_cast<float>(g->counts[i]) / total;
  // Example with two levels and counts 2 1 / 1 0: the probabilities are 0.5 0.25 / 0.25 0, giving
  // energy 0.375, contrast 0.5 and homogeneity 0.75.
  float entropy = 0.0f, energy = 0.0f, contrast = 0.0f, homogeneity = 0.0f;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const float p = g->probabilities[i * n + j];
      const int d2 = (i - j) * (i - j);
      // Empty cells are skipped because log(0) is minus infinity, and 0 times that would make the
      // sum NaN.
      if (p > 0.0f) {
        entropy = static_cast<float>(static_cast<double>(entropy) -
                                     static_cast<double>(p) * log(static_cast<double>(p)));
      }
      energy = energy + p * p;
      contrast = contrast + p * static_cast<float>(d2);
      homogeneity = static_cast<float>(static_cast<double>(homogeneity) +
                                       1.0 / static_cast<double>(1 + d2) * static_cast<double>(p));
    }
  }
  g->entropy = entropy;
  g->energy = energy;
  g->contrast = contrast;
  g->homogeneity = homogeneity;
}

int32_t Count(const uint8_t* img, const uint8_t* mask, const region_rows_t* region, int w, int h,
              int margin, bool adjacent, Centre which, glcm_t* g) {
  const int n = g->levels;
  int32_t* q = static_cast<int32_t*>(fp_tee_calloc(static_cast<uint32_t>(w * h), sizeof(int32_t)));
  // On this failure the record keeps its earlier counts and statistics.
  if (q == nullptr) return -1;
  // Scaling by n / 256 keeps the level below n: with 8 levels, 255 gives 2040 >> 8 = 7.
  for (int i = 0; i < w * h; ++i) q[i] = (n * img[i]) >> 8;
  Pair p[2];
  if (Partners(adjacent, g->direction, p)) {
    // Centres at least one pixel inside keep distance-1 partners in the image; distance-3 centres
    // start at the border, so their partners are tested one by one below.
    const int m = adjacent ? margin + 1 : 0;
    const bool none = adjacent && (2 * m >= h || 2 * m >= w);
    for (int y = m; !none && y < h - m; ++y) {
      for (int x = m; x < w - m; ++x) {
        // Region and mask decide about the centre alone; its partner may lie outside the region or
        // under the mask.
        if (which == Centre::kRegion &&
            !region_contains(region, static_cast<int16_t>(x), static_cast<int16_t>(y)))
          continue;
        if (which == Centre::kMask && mask[y * w + x] != 0) continue;
        const int c = q[y * w + x];
        for (const Pair& t : p) {
          const int yy = y + t.dy, xx = x + t.dx;
          if (!adjacent && (yy < 0 || yy >= h || xx < 0 || xx >= w)) continue;
          ++g->counts[n * c + q[yy * w + xx]];
        }
      }
    }
  }
  fp_tee_free(q);
  Statistics(g);
  return 0;
}

}  // namespace

glcm_t* glcm_create(int32_t levels, int32_t direction) {
  if (levels < 1 || levels > 256) return nullptr;
  glcm_t* g = static_cast<glcm_t*>(fp_tee_malloc(sizeof(glcm_t)));
  if (g == nullptr) return nullptr;
  memset(g, 0, sizeof *g);
  const uint32_t cells = static_cast<uint32_t>(levels * levels);
  g->counts = static_cast<uint32_t*>(fp_tee_calloc(cells, sizeof(uint32_t)));
  g->probabilities = static_cast<float*>(fp_tee_calloc(cells, sizeof(float)));
  if (g->counts == nullptr || g->probabilities == nullptr) {
    glcm_free(g);
    return nullptr;
  }
  g->levels = levels;
  g->direction = direction;
  return g;
}

int32_t glcm_free(glcm_t* g) {
  if (g == nullptr) return 1;
  fp_tee_free(g->counts);
  fp_tee_free(g->probabilities);
  fp_tee_free(g);
  return 0;
}

int32_t glcm_compute(const uint8_t* img, int w, int h, glcm_t* g) {
  if (img == nullptr) return 1;
  if (g == nullptr || g->counts == nullptr || g->probabilities == nullptr) return 2;
  if (w < 1 || h < 1) return -1;
  return Count(img, nullptr, nullptr, w, h, 0, false, Centre::kAll, g);
}

int32_t glcm_compute_in_region(const uint8_t* img, int w, int h, glcm_t* g, const region_rows_t* region) {
  if (img == nullptr) return 1;
  if (g == nullptr || g->counts == nullptr || g->probabilities == nullptr) return 2;
  if (w < 1 || h < 1 || region == nullptr) return -1;
  return Count(img, nullptr, region, w, h, 0, false, Centre::kRegion, g);
}

int32_t glcm_compute_adjacent(const uint8_t* img, int w, int h, int margin, glcm_t* g) {
  if (img == nullptr || g == nullptr || g->counts == nullptr || g->probabilities == nullptr ||
      w < 1 || h < 1 || margin < 0)
    return -1;
  return Count(img, nullptr, nullptr, w, h, margin, true, Centre::kAll, g);
}

int32_t glcm_compute_adjacent_masked(const uint8_t* img, const uint8_t* mask, int w, int h,
                                     int margin, glcm_t* g) {
  if (img == nullptr || mask == nullptr || g == nullptr || g->counts == nullptr ||
      g->probabilities == nullptr || w < 1 || h < 1 || margin < 0)
    return -1;
  return Count(img, mask, nullptr, w, h, margin, true, Centre::kMask, g);
}
