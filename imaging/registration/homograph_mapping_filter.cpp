// CHomographMappingFilter: its keys, the ProcessImage overloads and the six
// per-pixel kernels (bilinear and bicubic for 8-, 16- and 32-bit samples).
#include <omp.h>

#include <cmath>
#include <memory>
#include <new>

#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/homograph_mapping_internal.h"
#include "platform/omp/omp_blocks.h"

CHomographMappingFilter::CHomographMappingFilter()
    : bBicubicEnable(1),
      nBoundaryOption(1)
#if defined(EXPOFUSE_BUILD)
      ,
      nHomoGraphyOption(0),
      mPatchSize(8)
#endif
{
}

void CHomographMappingFilter::CreateFilter() { SetFilterName("CHomographMappingFilter"); }

void CHomographMappingFilter::InitParamList() {
  CFilterParameterList* list = GetParameterList();
  list->Add("bBicubicEnable", &bBicubicEnable, 0, 1);
  bBicubicEnable = 1;
  list->Add("nBoundaryOption", &nBoundaryOption, 0, 1);
  nBoundaryOption = 1;
#if defined(EXPOFUSE_BUILD)
  list->Add("nHomoGraphyOption", &nHomoGraphyOption, 0, 2);
  nHomoGraphyOption = 0;
  list->Add("mPatchSize", &mPatchSize, 0, 128);
  mPatchSize = 8;
#endif
}

namespace fuse {
namespace reg {

CMatrix ChromaHomography(const CMatrix& H) {
  CMatrix C(H);
  const int n = C.m_nCols;
  C.m_pData[0 * n + 2] = H.m_pData[0 * n + 2] * 0.5;
  C.m_pData[1 * n + 2] = H.m_pData[1 * n + 2] * 0.5;
  C.m_pData[2 * n + 0] = H.m_pData[2 * n + 0] * 2;
  C.m_pData[2 * n + 1] = H.m_pData[2 * n + 1] * 2;
  return C;
}

void LoadHomography(const CMatrix& H, double* h) {
  const int n = H.m_nCols;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) h[r * 3 + c] = H.m_pData[r * n + c];
}

unsigned char BilinearPixel8(const unsigned char* src, int srcWidth, int srcHeight, int channels,
                             float X, float Y, int k) {
  const int x0 = SatTrunc(X), y0 = SatTrunc(Y);
  const float fx = X - (float)x0, fy = Y - (float)y0;
  int xc = x0 < 0 ? 0 : x0, yc = y0 < 0 ? 0 : y0;
  if (xc >= srcWidth - 1) xc = srcWidth - 2;
  if (yc >= srcHeight - 1) yc = srcHeight - 2;
  const size_t stride = (size_t)srcWidth * channels;
  const unsigned char* p0 = src + (size_t)yc * stride + (size_t)xc * channels + k;
  const unsigned char* p1 = p0 + stride;
  const float top = (float)p0[0] * (1.0f - fx) + (float)p0[channels] * fx;
  const float bottom = (float)p1[0] * (1.0f - fx) + (float)p1[channels] * fx;
  const int T = SatTrunc(top * 16.0f), B = SatTrunc(bottom * 16.0f);
  const int v = SatTrunc(((float)T * (1.0f - fy) + (float)B * fy) * 0.0625f);
  return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void BilinearRow8(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dstRow,
                  int from, int to, int channels, const float* h, float nX, float nY, float d) {
  for (int x = from; x < to; ++x) {
    const float X = nX / d, Y = nY / d;
    unsigned char* o = dstRow + (size_t)x * channels;
    for (int k = 0; k < channels; ++k) o[k] = BilinearPixel8(src, srcWidth, srcHeight, channels, X, Y, k);
    nX += h[0];
    nY += h[3];
    d += h[6];
  }
}

}  // namespace reg
}  // namespace fuse

namespace {

using fuse::reg::SatTrunc;

// Tap position m moved into 0 .. n - 1 by the boundary option (mirror once,
// or replicate), then limited to the axis.
inline int BoundaryTap(long long m, int n, int option) {
  if (option == 1) return fuse::reg::MirrorClamp(m, n);
  return (int)fuse::reg::Clamp64(m, 0, n - 1);
}

// Scheme of every kernel but the 8-bit bilinear: running sums in single
// precision, each step added in double precision. A row starts from the
// sums the previous row started from plus one row step.
struct RowStart {
  float x, y, d;
};

inline RowStart NextRowStart(const RowStart& r, const double* h) {
  return {(float)((double)r.x + h[1]), (float)((double)r.y + h[4]),
          (float)((double)r.d + h[7])};
}

template <typename PixelFn>
inline void WalkRow(const double* h, int y, const RowStart& r, int dstWidth, PixelFn& pixel) {
  float nX = r.x, nY = r.y, d = r.d;
  for (int x = 0; x < dstWidth; ++x) {
    pixel(x, y, nX / d, nY / d);
    nX = (float)((double)nX + h[0]);
    nY = (float)((double)nY + h[3]);
    d = (float)((double)d + h[6]);
  }
}

template <typename PixelFn>
void ForEachPositionB(const CMatrix& H, int dstWidth, int dstHeight, PixelFn pixel) {
  double h[9];
  fuse::reg::LoadHomography(H, h);
  RowStart r = {(float)h[2], (float)h[5], (float)h[8]};
  for (int y = 0; y < dstHeight; ++y) {
    WalkRow(h, y, r, dstWidth, pixel);
    r = NextRowStart(r, h);
  }
}

// The same walk with the rows over the default team: the row starts are
// chained first (one step per row, as the serial walk takes them), so every
// position and sample is the serial walk's whatever the team. Without room
// for the starts the walk runs serially.
template <typename PixelFn>
void ForEachPositionBParallel(const CMatrix& H, int dstWidth, int dstHeight, PixelFn pixel) {
  if (dstHeight < 2) return ForEachPositionB(H, dstWidth, dstHeight, pixel);
  std::unique_ptr<RowStart[]> starts(new (std::nothrow) RowStart[dstHeight]);
  if (!starts) return ForEachPositionB(H, dstWidth, dstHeight, pixel);
  double h[9];
  fuse::reg::LoadHomography(H, h);
  starts[0] = {(float)h[2], (float)h[5], (float)h[8]};
  for (int y = 1; y < dstHeight; ++y) starts[y] = NextRowStart(starts[y - 1], h);
  fuse::ParallelBlocks(dstHeight, omp_get_max_threads(), [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) WalkRow(h, y, starts[y], dstWidth, pixel);
  });
}

// floor(X) with a fraction in [0, 1); coordinates that are not finite or
// beyond 32 bits saturate first.
inline void FloorSplit(float X, long long* x0, float* fx) {
  int i = SatTrunc(X);
  float f = (X == X) ? X - (float)i : 0.0f;
  if (!(f == f) || f >= 1.0f || f <= -1.0f) f = 0.0f;  // saturated coordinate
  long long b = i;
  if (f < 0) {
    b -= 1;
    f += 1.0f;
  }
  *x0 = b;
  *fx = f;
}

template <typename T>
inline T StoreUnclamped(int v);
template <>
inline short StoreUnclamped<short>(int v) {
  return fuse::reg::Low16(v);
}
template <>
inline int StoreUnclamped<int>(int v) {
  return v;
}
template <>
inline unsigned char StoreUnclamped<unsigned char>(int v) {
  return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <typename T>
void BilinearWide(const T* src, int sw, int sh, T* dst, int dw, int dh, int c, const CMatrix& H,
                  int option) {
  if (sw < 1 || sh < 1) return;
  const size_t stride = (size_t)sw * c;
  ForEachPositionB(H, dw, dh, [&](int x, int y, float X, float Y) {
    long long x0, y0;
    float fx, fy;
    FloorSplit(X, &x0, &fx);
    FloorSplit(Y, &y0, &fy);
    const int cx0 = BoundaryTap(x0, sw, option), cx1 = BoundaryTap(x0 + 1, sw, option);
    const int cy0 = BoundaryTap(y0, sh, option), cy1 = BoundaryTap(y0 + 1, sh, option);
    const double gx = 1.0 - (double)fx, gy = 1.0 - (double)fy;
    T* o = dst + ((size_t)y * dw + x) * c;
    for (int k = 0; k < c; ++k) {
      const T* r0 = src + cy0 * stride + k;
      const T* r1 = src + cy1 * stride + k;
      const float t = (float)((double)r0[(size_t)cx0 * c] * gx + (double)((float)r0[(size_t)cx1 * c] * fx));
      const float b = (float)((double)r1[(size_t)cx0 * c] * gx + (double)((float)r1[(size_t)cx1 * c] * fx));
      const int Ti = SatTrunc(t * 16.0f), Bi = SatTrunc(b * 16.0f);
      const float v = (float)((double)Ti * gy + (double)((float)Bi * fy));
      o[k] = StoreUnclamped<T>(SatTrunc(v * 0.0625f));
    }
  });
}

// Cubic Lagrange polynomial through p0..p3 at -1, 0, 1, 2, evaluated at f.
inline float Cubic(long long p0, long long p1, long long p2, long long p3, float f, float f2,
                   float f3) {
  const int c3 = fuse::reg::Low32(-p0 + 3 * p1 - 3 * p2 + p3);
  const int c2 = fuse::reg::Low32(p0 - 2 * p1 + p2);
  const int c1 = fuse::reg::Low32(-2 * p0 - 3 * p1 + 6 * p2 - p3);
  const float a3 = (float)(c3 * 0.16666666666666666);
  const float a1 = (float)(c1 * 0.16666666666666666);
  const float a2 = (float)(c2 * 0.5);
  return (float)p1 + a1 * f + a2 * f2 + a3 * f3;
}

template <typename T>
void Bicubic(const T* src, int sw, int sh, T* dst, int dw, int dh, int c, const CMatrix& H,
             int option, bool parallel = false) {
  if (sw < 1 || sh < 1) return;
  const size_t stride = (size_t)sw * c;
  auto sample = [&](int x, int y, float X, float Y) {
    long long x0, y0;
    float fx, fy;
    FloorSplit(X, &x0, &fx);
    FloorSplit(Y, &y0, &fy);
    int cx[4], cy[4];
    for (int t = 0; t < 4; ++t) {
      cx[t] = BoundaryTap(x0 - 1 + t, sw, option);
      cy[t] = BoundaryTap(y0 - 1 + t, sh, option);
    }
    const float fx2 = fx * fx, fx3 = fx2 * fx, fy2 = fy * fy, fy3 = fy2 * fy;
    T* o = dst + ((size_t)y * dw + x) * c;
    for (int k = 0; k < c; ++k) {
      int r[4];
      for (int t = 0; t < 4; ++t) {
        const T* row = src + cy[t] * stride + k;
        const float hv = Cubic(row[(size_t)cx[0] * c], row[(size_t)cx[1] * c], row[(size_t)cx[2] * c],
                               row[(size_t)cx[3] * c], fx, fx2, fx3);
        r[t] = SatTrunc(hv * 16.0f);
      }
      const float v = Cubic(r[0], r[1], r[2], r[3], fy, fy2, fy3);
      o[k] = StoreUnclamped<T>(SatTrunc(v * 0.0625f));
    }
  };
  if (parallel)
    ForEachPositionBParallel(H, dw, dh, sample);
  else
    ForEachPositionB(H, dw, dh, sample);
}

}  // namespace

void CHomographMappingFilter::BilinearMappingImage(unsigned char* src, int srcWidth,
                                                   int srcHeight, unsigned char* dst,
                                                   int dstWidth, int dstHeight, int channels,
                                                   CMatrix& H) {
  if (srcWidth < 2 || srcHeight < 2) return;  // no 2x2 cell to sample
  double hd[9];
  fuse::reg::LoadHomography(H, hd);
  float h[9];
  for (int i = 0; i < 9; ++i) h[i] = (float)hd[i];
  for (int y = 0; y < dstHeight; ++y) {
    const float fy = (float)y;
    fuse::reg::BilinearRow8(src, srcWidth, srcHeight, dst + (size_t)y * dstWidth * channels, 0,
                            dstWidth, channels, h, std::fma(fy, h[1], h[2]),
                            std::fma(fy, h[4], h[5]), std::fma(fy, h[7], h[8]));
  }
}

void CHomographMappingFilter::BilinearMappingImage(short* src, int srcWidth, int srcHeight,
                                                   short* dst, int dstWidth, int dstHeight,
                                                   int channels, CMatrix& H) {
  BilinearWide(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, nBoundaryOption);
}

void CHomographMappingFilter::BilinearMappingImage(int* src, int srcWidth, int srcHeight,
                                                   int* dst, int dstWidth, int dstHeight,
                                                   int channels, CMatrix& H) {
  BilinearWide(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, nBoundaryOption);
}

void CHomographMappingFilter::BicubicMappingImage(unsigned char* src, int srcWidth, int srcHeight,
                                                  unsigned char* dst, int dstWidth,
                                                  int dstHeight, int channels, CMatrix& H) {
  Bicubic(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, nBoundaryOption);
}

void fuse::reg::BicubicWarpParallel(const unsigned char* src, int srcWidth, int srcHeight,
                                    unsigned char* dst, int dstWidth, int dstHeight,
                                    int channels, const CMatrix& H, int boundaryOption) {
  Bicubic(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, boundaryOption, true);
}

void CHomographMappingFilter::BicubicMappingImage(short* src, int srcWidth, int srcHeight,
                                                  short* dst, int dstWidth, int dstHeight,
                                                  int channels, CMatrix& H) {
  Bicubic(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, nBoundaryOption);
}

void CHomographMappingFilter::BicubicMappingImage(int* src, int srcWidth, int srcHeight, int* dst,
                                                  int dstWidth, int dstHeight, int channels,
                                                  CMatrix& H) {
  Bicubic(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, nBoundaryOption);
}

namespace {

// One interleaved plane through the kernel the bicubic key selects.
template <typename Image>
void WarpPlane(CHomographMappingFilter* f, Image* src, Image* dst, int channels, CMatrix& H) {
  if (f->bBicubicEnable)
    f->BicubicMappingImage(src->m_pData, src->m_nWidth, src->m_nHeight, dst->m_pData,
                           dst->m_nWidth, dst->m_nHeight, channels, H);
  else
    f->BilinearMappingImage(src->m_pData, src->m_nWidth, src->m_nHeight, dst->m_pData,
                            dst->m_nWidth, dst->m_nHeight, channels, H);
}

}  // namespace

#if !defined(EXPOFUSE_BUILD)
// The HDR build dispatches these by nHomoGraphyOption (its own file).
void CHomographMappingFilter::ProcessImage(CBGRImage* src, CBGRImage* dst, CMatrix& H) {
  WarpPlane(this, src, dst, 3, H);
}

void CHomographMappingFilter::ProcessImage(CGrayImage* src, CGrayImage* dst, CMatrix& H) {
  WarpPlane(this, src, dst, 1, H);
}

void CHomographMappingFilter::ProcessImage(CMultiChannelImage* src, CMultiChannelImage* dst,
                                           CMatrix& H) {
  WarpPlane(this, src, dst, src->m_nChannels, H);
}

void CHomographMappingFilter::ProcessImage(CMultiChannelHDRImage* src, CMultiChannelHDRImage* dst,
                                           CMatrix& H) {
  WarpPlane(this, src, dst, src->m_nChannels, H);
}

#endif

void CHomographMappingFilter::ProcessImage(CYUV420Image* src, CYUV420Image* dst, CMatrix& H) {
  CMatrix C = fuse::reg::ChromaHomography(H);
  const int sw = src->m_nWidth, sh = src->m_nHeight, dw = dst->m_nWidth, dh = dst->m_nHeight;
#if defined(EXPOFUSE_BUILD)
  nHomoGraphyOption = 0;
  BilinearMappingImage_opt(src->m_pY, sw, sh, dst->m_pY, dw, dh, 1, H);
  BilinearMappingImage_opt(src->m_pUV, sw / 2, sh / 2, dst->m_pUV, dw / 2, dh / 2, 2, C);
#else
  if (bBicubicEnable) {
    BicubicMappingImage(src->m_pY, sw, sh, dst->m_pY, dw, dh, 1, H);
    BicubicMappingImage(src->m_pUV, sw / 2, sh / 2, dst->m_pUV, dw / 2, dh / 2, 2, C);
  } else {
    BilinearMappingImage(src->m_pY, sw, sh, dst->m_pY, dw, dh, 1, H);
    BilinearMappingImage(src->m_pUV, sw / 2, sh / 2, dst->m_pUV, dw / 2, dh / 2, 2, C);
  }
#endif
}
