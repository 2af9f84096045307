/*
 * Runs one job at a time on a thread, or at the join, and times stages. Start fills in the job's
 * fields before the thread exists; RunTimed reads them there and writes the run time, which Finish
 * reads only after joining, so these plain fields need no lock. Join and the destructor both end
 * in Finish.
 */
#include "hdr/pipeline/pipeline_worker.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <exception>

#include "imaging/memory/timer.h"

namespace fuse {

namespace {
std::atomic<bool> gFailStarts{false};
std::atomic<PipelineWorker::Observer> gObserver{nullptr};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}
}  // namespace

void PipelineWorker::SetObserver(Observer observer) {
  gObserver.store(observer, std::memory_order_release);
}

void PipelineWorker::RunTimed(PipelineWorker* self) {
  // The job's own regions take the starting thread's team size.
  omp_set_num_threads(self->team_);
  const auto t0 = std::chrono::steady_clock::now();
  self->job_(self->context_);
  self->runMs_ = Ms(t0, std::chrono::steady_clock::now());
}

void PipelineWorker::FailStartsForTesting(bool fail) {
  gFailStarts.store(fail, std::memory_order_release);
}

PipelineWorker::~PipelineWorker() {
  if (thread_.joinable() && stop_ != nullptr) stop_();
  // A kept job dropped here still counts as had, so the after hook and the observer run for it
  // too.
  Finish(false);
}

void PipelineWorker::Start(Job job, void* context, const char* name) {
  // Must come first: a running job may still read the fields set below, and assigning to a
  // joinable std::thread terminates the program.
  Join();
  threaded_ = false;
  name_ = name;
  job_ = job;
  context_ = context;
  runMs_ = 0;
  team_ = omp_get_max_threads();
  if (!gFailStarts.load(std::memory_order_acquire)) {
    try {
      thread_ = std::thread(&PipelineWorker::RunTimed, this);
      threaded_ = true;
      return;
    } catch (const std::exception&) {
      // No thread to be had: the job is done at the join instead.
    }
  }
  kept_ = job;
}

void PipelineWorker::Join() { Finish(true); }

void PipelineWorker::Finish(bool runKept) {
  bool had = false;
  const auto t0 = std::chrono::steady_clock::now();
  if (thread_.joinable()) {
    thread_.join();
    had = true;
  } else if (kept_ != nullptr) {
    Job job = kept_;
    kept_ = nullptr;
    if (runKept) {
      job(context_);
      runMs_ = Ms(t0, std::chrono::steady_clock::now());
    }
    had = true;
  }
  if (!had) return;
  // A 30 ms job joined 20 ms after it began gives a run of 30 and a wait of about 10.
  const double waited = Ms(t0, std::chrono::steady_clock::now());
  if (after_ != nullptr) after_();
  if (Observer o = gObserver.load(std::memory_order_acquire)) o(name_, runMs_, waited);
}

StageTimer::StageTimer() {
  const size_t before = Timer::_time_stack.size();
  Timer::start();
  // Only growth of the stack proves there is an entry of our own to stop or pop later.
  pushed_ = Timer::_time_stack.size() > before;
}

StageTimer::~StageTimer() {
  if (open_ && pushed_ && !Timer::_time_stack.empty()) Timer::_time_stack.pop();
}

void StageTimer::Stop(const char* label) {
  if (!open_) return;
  open_ = false;
  if (pushed_) Timer::stop(label);
}

}  // namespace fuse
