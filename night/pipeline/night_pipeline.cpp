// The night pipeline of both flow classes. One body serves both: the plain
// class runs it on the calling thread without checkpoints or Android log
// lines and builds the exposure weights after its burst fusion; the parallel
// class polls the force-exit flag at numbered checkpoints, runs its stages'
// parallel forms and builds the weights on a second thread beside the burst
// fusion. Given the same burst, parameters and no exit request, both give the
// same frame.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <thread>
#include <type_traits>

#include "denoise/multiframe/intake_common.h"
#include "denoise/multiframe/level_maps.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "imaging/morphology/morphology.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "night/flow/night_flow.h"
#include "night/pipeline/pipeline_testing.h"
#include "night/pipeline/weight_job.h"
#include "platform/android/log.h"

namespace fuse_night {
namespace testing {

std::atomic<bool> g_failWeightThreadStart{false};
std::atomic<int> g_raiseExitAt{0};

}  // namespace testing
}  // namespace fuse_night

namespace {

using fuse_night::WeightJob;
using Weights = CImageDataArray<unsigned char>;

// Log text printed ahead of the checkpoint number. Exit belongs to NightRun, so the compiler's own
// function name there would be a different one.
constexpr char kOptSignature[] =
    "bool CYUVDNSSharpenProcessFlowOpt::ProcessImage(CYUV420Image*, CYUV420Image*, int, int, "
    "int, int, int, int, int, int)";

constexpr int kMaxBurst = CYUVDNSSharpenProcessFlow::kFrameSlots;

// How the same-exposure frames are denoised. kWeighted and kSimple are the averaging forms used
// when the denoiser's auto boost is on, with and without a sharpness weight per reference.
// Otherwise kGrouped handles the frames in groups if the denoiser allows it, and kFull is the
// rest.
enum class Variant { kFull, kGrouped, kWeighted, kSimple };

// Checkpoints of a variant: before the main intake, before each reference,
// before the fusion, after the fusion (0: none).
struct VariantExits {
  int main, ref, fuse, after;
};

// The numbers identify a stop and set no order. Bursts with one exposure and with several use
// different numbers, so a logged number tells which path was stopped. Only kFull and kGrouped with
// several exposures have a check after the fusion.
VariantExits ExitsOf(Variant v, bool several) {
  switch (v) {
    case Variant::kFull:
      return several ? VariantExits{647, 690, 703, 717} : VariantExits{384, 397, 411, 0};
    case Variant::kGrouped:
      return several ? VariantExits{756, 798, 809, 823} : VariantExits{455, 468, 482, 0};
    case Variant::kWeighted:
      return several ? VariantExits{844, 884, 901, 0} : VariantExits{508, 521, 535, 0};
    case Variant::kSimple:
    default:
      return several ? VariantExits{924, 961, 974, 0} : VariantExits{549, 562, 576, 0};
  }
}

// Saturated luma pixels of a frame over frame 0's size, on the calling
// thread (the plain pipeline's count; same rows and columns as the
// parallel one).
long long CountSaturatedSerial(CYUV420Image* frame, int width, int height) {
  if (frame == nullptr || frame->m_pY == nullptr || frame->m_nHeight < 1) return 0;
  const int cols = std::min(width, frame->m_nWidth);
  long long n = 0;
  for (int r = 0; r < height; ++r) {
    // Rows past the frame's end repeat its last row, while columns past its width are left out.
    // Frames that passed FramesUsable share one size, so neither applies to them.
    const unsigned char* row =
        frame->m_pY + (size_t)frame->m_nWidth * std::min(r, frame->m_nHeight - 1);
    for (int x = 0; x < cols; ++x) n += row[x] == 255;
  }
  return n;
}

// The main frame's alignment data from its intake into the denoiser's
// main-feature set, against which the other exposures are aligned.
bool CopyMainFeature(CMultiFrameYUVDNSFilter* m) {
  // The level is clamped to 0 to 7 and the count is one more: nOffsetInitLevel 3 copies levels 0
  // to 3.
  const int levels = std::min(std::max(m->nOffsetInitLevel, 0), 7) + 1;
  for (int L = 0; L < levels; ++L)
    if (!m->ExpMainPyramid[L].Copy(&m->MainPyramid[L])) return false;
  if (!fuse_mf::EnsurePointBuffer(m->pExpFeaturePoints, m->pExpRefFeaturePoints,
                                  m->nExpRefFeatureNum, m->nMaxFeatureNum))
    return false;
  int n = m->nMainFeatureNum;
  if (m->pFeaturePoints == nullptr) n = 0;
  // The distance between the two pointers is the space for main points, so it can only be taken
  // after EnsurePointBuffer.
  const int room = (int)(m->pExpRefFeaturePoints - m->pExpFeaturePoints);
  n = std::max(0, std::min(n, room));
  // The source side is limited the same way: with 500 points reported and room for 400 on either
  // side, 400 are copied. Having no points still counts as success.
  if (m->pRefFeaturePoints != nullptr)
    n = std::min(n, (int)(m->pRefFeaturePoints - m->pFeaturePoints));
  std::copy(m->pFeaturePoints, m->pFeaturePoints + n, m->pExpFeaturePoints);
  m->nExpMainFeatureNum = n;
  return true;
}

// One render of one burst, built anew for each call. The stage methods are not virtual, so calling
// them through Flow* picks the plain or the parallel form at compile time. What outlasts the run
// sits in the flow: nMaxFrameNum, the image order and the denoiser's state.
template <class Flow>
class NightRun {
 public:
  static constexpr bool kOpt = std::is_same<Flow, CYUVDNSSharpenProcessFlowOpt>::value;

  NightRun(Flow* f, CYUV420Image* frames, CYUV420Image* out, int nFrameNum, int nExposure,
           int nISO, int margins[4], int nExpNum)
      : f_(f), m_(f->m_MultiFrameDNSFilter), frames_(frames), out_(out), nFrameNum_(nFrameNum),
        nExposure_(nExposure), nISO_(nISO), nExpNum_(nExpNum) {
    std::copy(margins, margins + 4, margins_);
  }

  bool Run();

 private:
  // True means the shot has to stop, and the methods then return false all the way up to
  // ProcessImage.
  bool Exit(int point) {
    // The plain flow has no exit flag, so without if constexpr this body would not compile for it.
    if constexpr (kOpt) {
      // Runs before the flag is read, so an exit raised at this point is honoured at this point.
      fuse_night::testing::ReachCheckpoint(point, &f_->m_bForceExit);
      if (f_->GetForceExit()) {
        __android_log_print(ANDROID_LOG_INFO, "Tessaline", "ExitPoint:%s %d", kOptSignature,
                            point);
        return true;
      }
    }
    return false;
  }
  // Android log lines of the parallel pipeline; `gated` ones only while
  // bGlobalLog is set.
  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if constexpr (kOpt) {
      va_list ap;
      va_start(ap, fmt);
      __android_log_vprint(ANDROID_LOG_INFO, "Tessaline", fmt, ap);
      va_end(ap);
    } else {
      (void)fmt;
    }
  }

  void GatedLog(const char* text) {
    if (kOpt && bGlobalLog) __android_log_print(ANDROID_LOG_INFO, "Tessaline", "%s", text);
  }

  bool FramesUsable() const;
  void ExposureCount();
  bool SelectFrames();
  bool Measure();
  Variant ChooseVariant();
  bool RunVariant(Variant v, CYUV420Image* target, bool several);
  bool Several();
  bool WeightsOnCallingThread();
  bool Finish();
  bool Sharpen();

  Flow* f_;
  CMultiFrameYUVDNSFilterOpt& m_;
  CYUV420Image* frames_;
  CYUV420Image* out_;
  int nFrameNum_, nExposure_, nISO_, nExpNum_;
  int margins_[4] = {};
  // Frames 0 to nSame_ - 1 share one exposure; the frames from nSame_ on are the further
  // exposures.
  int nSame_ = 0;
  fuse_night::IsoSettings iso_;
  // Indexed by frame number, not by rank: the frame at rank k has fSharpness_[m_nImageID[k]].
  double fSharpness_[kMaxBurst] = {};
  // Several exposures: the denoised base frame and the weight maps.
  CYUV420Image dns_;
  Weights W_, Ws_;
};

template <class Flow>
bool NightRun<Flow>::FramesUsable() const {
  if (frames_ == nullptr || out_ == nullptr || nFrameNum_ < 1 || nFrameNum_ > kMaxBurst)
    return false;
  const int w = frames_[0].m_nWidth, h = frames_[0].m_nHeight;
  if (w < 2 || h < 2) return false;
  for (int i = 0; i < nFrameNum_; ++i)
    if (frames_[i].m_pBuffer == nullptr || frames_[i].m_nWidth != w || frames_[i].m_nHeight != h)
      return false;
  return true;
}

// Finds how many exposures are needed: walks from the last same-exposure frame through the further
// ones and ends the series at the first frame with fewer saturated pixels than the threshold.
// nSame_ stays as it is, so frames after that one go unused.
template <class Flow>
void NightRun<Flow>::ExposureCount() {
  const int w = frames_[0].m_nWidth, h = frames_[0].m_nHeight;
  // The cast makes the whole product 64-bit; a plain int would overflow with large frames and a
  // high threshold.
  const long long thre = (long long)f_->nSaturatedPsThre * w * h / 65536;
  std::printf("SaturatedThre=%d\n", (int)thre);
  for (int i = nSame_ - 1; i < nFrameNum_; ++i) {
    const long long count = kOpt ? fuse_night::CountSaturatedPixels(&frames_[i], w, h)
                                 : CountSaturatedSerial(&frames_[i], w, h);
    std::printf("EV%d SaturatedPixelNum=%d\n", i, (int)count);
    // With nSame_ 6 and 8 frames, stopping at frame 5 gives 1 exposure, at frame 6 gives 2 and at
    // frame 7 gives 3. If no frame stops the loop, nExpNum_ keeps its value; a threshold of 0 can
    // never stop it.
    if (count < thre) {
      nExpNum_ = i - nSame_ + 2;
      break;
    }
  }
  std::printf("SameExp FrameNum=%d ExpNum=%d\n", nSame_, nExpNum_);
}

template <class Flow>
bool NightRun<Flow>::Measure() {
  for (int i = 0; i < nSame_; ++i) {
    if (!f_->m_CheckSharpnessFilter.CheckSharpnessImage(&frames_[i], (int)iso_.fYUVNoise[0],
                                                        fSharpness_[i], margins_[0], margins_[1],
                                                        margins_[2], margins_[3])) {
      std::puts("CheckSharpness Fail!!!");
      return false;
    }
    std::printf("Frame#%02d Sharpenss=%.1f\n", i, fSharpness_[i]);
    f_->m_nImageID[i] = i;
  }
  std::printf("\n");
  int* id = f_->m_nImageID;
  const int n = f_->nMaxFrameNum;
  // Orders the ids by falling sharpness, so rank 0 becomes the main frame: values 10, 30, 20 for
  // frames 0, 1, 2 give the order 1, 2, 0. Equal values are not swapped. Run keeps nMaxFrameNum at
  // or below nSame_, so each id read here was measured.
  for (int pos = 0; pos + 1 < n; ++pos)
    for (int j = pos + 1; j < n; ++j)
      if (fSharpness_[id[j]] > fSharpness_[id[pos]]) std::swap(id[pos], id[j]);
  for (int k = 0; k < n; ++k)
    std::printf("Frame#%02d ImageID=%d Sharpenss=%.1f\n", k, id[k], fSharpness_[id[k]]);
  return true;
}

template <class Flow>
bool NightRun<Flow>::SelectFrames() {
  int* id = f_->m_nImageID;
  if (nExpNum_ == 1) {
    if (f_->bCheckSharpnessEnable == 1) return Measure();
    for (int i = 0; i < nSame_; ++i) {
      id[i] = i;
      // Equal values make every sharpness ratio 1, so no reference is favoured.
      fSharpness_[i] = 16.0;
    }
    return true;
  }
  // Several exposures: the plain pipeline never measures.
  if (kOpt && f_->bSelectSharpRef != 0) return Measure();
  // Counts back from the last same-exposure frame: nSame_ 6 and nMaxFrameNum 4 give 5, 4, 3, 2.
  // The main frame is then the neighbour of the first further exposure.
  for (int j = 0; j < f_->nMaxFrameNum; ++j) {
    id[j] = nSame_ - 1 - j;
    fSharpness_[id[j]] = 16.0;
  }
  return true;
}

template <class Flow>
Variant NightRun<Flow>::ChooseVariant() {
  CYUV420Image* main = &frames_[f_->m_nImageID[0]];
  if (nExposure_ >= f_->nSimpleAvgExpoThre && nISO_ >= f_->nSimpleAvgISOThre) {
    m_.bAutoBoostOn = m_.EstimateAutoBoostGain(main);
    std::puts(m_.bAutoBoostOn ? "SimpleAvg Enable!!!" : "SimpleAvg Disable!!!");
  } else {
    // Written out because the flag lives in the denoiser, where an earlier shot's value would
    // otherwise remain.
    m_.bAutoBoostOn = false;
    std::puts("SimpleAvg Disable!!!");
  }
  if (m_.bAutoBoostOn) return f_->bSimpleAvgSharpnessEnable == 1 ? Variant::kWeighted : Variant::kSimple;
  return m_.AllowGrouping(f_->nMaxFrameNum) ? Variant::kGrouped : Variant::kFull;
}

// Denoises the chosen frames into target: sharpness weights, main frame, references, fusion, in
// that order. With several exposures it also gets the weight maps built. False means a stage
// failed or an exit was asked for.
template <class Flow>
bool NightRun<Flow>::RunVariant(Variant v, CYUV420Image* target, bool several) {
  const int* id = f_->m_nImageID;
  const int n = f_->nMaxFrameNum;
  const double* s = fSharpness_;
  const double mainS = s[id[0]];
  const VariantExits ex = ExitsOf(v, several);
  // Labels of the variant's stages (several exposures; the full variant's
  // main intake with one as well).
  const bool timedW = several && v == Variant::kWeighted && kOpt;
  const bool timedG = several && v == Variant::kGrouped;

  // Pre-weights.
  int weight16[kMaxBurst] = {};
  // References are numbered from 1 but stored from slot 0, since the main frame needs no weight.
  // This variant also hands the weight to each intake call.
  if (v == Variant::kWeighted) {
    for (int j = 1; j < n; ++j) {
      weight16[j] = fuse_night::SharpnessWeight16(s[id[j]] * (1.0 / mainS));
      m_.nRefPreWeight[j - 1] = weight16[j];
    }
  } else if (v == Variant::kGrouped) {
    const int G = m_.nGroupSize, N = m_.nGroupNum;
    double group[4] = {};
    for (int g = 0; g < N && g < 4; ++g) {
      // A group's sharpness is the mean over its frames: with groups of 4, group 1 averages ranks
      // 4 to 7. The four-entry array sets the limit on g here and below.
      double sum = 0;
      for (int k = 0; k < G; ++k) sum += s[id[g * G + k]];
      group[g] = sum / G;
      std::printf("Group%d Sharpness=%f\n", g, group[g]);
    }
    // Frames are weighed against the main frame, whole groups against group 0. This loop divides
    // where the others multiply by a reciprocal; the two can differ in the last bit, so swapping
    // them could shift a weight.
    for (int j = 1; j < G; ++j)
      m_.nRefPreWeight[j - 1] = fuse_night::SharpnessWeight128(s[id[j]] / mainS);
    for (int g = 1; g <= std::min(N - 1, 3); ++g)
      m_.nGroupPreWeight[g - 1] = fuse_night::SharpnessWeight128(group[g] * (1.0 / group[0]));
  } else if (v == Variant::kFull) {
    for (int j = 1; j < n; ++j)
      m_.nRefPreWeight[j - 1] = fuse_night::SharpnessWeight128(s[id[j]] * (1.0 / mainS));
  }

  // Main frame.
  if (Exit(ex.main)) return false;
  CYUV420Image* main = &frames_[id[0]];
  const char* mainLabel = v == Variant::kFull ? (several ? "==== AddMainImage" : "==== AddMainImage()")
                          : timedW            ? "==== AddMainImage_SimpleW"
                          : timedG            ? "==== AddMainImage_Group"
                                              : nullptr;
  if (mainLabel != nullptr) Timer::start();
  bool ok = false;
  switch (v) {
    case Variant::kSimple:
      std::printf("AddMainImage %d...\n", id[0]);
      ok = m_.AddMainImage_Simple(main, iso_.fYUVNoise);
      break;
    case Variant::kWeighted:
      std::printf("AddMainImage %d...\n", id[0]);
      ok = m_.AddMainImage_SimpleW(main, iso_.fYUVNoise);
      break;
    case Variant::kGrouped:
      std::printf("AddMainImage %d...\n", id[0]);
      ok = m_.AddMainImage_Group(main, iso_.fYUVNoise);
      break;
    case Variant::kFull:
      std::printf("AddMainImage Id=%d...\n", id[0]);
      ok = m_.CMultiFrameYUVDNSFilterOpt::AddMainImage(main, iso_.fYUVNoise);
      break;
  }
  if (!ok) {
    std::puts("Add Main Image Fail!!!");
    return false;
  }
  if (mainLabel != nullptr) Timer::stop(mainLabel);
  // Has to follow the main intake, whose pyramid and points it copies, and to precede the weight
  // job that aligns the other exposures.
  if (several && m_.bFeatureMatchEnable == 1) {
    if (timedG) Timer::start();
    if (!CopyMainFeature(&m_)) return false;
    if (timedG) Timer::stop("==== FeatureMatch");
  }
  if (several && v == Variant::kWeighted) GatedLog("simple");

  // References.
  if (timedG) Timer::start();
  for (int j = 1; j < n; ++j) {
    if (Exit(ex.ref)) return false;
    CYUV420Image* ref = &frames_[id[j]];
    if (timedW) Timer::start();
    switch (v) {
      case Variant::kSimple:
        std::printf("AddRefImage%d %d...\n", j, id[j]);
        ok = m_.AddReferenceImage_Simple(ref);
        break;
      case Variant::kWeighted:
        std::printf("AddRefImage%d %d SharpnessW=%d...\n", j, id[j], weight16[j]);
        ok = m_.AddReferenceImage_SimpleW(ref, weight16[j]);
        break;
      case Variant::kGrouped:
        std::printf("AddRefImage%d %d...\n", j, id[j]);
        ok = m_.AddReferenceImage_Group(ref);
        break;
      case Variant::kFull:
        std::printf("AddRefImage%d %d...\n", j, id[j]);
        ok = m_.AddReferenceImage(ref);
        break;
    }
    if (!ok) {
      std::printf("Add Ref%d Image Fail!!!\n", j);
      return false;
    }
    if (timedW) Timer::stop("==== AddReferenceImage_SimpleW");
  }
  if (Exit(ex.fuse)) return false;

  // With several exposures the weights start here: on a thread of their own
  // beside the fusion (parallel pipeline), or after it (plain pipeline, or
  // when no thread can be had). Either way from a copy taken now.
  WeightJob job;
  bool weightsReady = false;
  std::thread worker;
  if (several) {
    std::atomic<bool>* exit = nullptr;
    if constexpr (kOpt) exit = &f_->m_bForceExit;
    if (!job.Prepare(f_, frames_, nSame_, nExpNum_, &dns_, exit)) return false;
    if (kOpt && !fuse_night::testing::g_failWeightThreadStart.load()) {
      try {
        // The thread writes W_ and Ws_ and uses job by reference, so nothing else may touch them
        // before the join. No return may be added between here and the join either: destroying a
        // std::thread that is still joinable ends the process.
        worker = std::thread([&] { job.Run(&W_, &Ws_, WeightJob::Caller::kThread); });
      } catch (const std::system_error&) {
        std::puts("Weight thread not started: weights after the fusion");
      }
    }
  }
  if (timedG) Timer::stop("==== AddReferenceImage_Group");

  const char* fuseLabel = timedW   ? "==== Fusion3DImage_SimpleW"
                          : timedG ? "==== Fusion3DImage_Group"
                                   : nullptr;
  if (fuseLabel != nullptr) Timer::start();
  std::puts("Fusion3DImage...");
  switch (v) {
    case Variant::kSimple:
      ok = m_.Fusion3DImage_Simple(target);
      break;
    case Variant::kWeighted:
      ok = m_.Fusion3DImage_SimpleW(target);
      break;
    case Variant::kGrouped:
      ok = m_.CMultiFrameYUVDNSFilterOpt::Fusion3DImage_Group(target);
      break;
    case Variant::kFull:
      ok = m_.Fusion3DImage(target);
      break;
  }
  // Joined before the fusion result is looked at, so a failed fusion does not leave the thread
  // running. weightsReady says only that the thread ran; Several checks what it delivered.
  if (worker.joinable()) {
    worker.join();
    weightsReady = true;
  }
  if (!ok) {
    std::puts("Fusion3DImage Fail!!!");
    return false;
  }
  if (fuseLabel != nullptr) Timer::stop(fuseLabel);
  if (several) {
    // No thread ran: the weights on this thread, from the copy. A thread
    // that stopped at one of its checkpoints leaves the next check of the
    // pipeline to end the shot.
    if (!weightsReady)
      job.Run(&W_, &Ws_, kOpt ? WeightJob::Caller::kCallingThread : WeightJob::Caller::kPlain);
    job.Finish(f_);
  }
  if (ex.after != 0 && Exit(ex.after)) return false;
  return true;
}

template <class Flow>
bool NightRun<Flow>::WeightsOnCallingThread() {
  // One base frame: nothing to fuse, so nothing to overlap with.
  if (!dns_.Copy(&frames_[f_->m_nImageID[0]])) return false;
  GatedLog("No thread");
  // A failure here is reported but does not end the shot; the weight build still runs.
  if (!m_.BuildMainFeature(&dns_)) {
    GatedLog("Build Main Feature Error\n");
    std::puts("Build Main Feature Error");
  }
  if (Exit(995)) return false;
  WeightJob job;
  if (!job.Prepare(f_, frames_, nSame_, nExpNum_, &dns_, nullptr)) return false;
  job.Run(&W_, &Ws_, kOpt ? WeightJob::Caller::kCallingThread : WeightJob::Caller::kPlain);
  job.Finish(f_);
  return true;
}

template <class Flow>
bool NightRun<Flow>::Several() {
  if (Exit(599)) return false;
  if (f_->nMaxFrameNum == 1) {
    if (!WeightsOnCallingThread()) return false;
  } else {
    if (!RunVariant(ChooseVariant(), &dns_, true)) return false;
  }
  if (Exit(1115)) return false;
  // The weights must be the half-size maps of K exposures; anything else
  // (a weight image that could not be had) ends the shot.
  const int K = nExpNum_;
  // Sizes round up, so a 4001-pixel width needs maps 2001 wide. K is the count after ExposureCount
  // may have lowered it.
  auto half = [&](const Weights& w) {
    return w.m_pData != nullptr && w.m_nWidth == (dns_.m_nWidth + 1) / 2 &&
           w.m_nHeight == (dns_.m_nHeight + 1) / 2 && w.m_nChannels == K;
  };
  if (!half(W_) || !half(Ws_)) {
    std::puts("Weight map missing");
    return false;
  }
  return Finish();
}

// Merges the denoised base with the further exposures: fuse, normalise, apply local curves,
// convert. The middle two work on fusedLow and fusedHigh and can be switched off. out_ is first
// written by the conversion, so a shot that stops earlier on this path leaves it as it was.
template <class Flow>
bool NightRun<Flow>::Finish() {
  const int K = nExpNum_;
  CSmoothFilter5x5 smooth;
  CMultiChannelImage fusedLow, fusedHigh;
  CGrayImage mask;
  fuse_night::StageParams p = f_->GetStageParams();
  auto stop = [this](int point) { return Exit(point); };
  // frames_[nSame_] is the first of K - 1 further exposures. The plain pipeline passes no smoother
  // map and an empty checkpoint, so it is not interrupted inside the stage.
  if (!fuse_night::FuseExposureStage(p, f_, &smooth, &dns_, &frames_[nSame_], K, &W_,
                                     kOpt ? &Ws_ : nullptr, &fusedLow, &fusedHigh, &mask, kOpt,
                                     kOpt ? fuse_night::Checkpoint(stop) : fuse_night::Checkpoint()))
    return false;
  W_ = Weights();
  Ws_ = Weights();
  if (Exit(1166)) return false;

  Timer::start();
  if (f_->bNormalizeSatHDREnable == 1) {
    f_->NormalizeFusionImage(&fusedLow, &mask, &fusedHigh);
    std::puts("Normalize done");
    if (f_->m_bDebugDumpEnable)
      fusedLow.DumpSingleChannel((char*)"Dump/FusionYN.bmp", 0, 511, 255, 0);
  }
  Timer::stop("==== NormalizeFusionImage");
  if (Exit(1178)) return false;

  Timer::start();
  if (f_->bContrastEnable != 0) {
    if (!f_->m_LocalCurveFilter.Process(&fusedLow, &fusedHigh)) return false;
    std::puts("LocalCurve done");
  }
  Timer::stop(kOpt ? "==== m_LocalCurveFilter.ProcessOpt" : "==== m_LocalCurveFilter.Process");
  if (f_->m_bDebugDumpEnable)
    fusedLow.DumpSingleChannel((char*)"Dump/FusionYS.bmp", 0, 511, 255, 0);
  if (Exit(1191)) return false;

  Timer::start();
  if (!f_->YUVHImageToYUV420Image(&fusedLow, &fusedHigh, out_)) return false;
  Timer::stop("==== YUVHImageToYUV420Image");
  std::puts("YUVH2YUV420 done");
  if (f_->m_bDebugDumpEnable) out_->SaveBitmapFile((char*)"dump/Res.bmp");
  fuse_mf::Release(dns_);
  return true;
}

// Sharpens out_ in place with the gain taken from the ISO settings. With bSharpenEnable 0 nothing
// is done and the result still counts as success. The check at 1204 is the pipeline's last one.
template <class Flow>
bool NightRun<Flow>::Sharpen() {
  if (Exit(1204)) return false;
  Timer::start();
  if (f_->bSharpenEnable != 0 && !f_->m_SharpenFilter.ProcessImage(out_, iso_.nSharpenGain)) {
    std::puts("SharpenFilter SharpYImage Fail!!!");
    return false;
  }
  Timer::stop("==== m_SharpenFilter.ProcessImage");
  return true;
}

template <class Flow>
bool NightRun<Flow>::Run() {
  f_->nMaxFrameNum = 1;
  // Every burst samples RANSAC from the sequence a fresh process starts
  // with: the same frames give the same picture, shot after shot.
  m_.m_Random.Seed(1);
  if (Exit(147)) return false;
  // Frames must be present and of one size: a second render of a burst
  // whose references were consumed, or a partly added burst, fails here.
  if (!FramesUsable()) return false;
  // At most 8 exposures: the packed stack and the ratio list hold no more.
  if (nExpNum_ < 1 || nExpNum_ > fuse_night::kMaxPackedExposures) return false;

  // The further exposures number nExpNum_ - 1 and the rest share the base one: 8 frames with 3
  // exposures give 6. Two frames with 4 exposures give -1, which is refused below.
  nSame_ = nFrameNum_ + 1 - nExpNum_;
  Log("Frames for DNS:%d", nSame_);
  if (nSame_ < 1) {
    if (kOpt)
      Log("Too few images for DNS\n");
    else
      std::puts("Too few images for DNS");
    return false;
  }

  // Kept to 1 to 8 because it is passed as the length of the ISO lists, which hold 8 entries.
  const int isoNum = std::min(std::max(f_->nISONum, 1), CYUVDNSSharpenProcessFlow::kListSize);
  iso_ = fuse_night::SettingsFromISO(nISO_, isoNum, f_->nISOList, f_->nYNoiseList,
                                     f_->nUNoiseList, f_->nVNoiseList, f_->nMaxFrameNumList,
                                     f_->nSharpenGainList);
  // The ISO settings may ask for more frames than there are: 8 wanted with 6 present gives 6. The
  // lower bound keeps a main frame.
  f_->nMaxFrameNum = std::max(1, std::min(iso_.nMaxFrameNum, nSame_));
  std::printf("nMaxFrameNum=%d fYUVNoise=[%f,%f,%f] SharpenGain=%x\n", f_->nMaxFrameNum,
              iso_.fYUVNoise[0], iso_.fYUVNoise[1], iso_.fYUVNoise[2], iso_.nSharpenGain);
  Log("MFN=%d", f_->nMaxFrameNum);
  if (Exit(203)) return false;

  // May lower nExpNum_ to 1, in which case the tests below take the single-exposure path.
  if (nExpNum_ != 1 && f_->bAutoExpNumEnable == 1) ExposureCount();
  if (Exit(248)) return false;

  for (double& s : fSharpness_) s = 16.0;
  if (!SelectFrames()) return false;
  if (Exit(336)) return false;

  if (nExpNum_ == 1 && f_->nMaxFrameNum == 1) {
    // One frame and one exposure leave nothing to denoise or merge: the frame is copied and the
    // sharpener is not run. The comparison avoids copying an image onto itself.
    CYUV420Image* main = &frames_[f_->m_nImageID[0]];
    return main == out_ || out_->Copy(main);
  }
  if (nExpNum_ == 1) {
    if (!RunVariant(ChooseVariant(), out_, false)) return false;
  } else if (!Several()) {
    return false;
  }
  return Sharpen();
}

}  // namespace

bool CYUVDNSSharpenProcessFlow::ProcessImage(CYUV420Image* frames, CYUV420Image* out,
                                             int nFrameNum, int nExposure, int nISO,
                                             int nMarginLeft, int nMarginTop, int nMarginRight,
                                             int nMarginBottom, int nExpNum) {
  // Left, top, right, bottom is the order in which Measure hands them to the sharpness check.
  int margins[4] = {nMarginLeft, nMarginTop, nMarginRight, nMarginBottom};
  NightRun<CYUVDNSSharpenProcessFlow> run(this, frames, out, nFrameNum, nExposure, nISO, margins,
                                          nExpNum);
  return run.Run();
}

bool CYUVDNSSharpenProcessFlowOpt::ProcessImage(CYUV420Image* frames, CYUV420Image* out,
                                                int nFrameNum, int nExposure, int nISO,
                                                int nMarginLeft, int nMarginTop, int nMarginRight,
                                                int nMarginBottom, int nExpNum) {
  int margins[4] = {nMarginLeft, nMarginTop, nMarginRight, nMarginBottom};
  // This template argument alone switches on checkpoints, parallel stages and the weight thread.
  NightRun<CYUVDNSSharpenProcessFlowOpt> run(this, frames, out, nFrameNum, nExposure, nISO,
                                             margins, nExpNum);
  return run.Run();
}

// Runs a whole weight job on the calling thread. It returns nothing: when Prepare fails, W and Ws
// are left untouched, so the caller has to look at the maps themselves.
void hdrThread(CYUVDNSSharpenProcessFlowOpt* flow, CYUV420Image* frames, int nSameExpFrameNum,
               CImageDataArray<unsigned char>* W, CImageDataArray<unsigned char>* Ws, int K) {
  fuse_night::WeightJob job;
  if (!job.Prepare(flow, frames, nSameExpFrameNum, K, nullptr,
                   flow != nullptr ? &flow->m_bForceExit : nullptr))
    return;
  job.Run(W, Ws, fuse_night::WeightJob::Caller::kThread);
  job.Finish(flow);
}
