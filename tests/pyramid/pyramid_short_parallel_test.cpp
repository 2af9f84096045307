// Row-parallel 16-bit second-kernel reduce and expand of the wide exposure
// stacks against the serial kernels of CGaussianPyramid2 (carry off), at
// every team size and with a thread held up, and the image-level forms
// against the object's drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "imaging/images/multi_channel_image.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "imaging/pyramid/short_parallel.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/pyramid/pyramid_test_util.h"

namespace {

using pyrtest::Random;
using pyrtest::TeamSizes;

// Compares the row-parallel 16-bit reduce and expand with the serial CGaussianPyramid2, sample for
// sample. The serial result for a size is worked out once, then each team size runs on the same
// source and its output is compared with it. In the kernel tests the output vectors hold one
// element more than the result, preset to 77, so a write just past the end breaks the equality as
// well. The image-level test goes through CMultiChannelImage and also checks the size and the two
// level fields of the result.
struct Case {
  int w, h, c;
};
// Small images (run on the calling thread), odd sizes, tall and wide ones,
// one to thirteen channels.
const Case kCases[] = {{1, 1, 1},   {2, 2, 12},  {3, 17, 5},  {13, 200, 12}, {67, 41, 6},
                       {64, 33, 3}, {200, 19, 1}, {31, 64, 13}, {9, 130, 4}};

#if !defined(EXPOFUSE_BUILD)
// The Opt object's 16-bit reduce, reached through the base's virtual
// operation as the drivers reach it: the serial result with the carry off
// and on, at every team size.
TEST(ShortParallel, OptObjectReduceEqualsTheSerialKernel) {
  CGaussianPyramid2 plain;
  CGaussianPyramidOpt2 opt;
  CGaussianPyramid2& viaBase = opt;
  unsigned seed = 950;
  for (const Case& s : kCases) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    const auto src = Random<short>(n, SHRT_MIN, SHRT_MAX, seed++);
    // The width is halved rounding down and the height rounding up: 3 x 17 x 5 gives 1 x 9 x 5 =
    // 45 samples. A width of 1 gives none, which leaves just the guard element to compare.
    const size_t rn = static_cast<size_t>(s.w / 2) * ((s.h + 1) / 2) * s.c;
    for (bool carry : {false, true}) {
      std::vector<short> in(src), want(rn + 1, 77);
      ASSERT_TRUE(plain.DownScaleShortImage2(in.data(), want.data(), s.w, s.h, s.c, carry));
      for (int team : TeamSizes()) {
        fuse::ScopedTeamSize scoped(team);
        std::vector<short> got(rn + 1, 77);
        ASSERT_TRUE(viaBase.DownScaleShortImage2(in.data(), got.data(), s.w, s.h, s.c, carry));
        ASSERT_EQ(got, want) << s.w << "x" << s.h << "x" << s.c << " carry " << carry << " team "
                             << team;
      }
    }
  }
}
#endif

TEST(ShortParallel, KernelsEqualTheSerialKernelsAtEveryTeamSize) {
  CGaussianPyramid2 g;
  unsigned seed = 900;
  for (const Case& s : kCases) {
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    for (int kind = 0; kind < 2; ++kind) {
      // Random samples over the whole range, then only the extremes.
      auto src = Random<short>(n, SHRT_MIN, SHRT_MAX, seed++);
      // Pushes each sample to an end of the range, 0 going to SHRT_MAX. The reduce weights add up
      // to 1024, so a sum can reach 1024 * 32768 = 33,554,432 in magnitude.
      if (kind == 1)
        for (auto& v : src) v = v < 0 ? SHRT_MIN : SHRT_MAX;
      const size_t rn = static_cast<size_t>(s.w / 2) * ((s.h + 1) / 2) * s.c;
      std::vector<short> wantR(rn + 1, 77), wantE(4 * n + 1, 77);
      // The references are made without the carry: it hands the remainder of one division to the
      // next output in raster order, which ties the rows together, and the parallel forms take no
      // such argument.
      ASSERT_TRUE(g.DownScaleShortImage2(src.data(), wantR.data(), s.w, s.h, s.c, false));
      ASSERT_TRUE(g.UpScaleShortImage2(src.data(), wantE.data(), s.w, s.h, s.c, false));
      for (int team : TeamSizes()) {
        fuse::ScopedTeamSize scoped(team);
        // -1 is no thread's number, so nobody is held up; team - 1 is the last thread, 3 in a team
        // of 4 and the calling thread in a team of 1.
        for (int slow : {-1, team - 1}) {
          fuse::ScopedSlowThread delay(slow, 300);
          std::vector<short> r(rn + 1, 77), e(4 * n + 1, 77);
          ASSERT_TRUE(fuse::pyramid::ReduceShort2Parallel(src.data(), r.data(), s.w, s.h, s.c));
          ASSERT_TRUE(fuse::pyramid::ExpandShort2Parallel(src.data(), e.data(), s.w, s.h, s.c));
          ASSERT_EQ(r, wantR) << s.w << "x" << s.h << "x" << s.c << " team " << team;
          ASSERT_EQ(e, wantE) << s.w << "x" << s.h << "x" << s.c << " team " << team;
        }
      }
    }
  }
  short one = 1;
  // A width or channel count of 0 has to come back as false, not as an empty success.
  EXPECT_FALSE(fuse::pyramid::ReduceShort2Parallel(&one, &one, 0, 1, 1));
  EXPECT_FALSE(fuse::pyramid::ExpandShort2Parallel(&one, &one, 1, 1, 0));
}

TEST(ShortParallel, ImageLevelFormsEqualTheDrivers) {
  CGaussianPyramid2 g;
  unsigned seed = 950;
  for (const Case& s : {Case{67, 41, 12}, Case{40, 34, 3}, Case{1, 1, 6}}) {
    // got is reused across the team sizes and then by the expand, so the image forms must set its
    // size themselves each time.
    CMultiChannelImage src, want, got;
    ASSERT_TRUE(src.SetSize(s.w, s.h, s.c));
    src.m_nMaxLevel = 511;
    src.m_nBlackLevel = -3;
    const size_t n = static_cast<size_t>(s.w) * s.h * s.c;
    // The samples run past both levels set above, so a clamp to them in one form but not in the
    // other would show.
    const auto data = Random<short>(n, -512, 1023, seed++);
    std::copy(data.begin(), data.end(), src.m_pData);
    ASSERT_TRUE(g.DownScaleImage(&src, &want, false, false));
    for (int team : TeamSizes()) {
      fuse::ScopedTeamSize scoped(team);
      ASSERT_TRUE(fuse::pyramid::DownScaleImage2Parallel(&g, &src, &got));
      ASSERT_EQ(got.m_nWidth, want.m_nWidth);
      ASSERT_EQ(got.m_nHeight, want.m_nHeight);
      ASSERT_EQ(got.m_nChannels, s.c);
      EXPECT_EQ(got.m_nMaxLevel, 511);
      EXPECT_EQ(got.m_nBlackLevel, -3);
      const size_t rn = static_cast<size_t>(want.m_nWidth) * want.m_nHeight * s.c;
      ASSERT_TRUE(std::equal(want.m_pData, want.m_pData + rn, got.m_pData)) << s.w << "x" << s.h;
    }
    ASSERT_TRUE(g.UpScaleImage(&src, &want, false, false));
    for (int team : TeamSizes()) {
      fuse::ScopedTeamSize scoped(team);
      ASSERT_TRUE(fuse::pyramid::UpScaleImage2Parallel(&src, &got));
      ASSERT_EQ(got.m_nWidth, 2 * s.w);
      ASSERT_EQ(got.m_nHeight, 2 * s.h);
      EXPECT_EQ(got.m_nMaxLevel, 511);
      EXPECT_EQ(got.m_nBlackLevel, -3);
      ASSERT_TRUE(std::equal(want.m_pData, want.m_pData + 4 * n, got.m_pData)) << s.w << "x" << s.h;
    }
  }
  CMultiChannelImage img;
  EXPECT_FALSE(fuse::pyramid::DownScaleImage2Parallel(nullptr, &img, &img));
  EXPECT_FALSE(fuse::pyramid::UpScaleImage2Parallel(nullptr, &img));
}

}  // namespace
