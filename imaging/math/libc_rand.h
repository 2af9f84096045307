// The sequence of the C library's rand() as an object of its own.
//
// The engines' robust fits draw their samples from the sequence that the
// GNU C library's rand() gives after srand(seed): the samples, and so the
// pictures, stay what they always were for the same seed. Held per engine
// object and seeded there, the draws no longer depend on who else in the
// process calls rand() or srand(), nor on another engine running beside
// them.
//
// The generator is glibc's default one (TYPE_3): an additive lagged
// Fibonacci generator over 31 words, r[i] = r[i - 31] + r[i - 3] modulo
// 2^32, each output r[i] >> 1 (0 .. RAND_MAX). The seed fills the words
// with the minimal standard generator r[i] = 16807 r[i - 1] mod (2^31 - 1)
// (seed 0 counts as 1), and the first 310 outputs are thrown away.
//
// Header only and without statics: each library that uses it has its own
// copy, and every object its own state.
#pragma once

#include <cstdint>

namespace fuse {

class LibcRand {
 public:
  static constexpr int kMax = 2147483647;  // RAND_MAX of the C library

  // The state of a process that has not called srand(): srand(1).
  LibcRand() { Seed(1); }
  explicit LibcRand(unsigned seed) { Seed(seed); }

  // As srand(seed).
  void Seed(unsigned seed) {
    if (seed == 0) seed = 1;
    int32_t word = static_cast<int32_t>(seed);
    r_[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < kWords; ++i) {
      // 16807 * word mod (2^31 - 1) without leaving 32 bits (Schrage).
      const int32_t hi = word / 127773;
      const int32_t lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      r_[i] = static_cast<uint32_t>(word);
    }
    front_ = kSeparation;
    rear_ = 0;
    for (int i = 0; i < 10 * kWords; ++i) Next();
  }

  // As rand(): the next number of the sequence, 0 .. kMax.
  int Next() {
    const uint32_t v = r_[front_] += r_[rear_];
    if (++front_ == kWords) front_ = 0;
    if (++rear_ == kWords) rear_ = 0;
    return static_cast<int>(v >> 1);
  }

  bool operator==(const LibcRand& o) const {
    for (int i = 0; i < kWords; ++i)
      if (r_[i] != o.r_[i]) return false;
    return front_ == o.front_ && rear_ == o.rear_;
  }
  bool operator!=(const LibcRand& o) const { return !(*this == o); }

 private:
  static constexpr int kWords = 31;      // the generator's degree
  static constexpr int kSeparation = 3;  // distance of the two taps

  uint32_t r_[kWords];
  int front_ = kSeparation;
  int rear_ = 0;
};

}  // namespace fuse
