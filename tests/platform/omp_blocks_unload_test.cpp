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

#include "tests/platform/thread_census.h"

namespace {

struct Probe {
  void* handle = nullptr;
  int (*run)(int, int) = nullptr;
  const void* (*pool)() = nullptr;
  explicit Probe(const char* path) {
    // RTLD_LOCAL keeps the first copy's symbols from satisfying the second copy's references,
    // which would make both share one pool.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // On failure run and pool stay null, which the ASSERT_TRUE in the test catches.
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
  const long first = thread_census::EndedThread();
  const int before = thread_census::Count(first);
  // The second cycle shows that a copy can be loaded and unloaded again.
  for (int cycle = 0; cycle < 2; ++cycle) {
    {
      Probe a(PROBE_A_PATH), b(PROBE_B_PATH);
      ASSERT_TRUE(a.run && a.pool && b.run && b.pool);
      auto repeat = [team](Probe* p) {
        // The probe returns how many items ran exactly once, or -1 for a bad thread number, so
        // equality with the count covers both.
        for (int i = 0; i < 50; ++i) ASSERT_EQ(p->run(1000 + i, team), 1000 + i);
      };
      std::thread ta(repeat, &a), tb(repeat, &b);
      // Both callers must be done before dlclose unmaps the code they run.
      ta.join();
      tb.join();
      EXPECT_NE(a.pool(), nullptr);
      EXPECT_NE(a.pool(), b.pool());
      // Workers outlive the calls; without this check the later drop to the starting count would
      // prove nothing.
      EXPECT_GT(thread_census::Count(first), before);
      EXPECT_EQ(dlclose(a.handle), 0);
      EXPECT_EQ(dlclose(b.handle), 0);
    }
    for (const char* path : {PROBE_A_PATH, PROBE_B_PATH}) {
      // RTLD_NOLOAD gives a handle only if the library is still loaded, and that handle holds a
      // reference to be closed.
      void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
      EXPECT_EQ(h, nullptr) << path << " stayed loaded";
      if (h != nullptr) dlclose(h);
    }
    const int after = thread_census::CountOnceSettled(first, before);
    EXPECT_EQ(after, before) << "cycle " << cycle;
  }
}

}  // namespace
