// CLocalAutoCurveFilter: block-wise local tone curves. Each frame is cut into
// at most 16 x 16 blocks; every block's 64-bin luma histogram (mixed with
// the global one) becomes a curve by clipped equalisation blended with the
// identity; the curves move onto the block grid's corners, are smoothed
// across the grid and blended into the corner curves kept from earlier
// frames. The application evaluates the four corner curves of a pixel's
// block at its luma and interpolates them bilinearly; chroma follows the
// luma gain. Rounding remainders are carried in 4-bit carries.
//
// A curve is 63 points: point k is the output for input (k + 1) << (bits - 6),
// piecewise linear through (0, 0) and (2^bits, maximum value + 1).
#pragma once

#include "imaging/filters/filter.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

class CLocalAutoCurveFilter : public CFilter {
 public:
  static const int kMaxBlocks = 16;
  static const int kBins = 64;
  static const int kPoints = 63;

  CLocalAutoCurveFilter();
  ~CLocalAutoCurveFilter() {}

  void InitParamList() override;
  void CreateFilter() override;

  // Block geometry and reciprocals for a width x height frame.
  bool StartFrame(int width, int height);
  void GetHistogram(CMultiChannelImage* image);
  void GetHistogram(CBGRImage* image);
  void EstimateCurve(int* histogram, int* curve);
  void SmoothCurveMap(int (*map)[17][63]);
  // True when no stored value changed.
  bool UpdateCurve(int step);

  // Curves of this frame applied to the image in place; the companion's
  // samples follow the same luma gain. False only when the working copy
  // cannot be made (the image is then left as it was).
  bool Process(CMultiChannelImage* image, CMultiChannelImage* companion);
  void Process(CBGRImage* image);
  // Serial application (carries through the whole image) and the parallel
  // one (carries restart at every 64-row chunk). False when the output
  // cannot be sized or the input is not a three-channel image.
  bool ApplyImage(CMultiChannelImage* in, CMultiChannelImage* out, CMultiChannelImage* companion);
  bool ApplyImage_opt(CMultiChannelImage* in, CMultiChannelImage* out,
                      CMultiChannelImage* companion);
  bool ApplyImage(CBGRImage* in, CBGRImage* out);
#if defined(EXPOFUSE_BUILD)
  // HDR build: the rows of a three-channel image over the default team,
  // each sample mapped through its block's four corner curves and blended
  // bilinearly, 4-bit carries restarting at every row. False (nothing
  // written) when the geometry of StartFrame does not fit the source or the
  // output cannot be sized.
  bool ApplyImage_opt(CBGRImage* in, CBGRImage* out);
#endif

  int m_nBlockHist[kMaxBlocks][kMaxBlocks][kBins];
  int m_nGlobalHist[kBins];
  int m_nBlockWidth;
  int m_nBlockHeight;
  int m_nHRecip;
  int m_nHShift;
  int m_nVRecip;
  int m_nVShift;
  int m_nCurveBits;
  int m_nMaxValue;
  int m_nWidth;
  int m_nHeight;
  int nWinXNum;
  int nWinYNum;
  int nLocalWeight;
  int nCurveStep;
  int nSmoothMaskSize;
  int nMaxBin;
  int nMinBin;
  int nContrastLevel;
  int nWYUV;
  int nSaturateBoost;
  int bDumpDebugFile;
  int m_nCurveMap[17][17][kPoints];
  int m_nRecip[512];
  int bAutoCurveApplyHEnable;

 private:
  // The common start of every application: banner, curve dumps.
  void StartApply();
  void FillRecip();
  bool SizeOutput(CMultiChannelImage* in, CMultiChannelImage* out);
  // The common part of both multichannel applications; run(job) processes
  // the rows with the prepared curve tables.
  template <typename Run>
  bool ApplyMultiChannel(CMultiChannelImage* in, CMultiChannelImage* out, bool scaleCompanion,
                         bool boost, Run run);
};
