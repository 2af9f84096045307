/*
 * Sets up the night engine: prepares the four sub-filters, lists them under the flow, then ties
 * every parameter key to a member variable and gives it a default. The constructor does this in a
 * fixed order, because the threshold scales can only be derived once the default thresholds are in
 * place. Later code reads the members directly, so a value written to a member reaches the
 * pipeline at its next read. A separate helper writes one channel of an interleaved image as a
 * gray bitmap.
 */
#include "night/flow/night_flow.h"

#include <cstring>

namespace {

// Both arrays share N, so a default list with too few or too many entries does not compile.
template <int N>
void SetList(int (&dst)[N], const int (&src)[N]) {
  for (int i = 0; i < N; ++i) dst[i] = src[i];
}

void Fill(int* dst, int n, int value) {
  for (int i = 0; i < n; ++i) dst[i] = value;
}

}  // namespace

CYUVDNSSharpenProcessFlow::CYUVDNSSharpenProcessFlow()
    : m_nLogoEnable(0), m_bDebugDumpEnable(0), nISONum(0), nISOList{}, nYNoiseList{},
      nUNoiseList{}, nVNoiseList{}, nMaxFrameNumList{}, nSharpenGainList{}, bAutoExpNumEnable(0),
      nSaturatedPsThre(0), bCheckSharpnessEnable(0), bSharpenEnable(0), nSimpleAvgExpoThre(0),
      nSimpleAvgISOThre(0), bSimpleAvgSharpnessEnable(0), nMaxFrameNum(0), m_nImageID{},
      nExpRatio{}, nHiTh{}, nLoTh{}, m_nHiThScale(0), m_nLoThScale(0), bNormalizeSatHDREnable(0),
      bLocalCurveFilterEnable(0), bGammaAftNormEnable(0), nMaxGamma(0), bGhostProcEnable(0),
      bContrastEnable(0), bExtendLongEnable(0), nSatuThre(0), nSlope(0), bClipExtendEnable(0),
      bSelectSharpRef(0), nRefFrameNum(0), nISO(0), nExposure(0), nExpNum(0) {
  m_CheckSharpnessFilter.CreateFilter();
  m_CheckSharpnessFilter.InitParamList();
  // The multi-frame filter's sub-filters are set up by its own constructor.
  m_MultiFrameDNSFilter.Initialize();
  m_SharpenFilter.CreateFilter();
  m_SharpenFilter.InitParamList();
  m_LocalCurveFilter.CreateFilter();
  m_LocalCurveFilter.InitParamList();

  // Zeroing all 65 bytes first keeps a terminator at the end for texts of up to 64 characters.
  std::memset(m_strCfgVersion, 0, sizeof m_strCfgVersion);
  std::strcpy(m_strCfgVersion, "0.0.0.0");

  // Virtual calls made in a constructor resolve to this class, so these three are the night
  // versions even when the Opt class is being built.
  CreateFilter();
  CreateFilterList();
  // Must come before the scales are derived: the defaults {192, 224} and {32, 64} each give 65536
  // / 32 = 2048, while thresholds still at zero would give 65536.
  InitParamList();
  // The threshold scales follow the registered thresholds until the first
  // BuildWeight recomputes them from the loaded ones.
  StoreThresholdScales(GetStageParams());
}

// The frame slots and the sub-filters' images return their buffers to the
// pool in their destructors; the parameter and filter lists clear themselves.
CYUVDNSSharpenProcessFlow::~CYUVDNSSharpenProcessFlow() = default;

void CYUVDNSSharpenProcessFlow::CreateFilter() { SetFilterName("CYUVDNSSharpenProcessFlow"); }

void CYUVDNSSharpenProcessFlow::CreateFilterList() {
  AddFilter(&m_CheckSharpnessFilter, nullptr);
  AddFilter(static_cast<CMultiFilterProcessFlow*>(&m_MultiFrameDNSFilter), nullptr);
  AddFilter(static_cast<CFilter*>(&m_SharpenFilter), nullptr);
  AddFilter(&m_LocalCurveFilter, nullptr);
}

char* CYUVDNSSharpenProcessFlow::GetStrCFgVersion() { return m_strCfgVersion; }

// Each entry passes a key, the address of its member and its range, then assigns the default;
// every default lies inside its range.
void CYUVDNSSharpenProcessFlow::InitParamList() {
  const int kMaxInt = 2147483647;
  CFilterParameterList& p = m_ParamList;
  p.Add("bDebugDumpEnable", &m_bDebugDumpEnable, 0, 1);
  m_bDebugDumpEnable = 1;
  p.Add("bLogoEnable", &m_nLogoEnable, 0, 1);
  m_nLogoEnable = 1;
  p.Add("bSelectSharpRef", &bSelectSharpRef, 0, 1);
  bSelectSharpRef = 0;
  p.Add("nISONum", &nISONum, 1, 8);
  nISONum = 8;
  // The lists from here to nSharpenGainList run in parallel over the ISO steps: with the defaults,
  // ISO 800 stands beside 3 frames and gain 128, ISO 12800 beside 16 frames and gain 1536.
  p.AddVector("nISOList", nISOList, kListSize, 1, kMaxInt);
  SetList(nISOList, {800, 1200, 1600, 2400, 3200, 4800, 6400, 12800});
  p.AddVector("nYNoiseList", nYNoiseList, kListSize, 1, kMaxInt);
  Fill(nYNoiseList, kListSize, 1024);
  p.AddVector("nUNoiseList", nUNoiseList, kListSize, 1, kMaxInt);
  Fill(nUNoiseList, kListSize, 1024);
  p.AddVector("nVNoiseList", nVNoiseList, kListSize, 1, kMaxInt);
  Fill(nVNoiseList, kListSize, 1024);
  p.AddVector("nMaxFrameNumList", nMaxFrameNumList, kListSize, 1, 16);
  SetList(nMaxFrameNumList, {3, 4, 6, 8, 12, 16, 16, 16});
  p.AddVector("nSharpenGainList", nSharpenGainList, kListSize, 16, 8192);
  SetList(nSharpenGainList, {128, 192, 256, 384, 512, 768, 1024, 1536});
  p.Add("bSharpenEnable", &bSharpenEnable, 0, 1);
  bSharpenEnable = 1;
  p.Add("bAutoExpNumEnable", &bAutoExpNumEnable, 0, 1);
  bAutoExpNumEnable = 1;
  p.Add("nSaturatedPsThre", &nSaturatedPsThre, 0, 65536);
  // In 65536ths of the frame: at 4000 x 3000 pixels, 16 gives a limit of 2929 saturated pixels.
  nSaturatedPsThre = 16;
  p.Add("bCheckSharpnessEnable", &bCheckSharpnessEnable, 0, 65536);
  bCheckSharpnessEnable = 1;
  p.Add("nSimpleAvgExpoThre", &nSimpleAvgExpoThre, 0, 1000);
  nSimpleAvgExpoThre = 62;
  p.Add("nSimpleAvgISOThre", &nSimpleAvgISOThre, 1, kMaxInt);
  // Simple averaging is considered only when exposure and ISO both reach their thresholds.
  nSimpleAvgISOThre = 6400;
  p.Add("bSimpleAvgSharpnessEnable", &bSimpleAvgSharpnessEnable, 0, 1);
  bSimpleAvgSharpnessEnable = 1;
  p.AddVector("nExpRatio", nExpRatio, kListSize, 16, 256);
  Fill(nExpRatio, kListSize, 64);
  // Three switches of the exposure normalisation, registered from one table.
  static const char* const kNormKeys[3] = {"bNormalizeSatHDREnable", "bLocalCurveFilterEnable",
                                           "bGammaAftNormEnable"};
  // Same order as kNormKeys, since key i is bound to pointer i.
  int* const normValues[3] = {&bNormalizeSatHDREnable, &bLocalCurveFilterEnable,
                              &bGammaAftNormEnable};
  for (int i = 0; i < 3; ++i) {
    p.Add(kNormKeys[i], normValues[i], 0, 1);
    *normValues[i] = 1;
  }
  p.Add("nMaxGamma", &nMaxGamma, 10, 30);
  nMaxGamma = 15;
  p.AddVector("nHiTh", nHiTh, 2, 0, 255);
  SetList(nHiTh, {192, 224});
  p.AddVector("nLoTh", nLoTh, 2, 0, 255);
  SetList(nLoTh, {32, 64});
  p.Add("bGhostProcEnable", &bGhostProcEnable, 0, 1);
  bGhostProcEnable = 1;
  p.Add("bExtendLongEnable", &bExtendLongEnable, 0, 1);
  bExtendLongEnable = 1;
  p.Add("nSatuThre", &nSatuThre, 0, 511);
  nSatuThre = 384;
  p.Add("nSlope", &nSlope, 0, 2048);
  nSlope = 512;
  p.Add("bClipExtendEnable", &bClipExtendEnable, 0, 1);
  bClipExtendEnable = 1;
  p.Add("bContrastEnable", &bContrastEnable, 0, 1);
  bContrastEnable = 1;
}

bool CYUVDNSSharpenProcessFlow::SaveBYTEDataArray(CImageDataArray<unsigned char>* image,
                                                  int channel, char* path) {
  if (image == nullptr || path == nullptr || channel < 0 || channel >= image->m_nChannels)
    return false;
  CGrayImage gray;
  if (!gray.Create(image->m_nWidth, image->m_nHeight)) return false;
  const long long pixels = static_cast<long long>(image->m_nWidth) * image->m_nHeight;
  const int channels = image->m_nChannels;
  const unsigned char* src = image->m_pData + channel;
  // Channels are interleaved: with 3 channels and channel 1, this reads bytes 1, 4, 7 and so on.
  for (long long i = 0; i < pixels; ++i) gray.m_pData[i] = src[i * channels];
  gray.SaveBitmapFile(path);
  return true;
}

CYUVDNSSharpenProcessFlowOpt::CYUVDNSSharpenProcessFlowOpt() : m_bForceExit(false) {}
