// Stand-in for the outside face-beautification engine. Each mode (0 live,
// 1 still, ...) is initialised on its own. Process copies the input frame to
// the output and, inside the face rectangles, smooths luma by nSmoothLevel
// and brightens it by nBrightLevel (levels of 0 change nothing). Every call is
// recorded; no file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/tsl_records.h"
#include "platform/outside/call_recorder.h"

// The engine's frame record, zero-filled by its user before each use.
struct TSLBeautyFrame {
  int32_t nFormat;
  int32_t nWidth;
  int32_t nHeight;
  int32_t nReserved0;
  unsigned char* pYBuf;
  unsigned char* pChromaBuf;
  unsigned char* pReserved[2];
  int32_t nYStride;
  int32_t nChromaStride;
  int32_t nReserved1[2];
  int32_t nStillFlag;
  int32_t nReserved2;
  int32_t nFaceNum;
  TSLFaceRect stFaceRect[350];
  int32_t nReserved3[2];
  int32_t nSmoothLevel;
  int32_t nBrightLevel;
  int32_t nRuddyLevel;
  int32_t nWhiteLevel;
  int32_t nExtraParam;
  int32_t nRotation;
  int32_t nReserved4[33];
};

// Version record: the common one up to the build date, then the number of
// the configuration version.
struct TSLBeautyVersionInfo {
  int32_t nMajor;
  int32_t nMinor;
  int32_t nPatch;
  int32_t nBuild;
  const char* pVersion;
  const char* pBuildDate;
  int32_t nCfgVersion;
};

#if defined(__LP64__)
static_assert(sizeof(TSLBeautyFrame) == 5840, "TSLBeautyFrame layout");
static_assert(offsetof(TSLBeautyFrame, pYBuf) == 16 && offsetof(TSLBeautyFrame, pChromaBuf) == 24 &&
                  offsetof(TSLBeautyFrame, nYStride) == 48 && offsetof(TSLBeautyFrame, nChromaStride) == 52 &&
                  offsetof(TSLBeautyFrame, nStillFlag) == 64 && offsetof(TSLBeautyFrame, nFaceNum) == 72 &&
                  offsetof(TSLBeautyFrame, stFaceRect) == 76 && offsetof(TSLBeautyFrame, nSmoothLevel) == 5684 &&
                  offsetof(TSLBeautyFrame, nBrightLevel) == 5688 && offsetof(TSLBeautyFrame, nRuddyLevel) == 5692 &&
                  offsetof(TSLBeautyFrame, nWhiteLevel) == 5696 && offsetof(TSLBeautyFrame, nExtraParam) == 5700 &&
                  offsetof(TSLBeautyFrame, nRotation) == 5704,
              "TSLBeautyFrame offsets");
static_assert(offsetof(TSLBeautyVersionInfo, nCfgVersion) == 32, "TSLBeautyVersionInfo layout");
#endif

extern "C" {
// 0 when the mode is ready. Refused: a null record or path, a mode already ready
// (nothing changes).
int tslBeautyInit(int mode, const TSLInitConfig* config, void* reserved);
const TSLBeautyVersionInfo* tslBeautyGetVersion();
// Refused: mode not ready, null records, null planes, sizes that are not even
// and positive, strides below the width, an output of another size, a face
// count outside 0..350.
int tslBeautyProcess(int mode, TSLBeautyFrame* input, TSLBeautyFrame* output, void* reserved);
// Refused when the mode is not ready.
int tslBeautyExit(int mode);
}

namespace facecore {
std::vector<outside::CallRecord> TakeCalls();
// Every call returns 0 at once, unrecorded (see outside::Recorder).
void SetPassThrough(bool on);
void ScriptNext(const char* call, int result, int delay_ms = 0);
void ScriptDelay(const char* call, int delay_ms);
void Reset();
bool Ready(int mode);
}  // namespace facecore
