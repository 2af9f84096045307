// Seeded random numbers for the sensor model and the synthetic fingers:
// splitmix64, uniforms from its top 53 bits, and normals as the sum of twelve
// uniforms (no library functions, so every build draws the same numbers).
#pragma once

#include <cstdint>

namespace fpsensor {

inline uint64_t SplitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// [0, 1)
inline double Uniform01(uint64_t* state) {
  return static_cast<double>(SplitMix64(state) >> 11) * (1.0 / 9007199254740992.0);
}

// Mean 0, variance 1.
inline double Normal12(uint64_t* state) {
  double s = -6.0;
  for (int i = 0; i < 12; ++i) s += Uniform01(state);
  return s;
}

}  // namespace fpsensor
