// Intake of a burst's main frame on every road: the noise levels of every
// pyramid level and the denoiser's copies of the keys, the frame copy, the
// gray pyramid of the (pre-denoised, gamma-mapped) luma and its features;
// the group layout; and the alignment base for frames of other exposures.
#include <cstdio>

#include "denoise/multiframe/intake_common.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"

namespace {

// Opens a timed stage when `on`; closing it prints its label.
void Start(bool on) {
  if (on) Timer::start();
}
void Stop(bool on, const char* label) {
  if (on) Timer::stop(label);
}

// The full and the grouped road's main frame: the frame copy, the
// pyramid of its (pre-denoised, gamma-mapped) luma and its features.
// `timed` brackets the grouped road's stages.
bool FullMainIntake(CMultiFrameYUVDNSFilter* f, CYUV420Image* frame, float* sigma, bool timed) {
  // Tested before StartIntake, so a null argument leaves the filter's state as it was.
  if (frame == nullptr || sigma == nullptr) return false;
  fuse_mf::StartIntake(f, frame->m_nWidth, frame->m_nHeight, sigma);
  if (!f->FrameImage[0].Copy(frame)) return false;
  // Comes ahead of the bApplyGamma tests and the ApplyGammaImage calls below, which must see the
  // outcome for this frame.
  if (f->bAutoGammaEnable == 1) {
    Start(timed);
    f->EstimateGamma(frame);
    Stop(timed, "==== ==== EstimateGamma");
  }

  // Level 0 of the pyramid is normally its own source; only pre-denoised luma without gamma is
  // read from another image.
  CGrayImage* source = &f->MainPyramid[0];
  if (f->bPre2DEnable == 1) {
    // The qualified name calls the base class's version even when f is the optimised filter.
    if (!f->CMultiFrameYUVDNSFilter::DNSYImage2D(frame, &f->PreDNSYImage[0])) return false;
    if (f->bApplyGamma) {
      // The mapped luma goes to the pyramid only. PreDNSYImage[0] stays unmapped, because the
      // fusion later takes its noise bands from it.
      if (!f->ApplyGammaImage(&f->PreDNSYImage[0], &f->MainPyramid[0])) return false;
    } else {
      source = &f->PreDNSYImage[0];
    }
    if (!f->BuildPyramid(source, f->MainPyramid, f->nOffsetInitLevel, false)) return false;
  } else {
    if (!frame->ExtractYImage(&f->MainPyramid[0])) return false;
    if (f->bApplyGamma) {
      Start(timed);
      // Mapped in place. Only the extracted luma changes; the frame and its copy in FrameImage[0]
      // keep their values.
      if (!f->ApplyGammaImage(&f->MainPyramid[0], &f->MainPyramid[0])) return false;
      Stop(timed, "==== ==== ApplyGammaImage");
    }
    Start(timed);
    if (!f->BuildPyramid(source, f->MainPyramid, f->nOffsetInitLevel, false)) return false;
    Stop(timed, "==== ==== BuildPyramid");
  }

  if (f->bFeatureMatchEnable == 1) {
    Start(timed);
    // The buffers must exist before detection, which fills pFeaturePoints up to nMaxFeatureNum and
    // stores the number found in nMainFeatureNum.
    if (!fuse_mf::EnsurePointBuffer(f->pFeaturePoints, f->pRefFeaturePoints, f->nRefFeatureNum,
                                    f->nMaxFeatureNum))
      return false;
    if (!f->FeatureDetector.PyramidDetectPoint(f->MainPyramid, f->nFeatureDetectLevel,
                                               f->pFeaturePoints, f->nMainFeatureNum,
                                               f->nMaxFeatureNum))
      return false;
    std::printf("MainFeatureNum=%d\n", f->nMainFeatureNum);
    Stop(timed, "==== ==== PyramidDetectPoint");
  }

  if (f->bDumpDebugFile == 1) {
    // Debug output only; the intake does not depend on it.
    char pre[] = "DNSDump/Main_DNSY.bmp", plain[] = "DNSDump/Main_Y.bmp";
    char marked[] = "DNSDump/Main_Feature.bmp";
    if (f->bPre2DEnable == 1)
      f->PreDNSYImage[0].SaveBitmapFile(pre);
    else
      f->MainPyramid[0].SaveBitmapFile(plain);
    if (f->bFeatureMatchEnable == 1 && f->pFeaturePoints != nullptr && f->nMaxFeatureNum > 0)
      f->FeatureDetector.MarkFeaturePoint(marked, &f->MainPyramid[0], f->pFeaturePoints,
                                          f->nMainFeatureNum, 4, 8);
  }
  // The main frame counts as the first frame, and only once every step above has succeeded.
  f->nFrameNum = 1;
  return true;
}

// The simple roads' main frame: pyramid of the plain (gamma-mapped) luma,
// the running sums started with the frame (weighted: 16 = 1.0), features.
bool SimpleMainIntake(CMultiFrameYUVDNSFilter* f, CYUV420Image* frame, float* sigma,
                      bool weighted) {
  if (frame == nullptr || sigma == nullptr) return false;
  fuse_mf::StartIntake(f, frame->m_nWidth, frame->m_nHeight, sigma);
  f->nFrameNum = 1;
  if (f->bAutoGammaEnable == 1) f->EstimateGamma(frame);
  // The simple roads do not pre-denoise: bPre2DEnable is not consulted, and the luma comes
  // straight from the frame.
  if (!frame->ExtractYImage(&f->MainPyramid[0])) return false;
  if (f->bApplyGamma && !f->ApplyGammaImage(&f->MainPyramid[0], &f->MainPyramid[0])) return false;
  if (!f->BuildPyramid(&f->MainPyramid[0], f->MainPyramid, f->nOffsetInitLevel, false))
    return false;
  // The frame itself is added, not the gamma-mapped luma, so the mapping influences the pyramid
  // and features but not the averaged picture.
  if (!(weighted ? f->AddYUVImage(frame, 16) : f->AddYUVImage(frame))) return false;
  if (f->bFeatureMatchEnable == 1) {
    if (!fuse_mf::EnsurePointBuffer(f->pFeaturePoints, f->pRefFeaturePoints, f->nRefFeatureNum,
                                    f->nMaxFeatureNum))
      return false;
    if (!f->FeatureDetector.PyramidDetectPoint(f->MainPyramid, f->nFeatureDetectLevel,
                                               f->pFeaturePoints, f->nMainFeatureNum,
                                               f->nMaxFeatureNum))
      return false;
    std::printf("MainFeatureNum=%d\n", f->nMainFeatureNum);
  }
  if (f->bDumpDebugFile == 1) {
    char plain[] = "DNSDump/Main_Y.bmp", marked[] = "DNSDump/Main_Feature.bmp";
    f->MainPyramid[0].SaveBitmapFile(plain);
    if (f->bFeatureMatchEnable == 1 && f->pFeaturePoints != nullptr && f->nMaxFeatureNum > 0)
      f->FeatureDetector.MarkFeaturePoint(marked, &f->MainPyramid[0], f->pFeaturePoints,
                                          f->nMainFeatureNum, 4, 8);
  }
  return true;
}

}  // namespace

// Same intake as the grouped road, without stage timing and without touching the group counters.
bool CMultiFrameYUVDNSFilterOpt::AddMainImage(CYUV420Image* frame, float* sigma) {
  return FullMainIntake(this, frame, sigma, false);
}

// The group counters change only after a successful intake; a failed one leaves them as they were.
bool CMultiFrameYUVDNSFilter::AddMainImage_Group(CYUV420Image* frame, float* sigma) {
  if (!FullMainIntake(this, frame, sigma, true)) return false;
  // The main frame is the first member of group 0.
  nGroupDoneNum = 0;
  nGroupFrameNum = 1;
  return true;
}

// Differs from AddMainImage_SimpleW only in the AddYUVImage overload that starts the sums.
bool CMultiFrameYUVDNSFilter::AddMainImage_Simple(CYUV420Image* frame, float* sigma) {
  return SimpleMainIntake(this, frame, sigma, false);
}

bool CMultiFrameYUVDNSFilter::AddMainImage_SimpleW(CYUV420Image* frame, float* sigma) {
  return SimpleMainIntake(this, frame, sigma, true);
}

// Grouping needs an exact frame count from the table. 12 frames give 3 groups of 4; 10 frames
// match nothing, so the call returns false and nGroupSize and nGroupNum keep their old values.
bool CMultiFrameYUVDNSFilter::AllowGrouping(int frameCount) {
  if (bGroupingEnable != 1) return false;
  // Each row is frame count, group size, number of groups, and the last two multiply to the first.
  // New rows must keep both within 2 to 4, the range the grouped fusion accepts.
  static const int kLayouts[][3] = {{4, 2, 2}, {6, 3, 2},  {8, 4, 2},
                                    {9, 3, 3}, {12, 4, 3}, {16, 4, 4}};
  for (const auto& l : kLayouts) {
    if (l[0] != frameCount) continue;
    nGroupSize = l[1];
    nGroupNum = l[2];
    return true;
  }
  return false;
}

// Follows the steps of the main intake but writes to the separate Exp pyramid, points and counts,
// so the pyramid and features of the burst's main frame survive. It adds no frame: nFrameNum does
// not change.
bool CMultiFrameYUVDNSFilter::BuildMainFeature(CYUV420Image* frame) {
  if (frame == nullptr) return false;
  if (bAutoGammaEnable == 1) EstimateGammaMain(frame);
  CGrayImage* level0 = &ExpMainPyramid[0];
  if (bPre2DEnable == 1) {
    // Local, because here the denoised luma serves the pyramid alone; the fusion does not need it.
    // It has to outlive BuildPyramid, which may read it through source.
    CGrayImage denoised;
    if (!DNSYImage2D(frame, &denoised)) return false;
    CGrayImage* source = &denoised;
    if (bApplyGamma) {
      if (!ApplyGammaImageMain(&denoised, level0)) return false;
      // With gamma on, the mapped copy in level 0 becomes the source; otherwise the pyramid is
      // built from the denoised image directly.
      source = level0;
    }
    if (!BuildPyramid(source, ExpMainPyramid, nOffsetInitLevel, false)) return false;
  } else {
    if (!frame->ExtractYImage(level0)) return false;
    // Source and target are the same image, so the mapping is done in place before the coarser
    // levels are built from it.
    if (bApplyGamma && !ApplyGammaImageMain(level0, level0)) return false;
    if (!BuildPyramid(level0, ExpMainPyramid, nOffsetInitLevel, false)) return false;
  }
  if (bFeatureMatchEnable == 1) {
    // Uses its own pair of point buffers, with the same capacity as the main frame's.
    if (!fuse_mf::EnsurePointBuffer(pExpFeaturePoints, pExpRefFeaturePoints, nExpRefFeatureNum,
                                    nMaxFeatureNum))
      return false;
    if (!FeatureDetector.PyramidDetectPoint(ExpMainPyramid, nFeatureDetectLevel,
                                            pExpFeaturePoints, nExpMainFeatureNum, nMaxFeatureNum))
      return false;
    std::printf("MainFeatureNum=%d\n", nExpMainFeatureNum);
  }
  if (bDumpDebugFile == 1) {
    char plain[] = "Dump/Main_Y.bmp", marked[] = "Dump/Main_Feature.bmp";
    level0->SaveBitmapFile(plain);
    // The features can be marked only if detection ran and its buffer exists.
    if (bFeatureMatchEnable == 1 && pExpFeaturePoints != nullptr)
      FeatureDetector.MarkFeaturePoint(marked, level0, pExpFeaturePoints, nExpMainFeatureNum, 4,
                                       8);
  }
  return true;
}
