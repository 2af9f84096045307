/*
 * Runs one job through a worker that takes it on a thread of its own or, when thread starts are
 * made to fail, on the thread that joins. The stop and after hooks are plain functions, so they
 * report through file-level counters, which Reset clears at the start of each pass. Two further
 * tests cover the figures handed to the observer and how a stage timer leaves the shared timer
 * stack.
 */
#include "hdr/pipeline/pipeline_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "imaging/memory/timer.h"

namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gStops{0}, gAfters{0};
void Stop() {
  gStops++;
  gStop = true;
}
void After() { gAfters++; }

struct Job {
  std::atomic<int> runs{0};
  std::thread::id on;
  bool waitForStop = false;
  static void Run(void* p) {
    Job* j = static_cast<Job*>(p);
    j->on = std::this_thread::get_id();
    while (j->waitForStop && !gStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    j->runs++;
  }
};

void Reset() {
  gStop = false;
  gStops = 0;
  gAfters = 0;
}

TEST(PipelineWorker, RunsOnItsOwnThreadOrOnTheJoiningOne) {
  for (bool fail : {false, true}) {
    Reset();
    Job job;
    fuse::PipelineWorker::FailStartsForTesting(fail);
    {
      fuse::PipelineWorker w(&Stop, &After);
      w.Start(&Job::Run, &job, "job");
      // The switch is static and not tied to this worker, so it goes off as soon as Start has met
      // it.
      fuse::PipelineWorker::FailStartsForTesting(false);
      EXPECT_EQ(w.threaded(), !fail);
      w.Join();
      EXPECT_EQ(job.runs.load(), 1);
      EXPECT_EQ(job.on == std::this_thread::get_id(), fail);
      w.Join();  // idle: nothing more
    }
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(gStops.load(), 0);
    EXPECT_EQ(gAfters.load(), 1);
  }
}

// Going out of scope unjoined: a running job is asked to stop and joined, a
// kept one is dropped; the after hook runs either way.
TEST(PipelineWorker, ScopeEndStopsARunningJobAndDropsAKeptOne) {
  for (bool fail : {false, true}) {
    Reset();
    Job job;
    job.waitForStop = true;
    fuse::PipelineWorker::FailStartsForTesting(fail);
    {
      fuse::PipelineWorker w(&Stop, &After);
      w.Start(&Job::Run, &job);
      fuse::PipelineWorker::FailStartsForTesting(false);
    }
    // A threaded job spins until Stop sets gStop, so its one run shows that the hook came before
    // the join; the other order would hang. A kept job never runs and needs no stop.
    EXPECT_EQ(job.runs.load(), fail ? 0 : 1);
    EXPECT_EQ(gStops.load(), fail ? 0 : 1);
    EXPECT_EQ(gAfters.load(), 1);
  }
}

TEST(PipelineWorker, ObserverSeesRunAndWait) {
  static std::string name;
  static double run = -1, wait = -1;
  fuse::PipelineWorker::SetObserver([](const char* n, double r, double w) {
    name = n;
    run = r;
    wait = w;
  });
  struct Sleep {
    static void Run(void*) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
  };
  {
    fuse::PipelineWorker w;
    w.Start(&Sleep::Run, nullptr, "sleep");
    w.Join();
  }
  // The observer is set for the class, not for one worker, so it is taken off again for later
  // tests.
  fuse::PipelineWorker::SetObserver(nullptr);
  EXPECT_EQ(name, "sleep");
  EXPECT_GE(run, 19.0);
  EXPECT_GE(wait, 0.0);
}

// A timer whose scope ends before its Stop drops its start quietly.
TEST(StageTimer, StopsOnceAndDropsAnUnstoppedStart) {
  const size_t depth = Timer::_time_stack.size();
  testing::internal::CaptureStdout();
  {
    fuse::StageTimer t;
    EXPECT_EQ(Timer::_time_stack.size(), depth + 1);
    t.Stop("==== ==== Stage Done");
    t.Stop("==== ==== Stage Done");
  }
  { fuse::StageTimer dropped; }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Timer::_time_stack.size(), depth);
  // Equal first and last positions mean one print at most; both could be npos, which the next
  // check rules out.
  EXPECT_EQ(out.find("==== ==== Stage Done"), out.rfind("==== ==== Stage Done"));
  EXPECT_NE(out.find("==== ==== Stage Done"), std::string::npos);
}

}  // namespace
