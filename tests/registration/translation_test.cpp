// Sub-pixel (cubic) and integer translations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imaging/registration/pyramid_match.h"
#include "platform/omp/omp_team.h"
#include "tests/registration/failing_array_allocations.h"
#include "tests/registration/registration_test_util.h"

namespace {

// Checks the translations of CPyramidMatch, where output pixel (u, v) takes the source at (u + x,
// v + y) and positions past an edge are mirrored back inside. Float offsets go through the Align
// calls, which weigh four taps per axis, and integer offsets through the FastAlign calls, which
// move whole samples. Small planes are compared with tables worked by hand; random planes then
// compare the forms with one another: separate against in place, one team size against others,
// integer against float.
const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

// A plane of `rows` copies of `row` (x shifts) or of `rows` columns each
// holding `row` top to bottom (y shifts).
std::vector<unsigned char> Rows(const std::vector<unsigned char>& row, int rows) {
  std::vector<unsigned char> p;
  for (int r = 0; r < rows; ++r) p.insert(p.end(), row.begin(), row.end());
  return p;
}
std::vector<unsigned char> Columns(const std::vector<unsigned char>& col, int cols) {
  std::vector<unsigned char> p;
  for (unsigned char v : col)
    for (int c = 0; c < cols; ++c) p.push_back(v);
  return p;
}

// The weights of a fraction read back through the 32-bit form: an impulse
// of 4096 on a positive base shifted by t gives the base plus the four
// weights at the four tap positions.
TEST(SubPixelTranslation, CubicWeights) {
  // Weights are in units of 1/4096 and a row of the table sums to 4096, for example -224 + 3360 +
  // 1120 - 160. The row for 0.75 is the one for 0.25 reversed.
  const struct {
    float t;
    int w[4];
  } cases[] = {{0.0f, {0, 4096, 0, 0}},
               {0.25f, {-224, 3360, 1120, -160}},
               {0.5f, {-256, 2304, 2304, -256}},
               {0.75f, {-160, 1120, 3360, -224}}};
  CPyramidMatch m;
  for (const auto& c : cases) {
    // Nine columns keep the tested outputs 2 to 5 clear of the borders: their taps run from 1 to
    // 7, so no mirrored sample mixes into a weight.
    const int W = 9, H = 3;
    const int base = 8192;
    std::vector<int> src(W * H, base), dst(W * H, 1);
    // The impulse stands in each row, so at a y offset of 0 the middle row read below shows the
    // horizontal weights alone.
    for (int r = 0; r < H; ++r) src[r * W + 4] = base + 4096;
    float off[2] = {c.t, 0.0f};
    ASSERT_TRUE(m.AlignIntImage(src.data(), dst.data(), 1, W, H, off));
    // Output u reads taps u - 1 .. u + 2: the impulse at 4 is tap k of u = 5 - k.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dst[W + 5 - k] - base, c.w[k]) << c.t << " tap " << k;
  }
}

TEST(SubPixelTranslation, RowAndColumnExamples) {
  const std::vector<unsigned char> ramp = {10, 20, 30, 40, 50}, step = {0, 0, 255, 255, 255};
  // The ramp at 0.5 tells the two passes apart: output 0 has taps 20, 10, 20, 30 (index -1 mirrors
  // to 1), giving (2304 x 30 - 256 x 50) / 4096 = 13.75, which the row form truncates to 13 and
  // the column form rounds to 14. On the step, output 0 comes out negative and is clamped to 0,
  // and output 2 passes 255 and is clamped there.
  const struct {
    std::vector<unsigned char> line;
    float x, y;
    std::vector<unsigned char> expect;
  } cases[] = {
      {ramp, 0.5f, 0, {13, 25, 35, 46, 46}},   {ramp, 0, 0.5f, {14, 25, 35, 46, 46}},
      {ramp, -0.25f, 0, {11, 16, 27, 37, 48}}, {ramp, 2, 0, {30, 40, 50, 40, 30}},
      {ramp, -2, 0, {30, 20, 10, 20, 30}},     {step, 0.5f, 0, {0, 127, 255, 255, 255}},
      {step, 0, 0.5f, {0, 128, 255, 255, 255}}, {ramp, 0, 0, {10, 20, 30, 40, 50}},
  };
  CPyramidMatch m;
  for (const auto& c : cases) {
    const bool horizontal = c.y == 0;
    const int w = horizontal ? 5 : 3, h = horizontal ? 3 : 5;
    std::vector<unsigned char> src = horizontal ? Rows(c.line, 3) : Columns(c.line, 3);
    std::vector<unsigned char> dst(src.size());
    float off[2] = {c.x, c.y};
    ASSERT_TRUE(m.AlignBYTEImage(src.data(), dst.data(), 1, w, h, off));
    std::vector<unsigned char> got;
    // Row 1 or column 1 is the middle one of the three copies.
    for (int i = 0; i < 5; ++i) got.push_back(horizontal ? dst[w + i] : dst[i * w + 1]);
    EXPECT_EQ(got, c.expect) << c.x << "," << c.y;
  }
}

TEST(SubPixelTranslation, ZeroOffsetAndConstantsAreKept) {
  CPyramidMatch m;
  fixtures::Rng rng(2);
  const int w = 11, h = 7, c = 3, n = w * h * c;
  std::vector<short> s16(n), d16(n);
  std::vector<int> s32(n), d32(n);
  // The vertical pass adds half a unit and truncates toward zero, which
  // reproduces non-negative samples exactly.
  for (int i = 0; i < n; ++i) s16[i] = (short)rng.Int(0, 32767), s32[i] = rng.Int(0, 400000);
  float zero[2] = {0, 0};
  ASSERT_TRUE(m.AlignSHORTImage(s16.data(), d16.data(), c, w, h, zero));
  ASSERT_TRUE(m.AlignIntImage(s32.data(), d32.data(), c, w, h, zero));
  EXPECT_EQ(d16, s16);
  EXPECT_EQ(d32, s32);
  // The four weights sum to one, so a flat plane has to come back as 77 whatever the fraction,
  // mirrored taps included.
  std::vector<unsigned char> flat(n, 77), out(n);
  for (float x : {-2.75f, -0.5f, 0.3f, 1.5f})
    for (float y : {-1.25f, 0.0f, 2.5f}) {
      float off[2] = {x, y};
      ASSERT_TRUE(m.AlignBYTEImage(flat.data(), out.data(), c, w, h, off));
      ASSERT_EQ(out, flat);
    }
}

TEST(SubPixelTranslation, InPlaceEqualsSeparateAndTeamSizeDoesNotMatter) {
  CPyramidMatch m;
  CGrayImage src;
  regtest::RandomGray(&src, 90, 150, 3);
  float off[2] = {-1.37f, 2.61f};
  CGrayImage ref;
  {
    // One thread and a separate, still empty destination give the reference; the call sizes ref
    // itself.
    fuse::ScopedTeamSize ts(1);
    ASSERT_TRUE(m.AlignYImage(&src, &ref, off));
  }
  for (int team : {3, 8}) {
    fuse::ScopedTeamSize ts(team);
    CGrayImage same;
    // An in-place call overwrites its source, so each team size starts from a new copy.
    ASSERT_TRUE(same.Copy(&src));
    ASSERT_TRUE(m.AlignYImage(&same, &same, off));
    EXPECT_EQ(regtest::Pixels(same), regtest::Pixels(ref));
  }
}

TEST(SubPixelTranslation, YuvChromaMovesByHalfTheOffset) {
  CPyramidMatch m;
  CYUV420Image src, dst;
  regtest::RandomYUV(&src, 16, 12, 5);
  float off[2] = {3, -1};
  ASSERT_TRUE(m.AlignYUVImage(&src, &dst, off));
  std::vector<unsigned char> y(16 * 12), uv(16 * 6);
  ASSERT_TRUE(m.AlignBYTEImage(src.m_pY, y.data(), 1, 16, 12, off));
  // Half of (3, -1) is fractional, so chroma is interpolated while luma moves by whole pixels. UV
  // counts as an 8 x 6 plane of two interleaved channels.
  float half[2] = {1.5f, -0.5f};
  ASSERT_TRUE(m.AlignBYTEImage(src.m_pUV, uv.data(), 2, 8, 6, half));
  EXPECT_TRUE(std::equal(y.begin(), y.end(), dst.m_pY));
  EXPECT_TRUE(std::equal(uv.begin(), uv.end(), dst.m_pUV));
  // Whole-pixel luma shift reproduces samples: output (u, v) = input (u + 3, v - 1).
  EXPECT_EQ(dst.m_pY[5 * 16 + 2], src.m_pY[4 * 16 + 5]);
}

// Offsets that are not finite or far beyond the plane stay inside it.
TEST(SubPixelTranslation, WildOffsetsReadOnlyInsideThePlane) {
  CPyramidMatch m;
  CGrayImage src, dst;
  regtest::RandomGray(&src, 6, 5, 8);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float offs[][2] = {{nan, 0}, {inf, -inf}, {1e30f, 3}, {-40.5f, 17.25f}};
  for (const auto& o : offs) {
    float off[2] = {o[0], o[1]};
    ASSERT_TRUE(m.AlignYImage(&src, &dst, off));
  }
  // With both parts NaN the shift counts as zero and the source comes back unchanged; the loop
  // above checks success alone, not pixels.
  float nanOff[2] = {nan, nan};
  ASSERT_TRUE(m.AlignYImage(&src, &dst, nanOff));
  EXPECT_EQ(regtest::Pixels(dst), regtest::Pixels(src));
}

// A temporary plane that cannot be had fails the call with the destination
// untouched, and the image wrappers pass the failure on.
TEST(SubPixelTranslation, FailedTemporaryPlaneIsReported) {
  CPyramidMatch m;
  float off[2] = {0.5f, 0.5f};
  std::vector<unsigned char> s8(60, 9), d8(60, 1);
  std::vector<short> s16(60, 9), d16(60, 1);
  std::vector<int> s32(60, 9), d32(60, 1);
  CGrayImage g, out;
  regtest::RandomGray(&g, 6, 5, 2);
  ASSERT_TRUE(out.Create(6, 5));
  CYUV420Image f, fo;
  regtest::RandomYUV(&f, 6, 4, 3);
  ASSERT_TRUE(fo.Create(6, 4));
  // The guard lasts to the end of the test, so planes and frames are created before it. The
  // expected vectors below can still be built because std::vector takes its memory with operator
  // new, not new[].
  regtest::FailArrayAllocations fail;
  EXPECT_FALSE(m.AlignBYTEImage(s8.data(), d8.data(), 2, 6, 5, off));
  EXPECT_FALSE(m.AlignSHORTImage(s16.data(), d16.data(), 2, 6, 5, off));
  EXPECT_FALSE(m.AlignIntImage(s32.data(), d32.data(), 2, 6, 5, off));
  EXPECT_EQ(d8, std::vector<unsigned char>(60, 1));
  EXPECT_EQ(d16, std::vector<short>(60, 1));
  EXPECT_EQ(d32, std::vector<int>(60, 1));
  EXPECT_FALSE(m.AlignYImage(&g, &out, off));
  EXPECT_FALSE(m.AlignYUVImage(&f, &fo, off));
}

#if !defined(EXPOFUSE_BUILD)

TEST(IntegerTranslation, RowExamples) {
  const std::vector<unsigned char> row = {'a', 'b', 'c', 'd', 'e'};
  // For x = 2 output 3 reads index 5, which mirrors about index 4 to 3, 'd', so the edge sample is
  // not doubled. Offsets of 4 and -4 are the largest that one reflection covers, and both reverse
  // the row.
  const struct {
    int x;
    const char* expect;
  } cases[] = {{2, "cdedc"}, {-2, "cbabc"}, {4, "edcba"}, {-4, "edcba"}, {0, "abcde"}};
  CPyramidMatch m;
  for (const auto& c : cases) {
    auto src = Rows(row, 3);
    std::vector<unsigned char> dst(src.size());
    int off[2] = {c.x, 0};
    m.FastAlignBYTEImage(src.data(), dst.data(), 1, 5, 3, off);
    EXPECT_EQ(std::string(dst.begin() + 5, dst.begin() + 10), c.expect) << c.x;
    auto col = Columns(row, 2);
    std::vector<unsigned char> dc(col.size());
    int offy[2] = {0, c.x};
    m.FastAlignBYTEImage(col.data(), dc.data(), 1, 2, 5, offy);
    std::string got;
    for (int i = 0; i < 5; ++i) got += (char)dc[i * 2 + 1];
    EXPECT_EQ(got, c.expect) << "y " << c.x;
  }
}

TEST(IntegerTranslation, EqualsSubPixelFormForWholeOffsets) {
  CPyramidMatch m;
  fixtures::Rng rng(4);
  for (int trial = 0; trial < 20; ++trial) {
    const int w = rng.Int(3, 20), h = rng.Int(3, 20), c = rng.Int(1, 3);
    std::vector<unsigned char> src(w * h * c), a(src.size()), b(src.size());
    for (auto& v : src) v = (unsigned char)rng.Int(0, 255);
    // The range keeps the cubic taps within one reflection, where both forms agree. For w = 5 x
    // runs from -3 to 2, so taps span -4 to 8, which mirror to 4 and 0.
    int off[2] = {rng.Int(-(w - 2), w - 3), rng.Int(-(h - 2), h - 3)};
    float foff[2] = {(float)off[0], (float)off[1]};
    m.FastAlignBYTEImage(src.data(), a.data(), c, w, h, off);
    ASSERT_TRUE(m.AlignBYTEImage(src.data(), b.data(), c, w, h, foff));
    ASSERT_EQ(a, b) << w << "x" << h << " (" << off[0] << "," << off[1] << ")";
    // The wider types carry the same byte values, so the byte result serves as their reference.
    std::vector<short> s16(src.begin(), src.end()), d16(src.size());
    m.FastAlignSHORTImage(s16.data(), d16.data(), c, w, h, off);
    std::vector<int> s32(src.begin(), src.end()), d32(src.size());
    m.FastAlignIntImage(s32.data(), d32.data(), c, w, h, off);
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(d16[i], a[i]);
      ASSERT_EQ(d32[i], a[i]);
    }
  }
}

TEST(IntegerTranslation, YuvInPlaceAndChromaOffset) {
  CPyramidMatch m;
  const struct {
    int x, y;
  } cases[] = {{3, -3}, {1, -1}, {-5, 2}};
  for (const auto& c : cases) {
    CYUV420Image src, sep, same;
    regtest::RandomYUV(&src, 16, 12, 6);
    ASSERT_TRUE(same.Copy(&src));
    int off[2] = {c.x, c.y};
    ASSERT_TRUE(m.FastAlignYUVImage(&src, &sep, off));
    ASSERT_TRUE(m.FastAlignYUVImage(&same, &same, off));
    EXPECT_TRUE(std::equal(sep.m_pBuffer, sep.m_pBuffer + 16 * 12 * 3 / 2, same.m_pBuffer));
    std::vector<unsigned char> uv(16 * 6);
    // Integer division truncates toward zero: a luma shift of 3, -3 moves chroma by 1, -1, and a
    // luma shift of 1, -1 leaves chroma in place.
    int coff[2] = {c.x / 2, c.y / 2};
    m.FastAlignBYTEImage(src.m_pUV, uv.data(), 2, 8, 6, coff);
    EXPECT_TRUE(std::equal(uv.begin(), uv.end(), sep.m_pUV));
  }
  CGrayImage g, g2;
  regtest::RandomGray(&g, 9, 9, 1);
  ASSERT_TRUE(g2.Copy(&g));
  int off[2] = {-2, 3};
  CGrayImage sep;
  ASSERT_TRUE(m.FastAlignYImage(&g, &sep, off));
  ASSERT_TRUE(m.FastAlignYImage(&g2, &g2, off));
  EXPECT_EQ(regtest::Pixels(g2), regtest::Pixels(sep));
}

// Offsets beyond one reflection are clamped into the plane.
TEST(IntegerTranslation, OffsetsBeyondThePlaneStayInside) {
  CPyramidMatch m;
  std::vector<unsigned char> src = {1, 2, 3, 4, 5}, dst(5);
  // Index 0 + 9 mirrors about 4 to 2 x 4 - 9 = -1 and is then clamped to 0, so the outputs take
  // the first sample.
  int off[2] = {9, 0};
  m.FastAlignBYTEImage(src.data(), dst.data(), 1, 5, 1, off);
  EXPECT_EQ(dst, (std::vector<unsigned char>{1, 1, 1, 1, 1}));
  int far[2] = {-1000000000, 2000000000};
  m.FastAlignBYTEImage(src.data(), dst.data(), 1, 5, 1, far);
  EXPECT_EQ(dst, (std::vector<unsigned char>{1, 1, 1, 1, 1}));
}

#endif

}  // namespace
