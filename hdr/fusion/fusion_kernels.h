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

// out[x] = (w0 d0 + w1 d1 + w2 d2) / (w0 + w1 + w2), truncating, 0 for a
// zero sum; w holds three weights per pixel. Sums in 32 bits.
void Fuse3Row(const short* d0, const short* d1, const short* d2, const unsigned char* w,
              short* out, int width);
void Fuse3Row_plain(const short* d0, const short* d1, const short* d2, const unsigned char* w,
                    short* out, int width);

// band[j] = band[j] x coef[j / 3] / 128 (truncated toward zero, kept to 16
// bits) for j < 3 x count: the edge gains of one pyramid band row, one gain
// per three colour samples.
void ScaleByCoefRow(short* band, const short* coef, int count);
void ScaleByCoefRow_plain(short* band, const short* coef, int count);

}  // namespace fusion
}  // namespace fuse
