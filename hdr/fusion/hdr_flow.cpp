/*
 * Sets up the multi-exposure flow: its name, its three sub-filters, its named parameters with
 * ranges and defaults, and the tone point tables. The constructor does all of this, so a new
 * object is usable with defaults before any settings are loaded. The tone tables hold matching
 * linear and encoded levels, and the edge gain computation searches them in both directions. A
 * saved saturation setting can be put back once, with a negative value meaning that none is held.
 */
#include "hdr/fusion/hdr_flow.h"

#include <cstring>
#include <initializer_list>

namespace {

// The 10-bit encoding curve of the flow's tone points.
constexpr int kGamma10[CMultiExposureHDRProcessFlow::kCurvePoints] = {
    0,   64,  128, 224, 304, 372, 424, 472, 516, 556, 600, 632, 664, 696, 724, 752, 771,
    790, 809, 828, 843, 858, 873, 888, 902, 916, 930, 944, 957, 971, 984, 998, 1011, 1023};

// Gives all n entries the same value.
void Fill(int* v, int n, int value) {
  for (int i = 0; i < n; ++i) v[i] = value;
}

// Writes as many entries as the list holds and does not check the size of v, so the list must not
// be longer than the array.
void Set(int* v, std::initializer_list<int> values) {
  for (int x : values) *v++ = x;
}

}  // namespace

// The qualified calls name this class's own versions, which is also what a virtual call would
// reach while the base is being constructed. A derived flow therefore gets this setup, including
// the filter name, unless it repeats the steps itself.
CMultiExposureHDRProcessFlow::CMultiExposureHDRProcessFlow() {
  m_ConnectionCheck.nConnectivity = 8;
  m_LocalCurveFilter.CreateFilter();
  m_LocalCurveFilter.InitParamList();
  std::strcpy(m_szCfgVersion, "0.0.0.0");
  CMultiExposureHDRProcessFlow::CreateFilter();
  CMultiExposureHDRProcessFlow::CreateFilterList();
  CMultiExposureHDRProcessFlow::InitParamList();
}

CMultiExposureHDRProcessFlow::~CMultiExposureHDRProcessFlow() = default;

void CMultiExposureHDRProcessFlow::CreateFilter() { SetFilterName("CMultiExposureHDRProcessFlow"); }

// The sub-filters are registered by address and are members of the flow, so the registrations are
// valid only as long as the flow itself.
void CMultiExposureHDRProcessFlow::CreateFilterList() {
  AddFilter(&m_AlignFilter, nullptr);
  AddFilter(&m_GhostFilter, nullptr);
  AddFilter(&m_LocalCurveFilter, nullptr);
}

// Hands out the flow's own string, not a copy, so the caller must not free it and writes through
// the pointer change the flow.
char* CMultiExposureHDRProcessFlow::GetStrCFgVersion() { return m_szCfgVersion; }

void CMultiExposureHDRProcessFlow::InitParamList() {
  CFilterParameterList& l = m_ParamList;
  // Registers a scalar under its name with its range, then stores the default directly. The
  // default does not pass through the range given to the list, so keep it inside lo..hi by hand.
  auto key = [&](const char* name, int* v, int lo, int hi, int value) {
    l.Add(name, v, lo, hi);
    *v = value;
  };
  auto vec = [&](const char* name, int* v, int lo, int hi, std::initializer_list<int> values) {
    l.AddVector(name, v, 8, lo, hi);
    // A single value is repeated over all eight entries, so {32} for nRatio gives eight times 32.
    // Any other list is copied as it stands and needs eight values, or the remaining entries stay
    // unset.
    if (values.size() == 1)
      Fill(v, 8, *values.begin());
    else
      Set(v, values);
  };
  key("bDebugDumpEnable", &bDebugDumpEnable, 0, 1, 0);
  key("bLogoEnable", &bLogoEnable, 0, 1, 1);
  key("bBGRProcessEnable", &bBGRProcessEnable, 0, 1, 0);
  key("nGlobalAlignEnable", &nGlobalAlignEnable, 0, 1, 1);
  key("bCheckSatuEnable", &bCheckSatuEnable, 0, 1, 1);
  key("bGhostProcessEnable", &bGhostProcessEnable, 0, 1, 1);
  key("bGhostRelinearizeEnable", &bGhostRelinearizeEnable, 0, 1, 1);
  key("bContrastEnable", &bContrastEnable, 0, 1, 1);
  key("nFusionWeightSelect", &nFusionWeightSelect, 0, 2, 1);
  key("bConstantBrightnessTargetEnable", &bConstantBrightnessTargetEnable, 0, 1, 1);
  vec("nGoodBrightnessTarget", nGoodBrightnessTarget, 0, 255, {176, 128, 80, 128, 128, 128, 128, 128});
  key("bRefDifferentWeightEnable", &bRefDifferentWeightEnable, 0, 1, 1);
  // The eight entries are the squares of 16, 32, 48 and so on up to 128.
  vec("pBrightnessDiffList", pBrightnessDiffList, 0, 65535,
      {256, 1024, 2304, 4096, 6400, 9216, 12544, 16384});
  vec("pBrightnessWList", pBrightnessWList, 0, 128, {128, 80, 64, 32, 16, 8, 4, 1});
  vec("pBrightnessDiffListRef", pBrightnessDiffListRef, 0, 65535,
      {256, 1024, 2304, 4096, 6400, 9216, 12544, 16384});
  vec("pBrightnessWListRef", pBrightnessWListRef, 0, 128, {128, 128, 128, 128, 96, 80, 32, 1});
  key("bMax2ExpWeightEnable", &bMax2ExpWeightEnable, 0, 1, 1);
  key("bNormalizeWeightEnable", &bNormalizeWeightEnable, 0, 1, 1);
  key("nDominateWTh", &nDominateWTh, 0, 255, 80);
  key("nTopLevel", &nTopLevel, 0, 10, 1);
  key("nMinDeghostLevel", &nMinDeghostLevel, 0, 16, 0);
  key("nMaxDeghostLevel", &nMaxDeghostLevel, 0, 16, 4);
  key("nStartDeghostLevel", &nStartDeghostLevel, 0, 16, 3);
  key("nMaxGhostRegionNum", &nMaxGhostRegionNum, 0, 128, 32);
  key("nGhostBinaryThresh", &nGhostBinaryThresh, 0, 255, 64);
  key("nMinConnectAreaPer", &nMinConnectAreaPer, 0, 16384, 50);
  key("nGhostLimitPerTh", &nGhostLimitPerTh, 0, 16384, 5000);
  key("bSaturationMethod", &bSaturationMethod, 0, 1, 0);
  key("nSatuValueTh", &nSatuValueTh, 0, 255, 240);
  key("nRegionEdgeWeightW", &nRegionEdgeWeightW, 0, 16, 0);
  key("bMaxMeanWeightFill", &bMaxMeanWeightFill, 0, 1, 1);
  key("nMaxDecrease", &nMaxDecrease, 0, 10, 1);
  key("nGhostRegionSaturatePerTh", &nGhostRegionSaturatePerTh, 0, 16384, 5700);
  key("nGhostEdgeSaturatePerTh", &nGhostEdgeSaturatePerTh, 0, 16384, 3200);
  key("DeGhostStrength", &DeGhostStrength, 0, 256, 256);
  key("bKeepHighLightDetailEnable", &bKeepHighLightDetailEnable, 0, 1, 1);
  key("bKeepDarkDetailEnable", &bKeepDarkDetailEnable, 0, 1, 1);
  // The level bounds may lie outside the 8-bit range: the defaults here and below include 287 and
  // -32.
  key("nMaxHighLevel", &nMaxHighLevel, 0, 512, 287);
  key("nMinHighLevel", &nMinHighLevel, 0, 512, 224);
  key("nMinLowLevel", &nMinLowLevel, -255, 255, -32);
  key("nMaxLowLevel", &nMaxLowLevel, -255, 255, 32);
  key("nHLPercetage", &nHLPercetage, 0, 65536, 256);
  key("nDarkPercetage", &nDarkPercetage, 0, 65536, 256);
  key("nHistStatType", &nHistStatType, 0, 4, 0);
  key("nLowLevelStep", &nLowLevelStep, 0, 16, 16);
  key("nHighLevelStep", &nHighLevelStep, 0, 16, 16);
  key("nSaturatePsThre", &nSaturatePsThre, 1, 128, 16);
  key("nSaturateThre", &nSaturateThre, 0, 16, 8);
  key("bShadowDetailEnhanceEnable", &bShadowDetailEnhanceEnable, 0, 1, 1);
  vec("nSharpenYThList", nSharpenYThList, 0, 255, {16, 32, 48, 64, 80, 96, 112, 128});
  vec("nSharpenYWList", nSharpenYWList, 0, 128, {32, 29, 26, 24, 21, 18, 16, 16});
  vec("nLevelSharpen", nLevelSharpen, 0, 16, {16, 16, 12, 8, 4, 2, 0, 0});
  key("bExtendHL", &bExtendHL, 0, 1, 1);
  vec("nExtendHLSatuThre", nExtendHLSatuThre, 0, 255, {224});
  vec("nExtendHLSlope", nExtendHLSlope, 0, 1024, {64});
  vec("nRatio", nRatio, 16, 256, {32});
  key("bEdgeCompensateEnable", &bEdgeCompensateEnable, 0, 1, 1);
  // This caps the gains of ComputeEdgeCoef, which are in units of 1/128: the range 128 to 160
  // allows factors from 1 to 1.25.
  key("nMaxCompensateGain", &nMaxCompensateGain, 128, 160, 160);
  key("nGhostSmoothIter", &nGhostSmoothIter, 0, 16, 2);
  key("bUseDilatedGhost", &bUseDilatedGhost, 0, 1, 1);
  key("bPyramidFilter", &bPyramidFilter, 0, 1, 0);
  key("bUpScaleImageDither", &bUpScaleImageDither, 0, 1, 0);
  key("bDownScaleImageDither", &bDownScaleImageDither, 0, 1, 0);
  key("bDownScaleOtherDither", &bDownScaleOtherDither, 0, 1, 0);
  key("bUpScaleOtherDither", &bUpScaleOtherDither, 0, 1, 0);

  // Tone points: linear levels 0, 4, 8, 16, ..., 248 and a last level of
  // 255 (8-bit list) or 1023 (extended list), against the encoded levels.
  m_nLinearLevelListExt[0] = 0;
  m_nLinearLevelListExt[1] = 4;
  // Entry 2 is 8 and entry 32 is 248. The step of 8 starts after the extra point at 4, which gives
  // the darkest levels a finer spacing.
  for (int i = 2; i <= 32; ++i) m_nLinearLevelListExt[i] = 8 * (i - 1);
  m_nLinearLevelListExt[33] = 255;
  // The copy has to happen between the two assignments of entry 33: the 8-bit list must end at
  // 255, while the extended list goes on to 1023.
  std::memcpy(m_nLinearLevelList, m_nLinearLevelListExt, sizeof m_nLinearLevelList);
  m_nLinearLevelListExt[33] = 1023;
  // Dropping two bits turns the 10-bit curve into 8-bit levels: 64 becomes 16 and 1011 becomes
  // 252. The results still rise strictly, so each encoded level in the table belongs to one linear
  // level.
  for (int i = 0; i < kCurvePoints; ++i) m_nGammaLevelList[i] = kGamma10[i] >> 2;
  m_nGammaLevelList[33] = 255;

  m_nLowLevel = 0;
  m_nHighLevel = 255;
  m_nMinWeight = 1;
  m_nMaxWeight = 128;
  // The switch itself is 0 or 1, so -1 can mark that no value is held.
  m_nLoadedCheckSatuEnable = -1;
}

// Puts the held value back and then clears it, so a second call changes nothing and cannot undo a
// later change to bCheckSatuEnable.
void CMultiExposureHDRProcessFlow::RestoreLoadedSaturationCheck() {
  if (m_nLoadedCheckSatuEnable < 0) return;
  bCheckSatuEnable = m_nLoadedCheckSatuEnable;
  m_nLoadedCheckSatuEnable = -1;
}

// Adds no setup of its own here; the base constructor has already filled the parameters and
// tables.
CMultiExposureHDRProcessFlowOpt::CMultiExposureHDRProcessFlowOpt() = default;
CMultiExposureHDRProcessFlowOpt::~CMultiExposureHDRProcessFlowOpt() = default;
