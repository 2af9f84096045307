// Nested stopwatch: start() pushes the current time, stop(label) prints the
// label and the milliseconds since the innermost open start and pops it.
// Each thread keeps its own stack of start times, so stages timed on
// several threads at once measure from their own starts; no lock.
#pragma once

#include <cstddef>

// The calling thread's stack of open start times, innermost on top. Each
// thread's stack is a fixed, trivially destructible block in thread storage:
// a thread_local with a destructor is registered with the C runtime on first
// use, which then keeps the library loaded until every thread that ever
// timed a stage has ended (the OpenMP workers and the caller's threads live
// on), so the library could never be unloaded. Starts deeper than the room
// still count (size, pop); the time of one of them is taken from the
// deepest start kept.
class TimeStack {
 public:
  static constexpr size_t kRoom = 64;
  void push(long long t);
  void pop();
  long long top() const;
  bool empty() const;
  size_t size() const;
};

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
  static TimeStack _time_stack;  // acts on the calling thread's own stack
};
