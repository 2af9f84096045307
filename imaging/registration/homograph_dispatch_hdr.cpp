// The HDR build's warp dispatch (nHomoGraphyOption), its unsigned 16-bit
// per-pixel kernels, the point mapping and the luma thread entry.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/homograph_mapping_internal.h"
#include "imaging/registration/registration_util.h"

namespace {

using fuse::reg::Clamp;
using fuse::reg::SatTrunc;

// Sample index on an axis of n: mirrored once about the edge (or clamped to
// it), then limited to the axis.
inline int Border(long long i, int n, bool mirror) {
  // Mirroring does not repeat the edge sample: with n = 5, index -2 reads 2 and 6 reads 2. One
  // reflection may still land outside, as -9 becomes 9, so the clamp brings it to 4.
  if (mirror) {
    if (i < 0) i = -i;
    else if (i >= n) i = 2LL * (n - 1) - i;
  }
  return (int)fuse::reg::Clamp64(i, 0, n - 1);
}

// Only the far product is rounded to float first; the near product and the sum stay in double.
// Callers truncate the result, so an algebraically equal form could change an output by one.
inline float Lerp(float p0, float p1, float f) {
  const float far = p1 * f;
  return (float)((double)p0 * (double)(1.0f - f) + (double)far);
}

// The cubic through four samples at -1, 0, 1 and 2, read at t between p1 and p2: t = 0 gives p1
// and t = 1 gives p2. It can overshoot its samples: 0, 100, 100, 0 at t = 0.5 gives 112.5.
inline float Cubic(float p0, float p1, float p2, float p3, float t) {
  const float a = (float)((double)(-2 * p0 - 3 * p1 + 6 * p2 - p3) / 6.0);
  const float b = (float)((double)(p0 - 2 * p1 + p2) / 2.0);
  const float c = (float)((double)(-p0 + 3 * p1 - 3 * p2 + p3) / 6.0);
  const float t2 = t * t;
  return std::fma(t, a, p1) + std::fma(c, t2 * t, b * t2);
}

// Takes a value at 16 times the sample scale. The clamp matters for bicubic overshoot, which can
// leave the 16-bit range on either side.
inline unsigned short Out16(float v) { return (unsigned short)Clamp(SatTrunc(v * (1.0f / 16)), 0, 65535); }

// Walks the destination and maps each pixel back to a source position through H, then filters
// along x and afterwards along y.
template <bool kBicubic>
void Mapping16(const unsigned short* src, int sw, int sh, unsigned short* dst, int dw, int dh, int C,
               const CMatrix& H, bool mirror) {
  // An empty source axis has no index that Border could return.
  if (sw < 1 || sh < 1 || C < 1) return;
  double h[9];
  fuse::reg::LoadHomography(H, h);
  const long long ss = (long long)sw * C;
  for (int y = 0; y < dh; ++y) {
    // Each row starts afresh from the matrix, so the rounding of the float steps below builds up
    // within one row only. A pixel's position depends on all steps before it, so starting in
    // mid-row could change results.
    float X = (float)(h[2] + (double)y * h[1]);
    float Y = (float)(h[5] + (double)y * h[4]);
    float D = (float)(h[8] + (double)y * h[7]);
    unsigned short* out = dst + (long long)y * dw * C;
    for (int x = 0; x < dw; ++x, out += C) {
      const float u = X / D, v = Y / D;
      X = (float)((double)X + h[0]);
      Y = (float)((double)Y + h[3]);
      D = (float)((double)D + h[6]);
      int ix = SatTrunc(u), iy = SatTrunc(v);
      float fx = u - (float)ix, fy = v - (float)iy;
      // Turns truncation into a floor, keeping the fraction non-negative: u = -0.25 gives ix = 0
      // and fx = -0.25, then ix = -1 and fx = 0.75.
      if (fx < 0) fx += 1, ix -= 1;
      if (fy < 0) fy += 1, iy -= 1;
      // Written as a negated range test because comparisons with NaN are false; an infinite
      // position, from a zero D, ends here too.
      if (!(fx >= 0 && fx < 1)) fx = 0;  // not a number
      if (!(fy >= 0 && fy < 1)) fy = 0;
      if (!kBicubic) {
        // The index is widened before 1 is added, so an ix at the int limit cannot overflow.
        const long long c0 = (long long)Border(ix, sw, mirror) * C, c1 = (long long)Border((long long)ix + 1, sw, mirror) * C;
        const unsigned short* r0 = src + Border(iy, sh, mirror) * ss;
        const unsigned short* r1 = src + Border((long long)iy + 1, sh, mirror) * ss;
        for (int c = 0; c < C; ++c) {
          // The horizontal result is cut to an integer with four fractional bits before the
          // vertical pass: samples 10 and 11 at fx = 0.5 give 168, which Out16 later brings back
          // to 10.
          const int a = SatTrunc(Lerp(r0[c0 + c], r0[c1 + c], fx) * 16.0f);
          const int b = SatTrunc(Lerp(r1[c0 + c], r1[c1 + c], fx) * 16.0f);
          out[c] = Out16(Lerp((float)a, (float)b, fy));
        }
      } else {
        long long col[4];
        const unsigned short* row[4];
        // The four taps run from one sample before the position to two after it, each passed
        // through the border rule by itself.
        for (int k = 0; k < 4; ++k) {
          col[k] = (long long)Border((long long)ix - 1 + k, sw, mirror) * C;
          row[k] = src + Border((long long)iy - 1 + k, sh, mirror) * ss;
        }
        for (int c = 0; c < C; ++c) {
          float r[4];
          for (int k = 0; k < 4; ++k)
            r[k] = (float)SatTrunc(Cubic(row[k][col[0] + c], row[k][col[1] + c], row[k][col[2] + c],
                                         row[k][col[3] + c], fx) * 16.0f);
          out[c] = Out16(Cubic(r[0], r[1], r[2], r[3], fy));
        }
      }
    }
  }
}

template <class T>
void PerPixel(CHomographMappingFilter* f, CImageDataArray<T>* src, CImageDataArray<T>* dst, int C,
              CMatrix& H) {
  // The type of m_pData selects the kernel overload, and both filters take the same arguments.
  if (f->bBicubicEnable)
    f->BicubicMappingImage(src->m_pData, src->m_nWidth, src->m_nHeight, dst->m_pData, dst->m_nWidth,
                           dst->m_nHeight, C, H);
  else
    f->BilinearMappingImage(src->m_pData, src->m_nWidth, src->m_nHeight, dst->m_pData,
                            dst->m_nWidth, dst->m_nHeight, C, H);
}

// The grid of a W x H warp with cell P, or false when a grid form cannot
// cover the whole destination.
bool Grid(CHomographMappingFilter* f, CImageDataArray<float>* grid, int W, int H, int P, int minP,
          CMatrix& M) {
  // Cells must tile the destination exactly. The minP test comes first, so a P of zero never
  // reaches the remainder, and W < P also refuses an empty width, which the remainder test would
  // let through.
  if (P < minP || W < P || H < P || W % P != 0 || H % P != 0) return false;
  CMatrix copy(M);
  // Height goes before width in this call.
  return f->GetGridPoints(grid, H, W, copy, P);
}

template <class T>
bool SameGeometry(const CImageDataArray<T>* a, const CImageDataArray<T>* b) {
  // The grid forms write W x H x C samples of the source's size, so the destination must already
  // have that shape and a buffer.
  return a->m_nWidth == b->m_nWidth && a->m_nHeight == b->m_nHeight &&
         a->m_nChannels == b->m_nChannels && b->m_pData != nullptr;
}

// Byte, gray and unsigned 16-bit planes: a grid form into the destination
// (first form) or through a temporary (second form).
template <class Img, class T>
void DispatchPlane(CHomographMappingFilter* f, Img* src, Img* dst, CMatrix& M, int perPixelOption) {
  // perPixelOption names a second option value, besides 0, that goes straight to the per-pixel
  // kernels; passing 0 leaves both grid forms reachable.
  const int opt = f->nHomoGraphyOption, P = f->mPatchSize;
  const int W = src->m_nWidth, H = src->m_nHeight, C = src->m_nChannels;
  // An option outside 0 to 2 leaves the destination untouched.
  if (opt < 0 || opt > 2) return;
  if (opt == 0 || opt == perPixelOption) {
    PerPixel<T>(f, src, dst, C, M);
    return;
  }
  CImageDataArray<float> grid;
  if (SameGeometry<T>(src, dst) && Grid(f, &grid, W, H, P, opt == 1 ? 1 : 2, M)) {
    if (opt == 1) {
      if constexpr (std::is_same<T, unsigned char>::value) {
        f->FastHomographTransform(src->m_pData, &grid, dst->m_pData, M, P, W, H, C);
        return;
      }
    } else {
      // The second form can fail after writing some cells, so it works on a temporary and the
      // destination changes only on success.
      Img tmp;
      if (tmp.SetSize(W, H, C)) {
        bool ok;
        if constexpr (std::is_same<T, unsigned char>::value)
          ok = f->FastHomographTransform02(src->m_pData, &grid, tmp.m_pData, M, P, W, H, C);
        else
          ok = f->FastHomographTransform02(src, &grid, &tmp, M, P);
        if (ok) {
          std::memcpy(dst->m_pData, tmp.m_pData, (size_t)W * H * C * sizeof(T));
          return;
        }
      }
    }
  }
  // Fallback for differing shapes, a refused grid, a failed temporary or a cell whose source box
  // is too large.
  PerPixel<T>(f, src, dst, C, M);
}

// Multi-channel images: grid forms into a temporary, then Copy (which takes
// the source's levels from the temporary).
template <class Img, class T>
void DispatchMulti(CHomographMappingFilter* f, Img* src, Img* dst, CMatrix& M) {
  const int opt = f->nHomoGraphyOption, P = f->mPatchSize;
  const int W = src->m_nWidth, H = src->m_nHeight, C = src->m_nChannels;
  if (opt < 0 || opt > 2) return;
  if (opt != 0) {
    CImageDataArray<float> grid;
    Img tmp;
    // The shape of dst is not compared here; the result is handed over by Copy, and its failure
    // leads to the per-pixel path.
    if (Grid(f, &grid, W, H, P, opt == 1 ? 1 : 2, M) && tmp.SetSize(W, H, C)) {
      tmp.m_nMaxLevel = src->m_nMaxLevel;
      tmp.m_nBlackLevel = src->m_nBlackLevel;
      bool ok = true;
      if (opt == 1)
        f->FastHomographTransform(src, &grid, &tmp, M, P);
      else
        ok = f->FastHomographTransform02(src, &grid, &tmp, M, P);
      if (ok && dst->Copy(&tmp)) return;
    }
  }
  PerPixel<T>(f, src, dst, C, M);
}

}  // namespace

void CHomographMappingFilter::BilinearMappingImage(unsigned short* src, int srcWidth, int srcHeight,
                                                   unsigned short* dst, int dstWidth, int dstHeight,
                                                   int channels, CMatrix& H) {
  // Any nonzero nBoundaryOption mirrors at the edges; zero repeats the edge sample.
  Mapping16<false>(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, nBoundaryOption != 0);
}

void CHomographMappingFilter::BicubicMappingImage(unsigned short* src, int srcWidth, int srcHeight,
                                                  unsigned short* dst, int dstWidth, int dstHeight,
                                                  int channels, CMatrix& H) {
  Mapping16<true>(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, H, nBoundaryOption != 0);
}

void CHomographMappingFilter::ProcessImage(CBGRImage* src, CBGRImage* dst, CMatrix& H) {
  // With 0 as the per-pixel option, option 1 runs the first grid form and option 2 the second.
  DispatchPlane<CBGRImage, unsigned char>(this, src, dst, H, 0);
}

void CHomographMappingFilter::ProcessImage(CGrayImage* src, CGrayImage* dst, CMatrix& H) {
  // Option 1 means per-pixel here, so only option 2 uses a grid.
  DispatchPlane<CGrayImage, unsigned char>(this, src, dst, H, 1);
}

void CHomographMappingFilter::ProcessImage(CImageDataArray<unsigned short>* src,
                                           CImageDataArray<unsigned short>* dst, CMatrix& H) {
  DispatchPlane<CImageDataArray<unsigned short>, unsigned short>(this, src, dst, H, 1);
}

void CHomographMappingFilter::ProcessImage(CMultiChannelImage* src, CMultiChannelImage* dst,
                                           CMatrix& H) {
  DispatchMulti<CMultiChannelImage, short>(this, src, dst, H);
}

void CHomographMappingFilter::ProcessImage(CMultiChannelHDRImage* src, CMultiChannelHDRImage* dst,
                                           CMatrix& H) {
  DispatchMulti<CMultiChannelHDRImage, int>(this, src, dst, H);
}

void CHomographMappingFilter::HomographMap(float x, float y, CMatrix H, float* out, int, int) {
  double h[9];
  fuse::reg::LoadHomography(H, h);
  // Uses the same matrix order as Mapping16: a matrix that only shifts by (5, 7) takes (2, 3) to
  // (7, 10). The two int arguments are ignored, and a zero D yields infinities or NaN.
  const float X = (float)(std::fma(h[0], (double)x, h[1] * (double)y) + h[2]);
  const float Y = (float)(std::fma(h[3], (double)x, h[4] * (double)y) + h[5]);
  const float D = (float)(std::fma(h[6], (double)x, h[7] * (double)y) + h[8]);
  out[0] = X / D;
  out[1] = Y / D;
}

void homoFuc(CHomographMappingFilter* filter, CYUV420Image* src, CYUV420Image* dst, CMatrix* H) {
  // Only the Y plane is warped, as one channel; the other planes of dst are not written here.
  filter->BilinearMappingImage_opt(src->m_pY, src->m_nWidth, src->m_nHeight, dst->m_pY,
                                   dst->m_nWidth, dst->m_nHeight, 1, *H);
}
