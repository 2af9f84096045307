/*
 * Checks corner detectors and keypoint filters on small synthetic images and lists, against
 * answers worked out by hand or against a second implementation. Detect wraps px_fast_o1, whose
 * results are compared entry by entry with those of slam_pxFAST_t_y and px_fast_o1_c, so order
 * counts as well as content. Output arrays are sized from px_fast_capacity, the bound the
 * detectors must not pass, and an Arena is lent to each detector call. The filters shrink a list
 * in place through its count, so some tests reuse one array by resetting that count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "panorama/pano_fast.h"
#include "platform/android/host.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

// Runs the detector on an unpadded image, the width doubling as pitch, and trims the array to the
// count reported. The count starts at -1, so a detector that never set it would make the resize
// throw instead of passing as an empty result. Log capture is switched on around the call because
// the detector logs a line.
std::vector<pxKeypointS> Detect(const std::vector<pxUInt8>& img, int w, int h, int threshold = 30) {
  Arena a(1 << 16);
  std::vector<pxKeypointS> kp(static_cast<size_t>(px_fast_capacity(h, w)) + 1);
  int n = -1;
  android_host::StartCapture();
  px_fast_o1(img.data(), h, w, w, &n, kp.data(), 16, threshold, a.info());
  android_host::StopCapture();
  kp.resize(static_cast<size_t>(n));
  return kp;
}

// A 4x4 tile whose repetition makes strict 3x3 maxima denser than the room
// the ORB operator gives the detector.
std::vector<pxUInt8> DenseCorners(int w, int h) {
  const pxUInt8 tile[16] = {192, 64, 0, 128, 64, 128, 192, 0, 192, 192, 64, 64, 64, 0, 64, 64};
  std::vector<pxUInt8> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y * w + x] = tile[(y % 4) * 4 + x % 4];
  return img;
}

TEST(PanoFast, IsolatedBrightAndDarkPixelsAreCorners) {
  const int w = 16, h = 12;
  std::vector<pxUInt8> img(w * h, 100);
  EXPECT_TRUE(Detect(img, w, h).empty());  // uniform
  // The two pixels are 5 columns and 2 rows apart, so neither lies on the other's radius-3 ring
  // and each sees a plain background of 100.
  img[5 * w + 6] = 200;                    // bright
  img[7 * w + 11] = 10;                    // dark
  const auto kp = Detect(img, w, h);
  ASSERT_EQ(kp.size(), 2u);
  EXPECT_EQ(kp[0].pt.x, 6.f);
  EXPECT_EQ(kp[0].pt.y, 5.f);
  EXPECT_EQ(kp[1].pt.x, 11.f);
  EXPECT_EQ(kp[1].pt.y, 7.f);
  // The score is the largest threshold that still makes the pixel a corner.
  EXPECT_EQ(kp[0].response, 99.f);
  EXPECT_EQ(kp[1].response, 89.f);
  EXPECT_EQ(Detect(img, w, h, 99).size(), 1u);
  EXPECT_EQ(Detect(img, w, h, 100).size(), 0u);
  // Thresholds outside 0..255 are clamped.
  EXPECT_EQ(Detect(img, w, h, 1000).size(), 0u);
  EXPECT_EQ(Detect(img, w, h, -5).size(), Detect(img, w, h, 0).size());
}

TEST(PanoFast, EqualNeighboursSuppressEachOtherAndBottomRowSeesZeros) {
  const int w = 20, h = 12;
  std::vector<pxUInt8> img(w * h, 50);
  // Both score 250 - 50 - 1 = 199, and a corner survives only if it beats its neighbours strictly,
  // so each removes the other.
  img[5 * w + 8] = img[5 * w + 9] = 250;  // two adjacent corners of equal score
  EXPECT_TRUE(Detect(img, w, h).empty());
  std::vector<pxUInt8> low(w * h, 50);
  // Row h - 4 = 8 is the last whose ring fits, as 8 + 3 = 11 is the bottom row. No scores exist
  // for the row below it, and the corner must still be reported.
  low[(h - 4) * w + 10] = 250;  // on the last row the detector tests
  const auto kp = Detect(low, w, h);
  ASSERT_EQ(kp.size(), 1u);
  EXPECT_EQ(kp[0].pt.y, static_cast<float>(h - 4));
  // Too few rows or columns: nothing.
  std::vector<pxUInt8> small(6 * 5, 0);
  small[2 * 6 + 3] = 255;
  EXPECT_TRUE(Detect(small, 6, 5).empty());
}

TEST(PanoFast, OutputStopsAtTheRoomTheCallerProvides) {
  const int w = 40, h = 40;
  const auto img = DenseCorners(w, h);
  const int room = px_fast_capacity(h, w);
  ASSERT_EQ(room, 171);
  Arena a(1 << 16);
  // The 64 entries past the room carry the marker -7, so a write beyond the limit shows up as a
  // changed response.
  std::vector<pxKeypointS> kp(static_cast<size_t>(room) + 64, pxKeypointS{{-7.f, -7.f}, -7.f});
  int n = 0;
  android_host::StartCapture();
  px_fast_o1(img.data(), h, w, w, &n, kp.data(), 16, 10, a.info());
  const auto lines = android_host::TakeCapture();
  android_host::StopCapture();
  EXPECT_EQ(n, room);
  for (size_t i = static_cast<size_t>(room); i < kp.size(); ++i) ASSERT_EQ(kp[i].response, -7.f) << i;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "PX_PANO");
  EXPECT_EQ(lines[0].text, "TSL_time:fast:image rows = 40, cols = 40, max key =100, keycnt = 171\n");
  // The switchable detector keeps the same bound, with and without suppression.
  for (pxBool nonmax : {pxBool{1}, pxBool{0}}) {
    int m = 0;
    slam_pxFAST_t_y(img.data(), h, w, w, &m, kp.data(), 16, 10, nonmax, a.info());
    EXPECT_EQ(m, room);
    for (size_t i = static_cast<size_t>(room); i < kp.size(); ++i) ASSERT_EQ(kp[i].response, -7.f);
  }
}

TEST(PanoFast, BothDetectorsFindTheSameCorners) {
  const int w = 64, h = 48;
  auto img = pano_test::TexturedImage(w, h, 3, 6);
  // The specks fall on rows 5 to 42 and columns 4 to 59, all within the area where a full ring
  // fits, and alternate between white and black so that both kinds of corner occur.
  for (int i = 0; i < 40; ++i) img[(5 + i % 38) * w + 4 + (i * 13) % 56] = (i & 1) ? 255 : 0;
  for (int t : {10, 30, 60}) {
    const auto a = Detect(img, w, h, t);
    Arena ar(1 << 16);
    std::vector<pxKeypointS> b(static_cast<size_t>(px_fast_capacity(h, w)));
    int n = 0;
    slam_pxFAST_t_y(img.data(), h, w, w, &n, b.data(), 16, t, 1, ar.info());
    ASSERT_EQ(static_cast<size_t>(n), a.size()) << t;
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(a[i].pt.x, b[i].pt.x);
      EXPECT_EQ(a[i].pt.y, b[i].pt.y);
      EXPECT_EQ(a[i].response, b[i].response);
    }
    // Without suppression every corner comes out, with response 0.
    int all = 0;
    // b still holds the positive scores of the run before, so the zeros expected below also show
    // that the responses are written afresh.
    slam_pxFAST_t_y(img.data(), h, w, w, &all, b.data(), 16, t, 0, ar.info());
    EXPECT_GE(all, n);
    for (int i = 0; i < all; ++i) EXPECT_EQ(b[i].response, 0.f);
  }
}

TEST(PanoFast, VectorAndPlainDetectorsAgree) {
  struct Case {
    int w, h, t;
    uint32_t seed;
  };
  // The columns with a full ring, w - 6, number 1, 13, 29, 58, 77, 44 and 34. None is a multiple
  // of 8, so a loop taking 8 or 16 pixels at once has a remainder to handle in every case. Seed 0
  // picks the dense tile, odd seeds noise and even seeds texture.
  const Case cases[] = {{7, 9, 0, 1},   {19, 12, 10, 2}, {35, 20, 30, 3}, {64, 33, 5, 4},
                        {83, 41, 30, 5}, {50, 50, 80, 6}, {40, 40, 10, 0}};
  for (const Case& c : cases) {
    std::vector<pxUInt8> img;
    if (c.seed == 0) {
      img = DenseCorners(c.w, c.h);
    } else if (c.seed % 2) {
      img = pano_test::RandomBytes(static_cast<size_t>(c.w) * c.h, c.seed);
    } else {
      img = pano_test::TexturedImage(c.w, c.h, c.seed, 3);
    }
    const int room = px_fast_capacity(c.h, c.w);
    std::vector<pxKeypointS> a(static_cast<size_t>(room) + 1), b(static_cast<size_t>(room) + 1);
    // Different starting values, so that two detectors which both left the count unset could not
    // pass as equal.
    int na = -1, nb = -2;
    Arena ar(1 << 16);
    android_host::StartCapture();
    px_fast_o1(img.data(), c.h, c.w, c.w, &na, a.data(), 16, c.t, ar.info());
    px_fast_o1_c(img.data(), c.h, c.w, c.w, &nb, b.data(), 16, c.t, ar.info());
    android_host::StopCapture();
    ASSERT_EQ(na, nb) << c.w << "x" << c.h;
    for (int i = 0; i < na; ++i) {
      ASSERT_EQ(a[i].pt.x, b[i].pt.x);
      ASSERT_EQ(a[i].pt.y, b[i].pt.y);
      ASSERT_EQ(a[i].response, b[i].response);
    }
  }
}

TEST(PanoFast, OffsetsAndStandaloneScore) {
  pxInt32 pix[25];
  // Entry 0 lies 3 rows below the centre (3 x 100), entry 4 lies 3 columns to the right, and entry
  // 15 is 3 rows down and 1 column left, 300 - 1 = 299. The first 9 entries repeat after the 16,
  // so a run of 9 can start anywhere on the ring and be read without wrapping the index.
  slam_makeOffsets(pix, 100, 16);
  EXPECT_EQ(pix[0], 300);
  EXPECT_EQ(pix[4], 3);
  EXPECT_EQ(pix[8], -300);
  EXPECT_EQ(pix[15], 299);
  for (int k = 16; k < 25; ++k) EXPECT_EQ(pix[k], pix[k - 16]);
  // The shorter rings wrap at their own length: with 12 points entry 18 is entry 6, and with 8
  // points entry 12 is entry 4.
  slam_makeOffsets(pix, 10, 12);
  EXPECT_EQ(pix[1], 21);
  EXPECT_EQ(pix[12], pix[0]);
  EXPECT_EQ(pix[18], pix[6]);
  slam_makeOffsets(pix, 10, 8);
  EXPECT_EQ(pix[7], 9);
  EXPECT_EQ(pix[12], pix[4]);

  const int w = 9;
  std::vector<pxUInt8> img(w * w, 80);
  img[4 * w + 4] = 140;
  // The offsets have the pitch built in, so they must be made again for this 9-pixel-wide image.
  // The expected score is 140 - 80 - 1 = 59, whatever lower threshold the search starts from.
  slam_makeOffsets(pix, w, 16);
  EXPECT_EQ(slam_cornerScore(&img[4 * w + 4], pix, 20), 59);
}

TEST(PanoFast, BorderFilterKeepsOrder) {
  std::vector<pxKeypointS> kp = {
      {{31, 40}, 1}, {{69, 40}, 2}, {{40, 30}, 3}, {{50, 50}, 4}, {{68.5f, 40}, 5}};
  int n = 5;
  Arena a(1024);
  slam_pxrunByImageBorder(&n, kp.data(), 100, 100, 31, a.info());
  ASSERT_EQ(n, 3);
  EXPECT_EQ(kp[0].response, 1);  // x = 31 stays, x = 100 - 31 and y = 30 go
  EXPECT_EQ(kp[1].response, 4);
  EXPECT_EQ(kp[2].response, 5);
  n = 3;
  // Twice the border is 62, so no column is left between the two margins.
  slam_pxrunByImageBorder(&n, kp.data(), 62, 100, 31, a.info());
  EXPECT_EQ(n, 0);
  n = 2;
  // A border of 0 switches the filter off: points taken from a 100 x 100 image stay even when the
  // size given is 10 x 10.
  slam_pxrunByImageBorder(&n, kp.data(), 10, 10, 0, a.info());
  EXPECT_EQ(n, 2);
}

TEST(PanoFast, RetainBestKeepsBoundaryTiesOnShortLists) {
  std::vector<float> r = {9, 5, 5, 5, 1};
  // next_permutation visits every distinct order only when it starts from the sorted one.
  std::sort(r.begin(), r.end());
  Arena a(64);
  do {
    std::vector<pxKeypointS> kp;
    for (size_t i = 0; i < r.size(); ++i) kp.push_back({{static_cast<float>(i), 0}, r[i]});
    int n = 5;
    // Two are asked for, but the second best value is 5 and all three 5s tie with it, so 9, 5, 5,
    // 5 stay and only the 1 goes.
    pxretainBest(&n, kp.data(), 2, a.info());
    ASSERT_EQ(n, 4);
    EXPECT_EQ(kp[0].response, 9);
    float last_x = -1;  // the three 5s keep their relative order
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(kp[i].response, 5);
      EXPECT_GT(kp[i].pt.x, last_x);
      last_x = kp[i].pt.x;
    }
  } while (std::next_permutation(r.begin(), r.end()));
  std::vector<pxKeypointS> kp = {{{0, 0}, 1}, {{1, 0}, 2}};
  int n = 2;
  // A list no longer than the number asked for is left alone, and so is one with a negative
  // number; 0 empties it.
  pxretainBest(&n, kp.data(), 2, a.info());
  EXPECT_EQ(n, 2);
  pxretainBest(&n, kp.data(), -1, a.info());
  EXPECT_EQ(n, 2);
  pxretainBest(&n, kp.data(), 0, a.info());
  EXPECT_EQ(n, 0);
}

TEST(PanoFast, PartialOrderingOnLongListsWithTies) {
  Arena a(64);
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    const auto bytes = pano_test::RandomBytes(400, seed);
    const int m = 33 + static_cast<int>(seed * 37 % 350);
    std::vector<pxKeypointS> kp(m);
    // Only 17 different responses over at least 36 points force many ties, while x keeps the
    // original index as an identity for each point.
    for (int i = 0; i < m; ++i)
      kp[i] = {{static_cast<float>(i), 0}, static_cast<float>(bytes[i] % 17)};
    auto sorted = kp;
    std::stable_sort(sorted.begin(), sorted.end(), [](const pxKeypointS& x, const pxKeypointS& y) {
      return x.response > y.response;
    });
    // Lies in 1 to m - 1, so both work[nth] and sorted[nth - 1] exist.
    const int nth = static_cast<int>(seed * 11 % (m - 1)) + 1;
    auto work = kp;
    px_nth_element(work.data(), work.data() + nth, work.data() + m);
    EXPECT_EQ(work[nth].response, sorted[nth].response);
    for (int i = 0; i < nth; ++i) EXPECT_GE(work[i].response, work[nth].response);
    for (int i = nth + 1; i < m; ++i) EXPECT_LE(work[i].response, work[nth].response);
    std::vector<float> xs;  // nothing lost or duplicated
    for (const auto& k : work) xs.push_back(k.pt.x);
    std::sort(xs.begin(), xs.end());
    for (int i = 0; i < m; ++i) ASSERT_EQ(xs[i], static_cast<float>(i));

    int n = m;
    work = kp;
    pxretainBest(&n, work.data(), nth, a.info());
    ASSERT_GE(n, nth);
    // The response of the nth best point. Ties may push the count above nth, but nothing below the
    // cut may stay and everything strictly above it must; how many of the ties remain is left open
    // here.
    const float cut = sorted[nth - 1].response;
    for (int i = 0; i < n; ++i) EXPECT_GE(work[i].response, cut);
    const auto above = [&](const pxKeypointS& k) { return k.response > cut; };
    EXPECT_EQ(std::count_if(work.begin(), work.begin() + n, above),
              std::count_if(kp.begin(), kp.end(), above));
  }
}

}  // namespace
