// The HDR engine as a filter: its 65 parameter keys (142 items), its member
// filters (alignment, ghost detection, local curves) whose blocks follow its
// own in the parameter text, the exposure slots and the ghost map kept from
// render to render, and the fusion stages.
//
// Exposures run from the darkest (index 0) to the brightest. Fusion weights
// are in 1/128 of the whole: the Opt class keeps them in 8 bits, the base
// class in signed 16 bits.
#pragma once

#include <atomic>

#include "hdr/alignment/align_filter.h"
#include "hdr/extensions/connection_check.h"
#include "hdr/ghost/ghost_filter.h"
#include "imaging/filters/filter.h"
#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "imaging/tonecurve/local_auto_curve_filter.h"

class CMultiExposureHDRProcessFlow : public CMultiFilterProcessFlow,
                                     public CGaussianPyramid2,
                                     public CSmoothFilter5x5 {
 public:
  // Most exposures of one render, and most pyramid levels.
  static constexpr int kMaxExposures = 8;
  static constexpr int kMaxLevels = 16;
  static constexpr int kCurvePoints = 34;
  static constexpr int kCfgVersionSize = 64;

  // Builds the member filters (each registers its own keys), sets the
  // labeller to 8-connectivity, then names the flow, lists the members and
  // registers the flow's keys with their defaults.
  CMultiExposureHDRProcessFlow();
  virtual ~CMultiExposureHDRProcessFlow();

  void InitParamList() override;
  // Name "CMultiExposureHDRProcessFlow".
  void CreateFilter() override;
  // The alignment, ghost and local-curve filters, in that order.
  void CreateFilterList() override;
  // Config version of the loaded parameter container ("0.0.0.0" unless one
  // supplied it).
  virtual char* GetStrCFgVersion();

  // ---- render pipelines ------------------------------------------------------
  // One HDR frame from n YUV 4:2:0 exposures (1..8, one size, ref the
  // reference) into result: the half-resolution pipeline on 16-bit weights
  // with its weight and detail-fusion threads, or, with bBGRProcessEnable,
  // every stage at full resolution on the calling thread. True when result
  // holds a frame (the reference alone when the alignment fails); false for
  // bad arguments, a failed stage or allocation, leaving the engine usable.
  bool Process(CYUV420Image* exposures, CYUV420Image* result, int n, int ref);
  // The full-resolution pipeline on exposures already in B, G, R.
  bool Process(CBGRImage* exposures, CYUV420Image* result, int n, int ref);
  // Brings back the loaded bCheckSatuEnable after a render whose ghost
  // embedding turned the saturation limit off; every render starts here.
  void RestoreLoadedSaturationCheck();

  // ---- exposure weights ----------------------------------------------------
  // Piecewise-linear curve through the n points (x[i], y[i]) at v, v clamped
  // to [x[0], x[n-1]]; the first segment holding v decides, a vertical step
  // gives its first y, and y[n-1] when no segment holds v. n at least 1.
  static int QuickFind(int* x, int* y, int n, int v);
  // Weight 1..128 of a squared brightness difference through the plain or
  // the reference exposure's curve.
  int BrightnessSD2Weight(int sd, bool ref);
  // 16-bit forms of the weight build (base pipeline). Same rules as the Opt
  // class's; the pyramid levels are CMultiChannelImage with maximum level
  // 128.
  bool BuildWeight_D(int* brightness, short* out, int n, int ref);
  bool BuildWeight(int* w, short* out, int n, int ref);
  bool BuildWeight(CBGRImage* exposures, CMultiChannelImage* pyramid, int n, int ref);

  // ---- re-linearisation, detail fusion, tone stretch -----------------------
  // Rewrites every exposure with the weighted average of the exposures'
  // linear levels, each brought to its own exposure and encoded again. The
  // 16-bit form leaves a pixel whose weight sum is 0 or below untouched.
  // Does nothing for n outside 1..8 or a weight map with fewer than n
  // channels; columns stop at the narrowest exposure.
  void InverseImage(CMultiChannelImage* weights, CBGRImage* exposures, int* ratios, int n);
  // Weighted average of the one-channel detail images by the weight map's
  // channels (sums in 32 bits), at detail image 0's size. False when the
  // output cannot be had or the map has more than 8 channels.
  bool FusionImage1(CMultiChannelImage* details, CMultiChannelImage* weights,
                    CMultiChannelImage* fused);
  // Six-channel fused image (colour without its finest band, then the band)
  // to 8-bit BGR: optional saturation limit, histogram levels, linear stretch
  // with the band added back, rounding carried along each row. False when
  // the image has fewer than six channels or out (or the histogram) cannot
  // be had.
  bool Stretch(CMultiChannelImage* fused, CBGRImage* out, CGrayImage* saturationMask, long long);
  // Lowers channels 0..2 to the level at which the saturated pixels sit.
  bool CheckMaxLevel(CMultiChannelImage* fused, CGrayImage* saturationMask);
  // Counts one value per pixel into bins nMinLowLevel..nMaxHighLevel.
  void StatHist(CMultiChannelImage* fused, int* histogram);
  // Moves m_nLowLevel and m_nHighLevel toward the histogram's levels.
  void UpdateStretchLevel(int* histogram, int pixelCount);

  // Edge-compensation gains (1/128, at most nMaxCompensateGain) of one
  // pixel's darker exposures from the weight its brighter exposures lost;
  // a gain is written only where they lost weight. The 16-bit form takes
  // 16-bit new weights.
  void ComputeEdgeCoef(short* coefficients, short* oldWeights, short* newWeights,
                       unsigned char** pixels, int n);

  // The ghost embedding on 16-bit weight maps (dumps the changed maps).
  bool GhostEmbeddingIntoWeight(CGrayImage* ghost, CMultiChannelImage* weights,
                                CMultiChannelImage* edgeCoefficients, CBGRImage* exposures,
                                int levels, int ref);
  // The pyramid fusion on 16-bit stack levels and weights.
  bool PyramidFusion(CBGRImage* exposures, CMultiChannelImage* weightPyramid,
                     CMultiChannelImage* edgeCoefficients, CMultiChannelImage* output, int n);
  // 16-bit-weight forms of the band average and the band gains; the plain
  // ShadowSharpen evaluates the curve per pixel and truncates its gain.
  bool FusionImage(CMultiChannelImage* in, CMultiChannelImage* weights, CMultiChannelImage* out);
  void ShadowSharpen_opt(CMultiChannelImage* band, CMultiChannelImage* expanded, int strength,
                         int* gainTable);
  void ShadowSharpen(CMultiChannelImage* band, CMultiChannelImage* expanded, int strength);

  // ---- pyramid fusion helpers shared by both classes -------------------------
  // band[3k + c] = band[3k + c] x coefficient[k] / 128 per exposure k; the
  // band is left unchanged when the coefficients are smaller than it or do
  // not have a third of its channels.
  void EdgeEnhance(CMultiChannelImage* band, CMultiChannelImage* coefficients);
  // out (sized to the detail band) = low-pass channels 0..2, then detail
  // channels 0..2; the low-pass image is read through its own width. Left
  // empty when it cannot be had.
  void Merge6Channel(CMultiChannelImage* lowPass, CMultiChannelImage* detail,
                     CMultiChannelImage* out);

  // ---- members, in declaration order ---------------------------------------
  CMultipleImagesAlignFilterOpt m_AlignFilter;
  CGhostProcessFilter m_GhostFilter;
  CConnectionCheck m_ConnectionCheck;
  CLocalAutoCurveFilter m_LocalCurveFilter;
  CYUV420Image m_YUVImages[kMaxExposures];
  CGrayImage m_GhostImage;
  // How far each pixel of the ghost embedding's start level lies in a ghost
  // region (0 .. 128, its soft border between), written by every embedding
  // that writes regions into the weights and left empty by the others.
  CGrayImage m_GhostCover;
  char m_szCfgVersion[kCfgVersionSize] = {};

  int bLogoEnable = 0;
  int m_nExposureNum = 0;
  int m_nReferenceExposure = 0;
  int bDebugDumpEnable = 0;
  int bBGRProcessEnable = 0;
  int nGlobalAlignEnable = 0;
  int bCheckSatuEnable = 0;
  int bGhostProcessEnable = 0;
  int bGhostRelinearizeEnable = 0;
  int bContrastEnable = 0;
  int nFusionWeightSelect = 0;
  int bConstantBrightnessTargetEnable = 0;
  int nGoodBrightnessTarget[8]{};
  int bRefDifferentWeightEnable = 0;
  int pBrightnessDiffList[8]{};
  int pBrightnessWList[8]{};
  int pBrightnessDiffListRef[8]{};
  int pBrightnessWListRef[8]{};
  int bNormalizeWeightEnable = 0;
  int bMax2ExpWeightEnable = 0;
  int nDominateWTh = 0;
  int nTopLevel = 0;
  int bShadowDetailEnhanceEnable = 0;
  int nSharpenYThList[8]{};
  int nSharpenYWList[8]{};
  int nLevelSharpen[8]{};
  int bExtendHL = 0;
  int nExtendHLSatuThre[8]{};
  int nExtendHLSlope[8]{};
  int nMinDeghostLevel = 0;
  int nMaxDeghostLevel = 0;
  int nStartDeghostLevel = 0;
  int nMaxGhostRegionNum = 0;
  int nGhostBinaryThresh = 0;
  int nMinConnectAreaPer = 0;
  int nGhostLimitPerTh = 0;
  int bSaturationMethod = 0;
  int nSatuValueTh = 0;
  int nRegionEdgeWeightW = 0;
  int bMaxMeanWeightFill = 0;
  int nMaxDecrease = 0;
  int nGhostRegionSaturatePerTh = 0;
  int nGhostEdgeSaturatePerTh = 0;
  int DeGhostStrength = 0;
  int nRatio[8]{};
  int nRatioMatrix[8][8]{};
  int m_nLinearLevelListExt[kCurvePoints]{};
  int m_nGammaLevelList[kCurvePoints]{};
  int m_nLinearLevelList[kCurvePoints]{};
  int bEdgeCompensateEnable = 0;
  int nMaxCompensateGain = 0;
  int nGhostSmoothIter = 0;
  int bUseDilatedGhost = 0;
  int bKeepHighLightDetailEnable = 0;
  int bKeepDarkDetailEnable = 0;
  int nMaxHighLevel = 0;
  int nMinHighLevel = 0;
  int nMinLowLevel = 0;
  int nMaxLowLevel = 0;
  int nHLPercetage = 0;
  int nDarkPercetage = 0;
  int nHistStatType = 0;
  int nLowLevelStep = 0;
  int nHighLevelStep = 0;
  int m_nLowLevel = 0;
  int m_nHighLevel = 0;
  int nSaturateThre = 0;
  int nSaturatePsThre = 0;
  int bPyramidFilter = 0;
  int bUpScaleImageDither = 0;
  int bDownScaleImageDither = 0;
  int bDownScaleOtherDither = 0;
  int bUpScaleOtherDither = 0;
  // Valid levels of the last complete weight build; 0 after a build that
  // could not finish its pyramid.
  int m_nWeightLevels = 0;
  int m_nMinWeight = 0;
  int m_nMaxWeight = 0;
  // bCheckSatuEnable as loaded while a ghost embedding has it cleared for
  // the rest of its render; -1 when it holds the loaded value.
  int m_nLoadedCheckSatuEnable = -1;
};

class CMultiExposureHDRProcessFlowOpt : public CMultiExposureHDRProcessFlow {
 public:
  CMultiExposureHDRProcessFlowOpt();
  ~CMultiExposureHDRProcessFlowOpt() override;

  // The engine's render: the half-resolution pipeline on 8-bit weights with
  // the weight thread beside the alignment, conversion, saturation mask and
  // ghost detection, and the detail-fusion thread beside the pyramid
  // fusion, stretch, local curves and colour conversion. Results as the
  // base class's YUV form.
  bool Process(CYUV420Image* exposures, CYUV420Image* result, int n, int ref);

  // out[i] = raw weight of exposure i at brightness[i]; a darkest exposure
  // brighter than its target and a brightest one darker than it count as on
  // target. True.
  bool BuildWeight_D(int* brightness, unsigned char* out, int n, int ref);
  // Normalises the n raw weights of one pixel (sum 128, dominance, the two
  // strongest kept). The last argument is not used. True.
  bool BuildWeight(int* w, unsigned char* out, int n, int ref);
  // Weight map of n exposures (1..8, all of exposure 0's size) into level 0
  // of the 16-level pyramid and the levels above it; stores m_nWeightLevels.
  // False for bad arguments or when a level cannot be made.
  bool BuildWeight(CBGRImage* exposures, CImageDataArray<unsigned char>* pyramid, int n, int ref);

  // 8-bit-weight forms of the re-linearisation and the detail fusion.
  void InverseImage(CImageDataArray<unsigned char>* weights, CBGRImage* exposures, int* ratios,
                    int n);
  bool FusionImage1(CMultiChannelImage* details, CImageDataArray<unsigned char>* weights,
                    CMultiChannelImage* fused);

  // Blends n exposures (1..8, exposure 0 sets the size) on a Laplacian
  // pyramid of their stack with the weight pyramid; output: six channels,
  // the expanded fused low-pass picture and the fused finest band, at
  // exposure 0's size. False when an allocation or a kernel fails.
  bool PyramidFusion(CBGRImage* exposures, CImageDataArray<unsigned char>* weightPyramid,
                     CMultiChannelImage* edgeCoefficients, CMultiChannelImage* output, int n);
  // Weighted average of a stacked level or band by the weight map's
  // channels (sums in 32 bits). False when the output cannot be had or the
  // channels do not divide.
  bool FusionImage(CImageDataArray<unsigned char>* level, CImageDataArray<unsigned char>* weights,
                   CMultiChannelImage* out);
  bool FusionImage(CMultiChannelImage* band, CImageDataArray<unsigned char>* weights,
                   CMultiChannelImage* out);
  void ComputeEdgeCoef(short* coefficients, short* oldWeights, unsigned char* newWeights,
                       unsigned char** pixels, int n);
  // Writes the ghost regions of the ghost map into the weight pyramid
  // (levels nMinDeghostLevel..nMaxDeghostLevel, worked out at
  // nStartDeghostLevel) and the edge-coefficient images (one per weight
  // level, at its size, 128 where nothing is compensated). Too much ghost
  // area makes the reference exposure the only source. False for bad
  // arguments, a start-level map of another size than the reduced ghost
  // map, or a failed labelling or layer smoothing.
  bool GhostEmbeddingIntoWeight(CGrayImage* ghost, CImageDataArray<unsigned char>* weights,
                                CMultiChannelImage* edgeCoefficients, CBGRImage* exposures,
                                int levels, int ref);
  // Luma-dependent gain on a band, from the expanded level beside it.
  void ShadowSharpen_opt(CMultiChannelImage* band, CImageDataArray<unsigned char>* expanded,
                         int strength, int* gainTable);
};

// Ready handshake of the weight threads: item k is set to 1 (release) once
// exposure k's image is complete and to -1 by the thread that takes it; the
// exit flag asks a waiting thread to give up (the thread clears it).
extern std::atomic<int> indexReadyOpt[CMultiExposureHDRProcessFlow::kMaxExposures];
extern std::atomic<bool> forceThreadExitOpt;
extern std::atomic<int> indexReady[CMultiExposureHDRProcessFlow::kMaxExposures];
extern std::atomic<bool> forceThreadExit;

// The weight build on its own thread, smoothing each exposure as it is
// announced. A forced exit leaves the pyramid and m_nWeightLevels as they
// were; a pyramid that cannot be completed leaves m_nWeightLevels 0.
void BuildWeightThreadOpt(CMultiExposureHDRProcessFlowOpt* flow, CBGRImage* exposures,
                          CImageDataArray<unsigned char>* pyramid, int n, int ref);
void BuildWeightThread(CMultiExposureHDRProcessFlow* flow, CBGRImage* exposures,
                       CMultiChannelImage* pyramid, int n, int ref);

// Detail fusion thread: expands the level-0 weights to twice their size
// (left empty when they cannot be had, which fuses to zeros), then
// FusionImage1 into fused.
void upFusionThreadFunOpt(CMultiExposureHDRProcessFlowOpt* flow,
                          CImageDataArray<unsigned char>* weights,
                          CImageDataArray<unsigned char>* expandedWeights,
                          CMultiChannelImage* details, CMultiChannelImage* fused, int dither,
                          int pyramidFilter);
void upFusionThreadFun(CMultiExposureHDRProcessFlow* flow, CMultiChannelImage* weights,
                       CMultiChannelImage* expandedWeights, CMultiChannelImage* details,
                       CMultiChannelImage* fused, int dither, int pyramidFilter);
