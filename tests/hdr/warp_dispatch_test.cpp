// The HDR warp dispatch: unsigned 16-bit kernels, the point mapping, the
// option table and the per-pixel fallbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>
#include <vector>

#include "imaging/registration/homograph_mapping.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

// 64ul << 20 is 64 MiB. At namespace scope the call is made before the tests run.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// v must hold nine values, row by row, as they fill the matrix storage in order.
CMatrix M(std::initializer_list<double> v) {
  CMatrix m(3, 3);
  int i = 0;
  for (double d : v) m.m_pData[i++] = d;
  return m;
}
CMatrix Identity() { return M({1, 0, 0, 0, 1, 0, 0, 0, 1}); }

template <class Img>
void Random(Img* img, int W, int H, int C, int lo, int hi, uint64_t seed) {
  ASSERT_TRUE(img->SetSize(W, H, C));
  fixtures::Rng rng(seed);
  for (int i = 0; i < W * H * C; ++i) img->m_pData[i] = rng.Int(lo, hi);
}

// Widening to long long lets 8-bit, 16-bit and signed images share one comparable form.
template <class Img>
std::vector<long long> Samples(const Img& img) {
  return std::vector<long long>(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight * img.m_nChannels);
}

TEST(WarpDispatch, UnsignedShortKernels) {
  CHomographMappingFilter f;
  CImageDataArray<unsigned short> src, dst;
  Random(&src, 13, 9, 2, 0, 65535, 1);
  CMatrix id = Identity();
  for (int bicubic : {0, 1}) {
    ASSERT_TRUE(dst.SetSize(13, 9, 2));
    if (bicubic) f.BicubicMappingImage(src.m_pData, 13, 9, dst.m_pData, 13, 9, 2, id);
    else f.BilinearMappingImage(src.m_pData, 13, 9, dst.m_pData, 13, 9, 2, id);
    EXPECT_EQ(Samples(dst), Samples(src)) << bicubic;
  }
  // (-3, 0): columns 0 .. 2 read 3, 2, 1 mirrored, 0 clamped.
  CImageDataArray<unsigned short> ramp, out;
  ASSERT_TRUE(ramp.SetSize(8, 2, 1));
  // Each sample is 1000 times its column, so an output value tells which column was read.
  for (int i = 0; i < 16; ++i) ramp.m_pData[i] = (unsigned short)(1000 * (i % 8));
  // Here the matrix takes an output point to its source point: column 0 reads x = -3, which
  // mirrors to 3 and gives 3000, or clamps to 0. Column 3 reads 0 either way.
  CMatrix shift = M({1, 0, -3, 0, 1, 0, 0, 0, 1});
  for (int mirror : {1, 0})
    for (int bicubic : {0, 1}) {
      f.nBoundaryOption = mirror;
      ASSERT_TRUE(out.SetSize(8, 2, 1));
      if (bicubic) f.BicubicMappingImage(ramp.m_pData, 8, 2, out.m_pData, 8, 2, 1, shift);
      else f.BilinearMappingImage(ramp.m_pData, 8, 2, out.m_pData, 8, 2, 1, shift);
      const std::vector<long long> want = mirror ? std::vector<long long>{3000, 2000, 1000, 0}
                                                 : std::vector<long long>{0, 0, 0, 0};
      EXPECT_EQ(std::vector<long long>(out.m_pData, out.m_pData + 4), want) << mirror << bicubic;
    }
  // Saturated and half-step samples.
  CImageDataArray<unsigned short> two, one;
  ASSERT_TRUE(two.SetSize(2, 2, 1));
  ASSERT_TRUE(one.SetSize(1, 1, 1));
  // The single output pixel reads x = 0.5, midway between the two columns.
  CMatrix half = M({1, 0, 0.5, 0, 1, 0, 0, 0, 1});
  // The average is cut, not rounded: 0 and 1 give 0.5, so 0; 0 and 3 give 1.5, so 1. Two samples
  // of 65535 must stay there without wrapping.
  for (auto [a, b, want] : {std::tuple<int, int, int>{65535, 65535, 65535}, {0, 1, 0}, {0, 3, 1}}) {
    two.m_pData[0] = two.m_pData[2] = (unsigned short)a;
    two.m_pData[1] = two.m_pData[3] = (unsigned short)b;
    f.BilinearMappingImage(two.m_pData, 2, 2, one.m_pData, 1, 1, 1, half);
    EXPECT_EQ(one.m_pData[0], want) << a << " " << b;
  }
}

TEST(WarpDispatch, HomographMap) {
  float out[2];
  CHomographMappingFilter::HomographMap(12.5f, -3.0f, Identity(), out, 0, 0);
  EXPECT_EQ(out[0], 12.5f);
  EXPECT_EQ(out[1], -3.0f);
  // The last row makes the divisor 2, so both coordinates are halved. The results are exact in
  // binary, so plain equality holds.
  CHomographMappingFilter::HomographMap(12.5f, -3.0f, M({1, 0, 0, 0, 1, 0, 0, 0, 2}), out, 0, 0);
  EXPECT_EQ(out[0], 6.25f);
  EXPECT_EQ(out[1], -1.5f);
}

// Reference outputs of one BGR frame through each method.
struct Bgr {
  CBGRImage src;
  Bgr(int W, int H) { Random(&src, W, H, 3, 0, 255, 5); }
  // Picks the kernel by the filter's own flag, so the reference follows the same setting as the
  // dispatched call.
  std::vector<long long> PerPixel(CHomographMappingFilter& f, CMatrix& m) {
    CBGRImage d;
    d.Create(src.m_nWidth, src.m_nHeight);
    if (f.bBicubicEnable)
      f.BicubicMappingImage(src.m_pData, src.m_nWidth, src.m_nHeight, d.m_pData, d.m_nWidth, d.m_nHeight, 3, m);
    else
      f.BilinearMappingImage(src.m_pData, src.m_nWidth, src.m_nHeight, d.m_pData, d.m_nWidth, d.m_nHeight, 3, m);
    return Samples(d);
  }
  // Form 1 has no result to check here, while the second form must accept its cells. The patch
  // size is read from the filter, so it has to be set before the call.
  std::vector<long long> Grid(CHomographMappingFilter& f, CMatrix& m, int form) {
    const int W = src.m_nWidth, H = src.m_nHeight, P = f.mPatchSize;
    CImageDataArray<float> g;
    // The grid gets its own copy, so the transform below uses m as passed, whatever GetGridPoints
    // does to its argument.
    CMatrix copy(m);
    // Height comes before width here, unlike in the transforms below.
    EXPECT_TRUE(f.GetGridPoints(&g, H, W, copy, P));
    CBGRImage d;
    d.Create(W, H);
    if (form == 1) f.FastHomographTransform(src.m_pData, &g, d.m_pData, m, P, W, H, 3);
    else EXPECT_TRUE(f.FastHomographTransform02(src.m_pData, &g, d.m_pData, m, P, W, H, 3));
    return Samples(d);
  }
};

TEST(WarpDispatch, OptionsAndFallbacks) {
  CMatrix rot = M({0.999, -0.02, 1.3, 0.02, 0.999, -0.6, 0, 0, 1});
  CMatrix shrink = M({2, 0, 0, 0, 2, 0, 0, 0, 1});  // second form refuses its cells
  struct Case {
    const char* name;
    // 36 % 8 and 20 % 8 are both 4, so those frames go per pixel, as do the listed patch sizes 0
    // and 1.
    int W, H, option, P;
    CMatrix* m;
    int expect;  // 0 per-pixel, 1 or 2 grid form, 3 untouched
  } cases[] = {
      {"per pixel", 32, 24, 0, 8, &rot, 0},     {"first form", 32, 24, 1, 8, &rot, 1},
      {"second form", 32, 24, 2, 8, &rot, 2},   {"width not a multiple", 36, 24, 1, 8, &rot, 0},
      {"height not a multiple", 32, 20, 2, 8, &rot, 0}, {"P 0", 32, 24, 1, 0, &rot, 0},
      {"P 1, second form", 32, 24, 2, 1, &rot, 0}, {"refused cells", 32, 24, 2, 8, &shrink, 0},
      {"option 3", 32, 24, 3, 8, &rot, 3},
  };
  for (const Case& c : cases) {
    CHomographMappingFilter f;
    f.nHomoGraphyOption = c.option;
    f.mPatchSize = c.P;
    Bgr b(c.W, c.H);
    CBGRImage dst;
    ASSERT_TRUE(dst.Create(c.W, c.H));
    // A known fill lets option 3 be seen to leave the destination untouched.
    std::fill(dst.m_pData, dst.m_pData + c.W * c.H * 3, 7);
    const std::vector<long long> before = Samples(dst);
    testing::internal::CaptureStdout();
    f.ProcessImage(&b.src, &dst, *c.m);
    // Pushes out buffered text while the capture still holds stdout; the text itself is thrown
    // away.
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    // References come from the same filter object, so its patch size and kernel flag match the
    // dispatched run.
    std::vector<long long> want = c.expect == 3 ? before : c.expect == 0 ? b.PerPixel(f, *c.m) : b.Grid(f, *c.m, c.expect);
    EXPECT_EQ(Samples(dst), want) << c.name;
  }
  // A destination of another size takes the per-pixel kernel on its own size.
  CHomographMappingFilter f;
  f.nHomoGraphyOption = 1;
  Bgr b(32, 24);
  CBGRImage small;
  ASSERT_TRUE(small.Create(16, 8));
  f.ProcessImage(&b.src, &small, rot);
  CBGRImage want;
  ASSERT_TRUE(want.Create(16, 8));
  // The kernel flag is left at its default, which this comparison takes to be bicubic. The matrix
  // is not rescaled for the smaller output, so it shows roughly the top left 16 x 8 pixels of the
  // source.
  f.BicubicMappingImage(b.src.m_pData, 32, 24, want.m_pData, 16, 8, 3, rot);
  EXPECT_EQ(Samples(small), Samples(want));
}

TEST(WarpDispatch, GrayShortAndMultiChannelOverloads) {
  CMatrix rot = M({0.999, -0.02, 1.3, 0.02, 0.999, -0.6, 0, 0, 1});
  for (int option : {0, 1, 2}) {
    CHomographMappingFilter f;
    f.nHomoGraphyOption = option;
    // Gray and unsigned 16-bit: options 0 and 1 per pixel, 2 the second form.
    CGrayImage g, gd, gw;
    Random(&g, 32, 24, 1, 0, 255, 2);
    ASSERT_TRUE(gd.Create(32, 24));
    ASSERT_TRUE(gw.Create(32, 24));
    f.ProcessImage(&g, &gd, rot);
    CImageDataArray<float> grid;
    CMatrix copy(rot);
    // The filter's patch size is not set in this test, so the 8 here has to match its default. The
    // grid depends on frame size, matrix and patch but not on samples, so one grid serves all
    // three image types.
    ASSERT_TRUE(f.GetGridPoints(&grid, 24, 32, copy, 8));
    if (option == 2) ASSERT_TRUE(f.FastHomographTransform02(g.m_pData, &grid, gw.m_pData, rot, 8, 32, 24, 1));
    else f.BicubicMappingImage(g.m_pData, 32, 24, gw.m_pData, 32, 24, 1, rot);
    EXPECT_EQ(Samples(gd), Samples(gw)) << option;
    CImageDataArray<unsigned short> u, ud, uw;
    Random(&u, 32, 24, 2, 0, 65535, 3);
    ASSERT_TRUE(ud.SetSize(32, 24, 2));
    ASSERT_TRUE(uw.SetSize(32, 24, 2));
    f.ProcessImage(&u, &ud, rot);
    if (option == 2) ASSERT_TRUE(f.FastHomographTransform02(&u, &grid, &uw, rot, 8));
    else f.BicubicMappingImage(u.m_pData, 32, 24, uw.m_pData, 32, 24, 2, rot);
    EXPECT_EQ(Samples(ud), Samples(uw)) << option;
    // Multi-channel: grid forms through a temporary; the destination takes
    // the source's size and levels.
    CMultiChannelImage mc, md, mw;
    Random(&mc, 32, 24, 4, -500, 500, 4);
    // Marks to be found again in the destination after the grid forms.
    mc.m_nMaxLevel = 511;
    mc.m_nBlackLevel = 3;
    // Option 0 gets a destination of the right size; options 1 and 2 start from an empty one,
    // which the call has to size.
    if (option == 0) ASSERT_TRUE(md.SetSize(32, 24, 4));
    f.ProcessImage(&mc, &md, rot);
    ASSERT_TRUE(mw.SetSize(32, 24, 4));
    if (option == 0) f.BicubicMappingImage(mc.m_pData, 32, 24, mw.m_pData, 32, 24, 4, rot);
    else if (option == 1) f.FastHomographTransform(&mc, &grid, &mw, rot, 8);
    else ASSERT_TRUE(f.FastHomographTransform02(&mc, &grid, &mw, rot, 8));
    EXPECT_EQ(Samples(md), Samples(mw)) << option;
    if (option != 0) {
      EXPECT_EQ(md.m_nMaxLevel, 511);
      EXPECT_EQ(md.m_nBlackLevel, 3);
    }
  }
}

}  // namespace
