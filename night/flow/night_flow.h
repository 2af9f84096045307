// The night engine object: a filter flow owning the sharpness check, the
// multi-frame denoiser, the unsharp-mask sharpener and the local tone curves,
// with the night pipeline's parameter keys, the config-version text of the
// loaded parameter file, 16 frame slots and the per-shot values the night API
// stores.
//
// CYUVDNSSharpenProcessFlow carries the plain (single-threaded) stage
// kernels; CYUVDNSSharpenProcessFlowOpt adds the force-exit flag and the
// parallel forms, which hide the plain ones (none of them is virtual). Each
// pipeline calls its own class's forms. The kernels forward to the stand-alone
// stages of night/stages/ with the flow's current parameters.
#pragma once

#include <atomic>

#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/filters/check_sharpness.h"
#include "imaging/filters/filter.h"
#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "imaging/sharpen/yuv420_usm_filter.h"
#include "imaging/tonecurve/local_auto_curve_filter.h"
#include "night/stages/night_stages.h"

class CYUVDNSSharpenProcessFlow : public CMultiFilterProcessFlow, public CGaussianPyramidOpt2 {
 public:
  static constexpr int kFrameSlots = 16;
  static constexpr int kListSize = 8;
  static constexpr int kCfgVersionSize = 64;

  // Builds the sub-filters, registers every key with its default and sets
  // the config version to "0.0.0.0". The frame slots start empty.
  CYUVDNSSharpenProcessFlow();
  // Not virtual: the engine is destroyed through its concrete type.
  ~CYUVDNSSharpenProcessFlow();

  // ---- filter framework ----
  // Registers the night keys in their order and sets their defaults.
  void InitParamList() override;
  // Names the block "CYUVDNSSharpenProcessFlow".
  void CreateFilter() override;
  // The sharpness check, the multi-frame denoiser, the sharpener and the
  // local curves, in this order, without name suffix.
  void CreateFilterList() override;
  // The config-version text of the loaded parameter file (64 characters at
  // most, NUL-terminated).
  virtual char* GetStrCFgVersion();

  // ---- pipeline (single-threaded, never interrupted) ----
  bool ProcessImage(CYUV420Image* frames, CYUV420Image* out, int nFrameNum, int nExposure,
                    int nISO, int nMarginLeft, int nMarginTop, int nMarginRight, int nMarginBottom,
                    int nExpNum);

  // ---- stage kernels, plain forms ----
  bool PackYUVImages(CYUV420Image* base, CYUV420Image* further, int K, CMultiChannelImage* low,
                     CMultiChannelImage* high, CGrayImage* mask);
  void SubtractEdge(CMultiChannelImage* a, CMultiChannelImage* b);
  void AddBackEdge(CMultiChannelImage* a, CMultiChannelImage* b);
  bool NormalizeFusionImage(CMultiChannelImage* fused, CGrayImage* mask,
                            CMultiChannelImage* detail);
  // Fills n + 1 entries of both tables (nothing for n < 0); returns gamma.
  float BuildGainList(float gamma, int* curve, int* gain, int n, int scale);
  bool YUVHImageToYUV420Image(CMultiChannelImage* low, CMultiChannelImage* detail,
                              CYUV420Image* out);
  bool FusionImage(CMultiChannelImage* stack, int n, CImageDataArray<unsigned char>* weights,
                   CMultiChannelImage* result);
  bool EstimateWeight(unsigned char* Y, unsigned char* W, int K);
  bool EstimateWeight(unsigned char* Y, unsigned char* W, unsigned char* ghost, int K);
  // Recompute m_nHiThScale and m_nLoThScale.
  bool BuildWeight(CYUV420Image* base, CYUV420Image* further,
                   CImageDataArray<unsigned char>* weights, int K);
  bool BuildWeight(CYUV420Image* base, CYUV420Image* further,
                   CImageDataArray<unsigned char>* weights, CGrayImage* ghost, int K);

  // Writes channel `channel` of the image as a gray bitmap. False (nothing
  // written) for a channel outside the image's, a null image or path, or no
  // buffer for the copy; true otherwise, whatever the write gave.
  bool SaveBYTEDataArray(CImageDataArray<unsigned char>* image, int channel, char* path);

  // The stage parameters as the flow holds them now, and the threshold
  // scales a BuildWeight on such a copy recomputed, written back.
  fuse_night::StageParams GetStageParams() const;
  void StoreThresholdScales(const fuse_night::StageParams& p);

  // ---- members, in order ----
  CCheckSharpnessFilter m_CheckSharpnessFilter;
  CMultiFrameYUVDNSFilterOpt m_MultiFrameDNSFilter;
  CYUV420USMFilterOpt m_SharpenFilter;
  CLocalAutoCurveFilter m_LocalCurveFilter;
  char m_strCfgVersion[kCfgVersionSize + 1];
  int m_nLogoEnable;
  int m_bDebugDumpEnable;
  int nISONum;
  int nISOList[kListSize];
  int nYNoiseList[kListSize];
  int nUNoiseList[kListSize];
  int nVNoiseList[kListSize];
  int nMaxFrameNumList[kListSize];
  int nSharpenGainList[kListSize];
  int bAutoExpNumEnable;
  int nSaturatedPsThre;
  int bCheckSharpnessEnable;
  int bSharpenEnable;
  int nSimpleAvgExpoThre;
  int nSimpleAvgISOThre;
  int bSimpleAvgSharpnessEnable;
  int nMaxFrameNum;
  int m_nImageID[kFrameSlots];
  int nExpRatio[kListSize];
  int nHiTh[2];
  int nLoTh[2];
  int m_nHiThScale;
  int m_nLoThScale;
  int bNormalizeSatHDREnable;
  int bLocalCurveFilterEnable;
  int bGammaAftNormEnable;
  int nMaxGamma;
  int bGhostProcEnable;
  int bContrastEnable;
  int bExtendLongEnable;
  int nSatuThre;
  int nSlope;
  int bClipExtendEnable;
  int bSelectSharpRef;
  int nRefFrameNum;
  int nISO;
  int nExposure;
  int nExpNum;
  CYUV420Image m_FrameImages[kFrameSlots];
};

class CYUVDNSSharpenProcessFlowOpt final : public CYUVDNSSharpenProcessFlow {
 public:
  CYUVDNSSharpenProcessFlowOpt();

  // Raised by the night API (from any thread) to stop a running pipeline at
  // its next checkpoint; never cleared during the engine's life.
  bool GetForceExit() const { return m_bForceExit.load(); }
  void SetForceExit(bool exit) { m_bForceExit.store(exit); }

  // ---- pipeline (parallel stages, exit checkpoints) ----
  bool ProcessImage(CYUV420Image* frames, CYUV420Image* out, int nFrameNum, int nExposure,
                    int nISO, int nMarginLeft, int nMarginTop, int nMarginRight, int nMarginBottom,
                    int nExpNum);

  // ---- stage kernels, parallel forms (same values as the plain ones,
  // except NormalizeFusionImage's clamp when no scaling is needed) ----
  bool FusionImage(CMultiChannelImage* stack, int n, CImageDataArray<unsigned char>* weights,
                   CMultiChannelImage* result);
  bool YUVHImageToYUV420Image(CMultiChannelImage* low, CMultiChannelImage* detail,
                              CYUV420Image* out);
  bool NormalizeFusionImage(CMultiChannelImage* fused, CGrayImage* mask,
                            CMultiChannelImage* detail);
  void SubtractEdge(CMultiChannelImage* a, CMultiChannelImage* b);
  void AddBackEdge(CMultiChannelImage* a, CMultiChannelImage* b);
  bool PackYUVImages(CYUV420Image* base, CYUV420Image* further, int K, CMultiChannelImage* low,
                     CMultiChannelImage* high, CGrayImage* mask);
  bool BuildWeight(CYUV420Image* base, CYUV420Image* further,
                   CImageDataArray<unsigned char>* weights, int K);
  bool BuildWeight(CYUV420Image* base, CYUV420Image* further,
                   CImageDataArray<unsigned char>* weights, CGrayImage* ghost, int K);
  bool EstimateWeight(unsigned char* Y, unsigned char* W, int K);
  bool EstimateWeight(unsigned char* Y, unsigned char* W, unsigned char* ghost, int K);

  std::atomic<bool> m_bForceExit;
};

// The weight thread of the pipeline with several exposures: aligns the
// further exposures frames[nSameExpFrameNum ..] one onto the next and
// delivers their half-resolution weights in W and the smoother Ws.
void hdrThread(CYUVDNSSharpenProcessFlowOpt* flow, CYUV420Image* frames, int nSameExpFrameNum,
               CImageDataArray<unsigned char>* W, CImageDataArray<unsigned char>* Ws, int K);
