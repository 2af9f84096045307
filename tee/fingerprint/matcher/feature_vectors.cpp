/*
 * Turns a grey fingerprint picture into float vectors of texture, ridge-class and skeleton
 * statistics, and into a record of ridge strength at a ten-pixel period. Prepare is the shared
 * groundwork: it overwrites a working copy step by step until a skeleton is left, handing out the
 * mask, the enhanced picture and the two-level picture at the moments they exist. The palm and
 * spoof entry points run it and pass those pictures to Statistics, Classes, Quality or the
 * junction count, which write to fixed places in the output. ridge_period_features stands apart
 * and reads the picture directly. Scratch buffers belong to one call and are released before it
 * returns.
 */
#include "tee/fingerprint/matcher/feature_vectors.h"

#include <math.h>
#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/matcher/glcm.h"
#include "tee/fingerprint/matcher/image_preprocess.h"
#include "tee/fingerprint/matcher/toolkit/img_quality.h"

namespace {

uint8_t* Zeroed(uint32_t n) { return static_cast<uint8_t*>(fp_tee_calloc(n, 1)); }

// Also runs after a partly failed allocation, so null entries can reach fp_tee_free.
void FreeAll(uint8_t** p, int n) {
  for (int i = 0; i < n; ++i) fp_tee_free(p[i]);
}

// Tested once after a whole group of allocations, so a single failure path covers any combination
// of missing buffers.
bool AllSet(uint8_t** p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] == nullptr) return false;
  }
  return true;
}

// The four statistics of one direction into out[0..3]; false when the
// record cannot be made.
enum class Variant { kImage, kRegion, kAdjacent, kAdjacentMasked };

// Makes a fresh record per call, lets the variant fill it and copies the results out before
// freeing it. The region is read for kRegion and the mask for kAdjacentMasked; other variants may
// pass null for both. On false, out is untouched.
bool Statistics(Variant v, const uint8_t* img, const uint8_t* mask, const region_rows_t* region,
                int w, int h, int levels, int direction, float* out) {
  glcm_t* g = glcm_create(levels, direction);
  if (g == nullptr) return false;
  switch (v) {
    case Variant::kImage: glcm_compute(img, w, h, g); break;
    case Variant::kRegion: glcm_compute_in_region(img, w, h, g, region); break;
    case Variant::kAdjacent: glcm_compute_adjacent(img, w, h, 2, g); break;
    case Variant::kAdjacentMasked: glcm_compute_adjacent_masked(img, mask, w, h, 2, g); break;
  }
  out[0] = g->entropy;
  out[1] = g->energy;
  out[2] = g->contrast;
  out[3] = g->homogeneity;
  glcm_free(g);
  return true;
}

// Steps 1 to 6 of the preparation: the finger region's dense mask in T1.
void RegionSteps(const uint8_t* work, uint8_t* T1, uint8_t* T2, uint8_t* T3, int w, int h) {
  // The clarity map is computed at half size and doubled again before the dense mask is taken. The
  // result is left in T1, while T2 and T3 end up holding intermediate pictures; work itself is
  // read-only here.
  const int w2 = w / 2, h2 = h / 2;
  box_mean_filter(work, T3, w, h, 1);
  image_halve(T3, T1, w, h);
  ridge_clarity_map(T1, T2, T3, w2, h2, 10, 5);
  // The doubling reads T1 and writes T2, so the clarity map has to move out of T2 first.
  memcpy(T1, T2, static_cast<uint32_t>(w2 * h2));
  image_double(T1, T2, w2, h2);
  dense_region_mask(T2, T1, w, h, 10, 220);
}

// Works in place: work enters as the grey picture and leaves as a thinned skeleton, so callers
// that still need the picture pass a copy. The three scratch buffers are reused between steps,
// which makes the order of calls binding. The size check and allocations come before the first
// write, so on -1 none of the caller's buffers has changed.
int32_t Prepare(uint8_t* work, uint8_t* mask, uint8_t* enhanced, uint8_t* final_image, int w, int h) {
  if (work == nullptr || mask == nullptr || !feature_size_ok(w, h)) return -1;
  uint8_t* T[3] = {Zeroed(FEATURE_SCRATCH), Zeroed(FEATURE_SCRATCH), Zeroed(FEATURE_SCRATCH)};
  region_rows_t* R = static_cast<region_rows_t*>(fp_tee_calloc(1, sizeof(region_rows_t)));
  if (!AllSet(T, 3) || R == nullptr) {
    FreeAll(T, 3);
    fp_tee_free(R);
    return -1;
  }
  uint8_t *T1 = T[0], *T2 = T[1], *T3 = T[2];
  const uint32_t n = static_cast<uint32_t>(w * h);
  RegionSteps(work, T1, T2, T3, w, h);
  // The mask must be copied and the rows built now, because the next step already takes T1 as
  // scratch.
  memcpy(mask, T1, n);
  region_rows_build(T1, R, w, h);
  ridge_contrast_normalise(work, T3, T2, T1, w, h);
  // The enhanced picture exists in work just here; the binarisation below overwrites it.
  if (enhanced != nullptr) memcpy(enhanced, work, n);
  ridge_orientation_map(work, T2, T1, w, h, 16);
  box_mean_filter(work, T1, w, h, 1);
  oriented_smooth(work, T3, T2, T1, R, w, h, 6);
  // This first two-level picture serves to measure edge density. T3 keeps the smoothed picture for
  // the second binarisation, which is why the density step is given T1 and T2 but not T3.
  binarise_two_means(T3, work, T1, w, h, 4, 7);
  const int8_t g = edge_density_map(work, T1, T2, R, w, h);
  // Starts again from T3 with a setting chosen by the measured density: g of 43 gives 7, g of 42
  // gives 9.
  binarise_adaptive(T3, work, T1, T2, w, h, 3, 5, g > 42 ? 7 : 9);
  bilevel_clean(work, T1, w, h);
  // Taken before thinning, while ridges still have their width; the class statistics count these
  // pixels.
  if (final_image != nullptr) memcpy(final_image, work, n);
  ridge_thin(work, w, h);
  FreeAll(T, 3);
  fp_tee_free(R);
  return 0;
}

// Means and variances of the raw image over class A (class byte 0) and B,
// over the pixels `take` admits, two passes in single precision.
struct TwoClass {
  // The plain pair describes every admitted pixel of the window, whatever its class.
  float mean_a, var_a, mean_b, var_b, count_a, count_b;
  float mean_all, var_all;
};

template <typename Take>
TwoClass Classes(const uint8_t* raw, const uint8_t* cls, int w, int y0, int y1, int x0, int x1,
                 float divisor, Take take) {
  // f(p, in_a) for every admitted pixel of the window, in row-major order.
  auto each = [&](auto f) {
    // Both window ends are inclusive. The squares are summed in float, so the visiting order
    // affects rounding, and reordering the loops can change the low digits of the features.
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const int i = y * w + x;
        if (take(i)) f(static_cast<float>(raw[i]), cls[i] == 0);
      }
    }
  };
  TwoClass t = {0, 0, 0, 0, 0, 0, 0, 0};
  float sum_a = 0, sum_b = 0, sum = 0;
  each([&](float p, bool a) {
    if (a) {
      sum_a = sum_a + p;
      t.count_a = t.count_a + 1.0f;
    } else {
      sum_b = sum_b + p;
      t.count_b = t.count_b + 1.0f;
    }
    sum = sum + p;
  });
  t.mean_a = sum_a / t.count_a;
  t.mean_b = sum_b / t.count_b;
  // The divisor comes from the caller and has to equal the number of admitted pixels; the class
  // means use their own counts instead.
  t.mean_all = sum / divisor;
  float sq_a = 0, sq_b = 0, sq = 0;
  each([&](float p, bool a) {
    if (a) {
      sq_a = sq_a + (p - t.mean_a) * (p - t.mean_a);
    } else {
      sq_b = sq_b + (p - t.mean_b) * (p - t.mean_b);
    }
    sq = sq + (p - t.mean_all) * (p - t.mean_all);
  });
  t.var_a = sq_a / t.count_a;
  t.var_b = sq_b / t.count_b;
  t.var_all = sq / divisor;
  return t;
}

void ClassFeatures(const TwoClass& t, float* out) {
  out[0] = t.mean_a;
  out[1] = t.var_a;
  out[2] = t.var_a / t.mean_a;
  out[3] = t.mean_b;
  out[4] = t.var_b;
  out[5] = t.var_b / t.mean_b;
}

// Needs ClassFeatures to have run on the same array, since out[8] is the ratio of the two
// variance-to-mean values stored at out[2] and out[5].
void MoreClassFeatures(const TwoClass& t, float* out) {
  out[6] = t.mean_a / t.mean_b;
  out[7] = t.var_a / t.var_b;
  out[8] = out[2] / out[5];
  out[9] = t.count_a / (t.count_a + t.count_b);
  out[10] = t.count_b / (t.count_a + t.count_b);
  out[11] = t.count_a / t.count_b;
}

// Wraps the raw pixels in a stack image header without copying them; the const_cast is there
// because the header's pointer is not const. Of the assessment's results, the grade and the white
// value are kept, at out[30] and out[31].
void Quality(const uint8_t* raw, int w, int h, float* out) {
  img_t img;
  memset(&img, 0, sizeof img);
  img.refcount = 1;
  img.pixels = const_cast<uint8_t*>(raw);
  img.rows = static_cast<uint16_t>(h);
  img.cols = static_cast<uint16_t>(w);
  img.res_y = 508;
  img.res_x = 508;
  img.tag = -1;
  img.buffer_size = static_cast<uint32_t>(w * h);
  uint8_t grade = 0, area = 0, white = 0;
  uint16_t score_b = 0, score_a = 0;
  int context = 0;
  img_quality_assess(&context, &img, &grade, &area, &white, &score_b, &score_a);
  out[30] = static_cast<float>(grade);
  out[31] = static_cast<float>(white);
}

}  // namespace

// Guards the fixed scratch buffers: a picture must fit FEATURE_SCRATCH as well as the ridge and
// box filter limits. The sides are bounded before their product is formed, and the minimum of 4
// leaves at least 2 x 2 pixels after halving.
int feature_size_ok(int width, int height) {
  return width >= 4 && height >= 4 && width <= RIDGE_MAX_WIDTH && height <= RIDGE_MAX_ROWS &&
                 width * height <= FEATURE_SCRATCH && box_filter_size_ok(width, height)
             ? 1
             : 0;
}

int32_t palm_image_prepare(uint8_t* work, uint8_t* mask, int width, int height) {
  return Prepare(work, mask, nullptr, nullptr, width, height);
}

// Insists on both extra outputs, which Prepare itself treats as optional.
int32_t spoof_image_prepare(uint8_t* work, uint8_t* mask, uint8_t* enhanced, uint8_t* final_image,
                            int width, int height) {
  if (enhanced == nullptr || final_image == nullptr) return -1;
  return Prepare(work, mask, enhanced, final_image, width, height);
}

// Repeats the region part of Prepare without altering the picture. On -1 the region is not
// written, so its earlier content stands.
int32_t palm_region_build(const uint8_t* image, int width, int height, region_rows_t* region) {
  if (image == nullptr || region == nullptr || !feature_size_ok(width, height)) return -1;
  uint8_t* T[3] = {Zeroed(FEATURE_SCRATCH), Zeroed(FEATURE_SCRATCH), Zeroed(FEATURE_SCRATCH)};
  int32_t result = -1;
  if (AllSet(T, 3)) {
    RegionSteps(image, T[0], T[1], T[2], width, height);
    region_rows_build(T[0], region, width, height);
    result = 0;
  }
  FreeAll(T, 3);
  return result;
}

// Marks endings as 128 and junction candidates as 64 on a copy of the skeleton, whose lines are 0,
// then removes clustered junctions and those close to an ending, and counts the 64s that remain.
// The dark ratio is stored first, so it is valid even when the buffers cannot be had; the count is
// then 0.
void skeleton_junction_features(junction_pair* pair, const uint8_t* skel, const uint8_t* mask,
                                int w, int h) {
  const int n = w * h;
  float dark_mask = 0.0f, dark_skel = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (mask[i] == 0) dark_mask = dark_mask + 1.0f;
    if (skel[i] == 0) dark_skel = dark_skel + 1.0f;
  }
  pair->dark_ratio = dark_mask / dark_skel;
  pair->junction_count = 0;
  uint8_t* m1 = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(n)));
  uint8_t* m2 = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(n)));
  if (m1 == nullptr || m2 == nullptr) {
    fp_tee_free(m1);
    fp_tee_free(m2);
    return;
  }
  memcpy(m1, skel, static_cast<uint32_t>(n));
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      if (skel[y * w + x] != 0) continue;
      // z includes the pixel itself. A line end has one neighbour and gives 2, a pixel inside a
      // line gives 3 and stays 0, and three or more neighbours give at least 4, a junction
      // candidate. The outermost rows and columns are not classified, so a line running off the
      // picture makes no ending there.
      int z = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) z += skel[(y + dy) * w + x + dx] == 0;
      if (z == 2) m1[y * w + x] = 128;
      if (z > 3) m1[y * w + x] = 64;
    }
  }
  memcpy(m2, m1, static_cast<uint32_t>(n));
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      // Reads m1 and writes m2, so clearing one candidate does not affect the decision on the
      // next. A candidate goes when its 3 x 3 square holds at least three candidates, itself
      // included, and one of them is diagonal to it.
      if (m1[y * w + x] != 64) continue;
      int junctions = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) junctions += m1[(y + dy) * w + x + dx] == 64;
      const bool diagonal = m1[(y - 1) * w + x - 1] == 64 || m1[(y - 1) * w + x + 1] == 64 ||
                            m1[(y + 1) * w + x - 1] == 64 || m1[(y + 1) * w + x + 1] == 64;
      if (junctions > 2 && diagonal) m2[y * w + x] = 0;
    }
  }
  // A junction next to an ending: the ending is cleared with it.
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      if (m2[y * w + x] != 64) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          uint8_t& p = m2[(y + dy) * w + x + dx];
          // Setting the ending to 255 uses it up, so it cannot cancel a second junction. The break
          // leaves the current row of the square; the remaining rows are still searched.
          if (p == 128) {
            p = 255;
            m2[y * w + x] = 0;
            break;
          }
        }
      }
    }
  }
  // Short spurs: an ending on the ring of radius r around a junction.
  for (int r = 2; r <= 3; ++r) {
    if (!(h > 4 * r - 2 && w > 4 * r - 2)) continue;
    // The ring reaches r pixels out and the clearing below another r - 1, so a margin of 2r - 1
    // keeps every access inside the picture. For r = 2 the margin is 3, and the size test asks for
    // at least 7 pixels a side, which leaves one centre.
    const int lo = 2 * r - 1;
    for (int y = lo; y <= h - lo - 1; ++y) {
      for (int x = lo; x <= w - lo - 1; ++x) {
        if (m2[y * w + x] != 64) continue;
        for (int dy = -r; dy <= r; ++dy) {
          for (int dx = -r; dx <= r; ++dx) {
            const int py = y + dy, px = x + dx;
            // Accepts an ending at exactly r steps in the larger of the two offsets. Distance
            // alone decides; the skeleton between the two points is not followed.
            if (m2[py * w + px] != 128 || (dy != -r && dy != r && dx != -r && dx != r)) continue;
            const int c = r - 1;
            for (int ey = -c; ey <= c; ++ey)
              for (int ex = -c; ex <= c; ++ex) {
                uint8_t& q = m2[(py + ey) * w + px + ex];
                // Wipes plain line pixels around the ending but leaves other 64 and 128 marks for
                // their own turn. The square stops one pixel short of the junction.
                if (q == 0) q = 255;
              }
            m2[py * w + px] = 255;
            m2[y * w + x] = 0;
            break;
          }
        }
      }
    }
  }
  int count = 0;
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) count += m2[y * w + x] == 64;
  pair->junction_count = count;
  fp_tee_free(m1);
  fp_tee_free(m2);
}

// Uses the whole picture, with final_image 0 selecting class A, and writes six floats.
int32_t spoof_features_basic(const uint8_t* raw, const uint8_t* final_image, int w, int h, float* out) {
  if (raw == nullptr || final_image == nullptr || out == nullptr || w < 1 || h < 1) return -1;
  TwoClass t = Classes(raw, final_image, w, 0, h - 1, 0, w - 1, static_cast<float>(w * h),
                       [](int) { return true; });
  ClassFeatures(t, out);
  return 0;
}

// Writes 32 floats: 0 to 11 from the classes, 12 to 27 from four directions of four statistics, 28
// and 29 from the whole window, 30 and 31 from the quality check. Brightness is measured on raw,
// texture on enhanced. A failed direction returns -1 with the earlier values already written.
int32_t spoof_features_full(const uint8_t* raw, const uint8_t* enhanced, const uint8_t* final_image,
                            int levels, int w, int h, float* out) {
  if (raw == nullptr || enhanced == nullptr || final_image == nullptr || out == nullptr || w < 1 ||
      h < 2)
    return -1;
  // The window drops two pixels on each side, which the divisor must match: 64 x 80 gives columns
  // 2 to 61 and rows 2 to 77, so 60 x 76 = 4560 pixels.
  TwoClass t = Classes(raw, final_image, w, 2, h - 3, 2, w - 3,
                       static_cast<float>((h - 4) * (w - 4)), [](int) { return true; });
  ClassFeatures(t, out);
  MoreClassFeatures(t, out);
  for (int dir = 0; dir < 4; ++dir) {
    if (!Statistics(Variant::kAdjacent, enhanced, nullptr, nullptr, w, h, levels, dir, out + 12 + 4 * dir))
      return -1;
  }
  out[28] = t.mean_all;
  out[29] = t.var_all;
  Quality(raw, w, h, out);
  return 0;
}

// Same 32-float layout as spoof_features_full, but pixels with a nonzero exclusion byte are left
// out of the class, window and texture statistics. The quality check still receives the whole raw
// picture.
int32_t spoof_features_masked(const uint8_t* raw, const uint8_t* exclusion, const uint8_t* texture,
                              const uint8_t* classes, int levels, int w, int h, float* out) {
  if (raw == nullptr || exclusion == nullptr || texture == nullptr || classes == nullptr ||
      out == nullptr || w < 1 || h < 2)
    return -1;
  // Counted over the same window and with the same test as the Classes call below, so that
  // mean_all and var_all are divided by the number of pixels actually summed.
  float remaining = 0.0f;
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) remaining = remaining + (exclusion[y * w + x] == 0 ? 1.0f : 0.0f);
  TwoClass t = Classes(raw, classes, w, 2, h - 3, 2, w - 3, remaining,
                       [exclusion](int i) { return exclusion[i] == 0; });
  ClassFeatures(t, out);
  MoreClassFeatures(t, out);
  for (int dir = 0; dir < 4; ++dir) {
    if (!Statistics(Variant::kAdjacentMasked, texture, exclusion, nullptr, w, h, levels, dir,
                    out + 12 + 4 * dir))
      return -1;
  }
  out[28] = t.mean_all;
  out[29] = t.var_all;
  Quality(raw, w, h, out);
  return 0;
}

int32_t get_single_features(const uint8_t* image, int width, int height, int levels, float* out) {
  if (image == nullptr || out == nullptr || width < 1 || height < 1) return -1;
  const uint32_t n = static_cast<uint32_t>(width * height);
  uint8_t* b[2] = {Zeroed(n), Zeroed(n)};
  int32_t result = -1;
  // The chain stops at the first failure, so the equalised picture is used just when it was made.
  // Directions 0 and 1 fill out[0..3] and out[4..7].
  if (AllSet(b, 2) && equalise_with_detail(image, b[0], b[1], width, height) == 0 &&
      Statistics(Variant::kImage, b[0], nullptr, nullptr, width, height, levels, 0, out) &&
      Statistics(Variant::kImage, b[0], nullptr, nullptr, width, height, levels, 1, out + 4)) {
    result = 0;
  }
  FreeAll(b, 2);
  return result;
}

// Writes ten floats: the dark ratio, the junction count, then four region statistics for each of
// directions 0 and 1.
int32_t get_single_features_palm(uint8_t* image, int width, int height, int levels, float* out) {
  if (image == nullptr || out == nullptr || !feature_size_ok(width, height)) return -1;
  const uint32_t n = static_cast<uint32_t>(width * height);
  uint8_t* b[5] = {Zeroed(n), Zeroed(n), Zeroed(n), Zeroed(n), Zeroed(n)};
  uint8_t *W = b[0], *M = b[1], *C = b[2];
  region_rows_t* R = nullptr;
  int32_t result = -1;
  if (AllSet(b, 5)) {
    // The preparation turns its input into a skeleton, so it gets a copy, taken before image
    // itself goes through the contrast step below.
    memcpy(W, image, n);
    palm_image_prepare(W, M, width, height);
    junction_pair pair;
    skeleton_junction_features(&pair, W, M, width, height);
    ridge_contrast_normalise(image, C, b[3], b[4], width, height);
    memcpy(C, image, n);
    // Cleared whole: a region the build cannot make holds no rows.
    R = static_cast<region_rows_t*>(fp_tee_calloc(1, sizeof(region_rows_t)));
    if (R != nullptr) {
      palm_region_build(image, width, height, R);
      out[0] = pair.dark_ratio;
      out[1] = static_cast<float>(pair.junction_count);
      if (Statistics(Variant::kRegion, C, nullptr, R, width, height, levels, 0, out + 2) &&
          Statistics(Variant::kRegion, C, nullptr, R, width, height, levels, 1, out + 6)) {
        result = 0;
      }
    }
  }
  fp_tee_free(R);
  FreeAll(b, 5);
  return result;
}

// A count of 6 writes six floats; any other count writes 32, so out needs room for them.
int32_t get_single_features_spoof(const uint8_t* image, int width, int height, int levels,
                                  int count, float* out) {
  if (image == nullptr || out == nullptr || !feature_size_ok(width, height)) return -1;
  const uint32_t n = static_cast<uint32_t>(width * height);
  uint8_t* b[4] = {Zeroed(n), Zeroed(n), Zeroed(n), Zeroed(n)};
  int32_t result = -1;
  if (AllSet(b, 4)) {
    uint8_t *M = b[0], *E = b[1], *F = b[2], *W = b[3];
    memcpy(W, image, n);
    // The mask is not used afterwards, but the preparation refuses to run without a buffer for it.
    spoof_image_prepare(W, M, E, F, width, height);
    result = count == 6 ? spoof_features_basic(image, F, width, height, out)
                        : spoof_features_full(image, E, F, levels, width, height, out);
  }
  FreeAll(b, 4);
  return result;
}

// Finds the centre of darkness, then measures how strongly the column and the row through it
// repeat every ten pixels. Each line is inverted, weighted by a window and summed against sine and
// cosine, and the magnitude is divided by the line's mean brightness. On -1 the record is not
// written.
int32_t ridge_period_features(const uint8_t* image, int rows, int cols, ridge_record_t* rec) {
  // The windows cover at most 112 rows and 88 columns.
  if (image == nullptr || rec == nullptr || rows < 1 || cols < 1 || rows > 112 || cols > 88) return -1;
  int32_t* v = static_cast<int32_t*>(fp_tee_malloc(static_cast<uint32_t>(rows * cols) * 4));
  if (v == nullptr) return -1;
  // One turn in ten steps of 36 degrees, so index r % 10 gives the phase of pixel r. Using both
  // sine and cosine makes the result depend little on where the ridges start.
  static const float kSin[10] = {0, 0.5878f, 0.951f, 0.951f, 0.5878f, 0, -0.5878f, -0.95108f, -0.95108f, -0.5878f};
  static const float kCos[10] = {1, 0.809f, 0.309f, -0.309f, -0.809f, -1, -0.809f, -0.309f, 0.309f, 0.809f};
  int64_t sv = 0, svc = 0, svr = 0;
  int32_t cc = 0, cr = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int32_t d = 255 - image[r * cols + c];
      v[r * cols + c] = d;
      sv += d;
      svc += static_cast<int64_t>(d) * c;
      svr += static_cast<int64_t>(d) * r;
    }
    // Nothing dark yet: the centre keeps its last value.
    if (sv != 0) {
      // The totals run on from row to row, so the value left after the last row is the centre of
      // the whole picture. Division truncates: equal darkness at columns 3 and 6 gives 9 / 2 = 4.
      // Weights are not negative, so the centre stays inside the picture; an all-white one keeps
      // 0, 0.
      cc = static_cast<int32_t>(svc / sv);
      cr = static_cast<int32_t>(svr / sv);
    }
  }
  rec->centre_col = cc;
  rec->centre_row = cr;
  float col_sum = 0, sv_s = 0, sv_c = 0;
  for (int r = 0; r < rows; ++r) {
    // The brightness sum uses the original pixels, the projection the inverted ones. For an
    // all-white picture the projections are 0 and the mean is 255, so the strength is 0.
    col_sum = col_sum + static_cast<float>(image[r * cols + cc]);
    // The window is indexed from the first row, so a picture of 80 rows uses the first 80 entries.
    const float t = static_cast<float>(v[r * cols + cc]) * ridge_hann_112[r];
    sv_s = sv_s + t * kSin[r % 10];
    sv_c = sv_c + t * kCos[r % 10];
  }
  float row_sum = 0, sh_s = 0, sh_c = 0;
  for (int c = 0; c < cols; ++c) {
    row_sum = row_sum + static_cast<float>(image[cr * cols + c]);
    const float t = static_cast<float>(v[cr * cols + c]) * ridge_hann_88[c];
    sh_s = sh_s + t * kSin[c % 10];
    sh_c = sh_c + t * kCos[c % 10];
  }
  fp_tee_free(v);
  rec->period_v = static_cast<float>(sqrt(static_cast<double>(sv_s * sv_s + sv_c * sv_c)) /
                                     (static_cast<double>(col_sum) / rows));
  rec->period_h = static_cast<float>(sqrt(static_cast<double>(sh_s * sh_s + sh_c * sh_c)) /
                                     (static_cast<double>(row_sum) / cols));
  // A sum of squares, so the stronger of the two directions dominates: 0.3 and 0.1 give 0.09 +
  // 0.01 = 0.10.
  rec->period_sum = rec->period_v * rec->period_v + rec->period_h * rec->period_h;
  return 0;
}
