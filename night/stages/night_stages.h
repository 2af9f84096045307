// Stage kernels of the night pipeline that run around the exposure fusion.
// Each has a plain form (one thread) and an Opt form (rows over the default
// OpenMP team) with the same results, except where noted. The night flow's
// members forward to these with their own parameters.
#pragma once

#include <functional>

#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

namespace fuse_night {

// Asked at a stage's numbered checkpoints; true ends the stage with false.
using Checkpoint = std::function<bool(int)>;

// Exposures a packed stack may hold (row pointers and ratio entries).
constexpr int kMaxPackedExposures = 8;
// Exposures a weight map may hold.
constexpr int kMaxWeightExposures = 16;

// The detail stacks carry each cell's three differences in quarters of the
// low band's step (H0 = 2 (C + D - E - F), H1 = 2 (C + E - D - F), H2 =
// 2 (C + F - D - E)): the packing loses nothing, and the gains of the stages
// after it (the highlight extension, the blend, the normalisation, the local
// curves) are rounded at a quarter of a step instead of a whole one, where
// most of the samples are a step or two. The way back to YUV 4:2:0 rounds
// once. The samples stay within +-kDetailMax (the low band's 511 in
// quarters), which is also the stacks' maximum level.
constexpr int kDetailScale = 4;
constexpr int kDetailMax = 511 * kDetailScale;

// The flow parameters these stages read, with their registered defaults.
struct StageParams {
  bool bExtendLongEnable = true;
  int nSatuThre = 384;
  int nSlope = 512;
  bool bClipExtendEnable = true;
  bool bGhostProcEnable = true;
  bool bGammaAftNormEnable = true;
  int nMaxGamma = 15;
  int nHiTh[2] = {192, 224};
  int nLoTh[2] = {32, 64};
  bool m_bDebugDumpEnable = true;
  // Recomputed from nHiTh / nLoTh by every BuildWeight.
  int m_nHiThScale = 65536 / 32;
  int m_nLoThScale = 65536 / 32;
};

// Packs the base frame and K - 1 further exposures (consecutive images, each
// of the base frame's size) into the half-resolution low-pass (L, Cb, Cr) and
// detail (H0, H1, H2 in quarters of L's step, maximum level kDetailMax)
// stacks, 3K channels each, and the highlight mask.
// False for K outside 1..8, missing or differently sized frames, or no buffer.
bool PackYUVImages(const StageParams& p, CYUV420Image* base, CYUV420Image* further, int K,
                   CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* mask);
bool PackYUVImagesOpt(const StageParams& p, CYUV420Image* base, CYUV420Image* further, int K,
                      CMultiChannelImage* low, CMultiChannelImage* high, CGrayImage* mask);

// a -= b and b += a, over the written image's rows; each image is addressed
// through its own width and channel count and the rows of the read image are
// clamped to its height. Only pixels and channels present in both are touched.
void SubtractEdge(CMultiChannelImage* a, CMultiChannelImage* b);
void AddBackEdge(CMultiChannelImage* a, CMultiChannelImage* b);
void SubtractEdgeOpt(CMultiChannelImage* a, CMultiChannelImage* b);
void AddBackEdgeOpt(CMultiChannelImage* a, CMultiChannelImage* b);

// curve[i] = round(scale * (i / n)^gamma), gain[i] = curve[i] * 512 / i, for
// i = 0..n (gain[0] = curve[0] * 512). Nothing for n < 0.
void BuildGainList(float gamma, int* curve, int* gain, int n, int scale);

// Brings the fused low band's luma peak (or its masked highlight level) to
// 511 with a mean-preserving gamma (or a linear gain) and scales chroma and
// detail alike. The Opt form also clamps when no scaling is needed. An empty
// image stays unchanged. Always true. When it scales, a 3-channel detail
// image gains a fourth channel: what the low band's rounding to whole steps
// left out, in the detail's quarters (the local curves carry it on, the way
// back to YUV 4:2:0 adds it to four times the low band).
bool NormalizeFusionImage(const StageParams& p, CMultiChannelImage* fused, CGrayImage* mask,
                          CMultiChannelImage* detail);
bool NormalizeFusionImageOpt(const StageParams& p, CMultiChannelImage* fused, CGrayImage* mask,
                             CMultiChannelImage* detail);

// Weights of K exposures from their luma at one pixel (exposure order); they
// add up to 128. The second form also gives the ghost byte.
bool EstimateWeight(const StageParams& p, const unsigned char* Y, unsigned char* W, int K);
bool EstimateWeight(const StageParams& p, const unsigned char* Y, unsigned char* W,
                    unsigned char* ghost, int K);

// Full-resolution weight image (K channels) of the base frame and the K - 1
// further exposures (consecutive, the base frame's width; rows clamped to
// each frame's height), optionally with the ghost map. Recomputes the
// threshold scales in p. Dumps only while p.m_bDebugDumpEnable is set.
// False for K outside 1..16, missing or narrower frames, or no buffer.
bool BuildWeight(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                 CImageDataArray<unsigned char>* weights, int K);
bool BuildWeight(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                 CImageDataArray<unsigned char>* weights, CGrayImage* ghost, int K);
bool BuildWeightOpt(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                    CImageDataArray<unsigned char>* weights, int K);
bool BuildWeightOpt(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                    CImageDataArray<unsigned char>* weights, CGrayImage* ghost, int K);

// Moves weight of the further exposures back to exposure 0 where the ghost
// map marks motion: t = (g * F[k]) >> 7 leaves F[k], F[0] gains 2 x the sum
// of t, saturating at 255. False when the ghost map's size differs.
bool ApplyGhostWeights(CGrayImage* ghost, CImageDataArray<unsigned char>* weights);

// Per-pixel weighted mean of the K = channels / n exposures of the stack
// (n samples each) into result (n channels, stack size). False for n outside
// 1..8, a weight map of another width or channel count than K (or without
// rows), or no buffer for the result (left empty).
bool FusionImage(CMultiChannelImage* stack, int n, CImageDataArray<unsigned char>* weights,
                 CMultiChannelImage* result);
bool FusionImageOpt(CMultiChannelImage* stack, int n, CImageDataArray<unsigned char>* weights,
                    CMultiChannelImage* result);

// Writes channel k of a byte array as the gray bitmap printf(fmt, k).
bool SaveByteChannels(CImageDataArray<unsigned char>* img, const char* fmt);

}  // namespace fuse_night

class CGaussianPyramidOpt2;

namespace fuse_night {

// Back to YUV 4:2:0 at twice the low-pass size: luma from L and the three
// detail bands in quarters of L's step (detail rows clamped to its height),
// each pixel rounded once (a fourth detail channel, when there is one, is
// added to four times L first), chroma from channels 1
// and 2 when the low-pass image has them. False when out cannot be sized or
// the detail image is narrower or has fewer than 3 channels.
bool YUVHImageToYUV420Image(CMultiChannelImage* low, CMultiChannelImage* detail,
                            CYUV420Image* out);
bool YUVHImageToYUV420ImageOpt(CMultiChannelImage* low, CMultiChannelImage* detail,
                               CYUV420Image* out);

// Blends the low-band stack (3K channels) with the weight map (K channels,
// the stack's size) through a Laplacian pyramid of at most 16 levels into
// fused (3 channels). Both inputs are consumed (emptied). `opt` picks the
// Opt blend and band kernels; `dump` writes the fused luma. *levels, when
// given, receives the low-pass level. False at the first failing step.
bool FuseExposurePyramid(CGaussianPyramidOpt2* pyramid, CMultiChannelImage* stack,
                         CImageDataArray<unsigned char>* weights, CMultiChannelImage* fused,
                         bool opt, bool dump, int* levels = nullptr);

}  // namespace fuse_night

class CSmoothFilter5x5;
class CMorphologyFilter;

namespace fuse_night {

// The exposure weights at half resolution from whole frames (the base frame
// and K - 1 further exposures aligned onto it): full-size weights, with the
// ghost map moving weight back to the base where `bGhostProcEnable` is set,
// smoothed; reduced 2:1 into W (ceil(w / 2) x ceil(h / 2) x K) and smoothed
// once; Ws is W smoothed five more times. `opt` picks the Opt BuildWeight.
// Dumps follow p.m_bDebugDumpEnable. False when a weight image or a level
// cannot be had, or when `stop` (if given) answers true at 78 (before the
// ghost step), 92 (before the reduction) or 116 (before Ws); W and Ws are
// then not to be used.
// Timer labels of the weight build, by the road that runs it: none (the
// weight thread), the parallel pipeline's calling thread ("==== ====
// BuildWeight" around the full-size map, with "==== ==== ==== BuildWeightnExpNum"
// and "==== ==== ==== SmoothBYTEImage" inside it when there is no ghost map,
// then "==== ==== SmoothBYTEImage" around the half-size smoothing), or the
// plain pipeline ("==== BuildWeight", then "==== SmoothBYTEImage").
enum class WeightTimers { kNone, kCallingThread, kPlain };

bool BuildHalfWeights(StageParams& p, CGaussianPyramidOpt2* pyramid, CSmoothFilter5x5* smooth,
                      CMorphologyFilter* morphology, CYUV420Image* base, CYUV420Image* further,
                      int K, CImageDataArray<unsigned char>* W,
                      CImageDataArray<unsigned char>* Ws, bool opt,
                      const Checkpoint& stop = nullptr,
                      WeightTimers timers = WeightTimers::kNone);

}  // namespace fuse_night

namespace fuse_night {

// The whole exposure stage: packs the base frame and the K - 1 further
// exposures, blends the detail bands with Ws (computed here from W by five
// smoothings when Ws is null or empty, as the plain pipeline does) and the
// low band through the exposure pyramid with W. W (and a given Ws) must be
// the packed size with K channels. On success fusedLow / fusedHigh hold the
// 3-channel results and mask the highlight mask, ready for
// NormalizeFusionImage; W is consumed. `stop` (if given) is asked at 1127
// (after the packing) and 1134 (after the detail blend).
bool FuseExposureStage(const StageParams& p, CGaussianPyramidOpt2* pyramid,
                       CSmoothFilter5x5* smooth, CYUV420Image* base, CYUV420Image* further, int K,
                       CImageDataArray<unsigned char>* W, CImageDataArray<unsigned char>* Ws,
                       CMultiChannelImage* fusedLow, CMultiChannelImage* fusedHigh,
                       CGrayImage* mask, bool opt, const Checkpoint& stop = nullptr);

}  // namespace fuse_night

namespace fuse_night {

// Burst settings the pipeline derives from the ISO of frame 0.
struct IsoSettings {
  int nMaxFrameNum = 1;    // base frames to fuse (not yet limited to those present)
  float fYUVNoise[3] = {};  // Y, U, V noise over 1024
  int nSharpenGain = 0;
};

// Lists of n >= 1 entries, nISOList ascending: below the first ISO one frame
// and entry 0; at or above the last, the last entry; between, the noise and
// sharpening gain interpolated linearly (64-bit products, quotients
// truncated) and the lower entry's frame count.
IsoSettings SettingsFromISO(int nISO, int n, const int* nISOList, const int* nYNoiseList,
                            const int* nUNoiseList, const int* nVNoiseList,
                            const int* nMaxFrameNumList, const int* nSharpenGainList);

// Pixels of value 255 in the first `width` columns (at most the frame's) of
// `height` Y rows, rows clamped to the frame's height; per-processor counts.
long long CountSaturatedPixels(CYUV420Image* frame, int width, int height);

// Pre-weights of a reference from its sharpness ratio r to the main frame
// (r infinite when the main frame measures 0, not a number when both do):
// trunc(r * r * 16) in 1..16, and trunc(r * r * 128 + 0.5) (one fused
// multiply-add) in 0..128.
int SharpnessWeight16(double r);
int SharpnessWeight128(double r);

}  // namespace fuse_night
