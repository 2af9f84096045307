// Temporal fusion of one row: noise level from the reference luma and the
// position, fusion weights, the weighted mean of the frames with the
// reference at 128, and the per-pixel noise coefficient.
#include <algorithm>
#include <cstdint>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_fusion_internal.h"
#include "denoise/nlm/nlm_internal.h"

namespace nlm {

// Turns the differences of one row into weights and averages the frames with them. For each pixel
// the noise level is scaled by a gain interpolated between nine knots 32 luma steps apart (at t =
// 80, halfway between G[2] = 128 and G[3] = 160, it is 144), then by position, and PixelWeights
// converts it into weights and their sums. The row functions divide by those sums, optionally add
// part of the averaged noise back, and store a coefficient where 128 means no reduction. They
// advance the caller's row pointers as they go, so these must be set again for each row.
int FusionCurveGain(const int* G, int t) {
  if (t < 0) return G[0];
  if (t > 255) return (G[7] + 31 * G[8]) >> 5;
  const int i = t >> 5, f = t & 31;
  return ((32 - f) * G[i] + f * G[i + 1]) >> 5;
}

void PixelWeights(CNLMDNSFilter7x7& f, unsigned short* diff, unsigned char* weight, int n, int t0,
                  int col, int row, int blend, int c0, const int* pre, FusedPixel* p) {
  if (f.bRadiusGainEnable == 1) t0 = nlm::GainProduct(t0, f.RadialGain(col, row), 7, 64);
  // The noise already left in the main sample raises or lowers the level, with a sum of 64 as
  // neutral: c0 = 64 and a minimum of 32 give 96 / 64, or one and a half times t0.
  if (c0 >= 0) t0 = nlm::SatInt(((int64_t)t0 * ((int64_t)c0 + f.nGroupMinNoiseCoef)) >> 6);
  // A level of zero or less leaves nothing to weigh differences against, so all weights become 0
  // and the pixel keeps its reference value.
  if (t0 > 0)
    f.Diff2FusionWeight(diff, weight, n - 1, t0, blend);
  else
    for (int k = 0; k < n - 1; ++k) weight[k] = 0;
  p->W = 128;
  p->Q = 128 * 128;
  for (int k = 0; k < n - 1; ++k) {
    int64_t w = weight[k];
    // Only the effective weight is scaled; the stored one stays as computed, and that is what
    // later calls and the frame update read. With pre = 64 a weight of 100 counts as (6400 + 64)
    // >> 7 = 50.
    if (f.bPreImageWeightEnable) w = (pre[k] * w + 64) >> 7;
    p->w[k] = w;
    p->W += w;
    p->Q += w * w;
  }
}

// With the option off all of the averaged noise returns. With it on, the share grows as C falls:
// none at C = 128, the full 128 at the minimum. For a minimum of 32 and C = 64 it is 64 * 128 / 96
// = 85.
int64_t NoiseJ(const CNLMDNSFilter7x7& f, int64_t C) {
  if (!f.bGhostNoiseOption) return 128;
  // A minimum of 128 would divide by zero, so nothing is added back then.
  const int d = 128 - f.nMinNoiseCoef;
  return d == 0 ? 0 : ((128 - C) * 128) / d;
}

}  // namespace nlm

using nlm::FusedPixel;
using nlm::FusionCurveGain;
using nlm::NoiseJ;
using nlm::PixelWeights;

// Quotient of 64-bit values, by a 32-bit division wherever both fit (the
// common case, and far cheaper).
static inline int64_t Quot(int64_t a, int64_t b) {
  // Asking for a positive divisor also keeps INT32_MIN / -1, which overflows, out of the short
  // path.
  if (a >= INT32_MIN && a <= INT32_MAX && b > 0 && b <= INT32_MAX) return (int32_t)a / (int32_t)b;
  return a / b;
}

// The reference counts 128. Samples 100 and 112 with weight 64 give (12800 + 7168) / 192 = 104,
// and with a single frame the sample comes back unchanged.
static int64_t Mean(short** rows, int n, int i, const FusedPixel& p) {
  int64_t s = 128 * (int64_t)rows[0][i];
  for (int k = 1; k < n; ++k) s += p.w[k - 1] * rows[k][i];
  return Quot(s, p.W);
}

void CNLMDNSFilter7x7::FusionYUVNoiseLine(short** rows, short** noiseRows, unsigned short* diff,
                                          unsigned char* weight, unsigned char* noiseCoef,
                                          short* out, int channels, int width, int n, int noise,
                                          int blend, int shift, int row) {
  FusedPixel p;
  for (int x = 0; x < width; ++x) {
    const int t0 =
        nlm::GainProduct(noise, FusionCurveGain(nCurveGainList, rows[0][0] >> shift), 7, 64);
    PixelWeights(*this, diff, weight, n, t0, x << shift, row, blend, -1, nRefPreWeight, &p);
    int64_t N = 128 * (int64_t)noiseRows[0][0];
    // The noise sample is cleared once read, so a noise row that is visited again contributes
    // nothing.
    noiseRows[0][0] = 0;
    for (int k = 1; k < n; ++k) {
      N += p.w[k - 1] * noiseRows[k][0];
      noiseRows[k][0] = 0;
    }
    // This form stores the reference's share of the total weight, not the variance ratio of the
    // plain form: a single weight of 64 gives 16384 / 192 = 85 here and 71 there.
    const int64_t C = 16384 / p.W;
    const int64_t J = NoiseJ(*this, C);
    for (int i = 0; i < channels; ++i) {
      int64_t v = Mean(rows, n, i, p);
      // Only the first channel receives noise and is clamped; the others are plain means. A mean
      // noise of 8 with J = 85 adds 680 / 128 = 5.
      if (i == 0) v = std::min<int64_t>(std::max<int64_t>(v + J * (N / p.W) / 128, 0), nMaxLevel);
      out[i] = (short)v;
    }
    noiseCoef[x] = (unsigned char)C;
    for (int k = 0; k < n; ++k) {
      rows[k] += channels;
      noiseRows[k] += 1;
    }
    diff += n - 1;
    weight += n - 1;
    out += channels;
  }
}

void nlm::FusionYUVLineCore(CNLMDNSFilter7x7& f, short** rows, unsigned short* diff,
                            unsigned char* weight, unsigned char* noiseCoef, short* out,
                            int channels, int width, int n, int noise, int blend, int shift,
                            int row, const int* table) {
  FusedPixel p;
  for (int x = 0; x < width; ++x) {
    const int t = rows[0][0] >> shift;
    // The table replaces both the noise argument and the curve, so it needs 256 entries. The
    // radial gain is still applied afterwards, in PixelWeights.
    const int t0 = table != nullptr ? table[nlm::Clamp(t, 0, 255)]
                       : nlm::GainProduct(noise, FusionCurveGain(f.nCurveGainList, t), 7, 64);
    PixelWeights(f, diff, weight, n, t0, x << shift, row, blend, -1, f.nRefPreWeight, &p);
    for (int i = 0; i < channels; ++i) {
      int64_t v = Mean(rows, n, i, p);
      if (i == 0) v = std::min<int64_t>(std::max<int64_t>(v, 0), f.nMaxLevel);
      out[i] = (short)v;
    }
    // Sum of squared weights over the squared sum, in 1/128 units. One weight of 128 gives 32768 *
    // 128 / 65536 = 64, and fifteen of them give 8.
    noiseCoef[x] = (unsigned char)((p.Q * 128) / (p.W * p.W));
    for (int k = 0; k < n; ++k) rows[k] += channels;
    diff += n - 1;
    weight += n - 1;
    out += channels;
  }
}

void CNLMDNSFilter7x7::FusionYUVLine(short** rows, unsigned short* diff, unsigned char* weight,
                                     unsigned char* noiseCoef, short* out, int channels,
                                     int width, int n, int noise, int blend, int shift, int row) {
  nlm::FusionYUVLineCore(*this, rows, diff, weight, noiseCoef, out, channels, width, n, noise,
                         blend, shift, row, nullptr);
}

void CNLMDNSFilter7x7Opt::FusionYUVLineOpt(short** rows, unsigned short* diff,
                                           unsigned char* weight, unsigned char* noiseCoef,
                                           short* out, int channels, int width, int n, int noise,
                                           int blend, int shift, int row, int* table) {
  // A null table falls back to the interpolated curve, as in FusionYUVLine.
  nlm::FusionYUVLineCore(*this, rows, diff, weight, noiseCoef, out, channels, width, n, noise,
                         blend, shift, row, table);
}

void CNLMDNSFilter7x7::FusionYUVH3NoiseLine(short** rows, short** bandRows, short** noiseRows,
                                            short** bandNoiseRows, unsigned short* diff,
                                            unsigned char* weight, unsigned char* noiseCoef,
                                            short* out, short* bandOut, int channels, int width,
                                            int n, int noise, int blend, int row) {
  FusedPixel p;
  for (int x = 0; x < width; ++x) {
    const int t0 = nlm::GainProduct(noise, FusionCurveGain(nCurveGainList, rows[0][0] >> 1), 7, 64);
    // Band forms fix the luma shift at 1, so columns are doubled here and the caller passes a row
    // that is already doubled.
    PixelWeights(*this, diff, weight, n, t0, 2 * x, row, blend, -1, nRefPreWeight, &p);
    int64_t N = 128 * (int64_t)noiseRows[0][0];
    noiseRows[0][0] = 0;
    int64_t NB[3];
    // Band noise is averaged with the same weights but, unlike the luma noise, is not cleared.
    for (int b = 0; b < 3; ++b) NB[b] = 128 * (int64_t)bandNoiseRows[0][b];
    for (int k = 1; k < n; ++k) {
      N += p.w[k - 1] * noiseRows[k][0];
      noiseRows[k][0] = 0;
      for (int b = 0; b < 3; ++b) NB[b] += p.w[k - 1] * bandNoiseRows[k][b];
    }
    int64_t C = 16384 / p.W;
    if (C == 0) C = 1;
    const int64_t J = NoiseJ(*this, C);
    for (int i = 0; i < channels; ++i) {
      int64_t v = Mean(rows, n, i, p);
      if (i == 0) v = std::min<int64_t>(std::max<int64_t>(v + J * (N / p.W) / 128, 0), nMaxLevel);
      out[i] = (short)v;
    }
    // Bands are signed, so they get their share of noise without the clamp used for luma. Each
    // band is read before it is written, which lets bandOut be the first band row itself.
    for (int b = 0; b < 3; ++b) bandOut[b] = (short)(Mean(bandRows, n, b, p) + J * (NB[b] / p.W) / 128);
    noiseCoef[x] = (unsigned char)C;
    for (int k = 0; k < n; ++k) {
      rows[k] += channels;
      bandRows[k] += 3;
      noiseRows[k] += 1;
      bandNoiseRows[k] += 3;
    }
    diff += n - 1;
    weight += n - 1;
    out += channels;
    bandOut += 3;
  }
}

void CNLMDNSFilter7x7::FusionYUVH3Line(short** rows, short** bandRows, unsigned short* diff,
                                       unsigned char* weight, unsigned char* noiseCoef,
                                       short* out, short* bandOut, int channels, int width, int n,
                                       int noise, int blend, int row) {
  FusedPixel p;
  for (int x = 0; x < width; ++x) {
    const int t0 = nlm::GainProduct(noise, FusionCurveGain(nCurveGainList, rows[0][0] >> 1), 7, 64);
    // One set of weights, taken from the differences in diff, serves both the frame channels and
    // the three bands.
    PixelWeights(*this, diff, weight, n, t0, 2 * x, row, blend, -1, nRefPreWeight, &p);
    for (int i = 0; i < channels; ++i) {
      int64_t v = Mean(rows, n, i, p);
      if (i == 0) v = std::min<int64_t>(std::max<int64_t>(v, 0), nMaxLevel);
      out[i] = (short)v;
    }
    for (int b = 0; b < 3; ++b) bandOut[b] = (short)Mean(bandRows, n, b, p);
    int64_t C = (p.Q * 128) / (p.W * p.W);
    noiseCoef[x] = (unsigned char)(C == 0 ? 1 : C);
    for (int k = 0; k < n; ++k) {
      rows[k] += channels;
      bandRows[k] += 3;
    }
    diff += n - 1;
    weight += n - 1;
    out += channels;
    bandOut += 3;
  }
}

// One row of the grouped fusion: the noise level of the differences from the
// main sample's luma (Y0 >> shift), the position and the remaining noise f
// of the main sample, the group weights, the weighted mean of the Y samples
// (and of the three high bands when bandRows is set) with the main sample at
// 128, and the new remaining noise (16384 f + coef * sum w^2) / S^2.
static void GroupRow(CNLMDNSFilter7x7& f, short** yRows, short** bandRows, unsigned short* diff,
                     unsigned char* weight, unsigned char* noiseCoef, short* yOut,
                     short* bandOut, int width, int n, int noise, int blend, int shift,
                     int row) {
  FusedPixel p;
  for (int x = 0; x < width; ++x) {
    // The map is both input and output, so it must hold the coefficients of an earlier step on
    // entry, and the old value is saved before it is overwritten below.
    const int c0 = noiseCoef[x];
    const int t0 =
        nlm::GainProduct(noise, FusionCurveGain(f.nCurveGainList, yRows[0][0] >> shift), 7, 64);
    PixelWeights(f, diff, weight, n, t0, x << shift, row, blend, c0, f.nGroupPreWeight, &p);
    yOut[0] = (short)Mean(yRows, n, 0, p);
    const int64_t sq = p.Q - 128 * 128;
    // The main sample contributes its old noise and the others the fixed minimum. With c0 = 64, a
    // minimum of 32 and one weight of 128 the result is (1048576 + 524288) / 65536 = 24.
    noiseCoef[x] = (unsigned char)Quot(c0 * 16384 + f.nGroupMinNoiseCoef * sq, p.W * p.W);
    for (int k = 0; k < n; ++k) yRows[k] += 1;
    if (bandRows != nullptr) {
      for (int b = 0; b < 3; ++b) bandOut[b] = (short)Mean(bandRows, n, b, p);
      for (int k = 0; k < n; ++k) bandRows[k] += 3;
      bandOut += 3;
    }
    diff += n - 1;
    weight += n - 1;
    yOut += 1;
  }
}

void CNLMDNSFilter7x7::GroupFusionYH3Line(short** yRows, short** bandRows, unsigned short* diff,
                                          unsigned char* weight, unsigned char* noiseCoef,
                                          short* yOut, short* bandOut, int width, int n,
                                          int noise, int blend, int row) {
  // The fixed 1 is the luma shift, which also doubles the column position.
  GroupRow(*this, yRows, bandRows, diff, weight, noiseCoef, yOut, bandOut, width, n, noise, blend,
           1, row);
}

void CNLMDNSFilter7x7::GroupFusionYLine(short** rows, unsigned short* diff, unsigned char* weight,
                                        unsigned char* noiseMap, short* out, int width, int n,
                                        int threshold, int blend, int shift, int row) {
  // Without bands GroupRow skips the band step, so the null bandOut is never written through.
  GroupRow(*this, rows, nullptr, diff, weight, noiseMap, out, nullptr, width, n, threshold, blend,
           shift, row);
}
