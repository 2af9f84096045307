// SSE2 forms of the 16-bit pyramid rows' inner steps, for x86 builds: the
// portable NEON layer has no weighted sum of two 16-bit lanes into 32 bits,
// which SSE2 does in one instruction (pmaddwd), and narrows 32-bit lanes by
// shuffles where a saturating pack does it in one. On ARM the rows keep
// their NEON forms; both give the plain kernels' values exactly.
//
// Unsigned (Word) samples are loaded with their top bit flipped, x - 32768
// as a signed lane, so the signed multiply-add stays exact; a weighted sum
// of such lanes is the true sum less 32768 times the weights' total, which
// the caller adds back once (Unbias).
#pragma once

#include "platform/neon/neon.h"

#if !FUSE_NATIVE_NEON && defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#define FUSE_PYRAMID_SSE2 1

namespace fuse {
namespace pyramid {
namespace sse2 {

template <typename T>
constexpr bool kUnsigned = std::is_unsigned<T>::value;

// Eight samples (signed lanes; Word samples less 32768).
template <typename T>
inline __m128i Load8(const T* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (kUnsigned<T>) return _mm_xor_si128(v, _mm_set1_epi16(-32768));
  return v;
}
// Four samples in the low half, the same way.
template <typename T>
inline __m128i Load4(const T* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  if constexpr (kUnsigned<T>) return _mm_xor_si128(v, _mm_set1_epi16(-32768));
  return v;
}

// The lane pair (w0, w1) of a multiply-add: w0 x[2i] + w1 x[2i + 1].
inline __m128i Weights(int w0, int w1) { return _mm_set1_epi32((w1 << 16) | (w0 & 0xFFFF)); }

// The pairs of a and b lane by lane, low or high four: (a0, b0, a1, b1, ...)
// weighted w0 on a and w1 on b.
inline __m128i TapsLo(__m128i a, __m128i b, __m128i w) {
  return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w);
}
inline __m128i TapsHi(__m128i a, __m128i b, __m128i w) {
  return _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w);
}

// Adds back what the flipped top bits took from a sum whose weights total
// `total` (nothing for signed samples).
template <typename T>
inline __m128i Unbias(__m128i sum, int total) {
  if constexpr (kUnsigned<T>) return _mm_add_epi32(sum, _mm_set1_epi32(32768 * total));
  return sum;
}

// Asks for the cache line 2 KiB past p. The rows of an image follow each
// other in memory and the row passes read them in order, a stream that the
// hardware prefetcher alone leaves short of data on a single thread (the
// one-channel reduce ran 16-19 % faster with it); a prefetch never faults,
// so it may point past the image (the address is formed as an integer: no
// pointer past the buffer is made).
inline void PrefetchAhead(const void* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + 2048), _MM_HINT_T0);
}

inline void Store4(int* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load4i(const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// sum / 2^kShift truncated toward zero: unsigned sums are never negative.
template <typename T, int kShift>
inline __m128i DivTrunc(__m128i sum) {
  if constexpr (kUnsigned<T>) {
    return _mm_srli_epi32(sum, kShift);
  } else {
    const __m128i bias = _mm_srli_epi32(_mm_srai_epi32(sum, 31), 32 - kShift);
    return _mm_srai_epi32(_mm_add_epi32(sum, bias), kShift);
  }
}

// Stores eight 32-bit lanes whose values lie in the sample type's range.
template <typename T>
inline void StoreNarrow(T* p, __m128i lo, __m128i hi) {
  __m128i v;
  if constexpr (kUnsigned<T>) {
    const __m128i half = _mm_set1_epi32(32768);
    v = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, half), _mm_sub_epi32(hi, half)),
                      _mm_set1_epi16(-32768));
  } else {
    v = _mm_packs_epi32(lo, hi);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace sse2
}  // namespace pyramid
}  // namespace fuse

#else
#define FUSE_PYRAMID_SSE2 0
#endif
