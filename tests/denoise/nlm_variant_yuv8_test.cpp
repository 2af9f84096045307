// Serial 8-bit packed YUV and Y8 denoise onto 16-bit residuals: the workers
// against a per-pixel reference (explicit mirror indices, windows written
// out), exact cases, the entries' members and lines, the optimised drivers
// of the 7x7 slots against the serial bodies, and noisy levels.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_ref_distance.h"
#include "tests/denoise/nlm_test_util.h"
#include "fixtures/noisy_levels.h"
#include "tests/memory/pool_environment.h"

namespace {

// Initialising a namespace-scope constant makes the call run before main, so it has been made by
// the time a test body starts. The argument is 64 * 2^20 = 67,108,864.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using nlm_test::M;

// Picks both the worker overload and the residual layout: kMap passes a map and splits the
// residual into Y and interleaved UV, kPlain passes no map and uses one three-channel residual,
// kY8 passes a map with one-channel source and residual.
enum Kind { kMap, kPlain, kY8 };

const char* Name(Kind k) { return k == kMap ? "map" : (k == kPlain ? "plain" : "y8"); }

// Everything a pass reads and writes, held by value, so copying a Case gives the reference and the
// worker identical starting images.
struct Case {
  int w, h, n;  // n bytes per pixel: 3 (YUV8) or 1 (Y8)
  std::vector<uint8_t> src;
  std::vector<uint8_t> state, map;
  // Rows may be fewer than h: RefPass clamps the row index to the last one, so stateRows must be
  // at least 1. mapRows may be 0 for kPlain, which reads no map.
  int stateRows, mapRows;
  std::vector<int16_t> y, uv;  // y: 1 channel (map, Y8) or 3 (plain)
};

// Factor index of window entry (r, c) from the direction tables: 0 on the
// direction's line through the centre (R, R), 1 next to it, 2 elsewhere.
int FactorIndex(int t, int r, int c, int R) {
  bool on, next;
  // Direction 0 is the main diagonal, 1 the centre column, 2 the other diagonal and the rest the
  // centre row. With R = 3, t = 2 and entry (1, 4), r + c = 5 is one off 2 * R = 6, so the result
  // is 1.
  switch (t) {
    case 0: on = r == c; next = std::abs(r - c) == 1; break;
    case 1: on = c == R; next = std::abs(c - R) == 1; break;
    case 2: on = r + c == 2 * R; next = std::abs(r + c - 2 * R) == 1; break;
    default: on = r == R; next = std::abs(r - R) == 1; break;
  }
  return on ? 0 : (next ? 1 : 2);
}

// The whole pass per pixel in raster order: distances from the mirrored
// image, the filter's weight step, the window written from its definition.
void RefPass(CNLMDNSFilter7x7 f, Case& c, Kind kind, int R, int shift) {
  // f arrives by value, so what the weight steps change in its own members does not reach the
  // caller's filter, which runs the worker afterwards. S is 7 or 5.
  const int w = c.w, h = c.h, S = 2 * R + 1;
  // RefDistance is given a single plane of shorts, so the first channel is pulled out of the
  // packed bytes; distances depend on luma alone.
  std::vector<short> Y((size_t)w * h);
  for (size_t p = 0; p < Y.size(); ++p) Y[p] = c.src[p * c.n];
  // Mirrors on each read, so window positions outside the image need no padded copy.
  auto px = [&](int y, int x, int k) { return (int)c.src[((size_t)M(y, h) * w + M(x, w)) * c.n + k]; };
  // Used as a multiplier instead of a left shift because centred chroma can be negative; the
  // 64-bit type also widens the products below.
  const int64_t sc = (int64_t)1 << shift;
  // Raster order matters: a pixel reads its state byte and rewrites it at the end. With stateRows
  // = 2 and h = 7, image rows 1 to 6 share state row 1, so each of them sees what the row above
  // left there.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Sized for the 7x7 window; the 5x5 form packs its 25 entries at the front with stride S.
      // For R = 2, dy = -2 and dx = 1 the index is 5 * 0 + 3 = 3.
      unsigned short dist[49];
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx)
          dist[S * (dy + R) + dx + R] = nlm_test::RefDistance(Y.data(), w, h, 1, 1, x, y, dy, dx, 0);
      const int Yc = px(y, x, 0);
      // Both input and output of the weight step's pixel: after blending it is overwritten with
      // direction t in the top two bits and strength s in the lower ones.
      unsigned char* st = &c.state[(size_t)std::min(y, c.stateRows - 1) * w + x];
      const int b = kind == kPlain ? 0 : c.map[(size_t)std::min(y, c.mapRows - 1) * w + x];
      const bool radial = f.bRadiusGainEnable == 1;
      // Positions on the unreduced grid: x = 3 at shift 2 becomes 12. Only the radial overloads
      // take them.
      const int col = x << shift, row = y << shift;
      int wt[49], t, s;
      // The overload follows from three choices: window size, whether a map value b is passed, and
      // whether the position is passed for the radius gain. Exactly one call runs and fills t, s
      // and wt, which are uninitialised until then.
      if (kind == kPlain) {
        if (R == 3 && radial) f.Diff2Weight(dist, st, Yc, t, s, wt, col, row);
        if (R == 3 && !radial) f.Diff2Weight(dist, st, Yc, t, s, wt);
        if (R == 2 && radial) f.Diff2Weight_5x5(dist, st, Yc, t, s, wt, col, row);
        if (R == 2 && !radial) f.Diff2Weight_5x5(dist, st, Yc, t, s, wt);
      } else {
        if (R == 3 && radial) f.Diff2Weight(dist, st, Yc, b, t, s, wt, col, row);
        if (R == 3 && !radial) f.Diff2Weight(dist, st, Yc, b, t, s, wt);
        if (R == 2 && radial) f.Diff2Weight_5x5(dist, st, Yc, b, t, s, wt, col, row);
        if (R == 2 && !radial) f.Diff2Weight_5x5(dist, st, Yc, b, t, s, wt);
      }
      const int T = f.nMinNoiseCoef;
      // Linear in the map value: b = T gives a, b = 128 gives g, and larger values extrapolate.
      // With T = 64, a = 16, g = 12 and b = 255 it is (-127 * 16 + 191 * 12) / 64 = 4. T = 128
      // would divide by zero, so it yields 0.
      auto blend = [&](int a, int g) { return T == 128 ? 0 : ((128 - b) * a + (b - T) * g) / (128 - T); };
      int aY = kind == kPlain ? f.nAddBackY : blend(f.nAddBackY, f.nGhostAddBackY);
      const int aUV = kind == kPlain ? f.nAddBackUV : blend(f.nAddBackUV, f.nGhostAddBackUV);
      // Luma only, after the blend and after the weight step has run. The gain is held to
      // 128..256, so the share can drop to half but not grow: 6 at gain 192 becomes 768 / 192 = 4.
      if (f.bAddBackLocalGainEnable) aY = aY * 128 / std::min(std::max(f.nPixelGain, 128), 256);
      // Luma and chroma keep separate weight sums because their weights differ: luma uses the
      // direction-adjusted weight, chroma mixes the plain weight with a chroma similarity.
      int64_t sT = 0, sTY = 0, sE = 0, sEU = 0, sEV = 0;
      const int Uc = c.n == 3 ? px(y, x, 1) : 0, Vc = c.n == 3 ? px(y, x, 2) : 0;
      for (int r = 0; r < S; ++r)
        for (int q = 0; q < S; ++q) {
          const int u = wt[S * r + q];
          const int fac = f.nDirCoef[FactorIndex(t, r, q, R)];
          // Strength s moves the weight, in 32nds, towards its direction-scaled value, which is
          // capped at 256. With u = 100, fac = 8 and s = 16, the scaled value is 50 and the result
          // (100 * 16 + 16 * 50) >> 5 = 75. A strength of 0 leaves u alone.
          const int tt = s <= 0 ? u : (u * (32 - s) + s * std::min(u * fac / 16, 256)) >> 5;
          sT += tt;
          sTY += tt * px(y + r - R, x + q - R, 0);
          if (c.n == 3) {
            const int dU = px(y + r - R, x + q - R, 1) - Uc, dV = px(y + r - R, x + q - R, 2) - Vc;
            // Similarity halves for each unit of noise-scaled squared chroma difference. With both
            // inverses at 0x8000, dU = 2 and dV = 1 cost 4 + 1, so e = 3 and the weight is 8;
            // equal chroma gives 256, and a negative exponent gives 0 instead of an invalid shift.
            const int e = 8 - ((dU * dU * f.nUVNoiseInv[0]) >> 15) - ((dV * dV * f.nUVNoiseInv[1]) >> 15);
            const int cw = e < 0 ? 0 : 1 << e;
            // Starts from u, not tt, so the direction factor does not touch chroma. The two window
            // sizes round negative mixes differently: for u = 20, cw = 1 and coefficient 8 the
            // product is -152, which gives 20 - 10 = 10 with the shift and 20 - 9 = 11 with the
            // division.
            const int E = R == 3 ? u + (((cw - u) * f.nUVWCoef) >> 4) : u + ((cw - u) * f.nUVWCoef) / 16;
            sE += E;
            sEU += E * px(y + r - R, x + q - R, 1);
            sEV += E * px(y + r - R, x + q - R, 2);
          }
        }
      const size_t p = (size_t)y * w + x;
      // Y8 works in whole 8-bit levels: the mean is truncated, the share added back, the result
      // clamped to a byte and only then scaled, so the amount added is a multiple of sc. With m =
      // 100, Yc = 109 and aY = 3 it is 100 + 27 / 16 = 101. From aY = 16 upwards the source byte
      // is kept.
      if (kind == kY8) {
        int v = Yc;
        if (aY <= 15) {
          const int64_t m = sT ? sTY / sT : 0;
          v = (int)std::min<int64_t>(std::max<int64_t>(m + aY * (Yc - m) / 16, 0), 255);
        }
        c.y[p] = (int16_t)(c.y[p] + v * sc);
      } else {
        int64_t out[3];
        // Full shares bypass the averages. Without this branch aUV = 20 would overshoot the centre
        // by a quarter of its distance from the mean. The luma test is an exact 16, so an
        // extrapolated 17 takes the general path.
        if (aY == 16 && aUV >= 16) {
          out[0] = Yc * sc;
          out[1] = (Uc - 128) * sc;
          out[2] = (Vc - 128) * sc;
        } else {
          // Scaling before dividing keeps fraction bits that Y8 drops: sTY = 1005, sT = 10 and sc
          // = 4 give 402, where dividing first would give 400.
          const int64_t m = sT ? (sTY * sc) / sT : 0;
          out[0] = m + ((Yc * sc - m) * aY) / 16;
          // Subtracting 128 * sE recentres the sum before the division, so truncation goes towards
          // neutral chroma, and an empty weight sum yields neutral 0.
          const int64_t mU = sE ? ((sEU - 128 * sE) * sc) / sE : 0;
          const int64_t mV = sE ? ((sEV - 128 * sE) * sc) / sE : 0;
          out[1] = mU + (((Uc - 128) * sc - mU) * aUV) / 16;
          out[2] = mV + (((Vc - 128) * sc - mV) * aUV) / 16;
        }
        if (kind == kMap) {
          c.y[p] = (int16_t)(c.y[p] + out[0]);
          c.uv[2 * p] = (int16_t)(c.uv[2 * p] + out[1]);
          c.uv[2 * p + 1] = (int16_t)(c.uv[2 * p + 1] + out[2]);
        } else {
          for (int i = 0; i < 3; ++i) c.y[3 * p + i] = (int16_t)(c.y[3 * p + i] + out[i]);
        }
      }
      *st = (unsigned char)((t << 6) | s);
    }
}

// Random residuals, state and map; the source structured (a slanted
// sawtooth with noise) or, with `lattice`, drawn from multiples of 6.
Case MakeCase(int w, int h, Kind kind, int stateRows, int mapRows, uint32_t seed,
              bool lattice = false, int mapMax = 128) {
  // The seed fixes every image. Raw generator output with % is used instead of a standard
  // distribution, whose values may differ between libraries, so a failing case can be repeated.
  std::mt19937 rng(seed);
  Case c;
  c.w = w;
  c.h = h;
  c.n = kind == kY8 ? 1 : 3;
  c.stateRows = stateRows;
  c.mapRows = mapRows;
  const size_t N = (size_t)w * h;
  if (lattice) {
    c.src = fixtures::LatticeBytes(N * c.n, 60, 6, 17, seed);
  } else {
    c.src.resize(N * c.n);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* q = &c.src[((size_t)y * w + x) * c.n];
        // Ranges stay clear of byte wrap-around: luma is at most 80 + 49 + 8 = 137, U lies in
        // 120..136 and V in 110..134. At x = 3, y = 2 the sawtooth gives 53 % 50 = 3, so luma is
        // 83 plus noise.
        q[0] = (uint8_t)(80 + (x * 13 + y * 7) % 50 + rng() % 9);
        if (c.n == 3) {
          q[1] = (uint8_t)(120 + rng() % 17);
          q[2] = (uint8_t)(110 + rng() % 25);
        }
      }
  }
  // Unrestricted random bytes, so the pass starts from arbitrary direction and strength bits.
  c.state.resize((size_t)w * stateRows);
  for (auto& v : c.state) v = (uint8_t)rng();
  // At least one row even for mapRows = 0, matching the map image that RunWorker creates and fills
  // from this vector.
  c.map.resize((size_t)w * std::max(mapRows, 1));
  for (auto& v : c.map) v = (uint8_t)(rng() % (mapMax + 1));
  c.y.resize(N * (kind == kPlain ? 3 : 1));
  c.uv.resize(kind == kMap ? 2 * N : 0);
  // Non-zero residuals of both signs, -1000..1000, show up a worker that overwrites instead of
  // adding.
  for (auto& v : c.y) v = (int16_t)((int)(rng() % 2001) - 1000);
  for (auto& v : c.uv) v = (int16_t)((int)(rng() % 2001) - 1000);
  return c;
}

// Runs a worker (through `f`'s table for the 7x7 YUV8 forms) on copies of
// the case's images; returns the outputs, or the unchanged case on false.
Case RunWorker(CNLMDNSFilter7x7& f, const Case& in, Kind kind, int R, int shift, bool* ok = nullptr) {
  // Works on a copy, so the same input can be passed to several filters or team sizes. Creation
  // failures use EXPECT because gtest's ASSERT macros need a function returning void.
  Case c = in;
  CGrayImage st, mp;
  EXPECT_TRUE(st.Create(c.w, c.stateRows));
  // Copies the rows as one block, which relies on the image data having no gaps between rows.
  std::copy(c.state.begin(), c.state.end(), st.m_pData);
  EXPECT_TRUE(mp.Create(c.w, std::max(c.mapRows, 1)));
  std::copy(c.map.begin(), c.map.end(), mp.m_pData);
  CMultiChannelImage y, uv;
  EXPECT_TRUE(y.SetSize(c.w, c.h, kind == kPlain ? 3 : 1));
  std::copy(c.y.begin(), c.y.end(), y.m_pData);
  // Created for all kinds but filled, passed and read back only for kMap.
  EXPECT_TRUE(uv.SetSize(c.w, c.h, 2));
  if (kind == kMap) std::copy(c.uv.begin(), c.uv.end(), uv.m_pData);
  bool r;
  if (kind == kY8) {
    CGrayImage src;
    EXPECT_TRUE(src.Create(c.w, c.h));
    std::copy(c.src.begin(), c.src.end(), src.m_pData);
    r = R == 3 ? f.DNSY8Image2D_L(&src, &st, &mp, &y, shift)
               : f.DNSY8Image2D_L_5x5(&src, &st, &mp, &y, shift);
  } else {
    CBGRImage src;
    EXPECT_TRUE(src.Create(c.w, c.h));
    std::copy(c.src.begin(), c.src.end(), src.m_pData);
    if (kind == kMap)
      r = R == 3 ? f.DNSYUV8Image2D_L(&src, &st, &mp, &y, &uv, shift)
                 : f.DNSYUV8Image2D_L_5x5(&src, &st, &mp, &y, &uv, shift);
    else
      r = R == 3 ? f.DNSYUV8Image2D_L(&src, &st, &y, shift)
                 : f.DNSYUV8Image2D_L_5x5(&src, &st, &y, shift);
  }
  // A refusal does not fail here: the caller learns of it through ok, or by finding the images
  // unchanged.
  if (ok != nullptr) *ok = r;
  c.state = nlm_test::Samples(st);
  c.y = nlm_test::Samples(y);
  if (kind == kMap) c.uv = std::vector<int16_t>(uv.m_pData, uv.m_pData + c.uv.size());
  return c;
}

// State is compared as well as the residuals, since it is an output that feeds the next use of the
// same state row. Non-fatal checks let all three report.
void ExpectSame(const Case& a, const Case& b, const std::string& what) {
  EXPECT_EQ(a.y, b.y) << what;
  EXPECT_EQ(a.uv, b.uv) << what;
  EXPECT_EQ(a.state, b.state) << what;
}

// Builds one random case per shape, runs RefPass and the worker from the same input and demands
// bit equality. The list starts at the smallest accepted sizes, 4x7 and 3x5, where mirroring is
// heaviest, and goes on to short state and map images.
TEST(NlmVariantYUV8, WorkersEqualTheReference) {
  struct Shape {
    int w, h, R;
    Kind kind;
    int shift, stateRows, mapRows;
    bool radial, bigShares;
    int minCoef = 0;  // 128: blended add-backs of 0
  } shapes[] = {
      {4, 7, 3, kMap, 2, 7, 7, true, false},    {4, 7, 3, kPlain, 0, 7, 0, false, false},
      {4, 7, 3, kY8, 1, 7, 7, true, false},     {3, 5, 2, kMap, 2, 5, 5, true, false},
      {3, 5, 2, kPlain, 3, 5, 0, true, false},  {3, 5, 2, kY8, 0, 5, 5, false, false},
      {9, 11, 3, kMap, 3, 4, 2, true, true},    {11, 9, 2, kMap, 1, 3, 9, false, false},
      {13, 8, 3, kPlain, 2, 2, 0, true, true},  {10, 13, 2, kY8, 2, 13, 5, true, true},
      {8, 7, 3, kY8, 0, 1, 1, false, false},    {12, 10, 2, kPlain, 4, 10, 0, true, false},
      {7, 9, 3, kMap, 1, 9, 9, true, false, 128}, {6, 6, 2, kY8, 2, 6, 6, true, true, 128},
  };
  uint32_t seed = 11;
  for (const Shape& s : shapes) {
    CNLMDNSFilter7x7 f;
    // The configured size is twice the scaled image: for w = 9 and shift 3 it is 144, while x <<
    // shift reaches 64. The radial positions therefore stay in the left and upper half.
    nlm_test::Configure(f, s.w << (s.shift + 1), s.h << (s.shift + 1));
    f.bRadiusGainEnable = s.radial ? 1 : 0;
    if (s.bigShares) {  // add-backs at 16 and beyond, a map value extrapolating them
      // With the local gain off, a share of 16 stays 16. Plain cases then take the full-share
      // branch at each pixel, while map cases meet it only where the blend lands on it.
      f.nAddBackY = 16;
      f.nAddBackUV = 20;
      f.nGhostAddBackY = 12;
      f.nGhostAddBackUV = 16;
      f.bAddBackLocalGainEnable = false;
    }
    if (s.minCoef != 0) f.nMinNoiseCoef = s.minCoef;
    const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " R" +
                             std::to_string(s.R) + " " + Name(s.kind);
    // map values beyond 128 extrapolate the add-backs (with the large shares)
    const Case in = MakeCase(s.w, s.h, s.kind, s.stateRows, s.mapRows, seed++, false,
                             s.bigShares ? 255 : 128);
    // The reference runs in place on its own copy and leaves `in` for the worker.
    Case expect = in;
    RefPass(f, expect, s.kind, s.R, s.shift);
    ExpectSame(RunWorker(f, in, s.kind, s.R, s.shift), expect, what);
  }
}

// Each row breaks one size or channel rule; worker and entry must both return false, print nothing
// and leave state and residuals as they were.
TEST(NlmVariantYUV8, RefusalsWriteNothing) {
  // One row or column under the minimum, narrower state or map images,
  // residuals smaller than the image, wrong channel counts.
  struct Bad {
    int w, h, R;
    Kind kind;
    int stateW, mapW, resW, resH, yC, uvC, srcC;
    const char* what;
  } cases[] = {
      {3, 7, 3, kMap, 3, 3, 3, 7, 1, 2, 3, "7x7 three columns"},
      {4, 6, 3, kPlain, 4, 4, 4, 6, 3, 2, 3, "7x7 six rows"},
      {2, 5, 2, kMap, 2, 2, 2, 5, 1, 2, 3, "5x5 two columns"},
      {3, 4, 2, kY8, 3, 3, 3, 4, 1, 2, 1, "5x5 four rows"},
      {6, 8, 3, kMap, 5, 6, 6, 8, 1, 2, 3, "state narrower"},
      {6, 8, 2, kY8, 6, 5, 6, 8, 1, 2, 1, "map narrower"},
      {6, 8, 3, kMap, 6, 6, 6, 7, 1, 2, 3, "Y residual lower"},
      {6, 8, 2, kPlain, 6, 6, 5, 8, 3, 2, 3, "residual narrower"},
      {6, 8, 3, kMap, 6, 6, 6, 8, 1, 3, 3, "UV residual with 3 channels"},
      {6, 8, 3, kPlain, 6, 6, 6, 8, 1, 2, 3, "plain residual with 1 channel"},
      {6, 8, 3, kY8, 6, 6, 6, 8, 1, 2, 3, "Y8 source with 3 channels"},
  };
  for (const Bad& b : cases) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 32, 32);
    CGrayImage gray;
    CBGRImage packed;
    if (b.kind == kY8)
      nlm_test::FillRandom(gray, b.w, b.h, b.srcC, 1);
    else
      nlm_test::FillRandom(packed, b.w, b.h, b.srcC, 1);
    CGrayImage st, mp;
    nlm_test::FillRandom(st, b.stateW, b.h, 1, 2);
    nlm_test::FillRandom(mp, b.mapW, b.h, 1, 3, 0, 128);
    CMultiChannelImage y, uv;
    ASSERT_TRUE(y.SetSize(b.resW, b.resH, b.yC));
    ASSERT_TRUE(uv.SetSize(b.resW, b.resH, b.uvC));
    // A constant fill makes a stray write visible in the comparisons below.
    std::fill(y.m_pData, y.m_pData + (size_t)b.resW * b.resH * b.yC, 5);
    std::fill(uv.m_pData, uv.m_pData + (size_t)b.resW * b.resH * b.uvC, 5);
    const auto state0 = nlm_test::Samples(st);
    int uvNoise[2] = {8, 8};
    bool r;
    // Entries print their parameters when they accept a call, so empty output shows that the
    // checks come before the print.
    testing::internal::CaptureStdout();
    if (b.kind == kY8) {
      CGrayImage* g = &gray;
      // Because || stops at the first true, the entry is called only once the worker has refused,
      // and r is true if either accepts. The 5x5 Y8 form has a worker only.
      r = (b.R == 3 ? f.DNSY8Image2D_L(g, &st, &mp, &y, 1) : f.DNSY8Image2D_L_5x5(g, &st, &mp, &y, 1)) ||
          (b.R == 3 && f.DNSY8Image2D(g, &y, &st, &mp, 4, 40, 24, 64, 3, 1));
    } else {
      CBGRImage* p = &packed;
      if (b.kind == kMap)
        r = b.R == 3 ? f.DNSYUV8Image2D_L(p, &st, &mp, &y, &uv, 1) ||
                           f.DNSYUV8Image2D(p, &y, &uv, &st, &mp, 4, 40, 24, 64, uvNoise, 3, 2, 1)
                     : f.DNSYUV8Image2D_L_5x5(p, &st, &mp, &y, &uv, 1) ||
                           f.DNSYUV8Image2D_5x5(p, &y, &uv, &st, &mp, 4, 40, 24, 64, uvNoise, 3, 2, 1);
      else
        r = b.R == 3 ? f.DNSYUV8Image2D_L(p, &st, &y, 1) ||
                           f.DNSYUV8Image2D(p, &y, &st, 4, 40, 64, uvNoise, 3, 2, 1)
                     : f.DNSYUV8Image2D_L_5x5(p, &st, &y, 1) ||
                           f.DNSYUV8Image2D_5x5(p, &y, &st, 4, 40, 64, uvNoise, 3, 2, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << b.what;
    EXPECT_FALSE(r) << b.what;
    EXPECT_EQ(nlm_test::Samples(st), state0) << b.what;
    EXPECT_EQ(nlm_test::Samples(y), std::vector<short>((size_t)b.resW * b.resH * b.yC, 5)) << b.what;
    EXPECT_EQ(nlm_test::Samples(uv), std::vector<short>((size_t)b.resW * b.resH * b.uvC, 5)) << b.what;
  }
}

// Packed bytes and the residual of a 16-bit band split at `shift`: the
// residual is what the bytes do not hold (chroma re-centred on 0).
struct Split {
  // The same low bits are stored twice, split into y and uv for the map form and interleaved in
  // yuv for the plain form, so one Split serves both overloads.
  CBGRImage src;
  CMultiChannelImage y, uv, yuv;
  std::vector<int16_t> band;  // Y, U, V per pixel
};

void SplitBand(Split& s, const std::vector<uint8_t>& bytes, int w, int h, int shift,
               std::mt19937& rng) {
  ASSERT_TRUE(s.src.Create(w, h));
  std::copy(bytes.begin(), bytes.end(), s.src.m_pData);
  ASSERT_TRUE(s.y.SetSize(w, h, 1));
  ASSERT_TRUE(s.uv.SetSize(w, h, 2));
  ASSERT_TRUE(s.yuv.SetSize(w, h, 3));
  s.band.resize((size_t)w * h * 3);
  for (size_t p = 0; p < (size_t)w * h; ++p)
    for (int k = 0; k < 3; ++k) {
      const int low = (int)(rng() % (1u << shift));
      // Example at shift 3: U byte 90 with low bits 5 gives (90 - 128) * 8 + 5 = -299, and the
      // residual stores 5. Adding back the scaled, centred byte restores -299.
      const int v = (bytes[3 * p + k] - (k ? 128 : 0)) * (1 << shift) + low;
      s.band[3 * p + k] = (int16_t)v;
      s.yuv.m_pData[3 * p + k] = (short)low;
      if (k == 0)
        s.y.m_pData[p] = (short)low;
      else
        s.uv.m_pData[2 * p + k - 1] = (short)low;
    }
}

// If the filter returns the source bytes exactly, bytes plus residual must equal the band. That
// holds for a flat image, whose weighted mean is the pixel itself, and for full add-backs. With
// chroma share 9, only luma is restored.
TEST(NlmVariantYUV8, FlatImagesAndFullAddBacksRestoreTheBand) {
  std::mt19937 rng(5);
  const int w = 9, h = 8, shift = 3;
  struct Setting {
    bool flat;
    int addBackY, addBackUV;
    bool lumaOnly;  // only Y is expected back
  } settings[] = {{true, 3, 2, false}, {false, 16, 16, false}, {false, 16, 20, false},
                  {false, 16, 9, true}};
  for (const Setting& g : settings)
    for (int R : {3, 2})
      for (bool map : {true, false}) {
        std::vector<uint8_t> bytes((size_t)w * h * 3);
        for (size_t p = 0; p < (size_t)w * h; ++p) {
          bytes[3 * p] = g.flat ? 140 : (uint8_t)rng();
          bytes[3 * p + 1] = (uint8_t)(g.flat ? 90 : 90 + rng() % 5);
          bytes[3 * p + 2] = (uint8_t)(g.flat ? 201 : 201 + rng() % 5);
        }
        Split s;
        SplitBand(s, bytes, w, h, shift, rng);
        CNLMDNSFilter7x7 f;
        nlm_test::Configure(f, 4 * w, 4 * h);
        // Otherwise a pixel gain above 128 would lower the luma share of 16 and the band would not
        // come back.
        f.bAddBackLocalGainEnable = false;
        CGrayImage st, mp;
        nlm_test::FillRandom(st, w, h, 1, 2, 0, 0);
        // map at nMinNoiseCoef: the add-backs themselves
        nlm_test::FillRandom(mp, w, h, 1, 3, f.nMinNoiseCoef, f.nMinNoiseCoef);
        int uvNoise[2] = {40, 40};
        testing::internal::CaptureStdout();
        if (map)
          ASSERT_TRUE(R == 3 ? f.DNSYUV8Image2D(&s.src, &s.y, &s.uv, &st, &mp, 8, 160, 24, 64,
                                                uvNoise, g.addBackY, g.addBackUV, shift)
                             : f.DNSYUV8Image2D_5x5(&s.src, &s.y, &s.uv, &st, &mp, 8, 160, 24, 64,
                                                    uvNoise, g.addBackY, g.addBackUV, shift));
        else
          ASSERT_TRUE(R == 3 ? f.DNSYUV8Image2D(&s.src, &s.yuv, &st, 8, 160, 64, uvNoise,
                                                g.addBackY, g.addBackUV, shift)
                             : f.DNSYUV8Image2D_5x5(&s.src, &s.yuv, &st, 8, 160, 64, uvNoise,
                                                    g.addBackY, g.addBackUV, shift));
        testing::internal::GetCapturedStdout();
        int chromaChanged = 0;
        for (size_t p = 0; p < (size_t)w * h; ++p)
          for (int k = 0; k < 3; ++k) {
            const int got = map ? (k == 0 ? s.y.m_pData[p] : s.uv.m_pData[2 * p + k - 1])
                                : s.yuv.m_pData[3 * p + k];
            if (k > 0 && g.lumaOnly) {
              // Counts differing chroma samples; at least one must differ, which proves that
              // chroma was averaged and not passed through with the full luma share.
              chromaChanged += got != s.band[3 * p + k];
              continue;
            }
            ASSERT_EQ(got, s.band[3 * p + k]) << "R" << R << (map ? " map" : " plain") << " k" << k;
          }
        if (g.lumaOnly) {
          EXPECT_GT(chromaChanged, 0);
        }
      }
}

TEST(NlmVariantYUV8, NegativeOddChromaMixShiftsIn7x7AndDividesIn5x5) {
  // The centre (weight 256) and one position of weight 1, all others of
  // weight 0; every position but the centre has its chroma far off (no
  // similarity), so the one of weight 1 mixes to 1 + (-1 >> 4) = 0 in the
  // 7x7 window and to 1 + (-1) / 16 = 1 in the 5x5 one.
  CNLMDNSFilter7x7 f;
  // 0x8000 cancels the >> 15, so the raw squared difference is the penalty: 127 * 127 pushes the
  // exponent far below 0 and the similarity to 0.
  f.nUVNoiseInv[0] = f.nUVNoiseInv[1] = 0x8000;
  f.nUVWCoef = 1;
  f.nAddBackY = 0;
  f.nAddBackUV = 0;
  int w7[49] = {}, w5[25] = {};
  w7[24] = w5[12] = 256;
  w7[0] = w5[0] = 1;
  for (auto& row : f.nWinYUV7)
    for (auto& p : row) p[0] = 50, p[1] = 128, p[2] = 128;
  for (auto& row : f.nWinYUV5)
    for (auto& p : row) p[0] = 50, p[1] = 128, p[2] = 128;
  // Sets U to 255 across the window, centre included; the centre is put back to 128 afterwards, so
  // these steps must stay in this order.
  for (auto& row : f.nWinYUV7)
    for (auto& p : row) p[1] = 255;
  for (auto& row : f.nWinYUV5)
    for (auto& p : row) p[1] = 255;
  f.nWinYUV7[3][3][1] = f.nWinYUV5[2][2][1] = 128;
  int r7[3], r5[3];
  f.WeightedAvgYUV8Window(w7, 0, 0, r7, 3, 2);
  f.WeightedAvgYUV8Window_5x5(w5, 0, 0, r5, 3, 2);
  EXPECT_EQ(r7[1], 0);
  // Chroma sum over weight sum: the surviving weight 1 contributes 127, scaled by 4 to 508, and
  // 508 / 257 = 1. In the 7x7 window that weight has become 0, so only the neutral centre counts.
  EXPECT_EQ(r5[1], (127 * 4) / 257);
  EXPECT_EQ(r5[1], 1);
  EXPECT_EQ(r7[0], 200);  // luma of a flat window: 50 << 2
  EXPECT_EQ(r5[0], 200);
}

// One filter object goes through all the calls in sequence, and some checks depend on what an
// earlier call left in it, so the calls cannot be reordered freely.
TEST(NlmVariantYUV8, EntriesStoreAndPrintTheirParameters) {
  const int w = 6, h = 7;
  CBGRImage src;
  nlm_test::FillRandom(src, w, h, 3, 4);
  CGrayImage y8;
  nlm_test::FillRandom(y8, w, h, 1, 5);
  CGrayImage st, mp;
  nlm_test::FillRandom(st, w, h, 1, 6);
  nlm_test::FillRandom(mp, w, h, 1, 7, 0, 128);
  CMultiChannelImage y, uv, yuv;
  ASSERT_TRUE(y.SetSize(w, h, 1));
  ASSERT_TRUE(uv.SetSize(w, h, 2));
  ASSERT_TRUE(yuv.SetSize(w, h, 3));
  y.m_nMaxLevel = 511;
  yuv.m_nMaxLevel = 1023;
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 4 * w, 4 * h);
  int uvNoise[2] = {0, 7};
  // Set before the call to show the cap at the call's add-backs of 8 and 6: 20 is printed as 8,
  // while 3 stays 3.
  f.nGhostAddBackY = 20;
  f.nGhostAddBackUV = 3;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUV8Image2D(&src, &y, &uv, &st, &mp, 5, 30, 24, 64, uvNoise, 8, 6, 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=5 MaxYNoise=30 UVNoise=[0,7] Alpha=64 AddBackYUV=[8,6] Shift=2 "
            "GhostAddBack=[8,3]\n");
  EXPECT_EQ(f.nMaxYNoise, 7);  // 30 >> 2
  EXPECT_EQ(f.nUVNoise[0], 1);  // never below 1
  EXPECT_EQ(f.nUVNoise[1], 1);
  // With noise 1 the inverse is 1.0 in 15-bit fixed point.
  EXPECT_EQ(f.nUVNoiseInv[0], 0x8000);
  // The map scale is in 16ths and rounded: 7 * 24 / 16 = 10.5 becomes 11.
  EXPECT_EQ(f.nGhostMaxYNoise, (7 * 24 + 8) >> 4);
  // Taken from the Y residual here, and from the three-channel residual in the plain call below.
  EXPECT_EQ(f.nMaxLevel, 511);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUV8Image2D(&src, &yuv, &st, 4, 40, 32, uvNoise, 9, 5, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=4 MaxYNoise=40 UVNoise=[0,7] Alpha=32 AddBackYUV=[9,5] Shift=1\n");
  EXPECT_EQ(f.nGhostMaxYNoise, (7 * 24 + 8) >> 4);  // left to the map entries
  EXPECT_EQ(f.nMaxYNoise, 20);
  EXPECT_EQ(f.nUVNoise[1], 3);
  EXPECT_EQ(f.nMaxLevel, 1023);
  f.nGhostAddBackY = 3;
  f.nGhostAddBackUV = 12;
  testing::internal::CaptureStdout();
  // Unlike the 7x7 plain entry, this one prints the ghost add-backs too, capped to min(3, 5) = 3
  // and min(12, 4) = 4.
  ASSERT_TRUE(f.DNSYUV8Image2D_5x5(&src, &yuv, &st, 2, 20, 48, uvNoise, 5, 4, 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=2 MaxYNoise=20 UVNoise=[0,7] Alpha=48 AddBackYUV=[5,4] Shift=3 "
            "GhostAddBack=[3,4]\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUV8Image2D_5x5(&src, &y, &uv, &st, &mp, 1, 64, 32, 16, uvNoise, 2, 1, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=1 MaxYNoise=64 UVNoise=[0,7] Alpha=16 AddBackYUV=[2,1] Shift=4 "
            "GhostAddBack=[2,1]\n");
  // 64 >> 4 = 4 is the reduced noise, and (4 * 32 + 8) >> 4 = 8.
  EXPECT_EQ(f.nGhostMaxYNoise, (4 * 32 + 8) >> 4);
  f.nGhostAddBackY = 20;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSY8Image2D(&y8, &y, &st, &mp, 3, 50, 20, 40, 8, 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=3 MaxYNoise=50 Alpha=40 AddBackY=8 Shift=2 GhostAddBack=8\n");
  EXPECT_EQ(f.nMaxYNoise, 12);
  // 50 >> 2 = 12, and 12 * 20 / 16 = 15 exactly, so rounding adds nothing.
  EXPECT_EQ(f.nGhostMaxYNoise, (12 * 20 + 8) >> 4);
  EXPECT_EQ(f.nAddBackY, 8);
  EXPECT_EQ(f.nAlpha, 40);
}

TEST(NlmVariantYUV8, OptimisedSlotsEqualTheSerialBodies) {
  // Lattice samples (multiples of 6 spanning 96) make the optimised 3-means
  // exact, so the drivers must give the serial results at every team size.
  const int procs = omp_get_num_procs();
  struct Shape {
    int w, h, shift;
  } shapes[] = {{23, 17, 2}, {7, 9, 0}, {16, 40, 3}};
  uint32_t seed = 40;
  for (const Shape& s : shapes)
    for (Kind kind : {kMap, kPlain}) {
      CNLMDNSFilter7x7 base;
      CNLMDNSFilter7x7Opt opt;
      nlm_test::Configure(base, s.w << (s.shift + 1), s.h << (s.shift + 1));
      nlm_test::Configure(opt, s.w << (s.shift + 1), s.h << (s.shift + 1));
      // ceilings of the order of the lattice's patch distances: weights of
      // every size
      for (CNLMDNSFilter7x7* f : {&base, static_cast<CNLMDNSFilter7x7*>(&opt)}) {
        // Must follow Configure. The workers are called directly, so no entry recomputes these
        // ceilings from its arguments.
        f->nMaxYNoise = 900;
        f->nGhostMaxYNoise = 1800;
      }
      const Case in = MakeCase(s.w, s.h, kind, s.h, s.h, seed++, true);
      // The serial result is computed once and serves as the expectation for each team size.
      const Case expect = RunWorker(base, in, kind, 3, s.shift);
      for (int threads : {1, 2, 4, procs}) {
        // Scoped to one iteration, so each run gets its own team size.
        fuse::ScopedTeamSize team(threads);
        ExpectSame(RunWorker(opt, in, kind, 3, s.shift), expect,
                   std::to_string(s.w) + "x" + std::to_string(s.h) + " " + Name(kind) +
                       " threads " + std::to_string(threads));
      }
    }
}

TEST(NlmVariantYUV8, OptimisedSlotsStayCloseOnNoisyLevels) {
  // Off the lattice the optimised distances may be one below the serial
  // ones; the results then differ at few samples and by little.
  fixtures::Scene scene(21);
  const auto level = fixtures::RenderNoisyYUV8(scene, 40, 30, 8.0, 22);
  for (Kind kind : {kMap, kPlain}) {
    CNLMDNSFilter7x7 base;
    CNLMDNSFilter7x7Opt opt;
    nlm_test::Configure(base, 160, 120);
    nlm_test::Configure(opt, 160, 120);
    Case in = MakeCase(40, 30, kind, 30, 30, 23);
    in.src = level.yuv;
    // Zero residuals make the outputs the denoised levels alone.
    std::fill(in.y.begin(), in.y.end(), 0);
    std::fill(in.uv.begin(), in.uv.end(), 0);
    const Case a = RunWorker(base, in, kind, 3, 2);
    fuse::ScopedTeamSize team(4);
    const Case b = RunWorker(opt, in, kind, 3, 2);
    std::vector<int16_t> va = a.y, vb = b.y;
    // Appending UV gives both kinds 3 * 1200 = 3600 samples, since the plain residual already
    // holds three channels. Fewer than 720 of them may differ.
    va.insert(va.end(), a.uv.begin(), a.uv.end());
    vb.insert(vb.end(), b.uv.begin(), b.uv.end());
    size_t differ = 0;
    double sumAbs = 0;
    for (size_t i = 0; i < va.size(); ++i) {
      differ += va[i] != vb[i];
      sumAbs += std::abs(va[i] - vb[i]);
    }
    EXPECT_LT(differ, va.size() / 5) << Name(kind);
    EXPECT_LT(sumAbs / va.size(), 1.0) << Name(kind);  // a quarter of an 8-bit step at shift 2
  }
}

// Squared error per pixel over channels k0 to k1 - 1, summed across those channels and not
// averaged, so values compare only for the same channel range. `got` starts at channel k0 with its
// own stride, while `clean` has three channels per pixel.
double BandError(const std::vector<int16_t>& got, int stride, const std::vector<int16_t>& clean,
                 size_t pixels, int k0, int k1) {
  double e = 0;
  for (size_t p = 0; p < pixels; ++p)
    for (int k = k0; k < k1; ++k) {
      const double d = got[p * stride + k - k0] - clean[3 * p + k];
      e += d * d;
    }
  return e / pixels;
}

// Measures the error against a noise-free rendering before and after denoising. Luma error must
// fall below 70 % of the noisy one; chroma must merely improve.
TEST(NlmVariantYUV8, NoisyLevelsComeCloserToTheCleanBand) {
  fixtures::Scene scene(8);
  const int w = 40, h = 32, shift = 2, N = w * h;
  const auto clean = fixtures::RenderNoisyYUV8(scene, w, h, 0.0, 1);
  const auto noisy = fixtures::RenderNoisyYUV8(scene, w, h, 10.0, 2);
  std::vector<int16_t> cleanBand((size_t)N * 3);
  // i % 3 is 0 for luma, which keeps its offset; U and V are centred on 0 as in the filter's
  // output.
  for (size_t i = 0; i < cleanBand.size(); ++i)
    cleanBand[i] = (int16_t)((clean.yuv[i] - (i % 3 ? 128 : 0)) * (1 << shift));
  std::vector<int16_t> noisyBand((size_t)N * 3);
  for (size_t i = 0; i < noisyBand.size(); ++i)
    noisyBand[i] = (int16_t)((noisy.yuv[i] - (i % 3 ? 128 : 0)) * (1 << shift));
  const double beforeY = BandError(noisyBand, 3, cleanBand, N, 0, 1);
  const double beforeUV = BandError(noisyBand, 3, cleanBand, N, 1, 3);
  for (int R : {3, 2})
    for (Kind kind : {kMap, kPlain, kY8}) {
      if (kind == kY8 && R == 2) continue;  // only the 7x7 Y8 form has an entry
      CNLMDNSFilter7x7 f;
      nlm_test::Configure(f, 4 * w, 4 * h);
      f.nGhostAddBackY = f.nAddBackY;
      f.nGhostAddBackUV = f.nAddBackUV;
      CBGRImage src;
      nlm_test::FromPacked(src, noisy);
      CGrayImage y8;
      ASSERT_TRUE(y8.Create(w, h));
      for (int p = 0; p < N; ++p) y8.m_pData[p] = noisy.yuv[3 * p];
      CGrayImage st, mp;
      nlm_test::FillRandom(st, w, h, 1, 1, 0, 0);
      // At map value 128 the blend yields the ghost add-backs.
      nlm_test::FillRandom(mp, w, h, 1, 1, 128, 128);
      CMultiChannelImage y, uv, yuv;
      ASSERT_TRUE(y.SetSize(w, h, 1));
      ASSERT_TRUE(uv.SetSize(w, h, 2));
      ASSERT_TRUE(yuv.SetSize(w, h, 3));
      // The passes add to the residual, so starting from zero leaves the denoised band itself to
      // compare.
      std::fill(y.m_pData, y.m_pData + N, 0);
      std::fill(uv.m_pData, uv.m_pData + 2 * N, 0);
      std::fill(yuv.m_pData, yuv.m_pData + 3 * N, 0);
      int uvNoise[2] = {80, 80};
      testing::internal::CaptureStdout();
      bool ok;
      if (kind == kY8)
        ok = f.DNSY8Image2D(&y8, &y, &st, &mp, 40, 800, 24, 64, 3, shift);
      else if (kind == kMap)
        ok = R == 3 ? f.DNSYUV8Image2D(&src, &y, &uv, &st, &mp, 40, 800, 24, 64, uvNoise, 3, 2, shift)
                    : f.DNSYUV8Image2D_5x5(&src, &y, &uv, &st, &mp, 40, 800, 24, 64, uvNoise, 3, 2, shift);
      else
        ok = R == 3 ? f.DNSYUV8Image2D(&src, &yuv, &st, 40, 800, 64, uvNoise, 3, 2, shift)
                    : f.DNSYUV8Image2D_5x5(&src, &yuv, &st, 40, 800, 64, uvNoise, 3, 2, shift);
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(ok);
      const std::string what = std::string(Name(kind)) + " R" + std::to_string(R);
      if (kind == kPlain) {
        EXPECT_LT(BandError(nlm_test::Samples(yuv), 3, cleanBand, N, 0, 1), 0.7 * beforeY) << what;
        // Starting the copy at element 1 puts the first U at index 0, as BandError expects for k0
        // = 1. The last pixel is left out of this mean.
        EXPECT_LT(BandError(std::vector<int16_t>(yuv.m_pData + 1, yuv.m_pData + 3 * N), 3,
                            cleanBand, N - 1, 1, 3),
                  beforeUV)
            << what;
      } else {
        EXPECT_LT(BandError(nlm_test::Samples(y), 1, cleanBand, N, 0, 1), 0.7 * beforeY) << what;
        if (kind == kMap) {
          EXPECT_LT(BandError(nlm_test::Samples(uv), 2, cleanBand, N, 1, 3), beforeUV) << what;
        }
      }
    }
}

// On a scene without edges, texture or contrast, the variance left in luma measures the remaining
// noise. Map value 128 must leave less of it than nMinNoiseCoef, in both the YUV8 and Y8 forms.
TEST(NlmVariantYUV8, OneFrameMapSmoothsMoreThanAFullFusion) {
  fixtures::SceneOptions flat;
  flat.edges = flat.fine_texture = false;
  flat.contrast = 0.0;
  fixtures::Scene scene(6, flat);
  const int w = 32, h = 24, N = w * h;
  const auto noisy = fixtures::RenderNoisyYUV8(scene, w, h, 8.0, 3);
  for (bool y8form : {false, true}) {
    double var[2];
    for (int i = 0; i < 2; ++i) {
      CNLMDNSFilter7x7 f;
      nlm_test::Configure(f, 4 * w, 4 * h);
      f.nGhostAddBackY = f.nAddBackY;  // equal add-backs: only the weights differ
      f.nGhostAddBackUV = f.nAddBackUV;
      CBGRImage src;
      nlm_test::FromPacked(src, noisy);
      CGrayImage y8;
      ASSERT_TRUE(y8.Create(w, h));
      for (int p = 0; p < N; ++p) y8.m_pData[p] = noisy.yuv[3 * p];
      CGrayImage st, mp;
      nlm_test::FillRandom(st, w, h, 1, 1, 0, 0);
      // Index 0 is the one-frame end of the map, index 1 the fully fused end. The ghost ceiling
      // for these arguments is (100 * 24 + 8) >> 4 = 150 against the ordinary 400 >> 2 = 100.
      const int m = i == 0 ? 128 : f.nMinNoiseCoef;
      nlm_test::FillRandom(mp, w, h, 1, 1, m, m);
      CMultiChannelImage y, uv;
      ASSERT_TRUE(y.SetSize(w, h, 1));
      ASSERT_TRUE(uv.SetSize(w, h, 2));
      std::fill(y.m_pData, y.m_pData + N, 0);
      int uvNoise[2] = {80, 80};
      testing::internal::CaptureStdout();
      ASSERT_TRUE(y8form ? f.DNSY8Image2D(&y8, &y, &st, &mp, 40, 400, 24, 64, 3, 2)
                         : f.DNSYUV8Image2D(&src, &y, &uv, &st, &mp, 40, 400, 24, 64, uvNoise, 3,
                                            2, 2));
      testing::internal::GetCapturedStdout();
      double mean = 0, sq = 0;
      for (int p = 0; p < N; ++p) mean += y.m_pData[p];
      mean /= N;
      // Deviation from the output's own mean, so a uniform brightness offset does not count. Both
      // runs use shift 2, so their variances share one scale.
      for (int p = 0; p < N; ++p) sq += (y.m_pData[p] - mean) * (y.m_pData[p] - mean);
      var[i] = sq / N;
    }
    EXPECT_LT(var[0], var[1]) << (y8form ? "y8" : "yuv8");
  }
}

}  // namespace
