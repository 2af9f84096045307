// The HDR build's fast 16-bit second-kernel reduce and expand and its 8-bit
// row kernels: vector rows against plain twins (guard samples after every
// line), the drivers against direct 32-bit references and the plain
// kernels, every team size and one-row sources.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/hdr_kernels.h"
#include "platform/omp/omp_team.h"
#include "tests/pyramid/pyramid_test_util.h"

namespace {

using pyrtest::Random;
using Shorts = std::vector<short>;
using Ints = std::vector<int>;
constexpr int kGuard = 16;

std::vector<int> Teams() { return {1, 2, 3, 4, 8, omp_get_num_procs()}; }

int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The reduce's border rule for one axis of n samples: the weights of output
// k over source indices, as the rows of the Part's rule state them.
std::vector<std::pair<int, int>> ReduceTaps(int n, int k) {
  if (n == 1) return {{0, 32}};
  if ((n & 1) && k == (n - 1) / 2) return {{n - 3, 16}, {n - 2, 16}};
  const int even = n & ~1;
  static const int w[6] = {1, 5, 10, 10, 5, 1};
  std::vector<std::pair<int, int>> t;
  for (int i = 0; i < 6; ++i) {
    int p = 2 * k - 2 + i;
    if (p < 0) p = 0;
    if (p >= even) p -= 2;
    t.push_back({p, w[i]});
  }
  return t;
}

// Exact 2-D sums S of the reduce (rows past an odd height read row h - 1).
std::vector<long> ReduceSums(const Shorts& s, int w, int h, int c) {
  std::vector<long> out;
  for (int j = 0; j < h / 2; ++j)
    for (int k = 0; k < w / 2; ++k)
      for (int ch = 0; ch < c; ++ch) {
        long sum = 0;
        for (auto [y, wy] : ReduceTaps(h & 1 ? h + 1 : h, j))
          for (auto [x, wx] : ReduceTaps(w, k)) sum += (long)wy * wx * s[((size_t)Clamp(y, h) * w + x) * c + ch];
        out.push_back(sum);
      }
  return out;
}

long FloorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The expand in 32-bit arithmetic: lines e, then rows 0 and 2h-1 = e / 4,
// rows 2i+1, 2i+2 = (3 e(i) + e(i+1)) / 16 and (e(i) + 3 e(i+1)) / 16.
Shorts RefExpand(const Shorts& s, int w, int h, int c) {
  const int W = 2 * w;
  std::vector<Ints> e(h, Ints((size_t)W * c));
  for (int y = 0; y < h; ++y)
    for (int ch = 0; ch < c; ++ch) {
      auto x = [&](int i) { return (int)s[((size_t)y * w + i) * c + ch]; };
      e[y][ch] = 4 * x(0);
      for (int i = 0; i + 1 < w; ++i) {
        e[y][(2 * i + 1) * c + ch] = 3 * x(i) + x(i + 1);
        e[y][(2 * i + 2) * c + ch] = x(i) + 3 * x(i + 1);
      }
      e[y][(W - 1) * c + ch] = 4 * x(w - 1);
    }
  Shorts out((size_t)W * 2 * h * c);
  const size_t n = (size_t)W * c;
  for (size_t i = 0; i < n; ++i) {
    out[i] = (short)(e[0][i] / 4);
    out[(2 * h - 1) * n + i] = (short)(e[h - 1][i] / 4);
    for (int y = 0; y + 1 < h; ++y) {
      out[(2 * y + 1) * n + i] = (short)((3 * e[y][i] + e[y + 1][i]) / 16);
      out[(2 * y + 2) * n + i] = (short)((e[y][i] + 3 * e[y + 1][i]) / 16);
    }
  }
  return out;
}

TEST(HdrPyramidRows, ReduceRowsFollowTheBorderRules) {
  struct Case {
    int w;
    std::vector<int> want;  // for the row 1, 2, 4, 8, 16, ...
  };
  // x(i) = 1 << i makes every weight visible.
  const Case cases[] = {
      {1, {32}},
      {2, {21 + 22}},
      {3, {21 + 22, 16 * (1 + 2)}},
      {4, {16 + 20 + 20 + 8, 1 + 10 + 60 + 88}},
      {5, {16 + 20 + 20 + 8, 1 + 10 + 60 + 88, 16 * (4 + 8)}},
  };
  for (const auto& c : cases) {
    Shorts s(c.w);
    std::vector<unsigned char> b(c.w + 32);
    for (int i = 0; i < c.w; ++i) s[i] = b[i] = (unsigned char)(1 << i);
    Ints out(c.want.size());
    HDownScaleShortLine2_opt(s.data(), out.data(), c.w, 1);
    EXPECT_EQ(out, c.want) << c.w;
    std::vector<unsigned short> bo(c.want.size() + 8);
    HDownScaleByteLine2_opt(b.data(), bo.data(), c.w, 1);
    for (size_t k = 0; k < c.want.size(); ++k) EXPECT_EQ(bo[k], c.want[k]) << c.w;
  }
}

// Vector row kernels equal their plain twins for every width around the
// vector steps and channel counts 1, 2, 3 and 9, and write nothing past
// their lines.
TEST(HdrPyramidRows, VectorRowsEqualPlainRows) {
  using namespace fuse::pyramid::hdr;
  unsigned seed = 1;
  for (int c : {1, 2, 3, 9})
    for (int w = 1; w <= 70; ++w) {
      SCOPED_TRACE(testing::Message() << "w " << w << " c " << c);
      const Shorts s = Random<short>((size_t)w * c, -2048, 2047, seed++);
      const int cols = (w + 1) / 2 * c;
      Ints a(cols + kGuard, 7), b(cols + kGuard, 7);
      HReduceShortRow2Plain(s.data(), a.data(), w, c);
      HDownScaleShortLine2_opt(const_cast<short*>(s.data()), b.data(), w, c);
      ASSERT_EQ(a, b);
      // The reduce row over the whole 16-bit range (sums of 32 x the extremes).
      const Shorts full = Random<short>((size_t)w * c, -32768, 32767, seed++);
      HReduceShortRow2Plain(full.data(), a.data(), w, c);
      HDownScaleShortLine2_opt(const_cast<short*>(full.data()), b.data(), w, c);
      ASSERT_EQ(a, b);
      const int wide = 2 * w * c;
      Shorts ea(wide + kGuard, 7), eb(wide + kGuard, 7);
      HExpandShortRow2Plain(s.data(), ea.data(), w, c);
      HUpScaleShortLine2_opt(const_cast<short*>(s.data()), eb.data(), w, c);
      ASSERT_EQ(ea, eb);
      // Vertical passes over lines of the same length.
      const Shorts e1 = Random<short>(wide, -8192, 8188, seed++);
      const Shorts e2 = Random<short>(wide, -8192, 8188, seed++);
      Shorts ua(2 * wide + kGuard, 7), ub(2 * wide + kGuard, 7);
      VExpandShortRows2Plain(e1.data(), e2.data(), ua.data(), ua.data() + wide, wide);
      short* rows[2] = {const_cast<short*>(e1.data()), const_cast<short*>(e2.data())};
      VUpScaleShortLine2_opt(rows, ub.data(), wide);
      ASSERT_EQ(ua, ub);
      Shorts la(wide + kGuard, 7), lb(wide + kGuard, 7);
      ExpandShortEdgeRow2Plain(e1.data(), la.data(), wide);
      VUpScaleShortL1(const_cast<short*>(e1.data()), lb.data(), w, c);
      ASSERT_EQ(la, lb);
      std::vector<Ints> six;
      for (int k = 0; k < 6; ++k) six.push_back(Random<int>(cols, -32 * 32768, 32 * 32767, seed++));
      int* r6[6];
      for (int k = 0; k < 6; ++k) r6[k] = six[k].data();
      const int n = w / 2 * c;
      Shorts va(n + kGuard, 7), vb(n + kGuard, 7);
      VReduceShortRow2Plain(r6, va.data(), n);
      VDownScaleShortLine2_opt(r6, vb.data(), w, c, false, nullptr);
      ASSERT_EQ(va, vb);
    }
}

// The 16-bit reduce floors S / 1024 at every size (odd heights reading row
// h - 1 for row h); for even sizes of at least 4 the plain reduce truncates
// the same S; every team gives the same image.
TEST(HdrPyramidDrivers, ShortReduceFloorsTheWeightedSum) {
  CGaussianPyramid2 g;
  unsigned seed = 100;
  for (int c : {1, 3})
    for (int w : {1, 2, 3, 4, 7, 8, 21})
      for (int h : {1, 2, 3, 4, 5, 9}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << c);
        const Shorts s = Random<short>((size_t)w * h * c, -4000, 4000, seed++);
        const std::vector<long> sums = ReduceSums(s, w, h, c);
        Shorts want(sums.size());
        for (size_t i = 0; i < sums.size(); ++i) want[i] = (short)FloorDiv(sums[i], 1024);
        for (int team : Teams()) {
          fuse::ScopedTeamSize size(team);
          Shorts out(sums.size() + kGuard, 7);
          ASSERT_TRUE(g.DownScaleShortImage2_opt(const_cast<short*>(s.data()), out.data(), w, h, c));
          ASSERT_EQ(Shorts(out.begin(), out.begin() + sums.size()), want) << team;
          ASSERT_EQ(Shorts(out.begin() + sums.size(), out.end()), Shorts(kGuard, 7));
        }
        if (w >= 4 && h >= 4 && w % 2 == 0 && h % 2 == 0) {
          Shorts plain(sums.size());
          ASSERT_TRUE(g.DownScaleShortImage2(const_cast<short*>(s.data()), plain.data(), w, h, c, false));
          for (size_t i = 0; i < sums.size(); ++i)
            ASSERT_EQ(plain[i], (short)(sums[i] / 1024)) << i;
        }
      }
}

// The 16-bit expand equals the 32-bit formula for samples within
// -2048 .. 2047 (the extremes included), for one-row sources too, at every
// team; the plain expand agrees from two rows on.
TEST(HdrPyramidDrivers, ShortExpandEqualsTheDirectFormula) {
  CGaussianPyramid2 g;
  unsigned seed = 300;
  for (int c : {1, 3, 9})
    for (int w : {1, 2, 9, 17})
      for (int h : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << c);
        Shorts s = Random<short>((size_t)w * h * c, -2048, 2047, seed++);
        for (size_t i = 0; i < s.size(); i += 3) s[i] = (i / 3) % 2 ? 2047 : -2048;
        const Shorts want = RefExpand(s, w, h, c);
        for (int team : Teams()) {
          fuse::ScopedTeamSize size(team);
          Shorts out(want.size() + kGuard, 7);
          ASSERT_TRUE(g.UpScaleShortImage2_opt(s.data(), out.data(), w, h, 2 * w, 2 * h, c));
          ASSERT_EQ(Shorts(out.begin(), out.begin() + want.size()), want) << team;
          ASSERT_EQ(Shorts(out.begin() + want.size(), out.end()), Shorts(kGuard, 7));
        }
        if (h >= 2) {
          Shorts plain(want.size());
          ASSERT_TRUE(g.UpScaleShortImage2(s.data(), plain.data(), w, h, c, false));
          ASSERT_EQ(plain, want);
        }
      }
  // -1 in the first pixel of a 2 x 2 source stays in the first pixel only.
  Shorts s = {-1, 0, 0, 0}, out(16, 5);
  ASSERT_TRUE(g.UpScaleShortImage2_opt(s.data(), out.data(), 2, 2, 4, 4, 1));
  Shorts want(16, 0);
  want[0] = -1;
  EXPECT_EQ(out, want);
}

// The fast-named 8-bit reduce is the HDR DownScaleByteImage2 at every size.
TEST(HdrPyramidDrivers, ByteReduceOptEqualsTheLibraryReduce) {
  CGaussianPyramid2 g;
  unsigned seed = 500;
  for (int c : {1, 2, 3})
    for (int w : {1, 2, 3, 4, 5, 8, 9, 33})
      for (int h : {1, 2, 3, 4, 5, 8, 9}) {
        const auto s = Random<unsigned char>((size_t)w * h * c + 128, 0, 255, seed++);
        const size_t n = (size_t)(w / 2) * ((h + 1) / 2) * c;
        std::vector<unsigned char> a(n + kGuard, 9), b(n + kGuard, 9);
        ASSERT_TRUE(g.DownScaleByteImage2(const_cast<unsigned char*>(s.data()), a.data(), w, h, c, true));
        ASSERT_TRUE(g.DownScaleByteImage2_opt(const_cast<unsigned char*>(s.data()), b.data(), w, h, c, false));
        ASSERT_EQ(a, b) << w << "x" << h << "x" << c;
      }
}

}  // namespace
