// Star detector responses: integral images, star values, weights, the two
// response passes against a plain reference, thresholds and margins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "panorama/pano_star.h"
#include "tests/panorama/pano_test_util.h"

namespace {

// Checks the star detector against slow, plain computations. Tables builds the padded integral
// images of a test image and reads star sums from them; DirectStar adds the same pixels one by
// one; Ref picks the strongest pattern per pixel from Tables. RunThreaded and RunNeon then run the
// two response passes, the first compared with Ref inside its helper, the second in the tests.
// Padded tables have one more row and column than the image and unpadded ones do not, so the two
// passes have different top-left limits.
struct Tables {
  int rows, cols;
  // The declaration order matters: T and F take their length from S.size(), so S has to be
  // constructed first. Each holds (rows + 1) * (cols + 1) entries.
  std::vector<pxInt32> S, T, F;
  Tables(const std::vector<pxUInt8>& img, int r, int c)
      : rows(r), cols(c), S((r + 1) * (c + 1)), T(S.size()), F(S.size()) {
    kwcomputeIntegralImages_o2(img.data(), r, c, S.data(), T.data(), F.data());
  }
  // Star value of size index i at image pixel (x, y), padded corners.
  pxInt32 Star(int x, int y, int i) const {
    const int s = sizes0[i], t = s + s / 2, P = cols + 1;
    auto at = [&](const std::vector<pxInt32>& m, int yy, int xx) {
      // Corners are added and subtracted as unsigned because the running sums may wrap; modulo
      // 2^32 the final difference is still right. at() throws when an index leaves the table.
      return static_cast<uint32_t>(m.at(static_cast<size_t>(yy) * P + xx));
    };
    // Four S corners give the square. The diamond comes from T below and above the centre minus F
    // at its left and right tips. A pixel inside both shapes therefore counts twice.
    return static_cast<pxInt32>(at(S, y + s + 1, x + s + 1) - at(S, y - s, x + s + 1) -
                                at(S, y + s + 1, x - s) + at(S, y - s, x - s) +
                                at(T, y + t + 1, x + 1) - at(F, y, x - t) - at(F, y, x + t + 1) +
                                at(T, y - t, x + 1));
  }
};

pxInt32 DirectStar(const std::vector<pxUInt8>& img, int cols, int x, int y, int i) {
  const int s = sizes0[i], t = s + s / 2;
  int64_t v = 0;
  for (int dy = -t; dy <= t; ++dy)
    for (int dx = -t; dx <= t; ++dx) {
      const int p = img[(y + dy) * cols + x + dx];
      // The two conditions are independent, so a pixel in both shapes is added twice. With s = 1
      // and t = 1 the square has 9 pixels and the diamond 5, which makes the area 14.
      if (std::abs(dx) <= s && std::abs(dy) <= s) v += p;
      if (std::abs(dx) + std::abs(dy) <= t) v += p;
    }
  return static_cast<pxInt32>(v);
}

// Both ends are inclusive. The arguments run left, top, right, bottom while ZRECT stores left,
// right, top, bottom, and unlike pano_test::Rect the last two are positions, not sizes.
ZRECT Rect(int left, int top, int right, int bottom) {
  ZRECT r{left, right, top, bottom, bottom - top + 1, right - left + 1, 0};
  r.area = r.rows * r.cols;
  return r;
}

// Plain reference: response and size of the map pixel (x, y) of rect, or 0, 0
// when its largest evaluated star (t of size index nsizes - 1, +1 on the
// unpadded top-left) leaves the image.
struct Ref {
  const Tables& tab;
  int nsizes, npat;
  const pxInt32* iw;
  const pxInt32* ow;
  const pxInt16* sizes1;
  // True for tables without the leading zero row and column. Their corners sit one entry further
  // up and left, so a star at x = t would read column -1.
  bool unpadded;
  void At(int x, int y, pxInt32* resp, pxInt16* size) const {
    const int t = px_star_half_diag(nsizes - 1);
    const int lo = unpadded ? t + 1 : t;
    // With no pattern there is nothing to choose from, so the pixel is 0 as well. For size index
    // 11, t is 48: an image of 125 columns then allows x from 48 to 76, or from 49 when unpadded.
    if (npat == 0 || x < lo || y < lo || x > tab.cols - 1 - t || y > tab.rows - 1 - t) {
      *resp = 0;
      *size = 0;
      return;
    }
    pxInt32 best = 0;
    uint32_t bm = 0;
    for (int k = 0; k < npat; ++k) {
      const uint32_t vi = static_cast<uint32_t>(tab.Star(x, y, pairs[k][1]));
      const uint32_t vo = static_cast<uint32_t>(tab.Star(x, y, pairs[k][0]));
      // pairs[k][1] is the inner star and pairs[k][0] the outer one. The products wrap modulo
      // 2^32, which signed arithmetic would not define, and the cast gives the signed response.
      const pxInt32 r = static_cast<pxInt32>(vi * static_cast<uint32_t>(iw[k]) -
                                             vo * static_cast<uint32_t>(ow[k]));
      // Unsigned negation gives INT32_MIN the magnitude 2^31, where abs would overflow.
      const uint32_t m = r < 0 ? 0u - static_cast<uint32_t>(r) : static_cast<uint32_t>(r);
      // Strictly greater keeps the earlier pattern on a tie. k == 0 is taken unconditionally so
      // that size is set even when each response is 0. The stored size is that of the outer star.
      if (k == 0 || m > bm) {
        best = r;
        bm = m;
        *size = sizes1[pairs[k][0]];
      }
    }
    *resp = best;
  }
};

TEST(StarIntegral, VariantsAgreeAndSumBlocks) {
  const int r = 6, c = 7;
  const auto img = pano_test::RandomBytes(r * c, 3);
  const size_t n = (r + 1) * (c + 1);
  std::vector<pxInt32> s[3], t[3], f[3];
  void (*fn[3])(const pxUInt8*, pxInt32, pxInt32, pxInt32*, pxInt32*, pxInt32*) = {
      kwcomputeIntegralImages, kwcomputeIntegralImages_o1, kwcomputeIntegralImages_o2};
  for (int k = 0; k < 3; ++k) {
    // The -7 fill would show entries a variant leaves unwritten, among them the zero row and
    // column, which have to be stored too.
    s[k].assign(n, -7);
    t[k].assign(n, -7);
    f[k].assign(n, -7);
    fn[k](img.data(), r, c, s[k].data(), t[k].data(), f[k].data());
    EXPECT_EQ(s[k], s[0]);
    EXPECT_EQ(t[k], t[0]);
    EXPECT_EQ(f[k], f[0]);
  }
  EXPECT_EQ(f[0][c + 1], img[0]);  // F[1][0] is the first pixel
  for (int y = 0; y <= r; ++y)
    for (int x = 0; x <= c; ++x) {
      int sum = 0;
      for (int yy = 0; yy < y; ++yy)
        for (int xx = 0; xx < x; ++xx) sum += img[yy * c + xx];
      EXPECT_EQ(s[0][y * (c + 1) + x], sum) << x << "," << y;
      if (y == 0) EXPECT_EQ(t[0][x] | f[0][x], 0);
    }
  // Unpadded layout: entry [y][x] is the padded [y + 1][x + 1].
  const ZRECT roi = Rect(0, 0, c - 1, r - 1);
  std::vector<pxInt32> us(r * c, -7), ut(r * c, -7), uf(r * c, -7);
  kwComputeIntegralImages_for_roi(img.data(), r, c, &roi, us.data(), ut.data(), uf.data());
  for (int y = 0; y < r; ++y)
    for (int x = 0; x < c; ++x) {
      const size_t p = (y + 1) * (c + 1) + x + 1;
      EXPECT_EQ(us[y * c + x], s[0][p]);
      EXPECT_EQ(ut[y * c + x], t[0][p]);
      EXPECT_EQ(uf[y * c + x], f[0][p]);
    }
  // A region outside the image writes nothing.
  const ZRECT out = Rect(2, 0, c, r - 1);
  std::vector<pxInt32> none(r * c, -7);
  kwComputeIntegralImages_for_roi(img.data(), r, c, &out, none.data(), none.data(), none.data());
  EXPECT_EQ(none, std::vector<pxInt32>(r * c, -7));
}

TEST(StarTables, AreasWeightsAndStarValues) {
  const pxInt32 areas[17] = {14,   50,   90,   166,  350,   602,   1074,  1310,  2290,
                             4270, 4590, 8930, 17394, 18310, 35266, 69482, 140162};
  const int R = 400, C = 400;
  const Tables ones(std::vector<pxUInt8>(R * C, 1), R, C);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(px_star_area(i), areas[i]) << i;
    // On an image of ones a star value is the star's area: size index 1 is 25 square plus 25
    // diamond pixels, 50.
    EXPECT_EQ(ones.Star(200, 200, i), areas[i]) << i;
  }
  // Inner weight times inner area equals outer weight times outer area, so a uniform image gives
  // exactly 0 with the fixed weights. The products are widened to 64 bits before comparing.
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(int64_t{kStarFixedInnerWeights[k]} * areas[pairs[k][1]],
              int64_t{kStarFixedOuterWeights[k]} * areas[pairs[k][0]])
        << k;
  // Run-time weights on a uniform level c: small non-zero pattern responses.
  pxInt32 iw[12], ow[12];
  px_star_runtime_weights(12, iw, ow);
  EXPECT_EQ(ow[0], kStarFixedOuterWeights[0]);
  // The run-time weights do not balance exactly. The remainder is proportional to the grey level:
  // pattern 0 leaves 42 per level, 77 * 42 = 3234 at level 77.
  const int per_level[5] = {42, 60, 250, 440, -30};
  for (int c : {1, 77, 255})
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(static_cast<pxInt32>(uint32_t(c * areas[pairs[k][1]]) * uint32_t(iw[k]) -
                                     uint32_t(c * areas[pairs[k][0]]) * uint32_t(ow[k])),
                c * per_level[k])
          << c << " " << k;
  // Integral star values equal direct square-plus-diamond sums.
  const int r = 110, cc = 113;
  const auto img = pano_test::RandomBytes(r * cc, 11);
  const Tables tab(img, r, cc);
  for (int i = 0; i < 12; ++i)
    for (int p = 0; p < 6; ++p) {
      // The offsets keep x within 49 to 63 and y within 49 to 59, so the 48-pixel reach of size
      // index 11 stays inside the 113 x 110 image.
      const int x = 49 + (p * 7) % 15, y = 49 + (p * 5) % 12;
      EXPECT_EQ(tab.Star(x, y, i), DirectStar(img, cc, x, y, i)) << i << " " << p;
    }
}

TEST(StarTables, PatternCountsAndSizes) {
  struct Case {
    // The expected index is the first size that is not below max_size, and it stops at 16: 7
    // rounds up to the size 8 star at index 5, and 500 stays at 16.
    int max_size, patterns, star_idx;
  } cases[] = {{1, 0, 0},   {2, 1, 1},   {3, 1, 2},   {4, 2, 3},   {6, 3, 4},   {7, 4, 5},
               {11, 4, 6},  {12, 5, 7},  {16, 6, 8},  {17, 7, 9},  {23, 7, 10}, {24, 8, 11},
               {45, 8, 12}, {46, 9, 13}, {64, 10, 14}, {90, 11, 15}, {91, 12, 16}, {500, 12, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(px_star_index(c.max_size), c.star_idx) << c.max_size;
    EXPECT_EQ(px_star_pattern_num(c.star_idx + 1), c.patterns) << c.max_size;
  }
}

// Runs the threaded pass over a map of the given rectangle on img; checks it
// against the reference and the guard entries; returns the threshold.
pxInt32 RunThreaded(const std::vector<pxUInt8>& img, int R, int C, const ZRECT& rr, int max_size,
                    std::vector<pxInt32>* resp_out = nullptr) {
  const Tables tab(img, R, C);
  const ZRECT base = Rect(0, 0, C - 1, R - 1);
  // Eight extra entries hold a fill pattern that a write past the map would change; the histogram
  // gets four of its own.
  std::vector<pxInt32> resp(rr.area + 8, 0x5a5a5a5a);
  std::vector<pxInt16> size(rr.area + 8, 0x5a5a);
  std::vector<pxInt32> hist(256 + 4, -1);
  pano_test::Arena arena(64 * 1024);
  const pxInt32 thr = kwStarDetectorComputeResponses_INT_o4(
      resp.data(), size.data(), tab.S.data(), tab.T.data(), tab.F.data(), img.data(), &base, &rr,
      &rr, max_size, hist.data(), arena.info());
  const int idx = px_star_index(max_size), n = idx + 1, npat = px_star_pattern_num(n);
  pxInt16 sizes1[17];
  // The expected sizes are negative for indices 0 and 1 and for the largest size in use. With
  // max_size 7 this gives -1, -2, 3, 4, 6, -8.
  for (int i = 0; i < n; ++i) sizes1[i] = (i <= 1 || i == idx) ? -sizes0[i] : sizes0[i];
  pxInt32 iw[12], ow[12];
  px_star_runtime_weights(npat, iw, ow);
  const Ref ref{tab, n, npat, iw, ow, sizes1, false};
  int mismatches = 0;
  for (int y = 0; y < rr.rows; ++y)
    for (int x = 0; x < rr.cols; ++x) {
      pxInt32 r;
      pxInt16 s;
      ref.At(rr.left + x, rr.top + y, &r, &s);
      mismatches += r != resp[y * rr.cols + x] || s != size[y * rr.cols + x];
    }
  EXPECT_EQ(mismatches, 0) << "max size " << max_size;
  for (int k = rr.area; k < rr.area + 8; ++k) EXPECT_EQ(resp[k], 0x5a5a5a5a);
  for (int k = 256; k < 260; ++k) EXPECT_EQ(hist[k], -1);
  int64_t counted = 0;
  for (int k = 0; k < 256; ++k) counted += hist[k];
  // Each map entry falls in one bin, zero responses at the margins included, so the bins add up to
  // the area.
  EXPECT_EQ(counted, rr.area);
  if (resp_out) resp_out->assign(resp.begin(), resp.begin() + rr.area);
  return thr;
}

TEST(StarThreadedPass, MatchesReferenceForEveryPatternCount) {
  const int R = 120, C = 131;
  const auto img = pano_test::TexturedImage(C, R, 5, 5);
  // Margins below the largest star's t (17, 23, 33) leave edge pixels at 0;
  // 10 and 7 rows exercise the worker split (7: worker 0 takes every row).
  struct Case {
    // Size 1 has no pattern, so its whole map is 0. Size 7 uses t = 12, equal to its margin, so
    // each pixel is evaluated. Size 17 uses t = 33 with margin 30, which leaves three rows at the
    // top and three columns at either side at 0.
    int max_size, margin, rows;
  } cases[] = {{1, 10, 20},  {2, 5, 20},   {4, 8, 10},  {7, 12, 7},  {9, 14, 33},
               {12, 23, 40}, {17, 30, 21}, {23, 40, 9}, {32, 53, 12}, {33, 54, 11}};
  for (const Case& c : cases) {
    const int top = c.margin, bottom = top + c.rows - 1;
    const ZRECT rr = Rect(c.margin, top, C - 1 - c.margin, bottom);
    RunThreaded(img, R, C, rr, c.max_size);
  }
}

TEST(StarThreadedPass, KernelsAndWorkerSplitAgree) {
  const int R = 90, C = 97;
  const auto img = pano_test::TexturedImage(C, R, 9, 4);
  const Tables tab(img, R, C);
  const ZRECT rr = Rect(15, 15, C - 16, R - 16);
  pxInt32 iw[12], ow[12];
  px_star_runtime_weights(4, iw, ow);
  pxInt16 sizes1[6] = {-1, -2, 3, 4, 6, -8};
  std::vector<pxInt32*> corners(8 * 6);
  pxInt32** cp[8];
  const pxInt32* imgs[3] = {tab.S.data(), tab.T.data(), tab.F.data()};
  // Selects the table behind each corner: four square corners from S, then T below, F left, F
  // right and T above, the same terms as in Tables::Star.
  const int which[8] = {0, 0, 0, 0, 1, 2, 2, 1};
  for (int c = 0; c < 8; ++c) {
    cp[c] = &corners[c * 6];
    for (int i = 0; i < 6; ++i) {
      const int s = sizes0[i], t = s + s / 2;
      const int d[8][2] = {{s + 1, s + 1}, {-s, s + 1}, {s + 1, -s}, {-s, -s},
                           {t + 1, 1},     {0, -t},     {0, t + 1},  {-t, 1}};
      // Each pointer starts at the corner for the map's first pixel, so a kernel can step all
      // corners by the same amount. The stride is C + 1 because the tables are padded.
      cp[c][i] = const_cast<pxInt32*>(imgs[which[c]]) + (rr.top + d[c][0]) * (C + 1) + rr.left +
                 d[c][1];
    }
  }
  std::vector<pxInt32> r4(rr.area), rc(rr.area);
  std::vector<pxInt16> s4(rr.area), sc(rr.area);
  RespThreadParam p{};
  p.patch_pos = cp;
  p.sizes1 = sizes1;
  p.patch_cols = C + 1;
  p.start_row = 0;
  p.end_row = rr.rows;
  p.resp_rows = rr.rows;
  p.resp_cols = rr.cols;
  p.iw = iw;
  p.ow = ow;
  p.star_idx_num = 6;
  p.pattern_num = 4;
  p.fit_top = 0;
  p.fit_bottom = rr.rows;
  p.fit_left = 0;
  p.fit_right = rr.cols;
  p.resp_image = r4.data();
  p.size_image = s4.data();
  calc_resp_pattern4(&p);
  p.resp_image = rc.data();
  p.size_image = sc.data();
  calc_resp_custom(&p);
  EXPECT_EQ(r4, rc);
  EXPECT_EQ(s4, sc);
  // Eight workers over the pass equal one kernel over every row.
  std::vector<pxInt32> pass;
  // Size limit 7 selects the same six sizes and four patterns as the parameters built by hand.
  RunThreaded(img, R, C, rr, 7, &pass);
  EXPECT_EQ(pass, r4);
}

TEST(StarThreadedPass, UniformImageThresholdAndShortArena) {
  const int R = 80, C = 80;
  const std::vector<pxUInt8> flat(R * C, 90);
  const ZRECT rr = Rect(20, 20, 59, 59);
  EXPECT_EQ(RunThreaded(flat, R, C, rr, 12), 8388608);
  // Without room for its scratch: a zero map and threshold 0.
  const Tables tab(flat, R, C);
  const ZRECT base = Rect(0, 0, C - 1, R - 1);
  std::vector<pxInt32> resp(rr.area + 4, 7), hist(256, 3);
  std::vector<pxInt16> size(rr.area + 4, 7);
  pano_test::Arena tiny(200);
  EXPECT_EQ(kwStarDetectorComputeResponses_INT_o4(resp.data(), size.data(), tab.S.data(),
                                                  tab.T.data(), tab.F.data(), flat.data(), &base,
                                                  &rr, &rr, 12, hist.data(), tiny.info()),
            0);
  for (int k = 0; k < rr.area; ++k) ASSERT_EQ(resp[k] | size[k], 0);
}

struct NeonRun {
  std::vector<pxInt32> resp, hist;
  std::vector<pxInt16> size;
  pxInt32 thr;
};

NeonRun RunNeon(const std::vector<pxUInt8>& img, int R, int C, const ZRECT& rr, const ZRECT& pr) {
  const ZRECT base = Rect(0, 0, C - 1, R - 1);
  std::vector<pxInt32> S(R * C), T(R * C), F(R * C);
  kwComputeIntegralImages_for_roi(img.data(), R, C, &base, S.data(), T.data(), F.data());
  NeonRun out;
  // The pass may overhang the map's end by up to four entries, so the guard check starts after
  // those.
  out.resp.assign(rr.area + 4 + 8, 0x5a5a5a5a);
  out.size.assign(rr.area + 4 + 8, 0x5a5a);
  out.hist.assign(256 + 4, -1);
  out.thr = kwStarDetectorComputeResponses_INT_o1_neon(S.data(), T.data(), F.data(), &base, &rr,
                                                       &pr, out.resp.data(), out.size.data(),
                                                       out.hist.data());
  for (int k = rr.area + 4; k < rr.area + 12; ++k) {
    EXPECT_EQ(out.resp[k], 0x5a5a5a5a);
    EXPECT_EQ(out.size[k], 0x5a5a);
  }
  for (int k = 256; k < 260; ++k) EXPECT_EQ(out.hist[k], -1);
  return out;
}

TEST(StarNeonPass, MatchesReferenceAndSize12Kernels) {
  const int R = 130, C = 125;
  const auto img = pano_test::TexturedImage(C, R, 21, 3);
  const Tables tab(img, R, C);
  const Ref ref{tab, 12, 8, kStarFixedInnerWeights, kStarFixedOuterWeights, kStarFixedSizes, true};
  // Widths 5 (two groups, overhang 3) and 27; a map reaching the edges, where
  // the stars do not fit and the pass writes 0.
  const ZRECT rects[] = {Rect(49, 49, 53, 60), Rect(50, 55, 76, 70), Rect(0, 0, C - 1, R - 1)};
  for (const ZRECT& rr : rects) {
    const NeonRun n = RunNeon(img, R, C, rr, rr);
    int bad = 0;
    for (int y = 0; y < rr.rows; ++y)
      for (int x = 0; x < rr.cols; ++x) {
        pxInt32 r;
        pxInt16 s;
        ref.At(rr.left + x, rr.top + y, &r, &s);
        bad += r != n.resp[y * rr.cols + x] || s != n.size[y * rr.cols + x];
      }
    EXPECT_EQ(bad, 0) << rr.cols;
  }
  // The size-12 kernels over a fitting map, from corner pointers at its
  // first pixel (unpadded layout: every corner one entry less each way).
  const ZRECT rr = Rect(49, 49, C - 49, R - 49);
  const NeonRun n = RunNeon(img, R, C, rr, rr);
  std::vector<pxInt32> S(R * C), T(R * C), F(R * C);
  const ZRECT base = Rect(0, 0, C - 1, R - 1);
  kwComputeIntegralImages_for_roi(img.data(), R, C, &base, S.data(), T.data(), F.data());
  const pxInt32* imgs[3] = {S.data(), T.data(), F.data()};
  const int which[8] = {0, 0, 0, 0, 1, 2, 2, 1};
  std::vector<const pxInt32*> corners(8 * 12);
  const pxInt32** cp[8];
  for (int c = 0; c < 8; ++c) {
    cp[c] = &corners[c * 12];
    for (int i = 0; i < 12; ++i) {
      const int s = sizes0[i], t = s + s / 2;
      const int d[8][2] = {{s + 1, s + 1}, {-s, s + 1}, {s + 1, -s}, {-s, -s},
                           {t + 1, 1},     {0, -t},     {0, t + 1},  {-t, 1}};
      // The offsets match the padded case, less one row and one column, and the stride is C. For
      // the largest star the top corner is row 49 - 48 - 1 = 0.
      cp[c][i] = imgs[which[c]] + (rr.top + d[c][0] - 1) * C + rr.left + d[c][1] - 1;
    }
  }
  void (*kernels[3])(pxInt32*, pxInt16*, const pxInt32***, const pxInt16*, pxInt32, pxInt32,
                     pxInt32) = {calc_resp_size12_pattern8, calc_resp_size12_pattern8_o1,
                                 calc_resp_size12_pattern8_o2};
  for (int k = 0; k < 3; ++k) {
    std::vector<pxInt32> r(rr.area);
    std::vector<pxInt16> s(rr.area);
    kernels[k](r.data(), s.data(), cp, kStarFixedSizes, C, rr.rows, rr.cols);
    for (int p = 0; p < rr.area; ++p) {
      // _o2 compares float magnitudes: equal wherever no two differ only
      // below float resolution.
      if (k == 2 && r[p] != n.resp[p]) {
        // Float has 24 significant bits, so 2^24 and 2^24 + 1 compare equal. Then another pattern
        // may win, and the sizes are not compared.
        const float a = std::abs(static_cast<float>(r[p]));
        const float b = std::abs(static_cast<float>(n.resp[p]));
        EXPECT_EQ(a, b) << p;
        continue;
      }
      ASSERT_EQ(r[p], n.resp[p]) << k << " " << p;
      ASSERT_EQ(s[p], n.size[p]) << k << " " << p;
    }
  }
}

TEST(StarNeonPass, ThresholdsAndBrightStarHistogram) {
  // Uniform: every response 0; threshold 2^22 above 50000 pixels, else 0.
  const int R = 330, C = 330;
  const std::vector<pxUInt8> flat(R * C, 200);
  const ZRECT rr = Rect(49, 49, C - 49, R - 49);
  // The region is 233 x 233 = 54289 pixels, above the limit.
  const NeonRun big = RunNeon(flat, R, C, rr, rr);
  EXPECT_EQ(big.thr, 4194304);
  for (int k = 0; k < rr.area; ++k) ASSERT_EQ(big.resp[k], 0);
  // 141 x 141 = 19881 pixels. The map stays the same, so the count that matters is that of the
  // second rectangle.
  const ZRECT small = Rect(60, 60, 200, 200);
  EXPECT_EQ(RunNeon(flat, R, C, rr, small).thr, 0);
  // A 255 star on black: magnitudes of 2^30 and more count in the last bin.
  const int r = 110, c = 110;
  std::vector<pxUInt8> star(r * c, 0);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) star[(55 + dy) * c + 55 + dx] = 255;
  for (int d : {-1, 1}) {
    star[(55 + 2 * d) * c + 55] = 255;
    star[55 * c + 55 + 2 * d] = 255;
  }
  const ZRECT sr = Rect(49, 49, 61, 61);
  const NeonRun n = RunNeon(star, r, c, sr, sr);
  // Position (6, 6) of the 13 x 13 map is image pixel (55, 55), the middle of the star. 49 to 61
  // is the full range where the largest star fits.
  EXPECT_GE(n.resp[6 * 13 + 6], 1 << 30);
  EXPECT_GE(n.hist[255], 1);
  int64_t counted = 0;
  for (int k = 0; k < 256; ++k) counted += n.hist[k];
  EXPECT_EQ(counted, sr.area);
}

}  // namespace
