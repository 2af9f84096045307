// Exposure weights of a burst with several exposures.
//
// A WeightJob is made on the pipeline's thread where the weights are to
// start; it takes then a copy of everything it reads: the flow's stage
// parameters, the main frame's slot, the exposure ratios, and an alignment
// filter of its own set up from the multi-frame denoiser (keys, noise table,
// denoiser settings, gamma tables, the main-feature set the pipeline filled).
// The burst fusion may therefore run beside it on the denoiser itself, which
// it rewrites as it goes. Run aligns the further exposures in place, one onto
// the next, and delivers the half-size weights W and the smoother Ws; Finish,
// back on the pipeline's thread, stores what the flow keeps of it.
#pragma once

#include <atomic>
#include <memory>

#include "night/flow/night_flow.h"
#include "night/stages/night_stages.h"

namespace fuse_night {

class WeightJob {
 public:
  // Which caller runs the job: the weight thread (exit checkpoints 10 to
  // 116, no timers), the parallel pipeline on its own thread (one base frame),
  // or the plain pipeline after its fusion. They differ in messages, timer
  // labels and dumps only.
  enum class Caller { kThread, kCallingThread, kPlain };

  WeightJob();
  ~WeightJob();
  WeightJob(const WeightJob&) = delete;
  WeightJob& operator=(const WeightJob&) = delete;

  // The copy. `dns` is the denoised base frame (dumped by the calling-thread
  // forms), `forceExit` the flag the thread polls (null: never). False when
  // the copy cannot be had.
  bool Prepare(CYUVDNSSharpenProcessFlow* flow, CYUV420Image* frames, int nSameExpFrameNum,
               int K, CYUV420Image* dns, std::atomic<bool>* forceExit);

  // Aligns the further exposures and builds W and Ws. False when an exit
  // checkpoint fired (ExitPoint() tells which) or when a weight image could
  // not be had; W and Ws are then not to be used.
  bool Run(CImageDataArray<unsigned char>* W, CImageDataArray<unsigned char>* Ws, Caller caller);

  // The threshold scales BuildWeight recomputed and the alignment counter,
  // into the flow. Only while nothing else runs on the flow.
  void Finish(CYUVDNSSharpenProcessFlow* flow);

  int ExitPoint() const { return exitPoint_; }

 private:
  bool Exit(int point);

  std::unique_ptr<CMultiFrameYUVDNSFilterOpt> aligner_;
  CYUVDNSSharpenProcessFlow* flow_ = nullptr;
  StageParams params_;
  CYUV420Image* frames_ = nullptr;
  CYUV420Image* dns_ = nullptr;
  int n_ = 0;
  int K_ = 0;
  int mainID_ = 0;
  int ratio_[CYUVDNSSharpenProcessFlow::kListSize] = {};
  std::atomic<bool>* forceExit_ = nullptr;
  int exitPoint_ = 0;
  bool checks_ = false;
};

// Copies the keys of `from` into `to`, sub-filters included; both filters
// must be of one class, built alike.
void CopyFilterKeys(CFilter* from, CFilter* to);

}  // namespace fuse_night
