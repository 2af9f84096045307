// Box reductions and array arithmetic of the utility set, and the integral
// tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "panorama/pano_gray.h"
#include "panorama/pano_integral.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {

// Fills destination buffers before a call. A byte that still holds it afterwards was not written,
// so the tests can check padding and trailing space as well as results.
constexpr pxUInt8 kGuard = 0xA5;

// Rounds up through integer division, so align need not be a power of two but must not be 0.
// PadTo(70, 16) is 85 / 16 * 16 = 80, and PadTo(17, 16) is 32.
size_t PadTo(int w, int align) { return static_cast<size_t>((w + align - 1) / align * align); }

// ScaleGray2 takes no alignment, so align is dropped for N == 2 and callers should pass only
// tightly packed rows there. Any N other than 2 or 4 ends in ScaleGray8.
void Reduce(int N, pxUInt8* d, const pxUInt8* s, int rows, int cols, int align) {
  if (N == 2) ScaleGray2(d, s, rows, cols);
  else if (N == 4) ScaleGray4(d, s, rows, cols, align);
  else ScaleGray8(d, s, rows, cols, align);
}

TEST(PanoGray, ReductionExamples) {
  const pxUInt8 four[4] = {1, 2, 3, 4};
  // A 2x2 source yields one pixel; the three spare bytes reveal a write beyond it.
  pxUInt8 d[4] = {kGuard, kGuard, kGuard, kGuard};
  ScaleGray2(d, four, 2, 2);
  EXPECT_EQ(d[0], 2);  // 10 >> 2
  EXPECT_EQ(d[1], kGuard);
  // Four white pixels sum to 1020, which no longer fits in 8 bits, so a sum kept too narrow would
  // not come back as 255.
  std::vector<pxUInt8> white(16, 255), out(4, 0);
  ScaleGray2(out.data(), white.data(), 4, 4);
  EXPECT_EQ(out, std::vector<pxUInt8>(4, 255));
  // A block mean of 127.9375 rounds down.
  std::vector<pxUInt8> block(16, 128);
  // The block now sums to 15 * 128 + 127 = 2047, and 2047 >> 4 is 127, where rounding to nearest
  // would give 128.
  block[5] = 127;
  pxUInt8 m = 0;
  ScaleGray4(&m, block.data(), 4, 4, 1);
  EXPECT_EQ(m, 127);
  ScaleGray4_o1(&m, block.data(), 4, 4, 1);
  EXPECT_EQ(m, 127);
}

TEST(PanoGray, PaddedRowsAreReadAndWrittenAtTheirPitch) {
  // 70 columns at align_byte 16: source rows 80 bytes apart, destination rows
  // of 17 pixels 32 bytes apart; the padding is never written.
  const int rows = 8, cols = 70;
  std::vector<pxUInt8> src(80 * rows);
  // Image pixels reach at most 69 + 21 = 90 while the padding is 255, so a reduction that walks
  // rows at 70 bytes or reads into the padding gets a visibly different sum. Columns 68 and 69
  // fill no whole block and are dropped.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 80; ++x) src[y * 80 + x] = x < cols ? static_cast<pxUInt8>(x + 3 * y) : 255;
  std::vector<pxUInt8> dst(32 * 2, kGuard);
  ScaleGray4(dst.data(), src.data(), rows, cols, 16);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 32; ++x) {
      if (x >= 17) {
        EXPECT_EQ(dst[y * 32 + x], kGuard);
        continue;
      }
      // Recomputes the block from the padded source. Block (0, 0) sums to 96, so the expected
      // pixel is 96 >> 4 = 6.
      unsigned sum = 0;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) sum += src[(4 * y + r) * 80 + 4 * x + c];
      EXPECT_EQ(dst[y * 32 + x], sum >> 4) << y << "," << x;
    }
}

TEST(PanoGray, ReductionsWriteNothingOutsideTheirRules) {
  // The source is a constant 9, so any block that is written differs from the guard whatever its
  // position.
  std::vector<pxUInt8> src(64 * 64, 9), dst(64 * 64, kGuard);
  const std::vector<pxUInt8> untouched = dst;
  // 3 / 4 leaves no whole block row, so nothing may be written. The calls below share dst, and a
  // single comparison after them covers them all.
  ScaleGray4(dst.data(), src.data(), 3, 64, 1);  // fewer rows than the factor
  for (int align : {0, 3, 12, -16}) {            // not powers of two
    ScaleGray4(dst.data(), src.data(), 16, 64, align);
    ScaleGray8(dst.data(), src.data(), 16, 64, align);
  }
  EXPECT_EQ(dst, untouched);
  // 15 / 8 is one output row and the last seven source rows are ignored. Bytes 8 to 15 are where a
  // second row would start.
  ScaleGray8(dst.data(), src.data(), 15, 64, 1);  // one row of 8
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], i < 8 ? 9 : kGuard) << i;
}

// Holds each reduction to two references: ScaleGrayN_c over the whole buffer, padding included,
// and a mean computed here. The second catches an error that both implementations share.
TEST(PanoGray, ReductionsMatchBlockMeansAndThePlainTwin) {
  fixtures::Rng rng(7);
  for (int N : {2, 4, 8})
    for (int align : {1, 2, 16, 64}) {
      // The factor 2 call has no alignment argument, so only the unpadded layout can be tested
      // with it.
      if (N == 2 && align != 1) continue;
      for (int trial = 0; trial < 24; ++trial) {
        // Every tail length of the vector steps: widths N * (0 .. 23) + rest.
        const int cols = N * trial + rng.Int(0, N - 1) + (trial % 3) * 64;
        // Up to N - 1 rows are left over at the bottom and must not affect the result. In trial 0
        // cols is below N, which also covers images without a single whole block.
        const int rows = N * rng.Int(1, 4) + rng.Int(0, N - 1);
        // Source and destination rows are padded separately: 70 columns at N = 4 and align = 16
        // give a source pitch of 80 and a destination pitch of 32 for 17 pixels.
        const size_t sp = PadTo(cols, align), dp = PadTo(cols / N, align);
        const auto src = pano_test::RandomBytes(sp * rows, 100 * N + trial);
        // Both outputs start from the same guard bytes, so comparing the vectors whole also
        // compares what was left unwritten. The extra 64 bytes catch a vector store that runs past
        // the last row.
        std::vector<pxUInt8> v(dp * (rows / N) + 64, kGuard), c = v;
        Reduce(N, v.data(), src.data(), rows, cols, align);
        ScaleGrayN_c(c.data(), src.data(), rows, cols, N, align);
        ASSERT_EQ(v, c) << "N " << N << " cols " << cols << " align " << align;
        for (int y = 0; y < rows / N; ++y)
          for (size_t x = 0; x < dp; ++x) {
            if (x >= static_cast<size_t>(cols / N)) {
              ASSERT_EQ(v[y * dp + x], kGuard);
              continue;
            }
            // The divisors 4, 16 and 64 are powers of two, so the quotient is exact in a double
            // and floor gives the same value as an integer shift.
            double sum = 0;
            for (int r = 0; r < N; ++r)
              for (int k = 0; k < N; ++k) sum += src[(N * y + r) * sp + N * x + k];
            ASSERT_EQ(v[y * dp + x], static_cast<int>(std::floor(sum / (N * N))));
          }
        for (size_t i = dp * (rows / N); i < v.size(); ++i) ASSERT_EQ(v[i], kGuard);
      }
    }
}

TEST(PanoGray, GenericReductionKeepsToItsBlocks) {
  // 4x6 to 2x3: 2x2 blocks; a block summing to 7 gives 1 (1.75 truncated).
  std::vector<pxUInt8> src = {1, 2, 4, 4, 9, 9, 2, 2, 4, 4, 9, 9,
                              0, 0, 8, 8, 200, 200, 0, 0, 8, 8, 200, 201};
  std::vector<pxUInt8> dst(6 + 4, kGuard);
  ScaleGray(src.data(), 4, 6, dst.data(), 2, 3);
  EXPECT_EQ(std::vector<pxUInt8>(dst.begin(), dst.begin() + 6),
            (std::vector<pxUInt8>{1, 4, 9, 0, 8, 200}));
  EXPECT_EQ(dst[6], kGuard);

  struct Case {
    int srows, scols, drows, dcols;
  };
  // Sizes off the divisibility rule: exactly drows x dcols blocks from the
  // top left (or only clearing when a span is below 1); nothing past them.
  const Case cases[] = {{5, 7, 2, 3}, {3, 3, 4, 2}, {4, 4, 2, 5}, {0, 4, 2, 2}, {9, 9, 9, 9}};
  for (const Case& k : cases) {
    // The extra byte keeps the vector non-empty for the case with 0 source rows, so data() has
    // storage behind it.
    const auto s = pano_test::RandomBytes(static_cast<size_t>(k.srows) * k.scols + 1, k.srows);
    std::vector<pxUInt8> d(k.drows * k.dcols + 8, kGuard);
    ScaleGray(s.data(), k.srows, k.scols, d.data(), k.drows, k.dcols);
    // Integer spans decide the block size: 5x7 to 2x3 gives 2x2 blocks covering 4x6, leaving the
    // last row and column unread. 4x4 to 2x5 gives a horizontal span of 0, so zeros are expected.
    const int vs = k.srows / k.drows, hs = k.scols / k.dcols;
    for (int by = 0; by < k.drows; ++by)
      for (int bx = 0; bx < k.dcols; ++bx) {
        int expect = 0;
        if (vs >= 1 && hs >= 1) {
          unsigned sum = 0;
          for (int r = 0; r < vs; ++r)
            for (int c = 0; c < hs; ++c) sum += s[(by * vs + r) * k.scols + bx * hs + c];
          // Follows the float route, a product with the reciprocal and then truncation. In these
          // cases the blocks hold 4 pixels or 1, so the reciprocal is exact.
          expect = static_cast<int>(static_cast<float>(sum) * (1.0f / (vs * hs))) & 255;
        }
        EXPECT_EQ(d[by * k.dcols + bx], expect) << k.srows << "x" << k.scols;
      }
    for (size_t i = k.drows * k.dcols; i < d.size(); ++i) EXPECT_EQ(d[i], kGuard);
  }
  std::vector<pxUInt8> d(8, kGuard);
  // A destination size of 0 or below must return before any span is divided by it, leaving the
  // buffer as it was.
  ScaleGray(src.data(), 4, 6, d.data(), 0, 3);
  ScaleGray(src.data(), 4, 6, d.data(), 2, -1);
  EXPECT_EQ(d, std::vector<pxUInt8>(8, kGuard));
}

TEST(PanoGray, ArrayArithmetic) {
  // One rounding: the pairs are chosen so that a separate product and sum
  // would round differently.
  const float e = std::ldexp(1.0f, -12);
  // The first product is 1 + 2^-11 + 2^-24. Rounded to float on its own it loses the last term,
  // while a fused step keeps it after -1 is added.
  std::vector<float> dst = {-1.0f, 0.5f, 3.0f}, m1 = {1 + e, 1 + e, 2.0f}, m2 = {1 + e, 1 - e, 0.25f};
  std::vector<float> expect(3), expect_delta(3);
  for (int i = 0; i < 3; ++i) {
    expect[i] = std::fma(m1[i], m2[i], dst[i]);
    // The delta joins m2 in an ordinary float addition; only the product and the sum with dst
    // share one rounding.
    expect_delta[i] = std::fma(m1[i], m2[i] + 0.125f, dst[i]);
  }
  // Checks the test data itself: were both sides equal, the comparisons below could not tell fused
  // from separate rounding. It needs a build that does not contract this expression into a fused
  // step.
  ASSERT_NE(expect[0], m1[0] * m2[0] + dst[0]);
  std::vector<float> a = dst, b = dst;
  AddMultiply(a.data(), m1.data(), m2.data(), 3);
  AddMultiply_m2_delta(b.data(), m1.data(), m2.data(), 0.125f, 3);
  EXPECT_EQ(a, expect);
  EXPECT_EQ(b, expect_delta);
  AddMultiply(a.data(), m1.data(), m2.data(), 0);
  EXPECT_EQ(a, expect);

  const pxUInt8 p1[3] = {0, 0, 3}, p2[3] = {7, 0, 0};
  // Starting from 1 makes both possible results, 0 and 255, visible as writes. The output is 255
  // where either input is non-zero.
  pxUInt8 u[4] = {1, 1, 1, kGuard};
  AddImage(p1, p2, u, 3);
  EXPECT_EQ(u[0], 255);
  EXPECT_EQ(u[1], 0);
  EXPECT_EQ(u[2], 255);
  EXPECT_EQ(u[3], kGuard);
  pxUInt8 keep = 9;
  AddImage(p1, p2, &keep, 0);
  EXPECT_EQ(keep, 9);

  const pxInt32 v[4] = {1, 2, 3, 4};
  // The mean is 2.5 and the squared deviations sum to 5, so dividing by the count gives 1.25;
  // dividing by n - 1 would give about 1.67.
  EXPECT_FLOAT_EQ(ComputeVariance(v, 4), 1.25f);
  EXPECT_TRUE(std::isnan(ComputeVariance(v, 0)));

  const pxUInt8 g[3] = {1, 1, 2};
  EXPECT_EQ(get_mean_value_of_gray(g, 3), 1u);
  EXPECT_EQ(get_mean_value_of_gray(g, 0), 0u);
  EXPECT_EQ(get_mean_value_of_gray(g, -4), 0u);
}

// ---- integral tables ----

struct Tables {
  // Each table has one row and one column more than the image, stored flat with a step of cols +
  // 1. S must stay declared first, because T and F are initialised as copies of it. Byte sums
  // cannot be negative, so the default fill marks untouched entries.
  std::vector<pxInt32> S, T, F;
  explicit Tables(int rows, int cols, pxInt32 fill = -7)
      : S(static_cast<size_t>(rows + 1) * (cols + 1), fill), T(S), F(S) {}
};

TEST(PanoIntegral, TwoByTwoTablesOfEveryMember) {
  const pxUInt8 I[4] = {1, 2, 3, 4};
  const std::vector<pxInt32> S = {0, 0, 0, 0, 1, 3, 0, 4, 10};
  const std::vector<pxInt32> T = {0, 0, 0, 0, 1, 2, 1, 6, 7};
  std::vector<pxInt32> F = {0, 0, 0, 1, 3, 2, 6, 10, 7};
  Tables a(2, 2);
  kw_computeIntegralImages(I, 2, 2, ZRECT{}, a.S.data(), a.T.data(), a.F.data());
  EXPECT_EQ(a.S, S);
  EXPECT_EQ(a.T, T);
  EXPECT_EQ(a.F, F);
  F[3] = 0;  // the other members leave F[1][0] at 0
  using Member = void (*)(const pxUInt8*, pxInt32, pxInt32, pxInt32*, pxInt32*, pxInt32*);
  for (Member m : {kw_computeIntegralImages_o1, kw_computeIntegralImages_o2,
                   kw_computeIntegralImages_o3}) {
    Tables b(2, 2);
    m(I, 2, 2, b.S.data(), b.T.data(), b.F.data());
    EXPECT_EQ(b.S, S);
    EXPECT_EQ(b.T, T);
    EXPECT_EQ(b.F, F);
  }
  Tables c(2, 2);
  // This member takes no upright table, so S must keep its fill.
  kw_computeIntegralImages_tilted_and_flatTilted(I, 2, 2, c.T.data(), c.F.data());
  EXPECT_EQ(c.T, T);
  EXPECT_EQ(c.F, F);
  EXPECT_EQ(c.S, std::vector<pxInt32>(9, -7));
  Tables d(2, 2);
  kwIntegralOpenCV_o1_neon(I, 2, 2, d.S.data());
  EXPECT_EQ(d.S, S);
}

TEST(PanoIntegral, OneRowWritesTwoTableRows) {
  const auto I = pano_test::RandomBytes(9, 3);
  std::vector<pxInt32> S(3 * 10, -7), T(S), F(S);
  kw_computeIntegralImages_o2(I.data(), 1, 9, S.data(), T.data(), F.data());
  // The AND lets one check cover three tables: a non-negative sum in any of them clears the sign
  // bit and the result is no longer -7.
  for (int i = 20; i < 30; ++i) EXPECT_EQ(S[i] & T[i] & F[i], -7);
  int total = 0;
  for (auto b : I) total += b;
  EXPECT_EQ(S[19], total);
}

// Direct sums: the upright block sum and the diamond |dx| + |dy| <= t.
int64_t BlockSum(const std::vector<pxUInt8>& I, int cols, int y, int x) {
  // Both limits are exclusive, so y == 0 or x == 0 gives 0, matching the zero first row and column
  // of the upright table.
  int64_t s = 0;
  for (int r = 0; r < y; ++r)
    for (int c = 0; c < x; ++c) s += I[r * cols + c];
  return s;
}

TEST(PanoIntegral, SumsAndDiamondsAgainstDirectSumsAndThePlainTwin) {
  fixtures::Rng rng(11);
  for (int trial = 0; trial < 30; ++trial) {
    const int rows = rng.Int(1, 24), cols = rng.Int(1, 40);
    const auto I = pano_test::RandomBytes(static_cast<size_t>(rows) * cols, trial);
    Tables v(rows, cols), c(rows, cols), o(rows, cols);
    px_integral_tables(I.data(), rows, cols, v.S.data(), v.T.data(), v.F.data(), true);
    px_integral_tables_c(I.data(), rows, cols, c.S.data(), c.T.data(), c.F.data(), true);
    ASSERT_EQ(v.S, c.S);
    ASSERT_EQ(v.T, c.T);
    ASSERT_EQ(v.F, c.F);
    kw_computeIntegralImages_o2(I.data(), rows, cols, o.S.data(), o.T.data(), o.F.data());
    ASSERT_EQ(o.S, v.S);
    ASSERT_EQ(o.T, v.T);
    o.F[cols + 1] = v.F[cols + 1];  // F[1][0] is the only difference
    ASSERT_EQ(o.F, v.F);
    Tables p(rows, cols);
    kwIntegralOpenCV_o1_neon(I.data(), rows, cols, p.S.data());
    ASSERT_EQ(p.S, v.S);
    const int step = cols + 1;
    for (int y = 0; y <= rows; ++y)
      for (int x = 0; x <= cols; ++x) ASSERT_EQ(v.S[y * step + x], BlockSum(I, cols, y, x));
    // The star value's diamond terms around pixel (x, y) for every t that
    // keeps the terms inside the tables.
    auto at = [&](const std::vector<pxInt32>& t, int y, int x) { return int64_t{t[y * step + x]}; };
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        for (int t = 0; y - t >= 0 && x - t >= 0 && y + t + 1 <= rows && x + t + 1 <= cols; ++t) {
          // Single-column images are left out of the diamond comparison; the table comparisons
          // above have already run for them.
          if (cols < 2) break;
          // For t = 0 at pixel (1, 1) of the 2x2 example this is 7 - 3 - 2 + 2 = 4, the pixel
          // itself. For t = 1 it covers five pixels.
          const int64_t d = at(v.T, y + t + 1, x + 1) - at(v.F, y, x - t) - at(v.F, y, x + t + 1) +
                            at(v.T, y - t, x + 1);
          int64_t direct = 0;
          for (int dy = -t; dy <= t; ++dy)
            for (int dx = -t + std::abs(dy); dx <= t - std::abs(dy); ++dx)
              direct += I[(y + dy) * cols + x + dx];
          ASSERT_EQ(d, direct) << rows << "x" << cols << " at " << x << "," << y << " t " << t;
        }
  }
}

TEST(PanoIntegral, NarrowAndEmptyImagesStayInsideTheirTables) {
  // Exactly sized buffers: asan reports any read or write past them.
  for (int cols : {0, 1}) {
    const int rows = 5;
    std::vector<pxUInt8> I(static_cast<size_t>(rows) * cols + (cols == 0 ? 0 : 0), 200);
    // A fill of 99 keeps an entry that was skipped from passing as a computed 0.
    Tables v(rows, cols, 99);
    px_integral_tables(I.empty() ? nullptr : I.data(), rows, cols, v.S.data(), v.T.data(),
                       v.F.data(), true);
    for (int y = 0; y <= rows; ++y) EXPECT_EQ(v.S[y * (cols + 1) + cols], 200 * y * cols);
    if (cols == 0) {
      EXPECT_EQ(v.T, std::vector<pxInt32>(rows + 1, 0));
      EXPECT_EQ(v.F, std::vector<pxInt32>(rows + 1, 0));
    }
  }
  Tables z(0, 3, 5);
  px_integral_tables(nullptr, 0, 3, z.S.data(), z.T.data(), z.F.data(), false);
  EXPECT_EQ(z.S, std::vector<pxInt32>(4, 0));
  // With a negative row count the tables must stay untouched, unlike the zero-row case above,
  // where the single border row is cleared.
  Tables n(2, 2, 5);
  px_integral_tables(nullptr, -1, 2, n.S.data(), n.T.data(), n.F.data(), false);
  EXPECT_EQ(n.S, std::vector<pxInt32>(9, 5));
}

}  // namespace
