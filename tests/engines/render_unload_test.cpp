// An engine library loaded with dlopen by a program that does not use
// OpenMP itself (the runtime comes in with the library), run, and unloaded
// while the runtime's workers live on. The library must really unload, the
// runtime must stay, and the process must go on and end cleanly. Each case
// runs in a child of its own, so that it starts without the runtime loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "night/night_api.h"
#include "fixtures/burst.h"
#include "fixtures/plugin_frames.h"

namespace {

constexpr const char* kRuntime = "libgomp.so.1";

bool Loaded(const char* path) {
  void* h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

TSLImage Describe(fixtures::PaddedFrame& f) {
  TSLImage img{};
  img.nFormat = 1;
  img.nWidth = f.width;
  img.nHeight = f.height;
  img.pPlanePtr[0] = f.y.data();
  img.pPlanePtr[1] = f.uv.data();
  img.nRowPitch[0] = img.nRowPitch[1] = f.pitch;
  img.nISO = 3200;
  img.nExposure = 33;
  return img;
}

// A whole render of a small three-frame shot through the exported API.
std::string RenderNight(void* h) {
  auto init = reinterpret_cast<int (*)(const TSLInitConfig*, int, int)>(
      dlsym(h, "tslYUVNIGHTDNSInit"));
  auto add = reinterpret_cast<int (*)(int, const TSLImage*)>(dlsym(h, "tslYUVNIGHTDNSAddFrame"));
  auto render = reinterpret_cast<int (*)(TSLImage*)>(dlsym(h, "tslYUVNIGHTDNSRender"));
  auto uninit = reinterpret_cast<int (*)()>(dlsym(h, "tslYUVNIGHTDNSUninit"));
  if (!init || !add || !render || !uninit) return "missing export";
  fixtures::BurstOptions o;
  o.frames = 3;
  const fixtures::Burst burst = fixtures::MakeBurst(o);
  std::vector<fixtures::PaddedFrame> padded;
  for (const auto& f : burst.frames)
    padded.push_back(fixtures::PadFrame(f.yuv, o.width, o.height, 8));
  TSLInitConfig cfg{};
  cfg.pConfigPath = NIGHT_SAMPLE_CFG;
  if (init(&cfg, o.frames - 1, 1) != 0) return "init";
  for (int i = 0; i < o.frames; ++i) {
    TSLImage img = Describe(padded[i]);
    if (add(i, &img) != 0) return "add frame " + std::to_string(i);
  }
  fixtures::PaddedFrame outFrame = fixtures::BlankFrame(o.width, o.height, 8);
  TSLImage out = Describe(outFrame);
  if (render(&out) != 0) return "render";
  return uninit() == 0 ? "" : "uninit";
}

// The parallel 2:1 Byte reduce of the HDR build (a member function that
// reads nothing of its object, called with a stand-in object).
std::string ReduceHdr(void* h) {
  using Reduce = bool (*)(void*, unsigned char*, unsigned char*, int, int, int, bool);
  auto reduce = reinterpret_cast<Reduce>(
      dlsym(h, "_ZN17CGaussianPyramid219DownScaleByteImage2EPhS0_iiib"));
  if (reduce == nullptr) return "missing kernel";
  alignas(64) unsigned char self[256] = {};
  std::vector<unsigned char> src(320 * 240 + 128), dst(160 * 120 + 128);
  std::mt19937 rng(5);
  for (auto& v : src) v = static_cast<unsigned char>(rng());
  for (int i = 0; i < 20; ++i)
    if (!reduce(self, src.data(), dst.data(), 320, 240, 1, false)) return "reduce";
  return "";
}

// In the child: load, run, unload, then keep going for a while as a camera
// HAL would; the exit code says what went wrong.
[[noreturn]] void RunChild(const char* path, const std::function<std::string(void*)>& run) {
  auto fail = [](int code, const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    _exit(code);
  };
  if (Loaded(kRuntime)) fail(2, "the runtime is loaded before the library");
  // The system log stays loaded in any process, as it does in a camera HAL
  // (its stand-in keeps a state for the life of the process).
  if (dlopen(ANDROID_HOST_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) fail(8, dlerror());
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) fail(3, dlerror());
  const std::string err = run(h);
  if (!err.empty()) fail(4, err);
  if (dlclose(h) != 0) fail(5, dlerror());
  if (Loaded(path)) fail(6, "the library stayed loaded");
  if (!Loaded(kRuntime)) fail(7, "the runtime went with the library");
  // Idle runtime workers spin for a while before they sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  exit(0);  // static destructors and exit handlers run
}

TEST(EngineUnload, LibraryUnloadedAfterItsParallelWorkLeavesTheRuntimeAndTheProcessWell) {
  ASSERT_FALSE(Loaded(kRuntime)) << "the test program must not load the OpenMP runtime itself";
  struct Case {
    const char* name;
    const char* path;
    std::function<std::string(void*)> run;
  } cases[] = {
      {"night render through the API", NIGHTFUSE_PATH, RenderNight},
      {"HDR row-parallel kernel", EXPOFUSE_PATH, ReduceHdr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) RunChild(c.path, c.run);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
