/*
 * Checks the arena allocator and the numeric helpers of the panorama code against results worked
 * out by hand or against the C library's plain forms. The arena cases look at both the returned
 * pointer and the cursor nCurPos, because a refused request has to leave the cursor where it was.
 * Where exact equality is asked for, a change in rounding, tie handling or operation order can
 * fail a case even if the result is still close.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "panorama/pano_arena.h"
#include "panorama/pano_math.h"
#include "platform/android/host.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

TEST(PanoArena, BlocksStartOn64ByteBoundariesOfMemory) {
  Arena a(1024, 16);  // base 16 bytes past a boundary
  ZMemInfo& m = a.info();
  auto* b1 = static_cast<pxUInt8*>(AssignMemSpace(&m, 10, 4));
  // Address 16 goes up to 64, so the block starts at offset 48 and its 10 bytes end at 58. The
  // next goes from address 74 to 128, which is offset 112. Rounding the offset instead of the
  // address would give 0 and 64.
  EXPECT_EQ(b1 - a.base(), 48);
  EXPECT_EQ(m.nCurPos, 58u);
  auto* b2 = static_cast<pxUInt8*>(AssignMemSpace(&m, 1, 4));
  EXPECT_EQ(b2 - a.base(), 112);
  // A request of 0 bytes only moves to the next boundary.
  auto* b3 = static_cast<pxUInt8*>(AssignMemSpace(&m, 0, 4));
  EXPECT_EQ(b3 - a.base(), 176);
  EXPECT_EQ(m.nCurPos, 176u);
}

TEST(PanoArena, ExactFillSucceedsOneByteMoreFailsWithErrorLine) {
  Arena a(256, 16);
  ZMemInfo m = a.info();
  m.nCurPos = 10;  // address 26 past a boundary: 38 bytes of padding
  ZMemInfo exact = m;
  // The block starts at 10 + 38 = 48 and its 208 bytes end exactly at 256, so reaching the limit
  // is allowed.
  EXPECT_NE(AssignMemSpace(&exact, 256 - 10 - 38, 0), nullptr);
  EXPECT_EQ(exact.nCurPos, 256u);

  android_host::StartCapture();
  ZMemInfo over = m;
  EXPECT_EQ(AssignMemSpace(&over, 256 - 10 - 38 + 1, 0), nullptr);
  ZMemInfo huge = m;  // the sum cannot wrap around
  // In 32 bits 48 + 0xFFFFFFF0 comes to 32, which a plain comparison with 256 would accept.
  EXPECT_EQ(AssignMemSpace(&huge, 0xFFFFFFF0u, 0), nullptr);
  const auto lines = android_host::TakeCapture();
  android_host::StopCapture();
  EXPECT_EQ(over.nCurPos, 10u);
  EXPECT_EQ(huge.nCurPos, 10u);
  // One line per refused request. The first reports 10 + 209 - 256 = -37, so a negative lack_len
  // doesn't mean that the request fitted.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, 6);
  EXPECT_EQ(lines[0].tag, "PX_PANO");
  // lack_len = cur + len - total: the alignment gap is not in it.
  EXPECT_EQ(lines[0].text,
            "TSL_time:AssignMemSpace:error!total_len=256,used_len=10,offset_add=38,last_use=209,"
            "lack_len=-37\n");
}

// Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. std::round would move
// them away from zero and fail here.
TEST(PanoMath, RoundingOfHalvesAndNegatives) {
  struct Case {
    double v;
    int round, floor, ceil;
  };
  const Case cases[] = {
      {0.5, 0, 0, 1},     {1.5, 2, 1, 2},     {-0.5, 0, -1, 0},   {-1.5, -2, -2, -1},
      {2.5, 2, 2, 3},     {3.5, 4, 3, 4},     {-2.6, -3, -3, -2}, {-2.5, -2, -3, -2},
      {2.7, 3, 2, 3},     {-2.3, -2, -3, -2}, {3.0, 3, 3, 3},     {2.2, 2, 2, 3},
      {-0.4, 0, -1, 0},   {-3.5, -4, -4, -3}, {-2.7, -3, -3, -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kwRound(c.v), c.round) << c.v;
    EXPECT_EQ(kwFloor(c.v), c.floor) << c.v;
    EXPECT_EQ(kwCeil(c.v), c.ceil) << c.v;
  }
  // Values beyond int saturate and NaN gives 0, where a bare C++ cast would be undefined.
  EXPECT_EQ(kwRound(1e12), 2147483647);
  EXPECT_EQ(kwRound(-1e12), -2147483647 - 1);
  EXPECT_EQ(kwRound(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(PanoMath, SinglePrecisionRounding) {
  struct Case {
    float v;
    int r;
  };
  // 0.49999997f is expected to give 1, not 0: adding 0.5f to it in single precision yields exactly
  // 1.0f. True ties still go to even, as 1024.5f to 1024.
  const Case cases[] = {{2.5f, 2},  {-3.5f, -4}, {3.5f, 4}, {-2.5f, -2},     {0.49999997f, 1},
                        {1.25f, 1}, {-1.75f, -2}, {0.0f, 0}, {1024.5f, 1024}, {-0.5f, 0}};
  for (const Case& c : cases) EXPECT_EQ(kwRound_o1(c.v), c.r) << c.v;
}

TEST(PanoMath, ImageSizes) {
  // 3 * 3 * 3 / 2 is 13.5 and is cut to 13, so odd sizes get no room for a rounded-up chroma
  // plane.
  EXPECT_EQ(get_image_size(3, 3, PX_IMAGE_TYPE_NV21), 13);
  EXPECT_EQ(get_image_size(3, 3, PX_IMAGE_TYPE_I420), 13);
  EXPECT_EQ(get_image_size(4, 6, PX_IMAGE_TYPE_GREY), 24);
  EXPECT_EQ(get_image_size(4, 6, PX_IMAGE_TYPE_YUYV), 48);
  // A type the function doesn't handle gets 0, not the 36 bytes its layout would take.
  EXPECT_EQ(get_image_size(4, 6, PX_IMAGE_TYPE_NV12), 0);
  EXPECT_EQ(get_image_size(4, 6, PX_IMAGE_TYPE_YV12), 0);
}

TEST(PanoMath, InverseOfSingularIdentityAndGeneralMatrices) {
  const double eq_rows[9] = {1, 2, 3, 1, 2, 3, 4, 5, 6};
  double out[9];
  // The fill shows that a failed inversion overwrites the output with zeros and doesn't leave old
  // values behind.
  std::fill(out, out + 9, 7.0);
  EXPECT_FALSE(kwInvertLU_3x3(out, eq_rows));
  for (double v : out) EXPECT_EQ(v, 0.0);

  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(kwInvertLU_3x3_f32(out, id));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], id[i]);

  const double m[9] = {2, 1, 0.5, -1, 3, 2, 0.25, 4, 1};
  double inv[9], inv2[9], prod[9];
  EXPECT_TRUE(kwInvertLU_3x3(inv, m));
  EXPECT_TRUE(kwInvertLU_3x3_f32(inv2, m));
  // A bitwise comparison: both variants must do the same arithmetic in the same order, and even
  // 0.0 against -0.0 would fail.
  EXPECT_EQ(0, std::memcmp(inv, inv2, sizeof(inv)));
  EXPECT_TRUE(kwMatMul_F64_3x3(m, inv, prod));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod[i], id[i], 1e-12) << i;
}

TEST(PanoMath, ProductsScalingAndTransposes) {
  const float a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const float b[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const float want[9] = {30, 24, 18, 84, 69, 54, 138, 114, 90};
  float c[9];
  EXPECT_TRUE(kwMatMul_F32_3x3(a, b, c));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], want[i]);
  float a2[9];
  std::memcpy(a2, a, sizeof(a));
  // Needs a temporary inside the function: storing the first result, 30, over a2[0] = 1 would
  // spoil the next sum, 1*8 + 2*5 + 3*2 = 24.
  kwMatMul_F32_3x3(a2, b, a2);  // the product may overwrite an operand
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a2[i], want[i]);

  const double src[6] = {1, 2, 3, 4, 5, 6};
  double dst[6] = {0};
  // A fourth argument of 3 is refused before dst is written, while 1 is accepted below.
  EXPECT_FALSE(kwScaleMat_F64(src, 2, 3, 3, 2.0, dst));
  EXPECT_EQ(dst[0], 0.0);
  EXPECT_TRUE(kwScaleMat_F64(src, 2, 3, 1, 2.0, dst));
  EXPECT_EQ(dst[5], 12.0);
  double t[6];
  kwTrandpose_F64(src, t, 2, 3);
  const double tw[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i], tw[i]);
  float tf[6];
  const float sf6[6] = {1, 2, 3, 4, 5, 6};
  kwTrandpose_F32(sf6, tf, 3, 2);
  EXPECT_EQ(tf[1], 3.f);
  float sf[9];
  EXPECT_TRUE(kwScaleMat_F32_3x3(a, 0.5f, sf));
  EXPECT_EQ(sf[8], 4.5f);
}

TEST(PanoMath, SmallHelpers) {
  EXPECT_EQ(kwHypot(3, -4), 5.0);
  EXPECT_EQ(kwHypot(0, 0), 0.0);
  // Squaring 1e300 overflows to infinity, so the larger value has to be factored out before
  // squaring.
  EXPECT_TRUE(std::isfinite(kwHypot(1e300, 1e300)));
  EXPECT_EQ(kwHypot_f32(-3.f, 4.f), 5.f);
  EXPECT_EQ(kwHypot_f32(0.f, 0.f), 0.f);
  EXPECT_NEAR(InvSqrt(4.0f), 0.5f, 0.002f);
  EXPECT_NEAR(InvSqrt(0.01f), 10.f, 0.02f);
  EXPECT_EQ(kwAlignSize(13, 8), 16);
  EXPECT_EQ(kwAlignSize(16, 8), 16);
  alignas(64) pxUInt8 block[128];
  EXPECT_EQ(kwAlignPtr(block + 1, 64), block + 64);
  EXPECT_EQ(kwAlignPtr(block, 64), block);
  int x = 1, y = 2;
  kwSwap_int(&x, &y);
  EXPECT_EQ(x * 10 + y, 21);
  double p = 1.5, q = -2;
  kwSwap_double(&p, &q);
  EXPECT_EQ(p, -2.0);
  EXPECT_EQ(q, 1.5);

  pxUInt64 s = 1;
  EXPECT_EQ(kwRNG_next(&s), 4164903690u);
  EXPECT_EQ(s, 4164903690ull);
  // With the low half of the state 0 and the high half 1, the result 1 can only come from the high
  // half.
  s = 1ull << 32;
  EXPECT_EQ(kwRNG_RandInt(&s), 1u);
}

TEST(PanoMath, BlockFillAndCopyAgreeWithThePlainForms) {
  const auto src = pano_test::RandomBytes(300, 5);
  // The lengths lie on and around multiples of 64, and the odd start offsets keep the destinations
  // unaligned. Comparing all 300 bytes also catches writes before or after the range.
  for (pxUInt32 len : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 200u, 257u}) {
    std::vector<pxUInt8> a(300, 0xAA), b(300, 0xAA);
    kw_memset(a.data() + 1, 0x5C, len);
    std::memset(b.data() + 1, 0x5C, len);
    EXPECT_EQ(a, b) << len;
    kw_memcpy(a.data() + 3, src.data(), std::min<pxUInt32>(len, 290));
    std::memcpy(b.data() + 3, src.data(), std::min<pxUInt32>(len, 290));
    EXPECT_EQ(a, b) << len;
  }
  pxUInt8 e[8];
  kw_memcpy_8(e, src.data());
  EXPECT_EQ(0, std::memcmp(e, src.data(), 8));
}

}  // namespace
