// Sub-pixel translation: separable four-tap cubic (Lagrange) interpolation
// with 12-bit weights, horizontal pass into a temporary plane, vertical pass
// into the destination (which may be the source), mirrored borders.
#include <omp.h>

#include <cmath>
#include <new>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/registration_util.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse::reg::MirrorClamp;

// Base index b and fraction t of one offset component: taps b .. b + 3 of
// output position p are p + b .. p + b + 3. Offsets that are not finite or
// far outside any plane are limited first (the taps are clamped anyway).
void SplitOffset(float d, int* b, float* t) {
  // The comparison fails only for not-a-number, which becomes a zero shift. The two limits after
  // it keep the conversion to int in range.
  if (!(d == d)) d = 0.0f;
  if (d > 1.0e8f) d = 1.0e8f;
  if (d < -1.0e8f) d = -1.0e8f;
  const int i = (int)d;
  float f = d - (float)i;
  // The conversion cuts toward 0, so a negative offset can leave a negative fraction; moving the
  // base down one makes up for adding 1 to it. d = 2.25 gives b = 1, t = 0.25; d = -0.25 gives b =
  // -2, t = 0.75. A tiny negative d can round to t = 1, where the weights still pick sample p
  // alone.
  if (f < 0) {
    f += 1.0f;
    *b = i - 2;
  } else {
    *b = i - 1;
  }
  *t = f;
}

// 4096 times the cubic Lagrange basis at fraction t (w1 is the remainder).
void CubicWeights(float t, int* w) {
  // The basis has its nodes at -1, 0, 1 and 2. At t = 0.5 the weights are -256, 2304, 2304, -256;
  // at t = 0 they are 0, 4096, 0, 0, a plain copy. Both branches evaluate the same polynomials but
  // round at different points, so their truncated weights need not agree.
  const float s = t * t;
#if defined(EXPOFUSE_BUILD)
  const float P0 = std::fma(-2.0f, t, std::fma(-s, t, 3.0f * s));
  const float P2 = 2.0f * t + std::fma(-s, t, s);
  const float P3 = std::fma(s, t, -t);
  const float q3 = P3 / 6.0f, q0 = P0 / 6.0f, h2 = P2 * 0.5f;
  w[3] = (int)(float)(q3 * 4096.0f);
  w[0] = (int)(float)(q0 * 4096.0f);
  w[2] = (int)(float)(h2 * 4096.0f);
#else
  const float c = 682.6666870117188f;
  const float P0 = std::fma(-2.0f, t, std::fma(-s, t, 3.0f * s));
  const float P2 = std::fma(-s, t, std::fma(2.0f, t, s));
  const float P3 = std::fma(s, t, -t);
  w[0] = (int)(float)(P0 * c);
  w[2] = (int)(float)(P2 * 2048.0f);
  w[3] = (int)(float)(P3 * c);
#endif
  // Taking the remainder keeps the sum at exactly 4096 despite the truncations, so a flat area of
  // bytes keeps its value.
  w[1] = 4096 - w[0] - w[2] - w[3];
}

// The long long samples make each product 64-bit, so int samples cannot overflow the sum here.
inline long long Tap4(const int* w, long long a, long long b, long long c, long long d) {
  return w[0] * a + w[1] * b + w[2] * c + w[3] * d;
}

// Turns a weighted sum into a sample of the temporary plane. There is no general body: a new
// sample type needs a specialization here and in VerticalResult.
template <typename T>
inline T HorizontalResult(long long S);
template <>
inline unsigned char HorizontalResult<unsigned char>(long long S) {
  // The outer weights are negative, so results can overshoot: at t = 0.5 the samples 0, 255, 255,
  // 0 give 286, clamped to 255.
  const int v = fuse::reg::Low32(S) >> 12;
  return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
}
template <>
inline short HorizontalResult<short>(long long S) {
  // The division cuts toward 0 where a shift would round down: -6144 gives -1, not -2.
  return fuse::reg::Low16(fuse::reg::Low32(S) / 4096);
}
template <>
inline int HorizontalResult<int>(long long S) {
  return fuse::reg::Low32(S) / 4096;
}

template <typename T>
inline T VerticalResult(long long S);
template <>
inline unsigned char VerticalResult<unsigned char>(long long S) {
  // Adding half of 4096 rounds to the nearest value, unlike the horizontal pass: 6144 becomes 8192
  // and gives 2.
  const int v = fuse::reg::Low32(S + 2048) >> 12;
  return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
}
template <>
inline short VerticalResult<short>(long long S) {
  return fuse::reg::Low16(fuse::reg::Low32(S + 2048) / 4096);
}
template <>
inline int VerticalResult<int>(long long S) {
  return fuse::reg::Low32(S + 2048) / 4096;
}

template <typename T>
void XLine(const T* src, T* dst, int b, const int* w, int channels, int width) {
  // dst must not be src, since later pixels can still need samples at u after dst[u] is written.
  // The index is widened before b is added, so the sum cannot overflow.
  for (int u = 0; u < width; ++u) {
    const T* p0 = src + (size_t)MirrorClamp((long long)u + b, width) * channels;
    const T* p1 = src + (size_t)MirrorClamp((long long)u + b + 1, width) * channels;
    const T* p2 = src + (size_t)MirrorClamp((long long)u + b + 2, width) * channels;
    const T* p3 = src + (size_t)MirrorClamp((long long)u + b + 3, width) * channels;
    for (int k = 0; k < channels; ++k)
      dst[(size_t)u * channels + k] = HorizontalResult<T>(Tap4(w, p0[k], p1[k], p2[k], p3[k]));
  }
}

template <typename T>
void YLine(T** rows, T* dst, const int* w, int channels, int width) {
  const size_t n = (size_t)width * channels;
  for (size_t i = 0; i < n; ++i)
    dst[i] = VerticalResult<T>(Tap4(w, rows[0][i], rows[1][i], rows[2][i], rows[3][i]));
}

// The type T picks the AlignXLine and AlignYLine overloads called on m. Empty planes count as
// success and leave dst untouched.
template <typename T>
bool AlignPlane(CPyramidMatch* m, T* src, T* dst, int channels, int width, int height,
                float* offset, bool parallelRows) {
  if (width < 1 || height < 1 || channels < 1) return true;
  int bx, by;
  float tx, ty;
  SplitOffset(offset[0], &bx, &tx);
  SplitOffset(offset[1], &by, &ty);
  int wx[4], wy[4];
  CubicWeights(tx, wx);
  CubicWeights(ty, wy);
  const size_t row = (size_t)width * channels;
  // Holds the whole horizontal pass, already reduced to sample precision. If the allocation fails,
  // dst has not been written.
  T* tmp = new (std::nothrow) T[row * height];
  if (tmp == nullptr) return false;
  if (parallelRows) {
    fuse::ParallelBlocks(height,
                         height > 64 ? fuse::reg::ChunkTeam(fuse::DefaultTeam(), height, 64) : 1,
                         [&](int v0, int v1, int) {
                           for (int v = v0; v < v1; ++v)
                             m->AlignXLine(src + v * row, tmp + v * row, bx, wx, channels, width);
                         });
  } else {
    for (int v = 0; v < height; ++v) m->AlignXLine(src + v * row, tmp + v * row, bx, wx, channels, width);
  }
  // Must wait for the whole horizontal pass, since a row draws on tmp rows above and below it. dst
  // is first written here, when src is no longer read, so both may be the same plane.
  for (int v = 0; v < height; ++v) {
    T* rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = tmp + (size_t)MirrorClamp((long long)v + by + k, height) * row;
    m->AlignYLine(rows, dst + v * row, wy, channels, width);
  }
  delete[] tmp;
  return true;
}

}  // namespace

void CPyramidMatch::AlignXLine(unsigned char* src, unsigned char* dst, int base, int* weights,
                               int channels, int width) {
  XLine(src, dst, base, weights, channels, width);
}
void CPyramidMatch::AlignXLine(short* src, short* dst, int base, int* weights, int channels,
                               int width) {
  XLine(src, dst, base, weights, channels, width);
}
void CPyramidMatch::AlignXLine(int* src, int* dst, int base, int* weights, int channels,
                               int width) {
  XLine(src, dst, base, weights, channels, width);
}
void CPyramidMatch::AlignYLine(unsigned char** rows, unsigned char* dst, int* weights,
                               int channels, int width) {
  YLine(rows, dst, weights, channels, width);
}
void CPyramidMatch::AlignYLine(short** rows, short* dst, int* weights, int channels, int width) {
  YLine(rows, dst, weights, channels, width);
}
void CPyramidMatch::AlignYLine(int** rows, int* dst, int* weights, int channels, int width) {
  YLine(rows, dst, weights, channels, width);
}

// The builds differ only in whether the horizontal pass may use several threads; each row is
// computed the same way.
bool CPyramidMatch::AlignBYTEImage(unsigned char* src, unsigned char* dst, int channels,
                                   int width, int height, float* offset) {
#if defined(EXPOFUSE_BUILD)
  return AlignPlane(this, src, dst, channels, width, height, offset, false);
#else
  return AlignPlane(this, src, dst, channels, width, height, offset, true);
#endif
}
bool CPyramidMatch::AlignSHORTImage(short* src, short* dst, int channels, int width, int height,
                                    float* offset) {
  return AlignPlane(this, src, dst, channels, width, height, offset, false);
}
bool CPyramidMatch::AlignIntImage(int* src, int* dst, int channels, int width, int height,
                                  float* offset) {
  return AlignPlane(this, src, dst, channels, width, height, offset, false);
}

bool CPyramidMatch::AlignYImage(CGrayImage* src, CGrayImage* dst, float* offset) {
  // Aligning in place never reaches Create, because the sizes are then equal.
  if (dst->m_nWidth != src->m_nWidth || dst->m_nHeight != src->m_nHeight) {
    if (!dst->Create(src->m_nWidth, src->m_nHeight)) return false;
  }
  return AlignBYTEImage(src->m_pData, dst->m_pData, 1, src->m_nWidth, src->m_nHeight, offset);
}

bool CPyramidMatch::AlignYUVImage(CYUV420Image* src, CYUV420Image* dst, float* offset) {
  if (dst->m_nWidth != src->m_nWidth || dst->m_nHeight != src->m_nHeight) {
    if (!dst->Create(src->m_nWidth, src->m_nHeight)) return false;
  }
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (!AlignBYTEImage(src->m_pY, dst->m_pY, 1, w, h, offset)) return false;
  // Chroma has half the resolution, so a luma shift of 3 becomes 1.5 (b = 0, t = 0.5). A failure
  // in this second call returns false with the luma plane already written.
  float half[2] = {0.5f * offset[0], 0.5f * offset[1]};
  return AlignBYTEImage(src->m_pUV, dst->m_pUV, 2, w / 2, h / 2, half);
}
