/*
 * Measures labelled stages in wall-clock milliseconds and prints or logs them. The static
 * _time_stack holds no data: its methods work on the calling thread's tStarts, so a start and its
 * stop must run on the same thread. The enable and forbid switches are shared by all threads.
 */
#include "imaging/memory/timer.h"

#include <sys/time.h>

#include <cstdio>

#include "imaging/memory/mem_pool.h"
#include "platform/android/log.h"

bool Timer::m_bEnable = true;
bool Timer::m_bForbid = false;
TimeStack Timer::_time_stack;

namespace {

struct Starts {
  long long at[TimeStack::kRoom];
  size_t depth;
};
thread_local Starts tStarts;  // zero-filled in every thread, nothing to destroy

}  // namespace

void TimeStack::push(long long t) {
  if (tStarts.depth < kRoom) tStarts.at[tStarts.depth] = t;
  // Counted even when not stored, so that each later pop still matches its own start.
  ++tStarts.depth;
}
void TimeStack::pop() {
  if (tStarts.depth > 0) --tStarts.depth;
}
long long TimeStack::top() const {
  // With 66 starts open and room for 64, kept is 64 and the result is at[63].
  const size_t kept = tStarts.depth < kRoom ? tStarts.depth : kRoom;
  return kept > 0 ? tStarts.at[kept - 1] : 0;
}
bool TimeStack::empty() const { return tStarts.depth == 0; }
size_t TimeStack::size() const { return tStarts.depth; }

long long Timer::GetTickCountEx() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  double ms = (double)tv.tv_sec * 1000.0 + (double)tv.tv_usec * 0.001;
  return (long long)ms;
}

void Timer::start() {
  if (m_bEnable) _time_stack.push(GetTickCountEx());
}

void Timer::stop(const char* label) {
  if (label == nullptr) label = "";
#if defined(EXPOFUSE_BUILD)
  // The HDR build is silent while timing is off and logs before printing.
  if (!m_bEnable) return;
  int d = 0;
  if (!_time_stack.empty()) d = (int)(GetTickCountEx() - _time_stack.top());
  if (bGlobalLog) __android_log_print(ANDROID_LOG_INFO, "Tessaline", "%-56s %6d ms", label, d);
  std::printf("%-56s %6d ms\n", label, d);
  if (!_time_stack.empty()) _time_stack.pop();
#else
  // Stays 0 when timing is off or no start is open; the log line below is still written.
  int d = 0;
  if (m_bEnable) {
    if (!_time_stack.empty()) d = (int)(GetTickCountEx() - _time_stack.top());
    std::printf("%-56s %6d ms\n", label, d);
    if (!_time_stack.empty()) _time_stack.pop();
  }
  if (bGlobalLog) __android_log_print(ANDROID_LOG_INFO, "Tessaline", "%-56s %6d ms", label, d);
#endif
}

void Timer::enable(bool on) { m_bEnable = m_bForbid ? false : on; }

// Leaves m_bEnable as it is; the ban acts at the next enable() or reset().
void Timer::forbid(bool f) { m_bForbid = f; }

void Timer::reset() { enable(true); }
