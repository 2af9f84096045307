// Temporal denoise per wavelet level of the full and grouped roads: levels 3
// to 1 on the low bands cut from the frames' block images, level 0 on the
// level-0 bands with their high bands, each fusing the frames into the main
// frame, denoising the result spatially and writing the bands back.
#include <cstdarg>
#include <cstdio>

#include "denoise/multiframe/level_maps.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"

using fuse_mf::CarryWeights;
using fuse_mf::CombineThreshold;
using fuse_mf::Release;

namespace {

using Filter = CMultiFrameYUVDNSFilter;
using Extract = bool (CWaveletPyramid::*)(CMultiChannelImage*, CMultiChannelImage*);
using Replace = void (CWaveletPyramid::*)(CMultiChannelImage*, CMultiChannelImage*);
using Invert = void (CWaveletPyramid::*)(CMultiChannelImage*);

// Member-function pointers into CWaveletPyramid, so that one TemporalLevel body serves levels 3, 2
// and 1. They are applied to the filter as (f->*ops.extract)(...). Extract reports failure, which
// ends the level; replace and invert return nothing to check.
struct LevelOps {
  Extract extract;
  Replace replace;
  Invert invert;  // null at level 1: the caller inverts to level 0
};

// The inverse listed for a level leads to the next finer one: after level 3 it is
// IWTBlockImage_Level2, and the level-2 extract then reads the same block image. TemporalLevel
// therefore has to run in the order 3, 2, 1. An L other than 3 or 2 gets the level-1 set.
LevelOps OpsOf(int L) {
  if (L == 3)
    return {&CWaveletPyramid::ExtractYUVHImage_Level3, &CWaveletPyramid::ReplaceYUVHImage_Level3,
            &CWaveletPyramid::IWTBlockImage_Level2};
  if (L == 2)
    return {&CWaveletPyramid::ExtractYUVHImage_Level2, &CWaveletPyramid::ReplaceYUVHImage_Level2,
            &CWaveletPyramid::IWTBlockImage_Level1};
  return {&CWaveletPyramid::ExtractYUVHImage_Level1, &CWaveletPyramid::ReplaceYUVHImage_Level1,
          nullptr};
}

// Debug bitmaps under DNS3DDump/; failures are ignored.
class Dumper {
 public:
  explicit Dumper(const Filter* f) : on_(f->bDumpDebugFile == 1) {}
  // Takes printf-style arguments and formats them only when dumping is on. The name goes into
  // path_, which the next dump overwrites, so it is used at once.
  void Level(CMultiChannelImage* img, const char* fmt, ...) {
    if (!on_) return;
    va_list args;
    va_start(args, fmt);
    Format(fmt, args);
    va_end(args);
    img->DumpSingleChannel(path_, 0, img->m_nMaxLevel, 255, 0);
  }
  // U is channel 0 and V channel 1 of the same image, so one call writes two bitmaps; `when`
  // separates the state before the spatial denoise from the one after it.
  void Chroma(CMultiChannelImage* uv, int L, const char* when) {
    if (!on_) return;
    std::snprintf(path_, sizeof path_, "DNS3DDump/YUV3DLevel%d_U_%s.bmp", L, when);
    uv->DumpSingleChannel(path_, 0, uv->m_nMaxLevel, 127, 128);
    std::snprintf(path_, sizeof path_, "DNS3DDump/YUV3DLevel%d_V_%s.bmp", L, when);
    uv->DumpSingleChannel(path_, 1, uv->m_nMaxLevel, 127, 128);
  }
  void Map(CGrayImage* map, const char* fmt, ...) {
    if (!on_) return;
    va_list args;
    va_start(args, fmt);
    Format(fmt, args);
    va_end(args);
    map->SaveBitmapFile(path_);
  }

 private:
  // vsnprintf keeps at most 255 characters and a terminator, so a long name is shortened instead
  // of running past path_.
  void Format(const char* fmt, va_list args) { std::vsnprintf(path_, sizeof path_, fmt, args); }
  bool on_;
  char path_[256];
};

// Frames of the main road or group layout the level operations take.
bool CountsFit(const Filter* f, bool grouped) {
  // The limits match the fixed arrays: TemporalLevel keeps the images of groups 1 to 3 in
  // group[3], so nGroupNum may reach 4 but not 5, and the full road's frames must fit kMaxFrames.
  // Below 2 there would be nothing to fuse with the main image.
  if (grouped)
    return f->nGroupSize >= 2 && f->nGroupSize <= 4 && f->nGroupNum >= 2 && f->nGroupNum <= 4;
  return f->nFrameNum >= 2 && f->nFrameNum <= Filter::kMaxFrames;
}

// Level L's spatial denoise of the fused Y with the level's U, V: bit 0 of
// the key selects the 5x5 window, bit 1 the packed 8-bit form (the split
// leaves its remainder in the 16-bit images, which receive the result).
bool SpatialYUV(Filter* f, int L, CMultiChannelImage* y, CMultiChannelImage* uv,
                CGrayImage* noiseMap) {
  CNLMDNSFilter7x7Opt& nlm = f->NLMFilter;
  const int mode = f->bAftFusionFast2DEnable[L];
  // Points at the second entry of the level's row; the first is the luma level, which is passed
  // separately as maxY.
  int* uvNoise = &f->nYUVNoiseLevel[L][1];
  const int minY = f->nMinYNoiseLevel[L], maxY = f->nYUVNoiseLevel[L][0];
  // Luma coefficients are read at L + 1 and chroma ones at L. In the add-back tables luma entry 0
  // belongs to the level-0 high bands (see addH in TemporalLevel0), which chroma does not have.
  // Level 2 thus reads luma entry 3 and chroma entry 2.
  const int coef = f->nAftFusionYNoiseCoef[L + 1], alpha = f->nAlpha[L + 1];
  const int addY = f->nAddBackYLevelCoef[L + 1], addUV = f->nAddBackUVLevelCoef[L];
  // 2 at level 1 and 4 at level 3. The 8-bit split and the filter must get the same value, or the
  // packed part and its remainder would no longer belong together.
  const int shift = L + 1;
  CGrayImage* dir = &f->DirMap[L];
  if (mode == 0)
    return nlm.DNSYUVImage2D(y, uv, dir, noiseMap, minY, maxY, coef, alpha, uvNoise, addY, addUV,
                             shift);
  if (mode == 1)
    return nlm.DNSYUVImage2D_5x5(y, uv, dir, noiseMap, minY, maxY, coef, alpha, uvNoise, addY,
                                 addUV, shift);
  // A key outside 0 to 3 fails the level instead of falling back to one of the forms.
  if (mode != 2 && mode != 3) return false;
  CBGRImage packed;
  if (!f->YUV16ToYUV8Image(y, uv, &packed, shift)) return false;
  if (mode == 2)
    return nlm.DNSYUV8Image2D(&packed, y, uv, dir, noiseMap, minY, maxY, coef, alpha, uvNoise, addY,
                              addUV, shift);
  return nlm.DNSYUV8Image2D_5x5(&packed, y, uv, dir, noiseMap, minY, maxY, coef, alpha, uvNoise,
                                addY, addUV, shift);
}

// Levels 3 to 1 of both roads and both forms (uvBlock null: Y only;
// groupBlocks null: the full road).
bool TemporalLevel(Filter* f, int L, CMultiChannelImage* blocks, CMultiChannelImage* noiseBlocks,
                   CMultiChannelImage* uvBlock, CMultiChannelImage* groupBlocks) {
  // The null pointer alone picks the road: with groupBlocks, `blocks` holds the nGroupSize members
  // of the main group, and without it all nFrameNum frames.
  const bool grouped = groupBlocks != nullptr;
  if (!CountsFit(f, grouped) || blocks == nullptr) return false;
  const bool pre = f->bPre2DEnable == 1, yuv = uvBlock != nullptr;
  // Checked before any extraction, because with pre-denoising on every frame needs a noise image
  // beside its block image.
  if (pre && noiseBlocks == nullptr) return false;
  const int n = grouped ? f->nGroupSize : f->nFrameNum;
  const int groups = grouped ? f->nGroupNum : 1;
  const int T = CombineThreshold(f->nYUVNoiseLevel[L][0], f->nCombineThreCoef[L + 1]);
  // Level 3 runs first and has no coarser weights to blend in, so its share is 0. Level 2 reads
  // entry 3 and level 1 entry 2.
  const int shift = L + 1, blend = L == 3 ? 0 : f->nPrevCombineWCoef[L + 1];
  std::printf("%sLevel%d: CombineT=%d ", yuv ? "YUV3D" : "Y3D", L, T);
  const LevelOps ops = OpsOf(L);
  Dumper dump(f);
  CNLMDNSFilter7x7Opt& nlm = f->NLMFilter;

  // Index 0 of level and noise is the main frame, whose slot receives the fused result. group[g -
  // 1] holds group g, since group 0 is the fused main image itself. noiseMap passes from the
  // fusion to the spatial denoise.
  CMultiChannelImage level[Filter::kMaxFrames], noise[Filter::kMaxFrames], group[3], uv;
  CGrayImage noiseMap;
  for (int i = 0; i < n; ++i) {
    if (!(f->*ops.extract)(&blocks[i], &level[i])) return false;
    if (pre && !(f->*ops.extract)(&noiseBlocks[i], &noise[i])) return false;
    if (grouped)
      dump.Level(&level[i], "DNS3DDump/YUV3DLevel%d_InY_Group0_%d.bmp", L, i);
    else
      dump.Level(&level[i], "DNS3DDump/YUV3DLevel%d_InY%d.bmp", L, i);
  }
  // On the full road groups is 1 and the loop does not run. With 3 groups it fills group[0] and
  // group[1].
  for (int g = 1; g < groups; ++g) {
    if (!(f->*ops.extract)(&groupBlocks[g - 1], &group[g - 1])) return false;
    dump.Level(&group[g - 1], "DNS3DDump/YUV3DLevel%d_InY_Group%d.bmp", L, g);
  }

  // Temporal fusion into level image 0 (level 3 takes its map as it is).
  if (L < 3 && !CarryWeights(&f->GhostMap[L + 1], &f->GhostMap[L])) return false;
  // With pre-denoising the weights are also given the noise bands and the window mask; otherwise
  // the shorter overload works from the frames alone. Both are handed noiseMap, which the later
  // steps rely on.
  const bool fused = pre ? nlm.FusionImage(level, noise, &f->GhostMap[L], &noiseMap, f->nFusionWinW,
                                           f->nFusionMask1D, T, blend, n, shift)
                         : nlm.FusionImage(level, &f->GhostMap[L], &noiseMap, T, blend, n, shift);
  if (!fused) return false;
  // The grouped road fuses twice, so its dumps are numbered 0 (after the main group) and 1 (after
  // the group images); the full road has a single stage and no number.
  const char* stage = grouped ? "0" : "";
  dump.Level(&level[0], "DNS3DDump/YUV3DLevel%d_Fusion%s.bmp", L, stage);
  dump.Map(&noiseMap, "DNS3DDump/YUV3DLevel%d_NoiseCoef%s.bmp", L, stage);
  if (grouped) {
    if (L < 3 && !CarryWeights(&f->GroupGhostMap[L + 1], &f->GroupGhostMap[L])) return false;
    // Second stage: level[0] already holds the fused main group and is now merged with the other
    // groups' images. It has to follow FusionImage, because it takes both that result and the
    // noise map made there.
    if (!nlm.GroupFusionYImage(&level[0], group, &f->GroupGhostMap[L], &noiseMap, T, blend, groups,
                               shift))
      return false;
    dump.Level(&level[0], "DNS3DDump/YUV3DLevel%d_Fusion1.bmp", L);
    dump.Map(&noiseMap, "DNS3DDump/YUV3DLevel%d_NoiseCoef1.bmp", L);
  }

  // Spatial denoise of the fused Y.
  const bool dirs = L == 3
                        ? fuse_mf::StartDirMap(&f->DirMap[3], level[0].m_nWidth, level[0].m_nHeight)
                        : fuse_mf::CarryDirMap(f, &f->DirMap[L + 1], &f->DirMap[L]);
  if (!dirs) return false;
  // These settings live in the shared NLMFilter object and outlast the call, so each level sets
  // them again before filtering; otherwise the previous level's values would still apply.
  nlm.nDirThreCoef = f->nDirThreCoef[L + 1];
  nlm.bDirStrengthDamping = L != 3;
  nlm.nUVWCoef = f->nUVWCoef[L];
  nlm.nGhostAddBackY = f->nGhostAddBackYCoef[L + 1];
  nlm.nGhostAddBackUV = f->nGhostAddBackUVCoef[L];
  // Levels 3 to 1 filter no high bands here. TemporalLevel0 sets the real coefficient.
  nlm.nGhostAddBackH = 0;
  if (yuv) {
    // Chroma is not fused over time: the one U, V image is extracted here, denoised along with the
    // fused Y and put back into its block.
    if (!(f->*ops.extract)(uvBlock, &uv)) return false;
    dump.Chroma(&uv, L, "In");
    if (!SpatialYUV(f, L, &level[0], &uv, &noiseMap)) return false;
    dump.Chroma(&uv, L, "Out");
    dump.Map(&f->DirMap[L], "DNS3DDump/YUV3DLevel%d_Dir.bmp", L);
    (f->*ops.replace)(uvBlock, &uv);
    if (ops.invert != nullptr) (f->*ops.invert)(uvBlock);
    Release(uv);
  } else {
    // The Y-only form has a single variant, so bAftFusionFast2DEnable has no effect here. The
    // chroma noise and add-back values are still passed because the signature asks for them.
    if (!nlm.DNSYUVImage2D(&level[0], &f->DirMap[L], &noiseMap, f->nMinYNoiseLevel[L],
                           f->nYUVNoiseLevel[L][0], f->nAftFusionYNoiseCoef[L + 1],
                           f->nAlpha[L + 1], &f->nYUVNoiseLevel[L][1], f->nAddBackYLevelCoef[L + 1],
                           f->nAddBackUVLevelCoef[L], shift))
      return false;
  }
  Release(noiseMap);

  // Every other image follows the denoised main Y by its weight; all bands
  // go back into their block images.
  nlm.UpdateYImage(level, &f->GhostMap[L], n);
  // The group images sit in an array of their own that starts at group 1, so the main image is
  // passed apart from them. The count still includes group 0: with groups = 3 the array holds two
  // images.
  if (grouped) nlm.UpdateYImage(&level[0], group, &f->GroupGhostMap[L], groups);
  for (int i = 0; i < n; ++i) {
    if (grouped)
      dump.Level(&level[i], "DNS3DDump/YUV3DLevel%d_OutY_Group0_%d.bmp", L, i);
    else
      dump.Level(&level[i], "DNS3DDump/YUV3DLevel%d_OutY%d.bmp", L, i);
    (f->*ops.replace)(&blocks[i], &level[i]);
    if (ops.invert != nullptr) (f->*ops.invert)(&blocks[i]);
    // The noise bands go back and are inverted too, because the next finer level extracts its
    // noise from the same block images.
    if (pre) {
      (f->*ops.replace)(&noiseBlocks[i], &noise[i]);
      if (ops.invert != nullptr) (f->*ops.invert)(&noiseBlocks[i]);
    }
  }
  for (int g = 1; g < groups; ++g) {
    dump.Level(&group[g - 1], "DNS3DDump/YUV3DLevel%d_OutY_Group%d.bmp", L, g);
    (f->*ops.replace)(&groupBlocks[g - 1], &group[g - 1]);
    if (ops.invert != nullptr) (f->*ops.invert)(&groupBlocks[g - 1]);
  }
  // GhostMap[L], GroupGhostMap[L] and DirMap[L] are left in place on purpose: the next finer level
  // carries them down.
  return true;
}

// Level 0 of both roads and both forms: fusion of the Y bands with their
// high bands, then the final denoise into the output frame. The bands are
// consumed (released).
bool TemporalLevel0(Filter* f, CMultiChannelImage* yBands, CMultiChannelImage* hBands,
                    CMultiChannelImage* noiseY, CMultiChannelImage* noiseH,
                    CMultiChannelImage* uvBand, CMultiChannelImage* groupY,
                    CMultiChannelImage* groupH, CYUV420Image* out) {
  const bool grouped = groupY != nullptr;
  if (!CountsFit(f, grouped) || yBands == nullptr || hBands == nullptr || out == nullptr)
    return false;
  // Tested here because the road is chosen by groupY alone, while the group fusion below needs
  // both band arrays.
  if (grouped && groupH == nullptr) return false;
  const bool pre = f->bPre2DEnable == 1, yuv = uvBand != nullptr;
  if (pre && (noiseY == nullptr || noiseH == nullptr)) return false;
  const int n = grouped ? f->nGroupSize : f->nFrameNum;
  const int groups = grouped ? f->nGroupNum : 1;
  const int T = CombineThreshold(f->nYUVNoiseLevel[0][0], f->nCombineThreCoef[1]);
  const int blend = f->nPrevCombineWCoef[1];
  Dumper dump(f);
  CNLMDNSFilter7x7Opt& nlm = f->NLMFilter;
  if (!yuv) std::printf("Y3DLevel0_Fast: CombineT=%d ", T);
  for (int i = 0; i < n; ++i) {
    if (grouped)
      dump.Level(&yBands[i], "DNS3DDump/YUV3DLevel0_InY_Group0_%d.bmp", i);
    else
      dump.Level(&yBands[i], "DNS3DDump/YUV3DLevel0_InY%d.bmp", i);
  }
  for (int g = 1; g < groups; ++g)
    dump.Level(&groupY[g - 1], "DNS3DDump/YUV3DLevel0_InY_Group%d.bmp", g);

  // Level 0 refines the weights left by level 1, so levels 3 to 1 must have succeeded before. Both
  // maps are prepared ahead of the first fusion.
  if (!CarryWeights(&f->GhostMap[1], &f->GhostMap[0])) return false;
  if (grouped && !CarryWeights(&f->GroupGhostMap[1], &f->GroupGhostMap[0])) return false;
  CGrayImage noiseMap;
  if (grouped) Timer::start();
  // Y and high bands are fused in one call under the same weight map. The last argument is
  // nFusionMode, where the coarser levels pass their shift.
  const bool fused =
      pre ? nlm.FusionImage(yBands, hBands, noiseY, noiseH, &f->GhostMap[0], &noiseMap,
                            f->nFusionWinW, f->nFusionMask1D, T, blend, n, f->nFusionMode)
          : nlm.FusionImage(yBands, hBands, &f->GhostMap[0], &noiseMap, T, blend, n,
                            f->nFusionMode);
  if (!fused) return false;
  if (grouped) {
    Timer::stop("==== ==== ==== FusionImage");
    dump.Level(&yBands[0], "DNS3DDump/YUV3DLevel0_Fusion0.bmp");
    dump.Map(&noiseMap, "DNS3DDump/YUV3DLevel0_NoiseCoef0.bmp");
    Timer::start();
    // Merges the other groups into yBands[0] and hBands[0], which already hold the fused main
    // group, and goes on with the same noise map.
    if (!nlm.GroupFusionYH3Image(&yBands[0], &hBands[0], groupY, groupH, &f->GroupGhostMap[0],
                                 &noiseMap, T, blend, groups))
      return false;
    Timer::stop("==== ==== ==== GroupFusionYH3Image");
    dump.Level(&yBands[0], "DNS3DDump/YUV3DLevel0_Fusion1.bmp");
    dump.Map(&noiseMap, "DNS3DDump/YUV3DLevel0_NoiseCoef1.bmp");
  }
  // Only the main frame's bands take part in what follows.
  Release(f->GhostMap[0]);
  // The test of pre guards the indexing: without pre-denoising the noise arrays may be null. The
  // loop starts at 0, as the main frame's noise bands have served their purpose as well.
  for (int i = 0; pre && i < n; ++i) {
    Release(noiseY[i]);
    Release(noiseH[i]);
  }
  // Starts at 1: yBands[0] and hBands[0] hold the fusion result that the final denoise reads.
  for (int i = 1; i < n; ++i) {
    Release(yBands[i]);
    Release(hBands[i]);
  }
  for (int g = 1; g < groups; ++g) {
    Release(groupY[g - 1]);
    Release(groupH[g - 1]);
  }
  if (!grouped) {
    dump.Level(&yBands[0], "DNS3DDump/YUV3DLevel0_Fusion.bmp");
    dump.Map(&noiseMap, "DNS3DDump/YUV3DLevel0_NoiseCoef.bmp");
  }
  if (yuv) std::printf("YUV3DLevel0_Fast: CombineT=%d ", T);

  // Takes the direction map of level 1, which is why the spatial step of that level has to be
  // complete.
  if (!fuse_mf::CarryDirMap(f, &f->DirMap[1], &f->DirMap[0])) return false;
  nlm.nDirThreCoef = f->nDirThreCoef[1];
  nlm.bDirStrengthDamping = true;
  nlm.nUVWCoef = f->nUVWCoef[0];
  nlm.nGhostAddBackY = f->nGhostAddBackYCoef[1];
  nlm.nGhostAddBackUV = f->nGhostAddBackUVCoef[0];
  // Entry 0 of the luma table is the high bands' coefficient; the low band uses entry 1 two lines
  // above.
  nlm.nGhostAddBackH = f->nGhostAddBackYCoef[0];
  if (yuv) dump.Chroma(uvBand, 0, "In");

  // Final denoise: bit 0 of the key selects the 5x5 window, bit 1 the Y4UV
  // form (the blocks rebuilt to 8 bits first).
  const int mode = f->bAftFusionFast2DEnable[0];
  int* uvNoise = &f->nYUVNoiseLevel[0][1];
  const int minY = f->nMinYNoiseLevel[0], maxY = f->nYUVNoiseLevel[0][0];
  const int coef = f->nAftFusionYNoiseCoef[1], alpha = f->nAlpha[1];
  const int addY = f->nAddBackYLevelCoef[1], addUV = f->nAddBackUVLevelCoef[0];
  const int addH = f->nAddBackYLevelCoef[0], hCoef = f->nNoiseHCoef;
  CMultiChannelImage* y0 = &yBands[0];
  CMultiChannelImage* h0 = &hBands[0];
  CGrayImage* dir = &f->DirMap[0];
  // Stays false for a key outside 0 to 3; the function then fails without having touched out.
  bool ok = false;
  // Keys 0 and 1 work on the 16-bit bands directly and take h0 with its own add-back and noise
  // coefficients. The overloads without uvBand serve the Y-only form.
  if (yuv && mode == 0) {
    ok = nlm.DNSYUVHImage2D(y0, uvBand, h0, dir, &noiseMap, out, minY, maxY, coef, uvNoise, alpha,
                            addY, addUV, addH, hCoef);
  } else if (yuv && mode == 1) {
    ok = nlm.DNSYUVHImage2D_5x5(y0, uvBand, h0, dir, &noiseMap, out, minY, maxY, coef, uvNoise,
                                alpha, addY, addUV, addH, hCoef);
  } else if (!yuv && mode == 0) {
    ok = nlm.DNSYUVHImage2D(y0, h0, dir, &noiseMap, out, minY, maxY, coef, uvNoise, alpha, addY,
                            addUV, addH, hCoef);
  } else if (!yuv && mode == 1) {
    ok = nlm.DNSYUVHImage2D_5x5(y0, h0, dir, &noiseMap, out, minY, maxY, coef, uvNoise, alpha, addY,
                                addUV, addH, hCoef);
  } else if (mode == 2 || mode == 3) {
    // The grouped road times the 5x5 Y4UV pass and its conversion.
    const bool timed = grouped && yuv && mode == 3;
    CY4UVImage y4;
    if (timed) Timer::start();
    // The conversion takes in the high bands, so the passes after it get neither h0 nor addH and
    // hCoef. Without chroma YYH32Y4Image fills the same kind of image, and both forms share the
    // two passes.
    ok = yuv ? f->YYH3UV2Y4UVImage(y0, uvBand, h0, &y4) : f->YYH32Y4Image(y0, h0, &y4);
    if (ok && timed) Timer::stop("==== ==== ==== YYH3UV2Y4UVImage");
    if (ok) {
      if (timed) Timer::start();
      ok = mode == 2 ? nlm.DNSY4UVImage2D(&y4, dir, &noiseMap, out, minY, maxY, coef, uvNoise,
                                          alpha, addY, addUV)
                     : nlm.DNSY4UVImage2D_5x5(&y4, dir, &noiseMap, out, minY, maxY, coef, uvNoise,
                                              alpha, addY, addUV);
      if (ok && timed) Timer::stop("==== ==== ==== DNSY4UVImage2D_5x5");
    }
  }
  if (!ok) return false;
  if (yuv) Release(*uvBand);
  // Level 0 is the last user of its direction map, so it goes together with the remaining bands.
  Release(*dir);
  Release(*y0);
  Release(*h0);
  return true;
}

}  // namespace

// The null test matters because TemporalLevel reads a null uvBlock as the Y-only form; without it,
// missing chroma would be skipped silently instead of failing the call.
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Level3(CMultiChannelImage* blocks,
                                              CMultiChannelImage* noiseBlocks,
                                              CMultiChannelImage* uvBlock) {
  return uvBlock != nullptr && TemporalLevel(this, 3, blocks, noiseBlocks, uvBlock, nullptr);
}
// Must follow level 3, whose weight and direction maps it carries down and whose inverse prepared
// the block images.
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Level2(CMultiChannelImage* blocks,
                                              CMultiChannelImage* noiseBlocks,
                                              CMultiChannelImage* uvBlock) {
  return uvBlock != nullptr && TemporalLevel(this, 2, blocks, noiseBlocks, uvBlock, nullptr);
}
// Leaves the blocks at level 1: the caller has to invert them to level-0 bands before calling
// DNSYUV3D_Level0.
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Level1(CMultiChannelImage* blocks,
                                              CMultiChannelImage* noiseBlocks,
                                              CMultiChannelImage* uvBlock) {
  return uvBlock != nullptr && TemporalLevel(this, 1, blocks, noiseBlocks, uvBlock, nullptr);
}
// The two null group arrays select the full road. The noise arrays are needed only when
// bPre2DEnable is 1.
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Level0(CMultiChannelImage* yBands,
                                              CMultiChannelImage* hBands,
                                              CMultiChannelImage* noiseYBands,
                                              CMultiChannelImage* noiseHBands,
                                              CMultiChannelImage* uvBand, CYUV420Image* out) {
  return uvBand != nullptr && TemporalLevel0(this, yBands, hBands, noiseYBands, noiseHBands, uvBand,
                                             nullptr, nullptr, out);
}

// The first null selects the Y-only form, the second the full road, so chroma is neither read nor
// written.
bool CMultiFrameYUVDNSFilter::DNSY3D_Level3(CMultiChannelImage* blocks,
                                            CMultiChannelImage* noiseBlocks) {
  return TemporalLevel(this, 3, blocks, noiseBlocks, nullptr, nullptr);
}
bool CMultiFrameYUVDNSFilter::DNSY3D_Level2(CMultiChannelImage* blocks,
                                            CMultiChannelImage* noiseBlocks) {
  return TemporalLevel(this, 2, blocks, noiseBlocks, nullptr, nullptr);
}
bool CMultiFrameYUVDNSFilter::DNSY3D_Level1(CMultiChannelImage* blocks,
                                            CMultiChannelImage* noiseBlocks) {
  return TemporalLevel(this, 1, blocks, noiseBlocks, nullptr, nullptr);
}
// Uses up the bands as the YUV form does: after success the main frame's bands are released along
// with those of the other frames.
bool CMultiFrameYUVDNSFilter::DNSY3D_Level0(CMultiChannelImage* yBands, CMultiChannelImage* hBands,
                                            CMultiChannelImage* noiseYBands,
                                            CMultiChannelImage* noiseHBands, CYUV420Image* out) {
  return TemporalLevel0(this, yBands, hBands, noiseYBands, noiseHBands, nullptr, nullptr, nullptr,
                        out);
}

// Both pointers are tested because each null has a meaning in TemporalLevel: a null groupBlocks
// would run the full road over nFrameNum frames instead of nGroupSize.
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Group_Level3(CMultiChannelImage* blocks,
                                                    CMultiChannelImage* noiseBlocks,
                                                    CMultiChannelImage* uvBlock,
                                                    CMultiChannelImage* groupBlocks) {
  return uvBlock != nullptr && groupBlocks != nullptr &&
         TemporalLevel(this, 3, blocks, noiseBlocks, uvBlock, groupBlocks);
}
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Group_Level2(CMultiChannelImage* blocks,
                                                    CMultiChannelImage* noiseBlocks,
                                                    CMultiChannelImage* uvBlock,
                                                    CMultiChannelImage* groupBlocks) {
  return uvBlock != nullptr && groupBlocks != nullptr &&
         TemporalLevel(this, 2, blocks, noiseBlocks, uvBlock, groupBlocks);
}
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Group_Level1(CMultiChannelImage* blocks,
                                                    CMultiChannelImage* noiseBlocks,
                                                    CMultiChannelImage* uvBlock,
                                                    CMultiChannelImage* groupBlocks) {
  return uvBlock != nullptr && groupBlocks != nullptr &&
         TemporalLevel(this, 1, blocks, noiseBlocks, uvBlock, groupBlocks);
}
// groupHBands is not tested here; TemporalLevel0 rejects a null one once groupYBands has selected
// the grouped road.
bool CMultiFrameYUVDNSFilter::DNSYUV3D_Group_Level0(
    CMultiChannelImage* yBands, CMultiChannelImage* hBands, CMultiChannelImage* noiseYBands,
    CMultiChannelImage* noiseHBands, CMultiChannelImage* uvBand, CMultiChannelImage* groupYBands,
    CMultiChannelImage* groupHBands, CYUV420Image* out) {
  return uvBand != nullptr && groupYBands != nullptr &&
         TemporalLevel0(this, yBands, hBands, noiseYBands, noiseHBands, uvBand, groupYBands,
                        groupHBands, out);
}
