// The exported night API. One engine per process, built by Init and freed by
// Uninit. The API mutex serialises Init, AddFrame, Render and Uninit; the
// engine pointer has a lock of its own, which ExitNotify and GetVersion take
// (never the API mutex, which Render holds for the whole shot). The pointer
// is changed only while both are held, so a holder of either sees it steady.
#include "night/night_api.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "imaging/registration/omp_thread_num.h"
#include "night/api/night_api_frames.h"
#include "night/flow/night_flow.h"
#include "engine/param_container.h"
#include "platform/android/log.h"

namespace {

constexpr const char* kTag = "Tessaline";
constexpr const char* kVersion = "1.0.1.5";
constexpr unsigned long kPoolBytes = 629145600;
constexpr int kMaxExposures = 8;
constexpr int kMaxRefFrameIndex = CYUVDNSSharpenProcessFlow::kFrameSlots - 1;
constexpr const char* kExitNotifyName = "int tslYUVNIGHTDNSExitNotify()";

#define NIGHT_LOG(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)

std::mutex g_apiMutex;     // Init (from step 3), AddFrame, Render, Uninit
std::mutex g_engineMutex;  // the engine pointer, the version record
CYUVDNSSharpenProcessFlowOpt* g_engine = nullptr;
std::atomic<bool> g_pendingExit(false);
std::atomic<bool> g_initialised(false);
// Set when Init succeeded: a refused Init keeps the engine (the caller still
// has to Uninit) but leaves no shot to fill, so AddFrame and Render refuse.
bool g_shotOpen = false;  // under g_apiMutex
int g_frameCount = 0;     // under g_apiMutex
int g_frameWidth = 0;     // size of the frames added since Init (0: none yet)
int g_frameHeight = 0;

TSLVersionInfo g_version;
char g_buildDate[256];
// The config version shown by GetVersion: a copy, so that it stays valid
// after Uninit has freed the engine.
char g_cfgVersion[fuse_night::kCfgVersionSize + 1] = "0.0.0.0";

void SetEngine(CYUVDNSSharpenProcessFlowOpt* engine) {
  std::lock_guard<std::mutex> lock(g_engineMutex);
  g_engine = engine;
}

// Hands an exit request to the engine. Caller holds g_engineMutex or
// g_apiMutex, and an engine exists.
void RaiseExit(CYUVDNSSharpenProcessFlowOpt* engine) {
  engine->SetForceExit(true);
  g_pendingExit.store(false);
  engine->m_MultiFrameDNSFilter.bExitRequest.store(true);
}

}  // namespace

extern "C" {

int tslYUVNIGHTDNSInit(const TSLInitConfig* config, int nRefFrameNum, int nExpNum) {
  NIGHT_LOG("tslNightDNSInit start");
  NIGHT_LOG("Ref frame Num %d", nRefFrameNum);
  if (g_initialised.exchange(true)) {
    NIGHT_LOG("Algo Status ERR");
    return -1;
  }
  std::unique_lock<std::mutex> lock(g_apiMutex);
  g_frameCount = 0;
  g_frameWidth = g_frameHeight = 0;
  g_shotOpen = false;
  if (config != nullptr && config->nConfigType != 0) {
    NIGHT_LOG("Config Type ERR");
    return -1;
  }
  OMP_thread_num = 4;
  CYUVDNSSharpenProcessFlowOpt* engine = new (std::nothrow) CYUVDNSSharpenProcessFlowOpt;
  if (engine == nullptr) {
    lock.unlock();
    tslYUVNIGHTDNSUninit();
    return -1;
  }
  engine->SetForceExit(false);
  SetEngine(engine);
  MemPool::Create(kPoolBytes);
  engine->nRefFrameNum = nRefFrameNum;
  engine->nExpNum = nExpNum;
  if (static_cast<unsigned>(nRefFrameNum) > static_cast<unsigned>(kMaxRefFrameIndex)) {
    NIGHT_LOG("g_nRefFrameNum %d wrong!", nRefFrameNum);
    return -1;
  }
  if (nExpNum < 1 || nExpNum > kMaxExposures) {
    NIGHT_LOG("g_nExpNum %d wrong!", nExpNum);
    return -1;
  }
  // A missing config fails like a file that cannot be opened.
  char cfgVersion[fuse_night::kCfgVersionSize];
  std::memcpy(cfgVersion, engine->GetStrCFgVersion(), sizeof cfgVersion);
  const char* path = config != nullptr ? config->pConfigPath : nullptr;
  if (!fuse_night::LoadParameterContainer(engine, path, cfgVersion)) {
    lock.unlock();
    tslYUVNIGHTDNSUninit();
    return -1;
  }
  {
    std::lock_guard<std::mutex> engineLock(g_engineMutex);
    std::memcpy(engine->GetStrCFgVersion(), cfgVersion, sizeof cfgVersion);
    engine->GetStrCFgVersion()[fuse_night::kCfgVersionSize] = '\0';
  }
  g_shotOpen = true;
  lock.unlock();
  NIGHT_LOG("tslNightDNSInit end");
  return 0;
}

int tslYUVNIGHTDNSAddFrame(int index, const TSLImage* image) {
  NIGHT_LOG("tslYUVNIGHTDNSAddFrame start");
  NIGHT_LOG("frame idx %d", index);
  std::lock_guard<std::mutex> lock(g_apiMutex);
  CYUVDNSSharpenProcessFlowOpt* engine = g_engine;
  if (!g_initialised.load() || engine == nullptr || !g_shotOpen) return -1;
  if (image != nullptr && static_cast<unsigned>(image->nFormat) > 1) {
    NIGHT_LOG("unsupported image format %d", image->nFormat);
    return -1;
  }
  // The index is checked against the slots the engine has as well as the
  // shot's frame count.
  if (index < 0 || index >= CYUVDNSSharpenProcessFlow::kFrameSlots ||
      index > engine->nRefFrameNum || !fuse_night::FrameUsable(image))
    return -1;
  if (g_frameWidth != 0 && (image->nWidth != g_frameWidth || image->nHeight != g_frameHeight))
    return -1;
  if (index == 0) {
    engine->nISO = image->nISO;
    engine->nExposure = image->nExposure;
    NIGHT_LOG("ISO = %d", image->nISO);
    NIGHT_LOG("Expo = %d", image->nExposure);
    std::printf("ISO = %d\n", image->nISO);
    std::printf("Expo = %d\n", image->nExposure);
  }
  if (!fuse_night::CopyFrameIntoSlot(image, &engine->m_FrameImages[index])) return -1;
  g_frameWidth = image->nWidth;
  g_frameHeight = image->nHeight;
  ++g_frameCount;
  if (bGlobalLog) NIGHT_LOG("tslYUVNIGHTDNSAddFrame end");
  return 0;
}

int tslYUVNIGHTDNSRender(TSLImage* output) {
  NIGHT_LOG("tslYUVNIGHTDNSRender start");
  std::lock_guard<std::mutex> lock(g_apiMutex);
  CYUVDNSSharpenProcessFlowOpt* engine = g_engine;
  if (!g_initialised.load() || engine == nullptr || !g_shotOpen) return -1;
  if (engine->nRefFrameNum < 0 || engine->nRefFrameNum > kMaxRefFrameIndex ||
      g_frameCount != engine->nRefFrameNum + 1) {
    NIGHT_LOG("Add Frame Num ERR!!!\n");
    return -1;
  }
  CYUV420Image* slots = engine->m_FrameImages;
  if (!fuse_night::OutputUsable(output, &slots[0])) return -1;
  if (g_pendingExit.load()) RaiseExit(engine);

  Timer::start();
  int result = 0;
  if (!engine->ProcessImage(slots, &slots[0], engine->nRefFrameNum + 1, engine->nExposure,
                            engine->nISO, 0, 0, 0, 0, engine->nExpNum)) {
    result = -1;
    NIGHT_LOG("failed");
    std::printf("YUVProcFlow.ProcessImage Fail!!!\n");
  }
  Timer::stop("@@@tslYUVNIGHTDNSRender Done");

  if (bGlobalLog) NIGHT_LOG("m_nLogoEnable=%d", engine->m_nLogoEnable);
  // A pipeline that stopped after taking frame 0 as a reference leaves
  // slot 0 empty: then nothing is written.
  if (!fuse_night::DeliverOutput(&slots[0], output, engine->m_nLogoEnable != 0)) result = -1;
  NIGHT_LOG("tslYUVNIGHTDNSRender end");
  return result;
}

int tslYUVNIGHTDNSUninit() {
  NIGHT_LOG("tslNightDNSUnInit start");
  g_pendingExit.store(false);
  if (!g_initialised.load()) {
    NIGHT_LOG("Algo Status ERR");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(g_apiMutex);
    std::lock_guard<std::mutex> engineLock(g_engineMutex);
    if (g_engine != nullptr) {
      for (CYUV420Image& slot : g_engine->m_FrameImages) {
        MemPool::Deallocate(slot.m_pBuffer);
        slot.m_pBuffer = slot.m_pY = slot.m_pUV = nullptr;
        slot.m_nWidth = slot.m_nHeight = slot.m_nCapacity = 0;
      }
      delete g_engine;
      g_engine = nullptr;
    }
    g_shotOpen = false;
    MemPool::Release();
  }
  g_initialised.store(false);
  NIGHT_LOG("tslNightDNSUnInit end");
  return 0;
}

int tslYUVNIGHTDNSExitNotify() {
  NIGHT_LOG("%s start", kExitNotifyName);
  g_pendingExit.store(true);
  {
    std::lock_guard<std::mutex> engineLock(g_engineMutex);
    if (g_initialised.load() && g_engine != nullptr) {
      RaiseExit(g_engine);
    } else if (!g_initialised.load()) {
      NIGHT_LOG("%s not int Algo process", kExitNotifyName);
    }
  }
  NIGHT_LOG("%s end", kExitNotifyName);
  return 0;
}

TSLVersionInfo* tslYUVNIGHTDNSGetVersion() {
  std::lock_guard<std::mutex> engineLock(g_engineMutex);
  std::sscanf(kVersion, "%d.%d.%d.%d", &g_version.nMajor, &g_version.nMinor, &g_version.nPatch,
              &g_version.nBuild);
  g_version.pVersion = kVersion;
  std::memset(g_buildDate, 0, sizeof g_buildDate);
  std::snprintf(g_buildDate, sizeof g_buildDate, "%s %s", __DATE__, __TIME__);
  g_version.pBuildDate = g_buildDate;
  const char* cfg = g_engine != nullptr ? g_engine->GetStrCFgVersion() : "0.0.0.0";
  std::snprintf(g_cfgVersion, sizeof g_cfgVersion, "%s", cfg);
  g_version.pCfgVersion = g_cfgVersion;
  return &g_version;
}

}  // extern "C"
