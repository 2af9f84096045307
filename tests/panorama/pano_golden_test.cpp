// Pinned outputs of the feature pipeline on fixed synthetic scenes: key
// points (order, positions, responses, angles), descriptors, matches, FAST
// corners and resized levels. Any rework of these kernels must leave every
// byte as it is; a changed hash means a changed result.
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
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;

// FNV-1a over raw bytes.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void Add(const T& v) {
    Add(&v, sizeof(v));
  }
};

// Blobs with rectangles of random brightness on a wider canvas, so that two
// frames can be cut from it at different offsets.
std::vector<pxUInt8> Canvas(int w, int h, uint32_t seed) {
  auto img = pano_test::TexturedImage(w, h, seed, 12);
  const int n = w * h / 1500;
  const auto r = pano_test::RandomBytes(5 * static_cast<size_t>(n), seed + 7);
  for (int i = 0; i < n; ++i) {
    const int x0 = r[5 * i] * w / 256, y0 = r[5 * i + 1] * h / 256;
    const int rw = 4 + r[5 * i + 2] % 28, rh = 4 + r[5 * i + 3] % 28;
    for (int y = y0; y < std::min(h, y0 + rh); ++y)
      for (int x = x0; x < std::min(w, x0 + rw); ++x) img[y * w + x] = r[5 * i + 4];
  }
  return img;
}

std::vector<pxUInt8> Cut(const std::vector<pxUInt8>& canvas, int cw, int x0, int y0, int w, int h) {
  std::vector<pxUInt8> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * w], &canvas[static_cast<size_t>(y + y0) * cw + x0],
                static_cast<size_t>(w));
  return out;
}

struct Features {
  int n = -1;
  std::vector<pxKeypoint> kp;
  std::vector<pxUInt8> desc;
};

Features Orb(std::vector<pxUInt8>& img, int w, int h, const orb_paras& p) {
  Features f;
  f.kp.assign(static_cast<size_t>(p.nfeatures), pxKeypoint{});
  f.desc.assign(32 * static_cast<size_t>(p.nfeatures), 0);
  Arena a(16u << 20);
  pxImageInfo src = pano_test::GreyInfo(img.data(), w, h, w);
  pxORBInfo info{-1, f.kp.data(), f.desc.data()};
  android_host::StartCapture();
  pxorb_operator_c(&src, &info, &p, a.info());
  android_host::StopCapture();
  f.n = info.point_num;
  return f;
}

uint64_t KeyPointHash(const Features& f) {
  Hash h;
  h.Add(f.n);
  for (int i = 0; i < f.n; ++i) {
    const pxKeypoint& k = f.kp[i];
    h.Add(k.pt.x);
    h.Add(k.pt.y);
    h.Add(k.size);
    h.Add(k.angle);
    h.Add(k.response);
    h.Add(k.octave);
  }
  return h.h;
}

uint64_t DescriptorHash(const Features& f) {
  Hash h;
  h.Add(f.desc.data(), 32 * static_cast<size_t>(f.n));
  return h.h;
}

uint64_t MatchHash(const pxUInt8* q, const pxUInt8* t, int qn, int tn, int* count) {
  std::vector<pxDMatch> m(static_cast<size_t>(std::max(qn, 1)));
  Arena a(1 << 16);
  int n = -1;
  kwKnnMatch_orb(q, t, qn, tn, m.data(), &n, a.info());
  Hash h;
  h.Add(n);
  h.Add(m.data(), sizeof(pxDMatch) * static_cast<size_t>(std::max(n, 0)));
  *count = n;
  return h.h;
}

// Two frames of one scene, 9 and 4 pixels apart, matched as the alignment
// driver does (the later frame as the query side).
TEST(PanoGolden, OrbAndMatchingOfTwoFrames) {
  const int cw = 500, ch = 290, w = 480, h = 270;
  const auto canvas = Canvas(cw, ch, 11);
  auto f0 = Cut(canvas, cw, 2, 3, w, h);
  auto f1 = Cut(canvas, cw, 11, 7, w, h);
  const orb_paras p = pano_test::DriverParams();
  const Features a = Orb(f0, w, h, p);
  const Features b = Orb(f1, w, h, p);
  EXPECT_EQ(a.n, 500);
  EXPECT_EQ(b.n, 500);
  EXPECT_EQ(KeyPointHash(a), 4985866270057455778ull);
  EXPECT_EQ(DescriptorHash(a), 9842968562225230179ull);
  EXPECT_EQ(KeyPointHash(b), 6274215671355171868ull);
  EXPECT_EQ(DescriptorHash(b), 2238828912236815543ull);
  int n = 0;
  EXPECT_EQ(MatchHash(b.desc.data(), a.desc.data(), b.n, a.n, &n), 16369895767370869708ull);
  EXPECT_EQ(n, 412);
}

// Other parameters: FAST scores instead of Harris, a random sampling pattern
// (patch 25), fewer points on more levels, an image whose small levels keep
// nothing, and edge thresholds below the patch radius (orientation windows
// reach past the level's region).
TEST(PanoGolden, OrbWithOtherParameters) {
  const int cw = 360, ch = 200;
  auto img = Canvas(cw, ch, 23);
  struct Case {
    int nfeatures, nlevels, edge, score, patch;
    uint64_t kp, desc;
  };
  const Case cases[] = {
      {500, 4, 31, FAST_SCORE, 31, 9559048415163495861ull, 17165727321551890011ull},
      {300, 4, 31, HARRIS_SCORE, 25, 10849545849481274504ull, 16634573130448527656ull},
      {200, 8, 19, HARRIS_SCORE, 31, 18019329131962931384ull, 4454862146860920395ull},
      {300, 3, 5, HARRIS_SCORE, 31, 11914884685205728776ull, 16461766926655677772ull},
      {300, 3, 0, FAST_SCORE, 31, 9700782741782158847ull, 1217907010478360017ull},
  };
  for (const Case& c : cases) {
    orb_paras p = pano_test::DriverParams();
    p.nfeatures = c.nfeatures;
    p.nlevels = c.nlevels;
    p.edgeThreshold = c.edge;
    p.scoreType = c.score;
    p.patchSize = c.patch;
    const Features f = Orb(img, cw, ch, p);
    EXPECT_GT(f.n, 0);
    EXPECT_EQ(KeyPointHash(f), c.kp) << c.nfeatures << " " << c.nlevels << " " << c.patch;
    EXPECT_EQ(DescriptorHash(f), c.desc) << c.nfeatures << " " << c.nlevels << " " << c.patch;
  }
}

// Descriptors with few set bits: many equal distances, shared train points
// and removals.
TEST(PanoGolden, MatchingWithManyTies) {
  auto sparse = [](size_t n, uint32_t seed) {
    auto v = pano_test::RandomBytes(n, seed);
    for (auto& b : v) b = static_cast<pxUInt8>(b & (b >> 3) & (b >> 1));
    return v;
  };
  const auto q = sparse(32 * 300, 5), t = sparse(32 * 211, 6);
  int n = 0;
  EXPECT_EQ(MatchHash(q.data(), t.data(), 300, 211, &n), 9016636868444979366ull);
  EXPECT_EQ(n, 68);
  EXPECT_EQ(MatchHash(q.data(), t.data(), 7, 1, &n), 16769408921289042748ull);
  EXPECT_EQ(n, 1);
}

// FAST on a scene and on noise (thousands of corners at low thresholds),
// with odd sizes and a stride wider than the rows.
TEST(PanoGolden, FastCorners) {
  const int w = 333, h = 187, stride = 352;
  const auto scene = Canvas(w, h, 31);
  const auto noise = pano_test::RandomBytes(static_cast<size_t>(w) * h, 32);
  struct Case {
    const std::vector<pxUInt8>* img;
    int threshold;
    int count;
    uint64_t hash;
  };
  const Case cases[] = {
      {&scene, 30, 146, 17938287381565993007ull},
      {&scene, 8, 421, 7859476906975233048ull},
      {&noise, 30, 5473, 5939000470241010537ull},
      {&noise, 2, 6308, 17313749935384704775ull},
  };
  std::vector<pxUInt8> padded(static_cast<size_t>(stride) * h);
  std::vector<pxKeypointS> kp(static_cast<size_t>(px_fast_capacity(h, w)));
  for (const Case& c : cases) {
    for (int y = 0; y < h; ++y)
      std::memcpy(&padded[static_cast<size_t>(y) * stride], &(*c.img)[static_cast<size_t>(y) * w],
                  static_cast<size_t>(w));
    Arena a(1 << 16);
    int n = -1;
    android_host::StartCapture();
    px_fast_o1(padded.data(), h, w, stride, &n, kp.data(), 16, c.threshold, a.info());
    android_host::StopCapture();
    Hash hs;
    hs.Add(kp.data(), sizeof(pxKeypointS) * static_cast<size_t>(std::max(n, 0)));
    EXPECT_EQ(n, c.count) << c.threshold;
    EXPECT_EQ(hs.h, c.hash) << c.threshold;
  }
}

// The region resize on the ORB's 1.2 steps, the driver's halving, odd sizes
// and an enlargement.
TEST(PanoGolden, RegionResize) {
  const int sw = 301, sh = 203, pad = 5;
  const int W = sw + 2 * pad, H = sh + 2 * pad;
  const auto src_buf = pano_test::TexturedImage(W, H, 41, 5);
  auto src_copy = src_buf;
  const PXImageR src = pano_test::Region(src_copy.data(), W, H, pad, pad, sw, sh);
  struct Case {
    int dw, dh;
    uint64_t hash;
  };
  const Case cases[] = {
      {251, 169, 17356319295879861307ull}, {150, 101, 3814624468596341363ull},
      {209, 141, 11978002128823616469ull}, {7, 5, 11573481299643967146ull},
      {401, 240, 13927580710371381982ull},
  };
  for (const Case& c : cases) {
    const int DW = c.dw + 6;
    std::vector<pxUInt8> dst_buf(static_cast<size_t>(DW) * (c.dh + 2), 0x5A);
    const PXImageR dst = pano_test::Region(dst_buf.data(), DW, c.dh + 2, 3, 1, c.dw, c.dh);
    Arena a(8u << 20);
    ASSERT_TRUE(px_resize_linear_o1(src, dst, a.info()));
    Hash hs;
    hs.Add(dst_buf.data(), dst_buf.size());
    EXPECT_EQ(hs.h, c.hash) << c.dw << "x" << c.dh;
  }
}

}  // namespace
