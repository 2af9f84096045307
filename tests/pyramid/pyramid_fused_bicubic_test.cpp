// Fused first-kernel 1:2 expansion of 16- and 32-bit images, the vertical
// first-kernel expand passes and the bicubic 2x expansion.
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
// GCC announces the sanitizer with this macro and Clang through __has_feature, which is tested in
// a nested #if because other compilers cannot parse it.
#define FUSE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUSE_TEST_ASAN 1
#endif
#endif

#if defined(FUSE_TEST_ASAN)
// Requests larger than the sanitizer's allocator can serve return null (as
// they do from the ordinary heap) instead of ending the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using pyrtest::Bytes;
using pyrtest::kSizes;
using pyrtest::Plane;
using pyrtest::Random;
using pyrtest::RefExpand;
using pyrtest::RefReduce;
using pyrtest::Size;
using pyrtest::TapClamp;
using pyrtest::TeamSizes;

// Separable bicubic with clamped taps, each pass truncated and clamped.
template <typename T>
std::vector<T> RefBicubic(const std::vector<T>& s, int w, int h, int c, int lo, int hi) {
  // The upper limit is applied last, so hi wins if lo is above it.
  auto cl = [&](int v) { return std::min(std::max(v, lo), hi); };
  // Phase 0 is the output left of sample i and phase 1 the one right of it, with mirrored weights.
  // Each set sums to 128, so a constant image keeps its value. In the row 0, 0, 255, 255 the right
  // output of sample 1 is (35 - 5) * 255 / 128 = 59.
  auto tap = [&](auto get, int i, int n, int phase) {
    return phase == 0 ? (-5 * get(TapClamp(i - 2, n)) + 35 * get(TapClamp(i - 1, n)) + 105 * get(i) -
                         7 * get(TapClamp(i + 1, n))) /
                            128
                      : (-7 * get(TapClamp(i - 1, n)) + 105 * get(i) + 35 * get(TapClamp(i + 1, n)) -
                         5 * get(TapClamp(i + 2, n))) /
                            128;
  };
  // The horizontal pass comes first: h rows of 2 * w pixels. The size_t cast keeps the product out
  // of int arithmetic.
  std::vector<int> hrows(static_cast<size_t>(h) * 2 * w * c);
  for (int y = 0; y < h; ++y)
    for (int X = 0; X < 2 * w; ++X)
      for (int ch = 0; ch < c; ++ch) {
        auto get = [&](int x) { return int(s[(static_cast<size_t>(y) * w + x) * c + ch]); };
        // Truncating and clamping here, before the vertical pass, is part of the expected result.
        // Keeping full precision until the end would give other values.
        hrows[(static_cast<size_t>(y) * 2 * w + X) * c + ch] = cl(tap(get, X / 2, w, X % 2));
      }
  std::vector<T> out(4 * static_cast<size_t>(w) * h * c);
  for (int Y = 0; Y < 2 * h; ++Y)
    for (int X = 0; X < 2 * w; ++X)
      for (int ch = 0; ch < c; ++ch) {
        auto get = [&](int y) { return hrows[(static_cast<size_t>(y) * 2 * w + X) * c + ch]; };
        // The vertical taps read the rows already clamped above, and the result is clamped again
        // because the negative weights can overshoot once more.
        out[(static_cast<size_t>(Y) * 2 * w + X) * c + ch] =
            static_cast<T>(cl(tap(get, Y / 2, h, Y % 2)));
      }
  return out;
}

// ---------------------------------------------------------------------------
// Fused first-kernel expansion of 16- and 32-bit images.

TEST(FusedExpand, PublishedTwoByTwoExamples) {
  CGaussianPyramid2 g;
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
      // The 999 fill is not an expected value, so an output sample left unwritten fails the
      // comparison.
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
      std::vector<short> src = {-3, -5, 2, 9}, dst(16, 999);
      ASSERT_TRUE(g.UpScaleShortImage(src.data(), dst.data(), 2, 2, 1, k.carry));
      EXPECT_EQ(std::vector<int>(dst.begin(), dst.end()), k.want) << "carry " << k.carry;
    }
  }
}

TEST(FusedExpand, IntResultsBeyondSixteenBitsAndOneWideCarry) {
  CGaussianPyramid2 g;
  for (bool carry : {false, true}) {
    // Two rows of one pixel, so each output row holds one value twice. The rows are (7 * 40000 +
    // 120000) / 8 = 50000, the average 80000, (40000 + 7 * 120000) / 8 = 110000, and the last row
    // itself. The divisions are exact, so the carry has nothing to pass on and both settings
    // agree.
    std::vector<int> src = {40000, 120000}, dst(8, -1);
    ASSERT_TRUE(g.UpScaleIntImage(src.data(), dst.data(), 1, 2, 1, carry));
    EXPECT_EQ(dst, (std::vector<int>{50000, 50000, 80000, 80000, 110000, 110000, 120000, 120000}));
  }
  // The carry runs from the left output column into the right one.
  std::vector<short> col = {0, 1}, out(8, 99);
  // In the second output row both columns are the average of 0 and 1. The left one truncates to 0
  // and passes on its half, which lifts the right one to 1.
  ASSERT_TRUE(g.UpScaleShortImage(col.data(), out.data(), 1, 2, 1, true));
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{0, 0, 0, 1, 0, 1, 1, 1}));
}

TEST(FusedExpand, OneRowSourceIsItsOwnNeighbour) {
  // Both output rows equal the one-direction horizontal expansion of the row.
  CGaussianPyramid2 g;
  // Width 1 has no horizontal neighbour either, so both directions fall back on the sample itself.
  for (int w : {1, 2, 5, 17}) {
    std::vector<short> src = Random<short>(w * 2, -3000, 3000, 7 + w);
    // The two buffers get different fills, so a sample that neither call writes cannot compare
    // equal.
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
  CGaussianPyramid2 g;
  // A running seed gives each image its own contents while keeping every run repeatable.
  unsigned seed = 1;
  for (const Size& s : kSizes) {
    for (bool carry : {false, true}) {
      const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
      auto src = Random<short>(n, -32768, 32767, seed++);
      std::vector<short> dst(4 * n);
      ASSERT_TRUE(g.UpScaleShortImage(src.data(), dst.data(), s.w, s.h, s.c, carry));
      for (int ch = 0; ch < s.c; ++ch) {
        // The range is taken per channel: limits over the whole image would hide a value leaking
        // in from a channel with a wider range.
        const auto in = Plane(src, s.c, ch);
        const auto out = Plane(dst, s.c, ch);
        const auto mm = std::minmax_element(in.begin(), in.end());
        // The carry must respect the limits too: what is left from earlier samples may not push an
        // output past the channel's extremes.
        for (short v : out) {
          ASSERT_GE(v, *mm.first);
          ASSERT_LE(v, *mm.second);
        }
        std::vector<short> alone(4 * in.size());
        // The plane is expanded again as a one-channel image. A neighbour or a carry taken from
        // another channel would make the two results differ. The const_cast is there because the
        // function takes a pointer to non-const samples.
        ASSERT_TRUE(
            g.UpScaleShortImage(const_cast<short*>(in.data()), alone.data(), s.w, s.h, 1, carry));
        ASSERT_EQ(alone, out) << s.w << "x" << s.h << "x" << s.c << " channel " << ch;
      }
      auto words = Random<unsigned short>(n, 0, 65535, seed++);
      std::vector<unsigned short> wout(4 * n);
      ASSERT_TRUE(g.UpScaleWordImage(words.data(), wout.data(), s.w, s.h, s.c, carry));
      // Words are checked against the limits of all channels together.
      const auto wm = std::minmax_element(words.begin(), words.end());
      for (unsigned short v : wout) {
        ASSERT_GE(v, *wm.first);
        ASSERT_LE(v, *wm.second);
      }
      // A constant image at the lowest int must come back unchanged, although its weighted sums
      // need more than 32 bits. The value is written as a subtraction because 2147483648 does not
      // fit an int literal.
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
    // Running every width from 1 to 40 covers rows shorter than a vector, whole vectors and each
    // leftover tail.
    for (int w = 1; w <= 40; ++w) {
      const size_t n = static_cast<size_t>(w) * c;
      const auto s = Random<short>(n, -32768, 32767, seed++);
      const auto u = Random<unsigned short>(n, 0, 65535, seed++);
      // Different fills make an element that either function leaves unwritten show up as a
      // mismatch.
      std::vector<int> a(2 * n, 1), b(2 * n, 2);
      HFusedRowShortPlain(s.data(), a.data(), w, c);
      HFusedRowShortNeon(s.data(), b.data(), w, c);
      ASSERT_EQ(a, b) << w << " " << c;
      HFusedRowWordPlain(u.data(), a.data(), w, c);
      HFusedRowWordNeon(u.data(), b.data(), w, c);
      ASSERT_EQ(a, b) << w << " " << c;
    }
  }
  // The lengths sit below, on and just above multiples of eight, where a vector loop hands over to
  // its tail.
  for (long n : {1L, 7L, 8L, 9L, 17L, 64L, 75L}) {
    // The vertical pass reads intermediate rows, not source samples, so these inputs span twice
    // the 16-bit range; 131070 below is 2 * 65535.
    const auto p = Random<int>(n, -65536, 65535, seed++), c = Random<int>(n, -65536, 65535, seed++),
               q = Random<int>(n, -65536, 65535, seed++);
    const auto pu = Random<int>(n, 0, 131070, seed++), cu = Random<int>(n, 0, 131070, seed++),
               qu = Random<int>(n, 0, 131070, seed++);
    // Phase selects the upper or lower of the two output rows made from one source row.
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

// Int rows: widths 1 to 67, one to four channels, random samples and the
// 32-bit extremes (sums beyond 32 bits, negative ones truncating toward zero).
TEST(FusedExpand, IntVectorRowsEqualPlainRows) {
  using namespace fuse::pyramid;
  unsigned seed = 700;
  // Kind 0 is random, kind 1 mixes the two extremes by the parity of the random value, and kinds 2
  // and 3 hold a single extreme. The random row is drawn for every kind, so the seed advances the
  // same way in each case.
  auto row = [&](size_t n, int kind) {
    auto v = Random<int>(n, INT_MIN, INT_MAX, seed++);
    if (kind == 1) for (size_t i = 0; i < n; ++i) v[i] = (v[i] & 1) ? INT_MIN : INT_MAX;
    if (kind == 2) std::fill(v.begin(), v.end(), INT_MIN);
    if (kind == 3) std::fill(v.begin(), v.end(), INT_MAX);
    return v;
  };
  for (int c = 1; c <= 4; ++c) {
    for (int w = 1; w <= 67; ++w) {
      for (int kind = 0; kind < 4; ++kind) {
        const size_t n = static_cast<size_t>(w) * c;
        // The three expanded rows become the previous, current and next row of the vertical pass,
        // so it is tested on values the horizontal pass really produces. They are long long
        // because scaled extremes do not fit 32 bits.
        std::vector<long long> wide[3];
        for (auto& r : wide) {
          const auto s = row(n, kind);
          std::vector<long long> a(2 * n, 1), b(2 * n, 2);
          HFusedRowIntPlain(s.data(), a.data(), w, c);
          HFusedRowIntNeon(s.data(), b.data(), w, c);
          ASSERT_EQ(a, b) << w << " " << c << " " << kind;
          // The plain result is kept; the assertion above has shown the vector one to be equal.
          r = a;
        }
        for (int phase : {0, 1}) {
          // One element more than the row needs, with the same fill in both buffers: if one
          // function writes past the end, the comparison fails.
          std::vector<int> x(2 * n + 1, 3), y(2 * n + 1, 3);
          VFusedRowIntPlain(wide[0].data(), wide[1].data(), wide[2].data(), x.data(), phase,
                            2 * static_cast<long>(n));
          VFusedRowIntNeon(wide[0].data(), wide[1].data(), wide[2].data(), y.data(), phase,
                           2 * static_cast<long>(n));
          ASSERT_EQ(x, y) << w << " " << c << " " << kind << " " << phase;
        }
      }
    }
  }
}

TEST(FusedExpand, LastRowIsTheLastSourceRowAlone) {
  CGaussianPyramid2 g;
  const int w = 6, h = 4;
  auto src = Random<short>(w * h, -500, 500, 99);
  std::vector<short> dst(4 * w * h), row(2 * w);
  ASSERT_TRUE(g.UpScaleShortImage(src.data(), dst.data(), w, h, 1, false));
  // Below the last source row the row stands in for its own neighbour, so the final output row
  // averages it with itself and is just its horizontal expansion.
  g.HUpScaleShortImage(src.data() + (h - 1) * w, row.data(), w, 1, 1);
  EXPECT_EQ(std::vector<short>(dst.end() - 2 * w, dst.end()), row);
}

TEST(FusedExpand, RefusesSizesBelowOne) {
  CGaussianPyramid2 g;
  short s[4] = {};
  short d[16] = {};
  EXPECT_FALSE(g.UpScaleShortImage(s, d, 0, 2, 1, false));
  EXPECT_FALSE(g.UpScaleShortImage(s, d, 2, 0, 1, false));
  // The null pointers show that the size check comes before any access, here for zero channels.
  EXPECT_FALSE(g.UpScaleWordImage(nullptr, nullptr, 2, 2, 0, false));
  EXPECT_FALSE(g.UpScaleIntImage(nullptr, nullptr, -1, 2, 1, false));
}

// A scratch block that cannot be allocated fails the call before any sample
// is touched (the buffers here are never read). Under AddressSanitizer the
// program's default options let such a request return null.
TEST(FusedExpand, FailedScratchAllocationFails) {
  CGaussianPyramid2 g;
  // One row is 2^30 * 2^14 = 2^44 samples. In 32-bit arithmetic that product wraps to 0 and would
  // pass for a tiny request, so the size has to be computed in a wider type for the allocation to
  // fail as it should.
  EXPECT_FALSE(g.UpScaleShortImage(nullptr, nullptr, 1 << 30, 2, 1 << 14, false));
  EXPECT_FALSE(g.UpScaleIntImage(nullptr, nullptr, 1 << 30, 2, 1 << 14, false));
  EXPECT_FALSE(g.BicubicUpScale2ByteImage(nullptr, nullptr, 1 << 30, 2, 1 << 14));
  EXPECT_FALSE(fuse::pyramid::ReduceByte2Parallel(nullptr, nullptr, 1 << 30, 2, 1 << 14));
  EXPECT_FALSE(fuse::pyramid::ExpandByte2Parallel(nullptr, nullptr, 1 << 30, 2, 1 << 14));
}

// ---------------------------------------------------------------------------
// Vertical first-kernel passes.

TEST(VerticalExpand, PublishedColumns) {
  CGaussianPyramid2 g;
  unsigned char b[3] = {10, 20, 30}, bo[6];
  g.VUpScaleByteImage(b, bo, 1, 3, 1);
  // The first row is (10 + 6 * 10 + 20) >> 3 = 11 and the second (10 + 20) >> 1 = 15. The last one
  // averages 30 with itself.
  EXPECT_EQ(Bytes(bo, bo + 6), (Bytes{11, 15, 20, 25, 28, 30}));
  short s[3] = {-10, -20, -30}, so[6];
  g.VUpScaleShortImage(s, so, 1, 3, 1);
  // The first value is -90 / 8 = -11.25. Division truncates it to -11, where a right shift would
  // give -12.
  EXPECT_EQ(std::vector<short>(so, so + 6), (std::vector<short>{-11, -15, -20, -25, -28, -30}));
  // Two passes truncate twice; the fused expansion once.
  unsigned short wsrc[4] = {7, 2, 1, 1}, wh[8], wv[16], wf[16];
  // In the second column 7 and 2 average 4.5. The separate passes store 4 and then give (7 * 4 +
  // 1) / 8 = 3, while the fused one keeps the half and gives (7 * 4.5 + 1) / 8 = 4.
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
    // rl is the row length in samples, so stepping by rl moves one row down in the same column and
    // channel.
    const int rl = s.w * s.c;
    auto src = Random<unsigned char>(n, 0, 255, seed++);
    Bytes dst(2 * n, 7);
    g.VUpScaleByteImage(src.data(), dst.data(), s.w, s.h, s.c);
    for (int y = 0; y < s.h; ++y)
      for (int j = 0; j < rl; ++j) {
        // At the top and bottom edges the clamp makes the row its own neighbour. With height 1, p,
        // c and nx are the same sample.
        const int p = src[TapClamp(y - 1, s.h) * rl + j], c = src[y * rl + j],
                  nx = src[TapClamp(y + 1, s.h) * rl + j];
        ASSERT_EQ(dst[2 * y * rl + j], (p + 6 * c + nx) >> 3);
        ASSERT_EQ(dst[(2 * y + 1) * rl + j], (c + nx) >> 1);
      }
    // Short and Word: a one-row source gives two copies of itself.
    auto row = Random<short>(rl, -32768, 32767, seed++);
    std::vector<short> two(2 * rl);
    g.VUpScaleShortImage(row.data(), two.data(), s.w, 1, s.c);
    // The weights add up to the divisor, so even the extreme short values must come back exactly.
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
  // Sample 2 gives 98 * 255 / 128 = 195 on its left and 135 * 255 / 128 = 268 on its right, which
  // clamps to 255. The right output of sample 1 is 59, and its left one is negative and clamps to
  // 0.
  Bytes dst(16, 1);
  ASSERT_TRUE(g.BicubicUpScale2ByteImage(src, dst.data(), 4, 1, 1));
  const Bytes want = {0, 0, 0, 59, 195, 255, 255, 255};
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 8), want);
  EXPECT_EQ(Bytes(dst.begin() + 8, dst.end()), want);
  // -100 / 128 truncates toward zero.
  short row[5] = {20, 0, 0, 0, 0}, out[10];
  // out[4] is the left output of sample 2, whose tap two places back is the 20 with weight -5. A
  // shift instead of a division would give -1.
  g.HBicubicUpScale2ShortLine(row, out, 5, 1, -32768, 32767);
  EXPECT_EQ(out[4], 0);
  // The last output is (135 s[w-1] - 7 s[w-2]) / 128 before clamping.
  short edge[3] = {0, 1000, -1000};
  g.HBicubicUpScale2ShortLine(edge, out, 3, 1, -32768, 32767);
  // Both taps past the end repeat the last sample, so its weights add up to 105 + 35 - 5 = 135.
  // The result is -142000 / 128 = -1109.
  EXPECT_EQ(out[5], (135 * -1000 - 7 * 1000) / 128);
  // hi wins when lo > hi.
  g.HBicubicUpScale2ShortLine(edge, out, 3, 1, 10, 5);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 5);
}

TEST(Bicubic, MatchesSeparableReferenceIncludingTinyImages) {
  CGaussianPyramid2 g;
  unsigned seed = 200;
  // With widths and heights of 1 to 3, taps on both sides of a sample fall outside the image at
  // once, which a loop written for the interior would get wrong.
  const Size sizes[] = {{1, 1, 1}, {1, 2, 1}, {2, 3, 2}, {3, 1, 3},
                        {2, 2, 1}, {5, 4, 1}, {6, 7, 3}, {9, 12, 2}};
  for (const Size& s : sizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    auto b = Random<unsigned char>(n, 0, 255, seed++);
    Bytes bo(4 * n, 3);
    ASSERT_TRUE(g.BicubicUpScale2ByteImage(b.data(), bo.data(), s.w, s.h, s.c));
    EXPECT_EQ(bo, RefBicubic(b, s.w, s.h, s.c, 0, 255)) << s.w << "x" << s.h << "x" << s.c;
    // The samples reach well beyond -512 to 511, so the clamp acts after the horizontal pass as
    // well as after the vertical one. Clamping only at the end would not match the reference.
    auto sh = Random<short>(n, -4000, 4000, seed++);
    std::vector<short> so(4 * n, 3);
    ASSERT_TRUE(g.BicubicUpScale2ShortImage(sh.data(), so.data(), s.w, s.h, s.c, -512, 511));
    EXPECT_EQ(so, RefBicubic(sh, s.w, s.h, s.c, -512, 511)) << s.w << "x" << s.h;
    for (short v : so) {
      ASSERT_GE(v, -512);
      ASSERT_LE(v, 511);
    }
    // -77 * 128 / 128 is exact in both passes, so a flat image must stay flat despite the
    // truncation.
    std::vector<short> flat(n, -77), fo(4 * n);
    ASSERT_TRUE(g.BicubicUpScale2ShortImage(flat.data(), fo.data(), s.w, s.h, s.c, -32768, 32767));
    for (short v : fo) ASSERT_EQ(v, -77);
  }
}

}  // namespace
