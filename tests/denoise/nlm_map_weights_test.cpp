// Map-modulated patch weights: the noise ceiling as a function of the map
// value, the luma and radial gains, the weight law and the lane loop.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_patch_weights.h"
#include "denoise/nlm/nlm_window_sums.h"
#include "tests/denoise/nlm_settings.h"

namespace {

// Distances whose four directional means are all D: no direction is found
// and the estimate is D clamped to [ceiling / 4, ceiling] (at least 1).
void FlatDistances(unsigned short* dist, int count, int D, uint32_t seed) {
  // Each slot first gets a random value below 4000, so a weight taken from the wrong position
  // shows. The four pairs that face each other across the centre then get D: 24 plus or minus 8,
  // 7, 6 and 1 in the 7x7 patch, 12 plus or minus 6, 5, 4 and 1 in the 5x5.
  std::mt19937 rng(seed);
  for (int k = 0; k < count; ++k) dist[k] = (unsigned short)(rng() % 4000);
  const int* pairs = count == 49 ? (const int[]){16, 32, 17, 31, 18, 30, 23, 25}
                                 : (const int[]){6, 18, 7, 17, 8, 16, 11, 13};
  for (int i = 0; i < 8; ++i) dist[pairs[i]] = (unsigned short)D;
  dist[count / 2] = 0;
}

// Written from the weight law: q = (d * (0x8000 / N)) >> 15, w = 2^(8 - q).
std::vector<int> RefWeights(const unsigned short* dist, int count, int N) {
  // The reciprocal is truncated, so a distance equal to N can still weigh 256. N = 130 gives R =
  // 252: d = 130 gives 32760 >> 15 = 0, and d = 131 gives 33012 >> 15 = 1, a weight of 128. Above
  // N = 32768 R is 0 and every weight is 256.
  const int64_t R = N == 0 ? 0 : 0x8000 / N;
  std::vector<int> w(count);
  for (int k = 0; k < count; ++k) {
    const int64_t q = ((int64_t)dist[k] * R) >> 15;
    w[k] = q <= 8 ? (1 << (8 - q)) : 0;
  }
  return w;
}

// The map ceiling written out: the line through (nMinNoiseCoef, nMaxYNoise)
// and (128, nGhostMaxYNoise), then the gain and the map factor.
int RefCeiling(const CNLMDNSFilter7x7& f, int gain, int m) {
  // A minimum of 128 makes the span 0, and the line then collapses to nMaxYNoise instead of
  // dividing by zero. Outside the two points the line is extended, not clamped. With minimum 32
  // and map 80 the base lies halfway, 48 / 96.
  const int64_t span = 128 - f.nMinNoiseCoef;
  const int64_t base =
      f.nMaxYNoise +
      (span == 0 ? 0 : ((int64_t)f.nGhostMaxYNoise - f.nMaxYNoise) * (m - f.nMinNoiseCoef) / span);
  // Gain and map value both count in 128ths, and each product is rounded on its own, so the two
  // steps cannot be merged without changing results. Map 0 ends as 64 >> 7 = 0, which the caller
  // has to raise to 1.
  const int64_t c1 = (base * gain + 64) >> 7;
  return (int)((c1 * m + 64) >> 7);
}

// Interpolates between knots 32 luma steps apart. Luma 100 takes i = 3 and fr = 4, so (28 * knot 3
// + 4 * knot 4) >> 5. The largest luma, 255, reads knots 7 and 8, so nine knots are enough.
int CurveAt(const CNLMDNSFilter7x7& f, int luma) {
  const int i = luma >> 5, fr = luma & 31;
  return ((32 - fr) * f.nCurveGainList[i] + fr * f.nCurveGainList[i + 1]) >> 5;
}

// Selects one of the four overloads under test: 49 or 25 weights, and with radial set the one that
// also takes the pixel position.
struct Form {
  int count;
  bool radial;
};
const Form kForms[4] = {{49, false}, {25, false}, {49, true}, {25, true}};

// Exactly one of the four conditions holds for an entry of kForms. The position reaches only the
// radial overloads, so callers may leave x and y out for the others.
void MapForm(CNLMDNSFilter7x7& f, const Form& fm, unsigned short* dist, unsigned char* state,
            int luma, int m, int& dir, int& strength, int* w, int x = 0, int y = 0) {
  if (fm.count == 49 && !fm.radial) f.Diff2Weight(dist, state, luma, m, dir, strength, w);
  if (fm.count == 25 && !fm.radial) f.Diff2Weight_5x5(dist, state, luma, m, dir, strength, w);
  if (fm.count == 49 && fm.radial) f.Diff2Weight(dist, state, luma, m, dir, strength, w, x, y);
  if (fm.count == 25 && fm.radial)
    f.Diff2Weight_5x5(dist, state, luma, m, dir, strength, w, x, y);
}

TEST(NlmMapWeights, CeilingFollowsTheMapValue) {
  struct Case {
    int minCoef, map, luma;
  };
  // nMinNoiseCoef itself, 128, above 128, below the minimum, map 0, a
  // minimum of 128 (no interpolation), luma 0 and 255.
  const Case cases[] = {{32, 32, 100}, {32, 128, 100}, {32, 200, 100}, {32, 10, 100},
                        {32, 0, 100},  {128, 128, 50}, {128, 60, 0},   {16, 255, 255},
                        {64, 90, 0},   {64, 90, 255}};
  for (const Form& fm : kForms)
    for (const Case& c : cases) {
      CNLMDNSFilter7x7 f;
      nlm_settings::Configure(f, 64, 48);
      f.bDirStrengthDamping = false;
      f.nMinNoiseCoef = c.minCoef;
      f.nGhostMaxYNoise = 130;  // as the map entries set it for coef 52
      unsigned short dist[49];
      // D = 60000 lies far above the ceilings used here, so the estimate is clamped to the ceiling
      // and the weights reveal the ceiling itself. The seed changes with map and luma, which gives
      // the cases different filler distances.
      FlatDistances(dist, fm.count, 60000, (uint32_t)(c.map * 7 + c.luma));
      unsigned char state = 0;
      // Starting from -1 makes sure that the zeros expected below were written by the call.
      int dir = -1, strength = -1, w[49];
      const int x = 40, y = 7;  // a radial gain above 1
      MapForm(f, fm, dist, &state, c.luma, c.map, dir, strength, w, x, y);
      int gain = CurveAt(f, c.luma);
      // The radial gain is applied to the curve gain and truncated before the ceiling is formed.
      // The reference keeps this order because nPixelGain holds the truncated product.
      if (fm.radial) gain = (gain * nlm_settings::RadialRef(f, x, y)) >> 7;
      EXPECT_EQ(f.nPixelGain, gain);
      int N = RefCeiling(f, gain, c.map);
      // A map of 0, or a line extended below zero, leaves no positive ceiling; the smallest noise
      // is 1.
      if (N <= 0) N = 1;
      EXPECT_EQ(std::vector<int>(w, w + fm.count), RefWeights(dist, fm.count, N))
          << fm.count << (fm.radial ? " radial" : "") << " map " << c.map << " min "
          << c.minCoef;
      EXPECT_EQ(dir, 0);
      EXPECT_EQ(strength, 0);
    }
}

TEST(NlmMapWeights, LumaEndsUseTheirKnots) {
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 64, 48);
  unsigned short dist[49] = {};
  unsigned char state = 0;
  int dir, strength, w[49];
  // Only nPixelGain is read here, so distances of 0 will do. Luma 0 has no fraction and returns
  // knot 0 exactly, while 255 stops one 32nd short of knot 8.
  f.Diff2Weight(dist, &state, 0, 128, dir, strength, w);
  EXPECT_EQ(f.nPixelGain, f.nCurveGainList[0]);
  f.Diff2Weight_5x5(dist, &state, 255, 128, dir, strength, w);
  EXPECT_EQ(f.nPixelGain, (f.nCurveGainList[7] + 31 * f.nCurveGainList[8]) >> 5);
}

TEST(NlmMapWeights, MapZeroLeavesUnitNoise) {
  // Ceiling 0 is raised to 1: every weight is 2^(8 - d), distance 8 keeps 1
  // and 9 drops out.
  for (const Form& fm : kForms) {
    CNLMDNSFilter7x7 f;
    nlm_settings::Configure(f, 64, 48);
    unsigned short dist[49];
    // Distances run through 0 to 10 and so cross the cut-off between 8 and 9. With noise 1 the
    // reciprocal is 32768 and q equals the distance.
    for (int k = 0; k < fm.count; ++k) dist[k] = (unsigned short)(k % 11);
    dist[fm.count / 2] = 0;
    unsigned char state = 0x45;
    int dir, strength, w[49];
    MapForm(f, fm, dist, &state, 120, 0, dir, strength, w, 3, 3);
    for (int k = 0; k < fm.count; ++k)
      EXPECT_EQ(w[k], dist[k] <= 8 ? 256 >> dist[k] : 0) << fm.count << " distance " << dist[k];
  }
}

TEST(NlmMapWeights, RadialGainAtTheKnots) {
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 200, 200);  // centre 100, 100
  // Without a shift r2 is the plain squared distance, so the knots 100 and 400 lie at radii 10 and
  // 20.
  f.nR2Shift = 0;
  f.nRadiusT[0] = 100;
  f.nRadiusT[1] = 400;
  f.nRadiusGainSlope[0] = 600;
  f.nRadiusGainSlope[1] = 1000;
  f.nRadiusGainSlope[2] = 3000;
  struct Case {
    int dx, G;
  };
  // r2 = dx^2: below R0, exactly R0, between, exactly R1, beyond.
  const Case cases[] = {{0, 128},
                        {9, 128 + ((81 * 600 + 512) >> 10)},
                        {10, 128 + ((100 * 600 + 512) >> 10)},
                        {15, 128 + ((100 * 600 + 512) >> 10) + ((125 * 1000 + 512) >> 10)},
                        {20, 128 + ((100 * 600 + 512) >> 10) + ((300 * 1000 + 512) >> 10)},
                        {21, 128 + ((100 * 600 + 512) >> 10) + ((300 * 1000 + 512) >> 10) +
                                 ((41 * 3000 + 512) >> 10)}};
  unsigned short dist[49] = {};
  unsigned char state = 0;
  int dir, strength, w[49];
  for (const Case& c : cases) {
    EXPECT_EQ(f.RadialGain(100 + c.dx, 100), c.G) << c.dx;
    // The direct call steps to the right of the centre and this one steps up by the same amount.
    // Equal gains show that only the squared distance counts, not the axis or the sign.
    f.Diff2Weight(dist, &state, 64, 128, dir, strength, w, 100, 100 - c.dx);
    EXPECT_EQ(f.nPixelGain, (CurveAt(f, 64) * c.G) >> 7) << c.dx;
  }
}

TEST(NlmMapWeights, KeysAtTheirMaximaSaturateInsteadOfOverflowing) {
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 4000, 3000);
  for (int& g : f.nCurveGainList) g = INT_MAX;
  f.nRadiusT[0] = f.nRadiusT[1] = INT_MAX;
  for (int& s : f.nRadiusGainSlope) s = INT_MAX;
  f.nMaxYNoise = f.nGhostMaxYNoise = INT_MAX;
  f.nDirThreCoef = INT_MAX;
  f.nR2Shift = 32;  // no squared radius is left: G = 128
  EXPECT_EQ(f.RadialGain(0, 0), 128);
  f.nR2Shift = 0;
  // r2 = 2000^2 + 1500^2 below R0: 128 + (r2 * (2^31 - 1) + 512) >> 10.
  const int64_t r2 = 2000LL * 2000 + 1500LL * 1500;
  const int64_t G = 128 + ((r2 * INT_MAX + 512) >> 10);
  // Guards the test itself: G is about 1.3e13 here, so the INT_MAX expected next can only come
  // from saturation.
  ASSERT_GT(G, INT_MAX);
  EXPECT_EQ(f.RadialGain(0, 0), INT_MAX);
  // With R0 = 0 the first segment has no length and its INT_MAX slope adds nothing. The other two
  // segments then carry INT_MIN slopes and pull the sum below the int range.
  f.nRadiusT[0] = 0;
  f.nRadiusT[1] = 1;
  f.nRadiusGainSlope[1] = INT_MIN;
  f.nRadiusGainSlope[2] = INT_MIN;
  EXPECT_EQ(f.RadialGain(0, 0), INT_MIN);  // every segment term negative
  // Puts the knots and slopes back to their maxima, so the gain saturates upward again for the
  // weight calls below.
  f.nRadiusT[0] = f.nRadiusT[1] = INT_MAX;
  f.nRadiusGainSlope[1] = f.nRadiusGainSlope[2] = INT_MAX;
  unsigned short dist[49];
  FlatDistances(dist, 49, 60000, 3);
  unsigned char state = 0;
  int dir, strength, w[49];
  for (const Form& fm : kForms) {
    // Luma 255 blends two INT_MAX knots: 32 * INT_MAX >> 5 is INT_MAX again, but only if the sum
    // is carried in more than 32 bits. The radial forms multiply this by a second INT_MAX and have
    // to saturate.
    MapForm(f, fm, dist, &state, 255, 128, dir, strength, w, 0, 0);
    EXPECT_EQ(f.nPixelGain, INT_MAX);
    // The ceiling saturates too and its quarter floors the estimate: the
    // reciprocal is 0 and every offset weighs 256.
    EXPECT_EQ(std::vector<int>(w, w + fm.count), std::vector<int>(fm.count, 256));
  }
}

TEST(NlmMapWeights, MapOneFrameEqualsThePlainForm) {
  // Map 128 with nGhostMaxYNoise = nMaxYNoise: the ceiling of the plain form.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    CNLMDNSFilter7x7 a, b;
    nlm_settings::Configure(a, 96, 64);
    // Equal ends make the interpolated base constant whatever nMinNoiseCoef is, and map 128
    // multiplies by 128 / 128, since (128 * c + 64) >> 7 = c.
    a.nGhostMaxYNoise = a.nMaxYNoise = 20 + (int)(rng() % 200);
    a.bDirStrengthDamping = trial % 2 == 0;
    // Copied after the last setting, so a and b differ only in which overload is called on them.
    b = a;
    unsigned short dist[49];
    for (int k = 0; k < 49; ++k) dist[k] = (unsigned short)(rng() % 3000);
    dist[24] = 0;
    unsigned short dist5[25];
    // Takes the first 25 random values, not the inner 5x5 of the 7x7 patch. The centre moves from
    // 24 to 12 and has to be zeroed again.
    std::memcpy(dist5, dist, sizeof dist5);
    dist5[12] = 0;
    unsigned char state = (unsigned char)rng();
    const int luma = (int)(rng() % 256), x = (int)(rng() % 96), y = (int)(rng() % 64);
    int da, sa, db, sb, wa[49], wb[49];
    for (const Form& fm : kForms) {
      unsigned short* d = fm.count == 49 ? dist : dist5;
      MapForm(a, fm, d, &state, luma, 128, da, sa, wa, x, y);
      if (fm.count == 49 && !fm.radial) b.Diff2Weight(d, &state, luma, db, sb, wb);
      if (fm.count == 25 && !fm.radial) b.Diff2Weight_5x5(d, &state, luma, db, sb, wb);
      if (fm.count == 49 && fm.radial) b.Diff2Weight(d, &state, luma, db, sb, wb, x, y);
      if (fm.count == 25 && fm.radial) b.Diff2Weight_5x5(d, &state, luma, db, sb, wb, x, y);
      ASSERT_EQ(std::vector<int>(wa, wa + fm.count), std::vector<int>(wb, wb + fm.count))
          << "trial " << trial << " form " << fm.count << fm.radial;
      ASSERT_EQ(da, db);
      ASSERT_EQ(sa, sb);
      ASSERT_EQ(a.nPixelGain, b.nPixelGain);
    }
  }
}

TEST(NlmMapWeights, LaneLoopEqualsTheScalarLoop) {
  std::mt19937 rng(5);
  // Reciprocals as 0x8000 / N gives them: 32768 for N = 1, 16384 for 2, 819 for 40, and 0 once N
  // exceeds 32768.
  const int invs[] = {32768, 16384, 819, 6, 1, 0};
  // An empty run, and counts on and beside multiples of four, so that whole groups and leftovers
  // both occur.
  for (int count : {0, 1, 3, 4, 7, 24, 25, 48, 49}) {
    for (int inv : invs) {
      // The extra element keeps d[0] valid when count is 0.
      std::vector<unsigned short> d(count + 1);
      // Half of the distances stay below 20. Full-range values alone would nearly all weigh 0
      // under the large reciprocals and hide differences.
      for (auto& v : d) v = (unsigned short)(rng() % 2 ? rng() % 20 : rng());
      // The largest product, 65535 * 32768 = 2147450880, still fits a signed 32-bit lane.
      d[0] = 65535;
      std::vector<int> lanes(count), scalar(count);
      nlm::PatchWeightsLanes(d.data(), inv, lanes.data(), count);
      nlm::PatchWeightsScalar(d.data(), inv, scalar.data(), count);
      EXPECT_EQ(lanes, scalar) << count << " inv " << inv;
      nlm::PatchWeights(d.data(), inv, lanes.data(), count);
      EXPECT_EQ(lanes, scalar);
    }
  }
  // Weights written over their own distances: the dispatcher keeps the
  // scalar order.
  for (int offset : {0, 1, 2, 5}) {
    // Weight k is 32 bits wide and covers 16-bit slots 2k and 2k + 1, so early writes destroy
    // distances that are read later. The result therefore depends on the order of reads and
    // writes, and the offsets shift that overlap.
    int a[64], b[64];
    for (int i = 0; i < 64; ++i) a[i] = b[i] = (int)(rng() % 40);
    unsigned short* da = reinterpret_cast<unsigned short*>(a) + offset;
    unsigned short* db = reinterpret_cast<unsigned short*>(b) + offset;
    nlm::PatchWeights(da, 4096, a, 25);
    nlm::PatchWeightsScalar(db, 4096, b, 25);
    // Compares all 64 ints, not just the 25 weights, so a stray write past the end by one form
    // shows too.
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << offset;
  }
}

// The window sums four positions per vector and in one fused pass against
// one at a time: every slot layout, both window sizes and the odd counts of
// the tails, bent and unbent weights, chroma similarity on and off, and
// samples at the extremes the 32-bit sums carry (the products stay inside
// int).
TEST(NlmWindowSums, LanesEqualThePlainSums) {
  std::mt19937 rng(17);
  struct Layout {
    int h0;
    bool chroma;
  };
  const Layout layouts[] = {{3, true}, {1, false}, {-1, true}, {-1, false}, {1, true}};
  int cell[49 * 6], w[49], dirCoef[3], uvInv[2];
  unsigned char lines[49];
  for (int trial = 0; trial < 400; ++trial) {
    // Every seventh trial draws a window size from 1 to 49 to reach the tails; the others
    // alternate between the full 49 and 25.
    const int K = trial % 7 == 0 ? 1 + (int)(rng() % 49) : (trial % 2 ? 49 : 25);
    const bool extreme = trial % 5 == 0;
    for (int k = 0; k < K; ++k) {
      for (int s = 0; s < 6; ++s) {
        // Slots 1 and 2 hold the chroma. Within 16000 either way, a sample and the centre differ
        // by at most 32000.
        const int span = s == 1 || s == 2 ? 16000 : 32767;
        cell[6 * k + s] =
            extreme ? (rng() % 2 ? span : -span) : (int)(rng() % (2 * span + 1)) - span;
      }
      // 256 is the largest weight. Unbent, 49 * 256 * 32767 = 411029248 stays well inside 32 bits.
      w[k] = extreme ? 256 : (int)(rng() % 257);
      lines[k] = (unsigned char)(rng() % 3);
    }
    // Coefficients run from 0 to 64, and in every third trial from -32 to 32, so negative bends
    // are covered.
    for (int& c : dirCoef) c = (int)(rng() % 65) - (trial % 3 == 0 ? 32 : 0);
    uvInv[0] = extreme ? 32767 : (int)(rng() % 32768);
    uvInv[1] = (int)(rng() % 4096);
    for (const Layout& l : layouts) {
      nlm::WindowSumsIn in;
      in.cell = cell;
      in.K = K;
      in.lineIdx = lines;
      in.w = w;
      in.dirCoef = dirCoef;
      // Strength runs from -1 to 32, which takes in the values around zero as well as strong
      // bends.
      in.strength = (int)(rng() % 34) - 1;
      in.h0 = l.h0;
      in.luma = trial % 11 != 0;
      in.chroma = l.chroma;
      // The chroma centre is the middle cell K / 2, for K = 49 cell 24, also when K is even and
      // has no true middle.
      in.cu = cell[6 * (K / 2) + 1];
      in.cv = cell[6 * (K / 2) + 2];
      in.uvwCoef = (int)(rng() % 17);
      in.uvInv = uvInv;
      in.shift = (int)(rng() % 16);
      nlm::WindowSums b;
      nlm::WindowSumsPlain(in, &b);
      // The fields are copied into int arrays so that memcmp sees no padding; the ninth slot is a
      // constant 0 on both sides.
      const int gb[9] = {b.y, b.total, b.h[0], b.h[1], b.h[2], b.u, b.v, b.totalC, 0};
      for (auto form : {&nlm::WindowSumsLanes, &nlm::WindowSumsFused}) {
        nlm::WindowSums a;
        form(in, &a);
        const int ga[9] = {a.y, a.total, a.h[0], a.h[1], a.h[2], a.u, a.v, a.totalC, 0};
        ASSERT_EQ(0, std::memcmp(ga, gb, sizeof ga))
            << "trial " << trial << " K " << K << " h0 " << l.h0 << " chroma " << l.chroma
            << (form == &nlm::WindowSumsLanes ? " lanes" : " fused");
      }
    }
  }
}

TEST(NlmGainMaps, RadialMapFromTheCentre) {
  CNLMDNSFilter7x7 f;
  nlm_settings::Configure(f, 16, 12);  // centre 8, 6
  f.nR2Shift = 0;
  f.nRadiusT[0] = 10;
  f.nRadiusT[1] = 40;
  f.nRadiusGainSlope[0] = 1000;
  f.nRadiusGainSlope[1] = -3000;
  f.nRadiusGainSlope[2] = 100000;
  CGrayImage map;
  // An 8 x 6 map at shift 1 samples every second pixel: cell (j, i) stands for frame position (2j,
  // 2i).
  ASSERT_TRUE(f.ComputeRadiusGainMap(&map, 8, 6, 1));
  // Division cuts toward zero, where a shift would round down: -90000 gives -89488 / 1024 = -87,
  // not -88.
  auto quot = [](int64_t v) { return (v + 512) / 1024; };  // toward zero
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 8; ++j) {
      const int64_t dx = 2 * j - 8, dy = 2 * i - 6, r2 = dx * dx + dy * dy;
      int64_t g = 64;
      if (r2 < 10)
        g += quot(r2 * 1000);
      else if (r2 < 40)
        g += quot(10 * 1000) + quot((r2 - 10) * -3000);
      else
        g += quot(10 * 1000) + quot(30 * -3000) + quot((r2 - 40) * 100000);
      // The map's unit gain of 64 is also its lower limit. At r2 = 40 the sum is 64 + 10 - 87 =
      // -13 and is stored as 64; at r2 = 52 it is 1159 and is stored as 255.
      g = g < 64 ? 64 : (g > 255 ? 255 : g);
      EXPECT_EQ(map.m_pData[i * 8 + j], g) << j << "," << i;
    }
  // All slopes 0: 64 everywhere, also at the keys' extremes with shift 32.
  f.nRadiusGainSlope[0] = f.nRadiusGainSlope[1] = f.nRadiusGainSlope[2] = 0;
  ASSERT_TRUE(f.ComputeRadiusGainMap(&map, 5, 3, 0));
  for (int p = 0; p < 15; ++p) EXPECT_EQ(map.m_pData[p], 64);
  f.nRadiusGainSlope[0] = INT_MAX;
  f.nRadiusT[0] = f.nRadiusT[1] = INT_MAX;
  // A shift of 32 leaves r2 = 0, so even an INT_MAX slope adds nothing.
  f.nR2Shift = 32;
  ASSERT_TRUE(f.ComputeRadiusGainMap(&map, 5, 3, 0));
  for (int p = 0; p < 15; ++p) EXPECT_EQ(map.m_pData[p], 64);
  f.nR2Shift = 0;
  ASSERT_TRUE(f.ComputeRadiusGainMap(&map, 5, 3, 0));
  // Position (0, 0) has r2 = 64 + 36 = 100 from the centre (8, 6), and times INT_MAX that is far
  // beyond a byte.
  EXPECT_EQ(map.m_pData[0], 255);
  EXPECT_FALSE(f.ComputeRadiusGainMap(&map, 0, 3, 0));
}

TEST(NlmGainMaps, CurveMapSegmentsAndEnds) {
  CNLMDNSFilter7x7 f;
  // Falling knots give negative slopes, which shows the cut toward zero: -217 / 32 is -6, while a
  // shift would give -7. Knot 0 lies above 255 to test the clamp to a byte.
  const int knots[9] = {300, 200, 128, 100, 64, 40, 20, 8, 1};
  std::memcpy(f.nCurveGainList, knots, sizeof knots);
  struct Case {
    int sample, shift, g;
  };
  const Case cases[] = {
      {300 << 1, 1, 2},    // beyond 255: last segment at 31/32, 8 + (-7 * 31) / 32
      {-40, 0, 255},       // negative: the first knot, stored as 255
      {16, 0, 250},        // 300 + (-100 * 16) / 32
      {64 << 2, 2, 128},   // a knot
      {255, 0, 2},         // 8 + (-7 * 31) / 32 = 8 - 6
      {100, 0, 100 + (-36 * 4) / 32},
  };
  CMultiChannelImage im;
  ASSERT_TRUE(im.SetSize(6, 1, 2));
  for (int k = 0; k < 6; ++k) {
    im.m_pData[2 * k] = (short)cases[k].sample;
    im.m_pData[2 * k + 1] = 9999;  // second channel ignored
  }
  // The shift applies to a whole call, so the map is rebuilt for each case and only that case's
  // pixel is checked.
  for (int k = 0; k < 6; ++k) {
    CGrayImage map;
    ASSERT_TRUE(f.ComputeCurveGainMap(&im, &map, cases[k].shift));
    ASSERT_EQ(map.m_nWidth, 6);
    EXPECT_EQ(map.m_pData[k], cases[k].g) << "sample " << cases[k].sample;
  }
}

}  // namespace
