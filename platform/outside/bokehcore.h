// Stand-in for the outside AI-bokeh engine. Every Init gives a new handle.
// Prepare analyses an input frame; Render of that input keeps a disc around
// the BPOINT focus sharp and blurs the luma outside it, more for a larger
// value, and copies the chroma. Every call is recorded; no file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/camhal/tsl_records.h"
#include "platform/outside/call_recorder.h"

typedef int32_t TSLAIBokehHandle;

struct TSLAIBokehInitParam {
  TSLBokehMode eMode;
  int32_t nReserved0;
  int32_t nParam;
  int32_t nReserved1;
  const char* pConfigPath;
  void* pReserved2;
  const char* pModelPath;
  int32_t nModelPathLen;
  int32_t nReserved3;
  int64_t nReserved4;
  int64_t nReserved5;
};

#if defined(__LP64__)
static_assert(sizeof(TSLAIBokehInitParam) == 64, "TSLAIBokehInitParam layout");
static_assert(offsetof(TSLAIBokehInitParam, nParam) == 8 && offsetof(TSLAIBokehInitParam, pConfigPath) == 16 &&
                  offsetof(TSLAIBokehInitParam, pModelPath) == 32 &&
                  offsetof(TSLAIBokehInitParam, nModelPathLen) == 40 &&
                  offsetof(TSLAIBokehInitParam, nReserved4) == 48 && offsetof(TSLAIBokehInitParam, nReserved5) == 56,
              "TSLAIBokehInitParam offsets");
#endif

extern "C" {
// Any handle, also one never given out.
const TSLVersionInfo* TSLAIBokehGetVersion(TSLAIBokehHandle handle);
// 0 with a new handle in *out. Refused: null record, paths or out.
int TSLAIBokehInit(const TSLAIBokehInitParam* param, TSLAIBokehHandle* out);
// Refused: an unknown handle, an unreadable frame.
int TSLAIBokehPrepare(TSLAIBokehHandle handle, TSLImage* input, void* reserved);
// Refused: an unknown handle, an input other than the one prepared, an
// unwritable output or one of another size, a focus outside the frame.
int TSLAIBokehRender(TSLAIBokehHandle handle, TSLImage* input, void* reserved, BPOINT point, TSLImage* output,
                     float value);
// Refused for an unknown handle.
int TSLAIBokehUninit(TSLAIBokehHandle handle);
}

namespace bokehcore {
// Radius of the sharp disc of a w x h frame, and the blur radius of a value.
int FocusRadius(int width, int height);
int BlurRadius(float value);
std::vector<outside::CallRecord> TakeCalls();
// Every call returns 0 at once, unrecorded (see outside::Recorder).
void SetPassThrough(bool on);
void ScriptNext(const char* call, int result, int delay_ms = 0);
void ScriptDelay(const char* call, int delay_ms);
void Reset();
int LiveHandles();
}  // namespace bokehcore
