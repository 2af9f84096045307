// The mark removal's kernels and filters, blending weights and check byte.
#include <cmath>
#include <cstring>
#include <vector>

#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/cac/mark_kernels.h"
#include "tests/tee_cac/cac_test_support.h"

namespace {

using cac_test::CacTest;

// Compares single taps exactly with the specified values, then walks the 31 x 31 square to check
// properties that must hold between taps: mirror and diagonal symmetry, round support and the
// overall sum.
TEST(MarkKernels, SpecifiedTapsSymmetrySupportAndSums) {
  const float band_row0[11] = {0.954649f, -0.038416f, -0.021745f, -0.004533f, 0.005679f, 0.007389f,
                               0.004198f, 0.000611f,  -0.001165f, -0.001438f, -0.001415f};
  const float band_row1[11] = {-0.038416f, -0.031995f, -0.017158f, -0.002018f, 0.00661f, 0.007542f,
                               0.004226f,  0.000783f,  -0.000894f, -0.001187f, 0.0f};
  const float conv_row0[16] = {0.017198725f,   0.014375858f,   0.007578939f,   0.000563417f,
                               -0.0034873274f, -0.0037951448f, -0.0018036681f, 0.00037594754f,
                               0.001412242f,   0.0011905492f,  0.00036261982f, -0.00034767375f,
                               -0.0005741095f, -0.00035685822f, 0.00003607911f, 0.00031786988f};
  const float conv_diag[16] = {0.017198725f,    0.011847373f,   0.0016174488f,  -0.0038895553f,
                               -0.0026391f,     0.0004475532f,  0.0013989037f,  0.00048493454f,
                               -0.0003719889f,  -0.00036706735f, 0.000031926596f, 0.00022723434f,
                               0.00013465897f,  -0.0000039552338f, -0.00002704969f, 0.000016678776f};
  for (int k = 0; k <= 10; ++k) {
    EXPECT_EQ(mark_band_stop_tap(0, k), band_row0[k]) << k;
    EXPECT_EQ(mark_band_stop_tap(1, k), band_row1[k]) << k;
  }
  for (int k = 0; k <= 15; ++k) {
    EXPECT_EQ(mark_converse_tap(0, k), conv_row0[k]) << k;
    EXPECT_EQ(mark_converse_tap(k, k), conv_diag[k]) << k;
  }
  double band_sum = 0, conv_sum = 0;
  for (int r = -15; r <= 15; ++r) {
    for (int c = -15; c <= 15; ++c) {
      const float b = mark_band_stop_tap(r, c), v = mark_converse_tap(r, c);
      // The band stop kernel is cut to a circle of radius 10: (6, 8) gives exactly 100 and may be
      // non-zero, while (1, 10) gives 101 and must be 0, as the last entry of band_row1 is.
      if (r * r + c * c > 100) {
        EXPECT_EQ(b, 0.0f) << r << "," << c;
      }
      EXPECT_EQ(b, mark_band_stop_tap(-r, c));
      EXPECT_EQ(b, mark_band_stop_tap(r, -c));
      EXPECT_EQ(b, mark_band_stop_tap(c, r));
      // Row mirroring and the swap of row and column together imply column mirroring, so that
      // third case needs no check here.
      EXPECT_EQ(v, mark_converse_tap(-r, c));
      EXPECT_EQ(v, mark_converse_tap(c, r));
      band_sum += b;
      conv_sum += v;
    }
  }
  // The sum is the gain on a constant image, which the filter test below relies on.
  EXPECT_NEAR(band_sum, 0.977117, 2e-6);
  EXPECT_NEAR(conv_sum, 0.0430073, 2e-7);
  // One step past the half width, 10 or 15, must read as 0.
  EXPECT_EQ(mark_band_stop_tap(11, 0), 0.0f);
  EXPECT_EQ(mark_converse_tap(16, 0), 0.0f);
}

// Brute force: every tap times the input at the clamped position.
std::vector<float> Reference(const std::vector<float>& in, int h, int w, int half,
                             float (*tap)(int, int)) {
  std::vector<float> out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int r = -half; r <= half; ++r) {
        for (int c = -half; c <= half; ++c) {
          // Clamping repeats the border pixel: at x = 2 with c = -10 the column is -8, which
          // becomes 0.
          const int yy = std::min(std::max(y + r, 0), h - 1), xx = std::min(std::max(x + c, 0), w - 1);
          // Summing in double keeps the reference's own rounding far below the tolerances used
          // against it.
          s += static_cast<double>(tap(r, c)) * in[yy * w + xx];
        }
      }
      out[y * w + x] = static_cast<float>(s);
    }
  }
  return out;
}

class MarkFilters : public CacTest {};

TEST_F(MarkFilters, FiltersCorrelateOverEdgePaddedImages) {
  const int w = 64, h = 40;
  std::vector<float> in(w * h), out(w * h);
  for (int y = 0; y < h; ++y) {
    // The slopes differ across and down, and the frame is not square, so mixing up rows and
    // columns would change the result. The modulo term adds fine texture that a plain ramp lacks.
    for (int x = 0; x < w; ++x) in[y * w + x] = 30.0f + 0.5f * x - 0.25f * y + ((x * 7 + y * 3) % 5);
  }
  // A size of 21 means taps from -10 to 10, hence the half width of 10 given to Reference; 31
  // likewise goes with 15.
  ASSERT_EQ(band_stop_filter(in.data(), h, w, 21, out.data()), 0);
  std::vector<float> ref = Reference(in, h, w, 10, mark_band_stop_tap);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], ref[i], 2e-4) << i;
  ASSERT_EQ(converse_filter(in.data(), h, w, 31, 1, out.data()), 0);
  ref = Reference(in, h, w, 15, mark_converse_tap);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], ref[i], 2e-5) << i;
  // A constant image comes out scaled by the kernel's sum.
  std::vector<float> flat(w * h, 50.0f);
  ASSERT_EQ(band_stop_filter(flat.data(), h, w, 21, out.data()), 0);
  // The corner keeps the full gain, 50 x 0.977117 = 48.856, only because the padding repeats the
  // edge; zero padding would make it darker.
  EXPECT_NEAR(out[0], 50 * 0.977117, 2e-4);
  // Index 1287 is row 20, column 7, where the window still reaches three columns past the left
  // edge.
  EXPECT_NEAR(out[w * h / 2 + 7], 50 * 0.977117, 2e-4);
  // Converse filter switched off: a copy.
  ASSERT_EQ(converse_filter(in.data(), h, w, 31, 0, out.data()), 0);
  EXPECT_EQ(memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);
  // Each filter accepts its own kernel size and refuses the other's.
  EXPECT_EQ(band_stop_filter(in.data(), h, w, 31, out.data()), -1);
  EXPECT_EQ(converse_filter(in.data(), h, w, 21, 1, out.data()), -1);
  tee_host::FailAllocationsAfter(0, 1);
  EXPECT_EQ(band_stop_filter(in.data(), h, w, 21, out.data()), -1);
  tee_host::FailAllocationsAfter(0, 1);
  EXPECT_EQ(converse_filter(in.data(), h, w, 31, 1, out.data()), -1);
  // Ends the fault injection so that later allocations succeed.
  tee_host::FailAllocationsAfter(0, 0);
  EXPECT_TRUE(fp_test::Logged("band_stop_filter malloc input_temp fail."));
  EXPECT_TRUE(fp_test::Logged("converse_filter malloc input_temp fail."));
}

TEST(MarkCoefficients, CosineOfTheScaledDistance) {
  float t5[6];
  // The table holds one triangle of distances: offsets (a, b) with a >= b sit at a(a + 1)/2 + b,
  // so half width 2 needs 6 entries. The angle is the distance times 90 degrees over the half
  // width, here 45 per pixel; (1, 1) gives 63.6 degrees and 0.444.
  ASSERT_EQ(mark_build_coef_table(t5, 5), 0);
  EXPECT_FLOAT_EQ(t5[0], 1.0f);
  EXPECT_NEAR(t5[1], 0.7071068, 1e-6);   // (1, 0)
  EXPECT_NEAR(t5[2], 0.44401583, 1e-6);  // (1, 1)
  EXPECT_NEAR(t5[3], 0.0, 1e-6);         // (2, 0)
  EXPECT_NEAR(t5[4], 0.0, 1e-6);         // (2, 1): beyond 90 degrees
  EXPECT_NEAR(t5[5], 0.0, 1e-6);
  float t31[136];
  // Half width 15 makes 6 degrees per pixel and 16 x 17 / 2 = 136 entries.
  ASSERT_EQ(mark_build_coef_table(t31, 31), 0);
  EXPECT_FLOAT_EQ(t31[0], 1.0f);
  EXPECT_NEAR(t31[1], std::cos(6.0 * M_PI / 180), 1e-6);
  // Index 120 is (15, 0), exactly 90 degrees.
  EXPECT_NEAR(t31[15 * 16 / 2], 0.0, 1e-6);
  EXPECT_NEAR(t31[3 * 4 / 2 + 3], std::cos(std::sqrt(18.0) * 6 * M_PI / 180), 1e-5);
  for (int i = 1; i < 136; ++i) EXPECT_LE(t31[i], 1.0f);
}

TEST(MarkCheck, XorOfTheObjectIsZero) {
  std::vector<uint8_t> obj(MARK_DATA_SIZE);
  for (size_t i = 0; i < obj.size(); ++i) obj[i] = static_cast<uint8_t>(i * 31 + 7);
  // Stale values in the check field must not leak into the new check: byte 4 is replaced and bytes
  // 5 to 7 are cleared.
  obj[4] = 0x55;
  obj[5] = 0x66;
  ASSERT_EQ(crc_init(obj.data(), MARK_DATA_SIZE), 0);
  uint8_t x = 0;
  for (uint8_t b : obj) x ^= b;
  EXPECT_EQ(x, 0);
  EXPECT_EQ(obj[5], 0);
  EXPECT_EQ(obj[6], 0);
  EXPECT_EQ(obj[7], 0);
  EXPECT_EQ(crc_init(nullptr, MARK_DATA_SIZE), -501);
  // Four bytes end just before the check byte at offset 4, so the length is refused.
  EXPECT_EQ(crc_init(obj.data(), 4), -501);
}

TEST_F(MarkFilters, RegionAroundPixelsNextToSaturation) {
  std::vector<uint8_t> mask(8 * 6, 255), region(8 * 6, 0);
  mask[2 * 8 + 1] = 128;
  mask[5 * 8 + 7] = 128;
  // Size 3 reaches one pixel each way from every 128 in the mask, clipped at the borders.
  ASSERT_EQ(filter_region_cali(mask.data(), region.data(), 6, 8, 3), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The pixel at (1, 2) fills columns 0 to 2 of rows 1 to 3. The one at (7, 5) fills only
      // columns 6 and 7 of rows 4 and 5, without wrapping into column 0.
      const bool in = (y >= 1 && y <= 3 && x <= 2) || (y >= 4 && x >= 6);
      EXPECT_EQ(region[y * 8 + x], in ? 255 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(filter_region_cali(nullptr, region.data(), 6, 8, 3), -501);
  EXPECT_TRUE(fp_test::Logged("filter_region_cali: input parame is NULL"));
}

}  // namespace
