// CHomographMappingFilter: its keys, the ProcessImage overloads and the six
// per-pixel kernels (bilinear and bicubic for 8-, 16- and 32-bit samples).
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/homograph_mapping_internal.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// for the starts the walk runs serially. `row(h, y, start)` walks one row.
template <typename PixelFn, typename RowFn>
void ForEachPositionBParallel(const CMatrix& H, int dstWidth, int dstHeight, PixelFn pixel,
                              RowFn row) {
  if (dstHeight < 2) return ForEachPositionB(H, dstWidth, dstHeight, pixel);
  std::unique_ptr<RowStart[]> starts(new (std::nothrow) RowStart[dstHeight]);
  if (!starts) return ForEachPositionB(H, dstWidth, dstHeight, pixel);
  double h[9];
  fuse::reg::LoadHomography(H, h);
  starts[0] = {(float)h[2], (float)h[5], (float)h[8]};
  for (int y = 1; y < dstHeight; ++y) starts[y] = NextRowStart(starts[y - 1], h);
  fuse::ParallelBlocks(dstHeight, omp_get_max_threads(), [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) row(h, y, starts[y]);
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

// Lane-wise quotient, correctly rounded as the scalar division (the
// portable layer has no vector divide; the four divisions are left to the
// compiler).
inline float32x4_t DivLanes(float32x4_t a, float32x4_t b) {
#if FUSE_NATIVE_NEON
  return vdivq_f32(a, b);
#else
  float x[4], y[4];
  vst1q_f32(x, a);
  vst1q_f32(y, b);
  for (int l = 0; l < 4; ++l) x[l] /= y[l];
  return vld1q_f32(x);
#endif
}

// Four 32-bit lanes from scalars, built in registers (a vector loaded from
// four just-stored scalars would wait for the stores to retire).
inline uint32x4_t Lanes4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return vcombine_u32(vcreate_u32((uint64_t)a | (uint64_t)b << 32),
                      vcreate_u32((uint64_t)c | (uint64_t)d << 32));
}
inline uint32_t FloatBits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}
inline float32x4_t Lanes4(float a, float b, float c, float d) {
  return vreinterpretq_f32_u32(Lanes4(FloatBits(a), FloatBits(b), FloatBits(c), FloatBits(d)));
}

// The cubic of four one-byte taps per lane (packed little end first in
// one 32-bit lane: p0 .. p3) or of four 32-bit lanes, in the plain order of
// operations. The plain form takes a1 and a3 as the double product c / 6
// rounded to single precision; for integers c below 2^24 in magnitude that
// is the correctly rounded single-precision quotient c / 6 (c / 6 is either
// a single-precision number or at least 2^-27 of itself away from every
// rounding boundary, while the double product is within 2^-52 of it), so
// the lanes divide. a2 = c2 / 2 is exact either way.
inline float32x4_t CubicLanes(int32x4_t p0, int32x4_t p1, int32x4_t p2, int32x4_t p3,
                              float32x4_t f, float32x4_t f2, float32x4_t f3) {
  const int32x4_t three = vdupq_n_s32(3);
  const int32x4_t c3 = vaddq_s32(vsubq_s32(vmulq_s32(three, vsubq_s32(p1, p2)), p0), p3);
  const int32x4_t c2 = vaddq_s32(vsubq_s32(p0, vaddq_s32(p1, p1)), p2);
  const int32x4_t c1 = vsubq_s32(
      vsubq_s32(vaddq_s32(vmulq_s32(vdupq_n_s32(6), p2), vmulq_s32(vdupq_n_s32(-2), p0)),
                vmulq_s32(three, p1)),
      p3);
  const float32x4_t six = vdupq_n_f32(6.0f);
  const float32x4_t a3 = DivLanes(vcvtq_f32_s32(c3), six);
  const float32x4_t a1 = DivLanes(vcvtq_f32_s32(c1), six);
  const float32x4_t a2 = vmulq_f32(vcvtq_f32_s32(c2), vdupq_n_f32(0.5f));
  float32x4_t v = vaddq_f32(vcvtq_f32_s32(p1), vmulq_f32(a1, f));
  v = vaddq_f32(v, vmulq_f32(a2, f2));
  return vaddq_f32(v, vmulq_f32(a3, f3));
}

// floor split of four positions (FloorSplit for |v| < 2^30): whole part and
// fraction in [0, 1).
inline void FloorSplitLanes(float32x4_t v, int32x4_t* i, float32x4_t* f) {
  int32x4_t t = vcvtq_s32_f32(v);
  float32x4_t r = vsubq_f32(v, vcvtq_f32_s32(t));
  const uint32x4_t neg = vcltq_f32(r, vdupq_n_f32(0.0f));
  *i = vaddq_s32(t, vreinterpretq_s32_u32(neg));  // minus one where negative
  *f = vbslq_f32(neg, vaddq_f32(r, vdupq_n_f32(1.0f)), r);
}

// One destination row of the one-channel 8-bit bicubic warp, four pixels at
// a time. Positions come from the running sums of WalkRow (the divisions in
// lanes are the same correctly rounded quotients). A group whose four
// positions are finite, below 2^30 and whose 4x4 neighbourhoods all lie
// inside the source is interpolated in lanes with the plain arithmetic;
// any other group and the last width mod 4 pixels go through `pixel`.
template <typename PixelFn>
void BicubicRow8Lanes(const unsigned char* src, int sw, int sh, unsigned char* row,
                      const double* h, int y, const RowStart& r, int dstWidth, PixelFn& pixel) {
  float nX = r.x, nY = r.y, d = r.d;
  const float32x4_t limit = vdupq_n_f32(1073741824.0f);
  const int32x4_t one = vdupq_n_s32(1), lastX = vdupq_n_s32(sw - 3), lastY = vdupq_n_s32(sh - 3);
  int x = 0;
  for (; x + 4 <= dstWidth; x += 4) {
    float px[4], py[4], pd[4];
    for (int l = 0; l < 4; ++l) {
      px[l] = nX;
      py[l] = nY;
      pd[l] = d;
      nX = (float)((double)nX + h[0]);
      nY = (float)((double)nY + h[3]);
      d = (float)((double)d + h[6]);
    }
    const float32x4_t D = Lanes4(pd[0], pd[1], pd[2], pd[3]);
    const float32x4_t X = DivLanes(Lanes4(px[0], px[1], px[2], px[3]), D);
    const float32x4_t Y = DivLanes(Lanes4(py[0], py[1], py[2], py[3]), D);
    int32x4_t ix, iy;
    float32x4_t fx, fy;
    FloorSplitLanes(X, &ix, &fx);
    FloorSplitLanes(Y, &iy, &fy);
    uint32x4_t inside = vandq_u32(vcltq_f32(vabsq_f32(X), limit), vcltq_f32(vabsq_f32(Y), limit));
    inside = vandq_u32(inside, vandq_u32(vcgeq_s32(ix, one), vcleq_s32(ix, lastX)));
    inside = vandq_u32(inside, vandq_u32(vcgeq_s32(iy, one), vcleq_s32(iy, lastY)));
    if (vminvq_u32(inside) == 0) {
      float qx[4], qy[4];
      vst1q_f32(qx, X);
      vst1q_f32(qy, Y);
      for (int l = 0; l < 4; ++l) pixel(x + l, y, qx[l], qy[l]);
      continue;
    }
    int32_t cx[4], cy[4];
    vst1q_s32(cx, ix);
    vst1q_s32(cy, iy);
    const unsigned char* at[4];
    for (int l = 0; l < 4; ++l) at[l] = src + (size_t)(cy[l] - 1) * sw + (cx[l] - 1);
    const float32x4_t fx2 = vmulq_f32(fx, fx), fx3 = vmulq_f32(fx2, fx);
    const float32x4_t fy2 = vmulq_f32(fy, fy), fy3 = vmulq_f32(fy2, fy);
    const int32x4_t mask = vdupq_n_s32(0xFF);
    int32x4_t rt[4];
    for (int t = 0; t < 4; ++t) {
      uint32_t taps[4];
      for (int l = 0; l < 4; ++l) {
        const unsigned char* q = at[l] + (size_t)t * sw;
        taps[l] = (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16 | (uint32_t)q[3] << 24;
      }
      const int32x4_t P = vreinterpretq_s32_u32(Lanes4(taps[0], taps[1], taps[2], taps[3]));
      const int32x4_t p0 = vandq_s32(P, mask), p1 = vandq_s32(vshrq_n_s32(P, 8), mask);
      const int32x4_t p2 = vandq_s32(vshrq_n_s32(P, 16), mask);
      const int32x4_t p3 = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(P), 24));
      rt[t] = vcvtq_s32_f32(vmulq_f32(CubicLanes(p0, p1, p2, p3, fx, fx2, fx3), vdupq_n_f32(16.0f)));
    }
    const float32x4_t v = CubicLanes(rt[0], rt[1], rt[2], rt[3], fy, fy2, fy3);
    const int32x4_t o = vminq_s32(vmaxq_s32(vcvtq_s32_f32(vmulq_f32(v, vdupq_n_f32(0.0625f))),
                                            vdupq_n_s32(0)),
                                  vdupq_n_s32(255));
    int32_t out[4];
    vst1q_s32(out, o);
    for (int l = 0; l < 4; ++l) row[x + l] = (unsigned char)out[l];
  }
  for (; x < dstWidth; ++x) {
    pixel(x, y, nX / d, nY / d);
    nX = (float)((double)nX + h[0]);
    nY = (float)((double)nY + h[3]);
    d = (float)((double)d + h[6]);
  }
}

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
// The x86 form of BicubicRow8Lanes: the same groups of four pixels, the
// same positions, taps and plain order of operations, in SSE2 registers
// (the portable NEON layer builds the tap vectors through memory, which
// stalls on every group, and wraps each conversion in saturation checks
// that in-range lanes do not need).
//
// The cubic's integer coefficients come from pairs of 16-bit taps times
// pairs of constants (pmaddwd): c3 = (-1, 3).(p0, p1) + (-3, 1).(p2, p3),
// c2 = (1, -2).(p0, p1) + (1, 0).(p2, p3), c1 = (-2, -3).(p0, p1) +
// (6, -1).(p2, p3), exact in 32 bits. The taps of the horizontal pass are
// bytes; those of the vertical pass are the horizontal results times 16,
// which stay within +-14960 (|p1| <= 255, |c1| / 6 <= 255, |c2| / 2 <= 255,
// |c3| / 6 <= 170, f in [0, 1)), so they fit 16 bits as well. The vertical
// result over 16 stays far inside 16 bits, so the two packs with unsigned
// saturation clamp it to 0..255 as the plain store does.
inline __m128i Pairs16(int lo, int hi) {
  return _mm_set1_epi32((int)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo));
}

struct CubicTaps {
  __m128i k3a = Pairs16(-1, 3), k3b = Pairs16(-3, 1);
  __m128i k2a = Pairs16(1, -2), k2b = Pairs16(1, 0);
  __m128i k1a = Pairs16(-2, -3), k1b = Pairs16(6, -1);
  __m128 six = _mm_set1_ps(6.0f), half = _mm_set1_ps(0.5f);
};

// p1 + a1 f + a2 f^2 + a3 f^3 of four lanes whose taps are (p0, p1) in
// `t01` and (p2, p3) in `t23` (16-bit pairs per 32-bit lane), p1 given as
// a 32-bit lane.
inline __m128 CubicPairs(const CubicTaps& k, __m128i t01, __m128i t23, __m128i p1, __m128 f,
                         __m128 f2, __m128 f3) {
  const __m128i c3 = _mm_add_epi32(_mm_madd_epi16(t01, k.k3a), _mm_madd_epi16(t23, k.k3b));
  const __m128i c2 = _mm_add_epi32(_mm_madd_epi16(t01, k.k2a), _mm_madd_epi16(t23, k.k2b));
  const __m128i c1 = _mm_add_epi32(_mm_madd_epi16(t01, k.k1a), _mm_madd_epi16(t23, k.k1b));
  const __m128 a3 = _mm_div_ps(_mm_cvtepi32_ps(c3), k.six);
  const __m128 a1 = _mm_div_ps(_mm_cvtepi32_ps(c1), k.six);
  const __m128 a2 = _mm_mul_ps(_mm_cvtepi32_ps(c2), k.half);
  __m128 v = _mm_add_ps(_mm_cvtepi32_ps(p1), _mm_mul_ps(a1, f));
  v = _mm_add_ps(v, _mm_mul_ps(a2, f2));
  return _mm_add_ps(v, _mm_mul_ps(a3, f3));
}

// Whole part and fraction of four positions by truncation. The lanes are
// used only where the whole part is at least 1 (the cell's first tap at
// least 0), that is for positions of at least 1, where truncation is the
// floor; any smaller position fails that test whichever way it rounds.
inline void TruncSplitSse2(__m128 v, __m128i* i, __m128* f) {
  *i = _mm_cvttps_epi32(v);
  *f = _mm_sub_ps(v, _mm_cvtepi32_ps(*i));
}

inline uint32_t Taps4(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename PixelFn>
void BicubicRow8Sse2(const unsigned char* src, int sw, int sh, unsigned char* row,
                     const double* h, int y, const RowStart& r, int dstWidth, PixelFn& pixel) {
  float nX = r.x, nY = r.y, d = r.d;
  const CubicTaps k;
  const __m128 limit = _mm_set1_ps(1073741824.0f);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128i zero = _mm_setzero_si128(), low16 = _mm_set1_epi32(0xFFFF);
  const __m128i endX = _mm_set1_epi32(sw - 2), endY = _mm_set1_epi32(sh - 2);
  const __m128 sixteen = _mm_set1_ps(16.0f), sixteenth = _mm_set1_ps(0.0625f);
  const size_t stride = (size_t)sw;
  int x = 0;
  for (; x + 4 <= dstWidth; x += 4) {
    // The running sums, one double-precision step per pixel (WalkRow).
    const float x0 = nX, y0 = nY, d0 = d;
    const float x1 = (float)((double)x0 + h[0]), y1 = (float)((double)y0 + h[3]),
                d1 = (float)((double)d0 + h[6]);
    const float x2 = (float)((double)x1 + h[0]), y2 = (float)((double)y1 + h[3]),
                d2 = (float)((double)d1 + h[6]);
    const float x3 = (float)((double)x2 + h[0]), y3 = (float)((double)y2 + h[3]),
                d3 = (float)((double)d2 + h[6]);
    nX = (float)((double)x3 + h[0]);
    nY = (float)((double)y3 + h[3]);
    d = (float)((double)d3 + h[6]);
    const __m128 D = _mm_setr_ps(d0, d1, d2, d3);
    const __m128 X = _mm_div_ps(_mm_setr_ps(x0, x1, x2, x3), D);
    const __m128 Y = _mm_div_ps(_mm_setr_ps(y0, y1, y2, y3), D);
    __m128i ix, iy;
    __m128 fx, fy;
    TruncSplitSse2(X, &ix, &fx);
    TruncSplitSse2(Y, &iy, &fy);
    const __m128 finite = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(X, absMask), limit),
                                     _mm_cmplt_ps(_mm_and_ps(Y, absMask), limit));
    const __m128i inX = _mm_and_si128(_mm_cmpgt_epi32(ix, zero), _mm_cmpgt_epi32(endX, ix));
    const __m128i inY = _mm_and_si128(_mm_cmpgt_epi32(iy, zero), _mm_cmpgt_epi32(endY, iy));
    const __m128i inside = _mm_and_si128(_mm_castps_si128(finite), _mm_and_si128(inX, inY));
    if (_mm_movemask_epi8(inside) != 0xFFFF) {
      alignas(16) float qx[4], qy[4];
      _mm_store_ps(qx, X);
      _mm_store_ps(qy, Y);
      for (int l = 0; l < 4; ++l) pixel(x + l, y, qx[l], qy[l]);
      continue;
    }
    alignas(16) int32_t cx[4], cy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cx), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(cy), iy);
    const unsigned char* at0 = src + (size_t)(cy[0] - 1) * stride + (cx[0] - 1);
    const unsigned char* at1 = src + (size_t)(cy[1] - 1) * stride + (cx[1] - 1);
    const unsigned char* at2 = src + (size_t)(cy[2] - 1) * stride + (cx[2] - 1);
    const unsigned char* at3 = src + (size_t)(cy[3] - 1) * stride + (cx[3] - 1);
    const __m128 fx2 = _mm_mul_ps(fx, fx), fx3 = _mm_mul_ps(fx2, fx);
    const __m128 fy2 = _mm_mul_ps(fy, fy), fy3 = _mm_mul_ps(fy2, fy);
    __m128i rt[4];
    for (int t = 0; t < 4; ++t) {
      const size_t o = (size_t)t * stride;
      // Lane l: the four taps of pixel l in tap row t, byte j = p_j.
      const __m128i P = _mm_setr_epi32((int)Taps4(at0 + o), (int)Taps4(at1 + o),
                                       (int)Taps4(at2 + o), (int)Taps4(at3 + o));
      const __m128 lo = _mm_castsi128_ps(_mm_unpacklo_epi8(P, zero));  // pixels 0, 1
      const __m128 hi = _mm_castsi128_ps(_mm_unpackhi_epi8(P, zero));  // pixels 2, 3
      const __m128i t01 = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i t23 = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
      const __m128 v = CubicPairs(k, t01, t23, _mm_srli_epi32(t01, 16), fx, fx2, fx3);
      rt[t] = _mm_cvttps_epi32(_mm_mul_ps(v, sixteen));
    }
    const __m128i r01 = _mm_or_si128(_mm_and_si128(rt[0], low16), _mm_slli_epi32(rt[1], 16));
    const __m128i r23 = _mm_or_si128(_mm_and_si128(rt[2], low16), _mm_slli_epi32(rt[3], 16));
    const __m128 v = CubicPairs(k, r01, r23, rt[1], fy, fy2, fy3);
    const __m128i o = _mm_cvttps_epi32(_mm_mul_ps(v, sixteenth));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(o, o), zero);
    const uint32_t four = (uint32_t)_mm_cvtsi128_si32(bytes);
    std::memcpy(row + x, &four, sizeof four);
  }
  for (; x < dstWidth; ++x) {
    pixel(x, y, nX / d, nY / d);
    nX = (float)((double)nX + h[0]);
    nY = (float)((double)nY + h[3]);
    d = (float)((double)d + h[6]);
  }
}
#endif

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
  if (!parallel) return ForEachPositionB(H, dw, dh, sample);
  if (std::is_same<T, unsigned char>::value && c == 1 && sw >= 4 && sh >= 4) {
    const unsigned char* s8 = reinterpret_cast<const unsigned char*>(src);
    unsigned char* d8 = reinterpret_cast<unsigned char*>(dst);
    ForEachPositionBParallel(H, dw, dh, sample, [&](const double* h, int y, const RowStart& r) {
#if !FUSE_NATIVE_NEON && defined(__SSE2__)
      BicubicRow8Sse2(s8, sw, sh, d8 + (size_t)y * dw, h, y, r, dw, sample);
#else
      BicubicRow8Lanes(s8, sw, sh, d8 + (size_t)y * dw, h, y, r, dw, sample);
#endif
    });
  } else {
    ForEachPositionBParallel(H, dw, dh, sample, [&](const double* h, int y, const RowStart& r) {
      WalkRow(h, y, r, dw, sample);
    });
  }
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
