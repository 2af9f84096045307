// Processor pinning of the benchmarks.
#pragma once

#include <sched.h>

// Restricts the process to its first n allowed processors (threads started
// later inherit it); 0 restores the full set.
class Pin {
 public:
  explicit Pin(int n) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    if (n <= 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < n; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &set);
        ++taken;
      }
    sched_setaffinity(0, sizeof(set), &set);
  }
  ~Pin() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};
