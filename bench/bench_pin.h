// Processor pinning of the benchmarks.
#pragma once

#include <dirent.h>
#include <sched.h>

#include <cstdlib>

// Restricts the process to its first n allowed processors; 0 restores the
// full set. Every thread the process has is moved (the OpenMP and block-pool
// workers an earlier benchmark started keep running, and a worker left on
// fewer processors than the team would share them with the others), and
// threads started later inherit the set.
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
    SetAll(set);
  }
  ~Pin() { SetAll(saved_); }

 private:
  static void SetAll(const cpu_set_t& set) {
    sched_setaffinity(0, sizeof(set), &set);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (dirent* e = readdir(tasks)) {
      const int tid = std::atoi(e->d_name);
      if (tid > 0) sched_setaffinity(tid, sizeof(set), &set);
    }
    closedir(tasks);
  }

  cpu_set_t saved_;
};
