// Member forms of the night stage kernels: each forwards to the stand-alone
// stage with the flow's current parameters.
#include "night/flow/night_flow.h"

using fuse_night::StageParams;

namespace {

// Gives 65536 / (hi - lo), a fixed-point step that spreads the span between two thresholds over 0
// to 65536. Thresholds 192 and 224 give 2048, and a span of 3 gives 21845 after truncation. An
// empty span or a reversed pair counts as 1, which avoids a division by zero or a negative scale
// and gives 65536.
int Scale(int hi, int lo) {
  const int d = hi - lo;
  return 65536 / (d > 1 ? d : 1);
}

// Runs a weight build on a copy of the flow's parameters and keeps the
// threshold scales it recomputed.
template <typename Build>
bool WithScales(CYUVDNSSharpenProcessFlow* flow, Build build) {
  // The build may change this copy, and only the two scales go back to the flow. Because those are
  // plain ints, two weight builds on one flow must not run at the same time.
  StageParams p = flow->GetStageParams();
  const bool ok = build(p);
  // Stored whether or not the build succeeded, so a failed build does not leave the scales of
  // older thresholds behind.
  flow->StoreThresholdScales(p);
  return ok;
}

}  // namespace

// Takes a snapshot, so a stage works on one fixed set of values for its whole run. Any nonzero
// switch becomes true.
StageParams CYUVDNSSharpenProcessFlow::GetStageParams() const {
  StageParams p;
  p.bExtendLongEnable = bExtendLongEnable != 0;
  p.nSatuThre = nSatuThre;
  p.nSlope = nSlope;
  p.bClipExtendEnable = bClipExtendEnable != 0;
  p.bGhostProcEnable = bGhostProcEnable != 0;
  p.bGammaAftNormEnable = bGammaAftNormEnable != 0;
  p.nMaxGamma = nMaxGamma;
  p.nHiTh[0] = nHiTh[0];
  p.nHiTh[1] = nHiTh[1];
  p.nLoTh[0] = nLoTh[0];
  p.nLoTh[1] = nLoTh[1];
  p.m_bDebugDumpEnable = m_bDebugDumpEnable != 0;
  // Derived from the current thresholds, not copied from m_nHiThScale and m_nLoThScale, which may
  // still belong to an earlier set. The upper threshold goes first, as Scale expects.
  p.m_nHiThScale = Scale(nHiTh[1], nHiTh[0]);
  p.m_nLoThScale = Scale(nLoTh[1], nLoTh[0]);
  return p;
}

void CYUVDNSSharpenProcessFlow::StoreThresholdScales(const StageParams& p) {
  m_nHiThScale = p.m_nHiThScale;
  m_nLoThScale = p.m_nLoThScale;
}

// ---- plain forms ----

bool CYUVDNSSharpenProcessFlow::PackYUVImages(CYUV420Image* base, CYUV420Image* further, int K,
                                              CMultiChannelImage* low, CMultiChannelImage* high,
                                              CGrayImage* mask) {
  // The snapshot is taken per call, so a parameter changed between two calls takes effect without
  // further setup.
  return fuse_night::PackYUVImages(GetStageParams(), base, further, K, low, high, mask);
}

void CYUVDNSSharpenProcessFlow::SubtractEdge(CMultiChannelImage* a, CMultiChannelImage* b) {
  fuse_night::SubtractEdge(a, b);
}

void CYUVDNSSharpenProcessFlow::AddBackEdge(CMultiChannelImage* a, CMultiChannelImage* b) {
  fuse_night::AddBackEdge(a, b);
}

bool CYUVDNSSharpenProcessFlow::NormalizeFusionImage(CMultiChannelImage* fused, CGrayImage* mask,
                                                     CMultiChannelImage* detail) {
  return fuse_night::NormalizeFusionImage(GetStageParams(), fused, mask, detail);
}

float CYUVDNSSharpenProcessFlow::BuildGainList(float gamma, int* curve, int* gain, int n,
                                               int scale) {
  fuse_night::BuildGainList(gamma, curve, gain, n, scale);
  // The stage only fills the two tables; the returned gamma is the argument, unchanged.
  return gamma;
}

bool CYUVDNSSharpenProcessFlow::YUVHImageToYUV420Image(CMultiChannelImage* low,
                                                       CMultiChannelImage* detail,
                                                       CYUV420Image* out) {
  return fuse_night::YUVHImageToYUV420Image(low, detail, out);
}

bool CYUVDNSSharpenProcessFlow::FusionImage(CMultiChannelImage* stack, int n,
                                            CImageDataArray<unsigned char>* weights,
                                            CMultiChannelImage* result) {
  return fuse_night::FusionImage(stack, n, weights, result);
}

bool CYUVDNSSharpenProcessFlow::EstimateWeight(unsigned char* Y, unsigned char* W, int K) {
  StageParams p = GetStageParams();
  // Replaces the freshly derived scales with the ones the flow has stored. If the thresholds
  // change from {192, 224} to {200, 216}, this keeps using 2048 until a BuildWeight has stored
  // 4096.
  p.m_nHiThScale = m_nHiThScale;
  p.m_nLoThScale = m_nLoThScale;
  return fuse_night::EstimateWeight(p, Y, W, K);
}

bool CYUVDNSSharpenProcessFlow::EstimateWeight(unsigned char* Y, unsigned char* W,
                                               unsigned char* ghost, int K) {
  StageParams p = GetStageParams();
  // The stored scales apply here too, so both overloads work from the same pair.
  p.m_nHiThScale = m_nHiThScale;
  p.m_nLoThScale = m_nLoThScale;
  return fuse_night::EstimateWeight(p, Y, W, ghost, K);
}

bool CYUVDNSSharpenProcessFlow::BuildWeight(CYUV420Image* base, CYUV420Image* further,
                                            CImageDataArray<unsigned char>* weights, int K) {
  // The lambda captures by reference, which holds because WithScales calls it before returning.
  return WithScales(
      this, [&](StageParams& p) { return fuse_night::BuildWeight(p, base, further, weights, K); });
}

bool CYUVDNSSharpenProcessFlow::BuildWeight(CYUV420Image* base, CYUV420Image* further,
                                            CImageDataArray<unsigned char>* weights,
                                            CGrayImage* ghost, int K) {
  return WithScales(this, [&](StageParams& p) {
    return fuse_night::BuildWeight(p, base, further, weights, ghost, K);
  });
}

// ---- parallel forms ----

bool CYUVDNSSharpenProcessFlowOpt::FusionImage(CMultiChannelImage* stack, int n,
                                               CImageDataArray<unsigned char>* weights,
                                               CMultiChannelImage* result) {
  // No parameter of the flow enters the fusion, so no snapshot is taken.
  return fuse_night::FusionImageOpt(stack, n, weights, result);
}

bool CYUVDNSSharpenProcessFlowOpt::YUVHImageToYUV420Image(CMultiChannelImage* low,
                                                          CMultiChannelImage* detail,
                                                          CYUV420Image* out) {
  return fuse_night::YUVHImageToYUV420ImageOpt(low, detail, out);
}

bool CYUVDNSSharpenProcessFlowOpt::NormalizeFusionImage(CMultiChannelImage* fused, CGrayImage* mask,
                                                        CMultiChannelImage* detail) {
  return fuse_night::NormalizeFusionImageOpt(GetStageParams(), fused, mask, detail);
}

void CYUVDNSSharpenProcessFlowOpt::SubtractEdge(CMultiChannelImage* a, CMultiChannelImage* b) {
  fuse_night::SubtractEdgeOpt(a, b);
}

void CYUVDNSSharpenProcessFlowOpt::AddBackEdge(CMultiChannelImage* a, CMultiChannelImage* b) {
  fuse_night::AddBackEdgeOpt(a, b);
}

bool CYUVDNSSharpenProcessFlowOpt::PackYUVImages(CYUV420Image* base, CYUV420Image* further, int K,
                                                 CMultiChannelImage* low, CMultiChannelImage* high,
                                                 CGrayImage* mask) {
  return fuse_night::PackYUVImagesOpt(GetStageParams(), base, further, K, low, high, mask);
}

bool CYUVDNSSharpenProcessFlowOpt::BuildWeight(CYUV420Image* base, CYUV420Image* further,
                                               CImageDataArray<unsigned char>* weights, int K) {
  // WithScales works on the base class, whose GetStageParams and StoreThresholdScales both classes
  // share; only the stage called inside differs from the plain form.
  return WithScales(this, [&](StageParams& p) {
    return fuse_night::BuildWeightOpt(p, base, further, weights, K);
  });
}

bool CYUVDNSSharpenProcessFlowOpt::BuildWeight(CYUV420Image* base, CYUV420Image* further,
                                               CImageDataArray<unsigned char>* weights,
                                               CGrayImage* ghost, int K) {
  return WithScales(this, [&](StageParams& p) {
    return fuse_night::BuildWeightOpt(p, base, further, weights, ghost, K);
  });
}

bool CYUVDNSSharpenProcessFlowOpt::EstimateWeight(unsigned char* Y, unsigned char* W, int K) {
  // Runs the plain kernel on the calling thread. The class name is required: without it the call
  // would pick this same method and recurse without end.
  return CYUVDNSSharpenProcessFlow::EstimateWeight(Y, W, K);
}

bool CYUVDNSSharpenProcessFlowOpt::EstimateWeight(unsigned char* Y, unsigned char* W,
                                                  unsigned char* ghost, int K) {
  // Qualified for the same reason as the overload above.
  return CYUVDNSSharpenProcessFlow::EstimateWeight(Y, W, ghost, K);
}
