// Exposure alignment filter: brings the exposures of one HDR shot into the
// geometry of the reference exposure. The filter is a flow whose parameter
// text is its own block followed by a "CFeaturePointDetection" and a
// "CHomographMappingFilter" block; the pyramid kernels are reached through
// the second base.
#pragma once

#include "imaging/filters/feature_point.h"
#include "imaging/filters/filter.h"
#include "imaging/images/images.h"
#include "imaging/math/matrix.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/registration/homograph_mapping.h"

class CMultipleImagesAlignFilter : public CMultiFilterProcessFlow, public CGaussianPyramid2 {
 public:
  // Most exposures one alignment takes.
  static constexpr int kMaxExposures = 8;

  // Names and registers both sub-filters, then runs CreateFilter,
  // CreateFilterList and InitParamList of this class.
  CMultipleImagesAlignFilter();
  virtual ~CMultipleImagesAlignFilter();

  // Registers the 17 keys (19 items) with their defaults and makes every
  // pair homography a 3x3 matrix.
  void InitParamList() override;
  // Name "CMultipleImagesAlignFilter".
  void CreateFilter() override;
  // The base detector, then the base warp filter, without name suffix.
  void CreateFilterList() override;
  // Lowers nHistogramMatchingLevel to nFeatureMatchLevel when it is larger
  // (a histogram level above the pyramid's top does not exist). True.
  virtual bool UpdateInternalParam();

  // Coverage mask of a w x h exposure warped by H (exposure coordinates to
  // mask coordinates): 255 inside the projected frame, 0 outside, each
  // pixel tested against the four edges. False when the mask cannot be
  // created.
  bool BuildROIMask(int w, int h, CMatrix& H, CGrayImage* mask);
  // The same mask built from where the frame's edges cross each row; every
  // cleared span is also cleared in referenceMask (created by the caller,
  // rows beyond its height using its last row). False when the mask cannot
  // be created or referenceMask has no pixels.
  bool BuildROIMaskAnd_opt(int w, int h, CMatrix& H, CGrayImage* mask, CGrayImage* referenceMask);

  // Keys, in registration order.
  int bDumpDebug;
  int nFeatureMatchLevel;
  int nHistogramMatchingLevel;
  int nMaxSearchX;
  int nMaxSearchY;
  int nInitMatchThreX;
  int nInitMatchThreY;
  int nMinFeatureNum;
  int bRefineMatchEnable;
  int nRefineMatchThreX;
  int nRefineMatchThreY;
  int nMatchLevel;
  int nRANSACMaxIt;
  int nRANSACThre[2];
  int nRANSACPsThre[2];
  int bAlignPyramidFilter;
  int bAlignPyramidDither;

  // Per exposure the pyramid levels 0..nFeatureMatchLevel, only while an
  // alignment runs.
  CGrayImage* m_pPyramid[kMaxExposures];
  CHomographMappingFilter m_HomographMappingFilter;
  // Entry i maps centred coordinates of exposure i+1 to those of exposure i.
  CMatrix m_Homography[kMaxExposures];
  // Normalised cumulative histogram of each exposure.
  float m_fCumHist[kMaxExposures][256];
  // "_Exp%d_%d" of the pair being matched.
  char m_szPairName[256];
  CFeaturePointDetection m_FeaturePointDetection;
};

class CMultipleImagesAlignFilterOpt : public CMultipleImagesAlignFilter {
 public:
  // After the base construction, names and registers this class's own
  // detector and warp filter. The base list (and so the parameter text)
  // keeps the base sub-filters: these two keep their registered defaults.
  CMultipleImagesAlignFilterOpt();
  ~CMultipleImagesAlignFilterOpt() override;

  // This class's detector, then its warp filter. Not run by the
  // construction above.
  void CreateFilterList() override;

  // The sub-filters the alignment of this class uses.
  CFeaturePointDetectionOpt m_FeaturePointDetection;
  CHomographMappingFilter m_HomographMappingFilter;
};

// Copies the centre window of a w x h 8-bit plane (w/2 x h/2 samples from
// column w/4, row h/4) into a plane w/2 samples wide.
void copycenter(unsigned char* src, unsigned char* dst, int w, int h);
