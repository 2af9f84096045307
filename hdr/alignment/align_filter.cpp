/*
 * Sets up the exposure alignment filter: sub-filter names and order, tunable keys with defaults
 * and ranges, and the release of leftover pyramids. The base constructor fills the list and the
 * keys; the Opt constructor then prepares a second pair of sub-filters outside that list. The
 * matching and warping elsewhere read these fields, after UpdateInternalParam has brought the two
 * level keys in line.
 */
#include "hdr/alignment/align_filter.h"

#include <cstring>

CMultipleImagesAlignFilter::CMultipleImagesAlignFilter()
    : bDumpDebug(0),
      nFeatureMatchLevel(0),
      nHistogramMatchingLevel(0),
      nMaxSearchX(0),
      nMaxSearchY(0),
      nInitMatchThreX(0),
      nInitMatchThreY(0),
      nMinFeatureNum(0),
      bRefineMatchEnable(0),
      nRefineMatchThreX(0),
      nRefineMatchThreY(0),
      nMatchLevel(0),
      nRANSACMaxIt(0),
      nRANSACThre{0, 0},
      nRANSACPsThre{0, 0},
      bAlignPyramidFilter(0),
      bAlignPyramidDither(0),
      m_pPyramid{},
      m_fCumHist{},
      m_szPairName{} {
  m_HomographMappingFilter.SetFilterName("CHomographMappingFilter");
  m_HomographMappingFilter.InitParamList();
  m_FeaturePointDetection.SetFilterName("CFeaturePointDetection");
  m_FeaturePointDetection.InitParamList();
  // Called while the object is of this class: the base list is built even
  // for the Opt class.
  CMultipleImagesAlignFilter::CreateFilter();
  CMultipleImagesAlignFilter::CreateFilterList();
  CMultipleImagesAlignFilter::InitParamList();
}

CMultipleImagesAlignFilter::~CMultipleImagesAlignFilter() {
  // Pyramids left by the single-exposure pieces.
  for (CGrayImage*& p : m_pPyramid) {
    // Slots never filled are still null from the constructor, so deleting them does nothing.
    delete[] p;
    p = nullptr;
  }
}

void CMultipleImagesAlignFilter::CreateFilter() { SetFilterName("CMultipleImagesAlignFilter"); }

void CMultipleImagesAlignFilter::CreateFilterList() {
  // Detector before warp filter: the parameter text holds their blocks in this order.
  AddFilter(&m_FeaturePointDetection, nullptr);
  AddFilter(&m_HomographMappingFilter, nullptr);
}

void CMultipleImagesAlignFilter::InitParamList() {
  CFilterParameterList& list = m_ParamList;
  list.Add("bDumpDebug", &bDumpDebug, 0, 1);
  // Dumping starts switched on, so an alignment writes its pyramid levels, masks and warped images
  // as bitmaps unless the parameters set this to 0.
  bDumpDebug = 1;
  list.Add("nFeatureMatchLevel", &nFeatureMatchLevel, 0, 8);
  // Top level index, not a count: 3 gives four levels, and a 4000-pixel width shrinks to 500 at
  // level 3.
  nFeatureMatchLevel = 3;
  list.Add("nHistogramMatchingLevel", &nHistogramMatchingLevel, 0, 8);
  nHistogramMatchingLevel = 0;
  list.Add("nMaxSearchX", &nMaxSearchX, 1, 256);
  nMaxSearchX = 20;
  list.Add("nMaxSearchY", &nMaxSearchY, 0, 256);
  nMaxSearchY = 20;
  list.Add("nInitMatchThreX", &nInitMatchThreX, 1, 8);
  nInitMatchThreX = 2;
  list.Add("nInitMatchThreY", &nInitMatchThreY, 1, 8);
  nInitMatchThreY = 2;
  list.Add("nMinFeatureNum", &nMinFeatureNum, 8, 1024);
  nMinFeatureNum = 128;
  list.Add("bRefineMatchEnable", &bRefineMatchEnable, 0, 1);
  bRefineMatchEnable = 1;
  list.Add("nRefineMatchThreX", &nRefineMatchThreX, 1, 32);
  nRefineMatchThreX = 4;
  list.Add("nRefineMatchThreY", &nRefineMatchThreY, 1, 32);
  nRefineMatchThreY = 4;
  list.Add("nMatchLevel", &nMatchLevel, 0, 8);
  nMatchLevel = 3;
  list.Add("nRANSACMaxIt", &nRANSACMaxIt, 1, 1000);
  nRANSACMaxIt = 100;
  list.AddVector("nRANSACThre", nRANSACThre, 2, 1, 16);
  nRANSACThre[0] = 4;
  nRANSACThre[1] = 4;
  list.AddVector("nRANSACPsThre", nRANSACPsThre, 2, 0, 100);
  nRANSACPsThre[0] = 90;
  nRANSACPsThre[1] = 95;
  list.Add("bAlignPyramidFilter", &bAlignPyramidFilter, 0, 1);
  bAlignPyramidFilter = 0;
  list.Add("bAlignPyramidDither", &bAlignPyramidDither, 0, 1);
  // Zero selects DownScaleByteImage2_opt for the pyramid reduction, non-zero DownScaleByteImage.
  bAlignPyramidDither = 0;
  // Chaining the pair homographies rejects any matrix that is not 3x3.
  for (CMatrix& m : m_Homography) m.SetSize(3, 3);
}

bool CMultipleImagesAlignFilter::UpdateInternalParam() {
  // Pyramids hold nFeatureMatchLevel + 1 levels, so a larger index would read past the array; with
  // 5 against 3 it becomes 3.
  if (nHistogramMatchingLevel > nFeatureMatchLevel) nHistogramMatchingLevel = nFeatureMatchLevel;
  return true;
}

CMultipleImagesAlignFilterOpt::CMultipleImagesAlignFilterOpt() {
  // Inside this class the name means its own detector, which hides the base member.
  m_FeaturePointDetection.SetFilterName("CFeaturePointDetection");
  m_FeaturePointDetection.InitParamList();
  m_HomographMappingFilter.SetFilterName("CHomographMappingFilter");
  m_HomographMappingFilter.InitParamList();
}

CMultipleImagesAlignFilterOpt::~CMultipleImagesAlignFilterOpt() = default;

void CMultipleImagesAlignFilterOpt::CreateFilterList() {
  AddFilter(&m_FeaturePointDetection, nullptr);
  AddFilter(&m_HomographMappingFilter, nullptr);
}

void copycenter(unsigned char* src, unsigned char* dst, int w, int h) {
  // For 8x4 this copies columns 2 to 5 of rows 1 and 2; odd sizes round down. dst needs cw * ch
  // bytes and must not overlap src.
  const int cw = w / 2, ch = h / 2, x0 = w / 4, y0 = h / 4;
  for (int y = 0; y < ch; ++y)
    std::memcpy(dst + static_cast<long>(y) * cw, src + static_cast<long>(y0 + y) * w + x0, cw);
}
