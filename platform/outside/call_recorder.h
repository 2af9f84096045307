// What every outside-engine stand-in shares: a record of each call with its
// arguments and byte copies of the records it was handed, results and delays
// that a test scripts for the next call of a name, and the checks of a
// semi-planar frame descriptor. Compiled into each stand-in with hidden
// visibility, so each library keeps its own record.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camhal/tsl_records.h"

namespace outside {

struct CallRecord {
  std::string name;
  std::vector<long long> args;  // integer arguments in order (modes, indices, counts, handles, points)
  std::vector<float> reals;     // float arguments
  std::vector<std::string> texts;  // texts reached through the records (paths); "(null)" for null
  std::vector<std::vector<unsigned char>> records;  // byte copies, in argument order; empty for null
  int result = 0;
};

template <class T>
std::vector<unsigned char> Bytes(const T* p) {
  if (p == nullptr) return {};
  std::vector<unsigned char> b(sizeof(T));
  std::memcpy(b.data(), p, sizeof(T));
  return b;
}

inline std::string Text(const char* s) { return s != nullptr ? s : "(null)"; }

class __attribute__((visibility("hidden"))) Recorder {
 public:
  // The next call of name returns result without any effect (0: the call
  // runs as usual), after delay_ms.
  void ScriptNext(const std::string& name, int result, int delay_ms);
  // The next call of name waits delay_ms, then runs as usual.
  void ScriptDelay(const std::string& name, int delay_ms);
  // Sleeps a scripted delay; true with *result when a result is scripted.
  bool Scripted(const std::string& name, int* result);
  // Stores the call and returns its result.
  int Add(CallRecord r);
  std::vector<CallRecord> Take();
  void Reset();
  // Passing through (for measuring the callers alone): every call returns 0
  // at once, records nothing and changes nothing.
  void SetPassThrough(bool on) { pass_.store(on, std::memory_order_relaxed); }
  bool PassThrough() const { return pass_.load(std::memory_order_relaxed); }

 private:
  struct Pending {
    std::string name;
    bool has_result;
    int result;
    int delay_ms;
  };
  std::atomic<bool> pass_{false};
  std::mutex lock_;
  std::vector<Pending> pending_;
  std::vector<CallRecord> calls_;
};

// A semi-planar (formats 0 and 1) frame a stand-in can read or write: planes
// present, even positive sizes, row pitches that hold a row.
__attribute__((visibility("hidden"))) bool SemiPlanarOk(const TSLImage* image);

}  // namespace outside
