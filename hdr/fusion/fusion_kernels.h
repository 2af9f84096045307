// Row kernels of the fusion stages, each a plain form and a NEON form (eight
// pixels a step, the rest one by one) with equal results.
#pragma once

namespace fuse {
namespace fusion {

// Running statistics of the saturation limit's first pass.
struct RowStats {
  int max[3] = {0, 0, 0};  // largest sample of channels 0..2
  long long weight = 0;    // sum of the mask samples
  long long sum = 0;       // sum of max(s0, s1, s2) x mask sample
};

// Adds one row of `width` pixels of `channels` (at least 3) samples and its
// mask samples to st.
void MaxStatsRow(const short* row, int channels, const unsigned char* mask, int width,
                 RowStats* st);
void MaxStatsRow_plain(const short* row, int channels, const unsigned char* mask, int width,
                       RowStats* st);

// One row of the stretch: out = clamp((r + (s_c - low) x scale) .. + s_(c+3)
// x max(scale, 256)) / 256, the remainder carried along the row.
void StretchRow(const short* row, int channels, unsigned char* out, int width, int low,
                long long scale);

// Multipliers M = ceil(2^36 / s) of the sums s of three 8-bit weights: for
// |acc| <= s x 32768, |acc| x s stays below 2^36, so (|acc| x M) >> 36 is
// the exact quotient |acc| / s (the excess of M over 2^36 / s adds less
// than 1 / s).
struct SumMultipliers {
  unsigned long long m[3 * 255 + 1];
  SumMultipliers() {
    m[0] = 0;
    for (int s = 1; s <= 3 * 255; ++s) m[s] = ((1ull << 36) + s - 1) / s;
  }
};
const SumMultipliers& WeightSumMultipliers();

// acc / sum truncated toward zero (0 for a sum of 0) for a sum of three
// 8-bit weights and |acc| <= sum x 32768: a weighted average of 16-bit
// samples.
inline short QuotientBySum(int acc, int sum, const SumMultipliers& k) {
  const unsigned long long a = acc < 0 ? 0ull - (unsigned long long)acc : (unsigned long long)acc;
  const long long q = (long long)((a * k.m[sum]) >> 36);
  return short(acc < 0 ? -q : q);
}

// out[x] = (w0 d0 + w1 d1 + w2 d2) / (w0 + w1 + w2), truncating, 0 for a
// zero sum; w holds three weights per pixel. Sums in 32 bits.
void Fuse3Row(const short* d0, const short* d1, const short* d2, const unsigned char* w,
              short* out, int width);
void Fuse3Row_plain(const short* d0, const short* d1, const short* d2, const unsigned char* w,
                    short* out, int width);

}  // namespace fusion
}  // namespace fuse
