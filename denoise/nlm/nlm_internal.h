// Small helpers shared by the kernels of the non-local-means filter.
#pragma once

#include <cmath>
#include <cstdint>

namespace nlm {

// Mirror without repeating the edge, then clamp (the clamp only matters for
// sizes below the mirror's reach).
inline int Mirror(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  if (i < 0) i = 0;
  if (i > n - 1) i = n - 1;
  return i;
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A 64-bit value brought to the int range.
inline int SatInt(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int)v);
}

// (a * b + round) >> shift in 64 bits, saturated to the int range: the
// products of a gain with another gain or with a noise level.
inline int GainProduct(int a, int b, int shift, int round = 0) {
  return SatInt(((int64_t)a * b + round) >> shift);
}

// Quotient rounding toward zero, 0 when the divisor is 0.
inline int Div0(int a, int b) { return b == 0 ? 0 : a / b; }
inline int64_t Div0(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }
// a / b to the nearest (halves away from zero), 0 when b is 0; b > 0. The
// window averages of the luma: toward zero, every average would lose half a
// step on the mean, and the picture come out darker at every level.
inline int64_t DivNearest(int64_t a, int64_t b) {
  if (b == 0) return 0;
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}
inline int DivNearest(int a, int b) { return (int)DivNearest((int64_t)a, (int64_t)b); }

// The window average of a high band (a departure from the prediction of
// HighResidualRow): a / b in whole steps toward zero once 1/8 of b is
// added to |a|, so that an average of 7/8 of a step or more counts as a
// step (0.9 -> 1, 1.8 -> 1, 1.9 -> 2). Toward zero the fine
// detail under a step, which the noise hides in each sample but the
// average finds, would all be lost and the cells come out flat; to the
// nearest, the average's own noise would stay in every cell.
inline int BandQuotient(int a, int b) {
  if (b == 0) return 0;
  const int64_t lift = (int64_t)b / 8;
  return a >= 0 ? (int)(((int64_t)a + lift) / b) : -(int)((-(int64_t)a + lift) / b);
}

// The window average of a high band (a departure from the prediction of
// HighResidualRow) in sixteenths of a step, to the nearest (halves away
// from zero); the blocks are rebuilt from these sixteenths (see
// WritePredictedBlock), which take the noise off there.
inline int BandAverageFine(int a, int b) { return (int)DivNearest((int64_t)a * 16, (int64_t)b); }

// Shrink of a level-0 cell's averaged detail (sixteenths of a band step) at
// noise ceiling `ceiling`, the scale of the patch distances at the pixel
// (about the square of the noise): 5/4 of its square root, so that it
// follows the noise left in the window's average, at ISO 1600 about a third
// of a step, at ISO 12800 a step.
constexpr int kShrinkPerRoot = 20;  // sixteenths of the root, in sixteenths
inline int BandShrink(int ceiling) {
  if (ceiling <= 0) return 0;
  // r = floor(16 sqrt(ceiling)), exact (the double root is within one)
  const uint64_t v = (uint64_t)ceiling << 8;
  uint64_t r = (uint64_t)std::sqrt((double)v);
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return (int)((kShrinkPerRoot * r) >> 8);
}

// d moved toward zero by t (t >= 0), to zero when |d| <= t.
inline int ShrinkToward0(int d, int t) { return d > t ? d - t : (d < -t ? d + t : 0); }

// Squared difference of two samples, saturated at 65535 after the shift.
inline unsigned short SqDiff(int n, int c, int shift) {
  int64_t d = (int64_t)n - c;
  int64_t v = (d * d) >> (shift & 31);
  return (unsigned short)(v > 65535 ? 65535 : v);
}

// Power-of-two patch weight of distance d under the reciprocal inv = 0x8000 / noise.
inline int PatchWeight(unsigned d, int inv) {
  int e = 8 - (int)(((uint32_t)d * (uint32_t)inv) >> 15);
  return e < 0 ? 0 : (1 << e);
}

// The high bands that a smooth picture's low band predicts for row r of a
// level-0 band: the within-cell steps that linear interpolation between the
// cell centres gives (top minus bottom, left minus right, diagonal), from
// the low band's neighbours, the two straight steps each smoothed 1, 2, 1
// across their direction (rows and columns mirrored). The level-0 passes
// average the bands' departures from this prediction and add it back: where
// the cells' detail is noise it is drawn toward the slope of their
// neighbours, not toward zero (four equal samples, which leave a pattern of
// pixel pairs and flat 2x2 cells). The prediction is kept in sixteenths of a
// band step (`pred`): a smooth slope of less than a level a pixel, the
// common case in shadows and skies, predicts steps below one, which whole
// steps would round to flat cells; the departures (`residual`) are taken
// from the prediction rounded to whole steps. `low` holds rows of
// `lowRowVals` samples with channel 0 every `lowStride` samples; `high` is
// row r of the bands.
constexpr int kStepFracBits = 4;
inline int WholeSteps(int q) { return (q + (1 << (kStepFracBits - 1))) >> kStepFracBits; }
inline void HighResidualRow(const short* low, int lowStride, size_t lowRowVals, int W, int H, int r,
                            const short* high, short* residual, short* pred) {
  const short* up = low + (size_t)Mirror(r - 1, H) * lowRowVals;
  const short* mid = low + (size_t)Mirror(r, H) * lowRowVals;
  const short* down = low + (size_t)Mirror(r + 1, H) * lowRowVals;
  for (int x = 0; x < W; ++x) {
    const size_t l = (size_t)Mirror(x - 1, W) * lowStride, c = (size_t)x * lowStride,
                 rr = (size_t)Mirror(x + 1, W) * lowStride;
    short* p = pred + 3 * (size_t)x;
    // (sum) / 32 and (sum) / 64 whole steps, in sixteenths
    p[0] = (short)(((up[l] + 2 * up[c] + up[rr]) - (down[l] + 2 * down[c] + down[rr])) / 2);
    p[1] = (short)(((up[l] + 2 * mid[l] + down[l]) - (up[rr] + 2 * mid[rr] + down[rr])) / 2);
    p[2] = (short)((up[l] - up[rr] - down[l] + down[rr]) / 4);
    for (int b = 0; b < 3; ++b)
      residual[3 * (size_t)x + b] = (short)(high[3 * (size_t)x + b] - WholeSteps(p[b]));
  }
}

// 2x2 luma block from the averaged luma and its three high bands (slots h0
// to h0 + 2 of v) into two 8-bit rows.
inline unsigned char BlockSample(int s) {
  if (s < 0) return 0;
  s >>= 1;
  return (unsigned char)(s > 255 ? 255 : s);
}
inline void WriteBlock(unsigned char** yrows, int x, const int* v, int h0) {
  const int Y = v[0], a = v[h0], b = v[h0 + 1], c = v[h0 + 2];
  yrows[0][2 * x] = BlockSample(Y + a + b + c + 1);
  yrows[0][2 * x + 1] = BlockSample(Y + a - b - c + 1);
  yrows[1][2 * x] = BlockSample(Y - a + b - c + 1);
  yrows[1][2 * x + 1] = BlockSample(Y - a - b + c + 1);
}

// The block of a pixel whose high bands (slots h0 to h0 + 2 of v) are
// averaged departures from HighResidualRow's whole-step prediction, in
// sixteenths of a step (`pred` null: the bands themselves, in whole steps).
// The departure from the fine prediction (the average less what the
// prediction's rounding to whole steps put into every departure) is shrunk
// toward zero by `shrink` sixteenths (the noise left in the average) and the
// fine prediction added back, so that the four samples are rounded once,
// from the fine steps: where the cells' detail is noise it goes to the
// slope of their neighbours; detail above the noise keeps all but `shrink`.
// `kept`: the bands are the pixel's own departures, undenoised; they come
// back whole, as they were.
inline void WritePredictedBlock(unsigned char** yrows, int x, const int* v, int h0, const short* pred,
                                bool kept = false, int shrink = 0) {
  if (pred == nullptr) {
    WriteBlock(yrows, x, v, h0);
    return;
  }
  constexpr int F = kStepFracBits;
  constexpr int kOne = 1 << F;  // one step in sixteenths; bands are signed, so scale, not shift
  const short* p = pred + 3 * (size_t)x;
  int q[3];
  for (int b = 0; b < 3; ++b) {
    const int whole = WholeSteps(p[b]) * kOne;
    q[b] = kept ? v[h0 + b] + whole : p[b] + ShrinkToward0(v[h0 + b] - (p[b] - whole), shrink);
  }
  const int Y = v[0] * kOne, a = q[0], b = q[1], c = q[2], half = kOne;
  auto sample = [](int s) { return BlockSample(s >> F); };
  yrows[0][2 * x] = sample(Y + a + b + c + half);
  yrows[0][2 * x + 1] = sample(Y + a - b - c + half);
  yrows[1][2 * x] = sample(Y - a + b - c + half);
  yrows[1][2 * x + 1] = sample(Y - a - b + c + half);
}

// Chroma of the 5x5 YUVH form and the map forms: (v + 257) >> 1; of the
// 7x7 form: v / 2 + 128.
inline unsigned char RuleA(int v) { return (unsigned char)Clamp((v + 257) >> 1, 0, 255); }
inline unsigned char RuleB(int v) { return (unsigned char)Clamp(v / 2 + 128, 0, 255); }

// Shortest block of rows of the parallel drivers: each block primes its
// sliding windows with the rows above it (up to eight), which a shorter
// block would not repay.
constexpr int kBlockRows = 8;

// Rows of a block handed to thread t of T over n rows: the first n % T
// threads take one row more.
inline void ThreadRows(int n, int T, int t, int* first, int* count) {
  int q = n / T, r = n % T;
  if (t < r) {
    *first = t * (q + 1);
    *count = q + 1;
  } else {
    *first = r + t * q;
    *count = q;
  }
}

}  // namespace nlm
