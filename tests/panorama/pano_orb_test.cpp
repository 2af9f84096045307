/*
 * Checks the ORB feature extractor as a whole and in its parts: level budgets and sizes, angles,
 * patterns, corner scores, smoothing, borders and descriptors. Most whole-pipeline tests draw a
 * synthetic scene and send it through one helper, which fills the outputs with marker values and
 * the arena with a chosen byte. Writes past the end, fields left alone and use of stale memory can
 * then be seen in the result. The part tests compare with small tables, with sums written out, or
 * with the plain form of the same kernel. Log capture must be running before a call whose lines
 * are examined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "panorama/pano_match.h"
#include "panorama/pano_orb.h"
#include "platform/android/host.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

// Textured background with rectangles of random brightness: plenty of
// corners at every pyramid level.
std::vector<pxUInt8> Scene(int w, int h, uint32_t seed) {
  auto img = pano_test::TexturedImage(w, h, seed, 12);
  const auto r = pano_test::RandomBytes(400, seed + 100);
  for (int i = 0; i < 80; ++i) {
    // Scaling by 256 keeps the corner inside the image for every byte value. Sides run from 4 to
    // 27 pixels, and the loops below clip them at the right and bottom. Five bytes per rectangle
    // use up the 400 exactly.
    const int x0 = r[5 * i] * w / 256, y0 = r[5 * i + 1] * h / 256;
    const int rw = 4 + r[5 * i + 2] % 24, rh = 4 + r[5 * i + 3] % 24;
    for (int y = y0; y < std::min(h, y0 + rh); ++y)
      for (int x = x0; x < std::min(w, x0 + rw); ++x) img[y * w + x] = r[5 * i + 4];
  }
  return img;
}

struct OrbOut {
  int n = -1;
  std::vector<pxKeypoint> kp;
  std::vector<pxUInt8> desc;
};

// Runs the extractor once and returns its count with both output buffers in full, so that callers
// can also examine the entries behind the last point. A count of -1 means that the extractor never
// wrote it.
OrbOut RunOrb(const std::vector<pxUInt8>& img, int w, int h, const orb_paras& p,
              size_t arena = 8u << 20, pxUInt8 arena_fill = 0, bool want_kp = true,
              bool want_desc = true) {
  OrbOut o;
  // Four spare entries follow the nfeatures asked for. Their markers, octave -1, class_id 77 and
  // descriptor bytes 0xA5, show whether anything was written too far.
  o.kp.assign(static_cast<size_t>(p.nfeatures) + 4, pxKeypoint{{-1, -1}, -1, -1, -1, -1, 77});
  o.desc.assign(32 * (static_cast<size_t>(p.nfeatures) + 4), 0xA5);
  Arena a(arena);
  // The arena is filled before the run so that a result depending on memory never initialised
  // changes with the fill byte.
  std::memset(a.base(), arena_fill, arena);
  pxImageInfo src = pano_test::GreyInfo(const_cast<pxUInt8*>(img.data()), w, h, w);
  pxORBInfo info{-1, want_kp ? o.kp.data() : nullptr, want_desc ? o.desc.data() : nullptr};
  android_host::StartCapture();
  pxorb_operator_c(&src, &info, &p, a.info());
  android_host::StopCapture();
  o.n = info.point_num;
  return o;
}

TEST(PanoOrb, LevelBudgetsSizesAndOrientationTable) {
  const orb_paras p = pano_test::DriverParams();
  int b[4];
  px_orb_level_budgets(&p, b);
  // The budgets shrink by about 1 / 1.2 from level to level, like the image sides, and the four
  // add up to 500.
  EXPECT_EQ(b[0], 161);
  EXPECT_EQ(b[1], 134);
  EXPECT_EQ(b[2], 112);
  EXPECT_EQ(b[3], 93);

  const float scales[4] = {1.0f, 1.2f, 1.44f, 1.728f};
  // Sizes are rounded to the nearest pixel: at level 3, 1440 / 1.728 = 833.3 gives 833 and 720 /
  // 1.728 = 416.7 gives 417.
  const int sizes[4][2] = {{1440, 720}, {1200, 600}, {1000, 500}, {833, 417}};
  for (int l = 0; l < 4; ++l) {
    EXPECT_FLOAT_EQ(getScale(l, 0, p.scaleFactor), scales[l]);
    const pxSize s = px_orb_level_size(&p, l, 1440, 720);
    EXPECT_EQ(s.s32Width, sizes[l][0]) << l;
    EXPECT_EQ(s.s32Height, sizes[l][1]) << l;
  }
  // A point at (100, 40) of level 2 is reported at about (144, 57.6).
  EXPECT_NEAR(100 * getScale(2, 0, p.scaleFactor), 144.0, 1e-3);
  EXPECT_NEAR(40 * getScale(2, 0, p.scaleFactor), 57.6, 1e-3);
  EXPECT_NEAR(31 * getScale(2, 0, p.scaleFactor), 44.64, 1e-3);

  int umax[17];
  umax[16] = -99;
  px_orb_umax(15, umax);
  // Entry v is the half-width of row v in a disc of radius 15; row 8 gives sqrt(225 - 64) = 12.7,
  // so 13. The outer rows mirror the inner ones to keep the disc symmetric: four rows, 0 to 3,
  // reach column 15, so row 15 reaches column 3.
  const int want[16] = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};
  for (int v = 0; v < 16; ++v) EXPECT_EQ(umax[v], want[v]) << v;
  EXPECT_EQ(umax[16], -99);  // the last entry is not set
}

TEST(PanoOrb, FastAtan2Table) {
  struct Case {
    float y, x, deg, tol;
  };
  // Arguments go y first and results are degrees from 0 up to 360. The diagonals show the error of
  // the approximation: 44.9904 instead of 45, and by symmetry 180 - 44.9904 = 135.0096. The axes
  // are exact, and (0, 0) gives 0.
  const Case cases[] = {{0, 0, 0, 0},         {1, -1, 135.0096f, 1e-3f}, {-1, 0, 270, 0},
                        {1, 0, 90, 0},        {0, -1, 180, 0},           {1, 1, 44.9904f, 1e-3f},
                        {-1, 1, 315.0096f, 1e-3f}, {2, 1, 63.43f, 0.01f}};
  for (const Case& c : cases) EXPECT_NEAR(fastAtan2(c.y, c.x), c.deg, c.tol) << c.y << "," << c.x;
}

TEST(PanoOrb, PatternTableAndGenerators) {
  EXPECT_EQ(pxbit_pattern_31_[0], 8);
  EXPECT_EQ(pxbit_pattern_31_[1], -3);
  EXPECT_EQ(pxbit_pattern_31_[2], 9);
  EXPECT_EQ(pxbit_pattern_31_[3], 5);
  EXPECT_EQ(pxbit_pattern_31_[1020], -1);
  EXPECT_EQ(pxbit_pattern_31_[1023], -11);
  // With offsets between -13 and 12, no sample lies farther than 13 * sqrt(2), about 18.4 pixels,
  // from its point, whatever the angle.
  EXPECT_EQ(*std::min_element(pxbit_pattern_31_, pxbit_pattern_31_ + 1024), -13);
  EXPECT_EQ(*std::max_element(pxbit_pattern_31_, pxbit_pattern_31_ + 1024), 12);

  pxUInt64 st = 1;
  EXPECT_EQ(RNG_uniform(5, 5, &st), 5);
  EXPECT_EQ(st, 1u);  // no step when the range is empty
  // The first number drawn from state 1 is 4164903690. Its remainder by 10 is 0, so the result is
  // the lower end of the range, 10.
  EXPECT_EQ(RNG_uniform(10, 20, &st), 10 + static_cast<int>(4164903690u % 10));

  std::vector<ZPOINT> pat(512);
  makeRandomPattern(21, pat.data(), 512);
  // A patch of 21 allows offsets up to 21 / 2 = 10 on either side of the centre.
  for (const auto& q : pat) {
    EXPECT_GE(q.x, -10);
    EXPECT_LE(q.x, 10);
    EXPECT_GE(q.y, -10);
    EXPECT_LE(q.y, 10);
  }
  std::vector<ZPOINT> again(512);
  // A second call must give the same points, so the generator cannot carry state over from one
  // call to the next.
  makeRandomPattern(21, again.data(), 512);
  EXPECT_EQ(0, std::memcmp(pat.data(), again.data(), 512 * sizeof(ZPOINT)));

  std::vector<ZPOINT> base(512), tuples(128 * 4);
  // Each base point has its own x, so comparing x alone is enough to find a point used twice in
  // one tuple.
  for (int i = 0; i < 512; ++i) base[i] = ZPOINT{i, -i};
  initializeOrbPattern(base.data(), tuples.data(), 128, 4, 512);
  for (int t = 0; t < 128; ++t)
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) EXPECT_NE(tuples[4 * t + a].x, tuples[4 * t + b].x);
}

TEST(PanoOrb, DeterministicWhateverTheArenaHeld) {
  const int w = 320, h = 240;
  const auto img = Scene(w, h, 1);
  const orb_paras p = pano_test::DriverParams();
  const OrbOut a = RunOrb(img, w, h, p, 8u << 20, 0x00);
  // Only the previous content of the arena differs between the two runs, so any difference in
  // points or descriptors comes from memory read before it was written.
  const OrbOut b = RunOrb(img, w, h, p, 8u << 20, 0xFF);
  ASSERT_GT(a.n, 100);
  ASSERT_LE(a.n, 500);
  ASSERT_EQ(a.n, b.n);
  EXPECT_EQ(0, std::memcmp(a.kp.data(), b.kp.data(), sizeof(pxKeypoint) * a.n));
  EXPECT_EQ(a.desc, b.desc);
  int budgets[4];
  px_orb_level_budgets(&p, budgets);
  int per_level[4] = {0, 0, 0, 0};
  int last_octave = 0;
  for (int i = 0; i < a.n; ++i) {
    const pxKeypoint& k = a.kp[i];
    ASSERT_GE(k.octave, last_octave);  // level by level
    last_octave = k.octave;
    ++per_level[k.octave];
    // Points are reported in source coordinates, so dividing by the level's scale leads back to
    // the pixel where the corner was found.
    const float s = getScale(k.octave, 0, p.scaleFactor);
    EXPECT_FLOAT_EQ(k.size, 31 * s);
    EXPECT_GE(k.angle, 0.f);
    EXPECT_LT(k.angle, 360.f);
    EXPECT_EQ(k.class_id, 77);  // never written
    // Level coordinates are whole pixels at least edgeThreshold inside.
    const float lx = k.pt.x / s, ly = k.pt.y / s;
    EXPECT_NEAR(lx, std::round(lx), 1e-3);
    EXPECT_GE(lx, 31 - 1e-3);
    EXPECT_GE(ly, 31 - 1e-3);
  }
  for (int l = 0; l < 4; ++l) EXPECT_LE(per_level[l], budgets[l]);
  // Nothing past point_num is written.
  EXPECT_EQ(a.kp[a.n].class_id, 77);
  EXPECT_EQ(a.kp[a.n].octave, -1);
  for (size_t i = 32 * static_cast<size_t>(a.n); i < a.desc.size(); ++i) ASSERT_EQ(a.desc[i], 0xA5);
}

TEST(PanoOrb, OutputsAreIndependentOfEachOther) {
  const int w = 240, h = 200;
  const auto img = Scene(w, h, 2);
  orb_paras p = pano_test::DriverParams();
  const OrbOut full = RunOrb(img, w, h, p);
  // Either output may be null. The count and the remaining output must not change when the other
  // one is left out.
  const OrbOut only_desc = RunOrb(img, w, h, p, 8u << 20, 0, false, true);
  const OrbOut only_kp = RunOrb(img, w, h, p, 8u << 20, 0, true, false);
  ASSERT_GT(full.n, 0);
  EXPECT_EQ(only_desc.n, full.n);
  EXPECT_EQ(only_desc.desc, full.desc);
  EXPECT_EQ(only_kp.n, full.n);
  EXPECT_EQ(0, std::memcmp(only_kp.kp.data(), full.kp.data(), sizeof(pxKeypoint) * full.n));
  EXPECT_EQ(only_kp.desc[0], 0xA5);
  // Neither output wanted: nothing at all is written.
  const OrbOut none = RunOrb(img, w, h, p, 8u << 20, 0, false, false);
  // The marker -1 survives, so not even the count is written when there is nowhere to put results.
  EXPECT_EQ(none.n, -1);
}

TEST(PanoOrb, OneLevelStepGivesTheFirstLevelPoints) {
  const int w = 240, h = 200, B = 32;
  const auto img = Scene(w, h, 6);
  const orb_paras p = pano_test::DriverParams();
  const OrbOut full = RunOrb(img, w, h, p);
  // The plane has 32 extra pixels on each side, and the region starts inside them, so the kernels
  // may read beyond the image edge once the border is filled.
  std::vector<pxUInt8> level((w + 2 * B) * (h + 2 * B));
  PXImageR L = pano_test::Region(level.data(), w + 2 * B, h + 2 * B, B, B, w, h);
  pxImageInfo src = pano_test::GreyInfo(const_cast<pxUInt8*>(img.data()), w, h, w);
  Arena a(4u << 20);
  px_copyMakeBorder(&src, &L, B, B, B, B, BORDER_REFLECT_101, a.info());
  std::vector<pxKeypoint> kp(161);
  // The count goes in as the limit and comes back as the number found; 161 is the first level's
  // budget from the table test above.
  int n = 161;
  android_host::StartCapture();
  slam_pxcomputeKeyPoints_c(&L, kp.data(), &n, 0, 0, p.scaleFactor, 31, 31, HARRIS_SCORE, a.info());
  // Points come level by level, so those of level 0 form the front of the full result and can be
  // compared index by index.
  android_host::StopCapture();
  int level0 = 0;
  while (level0 < full.n && full.kp[level0].octave == 0) ++level0;
  ASSERT_GT(n, 0);
  ASSERT_EQ(n, level0);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(kp[i].pt.x, full.kp[i].pt.x);
    EXPECT_EQ(kp[i].pt.y, full.kp[i].pt.y);
    EXPECT_EQ(kp[i].angle, full.kp[i].angle);
    EXPECT_EQ(kp[i].response, full.kp[i].response);
  }
}

TEST(PanoOrb, FastScoresWithoutHarris) {
  const int w = 240, h = 200;
  const auto img = Scene(w, h, 3);
  orb_paras p = pano_test::DriverParams();
  p.scoreType = FAST_SCORE;
  // The buffers are set up here rather than by RunOrb because this test needs the captured log
  // lines, which the helper does not return.
  OrbOut o;
  o.kp.resize(500);
  o.desc.resize(500 * 32);
  Arena a(8u << 20);
  pxImageInfo src = pano_test::GreyInfo(const_cast<pxUInt8*>(img.data()), w, h, w);
  pxORBInfo info{0, o.kp.data(), o.desc.data()};
  android_host::StartCapture();
  pxorb_operator_c(&src, &info, &p, a.info());
  const auto lines = android_host::TakeCapture();
  android_host::StopCapture();
  ASSERT_GT(info.point_num, 0);
  for (int i = 0; i < info.point_num; ++i) {
    EXPECT_GE(o.kp[i].response, 30.f);
    // A FAST score is a difference of grey levels and therefore a whole number.
    EXPECT_EQ(o.kp[i].response, std::floor(o.kp[i].response));
  }
  // The two stages belonging to Harris scoring must still log a line for each of the four levels,
  // with a time of 0.
  int zeros_all = 0, zeros_resp = 0, levels = 0;
  for (const auto& l : lines) {
    if (l.text == "TSL_time:orb:fast:3-6 retain all = 0\n") ++zeros_all;
    if (l.text == "TSL_time:orb:fast:4-6 responses  = 0\n") ++zeros_resp;
    if (l.text.rfind("TSL_time:orb:level[", 0) == 0) ++levels;
    EXPECT_EQ(l.tag, "PX_PANO");
  }
  EXPECT_EQ(zeros_all, 4);
  EXPECT_EQ(zeros_resp, 4);
  EXPECT_EQ(levels, 4);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(lines.back().text.rfind("TSL_time:orb:all = ", 0), 0u);
}

TEST(PanoOrb, UnservableParametersAndSmallArena) {
  const int w = 160, h = 120;
  const auto img = Scene(w, h, 4);
  orb_paras p = pano_test::DriverParams();
  // An unknown WTA_K is found after the key-point pass: the seven lines of
  // every level are logged, then the error, with point_num unwritten.
  for (int wta : {5, 1, -3}) {
    p.WTA_K = wta;
    // The error message goes to standard output and not to the log, so both are captured.
    testing::internal::CaptureStdout();
    android_host::StartCapture();
    // Only descriptors are requested, the output that depends on WTA_K.
    pxORBInfo info{-1, nullptr, nullptr};
    std::vector<pxUInt8> desc(32 * 500);
    info.descriptors = desc.data();
    Arena a(8u << 20);
    pxImageInfo src = pano_test::GreyInfo(const_cast<pxUInt8*>(img.data()), w, h, w);
    pxorb_operator_c(&src, &info, &p, a.info());
    const auto lines = android_host::TakeCapture();
    android_host::StopCapture();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.point_num, -1) << wta;
    EXPECT_NE(out.find("pxorb_operator_c: data error!"), std::string::npos) << wta;
    int fast_all = 0, fast_lines = 0, later = 0;
    for (const auto& l : lines) {
      fast_all += l.text.rfind("TSL_time:orb:fast:all ", 0) == 0;
      fast_lines += l.text.rfind("TSL_time:orb:fast:", 0) == 0;
      later += l.text.rfind("TSL_time:orb:level[", 0) == 0 || l.text.rfind("TSL_time:orb:all", 0) == 0;
    }
    EXPECT_EQ(fast_all, 4) << wta;
    // Seven lines for each of four levels make 28.
    EXPECT_EQ(fast_lines, 28) << wta;
    EXPECT_EQ(later, 0) << wta;
  }
  // Settings that would divide by zero in the budgets or build levels no
  // smaller than the one before are refused before any work.
  struct Bad {
    int nlevels;
    double scaleFactor;
  };
  // In order: too many levels, a factor of 1 whose geometric sum divides by 1 - 1 = 0, a factor
  // that would enlarge each level, and NaN, for which every ordered comparison is false.
  for (const Bad& b : {Bad{9, 1.2}, Bad{2, 1.0}, Bad{4, 0.8}, Bad{4, std::nan("")}}) {
    p = pano_test::DriverParams();
    p.nlevels = b.nlevels;
    p.scaleFactor = b.scaleFactor;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunOrb(img, w, h, p).n, -1) << b.nlevels << " " << b.scaleFactor;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("data error!"), std::string::npos);
  }
  // An arena too small for the pyramid gives no points.
  p = pano_test::DriverParams();
  // Running out of arena reports 0 points, unlike the refused settings above, which leave the
  // count at -1.
  EXPECT_EQ(RunOrb(img, w, h, p, 40000).n, 0);
  // Tiny images, down to levels of no pixels, give no points and stay in bounds.
  p.nlevels = 8;
  // The width 62 is the limiting case of the 31-pixel edge filter: a column would have to be at
  // least 31 and below 62 - 31 = 31.
  for (const auto& s : {std::pair<int, int>{1, 1}, {3, 2}, {40, 7}, {62, 200}}) {
    const auto small = pano_test::RandomBytes(static_cast<size_t>(s.first) * s.second, 9);
    EXPECT_EQ(RunOrb(small, s.first, s.second, p, 1u << 20).n, 0) << s.first << "x" << s.second;
  }
  const auto empty = pano_test::RandomBytes(4, 9);
  EXPECT_EQ(RunOrb(empty, 0, 4, p, 1u << 20).n, 0);
}

// A single level is the source at its own size whatever the scale factor
// (1.0 included), with the whole budget; a negative edge threshold turns the
// border filter off, like 0, and the points near the edge read only filled
// band pixels.
TEST(PanoOrb, SingleLevelAndNegativeEdgeThreshold) {
  const int w = 200, h = 160;
  const auto img = Scene(w, h, 21);
  orb_paras p = pano_test::DriverParams();
  p.nlevels = 1;
  p.nfeatures = 60;
  // The reference uses the driver's own scale factor, so the runs below differ from it in that
  // factor alone.
  const OrbOut ref = RunOrb(img, w, h, p);
  ASSERT_EQ(ref.n, 60);
  // Both factors are refused when there are several levels, but here no second level is ever built
  // from them.
  for (double sf : {1.0, 0.5}) {
    p.scaleFactor = sf;
    int budget = -1;
    px_orb_level_budgets(&p, &budget);
    EXPECT_EQ(budget, 60);
    const OrbOut o = RunOrb(img, w, h, p);
    ASSERT_EQ(o.n, ref.n) << sf;
    for (int i = 0; i < o.n; ++i) {
      EXPECT_EQ(o.kp[i].octave, 0);
      EXPECT_EQ(o.kp[i].pt.x, ref.kp[i].pt.x);
      EXPECT_EQ(o.kp[i].pt.y, ref.kp[i].pt.y);
      EXPECT_EQ(o.kp[i].size, 31.f);
    }
    EXPECT_EQ(o.desc, ref.desc) << sf;
  }

  p = pano_test::DriverParams();
  p.edgeThreshold = 0;
  const OrbOut zero = RunOrb(img, w, h, p, 8u << 20, 0x00);
  ASSERT_GT(zero.n, 0);
  for (int edge : {-1, -40}) {
    p.edgeThreshold = edge;
    // If a point near the edge read a band pixel that had not been filled, the two fill values
    // would give different responses, angles or descriptors.
    for (pxUInt8 fill : {0x00, 0xFF}) {
      const OrbOut o = RunOrb(img, w, h, p, 8u << 20, fill);
      ASSERT_EQ(o.n, zero.n) << edge;
      EXPECT_EQ(o.desc, zero.desc) << edge << " " << int(fill);
      for (int i = 0; i < o.n; ++i) {
        EXPECT_EQ(o.kp[i].pt.x, zero.kp[i].pt.x);
        EXPECT_EQ(o.kp[i].angle, zero.kp[i].angle);
        EXPECT_EQ(o.kp[i].response, zero.kp[i].response);
      }
    }
  }
  // The filter is really off: some points lie closer to the edge than the
  // default threshold allows.
  int near_edge = 0;
  for (int i = 0; i < zero.n; ++i) {
    const float s = getScale(zero.kp[i].octave, 0, p.scaleFactor);
    const float x = zero.kp[i].pt.x / s, y = zero.kp[i].pt.y / s;
    // The level's own size is needed to measure the distance to the right and bottom edges, since
    // the coordinates were divided back to that level.
    const pxSize L = px_orb_level_size(&p, zero.kp[i].octave, w, h);
    near_edge += x < 31 || y < 31 || x >= L.s32Width - 31 || y >= L.s32Height - 31;
  }
  EXPECT_GT(near_edge, 0);
}

// The Harris block follows blockSize: on a ramp of slope 1 every gradient
// is (8, 0), so the response, normalised by the block's size, is the same
// -0.04 (64 bs^2)^2 / (4 bs 255)^4 for every size; a step 3 columns right of
// the point lies outside the gradients of a 3 x 3 block and of a 4 x 4 one
// (columns -2 to 1), inside those of larger ones.
TEST(PanoOrb, HarrisResponseOverTheGivenBlock) {
  const int n = 48;
  std::vector<pxUInt8> ramp(n * n), step(n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      ramp[y * n + x] = static_cast<pxUInt8>(x);
      // The point is at column 20, so the step lies between columns 22 and 23. A 3 x 3 gradient
      // first sees it when centred on column 22, while the blocks of 3 and 4 end at column 21.
      step[y * n + x] = x < 23 ? 10 : 200;
    }
  Arena a(1 << 16);
  // With no vertical gradient the determinant is 0 and only -0.04 times the squared trace remains.
  // The factor bs^4 stands above and below the line and cancels, which leaves 4096 / 256 over
  // 255^4.
  const double want = -0.04 * 4096.0 / (256.0 * std::pow(255.0, 4));
  for (int bs : {1, 3, 4, 7, 9, 16, 17, 30}) {
    // The response starts at 99, so a point left unscored could not pass for one that was
    // computed.
    pxKeypointS k{{20.f, 20.f}, 99.f};
    slam_pxHarrisResponses(ramp.data(), n, n, n, 1, &k, bs, 0.04f, a.info());
    EXPECT_NEAR(k.response / want, 1.0, 1e-5) << bs;
    pxKeypointS e{{20.f, 20.f}, 99.f};
    slam_pxHarrisResponses(step.data(), n, n, n, 1, &e, bs, 0.04f, a.info());
    // Larger blocks see a straight edge, with gradient in one direction only, and so get a
    // negative response.
    if (bs <= 4) EXPECT_EQ(e.response, 0.f) << bs;
    else EXPECT_LT(e.response, 0.f) << bs;
  }
  pxKeypointS k{{20.f, 20.f}, 99.f};
  slam_pxHarrisResponses(ramp.data(), n, n, n, 1, &k, 0, 0.04f, a.info());
  // A block size of 0 is ignored and the old response stays.
  EXPECT_EQ(k.response, 99.f);
}

// Identical isolated dots: every FAST score and every Harris response ties.
std::vector<pxUInt8> Dots(int w, int h, int spacing) {
  std::vector<pxUInt8> img(static_cast<size_t>(w) * h, 40);
  for (int y = spacing / 2; y < h; y += spacing)
    for (int x = spacing / 2; x < w; x += spacing) img[y * w + x] = 220;
  return img;
}

TEST(PanoOrb, TiesAtTheBudgetCutStayWithinTheOutputs) {
  const int w = 300, h = 300;
  // At a spacing of 6, 40 x 40 = 1600 dots lie inside the 31-pixel margin of level 0, columns 33
  // to 267. That is far more than the budget of 161, so the cut falls among equal scores.
  const auto img = Dots(w, h, 6);
  orb_paras p = pano_test::DriverParams();
  const OrbOut o = RunOrb(img, w, h, p);
  ASSERT_LE(o.n, 500);
  int b[4];
  px_orb_level_budgets(&p, b);
  int level0 = 0;
  for (int i = 0; i < o.n; ++i) level0 += o.kp[i].octave == 0;
  EXPECT_EQ(level0, b[0]);  // the tied candidates are cut at the budget
  EXPECT_EQ(o.kp[o.n].octave, -1);
  for (size_t i = 32 * static_cast<size_t>(o.n); i < o.desc.size(); ++i) ASSERT_EQ(o.desc[i], 0xA5);

  // Budgets rounded per level may add up to more than nfeatures.
  p.nfeatures = 5;
  p.nlevels = 8;
  p.scaleFactor = 1.0101;
  // Each level's share is about 0.6 of a point and rounds up to 1, so seven such levels already
  // ask for more than the 5 points wanted.
  int b8[8], sum = 0;
  px_orb_level_budgets(&p, b8);
  for (int v : b8) sum += v;
  ASSERT_GT(sum, p.nfeatures);
  const OrbOut few = RunOrb(img, w, h, p, 32u << 20);
  // The total has to be capped at nfeatures, because a caller sizes its buffers by that number and
  // not by the sum of the budgets.
  EXPECT_EQ(few.n, 5);
  EXPECT_EQ(few.kp[5].octave, -1);
  for (size_t i = 32 * 5; i < few.desc.size(); ++i) ASSERT_EQ(few.desc[i], 0xA5);
}

// A smoothed-image region of s x s around its centre.
PXImageR Whole(std::vector<pxUInt8>& buf, int s) { return pano_test::Region(buf.data(), s, s, 0, 0, s, s); }

TEST(PanoOrb, DescriptorOfAQuarterTurnIsTheDescriptorOfTheTurnedImage) {
  const int s = 64, c = 32;
  auto S = pano_test::RandomBytes(s * s, 11);
  // Column 0 of T stays 0, because u = -32 would need row 64 of S. Pattern samples stay within
  // about 19 pixels of the centre, so that column is never read.
  std::vector<pxUInt8> T(s * s);
  // T(c + u, c + v) = S(c + v, c - u): sampling T at (-py, px) reads S at (px, py).
  for (int v = -c; v < c; ++v)
    for (int u = -c + 1; u < c; ++u) T[(c + v) * s + c + u] = S[(c - u) * s + c + v];
  std::vector<ZPOINT> pattern(512);
  for (int i = 0; i < 512; ++i) pattern[i] = ZPOINT{pxbit_pattern_31_[2 * i], pxbit_pattern_31_[2 * i + 1]};
  const PXImageR is = Whole(S, s), it = Whole(T, s);
  // Both points sit at the centre of their image and differ only in angle, so equal descriptors
  // mean that the pattern was turned exactly with the image.
  const pxKeypoint k0{{32, 32}, 31, 0.f, 0, 0, 0};
  const pxKeypoint k90{{32, 32}, 31, 90.f, 0, 0, 0};
  pxUInt8 d0[32], d90[32], dplain[32];
  calc_orb_descriptor(OrbDescriptorParam{d0, &k0, &is, pattern.data(), 32, 2, 0, 1});
  calc_orb_descriptor(OrbDescriptorParam{d90, &k90, &it, pattern.data(), 32, 2, 0, 1});
  EXPECT_EQ(0, std::memcmp(d0, d90, 32));
  // Angle 0 samples the pattern unrotated.
  for (int b = 0; b < 32; ++b)
    for (int j = 0; j < 8; ++j) {
      // Bit j of byte b compares pattern points 16b + 2j and the next one: bit 2 of byte 3 uses
      // points 52 and 53. It is set when the first sample is strictly darker.
      const ZPOINT p = pattern[16 * b + 2 * j], q = pattern[16 * b + 2 * j + 1];
      const bool bit = S[(c + p.y) * s + c + p.x] < S[(c + q.y) * s + c + q.x];
      ASSERT_EQ(((d0[b] >> j) & 1) != 0, bit) << b << "," << j;
    }
  // The plain form must give the same bytes for the turned point as the regular one.
  calc_orb_descriptor_c(OrbDescriptorParam{dplain, &k90, &it, pattern.data(), 32, 2, 0, 1});
  EXPECT_EQ(0, std::memcmp(dplain, d90, 32));
}

TEST(PanoOrb, VectorAndPlainDescriptorsAgree) {
  const int s = 96;
  auto img = pano_test::RandomBytes(s * s, 12);
  const PXImageR r = Whole(img, s);
  std::vector<ZPOINT> pattern(512);
  for (int i = 0; i < 512; ++i) pattern[i] = ZPOINT{pxbit_pattern_31_[2 * i], pxbit_pattern_31_[2 * i + 1]};
  std::vector<pxKeypoint> kps;
  const auto rnd = pano_test::RandomBytes(600, 13);
  for (int i = 0; i < 150; ++i) {
    // Most points well inside, some near the edge where samples are clamped.
    const float x = static_cast<float>(i < 120 ? 28 + rnd[4 * i] % 40 : rnd[4 * i] % s);
    // The first 120 points lie in 28 to 67 of 96 pixels, which leaves 28 on either side, more than
    // the pattern can reach at any angle.
    const float y = static_cast<float>(i < 120 ? 28 + rnd[4 * i + 1] % 40 : rnd[4 * i + 1] % s);
    // Two bytes form a 16-bit number that is scaled to the range from 0 to just below 360.
    const float a = (rnd[4 * i + 2] * 256 + rnd[4 * i + 3]) * (360.f / 65536.f);
    kps.push_back(pxKeypoint{{x, y}, 31, a, 0, 0, 0});
  }
  for (int wta : {2, 3, 4}) {
    // The buffers start with different values, so a byte that neither form writes makes the
    // comparison fail.
    std::vector<pxUInt8> dv(32 * kps.size()), dc(32 * kps.size(), 1);
    calc_orb_descriptor(OrbDescriptorParam{dv.data(), kps.data(), &r, pattern.data(), 32, wta, 0,
                                           static_cast<int>(kps.size())});
    calc_orb_descriptor_c(OrbDescriptorParam{dc.data(), kps.data(), &r, pattern.data(), 32, wta, 0,
                                             static_cast<int>(kps.size())});
    EXPECT_EQ(dv, dc) << wta;
  }
}

TEST(PanoOrb, SmoothingMatchesTheTwoDimensionalSumAndPlainForm) {
  // The weights add up to 256, so the two passes together multiply by 65536 and a flat area keeps
  // its value.
  const int k[7] = {18, 34, 49, 54, 49, 34, 18};
  for (int cols : {1, 7, 8, 13, 40}) {
    // The region starts at (3, 3), which gives the 7 x 7 window real pixels on all sides. The
    // window of output (r, c) therefore begins at buffer position (r, c).
    const int rows = 9, W = cols + 6, H = rows + 6;
    auto buf = pano_test::RandomBytes(static_cast<size_t>(W) * H, cols);
    const PXImageR src = pano_test::Region(buf.data(), W, H, 3, 3, cols, rows);
    std::vector<pxUInt8> o1(cols * rows), o2(cols * rows);
    PXImageR d1 = pano_test::Region(o1.data(), cols, rows, 0, 0, cols, rows);
    PXImageR d2 = pano_test::Region(o2.data(), cols, rows, 0, 0, cols, rows);
    Arena a(1 << 16);
    ASSERT_TRUE(px_gaussian7x7(&src, &d1, a.info()));
    ASSERT_TRUE(px_gaussian7x7_c(&src, &d2, a.info()));
    EXPECT_EQ(o1, o2);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        int sum = 0;
        for (int i = 0; i < 7; ++i)
          for (int j = 0; j < 7; ++j) sum += k[i] * k[j] * buf[(r + i) * W + c + j];
        // Adding half of 65536 before the shift rounds to nearest. Rounding happens once, on the
        // full sum, so a pass that rounded its intermediate values would fail here.
        ASSERT_EQ(o1[r * cols + c], (sum + 32768) >> 16) << r << "," << c;
      }
    // Regions of different sizes are refused, as is a short arena.
    PXImageR bad = d1;
    bad.roi.cols = cols + 1;
    EXPECT_FALSE(px_gaussian7x7(&src, &bad, a.info()));
    Arena tiny(16);
    android_host::StartCapture();
    // Sixteen bytes cannot hold the working rows, and the call has to report that by returning
    // false.
    EXPECT_FALSE(px_gaussian7x7(&src, &d1, tiny.info()));
    android_host::StopCapture();
  }
}

TEST(PanoOrb, BorderFillOfTheFirstLevel) {
  struct Case {
    int p, n, type, want;
  };
  // Positions outside 0 to n - 1 are folded back as often as needed. With REFLECT_101 and n = 3,
  // -12 goes through 12, -8, 8, -4 and 4 to 0. With a single pixel every position gives 0, and a
  // position already inside is returned as it is.
  const Case cases[] = {{-1, 5, BORDER_REFLECT_101, 1}, {-2, 5, BORDER_REFLECT_101, 2},
                        {5, 5, BORDER_REFLECT_101, 3},  {-1, 5, BORDER_REFLECT, 0},
                        {6, 5, BORDER_REFLECT, 3},      {-3, 5, BORDER_REPLICATE, 0},
                        {9, 5, BORDER_REPLICATE, 4},    {-1, 5, BORDER_WRAP, 4},
                        {7, 5, BORDER_WRAP, 2},         {-7, 1, BORDER_REFLECT_101, 0},
                        {-12, 3, BORDER_REFLECT_101, 0}, {2, 5, 0, 2}};
  for (const Case& c : cases) EXPECT_EQ(borderInterpolate(c.p, c.n, c.type), c.want) << c.p << " " << c.type;

  // 3x2 source with a border of 2: reflection without the edge pixel.
  std::vector<pxUInt8> s = {1, 2, 3, 4, 5, 6};
  pxImageInfo si = pano_test::GreyInfo(s.data(), 3, 2, 3);
  std::vector<pxUInt8> d(7 * 6, 0);
  PXImageR dst = pano_test::Region(d.data(), 7, 6, 2, 2, 3, 2);
  Arena a(4096);
  // The source has only two rows, so the border of 2 folds twice: row -2 becomes 2 and then 0.
  // This is why the rows simply alternate.
  px_copyMakeBorder(&si, &dst, 2, 2, 2, 2, BORDER_REFLECT_101 | BORDER_ISOLATED, a.info());
  const std::vector<pxUInt8> want = {3, 2, 1, 2, 3, 2, 1,  //
                                     6, 5, 4, 5, 6, 5, 4,  //
                                     3, 2, 1, 2, 3, 2, 1,  //
                                     6, 5, 4, 5, 6, 5, 4,  //
                                     3, 2, 1, 2, 3, 2, 1,  //
                                     6, 5, 4, 5, 6, 5, 4};
  EXPECT_EQ(d, want);
  // No border: a packed copy, unless the destination already is the plane.
  std::vector<pxUInt8> padded = {1, 2, 3, 9, 4, 5, 6, 9};
  pxImageInfo pi = pano_test::GreyInfo(padded.data(), 3, 2, 4);
  std::vector<pxUInt8> packed(6, 0);
  // Only the start of the buffer is given; the call itself fills in the step, the data pointer and
  // the region, as checked below. The 9s are row padding and must not be copied.
  PXImageR pd{};
  pd.data_start = packed.data();
  px_copyMakeBorder(&pi, &pd, 0, 0, 0, 0, BORDER_REFLECT_101, a.info());
  EXPECT_EQ(packed, s);
  EXPECT_EQ(pd.step, 3);
  EXPECT_EQ(pd.data, packed.data());
  EXPECT_EQ(pd.roi.rows, 2);
  EXPECT_EQ(pd.roi.cols, 3);
}

// Rotates a w x w grey image a quarter turn clockwise: R(x', y') = I(y', w-1-x').
std::vector<pxUInt8> QuarterTurn(const std::vector<pxUInt8>& I, int w) {
  std::vector<pxUInt8> R(I.size());
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) R[y * w + x] = I[(w - 1 - x) * w + y];
  return R;
}

TEST(PanoOrb, KeyPointsAndDescriptorsTurnWithTheImage) {
  const int w = 256;
  const auto img = Scene(w, w, 5);
  const auto rot = QuarterTurn(img, w);
  const orb_paras p = pano_test::DriverParams();
  const OrbOut a = RunOrb(img, w, w, p);
  const OrbOut b = RunOrb(rot, w, w, p);
  int found = 0, total = 0, close = 0;
  for (int i = 0; i < a.n; ++i) {
    // Level 0 is not resampled, so its coordinates are whole pixels that can be compared exactly
    // after the turn.
    if (a.kp[i].octave != 0) continue;
    ++total;
    // The source pixel (x, y) lands at (w - 1 - y, x).
    const float x = w - 1 - a.kp[i].pt.y, y = a.kp[i].pt.x;
    for (int j = 0; j < b.n; ++j) {
      if (b.kp[j].octave != 0 || b.kp[j].pt.x != x || b.kp[j].pt.y != y) continue;
      ++found;
      EXPECT_EQ(b.kp[j].response, a.kp[i].response);
      float turn = b.kp[j].angle - a.kp[i].angle;
      // Angles wrap at 360: a point going from 280 to 10 degrees differs by -270, which is the
      // expected turn of 90.
      if (turn < 0) turn += 360;
      EXPECT_NEAR(turn, 90.f, 0.05f);
      const int d = px_hamming32(&a.desc[32 * i], &b.desc[32 * j]);
      // Up to 24 of the 256 bits may differ, since the angles agree only within a tolerance and a
      // sample can round to a neighbouring pixel.
      close += d <= 24;
      break;
    }
  }
  ASSERT_GT(total, 50);
  // One point in ten may be missing, and of those found one in ten may have a distant descriptor.
  // With 161 points, at least 144 have to be found again.
  EXPECT_GE(found, total * 9 / 10);
  EXPECT_GE(close, found * 9 / 10);
}

}  // namespace
