// Fusion of a burst into one frame: the full road (every frame's luma into
// the block pyramid, fused across frames level by level on the main frame's
// chroma) and the simple roads (the running sums averaged, optionally as a
// long and a short exposure merged through a weight pyramid, then denoised
// in 2-D). Every road polls the exit request at fixed checkpoints.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "denoise/multiframe/intake_common.h"
#include "denoise/multiframe/level_maps.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "platform/android/log.h"

using fuse_mf::BandToBlock;
using fuse_mf::BlockToBand;
using fuse_mf::Release;

namespace {

// True (with the log line) when an exit was requested.
bool ExitAt(const CMultiFrameYUVDNSFilter* f, const char* signature, int point) {
  // The flag is raised by another thread. A relaxed load is enough to see it eventually but orders
  // no other memory, so the flag must not be used to hand over data.
  if (!f->bExitRequest.load(std::memory_order_relaxed)) return false;
  __android_log_print(ANDROID_LOG_INFO, "Tessaline", "ExitPoint:%s %d", signature, point);
  return true;
}

int SatInt(int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : (int)v); }

// Noise variance (128 = one frame) left after averaging the burst: 128 / n,
// or with pre-weights (the main frame counting 128) 128 sum(w^2) / sum(w)^2.
int MinNoiseCoef(CMultiFrameYUVDNSFilter* f) {
  const int n = f->nFrameNum;
  // Integer division rounds down, so 6 frames give 21. The caller has to rule out a count of 0
  // first.
  if (f->bPreImageWeightEnable != 1) return 128 / n;
  // The sums start with the main frame's weight, 128, and its square.
  int64_t s = 128, q = 16384;
  for (int i = 0; i <= n - 2; ++i) {
    const int64_t w = f->nRefPreWeight[i];
    // Entry i belongs to frame i + 1. Besides being summed, the weights are handed to the denoiser
    // here, which happens in weighted mode only.
    f->NLMFilter.nRefPreWeight[i] = f->nRefPreWeight[i];
    std::printf("Ref%d PreWeight=%d\n", i, f->nRefPreWeight[i]);
    s += w;
    q += w * w;
  }
  // Two frames with a reference weight of 128 give 128 * 32768 / 65536 = 64, the same as 128 / 2.
  // A weight of 64 gives 128 * 20480 / 36864 = 71, so less noise is averaged away.
  return s != 0 ? SatInt(128 * q / (s * s)) : 0;
}

}  // namespace

// Needs the main frame in FrameImage[0], the aligned reference luma in AlignedYImage[1..n-1] and,
// with bPre2DEnable 1, a PreDNSYImage for each frame. These sources are altered and released along
// the way to hold memory down, so a false return after the first checks can leave the burst partly
// consumed.
bool CMultiFrameYUVDNSFilter::Fusion3DImage(CYUV420Image* out) {
  static const char kSig[] = "bool CMultiFrameYUVDNSFilter::Fusion3DImage(CYUV420Image*)";
  if (ExitAt(this, kSig, 1361)) return false;
  const int n = nFrameNum;
  if (n < 2 || n > kMaxFrames || out == nullptr) return false;
  const bool pre = bPre2DEnable == 1;
  CNLMDNSFilter7x7Opt& nlm = NLMFilter;
  // Must follow the frame count check, since MinNoiseCoef divides by the count.
  nlm.nMinNoiseCoef = MinNoiseCoef(this);
  std::printf("MinNoiseCoef=%d\n", nlm.nMinNoiseCoef);
  nlm.bGhostNoiseOption = bGhostNoiseOption == 1;
  nlm.bPreImageWeightEnable = bPreImageWeightEnable == 1;

  // What the intake no longer needs, released however the fusion ends.
  delete[] pFeaturePoints;
  // Clearing the pointers keeps the destructor from deleting the same arrays again.
  pFeaturePoints = pRefFeaturePoints = nullptr;
  delete[] pMatchPairs;
  pMatchPairs = nullptr;
  // The pyramids hold eight images, so 7 is the last valid index.
  const int top = std::min(std::max(nOffsetInitLevel, 0), 7);
  ClearPyramid(MainPyramid, top);
  ClearPyramid(RefPyramid, top);
  // Only the left half and the centre can be set through keys, so the right half is rebuilt before
  // any level uses the mask.
  fuse_mf::MirrorFusionMask(nFusionMask1D, nFusionWinW);

  // Copied before the next step changes FrameImage[0], so out starts as the main frame as it
  // stands on entry.
  if (!out->Copy(&FrameImage[0])) return false;
  // This also turns PreDNSYImage[0] into a noise picture centred on 128, the form NoiseYToYHImage
  // expects below.
  if (pre && !AddBackHalfYNoiseImage(&FrameImage[0], &PreDNSYImage[0])) return false;

  CMultiChannelImage low[kMaxFrames], high[kMaxFrames], block[kMaxFrames];
  CMultiChannelImage noiseLow[kMaxFrames], noiseHigh[kMaxFrames], noiseBlock[kMaxFrames];
  CMultiChannelImage uvBlock, uvBand;
  if (!YUV420ToYHImage(&FrameImage[0], &low[0], &high[0])) return false;
  // Chroma comes from the main frame alone; the references contribute luma only. Both transforms
  // read FrameImage[0], so it is released after them.
  if (!FWTUVImage(&FrameImage[0], &uvBlock)) return false;
  Release(FrameImage[0]);
  if (!BandToBlock(this, &low[0], &block[0])) return false;
  if (pre) {
    if (!NoiseYToYHImage(&PreDNSYImage[0], &noiseLow[0], &noiseHigh[0])) return false;
    Release(PreDNSYImage[0]);
    if (!BandToBlock(this, &noiseLow[0], &noiseBlock[0])) return false;
  }
  if (ExitAt(this, kSig, 1418)) return false;

  // Slot 0 is the main frame. Each reference goes through the same luma steps, and its pictures
  // are released within its own pass, not all at the end.
  for (int k = 1; k < n; ++k) {
    if (pre && !AddBackHalfYNoiseImage(&AlignedYImage[k], &PreDNSYImage[k])) return false;
    if (!YToYHImage(&AlignedYImage[k], &low[k], &high[k])) return false;
    Release(AlignedYImage[k]);
    if (!BandToBlock(this, &low[k], &block[k])) return false;
    if (pre) {
      if (!NoiseYToYHImage(&PreDNSYImage[k], &noiseLow[k], &noiseHigh[k])) return false;
      Release(PreDNSYImage[k]);
      if (!BandToBlock(this, &noiseLow[k], &noiseBlock[k])) return false;
    }
  }
  if (ExitAt(this, kSig, 1440)) return false;

  // The order 3, 2, 1 is fixed: each level passes its maps and its inverted blocks on to the next
  // finer one.
  if (!DNSYUV3D_Level3(block, noiseBlock, &uvBlock)) return false;
  if (ExitAt(this, kSig, 1443)) return false;
  if (!DNSYUV3D_Level2(block, noiseBlock, &uvBlock)) return false;
  if (ExitAt(this, kSig, 1446)) return false;
  if (!DNSYUV3D_Level1(block, noiseBlock, &uvBlock)) return false;
  if (ExitAt(this, kSig, 1449)) return false;

  // The high bands did not go through the block pyramid, so they still carry the band size that
  // level 0 needs for the low bands.
  const int W = high[0].m_nWidth, H = high[0].m_nHeight;
  for (int k = 0; k < n; ++k) {
    if (!BlockToBand(this, &block[k], &low[k], W, H)) return false;
    if (pre && !BlockToBand(this, &noiseBlock[k], &noiseLow[k], W, H)) return false;
  }
  if (!IWTBlockUVImage_Level0(&uvBlock, &uvBand, low[0].m_nWidth, low[0].m_nHeight)) return false;
  Release(uvBlock);
  if (ExitAt(this, kSig, 1472)) return false;

  if (!DNSYUV3D_Level0(low, high, noiseLow, noiseHigh, &uvBand, out)) return false;
  // Reached on success only; the failing returns above leave the count as it was.
  nFrameNum = 0;
  return true;
}

namespace {

// Checkpoints of a simple road, in the order its stages reach them; 0
// where the road has none.
struct SimpleRoad {
  const char* signature;
  bool weighted;
  // The tables below fill these fields by position, so adding or moving one shifts the checkpoints
  // of both roads.
  int entry, averages, weights0, pyramid, rebuilt, beforeNoise, afterNoise, forward, level3,
      level2, level1, inverse;
};

const SimpleRoad kPlain = {"bool CMultiFrameYUVDNSFilter::Fusion3DImage_Simple(CYUV420Image*)",
                           false, 2446, 2458, 2480, 2498, 2512, 0, 2560, 2565, 2568, 2571, 2574,
                           0};
// This road polls before the noise update and after the inverse transform, where the plain road
// polls after the noise update and after level 1.
const SimpleRoad kWeighted = {
    "bool CMultiFrameYUVDNSFilter::Fusion3DImage_SimpleW(CYUV420Image*)",
    true, 2835, 2857, 2869, 2887, 2901, 2922, 0, 2954, 2957, 2960, 0, 2971};

bool Exit(const CMultiFrameYUVDNSFilter* f, const SimpleRoad& r, int point) {
  return point != 0 && ExitAt(f, r.signature, point);
}

// A debug aid without a result: when the conversion fails nothing is written and the fusion goes
// on. Names over 63 characters are cut.
void DumpFrame(CYUV420Image* frame, const char* name) {
  CBGRImage packed;
  char path[64];
  std::snprintf(path, sizeof(path), "%s", name);
  if (frame->YUV420ToYUV444(&packed, false)) packed.YUV2BGR()->SaveBitmapFile(path, false);
}

void DumpGray(CGrayImage* img, const char* name) {
  char path[64];
  std::snprintf(path, sizeof(path), "%s", name);
  img->SaveBitmapFile(path);
}

// The long and the short average merged through a weight pyramid.
bool MergeLongShort(CMultiFrameYUVDNSFilter* f, const SimpleRoad& r, CYUV420Image* out) {
  const bool dump = f->bDumpDebugFile == 1;
  CYUV420Image shortAvg, longAvg;
  // Both exposures come from the same running sums: the short one is the plain average, the long
  // one the average raised by nAutoBoostGain. The gain must therefore be estimated before this
  // call.
  if (!(r.weighted ? f->AvgYUVImageW(&shortAvg) : f->AvgYUVImage(&shortAvg))) return false;
  if (!(r.weighted ? f->AvgYUVImageSatW(&longAvg) : f->AvgYUVImageSat(&longAvg))) return false;
  if (!r.weighted && Exit(f, r, r.averages)) return false;
  if (dump) {
    DumpFrame(&shortAvg, "HDRDump/Avg_S.bmp");
    DumpFrame(&longAvg, "HDRDump/Avg_L.bmp");
  }
  if (r.weighted && Exit(f, r, r.averages)) return false;

  constexpr int kMaxLevels = 16;
  CMultiChannelImage packed[kMaxLevels], fused[kMaxLevels], packedHigh, fusedHigh;
  CGrayImage weight[kMaxLevels], mask;
  if (!f->PackLSYUVImage(&longAvg, &shortAvg, &packed[0], &packedHigh)) return false;
  Release(shortAvg);
  Release(longAvg);
  if (!f->ComputeWeightImage(&packed[0], &weight[0], &mask)) return false;
  if (!f->AvgHVFilterImage(&weight[0])) return false;
  // The high bands are merged once with the full-size weight and stay out of the pyramid below.
  if (!f->FusionLSImage(&packedHigh, &weight[0], &fusedHigh)) return false;
  Release(packedHigh);
  if (dump) {
    DumpGray(&weight[0], "HDRDump/Weight.bmp");
    DumpGray(&mask, "HDRDump/SYMask.bmp");
  }
  if (Exit(f, r, r.weights0)) return false;

  int top = 0;
  // Builds the pyramid and merges it in one pass. Level k - 1 can be merged and released only
  // after level k has been made from it. The loop ends at the first level under 5 pixels wide or
  // high, or at k = 15, and it builds at least one coarser level.
  for (int k = 1; k < kMaxLevels; ++k) {
    if (!f->DownScaleImage(&weight[k - 1], &weight[k])) return false;
    if (!f->AvgHVFilterImage(&weight[k])) return false;
    if (!f->DownScaleImage(&packed[k - 1], &packed[k])) return false;
    if (!f->AntiAliasingHVFilterImage(&packed[k])) return false;
    CMultiChannelImage up;
    if (!f->UpScaleImage(&packed[k], &up)) return false;
    // Level k - 1 now keeps only the detail that the enlarged coarser level lacks, so each
    // exposure's edges are merged with the weight of their own scale.
    f->SubtractEdge(&packed[k - 1], &up);
    if (!f->FusionLSImage(&packed[k - 1], &weight[k - 1], &fused[k - 1])) return false;
    Release(packed[k - 1]);
    Release(weight[k - 1]);
    top = k;
    if (packed[k].m_nWidth < 5 || packed[k].m_nHeight < 5) break;
  }
  // The coarsest level has had nothing subtracted; it is the base on which the rebuild adds the
  // edges.
  if (!f->FusionLSImage(&packed[top], &weight[top], &fused[top])) return false;
  Release(packed[top]);
  Release(weight[top]);
  if (Exit(f, r, r.pyramid)) return false;

  // Runs from coarse to fine because fused[k + 1] must be complete before it is enlarged and added
  // to the edges of level k.
  for (int k = top - 1; k >= 0; --k) {
    CMultiChannelImage up;
    if (!f->UpScaleImage(&fused[k + 1], &up)) return false;
    f->AddBackEdge(&up, &fused[k]);
    Release(fused[k + 1]);
  }
  if (dump) {
    char path[] = "HDRDump/FusionY.bmp";
    fused[0].DumpSingleChannel(path, 0, 511, 255, 0);
  }
  if (Exit(f, r, r.rebuilt)) return false;
  // Low and high bands are scaled together; scaling one alone would change the strength of detail
  // against brightness.
  if (f->bNormalizeHDREnable == 1 && !f->NormalizeFusionImage(&fused[0], &mask, &fusedHigh))
    return false;
  return f->YUVHImageToYUV420Image(&fused[0], &fusedHigh, out);
}

// Noise of the averaged frame: every level's noise scaled by the squared
// boost gain and divided by the frame count; the minimums follow.
void AveragedNoise(CMultiFrameYUVDNSFilter* f) {
  const int64_t n = f->nFrameNum, G = f->nAutoBoostGain;
  // The squared gain, with 128 as 1.0. A gain of 128 gives 128, and 256 gives 512, four times the
  // noise.
  const int64_t g = (G * G + 64) >> 7;
  auto scale = [n, g](int v) {
    const int64_t boosted = SatInt(((int64_t)v * g + 64) >> 7);
    // Rounded division by the frame count. For v = 100 and 4 frames, gain 128 gives (2 + 100) / 4
    // = 25 and gain 256 gives (2 + 400) / 4 = 100. The result is held at 1 or more.
    const int64_t r = (n / 2 + boosted) / n;
    return r < 1 ? 1 : SatInt(r);
  };
  // The levels are overwritten in place, so a second call would scale them again. The minimums are
  // derived from the new values and must come after them.
  f->nYNoiseLevel2D = scale(f->nYNoiseLevel2D);
  f->nMinYNoiseLevel2D = fuse_mf::SmallestLevel(f->nYNoiseLevel2D, f->nMinNoiseLevelCoef[0]);
  for (int L = 0; L < CMultiFrameYUVDNSFilter::kLevels; ++L) {
    for (int c = 0; c < 3; ++c) f->nYUVNoiseLevel[L][c] = scale(f->nYUVNoiseLevel[L][c]);
    f->nMinYNoiseLevel[L] =
        fuse_mf::SmallestLevel(f->nYUVNoiseLevel[L][0], f->nMinNoiseLevelCoef[L + 1]);
  }
  for (int k = 0; k < 9; ++k) f->NLMFilter.nCurveGainList[k] = f->nCurveGainList[k];
  for (int k = 0; k < 3; ++k) f->NLMFilter.nDirCoef[k] = f->nDirCoef[k];
}

// Averages the sums into out in one of three ways, then denoises out in place from level 3 down to
// level 0. It does not reset nFrameNum itself.
bool SimpleFusion(CMultiFrameYUVDNSFilter* f, const SimpleRoad& r, CYUV420Image* out) {
  if (Exit(f, r, r.entry)) return false;
  if (out == nullptr || f->nFrameNum < 1) return false;
  const bool boosted = r.weighted ? f->EstimateAutoBoostGainW() : f->EstimateAutoBoostGain();
  // The merge is used only when the boost would saturate and bHDREnable is 1. Otherwise a gain of
  // 128 takes the plain average, and any other gain the boosted one.
  if (boosted && f->bHDREnable == 1) {
    if (!MergeLongShort(f, r, out)) return false;
  } else if (f->nAutoBoostGain == 128) {
    if (!(r.weighted ? f->AvgYUVImageW(out) : f->AvgYUVImage(out))) return false;
  } else if (!(r.weighted ? f->AvgYUVImageSatW(out) : f->AvgYUVImageSat(out))) {
    return false;
  }

  if (Exit(f, r, r.beforeNoise)) return false;
  // Has to run before the denoise levels, so that they work with the noise left after averaging
  // and boosting.
  AveragedNoise(f);
  if (Exit(f, r, r.afterNoise)) return false;

  CMultiChannelImage yuv, high, block;
  if (!f->YUV420ToYUVHImage(out, &yuv, &high)) return false;
  if (!f->FWTYUVHImage(&yuv, &block, 3)) return false;
  Release(yuv);
  if (Exit(f, r, r.forward)) return false;
  if (!f->DNSYUV2D_Level3(&block, true)) return false;
  if (Exit(f, r, r.level3)) return false;
  if (!f->DNSYUV2D_Level2(&block, true)) return false;
  if (Exit(f, r, r.level2)) return false;
  if (!f->DNSYUV2D_Level1(&block, true)) return false;
  if (Exit(f, r, r.level1)) return false;
  // yuv was released after the forward transform and is set up again at the high-band size, with
  // the level range of a band image, to receive the inverse.
  if (!yuv.SetSize(high.m_nWidth, high.m_nHeight, 3)) return false;
  yuv.m_nMaxLevel = 511;
  yuv.m_nBlackLevel = 0;
  f->IWTBlockImage_Level0(&block, &yuv);
  Release(block);
  if (Exit(f, r, r.inverse)) return false;
  return f->DNSYUV2D_Level0(&yuv, &high, out, true);
}

}  // namespace

bool CMultiFrameYUVDNSFilter::Fusion3DImage_Simple(CYUV420Image* out) {
  return SimpleFusion(this, kPlain, out);
}

bool CMultiFrameYUVDNSFilter::Fusion3DImage_SimpleW(CYUV420Image* out) {
  return SimpleFusion(this, kWeighted, out);
}
