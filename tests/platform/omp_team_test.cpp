#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>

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

}  // namespace
