// Stand-in for the outside temporal (3D) denoise engine. A shot is
// refFrameNum + 1 frames of one size; each frame's BPOINT is its whole-pixel
// shift against frame 0 (frame i at (x + p.x, y + p.y) shows what frame 0
// shows at (x, y)), and Render writes the frames' aligned mean. Every call is
// recorded; no file is read.
#pragma once

#include <vector>

#include "platform/camhal/tsl_records.h"
#include "platform/outside/call_recorder.h"

extern "C" {
const TSLVersionInfo* tsl3DDNSGetVersion();
// 0 when ready. A second Init while ready starts over (0, or refused and not
// ready). Refused: a null record or path, refFrameNum outside 0..15.
int tsl3DDNSInit(const TSLInitConfig* config, int refFrameNum);
// Refused: not ready, index outside 0..refFrameNum, an unreadable frame, a
// size other than frame 0's, a shift of the frame's width or height or more.
int tsl3DDNSAddFrame(int index, TSLImage* image, BPOINT point);
// Refused: not ready, a frame missing, an unwritable output or another size.
// The frames are taken: the next shot adds its own.
int tsl3DDNSRender(TSLImage* output);
// Refused when not ready.
int tsl3DDNSUninit();
}

namespace tdncore {
constexpr int kMaxRefFrames = 15;
std::vector<outside::CallRecord> TakeCalls();
// Every call returns 0 at once, unrecorded (see outside::Recorder).
void SetPassThrough(bool on);
void ScriptNext(const char* call, int result, int delay_ms = 0);
void ScriptDelay(const char* call, int delay_ms);
// Not ready, no frames, no records or scripts.
void Reset();
bool Ready();
}  // namespace tdncore
