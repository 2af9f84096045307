// Two copies of a library that uses row blocks, loaded into one process:
// each has its own pool, both run at once, and unloading one ends its
// workers without waiting on anything.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Threads of the process, leaving out `skip` (a thread that has ended but
// may still be listed for a while, as under emulation).
int ThreadCount(long skip) {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.' && std::atol(e->d_name) != skip;
  closedir(d);
  return n;
}

struct Probe {
  void* handle = nullptr;
  int (*run)(int, int) = nullptr;
  const void* (*pool)() = nullptr;
  explicit Probe(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    run = reinterpret_cast<int (*)(int, int)>(dlsym(handle, "ProbeRunBlocks"));
    pool = reinterpret_cast<const void* (*)()>(dlsym(handle, "ProbePool"));
  }
};

TEST(OmpBlocksLibraries, EachCopyHasItsOwnPoolThatEndsWhenUnloaded) {
  const int team = omp_get_num_procs();
  if (team < 2) GTEST_SKIP() << "one processor";
  // A first thread started and ended: a sanitizer's own helper thread, if
  // any, exists before the count is taken.
  long first = 0;
  std::thread([&first] { first = syscall(SYS_gettid); }).join();
  const int before = ThreadCount(first);
  for (int cycle = 0; cycle < 2; ++cycle) {
    {
      Probe a(PROBE_A_PATH), b(PROBE_B_PATH);
      ASSERT_TRUE(a.run && a.pool && b.run && b.pool);
      auto repeat = [team](Probe* p) {
        for (int i = 0; i < 50; ++i) ASSERT_EQ(p->run(1000 + i, team), 1000 + i);
      };
      std::thread ta(repeat, &a), tb(repeat, &b);
      ta.join();
      tb.join();
      EXPECT_NE(a.pool(), nullptr);
      EXPECT_NE(a.pool(), b.pool());
      EXPECT_GT(ThreadCount(first), before);
      EXPECT_EQ(dlclose(a.handle), 0);
      EXPECT_EQ(dlclose(b.handle), 0);
    }
    for (const char* path : {PROBE_A_PATH, PROBE_B_PATH}) {
      void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
      EXPECT_EQ(h, nullptr) << path << " stayed loaded";
      if (h != nullptr) dlclose(h);
    }
    // Joined threads leave the task list soon after (later under emulation).
    int after = ThreadCount(first);
    for (int i = 0; i < 500 && after != before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      after = ThreadCount(first);
    }
    EXPECT_EQ(after, before) << "cycle " << cycle;
  }
}

}  // namespace
