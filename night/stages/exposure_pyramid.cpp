// The way back to YUV 4:2:0 and the exposure pyramid of the low band.
#include <algorithm>
#include <cstdio>

#include "denoise/multiframe/band_kernels.h"
#include "imaging/memory/timer.h"
#include "imaging/morphology/morphology.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "imaging/pyramid/short_parallel.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "night/stages/night_stages.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse_night {
namespace {

// Upper bound on pyramid levels, level 0 included. Halving stops at a side of 4 or less, which 15
// halvings reach from a side of up to 131072.
constexpr int kLevels = 16;

// 8-bit sample from four times a reconstruction sum (the low band plus the
// detail in quarters): 0 below 0, else the sum halved to the nearest (halves
// up), up to 255.
inline unsigned char Rebuild4(int s4) {
  // The sum arrives times four and is halved as well, hence the shift by 3 with 4 added for
  // rounding. 1604 stands for 401 and gives 201; 2044 would give 256 and is cut to 255.
  return s4 < 0 ? 0 : (unsigned char)std::min((s4 + 4) >> 3, 255);
}

// The cell's four samples (top left, top right, bottom left, bottom right);
// a fourth detail channel, when there is one, holds what the low band's
// rounding left out, in the same quarters.
inline void RebuildCell(int l, const short* h, bool rest, unsigned char* out) {
  // h[3] may be read only when the detail image has a fourth channel; otherwise it belongs to the
  // next cell. h0 separates top from bottom, h1 left from right, h2 the two diagonals. With l4 =
  // 800 and h = 40, 8, 0 the sums are 848, 832, 768 and 752, giving samples 106, 104, 96 and 94.
  const int l4 = kDetailScale * l + (rest ? h[3] : 0), h0 = h[0], h1 = h[1], h2 = h[2];
  out[0] = Rebuild4(l4 + h0 + h1 + h2);
  out[1] = Rebuild4(l4 + h0 - h1 - h2);
  out[2] = Rebuild4(l4 - h0 + h1 - h2);
  out[3] = Rebuild4(l4 - h0 - h1 + h2);
}

// Turns one low-band row into luma rows 2y and 2y+1 and chroma row y. No two values of y write the
// same output row, which is what lets the parallel form hand out rows freely.
void UnpackRow(CMultiChannelImage* low, CMultiChannelImage* detail, CYUV420Image* out, int y) {
  const int w = low->m_nWidth, lc = low->m_nChannels, dc = detail->m_nChannels;
  const int ow = out->m_nWidth, oh = out->m_nHeight;
  const short* l = low->m_pData + (size_t)y * w * lc;
  // The detail image is stepped by its own width, as it may be wider than the low band. If it has
  // fewer rows, its last one is repeated.
  const short* d = detail->m_pData + (size_t)std::min(y, detail->m_nHeight - 1) * detail->m_nWidth * dc;
  unsigned char* y0 = out->m_pY + (size_t)std::min(2 * y, oh - 1) * ow;
  unsigned char* y1 = out->m_pY + (size_t)std::min(2 * y + 1, oh - 1) * ow;
  unsigned char* uv = out->m_pUV + (size_t)y * ow;
  for (int x = 0; x < w; ++x) {
    unsigned char s[4];
    RebuildCell(l[(size_t)x * lc], d + (size_t)x * dc, dc > 3, s);
    y0[2 * x] = s[0], y0[2 * x + 1] = s[1];
    y1[2 * x] = s[2], y1[2 * x + 1] = s[3];
    // With a single-channel low band the chroma plane is not written and keeps whatever the output
    // held.
    if (lc > 1) {
      uv[2 * x] = fuse_band::Chroma8(l[(size_t)x * lc + 1]);
      uv[2 * x + 1] = fuse_band::Chroma8(l[(size_t)x * lc + 2]);
    }
  }
}

bool PrepareUnpack(CMultiChannelImage* low, CMultiChannelImage* detail, CYUV420Image* out) {
  if (low == nullptr || detail == nullptr || out == nullptr) return false;
  const int w = low->m_nWidth, h = low->m_nHeight;
  // An empty low band passes without a look at its data or the detail image; the callers then
  // unpack no rows.
  if (w > 0 && h > 0 &&
      (low->m_pData == nullptr || low->m_nChannels < 1 || detail->m_pData == nullptr ||
       detail->m_nChannels < 3 || detail->m_nWidth < w || detail->m_nHeight < 1))
    return false;
  // An output that already has the right size keeps its buffer; any other is created anew at twice
  // the low band's size.
  if (out->m_nWidth != 2 * w || out->m_nHeight != 2 * h || out->m_pY == nullptr)
    if (!out->Create(2 * w, 2 * h)) return false;
  return true;
}

// Drops a level's content by assigning an empty image. FuseExposurePyramid also applies it to
// images its caller owns.
template <class T>
void Release(T* img) {
  *img = T();
}

// W[L] from W[L-1], padded to even size first when needed.
bool ReduceWeights(CGaussianPyramidOpt2* pyr, CImageDataArray<unsigned char>* src,
                   CImageDataArray<unsigned char>* dst) {
  const int w = src->m_nWidth, h = src->m_nHeight, K = src->m_nChannels;
  // Rounds odd sizes up to even, so a 101 x 75 map is padded to 102 x 76 and reduced to 51 x 38.
  // Even sizes skip the extra copy.
  const int pw = (w + 1) & ~1, ph = (h + 1) & ~1;
  CImageDataArray<unsigned char> padded;
  unsigned char* from = src->m_pData;
  if (pw != w || ph != h) {
    if (!padded.SetSize(pw, ph, K)) return false;
    pyr->FillByteImage(src->m_pData, padded.m_pData, w, h, pw, ph, K);
    from = padded.m_pData;
  }
  if (!dst->SetSize(pw / 2, ph / 2, K)) return false;
  return pyr->DownScaleByteImage2(from, dst->m_pData, pw, ph, K, false);
}

// dst = src smoothed `times` times; an image too small to smooth keeps the
// values of src.
bool SmoothedCopy(CSmoothFilter5x5* smooth, CImageDataArray<unsigned char>* src,
                  CImageDataArray<unsigned char>* dst, int times) {
  if (!dst->SetSize(src->m_nWidth, src->m_nHeight, src->m_nChannels)) return false;
  std::copy(src->m_pData, src->m_pData + (size_t)src->m_nWidth * src->m_nHeight * src->m_nChannels,
            dst->m_pData);
  // Smoothing runs in place on the copy, so src stays as it was and can still serve as the sharper
  // map.
  for (int i = 0; i < times; ++i) smooth->SmoothBYTEImage(dst, dst, true);
  return true;
}

}  // namespace

bool YUVHImageToYUV420Image(CMultiChannelImage* low, CMultiChannelImage* detail,
                            CYUV420Image* out) {
  if (!PrepareUnpack(low, detail, out)) return false;
  for (int y = 0; y < low->m_nHeight && low->m_nWidth > 0; ++y) UnpackRow(low, detail, out, y);
  return true;
}

// Same result as YUVHImageToYUV420Image, with the rows shared out over the team when there is
// chroma; a luma-only image is unpacked serially.
bool YUVHImageToYUV420ImageOpt(CMultiChannelImage* low, CMultiChannelImage* detail,
                               CYUV420Image* out) {
  if (!PrepareUnpack(low, detail, out)) return false;
  // A zero width also zeroes the row count, so UnpackRow is never entered for an image without
  // data.
  const int h = low->m_nWidth > 0 ? low->m_nHeight : 0;
  if (low->m_nChannels > 1) {
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y) UnpackRow(low, detail, out, y);
    });
  } else {
    for (int y = 0; y < h; ++y) UnpackRow(low, detail, out, y);
  }
  return true;
}

// Blends K exposures by pyramid: each level of the stack is reduced to the detail its coarser
// level cannot reproduce, blended with that level's weights, and the blended levels are then
// summed from coarse to fine into `fused`. It consumes its inputs: stack and weights serve as
// level 0 and are emptied on the way, so callers must be done with both.
bool FuseExposurePyramid(CGaussianPyramidOpt2* pyr, CMultiChannelImage* stack,
                         CImageDataArray<unsigned char>* weights, CMultiChannelImage* fused,
                         bool opt, bool dump, int* levels) {
  if (pyr == nullptr || stack == nullptr || weights == nullptr || fused == nullptr) return false;
  const int K = stack->m_nChannels / 3;
  // The stack holds three channels per exposure and the weights one, at equal size. Seven channels
  // give K = 2 and are refused, since 3 * 2 is not 7.
  if (K < 1 || stack->m_nChannels != 3 * K || stack->m_nWidth < 1 || stack->m_nHeight < 1 ||
      weights->m_nWidth != stack->m_nWidth || weights->m_nHeight != stack->m_nHeight ||
      weights->m_nChannels != K)
    return false;
  auto blend = opt ? FusionImageOpt : FusionImage;
  auto subtract = opt ? SubtractEdgeOpt : SubtractEdge;
  auto addBack = opt ? AddBackEdgeOpt : AddBackEdge;
  // The fast form runs the stack's reduce and expand row-parallel (the same
  // samples as the object's serial kernels).
  auto reduce = [&](CMultiChannelImage* from, CMultiChannelImage* to) {
    return opt ? fuse::pyramid::DownScaleImage2Parallel(pyr, from, to)
               : pyr->DownScaleImage(from, to, false, false);
  };
  auto expand = [&](CMultiChannelImage* from, CMultiChannelImage* to) {
    return opt ? fuse::pyramid::UpScaleImage2Parallel(from, to)
               : pyr->UpScaleImage(from, to, false, false);
  };
  // F has one image fewer because level 0 of the result is the caller's own image. T is the
  // scratch image for every expanded level.
  CMultiChannelImage S[kLevels], F[kLevels - 1], T;
  CImageDataArray<unsigned char> W[kLevels];
  CMultiChannelImage* s[kLevels];
  CImageDataArray<unsigned char>* w[kLevels];
  CMultiChannelImage* f[kLevels];
  s[0] = stack, w[0] = weights, f[0] = fused;
  for (int i = 1; i < kLevels; ++i) s[i] = &S[i], w[i] = &W[i], f[i] = &F[i - 1];

  Timer::start();
  int top = 0;
  // The next level must be reduced from s[L-1] before subtract turns that image into detail, and
  // the blend must follow the subtraction. A 512 x 384 stack ends at level 7 with 4 x 3.
  for (int L = 1; L < kLevels; ++L) {
    if (!ReduceWeights(pyr, w[L - 1], w[L])) return false;
    if (!reduce(s[L - 1], s[L])) return false;
    if (!expand(s[L], &T)) return false;
    subtract(s[L - 1], &T);
    if (!blend(s[L - 1], 3, w[L - 1], f[L - 1])) return false;
    Release(s[L - 1]);
    Release(w[L - 1]);
    printf("Level=%d\n", L);
    top = L;
    if (s[L]->m_nWidth <= 4 || s[L]->m_nHeight <= 4) break;
  }
  // The coarsest level had nothing subtracted, so this blend carries the base brightness that the
  // sums below start from.
  if (!blend(s[top], 3, w[top], f[top])) return false;
  Release(s[top]);
  Release(w[top]);
  printf("Fusion low pass\n");
  // Runs from coarse to fine, because f[L] must already contain all coarser levels when it is
  // expanded. The last pass, L = 1, completes `fused`.
  for (int L = top; L >= 1; --L) {
    if (!expand(f[L], &T)) return false;
    addBack(&T, f[L - 1]);
    Release(f[L]);
    printf("Fusion Level=%d\n", L - 1);
  }
  Timer::stop("==== up_FusionImage");
  if (dump) fused->DumpSingleChannel((char*)"Dump/FusionY.bmp", 0, 511, 255, 0);
  // This is the index of the coarsest level, one less than the number of levels blended.
  if (levels != nullptr) *levels = top;
  return true;
}

// Builds the full-size weight map, smooths it, halves it to the low band's size as W and derives
// Ws from W. The parameters are not const because the weight build updates them, and
// WeightJob::Finish later stores those scales.
bool BuildHalfWeights(StageParams& p, CGaussianPyramidOpt2* pyr, CSmoothFilter5x5* smooth,
                      CMorphologyFilter* morph, CYUV420Image* base, CYUV420Image* further, int K,
                      CImageDataArray<unsigned char>* W, CImageDataArray<unsigned char>* Ws,
                      bool opt, const Checkpoint& stop, WeightTimers timers) {
  if (pyr == nullptr || smooth == nullptr || morph == nullptr || W == nullptr || Ws == nullptr)
    return false;
  const bool dump = p.m_bDebugDumpEnable;
  const bool timed = timers != WeightTimers::kNone;
  const bool inner = timers == WeightTimers::kCallingThread;  // labels inside the full-size map
  const bool plain = timers == WeightTimers::kPlain;
  auto start = [](bool on) {
    if (on) Timer::start();
  };
  auto stopTimer = [](bool on, const char* label) {
    if (on) Timer::stop(label);
  };
  CImageDataArray<unsigned char> F;
  start(timed);
  if (p.bGhostProcEnable) {
    CGrayImage G;
    if (!(opt ? BuildWeightOpt(p, base, further, &F, &G, K) : BuildWeight(p, base, further, &F, &G, K)))
      return false;
    printf("Build Weight map done\n");
    // The weights are smoothed before the ghost map is applied, so at full size the ghost
    // correction itself is not blurred.
    smooth->SmoothBYTEImage(&F, &F, true);
    printf("Smooth Weight map done\n");
    smooth->SmoothYImage(&G, &G, true);
    // The diamond pass runs only if the square pass succeeded; failure of either does not stop the
    // weight build.
    if (morph->Max3x3_Square_opt(&G, &G)) morph->Max3x3_Diamond_opt(&G, &G);
    printf("ghostmap process done done\n");
    if (dump) G.SaveBitmapFile((char*)"dump/GhostSmooth.bmp");
    // Checkpoint 78 exists only on the ghost path, while 92 and 116 are passed on both.
    if (stop && stop(78)) return false;
    ApplyGhostWeights(&G, &F);
    printf("Ghost modified Weight map done\n");
    if (dump) SaveByteChannels(&F, "dump/Weightm_%d.bmp");
  } else {
    start(inner);
    if (!(opt ? BuildWeightOpt(p, base, further, &F, K) : BuildWeight(p, base, further, &F, K)))
      return false;
    stopTimer(inner, "==== ==== ==== BuildWeightnExpNum");
    printf("Build Weight map done\n");
    start(inner);
    smooth->SmoothBYTEImage(&F, &F, true);
    stopTimer(inner, "==== ==== ==== SmoothBYTEImage");
    printf("Smooth Weight map done\n");
    if (dump) SaveByteChannels(&F, "dump/WeightSmooth_%d.bmp");
  }
  stopTimer(timed, plain ? "==== BuildWeight" : "==== ==== BuildWeight");
  if (stop && stop(92)) return false;
  if (!ReduceWeights(pyr, &F, W)) return false;
  // The full-size map has K channels and is no longer needed once W exists, so it is dropped
  // before the remaining smoothing.
  Release(&F);
  if (dump) SaveByteChannels(W, "dump/WeightDS_%d.bmp");
  start(timed);
  smooth->SmoothBYTEImage(W, W, true);
  stopTimer(timed, plain ? "==== SmoothBYTEImage" : "==== ==== SmoothBYTEImage");
  printf("Smooth Weight map done\n");
  if (dump) SaveByteChannels(W, "dump/WeightDSSmooth_%d.bmp");
  if (stop && stop(116)) return false;
  // Ws starts from the already smoothed W and gets five further passes; W itself does not change
  // here.
  return SmoothedCopy(smooth, W, Ws, 5);
}

// Packs the exposures into a low and a high band and fuses each its own way: the high band in one
// blend with the smoother Ws, the low band through the pyramid with W.
bool FuseExposureStage(const StageParams& p, CGaussianPyramidOpt2* pyr, CSmoothFilter5x5* smooth,
                       CYUV420Image* base, CYUV420Image* further, int K,
                       CImageDataArray<unsigned char>* W, CImageDataArray<unsigned char>* Ws,
                       CMultiChannelImage* fusedLow, CMultiChannelImage* fusedHigh,
                       CGrayImage* mask, bool opt, const Checkpoint& stop) {
  if (pyr == nullptr || smooth == nullptr || W == nullptr || fusedHigh == nullptr) return false;
  CMultiChannelImage low, high;
  Timer::start();
  if (!(opt ? PackYUVImagesOpt : PackYUVImages)(p, base, further, K, &low, &high, mask))
    return false;
  Timer::stop("==== PackYUVImages");
  printf("Packing Data done\n");
  if (stop && stop(1127)) return false;
  auto sized = [&](CImageDataArray<unsigned char>* m) {
    // The weights were built separately from the packing, so their size and channel count are
    // checked against the low band before any blend uses them.
    return m->m_pData != nullptr && m->m_nWidth == low.m_nWidth && m->m_nHeight == low.m_nHeight &&
           m->m_nChannels == K;
  };
  if (!sized(W)) return false;
  CImageDataArray<unsigned char> own;
  // A caller may pass no Ws, or an empty one; it is then made here with the same five passes
  // BuildHalfWeights uses. `own` lives to the end of the function, so Ws may point at it.
  if (Ws == nullptr || Ws->m_pData == nullptr) {
    if (!SmoothedCopy(smooth, W, &own, 5)) return false;
    Ws = &own;
  }
  if (!sized(Ws)) return false;
  Timer::start();
  if (!(opt ? FusionImageOpt : FusionImage)(&high, 3, Ws, fusedHigh)) return false;
  Timer::stop("==== FusionImage");
  printf("Fusion H3 done\n");
  if (stop && stop(1134)) return false;
  // Has to come last: the pyramid empties W, from which the fallback Ws above is copied. After
  // this call the caller's W no longer holds weights.
  return FuseExposurePyramid(pyr, &low, W, fusedLow, opt, p.m_bDebugDumpEnable);
}

}  // namespace fuse_night
