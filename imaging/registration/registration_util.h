// Small helpers shared by the registration kernels.
#pragma once

#include <climits>
#include <cmath>

namespace fuse {
namespace reg {

// Truncation toward zero into a 32-bit int with defined saturation: values
// beyond the range become the nearest limit and not-a-number becomes 0.
inline int SatTrunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}
inline int SatTrunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline long long Clamp64(long long v, long long lo, long long hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Mirror about the edge sample (the edge not repeated), applied once, then
// limited to the axis so that positions beyond one reflection stay inside.
inline int MirrorClamp(long long m, int n) {
  if (m < 0) m = -m;
  if (m >= n) m = 2LL * (n - 1) - m;
  return static_cast<int>(Clamp64(m, 0, n - 1));
}

// Team for a loop of `items` in chunks of `chunk`: never more threads than
// chunks (the others would only wait at the barrier).
inline int ChunkTeam(int team, long long items, int chunk) {
  const long long chunks = (items + chunk - 1) / chunk;
  if (chunks < team) team = (int)(chunks < 1 ? 1 : chunks);
  return team < 1 ? 1 : team;
}

// Low 16 bits of a 32-bit value, as a signed sample.
inline short Low16(long long v) { return static_cast<short>(static_cast<unsigned short>(v & 0xFFFF)); }
// Low 32 bits of a wider sum, as a signed value.
inline int Low32(long long v) { return static_cast<int>(static_cast<unsigned int>(v & 0xFFFFFFFFLL)); }

}  // namespace reg
}  // namespace fuse
