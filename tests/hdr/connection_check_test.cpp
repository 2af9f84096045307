/*
 * Checks a connected-region labeller against hand-counted shapes and against a separate flood
 * fill. Masks become grey images, Labeling runs on them at a threshold, and its label image, edge
 * image, region sizes and totals are compared with the expected ones. Other tests cover images
 * without foreground, failed allocations and the merging of class lists. Labeling reports on
 * standard output, so a test that checks the text starts a capture before the call and ends it
 * before starting another.
 */
#include "hdr/extensions/connection_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/scene.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/registration/failing_array_allocations.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string Captured() {
  // Pushes text still held in the stdio buffer into the redirected stream before it is read back.
  std::fflush(stdout);
  return GetCapturedStdout();
}

// Rows of '#' (foreground, 200) and '.' (background, 0).
void FromRows(CGrayImage* g, const std::vector<std::string>& rows) {
  // The first row sets the width, so the rows must be equally long; an empty list gives a 0 x 0
  // image.
  const int h = (int)rows.size(), w = h ? (int)rows[0].size() : 0;
  // A fatal assertion needs a void function and leaves only this helper, not the test that called
  // it.
  ASSERT_TRUE(g->Create(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g->m_pData[y * w + x] = rows[y][x] == '#' ? 200 : 0;
}

// Expected result of a labelling. Labels run from 1 with 0 for background, so region l has its
// counts at index l - 1.
struct Regions {
  std::vector<unsigned int> labels, edges;
  std::vector<int> sizes, edgeSizes;  // per region 1 .. n
};

// Flood fill numbering regions by their first pixel in the scan.
Regions Reference(const CGrayImage& g, int threshold, bool eight) {
  const int w = g.m_nWidth, h = g.m_nHeight;
  Regions r;
  r.labels.assign((size_t)w * h, 0);
  r.edges.assign((size_t)w * h, 0);
  auto fg = [&](int x, int y) { return g.m_pData[y * w + x] > threshold; };
  unsigned int next = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A pixel that already has a label belongs to an earlier fill, so a number is used up only
      // at the first pixel of a new region.
      if (!fg(x, y) || r.labels[y * w + x]) continue;
      ++next;
      r.sizes.push_back(0);
      std::vector<std::pair<int, int>> stack{{x, y}};
      // Pixels are labelled when pushed, not when popped, so none enters the stack twice and the
      // count taken at each pop is exact.
      r.labels[y * w + x] = next;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++r.sizes.back();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Steps with both offsets non-zero are the diagonals, which join pixels only at
            // connectivity 8.
            if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
            const int qx = px + dx, qy = py + dy;
            // The bounds come first because the two lookups after them index the image directly.
            if (qx < 0 || qy < 0 || qx >= w || qy >= h || !fg(qx, qy) || r.labels[qy * w + qx]) continue;
            r.labels[qy * w + qx] = next;
            stack.push_back({qx, qy});
          }
      }
    }
  }
  // Edges need a second pass: a neighbour's label is final only once every region has been filled.
  r.edgeSizes.assign(next, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned int l = r.labels[y * w + x];
      if (!l) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Clamping repeats the border pixels, so the image border alone makes no edge. A 3x3
          // block in the top left corner has 5 edge pixels, its right column and bottom row. All
          // eight neighbours count, whatever the connectivity.
          const int qx = std::clamp(x + dx, 0, w - 1), qy = std::clamp(y + dy, 0, h - 1);
          edge = edge || r.labels[qy * w + qx] == 0;
        }
      if (edge) ++r.edgeSizes[l - 1], r.edges[y * w + x] = l;
    }
  return r;
}

void ExpectMatches(const CConnectionCheck& cc, const CLabelImage32& labels, const CLabelImage32& edges,
                   const Regions& want, const std::string& what) {
  const size_t n = want.labels.size();
  const int regions = (int)want.sizes.size();
  // The total is one more than the number of regions and is also the length read from the size
  // arrays below, so a mismatch must stop here.
  ASSERT_EQ(cc.nTotalRegionNum, regions + 1) << what;
  EXPECT_EQ(std::vector<unsigned int>(labels.m_pData, labels.m_pData + n), want.labels) << what;
  EXPECT_EQ(std::vector<unsigned int>(edges.m_pData, edges.m_pData + n), want.edges) << what;
  std::vector<int> sizes = want.sizes, edgeSizes = want.edgeSizes;
  sizes.push_back(0);  // the last entry stays 0
  edgeSizes.push_back(0);
  EXPECT_EQ(std::vector<int>(cc.pRegionSize, cc.pRegionSize + regions + 1), sizes) << what;
  EXPECT_EQ(std::vector<int>(cc.pRegionEdgeSize, cc.pRegionEdgeSize + regions + 1), edgeSizes) << what;
}

// The hand-written counts check the labeller directly; the flood fill then checks the position of
// each label. In the U, the two arms look separate until the bottom row joins them, so they must
// end as one region of 2 + 2 + 4 = 8 pixels.
TEST(ConnectionCheck, ShapesAtBothConnectivities) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int connectivity;
    std::vector<int> sizes, edgeSizes;
  } cases[] = {
      {"diagonal, 8", {"#...", ".#..", "..#.", "...#"}, 8, {4}, {4}},
      {"diagonal, 4", {"#...", ".#..", "..#.", "...#"}, 4, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"U joined at the bottom", {"......", ".#..#.", ".#..#.", ".####.", "......"}, 4, {8}, {8}},
      {"3x3 block", {".....", ".###.", ".###.", ".###.", "....."}, 8, {9}, {8}},
      {"touching the border", {"###..", "###..", "###..", "....."}, 8, {9}, {5}},
      {"all foreground", {"###", "###"}, 4, {6}, {0}},
      {"three regions", {"#.#", "...", "##."}, 8, {1, 1, 2}, {1, 1, 2}},
  };
  for (const Case& c : cases) {
    CGrayImage g;
    FromRows(&g, c.rows);
    CConnectionCheck cc;
    cc.nConnectivity = c.connectivity;
    CLabelImage32 labels, edges;
    ASSERT_TRUE(cc.Labeling(&g, &labels, &edges, 128)) << c.name;
    ASSERT_EQ(cc.nTotalRegionNum, (int)c.sizes.size() + 1) << c.name;
    EXPECT_EQ(std::vector<int>(cc.pRegionSize, cc.pRegionSize + c.sizes.size()), c.sizes) << c.name;
    EXPECT_EQ(std::vector<int>(cc.pRegionEdgeSize, cc.pRegionEdgeSize + c.sizes.size()), c.edgeSizes)
        << c.name;
    ExpectMatches(cc, labels, edges, Reference(g, 128, c.connectivity == 8), c.name);
  }
}

TEST(ConnectionCheck, ThresholdIsStrictAndCountsAreReported) {
  CGrayImage g;
  ASSERT_TRUE(g.Create(5, 1));
  // With threshold 128 only 129 and 255 are foreground: two regions, reported as 3.
  const unsigned char px[5] = {128, 129, 0, 255, 127};
  std::copy(px, px + 5, g.m_pData);
  CConnectionCheck cc;
  CLabelImage32 labels, edges;
  CaptureStdout();
  ASSERT_TRUE(cc.Labeling(&g, &labels, &edges, 128));
  EXPECT_EQ(Captured(), "TotalRegion=3\n");
  EXPECT_EQ(cc.nForegroundNum, 2);
  EXPECT_EQ(std::vector<unsigned int>(labels.m_pData, labels.m_pData + 5),
            (std::vector<unsigned int>{0, 1, 0, 2, 0}));
  // Three regions: 4 labels, a layer of 3 channels holding the value.
  CGrayImage three;
  FromRows(&three, {"#.#", "...", "#.."});
  CaptureStdout();
  ASSERT_TRUE(cc.Labeling(&three, &labels, &edges, 128));
  EXPECT_EQ(Captured(), "TotalRegion=4\n");
  CMultiChannelImage layer;
  // The channel count comes from the checker's last labelling, so this call must follow Labeling.
  ASSERT_TRUE(cc.Label2Layer(&labels, &layer, 128));
  ASSERT_EQ(layer.m_nChannels, 3);
  ASSERT_EQ(layer.m_nWidth, 3);
  ASSERT_EQ(layer.m_nHeight, 3);
  // Channels are interleaved: pixel 2 has label 2, so its value sits at 2 * 3 + 1 = 7.
  for (int p = 0; p < 9; ++p)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(layer.m_pData[p * 3 + c], (int)labels.m_pData[p] == c + 1 ? 128 : 0) << p << " " << c;
  // Labels beyond the labelling's regions are skipped.
  labels.m_pData[4] = 9;
  ASSERT_TRUE(cc.Label2Layer(&labels, &layer, 77));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(layer.m_pData[4 * 3 + c], 0);
  EXPECT_EQ(layer.m_pData[0], 77);
}

TEST(ConnectionCheck, NoForegroundKeepsTheArrays) {
  CGrayImage fg;
  FromRows(&fg, {"#.", ".#"});
  CConnectionCheck cc;
  cc.nConnectivity = 8;
  CLabelImage32 labels, edges;
  ASSERT_TRUE(cc.Labeling(&fg, &labels, &edges, 128));
  // Kept to show that the later call neither replaces nor frees the array.
  int* sizes = cc.pRegionSize;
  CGrayImage bg;
  FromRows(&bg, {"...", "..."});
  // A leftover non-zero label, so that the all-zero check below has something to catch.
  labels.m_pData[0] = 5;
  CaptureStdout();
  ASSERT_TRUE(cc.Labeling(&bg, &labels, &edges, 128));
  EXPECT_EQ(Captured(), "nTotalRegionNum=0\n");
  // Without foreground the total is 0, not the 1 that regions + 1 would give.
  EXPECT_EQ(cc.nTotalRegionNum, 0);
  EXPECT_EQ(cc.nForegroundNum, 0);
  EXPECT_EQ(cc.pRegionSize, sizes);
  ASSERT_EQ(labels.m_nWidth, 3);
  ASSERT_EQ(labels.m_nHeight, 2);
  EXPECT_EQ(std::vector<unsigned int>(labels.m_pData, labels.m_pData + 6), std::vector<unsigned int>(6, 0));
  EXPECT_EQ(std::vector<unsigned int>(edges.m_pData, edges.m_pData + 6), std::vector<unsigned int>(6, 0));
  // Without regions the layer has no channels.
  CMultiChannelImage layer;
  EXPECT_TRUE(cc.Label2Layer(&labels, &layer, 128));
  EXPECT_EQ(layer.m_nChannels, 0);
  // Zero height: the same report.
  CGrayImage flat;
  ASSERT_TRUE(flat.Create(4, 0));
  CaptureStdout();
  ASSERT_TRUE(cc.Labeling(&flat, &labels, &edges, 0));
  EXPECT_EQ(Captured(), "nTotalRegionNum=0\n");
}

TEST(ConnectionCheck, FailedAllocationsKeepTheLastLabelling) {
  CGrayImage g;
  FromRows(&g, {"#..#", "....", "##.."});
  CConnectionCheck cc;
  CLabelImage32 labels, edges;
  ASSERT_TRUE(cc.Labeling(&g, &labels, &edges, 128));
  const int total = cc.nTotalRegionNum, fg = cc.nForegroundNum;
  int* sizes = cc.pRegionSize;
  CGrayImage other;
  // Three foreground pixels against four in the first image, so the foreground count would change
  // if the failed call stored its own.
  FromRows(&other, {"#.#.#", "....."});
  {
    regtest::FailArrayAllocations fail;
    EXPECT_FALSE(cc.Labeling(&other, &labels, &edges, 128));
  }
  EXPECT_EQ(cc.nTotalRegionNum, total);
  EXPECT_EQ(cc.nForegroundNum, fg);
  EXPECT_EQ(cc.pRegionSize, sizes);
  // Label buffers that cannot grow: false, the image left empty.
  CGrayImage big;
  ASSERT_TRUE(big.Create(300, 200));
  // All background: a successful call would set the total to 0, so the old total shows that the
  // failure came before any update.
  std::fill(big.m_pData, big.m_pData + 300 * 200, 0);
  // These own no buffer yet, so labelling has to ask the exhausted pool for one.
  CLabelImage32 fresh, freshEdges;
  CMultiChannelImage layer;
  // Results are stored here and checked after the block, once the pool works again.
  bool labelled, layered;
  {
    hdrtest::ExhaustPool exhausted;
    labelled = cc.Labeling(&big, &fresh, &freshEdges, 128);
    layered = cc.Label2Layer(&labels, &layer, 1);
  }
  EXPECT_FALSE(labelled);
  EXPECT_EQ(cc.nTotalRegionNum, total);
  EXPECT_EQ(fresh.m_nWidth, 0);
  EXPECT_EQ(fresh.m_nCapacity, 0u);
  EXPECT_FALSE(layered);
  EXPECT_EQ(layer.m_nChannels, 0);
  EXPECT_EQ(layer.m_pData, nullptr);
}

TEST(ConnectionCheck, RandomMasksMatchAFloodFill) {
  // The fixed seed gives the same masks on each run.
  fixtures::Rng rng(21);
  for (int round = 0; round < 12; ++round) {
    const int w = rng.Int(1, 40), h = rng.Int(1, 30);
    CGrayImage g;
    ASSERT_TRUE(g.Create(w, h));
    const int density = rng.Int(20, 70);
    // Density is a percentage; 200 and 10 lie on either side of the threshold 100 used below.
    for (int i = 0; i < w * h; ++i) g.m_pData[i] = (unsigned char)(rng.Int(0, 99) < density ? 200 : 10);
    for (int conn : {4, 8}) {
      CConnectionCheck cc;
      cc.nConnectivity = conn;
      CLabelImage32 labels, edges;
      CaptureStdout();
      const bool ok = cc.Labeling(&g, &labels, &edges, 100);
      // Ends the capture before the assertion can leave the test, since a second capture cannot
      // start while one is open.
      Captured();
      ASSERT_TRUE(ok);
      const Regions want = Reference(g, 100, conn == 8);
      // ExpectMatches would want a total of 1 here, but an image without foreground reports 0.
      if (want.sizes.empty()) {
        EXPECT_EQ(cc.nTotalRegionNum, 0);
        continue;
      }
      ExpectMatches(cc, labels, edges, want, std::to_string(round) + "/" + std::to_string(conn));
    }
  }
}

TEST(ConnectionCheck, ClassListOperations) {
  CConnectionCheck cc;
  std::vector<std::vector<int>> classes{{0}, {1}, {2, 5}, {3}, {4}};
  // The class holding 3 is appended to the one holding 1 and its slot is removed, so {4} moves
  // down one place.
  cc.MergeClasses(classes, 3, 1);
  EXPECT_EQ(classes, (std::vector<std::vector<int>>{{0}, {1, 3}, {2, 5}, {4}}));
  // The class of the second value joins the end of the first value's class, giving {2, 5, 4}.
  cc.AddToEqualClass(classes, 5, 4);  // different classes: merged
  EXPECT_EQ(classes, (std::vector<std::vector<int>>{{0}, {1, 3}, {2, 5, 4}}));
  cc.AddToEqualClass(classes, 6, 3);  // only b known: a appended
  cc.AddToEqualClass(classes, 1, 7);  // only a known: b appended
  cc.AddToEqualClass(classes, 2, 4);  // same class: nothing
  EXPECT_EQ(classes, (std::vector<std::vector<int>>{{0}, {1, 3, 6, 7}, {2, 5, 4}}));
  CaptureStdout();
  // Neither value is known, so the call prints an error and adds no class; an empty list behaves
  // the same.
  cc.AddToEqualClass(classes, 8, 9);
  std::vector<std::vector<int>> empty;
  cc.AddToEqualClass(empty, 1, 2);
  EXPECT_EQ(Captured(), "Error\nError\n");
  EXPECT_EQ(classes.size(), 3u);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
