// Fused first-kernel expansion, vertical passes, bicubic 2x, and the
// parallel 8-bit second-kernel reduce / expand / band subtract (the night
// build's CGaussianPyramidOpt2 and the HDR build's own Byte drivers).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/fused_expand_rows.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/pyramid/pyramid_test_util.h"

#if defined(__SANITIZE_ADDRESS__)
// Address sanitizer builds drop FailedScratchAllocationFails further down, because by default the
// sanitizer aborts on an oversized heap request where the plain allocator reports a failure that
// the kernels can turn into false.
#define FUSE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Reached where sanitizers are announced through __has_feature rather than a macro. The check sits
// in its own nested #if because a preprocessor without __has_feature could not parse the call,
// even behind a defined() test on the same line.
#define FUSE_TEST_ASAN 1
#endif
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Draws n values from the closed range lo..hi. The sequence depends only on the seed, so a failing
// case repeats on the next run with the same standard library. Both bounds must be representable
// in T, since each draw is narrowed by a cast.
template <typename T>
std::vector<T> Random(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  // The draw is made in int because uniform_int_distribution is not defined for character types
  // such as unsigned char.
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

using pyrtest::TapClamp;

// The 6 x 6 weighted sum of the parallel reduce (the pair repeated at an
// axis of 2 as well), divided once by 1024.
Bytes RefReduce(const Bytes& s, int w, int h, int c) {
  // Expected values come from the shared reference code instead of a production kernel, so a
  // mistake common to the plain and vector rows still shows up in the image tests.
  return pyrtest::RefReduce2(s, w, h, c, false, true);
}

// The second-kernel expand: weights 9, 3, 3, 1 of the 2 x 2 nearest source
// samples (edges replicated), one division by 16.
Bytes RefExpand(const Bytes& s, int w, int h, int c) { return pyrtest::RefExpand2(s, w, h, c, false); }

// Separable bicubic with clamped taps, each pass truncated and clamped.
template <typename T>
std::vector<T> RefBicubic(const std::vector<T>& s, int w, int h, int c, int lo, int hi) {
  // The upper bound is applied last, so hi is the result when lo is greater than hi.
  // PublishedRowAndTruncation expects the same of the production line function.
  auto cl = [&](int v) { return std::min(std::max(v, lo), hi); };
  // Each source sample i yields two outputs with mirrored weights: phase 0 leans towards i - 1 and
  // phase 1 towards i + 1. The weights -5, 35, 105 and -7 sum to 128, so constants survive. The
  // division truncates toward zero, which differs from a right shift for negative sums. For 0, 0,
  // 255, 255, sample 2 at phase 0 gives (105 - 7) * 255 / 128 = 195.
  auto tap = [&](auto get, int i, int n, int phase) {
    return phase == 0 ? (-5 * get(TapClamp(i - 2, n)) + 35 * get(TapClamp(i - 1, n)) + 105 * get(i) -
                         7 * get(TapClamp(i + 1, n))) /
                            128
                      : (-7 * get(TapClamp(i - 1, n)) + 105 * get(i) + 35 * get(TapClamp(i + 1, n)) -
                         5 * get(TapClamp(i + 2, n))) /
                            128;
  };
  // Holds the horizontally widened rows, 2 * w * c values for each of the h source rows. They are
  // already divided and clamped when the vertical pass reads them, so overshoot is cut between the
  // passes. Clamping only at the end, or running the vertical pass first, would give different
  // values.
  std::vector<int> hrows(static_cast<size_t>(h) * 2 * w * c);
  for (int y = 0; y < h; ++y)
    for (int X = 0; X < 2 * w; ++X)
      for (int ch = 0; ch < c; ++ch) {
        // Reads one channel of row y by column, which lets tap work on plain indices. The tap
        // clamps neighbour indices itself, while i is in range because X / 2 stays below w.
        auto get = [&](int x) { return int(s[(static_cast<size_t>(y) * w + x) * c + ch]); };
        hrows[(static_cast<size_t>(y) * 2 * w + X) * c + ch] = cl(tap(get, X / 2, w, X % 2));
      }
  std::vector<T> out(4 * static_cast<size_t>(w) * h * c);
  for (int Y = 0; Y < 2 * h; ++Y)
    for (int X = 0; X < 2 * w; ++X)
      for (int ch = 0; ch < c; ++ch) {
        // The same tap now runs down a column of the widened rows. Y / 2 picks the source row and
        // Y % 2 the phase, as X did horizontally.
        auto get = [&](int y) { return hrows[(static_cast<size_t>(y) * 2 * w + X) * c + ch]; };
        out[(static_cast<size_t>(Y) * 2 * w + X) * c + ch] =
            static_cast<T>(cl(tap(get, Y / 2, h, Y % 2)));
      }
  return out;
}

using pyrtest::Plane;

// The processor count can coincide with one of the fixed sizes, for example 4 on a machine with
// four processors. That merely repeats a case.
std::vector<int> TeamSizes() {
  // The last one asks for more threads than there are processors.
  std::vector<int> t = {1, 2, 4, omp_get_num_procs(), 2 * omp_get_num_procs()};
  return t;
}

// Width and height in pixels and the number of interleaved channels. A buffer holds w * h * c
// samples and one row takes w * c.
struct Size {
  int w, h, c;
};

// Sizes that reach the vector blocks, their tails and every border case.
const Size kSizes[] = {{1, 1, 1},  {1, 5, 2},   {3, 1, 1},   {3, 3, 3},  {4, 4, 1},   {5, 7, 1},
                       {7, 5, 3},  {8, 6, 4},   {20, 9, 1},  {21, 4, 3}, {37, 11, 1}, {40, 10, 3},
                       {45, 6, 9}, {64, 13, 2}, {33, 8, 16}, {70, 3, 5}};

// ---------------------------------------------------------------------------
// Fused first-kernel expansion of 16- and 32-bit images.

TEST(FusedExpand, PublishedTwoByTwoExamples) {
  CGaussianPyramid2 g;
  // Holds the 16 expected outputs of a 2 x 2 source as four rows of four. They are stored as int
  // so the Word and Short cases can share one layout. With carry on, the remainder of a division
  // is added to the next output, which is why the first Word row changes from 0, 0, 0, 1 to 0, 0,
  // 1, 1.
  struct Case {
    bool carry;
    std::vector<int> want;
  };
  {
    // Word rows (0, 1) / (1, 1).
    const Case cases[] = {
        {false, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1}},
        {true, {0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& k : cases) {
      // The destination starts at 999, which appears in neither expected list, so an output the
      // call leaves unwritten fails the comparison.
      std::vector<unsigned short> src = {0, 1, 1, 1}, dst(16, 999);
      ASSERT_TRUE(g.UpScaleWordImage(src.data(), dst.data(), 2, 2, 1, k.carry));
      EXPECT_EQ(std::vector<int>(dst.begin(), dst.end()), k.want) << "carry " << k.carry;
    }
  }
  {
    // Short rows (-3, -5) / (2, 9).
    const Case cases[] = {
        {false, {-2, -2, -2, -3, 0, 0, 1, 2, 1, 4, 6, 7, 2, 5, 8, 9}},
        {true, {-2, -3, -2, -4, 0, 0, 2, 2, 2, 4, 6, 7, 3, 5, 8, 9}},
    };
    for (const Case& k : cases) {
      // The negative samples pin the rounding direction: results move toward zero and not down to
      // the next lower integer.
      std::vector<short> src = {-3, -5, 2, 9}, dst(16, 999);
      ASSERT_TRUE(g.UpScaleShortImage(src.data(), dst.data(), 2, 2, 1, k.carry));
      EXPECT_EQ(std::vector<int>(dst.begin(), dst.end()), k.want) << "carry " << k.carry;
    }
  }
}

TEST(FusedExpand, IntResultsBeyondSixteenBitsAndOneWideCarry) {
  // The single column is its own horizontal neighbour, so outputs come in equal pairs. Down the
  // column the values are (7 * 40000 + 120000) / 8 = 50000, the midpoint 80000, (40000 + 7 *
  // 120000) / 8 = 110000, and 120000. These divisions leave no remainder, so carry on and carry
  // off must agree.
  CGaussianPyramid2 g;
  for (bool carry : {false, true}) {
    std::vector<int> src = {40000, 120000}, dst(8, -1);
    ASSERT_TRUE(g.UpScaleIntImage(src.data(), dst.data(), 1, 2, 1, carry));
    EXPECT_EQ(dst, (std::vector<int>{50000, 50000, 80000, 80000, 110000, 110000, 120000, 120000}));
  }
  // The carry runs from the left output column into the right one.
  std::vector<short> col = {0, 1}, out(8, 99);
  // The column 0, 1 has exact row values 1/8, 1/2, 7/8 and 1. In the second row the left output
  // drops 1/2 and the right one reaches 1 with it. The third row begins with 0, so the 2/8 left
  // over from the first row has not travelled down: the remainder starts again at zero on each
  // output row.
  ASSERT_TRUE(g.UpScaleShortImage(col.data(), out.data(), 1, 2, 1, true));
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{0, 0, 0, 1, 0, 1, 1, 1}));
}

TEST(FusedExpand, OneRowSourceIsItsOwnNeighbour) {
  // Both output rows equal the one-direction horizontal expansion of the row.
  CGaussianPyramid2 g;
  // Two channels are used, so a source row has 2 * w samples, an output row 4 * w, and the two
  // output rows together 8 * w. Different prefills in dst and row keep unwritten samples from
  // matching.
  for (int w : {1, 2, 5, 17}) {
    std::vector<short> src = Random<short>(w * 2, -3000, 3000, 7 + w);
    std::vector<short> dst(8 * w, 1234), row(4 * w, 4321);
    ASSERT_TRUE(g.UpScaleShortImage(src.data(), dst.data(), w, 1, 2, false));
    g.HUpScaleShortImage(src.data(), row.data(), w, 1, 2);
    EXPECT_EQ(std::vector<short>(dst.begin(), dst.begin() + 4 * w), row) << w;
    EXPECT_EQ(std::vector<short>(dst.begin() + 4 * w, dst.end()), row) << w;
  }
}

// Random contents: outputs stay within the channel's source range, constants
// stay constant, and channels never mix, carry on or off.
TEST(FusedExpand, RangeConstantsAndChannelsOverRandomImages) {
  // Expansion is a weighted mean with non-negative weights, so no output may leave the range of
  // its inputs. The remainder passed along by the carry must not push a value past the maximum
  // either.
  CGaussianPyramid2 g;
  unsigned seed = 1;
  for (const Size& s : kSizes) {
    for (bool carry : {false, true}) {
      const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
      // The full short range is used, so a weighted sum kept in 16 bits would overflow and break
      // the range check.
      auto src = Random<short>(n, -32768, 32767, seed++);
      std::vector<short> dst(4 * n);
      ASSERT_TRUE(g.UpScaleShortImage(src.data(), dst.data(), s.w, s.h, s.c, carry));
      for (int ch = 0; ch < s.c; ++ch) {
        const auto in = Plane(src, s.c, ch);
        const auto out = Plane(dst, s.c, ch);
        const auto mm = std::minmax_element(in.begin(), in.end());
        for (short v : out) {
          ASSERT_GE(v, *mm.first);
          ASSERT_LE(v, *mm.second);
        }
        // Each channel is pulled out and expanded again as a one-channel image. Equality with the
        // interleaved result shows both that neighbours are taken c samples apart and that each
        // channel keeps a carry remainder of its own.
        std::vector<short> alone(4 * in.size());
        // The cast is needed because the plane is const while the call takes a non-const source
        // pointer.
        ASSERT_TRUE(
            g.UpScaleShortImage(const_cast<short*>(in.data()), alone.data(), s.w, s.h, 1, carry));
        ASSERT_EQ(alone, out) << s.w << "x" << s.h << "x" << s.c << " channel " << ch;
      }
      auto words = Random<unsigned short>(n, 0, 65535, seed++);
      std::vector<unsigned short> wout(4 * n);
      ASSERT_TRUE(g.UpScaleWordImage(words.data(), wout.data(), s.w, s.h, s.c, carry));
      // The Word bounds are taken over all channels together, a looser limit than the per-channel
      // one applied to the Short image above.
      const auto wm = std::minmax_element(words.begin(), words.end());
      for (unsigned short v : wout) {
        ASSERT_GE(v, *wm.first);
        ASSERT_LE(v, *wm.second);
      }
      // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit in int, so
      // negating that literal would have a wider type. A constant image at this value needs
      // weighted sums wider than 32 bits: six times the sample alone would overflow.
      std::vector<int> ints(n, -2147483647 - 1), iout(4 * n);
      ASSERT_TRUE(g.UpScaleIntImage(ints.data(), iout.data(), s.w, s.h, s.c, carry));
      for (int v : iout) ASSERT_EQ(v, INT_MIN);
      std::vector<int> big = Random<int>(n, -357913941, 357913941, seed++);
      ASSERT_TRUE(g.UpScaleIntImage(big.data(), iout.data(), s.w, s.h, s.c, carry));
      const auto im = std::minmax_element(big.begin(), big.end());
      for (int v : iout) {
        ASSERT_GE(v, *im.first);
        ASSERT_LE(v, *im.second);
      }
    }
  }
}

TEST(FusedExpand, VectorRowsEqualPlainRows) {
  using namespace fuse::pyramid;
  unsigned seed = 150;
  for (int c = 1; c <= 3; ++c) {
    // Testing each width from 1 to 40 covers rows shorter than a vector as well as many tail
    // lengths. Each row of n samples expands to 2 * n ints.
    for (int w = 1; w <= 40; ++w) {
      const size_t n = static_cast<size_t>(w) * c;
      const auto s = Random<short>(n, -32768, 32767, seed++);
      const auto u = Random<unsigned short>(n, 0, 65535, seed++);
      // The two buffers start with different fill values, so an element that both functions skip
      // shows up as 1 against 2.
      std::vector<int> a(2 * n, 1), b(2 * n, 2);
      HFusedRowShortPlain(s.data(), a.data(), w, c);
      HFusedRowShortNeon(s.data(), b.data(), w, c);
      ASSERT_EQ(a, b) << w << " " << c;
      HFusedRowWordPlain(u.data(), a.data(), w, c);
      HFusedRowWordNeon(u.data(), b.data(), w, c);
      ASSERT_EQ(a, b) << w << " " << c;
    }
  }
  for (long n : {1L, 7L, 8L, 9L, 17L, 64L, 75L}) {
    // These inputs cover twice the sample range: 2 * -32768 = -65536 for Short, and 2 * 65535 =
    // 131070 for the Word rows below. The products formed in the vertical step therefore do not
    // fit in 16 bits.
    const auto p = Random<int>(n, -65536, 65535, seed++), c = Random<int>(n, -65536, 65535, seed++),
               q = Random<int>(n, -65536, 65535, seed++);
    const auto pu = Random<int>(n, 0, 131070, seed++), cu = Random<int>(n, 0, 131070, seed++),
               qu = Random<int>(n, 0, 131070, seed++);
    // Both phases run on the same three rows, so exchanging them in one of the two forms would be
    // noticed.
    for (int phase : {0, 1}) {
      std::vector<short> x(n), y(n);
      VFusedRowShortPlain(p.data(), c.data(), q.data(), x.data(), phase, n);
      VFusedRowShortNeon(p.data(), c.data(), q.data(), y.data(), phase, n);
      ASSERT_EQ(x, y) << n;
      std::vector<unsigned short> xu(n), yu(n);
      VFusedRowWordPlain(pu.data(), cu.data(), qu.data(), xu.data(), phase, n);
      VFusedRowWordNeon(pu.data(), cu.data(), qu.data(), yu.data(), phase, n);
      ASSERT_EQ(xu, yu) << n;
    }
  }
}

TEST(FusedExpand, LastRowIsTheLastSourceRowAlone) {
  CGaussianPyramid2 g;
  // The last output row is the mean of the last source row and the row below it. At the border the
  // row below is the last row again, so the vertical step returns it unchanged. Here the source
  // row starts at sample 18 and the output row at 96 - 12 = 84.
  const int w = 6, h = 4;
  auto src = Random<short>(w * h, -500, 500, 99);
  std::vector<short> dst(4 * w * h), row(2 * w);
  ASSERT_TRUE(g.UpScaleShortImage(src.data(), dst.data(), w, h, 1, false));
  g.HUpScaleShortImage(src.data() + (h - 1) * w, row.data(), w, 1, 1);
  EXPECT_EQ(std::vector<short>(dst.end() - 2 * w, dst.end()), row);
}

TEST(FusedExpand, RefusesSizesBelowOne) {
  CGaussianPyramid2 g;
  // Width, height and channel count are each tried at zero, and width also below zero. The calls
  // given null pointers require the size check to come before any sample is read.
  short s[4] = {};
  short d[16] = {};
  EXPECT_FALSE(g.UpScaleShortImage(s, d, 0, 2, 1, false));
  EXPECT_FALSE(g.UpScaleShortImage(s, d, 2, 0, 1, false));
  EXPECT_FALSE(g.UpScaleWordImage(nullptr, nullptr, 2, 2, 0, false));
  EXPECT_FALSE(g.UpScaleIntImage(nullptr, nullptr, -1, 2, 1, false));
}

#if !defined(FUSE_TEST_ASAN)
// A scratch block that cannot be allocated fails the call before any sample
// is touched (the buffers here are never read).
TEST(FusedExpand, FailedScratchAllocationFails) {
  // One source row here has 2^30 * 2^14 = 2^44 samples, which is 16 TiB even at one byte each, so
  // a scratch block of that order is expected to be refused. The null images mean the calls must
  // return false before they touch a pixel.
  CGaussianPyramid2 g;
  EXPECT_FALSE(g.UpScaleShortImage(nullptr, nullptr, 1 << 30, 2, 1 << 14, false));
  EXPECT_FALSE(g.UpScaleIntImage(nullptr, nullptr, 1 << 30, 2, 1 << 14, false));
  EXPECT_FALSE(g.BicubicUpScale2ByteImage(nullptr, nullptr, 1 << 30, 2, 1 << 14));
  EXPECT_FALSE(fuse::pyramid::ReduceByte2Parallel(nullptr, nullptr, 1 << 30, 2, 1 << 14));
  EXPECT_FALSE(fuse::pyramid::ExpandByte2Parallel(nullptr, nullptr, 1 << 30, 2, 1 << 14));
}
#endif

// ---------------------------------------------------------------------------
// Vertical first-kernel passes.

TEST(VerticalExpand, PublishedColumns) {
  // With the edges replicated, even rows are (previous + 6 * current + next) / 8 and odd rows
  // (current + next) / 2. For 10, 20, 30 that gives 90 / 8 = 11, 15, 160 / 8 = 20, 25, 230 / 8 =
  // 28 and 30.
  CGaussianPyramid2 g;
  unsigned char b[3] = {10, 20, 30}, bo[6];
  g.VUpScaleByteImage(b, bo, 1, 3, 1);
  EXPECT_EQ(Bytes(bo, bo + 6), (Bytes{11, 15, 20, 25, 28, 30}));
  // The same column negated must give the negated results. -90 / 8 truncates to -11, whereas an
  // arithmetic right shift by 3 would give -12.
  short s[3] = {-10, -20, -30}, so[6];
  g.VUpScaleShortImage(s, so, 1, 3, 1);
  EXPECT_EQ(std::vector<short>(so, so + 6), (std::vector<short>{-11, -15, -20, -25, -28, -30}));
  // Two passes truncate twice; the fused expansion once.
  unsigned short wsrc[4] = {7, 2, 1, 1}, wh[8], wv[16], wf[16];
  // The horizontal pass turns 7, 2 into 6, 4, 2, 2 and the lower row into ones. The vertical pass
  // then sees width 4 and computes (7 * 4 + 1) / 8 = 3 for the second output. The undivided sum is
  // 260 / 64, just over 4, so the fused call keeps the 4 that the early truncation loses.
  g.HUpScaleWordImage(wsrc, wh, 2, 2, 1);
  g.VUpScaleWordImage(wh, wv, 4, 2, 1);
  EXPECT_EQ(std::vector<int>(wv, wv + 4), (std::vector<int>{5, 3, 1, 1}));
  ASSERT_TRUE(g.UpScaleWordImage(wsrc, wf, 2, 2, 1, false));
  EXPECT_EQ(std::vector<int>(wf, wf + 4), (std::vector<int>{5, 4, 2, 1}));
}

TEST(VerticalExpand, ByteRowsMatchTheFormulaAtEverySize) {
  CGaussianPyramid2 g;
  unsigned seed = 50;
  for (const Size& s : kSizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    // The vertical pass combines samples at the same offset in neighbouring rows, so channels need
    // no separate treatment and a row is simply rl samples.
    const int rl = s.w * s.c;
    auto src = Random<unsigned char>(n, 0, 255, seed++);
    Bytes dst(2 * n, 7);
    g.VUpScaleByteImage(src.data(), dst.data(), s.w, s.h, s.c);
    for (int y = 0; y < s.h; ++y)
      for (int j = 0; j < rl; ++j) {
        const int p = src[TapClamp(y - 1, s.h) * rl + j], c = src[y * rl + j],
                  nx = src[TapClamp(y + 1, s.h) * rl + j];
        // The byte sums cannot be negative, so the shift and a truncating division agree. The
        // largest sum is 8 * 255 = 2040, which no longer fits in a byte.
        ASSERT_EQ(dst[2 * y * rl + j], (p + 6 * c + nx) >> 3);
        ASSERT_EQ(dst[(2 * y + 1) * rl + j], (c + nx) >> 1);
      }
    // Short and Word: a one-row source gives two copies of itself.
    auto row = Random<short>(rl, -32768, 32767, seed++);
    std::vector<short> two(2 * rl);
    g.VUpScaleShortImage(row.data(), two.data(), s.w, 1, s.c);
    EXPECT_EQ(std::vector<short>(two.begin(), two.begin() + rl), row);
    EXPECT_EQ(std::vector<short>(two.begin() + rl, two.end()), row);
  }
}

// ---------------------------------------------------------------------------
// Bicubic 2x expansion.

TEST(Bicubic, PublishedRowAndTruncation) {
  CGaussianPyramid2 g;
  // A one-row image: both output rows are the clamped horizontal expansion.
  unsigned char src[4] = {0, 0, 255, 255};
  Bytes dst(16, 1);
  // Output 3 is (35 - 5) * 255 / 128 = 59 and output 4 is (105 - 7) * 255 / 128 = 195. Output 2
  // would be negative and output 5 would be 268, so these two show the clamps at 0 and 255. The
  // vertical pass sees only copies of the one row and changes nothing.
  ASSERT_TRUE(g.BicubicUpScale2ByteImage(src, dst.data(), 4, 1, 1));
  const Bytes want = {0, 0, 0, 59, 195, 255, 255, 255};
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 8), want);
  EXPECT_EQ(Bytes(dst.begin() + 8, dst.end()), want);
  // -100 / 128 truncates toward zero.
  short row[5] = {20, 0, 0, 0, 0}, out[10];
  g.HBicubicUpScale2ShortLine(row, out, 5, 1, -32768, 32767);
  // Output 4 is phase 0 of sample 2, whose only non-zero tap is -5 * 20 = -100. A right shift by 7
  // would return -1 in place of 0.
  EXPECT_EQ(out[4], 0);
  // The last output is (135 s[w-1] - 7 s[w-2]) / 128 before clamping.
  short edge[3] = {0, 1000, -1000};
  g.HBicubicUpScale2ShortLine(edge, out, 3, 1, -32768, 32767);
  // Past the right edge both taps read the last sample, so its weights combine to 105 + 35 - 5 =
  // 135. The value is -142000 / 128 = -1109.
  EXPECT_EQ(out[5], (135 * -1000 - 7 * 1000) / 128);
  // hi wins when lo > hi.
  g.HBicubicUpScale2ShortLine(edge, out, 3, 1, 10, 5);
  // Raising each value to at least 10 and then capping it at 5 leaves 5 everywhere. Applying the
  // two bounds in the opposite order would leave 10.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 5);
}

TEST(Bicubic, MatchesSeparableReferenceIncludingTinyImages) {
  // Taps reach two samples to either side, so an axis of one to three samples makes them clamp at
  // one or both ends. Production code and reference must treat those borders alike.
  CGaussianPyramid2 g;
  unsigned seed = 200;
  const Size sizes[] = {{1, 1, 1}, {1, 2, 1}, {2, 3, 2}, {3, 1, 3},
                        {2, 2, 1}, {5, 4, 1}, {6, 7, 3}, {9, 12, 2}};
  for (const Size& s : sizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    auto b = Random<unsigned char>(n, 0, 255, seed++);
    Bytes bo(4 * n, 3);
    ASSERT_TRUE(g.BicubicUpScale2ByteImage(b.data(), bo.data(), s.w, s.h, s.c));
    EXPECT_EQ(bo, RefBicubic(b, s.w, s.h, s.c, 0, 255)) << s.w << "x" << s.h << "x" << s.c;
    // The samples reach far beyond the limits -512 and 511, so many horizontal results are clamped
    // before the vertical pass uses them. A kernel that clamped only its final output would differ
    // from the reference.
    auto sh = Random<short>(n, -4000, 4000, seed++);
    std::vector<short> so(4 * n, 3);
    ASSERT_TRUE(g.BicubicUpScale2ShortImage(sh.data(), so.data(), s.w, s.h, s.c, -512, 511));
    EXPECT_EQ(so, RefBicubic(sh, s.w, s.h, s.c, -512, 511)) << s.w << "x" << s.h;
    for (short v : so) {
      ASSERT_GE(v, -512);
      ASSERT_LE(v, 511);
    }
    // The weights sum to 128, so a constant gives -77 * 128 / 128 with no remainder and comes back
    // exactly, also where taps are replicated at the border.
    std::vector<short> flat(n, -77), fo(4 * n);
    ASSERT_TRUE(g.BicubicUpScale2ShortImage(flat.data(), fo.data(), s.w, s.h, s.c, -32768, 32767));
    for (short v : fo) ASSERT_EQ(v, -77);
  }
}

// ---------------------------------------------------------------------------
// Parallel Byte kernels: vector forms against their plain twins.

TEST(ByteParallelKernels, VectorRowsEqualPlainRows) {
  using namespace fuse::pyramid;
  unsigned seed = 300;
  for (int c = 1; c <= 10; ++c) {
    // Widths rise one at a time up to 24 and then in steps of 5 up to 69. That takes in very short
    // rows and a spread of tail lengths for each channel count.
    for (int w = 1; w <= 70; w += (w < 24 ? 1 : 5)) {
      const auto src = Random<unsigned char>(static_cast<size_t>(w) * c, 0, 255, seed++);
      // An odd width rounds up at row level: 5 columns reduce to 3. The image tests with the carry
      // comparison use a different output width, so the two sizes should not be interchanged.
      const size_t cols = static_cast<size_t>((w + 1) / 2) * c;
      std::vector<unsigned short> a(cols, 1), b(cols, 2);
      HReduceByteRow2Plain(src.data(), a.data(), w, c);
      HReduceByteRow2Neon(src.data(), b.data(), w, c);
      ASSERT_EQ(a, b) << "reduce w " << w << " c " << c;
      std::vector<unsigned short> e(2 * w * c, 1), f(2 * w * c, 2);
      HExpandByteRow2Plain(src.data(), e.data(), w, c);
      HExpandByteRow2Neon(src.data(), f.data(), w, c);
      ASSERT_EQ(e, f) << "expand w " << w << " c " << c;
    }
  }
  // The largest wide values (all 255 in the source) and odd remainders.
  for (int v : {8160, 8159, 8157, 32, 31}) {
    std::vector<unsigned short> row(16, static_cast<unsigned short>(v));
    // All six window entries point to the same row, so the result is the sum of the vertical
    // weights, 32, times v, shifted down by 10. For 8160 that is 261120 >> 10 = 255, for 8159 it
    // is 254, and for 31 it is 0, so nothing is rounded up. The sum 261120 also exceeds what a
    // 16-bit lane can hold.
    unsigned short* win[6] = {row.data(), row.data(), row.data(),
                              row.data(), row.data(), row.data()};
    Bytes q(16);
    VReduceByteRow2Neon(win, q.data(), 16);
    ASSERT_EQ(q, Bytes(16, static_cast<unsigned char>((32 * v) >> 10))) << v;
  }
  for (long n : {1L, 7L, 8L, 9L, 31L, 32L, 33L, 100L}) {
    std::vector<std::vector<unsigned short>> rows;
    // 8160 is 32 * 255, the largest value a horizontal reduce with weights summing to 32 can pass
    // to the vertical step.
    for (int r = 0; r < 6; ++r) rows.push_back(Random<unsigned short>(n, 0, 8160, seed++));
    unsigned short* win[6];
    for (int r = 0; r < 6; ++r) win[r] = rows[r].data();
    Bytes p(n), q(n);
    VReduceByteRow2Plain(win, p.data(), n);
    VReduceByteRow2Neon(win, q.data(), n);
    ASSERT_EQ(p, q) << n;
    Bytes u0(n), l0(n), u1(n), l1(n);
    // 1020 is 4 * 255, the largest horizontally expanded value, as the weights 3 and 1 sum to 4.
    // One call consumes two such rows and writes two output rows, and each output row is compared
    // separately.
    auto a = Random<unsigned short>(n, 0, 1020, seed++),
         b = Random<unsigned short>(n, 0, 1020, seed++);
    VExpandByteRows2Plain(a.data(), b.data(), u0.data(), l0.data(), n);
    VExpandByteRows2Neon(a.data(), b.data(), u1.data(), l1.data(), n);
    ASSERT_EQ(u0, u1);
    ASSERT_EQ(l0, l1);
    auto x = Random<unsigned char>(n, 0, 255, seed++), y = Random<unsigned char>(n, 0, 255, seed++);
    // Byte differences run from -255 to 255, so the band needs a signed type wider than 8 bits.
    std::vector<short> d0(n), d1(n);
    SubtractByteRowPlain(x.data(), y.data(), d0.data(), n);
    SubtractByteRowNeon(x.data(), y.data(), d1.data(), n);
    ASSERT_EQ(d0, d1);
  }
}

// The parallel reduce and expand of this build (CGaussianPyramidOpt2 in the
// night build, the base class in the HDR build).
#if defined(EXPOFUSE_BUILD)
using ParallelPyramid = CGaussianPyramid2;
#else
using ParallelPyramid = CGaussianPyramidOpt2;
#endif

TEST(ParallelByte, ReduceAndExpandMatchTheKernelAtEveryTeamSize) {
  ParallelPyramid p;
  CGaussianPyramid2* g = &p;  // reach the kernels through the table
  unsigned seed = 400;
  for (const Size& s : kSizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    auto src = Random<unsigned char>(n, 0, 255, seed++);
    // The expected images are computed once per size, outside the team loops, because the result
    // must not depend on the number of threads or on which of them finishes first.
    const Bytes wantR = RefReduce(src, s.w, s.h, s.c);
    const Bytes wantE = RefExpand(src, s.w, s.h, s.c);
    for (int team : TeamSizes()) {
      // The team size and the delay are scoped objects, so both settings end with their loop
      // bodies, including when a failed ASSERT returns early from the test.
      fuse::ScopedTeamSize scoped(team);
      // Without and with the last thread held up before its first block.
      for (int slow : {-1, team - 1}) {
        fuse::ScopedSlowThread delay(slow, 300);
          for (bool carry : {false, true}) {
          // One expected image serves both carry values, so the parallel kernels must give the
          // same pixels whether the flag is set or not. The 0xAB fill exposes blocks that no
          // thread wrote, unless the expected byte happens to be the same.
          Bytes r(wantR.size(), 0xAB), e(wantE.size(), 0xAB);
          ASSERT_TRUE(g->DownScaleByteImage2(src.data(), r.data(), s.w, s.h, s.c, carry));
          ASSERT_TRUE(g->UpScaleByteImage2(src.data(), e.data(), s.w, s.h, s.c, carry));
          ASSERT_EQ(r, wantR) << s.w << "x" << s.h << "x" << s.c << " team " << team << " slow " << slow;
          ASSERT_EQ(e, wantE) << s.w << "x" << s.h << "x" << s.c << " team " << team << " slow " << slow;
        }
      }
    }
  }
}

// One-channel planes take a single pass per row over whole vector blocks;
// widths around the block sizes leave every tail length, and the extreme
// values reach the largest sums.
TEST(ParallelByte, OneChannelPlanesMatchTheKernelAroundTheBlockSizes) {
  ParallelPyramid p;
  CGaussianPyramid2* g = &p;
  unsigned seed = 450;
  for (int w : {9, 16, 17, 18, 25, 35, 36, 37, 38, 51, 67, 68, 69, 70, 100, 131}) {
    for (int h : {1, 2, 3, 6, 9}) {
      for (int fill : {-1, 0, 255}) {
        const size_t n = static_cast<size_t>(w) * h;
        // A fill of -1 selects random data and other values give a flat plane. At 255 the reduce
        // sum reaches 1024 * 255 and must still come out as 255.
        auto src = fill < 0 ? Random<unsigned char>(n, 0, 255, seed++)
                            : Bytes(n, static_cast<unsigned char>(fill));
        const Bytes wantR = RefReduce(src, w, h, 1);
        const Bytes wantE = RefExpand(src, w, h, 1);
        // A team of 3 on planes of one or two rows leaves threads with little or no work, while a
        // team of 1 checks the same code without sharing.
        for (int team : {1, 3}) {
          fuse::ScopedTeamSize scoped(team);
          Bytes r(wantR.size(), 0xAB), e(wantE.size(), 0xAB);
          ASSERT_TRUE(g->DownScaleByteImage2(src.data(), r.data(), w, h, 1, false));
          ASSERT_TRUE(g->UpScaleByteImage2(src.data(), e.data(), w, h, 1, false));
          ASSERT_EQ(r, wantR) << w << "x" << h << " fill " << fill << " team " << team;
          ASSERT_EQ(e, wantE) << w << "x" << h << " fill " << fill << " team " << team;
        }
      }
    }
  }
}

TEST(ParallelByte, PublishedExpandAndReduceValues) {
  ParallelPyramid p;
  CGaussianPyramid2* g = &p;
  unsigned char one = 77, quad[4];
  // A single pixel is its own neighbour in both directions, so all four outputs are 16 * 77 / 16 =
  // 77.
  ASSERT_TRUE(g->UpScaleByteImage2(&one, quad, 1, 1, 1, false));
  EXPECT_EQ(Bytes(quad, quad + 4), Bytes(4, 77));
  unsigned char pair[2] = {10, 20};
  unsigned short wide[4];
  // The horizontal step uses weights 3 and 1 and does not divide: 4 * 10 = 40, 30 + 20 = 50, 10 +
  // 60 = 70 and 4 * 20 = 80. Division waits for the vertical step, so there is one truncation in
  // total.
  fuse::pyramid::HExpandByteRow2Neon(pair, wide, 2, 1);
  EXPECT_EQ(std::vector<int>(wide, wide + 4), (std::vector<int>{40, 50, 70, 80}));
  Bytes rows(8);
  ASSERT_TRUE(g->UpScaleByteImage2(pair, rows.data(), 2, 1, 1, false));
  // The single row is also its own vertical neighbour, so each wide value is multiplied by 4 and
  // divided by 16: 200 / 16 = 12 and 280 / 16 = 17. Both halves are cut off, not rounded up.
  EXPECT_EQ(rows, (Bytes{10, 12, 17, 20, 10, 12, 17, 20}));
  // A constant reduces to itself (weights sum to 1024, no offset).
  Bytes flat(16, 201), half(4);
  ASSERT_TRUE(g->DownScaleByteImage2(flat.data(), half.data(), 4, 4, 1, false));
  EXPECT_EQ(half, Bytes(4, 201));
  // An axis of 2 samples is weighed 21 and 11 of 32.
  Bytes cols = {0, 32, 0, 32, 0, 32, 0, 32}, column(2);  // 2 x 4
  ASSERT_TRUE(g->DownScaleByteImage2(cols.data(), column.data(), 2, 4, 1, false));
  // Each row gives 11 * 32 = 352 horizontally. All four rows are alike, so the vertical weights
  // contribute a factor of 32, and 352 * 32 / 1024 = 11.
  EXPECT_EQ(column, Bytes(2, 11 * 32 * 32 / 1024));
}

TEST(ParallelByte, OverridesReachedThroughAVirtualBase) {
  // The three overrides replace the base operations for every object of the
  // class, whichever pointer the call goes through.
  ParallelPyramid p;
  // The call goes through a base reference, so it reaches an override only by virtual dispatch.
  // Where ParallelPyramid is CGaussianPyramidOpt2, the base weights of 16 and 16 would give 16
  // here in place of 11.
  CGaussianPyramid2& base = p;
  Bytes src = {0, 32, 0, 32}, out(1);
  ASSERT_TRUE(base.DownScaleByteImage2(src.data(), out.data(), 2, 2, 1, false));
  EXPECT_EQ(out[0], 11);  // 21 / 11 in both axes: 352 * 32 >> 10
}

#if !defined(EXPOFUSE_BUILD)
// Against the plain base operation with the carry off: equal for every size
// except an axis of 2 samples, where the base weighs 16 and 16 and the
// override 21 and 11.
TEST(ParallelByte, OptEqualsBaseExceptAtAxesOfTwo) {
  CGaussianPyramidOpt2 opt;
  CGaussianPyramid2 base;
  unsigned seed = 500;
  // No entry of kSizes has a width or height of 2, so the two classes must agree on all of them.
  // Axes of 2 have their own table below.
  for (const Size& s : kSizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    auto src = Random<unsigned char>(n, 0, 255, seed++);
    // Here an odd width rounds down while an odd height rounds up: 7 x 5 x 3 gives 3 x 3 x 3 = 27
    // samples, and a width of 1 gives an empty result.
    Bytes a(static_cast<size_t>(s.w / 2) * ((s.h + 1) / 2) * s.c), b(a.size());
    ASSERT_TRUE(opt.DownScaleByteImage2(src.data(), a.data(), s.w, s.h, s.c, false));
    ASSERT_TRUE(base.DownScaleByteImage2(src.data(), b.data(), s.w, s.h, s.c, false));
    EXPECT_EQ(a, b) << s.w << "x" << s.h << "x" << s.c;
    Bytes e(4 * n), f(4 * n);
    // The override is called with the carry on and the base with it off. Equality therefore also
    // shows that the override's expansion takes no notice of the flag.
    ASSERT_TRUE(opt.UpScaleByteImage2(src.data(), e.data(), s.w, s.h, s.c, true));
    ASSERT_TRUE(base.UpScaleByteImage2(src.data(), f.data(), s.w, s.h, s.c, false));
    EXPECT_EQ(e, f) << s.w << "x" << s.h << "x" << s.c;
  }
  // A small source together with the first output sample expected from each class. The expected
  // values are 22 against 32 when one axis has 2 samples, and 7 against 16 when both do, since 121
  // * 64 / 1024 truncates to 7.
  struct Two {
    int w, h;
    Bytes src;
    int opt, base;
  };
  // Width 2 (rows 0, 64 repeated), height 2 (rows of 0 then of 64), both.
  const Two cases[] = {
      {2, 4, Bytes{0, 64, 0, 64, 0, 64, 0, 64}, 11 * 64 / 32, 16 * 64 / 32},
      {4, 2, Bytes{0, 0, 0, 0, 64, 64, 64, 64}, 11 * 64 / 32, 16 * 64 / 32},
      {2, 2, Bytes{0, 0, 0, 64}, 11 * 11 * 64 / 1024, 16 * 16 * 64 / 1024},
  };
  for (const Two& k : cases) {
    // The table is const while the calls are given a writable pointer, so each case works on its
    // own copy of the pixels.
    Bytes src = k.src;
    const size_t outN = static_cast<size_t>(k.w / 2) * (k.h / 2);
    Bytes a(outN), b(outN);
    ASSERT_TRUE(opt.DownScaleByteImage2(src.data(), a.data(), k.w, k.h, 1, false));
    ASSERT_TRUE(base.DownScaleByteImage2(src.data(), b.data(), k.w, k.h, 1, false));
    EXPECT_EQ(a[0], k.opt) << k.w << "x" << k.h;
    EXPECT_EQ(b[0], k.base) << k.w << "x" << k.h;
  }
}

TEST(ParallelByte, SubtractEqualsBaseWithAWiderExpandedLevel) {
  CGaussianPyramidOpt2 opt;
  CGaussianPyramid2 base;
  unsigned seed = 600;
  for (const Size& s : kSizes) {
    // The expanded level is made wider and taller than the image: a width of 37 gives 37 + 1 + 2 =
    // 40. The subtract must therefore advance the two inputs by different row lengths and ignore
    // the extra columns and the extra row.
    const int ew = s.w + (s.w & 1) + 2, eh = s.h + 1;
    auto img = Random<unsigned char>(static_cast<size_t>(s.w) * s.h * s.c, 0, 255, seed++);
    auto exp = Random<unsigned char>(static_cast<size_t>(ew) * eh * s.c, 0, 255, seed++);
    std::vector<short> a(img.size(), 1), b(img.size(), 2);
    for (int team : TeamSizes()) {
      fuse::ScopedTeamSize scoped(team);
      opt.SubtractByteEdge(img.data(), exp.data(), a.data(), s.w, s.h, ew, eh, s.c);
      base.SubtractByteEdge(img.data(), exp.data(), b.data(), s.w, s.h, ew, eh, s.c);
      // The base result is recomputed under the same team setting and serves as the reference for
      // that setting.
      ASSERT_EQ(a, b) << s.w << "x" << s.h << " team " << team;
    }
  }
}
#endif

#if defined(EXPOFUSE_BUILD)
TEST(HdrByte, CroppedSerialExpandAndSerialAddBack) {
  CGaussianPyramid2 g;
  unsigned seed = 700;
  for (const Size& s : kSizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    auto src = Random<unsigned char>(n, 0, 255, seed++);
    // The complete expansion is the reference for all four crops of this source. A crop drops at
    // most the last column and the last row and leaves the remaining pixels unchanged.
    const Bytes full = RefExpand(src, s.w, s.h, s.c);
    for (int dw : {2 * s.w, 2 * s.w - 1})
      for (int dh : {2 * s.h, 2 * s.h - 1}) {
        Bytes out(static_cast<size_t>(dw) * dh * s.c, 0xCD);
        ASSERT_TRUE(g.UpScaleByteImage2_opt(src.data(), out.data(), s.w, s.h, dw, dh, s.c));
        // The two images have different row lengths, dw * c and 2 * w * c, so each is indexed with
        // its own stride. Comparing them as flat buffers would fail as soon as a column is
        // cropped.
        for (int y = 0; y < dh; ++y)
          for (int j = 0; j < dw * s.c; ++j)
            ASSERT_EQ(out[static_cast<size_t>(y) * dw * s.c + j],
                      full[static_cast<size_t>(y) * 2 * s.w * s.c + j]);
      }
  }
  // The three-channel row kernel gives the plain row kernel's values.
  for (int w : {1, 2, 3, 10, 31, 64}) {
    auto row = Random<unsigned char>(3 * w, 0, 255, seed++);
    // Three values are produced per output pixel, and an odd width rounds up: 31 columns give 16
    // pixels, or 48 values.
    std::vector<unsigned short> a(3 * ((w + 1) / 2), 1), b(a.size(), 2);
    fuse::pyramid::HReduceByteRow2Plain(row.data(), a.data(), w, 3);
    CGaussianPyramid2::HDownScaleByteLine2_d3(row.data(), b.data(), w);
    ASSERT_EQ(a, b) << w;
  }
  Bytes dummy(4);
  // A width of 5 is more than twice the source width of 2, so there is nothing to fill the last
  // column with and the call must refuse.
  EXPECT_FALSE(g.UpScaleByteImage2_opt(dummy.data(), dummy.data(), 2, 2, 5, 4, 1));
  unsigned char e[3] = {250, 5, 100};
  short band[3] = {10, -10, -255};
  unsigned char out[3];
  // The sums are 260, -5 and -155, which saturate to 255, 0 and 0. Wrapping to 8 bits would give 4
  // for the first one.
  g.AddBackByteEdge(e, band, out, 3, 1, 3, 1, 1);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{255, 0, 0}));
}
#endif

// ---------------------------------------------------------------------------
// Image-level drivers.

// A pool whose chunk callback always fails: only requests that existing free
// blocks can serve succeed. The pool hands a chunk back once all its blocks
// are free, and these tests hold no pooled image of their own beyond the one
// they name, so the requests below always need a new chunk.
void* NoChunk(unsigned long) { return nullptr; }
// Frees through the pool's default function, so chunks obtained before the callbacks were swapped
// can still be returned while the failing allocator is installed.
void FreeChunk(void* p) { MemPool::DefaultFree(p); }
// Installs the failing callbacks for one scope and resets them to null at its end, including when
// an ASSERT leaves the test early. The setting is global to MemPool, so scopes must not be nested:
// the inner one would clear the callbacks while the outer one still needs them.
struct FailingPool {
  FailingPool() { MemPool::SetAllocator(&NoChunk, &FreeChunk); }
  ~FailingPool() { MemPool::SetAllocator(nullptr, nullptr); }
};

// The night pipeline's objects reach the parallel Byte kernels.
ParallelPyramid& Pyr() {
  // One object is created on first use and shared by the tests that follow. Those tests bind it to
  // a CGaussianPyramid2 reference, so kernel calls made by the image-level drivers go through the
  // same dispatch as in ordinary use.
  static ParallelPyramid p;
  return p;
}

TEST(ImageLevel, OddByteSourceIsPaddedThenReduced) {
  CGaussianPyramid2& g = Pyr();
  for (bool firstKernel : {false, true}) {
    CImageDataArray<unsigned char> src, dst;
    ASSERT_TRUE(src.SetSize(7, 5, 2));
    auto data = Random<unsigned char>(7 * 5 * 2, 0, 255, 800);
    std::copy(data.begin(), data.end(), src.m_pData);
    ASSERT_TRUE(g.DownScaleImage(&src, &dst, false, firstKernel));
    EXPECT_EQ(dst.m_nWidth, 4);
    EXPECT_EQ(dst.m_nHeight, 3);
    EXPECT_EQ(dst.m_nChannels, 2);
    Bytes padded(8 * 6 * 2), want(4 * 3 * 2);
    // The expected image is built in the two steps the driver must perform: pad 7 x 5 to 8 x 6,
    // then reduce to 4 x 3. Reducing the odd image directly could treat the right and bottom edges
    // differently.
    g.FillByteImage(data.data(), padded.data(), 7, 5, 8, 6, 2);
    if (firstKernel) {
      ASSERT_TRUE(g.DownScaleByteImage(padded.data(), want.data(), 8, 6, 2, false));
    } else {
      want = RefReduce(padded, 8, 6, 2);
    }
    EXPECT_EQ(Bytes(dst.m_pData, dst.m_pData + want.size()), want) << firstKernel;
  }
}

// The image-level reduce reaches the object's own kernel: at a 2 x 2 level
// the parallel reduce weighs the rows 21 and 11, the night build's plain
// base 16 and 16.
TEST(ImageLevel, ReduceRunsTheObjectsOwnKernel) {
  CImageDataArray<unsigned char> src, dst;
  ASSERT_TRUE(src.SetSize(2, 2, 1));
  const Bytes data = {0, 255, 255, 255};
  std::copy(data.begin(), data.end(), src.m_pData);
  ASSERT_TRUE(Pyr().DownScaleImage(&src, &dst, false, false));
  EXPECT_EQ(dst.m_pData[0], RefReduce(data, 2, 2, 1)[0]);
  // The top row gives 11 * 255 = 2805 and the bottom row 32 * 255 = 8160. Then (21 * 2805 + 11 *
  // 8160) >> 10 = 148665 >> 10 = 145.
  EXPECT_EQ(dst.m_pData[0], 145);
#if !defined(EXPOFUSE_BUILD)
  CGaussianPyramid2 base;
  ASSERT_TRUE(base.DownScaleImage(&src, &dst, false, false));
  // With equal weights the rows give 4080 and 8160, and 195840 >> 10 = 191. The gap to 145 is what
  // shows which kernel ran.
  EXPECT_EQ(dst.m_pData[0], (16 * (16 * 255) + 16 * (32 * 255)) >> 10);
#endif
}

TEST(ImageLevel, EvenSourceTakesNoTemporaryAndLargeDestinationsAreKept) {
  CGaussianPyramid2& g = Pyr();
  CImageDataArray<unsigned char> src, dst;
  ASSERT_TRUE(src.SetSize(8, 6, 1));
  std::fill(src.m_pData, src.m_pData + 48, 90);
  ASSERT_TRUE(dst.SetSize(40, 40, 1));  // larger than needed
  unsigned char* kept = dst.m_pData;
  const unsigned long long capacity = dst.m_nCapacity;
  {
    // The source is already even and the destination has room for the 4 x 3 result, so neither a
    // padded copy nor a new buffer is needed. If the driver asked for a new chunk, the call would
    // return false.
    FailingPool failing;  // any new block would fail the call
    ASSERT_TRUE(g.DownScaleImage(&src, &dst, false, false));
  }
  EXPECT_EQ(dst.m_pData, kept);
  EXPECT_EQ(dst.m_nCapacity, capacity);
  EXPECT_EQ(Bytes(dst.m_pData, dst.m_pData + 12), Bytes(12, 90));
  // A destination too small gets a buffer of exactly the need.
  CMultiChannelImage a, b;
  ASSERT_TRUE(a.SetSize(5, 3, 3));
  ASSERT_TRUE(g.UpScaleImage(&a, &b, false, false));
  // The need is 2 bytes * 3 channels * 10 * 6 = 360, and with the 128 bytes added on top the
  // capacity is 488.
  EXPECT_EQ(b.m_nCapacity, 2ull * 3 * 10 * 6 + 128);
}

TEST(ImageLevel, ShortLevelsCarryOverAndOddLevelsExpandOneLarger) {
  CGaussianPyramid2& g = Pyr();
  CMultiChannelImage src, half, back;
  ASSERT_TRUE(src.SetSize(7, 5, 3));
  // The levels get recognisable values because both drivers must copy them along with the pixels.
  // They are checked after the reduce and again after the expand.
  src.m_nMaxLevel = 1023;
  src.m_nBlackLevel = 64;
  auto data = Random<short>(7 * 5 * 3, -2000, 2000, 801);
  std::copy(data.begin(), data.end(), src.m_pData);
  for (bool firstKernel : {false, true}) {
    ASSERT_TRUE(g.DownScaleImage(&src, &half, false, firstKernel));
    EXPECT_EQ(half.m_nWidth, 4);
    EXPECT_EQ(half.m_nHeight, 3);
    EXPECT_EQ(half.m_nMaxLevel, 1023);
    EXPECT_EQ(half.m_nBlackLevel, 64);
    std::vector<short> padded(8 * 6 * 3), want(4 * 3 * 3);
    g.FillShortImage(data.data(), padded.data(), 7, 5, 8, 6, 3);
    if (firstKernel) {
      ASSERT_TRUE(g.DownScaleShortImage(padded.data(), want.data(), 8, 6, 3, false));
    } else {
      ASSERT_TRUE(g.DownScaleShortImage2(padded.data(), want.data(), 8, 6, 3, false));
    }
    EXPECT_EQ(std::vector<short>(half.m_pData, half.m_pData + want.size()), want);
    // The reduced image knows only its own size of 4 x 3, so expanding it gives 8 x 6 and not the
    // original 7 x 5. Code that subtracts or adds such a level has to handle the extra column and
    // row, which is why the edge functions take two sizes.
    ASSERT_TRUE(g.UpScaleImage(&half, &back, false, firstKernel));
    EXPECT_EQ(back.m_nWidth, 8);
    EXPECT_EQ(back.m_nHeight, 6);
    EXPECT_EQ(back.m_nChannels, 3);
    EXPECT_EQ(back.m_nMaxLevel, 1023);
    EXPECT_EQ(back.m_nBlackLevel, 64);
    std::vector<short> up(8 * 6 * 3);
    if (firstKernel) {
      ASSERT_TRUE(g.UpScaleShortImage(half.m_pData, up.data(), 4, 3, 3, false));
    } else {
      ASSERT_TRUE(g.UpScaleShortImage2(half.m_pData, up.data(), 4, 3, 3, false));
    }
    EXPECT_EQ(std::vector<short>(back.m_pData, back.m_pData + up.size()), up);
  }
}

TEST(ImageLevel, FailedAllocationsFailTheCall) {
  CGaussianPyramid2& g = Pyr();
  // An odd source whose padded copy needs a block larger than any free one.
  const int w = 4001, h = 3001;
  Bytes pixels(static_cast<size_t>(w) * h * 2, 5);
  CImageDataArray<unsigned char> src, dst;
  // The image is described field by field over memory owned by the vector, and the external flag
  // marks the buffer as not belonging to the image. This way the large source takes nothing from
  // the pool.
  src.m_nWidth = w;
  src.m_nHeight = h;
  src.m_nChannels = 2;
  src.m_bExternal = true;
  src.m_pData = pixels.data();
  src.m_nCapacity = pixels.size();
  ASSERT_TRUE(dst.SetSize(3, 3, 1));
  {
    FailingPool failing;
    // The padded copy would need 4002 * 3002 * 2 bytes, about 24 MB, so this call fails before the
    // destination is resized.
    EXPECT_FALSE(g.DownScaleImage(&src, &dst, false, false));
    // An even source: the destination cannot be allocated and is left empty.
    src.m_nWidth = w - 1;
    src.m_nHeight = h - 1;
    // At 4000 x 3000 no padding is needed, and the failure moves to the 2000 x 1500 x 2
    // destination. The old 3 x 3 buffer is gone afterwards, so a caller cannot count on the
    // earlier contents after a failed call.
    EXPECT_FALSE(g.DownScaleImage(&src, &dst, false, false));
    EXPECT_EQ(dst.m_pData, nullptr);
    EXPECT_EQ(dst.m_nWidth, 0);
    EXPECT_EQ(dst.m_nCapacity, 0u);
    CMultiChannelImage a, b;
    a.m_nWidth = 2000;
    a.m_nHeight = 1500;
    a.m_nChannels = 3;
    a.m_bExternal = true;
    std::vector<short> buf(2000 * 1500 * 3);
    a.m_pData = buf.data();
    EXPECT_FALSE(g.UpScaleImage(&a, &b, false, false));
    EXPECT_EQ(b.m_pData, nullptr);
    // buf is declared after a and so is destroyed before it. Clearing the pointer keeps a from
    // reaching its destructor with the address of freed memory.
    a.m_pData = nullptr;
  }
  src.m_pData = nullptr;  // not owned
}

// ---------------------------------------------------------------------------
// Half-size YUV 4:2:0 conversions and the luma add-back.

void FillYuv(CYUV420Image* img, unsigned seed) {
  // Fills luma and chroma in one run of w * h * 3 / 2 bytes starting at m_pY. This relies on the
  // chroma plane following the luma plane without a gap, so it suits only images laid out that
  // way, such as those the tests obtain from Create.
  auto v = Random<unsigned char>(static_cast<size_t>(img->m_nWidth) * img->m_nHeight * 3 / 2, 0,
                                 255, seed);
  std::copy(v.begin(), v.end(), img->m_pY);
}

TEST(YuvHalf, DownScaleAveragesLumaBlocksAndKeepsChroma) {
  CGaussianPyramid2& g = Pyr();
  CYUV420Image yuv;
  ASSERT_TRUE(yuv.Create(2, 2));
  const unsigned char frame[6] = {1, 2, 3, 4, 100, 200};
  std::copy(frame, frame + 6, yuv.m_pY);
  CBGRImage packed;
  ASSERT_TRUE(g.SimpleHVDownScaleImage(&yuv, &packed));
  ASSERT_EQ(packed.m_nWidth, 1);
  // The four luma samples give (1 + 2 + 3 + 4) >> 2 = 2, with the half cut off. The chroma pair is
  // copied as it stands.
  EXPECT_EQ(Bytes(packed.m_pData, packed.m_pData + 3), (Bytes{2, 100, 200}));
  // Wide enough for the vector steps and their tails.
  CYUV420Image big;
  ASSERT_TRUE(big.Create(70, 6));
  FillYuv(&big, 810);
  ASSERT_TRUE(g.SimpleHVDownScaleImage(&big, &packed));
  ASSERT_EQ(packed.m_nWidth, 35);
  ASSERT_EQ(packed.m_nHeight, 3);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 35; ++k) {
      // Each output pixel takes a 2 x 2 luma block, so both coordinates are doubled. Chroma has
      // half the rows but stores two bytes per pair, so its rows are also 70 bytes long and only
      // the column is doubled in the checks below.
      const unsigned char* y = big.m_pY + 2 * i * 70 + 2 * k;
      const unsigned char* o = packed.m_pData + (i * 35 + k) * 3;
      ASSERT_EQ(o[0], (y[0] + y[1] + y[70] + y[71]) >> 2);
      ASSERT_EQ(o[1], big.m_pUV[i * 70 + 2 * k]);
      ASSERT_EQ(o[2], big.m_pUV[i * 70 + 2 * k + 1]);
    }
}

TEST(YuvHalf, UpScalesInterpolateLumaOnly) {
  CGaussianPyramid2& g = Pyr();
  const int w = 9, h = 5;
  CBGRImage packed;
  ASSERT_TRUE(packed.Create(w, h));
  auto v = Random<unsigned char>(w * h * 3, 0, 255, 820);
  std::copy(v.begin(), v.end(), packed.m_pData);
  Bytes luma(w * h);
  for (int i = 0; i < w * h; ++i) luma[i] = v[3 * i];
  // The three passes cover the simple expansion, the second kernel and the first kernel in turn.
  // Each expected image is produced from the extracted luma plane alone.
  for (int which = 0; which < 3; ++which) {
    CYUV420Image out;
    Bytes want(4 * w * h);
    if (which == 0) {
      ASSERT_TRUE(g.SimpleHVUpScaleImage(&packed, &out));
      Bytes tmp(2 * w * h);
      g.SimpleHUpScaleByteImage(luma.data(), tmp.data(), w, h, 1, 1);
      // The horizontal pass has already doubled the columns, so the vertical pass is given a width
      // of 2 * w.
      g.SimpleVUpScaleByteImage(tmp.data(), want.data(), 2 * w, h, 1, 1);
    } else if (which == 1) {
      ASSERT_TRUE(g.UpScaleImage(&packed, &out, false, false));
      want = RefExpand(luma, w, h, 1);
    } else {
      ASSERT_TRUE(g.UpScaleImage(&packed, &out, false, true));
      ASSERT_TRUE(g.UpScaleByteImage(luma.data(), want.data(), w, h, 1, false));
    }
    ASSERT_EQ(out.m_nWidth, 2 * w);
    EXPECT_EQ(Bytes(out.m_pY, out.m_pY + 4 * w * h), want) << which;
    for (int i = 0; i < w * h; ++i) {
      // A 4:2:0 frame of 18 x 10 has 9 x 5 chroma pairs, exactly one per packed pixel. Chroma is
      // therefore copied and not interpolated.
      ASSERT_EQ(out.m_pUV[2 * i], v[3 * i + 1]);
      ASSERT_EQ(out.m_pUV[2 * i + 1], v[3 * i + 2]);
    }
  }
}

TEST(YuvHalf, AddBackEdgeChecksTheBandAndUpdatesLumaOnly) {
  CGaussianPyramid2& g = Pyr();
  CYUV420Image src, dst;
  ASSERT_TRUE(src.Create(6, 4));
  FillYuv(&src, 830);
  const Bytes before(src.m_pY, src.m_pY + 36);
  CMultiChannelImage band;
  ASSERT_TRUE(band.SetSize(6, 2, 1));  // wrong height
  std::fill(band.m_pData, band.m_pData + 12, short(3));
  ASSERT_TRUE(dst.Create(6, 4));
  std::fill(dst.m_pY, dst.m_pY + 36, 9);
  EXPECT_FALSE(g.AddBackEdge(&src, &band, &dst));
  // The band has 2 rows where the luma has 4. The refusal must come before anything is written, so
  // all 36 bytes, luma and chroma, still hold 9.
  EXPECT_EQ(Bytes(dst.m_pY, dst.m_pY + 36), Bytes(36, 9));
  ASSERT_TRUE(band.SetSize(6, 4, 1));
  // The range of -300 to 300 is wider than a byte, so sums can fall below 0 and above 255 and both
  // limits of the clamp come into play.
  auto d = Random<short>(24, -300, 300, 831);
  std::copy(d.begin(), d.end(), band.m_pData);
  ASSERT_TRUE(g.AddBackEdge(&src, &band, &dst));
  for (int i = 0; i < 24; ++i) ASSERT_EQ(dst.m_pY[i], std::min(255, std::max(0, before[i] + d[i])));
  EXPECT_EQ(Bytes(dst.m_pUV, dst.m_pUV + 12), Bytes(before.begin() + 24, before.end()));
  // Source and destination are now the same image, so each luma sample must be read before it is
  // overwritten and the chroma must survive being its own source.
  ASSERT_TRUE(g.AddBackEdge(&src, &band, &src));  // in place
  EXPECT_EQ(Bytes(src.m_pY, src.m_pY + 24), Bytes(dst.m_pY, dst.m_pY + 24));
  EXPECT_EQ(Bytes(src.m_pUV, src.m_pUV + 12), Bytes(before.begin() + 24, before.end()));
}

TEST(YuvHalf, FailedCreationsFailTheCall) {
  CGaussianPyramid2& g = Pyr();
  // Sources on buffers of their own; every destination needs a new block.
  const int w = 3000, h = 2000;
  Bytes pixels(static_cast<size_t>(w) * h * 3, 40);
  CBGRImage packed;
  packed.m_nWidth = w;
  packed.m_nHeight = h;
  packed.m_nChannels = 3;
  packed.m_bExternal = true;
  packed.m_pData = pixels.data();
  CYUV420Image frame;
  frame.m_nWidth = 2 * w;
  frame.m_nHeight = 2 * h;
  Bytes planes(static_cast<size_t>(2 * w) * 2 * h * 3 / 2, 7);
  frame.m_pY = planes.data();
  // The chroma plane starts right after the 6000 * 4000 luma bytes, at offset 24000000 of a
  // 36000000 byte buffer.
  frame.m_pUV = planes.data() + static_cast<size_t>(2 * w) * 2 * h;
  CMultiChannelImage band;
  band.m_nWidth = 2 * w;
  band.m_nHeight = 2 * h;
  band.m_nChannels = 1;
  band.m_bExternal = true;
  std::vector<short> bandSamples(static_cast<size_t>(2 * w) * 2 * h);
  band.m_pData = bandSamples.data();
  {
    FailingPool failing;
    CYUV420Image out;
    EXPECT_FALSE(g.UpScaleImage(&packed, &out, false, false));
    EXPECT_FALSE(g.SimpleHVUpScaleImage(&packed, &out));
    EXPECT_FALSE(g.AddBackEdge(&frame, &band, &out));
    // The same image is offered to three failing calls in a row and must still own no buffer at
    // the end.
    EXPECT_EQ(out.m_pBuffer, nullptr);
  }
  // The images only borrowed these buffers, so their pointers are cleared before the destructors
  // run. planes and bandSamples are declared after frame and band and are destroyed first.
  packed.m_pData = nullptr;
  band.m_pData = nullptr;
  frame.m_pY = frame.m_pUV = nullptr;
}

}  // namespace
