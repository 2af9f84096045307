// Separable filter engine and Gaussian blurs: kernels, the border rule, the
// engine against a direct separable sum, feeding in pieces, the 7 x 7 family,
// the plain twins of the passes, and what the engine refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "panorama/pano_filter.h"
#include "panorama/pano_gaussian.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;
// Runs the filter engine and the blurs built on it over small synthetic images and compares whole
// output buffers. Engine() builds an engine from an Arena and caller-owned coefficient arrays,
// Apply() runs it over a region, and Reference() recomputes that region from the engine's own
// integers, so a mismatch there points at the passes and not at the kernel values. The arena has
// to stay alive as long as its engine is in use. Output buffers start from a guard value or from
// two different fills, so bytes left unwritten show up in the comparison.
constexpr pxUInt8 kGuard = 0xA5;
// The modes the engine accepts. BORDER_TRANSPARENT is left out because it is refused, as the last
// test checks. Tests that index this list with trial % 5 rely on it having five entries.
constexpr int kBorders[] = {BORDER_CONSTANT, BORDER_REPLICATE, BORDER_REFLECT, BORDER_WRAP,
                            BORDER_REFLECT_101};

std::vector<int> Coeffs(const pxInt32* k, int n) { return std::vector<int>(k, k + n); }

// kw and sw end up in col_filter, kh and sh in row_filter. The result may be null when the
// settings are refused, so callers that vary them assert on it first.
const FilterEngine* Engine(Arena& a, std::vector<float>& kx, std::vector<float>& ky, int kw, int kh,
                           double sw, double sh, int border) {
  // At least one element, so a size of zero or below neither leaves the array empty nor converts
  // to a huge unsigned count.
  kx.assign(std::max(kw, 1), 0.f);
  ky.assign(std::max(kh, 1), 0.f);
  return pxcreateGaussianFilter(PX_DATA_TYPE_8U, kw, kh, kx.data(), ky.data(), PX_DATA_TYPE_8U, sw, sh,
                                border, &a.info());
}

TEST(PanoGaussian, IntegerKernels) {
  struct Case {
    int size;
    double sigma;
    std::vector<int> expect;
  };
  // Each coefficient is its real weight times 256, rounded on its own, with no correction of the
  // sum. For size 7 and sigma 2 the weight 0.070159 gives 17.96, so 18, and 0.216106 gives 55.3,
  // so 55; that row sums to 257, as does the one of size 9, while the others sum to 256.
  const Case cases[] = {
      {3, 0, {64, 128, 64}},
      {5, 0, {16, 64, 96, 64, 16}},
      {7, 0, {8, 28, 56, 72, 56, 28, 8}},
      {7, 2, {18, 34, 49, 55, 49, 34, 18}},
      {7, 1, {1, 14, 62, 102, 62, 14, 1}},
      {9, 0, {4, 13, 30, 51, 61, 51, 30, 13, 4}},
  };
  for (const Case& c : cases) {
    Arena a(4096);
    std::vector<float> kx, ky;
    const FilterEngine* e = Engine(a, kx, ky, c.size, c.size, c.sigma, c.sigma, BORDER_REFLECT_101);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Coeffs(e->row_filter, c.size), c.expect) << c.size << " " << c.sigma;
    EXPECT_EQ(Coeffs(e->col_filter, c.size), c.expect);
    // Two passes with 8 fractional bits each leave 16 bits to shift out, and the delta is half of
    // 1 << 16, so the shift rounds to nearest.
    EXPECT_EQ(e->SHIFT, 16);
    EXPECT_EQ(e->DELTA, 32768);
  }
  float k7[7];
  pxgetGaussianKernel(k7, 7, 2.0, PX_DATA_TYPE_32F);
  // The first four of seven taps, from the edge to the centre. Times 256 they round to the 18, 34,
  // 49, 55 of the integer table above.
  const float sampled[4] = {0.070159f, 0.131075f, 0.190713f, 0.216106f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(k7[i], sampled[i], 1e-6f);
  double d5[5];
  pxgetGaussianKernel(d5, 5, 0, PX_DATA_TYPE_64F);
  // Compared exactly: with sigma 0 the size 5 centre is the fixed fraction 96/256, which a double
  // holds without error.
  EXPECT_EQ(d5[2], 0.375);
  // Unequal sigmas: the height parameters give the horizontal kernel.
  Arena a(4096);
  std::vector<float> kx, ky;
  const FilterEngine* e = Engine(a, kx, ky, 7, 7, 3, 1, BORDER_REFLECT_101);
  EXPECT_EQ(Coeffs(e->row_filter, 7), (std::vector<int>{1, 14, 62, 102, 62, 14, 1}));
  EXPECT_NE(Coeffs(e->col_filter, 7), Coeffs(e->row_filter, 7));
}

TEST(PanoGaussian, SizeRule) {
  struct Case {
    double sigma;
    int data_type, size;
  };
  // The 8-bit sizes fit 6 * sigma + 1, rounded and then raised to an odd number: 0.8 gives 5.8,
  // then 6, then 7. The float case fits 8 * sigma + 1, which is 9 for sigma 1.
  const Case cases[] = {{0.5, PX_DATA_TYPE_8U, 5},  {0.8, PX_DATA_TYPE_8U, 7},  {1.0, PX_DATA_TYPE_8U, 7},
                        {1.5, PX_DATA_TYPE_8U, 11}, {2.0, PX_DATA_TYPE_8U, 13}, {1.0, PX_DATA_TYPE_32F, 9}};
  for (const Case& c : cases) EXPECT_EQ(px_gaussian_size(0, c.sigma, c.data_type), c.size) << c.sigma;
  // A positive size wins over the sigma, which alone would ask for 13 here. With neither a size
  // nor a sigma the result stays 0.
  EXPECT_EQ(px_gaussian_size(5, 2.0, PX_DATA_TYPE_8U), 5);
  EXPECT_EQ(px_gaussian_size(0, 0, PX_DATA_TYPE_8U), 0);
  // A 64-bit float data type still writes float coefficients: the arrays
  // hold exactly the nine floats the rule asks for.
  Arena a(4096);
  std::vector<float> kx(9), ky(9);
  const FilterEngine* e = pxcreateGaussianFilter(PX_DATA_TYPE_8U, 0, 0, kx.data(), ky.data(),
                                                 PX_DATA_TYPE_64F, 1.0, 0, BORDER_REPLICATE, &a.info());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kernel_size.s32Width, 9);
  // The centre of a sampled Gaussian of sigma 1, close to 1 / sqrt(2 * pi). Read as a float at
  // index 4, it also shows that the elements are four bytes wide, since doubles would put other
  // bits there.
  EXPECT_NEAR(kx[4], 0.398943f, 1e-5f);
}

TEST(PanoFilter, BorderRuleOnARowOfFive) {
  struct Case {
    int border;
    std::vector<int> before, after;  // columns read for -3 -2 -1 and 5 6 7
  };
  // The reflecting modes differ in the edge pixel: BORDER_REFLECT repeats it, so -1 reads column 0
  // and 5 reads 4, while BORDER_REFLECT_101 skips it, so -1 reads 1 and 5 reads 3. The result -1
  // stands for no source column, and the caller has to supply the border value.
  const Case cases[] = {
      {BORDER_REFLECT_101, {3, 2, 1}, {3, 2, 1}},
      {BORDER_REFLECT, {2, 1, 0}, {4, 3, 2}},
      {BORDER_REPLICATE, {0, 0, 0}, {4, 4, 4}},
      {BORDER_WRAP, {2, 3, 4}, {0, 1, 2}},
      {BORDER_CONSTANT, {-1, -1, -1}, {-1, -1, -1}},
      {BORDER_TRANSPARENT, {-1, -1, -1}, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    std::vector<int> b, f;
    for (int p = -3; p < 0; ++p) b.push_back(borderInterpolate(p, 5, c.border));
    for (int p = 5; p < 8; ++p) f.push_back(borderInterpolate(p, 5, c.border));
    EXPECT_EQ(b, c.before) << c.border;
    EXPECT_EQ(f, c.after) << c.border;
  }
  // With a single column there is nothing to mirror onto, so positions far outside must still
  // settle on column 0.
  EXPECT_EQ(borderInterpolate(-4, 1, BORDER_REFLECT), 0);
  EXPECT_EQ(borderInterpolate(3, 1, BORDER_REFLECT_101), 0);
}

// Direct separable sum through the border rule on the whole image.
std::vector<pxUInt8> Reference(const std::vector<pxUInt8>& img, int W, int H, const ZRECT& roi,
                               const FilterEngine* e) {
  // Taps across come from s32Height and taps down from s32Width. Swapping them would read past the
  // end of the shorter coefficient array when the sizes differ.
  const int hk = e->kernel_size.s32Height, vk = e->kernel_size.s32Width;
  const int border = e->rowBorderType;
  // Takes whole-image coordinates, so pixels outside the region but inside the image are read as
  // they are, and the border rule acts only beyond the image. An index of -1 on either axis reads
  // as 0.
  auto pix = [&](int y, int x) -> int64_t {
    const int yy = borderInterpolate(y, H, border), xx = borderInterpolate(x, W, border);
    return (yy < 0 || xx < 0) ? 0 : img[yy * W + xx];
  };
  std::vector<pxUInt8> out(static_cast<size_t>(roi.rows) * roi.cols);
  for (int y = 0; y < roi.rows; ++y)
    for (int x = 0; x < roi.cols; ++x) {
      // 64-bit sums, so the reference itself cannot overflow with the coefficients used in these
      // tests.
      int64_t s = 0;
      for (int j = 0; j < vk; ++j) {
        const int sy = roi.top + y - vk / 2 + j;
        int64_t h = 0;
        for (int i = 0; i < hk; ++i) h += e->row_filter[i] * pix(sy, roi.left + x - hk / 2 + i);
        // Rows outside the image are extrapolated whole (border value rows
        // under BORDER_CONSTANT).
        if (border == BORDER_CONSTANT && (sy < 0 || sy >= H)) h = 0;
        s += e->col_filter[j] * h;
      }
      // Adds half, shifts, then clamps. The clamp matters for negative coefficients, which can
      // pull the sum below 0, and for kernels summing above 256, which can push it past 255.
      out[y * roi.cols + x] = static_cast<pxUInt8>(std::clamp<int64_t>((s + e->DELTA) >> e->SHIFT, 0, 255));
    }
  return out;
}

// Filters one region of a W x H image into a buffer of its own and returns that buffer. The source
// keeps its full extent and stride, so the engine can read neighbours beyond the region.
std::vector<pxUInt8> Apply(const FilterEngine* e, std::vector<pxUInt8>& img, int W, int H, const ZRECT& roi,
                           Arena& a, int pad = 0) {
  PXImageR src = pano_test::Region(img.data(), W, H, roi.left, roi.top, roi.cols, roi.rows);
  const int step = roi.cols + pad;
  std::vector<pxUInt8> out(static_cast<size_t>(step) * roi.rows, kGuard);
  // A copy of the arena state: whatever position px_apply moves belongs to the copy, so an engine
  // can be applied repeatedly without using up the arena.
  ZMemInfo m = a.info();
  px_apply(e, &src, out.data(), W, step, ZPOINT{0, 0}, &m);
  return out;
}

TEST(PanoFilter, EngineMatchesADirectSeparableSum) {
  fixtures::Rng rng(21);
  const int sizes[] = {1, 3, 5, 7, 9, 11, 13, 15};
  for (int trial = 0; trial < 160; ++trial) {
    // The border cycles with period 5 and the square kernels come every third trial, so each
    // border meets both square and freely chosen sizes.
    const int border = kBorders[trial % 5];
    const int hk = sizes[rng.Int(0, 7)], vk = trial % 3 == 0 ? hk : sizes[rng.Int(0, 7)];
    // Images may be much smaller than the kernel, for instance 15 taps over one pixel, so a
    // position can need more than one reflection or wrap.
    const int W = rng.Int(1, 30), H = rng.Int(1, 24);
    // Regions on and off each edge, down to one pixel.
    const int left = rng.Int(0, W - 1), top = rng.Int(0, H - 1);
    // The extents are drawn from what is left after left and top, which keeps the region inside
    // the image.
    const ZRECT roi = pano_test::Rect(left, top, rng.Int(1, W - left), rng.Int(1, H - top));
    auto img = pano_test::RandomBytes(static_cast<size_t>(W) * H, trial);
    Arena a(1 << 18);
    std::vector<float> kx, ky;
    const FilterEngine* e = Engine(a, kx, ky, vk, hk, rng.Uniform(0.3, 4), rng.Uniform(0.3, 4), border);
    ASSERT_NE(e, nullptr);
    // Reference() takes its tap counts from these fields, so the swapped meaning of width and
    // height is checked before the pixels.
    ASSERT_EQ(e->kernel_size.s32Height, hk);
    ASSERT_EQ(Apply(e, img, W, H, roi, a), Reference(img, W, H, roi, e))
        << "border " << border << " kernel " << vk << "x" << hk << " image " << W << "x" << H
        << " roi " << roi.left << "," << roi.top << " " << roi.cols << "x" << roi.rows;
  }
}

TEST(PanoFilter, RegionEqualsTheWholeImageCutOut) {
  const int W = 40, H = 30;
  auto img = pano_test::RandomBytes(W * H, 4);
  for (int border : kBorders) {
    Arena a(1 << 18);
    std::vector<float> kx, ky;
    const FilterEngine* e = Engine(a, kx, ky, 9, 9, 2.0, 2.0, border);
    const auto whole = Apply(e, img, W, H, pano_test::Rect(0, 0, W, H), a);
    // Nine taps reach 4 pixels out, so this region reads columns 3 to 30 and rows 1 to 20, all
    // inside the image. No border pixel is involved, and a difference means that the engine
    // treated the region edge as an image edge.
    const ZRECT roi = pano_test::Rect(7, 5, 20, 12);
    const auto part = Apply(e, img, W, H, roi, a);
    for (int y = 0; y < roi.rows; ++y)
      for (int x = 0; x < roi.cols; ++x)
        ASSERT_EQ(part[y * roi.cols + x], whole[(y + roi.top) * W + x + roi.left]) << border;
  }
}

TEST(PanoFilter, FeedingInPiecesEqualsOneCall) {
  const int W = 33, H = 29;
  auto img = pano_test::RandomBytes(W * H, 8);
  for (int border : kBorders)
    for (int piece : {1, 2, 3, 5}) {
      Arena a(1 << 18);
      std::vector<float> kx, ky;
      const FilterEngine* e = Engine(a, kx, ky, 7, 5, 1.5, 1.0, border);
      // Seven taps down read rows -2 to 29 of an image with rows 0 to 28, so both the top and the
      // bottom border come into play. Five taps across stay within columns 0 to 30.
      const ZRECT roi = pano_test::Rect(2, 1, 27, 26);
      const auto once = Apply(e, img, W, H, roi, a);
      ZMemInfo m = a.info();
      FilterEngineRun r{};
      r.wholeSize = pxSize{-1, -1};
      // The run keeps only a pointer to this table, so the vector has to live until the last
      // proceed().
      std::vector<pxInt32> tab(16);
      r.borderTab = tab.data();
      // start_a() returns the first source row it wants, counted from the top of the region and
      // negative when rows above are needed. The source pointer below has to start there, not at
      // the region.
      const int y = start_a(e, &r, pxSize{W, H}, roi, &m);
      ASSERT_TRUE(r.ready);
      std::vector<pxUInt8> out(static_cast<size_t>(roi.rows) * roi.cols, kGuard);
      const pxUInt8* src = img.data() + (roi.top + y) * W + roi.left;
      int written = 0;
      while (remainingInputRows(&r) > 0) {
        // The last piece is cut to the rows still expected, so no row past the needed input is
        // fed.
        const int n = std::min(piece, remainingInputRows(&r));
        // proceed() returns the output rows it completed, which can be fewer than the rows fed
        // while the vertical window fills. The destination therefore advances by rows written and
        // the source by rows fed.
        written += proceed(e, &r, src, W, n, out.data() + written * roi.cols, roi.cols);
        src += n * W;
      }
      EXPECT_EQ(written, roi.rows);
      EXPECT_EQ(remainingOutputRows(&r), 0);
      ASSERT_EQ(out, once) << "border " << border << " piece " << piece;
    }
}

TEST(PanoFilter, TopRegionOfThreeRowsNeedsSixSourceRows) {
  const int W = 12, H = 20;
  auto img = pano_test::RandomBytes(W * H, 2);
  Arena a(1 << 16);
  std::vector<float> kx, ky;
  const FilterEngine* e = Engine(a, kx, ky, 7, 7, 0, 0, BORDER_REFLECT_101);
  FilterEngineRun r{};
  std::vector<pxInt32> tab(8);
  r.borderTab = tab.data();
  ZMemInfo m = a.info();
  // The region starts at the top of the image, so there are no rows above to ask for and the
  // offset is 0.
  EXPECT_EQ(start_a(e, &r, pxSize{W, H}, pano_test::Rect(0, 0, W, 3), &m), 0);
  EXPECT_EQ(r.rows_num, 10);
  // The last output row is 2 and the kernel reaches 3 rows further, to row 5, so reading stops
  // before row 6. The rows above the image come from the border rule and cost no input.
  EXPECT_EQ(r.endY, 6);
  std::vector<pxUInt8> out(W * 3);
  EXPECT_EQ(proceed(e, &r, img.data(), W, 6, out.data(), W), 3);
}

TEST(PanoFilter, PassesEqualTheirPlainTwins) {
  fixtures::Rng rng(3);
  for (int trial = 0; trial < 60; ++trial) {
    const int width = rng.Int(1, 70), k = 2 * rng.Int(0, 7) + 1;
    const int cn = trial % 4 == 0 ? 2 : 1;
    // The horizontal pass reads width + k - 1 pixels of cn channels, so the buffer covers the last
    // window.
    const auto src = pano_test::RandomBytes(static_cast<size_t>(width + k) * cn, trial);
    // Arbitrary, asymmetric and negative coefficients for the horizontal
    // pass; sums far outside 0..255 for the clamps of the vertical one.
    std::vector<pxInt32> kern(k);
    for (auto& c : kern) c = rng.Int(-300, 300);
    std::vector<pxInt32> a(width * cn), b(width * cn);
    row_run(src.data(), reinterpret_cast<pxUInt8*>(a.data()), width, cn, k, kern.data());
    row_run_c(src.data(), reinterpret_cast<pxUInt8*>(b.data()), width, cn, k, kern.data());
    ASSERT_EQ(a, b) << width << " " << k;
    // The fixed seven-tap pass handles one channel only and has to give the same sums as the
    // general one.
    if (k == 7 && cn == 1) {
      row_run_c1_7x7(src.data(), reinterpret_cast<pxUInt8*>(a.data()), width, kern.data());
      ASSERT_EQ(a, b);
    }
    // Three output rows with a window of k rows that slides by one need k + 2 row pointers.
    std::vector<std::vector<pxInt32>> rows(k + 2, std::vector<pxInt32>(width));
    for (auto& r : rows)
      for (auto& v : r) v = rng.Int(-70000, 70000);
    std::vector<const pxUInt8*> ptr;
    for (auto& r : rows) ptr.push_back(reinterpret_cast<const pxUInt8*>(r.data()));
    // Shift 0 gets delta 0, because 1 << (shift - 1) would be a shift by -1, which is undefined.
    for (int shift : {0, 8, 16}) {
      std::vector<pxUInt8> o1(3 * width, 1), o2(3 * width, 2);
      col_run(ptr.data(), o1.data(), width, 3, width, k, kern.data(), shift, shift ? 1 << (shift - 1) : 0);
      col_run_c(ptr.data(), o2.data(), width, 3, width, k, kern.data(), shift, shift ? 1 << (shift - 1) : 0);
      ASSERT_EQ(o1, o2) << width << " " << k << " shift " << shift;
      // Makes sure the data reaches the clamps: at least one output has to be 0 or 255.
      ASSERT_NE(std::count(o2.begin(), o2.end(), 0) + std::count(o2.begin(), o2.end(), 255), 0);
      if (k == 7) {
        col_run_c1_7x7(ptr.data(), o1.data(), width, 3, width, 7, kern.data(), shift, shift ? 1 << (shift - 1) : 0);
        ASSERT_EQ(o1, o2);
      }
    }
  }
}

TEST(PanoGaussian, SevenBySevenEqualsTheGeneralEngine) {
  fixtures::Rng rng(17);
  for (int trial = 0; trial < 40; ++trial) {
    // Odd trials add the isolated flag. As the general blur runs without it, equality also pins
    // that the flag leaves the pixels of the 7 x 7 blur unchanged.
    const int border = kBorders[trial % 5] | (trial % 2 ? BORDER_ISOLATED : 0);
    const int W = rng.Int(1, 45), H = rng.Int(1, 20);
    const int left = rng.Int(0, W - 1), top = rng.Int(0, H - 1);
    const int cols = rng.Int(1, W - left), rows = rng.Int(1, H - top);
    auto img = pano_test::RandomBytes(static_cast<size_t>(W) * H, 50 + trial);
    const PXImageR src = pano_test::Region(img.data(), W, H, left, top, cols, rows);
    // Every third trial has a zero width sigma and every fourth a zero height sigma, so both are
    // zero when the trial is a multiple of 12.
    const double sw = trial % 3 ? rng.Uniform(0.5, 3) : 0, sh = trial % 4 ? rng.Uniform(0.5, 3) : 0;
    std::vector<pxUInt8> o7(cols * rows, 1), og(cols * rows, 2);
    PXImageR d7 = pano_test::Region(o7.data(), cols, rows, 0, 0, cols, rows);
    PXImageR dg = pano_test::Region(og.data(), cols, rows, 0, 0, cols, rows);
    Arena a(1 << 18);
    px_GaussianBlur_c1_7x7(&src, &d7, sw, sh, border, a.info());
    // The general blur without the isolated flag (its one-row rule would
    // otherwise shrink the kernels).
    px_GaussianBlur(&src, &dg, 7, 7, sw, sh, border & ~BORDER_ISOLATED, a.info());
    ASSERT_EQ(o7, og) << "trial " << trial;
  }
}

TEST(PanoFilter, SevenBySevenFamilyWithOtherKernels) {
  // Hand-set kernels: asymmetric with non-negative coefficients (16-bit sums
  // serve them), one summing past 257 and one with negative coefficients
  // (32-bit sums); each equals the general engine.
  const std::vector<std::vector<pxInt32>> rows = {{10, 40, 80, 60, 30, 20, 16},
                                                   {30, 40, 50, 60, 50, 40, 30},
                                                   {-20, 40, 90, 120, 90, 40, -20}};
  // The first three entries differ from the last three on purpose: a pass that read them would
  // give other pixels.
  const std::vector<std::vector<pxInt32>> cols = {{0, 0, 0, 90, 50, 30, 3},
                                                   {9, 9, 9, 100, 60, 40, 20},
                                                   {5, 5, 5, 300, -10, 10, -5}};
  const int W = 37, H = 14;
  auto img = pano_test::RandomBytes(W * H, 77);
  for (size_t k = 0; k < rows.size(); ++k)
    for (int border : kBorders) {
      Arena a(1 << 18);
      std::vector<float> kx, ky;
      // A copy of the engine, so that only the coefficient pointers change while shift, delta and
      // border stay. rf and cf have to outlive it.
      FilterEngine e = *Engine(a, kx, ky, 7, 7, 1, 1, border);
      std::vector<pxInt32> rf = rows[k], cf = cols[k];
      e.row_filter = rf.data();
      e.col_filter = cf.data();
      // With 3 pixels of reach this region needs columns -2 to 38 and rows -1 to 15, so it crosses
      // all four image edges.
      const ZRECT roi = pano_test::Rect(1, 2, 35, 11);
      const auto general = Apply(&e, img, W, H, roi, a);
      PXImageR src = pano_test::Region(img.data(), W, H, roi.left, roi.top, roi.cols, roi.rows);
      std::vector<pxUInt8> out(roi.cols * roi.rows, kGuard);
      PXImageR dst = pano_test::Region(out.data(), roi.cols, roi.rows, 0, 0, roi.cols, roi.rows);
      ZMemInfo m = a.info();
      px_apply_7x7(&e, &src, &dst, &m);
      ASSERT_EQ(out, general) << "kernel " << k << " border " << border;
      // The vertical pass reads the centre and the upper half only.
      std::vector<pxInt32> mirrored = cf;
      // Copies entries 4 to 6 onto 2 to 0: {5, 5, 5, 300, -10, 10, -5} becomes {-5, 10, -10, 300,
      // -10, 10, -5}, the kernel that the pass effectively applies.
      for (int m = 1; m <= 3; ++m) mirrored[3 - m] = cf[3 + m];
      FilterEngine as_read = e;
      as_read.col_filter = mirrored.data();
      ASSERT_EQ(general, Reference(img, W, H, roi, &as_read)) << "kernel " << k << " border " << border;
    }
}

TEST(PanoGaussian, UniformAreasAndTheCopyCase) {
  const int W = 20, H = 12;
  std::vector<pxUInt8> img(W * H, 200), out(W * H, 0);
  const PXImageR src = pano_test::Region(img.data(), W, H, 0, 0, W, H);
  PXImageR dst = pano_test::Region(out.data(), W, H, 0, 0, W, H);
  px_GaussianBlur_c1_7x7(&src, &dst, 2, 2, BORDER_REPLICATE, Arena(1 << 16).info());
  // 200 * 257 * 257 = 13209800; adding 32768 and shifting by 16 gives 202.
  EXPECT_EQ(out, std::vector<pxUInt8>(W * H, 202));  // the integers sum to 257
  std::fill(img.begin(), img.end(), 255);
  px_GaussianBlur_c1_7x7(&src, &dst, 2, 2, BORDER_REPLICATE, Arena(1 << 16).info());
  // The same sum for 255 comes to 257 after the shift, so the clamp has to bring it back to 255.
  EXPECT_EQ(out, std::vector<pxUInt8>(W * H, 255));
  px_GaussianBlur(&src, &dst, 0, 0, 0, 0, BORDER_REFLECT_101, Arena(1 << 16).info());  // size 0: nothing
  EXPECT_EQ(out, std::vector<pxUInt8>(W * H, 255));

  // A one-row isolated region with kernel width 1 is copied: exactly its
  // columns, each row.
  auto noise = pano_test::RandomBytes(W * H, 6);
  const PXImageR row = pano_test::Region(noise.data(), W, H, 3, 4, 9, 1);
  // Sixteen bytes for nine columns: the seven after them must keep the guard.
  std::vector<pxUInt8> copy(16, kGuard);
  PXImageR cd = pano_test::Region(copy.data(), 16, 1, 0, 0, 9, 1);
  px_GaussianBlur(&row, &cd, 1, 5, 1.0, 1.0, BORDER_REFLECT_101 | BORDER_ISOLATED, Arena(1 << 16).info());
  for (int x = 0; x < 16; ++x) EXPECT_EQ(copy[x], x < 9 ? noise[4 * W + 3 + x] : kGuard) << x;
}

TEST(PanoGaussian, SizeRuleBeforeTheArraysAndUnequalSizes) {
  const int W = 25, H = 19;
  auto img = pano_test::RandomBytes(W * H, 12);
  const PXImageR src = pano_test::Region(img.data(), W, H, 0, 0, W, H);
  // Different fills, so two blurs that both wrote nothing would not compare equal.
  std::vector<pxUInt8> a(W * H, 0), b(W * H, 1);
  PXImageR da = pano_test::Region(a.data(), W, H, 0, 0, W, H), db = pano_test::Region(b.data(), W, H, 0, 0, W, H);
  // A negative size grows by the rule (sigma 1 -> 7) into arrays carved for it.
  px_GaussianBlur(&src, &da, -3, -3, 1.0, 1.0, BORDER_REFLECT, Arena(1 << 16).info());
  px_GaussianBlur(&src, &db, 7, 7, 1.0, 1.0, BORDER_REFLECT, Arena(1 << 16).info());
  EXPECT_EQ(a, b);
  // Unequal sizes: three taps (height) across, eleven (width) down.
  Arena arena(1 << 16);
  std::vector<float> kx, ky;
  // Built only for its coefficients, which Reference() needs; the blur under test makes its own
  // from the same settings.
  const FilterEngine* e = Engine(arena, kx, ky, 11, 3, 2.0, 0.7, BORDER_WRAP);
  auto ref = Reference(img, W, H, src.roi, e);
  px_GaussianBlur(&src, &da, 11, 3, 2.0, 0.7, BORDER_WRAP, Arena(1 << 16).info());
  EXPECT_EQ(a, ref);
}

TEST(PanoGaussian, RefusedSettingsAndShortArenasWriteNothing) {
  const int W = 16, H = 10;
  auto img = pano_test::RandomBytes(W * H, 1);
  std::vector<pxUInt8> out(W * H, kGuard);
  const std::vector<pxUInt8> untouched = out;
  PXImageR dst = pano_test::Region(out.data(), W, H, 0, 0, W, H);
  PXImageR src = pano_test::Region(img.data(), W, H, 0, 0, W, H);
  // int{} gives the list a single element type, which a braced range in a for loop needs.
  for (int border : {int{BORDER_TRANSPARENT}, 7, -1, BORDER_TRANSPARENT | BORDER_ISOLATED}) {
    px_GaussianBlur(&src, &dst, 5, 5, 1, 1, border, Arena(1 << 16).info());
    px_GaussianBlur_c1_7x7(&src, &dst, 1, 1, border, Arena(1 << 16).info());
  }
  px_GaussianBlur(&src, &dst, 4, 5, 1, 1, BORDER_REPLICATE, Arena(1 << 16).info());  // even size
  PXImageR off = src;
  // 10 + 7 = 17 columns, one more than the 16 of the image.
  off.roi = pano_test::Rect(10, 2, 7, 3);  // past the right edge
  px_GaussianBlur(&off, &dst, 5, 5, 1, 1, BORDER_REPLICATE, Arena(1 << 16).info());
  px_GaussianBlur_c1_7x7(&off, &dst, 1, 1, BORDER_REPLICATE, Arena(1 << 16).info());
  off.roi = pano_test::Rect(-1, 0, 4, 4);
  px_GaussianBlur(&off, &dst, 3, 3, 1, 1, BORDER_REPLICATE, Arena(1 << 16).info());
  // One check serves all the calls above, since they share this buffer and a single write from any
  // of them would show.
  EXPECT_EQ(out, untouched);
  std::vector<float> kx(5), ky(5);
  Arena a(4096);
  const ZMemInfo before = a.info();
  EXPECT_EQ(pxcreateGaussianFilter(PX_DATA_TYPE_8S, 5, 5, kx.data(), ky.data(), PX_DATA_TYPE_8U, 1, 1,
                                   BORDER_REPLICATE, &a.info()),
            nullptr);
  // Size 6 has to be refused before any coefficient is written, as the arrays hold only five
  // floats.
  EXPECT_EQ(pxcreateGaussianFilter(PX_DATA_TYPE_8U, 6, 5, kx.data(), ky.data(), PX_DATA_TYPE_8U, 1, 1,
                                   BORDER_REPLICATE, &a.info()),
            nullptr);
  // A refused engine must not take up arena space either.
  EXPECT_EQ(a.info().nCurPos, before.nCurPos);

  // The smallest arena that serves each blur; one byte less writes nothing.
  for (int border : kBorders)
    for (bool seven : {false, true}) {
      // Refills the buffer before each attempt, so the answer depends on this arena length alone.
      auto writes = [&](size_t len) {
        std::fill(out.begin(), out.end(), kGuard);
        Arena s(len);
        if (seven) px_GaussianBlur_c1_7x7(&src, &dst, 1.2, 1.2, border, s.info());
        else px_GaussianBlur(&src, &dst, 9, 5, 1.2, 1.2, border, s.info());
        return out != untouched;
      };
      // Bisects for the shortest arena that lets the blur write, assuming that any longer one
      // works too. The upper bound itself is not tried, so if nothing below it works, lo ends
      // there and the assertion after the loop fails.
      size_t lo = 0, hi = 1 << 16;
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (writes(mid)) hi = mid;
        else lo = mid + 1;
      }
      ASSERT_LT(lo, size_t{1} << 16);
      EXPECT_FALSE(writes(lo - 1)) << border;
    }
}

}  // namespace
