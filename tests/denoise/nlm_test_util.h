// Shared set-up of the non-local-means tests: realistic filter parameters,
// images filled from the fixtures, the mirror rule written out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <cmath>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "tests/denoise/nlm_settings.h"
#include "fixtures/noisy_levels.h"

namespace nlm_test {

using nlm_settings::Configure;
using nlm_settings::RadialRef;

// Index -k reads k, index n - 1 + k reads n - 1 - k, then clamped.
inline int M(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
}

// What the level-0 passes do with the high bands, by hand: each cell's
// bands less the steps that linear interpolation between the low band's
// cell centres (channel 0 of `low`, C samples a pixel) gives, top minus
// bottom (L above - L below) / 8 and left minus right (L left - L right) / 8,
// each over three cells weighted 1, 2, 1 across the step (a sum of 32), and
// diagonal (L up-left - L up-right - L down-left + L down-right) / 64, rows
// and columns mirrored. The steps are kept in sixteenths (`steps`: the sums
// / 2 and / 4, toward zero); the departures are taken from the nearest whole
// steps (halves up); the passes average the departures and add the
// sixteenths back when they rebuild the cell (Cell below).
struct HighSplit {
  std::vector<short> residual, steps;  // 3 a pixel each
};
inline HighSplit SplitHigh(const short* low, int C, const short* high, int w, int h) {
  HighSplit s{std::vector<short>((size_t)w * h * 3), std::vector<short>((size_t)w * h * 3)};
  auto L = [&](int y, int x) { return (int)low[((size_t)M(y, h) * w + M(x, w)) * C]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int st[3] = {(L(y - 1, x - 1) + 2 * L(y - 1, x) + L(y - 1, x + 1) - L(y + 1, x - 1) - 2 * L(y + 1, x) -
                          L(y + 1, x + 1)) / 2,
                         (L(y - 1, x - 1) + 2 * L(y, x - 1) + L(y + 1, x - 1) - L(y - 1, x + 1) - 2 * L(y, x + 1) -
                          L(y + 1, x + 1)) / 2,
                         (L(y - 1, x - 1) - L(y - 1, x + 1) - L(y + 1, x - 1) + L(y + 1, x + 1)) / 4};
      for (int b = 0; b < 3; ++b) {
        const size_t i = ((size_t)y * w + x) * 3 + b;
        s.steps[i] = (short)st[b];
        const int whole = (int)std::floor((st[b] + 8) / 16.0);
        s.residual[i] = (short)(high[i] - whole);
      }
    }
  return s;
}

// The four samples of a cell rebuilt from its averaged luma Y and averaged
// departures d[3] (sixteenths of a step) with the steps st[3] (sixteenths):
// the departure from the fine steps (d less the steps' own rounding to the
// whole steps the departures were taken from) moved toward zero by
// `shrink` sixteenths, the steps added back, each sample
// (Y +- b0 +- b1 +- b2) / 2 to the nearest (halves up), taken to 0..255.
inline void Cell(int Y, const int* d, const short* st, int shrink, uint8_t* tl, uint8_t* tr,
                 uint8_t* bl, uint8_t* br) {
  double q[3];
  for (int i = 0; i < 3; ++i) {
    const double e = d[i] - (st[i] - 16.0 * std::floor((st[i] + 8) / 16.0));
    const double m = std::max(std::fabs(e) - shrink, 0.0);
    q[i] = (st[i] + (e < 0 ? -m : m)) / 16.0;
  }
  const double a = q[0], b = q[1], c = q[2];
  auto px = [](double s) {
    const double v = std::floor(s / 2 + 0.5);
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
  };
  *tl = px(Y + a + b + c);
  *tr = px(Y + a - b - c);
  *bl = px(Y - a + b - c);
  *br = px(Y - a - b + c);
}

// The high bands' shrink (sixteenths) at noise ceiling c: 20/16 of the
// root of c, both rounded down (16 sqrt(c) to a whole number first).
inline int ShrinkAt(int64_t c) {
  if (c <= 0) return 0;
  const int64_t r = (int64_t)std::floor(16.0 * std::sqrt((double)c) + 1e-9);
  return (int)(20 * r / 256);
}

inline void FillRandom(CImageDataArray<unsigned char>& im, int w, int h, int c, uint32_t seed,
                       int lo = 0, int hi = 255) {
  ASSERT_TRUE(im.SetSize(w, h, c));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (size_t i = 0; i < (size_t)w * h * c; ++i) im.m_pData[i] = (unsigned char)d(rng);
}

inline void FromPacked(CBGRImage& im, const fixtures::PackedYUV8& p) {
  ASSERT_TRUE(im.Create(p.width, p.height));
  std::memcpy(im.m_pData, p.yuv.data(), p.yuv.size());
}

template <class T>
std::vector<T> Samples(const CImageDataArray<T>& im) {
  return {im.m_pData, im.m_pData + (size_t)im.m_nWidth * im.m_nHeight * im.m_nChannels};
}

}  // namespace nlm_test
