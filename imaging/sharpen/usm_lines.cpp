// Line filters of the unsharp mask: the horizontal and vertical blur lines,
// the 5x5 local levels (minimum, weighted mean, maximum) and the correction
// of a row. Plain forms per pixel; the Opt forms with NEON give the same
// values.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "imaging/sharpen/yuv420_usm_filter.h"
#include "imaging/sharpen/usm_vector.h"
#include "platform/neon/neon.h"

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
#include <emmintrin.h>
#define FUSE_USM_SSE2 1
#else
#define FUSE_USM_SSE2 0
#endif

namespace {

inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Horizontal level triple of pixel x over x-2 .. x+2 (indices clamped).
inline void Triple(const unsigned char* row, int x, int width, unsigned char* t) {
  const int a = row[Clamp(x - 2, width)], b = row[Clamp(x - 1, width)], c = row[x];
  const int d = row[Clamp(x + 1, width)], e = row[Clamp(x + 2, width)];
  t[0] = (unsigned char)std::min({a, b, c, d, e});
  t[1] = (unsigned char)((a + e + 2 * (b + c + d)) >> 3);
  t[2] = (unsigned char)std::max({a, b, c, d, e});
}

// Vertical combination of five triples.
inline void Combine(const unsigned char* const* t, unsigned char* out) {
  out[0] = std::min({t[0][0], t[1][0], t[2][0], t[3][0], t[4][0]});
  out[1] = (unsigned char)((t[0][1] + t[4][1] + 2 * (t[1][1] + t[2][1] + t[3][1])) >> 3);
  out[2] = std::max({t[0][2], t[1][2], t[2][2], t[3][2], t[4][2]});
}

inline unsigned BlurSum(unsigned short* const* lines, int x, const int* kernel, int taps) {
  unsigned sum = 0;
  for (int k = 0; k < taps; ++k) sum += (unsigned)kernel[k] * lines[k][x];
  return sum;
}

}  // namespace

namespace {

// Calls f(std::integral_constant<int, n>) for a runtime n in [N, Hi];
// false when n is outside. Vector shifts by a lane-wise count have no SSE2
// form, so the line loops take their shift as an immediate.
template <int N, int Hi, typename F>
inline bool WithImmediate(int n, F&& f) {
  if constexpr (N > Hi) {
    (void)n;
    (void)f;
    return false;
  } else {
    if (n == N) {
      f(std::integral_constant<int, N>());
      return true;
    }
    return WithImmediate<N + 1, Hi>(n, f);
  }
}

// True when kernel[k] == kernel[taps - 1 - k] for every k.
inline bool Symmetric(const int* kernel, int taps) {
  for (int k = 0; k < taps / 2; ++k)
    if (kernel[k] != kernel[taps - 1 - k]) return false;
  return true;
}

// Horizontal sums modulo 2^16 of eight pixels starting at p (the first tap):
// a symmetric kernel pairs its mirrored taps first, which is exact in the
// ring of 16-bit sums.
inline uint16x8_t HSum8(const unsigned char* p, const uint16x8_t* c, int taps, bool symmetric) {
  uint16x8_t s = vdupq_n_u16(0);
  if (symmetric) {
    const int R = taps / 2;
    for (int k = 0; k < R; ++k)
      s = vmlaq_u16(s, vaddl_u8(vld1_u8(p + k), vld1_u8(p + taps - 1 - k)), c[k]);
    return vmlaq_u16(s, vmovl_u8(vld1_u8(p + R)), c[R]);
  }
  for (int k = 0; k < taps; ++k) s = vmlaq_u16(s, vmovl_u8(vld1_u8(p + k)), c[k]);
  return s;
}

}  // namespace

#if FUSE_USM_SSE2
namespace {

// Sixteen horizontal sums a step from x while the taps stay inside the row;
// returns the first pixel not done. kR >= 0: a mirrored kernel of half width
// kR (mirrored taps added first, exact modulo 2^16); kR < 0: any kernel of
// `taps` taps, one product each.
template <int kR>
int HLineSse2(const unsigned char* row, unsigned short* line, int width, const int* kernel, int x,
              bool right, __m128i count, int taps = 2 * kR + 1) {
  const int R = taps / 2;
  const __m128i zero = _mm_setzero_si128();
  __m128i c[CYUV420USMFilter::kMaxFilterLen];
  for (int k = 0; k < taps; ++k) c[k] = _mm_set1_epi16((short)kernel[k]);
  auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at)); };
  auto mla = [&](__m128i acc, __m128i v, __m128i coef) {
    return _mm_add_epi16(acc, _mm_mullo_epi16(v, coef));
  };
  for (; x + 16 + R <= width; x += 16) {
    const int p = x - R;
    __m128i lo = zero, hi = zero;
    if constexpr (kR >= 0) {
      for (int k = 0; k < kR; ++k) {
        const __m128i a = load(p + k), b = load(p + 2 * kR - k);
        lo = mla(lo, _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), c[k]);
        hi = mla(hi, _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), c[k]);
      }
      const __m128i m = load(p + kR);
      lo = mla(lo, _mm_unpacklo_epi8(m, zero), c[kR]);
      hi = mla(hi, _mm_unpackhi_epi8(m, zero), c[kR]);
    } else {
      for (int k = 0; k < taps; ++k) {
        const __m128i m = load(p + k);
        lo = mla(lo, _mm_unpacklo_epi8(m, zero), c[k]);
        hi = mla(hi, _mm_unpackhi_epi8(m, zero), c[k]);
      }
    }
    lo = right ? _mm_srl_epi16(lo, count) : _mm_sll_epi16(lo, count);
    hi = right ? _mm_srl_epi16(hi, count) : _mm_sll_epi16(hi, count);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x + 8), hi);
  }
  return x;
}

}  // namespace
#endif

void CYUV420USMFilter::HFilterLine(unsigned char* row, unsigned short* line, int width,
                                   int* kernel, int R) {
  const int shift = m_nFilterShift;
  const int taps = 2 * R + 1;
  auto store = [&](int x, unsigned s) {
    const unsigned v = s & 0xFFFF;
    line[x] = (unsigned short)(shift >= 4 ? v >> (shift - 4) : (v << (4 - shift)) & 0xFFFF);
  };
  auto edge = [&](int x) {
    unsigned s = 0;
    for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * row[Clamp(x - R + k, width)];
    store(x, s);
  };
  int x = 0;
  for (; x < R && x < width; ++x) edge(x);
  // Inside the row eight pixels per step; 16-bit lanes wrap exactly like the
  // sum taken modulo 2^16. The shift (left by 4 - shift, or right by
  // shift - 4) is an immediate of the loop.
  const bool symmetric = Symmetric(kernel, taps);
#if FUSE_USM_SSE2
  // On x86 sixteen pixels a step from 16-byte loads unpacked against zero
  // (the portable layer shuffles each half-register load into place); the
  // products and sums are the same 16-bit lanes, the shift a uniform count.
  if (taps <= kMaxFilterLen && shift - 4 <= 15) {
    const bool right = shift >= 4;
    const __m128i count = _mm_cvtsi32_si128(right ? shift - 4 : 4 - shift);
    if (symmetric) {
      WithImmediate<0, 6>(R, [&](auto r) {
        x = HLineSse2<decltype(r)::value>(row, line, width, kernel, x, right, count);
      });
    } else {
      x = HLineSse2<-1>(row, line, width, kernel, x, right, count, taps);
    }
  }
#endif
  uint16x8_t c[kMaxFilterLen];
  for (int k = 0; k < taps; ++k) c[k] = vdupq_n_u16((uint16_t)kernel[k]);
  auto run = [&](auto n) {
    constexpr int kN = decltype(n)::value;  // shift - 4
    for (; x + 8 + R <= width; x += 8) {
      const uint16x8_t s = HSum8(row + x - R, c, taps, symmetric);
      if constexpr (kN > 0) {
        vst1q_u16(line + x, vshrq_n_u16(s, kN));
      } else if constexpr (kN < 0) {
        vst1q_u16(line + x, vshlq_n_u16(s, -kN));
      } else {
        vst1q_u16(line + x, s);
      }
    }
  };
  if (taps <= kMaxFilterLen) WithImmediate<-4, 15>(shift - 4, run);
  for (; x < width; ++x) edge(x);
}

void CYUV420USMFilter::VFilterLine(unsigned short** lines, unsigned char* blur, int width,
                                   int* kernel, int R) {
  const int shift = m_nFilterShift + 4;
  for (int x = 0; x < width; ++x) {
    const unsigned v = BlurSum(lines, x, kernel, 2 * R + 1) >> shift;
    blur[x] = (unsigned char)(v < 255 ? v : 255);
  }
}

void CYUV420USMFilter::HVFilterLine(unsigned char* row, unsigned char* triples, int width) {
  for (int x = 0; x < width; ++x) Triple(row, x, width, triples + 15 * x);
}

void CYUV420USMFilter::VVFilterLine(unsigned char* rows, unsigned char* triples, int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* p = rows + 15 * x;
    const unsigned char* t[5] = {p, p + 3, p + 6, p + 9, p + 12};
    Combine(t, triples + 3 * x);
  }
}

#if FUSE_USM_SSE2
namespace {

// The vertical blur and detail of a mirrored kernel in 16x16->32
// multiply-adds (SSE2 has no 32-bit lane product; pmaddwd forms two
// products and their sum in one step). Each lane pair holds two mirrored
// pair sums (or the centre line and zero) against their two taps. The sums
// are exact while every line value is at most 16383 (a pair sum then fits a
// signed 16-bit lane) and every tap fits 15 bits; they wrap modulo 2^32 like
// the per-pixel rule. Returns the OR of every line value read: when it
// shows a value above 16383 the caller redoes the row. kNarrow: every blur
// value fits 15 bits, so a saturating pack keeps it.
template <int R, bool kNarrow>
unsigned DetailRowSse2(const unsigned char* row, unsigned short* const* lines, short* detail,
                       int width, const int* kernel, int shift, int* xOut) {
  constexpr int kTerms = R + 1, kGroups = (kTerms + 1) / 2;
  __m128i coef[kGroups];
  for (int j = 0; j < kGroups; ++j) {
    const int a = kernel[2 * j], b = 2 * j + 1 <= R ? kernel[2 * j + 1] : 0;
    coef[j] = _mm_set1_epi32((int)(((unsigned)b << 16) | (unsigned)a));
  }
  const __m128i count = _mm_cvtsi32_si128(shift), zero = _mm_setzero_si128();
  __m128i seen = zero;
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i t[kGroups * 2];
    for (int k = 0; k < R; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[k] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * R - k] + x));
      seen = _mm_or_si128(seen, _mm_or_si128(a, b));
      t[k] = _mm_add_epi16(a, b);
    }
    t[R] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[R] + x));
    seen = _mm_or_si128(seen, t[R]);
    if (kTerms & 1) t[kTerms] = zero;
    __m128i lo = zero, hi = zero;
    for (int j = 0; j < kGroups; ++j) {
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t[2 * j], t[2 * j + 1]), coef[j]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t[2 * j], t[2 * j + 1]), coef[j]));
    }
    lo = _mm_srl_epi32(lo, count);
    hi = _mm_srl_epi32(hi, count);
    if (!kNarrow) {
      // Keep the low 16 bits of each lane, as the narrowing move does.
      lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
      hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    }
    const __m128i blur = _mm_packs_epi32(lo, hi);
    const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(detail + x), _mm_sub_epi16(y, blur));
  }
  *xOut = x;
  alignas(16) unsigned short v[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(v), seen);
  unsigned all = 0;
  for (unsigned short u : v) all |= u;
  return all;
}

// The SSE2 form for a mirrored kernel whose taps fit 15 bits; false when it
// does not apply or a line value is too large (nothing of the row is kept).
bool DetailRowX86(const unsigned char* row, unsigned short* const* lines, short* detail,
                  int width, const int* kernel, int R, int shift, int* xOut) {
  const int taps = 2 * R + 1;
  if (R > 6 || shift >= 32 || !Symmetric(kernel, taps)) return false;
  long long sum = 0;
  for (int k = 0; k < taps; ++k) {
    if (kernel[k] < 0 || kernel[k] > 32767) return false;
    sum += kernel[k];
  }
  const bool narrow = ((16383LL * sum) >> shift) <= 32767;
  unsigned seen = 0;
  int x = 0;
  auto run = [&](auto r) {
    constexpr int kR = decltype(r)::value;
    seen = narrow ? DetailRowSse2<kR, true>(row, lines, detail, width, kernel, shift, &x)
                  : DetailRowSse2<kR, false>(row, lines, detail, width, kernel, shift, &x);
  };
  WithImmediate<0, 6>(R, run);
  if (seen > 16383) return false;
  *xOut = x;
  return true;
}

}  // namespace
#endif

void CYUV420USMFilterOpt::VFilterLineShort(unsigned char* row, unsigned short** lines,
                                           short* detail, int width, int* kernel, int R) {
  const int shift = m_nFilterShift + 4;
  const int taps = 2 * R + 1;
  int x = 0;
#if FUSE_USM_SSE2
  if (DetailRowX86(row, lines, detail, width, kernel, R, shift, &x)) {
    for (; x < width; ++x) {
      const unsigned blur = BlurSum(lines, x, kernel, taps) >> shift;
      detail[x] = (short)(row[x] - (int)blur);
    }
    return;
  }
#endif
  // Eight pixels per step in 32-bit lanes (the sum is unsigned 32 bits, as
  // in the per-pixel rule); a symmetric kernel adds its mirrored lines
  // first, which is exact in that ring too. The shift is an immediate.
  if (taps <= kMaxFilterLen) {
    uint32x4_t c[kMaxFilterLen];
    for (int k = 0; k < taps; ++k) c[k] = vdupq_n_u32((uint32_t)kernel[k]);
    const bool symmetric = Symmetric(kernel, taps);
    auto run = [&](auto n) {
      constexpr int kN = decltype(n)::value;
      for (; x + 8 <= width; x += 8) {
        uint32x4_t lo = vdupq_n_u32(0), hi = vdupq_n_u32(0);
        if (symmetric) {
          for (int k = 0; k < R; ++k) {
            const uint16x8_t a = vld1q_u16(lines[k] + x), b = vld1q_u16(lines[taps - 1 - k] + x);
            lo = vmlaq_u32(lo, vaddl_u16(vget_low_u16(a), vget_low_u16(b)), c[k]);
            hi = vmlaq_u32(hi, vaddl_u16(vget_high_u16(a), vget_high_u16(b)), c[k]);
          }
          const uint16x8_t m = vld1q_u16(lines[R] + x);
          lo = vmlaq_u32(lo, vmovl_u16(vget_low_u16(m)), c[R]);
          hi = vmlaq_u32(hi, vmovl_u16(vget_high_u16(m)), c[R]);
        } else {
          for (int k = 0; k < taps; ++k) {
            const uint16x8_t h = vld1q_u16(lines[k] + x);
            lo = vmlaq_u32(lo, vmovl_u16(vget_low_u16(h)), c[k]);
            hi = vmlaq_u32(hi, vmovl_u16(vget_high_u16(h)), c[k]);
          }
        }
        const uint16x8_t blur = vcombine_u16(vmovn_u32(vshrq_n_u32(lo, kN)), vmovn_u32(vshrq_n_u32(hi, kN)));
        const uint16x8_t y = vmovl_u8(vld1_u8(row + x));
        vst1q_s16(detail + x, vreinterpretq_s16_u16(vsubq_u16(y, blur)));
      }
    };
    WithImmediate<4, 31>(shift, run);
  }
  for (; x < width; ++x) {
    const unsigned blur = shift < 32 ? BlurSum(lines, x, kernel, taps) >> shift : 0;
    detail[x] = (short)(row[x] - (int)blur);
  }
}

void CYUV420USMFilterOpt::HVFilterLineOpt(unsigned char* row, unsigned char* triples, int width) {
  std::vector<unsigned char> planes((size_t)3 * width);
  const fuse::usm::LevelPlanes lv = {planes.data(), planes.data() + width, planes.data() + 2 * width};
  fuse::usm::HorizontalLevels(row, lv, width);
  for (int x = 0; x < width; ++x) {
    triples[3 * x] = lv.mn[x];
    triples[3 * x + 1] = lv.mean[x];
    triples[3 * x + 2] = lv.mx[x];
  }
}

void CYUV420USMFilterOpt::VVFilterLineOpt(unsigned char** rows, unsigned char* triples, int width) {
  std::vector<unsigned char> planes((size_t)18 * width);
  fuse::usm::LevelPlanes in[5];
  for (int k = 0; k < 5; ++k) {
    unsigned char* p = planes.data() + (size_t)3 * k * width;
    in[k] = {p, p + width, p + 2 * width};
    for (int x = 0; x < width; ++x) {
      in[k].mn[x] = rows[k][3 * x];
      in[k].mean[x] = rows[k][3 * x + 1];
      in[k].mx[x] = rows[k][3 * x + 2];
    }
  }
  unsigned char* o = planes.data() + (size_t)15 * width;
  const fuse::usm::LevelPlanes out = {o, o + width, o + 2 * width};
  fuse::usm::VerticalLevels(in, out, width);
  for (int x = 0; x < width; ++x) {
    triples[3 * x] = out.mn[x];
    triples[3 * x + 1] = out.mean[x];
    triples[3 * x + 2] = out.mx[x];
  }
}

namespace fuse {
namespace usm {

void CorrectRow(const unsigned char* y, const short* d, const unsigned char* tri,
                unsigned char* out, int width, int detailP, int detailN, const int* pos,
                const int* neg) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* t = tri + 3 * x;
    out[x] = CorrectPixel(y[x], d[x], t[0], t[1], t[2], detailP, detailN, pos, neg);
  }
}

namespace {

// Mean (a + e + 2 (b + c + d)) >> 3 of sixteen lanes.
inline uint8x16_t Mean5(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d, uint8x16_t e) {
  const uint16x8_t lo = vaddq_u16(
      vaddl_u8(vget_low_u8(a), vget_low_u8(e)),
      vshlq_n_u16(vaddq_u16(vaddl_u8(vget_low_u8(b), vget_low_u8(c)), vmovl_u8(vget_low_u8(d))), 1));
  const uint16x8_t hi = vaddq_u16(
      vaddl_u8(vget_high_u8(a), vget_high_u8(e)),
      vshlq_n_u16(vaddq_u16(vaddl_u8(vget_high_u8(b), vget_high_u8(c)), vmovl_u8(vget_high_u8(d))), 1));
  return vcombine_u8(vshrn_n_u16(lo, 3), vshrn_n_u16(hi, 3));
}

inline uint8x16_t Min5(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d, uint8x16_t e) {
  return vminq_u8(vminq_u8(vminq_u8(a, b), vminq_u8(c, d)), e);
}

inline uint8x16_t Max5(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d, uint8x16_t e) {
  return vmaxq_u8(vmaxq_u8(vmaxq_u8(a, b), vmaxq_u8(c, d)), e);
}

// (strength (C[s] + (((C[s+1] - C[s]) f) >> 6))) >> 6 for eight levels
// idx = 64 s + f, the curve points looked up by table.
inline void CurveGain(uint16x8_t idx, uint8x8_t curve, int strength, int32x4_t* lo, int32x4_t* hi) {
  const uint8x8_t s = vmovn_u16(vshrq_n_u16(idx, 6));
  const int16x8_t f = vreinterpretq_s16_u16(vandq_u16(idx, vdupq_n_u16(63)));
  const int16x8_t c0 = vreinterpretq_s16_u16(vmovl_u8(vtbl1_u8(curve, s)));
  const int16x8_t c1 = vreinterpretq_s16_u16(vmovl_u8(vtbl1_u8(curve, vadd_u8(s, vdup_n_u8(1)))));
  const int16x8_t term = vaddq_s16(c0, vshrq_n_s16(vmulq_s16(vsubq_s16(c1, c0), f), 6));
  *lo = vshrq_n_s32(vmulq_n_s32(vmovl_s16(vget_low_s16(term)), strength), 6);
  *hi = vshrq_n_s32(vmulq_n_s32(vmovl_s16(vget_high_s16(term)), strength), 6);
}

inline int32x4_t Correction(int32x4_t d, int32x4_t gp, int32x4_t gn, int detailP, int detailN) {
  const int32x4_t cp = vmulq_s32(vsubq_s32(d, vdupq_n_s32(detailP)), gp);
  const int32x4_t cn = vmulq_s32(vaddq_s32(d, vdupq_n_s32(detailN)), gn);
  const uint32x4_t up = vcgtq_s32(d, vdupq_n_s32(detailP));
  const uint32x4_t down = vcltq_s32(d, vdupq_n_s32(-detailN));
  return Div128(vbslq_s32(up, cp, vbslq_s32(down, cn, vdupq_n_s32(0))));
}

// Eight corrected pixels from their details and gains (low and high four).
inline void CorrectEight(const unsigned char* y, const short* d, unsigned char* out, int32x4_t gpl,
                         int32x4_t gph, int32x4_t gnl, int32x4_t gnh, int detailP, int detailN) {
  const int16x8_t dv = vld1q_s16(d);
  const int32x4_t ql = Correction(vmovl_s16(vget_low_s16(dv)), gpl, gnl, detailP, detailN);
  const int32x4_t qh = Correction(vmovl_s16(vget_high_s16(dv)), gph, gnh, detailP, detailN);
  const int16x8_t yv = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(y)));
  const int32x4_t vl = vaddq_s32(vmovl_s16(vget_low_s16(yv)), ql);
  const int32x4_t vh = vaddq_s32(vmovl_s16(vget_high_s16(yv)), qh);
  vst1_u8(out, vqmovn_u16(vcombine_u16(vqmovun_s32(vl), vqmovun_s32(vh))));
}

}  // namespace

void HorizontalLevels(const unsigned char* row, LevelPlanes out, int width) {
  unsigned char t[3];
  int x = 0;
  for (; x < 2 && x < width; ++x) {
    Triple(row, x, width, t);
    out.mn[x] = t[0], out.mean[x] = t[1], out.mx[x] = t[2];
  }
  for (; x + 16 <= width - 2; x += 16) {
    const uint8x16_t a = vld1q_u8(row + x - 2), b = vld1q_u8(row + x - 1), c = vld1q_u8(row + x);
    const uint8x16_t d = vld1q_u8(row + x + 1), e = vld1q_u8(row + x + 2);
    vst1q_u8(out.mn + x, Min5(a, b, c, d, e));
    vst1q_u8(out.mean + x, Mean5(a, b, c, d, e));
    vst1q_u8(out.mx + x, Max5(a, b, c, d, e));
  }
  for (; x < width; ++x) {
    Triple(row, x, width, t);
    out.mn[x] = t[0], out.mean[x] = t[1], out.mx[x] = t[2];
  }
}

void VerticalLevels(const LevelPlanes* r, LevelPlanes out, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    vst1q_u8(out.mn + x, Min5(vld1q_u8(r[0].mn + x), vld1q_u8(r[1].mn + x), vld1q_u8(r[2].mn + x),
                              vld1q_u8(r[3].mn + x), vld1q_u8(r[4].mn + x)));
    vst1q_u8(out.mean + x, Mean5(vld1q_u8(r[0].mean + x), vld1q_u8(r[1].mean + x), vld1q_u8(r[2].mean + x),
                                 vld1q_u8(r[3].mean + x), vld1q_u8(r[4].mean + x)));
    vst1q_u8(out.mx + x, Max5(vld1q_u8(r[0].mx + x), vld1q_u8(r[1].mx + x), vld1q_u8(r[2].mx + x),
                              vld1q_u8(r[3].mx + x), vld1q_u8(r[4].mx + x)));
  }
  for (; x < width; ++x) {
    out.mn[x] = std::min({r[0].mn[x], r[1].mn[x], r[2].mn[x], r[3].mn[x], r[4].mn[x]});
    out.mean[x] = (unsigned char)((r[0].mean[x] + r[4].mean[x] +
                                   2 * (r[1].mean[x] + r[2].mean[x] + r[3].mean[x])) >> 3);
    out.mx[x] = std::max({r[0].mx[x], r[1].mx[x], r[2].mx[x], r[3].mx[x], r[4].mx[x]});
  }
}

void CorrectRowVector(const unsigned char* y, const short* d, LevelPlanes lv, unsigned char* out,
                      int width, int detailP, int detailN, const CallGains& g) {
  uint8_t cp[8] = {0}, cn[8] = {0};
  for (int k = 0; k < 5; ++k) cp[k] = (uint8_t)g.curveP[k], cn[k] = (uint8_t)g.curveN[k];
  const uint8x8_t curveP = vld1_u8(cp), curveN = vld1_u8(cn);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const uint16x8_t mn = vmovl_u8(vld1_u8(lv.mn + x));
    const uint16x8_t mean = vmovl_u8(vld1_u8(lv.mean + x));
    const uint16x8_t mx = vmovl_u8(vld1_u8(lv.mx + x));
    const uint16x8_t idxP = vshrq_n_u16(vaddq_u16(vmulq_n_u16(mn, 3), mean), 2);
    const uint16x8_t idxN = vshrq_n_u16(vaddq_u16(vmulq_n_u16(mx, 3), mean), 2);
    int32x4_t gpl, gph, gnl, gnh;
    CurveGain(idxP, curveP, g.sharpenP, &gpl, &gph);
    CurveGain(idxN, curveN, g.sharpenN, &gnl, &gnh);
    CorrectEight(y + x, d + x, out + x, gpl, gph, gnl, gnh, detailP, detailN);
  }
  for (; x < width; ++x)
    out[x] = CorrectPixel(y[x], d[x], lv.mn[x], lv.mean[x], lv.mx[x], detailP, detailN, g.pos, g.neg);
}

void CorrectRowGathered(const unsigned char* y, const short* d, LevelPlanes lv,
                     unsigned char* out, int width, int dP, int dN, const CallGains& g) {
  int x = 0;
  const int16x8_t vdP = vdupq_n_s16((int16_t)dP), vmdN = vdupq_n_s16((int16_t)-dN);
  for (; x + 8 <= width; x += 8) {
    int16_t gp[8], gn[8];
    for (int k = 0; k < 8; ++k) {
      gp[k] = (int16_t)g.pos[(3 * lv.mn[x + k] + lv.mean[x + k]) >> 2];
      gn[k] = (int16_t)g.neg[(3 * lv.mx[x + k] + lv.mean[x + k]) >> 2];
    }
    const int16x8_t dv = vld1q_s16(d + x);
    const int16x8_t p = vld1q_s16(gp), n = vld1q_s16(gn);
    const uint16x8_t up = vcgtq_s16(dv, vdP), down = vcltq_s16(dv, vmdN);
    const int16x8_t yv = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(y + x)));
    int32x4_t v[2];
    for (int h = 0; h < 2; ++h) {
      const int16x4_t dd = h ? vget_high_s16(dv) : vget_low_s16(dv);
      const int16x4_t pp = h ? vget_high_s16(p) : vget_low_s16(p);
      const int16x4_t nn = h ? vget_high_s16(n) : vget_low_s16(n);
      const int32x4_t cp = vsubq_s32(vmull_s16(dd, pp), vmull_n_s16(pp, (int16_t)dP));
      const int32x4_t cn = vaddq_s32(vmull_s16(dd, nn), vmull_n_s16(nn, (int16_t)dN));
      const uint32x4_t mu = vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(h ? vget_high_u16(up) : vget_low_u16(up))));
      const uint32x4_t md = vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(h ? vget_high_u16(down) : vget_low_u16(down))));
      const int32x4_t c = vbslq_s32(mu, cp, vbslq_s32(md, cn, vdupq_n_s32(0)));
      v[h] = vaddq_s32(vmovl_s16(h ? vget_high_s16(yv) : vget_low_s16(yv)), Div128(c));
    }
    vst1_u8(out + x, vqmovn_u16(vcombine_u16(vqmovun_s32(v[0]), vqmovun_s32(v[1]))));
  }
  for (; x < width; ++x)
    out[x] = CorrectPixel(y[x], d[x], lv.mn[x], lv.mean[x], lv.mx[x], dP, dN, g.pos, g.neg);
}

void CorrectRowUniform(const unsigned char* y, const short* d, unsigned char* out, int width,
                       int detailP, int detailN, int gainP, int gainN) {
  const int32x4_t gp = vdupq_n_s32(gainP), gn = vdupq_n_s32(gainN);
  int x = 0;
#if FUSE_USM_SSE2
  // On x86 in 16-bit lanes: a = d - detailP where d is above the threshold,
  // b = d + detailN where it is below, else 0 (each fits 16 bits); one
  // multiply-add gives a gainP + b gainN, which is the correction's product
  // since at most one of the two is not 0. Saturating packs keep the result:
  // a quotient beyond 16 bits saturates to a sum that clamps the same way.
  if (detailP >= 0 && detailP <= 32767 && detailN >= 0 && detailN <= 32767 && gainP >= -32768 &&
      gainP <= 32767 && gainN >= -32768 && gainN <= 32767) {
    const __m128i vdP = _mm_set1_epi16((short)detailP), vdN = _mm_set1_epi16((short)detailN);
    const __m128i vmdN = _mm_set1_epi16((short)-detailN);
    const __m128i g = _mm_set1_epi32((int)(((unsigned)gainN << 16) | ((unsigned)gainP & 0xFFFF)));
    const __m128i zero = _mm_setzero_si128();
    auto div128 = [](__m128i c) {
      const __m128i bias = _mm_srli_epi32(_mm_srai_epi32(c, 31), 25);
      return _mm_srai_epi32(_mm_add_epi32(c, bias), 7);
    };
    for (; x + 8 <= width; x += 8) {
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
      const __m128i a = _mm_and_si128(_mm_cmpgt_epi16(dv, vdP), _mm_sub_epi16(dv, vdP));
      const __m128i b = _mm_and_si128(_mm_cmplt_epi16(dv, vmdN), _mm_add_epi16(dv, vdN));
      const __m128i lo = div128(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), g));
      const __m128i hi = div128(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), g));
      const __m128i yv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
      const __m128i v = _mm_adds_epi16(yv, _mm_packs_epi32(lo, hi));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
    }
  }
#endif
  for (; x + 8 <= width; x += 8) {
    CorrectEight(y + x, d + x, out + x, gp, gp, gn, gn, detailP, detailN);
  }
  // The rule reads the tables only at the levels' index: with equal entries
  // any index gives the gain.
  const int pos[1] = {gainP}, neg[1] = {gainN};
  for (; x < width; ++x) out[x] = CorrectPixel(y[x], d[x], 0, 0, 0, detailP, detailN, pos, neg);
}

bool UniformGains(const CallGains& g) {
  for (int i = 1; i < 256; ++i)
    if (g.pos[i] != g.pos[0] || g.neg[i] != g.neg[0]) return false;
  return true;
}

bool FitsSixteenBits(const CallGains& g, int dP, int dN) {
  if (dP < 0 || dP > 32767 || dN < 0 || dN > 32767) return false;
  for (int i = 0; i < 256; ++i)
    if (g.pos[i] < -32768 || g.pos[i] > 32767 || g.neg[i] < -32768 || g.neg[i] > 32767) return false;
  return true;
}

}  // namespace usm
}  // namespace fuse
