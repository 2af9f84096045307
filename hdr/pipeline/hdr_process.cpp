// The half-resolution HDR render, one body for the engine's 8-bit weights
// and the base class's 16-bit weights.
//
// Threads of one render: the weight thread from before the alignment until
// after the ghost detection, fed exposure by exposure through the ready
// flags; the detail-fusion thread beside the pyramid fusion and the stages
// after it. Both start through PipelineWorker and are joined on every path
// out of the render: a failure path first asks the weight thread to give
// up. The ready flags are cleared before the weight thread starts, the exit
// flag after each of its joins.
#include <atomic>
#include <cstring>

#include "hdr/fusion/hdr_flow.h"
#include "hdr/pipeline/full_resolution.h"
#include "hdr/pipeline/pipeline_steps.h"
#include "hdr/pipeline/pipeline_worker.h"
#include "imaging/memory/timer.h"

namespace {

using fuse::PipelineWorker;
using fuse::StageTimer;
constexpr int kMaxN = CMultiExposureHDRProcessFlow::kMaxExposures;
constexpr int kMaxL = CMultiExposureHDRProcessFlow::kMaxLevels;

// What differs between the engine's render and the base class's.
struct OptForm {
  using Flow = CMultiExposureHDRProcessFlowOpt;
  using Level = CImageDataArray<unsigned char>;
  static std::atomic<int>* Ready() { return indexReadyOpt; }
  static std::atomic<bool>& Exit() { return forceThreadExitOpt; }
  static void Weights(Flow* f, CBGRImage* e, Level* p, int n, int ref) {
    BuildWeightThreadOpt(f, e, p, n, ref);
  }
  static void Detail(Flow* f, Level* w, Level* x, CMultiChannelImage* d, CMultiChannelImage* o) {
    upFusionThreadFunOpt(f, w, x, d, o, f->bUpScaleOtherDither, f->bPyramidFilter);
  }
  static void DetectGhost(Flow* f, CBGRImage* e, CGrayImage* masks, int n, int ref) {
    f->m_GhostFilter.DetectGhostDown(e, masks, n, ref, &f->m_GhostImage);
  }
  static constexpr bool kTimedColourConversion = true;
};

struct BaseForm {
  using Flow = CMultiExposureHDRProcessFlow;
  using Level = CMultiChannelImage;
  static std::atomic<int>* Ready() { return indexReady; }
  static std::atomic<bool>& Exit() { return forceThreadExit; }
  static void Weights(Flow* f, CBGRImage* e, Level* p, int n, int ref) {
    BuildWeightThread(f, e, p, n, ref);
  }
  static void Detail(Flow* f, Level* w, Level* x, CMultiChannelImage* d, CMultiChannelImage* o) {
    upFusionThreadFun(f, w, x, d, o, f->bUpScaleOtherDither, f->bPyramidFilter);
  }
  static void DetectGhost(Flow* f, CBGRImage* e, CGrayImage* masks, int n, int ref) {
    f->m_GhostFilter.DetectGhost(e, masks, n, ref, &f->m_GhostImage);
  }
  static constexpr bool kTimedColourConversion = false;
};

template <class Form>
struct WeightJob {
  typename Form::Flow* flow;
  CBGRImage* exposures;
  typename Form::Level* pyramid;
  int n, ref;
  static void Run(void* p) {
    WeightJob* j = static_cast<WeightJob*>(p);
    Form::Weights(j->flow, j->exposures, j->pyramid, j->n, j->ref);
  }
  static void Stop() { Form::Exit().store(true, std::memory_order_release); }
  static void Clear() { Form::Exit().store(false, std::memory_order_release); }
};

template <class Form>
struct DetailJob {
  typename Form::Flow* flow;
  typename Form::Level* weights;
  typename Form::Level* expanded;
  CMultiChannelImage* details;
  CMultiChannelImage* fused;
  CBGRImage* exposures;
  int n, ref;
  bool ok = true;
  // The fused detail, then the reference's own detail where it stands
  // above its noise and the exposures agree.
  static void Run(void* p) {
    DetailJob* j = static_cast<DetailJob*>(p);
    Form::Detail(j->flow, j->weights, j->expanded, j->details, j->fused);
    CGrayImage gate;
    j->ok = fuse::DisagreementGate(j->flow, j->exposures, *j->weights, j->n, j->ref, &gate);
    if (j->ok) fuse::TakeReferenceDetail(j->fused, &j->details[j->ref], &gate);
  }
};

// n exposures of one even size of at least 2 x 2, ref among them.
bool ValidExposures(CYUV420Image* exposures, CYUV420Image* result, int n, int ref) {
  if (exposures == nullptr || result == nullptr || n < 1 || n > kMaxN || ref < 0 || ref >= n)
    return false;
  const int w = exposures[0].m_nWidth, h = exposures[0].m_nHeight;
  if (w < 2 || h < 2) return false;
  for (int i = 0; i < n; ++i)
    if (exposures[i].m_nWidth != w || exposures[i].m_nHeight != h ||
        exposures[i].m_pBuffer == nullptr)
      return false;
  return true;
}

// The whole frame from the reference exposure alone, through the local
// curves when they are on.
template <class Flow>
bool ReferenceOnly(Flow* f, CYUV420Image* reference, CYUV420Image* result) {
  CBGRImage frame;
  if (!fuse::ToBGR(reference, &frame)) return false;
  if (f->bContrastEnable) f->m_LocalCurveFilter.Process(&frame);
  return fuse::FromBGR(&frame, result);
}

template <class Form>
bool HalfResolution(typename Form::Flow* f, CYUV420Image* exposures, CYUV420Image* result, int n,
                    int ref, StageTimer& overall) {
  using Level = typename Form::Level;
  CBGRImage half[kMaxN];
  CMultiChannelImage details[kMaxN];
  CGrayImage masks[kMaxN];
  Level pyramid[kMaxL];
  CMultiChannelImage coefficients[kMaxL];
  CGrayImage saturation;
  Level level0, expandedWeights;
  CMultiChannelImage fusedDetail, fused;
  CBGRImage stretched;

  // Weight thread, waiting for the half-size exposures.
  std::atomic<int>* ready = Form::Ready();
  for (int i = 0; i < kMaxN; ++i) ready[i].store(0, std::memory_order_release);
  Form::Exit().store(false, std::memory_order_release);
  WeightJob<Form> weightJob{f, half, pyramid, n, ref};
  PipelineWorker weightThread(&WeightJob<Form>::Stop, &WeightJob<Form>::Clear);
  weightThread.Start(&WeightJob<Form>::Run, &weightJob, "weights");

  if (!f->nGlobalAlignEnable) {
    for (int i = 0; i < n; ++i) {
      CYUV420Image& e = exposures[i];
      if (!masks[i].Create((e.m_nWidth + 1) / 2, (e.m_nHeight + 1) / 2)) return false;
      std::memset(masks[i].m_pData, 255, (size_t)masks[i].m_nWidth * masks[i].m_nHeight);
    }
  } else {
    StageTimer t;
    const bool aligned = f->m_AlignFilter.AlignImages(exposures, n, ref, masks);
    t.Stop("==== ==== AlignImages Done");
    if (!aligned) {
      // Nothing was announced: the weight thread gives up when asked.
      WeightJob<Form>::Stop();
      weightThread.Join();
      if (!ReferenceOnly(f, &exposures[ref], result)) return false;
      overall.Stop("====@@@@@ HDR  Process Done");
      return true;
    }
  }

  {
    StageTimer t;
    if (!fuse::ConvertExposures(f, exposures, n, half, details, ready)) return false;
    t.Stop("==== ==== Binarize Done");
  }

  if (f->bCheckSatuEnable) {
    if (!fuse::SaturationMask(&half[0], f->nSaturateThre, &saturation)) return false;
    if (f->bDebugDumpEnable) saturation.SaveBitmapFile((char*)"Dump/SatuMask.bmp");
  }

  {
    StageTimer t;
    if (f->bGhostProcessEnable) Form::DetectGhost(f, half, masks, n, ref);
    t.Stop("==== ==== DetectGhost Done");
  }

  weightThread.Join();
  const int hw = half[0].m_nWidth, hh = half[0].m_nHeight;
  if (f->m_nWeightLevels < 1 || f->m_nWeightLevels > kMaxL || pyramid[0].m_pData == nullptr ||
      pyramid[0].m_nWidth != hw || pyramid[0].m_nHeight != hh || pyramid[0].m_nChannels != n)
    return false;
  if (!fuse::CopyLevel(&pyramid[0], &level0)) return false;

  {
    StageTimer t;
    if (f->bGhostProcessEnable) {
      // The weights as they were, for the re-linearisation's reach.
      Level before[kMaxL];
      const int levels = f->m_nWeightLevels;
      if (f->bGhostRelinearizeEnable)
        for (int l = 0; l < levels; ++l)
          if (!fuse::CopyLevel(&pyramid[l], &before[l])) return false;
      // A false here leaves the weights as they were: the render goes on
      // without the ghost regions.
      f->GhostEmbeddingIntoWeight(&f->m_GhostImage, pyramid, coefficients, half, levels, ref);
      if (!fuse::CopyLevel(&pyramid[0], &level0)) return false;
      if (f->bGhostRelinearizeEnable &&
          !fuse::RelinearizeGhostRegions(f, before, pyramid, coefficients, levels, half, n, ref))
        return false;
    }
    t.Stop("==== ==== GhostEmbeddingIntoWeight Done");
  }

  DetailJob<Form> detailJob{f, &level0, &expandedWeights, details, &fusedDetail, half, n, ref};
  PipelineWorker detailThread;
  detailThread.Start(&DetailJob<Form>::Run, &detailJob, "detail");

  {
    StageTimer t;
    if (!f->PyramidFusion(half, pyramid, coefficients, &fused, n)) return false;
    t.Stop("==== ==== PyramidFusion Done");
  }
  // Not darker than the exposures that hold the weight (edges where the
  // weights change exposure would otherwise sink below black).
  fuse::FloorFused(&fused, half, level0.m_pData, level0.m_nWidth, level0.m_nHeight, n);
  {
    StageTimer t;
    if (!f->Stretch(&fused, &stretched, &saturation, 0)) return false;
    t.Stop("==== ==== Stretch Done");
  }
  {
    StageTimer t;
    if (f->bContrastEnable) f->m_LocalCurveFilter.Process(&stretched);
    t.Stop("==== ==== m_LocalCurveFilter.Process Done");
  }
  if (Form::kTimedColourConversion) {
    StageTimer t;
    stretched.BGR2YCbCr();
    t.Stop("==== ==== BGR2YCbCr");
  } else {
    stretched.BGR2YCbCr();
  }

  CYUV420Image upscaled;
  if (!fuse::ExpandResult(f, &stretched, f->bPyramidFilter != 0, f->bUpScaleImageDither != 0,
                          &upscaled))
    return false;

  StageTimer t;
  detailThread.Join();
  if (!detailJob.ok || fusedDetail.m_pData == nullptr || fusedDetail.m_nWidth != upscaled.m_nWidth ||
      fusedDetail.m_nHeight != upscaled.m_nHeight)
    return false;
  if (!result->Copy(&upscaled)) return false;
  fuse::AddDetail(&upscaled, &fusedDetail, result);
  t.Stop("==== ==== UpScaleImage AddEdge Done");
  overall.Stop("====@@@@@ HDR  Process Done");
  return true;
}

}  // namespace

bool CMultiExposureHDRProcessFlowOpt::Process(CYUV420Image* exposures, CYUV420Image* result, int n,
                                              int ref) {
  fuse::StartRender(this);
  if (!ValidExposures(exposures, result, n, ref)) return false;
  StageTimer overall;
  const bool ok = HalfResolution<OptForm>(this, exposures, result, n, ref, overall);
  RestoreLoadedSaturationCheck();
  return ok;
}

bool CMultiExposureHDRProcessFlow::Process(CYUV420Image* exposures, CYUV420Image* result, int n,
                                           int ref) {
  fuse::StartRender(this);
  if (!ValidExposures(exposures, result, n, ref)) return false;
  StageTimer overall;
  bool ok;
  if (!bBGRProcessEnable) {
    ok = HalfResolution<BaseForm>(this, exposures, result, n, ref, overall);
  } else {
    CBGRImage full[kMaxN];
    ok = true;
    for (int i = 0; i < n && ok; ++i) ok = fuse::ToBGR(&exposures[i], &full[i]);
    ok = ok && fuse::RenderFullResolution(this, full, n, ref, result, false, &overall);
  }
  RestoreLoadedSaturationCheck();
  return ok;
}
