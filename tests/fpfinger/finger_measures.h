// Measures of a fingerprint image worked out independently of the generator:
// ridge period from the spectrum of a windowed block, ridge direction from
// the gradient structure tensor, and the correlation of two images.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace finger_test {

constexpr double kPi = 3.14159265358979323846;

inline void Fft(std::vector<std::complex<double>>* a) {
  std::vector<std::complex<double>>& v = *a;
  size_t n = v.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(v[i], v[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double ang = -2.0 * kPi / static_cast<double>(len);
    std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = v[i + k], t = v[i + k + len / 2] * w;
        v[i + k] = u + t;
        v[i + k + len / 2] = u - t;
        w *= wl;
      }
    }
  }
}

// Dominant ridge period (pixels) of the side x side block at (x0, y0): Hann
// window, zero padded to 256 x 256, the ring of most power beyond 1/20
// cycles per pixel.
inline double SpectralPeriod(const std::vector<float>& img, int w, int x0, int y0, int side) {
  const int n = 256;
  std::vector<std::complex<double>> grid(static_cast<size_t>(n) * n);
  double mean = 0.0;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) mean += img[static_cast<size_t>(y0 + y) * w + x0 + x];
  mean /= side * side;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double hw = (0.5 - 0.5 * std::cos(2.0 * kPi * (x + 0.5) / side)) *
                  (0.5 - 0.5 * std::cos(2.0 * kPi * (y + 0.5) / side));
      grid[static_cast<size_t>(y) * n + x] = (img[static_cast<size_t>(y0 + y) * w + x0 + x] - mean) * hw;
    }
  }
  std::vector<std::complex<double>> line(n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) line[x] = grid[static_cast<size_t>(y) * n + x];
    Fft(&line);
    for (int x = 0; x < n; ++x) grid[static_cast<size_t>(y) * n + x] = line[x];
  }
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) line[y] = grid[static_cast<size_t>(y) * n + x];
    Fft(&line);
    for (int y = 0; y < n; ++y) grid[static_cast<size_t>(y) * n + x] = line[y];
  }
  // Power summed over rings of half a frequency step: curved ridges spread
  // their power over directions, not over radii.
  std::vector<double> ring(n, 0.0);
  for (int v = 0; v < n; ++v) {
    for (int u = 0; u < n; ++u) {
      double fu = u < n / 2 ? u : u - n, fv = v < n / 2 ? v : v - n;
      int r = static_cast<int>(2.0 * std::sqrt(fu * fu + fv * fv) + 0.5);
      if (r < n) ring[r] += std::norm(grid[static_cast<size_t>(v) * n + u]);
    }
  }
  double best = -1.0, best_r = 0.0;
  for (int r = n / 10; r < n; ++r) {  // beyond 1/20 cycles per pixel
    if (ring[r] > best) {
      best = ring[r];
      best_r = r / 2.0;
    }
  }
  return n / best_r;
}

// Ridge direction (radians in [0, pi), image coordinates) of a block from the
// Sobel gradients' structure tensor: across the dominant gradient.
inline double BlockDirection(const std::vector<float>& img, int w, int h, int x0, int y0, int side) {
  double gxx = 0, gyy = 0, gxy = 0;
  auto at = [&](int x, int y) {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return static_cast<double>(img[static_cast<size_t>(y) * w + x]);
  };
  for (int y = y0; y < y0 + side; ++y) {
    for (int x = x0; x < x0 + side; ++x) {
      double gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                  (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
      double gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                  (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  double grad = 0.5 * std::atan2(2.0 * gxy, gxx - gyy);
  double d = grad + kPi / 2.0;
  while (d < 0) d += kPi;
  while (d >= kPi) d -= kPi;
  return d;
}

// Difference of two directions modulo pi, in degrees (0 to 90).
inline double DirectionError(double a, double b) {
  double d = std::fabs(a - b);
  while (d >= kPi) d -= kPi;
  if (d > kPi / 2) d = kPi - d;
  return d * 180.0 / kPi;
}

struct Correlation {
  double sxx = 0, syy = 0, sxy = 0, sx = 0, sy = 0;
  int n = 0;
  void Add(double x, double y) {
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
    ++n;
  }
  double Value() const {
    double mx = sx / n, my = sy / n;
    double cov = sxy / n - mx * my, vx = sxx / n - mx * mx, vy = syy / n - my * my;
    return cov / std::sqrt(vx * vy);
  }
};

}  // namespace finger_test
