// Luma tone curve fitted through the points of a text file and blended into
// the Y plane of a 4:2:0 frame with 4-bit error diffusion.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/math/matrix.h"
#include "imaging/tonecurve/curve_helpers.h"
#include "platform/files/whole_file.h"

CYUVCurveFilter::CYUVCurveFilter() {
  for (int i = 0; i < 256; ++i) nCurveLUT[i] = i * 16;
}

namespace {

// Reads the count line and the points; false for anything that does not
// parse or a count outside 0..max.
bool ReadPoints(FILE* f, int max, std::vector<float>* xs, std::vector<float>* ys) {
  int n = 0;
  if (fscanf(f, "Point=%d\n", &n) != 1) return false;
  printf("Point=%d\n", n);
  if (n < 0 || n > max) return false;
  for (int i = 0; i < n; ++i) {
    float x = 0, y = 0;
    if (fscanf(f, "%f\t%f\n", &x, &y) != 2) return false;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    xs->push_back(x);
    ys->push_back(y);
  }
  return true;
}

}  // namespace

// f(x) = a1 x + ... + aN x^N + (1 - a1 - ... - aN) x^(N+1) passes through
// (0, 0) and (1, 1); the a(j) are fitted through the N points.
bool CYUVCurveFilter::LoadLUTFile(char* path) {
  std::vector<float> xs, ys;
  {
    // A regular file only (a directory or FIFO is refused, never waited on).
    fuse_files::RegularFile in(path, "rt");
    if (in.get() == nullptr || !ReadPoints(in.get(), kMaxPoints, &xs, &ys)) return false;
  }
  const int n = (int)xs.size();
  std::vector<double> a(n + 1, 0.0);  // a[1..n]
  if (n > 0) {
    CMatrix m(n, n);
    CVector b(n, VECTOR_TYPE_COLUMN);
    for (int i = 0; i < n; ++i) {
      std::vector<float> p(n + 2);
      p[1] = xs[i];
      for (int j = 1; j <= n; ++j) p[j + 1] = p[j] * xs[i];
      for (int j = 0; j < n; ++j) m[i][j] = (double)p[j + 1] - (double)p[n + 1];
      b[i] = (float)(ys[i] - p[n + 1]);
    }
    CVector sol = m.SoluteEquation(b);
    if (sol.GetSize() != n) return false;
    for (int j = 0; j < n; ++j) a[j + 1] = sol[j];
  }
  float c = 1.0f;
  for (int j = 1; j <= n; ++j) c = (float)(c - a[j]);
  int lut[256];
  const float step = 1.0f / 255.0f;
  for (int i = 0; i < 256; ++i) {
    const float x = (float)i * step;
    float h = 0.0f, px = x;
    for (int j = 1; j <= n; ++j) {
      h = (float)std::fma(a[j], (double)px, (double)h);
      px = px * x;
    }
    const float fx = std::fmaf(px, c, h);
    int v = (int)((double)fx * 4095.0 + 0.5);
    if (v >= 4096) v = 4095;
    lut[i] = v;
    printf("%03d\t%.6f\t%04d\n", i, fx, v);
  }
  std::memcpy(nCurveLUT, lut, sizeof lut);
  return true;
}

bool CYUVCurveFilter::ProcessImage(CYUV420Image* image, int a) {
  const size_t n = (size_t)image->m_nWidth * (size_t)image->m_nHeight;
  unsigned char* y = image->m_pY;
  int e = 0;
  for (size_t i = 0; i < n; ++i) {
    const int p = y[i];
    const int v = e + nCurveLUT[p];
    int level = v >> 4;
    if (level > 255) level = 255;
    if (level < 0) level = 0;  // a fit that dips below 0
    y[i] = (unsigned char)((a * level + (128 - a) * p) >> 7);
    e = v & 15;
  }
  return true;
}
