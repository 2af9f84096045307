// Each engine library exports its own OMP_thread_num, 4 when loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

int* ThreadCount(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  if (h == nullptr) return nullptr;
  int* p = static_cast<int*>(dlsym(h, "OMP_thread_num"));
  EXPECT_NE(p, nullptr) << "OMP_thread_num is not exported by " << path;
  return p;  // the library stays loaded, as in a camera HAL
}

TEST(EngineThreadCount, OneCopyPerLibraryStartingAtFour) {
  int* night = ThreadCount(NIGHTFUSE_PATH);
  int* hdr = ThreadCount(EXPOFUSE_PATH);
  ASSERT_NE(night, nullptr);
  ASSERT_NE(hdr, nullptr);
  EXPECT_NE(night, hdr);
  EXPECT_EQ(*night, 4);
  EXPECT_EQ(*hdr, 4);
  *hdr = 8;
  EXPECT_EQ(*night, 4);
  *hdr = 4;
}

}  // namespace
