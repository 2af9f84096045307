// Construction and parameter keys of the multi-frame denoise filter.
#include "denoise/multiframe/multiframe_filter.h"

#include <cstring>

namespace {

// Sets up and tears down the multi-frame denoise filter and defines the parameters that tune it.
// The constructor clears the burst state and initializes the two member sub-filters, but leaves
// the key-backed fields to InitParamList, so that method has to run before any fusion reads them.
// InitParamList ties each key to the address of its field, then stores the default in that field
// directly. The fusion code later reads the fields themselves and not the list.
template <size_t N>
void SetList(int (&dst)[N], std::initializer_list<int> values) {
  size_t i = 0;
  // The list must hold at most N values, because the index is not compared with N. A shorter list
  // leaves the remaining entries as they were.
  for (int v : values) dst[i++] = v;
}

}  // namespace

// nAutoBoostGain starts at 128, which stands for 1.0, so until a gain is estimated the averages
// count as unboosted. The pointers start null, which lets the destructor run on a filter that
// never took in a frame.
CMultiFrameYUVDNSFilter::CMultiFrameYUVDNSFilter()
    : nYUVNoiseLevel{}, nYNoiseLevel2D(0), nMinYNoiseLevel2D(0), nMinYNoiseLevel{},
      bExitRequest(false), nMainFeatureNum(0), pFeaturePoints(nullptr), nRefFeatureNum(0),
      pRefFeaturePoints(nullptr), nLMeanY(0), nSMeanY(0), nCMeanY(0), bApplyGamma(false),
      GammaTable{}, MainGammaTable{}, pMatchPairs(nullptr), nFrameNum(0), nFusionMode(0),
      nRefPreWeight{}, nGroupPreWeight{}, nGroupSize(0), nGroupNum(0), nGroupFrameNum(0),
      nGroupDoneNum(0), bAutoBoostOn(false), nAutoBoostGain(128), nSumWeight(0),
      bBoostSaturate(false), pExpFeaturePoints(nullptr), pExpRefFeaturePoints(nullptr),
      nExpMainFeatureNum(0), nExpRefFeatureNum(0), nExpRefIndex(0) {
  // The sub-filters carry their own names and defaults before the filter's
  // Initialize adds them to the list.
  FeatureDetector.Initialize();
  HomographMapper.Initialize();
}

// The reference point pointers are not deleted here. Fusion3DImage likewise deletes pFeaturePoints
// alone and then clears it together with pRefFeaturePoints, so the reference pointer is treated as
// non-owning.
CMultiFrameYUVDNSFilter::~CMultiFrameYUVDNSFilter() {
  delete[] pFeaturePoints;
  delete[] pMatchPairs;
  delete[] pExpFeaturePoints;
}

void CMultiFrameYUVDNSFilter::CreateFilter() { SetFilterName("CMultiFrameYUVDNSFilter"); }

void CMultiFrameYUVDNSFilter::CreateFilterList() {
  AddFilter(&FeatureDetector, nullptr);
  AddFilter(&HomographMapper, nullptr);
}

// The defaults bypass the ranges given at registration, so a changed default has to be kept inside
// its range by hand.
void CMultiFrameYUVDNSFilter::InitParamList() {
  CFilterParameterList& p = m_ParamList;
  p.Add("bDumpDebugFile", &bDumpDebugFile, 0, 1);
  // Dumping is on by default, so MergeLongShort writes its HDRDump images unless this key is set
  // to 0.
  bDumpDebugFile = 1;
  p.Add("nNoiseHCoef", &nNoiseHCoef, 0, 64);
  nNoiseHCoef = 8;
  p.AddVector("nNoiseYLevelCoef", nNoiseYLevelCoef, 5, 0, 1024);
  SetList(nNoiseYLevelCoef, {16, 16, 16, 16, 16});
  p.AddVector("nNoiseUVLevelCoef", nNoiseUVLevelCoef, 4, 0, 1024);
  SetList(nNoiseUVLevelCoef, {16, 16, 16, 16});
  p.Add("bAddBackLocalGainEnable", &bAddBackLocalGainEnable, 0, 1);
  bAddBackLocalGainEnable = 0;
  p.AddVector("nAddBackYLevelCoef", nAddBackYLevelCoef, 5, 0, 16);
  SetList(nAddBackYLevelCoef, {0, 0, 0, 0, 0});
  p.AddVector("nAddBackUVLevelCoef", nAddBackUVLevelCoef, 4, 0, 16);
  SetList(nAddBackUVLevelCoef, {0, 0, 0, 0});
  p.Add("bPre2DEnable", &bPre2DEnable, 0, 1);
  bPre2DEnable = 1;
  // A mode number from 0 to 4, not a switch: DNSYImage2D tells 1 and 2 apart from the rest.
  p.Add("bFastPre2DEnable", &bFastPre2DEnable, 0, 4);
  bFastPre2DEnable = 1;
  p.AddVector("bAftFusionFast2DEnable", bAftFusionFast2DEnable, 4, 0, 3);
  SetList(bAftFusionFast2DEnable, {0, 0, 0, 0});
  p.AddVector("nPre2DAddBackYCoef", nPre2DAddBackYCoef, 5, 0, 16);
  SetList(nPre2DAddBackYCoef, {0, 0, 0, 0, 0});
  p.AddVector("nAlpha", nAlpha, 5, 0, 128);
  SetList(nAlpha, {64, 32, 16, 8, 4});
  // Entry 0 belongs to the 2-D luma noise level and entries 1 to 4 to pyramid levels 0 to 3, as
  // AveragedNoise reads them.
  p.AddVector("nMinNoiseLevelCoef", nMinNoiseLevelCoef, 5, 0, 16);
  SetList(nMinNoiseLevelCoef, {0, 0, 0, 0, 0});
  // NLMFilter holds its own copy of this list and of nDirCoef. On the simple roads AveragedNoise
  // refreshes both, so a change made here does not reach the denoiser by itself.
  p.AddVector("nCurveGainList", nCurveGainList, 9, 0, 2047);
  SetList(nCurveGainList, {255, 255, 255, 192, 128, 128, 64, 8, 1});
  p.AddVector("nDirCoef", nDirCoef, 3, 0, 64);
  SetList(nDirCoef, {16, 4, 0});
  p.AddVector("nDirThreCoef", nDirThreCoef, 5, 0, 16);
  SetList(nDirThreCoef, {4, 4, 4, 4, 4});
  p.AddVector("nUVWCoef", nUVWCoef, 4, 0, 16);
  SetList(nUVWCoef, {8, 8, 8, 8});
  p.Add("bUVDNSEnable", &bUVDNSEnable, 0, 1);
  bUVDNSEnable = 1;
  p.Add("nOffsetInitLevel", &nOffsetInitLevel, 4, 7);
  nOffsetInitLevel = 6;
  p.Add("nInitOffsetRange", &nInitOffsetRange, 1, 8);
  nInitOffsetRange = 2;
  p.Add("nUpdateOffsetRange", &nUpdateOffsetRange, 1, 2);
  nUpdateOffsetRange = 1;
  p.Add("bFeatureMatchEnable", &bFeatureMatchEnable, 0, 1);
  bFeatureMatchEnable = 1;
  p.Add("nFeatureDetectLevel", &nFeatureDetectLevel, 0, 3);
  nFeatureDetectLevel = 2;
  p.Add("nMaxFeatureNum", &nMaxFeatureNum, 1024, 4096);
  nMaxFeatureNum = 4096;
  // This range ends at 1024, where that of nMaxFeatureNum begins, so in-range values cannot put
  // the minimum above the maximum.
  p.Add("nMinFeatureNum", &nMinFeatureNum, 1, 1024);
  nMinFeatureNum = 100;
  p.Add("nInitMatchLevel", &nInitMatchLevel, 3, 4);
  nInitMatchLevel = 4;
  p.Add("nInitSearchRange", &nInitSearchRange, 1, 4);
  nInitSearchRange = 2;
  p.Add("nRefineMatchThre", &nRefineMatchThre, 1, 4);
  nRefineMatchThre = 4;
  p.Add("nRANSACMaxIt", &nRANSACMaxIt, 0, 65536);
  nRANSACMaxIt = 1000;
  p.AddVector("nRANSACThre", nRANSACThre, 2, 0, 65536);
  SetList(nRANSACThre, {640, 80});
  p.Add("bGhostNoiseOption", &bGhostNoiseOption, 0, 1);
  bGhostNoiseOption = 0;
  p.AddVector("nCombineThreCoef", nCombineThreCoef, 5, 0, 256);
  SetList(nCombineThreCoef, {4, 4, 4, 4, 4});
  p.AddVector("nPrevCombineWCoef", nPrevCombineWCoef, 4, 1, 16);
  SetList(nPrevCombineWCoef, {12, 12, 12, 12});
  p.Add("nFusionWinW", &nFusionWinW, 1, 4);
  nFusionWinW = 4;
  // Only the left half and the centre of the nine-entry window are keys.
  p.AddVector("nFusionMask1D", nFusionMask1D, 5, 0, 256);
  // All nine entries are stored although five are registered. The right half must mirror the left,
  // as 1, 2, 2, 2 and 2, 2, 2, 1 do around the centre.
  SetList(nFusionMask1D, {1, 2, 2, 2, 2, 2, 2, 2, 1});
  p.AddVector("nAftFusionYNoiseCoef", nAftFusionYNoiseCoef, 5, 0, 256);
  SetList(nAftFusionYNoiseCoef, {16, 16, 16, 16, 16});
  p.Add("bRadiusGainEnable", &bRadiusGainEnable, 0, 1);
  bRadiusGainEnable = 0;
  p.AddVector("nRadiusT", nRadiusT, 2, 0, 2147483647);
  SetList(nRadiusT, {0, 0});
  p.AddVector("nRadiusGainSlope", nRadiusGainSlope, 3, 0, 2147483647);
  SetList(nRadiusGainSlope, {0, 0, 0});
  p.Add("nR2Shift", &nR2Shift, 0, 32);
  nR2Shift = 0;
  p.AddVector("nGhostAddBackYCoef", nGhostAddBackYCoef, 5, 0, 16);
  SetList(nGhostAddBackYCoef, {0, 0, 0, 0, 0});
  p.AddVector("nGhostAddBackUVCoef", nGhostAddBackUVCoef, 4, 0, 16);
  SetList(nGhostAddBackUVCoef, {0, 0, 0, 0});
  p.Add("bPreImageWeightEnable", &bPreImageWeightEnable, 0, 1);
  bPreImageWeightEnable = 0;
  p.Add("bFastAlignEnable", &bFastAlignEnable, 0, 1);
  bFastAlignEnable = 1;
  p.Add("bFastMappingEnable", &bFastMappingEnable, 0, 1);
  bFastMappingEnable = 1;
  p.Add("bGroupingEnable", &bGroupingEnable, 0, 1);
  bGroupingEnable = 1;
  p.Add("bAutoBoostEnable", &bAutoBoostEnable, 0, 1);
  bAutoBoostEnable = 1;
  p.Add("nAutoBoostMeanYThre", &nAutoBoostMeanYThre, 0, 255);
  nAutoBoostMeanYThre = 48;
  p.Add("nAutoBoostMeanYTarget", &nAutoBoostMeanYTarget, 1, 255);
  nAutoBoostMeanYTarget = 80;
  p.Add("bHDREnable", &bHDREnable, 0, 1);
  bHDREnable = 1;
  p.Add("bNormalizeHDREnable", &bNormalizeHDREnable, 0, 1);
  bNormalizeHDREnable = 1;
  p.Add("bAutoGammaEnable", &bAutoGammaEnable, 0, 1);
  bAutoGammaEnable = 1;
  p.Add("nGammaTarget", &nGammaTarget, 1, 255);
  nGammaTarget = 64;
  p.Add("bColorKillEnable", &bColorKillEnable, 0, 1);
  bColorKillEnable = 1;
  // Paired by index with nKillColorCoef, where 256 leaves colour unchanged: luma 8 goes with 64, a
  // quarter of the chroma.
  p.AddVector("nKillColorYList", nKillColorYList, 4, 0, 255);
  SetList(nKillColorYList, {4, 8, 16, 32});
  p.AddVector("nKillColorCoef", nKillColorCoef, 4, 0, 256);
  SetList(nKillColorCoef, {0, 64, 192, 256});
  // These two are not keys, so they cannot be set through the list and are reset here with the
  // defaults.
  nFusionMode = 0;
  bApplyGamma = false;
}
