// Grouped road of the multi-frame fusion: noise coefficients of the main
// group and the group images, their bands and block transforms, the four
// grouped levels and the inverse transforms between them.
#include <algorithm>
#include <cstdio>

#include "denoise/multiframe/level_maps.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"

using fuse_mf::BandToBlock;
using fuse_mf::BlockToBand;
using fuse_mf::Release;

namespace {

// Noise variance (128 = one frame) of the main group's weighted average and
// of the final average with the group images; integer divisions truncate,
// a zero divisor gives 0.
void GroupNoiseCoefs(CMultiFrameYUVDNSFilter* f) {
  CNLMDNSFilter7x7Opt& nlm = f->NLMFilter;
  // Plain averages as the starting point: 8 frames in 2 groups of 4 give 128 / 8 = 16 overall and
  // 128 / 4 = 32 for the main group. They stand unless pre-weights are enabled.
  long long minCoef = f->nFrameNum > 0 ? 128 / f->nFrameNum : 0;
  long long groupCoef = f->nGroupSize > 0 ? 128 / f->nGroupSize : 0;
  nlm.bGhostNoiseOption = f->bGhostNoiseOption == 1;
  nlm.bPreImageWeightEnable = f->bPreImageWeightEnable == 1;
  if (f->bPreImageWeightEnable == 1) {
    long long b;
    if (f->nGroupSize < 2) {
      groupCoef = 128;
      b = 128LL << 14;
    } else {
      // Variance of a weighted average, sum of squares over square of the sum, with the main frame
      // weighing 128. References of 128 and 64 give s = 320 and q = 36864, so 36864 * 128 / 102400
      // = 46.
      long long s = 128, q = 16384;
      for (int k = 0; k <= f->nGroupSize - 2; ++k) {
        const long long w = f->nRefPreWeight[k];
        nlm.nRefPreWeight[k] = f->nRefPreWeight[k];
        std::printf("Ref%d PreWeight=%d\n", k, f->nRefPreWeight[k]);
        s += w;
        q += w * w;
      }
      groupCoef = s != 0 ? q * 128 / (s * s) : 0;
      // The main group enters the second average with weight 128, whose square is 1 << 14.
      b = groupCoef << 14;
    }
    if (f->nGroupNum < 2) {
      minCoef = b / 16384;
    } else {
      long long c = 128;
      for (int g = 0; g <= f->nGroupNum - 2; ++g) {
        const long long w = f->nGroupPreWeight[g];
        nlm.nGroupPreWeight[g] = f->nGroupPreWeight[g];
        std::printf("Group%d PreWeight=%d\n", g, f->nGroupPreWeight[g]);
        c += w;
        // Each group image counts as a plain average of nGroupSize frames. With size 4, equal
        // weights of 128 and one group image, b = 524288 + 524288 and c = 256, which gives 16, the
        // same as 128 / 8.
        b += f->nGroupSize != 0 ? w * w * 128 / f->nGroupSize : 0;
      }
      minCoef = c != 0 ? b / (c * c) : 0;
    }
  }
  nlm.nMinNoiseCoef = (int)minCoef;
  nlm.nGroupMinNoiseCoef = (int)groupCoef;
  std::printf("GroupNoiseCoef=%d MinNoiseCoef=%d\n", nlm.nGroupMinNoiseCoef, nlm.nMinNoiseCoef);
}

// The grouped fusion with F's band conversions (the base class's or the
// optimised class's, which give the same bands).
template <class F>
bool GroupFusion(F* f, CYUV420Image* out) {
  // F is the static type of the caller's `this`, so the band conversions are picked for that class
  // at compile time.
  const int size = f->nGroupSize, groups = f->nGroupNum;
  // Every group has to be complete, since the averages of groups 1 and up are read below.
  if (out == nullptr || f->nGroupDoneNum != groups) return false;
  if (size < 2 || size > 4 || groups < 2 || groups > 4 ||
      f->nFrameNum > CMultiFrameYUVDNSFilter::kMaxFrames)
    return false;
  const bool pre = f->bPre2DEnable == 1;
  GroupNoiseCoefs(f);

  // What the intake no longer needs.
  delete[] f->pFeaturePoints;
  f->pFeaturePoints = nullptr;
  delete[] f->pMatchPairs;
  f->pMatchPairs = nullptr;
  // Keeps the level within 0 to 7: a key of -1 clears as 0, one of 9 as 7.
  const int top = std::min(std::max(f->nOffsetInitLevel, 0), 7);
  f->ClearPyramid(f->MainPyramid, top);
  f->ClearPyramid(f->RefPyramid, top);
  Release(f->SumImage);
  // Must come before the levels, which hand this mask to the fusion when pre-denoising is on.
  fuse_mf::MirrorFusionMask(f->nFusionMask1D, f->nFusionWinW);

  // The output starts as a copy of the main frame, taken while the frame still exists; it is
  // released once its bands are made.
  if (!out->Copy(&f->FrameImage[0])) return false;
  if (pre && !f->AddBackHalfYNoiseImage(&f->FrameImage[0], &f->PreDNSYImage[0])) return false;

  // Index 0 is the main frame in the size-4 arrays; the size-3 arrays hold groups 1 to 3 at index
  // g - 1.
  CMultiChannelImage yBand[4], hBand[4], block[4], noiseY[4], noiseH[4], noiseBlock[4];
  CMultiChannelImage groupY[3], groupH[3], groupBlock[3], uvBlock, uvBand;
  Timer::start();
  if (!f->YUV420ToYHImage(&f->FrameImage[0], &yBand[0], &hBand[0])) return false;
  Timer::stop("==== ==== YUV420ToYHImage");
  Timer::start();
  // Only the main frame supplies chroma, hence the single uvBlock.
  if (!f->FWTUVImage(&f->FrameImage[0], &uvBlock)) return false;
  Timer::stop("==== ==== FWTUVImage");
  Release(f->FrameImage[0]);
  Timer::start();
  if (!BandToBlock(f, &yBand[0], &block[0])) return false;
  Timer::stop("==== ==== FWTYUVHImage");
  if (pre) {
    if (!f->NoiseYToYHImage(&f->PreDNSYImage[0], &noiseY[0], &noiseH[0])) return false;
    Release(f->PreDNSYImage[0]);
    if (!BandToBlock(f, &noiseY[0], &noiseBlock[0])) return false;
  }

  Timer::start();
  // The other members of the main group give luma only. Each source image is released as soon as
  // its bands exist, which keeps the peak memory down.
  for (int k = 1; k < size; ++k) {
    if (pre && !f->AddBackHalfYNoiseImage(&f->AlignedYImage[k], &f->PreDNSYImage[k])) return false;
    if (!f->YToYHImage(&f->AlignedYImage[k], &yBand[k], &hBand[k])) return false;
    Release(f->AlignedYImage[k]);
    if (!BandToBlock(f, &yBand[k], &block[k])) return false;
    if (pre) {
      if (!f->NoiseYToYHImage(&f->PreDNSYImage[k], &noiseY[k], &noiseH[k])) return false;
      Release(f->PreDNSYImage[k]);
      if (!BandToBlock(f, &noiseY[k], &noiseBlock[k])) return false;
    }
  }
  // Group averages get no noise bands, with or without pre-denoising.
  for (int g = 1; g < groups; ++g) {
    if (!f->YToYHImage(&f->GroupAvgImage[g - 1], &groupY[g - 1], &groupH[g - 1])) return false;
    Release(f->GroupAvgImage[g - 1]);
    if (!BandToBlock(f, &groupY[g - 1], &groupBlock[g - 1])) return false;
  }
  Timer::stop("==== ==== FWT GroupYImages");

  Timer::start();
  // Coarse to fine is required: each level carries down the maps of the one before and reads the
  // blocks it inverted.
  if (!f->DNSYUV3D_Group_Level3(block, noiseBlock, &uvBlock, groupBlock)) return false;
  Timer::stop("==== ==== DNSYUV3D_Group_Level3");
  Timer::start();
  if (!f->DNSYUV3D_Group_Level2(block, noiseBlock, &uvBlock, groupBlock)) return false;
  Timer::stop("==== ==== DNSYUV3D_Group_Level2");
  Timer::start();
  if (!f->DNSYUV3D_Group_Level1(block, noiseBlock, &uvBlock, groupBlock)) return false;
  Timer::stop("==== ==== DNSYUV3D_Group_Level1");

  Timer::start();
  // The high bands took no part in the block transforms, so they still give the size at which the
  // Y bands are rebuilt.
  const int W = hBand[0].m_nWidth, H = hBand[0].m_nHeight;
  for (int k = 0; k < size; ++k) {
    if (!BlockToBand(f, &block[k], &yBand[k], W, H)) return false;
    if (pre && !BlockToBand(f, &noiseBlock[k], &noiseY[k], W, H)) return false;
  }
  for (int g = 1; g < groups; ++g)
    if (!BlockToBand(f, &groupBlock[g - 1], &groupY[g - 1], W, H)) return false;
  // Reads the size of yBand[0], so it has to follow the loop that rebuilds it.
  if (!f->IWTBlockUVImage_Level0(&uvBlock, &uvBand, yBand[0].m_nWidth, yBand[0].m_nHeight))
    return false;
  Release(uvBlock);
  Timer::stop("==== ==== IWTBlock");

  Timer::start();
  if (!f->DNSYUV3D_Group_Level0(yBand, hBand, noiseY, noiseH, &uvBand, groupY, groupH, out))
    return false;
  Timer::stop("==== ==== DNSYUV3D_Group_Level0");
  return true;
}

}  // namespace

bool CMultiFrameYUVDNSFilter::Fusion3DImage_Group(CYUV420Image* out) {
  return GroupFusion(this, out);
}

// Repeats the base body because `this` has the derived type here, which selects the optimised
// conversions.
bool CMultiFrameYUVDNSFilterOpt::Fusion3DImage_Group(CYUV420Image* out) {
  return GroupFusion(this, out);
}
