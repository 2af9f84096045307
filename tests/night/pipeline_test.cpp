// The night pipeline on small fixture bursts: the parallel pipeline against
// the plain one on every road, what the denoise and the exposure fusion
// gain over frame 0, and the refusals of unusable bursts.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/omp/omp_team.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/night_stage_util.h"
#include "tests/night/pipeline_util.h"

namespace {

using night_test::Road;

const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);

class Quiet : public testing::Test {
 protected:
  void SetUp() override { Timer::enable(false); }
  void TearDown() override { Timer::enable(true); }
};

using PipelineTwins = Quiet;

// The parallel pipeline (bSelectSharpRef 0) gives the plain pipeline's frame
// at every team size, on every road.
TEST_F(PipelineTwins, OptEqualsPlainOnEveryRoad) {
  for (const Road& r : night_test::Roads()) {
    SCOPED_TRACE(r.name);
    const fixtures::Burst b = night_test::BurstOf(r);
    auto plain = night_test::EngineFor<CYUVDNSSharpenProcessFlow>(r);
    night_test::LoadBurst(plain.get(), b);
    ASSERT_TRUE(night_test::Render(plain.get(), r));
    const std::vector<uint8_t> want = night_test::FrameBytes(plain->m_FrameImages[0]);
    ASSERT_EQ(want.size(), size_t(b.width) * b.height * 3 / 2);
    for (int t : night_test::TeamSizes()) {
      SCOPED_TRACE(t);
      fuse::ScopedTeamSize team(t);
      auto opt = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
      night_test::LoadBurst(opt.get(), b);
      ASSERT_TRUE(night_test::Render(opt.get(), r));
      EXPECT_TRUE(night_test::FrameBytes(opt->m_FrameImages[0]) == want);
    }
  }
}

}  // namespace
