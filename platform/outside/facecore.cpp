/*
 * Emulates a face beautifier behind a C interface: it copies a frame to the output, then smooths
 * and brightens the luma inside the listed face rectangles. State is a set of modes rather than
 * handles, and a mode must be initialised before it can process. The engine lock covers that set
 * and the argument checks, not the pixel work. The recorder is consulted before the checks, so a
 * scripted result replaces the work altogether.
 */
#include "platform/outside/facecore.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {

constexpr int kRefused = -1;
constexpr int kMaxFaces = 350;

struct Engine {
  std::mutex lock;
  outside::Recorder rec;
  std::set<int> ready;
};

Engine& E() {
  static Engine* e = new Engine;
  return *e;
}

const TSLBeautyVersionInfo kVersion = {2, 1, 0, 7, "2.1.0.7", __DATE__ " " __TIME__, 3};

// Even sizes let h / 2 chroma rows cover the frame, and strides of at least the width keep the row
// copies inside their rows.
bool FrameOk(const TSLBeautyFrame* f) {
  return f != nullptr && f->pYBuf != nullptr && f->pChromaBuf != nullptr && f->nWidth > 0 && f->nHeight > 0 &&
         (f->nWidth & 1) == 0 && (f->nHeight & 1) == 0 && f->nYStride >= f->nWidth && f->nChromaStride >= f->nWidth;
}

// Luma inside one face rectangle (clipped to the frame): a 3x3 mean of the
// input mixed in by smooth / 100, then a lift toward white by bright / 400.
// src is the input luma, rows packed.
void Beautify(const std::vector<unsigned char>& src, int w, int h, TSLBeautyFrame& out, const TSLFaceRect& r,
              int smooth, int bright) {
  // Right and bottom are exclusive: left 10 and right 20 cover columns 10 to 19. A rectangle
  // outside the frame, or an inverted one, leaves the loops empty.
  const int x0 = std::max(0, r.left), y0 = std::max(0, r.top);
  const int x1 = std::min(w, r.right), y1 = std::min(h, r.bottom);
  smooth = std::min(100, std::max(0, smooth));
  bright = std::min(100, std::max(0, bright));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int sx = x + dx, sy = y + dy;
          // Neighbours beyond the frame are left out of sum and count, so a corner averages 4
          // pixels. The centre always counts, so n is never zero.
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          sum += src[static_cast<size_t>(sy) * w + sx];
          ++n;
        }
      const int v = src[static_cast<size_t>(y) * w + x];
      const int mean = (sum + n / 2) / n;
      // With v = 100, mean = 140 and smooth = 50, s is 120; bright = 100 then adds 135 * 100 / 400
      // = 33, giving 153. Both levels are clamped to 0 to 100, which keeps the result within a
      // byte.
      const int s = v + (mean - v) * smooth / 100;
      out.pYBuf[static_cast<size_t>(y) * out.nYStride + x] = static_cast<unsigned char>(s + (255 - s) * bright / 400);
    }
}

}  // namespace

extern "C" int tslBeautyInit(int mode, const TSLInitConfig* config, void* reserved) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tslBeautyInit";
  r.args = {mode, reserved != nullptr ? 1 : 0};
  r.records.push_back(outside::Bytes(config));
  r.texts.push_back(outside::Text(config != nullptr ? config->pConfigPath : nullptr));
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  // A mode already initialised is refused until tslBeautyExit or Reset removes it. The mode number
  // itself is not range-checked.
  if (config == nullptr || config->pConfigPath == nullptr || e.ready.count(mode) != 0) {
    r.result = kRefused;
    return e.rec.Add(r);
  }
  e.ready.insert(mode);
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" const TSLBeautyVersionInfo* tslBeautyGetVersion() {
  outside::CallRecord r;
  r.name = "tslBeautyGetVersion";
  E().rec.Add(r);
  return &kVersion;
}

extern "C" int tslBeautyProcess(int mode, TSLBeautyFrame* input, TSLBeautyFrame* output, void* reserved) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tslBeautyProcess";
  r.args = {mode, reserved != nullptr ? 1 : 0};
  r.records.push_back(outside::Bytes(input));
  r.records.push_back(outside::Bytes(output));
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  {
    std::lock_guard<std::mutex> g(e.lock);
    r.result = kRefused;
    if (e.ready.count(mode) == 0 || !FrameOk(input) || !FrameOk(output) || output->nWidth != input->nWidth ||
        output->nHeight != input->nHeight || input->nFaceNum < 0 || input->nFaceNum > kMaxFaces)
      return e.rec.Add(r);
  }
  const int w = input->nWidth, h = input->nHeight;
  // The input luma is kept aside first: the output may be the input.
  std::vector<unsigned char> luma(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&luma[static_cast<size_t>(y) * w], input->pYBuf + static_cast<size_t>(y) * input->nYStride,
                static_cast<size_t>(w));
  // The whole luma plane is written first, so pixels outside the faces equal the input, and a face
  // count of 0 gives a plain copy.
  for (int y = 0; y < h; ++y)
    std::memmove(output->pYBuf + static_cast<size_t>(y) * output->nYStride, &luma[static_cast<size_t>(y) * w],
                 static_cast<size_t>(w));
  // When the output is the input, source and destination rows coincide, which memmove allows and
  // memcpy does not.
  for (int y = 0; y < h / 2; ++y)
    std::memmove(output->pChromaBuf + static_cast<size_t>(y) * output->nChromaStride,
                 input->pChromaBuf + static_cast<size_t>(y) * input->nChromaStride, static_cast<size_t>(w));
  // Each face reads the saved luma, not the output, so where rectangles overlap the later one
  // replaces the earlier result instead of adding to it.
  for (int i = 0; i < input->nFaceNum; ++i)
    Beautify(luma, w, h, *output, input->stFaceRect[i], input->nSmoothLevel, input->nBrightLevel);
  r.result = 0;
  return e.rec.Add(r);
}

extern "C" int tslBeautyExit(int mode) {
  if (E().rec.PassThrough()) return 0;
  Engine& e = E();
  outside::CallRecord r;
  r.name = "tslBeautyExit";
  r.args = {mode};
  if (e.rec.Scripted(r.name, &r.result)) return e.rec.Add(r);
  std::lock_guard<std::mutex> g(e.lock);
  // erase returns the number removed, so a second exit of the same mode is refused.
  r.result = e.ready.erase(mode) != 0 ? 0 : kRefused;
  return e.rec.Add(r);
}

namespace facecore {

std::vector<outside::CallRecord> TakeCalls() { return E().rec.Take(); }
void SetPassThrough(bool on) { E().rec.SetPassThrough(on); }
void ScriptNext(const char* call, int result, int delay_ms) { E().rec.ScriptNext(call, result, delay_ms); }
void ScriptDelay(const char* call, int delay_ms) { E().rec.ScriptDelay(call, delay_ms); }
// Clears modes, records and pending scripts while holding the engine lock, but leaves pass-through
// as it was set.
void Reset() {
  Engine& e = E();
  std::lock_guard<std::mutex> g(e.lock);
  e.ready.clear();
  e.rec.Reset();
}
bool Ready(int mode) {
  Engine& e = E();
  std::lock_guard<std::mutex> g(e.lock);
  return e.ready.count(mode) != 0;
}

}  // namespace facecore
