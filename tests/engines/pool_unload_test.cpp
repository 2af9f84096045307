// Loads both engine libraries into one process, runs a row-parallel kernel
// of each from two threads at once (each library has its own pool of
// workers) and unloads them without a hang. Code is reached through dlsym
// only.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "platform/omp/omp_team.h"
#include "tests/platform/thread_census.h"

namespace {

// The parallel 2:1 Byte reduce of each build (a member function that reads
// nothing of its object, called with a stand-in object).
using Reduce = bool (*)(void* self, unsigned char* src, unsigned char* dst, int width, int height,
                        int channels, bool carry);

constexpr int kWidth = 320, kHeight = 240;

struct Library {
  void* handle = nullptr;
  Reduce reduce = nullptr;
  alignas(64) unsigned char self[256] = {};

  Library(const char* path, const char* symbol) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    reduce = reinterpret_cast<Reduce>(dlsym(handle, symbol));
    EXPECT_NE(reduce, nullptr) << symbol;
  }
  std::vector<unsigned char> Run(std::vector<unsigned char>& src) {
    std::vector<unsigned char> dst(kWidth / 2 * (kHeight / 2) + 128, 0xAB);
    EXPECT_TRUE(reduce(self, src.data(), dst.data(), kWidth, kHeight, 1, false));
    return dst;
  }
};

TEST(EnginePools, BothLibrariesRunTheirParallelKernelsAtOnceAndUnload) {
  const long first = thread_census::EndedThread();
  const int before = thread_census::Count(first);
  ASSERT_GT(before, 0);
  std::vector<unsigned char> src(kWidth * kHeight + 128);
  std::mt19937 rng(3);
  for (auto& v : src) v = static_cast<unsigned char>(rng());
  {
    Library night(NIGHTFUSE_PATH, "_ZN20CGaussianPyramidOpt219DownScaleByteImage2EPhS0_iiib");
    Library hdr(EXPOFUSE_PATH, "_ZN17CGaussianPyramid219DownScaleByteImage2EPhS0_iiib");
    ASSERT_TRUE(night.reduce != nullptr && hdr.reduce != nullptr);
    std::vector<unsigned char> wantNight, wantHdr;
    {
      fuse::ScopedTeamSize serial(1);
      wantNight = night.Run(src);
      wantHdr = hdr.Run(src);
    }
    // Both libraries' kernels at once, each on a full team.
    auto repeat = [&](Library* lib, const std::vector<unsigned char>* want) {
      for (int i = 0; i < 30; ++i) ASSERT_EQ(lib->Run(src), *want) << i;
    };
    std::thread a(repeat, &night, &wantNight), b(repeat, &hdr, &wantHdr);
    a.join();
    b.join();
    EXPECT_EQ(dlclose(night.handle), 0);
    EXPECT_EQ(dlclose(hdr.handle), 0);
  }
  // Both libraries really unload, and leave no thread behind. (A library
  // stays loaded while any static of its inline functions or inline
  // variables has default visibility: such a static is a process-wide unique
  // object, shared with the other library.)
  for (const char* path : {NIGHTFUSE_PATH, EXPOFUSE_PATH}) {
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(h, nullptr) << path << " is still loaded";
    if (h) dlclose(h);
  }
  const int after = thread_census::CountOnceSettled(first, before);
  EXPECT_EQ(after, before);
}

}  // namespace
