// Star descriptors: orientation tables, arctangents, window samplers, the
// descriptor drivers and the detect-and-describe entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "panorama/pano_star_desc.h"
#include "platform/android/host.h"
#include "fixtures/star_frames.h"
#include "tests/panorama/pano_test_util.h"

namespace {

// Exercises the star descriptor code from its setup tables up to the detect-and-describe entry,
// comparing results with hand-worked numbers, with each other and with sentinel values. Tables
// runs init_feature_param and keeps the arena alive as long as the two handles it yields.
// Lower-level tests feed those tables straight to the samplers and descriptor drivers, while
// Describe passes a whole frame through get_one_key_des and collects points and descriptors in a
// Frame. A Frame may be passed to Describe again: its buffers and point count carry over, so the
// second call appends. The tables must be built for the same frame size, shift and star size that
// Describe is given, and the rejection test breaks that on purpose.
struct Tables {
  pano_test::Arena arena;
  ZFeaParam* fp = nullptr;
  ZSurfInfo* si = nullptr;
  pxInt32 cap = 0;
  Tables(int rows, int cols, int level, int max_size, size_t len = 48u << 20) : arena(len) {
    void* a = nullptr;
    void* b = nullptr;
    cap = init_feature_param(&a, &b, rows, cols, level, max_size, &arena.info());
    fp = static_cast<ZFeaParam*>(a);
    si = static_cast<ZSurfInfo*>(b);
  }
};

// Edges are inclusive and come in the order left, right, top, bottom: 40 to 279 is 240 columns.
void ExpectRect(const ZRECT& r, int l, int rt, int t, int b, int rows, int cols) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.right, rt);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.bottom, b);
  EXPECT_EQ(r.rows, rows);
  EXPECT_EQ(r.cols, cols);
  EXPECT_EQ(r.area, rows * cols);
}

TEST(StarSetup, RectanglesCapacityAndShortArena) {
  Tables a(720, 1280, 2, 12);
  ASSERT_NE(a.fp, nullptr);
  // One key point per 25 pixels of point_rect: 100 * 240 / 25 = 960. The margin of 40 on each side
  // is 2 * 12 + 12 / 2 + 10, taken from the 320 x 180 reduced image.
  EXPECT_EQ(a.cap, 960);
  ExpectRect(a.fp->point_rect, 40, 279, 40, 139, 100, 240);
  ExpectRect(a.fp->responses_rect, 23, 296, 23, 156, 134, 274);
  ExpectRect(a.fp->base_rect, 0, 319, 0, 179, 180, 320);
  EXPECT_EQ(a.fp->lineThresholdProjected, 10);
  EXPECT_EQ(a.fp->lineThresholdBinarized, 8);
  EXPECT_EQ(a.fp->suppressNonmaxSize, 5);
  Tables b(720, 1280, 1, 32);
  EXPECT_EQ(b.cap, 180 * 460 / 25);
  ExpectRect(b.fp->point_rect, 90, 549, 90, 269, 180, 460);
  Tables c(720, 1280, 2, 45);
  // Size 45 needs a margin of 90 + 22 + 10 = 122 on each side, more than half of the 180 reduced
  // rows. The row count turns negative and the capacity with it, so callers have to test for a
  // value below zero as well as for 0.
  EXPECT_LT(c.cap, 0);
  // Without room: 0, null handles, the arena where it was.
  pano_test::Arena small(600000);
  // Starting at 64 tells an arena restored to its entry position from one reset to 0.
  small.info().nCurPos = 64;
  // The handles start non-null so that the null checks below prove the call wrote them.
  void* f = &small;
  void* s = &small;
  EXPECT_EQ(init_feature_param(&f, &s, 720, 1280, 2, 12, &small.info()), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(small.info().nCurPos, 64u);
}

TEST(StarTablesSurf, SamplesWeightsAndAngleWindows) {
  Tables a(64, 64, 0, 4);
  const ZSurfInfo& si = *a.si;
  // The 113 samples are the integer points with x * x + y * y <= 36, ordered by x and then y. At x
  // = -6 only y = 0 fits, at x = -5 y runs from -3 to 3, and x = -4 starts at y = -4.
  const int first[9][2] = {{-6, 0}, {-5, -3}, {-5, -2}, {-5, -1}, {-5, 0},
                           {-5, 1}, {-5, 2},  {-5, 3},  {-4, -4}};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(si.apt[k].x, first[k][0]);
    EXPECT_EQ(si.apt[k].y, first[k][1]);
  }
  EXPECT_EQ(si.apt[112].x, 6);
  EXPECT_EQ(si.apt[112].y, 0);
  for (int k = 0; k < 113; ++k) {
    const int x = si.apt[k].x, y = si.apt[k].y;
    if (x == 0 && y == 0) EXPECT_EQ(si.aptw[k], 10368835);
    // Only the four axis points (6, 0), (-6, 0), (0, 6) and (0, -6) lie exactly on the rim, and
    // they must share one weight.
    if (x * x + y * y == 36) EXPECT_EQ(si.aptw[k], 582052) << x << "," << y;
  }
  const int row0[20] = {0, 1, 3, 6, 10, 17, 24, 32, 38, 42, 42, 38, 32, 24, 17, 10, 6, 3, 1, 0};
  int total = 0, most = 0;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) {
      total += si.DW[r * 20 + c];
      most = std::max(most, si.DW[r * 20 + c]);
      // The weights must equal their transpose, so swapping rows and columns leaves them
      // unchanged.
      EXPECT_EQ(si.DW[r * 20 + c], si.DW[c * 20 + r]);
      if (r == 0) EXPECT_EQ(si.DW[c], row0[c]) << c;
    }
  EXPECT_EQ(total, 184976);
  EXPECT_EQ(most, 2656);
  EXPECT_EQ(si.DW[9 * 20 + 10], 2656);
  // Each of the 72 rows flags the whole degrees within 29 of a centre, and the centres step by 5
  // degrees. That is 59 distinct degrees, but column 360 repeats column 0, so windows containing 0
  // count 60. Row 5 (centre 25) still reaches 0, row 6 (centre 30) starts at 1, and row 67 (centre
  // 335) is the first to wrap past 360.
  for (int r = 0; r < 72; ++r) {
    const pxUInt8* row = si.angle_range_table + r * 361;
    int set = 0;
    for (int c = 0; c <= 360; ++c) set += row[c];
    EXPECT_EQ(set, (r <= 5 || r >= 67) ? 60 : 59) << r;
    EXPECT_EQ(row[360], row[0]) << r;
  }
  for (int c = 0; c <= 360; ++c)
    EXPECT_EQ(si.angle_range_table[c], (c <= 29 || c >= 331) ? 1 : 0) << c;
}

TEST(StarTablesSurf, GeometryPerSizeClass) {
  const int R = 300, C = 320;
  Tables a(R, C, 0, 4);
  // h is half the box side H. left and right are how far the boxes of all 113 samples reach from
  // the key point's column, which is the room a key point of that class needs.
  struct Row {
    int win, h, H, left, right;
  } rows[10] = {{11, 1, 2, 4, 5},    {16, 2, 4, 6, 7},    {22, 2, 4, 8, 9},   {33, 3, 6, 12, 13},
                {44, 4, 8, 16, 17},  {61, 6, 12, 23, 24}, {89, 9, 18, 34, 35}, {128, 12, 24, 48, 49},
                {179, 17, 34, 68, 69}, {252, 24, 48, 96, 96}};
  for (int i = 0; i < 10; ++i) {
    const ZSurfPos& P = a.si->surfpos[i];
    EXPECT_EQ(P.win_size, rows[i].win) << i;
    EXPECT_EQ(P.win_offset, rows[i].win - 1);
    EXPECT_EQ(P.p1, rows[i].h);
    EXPECT_EQ(P.p2, rows[i].H);
    // The integral image has C + 1 entries per row, so going H rows down and H columns right is H
    // * (C + 1) + H = H * (C + 2), the step to the box's opposite corner. p3 goes h rows straight
    // down.
    EXPECT_EQ(P.p8, rows[i].H * (C + 2));
    EXPECT_EQ(P.p3, rows[i].h * (C + 1));
    // Margins: boxes span columns c - left .. c + right.
    const int c = 150;
    int lo = 1 << 30, hi = -(1 << 30);
    for (int k = 0; k < 113; ++k) {
      // aptx holds 113 entries per image column, each the left edge of that sample's box; adding
      // the box side p2 gives its right edge.
      lo = std::min(lo, P.aptx[c * 113 + k]);
      hi = std::max(hi, P.aptx[c * 113 + k] + P.p2);
    }
    EXPECT_EQ(c - lo, rows[i].left) << i;
    EXPECT_EQ(hi - c, rows[i].right) << i;
  }
  // Half-integer offsets round to even: x = 0 samples of class 0.
  const ZSurfPos& P0 = a.si->surfpos[0];
  int k0 = 0;
  while (a.si->apt[k0].x != 0) ++k0;
  const int start[4] = {4, 4, 6, 6};
  // The unrounded edges are c - 0.5: 3.5 and 4.5 both become 4, 5.5 and 6.5 both become 6.
  // Rounding halves up would give 4, 5, 6, 7 instead.
  for (int c = 4; c < 8; ++c) EXPECT_EQ(P0.aptx[c * 113 + k0], start[c - 4]) << c;
}

TEST(StarArctangent, QuadrantsAndAccuracy) {
  EXPECT_EQ(kwFastAtan2(0, 0), 0.0f);
  EXPECT_NEAR(kwFastAtan2(1, 0), 90.0f, 1e-4);
  EXPECT_NEAR(kwFastAtan2(0, -1), 180.0f, 1e-4);
  EXPECT_NEAR(kwFastAtan2(-1, 0), 270.0f, 1e-4);
  for (int k = 0; k < 64; ++k) {
    // 64 steps of 0.0981 cover nearly the full circle, ending at about 6.18. The radius of 3 shows
    // that the result doesn't depend on the vector's length.
    const float a = k * 0.0981f, y = std::sin(a) * 3.0f, x = std::cos(a) * 3.0f;
    double want = std::atan2(y, x);
    // std::atan2 returns negative angles for the lower half plane, while the functions under test
    // return 0 up to a full turn.
    if (want < 0) want += 2 * M_PI;
    EXPECT_NEAR(kwFastAtan2r(y, x), want, 2e-4) << a;
    EXPECT_NEAR(kwFastAtan2(y, x), want * 180 / M_PI, 1e-2) << a;
  }
}

TEST(StarWindow, SamplersAgree) {
  const int R = 420, C = 420;
  const auto img = pano_test::TexturedImage(C, R, 17, 3);
  Tables a(R, C, 0, 4);
  std::vector<pxUInt8> w[7];
  for (int i = 0; i < 10; ++i)
    for (float ang : {0.0f, 0.3f, 1.5707964f, 2.2f, 4.0f}) {
      const ZSurfPos& P = a.si->surfpos[i];
      ZKeyPoint kp{};
      // Near the centre of the 420 x 420 image even the 252 window fits at any angle: its corners
      // lie about 125.5 * 1.414 = 178 pixels from the key point.
      kp.x = 210;
      kp.y = 209;
      const float s = std::sin(ang), c = std::cos(ang);
      // The buffers are longer than the window and prefilled, so a write well past its end shows
      // up in the check of byte n + 4 below.
      for (auto& v : w) v.assign(P.win_size * P.win_size + 8, 0xee);
      get_surf_win(w[0].data(), &kp, s, c, img.data(), &P, C, round_table);
      get_surf_win_o1(w[1].data(), &kp, s, c, img.data(), &P, C, round_table);
      get_surf_win_o1_neon(w[2].data(), &kp, s, c, img.data(), &P, C);
      EXPECT_EQ(get_surf_win_o1_neon_1(w[3].data(), &kp, s, c, img.data(), &P, C), P.win_size);
      get_surf_win_float(w[4].data(), &kp, s, c, img.data(), &P, C, round_table);
      get_surf_win_i32(w[5].data(), &kp, s, c, img.data(), &P, C, round_table);
      get_surf_win_o2(w[6].data(), &kp, s, c, img.data(), &P, C, round_table);
      const size_t n = P.win_size * P.win_size;
      for (int m = 1; m < 4; ++m)
        EXPECT_TRUE(std::equal(w[0].begin(), w[0].begin() + n, w[m].begin())) << i << " " << m;
      // The float and 1/8192 samplers place their samples a little apart
      // (the 1/2048 steps are truncated, which drifts over the largest
      // windows): close on average up to window 89.
      for (int m : {4, 5}) {
        if (i > 6) break;
        double diff = 0;
        for (size_t p = 0; p < n; ++p) diff += std::abs(w[m][p] - w[0][p]);
        EXPECT_LT(diff / n, 1.0) << i << " " << m;
      }
      EXPECT_EQ(w[0][n + 4], 0xee);
    }
  // Orientation 0, odd offset: the window is the image block around kp.
  const ZSurfPos& P = a.si->surfpos[0];
  // Class 0 has window 11 and offset 10, so the window reaches 5 pixels each way and its first
  // pixel is image row 45, column 35.
  ZKeyPoint kp{};
  kp.x = 40;
  kp.y = 50;
  std::vector<pxUInt8> win(P.win_size * P.win_size + 4);
  get_surf_win_o1_neon_1(win.data(), &kp, 0.0f, 1.0f, img.data(), &P, C);
  for (int i = 0; i < P.win_size; ++i)
    for (int j = 0; j < P.win_size; ++j)
      ASSERT_EQ(win[i * P.win_size + j], img[(50 - 5 + i) * C + 40 - 5 + j]);
  // The table halves with rounding up, so 1 and 2 both give 1. Index 510 is twice the largest
  // pixel value and gives 255.
  for (int k : {0, 1, 2, 509, 510}) EXPECT_EQ(round_table[k], (k + 1) / 2);
}

// Detect and describe one frame at down_shift 0.
struct Frame {
  pxKeyInfo info{};
  std::vector<ZKeyPoint> kp;
  std::vector<pxInt32> des;
};

// Runs get_one_key_des once on a fresh arena. The buffers in run are sized from s.cap on the first
// call only.
void Describe(Tables& s, const std::vector<uint8_t>& frame, int H, int W, int shift, int max_size,
              Frame* run, size_t arena_len = 8u << 20, int extra_points = 0) {
  pxImageInfo img{};
  img.s32Width = W;
  img.s32Height = H;
  img.pau8Plane[0] = const_cast<pxUInt8*>(frame.data());
  img.as32Pitch[0] = W;
  // Resizing on a later call would wipe the points and descriptors that the append and rejection
  // tests compare.
  if (run->kp.empty()) {
    run->kp.resize(s.cap + extra_points + 4);
    run->des.assign(64 * run->kp.size(), 0);
  }
  run->info.key_points = run->kp.data();
  run->info.descriptors = run->des.data();
  pxStarParas p{shift, max_size, s.fp, s.si};
  pano_test::Arena arena(arena_len);
  get_one_key_des(&img, &run->info, &p, arena.info());
}

TEST(StarDescriptors, FlatLengthsAndDriversAgree) {
  const int H = 240, W = 320;
  const auto frame = fixtures::StarFrame(W, H, 8, 2.5, {{100, 90, 5, 90}, {200, 120, 7, -90}});
  Tables s(H, W, 0, 12);
  Frame run;
  Describe(s, frame, H, W, 0, 12, &run);
  const int n = run.info.point_num;
  ASSERT_GT(n, 20);
  for (int k = 0; k < n; ++k) {
    double sq = 0;
    for (int j = 0; j < 64; ++j) {
      const int v = run.des[64 * k + j];
      ASSERT_LE(std::abs(v), 20000);
      sq += double(v) * v;
    }
    // Descriptors are scaled to a fixed length, so the norm is checked rather than single values;
    // the tolerance leaves room for integer rounding.
    EXPECT_NEAR(std::sqrt(sq), 19996, 4.01) << k;
    EXPECT_EQ(run.kp[k].angle, -1.0f);
  }
  // Single-threaded: the same descriptors, and it writes the angles. The
  // counts 13 and 5 exercise the worker split (5: worker 0 takes all).
  std::vector<uint8_t> reduced(frame);
  // At shift 0 the reduced image is the frame itself, so these sums can stand in for the entry's
  // own. sum needs one row more than tt and ft.
  std::vector<pxInt32> sum((H + 2) * (W + 1));
  std::vector<pxInt32> tt((H + 1) * (W + 1)), ft((H + 1) * (W + 1));
  kwcomputeIntegralImages_o2(reduced.data(), H, W, sum.data(), tt.data(), ft.data());
  for (int count : {n, 13, 5}) {
    std::vector<ZKeyPoint> kp(run.kp.begin(), run.kp.begin() + count);
    pxInt32 num = count;
    pxInt32 classes[10];
    ZKeyBaseInfo bi{frame.data(), reduced.data(), sum.data(), H, W, 1, 12,
                    kp.data(), &num, classes, 0};
    // The extra 64 values keep 77 unless a driver writes past its last descriptor, and comparing
    // whole vectors covers that tail too.
    std::vector<pxInt32> one(64 * count + 64, 77), eight(64 * count + 64, 77);
    pano_test::Arena a1(4u << 20), a8(4u << 20);
    // The threaded driver has to run first: the single-threaded one writes angles into the shared
    // key points, which would spoil the check that this one leaves them at -1.
    get_descriptors_o_I32_thread(&bi, eight.data(), s.si, a8.info());
    EXPECT_EQ(kp[0].angle, -1.0f);
    get_descriptors_o_I32(&bi, one.data(), s.si, a1.info());
    EXPECT_EQ(one, eight) << count;
    // A descriptor depends on its own point only, so the first count points must reproduce the
    // start of the entry's output.
    EXPECT_TRUE(std::equal(one.begin(), one.begin() + 64 * count, run.des.begin()));
    EXPECT_EQ(one[64 * count], 77);
    EXPECT_GE(kp[0].angle, 0.0f);
    EXPECT_LT(kp[0].angle, 6.2832f);
  }
  // A flat region: orientation 0, a zero descriptor.
  const std::vector<uint8_t> flat(H * W, 100);
  std::vector<pxInt32> fsum((H + 2) * (W + 1));
  kwcomputeIntegralImages_o2(flat.data(), H, W, fsum.data(), tt.data(), ft.data());
  ZKeyPoint kp{};
  kp.x = 160;
  kp.y = 120;
  kp.size_index = 3;
  kp.size = 12;
  pxInt32 num = 1;
  pxInt32 classes[10];
  ZKeyBaseInfo bi{flat.data(), const_cast<pxUInt8*>(flat.data()), fsum.data(), H, W, 1, 12, &kp,
                  &num, classes, 0};
  // Prefilled with 5 so that zeros prove the descriptor was written, not skipped.
  std::vector<pxInt32> d(64, 5);
  pano_test::Arena a1(4u << 20);
  get_descriptors_o_I32(&bi, d.data(), s.si, a1.info());
  EXPECT_EQ(d, std::vector<pxInt32>(64, 0));
  EXPECT_EQ(kp.angle, 0.0f);
  // 2 is no possible sine or cosine, so the checks below show that both outputs are set even when
  // there is no gradient.
  float sn = 2, cs = 2;
  EXPECT_EQ(get_surf_dir(&kp, W + 1, 169, 113, s.si->apt, H, W, s.si->aptw,
                         s.si->angle_range_table, fsum.data(), &sn, &cs, &s.si->surfpos[3],
                         a1.info()),
            0.0f);
  EXPECT_EQ(sn, 0.0f);
  EXPECT_EQ(cs, 1.0f);
  // A key point too near the edge for its boxes or window: zeros, angle kept.
  kp.x = 3;
  // The previous run stored 0 here; -1 makes a kept angle distinguishable from a written one.
  kp.angle = -1.0f;
  d.assign(64, 5);
  // Switching to the textured frame's sums means the zeros now come from the edge rule and not
  // from a flat image.
  bi.gray_down_sample_sum = sum.data();
  bi.gray_down_sample = reduced.data();
  get_descriptors_o_I32(&bi, d.data(), s.si, a1.info());
  EXPECT_EQ(d, std::vector<pxInt32>(64, 0));
  EXPECT_EQ(kp.angle, -1.0f);
}

TEST(StarDescriptors, LargeWindowsFitTheirSlices) {
  // Classes 6 to 9 (windows 89 to 252) on a frame with room for them.
  const int H = 420, W = 420;
  const auto frame = fixtures::StarFrame(W, H, 3, 2.5, {});
  Tables s(H, W, 0, 4);
  std::vector<pxInt32> sum((H + 2) * (W + 1)), tt((H + 1) * (W + 1)), ft((H + 1) * (W + 1));
  kwcomputeIntegralImages_o2(frame.data(), H, W, sum.data(), tt.data(), ft.data());
  std::vector<ZKeyPoint> kp(4);
  for (int k = 0; k < 4; ++k) {
    kp[k] = ZKeyPoint{};
    // The largest window, turned by 45 degrees, reaches about 178 pixels, and each of these points
    // has at least 205 on every side.
    kp[k].x = 205 + k;
    kp[k].y = 210 - k;
    kp[k].size_index = static_cast<pxUInt8>(6 + k);
  }
  pxInt32 num = 4;
  pxInt32 classes[10];
  ZKeyBaseInfo bi{frame.data(), const_cast<pxUInt8*>(frame.data()), sum.data(), H, W, 1, 4,
                  kp.data(), &num, classes, 0};
  std::vector<pxInt32> d(64 * 4, 0);
  // Eight slices of 262144 bytes plus a little slack is enough for the threaded driver.
  pano_test::Arena a(8 * 262144 + 1024);
  get_descriptors_o_I32_thread(&bi, d.data(), s.si, a.info());
  for (int k = 0; k < 4; ++k) {
    double sq = 0;
    for (int j = 0; j < 64; ++j) sq += double(d[64 * k + j]) * d[64 * k + j];
    EXPECT_GT(sq, 19900.0 * 19900.0) << k;
  }
  // One slice short: nothing written.
  std::vector<pxInt32> none(64 * 4, 9);
  // With room for seven slices the driver has to give up before the first write, so even
  // descriptors that would have fitted stay at 9.
  pano_test::Arena short_arena(7 * 262144 + 1024);
  get_descriptors_o_I32_thread(&bi, none.data(), s.si, short_arena.info());
  EXPECT_EQ(none, std::vector<pxInt32>(64 * 4, 9));
}

// Squared distance summed in 64 bits: values within 20000 differ by up to 40000, and 64 squares of
// 1.6e9 would overflow 32 bits.
int64_t Dist(const pxInt32* a, const pxInt32* b) {
  int64_t d = 0;
  for (int k = 0; k < 64; ++k) d += int64_t(a[k] - b[k]) * (a[k] - b[k]);
  return d;
}

TEST(StarDescriptors, QuarterTurnKeepsPointsAndDescriptors) {
  const int S = 256;
  const auto frame = fixtures::StarFrame(S, S, 12, 2.5, {{100, 90, 5, 90}, {150, 160, 6, -90}});
  const auto turned = fixtures::TurnQuarter(frame, S, S);
  Tables s(S, S, 0, 12);
  Frame a, b;
  Describe(s, frame, S, S, 0, 12, &a);
  Describe(s, turned, S, S, 0, 12, &b);
  ASSERT_GT(a.info.point_num, 10);
  int twins = 0, moved = 0;
  for (int i = 0; i < a.info.point_num; ++i) {
    // (x, y) goes to (S - 1 - y, x).
    int twin = -1;
    // A twin is the point at the exact turned position: (100, 90) goes to (165, 100) for S = 256.
    for (int j = 0; j < b.info.point_num; ++j)
      if (b.kp[j].x == S - 1 - a.kp[i].y && b.kp[j].y == a.kp[i].x) twin = j;
    if (twin < 0) continue;
    ++moved;
    int best = 0;
    for (int j = 1; j < b.info.point_num; ++j)
      if (Dist(&a.des[64 * i], &b.des[64 * j]) < Dist(&a.des[64 * i], &b.des[64 * best])) best = j;
    // Counts a success only if the nearest of all descriptors in the turned frame belongs to the
    // twin.
    twins += best == twin;
  }
  // Integer forms of 90 % and 80 %: with 50 points at least 45 need a twin, and of 45 twins at
  // least 36 must match best.
  EXPECT_GE(moved * 10, a.info.point_num * 9);
  EXPECT_GE(twins * 5, moved * 4) << twins << "/" << moved;
}

TEST(StarEntry, RejectionsRepeatedCallsAndLog) {
  const int H = 240, W = 320;
  const auto frame = fixtures::StarFrame(W, H, 8, 2.5, {{100, 90, 5, 90}});
  Tables s(H, W, 0, 12);
  // Two calls without reset: the second call's points follow, all regrouped.
  Frame run;
  Describe(s, frame, H, W, 0, 12, &run, 8u << 20, 0);
  const int first = run.info.point_num;
  ASSERT_GT(first, 0);
  const std::vector<pxInt32> des_first(run.des.begin(), run.des.begin() + 64 * first);
  Describe(s, frame, H, W, 0, 12, &run);
  const int both = run.info.point_num;
  EXPECT_GT(both, first);
  // The capacity bounds the total over both calls, not the number added by each.
  EXPECT_LE(both, std::max(first, s.cap));
  for (int k = 1; k < both; ++k) EXPECT_LE(run.kp[k - 1].size_index, run.kp[k].size_index);
  // Rejected calls leave points, count and descriptors as they were.
  struct Case {
    const char* what;
    int width, shift, max_size;
    // The last case holds seven slices, the integral image of (H + 2) * (W + 1) four-byte sums and
    // the reduced image, so only the eighth slice is lacking.
    size_t arena;
  } cases[] = {{"image size", W + 8, 0, 12, 8u << 20},
               {"down shift", W, 4, 12, 8u << 20},
               {"star size", W, 0, 16, 8u << 20},
               {"one slice short", W, 0, 12, 7 * 262144 + (H + 2) * (W + 1) * 4 + H * W}};
  const std::vector<ZKeyPoint> kp_before = run.kp;
  const std::vector<pxInt32> des_before = run.des;
  for (const Case& c : cases) {
    // The wider case needs a buffer of its own width, as Describe also uses the width as the
    // pitch.
    const std::vector<uint8_t> img(c.width * H, 50);
    Describe(s, c.width == W ? frame : img, H, c.width, c.shift, c.max_size, &run, c.arena);
    EXPECT_EQ(run.info.point_num, both) << c.what;
    EXPECT_EQ(std::memcmp(kp_before.data(), run.kp.data(), kp_before.size() * sizeof(ZKeyPoint)), 0)
        << c.what;
    EXPECT_EQ(des_before, run.des) << c.what;
  }
  // No key point: one log line, descriptors skipped.
  const std::vector<uint8_t> flat(H * W, 90);
  Frame none;
  android_host::StartCapture();
  Describe(s, flat, H, W, 0, 12, &none);
  const auto lines = android_host::TakeCapture();
  android_host::StopCapture();
  EXPECT_EQ(none.info.point_num, 0);
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back().text;
  // rfind with position 0 matches only at the start of the text, so this is a prefix test.
  EXPECT_EQ(last.rfind("TSL_time:homography flow:key:key,des,total=\t", 0), 0u) << last;
  EXPECT_EQ(lines.back().tag, "PX_PANO");
  // The suppression timing line shows that detection ran to that stage even though it found
  // nothing.
  bool star_lines = false;
  for (const auto& l : lines) star_lines |= l.text.rfind("TSL_time:star suppress    =", 0) == 0;
  EXPECT_TRUE(star_lines);
}

TEST(StarEntry, MarginsOfTheSetupRectangles) {
  // Star sizes whose setup margins are below the largest evaluated star's:
  // the pass and the descriptors stay inside the images (checked under asan).
  for (int max_size : {1, 17, 33, 91}) {
    // Twice the setup margin plus 40 leaves a point_rect of 40 x 40, a capacity of 64. Size 1
    // gives a margin of 12 and a side of 64, size 91 a margin of 237 and a side of 514.
    const int side = 2 * (2 * max_size + (max_size >> 1) + 10) + 40;
    const auto frame = fixtures::StarFrame(side, side, 5, 2.5, {});
    Tables s(side, side, 0, max_size);
    ASSERT_NE(s.fp, nullptr);
    Frame run;
    Describe(s, frame, side, side, 0, max_size, &run, 24u << 20);
    EXPECT_LE(run.info.point_num, s.cap) << max_size;
    if (max_size == 1) EXPECT_EQ(run.info.point_num, 0);
  }
}

}  // namespace
