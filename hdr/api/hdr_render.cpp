// tslHdrRender: one HDR frame from the exposure slots into the caller's
// planes, under the API lock.
#include <cstdio>
#include <cstring>

#include "hdr/api/hdr_api_state.h"
#include "hdr/hdr_api.h"
#include "engine/logo.h"

namespace fuse_hdr {
namespace {

constexpr int kLogoX = 50;
constexpr int kLogoY = 50;

// The render reads slots 0 .. m_nExposureNum - 1, all filled at one size,
// and copies the top-left of the result into the output; anything else is
// refused before the pipeline runs.
bool RenderableInput(CMultiExposureHDRProcessFlowOpt* engine, const TSLImage* output) {
  if (engine == nullptr || output == nullptr) return false;
  const int n = engine->m_nExposureNum;
  const int ref = engine->m_nReferenceExposure;
  if (n < 1 || n > CMultiExposureHDRProcessFlow::kMaxExposures || ref < 0 || ref >= n) return false;
  const CYUV420Image& first = engine->m_YUVImages[0];
  for (int i = 0; i < n; ++i) {
    const CYUV420Image& slot = engine->m_YUVImages[i];
    if (slot.m_pBuffer == nullptr || slot.m_nWidth <= 0 || slot.m_nHeight <= 0 ||
        slot.m_nWidth != first.m_nWidth || slot.m_nHeight != first.m_nHeight) {
      return false;
    }
  }
  const int w = output->nWidth;
  const int h = output->nHeight;
  if (w <= 0 || h <= 0 || w > first.m_nWidth || h > first.m_nHeight) return false;
  if (output->pPlanePtr[0] == nullptr || output->pPlanePtr[1] == nullptr) return false;
  return output->nRowPitch[0] >= w && output->nRowPitch[1] >= w;
}

void CopyOut(unsigned char* dst, int pitch, const unsigned char* src, int stride, int width, int rows) {
  for (int y = 0; y < rows; ++y) {
    std::memcpy(dst + static_cast<size_t>(y) * pitch, src + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width));
  }
}

// With gApiMutex held. The result image is local, so its buffer goes back to
// the pool before the lock is given up (an Uninit may release the pool
// right after).
int RenderLocked(TSLImage* output) {
  CMultiExposureHDRProcessFlowOpt* engine = gTSLAlgoPool;
  if (!RenderableInput(engine, output)) {
    ApiLog("tslHdrRender F");
    return -1;
  }
  std::printf("m_nExposureNum =%d,m_nReferenceExposure=%d", engine->m_nExposureNum,
              engine->m_nReferenceExposure);
  ApiLog("m_nExposureNum =%d,m_nReferenceExposure=%d", engine->m_nExposureNum,
         engine->m_nReferenceExposure);
  CYUV420Image result;
  bool ok = false;
  try {
    ok = engine->Process(engine->m_YUVImages, &result, engine->m_nExposureNum,
                         engine->m_nReferenceExposure);
  } catch (...) {
    ok = false;
  }
  // The copy reads the output's rows from the result.
  ok = ok && result.m_pBuffer != nullptr && result.m_nWidth >= output->nWidth &&
       result.m_nHeight >= output->nHeight;
  if (!ok) {
    ApiLog("tslHdrRender F");
    return -1;
  }
  if (engine->bLogoEnable != 0) TslApplyLogo(&result, kLogoX, kLogoY);
  CopyOut(output->pPlanePtr[0], output->nRowPitch[0], result.m_pY, result.m_nWidth, output->nWidth,
          output->nHeight);
  CopyOut(output->pPlanePtr[1], output->nRowPitch[1], result.m_pUV, result.m_nWidth, output->nWidth,
          output->nHeight / 2);
  ApiLog("tslHdrRender X");
  return 0;
}

}  // namespace
}  // namespace fuse_hdr

extern "C" int tslHdrRender(TSLImage* output) {
  try {
    fuse_hdr::ApiLog("tslHdrRender");
    std::lock_guard<std::mutex> lock(fuse_hdr::gApiMutex);
    return fuse_hdr::RenderLocked(output);
  } catch (...) {
    return -1;
  }
}
