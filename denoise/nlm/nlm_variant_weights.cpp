// Patch weights modulated by the noise-coefficient map of the temporal
// fusion: the map value moves the noise ceiling the distances are measured
// against (weaker smoothing where the fusion removed much noise).
#include <cstdint>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "denoise/nlm/nlm_patch_weights.h"
#include "platform/neon/neon.h"

namespace nlm {

void PatchWeightsScalar(const unsigned short* dist, int inv, int* w, int count) {
  for (int k = 0; k < count; ++k) w[k] = PatchWeight(dist[k], inv);
}

void PatchWeightsLanes(const unsigned short* dist, int inv, int* w, int count) {
  const uint32x4_t vinv = vdupq_n_u32((uint32_t)inv);
  const uint32x4_t nine = vdupq_n_u32(9);
  const int32x4_t bias = vdupq_n_s32(127 + 8);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    // d * inv stays below 2^31 for inv <= 0x8000; q is capped at 9. The
    // weight 2^(8 - q) is built as a float from its exponent bits and
    // truncated, so q = 9 (one half) gives 0; no per-lane shifts.
    uint32x4_t q = vshrq_n_u32(vmulq_u32(vmovl_u16(vld1_u16(dist + k)), vinv), 15);
    q = vminq_u32(q, nine);
    const int32x4_t e = vsubq_s32(bias, vreinterpretq_s32_u32(q));
    const float32x4_t p = vreinterpretq_f32_s32(vshlq_n_s32(e, 23));
    vst1q_s32(w + k, vcvtq_s32_f32(p));
  }
  PatchWeightsScalar(dist + k, inv, w + k, count - k);
}

void PatchWeights(const unsigned short* dist, int inv, int* w, int count) {
  const uintptr_t d0 = (uintptr_t)dist, d1 = d0 + sizeof(*dist) * (size_t)count;
  const uintptr_t w0 = (uintptr_t)w, w1 = w0 + sizeof(*w) * (size_t)count;
  if (d1 <= w0 || w1 <= d0)
    PatchWeightsLanes(dist, inv, w, count);
  else
    PatchWeightsScalar(dist, inv, w, count);
}

}  // namespace nlm

namespace {

const int kPairs7[4][2] = {{16, 32}, {17, 31}, {18, 30}, {23, 25}};
const int kPairs5[4][2] = {{6, 18}, {7, 17}, {8, 16}, {11, 13}};

}  // namespace

void CNLMDNSFilter7x7::MapWeights(unsigned short* dist, unsigned char* state, int mapValue,
                                  int& dir, int& strength, int* weights, int count) {
  const int(*pairs)[2] = count == 49 ? kPairs7 : kPairs5;
  int v[4];
  for (int i = 0; i < 4; ++i) v[i] = ((int)dist[pairs[i][0]] + dist[pairs[i][1]]) >> 1;
  const int noise = EstimateLocalNoise(v, *state >> 6, *state & 63, dir, strength, mapValue);
  nlm::PatchWeights(dist, nlm::Div0(0x8000, noise), weights, count);
}

void CNLMDNSFilter7x7::Diff2Weight(unsigned short* dist, unsigned char* state, int luma,
                                   int mapValue, int& dir, int& strength, int* weights) {
  nPixelGain = CurveGain(luma);
  MapWeights(dist, state, mapValue, dir, strength, weights, 49);
}

void CNLMDNSFilter7x7::Diff2Weight_5x5(unsigned short* dist, unsigned char* state, int luma,
                                       int mapValue, int& dir, int& strength, int* weights) {
  nPixelGain = CurveGain(luma);
  MapWeights(dist, state, mapValue, dir, strength, weights, 25);
}

void CNLMDNSFilter7x7::Diff2Weight(unsigned short* dist, unsigned char* state, int luma,
                                   int mapValue, int& dir, int& strength, int* weights, int x,
                                   int y) {
  nPixelGain = nlm::GainProduct(CurveGain(luma), RadialGain(x, y), 7);
  MapWeights(dist, state, mapValue, dir, strength, weights, 49);
}

void CNLMDNSFilter7x7::Diff2Weight_5x5(unsigned short* dist, unsigned char* state, int luma,
                                       int mapValue, int& dir, int& strength, int* weights,
                                       int x, int y) {
  nPixelGain = nlm::GainProduct(CurveGain(luma), RadialGain(x, y), 7);
  MapWeights(dist, state, mapValue, dir, strength, weights, 25);
}
