/*
 * Answers whether a plug-in log line may be printed, and keeps the device root and an optional
 * record of the questions asked. The functions share one state object, whose flags are atomics so
 * that the gate takes no lock unless it is recording. The call list and the root are plain data,
 * guarded by the mutex.
 */
#include <atomic>
#include <mutex>

#include "platform/camhal/log_gate.h"
#include "platform/camhal/stdutils_control.h"

namespace {

struct State {
  // One flag per level letter; a line is asked for on every call, so the
  // answer is read without the lock.
  std::atomic<bool> closed[256] = {};
  std::atomic<bool> recording{false};
  std::mutex lock;
  std::vector<camhal::GateCall> calls;
  std::string root;
};

State& Get() {
  static State* s = new State;  // never destroyed: plug-in destructors log at exit
  return *s;
}

}  // namespace

extern "C" int mtkcam_testLog(const char* tag, char level) {
  State& s = Get();
  if (s.recording.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> g(s.lock);
    // The second test, under the lock, drops a call that saw recording on just before
    // StopGateRecord cleared the list.
    if (s.recording.load(std::memory_order_relaxed)) s.calls.push_back({tag != nullptr ? tag : "", level});
  }
  // The cast maps a negative char to an index from 128 to 255 instead of one before the array.
  return s.closed[static_cast<unsigned char>(level)].load(std::memory_order_relaxed) ? 0 : 1;
}

namespace camhal {

void SetGateLevel(char level, bool open) {
  State& s = Get();
  if (level == 0) {
    for (auto& c : s.closed) c.store(!open);
  } else {
    s.closed[static_cast<unsigned char>(level)].store(!open);
  }
}

void OpenGate() { SetGateLevel(0, true); }

void StartGateRecord() {
  State& s = Get();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.clear();
  s.recording.store(true);
}

std::vector<GateCall> TakeGateCalls() {
  State& s = Get();
  std::lock_guard<std::mutex> g(s.lock);
  std::vector<GateCall> out;
  out.swap(s.calls);
  return out;
}

void StopGateRecord() {
  State& s = Get();
  std::lock_guard<std::mutex> g(s.lock);
  s.recording.store(false);
  s.calls.clear();
}

void SetDeviceRoot(const std::string& root) {
  State& s = Get();
  std::lock_guard<std::mutex> g(s.lock);
  s.root = root;
}

std::string DeviceRoot() {
  State& s = Get();
  std::lock_guard<std::mutex> g(s.lock);
  return s.root;
}

// A null path gives the root alone.
std::string DevicePath(const char* absolute) { return DeviceRoot() + (absolute != nullptr ? absolute : ""); }

}  // namespace camhal
