// Vector kernels of the feature pipeline against their plain twins on inputs
// that reach the ends of their arithmetic: saturated bytes, sums on rounding
// boundaries, and corners of every score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "panorama/pano_fast.h"
#include "panorama/pano_match.h"
#include "panorama/pano_orb.h"
#include "panorama/pano_resize.h"
#include "platform/android/host.h"
#include "platform/omp/omp_team.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

// Fixtures of bytes: flat black and white, a 0/255 checkerboard, thin
// stripes, and noise of every value.
std::vector<pxUInt8> Pattern(int kind, int W, int H, uint32_t seed) {
  std::vector<pxUInt8> v(static_cast<size_t>(W) * H);
  const auto noise = pano_test::RandomBytes(v.size(), seed);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      pxUInt8 b = 0;
      switch (kind) {
        case 0: b = 0; break;
        case 1: b = 255; break;
        case 2: b = ((x + y) & 1) ? 255 : 0; break;
        case 3: b = (x % 5 == 0 || y % 7 == 0) ? 255 : 3; break;
        case 4: b = noise[static_cast<size_t>(y) * W + x] > 127 ? 255 : 0; break;
        default: b = noise[static_cast<size_t>(y) * W + x]; break;
      }
      v[static_cast<size_t>(y) * W + x] = b;
    }
  return v;
}

TEST(PanoKernels, SmoothingVectorAndPlainAgreeOnExtremes) {
  for (int kind = 0; kind < 6; ++kind)
    for (int cols : {5, 8, 23, 64}) {
      const int rows = 11, W = cols + 6, H = rows + 6;
      auto buf = Pattern(kind, W, H, static_cast<uint32_t>(kind * 100 + cols));
      const PXImageR src = pano_test::Region(buf.data(), W, H, 3, 3, cols, rows);
      std::vector<pxUInt8> o1(static_cast<size_t>(cols) * rows, 1), o2(o1.size(), 2);
      PXImageR d1 = pano_test::Region(o1.data(), cols, rows, 0, 0, cols, rows);
      PXImageR d2 = pano_test::Region(o2.data(), cols, rows, 0, 0, cols, rows);
      Arena a(1 << 16);
      ASSERT_TRUE(px_gaussian7x7(&src, &d1, a.info()));
      ASSERT_TRUE(px_gaussian7x7_c(&src, &d2, a.info()));
      ASSERT_EQ(o1, o2) << "kind " << kind << " cols " << cols;
      if (kind == 1) {
        EXPECT_EQ(o1[0], 255);
      }
    }
}

// The segment test done the slow way: 9 consecutive circle positions strictly
// darker than v - t or strictly brighter than v + t.
bool SlowCorner(const std::vector<pxUInt8>& img, int w, int x, int y, int t) {
  static const int c[16][2] = {{0, 3},  {1, 3},  {2, 2},   {3, 1},   {3, 0},   {3, -1},
                               {2, -2}, {1, -3}, {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                               {-3, 0}, {-3, 1}, {-2, 2},  {-1, 3}};
  const int v = img[static_cast<size_t>(y) * w + x];
  for (int side = 0; side < 2; ++side)
    for (int k = 0; k < 16; ++k) {
      bool all = true;
      for (int j = 0; j < 9 && all; ++j) {
        const int* o = c[(k + j) % 16];
        const int p = img[static_cast<size_t>(y + o[1]) * w + x + o[0]];
        all = side == 0 ? p < v - t : p > v + t;
      }
      if (all) return true;
    }
  return false;
}

TEST(PanoKernels, FastVectorAndPlainAgreeAtEveryThreshold) {
  const int w = 53, h = 29;
  for (int kind = 2; kind < 6; ++kind)
    for (int t : {0, 1, 2, 30, 127, 200, 254, 255}) {
      const auto img = Pattern(kind, w, h, static_cast<uint32_t>(kind + 7 * t));
      const int room = px_fast_capacity(h, w);
      std::vector<pxKeypointS> a(static_cast<size_t>(room)), b(a.size()), all(a.size());
      int na = -1, nb = -2, nall = -3;
      Arena ar(1 << 16);
      android_host::StartCapture();
      px_fast_o1(img.data(), h, w, w, &na, a.data(), 16, t, ar.info());
      px_fast_o1_c(img.data(), h, w, w, &nb, b.data(), 16, t, ar.info());
      android_host::StopCapture();
      ASSERT_EQ(na, nb) << "kind " << kind << " t " << t;
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(pxKeypointS) * static_cast<size_t>(na)))
          << "kind " << kind << " t " << t;
      // Without suppression every corner is listed, those of score 0 too.
      slam_pxFAST_t_y(img.data(), h, w, w, &nall, all.data(), 16, t, 0, ar.info());
      int slow = 0;
      for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) slow += SlowCorner(img, w, x, y, t) ? 1 : 0;
      EXPECT_EQ(nall, std::min(slow, room)) << "kind " << kind << " t " << t;
    }
}

// The region resize with 16-bit lanes against the plain 32-bit kernels:
// reductions of every ratio the pyramid and the driver use, odd widths that
// leave a tail after the last block of 16, equal widths, enlargements, and
// images of saturated bytes.
TEST(PanoKernels, ResizeVectorAndPlainAgree) {
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{960, 40, 800, 33}, {800, 30, 667, 25}, {667, 27, 556, 22},
                        {1920, 12, 960, 6}, {301, 203, 251, 169}, {64, 64, 17, 9},
                        {33, 20, 33, 13},   {40, 30, 71, 45},     {17, 5, 16, 4},
                        {5, 5, 3, 3}};
  for (const Case& c : cases)
    for (int kind : {1, 2, 4, 5}) {
      const int pad = 2, W = c.sw + 2 * pad, H = c.sh + 2 * pad;
      auto buf = Pattern(kind, W, H, static_cast<uint32_t>(c.sw * 7 + kind));
      const PXImageR src = pano_test::Region(buf.data(), W, H, pad, pad, c.sw, c.sh);
      const int DW = c.dw + 3;
      std::vector<pxUInt8> o1(static_cast<size_t>(DW) * c.dh, 0x11), o2(o1.size(), 0x11);
      const PXImageR d1 = pano_test::Region(o1.data(), DW, c.dh, 1, 0, c.dw, c.dh);
      const PXImageR d2 = pano_test::Region(o2.data(), DW, c.dh, 1, 0, c.dw, c.dh);
      Arena a(4u << 20), b(4u << 20);
      ASSERT_TRUE(px_resize_linear_o1(src, d1, a.info()));
      ASSERT_TRUE(px_resize_linear_o1_c(src, d2, b.info()));
      ASSERT_EQ(o1, o2) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " kind " << kind;
      if (kind == 1) {
        for (int x = 0; x < c.dw; ++x) ASSERT_EQ(o1[1 + x], 255) << x;
      }
    }
}

// Matching against the rule done the slow way (plain distances, nearest by
// strict improvement, shared train points keep their closest queries, then
// the compaction from the end), with train counts that leave every remainder
// of the four-at-a-time search, and distances of 0 and 256; query counts
// below and above the team's blocks, at 1, 2, 4 and all threads.
TEST(PanoKernels, MatchingAgreesWithTheRuleOnPlainDistances) {
  for (int qn : {23, 301})
  for (int tn : {1, 2, 3, 4, 5, 7, 8, 9, 16, 37, 80}) {
    auto q = pano_test::RandomBytes(32 * static_cast<size_t>(qn), static_cast<uint32_t>(tn));
    auto t = pano_test::RandomBytes(32 * static_cast<size_t>(tn), static_cast<uint32_t>(tn + 50));
    // Query 0 all ones and train tn - 1 all zeros; query 1 equal to train 0
    // (distance 0); query 2 nearly all ones.
    std::memset(&q[0], 0xFF, 32);
    std::memset(&t[32 * static_cast<size_t>(tn - 1)], 0x00, 32);
    std::memcpy(&q[32], &t[0], 32);
    std::memset(&q[64], 0xFF, 32);
    q[64 + 31] = 0x7F;
    std::vector<pxDMatch> ref(static_cast<size_t>(qn));
    std::vector<int> count(static_cast<size_t>(tn), 0), best(static_cast<size_t>(tn), INT32_MAX);
    for (int i = 0; i < qn; ++i) {
      ref[i] = pxDMatch{i, -1, INT32_MAX};
      for (int j = 0; j < tn; ++j) {
        const int d = px_hamming32_c(&q[32 * static_cast<size_t>(i)], &t[32 * static_cast<size_t>(j)]);
        if (d < ref[i].distance) ref[i] = pxDMatch{i, j, d};
      }
      ++count[ref[i].trainIdx];
      best[ref[i].trainIdx] = std::min(best[ref[i].trainIdx], ref[i].distance);
    }
    for (auto& m : ref)
      if (count[m.trainIdx] > 1 && m.distance > best[m.trainIdx]) m.trainIdx = -1;
    int remaining = qn, p = 0;
    for (int k = 0; k < qn; ++k) {
      if (ref[p].trainIdx < 0) ref[p] = ref[--remaining];
      else ++p;
    }
    std::vector<pxDMatch> got(static_cast<size_t>(qn));
    int n = -1;
    // The roomy arena takes the search by blocks of 16 trains; one that holds
    // only the tallies takes the direct search.
    const size_t tallies = 2 * ((4 * static_cast<size_t>(tn) + 63) / 64 * 64);
    for (int team : {1, 2, 4, omp_get_num_procs()})
    for (size_t len : {size_t{1} << 12, tallies}) {
      fuse::ScopedTeamSize scoped(team);
      Arena a(len);
      n = -1;
      kwKnnMatch_orb(q.data(), t.data(), qn, tn, got.data(), &n, a.info());
      ASSERT_EQ(n, remaining) << qn << " x " << tn << " arena " << len << " team " << team;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(got[i].queryIdx, ref[i].queryIdx) << tn << " " << i;
        EXPECT_EQ(got[i].trainIdx, ref[i].trainIdx) << tn << " " << i;
        EXPECT_EQ(got[i].distance, ref[i].distance) << tn << " " << i;
      }
    }
    // Every bit different, in every slot of the four-at-a-time search.
    const std::vector<pxUInt8> ones(32, 0xFF), zeros(32 * static_cast<size_t>(tn), 0x00);
    Arena a(1 << 12);
    kwKnnMatch_orb(ones.data(), zeros.data(), 1, tn, got.data(), &n, a.info());
    ASSERT_EQ(n, 1);
    EXPECT_EQ(got[0].trainIdx, 0);
    EXPECT_EQ(got[0].distance, 256);
  }
}

// Orientation with vector rows against the plain sums, on every pixel of a
// window of each fixture (saturated bytes give the largest sums).
TEST(PanoKernels, OrientationVectorAndPlainAgree) {
  pxInt32 umax[17];
  px_orb_umax(15, umax);
  const int W = 80, H = 60;
  for (int kind = 1; kind < 6; ++kind) {
    const auto img = Pattern(kind, W, H, static_cast<uint32_t>(kind + 300));
    for (int y = 16; y < H - 16; ++y)
      for (int x = 16; x < W - 17; ++x) {
        const ZPOINT_2F pt{static_cast<float>(x), static_cast<float>(y)};
        const float a = slam_IC_Angle(img.data(), W, 15, pt, umax);
        const float b = px_ic_angle15(img.data(), W, pt, umax);
        ASSERT_EQ(a, b) << "kind " << kind << " at " << x << "," << y;
      }
  }
}

// Descriptors with 16-bit rotation against the plain 32-bit one: quarter
// turns and angles next to them (cosines of exactly 1 and -1), the learned
// pattern, random patterns of a small patch and of one too large for the
// 16-bit form, and points near the edge (clamped samples).
TEST(PanoKernels, DescriptorVectorAndPlainAgree) {
  const int W = 160, H = 140;
  for (int kind : {2, 5}) {
    auto img = Pattern(kind, W, H, static_cast<uint32_t>(kind + 77));
    const PXImageR r = pano_test::Region(img.data(), W, H, 0, 0, W, H);
    const float angles[] = {0.f, 90.f, 180.f, 270.f, 45.f, 359.999f, 0.001f, 89.999f, 180.001f,
                            123.456f, 301.7f};
    std::vector<pxKeypoint> kps;
    for (int i = 0; i < 60; ++i)
      kps.push_back(pxKeypoint{{static_cast<float>(40 + (i * 37) % 80), static_cast<float>(35 + (i * 53) % 70)},
                               31, angles[i % 11], 0, 0, 0});
    kps.push_back(pxKeypoint{{3.f, 4.f}, 31, 30.f, 0, 0, 0});
    kps.push_back(pxKeypoint{{W - 2.f, H - 3.f}, 31, 200.f, 0, 0, 0});
    for (int patch : {31, 25, 101}) {
      std::vector<ZPOINT> pattern(512);
      if (patch == 31) {
        for (int i = 0; i < 512; ++i)
          pattern[i] = ZPOINT{pxbit_pattern_31_[2 * i], pxbit_pattern_31_[2 * i + 1]};
      } else {
        makeRandomPattern(patch, pattern.data(), 512);
      }
      std::vector<pxUInt8> dv(32 * kps.size(), 3), dc(32 * kps.size(), 4);
      const int n = static_cast<int>(kps.size());
      calc_orb_descriptor(OrbDescriptorParam{dv.data(), kps.data(), &r, pattern.data(), 32, 2, 0, n});
      calc_orb_descriptor_c(OrbDescriptorParam{dc.data(), kps.data(), &r, pattern.data(), 32, 2, 0, n});
      ASSERT_EQ(dv, dc) << "kind " << kind << " patch " << patch;
    }
  }
}

}  // namespace
