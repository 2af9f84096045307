// The grid homography warp: grid points and the cell-by-cell warp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "imaging/registration/homograph_mapping.h"
#include "fixtures/registration_scenes.h"
#include "tests/registration/registration_test_util.h"

namespace {

// Checks a homography warp done in two stages: GetGridPoints maps the corners of square cells into
// source coordinates, then FastHomographMapping fills the destination cell by cell by
// interpolating between those corners. Warp runs the two in that order and keeps the grid and the
// printed text for the assertions. Expected pixels come from hand-worked rows, from GridReference,
// which redoes the fixed-point arithmetic on the same grid, or from a double-precision warp. With
// EXPOFUSE_BUILD defined a single test of grid sizing is compiled instead, because GetGridPoints
// then takes its size arguments in the other order.
const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

using regtest::Matrix3;

#if !defined(EXPOFUSE_BUILD)

const char kBox[] = "CHomographMappingFilter::FastHomographMapping Error: InputSize [%d,%d] is larger than %d!!!\n";

std::string BoxMessage(int bw, int bh, int side) {
  char buf[160];
  snprintf(buf, sizeof buf, kBox, bw, bh, side);
  return buf;
}

// The grid stays a member after Run so that a test can hand the very same points to GridReference.
struct Warp {
  CHomographMappingFilter f;
  CImageDataArray<float> grid;
  std::string out;
  // Grid from H, then the warp; the printed text is kept.
  template <typename Image>
  bool Run(Image* src, Image* dst, const CMatrix& H, int step) {
    testing::internal::CaptureStdout();
    // The && skips the warp when the grid is refused, and the result is held in ok so that the
    // capture is ended on failure too.
    bool ok = f.GetGridPoints(&grid, src->m_nWidth, src->m_nHeight, CMatrix(H), step) &&
              f.FastHomographMapping(src, &grid, dst, step);
    out = testing::internal::GetCapturedStdout();
    return ok;
  }
  bool Gray(CGrayImage* src, CGrayImage* dst, const CMatrix& H, int step) { return Run(src, dst, H, step); }
  bool Yuv(CYUV420Image* src, CYUV420Image* dst, const CMatrix& H, int step) { return Run(src, dst, H, step); }
};

TEST(GridPoints, SizesAndBuffer) {
  CHomographMappingFilter f;
  CImageDataArray<float> g;
  CMatrix I = Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1});
  testing::internal::CaptureStdout();
  // 40 is not a multiple of 16. The refusal comes before any allocation, hence the null buffer
  // below.
  EXPECT_FALSE(f.GetGridPoints(&g, 40, 32, CMatrix(I), 16));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong Grid Size!!");
  EXPECT_EQ(g.m_pData, nullptr);
  // One more point than cells each way: 48 / 16 + 1 = 4 by 32 / 16 + 1 = 3, with x and y as the
  // two channels.
  ASSERT_TRUE(f.GetGridPoints(&g, 48, 32, CMatrix(I), 16));
  EXPECT_EQ(g.m_nWidth, 4);
  EXPECT_EQ(g.m_nHeight, 3);
  EXPECT_EQ(g.m_nChannels, 2);
  // Capacity counts bytes: 24 floats of 4 bytes plus 128 make 224.
  EXPECT_EQ(g.m_nCapacity, 4u * 3 * 2 * 4 + 128);
  EXPECT_EQ(g.m_pData[2 * (2 * 4 + 3)], 48.0f);  // point (3, 2): destination (48, 32)
  EXPECT_EQ(g.m_pData[2 * (2 * 4 + 3) + 1], 32.0f);
  float* kept = g.m_pData;
  // A 3 x 3 grid needs less than the capacity held, so the buffer must stay where it is.
  ASSERT_TRUE(f.GetGridPoints(&g, 32, 32, CMatrix(I), 16));
  EXPECT_EQ(g.m_pData, kept);
  // 11 x 3 points need 264 + 128 = 392 bytes, more than the 224 held, so the capacity has to grow.
  ASSERT_TRUE(f.GetGridPoints(&g, 160, 32, CMatrix(I), 16));
  EXPECT_EQ(g.m_nCapacity, 11u * 3 * 2 * 4 + 128);
  // Projective points: (nX / d, nY / d) of the stepped sums.
  CMatrix P = Matrix3({1, 0, 2, 0, 1, -1, 0.001, 0, 1});
  ASSERT_TRUE(f.GetGridPoints(&g, 32, 16, CMatrix(P), 16));
  // Point (2, 0) stands for destination (32, 0): nX = 32 + 2 = 34, nY = -1 and d = 1 + 0.001 * 32
  // = 1.032.
  EXPECT_NEAR(g.m_pData[2 * 2], 34.0 / 1.032, 1e-4);
  EXPECT_NEAR(g.m_pData[2 * 2 + 1], -1.0 / 1.032, 1e-5);
}

TEST(GridWarp, IdentityCopiesGrayAndYuv) {
  CMatrix I = Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1});
  Warp w;
  CGrayImage src, dst;
  regtest::RandomGray(&src, 64, 64, 1);
  ASSERT_TRUE(dst.Create(64, 64));
  ASSERT_TRUE(w.Gray(&src, &dst, I, 16));
  EXPECT_EQ(regtest::Pixels(dst), regtest::Pixels(src));
  for (int step : {16, 8}) {
    CYUV420Image y, d;
    regtest::RandomYUV(&y, 64, 64, step);
    ASSERT_TRUE(d.Create(64, 64));
    ASSERT_TRUE(w.Yuv(&y, &d, I, step)) << step;
    // The 3 / 2 takes in the luma plane and the half-height chroma plane behind it, so one
    // comparison covers both.
    EXPECT_TRUE(std::equal(y.m_pBuffer, y.m_pBuffer + 64 * 64 * 3 / 2, d.m_pBuffer)) << step;
  }
}

// Rows of 32 pixels: `row` repeated; destination row 5 of the warp.
std::vector<unsigned char> WarpRow(const std::vector<unsigned char>& row, double tx, double ty,
                                   std::vector<unsigned char>* column = nullptr) {
  CGrayImage src, dst;
  std::vector<unsigned char> px;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) px.push_back(row[x % row.size()]);
  // A column replaces the row pattern altogether: every pixel of source row y gets (*column)[y],
  // which leaves only vertical blending to be seen.
  if (column) {
    px.clear();
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) px.push_back((*column)[y]);
  }
  regtest::Fill(&src, 32, 32, px);
  EXPECT_TRUE(dst.Create(32, 32));
  Warp w;
  // The matrix maps destination to source, so destination x reads source x + tx.
  EXPECT_TRUE(w.Gray(&src, &dst, Matrix3({1, 0, tx, 0, 1, ty, 0, 0, 1}), 16));
  // The whole 32 x 32 destination is returned; callers pick a line by offset, such as 5 * 32 + x
  // for row 5.
  return regtest::Pixels(dst);
}

TEST(GridWarp, HalfPixelShiftsAverageNeighbours) {
  // H02 = 0.5: means of horizontal neighbours, truncated; the last column
  // averages columns 31 and 30 (mirrored).
  std::vector<unsigned char> row(32);
  for (int i = 0; i < 32; ++i) row[i] = (unsigned char)(10 + 11 * (i % 2) + i);
  auto d = WarpRow(row, 0.5, 0);
  for (int x = 0; x < 31; ++x) ASSERT_EQ(d[5 * 32 + x], (row[x] + row[x + 1]) / 2) << x;
  EXPECT_EQ(d[5 * 32 + 31], (row[31] + row[30]) / 2);
  // H02 = -0.5 on 0, 7, 14, 21, ...: column -1 reads column 1.
  std::vector<unsigned char> ramp(32);
  for (int i = 0; i < 32; ++i) ramp[i] = (unsigned char)(7 * i);
  d = WarpRow(ramp, -0.5, 0);
  // Pixel 0 reads -0.5, between column -1 (mirrored to 7) and column 0 (0): 3.5 becomes 3. Pixel 1
  // reads 0.5, again 3.5, and pixel 2 reads 1.5, where 10.5 becomes 10.
  EXPECT_EQ(std::vector<unsigned char>(d.begin() + 5 * 32, d.begin() + 5 * 32 + 4),
            (std::vector<unsigned char>{3, 3, 10, 17}));
  // H12 = 0.5: the last row averages rows 31 and 30 (54 and 44 give 49).
  std::vector<unsigned char> col(32, 0);
  col[30] = 44;
  col[31] = 54;
  d = WarpRow(ramp, 0, 0.5, &col);
  EXPECT_EQ(d[31 * 32 + 7], 49);
  // H02 = 0.3 on 0, 128, 0, 128: weight 38 / 128.
  d = WarpRow({0, 128}, 0.3, 0);
  // 0.3 * 16384 truncates to 4915, and 4915 >> 7 is 38. Even pixels rise from 0 to 128 and give
  // 38; odd ones fall from 128 to 0 and give 128 - 38 = 90.
  EXPECT_EQ(std::vector<unsigned char>(d.begin() + 5 * 32, d.begin() + 5 * 32 + 4),
            (std::vector<unsigned char>{38, 90, 38, 90}));
}

// Boxes more than one reflection outside the frame are clamped into it,
// columns as rows.
TEST(GridWarp, FarOutsideBoxesAreClamped) {
  const struct {
    double tx, ty;
    int sx, sy;  // the source column / row every pixel then reads (-1: its own)
  } cases[] = {{-200, 0, 0, -1}, {300, 0, 0, -1}, {0, -200, -1, 0}, {0, 250, -1, 0}};
  // Every case ends at index 0, even the shifts to the right. By the mirror rule in GridReference
  // with 64 samples, 300 reflects to 126 - 300 = -174 and -200 to 200 and then to -74; both clamp
  // to 0.
  for (const auto& c : cases) {
    Warp w;
    CGrayImage src, dst;
    regtest::RandomGray(&src, 64, 64, 11);
    ASSERT_TRUE(dst.Create(64, 64));
    ASSERT_TRUE(w.Gray(&src, &dst, Matrix3({1, 0, c.tx, 0, 1, c.ty, 0, 0, 1}), 16));
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int sx = c.sx < 0 ? x : c.sx, sy = c.sy < 0 ? y : c.sy;
        ASSERT_EQ(dst.m_pData[y * 64 + x], src.m_pData[sy * 64 + sx]) << x << "," << y;
      }
  }
}

TEST(GridWarp, OversizedCellsFail) {
  Warp w;
  CGrayImage src, dst;
  regtest::RandomGray(&src, 64, 64, 2);
  ASSERT_TRUE(dst.Create(64, 64));
  EXPECT_FALSE(w.Gray(&src, &dst, Matrix3({2, 0, 0, 0, 2, 0, 0, 0, 1}), 16));
  // The reported side is the span of the cell corners plus 2: 2 * 16 + 2 = 34.
  EXPECT_EQ(w.out, BoxMessage(34, 34, 32));
  // YUV: every Y box is 32 x 32 (within the limit), the first chroma box
  // 17 x 17 is above 16 x 16: the luma is warped, the chroma untouched.
  CYUV420Image y, d;
  regtest::RandomYUV(&y, 64, 64, 3);
  ASSERT_TRUE(d.Create(64, 64));
  // A known fill makes any write to the chroma plane visible after the failed call.
  std::fill(d.m_pUV, d.m_pUV + 64 * 32, 7);
  // Luma cells span 1.875 * 16 = 30, giving 32, which just passes; chroma cells are half as large
  // and span 15, giving 17.
  EXPECT_FALSE(w.Yuv(&y, &d, Matrix3({1.875, 0, 0, 0, 1.875, 0, 0, 0, 1}), 16));
  EXPECT_EQ(w.out, BoxMessage(17, 17, 16));
  EXPECT_TRUE(std::all_of(d.m_pUV, d.m_pUV + 64 * 32, [](unsigned char v) { return v == 7; }));
  EXPECT_EQ(d.m_pY[0], y.m_pY[0]);
  EXPECT_TRUE(w.Yuv(&y, &d, Matrix3({1.25, 0, 0, 0, 1.25, 0, 0, 0, 1}), 16));
  EXPECT_EQ(w.out, "");
}

// Grid points that are not finite or far out fail the box test.
TEST(GridWarp, DegenerateGridPointsFailTheBoxTest) {
  // The first matrix makes the divisor 0 everywhere. The second gives x + y - 16, which is 0 at
  // grid points (16, 0) and (0, 16). The third sends x = 16 to 1.6e13, far beyond the range of
  // int.
  const CMatrix cases[] = {Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 0}), Matrix3({1, 0, 0, 0, 1, 0, 1, 1, -16}),
                           Matrix3({1e12, 0, 0, 0, 1, 0, 0, 0, 1})};
  for (const CMatrix& H : cases) {
    Warp w;
    CGrayImage src, dst;
    regtest::RandomGray(&src, 32, 32, 4);
    ASSERT_TRUE(dst.Create(32, 32));
    EXPECT_FALSE(w.Gray(&src, &dst, H, 16));
    // Only the start of the message is compared, since the sizes printed for such points are not
    // fixed by this test.
    EXPECT_NE(w.out.find("FastHomographMapping Error: InputSize"), std::string::npos);
  }
}

TEST(GridWarp, SmallSourcesAndMisfittingGrids) {
  CHomographMappingFilter f;
  CImageDataArray<float> g;
  CMatrix I = Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1});
  ASSERT_TRUE(f.GetGridPoints(&g, 16, 16, CMatrix(I), 16));
  CGrayImage small, dst;
  regtest::RandomGray(&small, 12, 40, 5);
  ASSERT_TRUE(dst.Create(12, 40));
  std::fill(dst.m_pData, dst.m_pData + 480, 9);
  // 12 / 16 gives no cell across, which counts as success: nothing is written and the fill of 9
  // survives.
  EXPECT_TRUE(f.FastHomographMapping(&small, &g, &dst, 16));  // no whole cell
  EXPECT_EQ(dst.m_pData[0], 9);
  // A grid too narrow for the source, or a destination too narrow for the
  // cells, is refused rather than read or written past.
  CGrayImage wide, narrow;
  regtest::RandomGray(&wide, 48, 16, 6);
  ASSERT_TRUE(narrow.Create(48, 16));
  // The grid still has 2 points per row, while a source 48 wide needs 4.
  EXPECT_FALSE(f.FastHomographMapping(&wide, &g, &narrow, 16));
  // With a grid that now fits the source, the refusal below can only come from the 32-wide
  // destination.
  ASSERT_TRUE(f.GetGridPoints(&g, 48, 16, CMatrix(I), 16));
  ASSERT_TRUE(narrow.Create(32, 16));
  EXPECT_FALSE(f.FastHomographMapping(&wide, &g, &narrow, 16));
}

TEST(GridWarp, ArrayOverloadWarpsEachChannelLikeTheGrayOverload) {
  CMatrix H = Matrix3({1.03, 0.02, 2.2, -0.015, 0.98, 1.4, 0.0002, -0.0001, 1});
  CHomographMappingFilter f;
  CImageDataArray<float> g;
  ASSERT_TRUE(f.GetGridPoints(&g, 48, 32, CMatrix(H), 16));
  CImageDataArray<unsigned char> src, dst;
  ASSERT_TRUE(src.SetSize(48, 32, 3));
  ASSERT_TRUE(dst.SetSize(48, 32, 3));
  CGrayImage planes[3], outs[3];
  for (int c = 0; c < 3; ++c) {
    regtest::RandomGray(&planes[c], 48, 32, 20 + c);
    ASSERT_TRUE(outs[c].Create(48, 32));
    for (int i = 0; i < 48 * 32; ++i) src.m_pData[i * 3 + c] = planes[c].m_pData[i];
    // Each plane is warped alone with the same grid to give the expected values for its channel in
    // the interleaved image.
    ASSERT_TRUE(f.FastHomographMapping(&planes[c], &g, &outs[c], 16));
  }
  ASSERT_TRUE(f.FastHomographMapping(&src, &g, &dst, 16));
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 48 * 32; ++i) ASSERT_EQ(dst.m_pData[i * 3 + c], outs[c].m_pData[i]) << c;
}

// The per-pixel rule written out directly (source samples mirrored and
// clamped, no patch): the warp, fast rows included, gives exactly this.
std::vector<unsigned char> GridReference(const CGrayImage& src, const CImageDataArray<float>& g, int step) {
  const int W = src.m_nWidth, H = src.m_nHeight;
  std::vector<unsigned char> out((size_t)W * H, 0);
  // Reflects about the edge sample without repeating it, then clamps what one pass over each edge
  // leaves outside. With n = 64, -1 becomes 1 and 64 becomes 62.
  auto mirror = [](long long m, int n) {
    if (m < 0) m = -m;
    if (m >= n) m = 2LL * (n - 1) - m;
    return (int)std::min<long long>(std::max<long long>(m, 0), n - 1);
  };
  // Coordinates are fixed point with 14 fraction bits. For step 16, q is 1024, so an identity
  // cell, 16 wide, advances 16384 or exactly one pixel per column.
  const float inv = 1.0f / (float)step, q = inv * 16384.0f;
  auto pt = [&](int j, int i, int k) { return g.m_pData[2 * ((size_t)i * g.m_nWidth + j) + k]; };
  for (int k = 0; k < H / step; ++k)
    for (int l = 0; l < W / step; ++l) {
      const float xs[4] = {pt(l, k, 0), pt(l + 1, k, 0), pt(l, k + 1, 0), pt(l + 1, k + 1, 0)};
      const float ys[4] = {pt(l, k, 1), pt(l + 1, k, 1), pt(l, k + 1, 1), pt(l + 1, k + 1, 1)};
      // Taking the floor of the smallest corner makes the cell's coordinates relative to its box,
      // which keeps the fixed-point values small and non-negative at the corners.
      const int X0 = (int)std::floor(*std::min_element(xs, xs + 4));
      const int Y0 = (int)std::floor(*std::min_element(ys, ys + 4));
      float Lx = xs[0] - (float)X0, Ly = ys[0] - (float)Y0, Rx = xs[1] - (float)X0, Ry = ys[1] - (float)Y0;
      const float iLx = (xs[2] - xs[0]) * inv, iLy = (ys[2] - ys[0]) * inv;
      const float iRx = (xs[3] - xs[1]) * inv, iRy = (ys[3] - ys[1]) * inv;
      for (int r = 0; r < step; ++r) {
        // The start and the increment are each truncated before use, so positions along a row
        // follow x0 + j * dx and not a fresh float evaluation; the exact comparison depends on
        // that.
        const int x0 = (int)(Lx * 16384.0f), dx = (int)(q * (Rx - Lx));
        const int y0 = (int)(Ly * 16384.0f), dy = (int)(q * (Ry - Ly));
        for (int j = 0; j < step; ++j) {
          const int X = x0 + j * dx, Y = y0 + j * dy;
          // The upper bits select the sample; of the 14 fraction bits only the top 7 become the
          // blend weight, 0 to 127.
          const int ix = X >> 14, iy = Y >> 14, fx = (X >> 7) & 127, fy = (Y >> 7) & 127;
          auto S = [&](int cx, int cy) { return (int)src.m_pData[(size_t)mirror(Y0 + cy, H) * W + mirror(X0 + cx, W)]; };
          const int a = S(ix, iy), b = S(ix + 1, iy), c = S(ix, iy + 1), d = S(ix + 1, iy + 1);
          // Blending down the columns scales by 128 and blending across scales by 128 again, so
          // the shift by 14 undoes both. Nothing is rounded before that shift, which truncates.
          const int left = 128 * a + fy * (c - a), right = 128 * b + fy * (d - b);
          out[(size_t)(k * step + r) * W + l * step + j] = (unsigned char)((128 * left + fx * (right - left)) >> 14);
        }
        // The cell edges move down by repeated float addition. Recomputing them from r could round
        // differently and break the exact match.
        Lx += iLx;
        Ly += iLy;
        Rx += iRx;
        Ry += iRy;
      }
    }
  return out;
}

TEST(GridWarp, EqualsThePerPixelRule) {
  fixtures::Rng rng(17);
  for (int trial = 0; trial < 8; ++trial) {
    // Near-identity trials take the fast rows, the others the general path.
    const double spread = trial % 2 ? 1.0 : 0.05;
    // The spread scales rotation and zoom only: even trials stay within 0.0025 radians and 0.5
    // percent, odd ones within 0.05 and 10 percent. Shifts and projective terms keep their full
    // range in both.
    const double a = rng.Uniform(-0.05, 0.05) * spread, s = 1 + rng.Uniform(-0.1, 0.1) * spread;
    const fixtures::Homography t =
        fixtures::Homography::RigidAbout(a, 48, 32, rng.Uniform(-20, 20), rng.Uniform(-20, 20)) *
        fixtures::Homography{{s, rng.Uniform(-0.02, 0.02), 0, 0, s, 0, rng.Uniform(-4e-4, 4e-4), rng.Uniform(-4e-4, 4e-4), 1}};
    CGrayImage src, dst;
    regtest::RandomGray(&src, 96, 64, trial);
    ASSERT_TRUE(dst.Create(96, 64));
    Warp w;
    ASSERT_TRUE(w.Gray(&src, &dst, regtest::ToMatrix(t), 16)) << w.out;
    // Reading w.grid leaves rounding in the grid points out of the comparison, so a mismatch
    // points to the warp itself.
    ASSERT_EQ(regtest::Pixels(dst), GridReference(src, w.grid, 16)) << trial;
  }
}

// A smooth frame warped through a homography matches an exact bilinear warp
// in double precision (truncated like the warp) within 1 away from the
// borders.
TEST(GridWarp, MatchesAnExactWarpOnASmoothFrame) {
  const int W = 256, H = 192;
  auto plane = fixtures::SmoothPlane(13, W, H);
  const fixtures::Homography t =
      fixtures::Homography::RigidAbout(0.03, W / 2.0, H / 2.0, 3.3, -2.7) *
      fixtures::Homography{{1.02, 0, 0, 0, 0.99, 0, 1e-5, -2e-5, 1}};
  CGrayImage src, dst;
  regtest::FromPlane(&src, plane);
  ASSERT_TRUE(dst.Create(W, H));
  Warp w;
  ASSERT_TRUE(w.Gray(&src, &dst, regtest::ToMatrix(t), 16));
  int worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sx, sy;
      t.Apply(x, y, &sx, &sy);
      // Positions near the border are skipped, as mirrored samples there would differ from the
      // plain bilinear value.
      if (sx < 2 || sy < 2 || sx > W - 3 || sy > H - 3) continue;
      const double exact = fixtures::BilinearAt(plane, sx, sy);
      // The warp truncates: compare with the exact value truncated.
      worst = std::max(worst, std::abs(dst.m_pData[y * W + x] - (int)std::floor(exact)));
    }
  // One level is allowed because the warp uses 7-bit weights and straight lines between projected
  // corners, and truncation can turn a tiny difference into a whole step.
  EXPECT_LE(worst, 1);
}

#else

TEST(GridPoints, HdrTakesTheHeightFirstAndChecksOnlyIt) {
  CHomographMappingFilter f;
  CImageDataArray<float> g;
  CMatrix I = Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1});
  testing::internal::CaptureStdout();
  // Here the first argument is the height: 40 is refused as a height, although 48 would divide
  // evenly.
  EXPECT_FALSE(f.GetGridPoints(&g, 40, 48, CMatrix(I), 16));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong Grid Size!!");
  // Sized before the test: 48 / 16 + 1 points by 40 / 16 + 1 rows.
  EXPECT_EQ(g.m_nWidth, 4);
  EXPECT_EQ(g.m_nHeight, 3);
  // A width of 40 is accepted although it is no multiple of 16; 40 / 16 + 1 gives 3 points, the
  // last at x = 32.
  ASSERT_TRUE(f.GetGridPoints(&g, 32, 40, CMatrix(I), 16));
  EXPECT_EQ(g.m_nWidth, 3);
  EXPECT_EQ(g.m_nHeight, 3);
  EXPECT_EQ(g.m_pData[2 * (2 * 3 + 2)], 32.0f);
  EXPECT_EQ(g.m_pData[2 * (2 * 3 + 2) + 1], 32.0f);
}

#endif

}  // namespace
