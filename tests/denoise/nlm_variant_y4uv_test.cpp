// Serial Y4UV denoise into the 4:2:0 frame: the workers against a per-block
// reference (explicit mirror indices, windows written out), exact cases, the
// entries' members and lines, the optimised 5x5 slots against the serial
// bodies, and noisy levels.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_test_util.h"
#include "fixtures/noisy_levels.h"
#include "tests/memory/pool_environment.h"

namespace {

// Checks a filter that takes blocks of four luma samples, optionally with U and V, and writes a
// luma plane of twice the size plus an interleaved UV plane. An Input holds one case; RefPass
// computes its frame block by block, RunWorker copies it into image objects and calls a worker,
// and the two Frames are compared byte for byte. Other tests call the entries directly, or measure
// squared error and variance on rendered scenes. Each test configures its filter first and then
// adjusts single members.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using nlm_test::M;

// Sizes count blocks of 2 x 2 luma pixels; C is 4 for luma alone or 6 with U and V behind it.
// State and map may have fewer rows than h: row y reads row min(y, rows - 1), so with 3 state rows
// every y from 2 on uses row 2.
struct Input {
  int w, h, C;
  std::vector<uint8_t> src;
  std::vector<uint8_t> state, map;  // map empty: the forms without map
  int stateRows, mapRows;
};

struct Frame {
  std::vector<uint8_t> y, uv;  // 2w x 2h and 2w x h
  bool operator==(const Frame& o) const { return y == o.y && uv == o.uv; }
};

// Line class of window entry (r, c) from the direction tables.
int LineIndex(int t, int r, int c, int R) {
  // Each t picks a line through the window centre (R, R): a diagonal, the centre column, the other
  // diagonal or the centre row. With R = 2 and t = 2, entry (1, 2) has r + c = 3 against 4 and
  // gets 1, the class beside the line.
  bool on, next;
  switch (t) {
    case 0: on = r == c; next = std::abs(r - c) == 1; break;
    case 1: on = c == R; next = std::abs(c - R) == 1; break;
    case 2: on = r + c == 2 * R; next = std::abs(r + c - 2 * R) == 1; break;
    default: on = r == R; next = std::abs(r - R) == 1; break;
  }
  return on ? 0 : (next ? 1 : 2);
}

// The pass per block: distances from the mirrored image, the filter's weight
// step, the window from its definition; `out` holds the frame's initial
// content (the UV plane stays with four channels).
void RefPass(CNLMDNSFilter7x7 f, const Input& in, int R, Frame& out) {
  // The filter is a copy, so a member changed by a weight step stays out of the caller's object.
  // The planes of `out` must already have their full size, as samples are written by index.
  const int w = in.w, h = in.h, C = in.C, S = 2 * R + 1;
  auto px = [&](int r, int c) { return &in.src[((size_t)M(r, h) * w + M(c, w)) * C]; };
  // Mean squared difference of the four luma samples, at most 65025; U and V take no part. Both
  // ends are mirrored separately, so at row -1 the pair is row 1 and M(-1 + dy), not row 1 shifted
  // by dy.
  auto diff = [&](int r, int c, int dy, int dx) {
    const uint8_t* o = px(r, c);
    const uint8_t* q = px(r + dy, c + dx);
    unsigned s = 0;
    for (int i = 0; i < 4; ++i) s += (unsigned)((q[i] - o[i]) * (q[i] - o[i]));
    return s >> 2;
  };
  // The patch column is clamped, not mirrored: at c = 0 the difference of column 0 counts twice.
  // Patch rows outside the image are mirrored by diff instead. Using one rule for both would
  // change the border blocks.
  auto hsum = [&](int r, int c, int dy, int dx) {
    return diff(r, std::max(c - 1, 0), dy, dx) + diff(r, c, dy, dx) +
           diff(r, std::min(c + 1, w - 1), dy, dx);
  };
  const bool hasMap = !in.map.empty();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // R = 3 fills all 49 entries, R = 2 the first 25. The mean of nine differences stays within
      // 65025, so the cast to 16 bits loses nothing.
      unsigned short dist[49];
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx)
          dist[S * (dy + R) + dx + R] = (unsigned short)(
              (hsum(y - 1, x, dy, dx) + hsum(y, x, dy, dx) + hsum(y + 1, x, dy, dx)) / 9);
      const uint8_t* P0 = px(y, x);
      const int Z = (P0[0] + P0[1] + P0[2] + P0[3]) >> 2;
      std::vector<uint8_t> state = in.state;  // only read
      unsigned char* st = &state[(size_t)std::min(y, in.stateRows - 1) * w + x];
      const int g = hasMap ? in.map[(size_t)std::min(y, in.mapRows - 1) * w + x] : 0;
      const bool radial = f.bRadiusGainEnable == 1;
      int u[49], t, s;
      // R and the radial flag select one call, which has to set t, s and u before they are read
      // below. The radial forms also get the block's position in luma pixels, hence 2 * x and 2 *
      // y.
      if (hasMap) {
        if (R == 3 && radial) f.Diff2Weight(dist, st, Z, g, t, s, u, 2 * x, 2 * y);
        if (R == 3 && !radial) f.Diff2Weight(dist, st, Z, g, t, s, u);
        if (R == 2 && radial) f.Diff2Weight_5x5(dist, st, Z, g, t, s, u, 2 * x, 2 * y);
        if (R == 2 && !radial) f.Diff2Weight_5x5(dist, st, Z, g, t, s, u);
      } else {
        if (R == 3 && radial) f.Diff2Weight(dist, st, Z, t, s, u, 2 * x, 2 * y);
        if (R == 3 && !radial) f.Diff2Weight(dist, st, Z, t, s, u);
        if (R == 2 && radial) f.Diff2Weight_5x5(dist, st, Z, t, s, u, 2 * x, 2 * y);
        if (R == 2 && !radial) f.Diff2Weight_5x5(dist, st, Z, t, s, u);
      }
      const int T = f.nMinNoiseCoef;
      // Runs linearly from the plain add-back at g = T to the ghost one at g = 128, and on past
      // both ends. With T = 64, a = 16 and ghost = 10, g = 96 gives (320 + 512) / 64 = 13 and g =
      // 255 gives -1. T = 128 would divide by zero, so it returns 0.
      auto blend = [&](int ghost, int a) { return T == 128 ? 0 : (ghost * (g - T) + a * (128 - g)) / (128 - T); };
      int aY = hasMap ? blend(f.nGhostAddBackY, f.nAddBackY) : f.nAddBackY;
      const int aUV = hasMap ? blend(f.nGhostAddBackUV, f.nAddBackUV) : f.nAddBackUV;
      // The gain is read after the weight call, from the same filter copy. Held to 128..256, it
      // can at most halve the luma add-back: 6 at gain 192 becomes 768 / 192 = 4.
      if (f.bAddBackLocalGainEnable) aY = aY * 128 / std::min(std::max(f.nPixelGain, 128), 256);
      int res[6];
      for (int k = 0; k < C; ++k) res[k] = P0[k];
      // An add-back of 16 sixteenths gives back the source, so luma can be skipped and res keeps
      // P0. Chroma is skipped only together with luma: aUV = 18 means a plain copy when aY is 16,
      // but is applied and overshoots the source when aY is 5.
      const bool luma = aY != 16, chroma = C > 4 && (luma || aUV <= 15);
      // Luma sums use the direction-adjusted weight and chroma sums a weight built from the
      // unadjusted one, so each needs its own divisor, sw or sv.
      int64_t Sk[4] = {0, 0, 0, 0}, sw = 0, TU = 0, TV = 0, sv = 0;
      for (int r = 0; r < S; ++r)
        for (int c = 0; c < S; ++c) {
          const uint8_t* P = px(y + r - R, x + c - R);
          const int uu = u[S * r + c], li = LineIndex(t, r, c, R);
          int ww = uu;
          // The 7x7 window scales the weight by its class coefficient in sixteenths, caps that at
          // 256 and goes s / 32 of the way there. With uu = 200, e = 32 and s = 16, 400 is capped
          // to 256 and the result is (6400 + 896) >> 5 = 228.
          if (R == 3 && s > 0) {
            const int e = f.nDirCoef[li];
            ww = (32 * uu + s * (std::min(uu * e / 16, 256) - uu)) >> 5;
          }
          // The 5x5 window keeps the weights on the line and, for positive s, lowers the others
          // without any table. With s = 16 the factors are 32, 20 and 16 of 32, so a weight of 256
          // becomes 256, 160 or 128.
          if (R == 2 && s != 0) ww = (uu * (li == 0 ? 32 : li == 1 ? 32 - ((3 * s) >> 2) : 32 - s)) >> 5;
          for (int i = 0; i < 4; ++i) Sk[i] += (int64_t)ww * P[i];
          sw += ww;
          if (C > 4) {
            const int dU = P[4] - P0[4], dV = P[5] - P0[5];
            // Each channel's term is rounded down by itself, so adding before the shift could
            // change e. With an inverse of 3640, dU = 6 gives 131040 >> 15 = 3, hence e = 5 and a
            // similarity of 32, against 256 for equal chroma. A negative e gives 0, as it cannot
            // be used as a shift.
            const int e = 8 - ((dU * dU * f.nUVNoiseInv[0]) >> 15) - ((dV * dV * f.nUVNoiseInv[1]) >> 15);
            const int sim = e < 0 ? 0 : 1 << e;
            // Mixes the window weight and the chroma similarity in sixteenths: a coefficient of 0
            // gives uu, 16 gives sim.
            const int v = (f.nUVWCoef * (sim - uu) + 16 * uu) >> 4;
            TU += (int64_t)v * P[4];
            TV += (int64_t)v * P[5];
            sv += v;
          }
        }
      if (luma) {
        // The mean goes through a reciprocal and a shift, both rounded down, so it can fall below
        // the exact quotient; dividing Sk by sw would not match. A weight sum of 0 gives a mean of
        // 0.
        const int64_t Rr = sw ? 0x400000 / sw : 0;
        for (int i = 0; i < 4; ++i) {
          const int64_t mean = (Sk[i] * Rr) >> 22;
          // The division drops fractions toward zero, so an add-back of 5 on a departure of 1 adds
          // nothing. The clamp matters for extrapolated add-backs, which can lead outside the
          // range between mean and source.
          res[i] = (int)std::min<int64_t>(std::max<int64_t>(mean + aY * (P0[i] - mean) / 16, 0), 255);
        }
      }
      if (chroma) {
        const int64_t acc[2] = {TU, TV};
        for (int i = 0; i < 2; ++i) {
          // Averaging around 128 makes the truncation pull toward 128 from both sides: an exact
          // 126.5 becomes 127 and 129.5 becomes 129. Without any weight the mean is 128.
          const int64_t mean = sv ? 128 + (acc[i] - 128 * sv) / sv : 128;
          res[4 + i] = (int)std::min<int64_t>(std::max<int64_t>(mean + aUV * (P0[4 + i] - mean) / 16, 0), 255);
        }
      }
      const size_t W2 = (size_t)2 * w;
      out.y[(2 * y) * W2 + 2 * x] = (uint8_t)res[0];
      out.y[(2 * y) * W2 + 2 * x + 1] = (uint8_t)res[1];
      out.y[(2 * y + 1) * W2 + 2 * x] = (uint8_t)res[2];
      out.y[(2 * y + 1) * W2 + 2 * x + 1] = (uint8_t)res[3];
      // With four channels the plane keeps the caller's fill, so comparing it shows whether a
      // worker wrote there.
      if (C > 4) {
        out.uv[y * W2 + 2 * x] = (uint8_t)res[4];
        out.uv[y * W2 + 2 * x + 1] = (uint8_t)res[5];
      }
    }
}

// A noisy scene's blocks, a random state and map (or lattice samples).
Input MakeInput(int w, int h, int C, bool map, int stateRows, int mapRows, uint32_t seed,
                bool lattice = false, int mapMax = 128) {
  Input in{w, h, C, {}, {}, {}, stateRows, mapRows};
  if (lattice) {
    in.src = fixtures::LatticeBytes((size_t)w * h * C, 60, 6, 17, seed);
  } else {
    fixtures::Scene scene(seed);
    in.src = fixtures::RenderNoisyY4UV(scene, w, h, C, 6.0, seed + 1).samples;
  }
  // The state is drawn before the map from one generator, so a seed and size give the same state
  // with or without a map.
  std::mt19937 rng(seed);
  in.state.resize((size_t)w * stateRows);
  for (auto& v : in.state) v = (uint8_t)rng();
  if (map) {
    in.map.resize((size_t)w * mapRows);
    for (auto& v : in.map) v = (uint8_t)(rng() % (mapMax + 1));
  }
  return in;
}

Frame Initial(const Input& in, uint8_t fill) {
  return {std::vector<uint8_t>((size_t)4 * in.w * in.h, fill),
          std::vector<uint8_t>((size_t)2 * in.w * in.h, fill)};
}

// Runs a worker (the 5x5 ones through `f`'s table) on copies; the frame
// starts filled with `fill` at its size. `stateOut` receives the state after.
Frame RunWorker(CNLMDNSFilter7x7& f, const Input& in, int R, uint8_t fill = 7,
                bool* ok = nullptr, std::vector<uint8_t>* stateOut = nullptr) {
  CY4UVImage src;
  EXPECT_TRUE(src.SetSize(in.w, in.h, in.C));
  std::copy(in.src.begin(), in.src.end(), src.m_pData);
  CGrayImage st, mp;
  EXPECT_TRUE(st.Create(in.w, in.stateRows));
  std::copy(in.state.begin(), in.state.end(), st.m_pData);
  CYUV420Image dst;
  EXPECT_TRUE(dst.Create(2 * in.w, 2 * in.h));
  // One fill covers both planes, 4wh + 2wh bytes, which relies on UV lying directly behind Y in
  // memory.
  std::fill(dst.m_pY, dst.m_pY + (size_t)6 * in.w * in.h, fill);
  bool r;
  // An empty map selects the overloads without a map argument, matching the choice made in
  // RefPass.
  if (!in.map.empty()) {
    EXPECT_TRUE(mp.Create(in.w, in.mapRows));
    std::copy(in.map.begin(), in.map.end(), mp.m_pData);
    r = R == 3 ? f.DNSY4UVImage2D_L(&src, &st, &mp, &dst) : f.DNSY4UVImage2D_L_5x5(&src, &st, &mp, &dst);
  } else {
    r = R == 3 ? f.DNSY4UVImage2D_L(&src, &st, &dst) : f.DNSY4UVImage2D_L_5x5(&src, &st, &dst);
  }
  // Without `ok`, a refusal shows only as a frame that still holds the fill.
  if (ok != nullptr) *ok = r;
  if (stateOut != nullptr) *stateOut = nlm_test::Samples(st);
  return {std::vector<uint8_t>(dst.m_pY, dst.m_pY + (size_t)4 * in.w * in.h),
          std::vector<uint8_t>(dst.m_pUV, dst.m_pUV + (size_t)2 * in.w * in.h)};
}

TEST(NlmVariantY4UV, WorkersEqualTheReference) {
  // The smallest shapes, 4 x 7 for the 7x7 window and 3 x 5 for the 5x5 one, sit right at the
  // limits that RefusalsWriteNothing tests from below. Others have fewer state or map rows than h,
  // so the last row is reused.
  struct Shape {
    int w, h, R, C;
    bool map;
    int stateRows, mapRows;
    bool radial, bigShares;
    int minCoef = 0;  // 128: blended add-backs of 0
  } shapes[] = {
      {4, 7, 3, 6, true, 7, 7, true, false},    {4, 7, 3, 4, false, 7, 0, false, false},
      {3, 5, 2, 6, true, 5, 5, true, false},    {3, 5, 2, 6, false, 5, 0, true, false},
      {9, 11, 3, 6, true, 3, 2, true, true},    {11, 9, 2, 4, true, 9, 4, false, false},
      {10, 8, 3, 6, false, 1, 0, true, true},   {13, 10, 2, 6, true, 10, 10, true, true},
      {7, 8, 3, 6, true, 8, 8, true, false, 128}, {5, 6, 2, 6, true, 6, 6, false, true, 128},
  };
  uint32_t seed = 3;
  for (const Shape& s : shapes) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 2 * s.w, 2 * s.h);
    f.bRadiusGainEnable = s.radial ? 1 : 0;
    if (s.bigShares) {  // the luma shortcut, chroma kept or not, extrapolated shares
      // With the gain off, an unblended luma add-back stays at 16 and takes the shortcut. An odd
      // seed sets the chroma add-back to 12, still filtered then; an even one sets 18, beyond a
      // full add-back.
      f.nAddBackY = 16;
      f.nAddBackUV = seed % 2 ? 12 : 18;
      f.nGhostAddBackY = 10;
      f.bAddBackLocalGainEnable = false;
    }
    if (s.minCoef != 0) f.nMinNoiseCoef = s.minCoef;
    // map values beyond 128 extrapolate the add-backs (with the large shares)
    const Input in = MakeInput(s.w, s.h, s.C, s.map, s.stateRows, s.mapRows, seed++, false,
                               s.bigShares ? 255 : 128);
    // The fill has to equal the worker's, 7, or the four-channel cases would differ in the UV
    // plane that neither side writes.
    Frame expect = Initial(in, 7);
    RefPass(f, in, s.R, expect);
    std::vector<uint8_t> stateAfter;
    const Frame got = RunWorker(f, in, s.R, 7, nullptr, &stateAfter);
    const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " R" +
                             std::to_string(s.R) + " C" + std::to_string(s.C) + (s.map ? " map" : "");
    EXPECT_EQ(got.y, expect.y) << what;
    EXPECT_EQ(got.uv, expect.uv) << what;
    EXPECT_EQ(stateAfter, in.state) << what;  // only read
  }
}

TEST(NlmVariantY4UV, RefusalsWriteNothing) {
  struct Bad {
    int w, h, R, C, stateW, mapW;
    const char* what;
  } cases[] = {{3, 7, 3, 6, 3, 3, "7x7 three columns"}, {4, 6, 3, 6, 4, 4, "7x7 six rows"},
               {2, 5, 2, 6, 2, 2, "5x5 two columns"},   {3, 4, 2, 4, 3, 3, "5x5 four rows"},
               {6, 8, 3, 5, 6, 6, "five channels"},     {6, 8, 2, 6, 5, 6, "state narrower"},
               {6, 8, 3, 6, 6, 5, "map narrower"}};
  for (const Bad& b : cases)
    for (bool map : {true, false}) {
      // A narrow map is a reason to refuse only where a map is passed, so that case has no run
      // without one.
      if (!map && b.mapW < b.w) continue;
      CNLMDNSFilter7x7 f;
      nlm_test::Configure(f, 2 * b.w, 2 * b.h);
      CY4UVImage src;
      nlm_test::FillRandom(src, b.w, b.h, b.C, 1);
      CGrayImage st, mp;
      nlm_test::FillRandom(st, b.stateW, b.h, 1, 2);
      nlm_test::FillRandom(mp, b.mapW, b.h, 1, 3, 0, 128);
      CYUV420Image dst;
      ASSERT_TRUE(dst.Create(2 * b.w, 2 * b.h));
      const size_t bytes = (size_t)6 * b.w * b.h;
      std::fill(dst.m_pY, dst.m_pY + bytes, 9);
      int uvNoise[2] = {8, 8};
      testing::internal::CaptureStdout();
      // Worker and entry are joined by ||, so the entry runs only once the worker has refused, and
      // r is false only if both did.
      bool r;
      if (map)
        r = (b.R == 3 ? f.DNSY4UVImage2D_L(&src, &st, &mp, &dst) : f.DNSY4UVImage2D_L_5x5(&src, &st, &mp, &dst)) ||
            (b.R == 3 ? f.DNSY4UVImage2D(&src, &st, &mp, &dst, 4, 40, 24, uvNoise, 64, 3, 2)
                      : f.DNSY4UVImage2D_5x5(&src, &st, &mp, &dst, 4, 40, 24, uvNoise, 64, 3, 2));
      else
        r = (b.R == 3 ? f.DNSY4UVImage2D_L(&src, &st, &dst) : f.DNSY4UVImage2D_L_5x5(&src, &st, &dst)) ||
            (b.R == 3 ? f.DNSY4UVImage2D(&src, &st, &dst, 4, 40, uvNoise, 64, 3, 2)
                      : f.DNSY4UVImage2D_5x5(&src, &st, &dst, 4, 40, uvNoise, 64, 3, 2));
      // The entries must refuse before they print their parameter line, so even a call that
      // returns false fails here if it printed.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << b.what;
      EXPECT_FALSE(r) << b.what;
      EXPECT_EQ(std::vector<uint8_t>(dst.m_pY, dst.m_pY + bytes), std::vector<uint8_t>(bytes, 9)) << b.what;
    }
}

TEST(NlmVariantY4UV, FlatInputLosesOneStepOfLumaAndKeepsChroma) {
  // All weights 256, strength 0: sum 12544 (6400) and reciprocal 334 (655),
  // so v comes out as v - 1 (0 stays 0) while U and V stay.
  for (int R : {3, 2})
    for (int v : {0, 1, 77, 128, 255}) {
      const int w = 6, h = 8;
      Input in{w, h, 6, std::vector<uint8_t>((size_t)w * h * 6), std::vector<uint8_t>((size_t)w * h, 0), {}, h, 0};
      for (size_t p = 0; p < (size_t)w * h; ++p) {
        for (int i = 0; i < 4; ++i) in.src[6 * p + i] = (uint8_t)v;
        in.src[6 * p + 4] = 31;
        in.src[6 * p + 5] = 222;
      }
      CNLMDNSFilter7x7 f;
      nlm_test::Configure(f, 2 * w, 2 * h);
      // The mean v - 1 leaves a departure of 1, and 5 * 1 / 16 is 0, so this add-back does not
      // restore the lost step.
      f.nAddBackY = 5;
      // These are 49 or 25 weights of 256. For v = 77 and R = 3 the mean is (77 * 12544 * 334) >>
      // 22 = 76.
      const int sum = R == 3 ? 12544 : 6400;
      EXPECT_EQ(0x400000 / sum, R == 3 ? 334 : 655);
      const Frame got = RunWorker(f, in, R);
      EXPECT_EQ(got.y, std::vector<uint8_t>(got.y.size(), (uint8_t)std::max(v - 1, 0))) << R << " " << v;
      // Chroma loses no step because its centred sum divides evenly: (31 - 128) * sv / sv is
      // exactly -97, which gives 31 again.
      for (size_t i = 0; i < got.uv.size(); i += 2) {
        ASSERT_EQ(got.uv[i], 31);
        ASSERT_EQ(got.uv[i + 1], 222);
      }
    }
}

TEST(NlmVariantY4UV, FullAddBacksUnpackAndLumaIgnoresChroma) {
  for (int R : {3, 2}) {
    // add-backs 16 without map: the frame is the unpacked input
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 18, 22);
    f.nAddBackY = f.nAddBackUV = 16;
    // With the gain on, 16 could drop to as little as 16 * 128 / 256 = 8, and luma would be
    // filtered instead of copied.
    f.bAddBackLocalGainEnable = false;
    const Input in = MakeInput(9, 11, 6, false, 11, 0, 50 + R);
    const Frame got = RunWorker(f, in, R);
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        const uint8_t* p = &in.src[((size_t)y * in.w + x) * 6];
        const size_t W2 = (size_t)2 * in.w;
        ASSERT_EQ(got.y[2 * y * W2 + 2 * x], p[0]);
        ASSERT_EQ(got.y[2 * y * W2 + 2 * x + 1], p[1]);
        ASSERT_EQ(got.y[(2 * y + 1) * W2 + 2 * x], p[2]);
        ASSERT_EQ(got.y[(2 * y + 1) * W2 + 2 * x + 1], p[3]);
        ASSERT_EQ(got.uv[y * W2 + 2 * x], p[4]);
        ASSERT_EQ(got.uv[y * W2 + 2 * x + 1], p[5]);
      }
    // four channels give the luma of six and leave the UV plane
    for (bool map : {true, false}) {
      CNLMDNSFilter7x7 g;
      nlm_test::Configure(g, 18, 22);
      const Input six = MakeInput(9, 11, 6, map, 11, 11, 60 + R);
      // State, map and luma are taken over from the six-channel case, so the missing chroma is the
      // only difference between the two inputs.
      Input four = six;
      four.C = 4;
      four.src.clear();
      for (size_t p = 0; p < (size_t)9 * 11; ++p)
        four.src.insert(four.src.end(), six.src.begin() + 6 * p, six.src.begin() + 6 * p + 4);
      // The fill 201 differs from the default 7 used for `a`, so the UV check below cannot pass on
      // a default.
      const Frame a = RunWorker(g, six, R), b = RunWorker(g, four, R, 201);
      EXPECT_EQ(a.y, b.y) << R << map;
      EXPECT_EQ(b.uv, std::vector<uint8_t>(b.uv.size(), 201)) << R << map;
    }
  }
}

TEST(NlmVariantY4UV, EntriesStoreAndPrintTheirParameters) {
  CY4UVImage src;
  nlm_test::FillRandom(src, 5, 7, 6, 1);
  CGrayImage st, mp;
  nlm_test::FillRandom(st, 5, 7, 1, 2);
  nlm_test::FillRandom(mp, 5, 7, 1, 3, 0, 128);
  CYUV420Image dst;  // empty: created at 10 x 14
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 10, 14);
  // The ghost luma value 12 lies above the add-back 8 passed below, the chroma value 1 below its
  // 4. The expected line shows [8,1], so the larger one is printed cut to the plain add-back.
  f.nGhostAddBackY = 12;
  f.nGhostAddBackUV = 1;
  int uvNoise[2] = {0, 9};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSY4UVImage2D(&src, &st, &mp, &dst, 6, 44, 20, uvNoise, 32, 8, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=6 MaxYNoise=44 UVNoise=[0,9] Alpha=32 AddBackYUV=[8,4] GhostAddBack=[8,1]\n");
  EXPECT_EQ(dst.m_nWidth, 10);
  EXPECT_EQ(dst.m_nHeight, 14);
  EXPECT_EQ(f.nMaxLevel, 255);
  EXPECT_EQ(f.nMaxYNoise, 44);
  // A noise of 0 gives the inverse 0 instead of a division by zero; differences in that channel
  // then do not lower the chroma similarity.
  EXPECT_EQ(f.nUVNoiseInv[0], 0);
  EXPECT_EQ(f.nUVNoiseInv[1], 0x8000 / 9);
  // The ghost ceiling is the luma maximum times a factor in sixteenths, rounded to nearest: 888 >>
  // 4 = 55.
  EXPECT_EQ(f.nGhostMaxYNoise, (44 * 20 + 8) >> 4);
  testing::internal::CaptureStdout();
  // Reusing the same filter shows which members this form replaces and which keep the values of
  // the call before.
  ASSERT_TRUE(f.DNSY4UVImage2D_5x5(&src, &st, &dst, 3, 30, uvNoise, 16, 2, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=3 MaxYNoise=30 UVNoise=[0,9] Alpha=16 AddBackYUV=[2,1]\n");
  EXPECT_EQ(f.nGhostMaxYNoise, (44 * 20 + 8) >> 4);  // left to the map entries
  EXPECT_EQ(f.nAddBackY, 2);
  EXPECT_EQ(f.nAlpha, 16);
}

TEST(NlmVariantY4UV, OptimisedSlotsEqualTheSerialBodies) {
  // Slot 9 (32-bit sums) is exact on any content; slot 8 (3-means, its own
  // add-back rule) with ghost add-backs 0 and the local gain on, exact on
  // lattice samples. Four channels leave the UV plane in both.
  const int procs = omp_get_num_procs();
  struct Shape {
    int w, h;
  } shapes[] = {{21, 15}, {6, 5}, {12, 33}};
  uint32_t seed = 70;
  for (const Shape& s : shapes)
    for (int C : {6, 4})
      for (bool map : {true, false}) {
        CNLMDNSFilter7x7 base;
        CNLMDNSFilter7x7Opt opt;
        // Both filters are set through a base pointer, so they get identical members and only the
        // implementation behind the call differs.
        for (CNLMDNSFilter7x7* f : {&base, static_cast<CNLMDNSFilter7x7*>(&opt)}) {
          nlm_test::Configure(*f, 2 * s.w, 2 * s.h);
          f->nGhostAddBackY = f->nGhostAddBackUV = 0;
          f->bAddBackLocalGainEnable = true;
          if (map) {
            f->nMaxYNoise = 900;
            f->nGhostMaxYNoise = 1800;
          }
        }
        // Passing `map` again as the lattice flag gives lattice samples exactly to the map cases,
        // where equality holds only on such content.
        const Input in = MakeInput(s.w, s.h, C, map, s.h, s.h, seed++, map);
        const Frame expect = RunWorker(base, in, 2);
        // The serial frame is computed once and every team size has to reproduce it, so the result
        // may not depend on how the work is shared out.
        for (int threads : {1, 2, 4, procs}) {
          fuse::ScopedTeamSize team(threads);
          const Frame got = RunWorker(opt, in, 2);
          const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " C" +
                                   std::to_string(C) + (map ? " map" : " plain") + " threads " +
                                   std::to_string(threads);
          EXPECT_EQ(got.y, expect.y) << what;
          EXPECT_EQ(got.uv, expect.uv) << what;
        }
      }
}

TEST(NlmVariantY4UV, OptimisedMapSlotStaysCloseOnNoisyLevels) {
  // Off the lattice the optimised 3-means may lower a distance by one.
  CNLMDNSFilter7x7 base;
  CNLMDNSFilter7x7Opt opt;
  for (CNLMDNSFilter7x7* f : {&base, static_cast<CNLMDNSFilter7x7*>(&opt)}) {
    nlm_test::Configure(*f, 80, 60);
    f->nGhostAddBackY = f->nGhostAddBackUV = 0;
  }
  const Input in = MakeInput(40, 30, 6, true, 30, 30, 91);
  const Frame a = RunWorker(base, in, 2);
  fuse::ScopedTeamSize team(4);
  const Frame b = RunWorker(opt, in, 2);
  size_t differ = 0;
  double sumAbs = 0;
  for (size_t i = 0; i < a.y.size(); ++i) {
    differ += a.y[i] != b.y[i];
    sumAbs += std::abs(a.y[i] - b.y[i]);
  }
  // Of the 4800 luma samples fewer than 960 may differ. The limit on the mean absolute difference
  // also catches a few large errors, which the count alone would let through.
  EXPECT_LT(differ, a.y.size() / 5);
  EXPECT_LT(sumAbs / a.y.size(), 0.3);
}

double LumaError(const Frame& f, const fixtures::PackedY4UV& clean) {
  const int w = clean.width;
  double e = 0;
  for (int y = 0; y < clean.height; ++y)
    for (int x = 0; x < w; ++x)
      for (int i = 0; i < 4; ++i) {
        // i >> 1 picks the row and i & 1 the column inside the block: i = 2 is read at row 2y + 1,
        // column 2x. This undoes the order in which RefPass writes res.
        const int got = f.y[(size_t)(2 * y + (i >> 1)) * 2 * w + 2 * x + (i & 1)];
        const double d = got - clean.samples[((size_t)y * w + x) * 6 + i];
        e += d * d;
      }
  return e / (4.0 * w * clean.height);
}

double ChromaError(const Frame& f, const fixtures::PackedY4UV& clean) {
  double e = 0;
  const size_t n = (size_t)clean.width * clean.height;
  for (size_t p = 0; p < n; ++p)
    for (int i = 0; i < 2; ++i) {
      const double d = f.uv[2 * p + i] - clean.samples[6 * p + 4 + i];
      e += d * d;
    }
  // The squared errors of U and V are added but divided by the number of blocks, so errors of 2
  // and 3 in every block give 13. Compare it only with other values from this function.
  return e / n;
}

Frame Unpack(const fixtures::PackedY4UV& im) {
  Input in{im.width, im.height, 6, im.samples, {}, {}, 1, 0};
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 2 * im.width, 2 * im.height);
  // Full add-backs with the gain off make the worker copy its input, so noisy samples reach the
  // Frame layout unfiltered. This relies on the behaviour that
  // FullAddBacksUnpackAndLumaIgnoresChroma checks.
  f.nAddBackY = f.nAddBackUV = 16;
  f.bAddBackLocalGainEnable = false;
  // One row is enough, since stateRows is 1 and later rows reuse the last one.
  in.state.assign((size_t)im.width, 0);
  return RunWorker(f, in, 3);
}

TEST(NlmVariantY4UV, NoisyLevelsComeCloserToTheCleanFrame) {
  fixtures::Scene scene(12);
  const int w = 36, h = 28;
  const auto clean = fixtures::RenderNoisyY4UV(scene, w, h, 6, 0.0, 1);
  const auto noisy = fixtures::RenderNoisyY4UV(scene, w, h, 6, 10.0, 2);
  const Frame raw = Unpack(noisy);
  // The errors of the unfiltered frame are the baseline, so the limits below are relative to the
  // noise actually rendered.
  const double beforeY = LumaError(raw, clean), beforeUV = ChromaError(raw, clean);
  for (int R : {3, 2})
    for (bool map : {true, false}) {
      CNLMDNSFilter7x7 f;
      nlm_test::Configure(f, 2 * w, 2 * h);
      f.nGhostAddBackY = f.nAddBackY;
      f.nGhostAddBackUV = f.nAddBackUV;
      CY4UVImage src;
      ASSERT_TRUE(src.SetSize(w, h, 6));
      std::copy(noisy.samples.begin(), noisy.samples.end(), src.m_pData);
      CGrayImage st, mp;
      // Equal lower and upper bounds turn FillRandom into a constant fill: state 0 here and map
      // 128 on the next line, whatever the seed.
      nlm_test::FillRandom(st, w, h, 1, 1, 0, 0);
      nlm_test::FillRandom(mp, w, h, 1, 1, 128, 128);
      // The frame is left empty, so the entry has to create it at 2w x 2h before its planes are
      // read below.
      CYUV420Image dst;
      int uvNoise[2] = {40, 40};
      testing::internal::CaptureStdout();
      bool ok;
      if (map)
        ok = R == 3 ? f.DNSY4UVImage2D(&src, &st, &mp, &dst, 20, 200, 24, uvNoise, 64, 3, 2)
                    : f.DNSY4UVImage2D_5x5(&src, &st, &mp, &dst, 20, 200, 24, uvNoise, 64, 3, 2);
      else
        ok = R == 3 ? f.DNSY4UVImage2D(&src, &st, &dst, 20, 200, uvNoise, 64, 3, 2)
                    : f.DNSY4UVImage2D_5x5(&src, &st, &dst, 20, 200, uvNoise, 64, 3, 2);
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(ok);
      const Frame got{std::vector<uint8_t>(dst.m_pY, dst.m_pY + (size_t)4 * w * h),
                      std::vector<uint8_t>(dst.m_pUV, dst.m_pUV + (size_t)2 * w * h)};
      // Luma must lose at least 30 percent of its squared error, while chroma only has to improve.
      EXPECT_LT(LumaError(got, clean), 0.7 * beforeY) << R << map;
      EXPECT_LT(ChromaError(got, clean), beforeUV) << R << map;
    }
}

TEST(NlmVariantY4UV, OneFrameMapSmoothsMoreThanAFullFusion) {
  // With edges, fine texture and contrast switched off, the variance of the output luma serves as
  // a measure of the noise left in it.
  fixtures::SceneOptions flat;
  flat.edges = flat.fine_texture = false;
  flat.contrast = 0.0;
  fixtures::Scene scene(6, flat);
  const int w = 30, h = 22;
  const auto noisy = fixtures::RenderNoisyY4UV(scene, w, h, 6, 8.0, 3);
  for (int R : {3, 2}) {
    double var[2];
    for (int i = 0; i < 2; ++i) {
      CNLMDNSFilter7x7 f;
      nlm_test::Configure(f, 2 * w, 2 * h);
      // The two runs use the ends of the blend range, 128 first and nMinNoiseCoef second. With
      // equal add-backs a, the blend gives a * (128 - T) / (128 - T) = a at both, so it cannot
      // cause the difference in variance.
      const int m = i == 0 ? 128 : f.nMinNoiseCoef;
      Input in{w, h, 6, noisy.samples, std::vector<uint8_t>((size_t)w * h, 0),
               std::vector<uint8_t>((size_t)w * h, (uint8_t)m), h, h};
      f.nMaxYNoise = 60;
      f.nGhostMaxYNoise = 90;
      f.nGhostAddBackY = f.nAddBackY;  // equal add-backs: only the weights differ
      f.nGhostAddBackUV = f.nAddBackUV;
      const Frame got = RunWorker(f, in, R);
      double mean = 0, sq = 0;
      for (uint8_t v : got.y) mean += v;
      mean /= got.y.size();
      for (uint8_t v : got.y) sq += (v - mean) * (v - mean);
      var[i] = sq / got.y.size();
    }
    EXPECT_LT(var[0], var[1]) << R;
  }
}

}  // namespace
