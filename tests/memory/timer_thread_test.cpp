#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "imaging/memory/mem_pool.h"
#include "imaging/memory/thread_pool.h"
#include "imaging/memory/timer.h"
#include "platform/android/host.h"
#include "platform/android/log.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    while (!Timer::_time_stack.empty()) Timer::_time_stack.pop();
    Timer::forbid(false);
    Timer::reset();
  }
  void TearDown() override {
    SetUp();
    bGlobalLog = false;
    android_host::StopCapture();
  }
  // Runs stop(label) and returns what it printed.
  static std::string Stop(const char* label) {
    testing::internal::CaptureStdout();
    Timer::stop(label);
    return testing::internal::GetCapturedStdout();
  }
  // The number of a "%-56s %6d ms\n" line with a label of at most 56 chars.
  static int Millis(const std::string& line) {
    if (line.size() != 56 + 1 + 6 + 4 || line.compare(63, 4, " ms\n") != 0) return -1000000;
    return std::stoi(line.substr(57, 6));
  }
};

TEST_F(TimerTest, LineFormat) {
  const std::string line = Stop("==== stage");
  char expect[128];
  snprintf(expect, sizeof expect, "%-56s %6d ms\n", "==== stage", 0);
  EXPECT_EQ(line, expect);
  EXPECT_TRUE(Timer::_time_stack.empty());
}

TEST_F(TimerTest, NestedPairsMeasureFromTheirOwnStart) {
  // Start times set back by hand: the outer pair opened 5 s ago, the inner 1 s.
  const long long now = Timer::GetTickCountEx();
  Timer::_time_stack.push(now - 5000);
  Timer::_time_stack.push(now - 1000);
  const int inner = Millis(Stop("inner"));
  const int outer = Millis(Stop("outer"));
  EXPECT_GE(inner, 1000);
  EXPECT_LT(inner, 3000);
  EXPECT_GE(outer, 5000);
  EXPECT_LT(outer, 7000);
  EXPECT_TRUE(Timer::_time_stack.empty());
  // start pushes, stop pops.
  Timer::start();
  Timer::start();
  EXPECT_EQ(Timer::_time_stack.size(), 2u);
  Stop("a");
  EXPECT_EQ(Timer::_time_stack.size(), 1u);
}

TEST_F(TimerTest, StartsDeeperThanTheRoomStillPairUp) {
  // The outermost start 5 s ago, then more starts than the stack has room for.
  const long long now = Timer::GetTickCountEx();
  Timer::_time_stack.push(now - 5000);
  const size_t deep = TimeStack::kRoom + 6;
  for (size_t i = 1; i < deep; ++i) Timer::start();
  EXPECT_EQ(Timer::_time_stack.size(), deep);
  for (size_t i = 1; i < deep; ++i) EXPECT_LT(Millis(Stop("deep")), 2000) << i;
  EXPECT_GE(Millis(Stop("outer")), 5000);  // still its own start
  EXPECT_TRUE(Timer::_time_stack.empty());
  EXPECT_EQ(Millis(Stop("none open")), 0);
}

TEST_F(TimerTest, EnableAndForbid) {
  struct Step {
    int op;  // 0 enable(arg), 1 forbid(arg), 2 reset()
    bool arg;
    bool enabled;
  };
  const Step steps[] = {
      {1, true, true},    {0, true, false}, {1, false, false},
      {2, false, true},   {0, false, false}, {0, true, true},
  };
  for (const Step& s : steps) {
    if (s.op == 0) Timer::enable(s.arg);
    if (s.op == 1) Timer::forbid(s.arg);
    if (s.op == 2) Timer::reset();
    EXPECT_EQ(Timer::m_bEnable, s.enabled);
  }
  // While off, start pushes nothing.
  Timer::enable(false);
  Timer::start();
  EXPECT_TRUE(Timer::_time_stack.empty());
}

TEST_F(TimerTest, LogLineAndDisabledTiming) {
  android_host::StartCapture();
  bGlobalLog = true;
  const std::string printed = Stop("label");
  std::vector<android_host::LogLine> lines = android_host::TakeCapture();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "Tessaline");
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
  EXPECT_EQ(lines[0].text + "\n", printed);

  Timer::enable(false);
  EXPECT_EQ(Stop("off"), "");
  lines = android_host::TakeCapture();
#if defined(EXPOFUSE_BUILD)
  EXPECT_TRUE(lines.empty());
#else
  // The night build still logs, with 0 ms.
  ASSERT_EQ(lines.size(), 1u);
  char expect[128];
  snprintf(expect, sizeof expect, "%-56s %6d ms", "off", 0);
  EXPECT_EQ(lines[0].text, expect);
#endif
}

TEST_F(TimerTest, ThreadsKeepTheirOwnStarts) {
  // Another thread's start and stop leave this thread's open start alone,
  // and a stop there never pops it.
  const long long now = Timer::GetTickCountEx();
  Timer::_time_stack.push(now - 3000);
  std::thread other([] {
    EXPECT_TRUE(Timer::_time_stack.empty());
    Timer::start();
    Timer::start();
    testing::internal::CaptureStdout();
    Timer::stop("inner");
    Timer::stop("outer");
    Timer::stop("unmatched");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("unmatched"), std::string::npos);
    EXPECT_TRUE(Timer::_time_stack.empty());
  });
  other.join();
  ASSERT_EQ(Timer::_time_stack.size(), 1u);
  const int ms = Millis(Stop("mine"));
  EXPECT_GE(ms, 3000);
  EXPECT_LT(ms, 5000);
}

TEST(TickCount, MillisecondsSinceEpoch) {
  const long long t = Timer::GetTickCountEx();
  EXPECT_GT(t, 1600000000000LL);
  EXPECT_GE(Timer::GetTickCountEx(), t);
}

// ---- worker pool -------------------------------------------------------------

std::atomic<int> g_runs{0};

void* SlowIncrement(void*) {
  usleep(200);
  g_runs.fetch_add(1);
  return nullptr;
}

void* Increment(void*) {
  g_runs.fetch_add(1);
  return nullptr;
}

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
};

void* WaitAtGate(void* arg) {
  Gate* g = static_cast<Gate*>(arg);
  std::unique_lock<std::mutex> lock(g->m);
  g->entered = true;
  g->cv.notify_all();
  g->cv.wait(lock, [g] { return g->open; });
  return nullptr;
}

TEST(ThreadPoolTest, SyncAllWaitsForEveryTakenJob) {
  ThreadPool pool;
  ASSERT_TRUE(pool.Init(3));
  g_runs = 0;
  // A single job is taken at once and leaves the ring empty; SyncAll must
  // still wait for it to finish. Many short rounds hit the moment between a
  // worker taking the job and starting it.
  for (int i = 1; i <= 5000; ++i) {
    pool.Execute(Increment, nullptr, 0);
    pool.SyncAll();
    ASSERT_EQ(g_runs.load(), i);
  }
  for (int i = 0; i < 100; ++i) pool.Execute(SlowIncrement, nullptr, 0);
  pool.SyncAll();
  EXPECT_EQ(g_runs.load(), 5100);
  EXPECT_TRUE(pool.Release());
  EXPECT_EQ(pool.m_nThreads, 0);
}

TEST(ThreadPoolTest, FullRingDropsJobs) {
  ThreadPool pool;
  ASSERT_TRUE(pool.Init(1));
  Gate gate;
  g_runs = 0;
  pool.Execute(WaitAtGate, &gate, 0);
  {
    std::unique_lock<std::mutex> lock(gate.m);
    gate.cv.wait(lock, [&] { return gate.entered; });
  }
  // The worker is held; 127 jobs fill the ring and the 128th is dropped.
  for (int i = 0; i < 128; ++i) pool.Execute(Increment, nullptr, 0);
  {
    std::lock_guard<std::mutex> lock(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  pool.SyncAll();
  EXPECT_EQ(g_runs.load(), 127);
  pool.Execute(Increment, nullptr, 0);
  pool.SyncAll();
  EXPECT_EQ(g_runs.load(), 128);
  // Init restarts the pool; Release runs what is still queued.
  ASSERT_TRUE(pool.Init(2));
  for (int i = 0; i < 50; ++i) pool.Execute(SlowIncrement, nullptr, 0);
  EXPECT_TRUE(pool.Release());
  EXPECT_EQ(g_runs.load(), 178);
}

TEST(ThreadPoolTest, UninitialisedPoolAndJobs) {
  ThreadPool pool;
  pool.SyncAll();
  EXPECT_TRUE(pool.Release());
  EXPECT_EQ(pool.m_pJobs, nullptr);
  pool.Execute(Increment, nullptr, 0);  // nothing to queue into

  BaseJob empty;
  EXPECT_TRUE(empty.isNull());
  EXPECT_TRUE(empty.Run());
  g_runs = 0;
  BaseJob job(Increment, nullptr);
  EXPECT_FALSE(job.isNull());
  EXPECT_TRUE(job.Run());
  EXPECT_TRUE(job.SetJob(nullptr, nullptr));
  EXPECT_TRUE(job.isNull());
  EXPECT_EQ(g_runs.load(), 1);

  WorkThread w;
  EXPECT_TRUE(w.m_bIdle);
  EXPECT_TRUE(w.m_bRunning.load());
  EXPECT_FALSE(w.Create(nullptr, 0));
}

TEST(InterruptFlag, SetCheckReset) {
  CInterpExec::reset();
  EXPECT_FALSE(CInterpExec::check());
  CInterpExec::interupt();
  EXPECT_TRUE(CInterpExec::check());
  CInterpExec::reset();
  EXPECT_FALSE(CInterpExec::check());
}

}  // namespace
