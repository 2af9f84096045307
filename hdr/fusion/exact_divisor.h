// Division by a fixed positive divisor d through a multiply, with exactly
// the quotient of the division (truncated toward zero).
//
// With M = ceil(2^64 / d), floor(num * M / 2^64) is floor(num / d) for
// every num in 0 .. floor((2^64 - 1) / d): the excess num * (M - 2^64 / d)
// / 2^64 stays below num / 2^64 < 1 / d, which no remainder can bridge.
// Other dividends, negative ones included, and d = 1 take the division.
#pragma once

#include <cstdint>

namespace fuse_hdr {

class ExactDivisor {
 public:
  ExactDivisor() = default;
  explicit ExactDivisor(long long d)
      : d_(d),
        magic_(d > 1 ? UINT64_MAX / static_cast<unsigned long long>(d) + 1 : 0),
        limit_(d > 1 ? UINT64_MAX / static_cast<unsigned long long>(d) : 0) {}

  long long Quotient(long long num) const {
    const unsigned long long u = static_cast<unsigned long long>(num);
    if (u > limit_) return num / d_;
    return static_cast<long long>((static_cast<unsigned __int128>(u) * magic_) >> 64);
  }

 private:
  long long d_ = 1;
  unsigned long long magic_ = 0;
  unsigned long long limit_ = 0;
};

}  // namespace fuse_hdr
