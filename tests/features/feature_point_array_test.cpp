// The map-free corner detector of the HDR build: its candidate list against
// the plain cornerness map, the suppression and border rules, the bounded
// store, rectangles and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/filters/feature_point.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"
#include "tests/registration/failing_array_allocations.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// Initialize runs on construction, so every test starts from the state it sets and then overwrites
// only the keys it varies.
struct Detector : CFeaturePointDetection {
  Detector() { Initialize(); }
};

// A textured scene (edges and fine texture): corners of every strength.
void Textured(CGrayImage& img, int w, int h, uint64_t seed) {
  const fixtures::Plane p =
      fixtures::RenderY(fixtures::Scene(seed), w, h, fixtures::Homography::Translation(7, 3));
  // The copy below takes its length from the plane, so the image must already hold w * h bytes. A
  // failed ASSERT in a void helper returns from the helper alone; the calling test carries on.
  ASSERT_TRUE(img.Create(w, h));
  std::memcpy(img.m_pData, p.data.data(), p.data.size());
}

// The index is a filler 0. The list comparison ignores it, because the detector writes its own
// value there.
tagFeaturePoint Pt(int x, int y, float r) { return {x, y, r, 0}; }

// Candidates the plain map gives for a rectangle: its non-zero entries in
// scan order, in image coordinates.
std::vector<tagFeaturePoint> MapCandidates(Detector& d, CGrayImage& img, int l, int t, int r,
                                           int b) {
  CImageDataArray<float> map;
  // ASSERT macros need a function returning void, so a failure here is only recorded and the loop
  // then runs over whatever the map holds.
  EXPECT_TRUE(d.ComputeCornernessImage(&img, &map, l, t, r, b));
  std::vector<tagFeaturePoint> out;
  for (int y = 0; y < map.m_nHeight; ++y)
    for (int x = 0; x < map.m_nWidth; ++x) {
      // The map covers just the rectangle, so it is indexed by its own width and from (0, 0);
      // adding l and t turns the position back into image coordinates.
      const float v = map.m_pData[y * map.m_nWidth + x];
      if (v != 0.0f) out.push_back(Pt(x + l, y + t, v));
    }
  return out;
}

void ExpectSameList(const std::vector<tagFeaturePoint>& want, const tagFeaturePoint* got, int n) {
  // The length is checked first, so the loop cannot read past the end of want.
  ASSERT_EQ(n, static_cast<int>(want.size()));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(got[i].x, want[i].x) << i;
    ASSERT_EQ(got[i].y, want[i].y) << i;
    // Comparing the bytes demands the identical float, with no rounding tolerance between the two
    // computations.
    ASSERT_EQ(std::memcmp(&got[i].response, &want[i].response, sizeof(float)), 0) << i;
  }
}

// The vector pre-test (16 columns at a time) and the plain tail give exactly
// the plain map's candidates, for any width, rectangle and key set,
// including clamped rows and replicated columns at the image edges.
TEST(FeatureArrayCandidates, EqualTheNonZeroPlainCornerness) {
  // The keys steer the contrast limit t = max(((255 - c) * ratio + 64) >> 7, thre) for a centre c.
  // With 0 and 0 the limit is 0 and any difference counts. With thre 255 no 8-bit difference can
  // exceed it, so both lists must be empty. With ratio 255 and thre 0, c = 200 gives 110, so only
  // samples below 90 count.
  struct Keys {
    int ratio, thre, pt1, pt2, harris;
  } const keys[] = {
      {8, 4, 2, 10, 10000}, {0, 0, 2, 8, 1}, {255, 255, 3, 15, 100}, {255, 0, 2, 8, 500},
      {40, 90, 3, 12, 2000},
  };
  // Measured against blocks of 16 columns, width 16 is exactly one block, 17 and 33 leave one
  // column over, 31 and 47 leave fifteen, and 1, 2 and 5 never fill a block.
  const int sizes[][2] = {{1, 1}, {2, 9}, {5, 5}, {16, 7}, {17, 12}, {31, 20}, {33, 9}, {47, 30}, {96, 64}};
  fixtures::Rng rng(3);
  int total = 0;
  for (const Keys& k : keys) {
    Detector d;
    d.nRatio = k.ratio;
    d.nThre = k.thre;
    d.nPtThre1 = k.pt1;
    d.nPtThre2 = k.pt2;
    d.nHarrisThre = k.harris;
    for (const auto& s : sizes) {
      CGrayImage img;
      Textured(img, s[0], s[1], 11 + s[0]);
      // Four numbers per rectangle: left, top, right, bottom, the last two exclusive. The whole
      // image comes first.
      std::vector<int> rects = {0, 0, s[0], s[1]};
      for (int i = 0; i < 3; ++i) {
        const int l = rng.Int(0, s[0] - 1), t = rng.Int(0, s[1] - 1);
        // Starting the draws at l + 1 and t + 1 keeps the rectangle at least one pixel wide and
        // high. A braced list is evaluated left to right, so the draws keep their order and the
        // seed reproduces the same rectangles.
        rects.insert(rects.end(), {l, t, rng.Int(l + 1, s[0]), rng.Int(t + 1, s[1])});
      }
      for (size_t i = 0; i < rects.size(); i += 4) {
        const int l = rects[i], t = rects[i + 1], r = rects[i + 2], b = rects[i + 3];
        const std::vector<tagFeaturePoint> want = MapCandidates(d, img, l, t, r, b);
        // Every pixel of the rectangle may be a candidate, hence one slot per pixel, plus a spare.
        std::vector<tagFeaturePoint> got((r - l) * (b - t) + 1);
        int n = 0;
        ASSERT_TRUE(d.ComputeCornernessImage_opt2(&img, got.data(), n, l, t, r, b));
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " rect " << l << "," << t << ","
                                        << r << "," << b << " ratio " << k.ratio);
        ExpectSameList(want, got.data(), n);
        total += n;
        // The row test on its own, on lines built here, gives the same
        // candidates row by row.
        std::vector<std::vector<unsigned char>> store(7, std::vector<unsigned char>(s[0] + 6));
        // Walks through want once across all rows. This works because want is in scan order, so
        // the candidates of one row are adjacent.
        int next = 0;
        for (int y = t; y < b; ++y) {
          unsigned char* lines[7];
          for (int k = 0; k < 7; ++k) {
            // Rows beyond the image repeat the edge row: at y = 0, k = 0 to 3 all take row 0 and k
            // = 4 takes row 1.
            const int row = std::min(std::max(y + k - 3, 0), s[1] - 1);
            for (int c = -3; c < s[0] + 3; ++c)
              store[k][c + 3] = img.m_pData[row * s[0] + std::min(std::max(c, 0), s[0] - 1)];
            lines[k] = store[k].data() + 3;
          }
          std::vector<tagFeaturePoint> row(r - l + 1);
          int m = 0;
          d.ComputeCornernessImage_line(lines, y, l, r, row.data(), m);
          std::vector<tagFeaturePoint> wantRow;
          for (; next < static_cast<int>(want.size()) && want[next].y == y; ++next) wantRow.push_back(want[next]);
          ExpectSameList(wantRow, row.data(), m);
        }
      }
    }
  }
  // Guards against a pass in which nearly all the compared lists were empty.
  EXPECT_GT(total, 1000);
}

// Brute-force suppression over every pair of candidates, then the border
// rule and the bounded store.
std::vector<tagFeaturePoint> Reference(const std::vector<tagFeaturePoint>& c, int maxCount, int left,
                                       int top, int w, int h) {
  std::vector<tagFeaturePoint> out;
  for (size_t i = 0; i < c.size(); ++i) {
    // The margin is three pixels, but left and top count from the rectangle while right and bottom
    // count from the image. With left 10 and width 90, x may run from 13 to 86.
    bool keep = left + 2 < c[i].x && c[i].x < w - 3 && top + 2 < c[i].y && c[i].y < h - 3;
    // Every candidate can suppress, including one the border rule rejects. Because equality counts
    // too, two equal neighbours remove each other.
    for (size_t j = 0; j < c.size() && keep; ++j)
      if (j != i && std::abs(c[j].x - c[i].x) <= 3 && std::abs(c[j].y - c[i].y) <= 3 &&
          c[j].response >= c[i].response)
        keep = false;
    if (!keep) continue;
    tagFeaturePoint p = c[i];
    p.index = -1;
    if (static_cast<int>(out.size()) < maxCount) {
      out.push_back(p);
      continue;
    }
    // The strict comparison keeps the earliest of equally weak entries. maxCount must be at least
    // 1 here, or there would be no entry to look at.
    size_t weakest = 0;
    for (size_t k = 1; k < out.size(); ++k)
      if (out[k].response < out[weakest].response) weakest = k;
    if (out[weakest].response < p.response) out[weakest] = p;
  }
  return out;
}

// The detector gets the raw rectangle, while the reference gets the one clamped here: {-20, -5,
// 40, 200} becomes 0, 0, 40, 70. The lists are compared slot by slot, so the order of storing and
// replacing must match as well.
TEST(FeatureArrayDetect, EqualsBruteForceSuppressionOfThePlainCandidates) {
  Detector d;
  d.nHarrisThre = 300;
  CGrayImage img;
  Textured(img, 90, 70, 5);
  const int rects[][4] = {{0, 0, 90, 70}, {10, 6, 61, 50}, {-20, -5, 40, 200}, {30, 20, 500, 500}};
  for (const auto& r : rects) {
    const int l = std::max(r[0], 0), t = std::max(r[1], 0);
    const int rr = std::min(r[2], 90), bb = std::min(r[3], 70);
    const std::vector<tagFeaturePoint> cand = MapCandidates(d, img, l, t, rr, bb);
    // More than 20 points are expected at 1000, so 12 and 1 do fill the store and force
    // replacements.
    for (int maxCount : {1000, 12, 1}) {
      const std::vector<tagFeaturePoint> want = Reference(cand, maxCount, l, t, 90, 70);
      // The extra last slot holds a marker that must survive the call.
      std::vector<tagFeaturePoint> got(maxCount + 1, Pt(-9, -9, -9.0f));
      int count = 0;
      ASSERT_TRUE(d.DetectFeaturePoint_OPTARR(&img, got.data(), count, maxCount, r[0], r[1], r[2], r[3]));
      SCOPED_TRACE(testing::Message() << "rect " << r[0] << "," << r[1] << " max " << maxCount);
      ExpectSameList(want, got.data(), count);
      for (int i = 0; i < count; ++i) EXPECT_EQ(got[i].index, -1);
      EXPECT_EQ(got[maxCount].x, -9);  // nothing past the maximum
      if (maxCount == 1000) {
        EXPECT_GT(count, 20);
      }
    }
  }
}

TEST(FeatureArrayDetect, FlatEmptyAndOutsideRectangles) {
  Detector d;
  CGrayImage flat;
  ASSERT_TRUE(flat.Create(40, 30));
  std::memset(flat.m_pData, 117, 40 * 30);
  tagFeaturePoint pts[8];
  // The detector adds to the caller's count instead of resetting it, so a successful call that
  // finds nothing leaves the 5.
  int count = 5;
  EXPECT_TRUE(d.DetectFeaturePoint_OPTARR(&flat, pts, count, 8, 0, 0, 40, 30));
  EXPECT_EQ(count, 5);

  CGrayImage img;
  Textured(img, 40, 30, 2);
  // In turn: right of the image, ending at column 0, zero width, below the image, zero height.
  const int rects[][4] = {{40, 0, 50, 10}, {-9, 0, 0, 30}, {5, 5, 5, 10}, {0, 30, 10, 40}, {3, 8, 10, 8}};
  for (const auto& r : rects) {
    count = 3;
    EXPECT_FALSE(d.DetectFeaturePoint_OPTARR(&img, pts, count, 8, r[0], r[1], r[2], r[3]));
    EXPECT_EQ(count, 3);
    int n = 0;
    EXPECT_FALSE(d.ComputeCornernessImage_opt2(&img, pts, n, r[0], r[1], r[2], r[3]));
    EXPECT_EQ(n, 0);
  }
  // Called on its own, the ring limits a rectangle that starts before the
  // image to the image as well.
  std::vector<tagFeaturePoint> before(40 * 30), inside(40 * 30);
  int nb = 0, ni = 0;
  ASSERT_TRUE(d.ComputeCornernessImage_opt2(&img, before.data(), nb, -5, -7, 45, 30));
  ASSERT_TRUE(d.ComputeCornernessImage_opt2(&img, inside.data(), ni, 0, 0, 40, 30));
  inside.resize(ni);
  ExpectSameList(inside, before.data(), nb);

  CGrayImage empty;
  count = 0;
  EXPECT_FALSE(d.DetectFeaturePoint_OPTARR(&empty, pts, count, 8, 0, 0, 10, 10));
}

TEST(FeatureArrayDetect, FailsUnchangedWhenItsBuffersCannotBeHad) {
  Detector d;
  CGrayImage img;
  Textured(img, 60, 40, 4);
  tagFeaturePoint pts[16];
  int count = 2;
  {
    // The inner block ends the forced failures, so the last call shows that the same detector and
    // image still work afterwards.
    regtest::FailArrayAllocations fail;
    EXPECT_FALSE(d.DetectFeaturePoint_OPTARR(&img, pts, count, 16, 0, 0, 60, 40));
    int n = 0;
    EXPECT_FALSE(d.ComputeCornernessImage_opt2(&img, pts, n, 0, 0, 60, 40));
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(d.DetectFeaturePoint_OPTARR(&img, pts, count, 16, 0, 0, 60, 40));
}

// Hand-made candidate lists (scan order) on a 40x40 image.
TEST(FeatureArraySuppression, NeighboursBordersAndTies) {
  struct Case {
    const char* name;
    // Corner of the rectangle, which moves the near margins: with 5 and 9, points need x >= 8 and
    // y >= 12, so (20, 11) and (7, 20) go while (30, 12) and (8, 30) stay.
    int left, top;
    std::vector<tagFeaturePoint> cand;
    std::vector<tagFeaturePoint> want;
  } const cases[] = {
      {"equal neighbours both go", 0, 0, {Pt(10, 10, 5), Pt(12, 13, 5)}, {}},
      {"stronger neighbour stays", 0, 0, {Pt(10, 10, 5), Pt(13, 13, 6)}, {Pt(13, 13, 6)}},
      {"above suppresses below", 0, 0, {Pt(13, 10, 8), Pt(10, 13, 6)}, {Pt(13, 10, 8)}},
      {"four apart in x", 0, 0, {Pt(10, 10, 5), Pt(14, 10, 6)}, {Pt(10, 10, 5), Pt(14, 10, 6)}},
      {"four apart in y", 0, 0, {Pt(10, 10, 6), Pt(10, 14, 5)}, {Pt(10, 10, 6), Pt(10, 14, 5)}},
      {"left and top borders", 0, 0,
       {Pt(20, 2, 1), Pt(20, 8, 1), Pt(2, 20, 1), Pt(8, 20, 1)}, {Pt(20, 8, 1), Pt(8, 20, 1)}},
      {"first rows of the rectangle", 5, 9,
       {Pt(20, 11, 1), Pt(30, 12, 1), Pt(7, 20, 1), Pt(18, 20, 1), Pt(8, 30, 1)},
       {Pt(30, 12, 1), Pt(18, 20, 1), Pt(8, 30, 1)}},
      {"right and bottom of the image", 0, 0,
       {Pt(37, 20, 1), Pt(20, 30, 1), Pt(29, 36, 1), Pt(36, 36, 1), Pt(20, 37, 1)},
       {Pt(20, 30, 1), Pt(29, 36, 1), Pt(36, 36, 1)}},
      {"a border point still suppresses", 0, 0, {Pt(2, 10, 9), Pt(4, 10, 5)}, {}},
  };
  for (const Case& c : cases) {
    Detector d;
    // No case has more than five candidates, so eight slots never fill and the survivors keep
    // their scan order.
    std::vector<tagFeaturePoint> pts(8);
    int count = 0;
    EXPECT_TRUE(d.NonMaximumImage_OPTARR(c.cand.data(), static_cast<int>(c.cand.size()), pts.data(),
                                         count, 8, c.left, c.top, 40, 40));
    std::vector<tagFeaturePoint> want = c.want;
    SCOPED_TRACE(c.name);
    ExpectSameList(want, pts.data(), count);
  }
}

// Full arrays: a stronger survivor replaces the weakest (the first of equal
// ones), an equal one does not; a maximum below 1 stores nothing, and only
// the first maximum entries are searched when the count already exceeds it.
TEST(FeatureArraySuppression, BoundedStore) {
  Detector d;
  const std::vector<tagFeaturePoint> cand = {Pt(5, 5, 5), Pt(15, 5, 7), Pt(25, 5, 6),
                                             Pt(5, 15, 5), Pt(15, 15, 7)};
  tagFeaturePoint pts[4];
  int count = 0;
  // 5 and 7 fill the two slots, then 6 beats the 5 and takes its place in slot 0, so the result is
  // not in scan order.
  d.NonMaximumLine_OPTARR(cand.data(), 3, pts, count, 2, 0, 0, 40, 40);
  ExpectSameList({Pt(25, 5, 6), Pt(15, 5, 7)}, pts, count);
  // 5 ties the weakest stored (5): no change; 7 then replaces the 5.
  count = 0;
  const std::vector<tagFeaturePoint> ties = {Pt(5, 5, 5), Pt(15, 5, 7), Pt(5, 15, 5), Pt(15, 15, 7)};
  d.NonMaximumLine_OPTARR(ties.data(), 3, pts, count, 2, 0, 0, 40, 40);
  ExpectSameList({Pt(5, 5, 5), Pt(15, 5, 7)}, pts, count);
  // The count is deliberately not reset: the store carries over from the call before, as it does
  // from row to row.
  d.NonMaximumLine_OPTARR(ties.data() + 3, 1, pts, count, 2, 0, 0, 40, 40);
  ExpectSameList({Pt(15, 15, 7), Pt(15, 5, 7)}, pts, count);

  for (int maxCount : {0, -3}) {
    count = 1;
    pts[0] = Pt(1, 1, 1);
    d.NonMaximumLine_OPTARR(cand.data(), 5, pts, count, maxCount, 0, 0, 40, 40);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(pts[0].x, 1);
  }

  tagFeaturePoint four[4] = {Pt(1, 1, 3), Pt(2, 2, 4), Pt(3, 3, 0), Pt(9, 9, 9)};
  count = 3;
  // Slot 2 is the weakest with 0 but lies past the maximum of 2, so the 6 replaces the 3 in slot
  // 0, and the count stays 3.
  d.NonMaximumLine_OPTARR(cand.data() + 2, 1, four, count, 2, 0, 0, 40, 40);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(four[0].x, 25);
  EXPECT_EQ(four[2].response, 0.0f);
  EXPECT_EQ(four[3].x, 9);
}

}  // namespace
