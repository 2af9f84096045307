// The exported HDR interface: the one engine of the process, its memory
// pool, the exposure slots and the version record.
//
// Init, Render and Uninit run under gApiMutex; AddFrame and GetVersion take
// no lock, so a caller runs them only while no Init, Render or Uninit is in
// progress. No exception leaves any of these functions.
#include "hdr/hdr_api.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "hdr/api/hdr_api_state.h"
#include "hdr/api/hdr_param_file.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/registration/omp_thread_num.h"
#include "platform/android/log.h"

CMultiExposureHDRProcessFlowOpt* gTSLAlgoPool = nullptr;

namespace fuse_hdr {

std::mutex gApiMutex;

namespace {

constexpr char kLogTag[] = "Tessaline";
constexpr unsigned long kPoolBytes = 314572800;
constexpr int kEngineThreads = 8;
constexpr char kVersionText[] = "1.0.4.0";
constexpr int kBuildDateSize = 256;

TSLVersionInfo gVersionInfo;
char gBuildDate[kBuildDateSize];

// Init's work with gApiMutex held.
int InitLocked(const TSLInitConfig* config) {
  // A second Init replaces the engine: the old one goes as Uninit takes it,
  // so the process keeps one engine and one pool reference.
  if (gTSLAlgoPool != nullptr) TeardownLocked();
  OMP_thread_num = kEngineThreads;
  MemPool::Create(kPoolBytes);
  CMultiExposureHDRProcessFlowOpt* engine = nullptr;
  try {
    engine = new (std::nothrow) CMultiExposureHDRProcessFlowOpt;
  } catch (...) {
    engine = nullptr;  // a member's constructor ran out of memory
  }
  if (engine == nullptr) {
    TeardownLocked();
    return -1;
  }
  gTSLAlgoPool = engine;
  std::printf("new gTSLAlgoPool = %p\n", static_cast<void*>(engine));
  ApiLog(" ADDR %p\n", static_cast<void*>(engine));
  bool loaded = false;
  try {
    loaded = LoadHdrParameterFile(engine, config->pConfigPath, engine->m_szCfgVersion);
  } catch (...) {
    loaded = false;
  }
  if (!loaded) {
    TeardownLocked();
    return -1;
  }
  engine->m_nExposureNum = 3;
  engine->m_nReferenceExposure = 1;
  ApiLog("tslHdrInitDone");
  return 0;
}

// A frame the slots can take: 4:2:0 with a Y and an interleaved chroma
// plane, positive even sizes whose buffer size fits an int, and rows no
// longer than their pitch.
bool AcceptableFrame(const TSLImage* image) {
  const int w = image->nWidth;
  const int h = image->nHeight;
  if (w <= 0 || h <= 0 || (w & 1) != 0 || (h & 1) != 0) return false;
  if (static_cast<long long>(w) * h / 2 * 3 > INT_MAX) return false;
  if (image->pPlanePtr[0] == nullptr || image->pPlanePtr[1] == nullptr) return false;
  return image->nRowPitch[0] >= w && image->nRowPitch[1] >= w;
}

void CopyRows(unsigned char* dst, int dstStride, const unsigned char* src, int srcPitch, int width,
              int rows) {
  for (int y = 0; y < rows; ++y) {
    std::memcpy(dst + static_cast<size_t>(y) * dstStride, src + static_cast<size_t>(y) * srcPitch,
                static_cast<size_t>(width));
  }
}

}  // namespace

void ApiLog(const char* format, ...) {
  if (!bGlobalLog) return;
  va_list ap;
  va_start(ap, format);
  __android_log_vprint(ANDROID_LOG_INFO, kLogTag, format, ap);
  va_end(ap);
}

void TeardownLocked() {
  if (gTSLAlgoPool != nullptr) {
    CMultiExposureHDRProcessFlowOpt* engine = gTSLAlgoPool;
    std::printf("delete gTSLAlgoPool=%p\n", static_cast<void*>(engine));
    ApiLog(" ADDR %p\n", static_cast<void*>(engine));
    gTSLAlgoPool = nullptr;
    // Members go in the reverse order of their construction; the slot and
    // ghost buffers return to the pool before it is released.
    delete engine;
  }
  MemPool::Release();
}

}  // namespace fuse_hdr

extern "C" {

int tslHdrInit(const TSLInitConfig* config) {
  try {
    fuse_hdr::ApiLog("tslHdrInit");
    if (config == nullptr || config->nConfigType != 0) return -1;
    std::lock_guard<std::mutex> lock(fuse_hdr::gApiMutex);
    return fuse_hdr::InitLocked(config);
  } catch (...) {
    return -1;
  }
}

int tslHdrAddFrame(int index, const TSLImage* image) {
  try {
    fuse_hdr::ApiLog("tslHdrAddFrame");
    if (image == nullptr) return -1;
    if (image->nFormat != 1) {
      fuse_hdr::ApiLog("unsupported image format %d", image->nFormat);
      return -1;
    }
    CMultiExposureHDRProcessFlowOpt* engine = gTSLAlgoPool;
    if (engine == nullptr || index < 0 || index >= CMultiExposureHDRProcessFlow::kMaxExposures) {
      return -1;
    }
    if (!fuse_hdr::AcceptableFrame(image)) return -1;
    CYUV420Image& slot = engine->m_YUVImages[index];
    // A slot the pool cannot supply is left empty, which Render refuses.
    if (!slot.Create(image->nWidth, image->nHeight)) return -1;
    const int w = image->nWidth;
    const int h = image->nHeight;
    fuse_hdr::CopyRows(slot.m_pY, w, image->pPlanePtr[0], image->nRowPitch[0], w, h);
    fuse_hdr::CopyRows(slot.m_pUV, w, image->pPlanePtr[1], image->nRowPitch[1], w, h / 2);
    return 0;
  } catch (...) {
    return -1;
  }
}

int tslHdrUninit() {
  try {
    std::lock_guard<std::mutex> lock(fuse_hdr::gApiMutex);
    fuse_hdr::TeardownLocked();
  } catch (...) {
  }
  return 0;
}

TSLVersionInfo* tslHdrGetVersion() {
  using fuse_hdr::gVersionInfo;
  try {
    gVersionInfo.pVersion = fuse_hdr::kVersionText;
    std::sscanf(fuse_hdr::kVersionText, "%d.%d.%d.%d", &gVersionInfo.nMajor, &gVersionInfo.nMinor,
                &gVersionInfo.nPatch, &gVersionInfo.nBuild);
    std::memset(fuse_hdr::gBuildDate, 0, sizeof fuse_hdr::gBuildDate);
    std::snprintf(fuse_hdr::gBuildDate, sizeof fuse_hdr::gBuildDate, "%s %s", __DATE__, __TIME__);
    gVersionInfo.pBuildDate = fuse_hdr::gBuildDate;
    gVersionInfo.pCfgVersion = nullptr;
    if (CMultiExposureHDRProcessFlowOpt* engine = gTSLAlgoPool) {
      std::printf("cfg_version:%s\n", engine->GetStrCFgVersion());
      fuse_hdr::ApiLog("cfg_version:%s\n", engine->GetStrCFgVersion());
    }
  } catch (...) {
  }
  return &gVersionInfo;
}

int tslHdrAdvancedFeature() { return 0; }

}  // extern "C"
