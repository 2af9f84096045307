// Nested stopwatch: start() pushes the current time, stop(label) prints the
// label and the milliseconds since the innermost open start and pops it.
// Each thread keeps its own stack of start times, so stages timed on
// several threads at once measure from their own starts; no lock.
#pragma once

#include <stack>

class Timer {
 public:
  static void start();
  static void stop(const char* label);
  static void enable(bool on);
  static void forbid(bool f);
  static void reset();
  // Wall-clock time in milliseconds since 1970.
  static long long GetTickCountEx();

  static bool m_bEnable;
  static bool m_bForbid;
  static thread_local std::stack<long long> _time_stack;
};
