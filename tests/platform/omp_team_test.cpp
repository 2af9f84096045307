#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <vector>

#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

TEST(OmpTeam, BoundedTeamNeverExceedsBoundOrProcessors) {
  for (int want : {1, 2, 4, 64}) {
    fuse::ScopedTeamSize team(want);
    for (int bound : {1, 3, 16, 32}) {
      int n = fuse::BoundedTeam(bound);
      EXPECT_GE(n, 1);
      EXPECT_LE(n, bound);
      EXPECT_LE(n, want);
      EXPECT_LE(n, omp_get_num_procs());
      std::atomic<int> seen{0};
#pragma omp parallel num_threads(n)
      {
        if (omp_get_thread_num() == 0) seen = omp_get_num_threads();
      }
      EXPECT_LE(seen.load(), n);
    }
  }
}

TEST(OmpTeam, ScopedTeamSizeRestores) {
  int before = omp_get_max_threads();
  {
    fuse::ScopedTeamSize team(1);
    EXPECT_EQ(omp_get_max_threads(), 1);
  }
  EXPECT_EQ(omp_get_max_threads(), before);
}

// Every item is run exactly once, by a thread numbered below the team, in
// non-empty blocks of at least minItems items (unless there are fewer items),
// with and without a slowed thread, for teams larger than the machine too.
TEST(OmpBlocks, EveryItemOnceByAThreadOfTheTeam) {
  const int procs = omp_get_num_procs();
  for (int count : {0, 1, 7, 64, 1000}) {
    for (int team : {1, 2, 4, procs, 2 * procs}) {
      for (int minItems : {1, 8}) {
        for (int slow : {-1, 0, team - 1}) {
          fuse::ScopedSlowThread delay(slow, 200);
          std::vector<std::atomic<int>> runs(count);
          std::atomic<int> badThread{0}, shortBlocks{0};
          fuse::ParallelBlocks(
              count, team,
              [&](int begin, int end, int t) {
                if (t < 0 || t >= team) ++badThread;
                if (end - begin < std::min(minItems, count)) ++shortBlocks;
                for (int i = begin; i < end; ++i) ++runs[i];
              },
              minItems);
          EXPECT_EQ(badThread.load(), 0);
          EXPECT_EQ(shortBlocks.load(), 0);
          for (int i = 0; i < count; ++i) {
            ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << count << " team " << team;
          }
        }
      }
    }
  }
}

// Blocks go to whichever thread is free: a thread held up before its first
// block leaves the others to take more than their fixed share.
TEST(OmpBlocks, ASlowThreadTakesFewerBlocks) {
  const int team = 4;
  const int blocks = fuse::BlockCount(1000, team);
  ASSERT_GE(blocks, 2 * team);
  fuse::ScopedSlowThread delay(0, 50000);
  std::vector<std::atomic<int>> taken(team);
  fuse::ParallelBlocks(1000, team, [&](int, int, int t) { ++taken[t]; });
  int total = 0;
  for (auto& n : taken) total += n;
  EXPECT_EQ(total, blocks);
  EXPECT_LT(taken[0].load(), blocks / team);
}

}  // namespace
