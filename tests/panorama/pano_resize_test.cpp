/*
 * Checks linear image resizing on plain byte images and on NV21, comparing the fast forms with
 * hand-computed samples, with a plain C kernel or with a second implementation of the same
 * mapping. Tests fill a source with seeded random bytes, wrap it in region or image descriptors,
 * and pass an arena as the resize's working memory. Destinations are often prefilled with a known
 * byte, so a refused call or a write outside the region shows up as a changed value. Calls
 * expected to run out of arena are bracketed by host capture, which has to be stopped again before
 * the test goes on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "panorama/pano_resize.h"
#include "platform/android/host.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;
using pano_test::Region;

// The regions sit at different offsets in buffers of different strides (10 and 12), so a copy that
// mixes up the two strides or starts fails here.
TEST(PanoResize, EqualSizesCopyRowsOrDoNothing) {
  auto src = pano_test::RandomBytes(10 * 8, 1);
  std::vector<pxUInt8> dst(12 * 8, 0);
  Arena a(4096);
  pxresize_INTER_LINEAR_o1(Region(src.data(), 10, 8, 1, 1, 6, 5), Region(dst.data(), 12, 8, 2, 0, 6, 5),
                           a.info());
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(dst[r * 12 + 2 + c], src[(1 + r) * 10 + 1 + c]);
  // The destination region starts at column 2, so the first byte of the row must keep its initial
  // zero.
  EXPECT_EQ(dst[0], 0);
  // The same region on both sides: nothing happens (and no arena is needed).
  ZMemInfo none{nullptr, 0, 0};
  const auto before = src;
  const PXImageR same = Region(src.data(), 10, 8, 1, 1, 6, 5);
  // Identical source and destination must succeed even with a null, zero-length arena, so this
  // case has to be settled before any scratch is requested.
  EXPECT_TRUE(px_resize_linear_o1(same, same, none));
  EXPECT_EQ(src, before);
}

TEST(PanoResize, HalvingAveragesPairs) {
  // 8 columns to 4: positions 0.5, 2.5, 4.5, 6.5, weights (1024, 1024).
  auto src = pano_test::RandomBytes(8 * 8, 2);
  std::vector<pxUInt8> dst(4 * 4);
  Arena a(1 << 16);
  ASSERT_TRUE(px_resize_linear_o1(Region(src.data(), 8, 8, 0, 0, 8, 8), Region(dst.data(), 4, 4, 0, 0, 4, 4),
                                  a.info()));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const int s = src[(2 * r) * 8 + 2 * c] + src[(2 * r) * 8 + 2 * c + 1] +
                    src[(2 * r + 1) * 8 + 2 * c] + src[(2 * r + 1) * 8 + 2 * c + 1];
      // ((D >> 4) * 1024 >> 16) of each row sum, then + 2 >> 2.
      const int h0 = (src[(2 * r) * 8 + 2 * c] + src[(2 * r) * 8 + 2 * c + 1]) * 1024;
      const int h1 = (src[(2 * r + 1) * 8 + 2 * c] + src[(2 * r + 1) * 8 + 2 * c + 1]) * 1024;
      // With both weights 1024 the shifts cancel exactly and leave the plain pair sum, so the
      // result is the four-pixel mean with halves rounded up. For pixels 1, 2 over 3, 4: h0 =
      // 3072, giving 192 * 1024 >> 16 = 3; h1 gives 7; (3 + 7 + 2) >> 2 = 3 for a mean of 2.5.
      const int want = ((((h0 >> 4) * 1024) >> 16) + (((h1 >> 4) * 1024) >> 16) + 2) >> 2;
      EXPECT_EQ(dst[r * 4 + c], want);
      EXPECT_NEAR(dst[r * 4 + c], s / 4.0, 1.0);
    }
}

TEST(PanoResize, AllRowRangesAgreeWithTheGeneralFormAndSevenRowsUseOneRange) {
  // The heights run from a single small range up to 50 rows, and neither axis has a whole-number
  // ratio, so the interpolation weights differ from pixel to pixel.
  for (int drows : {7, 8, 23, 50}) {
    const int sw = 61, sh = 83, dw = 37;
    auto src = pano_test::RandomBytes(sw * sh, static_cast<uint32_t>(drows));
    std::vector<pxUInt8> a_out(dw * drows), b_out(dw * drows);
    Arena a(1 << 20), b(1 << 20);
    ASSERT_TRUE(px_resize_linear_o1(Region(src.data(), sw, sh, 0, 0, sw, sh),
                                    Region(a_out.data(), dw, drows, 0, 0, dw, drows), a.info()));
    // The one-pass general form with linear positions computes the same
    // samples (its positions are not fused, so only near-equality holds).
    PXImageR out = Region(b_out.data(), dw, drows, 0, 0, dw, drows);
    // The destination region already has a size, so the scales are not needed to derive one and
    // are passed as 0.
    pxresize_INTER_LINEAR(Region(src.data(), sw, sh, 0, 0, sw, sh), &out, 0, 0, 1, b.info());
    for (size_t i = 0; i < a_out.size(); ++i) ASSERT_NEAR(a_out[i], b_out[i], 1) << drows << " " << i;
  }
}

TEST(PanoResize, ArenaShortOfTheRangeScratchLeavesTheDestinationUntouched) {
  const int sw = 64, sh = 64, dw = 40, dh = 40;
  auto src = pano_test::RandomBytes(sw * sh, 3);
  // Enough for the tables and the first range, not for the spacing of the
  // later ranges (7 x 40 x 40 bytes).
  for (size_t len : {size_t{600}, size_t{4000}, size_t{9000}}) {
    std::vector<pxUInt8> dst(dw * dh, 0x3C);
    Arena a(len);
    android_host::StartCapture();
    EXPECT_FALSE(px_resize_linear_o1(Region(src.data(), sw, sh, 0, 0, sw, sh),
                                     Region(dst.data(), dw, dh, 0, 0, dw, dh), a.info()));
    // The form without a result gets the same short arena; its refusal can be seen only through
    // the untouched destination, which the loop below checks for both calls at once.
    pxresize_INTER_LINEAR_o1(Region(src.data(), sw, sh, 0, 0, sw, sh), Region(dst.data(), dw, dh, 0, 0, dw, dh),
                             a.info());
    android_host::StopCapture();
    for (pxUInt8 v : dst) ASSERT_EQ(v, 0x3C) << len;
  }
  std::vector<pxUInt8> dst(dw * dh, 0x3C);
  Arena big(40000);
  EXPECT_TRUE(px_resize_linear_o1(Region(src.data(), sw, sh, 0, 0, sw, sh),
                                  Region(dst.data(), dw, dh, 0, 0, dw, dh), big.info()));
}

TEST(PanoResize, VectorAndPlainRowKernelsAgree) {
  // Lengths lie on and around multiples of 8 and 16, so the vector kernels are also run on rows
  // shorter than a block and on rows with a leftover tail.
  for (int n : {1, 7, 8, 9, 15, 16, 17, 31, 64, 333}) {
    const auto s0 = pano_test::RandomBytes(n, n), s1 = pano_test::RandomBytes(n, n + 1);
    const auto wb = pano_test::RandomBytes(2 * n, n + 2);
    std::vector<pxInt16> alpha(2 * n);
    for (int i = 0; i < n; ++i) {
      // Each weight pair sums to 2048, the fixed-point one. A byte of 100 gives 800 and 1248; the
      // largest, 255, gives 2040 and 8, so both fit in 16 bits.
      alpha[2 * i] = static_cast<pxInt16>(wb[2 * i] * 8);
      alpha[2 * i + 1] = static_cast<pxInt16>(2048 - alpha[2 * i]);
    }
    std::vector<pxInt32> Dc(n), Dv(n);
    px_resize_hpass_c(s0.data(), s1.data(), alpha.data(), Dc.data(), n);
    px_resize_hpass_neon(s0.data(), s1.data(), alpha.data(), Dv.data(), n);
    ASSERT_EQ(Dc, Dv) << n;
    // Vertical pass, including weights that push the result out of 0..255.
    for (int b0 : {0, 1024, 2048, 3000}) {
      std::vector<pxUInt8> oc(n), ov(n);
      // Dc and Dv were just shown equal, so they stand in for two equal rows. The weights sum to
      // 2048 only for b0 = 0; for 3000 they are 3000 and 548, which lifts a sample of 255 to about
      // 442, so both kernels must clamp alike.
      px_resize_vpass_c(Dc.data(), Dv.data(), b0, 2048 - b0 / 2, oc.data(), n);
      px_resize_vpass_neon(Dc.data(), Dv.data(), b0, 2048 - b0 / 2, ov.data(), n);
      ASSERT_EQ(oc, ov) << n << " " << b0;
    }
  }
}

// Random NV21 image: w * h luma bytes followed by half as many interleaved chroma bytes. Width and
// height must be even for the planes to line up.
std::vector<pxUInt8> NV21(int w, int h, uint32_t seed) {
  return pano_test::RandomBytes(static_cast<size_t>(w) * h * 3 / 2, seed);
}

TEST(PanoResizeRoi, ZeroFractionsCopySamplesExactly) {
  // 8x8 to 4x4: positions 0.5 + 2k... not whole; use 12 -> 4 (ratio 3):
  // fmaf(c + 0.5, 3, -0.5) = 3c + 1, a whole sample.
  const int sw = 12, sh = 12, dw = 4, dh = 4;
  auto s = NV21(sw, sh, 4);
  std::vector<pxUInt8> d(dw * dh * 3 / 2, 0);
  pxImageInfo si = pano_test::NV21Info(s.data(), sw, sh), di = pano_test::NV21Info(d.data(), dw, dh);
  Arena a(64);
  // Null rectangles select the whole image on both sides. The 64-byte arena must be enough for
  // this form, since the pixel checks below need its output.
  px_resize_inter_linear_roi_nv21(&si, &di, nullptr, nullptr, a.info());
  for (int r = 0; r < dh; ++r)
    for (int c = 0; c < dw; ++c) EXPECT_EQ(d[r * dw + c], s[(3 * r + 1) * sw + 3 * c + 1]);
  // Chroma of each block: the pair at (iy0 >> 1, ix0 & ~1) of the source.
  for (int r = 0; r < dh / 2; ++r)
    for (int c = 0; c < dw / 2; ++c) {
      const int iy = 3 * (2 * r) + 1, ix = 3 * (2 * c) + 1;
      // Clearing the low bit of ix keeps the offset on the first byte of a chroma pair; an odd
      // offset would swap the two components. For r = c = 1, iy and ix are 7, so the pair comes
      // from chroma row 3, column 6.
      EXPECT_EQ(d[dw * dh + r * dw + 2 * c], s[sw * sh + (iy >> 1) * sw + (ix & ~1)]);
      EXPECT_EQ(d[dw * dh + r * dw + 2 * c + 1], s[sw * sh + (iy >> 1) * sw + (ix & ~1) + 1]);
    }
  std::vector<pxUInt8> g(dw * dh, 0);
  pxImageInfo gi = pano_test::GreyInfo(g.data(), dw, dh, dw);
  // The grey form is given the NV21 source and must read just its luma plane, so its output has to
  // match the first dw * dh bytes of the NV21 result.
  px_resize_inter_linear_roi_gray(&si, &gi, nullptr, nullptr, a.info());
  EXPECT_EQ(0, std::memcmp(g.data(), d.data(), dw * dh));
}

TEST(PanoResizeRoi, RegionsAndTheTwoPassFormAgree) {
  const int sw = 64, sh = 48, dw = 40, dh = 30;
  auto s = NV21(sw, sh, 5);
  pxImageInfo si = pano_test::NV21Info(s.data(), sw, sh);
  // Offsets and sizes are all even, so both regions cover whole 2x2 chroma blocks. The destination
  // spans columns 4 to 23 and rows 2 to 17.
  const ZRECT sr = pano_test::Rect(6, 4, 50, 40), dr = pano_test::Rect(4, 2, 20, 16);
  std::vector<pxUInt8> d1(dw * dh * 3 / 2, 7), d2(dw * dh * 3 / 2, 7);
  pxImageInfo di1 = pano_test::NV21Info(d1.data(), dw, dh), di2 = pano_test::NV21Info(d2.data(), dw, dh);
  Arena a(1 << 16);
  px_resize_inter_linear_roi_nv21(&si, &di1, &sr, &dr, a.info());
  px_resize_inter_linear_roi_nv21_o1(&si, &di2, &sr, &dr, a.info());
  // Whole buffers are compared, so chroma and the bytes outside the region must agree as well as
  // the resized luma.
  EXPECT_EQ(d1, d2);
  // Only the destination region changed.
  for (int r = 0; r < dh; ++r)
    for (int c = 0; c < dw; ++c) {
      const bool inside = r >= 2 && r < 18 && c >= 4 && c < 24;
      if (!inside) {
        ASSERT_EQ(d1[r * dw + c], 7) << r << "," << c;
      }
    }
  // The whole-image form agrees with the two-pass form too.
  std::vector<pxUInt8> w1(dw * dh * 3 / 2), w2(dw * dh * 3 / 2);
  pxImageInfo wi1 = pano_test::NV21Info(w1.data(), dw, dh), wi2 = pano_test::NV21Info(w2.data(), dw, dh);
  px_resize_inter_linear_roi_nv21(&si, &wi1, nullptr, nullptr, a.info());
  px_resize_inter_linear_roi_nv21_o1(&si, &wi2, nullptr, nullptr, a.info());
  EXPECT_EQ(w1, w2);
  // With too little arena the two-pass form writes nothing.
  std::vector<pxUInt8> d3(dw * dh * 3 / 2, 9);
  pxImageInfo di3 = pano_test::NV21Info(d3.data(), dw, dh);
  Arena tiny(100);
  android_host::StartCapture();
  px_resize_inter_linear_roi_nv21_o1(&si, &di3, nullptr, nullptr, tiny.info());
  android_host::StopCapture();
  for (pxUInt8 v : d3) ASSERT_EQ(v, 9);
}

TEST(PanoResizeRoi, UncalledVariantsStayInsideTheirImages) {
  const int sw = 50, sh = 40, dw = 30, dh = 20;
  auto s = NV21(sw, sh, 6);
  pxImageInfo si = pano_test::NV21Info(s.data(), sw, sh);
  // Whole-image mapping, written only inside the (evened) region.
  std::vector<pxUInt8> d(dw * dh * 3 / 2, 1), full(dw * dh * 3 / 2, 1);
  pxImageInfo di = pano_test::NV21Info(d.data(), dw, dh), fi = pano_test::NV21Info(full.data(), dw, dh);
  // Edges are inclusive. The region is shrunk inward to whole 2x2 blocks, with even left and top
  // and odd right and bottom, because a chroma pair is shared by the whole block.
  const ZRECT dr = pano_test::Rect(3, 3, 10, 8);  // left/top 3 -> 4, right 12 -> 11, bottom 10 -> 9
  Arena a(1 << 16);
  px_resize_INTER_LINEAR_roi(&si, &di, nullptr, &dr, a.info());
  // The unrestricted result is the reference: the destination rectangle only limits what is
  // written and does not change the mapping, so pixels inside it must equal those of the full
  // resize.
  px_resize_INTER_LINEAR_roi(&si, &fi, nullptr, nullptr, a.info());
  for (int r = 0; r < dh; ++r)
    for (int c = 0; c < dw; ++c) {
      const bool inside = r >= 4 && r <= 9 && c >= 4 && c <= 11;
      ASSERT_EQ(d[r * dw + c], inside ? full[r * dw + c] : 1) << r << "," << c;
    }
  // Per-pixel reduce and the general form with an empty destination region.
  std::vector<pxUInt8> o2(15 * 10);
  pxresize_INTER_LINEAR_o2_reduce(Region(s.data(), sw, sh, 0, 0, sw, sh), Region(o2.data(), 15, 10, 0, 0, 15, 10));
  std::vector<pxUInt8> g(25 * 20, 0);
  PXImageR out = Region(g.data(), 25, 20, 0, 0, 0, 0);
  out.roi.rows = out.roi.cols = 0;
  for (int kind : {1, 2, 3, 4}) {
    // The previous call filled in the region size, so it is emptied again; otherwise the later
    // kinds would not derive 25 x 20 from 50 x 40 and the 0.5 scales.
    out.roi.rows = out.roi.cols = 0;
    pxresize_INTER_LINEAR(Region(s.data(), sw, sh, 0, 0, sw, sh), &out, 0.5, 0.5, kind, a.info());
    EXPECT_EQ(out.roi.cols, 25);
    EXPECT_EQ(out.roi.rows, 20);
  }
}

// The general form sizes an empty destination region from the scales. A size
// its int fields cannot hold (bounds, area), or whose tables the arena cannot
// hold, is refused before the region or a pixel is written.
TEST(PanoResize, GeneralFormRefusesSizesItCannotHold) {
  const int sw = 64, sh = 48;
  auto s = pano_test::RandomBytes(sw * sh, 9);
  struct Case {
    const char* what;
    double sx, sy;
    size_t arena;
    int left;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Each row isolates one reason for refusal. 64000 * 48000 is 3,072,000,000, above the int
  // maximum, though each side fits. In the bound case the area, 64000 * 24, fits and only left
  // plus width overflows. NaN compares false with everything, so a plain "too large" test would
  // let it through.
  const Case cases[] = {
      {"64000 x 48000: the area overflows", 1000, 1000, size_t{1} << 24, 0},
      {"scale 1e9", 1e9, 1e9, size_t{1} << 24, 0},
      {"scale 1e9 across only", 1e9, 1, size_t{1} << 24, 0},
      {"infinite scale", inf, 2, size_t{1} << 24, 0},
      {"NaN scale", std::nan(""), 2, size_t{1} << 24, 0},
      {"right bound past the int range", 1000, 0.5, size_t{1} << 24, INT32_MAX - 1000},
      {"tables larger than the arena", 100, 100, 4096, 0},
  };
  std::vector<pxUInt8> g(16, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena a(c.arena);
    PXImageR out = Region(g.data(), 4, 4, 0, 0, 0, 0);
    out.roi.rows = out.roi.cols = 0;
    out.roi.left = c.left;
    // Taken after left is set, so the comparison also proves that a refused call keeps the
    // caller's offset and leaves no half-written size.
    const PXImageR before = out;
    pxresize_INTER_LINEAR(Region(s.data(), sw, sh, 0, 0, sw, sh), &out, c.sx, c.sy, 1, a.info());
    EXPECT_EQ(std::memcmp(&out.roi, &before.roi, sizeof out.roi), 0);
    EXPECT_EQ(g, std::vector<pxUInt8>(16, 0x5A));
  }
  // The largest of these that fits is sized and written.
  std::vector<pxUInt8> big(640 * 480);
  Arena a(1 << 20);
  PXImageR out = Region(big.data(), 640, 480, 0, 0, 0, 0);
  out.roi.rows = out.roi.cols = 0;
  pxresize_INTER_LINEAR(Region(s.data(), sw, sh, 0, 0, sw, sh), &out, 10, 10, 1, a.info());
  EXPECT_EQ(out.roi.cols, 640);
  EXPECT_EQ(out.roi.rows, 480);
  EXPECT_EQ(out.roi.area, 640 * 480);
  // The first destination centre maps to 0.5 / 10 - 0.5 = -0.45, left of and above the first
  // source sample, so the corner must take that sample unchanged.
  EXPECT_EQ(big[0], s[0]);
}

}  // namespace
