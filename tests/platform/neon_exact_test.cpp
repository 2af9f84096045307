// The exact reciprocal estimate / step and saturating conversions. On ARM
// the emulation is held against the native instructions over many inputs;
// everywhere it is held against known values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/neon/neon_exact.h"

namespace {

using fuse::neon_exact::Bits;
using fuse::neon_exact::Float;

const float kInf = std::numeric_limits<float>::infinity();

TEST(NeonExact, ReciprocalEstimateValues) {
  const struct {
    uint32_t in, out;
  } cases[] = {
      {0x3F800000u, 0x3F7F8000u},  // 1.0 -> 511/512
      {0xBF800000u, 0xBF7F8000u},  // -1.0
      {0x40000000u, 0x3EFF8000u},  // 2.0 -> 511/1024
      {0x00000000u, 0x7F800000u},  // +0 -> +inf
      {0x80000000u, 0xFF800000u},  // -0 -> -inf
      {0x7F800000u, 0x00000000u},  // +inf -> +0
      {0xFF800000u, 0x80000000u},  // -inf -> -0
      {0x7FC00001u, 0x7FC00001u},  // quiet NaN kept
      {0x7F800001u, 0x7FC00001u},  // signalling NaN quietened
      {0xFFA00000u, 0xFFE00000u},
      {0x001FFFFFu, 0x7F800000u},  // below 2^-128: +inf
      {0x801FFFFFu, 0xFF800000u},
  };
  for (const auto& c : cases) EXPECT_EQ(fuse::neon_exact::RecipEstimateBits(c.in), c.out) << std::hex << c.in;
  // Every estimate is within 1/256 of the true reciprocal for normal inputs.
  for (float v : {1.5f, 3.0f, 0.1f, 1234.5f, -7.25f, 1e-30f, 1e30f}) {
    const float e = fuse::neon_exact::RecipEstimate(v);
    EXPECT_NEAR(e * v, 1.0f, 1.0f / 256) << v;
  }
}

TEST(NeonExact, ReciprocalStepAndNewtonRaphson) {
  EXPECT_EQ(fuse::neon_exact::RecipStep(kInf, 0.0f), 2.0f);
  EXPECT_EQ(fuse::neon_exact::RecipStep(-0.0f, kInf), 2.0f);
  EXPECT_EQ(fuse::neon_exact::RecipStep(kInf, 1.0f), -kInf);
  EXPECT_EQ(fuse::neon_exact::RecipStep(1.0f, 2.0f), 0.0f);
  EXPECT_FALSE(std::signbit(fuse::neon_exact::RecipStep(1.0f, 2.0f)));
  // One step from the estimate of 1: 1 - 2^-18.
  const float e = fuse::neon_exact::RecipEstimate(1.0f);
  EXPECT_EQ(e * fuse::neon_exact::RecipStep(1.0f, e), 1.0f - 1.0f / 262144);
}

TEST(NeonExact, SaturatingConversions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(fuse::neon_exact::CvtS32(nan), 0);
  EXPECT_EQ(fuse::neon_exact::CvtS32(3e9f), INT32_MAX);
  EXPECT_EQ(fuse::neon_exact::CvtS32(-kInf), INT32_MIN);
  EXPECT_EQ(fuse::neon_exact::CvtS32(-2.9f), -2);
  EXPECT_EQ(fuse::neon_exact::CvtU32(nan), 0u);
  EXPECT_EQ(fuse::neon_exact::CvtU32(-0.5f), 0u);
  EXPECT_EQ(fuse::neon_exact::CvtU32(-1e20f), 0u);
  EXPECT_EQ(fuse::neon_exact::CvtU32(5e9f), UINT32_MAX);
  EXPECT_EQ(fuse::neon_exact::CvtU32(16.99f), 16u);
}

// Inputs: every exponent with every 8-bit leading fraction (the estimate's
// whole domain) and random low bits, both signs, plus specials, denormals
// and values around the conversion limits.
std::vector<uint32_t> Inputs() {
  std::vector<uint32_t> in;
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&]() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)s;
  };
  for (uint32_t sign = 0; sign < 2; ++sign)
    for (uint32_t e = 0; e < 256; ++e)
      for (uint32_t top = 0; top < 512; ++top) {
        const uint32_t low = next() & 0x3FFFu;
        in.push_back((sign << 31) | (e << 23) | (top << 14) | low);
      }
  const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                               0x7F800001u, 0xFFBFFFFFu, 0x00000001u, 0x807FFFFFu, 0x00200000u,
                               0x001FFFFFu, 0x4F000000u, 0x4EFFFFFFu, 0xCF000000u, 0xCF000001u,
                               0x4F800000u, 0x4F7FFFFFu, 0x3F800000u, 0x7F7FFFFFu, 0x00800000u};
  in.insert(in.end(), std::begin(specials), std::end(specials));
  return in;
}

#if FUSE_NATIVE_NEON

TEST(NeonExact, EmulationMatchesTheNativeInstructions) {
  const auto in = Inputs();
  size_t bad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const float v = Float(in[i]);
    const uint32_t native = Bits(vgetq_lane_f32(vrecpeq_f32(vdupq_n_f32(v)), 0));
    if (native != fuse::neon_exact::RecipEstimateBits(in[i]) && bad++ < 10)
      ADD_FAILURE() << "estimate of " << std::hex << in[i] << ": native " << native;
    const int32_t ns = vgetq_lane_s32(vcvtq_s32_f32(vdupq_n_f32(v)), 0);
    const uint32_t nu = vgetq_lane_u32(vcvtq_u32_f32(vdupq_n_f32(v)), 0);
    if ((ns != fuse::neon_exact::CvtS32(v) || nu != fuse::neon_exact::CvtU32(v)) && bad++ < 10)
      ADD_FAILURE() << "conversion of " << std::hex << in[i];
  }
  // Steps over pairs: estimates and their inputs (the warp's use), random
  // pairs and specials against everything.
  const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00123u,
                               0xFF800321u, 0x00000001u, 0x3F800000u, 0x7F7FFFFFu, 0x40000000u};
  for (size_t i = 0; i < in.size(); i += 7) {
    const uint32_t a = in[i];
    const uint32_t pairs[] = {fuse::neon_exact::RecipEstimateBits(a), in[(i * 31 + 5) % in.size()],
                              specials[i % 10]};
    for (uint32_t b : pairs) {
      const uint32_t native =
          Bits(vgetq_lane_f32(vrecpsq_f32(vdupq_n_f32(Float(a)), vdupq_n_f32(Float(b))), 0));
      if (native != fuse::neon_exact::RecipStepBits(a, b) && bad++ < 10)
        ADD_FAILURE() << "step " << std::hex << a << " " << b << ": native " << native;
    }
  }
  for (uint32_t a : specials)
    for (uint32_t b : specials) {
      const uint32_t native =
          Bits(vgetq_lane_f32(vrecpsq_f32(vdupq_n_f32(Float(a)), vdupq_n_f32(Float(b))), 0));
      EXPECT_EQ(native, fuse::neon_exact::RecipStepBits(a, b)) << std::hex << a << " " << b;
    }
  EXPECT_EQ(bad, 0u);
}

#endif

// The vector forms equal the scalar emulation lane by lane (on ARM: the
// native instructions do), over every input: groups of four that share an
// exponent (the vector path), groups across the ends of the exponent range
// and groups with one special lane among ordinary ones (the lane path).
TEST(NeonExact, VectorFormsFollowTheScalarOnes) {
  auto in = Inputs();
  const uint32_t specials[] = {0x00000000u, 0x7F800000u, 0xFFC00000u, 0x00400000u,
                               0x7E800000u, 0x7F000000u, 0x4F800000u, 0xCF000001u};
  const size_t plain = in.size();
  for (size_t i = 0; i + 3 < plain; i += 5) {
    in.push_back(in[i]);
    in.push_back(in[i + 1]);
    in.push_back(specials[i % 8]);
    in.push_back(in[i + 3]);
  }
  while (in.size() % 4) in.push_back(0x3F800000u);
  size_t bad = 0;
  for (size_t i = 0; i < in.size(); i += 4) {
    float l[4], o[4];
    int32_t s[4];
    uint32_t u[4];
    for (int k = 0; k < 4; ++k) l[k] = Float(in[i + k]);
    vst1q_f32(o, fuse::neon_exact::Vrecpeq(vld1q_f32(l)));
    vst1q_s32(s, fuse::neon_exact::VcvtqS32(vld1q_f32(l)));
    vst1q_u32(u, fuse::neon_exact::VcvtqU32(vld1q_f32(l)));
    for (int k = 0; k < 4; ++k) {
      if (Bits(o[k]) != fuse::neon_exact::RecipEstimateBits(in[i + k]) && bad++ < 10)
        ADD_FAILURE() << "estimate of " << std::hex << in[i + k] << ": " << Bits(o[k]);
      if ((s[k] != fuse::neon_exact::CvtS32(l[k]) || u[k] != fuse::neon_exact::CvtU32(l[k])) &&
          bad++ < 10)
        ADD_FAILURE() << "conversion of " << std::hex << in[i + k] << ": " << s[k] << " " << u[k];
    }
  }
  // Steps: each input with its estimate (the warp's use, products near 1),
  // with another input (products anywhere), and products at and around the
  // ends of the range the vector path takes (1/4 and 4).
  std::vector<uint32_t> a, b;
  for (size_t i = 0; i < in.size(); ++i) {
    a.push_back(in[i]);
    b.push_back(fuse::neon_exact::RecipEstimateBits(in[i]));
    a.push_back(in[i]);
    b.push_back(in[(i * 31 + 5) % in.size()]);
  }
  for (float p : {0.25f, 4.0f, 1.0f, 2.0f}) {
    for (int d = -3; d <= 3; ++d) {
      const float q = Float(Bits(p) + d);
      for (float f : {1.0f, 3.0f, 0.7f, 1e-3f, -5.0f}) {
        a.push_back(Bits(f));
        b.push_back(Bits(q / f));
        a.push_back(Bits(q / f));
        b.push_back(Bits(-f));
      }
    }
  }
  while (a.size() % 4) {
    a.push_back(0x3F800000u);
    b.push_back(0x3F800000u);
  }
  for (size_t i = 0; i < a.size(); i += 4) {
    float la[4], lb[4], o[4];
    for (int k = 0; k < 4; ++k) {
      la[k] = Float(a[i + k]);
      lb[k] = Float(b[i + k]);
    }
    vst1q_f32(o, fuse::neon_exact::Vrecpsq(vld1q_f32(la), vld1q_f32(lb)));
    for (int k = 0; k < 4; ++k)
      if (Bits(o[k]) != fuse::neon_exact::RecipStepBits(a[i + k], b[i + k]) && bad++ < 10)
        ADD_FAILURE() << "step " << std::hex << a[i + k] << " " << b[i + k] << ": " << Bits(o[k]);
  }
  EXPECT_EQ(bad, 0u);
}

}  // namespace
