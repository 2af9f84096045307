// Shared helpers of the pyramid kernels: edge index maps, truncating
// divisions with the remainder carry, and the row kernels that tests compare
// against their vector twins.
#pragma once

#include <type_traits>

namespace fuse {
namespace pyramid {

// Replication: the nearest sample of an axis of n samples.
inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Second-kernel tap map over an axis of n samples: replication before the
// start, pair repetition past the end (the taps beyond the last even-aligned
// pair read that pair again, by parity). With pairAtTwo false an axis of 2
// replicates its last sample instead (the separable reduce). An axis of one
// sample reads that sample for every tap.
inline int PairMap(int i, int n, bool pairAtTwo) {
  if (n <= 1 || i < 0) return 0;
  const int e = n & ~1;
  if (i < e) return i;
  if (n == 2 && !pairAtTwo) return 1;
  return e - 2 + ((i - e) & 1);
}

// Quotient of sum / 2^kShift truncated toward zero (a shift for unsigned
// samples, whose sums are never negative).
template <typename T, int kShift, typename A>
inline A DivPow2(A sum) {
  if constexpr (std::is_unsigned<T>::value) {
    return sum >> kShift;
  } else {
    return sum / (A(1) << kShift);
  }
}

// The final division of a separable kernel with the remainder carry: adds the
// channel's carried value, stores the remainder (sign of the sum) back.
template <typename T, int kShift, typename A>
inline A DivPow2Carry(A sum, int* carry) {
  sum += *carry;
  const A q = DivPow2<T, kShift, A>(sum);
  *carry = static_cast<int>(sum - q * (A(1) << kShift));
  return q;
}

// out[i] = clamp(expanded[i] + band[i], 0, 255) over n samples.
void AddBackByteRowPlain(const unsigned char* expanded, const short* band, unsigned char* out,
                         int n);
// The same, eight samples per vector step with saturating arithmetic; equal
// to the plain row for every band value.
void AddBackByteRowNeon(const unsigned char* expanded, const short* band, unsigned char* out,
                        int n);

// Band rows of 16-bit images: Short bands wrap in 16 bits (an add-back
// restores the image exactly), Word bands and add-backs clamp to the band
// and sample ranges. The vector forms equal the plain ones for every input.
void SubtractShortRowPlain(const short* a, const short* b, short* band, long n);
void SubtractShortRowNeon(const short* a, const short* b, short* band, long n);
void AddBackShortRowPlain(const short* expanded, const short* band, short* out, long n);
void AddBackShortRowNeon(const short* expanded, const short* band, short* out, long n);
void SubtractWordRowPlain(const unsigned short* a, const unsigned short* b, short* band, long n);
void SubtractWordRowNeon(const unsigned short* a, const unsigned short* b, short* band, long n);
void AddBackWordRowPlain(const unsigned short* expanded, const short* band, unsigned short* out,
                         long n);
void AddBackWordRowNeon(const unsigned short* expanded, const short* band, unsigned short* out,
                        long n);

// Horizontal box sums of one-channel rows: out[x] = (sum of f = 2^shift
// samples from x * f) >> shift, for x < n >> shift. The vector forms add 16
// (Byte) or 8 (Short) samples per step when f is at least that large.
void BoxRowBytePlain(const unsigned char* src, unsigned char* dst, int n, int shift);
void BoxRowByteNeon(const unsigned char* src, unsigned char* dst, int n, int shift);
void BoxRowShortPlain(const short* src, short* dst, int n, int shift);
void BoxRowShortNeon(const short* src, short* dst, int n, int shift);

}  // namespace pyramid
}  // namespace fuse
