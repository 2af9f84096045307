// CAC log lines print a float as a "%d.%03d" pair: its integer part and its
// thousandths, both truncated toward zero (both negative for a negative
// value). Values that no int holds (and NaN)
// are printed as the nearest int limit (NaN as 0) instead of converting them.
#pragma once

#include <stdint.h>

namespace cac_log {

struct Milli {
  int whole;
  int thousandths;
};

inline int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

inline Milli Split(float f) {
  const double v = f;
  const int whole = TruncToInt(v);
  const int frac = TruncToInt((v - whole) * 1000.0);
  return {whole, frac};
}

}  // namespace cac_log

// Expands to the two arguments of one "%d.%03d" pair.
#define CAC_MILLI(f) cac_log::Split(f).whole, cac_log::Split(f).thousandths
