#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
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

// Runs count items with the given team and checks that each ran once, on a
// participant numbered below the team.
void ExpectEveryItemOnce(int count, int team) {
  std::vector<std::atomic<int>> runs(count);
  std::atomic<int> badThread{0};
  fuse::ParallelBlocks(count, team, [&](int begin, int end, int t) {
    if (t < 0 || t >= team) ++badThread;
    for (int i = begin; i < end; ++i) ++runs[i];
  });
  EXPECT_EQ(badThread.load(), 0) << "team " << team;
  for (int i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i << " team " << team;
}

// A participant held up before its first block finds its call finished when
// it gets going: it runs none of that call's blocks after the call has
// returned (the body and its data are gone by then) and takes part in later
// calls with their own numbers.
TEST(OmpBlocks, AParticipantThatComesLateRunsNothingOfItsCall) {
  const int team = std::min(4, omp_get_num_procs());
  if (team < 2) GTEST_SKIP() << "one processor";
  for (int round = 0; round < 4; ++round) {
    std::atomic<bool> returned{false};
    std::atomic<int> lateRuns{0}, items{0};
    {
      fuse::ScopedSlowThread delay(1, 100000);
      fuse::ParallelBlocks(1000, team, [&](int begin, int end, int) {
        if (returned.load()) ++lateRuns;
        items += end - begin;
      });
      returned = true;
    }
    EXPECT_EQ(items.load(), 1000);
    // Calls made while the late one still sleeps, and after it has woken.
    ExpectEveryItemOnce(500, team);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ExpectEveryItemOnce(500, team);
    EXPECT_EQ(lateRuns.load(), 0);
    EXPECT_EQ(items.load(), 1000);
  }
}

// A call from inside a block runs its own blocks (on the calling thread)
// and every item of both levels runs once.
TEST(OmpBlocks, NestedCallsRunEveryItemOnce) {
  const int team = omp_get_num_procs();
  const int outer = 40, inner = 100;
  std::vector<std::atomic<int>> runs(outer * inner);
  std::atomic<int> badThread{0};
  fuse::ParallelBlocks(outer, team, [&](int begin, int end, int t) {
    if (t >= team) ++badThread;
    for (int o = begin; o < end; ++o) {
      fuse::ParallelBlocks(inner, team, [&](int b, int e, int u) {
        if (u >= team) ++badThread;
        for (int i = b; i < e; ++i) ++runs[o * inner + i];
      });
    }
  });
  EXPECT_EQ(badThread.load(), 0);
  for (int i = 0; i < outer * inner; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// Several threads calling at once each get all of their items, whatever
// their team, and none sees another's blocks.
TEST(OmpBlocks, CallsFromSeveralThreadsAtOnce) {
  const int procs = omp_get_num_procs();
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([c, procs] {
      const int teams[] = {2, 3, procs, 2 * procs};
      for (int round = 0; round < 200; ++round) ExpectEveryItemOnce(37 + c * 50, teams[round % 4]);
    });
  }
  for (auto& t : callers) t.join();
}

// While one thread's call is running, a call from a second thread gets a
// team of its own: a participant other than its caller joins it. Each
// participant's first block waits (a few seconds at most) until a second
// participant has started, so a call left to its caller alone fails.
TEST(OmpBlocks, ASecondCallerAtTheSameTimeGetsATeam) {
  const int team = std::min(4, omp_get_num_procs());
  if (team < 2) GTEST_SKIP() << "one processor";
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> firstRunning{false}, secondDone{false};
    std::thread first([&] {
      fuse::ParallelBlocks(team, team, [&](int, int, int) {
        firstRunning = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!secondDone && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      });
    });
    while (!firstRunning) std::this_thread::yield();
    std::atomic<int> joined{0}, items{0};
    std::vector<std::atomic<int>> seen(team);
    fuse::ParallelBlocks(1000, team, [&](int begin, int end, int t) {
      if (seen[t]++ == 0) {
        ++joined;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (joined < 2 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      items += end - begin;
    });
    secondDone = true;
    first.join();
    EXPECT_EQ(items.load(), 1000);
    EXPECT_GE(joined.load(), 2) << "round " << round;
  }
}

// Per-task results of ParallelTasks: every task once, at any team size.
TEST(OmpBlocks, EveryTaskOnce) {
  for (int tasks : {0, 1, 2, 5, 100}) {
    for (int team : {1, 2, 3, 2 * omp_get_num_procs()}) {
      std::vector<std::atomic<int>> runs(tasks);
      fuse::ParallelTasks(tasks, team, [&](int task) { ++runs[task]; });
      for (int i = 0; i < tasks; ++i) ASSERT_EQ(runs[i].load(), 1) << tasks << " " << team;
    }
  }
}

// Bodies do not throw; one that does ends the process instead of leaving
// other threads running blocks over the caller's data.
TEST(OmpBlocksDeathTest, AThrowingBodyEndsTheProcess) {
  ExpectEveryItemOnce(100, 4);  // the pool exists before the fork
  for (int team : {1, 4}) {
    EXPECT_DEATH(fuse::ParallelBlocks(100, team,
                                      [](int begin, int, int) {
                                        if (begin > 0) throw std::runtime_error("block failed");
                                      }),
                 "block failed")
        << "team " << team;
  }
}

}  // namespace
