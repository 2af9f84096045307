// Contrast normalisation, smoothing along the ridges, the two binarisations,
// the edge density that chooses between them, cleaning and thinning.
#include <string.h>

#include "tee/fingerprint/matcher/image_preprocess.h"
#include "tee/fingerprint/matcher/ridge_steps.h"
#include "tee/fingerprint/matcher/window_sums.h"

namespace {

// Common guard of the filter steps below: it tests two planes and the size limit of the box
// filter, so a caller with further planes has to test those itself before anything is written.
bool Planes(const void* a, const void* b, int w, int h) {
  return a != nullptr && b != nullptr && box_filter_size_ok(w, h);
}

}  // namespace

void ridge_contrast_normalise(uint8_t* img, uint8_t* A, uint8_t* B, uint8_t* C, int w, int h) {
  if (!Planes(img, A, w, h) || B == nullptr || C == nullptr) return;
  contrast_stretch(img, A, B, C, w, h);
  // In place and in raster order: the upper and left neighbours read are
  // already smoothed.
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      uint8_t* p = img + y * w + x;
      // The weights add up to 4 * 5 + 4 * 3 + 8 = 40, so the quotient stays within 0 to 255
      // without clamping; a 0 pixel among eight neighbours of 255 becomes 255 * 32 / 40 = 204. The
      // outermost rows and columns keep their stretched values.
      const int32_t s = 5 * (p[-w] + p[w] + p[-1] + p[1]) +
                        3 * (p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1]) + 8 * p[0];
      *p = static_cast<uint8_t>(s / 40);
    }
  }
}

void oriented_smooth(const uint8_t* src, uint8_t* dst, const uint8_t* orient,
                     const uint8_t* fallback, const region_rows_t* region, int w, int h, int m) {
  if (src == nullptr || dst == nullptr || orient == nullptr || fallback == nullptr ||
      region == nullptr || w < 1 || h < 1)
    return;
  for (int y = 0; y < h; ++y) {
    const bool top = y < m, bottom = y >= h - m;
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      const bool left = x < m, right = x >= w - m;
      // In the m by m corners neither side of a line through the pixel is sure to stay in the
      // image, so the fallback plane supplies the value there.
      if ((top || bottom) && (left || right)) {
        dst[i] = region_contains(region, x, y) ? fallback[i] : 255;
        continue;
      }
      const int o = orient[i] & 127;
      if (o == RIDGE_NO_DIRECTION || !region_contains(region, x, y)) {
        dst[i] = 255;
        continue;
      }
      // The kernel table covers only codes 0 to 64; a larger code uses the row of its mirror image
      // with dx negated, so code 100 reads row 28. With 8 offsets per row and the end index read
      // at j + 1, ridge_kernel_index is read up to entry 8 * 64 + 8 = 520.
      const int row = o <= 64 ? o : 128 - o;
      const int sign = o <= 64 ? 1 : -1;
      // Which of the two mirrored taps of each offset are taken.
      bool fwd = true, back = true;
      if (top) {
        back = false;
      } else if (bottom) {
        fwd = false;
      } else if (left) {
        // The side taken in the left band is the one that ends up adding the table's own dx to x:
        // forward for unmirrored codes, backward for mirrored ones, where the two negations
        // cancel. The right band takes the opposite side.
        fwd = o <= 64;
        back = !fwd;
      } else if (right) {
        back = o <= 64;
        fwd = !back;
      }
      int32_t p = 8 * src[i];
      for (int j = 0; j < 8; ++j) {
        int32_t sum = 0;
        for (int t = ridge_kernel_index[8 * row + j]; t < ridge_kernel_index[8 * row + j + 1]; ++t) {
          const int dy = ridge_kernel_dy[t], dx = sign * ridge_kernel_dx[t];
          // Taps outside the image are missing from the sum (only the
          // bands can reach past the image's columns).
          if (fwd && x + dx >= 0 && x + dx < w && y + dy < h) sum += src[(y + dy) * w + x + dx];
          if (back && x - dx >= 0 && x - dx < w && y - dy >= 0) sum += src[(y - dy) * w + x - dx];
        }
        p += (8 - j) * sum;
      }
      // The divisor follows the sides taken: the centre weighs 8 and each side 60, giving 8 + 120
      // = 128 for both and 8 + 60 = 68 for one.
      dst[i] = static_cast<uint8_t>(fwd && back ? p >> 7 : p / 68);
    }
  }
}

// Compares each pixel with the average of a mean of radius r1 and one of radius r2. src must be a
// plane of its own, because both filters and the final comparison read it after dst and work are
// written.
void binarise_two_means(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h, int r1, int r2) {
  if (!Planes(src, dst, w, h) || work == nullptr) return;
  box_mean_filter(src, dst, w, h, r1);
  box_mean_filter(src, work, w, h, r2);
  for (int i = 0; i < w * h; ++i) {
    // Doubling the pixel avoids rounding the average: with means 100 and 111, 105 turns black (211
    // > 210) and 106 white. A flat area equals its means and becomes white.
    dst[i] = src[i] == 255 || dst[i] + work[i] <= 2 * src[i] ? 255 : 0;
  }
}

int8_t edge_density_map(const uint8_t* bin, uint8_t* dens, uint8_t* edges,
                        const region_rows_t* region, int w, int h) {
  if (bin == nullptr || dens == nullptr || edges == nullptr || region == nullptr || w < 1 ||
      h < 1 || w > fp_window::kWindowMaxWidth)
    return 0;
  memset(edges, 0, static_cast<uint32_t>(w * h));
  int32_t inside = 0, count = 0;
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      if (!region_contains(region, x, y)) continue;
      ++inside;
      const int i = y * w + x;
      const uint8_t c = bin[i];
      // An edge pixel differs from at least one of its four direct neighbours, so both sides of a
      // black and white border are counted.
      if (bin[i - 1] != c || bin[i + 1] != c || bin[i - w] != c || bin[i + w] != c) {
        edges[i] = 1;
        ++count;
      }
    }
  }
  // Share of edge pixels on a scale of 0 to 127, which fits the int8_t result: 300 edges among
  // 1000 region pixels give 38.
  const int32_t e = inside == 0 || h < 3 ? 0 : (count * 127) / inside;
  fp_window::WindowSums<2>(
      w, h, 16,
      [&](int x, int y, int32_t* v) {
        v[0] = region_contains(region, x, y);
        v[1] = edges[y * w + x];
      },
      [&](int x, int y, const int32_t* s, int32_t) {
        // Edges are marked only on region pixels, so s[1] cannot exceed s[0] and the quotient
        // stays within 127. A window without region pixels has no share of its own and takes a
        // value derived from the whole image's.
        dens[y * w + x] = static_cast<uint8_t>(s[0] == 0 ? e - 12 : (s[1] * 127) / s[0]);
      });
  return static_cast<int8_t>(e);
}

// Picks the mean each pixel is compared with by its cls value: radius r1 above 54, r2 from 48 to
// 54, r3 up to 47. Two buffers serve three means, so the order of the steps matters, and src and
// cls must not share memory with dst or work.
void binarise_adaptive(const uint8_t* src, uint8_t* dst, const uint8_t* cls, uint8_t* work, int w,
                       int h, int r1, int r2, int r3) {
  if (!Planes(src, dst, w, h) || cls == nullptr || work == nullptr) return;
  const int n = w * h;
  box_mean_filter(src, work, w, h, r1);
  box_mean_filter(src, dst, w, h, r2);
  for (int i = 0; i < n; ++i) {
    if (cls[i] > 54) {
      dst[i] = src[i] < work[i] ? 0 : 255;
    } else if (cls[i] >= 48) {
      // dst still holds the r2 mean at this pixel and is replaced by the decision in the same
      // step.
      dst[i] = src[i] < dst[i] ? 0 : 255;
    }
  }
  // The r1 mean in work is no longer needed once the loop above has finished; pixels of the lowest
  // class hold a leftover mean in dst until the next loop decides them.
  box_mean_filter(src, work, w, h, r3);
  for (int i = 0; i < n; ++i) {
    if (cls[i] <= 47) dst[i] = src[i] < work[i] ? 0 : 255;
  }
}

void bilevel_clean(uint8_t* img, uint8_t* work, int w, int h) {
  if (!Planes(img, work, w, h)) return;
  box_mean_filter(img, work, w, h, 1);
  // The frame is whitened after the means are taken, so they still see the original border pixels.
  for (int x = 0; x < w; ++x) {
    img[x] = 255;
    img[(h - 1) * w + x] = 255;
  }
  for (int y = 0; y < h; ++y) {
    img[y * w] = 255;
    img[y * w + w - 1] = 255;
  }
  for (int y = 2; y <= h - 4; ++y) {
    for (int x = 2; x <= w - 3; ++x) {
      const int i = y * w + x;
      // On a 0 and 255 image the 3 by 3 mean counts white pixels: six of nine give 170 and turn
      // the centre white, three give 85 and turn it black, four or five leave it as it is.
      // Decisions read only work, so earlier changes do not influence later ones.
      if (work[i] >= 170) {
        img[i] = 255;
      } else if (work[i] < 86) {
        img[i] = 0;
      }
    }
  }
  // Diagonal-only contacts become 4-connected.
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      uint8_t* p = img + y * w + x;
      if (*p != 0) continue;
      // Both corners are filled, giving a 2 by 2 black block. The diagonal pixel must be black,
      // which the white frame never is, so no frame pixel gets filled.
      if (p[w + 1] == 0 && p[w] == 255 && p[1] == 255) {
        p[w] = 0;
        p[1] = 0;
      }
      if (p[w - 1] == 0 && p[-1] == 255 && p[w] == 255) {
        p[-1] = 0;
        p[w] = 0;
      }
    }
  }
}

namespace {

// One thinning decision for the black pixel p with pass marker m: true when
// the pixel is removed.
bool ThinRemoves(const uint8_t* p, int w, uint8_t m) {
  auto set = [](uint8_t v) { return v != 0; };
  // Pixels removed in this pass hold m and those of earlier passes more, so object means black
  // when the pass began, while black means black now. In a vertical line two pixels wide, the left
  // pixel goes first; its marker still counts as object for the right one, which therefore stays.
  auto object = [m](uint8_t v) { return v <= m; };
  auto clear = [m](uint8_t v) { return v > m; };
  auto black = [](uint8_t v) { return v == 0; };
  const uint8_t N = p[-w], S = p[w], W = p[-1], E = p[1];
  const uint8_t NW = p[-w - 1], NE = p[-w + 1], SW = p[w - 1], SE = p[w + 1];
  int step = 1;
  if (object(W)) {
    step = 4;
  } else if (set(E)) {
    step = 6;
  } else {
    // W clear, E black.
    if ((set(N) && set(NE) && set(S) && set(SE)) || (set(N) && object(NW))) {
      step = 4;
    } else if (black(S) || clear(SW)) {
      return true;
    } else {
      step = 4;
    }
  }
  if (step == 4) {
    if (set(W)) {
      step = 6;
    } else {
      // W black.
      if (clear(E)) {
        if (set(SW) && set(S) && set(N) && set(NW)) {
          step = 7;
        } else if (!(set(S) && object(SE)) && (black(N) || clear(NE))) {
          return true;
        } else {
          step = 6;
        }
      } else {
        step = 6;
      }
    }
  }
  if (step == 6) {
    if (clear(N) && black(S)) {
      if (set(SE) && set(E) && ((set(W) && set(SW)) || object(NE))) return false;
      if (black(SE) && set(E) && object(NE)) return false;
      return black(W) || clear(NW);
    }
  }
  // Step 7.
  if (object(S) || set(N)) return false;
  if (black(NW) && set(W) && object(SW)) return false;
  if (set(NW) && set(W) && ((set(E) && set(NE)) || object(SW))) return false;
  if (set(E) && object(SE)) return false;
  return true;
}

}  // namespace

void ridge_thin(uint8_t* img, int w, int h) {
  if (img == nullptr || w < 3 || h < 3) return;
  bool removed = true;
  // Removed pixels hold the marker of their pass, which falls by one each
  // pass and stays above 0 (black).
  for (uint8_t m = 204; removed && m > 0; --m) {
    // The passes end with the first one that removes nothing. The input must hold only 0 and 255,
    // since a grey value at or below the marker would be taken for a pixel removed in the current
    // pass.
    removed = false;
    for (int y = 1; y <= h - 2; ++y) {
      for (int x = 1; x <= w - 2; ++x) {
        uint8_t* p = img + y * w + x;
        if (*p == 0 && ThinRemoves(p, w, m)) {
          *p = m;
          removed = true;
        }
      }
    }
  }
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      if (img[y * w + x] != 0) img[y * w + x] = 255;
    }
  }
}
