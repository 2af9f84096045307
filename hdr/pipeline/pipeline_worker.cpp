#include "hdr/pipeline/pipeline_worker.h"

#include <atomic>
#include <exception>

#include "imaging/memory/timer.h"

namespace fuse {

namespace {
std::atomic<bool> gFailStarts{false};
}  // namespace

void PipelineWorker::FailStartsForTesting(bool fail) {
  gFailStarts.store(fail, std::memory_order_release);
}

PipelineWorker::~PipelineWorker() {
  if (thread_.joinable() && stop_ != nullptr) stop_();
  Finish(false);
}

void PipelineWorker::Start(Job job, void* context) {
  Join();
  threaded_ = false;
  if (!gFailStarts.load(std::memory_order_acquire)) {
    try {
      thread_ = std::thread(job, context);
      threaded_ = true;
      return;
    } catch (const std::exception&) {
      // No thread to be had: the job is done at the join instead.
    }
  }
  kept_ = job;
  context_ = context;
}

void PipelineWorker::Join() { Finish(true); }

void PipelineWorker::Finish(bool runKept) {
  bool had = false;
  if (thread_.joinable()) {
    thread_.join();
    had = true;
  } else if (kept_ != nullptr) {
    Job job = kept_;
    kept_ = nullptr;
    if (runKept) job(context_);
    had = true;
  }
  if (had && after_ != nullptr) after_();
}

StageTimer::StageTimer() {
  const size_t before = Timer::_time_stack.size();
  Timer::start();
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
