/*
 * Holds one process-wide engine that collects the frames of a shot and writes their aligned
 * average. Init sizes the slot list, AddFrame stores a packed copy of a picture with its shift,
 * and Render averages the slots once all are filled, then marks them empty for the next shot.
 * Apart from the version query, the exported calls first check pass-through, then a scripted
 * result, and only then take the lock and touch the engine state, so a scripted result leaves that
 * state as it was.
 */
#include "platform/outside/tdncore.h"

#include <mutex>

namespace {

constexpr int kRefused = -1;

struct Frame {
  bool added = false;
  BPOINT shift = {0, 0};
  std::vector<unsigned char> y, uv;  // rows packed
};

// Apart from rec, the fields are used under lock. frames is empty while not ready and holds
// ref_frames + 1 slots while ready; width and height count only once the current shot has a frame.
struct Engine {
  std::mutex lock;
  outside::Recorder rec;
  bool ready = false;
  int ref_frames = 0;
  int width = 0, height = 0;
  std::vector<Frame> frames;
};

Engine& E() {
  static Engine* e = new Engine;
  return *e;
}

const TSLVersionInfo kVersion = {1, 0, 3, 0, "1.0.3.0", __DATE__ " " __TIME__, "0.0.0.0"};

// Drops the row padding: source rows start pitch bytes apart, stored rows bytes apart, so Mean can
// index a stored plane with the width alone.
void CopyIn(const unsigned char* src, int pitch, int rows, int bytes, std::vector<unsigned char>& dst) {
  dst.resize(static_cast<size_t>(rows) * bytes);
  for (int r = 0; r < rows; ++r)
    std::memcpy(&dst[static_cast<size_t>(r) * bytes], src + static_cast<size_t>(r) * pitch, static_cast<size_t>(bytes));
}

// Mean of the frames at the positions their shifts map (x, y) of frame 0 to;
// positions outside a frame leave it out. step is 1 for luma and 2 for the
// interleaved chroma, whose shifts are halved (rounding down).
void Mean(const std::vector<Frame>& frames, bool chroma, int w, int h, unsigned char* out, int pitch) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (const Frame& f : frames) {
        int dx = f.shift.x, dy = f.shift.y;
        if (chroma) {
          // The halved shift is doubled again because U and V alternate: an even byte offset keeps
          // U on U and V on V. A shift of 3 gives 2 bytes, and -3 gives -((3 + 1) / 2) * 2 = -4.
          dx = (dx >= 0 ? dx / 2 : -((-dx + 1) / 2)) * 2;
          dy = dy >= 0 ? dy / 2 : -((-dy + 1) / 2);
        }
        const long sx = static_cast<long>(x) + dx, sy = static_cast<long>(y) + dy;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        sum += (chroma ? f.uv : f.y)[static_cast<size_t>(sy) * w + static_cast<size_t>(sx)];
        ++n;
      }
      // Adding n / 2 rounds to nearest: samples 10 and 11 give (21 + 1) / 2 = 11. Where no frame
      // covers the position, n is 0, the divisor becomes 1 and the output byte is 0.
      out[static_cast<size_t>(y) * pitch + x] = static_cast<unsigned char>((sum + n / 2) / (n > 0 ? n : 1));
    }
}

}  // namespace

extern "C" const TSLVersionInfo* tsl3DDNSGetVersion() {
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tsl3DDNSGetVersion";
  e.rec.Add(r);
  return &kVersion;
}

extern "C" int tsl3DDNSInit(const TSLInitConfig* config, int refFrameNum) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tsl3DDNSInit";
  r.args = {refFrameNum};
  r.records.push_back(outside::Bytes(config));
  r.texts.push_back(outside::Text(config != nullptr ? config->pConfigPath : nullptr));
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  // Starting over: whatever was built goes first.
  e.ready = false;
  e.frames.clear();
  if (config == nullptr || config->pConfigPath == nullptr || refFrameNum < 0 || refFrameNum > tdncore::kMaxRefFrames) {
    r.result = kRefused;
    return e.rec.Add(r);
  }
  e.ref_frames = refFrameNum;
  // One slot more than the reference count, for frame 0; refFrameNum 0 is therefore a valid shot
  // of a single frame.
  e.frames.assign(static_cast<size_t>(refFrameNum) + 1, Frame());
  e.ready = true;
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" int tsl3DDNSAddFrame(int index, TSLImage* image, BPOINT point) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tsl3DDNSAddFrame";
  r.args = {index, point.x, point.y};
  r.records.push_back(outside::Bytes(image));
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  r.result = kRefused;
  if (!e.ready || index < 0 || index > e.ref_frames || !outside::SemiPlanarOk(image)) return e.rec.Add(r);
  // The first frame added to a shot, whatever its index, fixes the size for the rest. Render
  // clears the added flags, so the next shot may use another size without a new Init.
  bool first = true;
  for (const Frame& f : e.frames) first = first && !f.added;
  if (!first && (image->nWidth != e.width || image->nHeight != e.height)) return e.rec.Add(r);
  // A shift of a whole frame or more leaves nothing in common with frame 0
  // (and would not fit the mean's arithmetic at the extremes).
  if (point.x <= -image->nWidth || point.x >= image->nWidth || point.y <= -image->nHeight ||
      point.y >= image->nHeight)
    return e.rec.Add(r);
  if (first) {
    e.width = image->nWidth;
    e.height = image->nHeight;
  }
  // Adding an index again before Render replaces that slot's picture and shift.
  Frame& f = e.frames[static_cast<size_t>(index)];
  CopyIn(image->pPlanePtr[0], image->nRowPitch[0], image->nHeight, image->nWidth, f.y);
  CopyIn(image->pPlanePtr[1], image->nRowPitch[1], image->nHeight / 2, image->nWidth, f.uv);
  f.shift = point;
  f.added = true;
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" int tsl3DDNSRender(TSLImage* output) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tsl3DDNSRender";
  r.records.push_back(outside::Bytes(output));
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  r.result = kRefused;
  // Starting from ready matters: with an empty frame list the loop alone would report a complete
  // shot.
  bool all = e.ready;
  for (const Frame& f : e.frames) all = all && f.added;
  if (!all || !outside::SemiPlanarOk(output) || output->nWidth != e.width || output->nHeight != e.height)
    return e.rec.Add(r);
  Mean(e.frames, false, e.width, e.height, output->pPlanePtr[0], output->nRowPitch[0]);
  Mean(e.frames, true, e.width, e.height / 2, output->pPlanePtr[1], output->nRowPitch[1]);
  // Only the flags are cleared; the pixel buffers stay allocated and the next CopyIn resizes and
  // overwrites them.
  for (Frame& f : e.frames) f.added = false;
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" int tsl3DDNSUninit() {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tsl3DDNSUninit";
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  r.result = e.ready ? 0 : kRefused;
  e.ready = false;
  e.frames.clear();
  return e.rec.Add(r);
}

namespace tdncore {

std::vector<outside::CallRecord> TakeCalls() { return E().rec.Take(); }
void SetPassThrough(bool on) { E().rec.SetPassThrough(on); }
void ScriptNext(const char* call, int result, int delay_ms) { E().rec.ScriptNext(call, result, delay_ms); }
void ScriptDelay(const char* call, int delay_ms) { E().rec.ScriptDelay(call, delay_ms); }
void Reset() {
  Engine& e = E();
  std::lock_guard<std::mutex> g(e.lock);
  e.ready = false;
  e.frames.clear();
  e.rec.Reset();
}
bool Ready() {
  Engine& e = E();
  std::lock_guard<std::mutex> g(e.lock);
  return e.ready;
}

}  // namespace tdncore
