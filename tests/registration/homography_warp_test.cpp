// The homography warp filter: keys, ProcessImage overloads, per-pixel
// kernels and the parallel bilinear warp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/registration/homograph_mapping.h"
#include "platform/neon/neon_exact.h"
#include "platform/omp/omp_team.h"
#include "fixtures/registration_scenes.h"
#include "tests/registration/registration_test_util.h"

namespace {

// Initialised before main, so the call to UsePool has run by the time the first test starts. The
// argument is 32 << 20 = 33554432.
const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

using regtest::Matrix3;

// The matrix runs from destination to source: destination pixel (x, y) is sampled at source (x +
// tx, y + ty). A 1 x 1 destination therefore reads exactly the source position (tx, ty), which the
// single-sample tests below use.
CMatrix Translation(double tx, double ty) { return Matrix3({1, 0, tx, 0, 1, ty, 0, 0, 1}); }
CMatrix Identity() { return Translation(0, 0); }

// Initialize has to come first, because it sets both fields to their defaults of 1 and would
// overwrite the values asked for here.
struct Filter : CHomographMappingFilter {
  Filter(int bicubic, int boundary) {
    Initialize();
    bBicubicEnable = bicubic;
    nBoundaryOption = boundary;
  }
};

TEST(HomographyWarp, NameAndKeys) {
  CHomographMappingFilter f;
  f.Initialize();
  EXPECT_STREQ(f.GetFilterName(), "CHomographMappingFilter");
  EXPECT_EQ(f.bBicubicEnable, 1);
  EXPECT_EQ(f.nBoundaryOption, 1);
  // The table is in list order and is compared position by position, so adding or moving a key in
  // the filter means changing it here too.
  const struct {
    const char* name;
    int lo, hi;
  } keys[] = {{"bBicubicEnable", 0, 1},
              {"nBoundaryOption", 0, 1},
#if defined(EXPOFUSE_BUILD)
              {"nHomoGraphyOption", 0, 2},
              {"mPatchSize", 0, 128},
#endif
  };
  // The list is walked in step with the table. The non-null check before each read turns a short
  // list into a test failure instead of a null dereference, and the final null check catches a key
  // that the table lacks.
  tagFilterParameterItem* item = f.GetParameterList()->Head();
  for (const auto& k : keys) {
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->szName, k.name);
    EXPECT_EQ(item->nMin, k.lo);
    EXPECT_EQ(item->nMax, k.hi);
    item = item->pNext;
  }
  EXPECT_EQ(item, nullptr);
  // Both common keys are given 0, the opposite of the default 1, so the two checks that follow can
  // tell a parsed value from an untouched one.
  EXPECT_TRUE(f.LoadParameterFromString("\nCHomographMappingFilter\nbBicubicEnable=0;\nnBoundaryOption=0;\n"
#if defined(EXPOFUSE_BUILD)
                                        "nHomoGraphyOption=1;\nmPatchSize=16;\n"
#endif
                                        ,
                                        nullptr));
  EXPECT_EQ(f.bBicubicEnable, 0);
  EXPECT_EQ(f.nBoundaryOption, 0);
}

template <typename T>
std::vector<T> RandomPlane(int w, int h, int c, int lo, int hi, uint64_t seed) {
  fixtures::Rng rng(seed);
  // The cast stands on the first factor so that the whole product is computed in size_t.
  std::vector<T> p((size_t)w * h * c);
  for (auto& v : p) v = (T)rng.Int(lo, hi);
  return p;
}

// Under the identity each position is a whole pixel with fraction 0, so the interpolation weights
// must collapse onto a single sample. The signed planes hold negative values and values above 255,
// so a clamp to the byte range would show up as a difference.
TEST(HomographyWarp, IdentityReproducesTheSource) {
  const int w = 13, h = 9;
  CMatrix I = Identity();
  for (int boundary : {0, 1}) {
    Filter f(1, boundary);
    auto u8 = RandomPlane<unsigned char>(w, h, 3, 0, 255, 1);
    std::vector<unsigned char> o8(u8.size());
    f.BicubicMappingImage(u8.data(), w, h, o8.data(), w, h, 3, I);
    EXPECT_EQ(o8, u8);
    auto s16 = RandomPlane<short>(w, h, 5, -30000, 30000, 2);
    std::vector<short> o16(s16.size());
    f.BicubicMappingImage(s16.data(), w, h, o16.data(), w, h, 5, I);
    EXPECT_EQ(o16, s16);
    f.BilinearMappingImage(s16.data(), w, h, o16.data(), w, h, 5, I);
    EXPECT_EQ(o16, s16);
    auto s32 = RandomPlane<int>(w, h, 8, -100000, 100000, 3);
    std::vector<int> o32(s32.size());
    f.BicubicMappingImage(s32.data(), w, h, o32.data(), w, h, 8, I);
    EXPECT_EQ(o32, s32);
    f.BilinearMappingImage(s32.data(), w, h, o32.data(), w, h, 8, I);
    EXPECT_EQ(o32, s32);
  }
  // The 8-bit bilinear kernel repeats the second-to-last column and row into
  // the last (the cell is moved in while the fraction stays 0).
  Filter f(0, 1);
  auto g = RandomPlane<unsigned char>(w, h, 1, 0, 255, 4);
  std::vector<unsigned char> o(g.size());
  f.BilinearMappingImage(g.data(), w, h, o.data(), w, h, 1, I);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With w = 13 the last column, 12, is expected to hold source column 11, and with h = 9 the
      // last row, 8, source row 7. All other pixels are plain copies.
      const int sx = std::min(x, w - 2), sy = std::min(y, h - 2);
      ASSERT_EQ(o[y * w + x], g[sy * w + sx]) << x << "," << y;
    }
}

// One destination pixel sampled at (X, Y) of a two-row source.
int Bilinear8At(const std::vector<unsigned char>& row, double X, double Y) {
  // The row is stored twice, which gives the kernel the two rows of a bilinear cell while blending
  // vertically between equal values. The result then depends on X alone.
  std::vector<unsigned char> src = row;
  src.insert(src.end(), row.begin(), row.end());
  unsigned char out = 0;
  CMatrix H = Translation(X, Y);
  Filter f(0, 1);
  // With a 1 x 1 destination the homography is evaluated just at (0, 0), which lands on (X, Y).
  f.BilinearMappingImage(src.data(), (int)row.size(), 2, &out, 1, 1, 1, H);
  return out;
}

TEST(HomographyWarp, BilinearSamples) {
  // The cell is limited to the source and the result is truncated. X = 3.0 in four columns uses
  // cell 2 with fraction 0 and gives 30; 3.5 uses the same cell with fraction 0.5 and gives 35.
  // Between 10 and 21 the middle, 15.5, becomes 15. X = -0.5 truncates to cell 0 with a fraction
  // of -0.5, so it extrapolates: 100 - 0.5 x 20 = 90. X = 1.25 gives 22.5, hence 22.
  const struct {
    std::vector<unsigned char> row;
    double X;
    int expect;
  } cases[] = {{{10, 20, 30, 40}, 3.0, 30}, {{10, 20, 30, 40}, 3.5, 35}, {{10, 21}, 0.5, 15},
               {{100, 120}, -0.5, 90},      {{10, 20, 30, 40}, 1.25, 22}};
  for (const auto& c : cases) EXPECT_EQ(Bilinear8At(c.row, c.X, 0), c.expect) << c.X;
}

TEST(HomographyWarp, BicubicSamplesAndBorderRules) {
  // Row 0, 255, 255, 0 at fx = 0.5: h = 286.875, row value 4590.
  const int w = 4, h = 4;
  std::vector<unsigned char> u8;
  std::vector<short> s16;
  // All four rows are equal, so the vertical pass sees a constant and the horizontal cubic alone
  // decides the result.
  for (int y = 0; y < h; ++y)
    for (int v : {0, 255, 255, 0}) u8.push_back((unsigned char)v), s16.push_back((short)v);
  // X = 1.5 takes columns 0 to 3 as its taps, all inside the source. At the half position the
  // weights are -1, 9, 9, -1 sixteenths: 9 x (255 + 255) / 16 = 286.875.
  CMatrix H = Translation(1.5, 1.0);
  Filter f(1, 1);
  unsigned char o8 = 0;
  short o16 = 0;
  f.BicubicMappingImage(u8.data(), w, h, &o8, 1, 1, 1, H);
  f.BicubicMappingImage(s16.data(), w, h, &o16, 1, 1, 1, H);
  // The byte kernel has to clamp the overshoot to 255, while the short kernel keeps it and drops
  // the fraction, giving 286.
  EXPECT_EQ(o8, 255);
  EXPECT_EQ(o16, 286);
  // At X = 0.5 the left tap is column -1: mirrored it reads column 1,
  // replicated column 0 -- the same as sampling X = 1.5 of the row with that
  // column written out in front.
  const std::vector<int> row = {40, 200, 90, 10, 170};
  for (int boundary : {1, 0}) {
    std::vector<int> src, ext;
    for (int y = 0; y < 5; ++y) {
      src.insert(src.end(), row.begin(), row.end());
      // The two border rules give clearly different values here. The taps are 200, 40, 200, 90
      // when mirrored, (-200 + 360 + 1800 - 90) / 16 = 116.875, and 40, 40, 200, 90 when
      // replicated, 126.875. A kernel that ignored the option would fail for one of them.
      ext.push_back(boundary ? row[1] : row[0]);
      ext.insert(ext.end(), row.begin(), row.end());
    }
    Filter g(1, boundary);
    int a = 0, b = 0;
    // The extra column in front moves the row right by one, hence 1.5 instead of 0.5. Y = 2.0
    // keeps the vertical taps within the five rows, so the top and bottom border rules stay out of
    // the comparison.
    CMatrix left = Translation(0.5, 2.0), shifted = Translation(1.5, 2.0);
    g.BicubicMappingImage(src.data(), 5, 5, &a, 1, 1, 1, left);
    g.BicubicMappingImage(ext.data(), 6, 5, &b, 1, 1, 1, shifted);
    EXPECT_EQ(a, b) << boundary;
    // The right edge: X = 3.5 reads columns 2, 3, 4 and then 3 or 4.
    std::vector<int> extR;
    for (int y = 0; y < 5; ++y) {
      extR.insert(extR.end(), row.begin(), row.end());
      extR.push_back(boundary ? row[3] : row[4]);
    }
    // The extra column sits on the right this time, so both sources are sampled at the same X.
    // Mirrored, the taps 90, 10, 170, 10 give 95; replicated, 90, 10, 170, 170 give 85.
    CMatrix right = Translation(3.5, 2.0);
    g.BicubicMappingImage(src.data(), 5, 5, &a, 1, 1, 1, right);
    g.BicubicMappingImage(extR.data(), 6, 5, &b, 1, 1, 1, right);
    EXPECT_EQ(a, b) << boundary;
  }
}

TEST(HomographyWarp, YuvChromaUsesTheConjugatedHomography) {
  CYUV420Image src, dst;
  regtest::RandomYUV(&src, 24, 16, 3);
  ASSERT_TRUE(dst.Create(24, 16));
  const CMatrix H = Matrix3({1.01, 0.02, 2.5, -0.01, 0.98, -1.5, 0.001, 0.0005, 1});
  // Chroma coordinates are half the luma ones, so the matrix is H with its translation halved (2.5
  // to 1.25, -1.5 to -0.75) and its perspective terms doubled (0.001 to 0.002, 0.0005 to 0.001).
  // The upper left 2 x 2 part is unchanged.
  const CMatrix C = Matrix3({1.01, 0.02, 1.25, -0.01, 0.98, -0.75, 0.002, 0.001, 1});
  for (int bicubic : {0, 1}) {
    Filter f(bicubic, 1);
    CMatrix Hc(H), Cc(C);
    f.ProcessImage(&src, &dst, Hc);
    // ProcessImage derives the chroma matrix for itself and must leave the caller's matrix as it
    // was. The reference calls below also rely on this, since they use Hc again.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Hc.m_pData[i], H.m_pData[i]);
    // The chroma plane is 12 x 8 pixels of two interleaved channels, which makes 24 x 8 bytes.
    std::vector<unsigned char> y(24 * 16), uv(24 * 8);
    if (bicubic) {
      f.BicubicMappingImage(src.m_pY, 24, 16, y.data(), 24, 16, 1, Hc);
      f.BicubicMappingImage(src.m_pUV, 12, 8, uv.data(), 12, 8, 2, Cc);
    } else {
      f.BilinearMappingImage(src.m_pY, 24, 16, y.data(), 24, 16, 1, Hc);
      f.BilinearMappingImage(src.m_pUV, 12, 8, uv.data(), 12, 8, 2, Cc);
    }
#if defined(EXPOFUSE_BUILD)
    // The HDR build warps whole frames with the parallel bilinear kernel.
    f.BilinearMappingImage_opt(src.m_pY, 24, 16, y.data(), 24, 16, 1, Hc);
    f.BilinearMappingImage_opt(src.m_pUV, 12, 8, uv.data(), 12, 8, 2, Cc);
#endif
    // The planes are compared as one run of bytes, which assumes rows stored without padding.
    EXPECT_TRUE(std::equal(y.begin(), y.end(), dst.m_pY)) << bicubic;
    EXPECT_TRUE(std::equal(uv.begin(), uv.end(), dst.m_pUV)) << bicubic;
  }
}

// Two destinations are filled with different values and then warped with the same input. A sample
// the kernel skipped would still read 1111 in one and -2222 in the other, so equality means that
// each sample was written. The destination is larger than the source and (0, 0) already maps to
// (-2, -1), so many positions lie outside.
TEST(HomographyWarp, LargerDestinationIsWrittenEverywhere) {
  const int sw = 10, sh = 8, dw = 17, dh = 13;
  CMatrix H = Matrix3({0.9, 0.05, -2, 0.03, 1.1, -1, 0.002, -0.001, 1});
  auto s = RandomPlane<short>(sw, sh, 2, -500, 500, 5);
  std::vector<short> a(dw * dh * 2, 1111), b(dw * dh * 2, -2222);
  for (int kernel = 0; kernel < 2; ++kernel)
    for (int boundary : {0, 1}) {
      Filter f(1, boundary);
      // The vectors are shared by all four combinations, and without the refill results of the
      // previous round could hide a sample that was not written.
      std::fill(a.begin(), a.end(), 1111);
      std::fill(b.begin(), b.end(), -2222);
      if (kernel) {
        f.BicubicMappingImage(s.data(), sw, sh, a.data(), dw, dh, 2, H);
        f.BicubicMappingImage(s.data(), sw, sh, b.data(), dw, dh, 2, H);
      } else {
        f.BilinearMappingImage(s.data(), sw, sh, a.data(), dw, dh, 2, H);
        f.BilinearMappingImage(s.data(), sw, sh, b.data(), dw, dh, 2, H);
      }
      EXPECT_EQ(a, b);
    }
}

// A vanishing denominator and coordinates far outside: every kernel keeps
// its reads inside the source.
TEST(HomographyWarp, DegenerateHomographiesReadInside) {
  const int w = 6, h = 5;
  // In the first matrix the denominator is 0 at each pixel, giving 0/0 at the origin and
  // infinities elsewhere. The second produces coordinates around 1e12, beyond a 32-bit integer. In
  // the third the denominator is x - y, which vanishes along the diagonal.
  const CMatrix cases[] = {Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 0}),
                           Matrix3({1e12, 0, -3e9, 0, -1e12, 5e9, 0, 0, 1}),
                           Matrix3({1, 0, 0, 0, 1, 0, 1, -1, 0})};
  for (const CMatrix& c : cases) {
    CMatrix H(c);
    Filter f(1, 1);
    // The results are not compared, because positions such as 0/0 have no meaningful value. What
    // the calls exercise is the limiting of indices before the source is read.
    auto u8 = RandomPlane<unsigned char>(w, h, 3, 0, 255, 6);
    std::vector<unsigned char> o8(u8.size());
    f.BilinearMappingImage(u8.data(), w, h, o8.data(), w, h, 3, H);
    f.BicubicMappingImage(u8.data(), w, h, o8.data(), w, h, 3, H);
    auto s32 = RandomPlane<int>(w, h, 2, -9, 9, 7);
    std::vector<int> o32(s32.size());
    f.BilinearMappingImage(s32.data(), w, h, o32.data(), w, h, 2, H);
    f.BicubicMappingImage(s32.data(), w, h, o32.data(), w, h, 2, H);
    // Mirroring and replicating derive the index of an outside tap differently, so the bicubic
    // kernel is run again with the other rule.
    f.nBoundaryOption = 0;
    f.BicubicMappingImage(s32.data(), w, h, o32.data(), w, h, 2, H);
#if !defined(EXPOFUSE_BUILD)
    CHomographMappingFilterOpt opt;
    // The parallel warp works in blocks of 8 destination pixels. At the width of 6 used above no
    // block would be formed, so it gets a 16 x 16 plane of its own.
    std::vector<unsigned char> big(16 * 16 * 2);
    auto src2 = RandomPlane<unsigned char>(16, 16, 2, 0, 255, 8);
    opt.BilinearMappingImage_opt(src2.data(), 16, 16, big.data(), 16, 16, 2, H);
#endif
  }
}

#if !defined(EXPOFUSE_BUILD)

// The cast is there because the kernel takes a non-const source pointer.
std::vector<unsigned char> Plain8(const std::vector<unsigned char>& s, int sw, int sh, int dw, int dh,
                                  int c, CMatrix& H) {
  Filter f(0, 1);
  std::vector<unsigned char> o((size_t)dw * dh * c);
  f.BilinearMappingImage(const_cast<unsigned char*>(s.data()), sw, sh, o.data(), dw, dh, c, H);
  return o;
}

std::vector<unsigned char> Opt8(const std::vector<unsigned char>& s, int sw, int sh, int dw, int dh,
                                int c, CMatrix& H) {
  CHomographMappingFilterOpt f;
  std::vector<unsigned char> o((size_t)dw * dh * c);
  f.BilinearMappingImage_opt(const_cast<unsigned char*>(s.data()), sw, sh, o.data(), dw, dh, c, H);
  return o;
}

TEST(ParallelBilinearWarp, EqualsThePlainKernelWithoutBlocks) {
  CMatrix H = Matrix3({0.97, 0.03, 1.7, -0.02, 1.04, -2.2, 0.0004, 0.0002, 1});
  // None of these cases reaches the block path. Widths of 7 are shorter than one block of 8, and 4
  // and 5 channels have no block form whatever the width. The whole image then follows the
  // per-pixel path and must match the plain kernel exactly.
  const struct {
    int channels, width;
  } cases[] = {{4, 20}, {1, 7}, {3, 7}, {5, 9}};
  for (const auto& c : cases) {
    auto s = RandomPlane<unsigned char>(c.width, 70, c.channels, 0, 255, c.channels);
    EXPECT_EQ(Opt8(s, c.width, 70, c.width, 70, c.channels, H),
              Plain8(s, c.width, 70, c.width, 70, c.channels, H))
        << c.channels << " " << c.width;
  }
}

// The block columns of the parallel warp worked pixel by pixel from the
// scalar instruction forms: per block of 8 the sums at its first column
// plus k times the steps, the reciprocal estimate with one Newton-Raphson
// step, truncated cell limited to the source, weights 16 f + 0.5 truncated
// (at most 16), the four products summed in 16 bits and shifted by 8.
std::vector<unsigned char> BlockReference(const std::vector<unsigned char>& s, int sw, int sh,
                                          int dw, int dh, int c, const CMatrix& H) {
  using namespace fuse::neon_exact;
  // The coefficients are narrowed to float before any arithmetic. Working in double here would
  // round differently and break the bit-for-bit comparison.
  float h[9];
  for (int i = 0; i < 9; ++i) h[i] = (float)H.m_pData[(i / 3) * H.m_nCols + i % 3];
  std::vector<unsigned char> o((size_t)dw * dh * c, 0);
  const size_t stride = (size_t)sw * c;
  for (int y = 0; y < dh; ++y) {
    float nX = std::fma((float)y, h[1], h[2]), nY = std::fma((float)y, h[4], h[5]);
    float d = std::fma((float)y, h[7], h[8]);
    // Whole blocks alone are computed. For dw = 77 the last one starts at 64, and columns 72 to 76
    // keep their initial 0.
    for (int x0 = 0; x0 + 8 <= dw; x0 += 8) {
      for (int k = 0; k < 8; ++k) {
        // The product is rounded before the sum, unlike in the fused steps between blocks. Using
        // fma here could change the last bit of a coordinate and so its truncated cell.
        const float nx = nX + (float)k * h[0], ny = nY + (float)k * h[3], dd = d + (float)k * h[6];
        const float e = RecipEstimate(dd);
        const float rk = e * RecipStep(dd, e);
        const float X = nx * rk, Y = ny * rk;
        const int xi = CvtS32(X), yi = CvtS32(Y);
        // A fraction of 0.5 gives 8.5, hence weight 8. A negative fraction gives a negative
        // number, which the unsigned conversion saturates to 0. The cap of 16 matters for far
        // positions, where xi itself has saturated and X - xi is huge; without it 16 - wx would
        // wrap around.
        const uint32_t wx = std::min(CvtU32((X - (float)xi) * 16.0f + 0.5f), 16u);
        const uint32_t wy = std::min(CvtU32((Y - (float)yi) * 16.0f + 0.5f), 16u);
        // The cell is limited after the fraction has been taken from the unlimited one. With sw =
        // 61, X = 60.25 reads cell 59 with weight 4, so the fraction survives although the cell
        // has moved.
        const int xc = std::min(std::max(xi, 0), sw - 2), yc = std::min(std::max(yi, 0), sh - 2);
        for (int ch = 0; ch < c; ++ch) {
          const unsigned char* p = s.data() + (size_t)yc * stride + (size_t)xc * c + ch;
          // The four weight products add up to 256, so the sum is at most 255 x 256 = 65280 and
          // fits in 16 bits. The shift by 8 divides by 256 and truncates.
          const uint32_t v = p[0] * (16 - wx) * (16 - wy) + p[c] * wx * (16 - wy) +
                             p[stride] * (16 - wx) * wy + p[stride + c] * wx * wy;
          o[((size_t)y * dw + x0 + k) * c + ch] = (unsigned char)((v & 0xFFFF) >> 8);
        }
      }
      // The sums are carried from block to block, not recomputed from x0, so their rounding
      // accumulates along the row. The kernel's results can be matched exactly only with the same
      // accumulation.
      nX = std::fma(8.0f, h[0], nX);
      nY = std::fma(8.0f, h[3], nY);
      d = std::fma(8.0f, h[6], d);
    }
  }
  return o;
}

// Every channel count the blocks serve (1, 2 and 3 have forms of their own),
// a mild and a strong projective homography whose cells leave the source on
// every side (clamped cells), a ragged width; only the block columns are
// compared (the rest follow the plain kernel, checked above).
TEST(ParallelBilinearWarp, BlocksEqualTheirPixelByPixelReference) {
  const CMatrix hs[] = {Matrix3({0.97, 0.03, 1.7, -0.02, 1.04, -2.2, 0.0004, 0.0002, 1}),
                        Matrix3({1.3, -0.2, -9.5, 0.25, 0.8, 6.25, 0.004, -0.003, 0.9})};
  for (int c : {1, 2, 3}) {
    for (const CMatrix& H0 : hs) {
      const int sw = 61, sh = 37, dw = 77, dh = 41;
      CMatrix H(H0);
      auto s = RandomPlane<unsigned char>(sw, sh, c, 0, 255, 10 + c);
      const auto o = Opt8(s, sw, sh, dw, dh, c, H);
      const auto r = BlockReference(s, sw, sh, dw, dh, c, H0);
      // For dw = 77 the mask leaves columns 0 to 71, the nine full blocks.
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < (dw & ~7); ++x)
          for (int ch = 0; ch < c; ++ch) {
            const size_t i = ((size_t)y * dw + x) * c + ch;
            ASSERT_EQ(o[i], r[i]) << c << " channels, pixel " << x << "," << y << " channel " << ch;
          }
    }
  }
}

TEST(ParallelBilinearWarp, IdentityCopiesAndRemainderColumnsFollowThePlainKernel) {
  CMatrix I = Identity();
  const int h = 9;
  // Width 16 is covered by two blocks; width 21 leaves columns 16 to 20 to the per-pixel path. The
  // copy of block column 15 at width 16 depends on the refined reciprocal lying just under 1: X of
  // about 14.9999 truncates to cell 14, and its weight rounds to 16, which selects column 15. At
  // exactly 15 the cell would be limited to 14 with weight 0 and column 14 would appear. The last
  // row works the same way.
  for (int w : {16, 21}) {
    auto s = RandomPlane<unsigned char>(w, h, 1, 0, 255, w);
    auto o = Opt8(s, w, h, w, h, 1, I);
    auto p = Plain8(s, w, h, w, h, 1, I);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x < (w & ~7))
          ASSERT_EQ(o[y * w + x], s[y * w + x]) << x << "," << y;  // a copy, last row too
        else
          ASSERT_EQ(o[y * w + x], p[y * w + x]) << x << "," << y;
      }
  }
}

TEST(ParallelBilinearWarp, BlockWeightsInSixteenths) {
  // Half a pixel right of column 0 between 10 and 21: (10 x 8 + 21 x 8) x 16 / 256.
  std::vector<unsigned char> s(16 * 2);
  for (int i = 0; i < 32; ++i) s[i] = (i % 16 == 0) ? 10 : 21;
  CMatrix H = Translation(0.5, 0);
  // The destination is 8 wide so that exactly one block is formed.
  EXPECT_EQ(Opt8(s, 16, 2, 8, 1, 1, H)[0], 15);
  // X = -0.5: column 0 unchanged (the per-pixel path would extrapolate).
  std::vector<unsigned char> t(16 * 2, 120);
  t[0] = t[16] = 100;
  // X = -0.5 truncates to cell 0, and the weight -0.5 x 16 + 0.5 = -7.5 converts to 0, leaving the
  // plain 100. The plain kernel keeps the negative fraction and gives 100 - 0.5 x 20 = 90.
  CMatrix L = Translation(-0.5, 0);
  EXPECT_EQ(Opt8(t, 16, 2, 8, 1, 1, L)[0], 100);
  EXPECT_EQ(Plain8(t, 16, 2, 8, 1, 1, L)[0], 90);
}

TEST(ParallelBilinearWarp, CloseToThePlainKernelAndIndependentOfTeamSize) {
  // The tolerance of 3 used below needs a smooth plane. Rounding a weight to sixteenths can shift
  // it by 1/32, which between neighbours 0 and 255 would already move the result by about 8.
  auto plane = fixtures::SmoothPlane(4, 160, 150);
  CMatrix H = Matrix3({0.96, 0.04, 3.3, -0.03, 1.02, -1.7, 0.0003, -0.0002, 1});
  const auto& s = plane.data;
  auto p = Plain8(s, 160, 150, 160, 150, 1, H);
  std::vector<unsigned char> ref;
  {
    // The team size is scoped to this block, so the reference comes from one thread and the
    // setting has ended before the loop sets others.
    fuse::ScopedTeamSize ts(1);
    ref = Opt8(s, 160, 150, 160, 150, 1, H);
  }
  int worst = 0;
  for (size_t i = 0; i < p.size(); ++i) worst = std::max(worst, std::abs(p[i] - ref[i]));
  EXPECT_LE(worst, 3);
  for (int team : {2, 5, 16}) {
    fuse::ScopedTeamSize ts(team);
    // Between team sizes no tolerance is allowed: the bytes must equal those of the single thread.
    EXPECT_EQ(Opt8(s, 160, 150, 160, 150, 1, H), ref) << team;
  }
}

// The Opt gray and colour overloads run the bicubic rows in parallel (one
// channel four pixels at a time in vector lanes): the same bytes as the
// serial kernel for every team, both border rules, larger and smaller
// destinations, row tails of 1 to 3 pixels, sources of 4 and 5 pixels, and
// homographies that sample inside, across the borders, far outside and
// through the vanishing line (infinite and undefined positions).
TEST(ParallelBicubicWarp, EqualsTheSerialKernelForEveryTeam) {
  // In the fourth matrix the denominator 0.02 x - 0.03 y + 1 passes through zero inside the larger
  // destinations, for instance near (10, 40). In the fifth, 5e8 still fits a 32-bit integer while
  // -3e9 does not, so one axis stays in range and the other overflows it.
  CMatrix homographies[] = {
      Matrix3({0.97, 0.03, 1.7, -0.02, 1.04, -2.2, 0.0004, 0.0002, 1}),
      Matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1}),
      Matrix3({0.8, -0.6, 20.3, 0.6, 0.8, -9.7, 0, 0, 1}),
      Matrix3({1.1, 0.2, -3.1, 0.1, 0.9, 2.6, 0.02, -0.03, 1}),
      Matrix3({1, 0, 5e8, 0, 1, -3e9, 0, 0, 1}),
      Matrix3({1.003, 0.001, 0.37, -0.002, 0.998, 0.61, 1e-5, -2e-5, 1}),
  };
  // The one-channel destination widths leave 1, 2 or 3 pixels after the groups of four: 37 leaves
  // 1, 70 leaves 2, 11 leaves 3. The 9 x 1 case has a single source row, so all vertical taps fall
  // back on it.
  const struct {
    int channels, sw, sh, dw, dh;
  } cases[] = {{1, 37, 41, 37, 41}, {3, 23, 19, 29, 33}, {1, 9, 1, 9, 1},
               {1, 64, 48, 70, 45}, {1, 4, 4, 11, 6},    {1, 5, 7, 13, 9},
               {1, 50, 30, 33, 20}, {1, 161, 97, 163, 95}};
  for (CMatrix& H : homographies)
  for (const auto& c : cases)
  for (int content : {0, 1}) {
    auto s = RandomPlane<unsigned char>(c.sw, c.sh, c.channels, 0, 255, c.sw);
    if (content == 0) {
      // Runs of 0 and 255 push the cubic past the byte range.
      for (size_t i = 0; i < s.size(); i += 7) s[i] = (i / 7) % 2 ? 255 : 0;
    } else {
      // A 0/255 checkerboard with a gap every fifth column: the largest
      // coefficients of both passes, and results far outside 0..255.
      for (int yy = 0; yy < c.sh; ++yy)
        for (int xx = 0; xx < c.sw * c.channels; ++xx)
          s[(size_t)yy * c.sw * c.channels + xx] = xx % 5 == 4 ? 0 : ((xx + yy) % 2 ? 255 : 0);
    }
    for (int boundary : {1, 0}) {
      // The serial result is computed once for each border rule and serves as the reference for
      // all team sizes.
      Filter plain(1, boundary);
      std::vector<unsigned char> ref((size_t)c.dw * c.dh * c.channels);
      plain.BicubicMappingImage(s.data(), c.sw, c.sh, ref.data(), c.dw, c.dh, c.channels, H);
      CHomographMappingFilterOpt f;
      f.Initialize();
      // The bicubic switch stays as Initialize leaves it, and just the border rule is varied.
      f.nBoundaryOption = boundary;
      for (int team : {1, 2, 5, 16}) {
        fuse::ScopedTeamSize ts(team);
        std::vector<unsigned char> out;
        if (c.channels == 1) {
          CGrayImage g, o;
          ASSERT_TRUE(g.Create(c.sw, c.sh) && o.Create(c.dw, c.dh));
          std::copy(s.begin(), s.end(), g.m_pData);
          f.ProcessImage(&g, &o, H);
          out = regtest::Pixels(o);
        } else {
          CBGRImage g, o;
          ASSERT_TRUE(g.Create(c.sw, c.sh) && o.Create(c.dw, c.dh));
          std::copy(s.begin(), s.end(), g.m_pData);
          f.ProcessImage(&g, &o, H);
          out.assign(o.m_pData, o.m_pData + ref.size());
        }
        EXPECT_EQ(out, ref) << c.sw << "x" << c.sh << " content " << content << " border "
                            << boundary << " team " << team;
      }
    }
  }
}

TEST(ParallelBilinearWarp, OptOverloadsPickTheirKernels) {
  CHomographMappingFilterOpt f;
  f.Initialize();
  CMatrix H = Matrix3({1.02, 0.01, 1.5, 0.0, 0.99, 0.5, 0.0001, 0, 1});
  CYUV420Image src, dst;
  regtest::RandomYUV(&src, 32, 16, 9);
  ASSERT_TRUE(dst.Create(32, 16));
  f.bBicubicEnable = 1;  // whole frames are always bilinear
  f.ProcessImage(&src, &dst, H);
  std::vector<unsigned char> y(32 * 16), uv(32 * 8);
  // The chroma matrix follows the halved coordinates: translation 1.5 to 0.75 and 0.5 to 0.25,
  // perspective 0.0001 to 0.0002.
  CMatrix C = Matrix3({1.02, 0.01, 0.75, 0.0, 0.99, 0.25, 0.0002, 0, 1});
  f.BilinearMappingImage_opt(src.m_pY, 32, 16, y.data(), 32, 16, 1, H);
  f.BilinearMappingImage_opt(src.m_pUV, 16, 8, uv.data(), 16, 8, 2, C);
  EXPECT_TRUE(std::equal(y.begin(), y.end(), dst.m_pY));
  EXPECT_TRUE(std::equal(uv.begin(), uv.end(), dst.m_pUV));
  CGrayImage g, out;
  regtest::RandomGray(&g, 24, 12, 10);
  ASSERT_TRUE(out.Create(24, 12));
  std::vector<unsigned char> expect(24 * 12);
  // Unlike whole YUV frames, gray images obey the switch: 1 must give the bicubic bytes and 0
  // those of the parallel bilinear kernel.
  for (int bicubic : {1, 0}) {
    f.bBicubicEnable = bicubic;
    f.ProcessImage(&g, &out, H);
    if (bicubic)
      f.BicubicMappingImage(g.m_pData, 24, 12, expect.data(), 24, 12, 1, H);
    else
      f.BilinearMappingImage_opt(g.m_pData, 24, 12, expect.data(), 24, 12, 1, H);
    EXPECT_EQ(regtest::Pixels(out), expect) << bicubic;
  }
}

#endif

}  // namespace
