/*
 * Emulates a bokeh engine behind a C interface: a caller gets a handle, prepares an input frame
 * under it, then renders that same frame into an output. Handles and their prepared descriptors
 * sit in one process-wide engine under its lock, while the recorder beside them has its own. Init,
 * Prepare, Render and Uninit take one path: leave at once when passing through, note the
 * arguments, return a scripted result if there is one, else check, work and record the outcome.
 * Render needs an earlier successful Prepare on its handle.
 */
#include "platform/outside/bokehcore.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace {

constexpr int kRefused = -1;

// Holds the descriptor only, not the pixels, so Render reads whatever the planes contain at that
// time.
struct Prepared {
  bool valid = false;
  TSLImage image = {};
};

struct Engine {
  std::mutex lock;
  outside::Recorder rec;
  TSLAIBokehHandle next = 1;
  std::map<TSLAIBokehHandle, Prepared> live;
};

// The engine is allocated once and not deleted, so calls made while static objects are being
// destroyed still find it.
Engine& E() {
  static Engine* e = new Engine;
  return *e;
}

const TSLVersionInfo kVersion = {1, 2, 0, 4, "1.2.0.4", __DATE__ " " __TIME__, "1.0"};

// Compares format, size, plane addresses and pitches. A copy of the same picture in another buffer
// therefore counts as a different frame.
bool SameFrame(const TSLImage& a, const TSLImage& b) {
  return a.nFormat == b.nFormat && a.nWidth == b.nWidth && a.nHeight == b.nHeight &&
         a.pPlanePtr[0] == b.pPlanePtr[0] && a.pPlanePtr[1] == b.pPlanePtr[1] && a.nRowPitch[0] == b.nRowPitch[0] &&
         a.nRowPitch[1] == b.nRowPitch[1];
}

// Luma outside the focus disc: mean of the (2r+1)^2 window (clipped to the
// frame), from a packed copy of the input so the output may be the input.
void Render(const TSLImage& in, const TSLImage& out, BPOINT focus, int radius, int r) {
  const int w = in.nWidth, h = in.nHeight;
  std::vector<unsigned char> y(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row)
    std::memcpy(&y[static_cast<size_t>(row) * w], in.pPlanePtr[0] + static_cast<size_t>(row) * in.nRowPitch[0],
                static_cast<size_t>(w));
  // Chroma has half the rows, but each row is still w bytes, since half as many samples come as
  // pairs: a 4x4 frame has 2 rows of 4 bytes.
  std::vector<unsigned char> uv(static_cast<size_t>(w) * (h / 2));
  for (int row = 0; row < h / 2; ++row)
    std::memcpy(&uv[static_cast<size_t>(row) * w], in.pPlanePtr[1] + static_cast<size_t>(row) * in.nRowPitch[1],
                static_cast<size_t>(w));
  // Column sums of the window rows make each pixel O(r).
  std::vector<int> col(static_cast<size_t>(w));
  for (int row = 0; row < h; ++row) {
    const int y0 = std::max(0, row - r), y1 = std::min(h - 1, row + r);
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int yy = y0; yy <= y1; ++yy) s += y[static_cast<size_t>(yy) * w + x];
      col[static_cast<size_t>(x)] = s;
    }
    unsigned char* dst = out.pPlanePtr[0] + static_cast<size_t>(row) * out.nRowPitch[0];
    for (int x = 0; x < w; ++x) {
      const long dx = static_cast<long>(x) - focus.x, dy = static_cast<long>(row) - focus.y;
      // The edge belongs to the disc: with radius 120, the pixel 120 columns right of the focus
      // stays sharp and the one at 121 is averaged.
      if (dx * dx + dy * dy <= static_cast<long>(radius) * radius) {
        dst[x] = y[static_cast<size_t>(row) * w + x];
        continue;
      }
      const int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
      int s = 0;
      for (int xx = x0; xx <= x1; ++xx) s += col[static_cast<size_t>(xx)];
      // Clipping shrinks the window, so the divisor is counted per pixel: in a corner with r = 2
      // it is 3 * 3 = 9. Adding n / 2 rounds to nearest, so s = 905 gives 909 / 9 = 101, not 100.
      const int n = (x1 - x0 + 1) * (y1 - y0 + 1);
      dst[x] = static_cast<unsigned char>((s + n / 2) / n);
    }
  }
  for (int row = 0; row < h / 2; ++row)
    std::memcpy(out.pPlanePtr[1] + static_cast<size_t>(row) * out.nRowPitch[1], &uv[static_cast<size_t>(row) * w],
                static_cast<size_t>(w));
}

}  // namespace

namespace bokehcore {

int FocusRadius(int width, int height) { return std::min(width, height) / 4; }

// The result stays within 1 to 15: 0.5 gives 1, 4.0 gives 5 and 20.0 gives 15. Clamping comes
// before the cast, because converting a float too large for int is undefined.
int BlurRadius(float value) {
  if (!(value > 0.0f)) return 1;  // also NaN
  return static_cast<int>(std::min(15.0f, 1.0f + value));
}

}  // namespace bokehcore

extern "C" const TSLVersionInfo* TSLAIBokehGetVersion(TSLAIBokehHandle handle) {
  outside::CallRecord r;
  r.name = "TSLAIBokehGetVersion";
  r.args = {handle};
  E().rec.Add(r);
  return &kVersion;
}

extern "C" int TSLAIBokehInit(const TSLAIBokehInitParam* param, TSLAIBokehHandle* out) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "TSLAIBokehInit";
  r.args = {out != nullptr ? 1 : 0};
  // Arguments are captured before the null checks, so refused calls are recorded in full. The
  // paths are copied as text because the byte copy holds only their pointers.
  r.records.push_back(outside::Bytes(param));
  r.texts.push_back(outside::Text(param != nullptr ? param->pConfigPath : nullptr));
  r.texts.push_back(outside::Text(param != nullptr ? param->pModelPath : nullptr));
  // Asked before the engine lock is taken, so a scripted delay does not hold up calls on other
  // threads.
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  if (param == nullptr || param->pConfigPath == nullptr || param->pModelPath == nullptr || out == nullptr) {
    r.result = kRefused;
    return e.rec.Add(r);
  }
  // Numbers only go up, and Reset does not rewind them, so a handle from before a Reset or Uninit
  // is not mistaken for a newer one.
  const TSLAIBokehHandle h = e.next++;
  e.live[h] = Prepared();
  *out = h;
  r.args.push_back(h);
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" int TSLAIBokehPrepare(TSLAIBokehHandle handle, TSLImage* input, void* reserved) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "TSLAIBokehPrepare";
  r.args = {handle, reserved != nullptr ? 1 : 0};
  r.records.push_back(outside::Bytes(input));
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  auto it = e.live.find(handle);
  // The refusal is set first and replaced only on success. A refused Prepare leaves the frame
  // prepared earlier in place.
  r.result = kRefused;
  if (it == e.live.end() || !outside::SemiPlanarOk(input)) return e.rec.Add(r);
  it->second.valid = true;
  it->second.image = *input;
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" int TSLAIBokehRender(TSLAIBokehHandle handle, TSLImage* input, void* reserved, BPOINT point,
                                TSLImage* output, float value) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "TSLAIBokehRender";
  r.args = {handle, reserved != nullptr ? 1 : 0, point.x, point.y};
  r.reals = {value};
  r.records.push_back(outside::Bytes(input));
  r.records.push_back(outside::Bytes(output));
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  TSLImage in = {};
  {
    std::lock_guard<std::mutex> g(e.lock);
    auto it = e.live.find(handle);
    r.result = kRefused;
    // The input needs no SemiPlanarOk of its own: it must match a descriptor that passed that
    // check in Prepare.
    if (it == e.live.end() || !it->second.valid || input == nullptr || !SameFrame(it->second.image, *input) ||
        !outside::SemiPlanarOk(output) || output->nWidth != input->nWidth || output->nHeight != input->nHeight ||
        point.x < 0 || point.y < 0 || point.x >= input->nWidth || point.y >= input->nHeight)
      return e.rec.Add(r);
    in = *input;
  }
  // Runs after the engine lock is released, on a local copy of the input descriptor, so other
  // handles can be used during the pixel work.
  Render(in, *output, point, bokehcore::FocusRadius(in.nWidth, in.nHeight), bokehcore::BlurRadius(value));
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" int TSLAIBokehUninit(TSLAIBokehHandle handle) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "TSLAIBokehUninit";
  r.args = {handle};
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  r.result = e.live.erase(handle) != 0 ? 0 : kRefused;
  return e.rec.Add(r);
}

namespace bokehcore {

std::vector<outside::CallRecord> TakeCalls() { return E().rec.Take(); }
void SetPassThrough(bool on) { E().rec.SetPassThrough(on); }
void ScriptNext(const char* call, int result, int delay_ms) { E().rec.ScriptNext(call, result, delay_ms); }
void ScriptDelay(const char* call, int delay_ms) { E().rec.ScriptDelay(call, delay_ms); }
// Takes the recorder's lock inside the engine's, the same order as the calls above; the opposite
// order elsewhere could deadlock. The pass-through setting is kept.
void Reset() {
  Engine& e = E();
  std::lock_guard<std::mutex> g(e.lock);
  e.live.clear();
  e.rec.Reset();
}
int LiveHandles() {
  Engine& e = E();
  std::lock_guard<std::mutex> g(e.lock);
  return static_cast<int>(e.live.size());
}

}  // namespace bokehcore
