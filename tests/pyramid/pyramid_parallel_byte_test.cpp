// Parallel 8-bit second-kernel reduce, expand and band subtract (the night
// build's CGaussianPyramidOpt2 and the HDR build's own Byte drivers): vector
// rows against their plain twins, every team size and a slowed thread.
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
#include "imaging/pyramid/hdr_kernels.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/pyramid/pyramid_test_util.h"

namespace {

using pyrtest::Bytes;
using pyrtest::kSizes;
using pyrtest::Plane;
using pyrtest::ParallelPyramid;
using pyrtest::Random;
using pyrtest::RefExpand;
using pyrtest::RefReduce;
using pyrtest::Size;
using pyrtest::TapClamp;
using pyrtest::TeamSizes;

// ---------------------------------------------------------------------------
// Parallel Byte kernels: vector forms against their plain twins.

TEST(ByteParallelKernels, VectorRowsEqualPlainRows) {
  using namespace fuse::pyramid;
  unsigned seed = 300;
  for (int c = 1; c <= 10; ++c) {
    for (int w = 1; w <= 70; w += (w < 24 ? 1 : 5)) {
      const auto src = Random<unsigned char>(static_cast<size_t>(w) * c, 0, 255, seed++);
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
    unsigned short* win[6] = {row.data(), row.data(), row.data(),
                              row.data(), row.data(), row.data()};
    Bytes q(16);
    VReduceByteRow2Neon(win, q.data(), 16);
    ASSERT_EQ(q, Bytes(16, static_cast<unsigned char>((32 * v) >> 10))) << v;
  }
  for (long n : {1L, 7L, 8L, 9L, 31L, 32L, 33L, 100L}) {
    std::vector<std::vector<unsigned short>> rows;
    for (int r = 0; r < 6; ++r) rows.push_back(Random<unsigned short>(n, 0, 8160, seed++));
    unsigned short* win[6];
    for (int r = 0; r < 6; ++r) win[r] = rows[r].data();
    Bytes p(n), q(n);
    VReduceByteRow2Plain(win, p.data(), n);
    VReduceByteRow2Neon(win, q.data(), n);
    ASSERT_EQ(p, q) << n;
    Bytes u0(n), l0(n), u1(n), l1(n);
    auto a = Random<unsigned short>(n, 0, 1020, seed++),
         b = Random<unsigned short>(n, 0, 1020, seed++);
    VExpandByteRows2Plain(a.data(), b.data(), u0.data(), l0.data(), n);
    VExpandByteRows2Neon(a.data(), b.data(), u1.data(), l1.data(), n);
    ASSERT_EQ(u0, u1);
    ASSERT_EQ(l0, l1);
    auto x = Random<unsigned char>(n, 0, 255, seed++), y = Random<unsigned char>(n, 0, 255, seed++);
    std::vector<short> d0(n), d1(n);
    SubtractByteRowPlain(x.data(), y.data(), d0.data(), n);
    SubtractByteRowNeon(x.data(), y.data(), d1.data(), n);
    ASSERT_EQ(d0, d1);
  }
}


TEST(ParallelByte, ReduceAndExpandMatchTheKernelAtEveryTeamSize) {
  ParallelPyramid p;
  CGaussianPyramid2* g = &p;  // reach the kernels through the table
  unsigned seed = 400;
  for (const Size& s : kSizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    auto src = Random<unsigned char>(n, 0, 255, seed++);
    const Bytes wantR = RefReduce(src, s.w, s.h, s.c);
    const Bytes wantE = RefExpand(src, s.w, s.h, s.c);
    for (int team : TeamSizes()) {
      fuse::ScopedTeamSize scoped(team);
      // Without and with the last thread held up before its first block.
      for (int slow : {-1, team - 1}) {
        fuse::ScopedSlowThread delay(slow, 300);
          for (bool carry : {false, true}) {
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
        auto src = fill < 0 ? Random<unsigned char>(n, 0, 255, seed++)
                            : Bytes(n, static_cast<unsigned char>(fill));
        const Bytes wantR = RefReduce(src, w, h, 1);
        const Bytes wantE = RefExpand(src, w, h, 1);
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
  ASSERT_TRUE(g->UpScaleByteImage2(&one, quad, 1, 1, 1, false));
  EXPECT_EQ(Bytes(quad, quad + 4), Bytes(4, 77));
  unsigned char pair[2] = {10, 20};
  unsigned short wide[4];
  fuse::pyramid::HExpandByteRow2Neon(pair, wide, 2, 1);
  EXPECT_EQ(std::vector<int>(wide, wide + 4), (std::vector<int>{40, 50, 70, 80}));
  Bytes rows(8);
  ASSERT_TRUE(g->UpScaleByteImage2(pair, rows.data(), 2, 1, 1, false));
  EXPECT_EQ(rows, (Bytes{10, 12, 17, 20, 10, 12, 17, 20}));
  // A constant reduces to itself (weights sum to 1024, no offset).
  Bytes flat(16, 201), half(4);
  ASSERT_TRUE(g->DownScaleByteImage2(flat.data(), half.data(), 4, 4, 1, false));
  EXPECT_EQ(half, Bytes(4, 201));
  // An axis of 2 samples is weighed 21 and 11 of 32.
  Bytes cols = {0, 32, 0, 32, 0, 32, 0, 32}, column(2);  // 2 x 4
  ASSERT_TRUE(g->DownScaleByteImage2(cols.data(), column.data(), 2, 4, 1, false));
  EXPECT_EQ(column, Bytes(2, 11 * 32 * 32 / 1024));
}

TEST(ParallelByte, OverridesReachedThroughAVirtualBase) {
  // The three overrides replace the base operations for every object of the
  // class, whichever pointer the call goes through.
  ParallelPyramid p;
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
  for (const Size& s : kSizes) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    auto src = Random<unsigned char>(n, 0, 255, seed++);
    Bytes a(static_cast<size_t>(s.w / 2) * ((s.h + 1) / 2) * s.c), b(a.size());
    ASSERT_TRUE(opt.DownScaleByteImage2(src.data(), a.data(), s.w, s.h, s.c, false));
    ASSERT_TRUE(base.DownScaleByteImage2(src.data(), b.data(), s.w, s.h, s.c, false));
    EXPECT_EQ(a, b) << s.w << "x" << s.h << "x" << s.c;
    Bytes e(4 * n), f(4 * n);
    ASSERT_TRUE(opt.UpScaleByteImage2(src.data(), e.data(), s.w, s.h, s.c, true));
    ASSERT_TRUE(base.UpScaleByteImage2(src.data(), f.data(), s.w, s.h, s.c, false));
    EXPECT_EQ(e, f) << s.w << "x" << s.h << "x" << s.c;
  }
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
    Bytes src = k.src;
    const size_t outN = static_cast<size_t>(k.w / 2) * (k.h / 2);
    Bytes a(outN), b(outN);
    ASSERT_TRUE(opt.DownScaleByteImage2(src.data(), a.data(), k.w, k.h, 1, false));
    ASSERT_TRUE(base.DownScaleByteImage2(src.data(), b.data(), k.w, k.h, 1, false));
    EXPECT_EQ(a[0], k.opt) << k.w << "x" << k.h;
    EXPECT_EQ(b[0], k.base) << k.w << "x" << k.h;
  }
}

// The parallel subtract equals the base's, and the base's add-back (row
// blocks over the default team in this build) restores the image, at every
// team and with a thread held up; the tall planes span many blocks.
TEST(ParallelByte, SubtractEqualsBaseWithAWiderExpandedLevel) {
  CGaussianPyramidOpt2 opt;
  CGaussianPyramid2 base;
  unsigned seed = 600;
  std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back({37, 700, 1});
  sizes.push_back({9, 301, 3});
  for (const Size& s : sizes) {
    const int ew = s.w + (s.w & 1) + 2, eh = s.h + 1;
    auto img = Random<unsigned char>(static_cast<size_t>(s.w) * s.h * s.c, 0, 255, seed++);
    auto exp = Random<unsigned char>(static_cast<size_t>(ew) * eh * s.c, 0, 255, seed++);
    std::vector<short> a(img.size(), 1), b(img.size(), 2);
    for (int team : TeamSizes()) {
      for (int slow : {-1, 1}) {
        fuse::ScopedTeamSize scoped(team);
        fuse::ScopedSlowThread delay(slow, 300);
        opt.SubtractByteEdge(img.data(), exp.data(), a.data(), s.w, s.h, ew, eh, s.c);
        base.SubtractByteEdge(img.data(), exp.data(), b.data(), s.w, s.h, ew, eh, s.c);
        ASSERT_EQ(a, b) << s.w << "x" << s.h << " team " << team;
        Bytes back(img.size(), 0xAB);
        base.AddBackByteEdge(exp.data(), a.data(), back.data(), ew, eh, s.w, s.h, s.c);
        ASSERT_EQ(back, img) << s.w << "x" << s.h << " team " << team;
      }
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
    const Bytes full = RefExpand(src, s.w, s.h, s.c);
    for (int dw : {2 * s.w, 2 * s.w - 1})
      for (int dh : {2 * s.h, 2 * s.h - 1}) {
        Bytes out(static_cast<size_t>(dw) * dh * s.c, 0xCD);
        ASSERT_TRUE(g.UpScaleByteImage2_opt(src.data(), out.data(), s.w, s.h, dw, dh, s.c));
        for (int y = 0; y < dh; ++y)
          for (int j = 0; j < dw * s.c; ++j)
            ASSERT_EQ(out[static_cast<size_t>(y) * dw * s.c + j],
                      full[static_cast<size_t>(y) * 2 * s.w * s.c + j]);
      }
  }
  // The three-channel row kernel gives the plain row kernel's values.
  for (int w : {1, 2, 3, 10, 31, 64}) {
    auto row = Random<unsigned char>(3 * w, 0, 255, seed++);
    std::vector<unsigned short> a(3 * ((w + 1) / 2), 1), b(a.size(), 2);
    fuse::pyramid::HReduceByteRow2Plain(row.data(), a.data(), w, 3);
    HDownScaleByteLine2_d3(row.data(), b.data(), w);
    ASSERT_EQ(a, b) << w;
  }
  Bytes dummy(4);
  EXPECT_FALSE(g.UpScaleByteImage2_opt(dummy.data(), dummy.data(), 2, 2, 5, 4, 1));
  unsigned char e[3] = {250, 5, 100};
  short band[3] = {10, -10, -255};
  unsigned char out[3];
  g.AddBackByteEdge(e, band, out, 3, 1, 3, 1, 1);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{255, 0, 0}));
}
#endif

}  // namespace
