// Local noise estimate, structure direction and power-of-two patch weights.
#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

// Takes the distances of four directions in v and returns the noise level that scales the patch
// weights. The smallest distance names the structure's direction. The result lies between a
// quarter of noise, at least 1, and noise itself, which is raised to 1 when zero or negative, so
// callers can divide by it.
int CNLMDNSFilter7x7::EstimateNoiseCore(int* v, int prevDir, int prevStrength, int& dir,
                                        int& strength, int noise) const {
  const int64_t q = (int64_t)noise * nDirThreCoef;
  int thr = 1, half = 0;
  if (q > 7) {
    // Rounded sixteenths: noise 40 with nDirThreCoef 8 gives q = 320, thr = 20 and half = 10. A q
    // below 8 would round to 0 here, so thr then keeps its initial 1.
    thr = nlm::SatInt((q + 8) >> 4);
    half = thr / 2;
  }
  int floorN = noise >> 2;
  if (floorN <= 0) {
    floorN = 1;
    if (noise <= 0) noise = 1;
  }
  // Minimum and maximum with the pairwise tie rules.
  int a = v[0] < v[1] ? 0 : 1;
  int b = v[2] < v[3] ? 2 : 3;
  // Ties go to the later candidate: four equal distances give a = 1, b = 3 and minDir = 3.
  int minDir = v[a] < v[b] ? a : b;
  int mn = v[minDir];
  int la = v[0] < v[1] ? v[1] : v[0];
  int lb = v[2] < v[3] ? v[3] : v[2];
  int mx = la < lb ? lb : la;
  // Taking both extremes off the sum leaves the two middle distances, halved to their mean: {4,
  // 10, 20, 30} gives 15.
  int mid = (v[0] + v[1] + v[2] + v[3] - mn - mx) >> 1;

  dir = 0;
  strength = 0;
  auto count = [&](int t) {
    int c = 0;
    for (int i = 0; i < 4; ++i) c += ((int64_t)mn + t < v[i]) ? 1 : 0;
    return c;
  };
  if ((int64_t)mn + thr < mx) {
    dir = minDir;
    // The maximum itself passes the threshold, so count is 1 to 3 and strength is 24, 28 or 32. At
    // 32 the bent weight fully replaces the plain one in the window average.
    strength = 20 + 4 * count(thr);
  } else {
    int diff = minDir - prevDir;
    if (diff < 0) diff = -diff;
    // Half the contrast is enough when the previous direction agrees. A difference of 0 or 1 is
    // the same or a neighbouring direction, 3 is the wrap between 0 and 3, and 2 is the
    // perpendicular, which gets no such help.
    if (prevStrength >= 4 && (diff == 0 || diff == 1 || diff == 3) && (int64_t)mn + half < mx) {
      dir = minDir;
      strength = 20 + 4 * count(half);
    }
  }
  // Damps rises but not falls: previous 8 and new 32 give 20, while a lower new strength takes
  // effect at once.
  if (bDirStrengthDamping && prevStrength < strength) strength = (prevStrength + strength) >> 1;

  // With mn 10, mid 30 and nAlpha 64 this gives 20, which a ceiling of 16 then cuts to 16.
  int x = mn + ((mid - mn) * nAlpha) / 128;
  if (x > noise) x = noise;
  if (x < floorN) x = floorN;
  return x;
}

int CNLMDNSFilter7x7::MapNoiseCeiling(int ghost, int gain) const {
  // The line from nMaxYNoise (map nMinNoiseCoef) to nGhostMaxYNoise (map 128),
  // extrapolated outside; then the pixel gain and the map's own factor.
  const int64_t base =
      nMaxYNoise + nlm::Div0((int64_t)(nGhostMaxYNoise - (int64_t)nMaxYNoise) *
                                 (ghost - nMinNoiseCoef),
                             (int64_t)128 - nMinNoiseCoef);
  const int c1 = nlm::GainProduct(nlm::SatInt(base), gain, 7, 64);
  return nlm::GainProduct(c1, ghost, 7, 64);
}

int CNLMDNSFilter7x7::PlainCeiling() const { return nlm::GainProduct(nMaxYNoise, nPixelGain, 7, 64); }

int CNLMDNSFilter7x7::EstimateLocalNoise(int* v, int prevDir, int prevStrength, int& dir,
                                         int& strength) {
  // The ceiling comes from nPixelGain, so that member must already hold this pixel's gain.
  return EstimateNoiseCore(v, prevDir, prevStrength, dir, strength, PlainCeiling());
}

int CNLMDNSFilter7x7::EstimateLocalNoise(int* v, int prevDir, int prevStrength, int& dir,
                                         int& strength, int ghost) {
  int noise = MapNoiseCeiling(ghost, nPixelGain);
  return EstimateNoiseCore(v, prevDir, prevStrength, dir, strength, noise);
}

namespace {

// Directional distance pairs of the 7x7 and 5x5 windows (row-major offsets).
const int kPairs7[4][2] = {{16, 32}, {17, 31}, {18, 30}, {23, 25}};
// The row number is the direction number of LineDistance: main diagonal, vertical, anti-diagonal,
// horizontal. Both members of a pair lie opposite each other across the centre, here offset 12: 6
// and 18 are (1, 1) and (3, 3).
const int kPairs5[4][2] = {{6, 18}, {7, 17}, {8, 16}, {11, 13}};

}  // namespace

// The common body of the serial weight forms: gain already in nPixelGain.
#define NLM_WEIGHTS(K, PAIRS)                                                  \
  int v[4];                                                                    \
  for (int i = 0; i < 4; ++i) v[i] = ((int)dist[PAIRS[i][0]] + dist[PAIRS[i][1]]) >> 1; \
  int noise = EstimateLocalNoise(v, *map >> 6, *map & 63, dir, strength);      \
  int inv = 0x8000 / noise;                                                    \
  for (int k = 0; k < K; ++k) w[k] = nlm::PatchWeight(dist[k], inv);

void CNLMDNSFilter7x7::Diff2Weight(unsigned short* dist, unsigned char* map, int luma, int& dir,
                                   int& strength, int* w) {
  // Must precede the macro, whose noise estimate reads the member; the window averages use it
  // again for their add-back shares.
  nPixelGain = CurveGain(luma);
  NLM_WEIGHTS(49, kPairs7)
}

void CNLMDNSFilter7x7::Diff2Weight(unsigned short* dist, unsigned char* map, int luma, int& dir,
                                   int& strength, int* w, int col, int row) {
  nPixelGain = nlm::GainProduct(CurveGain(luma), RadialGain(col, row), 7);
  NLM_WEIGHTS(49, kPairs7)
}

void CNLMDNSFilter7x7::Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma,
                                       int& dir, int& strength, int* w) {
  nPixelGain = CurveGain(luma);
  NLM_WEIGHTS(25, kPairs5)
}

void CNLMDNSFilter7x7::Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma,
                                       int& dir, int& strength, int* w, int col, int row) {
  nPixelGain = nlm::GainProduct(CurveGain(luma), RadialGain(col, row), 7);
  NLM_WEIGHTS(25, kPairs5)
}

namespace {

void SecondWeights(const int* w, int* w2, int strength, int k) {
  // Rejected positions stay at 0. Below strength 32 the remaining ones count equally at 256; from
  // 32 on they keep their own weight.
  for (int i = 0; i < k; ++i) w2[i] = w[i] == 0 ? 0 : (strength < 32 ? 256 : w[i]);
}

}  // namespace

void CNLMDNSFilter7x7::Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma,
                                       int& dir, int& strength, int* w, int* w2) {
  // Has to run first, as it fills both w and strength for the second set.
  Diff2Weight_5x5(dist, map, luma, dir, strength, w);
  SecondWeights(w, w2, strength, 25);
}

void CNLMDNSFilter7x7::Diff2Weight_5x5(unsigned short* dist, unsigned char* map, int luma,
                                       int& dir, int& strength, int* w, int* w2, int col,
                                       int row) {
  Diff2Weight_5x5(dist, map, luma, dir, strength, w, col, row);
  SecondWeights(w, w2, strength, 25);
}
#undef NLM_WEIGHTS
