// Matcher pyramids and their smoothing filters.
#include <gtest/gtest.h>
#include <omp.h>

#include <utility>
#include <vector>

#include "imaging/registration/pyramid_match.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/registration/failing_array_allocations.h"
#include "tests/registration/registration_test_util.h"

namespace {

// Set up before main, like any namespace-scope object with a run-time initialiser. The largest
// test here builds a pyramid of about 16 million one-byte pixels, while the argument is 64 << 20 =
// 67108864.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using regtest::Fill;
using regtest::Pixels;
using regtest::RandomGray;

// Reference 2:1 reduction: mean of the in-source samples of each 2x2 block,
// truncated.
std::vector<unsigned char> ReduceRef(const std::vector<unsigned char>& s, int w, int h) {
  // Rounding up gives an odd last column or row an output pixel of its own. Since 2k < w and 2j <
  // h for each output pixel, n is 1, 2 or 4 and the division cannot be by zero.
  const int W = (w + 1) / 2, H = (h + 1) / 2;
  std::vector<unsigned char> d(W * H);
  for (int j = 0; j < H; ++j)
    for (int k = 0; k < W; ++k) {
      int sum = 0, n = 0;
      for (int y = 2 * j; y < 2 * j + 2 && y < h; ++y)
        for (int x = 2 * k; x < 2 * k + 2 && x < w; ++x) sum += s[y * w + x], ++n;
      d[j * W + k] = (unsigned char)(sum / n);
    }
  return d;
}

TEST(MatcherPyramid, GrayReductionExamples) {
  CPyramidMatch m;
  CGrayImage src, dst;
  Fill(&src, 3, 3, {1, 1, 9, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(m.DownScaleImage(&src, &dst));
  ASSERT_EQ(dst.m_nWidth, 2);
  ASSERT_EQ(dst.m_nHeight, 2);
  // (1+1+1+2)>>2, (9+3)>>1, (4+5)>>1, 6
  EXPECT_EQ(Pixels(dst), (std::vector<unsigned char>{1, 6, 4, 6}));
  // A 1 x 1 image stays 1 x 1. The same dst is passed again, so the call also has to shrink the 2
  // x 2 result of the previous step.
  Fill(&src, 1, 1, {77});
  ASSERT_TRUE(m.DownScaleImage(&src, &dst));
  EXPECT_EQ(Pixels(dst), (std::vector<unsigned char>{77}));
  // (1 + 2) >> 1 = 1: with a single row the mean covers two samples and is truncated.
  Fill(&src, 2, 1, {1, 2});
  ASSERT_TRUE(m.DownScaleImage(&src, &dst));
  EXPECT_EQ(Pixels(dst), (std::vector<unsigned char>{1}));
}

// Random sizes (wide rows take the vector path) at several team sizes.
TEST(MatcherPyramid, GrayReductionMatchesReferenceAtEveryTeamSize) {
  // OMP_thread_num is a global, so it is put back at the end; otherwise later tests would run with
  // the last team size of 7.
  const int saved = OMP_thread_num;
  CPyramidMatch m;
  fixtures::Rng rng(3);
  for (int trial = 0; trial < 12; ++trial) {
    const int w = rng.Int(1, 70), h = rng.Int(1, 150);
    CGrayImage src;
    RandomGray(&src, w, h, 100 + trial);
    const auto ref = ReduceRef(Pixels(src), w, h);
    for (int team : {1, 2, 4, 7}) {
      OMP_thread_num = team;
      CGrayImage dst;
      ASSERT_TRUE(m.DownScaleImage(&src, &dst));
      ASSERT_EQ(Pixels(dst), ref) << w << "x" << h << " team " << team;
#if !defined(EXPOFUSE_BUILD)
      CPyramidMatchOpt opt;
      CGrayImage dst2;
      // Going through a base reference makes name lookup start in CPyramidMatch, so its gray
      // overload is found even if a DownScaleImage declared in the derived class hides it.
      ASSERT_TRUE(static_cast<CPyramidMatch&>(opt).DownScaleImage(&src, &dst2));
      ASSERT_EQ(Pixels(dst2), ref);
#endif
    }
  }
  OMP_thread_num = saved;
}

TEST(MatcherPyramid, DestinationOfTheHalvedSizeKeepsItsBuffer) {
  CPyramidMatch m;
  CGrayImage src, dst;
  RandomGray(&src, 8, 8, 1);
  // 4 x 4 is exactly half of 8 x 8, so the pointer must survive the call. A caller may therefore
  // hold on to the buffer of a level that already has the right size.
  ASSERT_TRUE(dst.Create(4, 4));
  unsigned char* before = dst.m_pData;
  ASSERT_TRUE(m.DownScaleImage(&src, &dst));
  EXPECT_EQ(dst.m_pData, before);
  CGrayImage other;
  // A destination of the wrong shape is resized instead of rejected: 3 x 5 becomes 4 x 4.
  ASSERT_TRUE(other.Create(3, 5));
  ASSERT_TRUE(m.DownScaleImage(&src, &other));
  EXPECT_EQ(other.m_nWidth, 4);
  EXPECT_EQ(other.m_nHeight, 4);
}

TEST(MatcherPyramid, PyramidLevelsOfAFullFrame) {
  CPyramidMatch m;
  CGrayImage pyr[8];
  ASSERT_TRUE(pyr[0].Create(4000, 3000));
  // The cast keeps the low 8 bits, so the values wrap around modulo 256.
  for (int i = 0; i < 4000 * 3000; ++i) pyr[0].m_pData[i] = (unsigned char)(i * 7);
  unsigned char* level0 = pyr[0].m_pData;
  // The source is level 0 of the pyramid itself, so there is nothing to copy and its buffer has to
  // stay where it is.
  ASSERT_TRUE(m.BuildPyramid(&pyr[0], pyr, 6, false));
  EXPECT_EQ(pyr[0].m_pData, level0);
  // Odd sizes round up at each step: 375 to 188, 125 to 63. Asking for 6 levels fills indices 0 to
  // 6, seven images in all, and leaves index 7 empty.
  const int sizes[7][2] = {{4000, 3000}, {2000, 1500}, {1000, 750}, {500, 375},
                           {250, 188},   {125, 94},    {63, 47}};
  for (int k = 0; k <= 6; ++k) {
    EXPECT_EQ(pyr[k].m_nWidth, sizes[k][0]) << k;
    EXPECT_EQ(pyr[k].m_nHeight, sizes[k][1]) << k;
  }
  EXPECT_EQ(pyr[7].m_nWidth, 0);
}

TEST(MatcherPyramid, BuildCopiesOnlyAForeignSourceAndStopsAtLevelZero) {
  CPyramidMatch m;
  CGrayImage src, pyr[3];
  RandomGray(&src, 9, 7, 5);
  // A count of 0, or the negative count further down, builds no reduced level, but level 0 still
  // receives a copy because src lies outside the array.
  ASSERT_TRUE(m.BuildPyramid(&src, pyr, 0, false));
  EXPECT_EQ(Pixels(pyr[0]), Pixels(src));
  EXPECT_EQ(pyr[1].m_nWidth, 0);
  ASSERT_TRUE(m.BuildPyramid(&src, pyr, -3, false));
  EXPECT_EQ(pyr[1].m_nWidth, 0);
}

TEST(MatcherPyramid, AntiAliasingFiltersEveryNewLevelBeforeTheNext) {
  CPyramidMatch m;
  CGrayImage src, pyr[4];
  RandomGray(&src, 37, 29, 9);
  ASSERT_TRUE(m.BuildPyramid(&src, pyr, 3, true));
  EXPECT_EQ(Pixels(pyr[0]), Pixels(src));
  CGrayImage expect, tmp;
  ASSERT_TRUE(expect.Copy(&src));
  // Each round starts from the filtered level before it. If the filter ran after all the
  // reductions, level 1 would still match but the levels from 2 on would be built from unfiltered
  // pixels. Level 0 is left unfiltered.
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(m.DownScaleImage(&expect, &tmp));
    ASSERT_TRUE(m.AntiAliasingHVFilterImage(&tmp));
    EXPECT_EQ(Pixels(pyr[k]), Pixels(tmp)) << k;
    ASSERT_TRUE(expect.Copy(&tmp));
  }
}

TEST(MatcherPyramid, YuvPyramidStartsFromTheLumaPlane) {
  CPyramidMatch m;
  CYUV420Image f;
  regtest::RandomYUV(&f, 10, 6, 4);
  CGrayImage pyr[2];
  ASSERT_TRUE(m.BuildPyramid(&f, pyr, 1, false));
  // The luma plane of a 10 x 6 frame is 60 bytes; chroma takes no part in the pyramid.
  EXPECT_EQ(Pixels(pyr[0]), std::vector<unsigned char>(f.m_pY, f.m_pY + 60));
  EXPECT_EQ(Pixels(pyr[1]), ReduceRef(Pixels(pyr[0]), 10, 6));
}

TEST(MatcherPyramid, QuarterReduction) {
  CPyramidMatch m;
  const int widths[] = {6, 7, 8, 9, 10, 11, 12};
  // The width becomes (w + 1) / 4. A remainder of three columns earns an output column, as 7 gives
  // 2 and 11 gives 3, while one or two left over are dropped, as 9 and 10 still give 2.
  const int expect[] = {1, 2, 2, 2, 2, 3, 3};
  for (int i = 0; i < 7; ++i) {
    CGrayImage src, dst;
    RandomGray(&src, widths[i], 4, i);
    ASSERT_TRUE(m.DownScaleImage_4x(&src, &dst));
    EXPECT_EQ(dst.m_nWidth, expect[i]) << widths[i];
  }
  // 6 wide: one column, columns 4 and 5 ignored; 7 wide: the second column
  // averages columns 4 to 6.
  CGrayImage src, dst;
  std::vector<unsigned char> px(7 * 4);
  // Columns 4 to 6 hold 40, 50 and 60, whose mean is 50. Dividing by four, as for a full group,
  // would give 37.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) px[y * 7 + x] = (unsigned char)(x < 4 ? 10 : 10 * x);
  Fill(&src, 7, 4, px);
  ASSERT_TRUE(m.DownScaleImage_4x(&src, &dst));
  EXPECT_EQ(Pixels(dst), (std::vector<unsigned char>{10, 50}));
  px.resize(6 * 4);
  // The 200s in columns 4 and 5 would lift the result above 10 if they were counted.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) px[y * 6 + x] = (unsigned char)(x < 4 ? 10 : 200);
  Fill(&src, 6, 4, px);
  ASSERT_TRUE(m.DownScaleImage_4x(&src, &dst));
  EXPECT_EQ(Pixels(dst), (std::vector<unsigned char>{10}));
}

// Horizontal [1 6 1] >> 3 then vertical (+4) >> 3, both replicating edges.
std::vector<unsigned char> AntiAliasRef(const std::vector<unsigned char>& s, int w, int h) {
  // The row pass is already shifted back to 0..255, since 8 x 255 >> 3 = 255. Its truncation
  // happens before the column pass, so merging the two passes into one sum would give other
  // values.
  std::vector<int> t(w * h);
  auto at = [&](int x, int y) { return s[y * w + std::min(std::max(x, 0), w - 1)]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t[y * w + x] = (at(x - 1, y) + 6 * at(x, y) + at(x + 1, y)) >> 3;
  std::vector<unsigned char> d(w * h);
  auto tt = [&](int x, int y) { return t[std::min(std::max(y, 0), h - 1) * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d[y * w + x] = (unsigned char)((tt(x, y - 1) + 6 * tt(x, y) + tt(x, y + 1) + 4) >> 3);
  return d;
}

TEST(MatcherFilters, GrayAntiAliasingEqualsTwoPassReference) {
  CPyramidMatch m;
  fixtures::Rng rng(11);
  for (int trial = 0; trial < 30; ++trial) {
    // Sizes start at 1, where the clamped neighbours are the pixel itself and all three taps read
    // the same sample.
    const int w = rng.Int(1, 20), h = rng.Int(1, 20);
    CGrayImage img;
    RandomGray(&img, w, h, trial);
    const auto ref = AntiAliasRef(Pixels(img), w, h);
    ASSERT_TRUE(m.AntiAliasingHVFilterImage(&img));
    ASSERT_EQ(Pixels(img), ref) << w << "x" << h;
  }
  // The row pass truncates: beside a lone 7, (0 + 0 + 7) >> 3 = 0, on it
  // 42 >> 3 = 5; the column pass rounds: (0 + 30 + 0 + 4) >> 3 = 4 and
  // (0 + 0 + 5 + 4) >> 3 = 1 above and below.
  CGrayImage img;
  Fill(&img, 3, 3, {0, 0, 0, 0, 7, 0, 0, 0, 0});
  ASSERT_TRUE(m.AntiAliasingHVFilterImage(&img));
  EXPECT_EQ(Pixels(img), (std::vector<unsigned char>{0, 1, 0, 0, 4, 0, 0, 1, 0}));
}

#if !defined(EXPOFUSE_BUILD)

TEST(MatcherPyramid, ClearPyramidReleasesLevelsZeroToN) {
  CPyramidMatch m;
  CGrayImage pyr[4];
  for (auto& l : pyr) ASSERT_TRUE(l.Create(4, 4));
  // The level number is inclusive, so -1 clears nothing, and the call with 2 further down clears
  // levels 0, 1 and 2 but leaves 3 alone.
  m.ClearPyramid(pyr, -1);
  EXPECT_EQ(pyr[0].m_nWidth, 4);
  unsigned char external[64];
  unsigned char* own = pyr[1].m_pData;
  // The level's own buffer is released by hand before its pointer is replaced; after that nothing
  // would refer to it any more.
  MemPool::Deallocate(own);
  pyr[1].m_pData = external;
  // This marks the pixels as not owned by the image. ClearPyramid then has to reset the sizes and
  // the capacity but leave the pointer and the flag, whereas the owned level 0 ends with a null
  // pointer.
  pyr[1].m_bExternal = true;
  m.ClearPyramid(pyr, 2);
  for (int k = 0; k <= 2; ++k) {
    EXPECT_EQ(pyr[k].m_nWidth, 0);
    EXPECT_EQ(pyr[k].m_nHeight, 0);
    EXPECT_EQ(pyr[k].m_nCapacity, 0u);
  }
  EXPECT_EQ(pyr[0].m_pData, nullptr);
  EXPECT_EQ(pyr[1].m_pData, external);
  EXPECT_TRUE(pyr[1].m_bExternal);
  EXPECT_EQ(pyr[3].m_nWidth, 4);
  // The pointer to the stack array is dropped before the images go out of scope, so that their
  // cleanup does not see it.
  pyr[1].m_pData = nullptr;
}

// The function returns void because the ASSERT macros require it; a failure leaves this helper but
// not the calling test. The level fields get distinct values so that a test can see whether they
// are carried over.
void RandomMulti(CMultiChannelImage* img, int w, int h, int c, uint64_t seed) {
  ASSERT_TRUE(img->SetSize(w, h, c));
  fixtures::Rng rng(seed);
  for (int i = 0; i < w * h * c; ++i) img->m_pData[i] = (short)rng.Int(-4000, 4000);
  img->m_nMaxLevel = 1023;
  img->m_nBlackLevel = 64;
}

TEST(MatcherPyramid, MultichannelReductionTruncatesTowardZeroAndFormsAgree) {
  CPyramidMatch base;
  CPyramidMatchOpt opt;
  CMultiChannelImage src, a, b;
  ASSERT_TRUE(src.SetSize(2, 2, 1));
  // The sum is -5, and -5 / 4 truncates to -1. An arithmetic shift by 2 would round down to -2.
  const short px[4] = {-1, -1, -1, -2};
  std::copy(px, px + 4, src.m_pData);
  ASSERT_TRUE(base.DownScaleImage(&src, &a));
  EXPECT_EQ(a.m_pData[0], -1);
  fixtures::Rng rng(5);
  for (int trial = 0; trial < 12; ++trial) {
    const int w = rng.Int(1, 17), h = rng.Int(1, 17), c = rng.Int(1, 8);
    RandomMulti(&src, w, h, c, trial);
    ASSERT_TRUE(base.DownScaleImage(&src, &a));
    EXPECT_EQ(a.m_nMaxLevel, 1023);
    EXPECT_EQ(a.m_nBlackLevel, 64);
    // Row blocks go to free threads: the same rows with thread 1 held up.
    const int procs = omp_get_num_procs();
    // Each pair holds a team size and the index of the thread to be delayed, with -1 for none.
    // Twice the processor count makes threads share processors, which varies the order in which
    // row blocks finish.
    for (auto [team, slow] : {std::pair{1, -1}, {2, -1}, {3, -1}, {4, -1}, {8, -1}, {procs, -1},
                              {2 * procs, -1}, {4, 1}, {2 * procs, 1}}) {
      fuse::ScopedTeamSize ts(team);
      fuse::ScopedSlowThread delay(slow, 200);
      // The destination b is kept from one trial to the next, so the call also has to bring it to
      // the new size and channel count.
      ASSERT_TRUE(opt.DownScaleImage(&src, &b));
      ASSERT_EQ(a.m_nWidth, b.m_nWidth);
      ASSERT_EQ(a.m_nHeight, b.m_nHeight);
      ASSERT_TRUE(std::equal(a.m_pData, a.m_pData + a.m_nWidth * a.m_nHeight * c, b.m_pData))
          << w << "x" << h << "x" << c << " team " << team << " slow " << slow;
    }
  }
}

TEST(MatcherFilters, ConstantImagesAndTruncationTowardZero) {
  CPyramidMatch m;
  CGrayImage g;
  Fill(&g, 5, 4, std::vector<unsigned char>(20, 200));
  ASSERT_TRUE(m.AvgHVFilterImage(&g));
  EXPECT_EQ(Pixels(g), std::vector<unsigned char>(20, 200));
  ASSERT_TRUE(m.AntiAliasingHVFilterImage(&g));
  EXPECT_EQ(Pixels(g), std::vector<unsigned char>(20, 200));
  // The row pass divides by 8 and leaves a constant unchanged, while the column pass adds 4 first
  // and truncates toward zero. For -2 that is (-16 + 4) / 8 = -1.5, hence -1; for -1 it is -4 / 8,
  // hence 0; for 7 it is 60 / 8, hence 7. Negative constants thus move toward zero.
  const struct {
    short value, expect;
  } cases[] = {{-2, -1}, {-1, 0}, {7, 7}};
  for (const auto& c : cases) {
    CMultiChannelImage s;
    ASSERT_TRUE(s.SetSize(4, 3, 2));
    std::fill(s.m_pData, s.m_pData + 24, c.value);
    ASSERT_TRUE(m.AntiAliasingHVFilterImage(&s));
    for (int i = 0; i < 24; ++i) ASSERT_EQ(s.m_pData[i], c.expect) << c.value;
  }
  // Rows 0, 4, 0 average to 1, 2, 1.
  Fill(&g, 3, 3, {0, 4, 0, 0, 4, 0, 0, 4, 0});
  ASSERT_TRUE(m.AvgHVFilterImage(&g));
  EXPECT_EQ(Pixels(g), (std::vector<unsigned char>{1, 2, 1, 1, 2, 1, 1, 2, 1}));
}

TEST(MatcherFilters, LineFiltersOnInterleavedLanes) {
  CPyramidMatch m;
  // The row filter writes its pixels three lanes apart, so pixel 1 of lane 0 is found at index 3
  // and three pixels need nine elements.
  short row[3] = {-1, -1, -1}, lanes[9] = {0};
  m.AntiAliasingHFilter(row, lanes, 1, 3);
  EXPECT_EQ(lanes[3], -1);  // -8 / 8
  short row2[3] = {0, -1, 0};
  m.AntiAliasingHFilter(row2, lanes, 1, 3);
  EXPECT_EQ(lanes[3], 0);  // -6 / 8
  // The column filter takes three row pointers, for the rows above, at and below the output row.
  short a[1] = {0}, b[1] = {-1}, c[1] = {0}, out[1];
  short* rows[3] = {a, b, c};
  m.AntiAliasingVFilter(rows, out, 1, 1);
  EXPECT_EQ(out[0], 0);  // (-6 + 4) / 8
  // Starting at lane + 1, pixel x lands at index 1 + 3 x: pixels 0, 1 and 3 are at 1, 4 and 10. At
  // both ends the edge sample stands in for the missing neighbour, hence the factor 3 on it.
  unsigned char src[4] = {0, 4, 8, 16}, lane[12] = {0};
  m.AvgHFilter(src, lane + 1, 1, 4);  // the middle lane
  EXPECT_EQ(lane[1], 1);              // (3 * 0 + 4) >> 2
  EXPECT_EQ(lane[4], 4);
  EXPECT_EQ(lane[10], 14);  // (8 + 3 * 16) >> 2
  unsigned char u0[1] = {0}, u1[1] = {7}, o[1];
  unsigned char* ur[3] = {u0, u1, u0};
  m.AntiAliasingVFilter(ur, o, 1, 1);
  // (0 + 6 x 7 + 0 + 4) >> 3 = 46 >> 3 = 5.
  EXPECT_EQ(o[0], 5);
  m.AvgVFilter(ur, o, 1, 1);
  EXPECT_EQ(o[0], 4);  // (0 + 14 + 0 + 2) >> 2
}

// Work buffers that cannot be had fail the filters; the image is left as
// it was.
TEST(MatcherFilters, FailedWorkImagesAreReported) {
  CPyramidMatch m;
  CGrayImage g;
  RandomGray(&g, 9, 7, 3);
  const auto before = Pixels(g);
  CMultiChannelImage s;
  RandomMulti(&s, 5, 4, 2, 1);
  const std::vector<short> sb(s.m_pData, s.m_pData + 40);
  {
    // The inner scope ends the allocation failures before the images are compared, as the
    // comparison builds a new vector. The copies to compare with were taken beforehand.
    regtest::FailArrayAllocations fail;
    EXPECT_FALSE(m.AntiAliasingHVFilterImage(&g));
    EXPECT_FALSE(m.AvgHVFilterImage(&g));
    EXPECT_FALSE(m.AntiAliasingHVFilterImage(&s));
  }
  EXPECT_EQ(Pixels(g), before);
  EXPECT_TRUE(std::equal(sb.begin(), sb.end(), s.m_pData));
}

// Separable 3-tap reference with replicated edges: horizontal
// (l + m c + r) / d truncated toward zero, then vertical (+ d / 2) / d.
template <typename T>
std::vector<T> SeparableRef(const T* s, int w, int h, int c, int m, int d) {
  // The column is clamped before it is multiplied by the channel count, so an edge pixel is
  // repeated within its own channel k and does not pick up a neighbouring one.
  auto at = [&](int x, int y, int k) { return (int)s[((size_t)y * w + std::min(std::max(x, 0), w - 1)) * c + k]; };
  std::vector<int> t((size_t)w * h * c);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) t[((size_t)y * w + x) * c + k] = (at(x - 1, y, k) + m * at(x, y, k) + at(x + 1, y, k)) / d;
  auto tt = [&](int x, int y, int k) { return t[((size_t)std::min(std::max(y, 0), h - 1) * w + x) * c + k]; };
  std::vector<T> o(t.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k)
        o[((size_t)y * w + x) * c + k] = (T)((tt(x, y - 1, k) + m * tt(x, y, k) + tt(x, y + 1, k) + d / 2) / d);
  return o;
}

// The parallel filters equal the reference at every team size.
TEST(MatcherFilters, ParallelImageFiltersMatchTheReferenceAtEveryTeamSize) {
  CPyramidMatch m;
  CGrayImage ref;
  RandomGray(&ref, 203, 121, 8);
  // Weights 1, 2, 1 over 4 are the averaging filter. The band further down uses 1, 6, 1 over 8. In
  // both cases d = m + 2, the sum of the weights.
  const auto expect = SeparableRef(ref.m_pData, 203, 121, 1, 2, 4);
  CMultiChannelImage band;
  RandomMulti(&band, 160, 120, 3, 9);
  const auto expectBand = SeparableRef(band.m_pData, 160, 120, 3, 6, 8);
  const int procs = omp_get_num_procs();
  for (auto [team, slow] : {std::pair{1, -1}, {2, -1}, {4, -1}, {5, -1}, {16, -1}, {procs, -1},
                            {2 * procs, -1}, {4, 1}, {2 * procs, 1}}) {
    fuse::ScopedTeamSize ts(team);
    fuse::ScopedSlowThread delay(slow, 200);
    CGrayImage g;
    // The filters work in place, so each team size starts from a fresh copy; otherwise it would
    // filter the previous result again.
    ASSERT_TRUE(g.Copy(&ref));
    ASSERT_TRUE(m.AvgHVFilterImage(&g));
    EXPECT_EQ(Pixels(g), expect) << team << " slow " << slow;
    CMultiChannelImage b;
    ASSERT_TRUE(b.Copy(&band));
    ASSERT_TRUE(m.AntiAliasingHVFilterImage(&b));
    EXPECT_TRUE(std::equal(expectBand.begin(), expectBand.end(), b.m_pData))
        << team << " slow " << slow;
  }
}

#endif

}  // namespace
