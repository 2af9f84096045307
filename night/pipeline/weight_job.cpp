/*
 * Builds the exposure weights of a burst, either beside the fusion or after it, and logs where a
 * cancel stopped the work. Prepare must succeed first: it fills a private alignment filter from
 * the flow's denoiser. Run then aligns the further frames in their slots and passes them to
 * BuildHalfWeights, and Finish writes back the state that outlives the shot. The frames, the flow
 * and the exit flag are held by pointer and shared with the caller, so they must stay alive until
 * Run has returned.
 */
#include "night/pipeline/weight_job.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "denoise/multiframe/intake_common.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "imaging/morphology/morphology.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "night/pipeline/pipeline_testing.h"
#include "platform/android/log.h"

namespace fuse_night {
namespace {

constexpr char kThreadSignature[] =
    "void hdrThread(CYUVDNSSharpenProcessFlowOpt*, CYUV420Image*, int, CImageDataArray_BYTE*, "
    "CImageDataArray_BYTE*, int)";

constexpr int kPyramidLevels = 8;

// Main-feature levels the alignment reads: 0 to nOffsetInitLevel.
int FeatureLevels(const CMultiFrameYUVDNSFilter& f) {
  // The level index is clamped before it becomes a count: 3 gives 4 levels (0 to 3), -1 gives 1,
  // and 20 gives 8, so the copy loop stays inside the pyramid array.
  return std::min(std::max(f.nOffsetInitLevel, 0), kPyramidLevels - 1) + 1;
}

// The denoiser's state the alignment of other exposures reads, beyond its
// keys: noise table, denoiser settings, gamma, the main-feature set and the
// alignment counter.
bool CopyAlignmentState(CMultiFrameYUVDNSFilter& from, CMultiFrameYUVDNSFilter* to) {
  CopyFilterKeys(&from, to);
  to->NLMFilter = from.NLMFilter;
  // The table is copied as one flat run of 3 * kLevels values, which relies on its rows lying back
  // to back.
  std::copy(&from.nYUVNoiseLevel[0][0], &from.nYUVNoiseLevel[0][0] + 3 * CMultiFrameYUVDNSFilter::kLevels,
            &to->nYUVNoiseLevel[0][0]);
  to->nYNoiseLevel2D = from.nYNoiseLevel2D;
  to->nMinYNoiseLevel2D = from.nMinYNoiseLevel2D;
  std::copy(from.nMinYNoiseLevel, from.nMinYNoiseLevel + CMultiFrameYUVDNSFilter::kLevels,
            to->nMinYNoiseLevel);
  to->nLMeanY = from.nLMeanY;
  to->nSMeanY = from.nSMeanY;
  to->nCMeanY = from.nCMeanY;
  to->bApplyGamma = from.bApplyGamma;
  std::copy(from.GammaTable, from.GammaTable + 256, to->GammaTable);
  std::copy(from.MainGammaTable, from.MainGammaTable + 256, to->MainGammaTable);
  to->nFusionMode = from.nFusionMode;
  std::copy(from.nFusionMask1D, from.nFusionMask1D + 9, to->nFusionMask1D);
  to->nExpRefIndex = from.nExpRefIndex;
  // The other exposures' fits go on with the burst's random sequence.
  to->m_Random = from.m_Random;

  const int levels = FeatureLevels(from);
  for (int L = 0; L < levels; ++L) {
    // A level the denoiser has not filled is skipped, not treated as a failure; only a copy that
    // fails ends the preparation.
    if (from.ExpMainPyramid[L].m_pData == nullptr) continue;
    if (!to->ExpMainPyramid[L].Copy(&from.ExpMainPyramid[L])) return false;
  }
  // Zeroed first, so a denoiser without feature points leaves the aligner with an empty set
  // instead of a stale count.
  to->nExpMainFeatureNum = 0;
  if (from.pExpFeaturePoints != nullptr && from.nExpMainFeatureNum > 0) {
    // The reference points start behind the main points in the same buffer, so the distance
    // between the two pointers is the room for main points. With a distance of 500 and a count of
    // 600, only 500 are copied.
    const int have = (int)(from.pExpRefFeaturePoints - from.pExpFeaturePoints);
    const int n = std::min(from.nExpMainFeatureNum, have);
    // Room is requested for at least the aligner's own maximum, not just for the points copied
    // now, because Run calls BuildMainFeature on this filter again.
    const int room = std::max(n, to->nMaxFeatureNum);
    if (!fuse_mf::EnsurePointBuffer(to->pExpFeaturePoints, to->pExpRefFeaturePoints,
                                    to->nExpRefFeatureNum, room))
      return false;
    std::copy(from.pExpFeaturePoints, from.pExpFeaturePoints + n, to->pExpFeaturePoints);
    to->nExpMainFeatureNum = n;
  }
  return true;
}

// Frame slots as 8-bit BGR bitmaps ("Dump/AIm_%d.bmp", numbered from 0).
void DumpAligned(CYUV420Image* frames, int first, int count) {
  for (int k = 0; k < count; ++k) {
    CBGRImage bgr;
    // A frame that cannot be converted is left out, and its number stays unused, so file numbers
    // still match slot offsets.
    if (!frames[first + k].YUV420ToYUV444(&bgr, false)) continue;
    char name[64];
    std::snprintf(name, sizeof(name), "Dump/AIm_%d.bmp", k);
    bgr.YCbCr2BGR()->SaveBitmapFile(name, true);
  }
}

void TimerStart(bool on) {
  if (on) Timer::start();
}
void TimerStop(bool on, const char* label) {
  if (on) Timer::stop(label);
}

}  // namespace

void CopyFilterKeys(CFilter* from, CFilter* to) {
  if (from == nullptr || to == nullptr) return;
  tagFilterParameterItem* a = from->m_ParamList.Head();
  tagFilterParameterItem* b = to->m_ParamList.Head();
  // Keys are paired by position, not by name, and the walk ends with the shorter list. Filters
  // built differently would silently get each other's values.
  for (; a != nullptr && b != nullptr; a = a->pNext, b = b->pNext) *b->pValue = *a->pValue;
  // Only a process flow has sub-filters; for a plain filter the cast gives null and the copy ends
  // with its own keys.
  auto* fa = dynamic_cast<CMultiFilterProcessFlow*>(from);
  auto* fb = dynamic_cast<CMultiFilterProcessFlow*>(to);
  if (fa == nullptr || fb == nullptr) return;
  tagFilterNode* na = fa->GetFilterHead();
  tagFilterNode* nb = fb->GetFilterHead();
  for (; na != nullptr && nb != nullptr; na = na->pNext, nb = nb->pNext)
    CopyFilterKeys(na->pFilter, nb->pFilter);
}

WeightJob::WeightJob() = default;
WeightJob::~WeightJob() = default;

bool WeightJob::Prepare(CYUVDNSSharpenProcessFlow* flow, CYUV420Image* frames,
                        int nSameExpFrameNum, int K, CYUV420Image* dns,
                        std::atomic<bool>* forceExit) {
  // Base frames fill slots 0 to n-1 and the K-1 further exposures follow. With n = 4 and K = 3 the
  // last slot used is 5, so 6 slots are needed.
  if (flow == nullptr || frames == nullptr || K < 2 || K > kMaxPackedExposures ||
      nSameExpFrameNum < 1 || nSameExpFrameNum + K - 1 > CYUVDNSSharpenProcessFlow::kFrameSlots)
    return false;
  aligner_.reset(new (std::nothrow) CMultiFrameYUVDNSFilterOpt());
  if (aligner_ == nullptr) return false;
  aligner_->Initialize();
  if (!CopyAlignmentState(flow->m_MultiFrameDNSFilter, aligner_.get())) return false;
  flow_ = flow;
  params_ = flow->GetStageParams();
  frames_ = frames;
  dns_ = dns;
  n_ = nSameExpFrameNum;
  K_ = K;
  mainID_ = flow->m_nImageID[0];
  std::copy(flow->nExpRatio, flow->nExpRatio + CYUVDNSSharpenProcessFlow::kListSize, ratio_);
  forceExit_ = forceExit;
  exitPoint_ = 0;
  return true;
}

bool WeightJob::Exit(int point) {
  if (!checks_ || forceExit_ == nullptr) return false;
  // The test hook comes before the poll, so a flag raised for this checkpoint is seen by this same
  // call.
  testing::ReachCheckpoint(point, forceExit_);
  if (!forceExit_->load(std::memory_order_relaxed)) return false;
  __android_log_print(ANDROID_LOG_INFO, "Tessaline", "ExitPoint:%s %d", kThreadSignature, point);
  exitPoint_ = point;
  return true;
}

bool WeightJob::Run(CImageDataArray<unsigned char>* W, CImageDataArray<unsigned char>* Ws,
                    Caller caller) {
  if (aligner_ == nullptr || W == nullptr || Ws == nullptr) return false;
  const bool thread = caller == Caller::kThread;
  const bool timed = !thread;
  const bool plain = caller == Caller::kPlain;
  CMultiFrameYUVDNSFilterOpt& a = *aligner_;
  // Must be set before the first checkpoint: it makes Exit ignore the flag for both callers that
  // are not the weight thread.
  checks_ = thread;
  if (Exit(10)) return false;

  // The parallel pipeline's calling thread times the whole weight build
  // ("==== HDR Done", closed once Ws exists); the plain pipeline does not.
  const bool outer = caller == Caller::kCallingThread;
  TimerStart(outer);
  // Exposure 1 onto the main frame's feature set, each further one onto the
  // exposure before it (already aligned).
  TimerStart(timed);
  a.nExpRefIndex = 1;
  a.BuildReferenceFeature(&frames_[n_], ratio_[0]);
  std::puts("Matching exp1 to exp0 done");
  TimerStop(timed, plain ? "==== BuildReferenceFeature" : "==== ==== BuildReferenceFeature_NOTHREAD");
  if (Exit(18)) {
    // With the flag still raised this logs a second exit line and leaves ExitPoint() at 45, not
    // 18.
    Exit(45);
    return false;
  }
  TimerStart(timed);
  // With n = 4 and K = 3 the single pass takes main features from slot 4 and aligns slot 5 with
  // ratio_[1]. With K = 2 there is nothing left to do. The order matters, since each pass reads
  // the frame the one before has aligned.
  for (int j = 1; j <= K_ - 2; ++j) {
    std::printf("matching %d & %d\n", n_ + j - 1, n_ + j);
    a.BuildMainFeature(&frames_[n_ + j - 1]);
    a.BuildReferenceFeature(&frames_[n_ + j], ratio_[j]);
    std::printf("Matching exp%d to exp%d done\n", j + 1, j);
  }
  TimerStop(timed, plain ? "==== BuildReferenceFeature 1-nExpNum-1"
                         : "==== ==== BuildReferenceFeature 1-nExpNum-1");

  if (caller == Caller::kCallingThread && bGlobalLog)
    __android_log_print(ANDROID_LOG_INFO, "Tessaline", "m_bDebugDumpEnable=%d",
                        (int)params_.m_bDebugDumpEnable);
  if (params_.m_bDebugDumpEnable) {
    // Starts at the last base frame, so the K images are that frame and the K-1 aligned exposures.
    DumpAligned(frames_, n_ - 1, K_);
    if (!thread && dns_ != nullptr) dns_->SaveBitmapFile((char*)"Dump/DNS.bmp");
  }
  if (Exit(45)) return false;

  CSmoothFilter5x5 smooth;
  CMorphologyFilter morphology;
  auto stop = [this](int point) { return Exit(point); };
  const WeightTimers timers =
      thread ? WeightTimers::kNone : plain ? WeightTimers::kPlain : WeightTimers::kCallingThread;
  // Every caller but the plain one takes the Opt kernels. Only the thread passes a checkpoint; an
  // empty one is never called.
  const bool ok = BuildHalfWeights(params_, flow_, &smooth, &morphology, &frames_[mainID_],
                                   &frames_[n_], K_, W, Ws, !plain,
                                   thread ? Checkpoint(stop) : Checkpoint(), timers);
  TimerStop(outer && ok, "==== HDR Done");
  return ok;
}

void WeightJob::Finish(CYUVDNSSharpenProcessFlow* flow) {
  if (flow == nullptr || aligner_ == nullptr) return;
  // BuildHalfWeights takes the parameters by reference, so params_ now holds the recomputed scales
  // and not the values Prepare copied.
  flow->StoreThresholdScales(params_);
  flow->m_MultiFrameDNSFilter.nExpRefIndex = aligner_->nExpRefIndex;
  flow->m_MultiFrameDNSFilter.m_Random = aligner_->m_Random;
}

}  // namespace fuse_night
