/*
 * Checks histogram matching: counting levels, turning counts into a cumulative histogram, deriving
 * a 256-entry map from two such histograms and applying it to gray or colour images. The calls
 * feed one another in that order, and Hist2IntHist replaces the counts by running sums, so
 * anything that needs the counts must come before it. Small serial loops give many of the expected
 * values, and the counting and mapping results must be identical for different team sizes.
 */
#include "hdr/extensions/histogram_spec.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/registration/failing_array_allocations.h"

namespace {

void Random(CGrayImage* g, int w, int h, uint64_t seed) {
  ASSERT_TRUE(g->Create(w, h));
  fixtures::Rng rng(seed);
  for (int i = 0; i < w * h; ++i) g->m_pData[i] = (unsigned char)rng.Int(0, 255);
}

std::vector<int> Serial(const CGrayImage& g) {
  std::vector<int> h(256, 0);
  for (int i = 0; i < g.m_nWidth * g.m_nHeight; ++i) ++h[g.m_pData[i]];
  return h;
}

// Cumulative histogram of counts per level.
std::vector<float> Cum(std::vector<int> counts) {
  std::vector<float> cum(256);
  // counts is taken by value because this call overwrites its input; the caller's histogram stays
  // usable.
  Hist2IntHist(counts.data(), cum.data());
  return cum;
}

TEST(HistogramSpec, WholeImageHistogramAtEveryTeamSize) {
  CGrayImage g;
  Random(&g, 97, 61, 5);
  const std::vector<int> want = Serial(g);
  for (int threads : {1, 2, 4, 3, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    // Starting from -1 shows that the call clears the bins itself instead of adding to them.
    std::vector<int> h(256, -1);
    EXPECT_TRUE(g.GetHistogram(h.data()));
    EXPECT_EQ(h, want) << threads;
  }
  // Without its per-processor partials it counts on the calling thread.
  std::vector<int> h(256, -1);
  {
    regtest::FailArrayAllocations fail;
    EXPECT_TRUE(g.GetHistogram(h.data()));
  }
  EXPECT_EQ(h, want);
  CGrayImage empty;
  EXPECT_TRUE(empty.GetHistogram(h.data()));
  EXPECT_EQ(h, std::vector<int>(256, 0));
}

TEST(HistogramSpec, SubWindowClipsAndClears) {
  CGrayImage g;
  Random(&g, 23, 17, 9);
  std::vector<int> h(256, -1);
  // The window is half-open and is cut to the image, so going 5 beyond every edge counts the same
  // pixels as the whole image.
  EXPECT_TRUE(g.GetHistogram(h.data(), -5, -5, 23 + 5, 17 + 5));
  EXPECT_EQ(h, Serial(g));
  // [2, 5) x [3, 4): three samples of row 3.
  EXPECT_TRUE(g.GetHistogram(h.data(), 2, 3, 5, 4));
  std::vector<int> want(256, 0);
  for (int x = 2; x < 5; ++x) ++want[g.m_pData[3 * 23 + x]];
  EXPECT_EQ(h, want);
  std::fill(h.begin(), h.end(), 7);
  // x runs from 4 up to 4, an empty window: the call fails, yet the bins have been cleared.
  // Without an image, below, it fails and leaves them at 7.
  EXPECT_FALSE(g.GetHistogram(h.data(), 4, 0, 4, 17));
  EXPECT_EQ(h, std::vector<int>(256, 0));
  CGrayImage none;
  std::fill(h.begin(), h.end(), 7);
  EXPECT_FALSE(none.GetHistogram(h.data(), 0, 0, 4, 4));
  EXPECT_EQ(h, std::vector<int>(256, 7));
}

TEST(HistogramSpec, CumulativeHistogramAndMean) {
  std::vector<int> h(256, 0);
  h[0] = 10;
  h[255] = 10;
  // (0 * 10 + 255 * 10) / 20 = 127.5. The mean has to be taken first, because the next call turns
  // h into running sums.
  EXPECT_FLOAT_EQ(HistogramMeanValue(h.data()), 127.5f);
  std::vector<float> cum(256);
  Hist2IntHist(h.data(), cum.data());
  EXPECT_EQ(h[254], 10);
  EXPECT_EQ(h[255], 20);
  EXPECT_EQ(cum[0], 0.5f);
  EXPECT_EQ(cum[254], 0.5f);
  EXPECT_EQ(cum[255], 1.0f);
  // A blown-out 12-MP frame: the level products exceed 32 bits.
  std::vector<int> full(256, 0);
  full[255] = 12000000;
  // 255 * 12000000 = 3060000000, beyond the 2147483647 a signed 32-bit sum can hold.
  EXPECT_EQ(HistogramMeanValue(full.data()), 255.0f);
  std::vector<int> zero(256, 0);
  EXPECT_TRUE(std::isnan(HistogramMeanValue(zero.data())));
}

TEST(HistogramSpec, SpecificationWalk) {
  // Not a possible level, so an entry that still holds it was never written.
  const int kKeep = -7;
  struct Case {
    const char* name;
    std::vector<int> image, reference;
    std::vector<int> want;  // kKeep: entry untouched
  };
  std::vector<Case> cases;
  {
    // Identical histograms without empty levels: identity but level 0.
    Case c{"identical", std::vector<int>(256), {}, std::vector<int>(256)};
    for (int k = 0; k < 256; ++k) c.image[k] = k + 1, c.want[k] = k;
    c.reference = c.image;
    // Level 0 takes the reference level of the first match above it, here 1, so it shares that
    // value with level 1.
    c.want[0] = 1;
    cases.push_back(c);
  }
  {
    // Every pixel at level 0: every match is 0 and M stays.
    Case c{"all zero", std::vector<int>(256, 0), std::vector<int>(256, 1), std::vector<int>(256, kKeep)};
    c.image[0] = 50;
    cases.push_back(c);
  }
  {
    // Reference above 100 only, the image on 0 .. 154: reference levels 0 to
    // 101 match image level 0, which takes 102 with level 1.
    Case c{"reference above 100", std::vector<int>(256, 0), std::vector<int>(256, 0),
           std::vector<int>(256, kKeep)};
    for (int k = 0; k <= 154; ++k) c.image[k] = 1;
    for (int k = 101; k <= 255; ++k) c.reference[k] = 1;
    c.want[0] = 102;
    // Image level i and reference level i + 101 both have the cumulative value (i + 1) / 155, so
    // they pair up, 154 with 255. Image levels from 155 are empty and repeat the value 1, so their
    // entries stay untouched.
    for (int i = 1; i <= 154; ++i) c.want[i] = i + 101;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    std::vector<float> a = Cum(c.image), b = Cum(c.reference);
    std::vector<int> m(256, kKeep);
    FindHistSpecification(a.data(), b.data(), m.data());
    EXPECT_EQ(m, c.want) << c.name;
  }
  // Empty histograms (not-a-number cumulative values) write nothing.
  std::vector<float> nan = Cum(std::vector<int>(256, 0)), b = Cum(std::vector<int>(256, 1));
  std::vector<int> m(256, kKeep);
  FindHistSpecification(nan.data(), b.data(), m.data());
  EXPECT_EQ(m, std::vector<int>(256, kKeep));
}

TEST(HistogramSpec, MatchesALevelShiftedCopy) {
  // Every level 0 .. 235 equally often, against the same raised by 20.
  const int w = 236, h = 5;
  CGrayImage img, raised, out;
  ASSERT_TRUE(img.Create(w, h));
  ASSERT_TRUE(raised.Create(w, h));
  for (int i = 0; i < w * h; ++i) {
    // 7 and 236 share no factor, so the 1180 pixels hit each level exactly 5 times, and the
    // highest one, 235 + 20 = 255, still fits a byte.
    img.m_pData[i] = (unsigned char)((i * 7) % 236);
    raised.m_pData[i] = (unsigned char)(img.m_pData[i] + 20);
  }
  int hi[256], hr[256], m[256];
  float ci[256], cr[256];
  ASSERT_TRUE(img.GetHistogram(hi));
  ASSERT_TRUE(raised.GetHistogram(hr));
  Hist2IntHist(hi, ci);
  Hist2IntHist(hr, cr);
  for (int k = 0; k < 256; ++k) m[k] = 1000 + k;
  FindHistSpecification(ci, cr, m);
  // Both 0 and 1 map to 21: reference levels up to 20 match image level 0, and it takes the next
  // one, as in the walk above.
  EXPECT_EQ(m[0], 21);
  for (int i = 1; i <= 235; ++i) EXPECT_EQ(m[i], i + 20) << i;
  for (int i = 236; i < 256; ++i) EXPECT_EQ(m[i], 1000 + i) << i;
  HistMapping(&img, m, &out);
  ASSERT_EQ(out.m_nWidth, w);
  ASSERT_EQ(out.m_nHeight, h);
  for (int i = 0; i < w * h; ++i)
    ASSERT_EQ(out.m_pData[i], img.m_pData[i] == 0 ? 21 : raised.m_pData[i]) << i;
}

TEST(HistogramSpec, MappingWritesLowEightBits) {
  int m[256];
  for (int k = 0; k < 256; ++k) m[k] = 255 - k;
  m[1] = 256;
  m[2] = 300;
  CGrayImage g, out;
  ASSERT_TRUE(g.Create(3, 2));
  const unsigned char px[6] = {1, 2, 0, 255, 2, 1};
  std::copy(px, px + 6, g.m_pData);
  HistMapping(&g, m, &out);
  const unsigned char want[6] = {0, 44, 255, 0, 44, 0};
  EXPECT_TRUE(std::equal(want, want + 6, out.m_pData));
  HistMapping(&g, m, &g);  // in place
  EXPECT_TRUE(std::equal(want, want + 6, g.m_pData));
}

TEST(HistogramSpec, GrayMappingAtEveryTeamSize) {
  const int w = 37, h = 200;
  CGrayImage src;
  ASSERT_TRUE(src.Create(w, h));
  fixtures::Rng rng(4);
  for (int i = 0; i < w * h; ++i) src.m_pData[i] = (unsigned char)rng.Int(0, 255);
  int m[256];
  // Entries can exceed 255, so truncation is part of the check: k = 40 gives 293, stored as 37.
  for (int k = 0; k < 256; ++k) m[k] = (k * 7 + 13) % 509;
  std::vector<unsigned char> want(w * h);
  for (int i = 0; i < w * h; ++i) want[i] = (unsigned char)m[src.m_pData[i]];
  for (int threads : {1, 2, 4, 7}) {
    fuse::ScopedTeamSize team(threads);
    CGrayImage out, inplace;
    HistMapping(&src, m, &out);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.m_pData)) << threads;
    ASSERT_TRUE(inplace.Copy(&src));
    HistMapping(&inplace, m, &inplace);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), inplace.m_pData)) << threads;
  }
}

TEST(HistogramSpec, ColourMappingPerChannelAtEveryTeamSize) {
  const int w = 31, h = 19;
  CBGRImage src;
  ASSERT_TRUE(src.Create(w, h));
  fixtures::Rng rng(3);
  for (int i = 0; i < w * h * 3; ++i) src.m_pData[i] = (unsigned char)rng.Int(0, 255);
  int m[3][256];
  // Each channel has a table of its own, so a swapped channel would show; channel 1 maps 0 to 300,
  // stored as 44.
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) m[c][k] = (k * (c + 2) + 300 * c) % 301;
  std::vector<unsigned char> want(w * h * 3);
  for (int i = 0; i < w * h * 3; ++i) want[i] = (unsigned char)m[i % 3][src.m_pData[i]];
  for (int threads : {1, 2, 4, 7}) {
    fuse::ScopedTeamSize team(threads);
    CBGRImage out;
    HistMapping(&src, m, &out);
    ASSERT_EQ(out.m_nChannels, 3);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.m_pData)) << threads;
  }
  CBGRImage inplace;
  ASSERT_TRUE(inplace.Copy(&src));
  HistMapping(&inplace, m, &inplace);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), inplace.m_pData));
}

TEST(HistogramSpec, MappingIntoAnUnallocatableDestinationWritesNothing) {
  CGrayImage g;
  CBGRImage c;
  ASSERT_TRUE(g.Create(400, 300));
  ASSERT_TRUE(c.Create(400, 300));
  int m[3][256] = {};
  CGrayImage gout;
  CBGRImage cout;
  {
    // The inputs were allocated before the pool is used up, and the outputs live outside this
    // block so they can be checked after it ends.
    hdrtest::ExhaustPool exhausted;
    HistMapping(&g, m[0], &gout);
    HistMapping(&c, m, &cout);
  }
  EXPECT_EQ(gout.m_pData, nullptr);
  EXPECT_EQ(cout.m_pData, nullptr);
}

TEST(HistogramSpec, VectorDistancesEqualPlain) {
  fixtures::Rng rng(11);
  float a[256], p[256], v[256];
  for (float& x : a) x = (float)rng.Uniform(-2, 2);
  for (float b : {0.0f, 0.37f, -1.5f, 1e-7f}) {
    fuse::histspec::DistanceRow(a, b, p);
    fuse::histspec::DistanceRow_opt(a, b, v);
    // Exact equality, not a tolerance: the two versions must give the same floats for all 256
    // entries.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], v[i]) << b << " " << i;
  }
}

}  // namespace
