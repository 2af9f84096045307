// Grid homography warp: the homography is evaluated at the nodes of a grid
// (one node every `step` destination pixels); inside a cell the source
// position is the bilinear interpolation of the four projected corners in
// fixed point (14 fractional bits), sampled with 7-bit bilinear weights from
// a patch that holds the cell's source box, mirrored at the borders.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/homograph_mapping_internal.h"

namespace {

// Row-major entries of the top-left 3x3 block.
void Entries(const CMatrix& H, double* h) { fuse::reg::LoadHomography(H, h); }

void ProjectGrid(CImageDataArray<float>* points, int cols, int rows, const CMatrix& H, int step) {
  double h[9];
  Entries(H, h);
  const float cx = (float)(step * h[0]), cy = (float)(step * h[3]), cd = (float)(step * h[6]);
  const float rx = (float)(step * h[1]), ry = (float)(step * h[4]), rd = (float)(step * h[7]);
  float sX = (float)h[2], sY = (float)h[5], sD = (float)h[8];
  float* p = points->m_pData;
  for (int i = 0; i < rows; ++i) {
    float nX = sX, nY = sY, d = sD;
    for (int j = 0; j < cols; ++j) {
      p[2 * ((size_t)i * cols + j)] = nX / d;
      p[2 * ((size_t)i * cols + j) + 1] = nY / d;
      nX += cx;
      nY += cy;
      d += cd;
    }
    sX += rx;
    sY += ry;
    sD += rd;
  }
}

}  // namespace

#if !defined(EXPOFUSE_BUILD)

bool CHomographMappingFilter::GetGridPoints(CImageDataArray<float>* points, int width, int height,
                                            CMatrix H, int step) {
  if (step < 1 || width < 0 || height < 0 || height % step != 0 || width % step != 0) {
    printf("Wrong Grid Size!!");
    return false;
  }
  const int cols = width / step + 1, rows = height / step + 1;
  if (!points->SetSize(cols, rows, 2)) return false;
  ProjectGrid(points, cols, rows, H, step);
  return true;
}

namespace {

const char kBoxMessage[] =
    "CHomographMappingFilter::FastHomographMapping Error: InputSize [%d,%d] is larger than %d!!!\n";

// One plane of n-byte pixels through the grid with cells of `cell` pixels;
// corner coordinates are multiplied by `scale` (0.5 for the chroma plane).
struct GridPlane {
  const unsigned char* src;
  int width, height, n;  // source size in pixels, bytes per pixel
  unsigned char* dst;
  size_t dstStride;  // bytes
  int dstRows;
};

inline int Floor32(double v) { return (int)std::floor(v); }

// Fills the patch with the source box [X0, X0 + bw) x [Y0, Y0 + bh),
// mirrored about the edges and clamped beyond one reflection.
void FillPatch(const GridPlane& p, int X0, int Y0, int bw, int bh, unsigned char* patch) {
  const size_t srow = (size_t)p.width * p.n;
  const int n = p.n;
  // Box columns inside the image: [inLo, inHi).
  const long long inLo = fuse::reg::Clamp64(-(long long)X0, 0, bw);
  const long long inHi = fuse::reg::Clamp64((long long)p.width - X0, inLo, bw);
  for (int r = 0; r < bh; ++r) {
    const int R = fuse::reg::MirrorClamp((long long)Y0 + r, p.height);
    const unsigned char* s = p.src + (size_t)R * srow;
    unsigned char* o = patch + (size_t)r * bw * n;
    for (long long c = 0; c < inLo; ++c)
      memcpy(o + c * n, s + (size_t)fuse::reg::MirrorClamp(X0 + c, p.width) * n, n);
    if (inHi > inLo) memcpy(o + inLo * n, s + (size_t)(X0 + inLo) * n, (size_t)(inHi - inLo) * n);
    for (long long c = inHi; c < bw; ++c)
      memcpy(o + c * n, s + (size_t)fuse::reg::MirrorClamp(X0 + c, p.width) * n, n);
  }
}

// A row whose taps advance by exactly one patch column per pixel on one
// patch row (the usual case of a mild homography): the same arithmetic over
// consecutive samples, which the compiler can vectorise.
template <int N>
inline void SampleFastRow(const unsigned char* patch, int bw, int x0, int dx, int y0, int dy,
                          int count, unsigned char* out) {
  const int ix0 = x0 >> 14, iy = y0 >> 14;
  const unsigned char* a = patch + ((size_t)iy * bw + ix0) * N;
  const unsigned char* c = a + (size_t)bw * N;
  for (int j = 0; j < count; ++j) {
    const int X = x0 + j * dx, Y = y0 + j * dy;
    const int fx = (X >> 7) & 127, fy = (Y >> 7) & 127;
    for (int k = 0; k < N; ++k) {
      const int i = j * N + k;
      const int left = 128 * a[i] + fy * (c[i] - a[i]);
      const int right = 128 * a[i + N] + fy * (c[i + N] - a[i + N]);
      out[i] = (unsigned char)((128 * left + fx * (right - left)) >> 14);
    }
  }
}

template <int N>
inline void SampleRun(const unsigned char* patch, int bw, int n, int x0, int dx, int y0, int dy,
                      int count, unsigned char* out, bool clamp, int bh) {
  const int nn = N > 0 ? N : n;
  // Fast rows: the integer part of x advances by exactly `count` over the
  // row and that of y stays; both are floors of linear functions, so every
  // pixel then steps one column on one patch row.
  if (N > 0 && !clamp) {
    const long long xe = (long long)x0 + (long long)count * dx, ye = (long long)y0 + (long long)count * dy;
    if ((xe >> 14) == (x0 >> 14) + count && (ye >> 14) == (y0 >> 14)) {
      SampleFastRow<N>(patch, bw, x0, dx, y0, dy, count, out);
      return;
    }
  }
  long long X = x0, Y = y0;
  for (int j = 0; j < count; ++j, X += dx, Y += dy) {
    long long ix = X >> 14, iy = Y >> 14;
    const int fx = (int)((X >> 7) & 127), fy = (int)((Y >> 7) & 127);
    if (clamp) {
      ix = fuse::reg::Clamp64(ix, 0, bw - 2 < 0 ? 0 : bw - 2);
      iy = fuse::reg::Clamp64(iy, 0, bh - 2 < 0 ? 0 : bh - 2);
    }
    const unsigned char* a = patch + ((size_t)iy * bw + (size_t)ix) * nn;
    const unsigned char* c = a + (size_t)bw * nn;
    for (int k = 0; k < nn; ++k) {
      const int left = 128 * a[k] + fy * (c[k] - a[k]);
      const int right = 128 * a[nn + k] + fy * (c[nn + k] - a[nn + k]);
      out[(size_t)j * nn + k] = (unsigned char)((128 * left + fx * (right - left)) >> 14);
    }
  }
}

bool GridPass(const GridPlane& p, const CImageDataArray<float>* pts, int cell, float scale,
              unsigned char* patch) {
  const float inv = 1.0f / (float)cell, q = inv * 16384.0f;
  const int cellsX = p.width / cell, cellsY = p.height / cell;
  const long long limit = 4LL * cell * cell;
  const float* g = pts->m_pData;
  auto corner = [&](int j, int i, float* x, float* y) {
    const int row = i < pts->m_nHeight ? i : pts->m_nHeight - 1;
    const int col = j < pts->m_nWidth ? j : pts->m_nWidth - 1;
    const float* pt = g + 2 * ((size_t)row * pts->m_nWidth + col);
    *x = pt[0] * scale;
    *y = pt[1] * scale;
  };
  for (int k = 0; k < cellsY; ++k) {
    for (int l = 0; l < cellsX; ++l) {
      float xs[4], ys[4];
      corner(l, k, &xs[0], &ys[0]);
      corner(l + 1, k, &xs[1], &ys[1]);
      corner(l, k + 1, &xs[2], &ys[2]);
      corner(l + 1, k + 1, &xs[3], &ys[3]);
      float mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
      bool finite = true;
      for (int t = 0; t < 4; ++t) {
        // Corners that are not finite or beyond the 32-bit range fail the
        // box test.
        if (!(std::fabs(xs[t]) < 1.0e9f) || !(std::fabs(ys[t]) < 1.0e9f)) finite = false;
        mnx = std::fmin(mnx, xs[t]);
        mxx = std::fmax(mxx, xs[t]);
        mny = std::fmin(mny, ys[t]);
        mxy = std::fmax(mxy, ys[t]);
      }
      long long bw = 0, bh = 0;
      int X0 = 0, Y0 = 0;
      if (finite) {
        X0 = Floor32(mnx);
        Y0 = Floor32(mny);
        const long long X1 = (long long)Floor32(mxx) + 1, Y1 = (long long)Floor32(mxy) + 1;
        bw = X1 - X0 + 1;
        bh = Y1 - Y0 + 1;
      }
      if (!finite || bw * bh > limit) {
        printf(kBoxMessage, (int)fuse::reg::Clamp64(bw, INT32_MIN, INT32_MAX),
               (int)fuse::reg::Clamp64(bh, INT32_MIN, INT32_MAX), 2 * cell);
        return false;
      }
      FillPatch(p, X0, Y0, (int)bw, (int)bh, patch);
      const float fX0 = (float)X0, fY0 = (float)Y0;
      float Lx = xs[0] - fX0, Ly = ys[0] - fY0, Rx = xs[1] - fX0, Ry = ys[1] - fY0;
      const float iLx = (xs[2] - xs[0]) * inv, iLy = (ys[2] - ys[0]) * inv;
      const float iRx = (xs[3] - xs[1]) * inv, iRy = (ys[3] - ys[1]) * inv;
      for (int r = 0; r < cell; ++r) {
        int drow = k * cell + r;
        if (drow > p.dstRows - 1) drow = p.dstRows - 1;
        const int x0 = fuse::reg::SatTrunc(Lx * 16384.0f), dx = fuse::reg::SatTrunc(q * (Rx - Lx));
        const int y0 = fuse::reg::SatTrunc(Ly * 16384.0f), dy = fuse::reg::SatTrunc(q * (Ry - Ly));
        unsigned char* out = p.dst + (size_t)drow * p.dstStride + (size_t)l * cell * p.n;
        // Positions are linear along the row: when both ends lie inside the
        // patch every tap does; otherwise the taps are limited to it.
        const long long xe = (long long)x0 + (long long)(cell - 1) * dx;
        const long long ye = (long long)y0 + (long long)(cell - 1) * dy;
        const bool inside = (x0 < xe ? x0 : xe) >= 0 && (y0 < ye ? y0 : ye) >= 0 &&
                            ((x0 > xe ? x0 : xe) >> 14) <= bw - 2 &&
                            ((y0 > ye ? y0 : ye) >> 14) <= bh - 2;
        if (p.n == 1)
          SampleRun<1>(patch, (int)bw, 1, x0, dx, y0, dy, cell, out, !inside, (int)bh);
        else if (p.n == 2)
          SampleRun<2>(patch, (int)bw, 2, x0, dx, y0, dy, cell, out, !inside, (int)bh);
        else
          SampleRun<0>(patch, (int)bw, p.n, x0, dx, y0, dy, cell, out, !inside, (int)bh);
        Lx += iLx;
        Ly += iLy;
        Rx += iRx;
        Ry += iRy;
      }
    }
  }
  return true;
}

// The checks the callers' contract leaves to them: the grid must reach past
// the last cell, and the destination must hold every cell column.
bool GridFits(const CImageDataArray<float>* pts, int srcWidth, int srcHeight, int cell,
              int dstWidth, int dstHeight) {
  const int cellsX = srcWidth / cell, cellsY = srcHeight / cell;
  if (cellsX == 0 || cellsY == 0) return true;
  if (pts->m_pData == nullptr || pts->m_nChannels != 2 || pts->m_nWidth < cellsX + 1 ||
      pts->m_nHeight < 1)
    return false;
  return dstWidth >= cellsX * cell && dstHeight >= 1;
}

}  // namespace

bool CHomographMappingFilter::FastHomographMapping(CGrayImage* src, CImageDataArray<float>* points,
                                                   CGrayImage* dst, int step) {
  if (step < 1) return false;
  if (!GridFits(points, src->m_nWidth, src->m_nHeight, step, dst->m_nWidth, dst->m_nHeight))
    return false;
  unsigned char* patch = new (std::nothrow) unsigned char[(size_t)4 * step * step];
  if (patch == nullptr) return false;
  const GridPlane p = {src->m_pData, src->m_nWidth, src->m_nHeight, 1,
                       dst->m_pData, (size_t)dst->m_nWidth, dst->m_nHeight};
  const bool ok = GridPass(p, points, step, 1.0f, patch);
  delete[] patch;
  return ok;
}

bool CHomographMappingFilter::FastHomographMapping(CYUV420Image* src,
                                                   CImageDataArray<float>* points,
                                                   CYUV420Image* dst, int step) {
  const int h = step / 2;
  if (step < 2) return false;
  const int w = src->m_nWidth, ht = src->m_nHeight;
  if (!GridFits(points, w, ht, step, dst->m_nWidth, dst->m_nHeight) ||
      !GridFits(points, w / 2, ht / 2, h, dst->m_nWidth / 2, dst->m_nHeight / 2))
    return false;
  unsigned char* patch = new (std::nothrow) unsigned char[(size_t)4 * step * step];
  if (patch == nullptr) return false;
  const GridPlane py = {src->m_pY, w, ht, 1, dst->m_pY, (size_t)dst->m_nWidth, dst->m_nHeight};
  bool ok = GridPass(py, points, step, 1.0f, patch);
  if (ok) {
    const GridPlane pc = {src->m_pUV, w / 2, ht / 2, 2, dst->m_pUV, (size_t)dst->m_nWidth,
                          dst->m_nHeight / 2};
    ok = GridPass(pc, points, h, 0.5f, patch);
  }
  delete[] patch;
  return ok;
}

bool CHomographMappingFilter::FastHomographMapping(CImageDataArray<unsigned char>* src,
                                                   CImageDataArray<float>* points,
                                                   CImageDataArray<unsigned char>* dst, int step) {
  const int n = src->m_nChannels;
  if (step < 1 || n < 1 || dst->m_nChannels != n) return false;
  if (!GridFits(points, src->m_nWidth, src->m_nHeight, step, dst->m_nWidth, dst->m_nHeight))
    return false;
  unsigned char* patch = new (std::nothrow) unsigned char[(size_t)n * 4 * step * step];
  if (patch == nullptr) return false;
  const GridPlane p = {src->m_pData, src->m_nWidth, src->m_nHeight, n,
                       dst->m_pData, (size_t)dst->m_nWidth * n, dst->m_nHeight};
  const bool ok = GridPass(p, points, step, 1.0f, patch);
  delete[] patch;
  return ok;
}

#else  // EXPOFUSE_BUILD

// Height before width; the array is sized before the size test and only the
// height must be a multiple of the step.
bool CHomographMappingFilter::GetGridPoints(CImageDataArray<float>* points, int height, int width,
                                            CMatrix H, int step) {
  if (step < 1 || width < 0 || height < 0) {
    printf("Wrong Grid Size!!");
    return false;
  }
  const int cols = width / step + 1, rows = height / step + 1;
  if (!points->SetSize(cols, rows, 2)) return false;
  if (height % step != 0) {
    printf("Wrong Grid Size!!");
    return false;
  }
  ProjectGrid(points, cols, rows, H, step);
  return true;
}

#endif
