/*
 * Keeps two lists under one lock: scripted entries waiting for a call of their name, and records
 * of calls made. An engine function asks Scripted first, which uses up one matching entry, and
 * later hands its record to Add; Take empties the records.
 */
#include "platform/outside/call_recorder.h"

#include <chrono>
#include <thread>

namespace outside {

void Recorder::ScriptNext(const std::string& name, int result, int delay_ms) {
  std::lock_guard<std::mutex> g(lock_);
  pending_.push_back({name, true, result, delay_ms});
}

void Recorder::ScriptDelay(const std::string& name, int delay_ms) {
  std::lock_guard<std::mutex> g(lock_);
  pending_.push_back({name, false, 0, delay_ms});
}

bool Recorder::Scripted(const std::string& name, int* result) {
  Pending p = {};
  {
    std::lock_guard<std::mutex> g(lock_);
    // The oldest entry of the name wins, so several scripted for one call apply in order, one per
    // call.
    auto it = pending_.begin();
    while (it != pending_.end() && it->name != name) ++it;
    if (it == pending_.end()) return false;
    p = *it;
    pending_.erase(it);
  }
  // Sleeps with the lock released, so other threads can still record.
  if (p.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(p.delay_ms));
  if (p.has_result && p.result != 0) {
    *result = p.result;
    return true;
  }
  return false;
}

int Recorder::Add(CallRecord r) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back(std::move(r));
  // Reads the stored record, because r has been moved from.
  return calls_.back().result;
}

std::vector<CallRecord> Recorder::Take() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<CallRecord> out;
  out.swap(calls_);
  return out;
}

void Recorder::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  pending_.clear();
  calls_.clear();
}

bool SemiPlanarOk(const TSLImage* image) {
  if (image == nullptr || (image->nFormat != 0 && image->nFormat != 1)) return false;
  if (image->nWidth <= 0 || image->nHeight <= 0 || (image->nWidth & 1) != 0 || (image->nHeight & 1) != 0)
    return false;
  if (image->pPlanePtr[0] == nullptr || image->pPlanePtr[1] == nullptr) return false;
  return image->nRowPitch[0] >= image->nWidth && image->nRowPitch[1] >= image->nWidth;
}

}  // namespace outside
