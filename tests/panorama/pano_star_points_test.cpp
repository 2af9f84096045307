// Star key points: the non-maximum rule and line test on hand-made response
// maps, the class tables and regrouping, and both pipelines on blob frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "panorama/pano_star.h"
#include "fixtures/star_frames.h"
#include "tests/panorama/pano_test_util.h"

namespace {

ZRECT Rect(int left, int top, int right, int bottom) {
  ZRECT r{left, right, top, bottom, bottom - top + 1, right - left + 1, 0};
  r.area = r.rows * r.cols;
  return r;
}

// A response map with a cone-shaped peak (not a line) of the given sign at
// (cx, cy), sizes sz inside radius 5 and 6 elsewhere.
struct Map {
  int rows, cols;
  std::vector<pxInt32> resp;
  std::vector<pxInt16> size;
  Map(int r, int c) : rows(r), cols(c), resp(r * c, 0), size(r * c, 6) {}
  void Cone(int cx, int cy, int sign, int sz = 8, int peak = 1000000) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (d2 < 100) resp[y * cols + x] += sign * (peak - d2 * 9000);
        if (d2 <= 25) size[y * cols + x] = static_cast<pxInt16>(sz);
      }
  }
};

std::vector<ZKeyPoint> Suppress(const Map& m, const ZRECT& rr, const ZRECT& pr, int supp,
                                int thr, bool fixed5) {
  std::vector<ZKeyPoint> kp(64);
  pxInt32 n = 0;
  if (fixed5) {
    pano_test::Arena arena(4096);
    kwStarDetectorSuppressNonmax_sub_region_o1_suppSize5(kp.data(), &n, m.resp.data(),
                                                         m.size.data(), &rr, &pr, thr, 10, 8,
                                                         arena.info());
  } else {
    kwStarDetectorSuppressNonmax_sub_region(kp.data(), &n, m.resp.data(), m.size.data(), &rr, &pr,
                                            supp, thr, 10, 8);
  }
  kp.resize(n);
  return kp;
}

TEST(StarSuppress, PeaksLinesAndTies) {
  const int R = 60, C = 64;
  const ZRECT rr = Rect(100, 200, 100 + C - 1, 200 + R - 1);
  const ZRECT pr = Rect(112, 212, 100 + C - 13, 200 + R - 13);
  // A bright and a dark cone: one key point each, at their centres.
  Map m(R, C);
  m.Cone(20, 25, 1);
  m.Cone(44, 34, -1, 12);
  for (int variant = 0; variant < 2; ++variant) {
    const auto kp = Suppress(m, rr, pr, 5, 500, variant == 1);
    ASSERT_EQ(kp.size(), 2u);
    EXPECT_EQ(kp[0].x, 120);
    EXPECT_EQ(kp[0].y, 225);
    EXPECT_EQ(kp[0].size, 8);
    EXPECT_EQ(kp[0].response, 1000000);
    EXPECT_EQ(kp[0].angle, -1.0f);
    EXPECT_EQ(kp[1].x, 144);
    EXPECT_EQ(kp[1].y, 234);
    EXPECT_EQ(kp[1].response, -1000000);
    EXPECT_EQ(kp[1].size, 12);
  }
  // suppressNonmaxSize 3 (2 x 2 tiles, 3 x 3 neighbourhood) finds them too.
  EXPECT_EQ(Suppress(m, rr, pr, 3, 500, false).size(), 2u);
  // Nothing above the threshold: nothing.
  EXPECT_TRUE(Suppress(m, rr, pr, 5, 1000000, false).empty());
  // Sizes of 3 and below never become key points.
  Map small(R, C);
  small.Cone(20, 25, 1, 2);
  EXPECT_TRUE(Suppress(small, rr, pr, 5, 500, true).empty());
  // Two equal maxima side by side: neither survives.
  Map tie = m;
  tie.resp[25 * C + 21] = tie.resp[25 * C + 20];
  const auto kt = Suppress(tie, rr, pr, 5, 500, true);
  ASSERT_EQ(kt.size(), 1u);
  EXPECT_LT(kt[0].response, 0);
  // A straight ridge: every tile maximum lies on a line.
  Map ridge(R, C);
  for (int y = 0; y < R; ++y)
    for (int x = 0; x < C; ++x) {
      ridge.resp[y * C + x] = 800000 - std::abs(y - 30) * 100000 + x;
      ridge.size[y * C + x] = 8;
    }
  EXPECT_TRUE(Suppress(ridge, rr, pr, 5, 500, true).empty());
}

TEST(StarSuppress, LineTestAndMapEdges) {
  // An isolated peak sampled at even offsets: all differences 0, a line.
  Map iso(41, 41);
  iso.resp[20 * 41 + 20] = 5000000;
  iso.size.assign(iso.size.size(), 8);
  EXPECT_TRUE(kwStarDetectorSuppressLines_o2(iso.resp.data(), iso.size.data(), 41, 20, 20, 10, 8));
  Map cone(41, 41);
  cone.Cone(20, 20, 1);
  EXPECT_FALSE(
      kwStarDetectorSuppressLines_o2(cone.resp.data(), cone.size.data(), 41, 20, 20, 10, 8));
  // Same sizes everywhere: the binarized test sees no structure, a line.
  cone.size.assign(cone.size.size(), 8);
  EXPECT_TRUE(
      kwStarDetectorSuppressLines_o2(cone.resp.data(), cone.size.data(), 41, 20, 20, 10, 8));
  // point_rect reaching past the map: tiles stop at its edge, and a peak
  // whose line samples (4 * 2 + 1) leave the map is no key point.
  Map m(30, 40);
  m.Cone(3, 15, 1);
  m.Cone(22, 15, 1);
  const ZRECT rr = Rect(0, 0, 39, 29);
  const ZRECT pr = Rect(-5, -5, 50, 40);
  const auto kp = Suppress(m, rr, pr, 5, 500, true);
  ASSERT_EQ(kp.size(), 1u);
  EXPECT_EQ(kp[0].x, 22);
}

TEST(StarSuppress, StopsAtCapacity) {
  const int R = 100, C = 100;
  Map m(R, C);
  for (int k = 0; k < 4; ++k) m.Cone(20 + 20 * k, 50, 1);
  const ZRECT rr = Rect(0, 0, C - 1, R - 1);
  const ZRECT pr = Rect(10, 40, 89, 49);  // area 800: capacity 32
  std::vector<ZKeyPoint> kp(40);
  pxInt32 n = 30;
  kwStarDetectorSuppressNonmax_sub_region(kp.data(), &n, m.resp.data(), m.size.data(), &rr, &pr, 5,
                                          500, 10, 8);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(kp[30].x, 20);
  EXPECT_EQ(kp[31].x, 40);
}

TEST(StarRegroup, ClassTablesAndOrder) {
  pxUInt8 t[128];
  px_star_class_table(t);
  const int expect[46] = {0, 0, 0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7,
                          7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  for (int e = 0; e < 46; ++e) EXPECT_EQ(t[e], expect[e]) << e;
  const int sz[10] = {4, 6, 8, 12, 16, 22, 32, 46, 64, 90};
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(t[sz[c] >> 1], c);
    if (c < 6) EXPECT_EQ(kStarClassTable12[sz[c] >> 1], c);
  }
  // Three earlier points of size 16 and two new of size 4; a point of a size
  // without class keeps its data after the classes.
  std::vector<ZKeyPoint> kp(6), scratch(6);
  const int sizes[6] = {16, 16, 300, 16, 4, 4};
  for (int k = 0; k < 6; ++k) {
    kp[k] = ZKeyPoint{};
    kp[k].x = k;
    kp[k].size = static_cast<pxInt16>(sizes[k]);
  }
  pxInt32 counts[10];
  px_star_regroup(kp.data(), 6, counts, t, 128, scratch.data());
  const int order[6] = {4, 5, 0, 1, 3, 2};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(kp[k].x, order[k]) << k;
  EXPECT_EQ(kp[0].size_index, 0);
  EXPECT_EQ(kp[2].size_index, 4);
  const int want[10] = {2, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(counts[c], want[c]);
}

// Runs one pipeline on a grey frame; returns the key points.
struct Detection {
  std::vector<ZKeyPoint> kp;
  pxInt32 counts[10];
  std::vector<pxUInt8> reduced;
};

Detection Detect(const std::vector<uint8_t>& frame, int H, int W, int zoom, int max_size,
                 bool threaded, int supp = 5, std::vector<ZKeyPoint> earlier = {},
                 size_t arena_len = 8u << 20) {
  ZFeaParam fp;
  int level = 0;
  while ((1 << level) < zoom) ++level;
  px_star_set_rects(&fp, H, W, level, max_size);
  fp.suppressNonmaxSize = supp;
  Detection d;
  d.reduced.assign(fp.base_rect.area, 7);
  std::vector<pxInt32> sum((fp.base_rect.rows + 2) * (fp.base_rect.cols + 1));
  const pxInt32 cap = px_star_capacity(&fp);
  d.kp = earlier;
  d.kp.resize(earlier.size() + cap + 4);
  pxInt32 n = static_cast<pxInt32>(earlier.size());
  ZKeyBaseInfo bi{frame.data(), d.reduced.data(), sum.data(), H, W, zoom, max_size,
                  d.kp.data(), &n, d.counts, 8};
  pano_test::Arena arena(arena_len);
  if (threaded)
    get_key_points_with_down_o1(&bi, &fp, arena.info());
  else
    get_key_points_with_down(&bi, &fp, arena.info());
  EXPECT_LE(n, static_cast<pxInt32>(earlier.size()) + cap);
  d.kp.resize(n);
  return d;
}

void ExpectGrouped(const Detection& d) {
  int total = 0;
  for (int c = 0; c < 10; ++c) total += d.counts[c];
  EXPECT_EQ(total, static_cast<int>(d.kp.size()));
  for (size_t k = 1; k < d.kp.size(); ++k) EXPECT_LE(d.kp[k - 1].size_index, d.kp[k].size_index);
}

TEST(StarPipelines, BlobsFoundAtTheirCentres) {
  const int W = 320, H = 240;
  const std::vector<fixtures::Blob> blobs = {
      {100, 90, 5, 90}, {160, 120, 7, -90}, {220, 100, 3, 80}, {130, 140, 4, -80}};
  const auto frame = fixtures::StarFrame(W, H, 4, 0.1, blobs);
  struct Case {
    bool threaded;
    int max_size, zoom;
  } cases[] = {{true, 12, 1}, {true, 16, 1}, {false, 30, 1}};
  for (const Case& c : cases) {
    const Detection d = Detect(frame, H, W, c.zoom, c.max_size, c.threaded);
    ExpectGrouped(d);
    for (const auto& b : blobs) {
      bool found = false;
      for (const auto& k : d.kp)
        found |= std::abs(k.x - b.x) <= 1 && std::abs(k.y - b.y) <= 1 &&
                 (k.response > 0) == (b.contrast > 0);
      EXPECT_TRUE(found) << b.x << "," << b.y << " threaded " << c.threaded;
    }
  }
  // Reduced by 2 in the threaded pipeline: the blobs at half their place.
  const auto big = fixtures::StarFrame(2 * W, 2 * H, 4, 0.1,
                                       {{200, 180, 10, 90}, {320, 240, 14, -90}});
  const Detection half = Detect(big, 2 * H, 2 * W, 2, 12, true);
  for (const auto& c : std::vector<std::pair<int, int>>{{100, 90}, {160, 120}}) {
    bool found = false;
    for (const auto& k : half.kp) found |= std::abs(k.x - c.first) <= 1 && std::abs(k.y - c.second) <= 1;
    EXPECT_TRUE(found) << c.first;
  }
}

TEST(StarPipelines, UniformRidgeSuppressionSizeAndRegrouping) {
  const int W = 200, H = 160;
  const std::vector<uint8_t> flat(320 * 240, 120);
  for (bool threaded : {true, false}) {
    const Detection d = Detect(flat, 240, 320, 1, 30, threaded);
    EXPECT_TRUE(d.kp.empty());
    for (int c = 0; c < 10; ++c) EXPECT_EQ(d.counts[c], 0);
  }
  // A long straight ridge gives no key point.
  const auto ridge = fixtures::StarFrame(W, H, 2, 0.0, {}, {{20, 80, 180, 80, 3, 100}});
  EXPECT_TRUE(Detect(ridge, H, W, 1, 12, true).kp.empty());
  // The threaded pipeline keeps only suppressNonmaxSize 5.
  const auto blob = fixtures::StarFrame(W, H, 2, 0.1, {{100, 80, 5, 90}});
  EXPECT_FALSE(Detect(blob, H, W, 1, 12, true, 5).kp.empty());
  EXPECT_TRUE(Detect(blob, H, W, 1, 12, true, 3).kp.empty());
  // Earlier points (size 16) follow the new ones of a smaller class.
  std::vector<ZKeyPoint> earlier(3);
  for (auto& k : earlier) {
    k = ZKeyPoint{};
    k.size = 16;
    k.x = -1;
  }
  const Detection d = Detect(blob, H, W, 1, 12, true, 5, earlier);
  ExpectGrouped(d);
  ASSERT_GE(d.kp.size(), 4u);
  EXPECT_EQ(d.kp.back().x, -1);
  EXPECT_EQ(d.counts[4] >= 3, true);
  // The first pipeline does not reduce by 2: its reduced image stays as it was.
  const Detection stale = Detect(blob, H, W, 2, 30, false);
  EXPECT_EQ(stale.reduced, std::vector<pxUInt8>(stale.reduced.size(), 7));
  // A frame whose reduction is not base_rect's size, or an arena too short
  // for the blocks: nothing added.
  EXPECT_TRUE(Detect(std::vector<uint8_t>(W * H + 2 * 2 * W, 120), H, W, 1, 12, true).kp.empty());
  EXPECT_TRUE(Detect(blob, H, W, 1, 12, true, 5, {}, 100000).kp.empty());
}

}  // namespace
