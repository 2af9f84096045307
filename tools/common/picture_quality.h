// Picture measures the demo prints: the structural similarity (SSIM) of two
// luma planes and the luma noise of flat patches.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tools {

// A luma plane borrowed from its owner: rows of `width` bytes, `pitch` apart.
struct LumaView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  double at(int x, int y) const { return data[static_cast<size_t>(y) * pitch + x]; }
};

// Mean SSIM of two planes of one size over every full 11 x 11 window, each
// window weighted by a Gaussian of sigma 1.5, with the usual constants for
// 8-bit data ((0.01 x 255)^2 and (0.03 x 255)^2). 1 for equal planes; 0 when
// the planes differ in size or are smaller than a window.
inline double LumaSsim(const LumaView& a, const LumaView& b) {
  constexpr int kRadius = 5, kTaps = 2 * kRadius + 1;
  if (a.width != b.width || a.height != b.height || a.width < kTaps || a.height < kTaps) return 0;
  double g[kTaps], sum = 0;
  for (int i = 0; i < kTaps; ++i) sum += g[i] = std::exp(-(i - kRadius) * (i - kRadius) / (2 * 1.5 * 1.5));
  for (double& v : g) v /= sum;
  const int w = a.width, h = a.height, ow = w - 2 * kRadius;
  // Horizontal pass of the five moments, row by row, then the vertical pass.
  std::vector<double> rows(static_cast<size_t>(h) * ow * 5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < ow; ++x) {
      double m[5] = {0, 0, 0, 0, 0};
      for (int i = 0; i < kTaps; ++i) {
        const double p = a.at(x + i, y), q = b.at(x + i, y);
        m[0] += g[i] * p;
        m[1] += g[i] * q;
        m[2] += g[i] * p * p;
        m[3] += g[i] * q * q;
        m[4] += g[i] * p * q;
      }
      double* r = &rows[(static_cast<size_t>(y) * ow + x) * 5];
      for (int k = 0; k < 5; ++k) r[k] = m[k];
    }
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  for (int y = 0; y + 2 * kRadius < h; ++y)
    for (int x = 0; x < ow; ++x) {
      double m[5] = {0, 0, 0, 0, 0};
      for (int i = 0; i < kTaps; ++i) {
        const double* r = &rows[(static_cast<size_t>(y + i) * ow + x) * 5];
        for (int k = 0; k < 5; ++k) m[k] += g[i] * r[k];
      }
      const double va = m[2] - m[0] * m[0], vb = m[3] - m[1] * m[1], cov = m[4] - m[0] * m[1];
      total += ((2 * m[0] * m[1] + c1) * (2 * cov + c2)) / ((m[0] * m[0] + m[1] * m[1] + c1) * (va + vb + c2));
    }
  return total / (static_cast<double>(ow) * (h - 2 * kRadius));
}

// Standard deviation of the luma inside [x0, x1) x [y0, y1), clipped to the
// plane; 0 for an empty region. On a flat patch of the scene this is the
// noise the picture carries there.
inline double PatchNoise(const LumaView& p, int x0, int y0, int x1, int y1) {
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > p.width ? p.width : x1;
  y1 = y1 > p.height ? p.height : y1;
  if (x1 <= x0 || y1 <= y0) return 0;
  double s = 0, s2 = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      s += p.at(x, y);
      s2 += p.at(x, y) * p.at(x, y);
    }
  const double n = static_cast<double>(x1 - x0) * (y1 - y0), mean = s / n;
  const double var = s2 / n - mean * mean;
  return var > 0 ? std::sqrt(var) : 0;
}

}  // namespace tools
