// Thread counts for tests that check a library leaves no thread behind.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace thread_census {

// Threads of the process, leaving out `skip` (a thread that has ended but
// may still be listed for a while, as under emulation).
inline int Count(long skip) {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.' && std::atol(e->d_name) != skip;
  closedir(d);
  return n;
}

// Starts a thread and ends it, returning its id: a sanitizer's own helper
// thread, if any, exists once this returns, before a count is taken.
inline long EndedThread() {
  long id = 0;
  std::thread([&id] { id = syscall(SYS_gettid); }).join();
  return id;
}

// The count once it equals `want`, or after five seconds: joined threads
// leave the task list soon after (later under emulation).
inline int CountOnceSettled(long skip, int want) {
  int n = Count(skip);
  for (int i = 0; i < 500 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = Count(skip);
  }
  return n;
}

}  // namespace thread_census
