// Worker threads and stage timers of the HDR render.
//
// A PipelineWorker runs one job on its own thread, whose OpenMP regions get
// the starting thread's default team size. When no thread can be
// started the job is kept and done on the calling thread when the worker is
// joined, so a render gives the same frame either way. A worker still
// running when it goes out of scope is stopped through its stop hook and
// joined; a kept job is then dropped.
//
// A StageTimer stops its Timer with a label, or, when its scope ends first
// (a failure path), drops the start it pushed without printing a line.
#pragma once

#include <thread>

namespace fuse {

class PipelineWorker {
 public:
  using Job = void (*)(void* context);
  using Hook = void (*)();

  // stop: asks a running job to give up (called only when the worker goes
  // out of scope unjoined); after: runs after every join. Either may be null.
  explicit PipelineWorker(Hook stop = nullptr, Hook after = nullptr) : stop_(stop), after_(after) {}
  ~PipelineWorker();
  PipelineWorker(const PipelineWorker&) = delete;
  PipelineWorker& operator=(const PipelineWorker&) = delete;

  // Starts job(context) on a new thread, or keeps it for Join when no thread
  // can be had. A worker runs one job at a time: a second Start joins the
  // first.
  void Start(Job job, void* context, const char* name = "");
  // Waits for the thread, or runs the kept job here. Nothing when idle.
  void Join();
  // True when the last Start got a thread of its own.
  bool threaded() const { return threaded_; }

  // Tests: make every following thread start fail (as when the system has
  // no thread to give) until switched off again. Hidden, like SetObserver:
  // reached by linking the pipeline's objects, not exported by libexpofuse.
  __attribute__((visibility("hidden"))) static void FailStartsForTesting(bool fail);
  // Benchmarks: after each join, how long the job ran and how long the
  // joining thread waited for it (all of the run when no thread was had),
  // in milliseconds, with the name given to Start. Null switches it off.
  using Observer = void (*)(const char* name, double runMs, double waitMs);
  __attribute__((visibility("hidden"))) static void SetObserver(Observer observer);

 private:
  void Finish(bool runKept);
  static void RunTimed(PipelineWorker* self);

  Hook stop_;
  Hook after_;
  std::thread thread_;
  Job job_ = nullptr;
  Job kept_ = nullptr;
  void* context_ = nullptr;
  const char* name_ = "";
  double runMs_ = 0;
  int team_ = 1;  // default team of the starting thread
  bool threaded_ = false;
};

class StageTimer {
 public:
  StageTimer();
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  // Prints the label with the time since construction; once.
  void Stop(const char* label);

 private:
  bool open_ = true;
  bool pushed_ = false;
};

}  // namespace fuse
