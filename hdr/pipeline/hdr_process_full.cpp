/*
 * Fuses a bracket of equally sized BGR exposures into one YUV 4:2:0 picture at their full size.
 * Process checks the input and passes it to RenderFullResolution, which aligns the frames, maps
 * ghosts, builds and corrects the weight pyramid, fuses, stretches and converts the colours. Each
 * step reads what earlier ones left in the shared flow object, the local pyramids or the
 * exposures, so their order matters. The caller's exposures are working storage and may be
 * changed.
 */
#include <cstring>

#include "hdr/pipeline/full_resolution.h"
#include "hdr/pipeline/pipeline_steps.h"

namespace fuse {

namespace {

// Timed with label when timed, else run as it is.
template <class Body>
bool Stage(bool timed, const char* label, Body body) {
  if (!timed) return body();
  StageTimer t;
  // A failing body returns before Stop, so its label is not reported.
  if (!body()) return false;
  t.Stop(label);
  return true;
}

}  // namespace

// bgrInput both turns on the stage timing and rules out the re-linearisation. overall may be null,
// and is stopped only on the paths that return true.
bool RenderFullResolution(CMultiExposureHDRProcessFlow* f, CBGRImage* full, int n, int ref,
                          CYUV420Image* result, bool bgrInput, StageTimer* overall) {
  constexpr int kMaxL = CMultiExposureHDRProcessFlow::kMaxLevels;
  CGrayImage masks[CMultiExposureHDRProcessFlow::kMaxExposures];
  CMultiChannelImage pyramid[kMaxL];
  CMultiChannelImage coefficients[kMaxL];
  CGrayImage saturation;
  CMultiChannelImage fused;
  CBGRImage stretched;
  const int w = full[0].m_nWidth, h = full[0].m_nHeight;

  if (!f->m_GhostImage.Create(w, h)) return false;
  std::memset(f->m_GhostImage.m_pData, 0, (size_t)w * h);

  if (f->nGlobalAlignEnable) {
    // A false here is not an error for the caller: the result becomes the reference frame by
    // itself and the call still succeeds.
    if (!f->m_AlignFilter.AlignImages(full, n, ref, masks)) {
      // The reference exposure alone.
      if (!stretched.Copy(&full[ref])) return false;
      if (f->bContrastEnable) f->m_LocalCurveFilter.Process(&stretched);
      if (!FromBGR(&stretched, result)) return false;
      if (overall != nullptr) overall->Stop("====@@@@@ HDR  Process Done");
      return true;
    }
  } else {
    // With no aligner to supply masks, every pixel of every exposure is marked 255.
    for (int i = 0; i < n; ++i) {
      if (!masks[i].Create(full[i].m_nWidth, full[i].m_nHeight)) return false;
      std::memset(masks[i].m_pData, 255, (size_t)masks[i].m_nWidth * masks[i].m_nHeight);
    }
  }

  if (f->bCheckSatuEnable) {
    // Taken before re-linearisation can rewrite full[0]. A pixel gets its lowest channel minus
    // 239, or 0 if that is below the threshold: with a threshold of 10, a lowest channel of 250
    // gives 11, while 245 gives 0.
    if (!SaturationMask(&full[0], f->nSaturateThre, &saturation)) return false;
    if (f->bDebugDumpEnable) saturation.SaveBitmapFile((char*)"Dump/SatuMask.bmp");
  }

  Stage(bgrInput, "==== ==== DetectGhost Done", [&] {
    if (f->bGhostProcessEnable) f->m_GhostFilter.DetectGhost(full, masks, n, ref, &f->m_GhostImage);
    return true;
  });

  if (!f->BuildWeight(full, pyramid, n, ref)) return false;
  if (f->bGhostProcessEnable) {
    const int levels = f->m_nWeightLevels;
    const bool relinearize = !bgrInput && f->bGhostRelinearizeEnable;
    // The embedding edits pyramid in place, so the earlier weights are kept to measure how far
    // each pixel moved: a summed change of 3 gives a reach of 48 of 128, and 8 or more gives the
    // full 128.
    CMultiChannelImage before[kMaxL];
    if (relinearize)
      for (int l = 0; l < levels; ++l)
        if (!fuse::CopyLevel(&pyramid[l], &before[l])) return false;
    // A false here leaves the weights as they were.
    f->GhostEmbeddingIntoWeight(&f->m_GhostImage, pyramid, coefficients, full, levels, ref);
    // This may blend new values into full and rebuild pyramid from them, so it has to finish
    // before the fusion reads either.
    if (relinearize &&
        !fuse::RelinearizeGhostRegions(f, before, pyramid, coefficients, levels, full, n, ref))
      return false;
  }

  if (!f->PyramidFusion(full, pyramid, coefficients, &fused, n)) return false;
  if (!Stage(bgrInput, "==== ==== Stretch Done",
             [&] { return f->Stretch(&fused, &stretched, &saturation, 0); }))
    return false;
  Stage(bgrInput, "==== ==== m_LocalCurveFilter.Process Done", [&] {
    if (f->bContrastEnable) f->m_LocalCurveFilter.Process(&stretched);
    return true;
  });
  Stage(bgrInput, "==== ==== BGR2YCbCr Done", [&] {
    // Converts in place: from here on stretched holds YCbCr despite its type, which is what the
    // 4:2:0 reduction below takes.
    stretched.BGR2YCbCr();
    return true;
  });
  if (!result->YUV444ToYUV420(&stretched)) return false;
  if (overall != nullptr) overall->Stop("====@@@@@ HDR  Process Done");
  return true;
}

void StartRender(CMultiExposureHDRProcessFlow* f) {
  f->RestoreLoadedSaturationCheck();
  f->m_GhostFilter.bPyramidFilter = f->bPyramidFilter;
  f->m_GhostFilter.bUpScaleImageDither = f->bUpScaleImageDither;
  f->m_GhostFilter.bDownScaleImageDither = f->bDownScaleImageDither;
  f->m_GhostFilter.bUpScaleOtherDither = f->bUpScaleOtherDither;
}

}  // namespace fuse

bool CMultiExposureHDRProcessFlow::Process(CBGRImage* exposures, CYUV420Image* result, int n,
                                           int ref) {
  fuse::StartRender(this);
  if (exposures == nullptr || result == nullptr || n < 1 || n > kMaxExposures || ref < 0 ||
      ref >= n)
    return false;
  const int w = exposures[0].m_nWidth, h = exposures[0].m_nHeight;
  if (w < 2 || h < 2) return false;
  // The ghost map is sized from the first exposure alone, so the others must match it.
  for (int i = 0; i < n; ++i)
    if (exposures[i].m_nWidth != w || exposures[i].m_nHeight != h ||
        exposures[i].m_nChannels != 3 || exposures[i].m_pData == nullptr)
      return false;
  // Passing true for bgrInput means bGhostRelinearizeEnable has no effect on this path.
  const bool ok = fuse::RenderFullResolution(this, exposures, n, ref, result, true, nullptr);
  RestoreLoadedSaturationCheck();
  return ok;
}
