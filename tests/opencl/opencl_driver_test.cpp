// Platform and device selection against a recorded driver: the test loads
// a driver of its own whose soname is "libOpenCL.so", so the engine's
// dlopen("libOpenCL.so") finds that one instead of the system's; its
// platforms carry the names real GPU drivers report. That driver has only
// the selection entry points, so it also shows how the engine behaves when
// a driver lacks the rest.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/opencl/opencl_engine.h"
#include "tests/opencl/opencl_test_util.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The test's own reference to the recorded driver and its control calls.
class RecordedDriver {
 public:
  // A symbol that dlsym can't find leaves its pointer null, and a failed dlopen leaves them all
  // null. Nothing is reported here; ok() tells the fixture.
  RecordedDriver() {
    handle_ = dlopen(FUSE_RECORDED_DRIVER, RTLD_NOW);
    if (handle_ == nullptr) return;
    set_ = reinterpret_cast<decltype(set_)>(dlsym(handle_, "fake_cl_set_platforms"));
    chosen_ = reinterpret_cast<decltype(chosen_)>(dlsym(handle_, "fake_cl_chosen_platform"));
    type_ = reinterpret_cast<decltype(type_)>(dlsym(handle_, "fake_cl_requested_type"));
    contextPlatform_ =
        reinterpret_cast<decltype(contextPlatform_)>(dlsym(handle_, "fake_cl_context_platform"));
    queueProps_ =
        reinterpret_cast<decltype(queueProps_)>(dlsym(handle_, "fake_cl_queue_properties"));
    released_ = reinterpret_cast<decltype(released_)>(dlsym(handle_, "fake_cl_released"));
  }
  ~RecordedDriver() {
    // Gives up this object's reference only. The library stays loaded while an engine still holds
    // one.
    if (handle_ != nullptr) dlclose(handle_);
  }
  // The calls below go through the pointers without testing them, so SetUp asserts this before a
  // test body runs.
  bool ok() const { return handle_ != nullptr && set_ != nullptr && released_ != nullptr; }

  // The lists run in parallel, and types must be at least as long as names, because only the
  // length of names is passed on. The driver copies the strings, so temporary lists are fine.
  void Set(const std::vector<const char*>& names, const std::vector<cl_device_type>& types) {
    set_(names.data(), types.data(), (int)names.size());
  }
  int Chosen() const { return chosen_(); }
  cl_device_type RequestedType() const { return type_(); }
  int ContextPlatform() const { return contextPlatform_(); }
  cl_command_queue_properties QueueProperties() const { return queueProps_(); }
  int Released() const { return released_(); }

 private:
  void* handle_ = nullptr;
  void (*set_)(const char* const*, const cl_device_type*, int) = nullptr;
  int (*chosen_)() = nullptr;
  cl_device_type (*type_)() = nullptr;
  int (*contextPlatform_)() = nullptr;
  cl_command_queue_properties (*queueProps_)() = nullptr;
  int (*released_)() = nullptr;
};

// Every selection test runs with the recorded driver loaded.
class OpenCLSelection : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
  // control pointer.
  void SetUp() override { ASSERT_TRUE(driver.ok()) << dlerror(); }

  RecordedDriver driver;
};

constexpr cl_device_type kGpu = CL_DEVICE_TYPE_GPU;
constexpr cl_device_type kCpu = CL_DEVICE_TYPE_CPU;

// Platform names as the drivers report them.
const std::vector<const char*> kNames = {
    "Portable Computing Language", "NVIDIA CUDA", "AMD Accelerated Parallel Processing",
    "ARM Mali", "Intel(R) OpenCL", "QUALCOMM Snapdragon(TM)"};
// Entry i belongs to kNames[i]. Two platforms offer both GPU and CPU, so that vendor codes naming
// the same platform can be told apart by the type they request.
const std::vector<cl_device_type> kTypes = {kCpu, kGpu, kGpu | kCpu, kGpu, kGpu | kCpu, kGpu};

// Codes 2 and 4 both lead to platform 2, one asking for its GPU and the other for its CPU; codes 6
// and 5 do the same on platform 4. Code 0 and the unknown code 99 take the first platform with the
// default type.
TEST_F(OpenCLSelection, VendorCodesPickTheirPlatformAndDeviceType) {
  struct Case {
    int vendor;
    int platform;
    cl_device_type type;
  } cases[] = {
      {1, 1, kGpu}, {2, 2, kGpu}, {3, 3, kGpu}, {4, 2, kCpu}, {5, 4, kCpu},
      {6, 4, kGpu}, {7, 5, kGpu}, {0, 0, CL_DEVICE_TYPE_DEFAULT}, {99, 0, CL_DEVICE_TYPE_DEFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendor);
    // Repeated in each round because it also zeroes the release count; without it the second round
    // would see 4 instead of 2.
    driver.Set(kNames, kTypes);
    OpenCLEngine engine;
    ASSERT_TRUE(engine.Init(c.vendor)) << engine.GetErrorText();
    EXPECT_EQ(driver.Chosen(), c.platform);
    EXPECT_EQ(driver.RequestedType(), c.type);
    // Chosen() comes from the device request and this from the context's properties, so the two
    // together show that the engine used the same platform in both steps.
    EXPECT_EQ(driver.ContextPlatform(), c.platform);
    EXPECT_EQ(driver.QueueProperties(), (cl_command_queue_properties)CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
    EXPECT_TRUE(engine.m_bInitialized);
    // The table is static and outlives the engine. This check relies on row 2 being the device
    // name, so reordering the rows breaks it.
    EXPECT_STREQ(reinterpret_cast<const char*>(OpenCLEngine::_device_infos[2].value),
                 "Recorded GPU");
    engine.Release();
    EXPECT_EQ(driver.Released(), 2);  // queue and context
  }
}

TEST_F(OpenCLSelection, NamesAreMatchedInCapitalsAcrossSpaces) {
  // Lower-case names match once bit 0x20 is cleared; the vendor name may lie
  // after a space, which that conversion turns into NUL.
  driver.Set({"Portable Computing Language", "arm mali-g78 r32p1"}, {kCpu, kGpu});
  // Clearing bit 0x20 turns 'm' (0x6D) into 'M' (0x4D) and a space (0x20) into 0, so a search that
  // stopped at the first NUL would see "ARM" and miss "MALI".
  OpenCLEngine engine;
  ASSERT_TRUE(engine.Init(3)) << engine.GetErrorText();
  EXPECT_EQ(driver.Chosen(), 1);
  engine.Release();

  // The length counts the terminating NUL, as the driver reports it, and bounds the search: with
  // 6, "ARM Mali" is seen as "ARM Ma" and doesn't match. An empty vendor name matches anything,
  // even a name of length 0.
  struct Case {
    const char* name;
    size_t length;
    const char* vendor;
    bool match;
  } cases[] = {
      {"ARM Mali", 9, "MALI", true},      {"Mali", 5, "MALI", true},
      {"ARM Mali", 6, "MALI", false},     {"MAL", 4, "MALI", false},
      {"anything", 9, "", true},          {"", 0, "", true},
      {"NVIDIA CUDA", 12, "AMD", false},  {"Qualcomm Adreno", 16, "QUALCOMM", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenCLEngine::PlatformNameMatches(c.name, c.length, c.vendor), c.match)
        << c.name << " / " << c.vendor;
  }
}

// Each case fails one step further on or for another reason. In the third, the first platform's
// name doesn't match, so the search reaches the second, whose name query fails. In the last, the
// name matches but the CPU that code 4 asks for isn't offered.
TEST_F(OpenCLSelection, SelectionFailures) {
  struct Case {
    std::vector<const char*> names;
    std::vector<cl_device_type> types;
    int vendor;
    const char* error;
  } cases[] = {
      {{}, {}, 0, "No available platforms found!"},
      {{"NVIDIA CUDA"}, {kGpu}, 3, "Can not detect OpenCL platform!"},
      {{"Portable Computing Language", nullptr}, {kCpu, kGpu}, 3, "Get platformInfo error!"},
      {{"NVIDIA CUDA"}, {kGpu}, 4, "Can not detect OpenCL platform!"},
      {{"AMD Radeon"}, {kGpu}, 4, "Get deviceIds error!"},  // no CPU device there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    driver.Set(c.names, c.types);
    OpenCLEngine engine;
    EXPECT_FALSE(engine.Init(c.vendor));
    EXPECT_EQ(engine.GetErrorText(), c.error);
    EXPECT_FALSE(engine.m_bInitialized);
    // Release must also cope with an engine whose Init stopped partway.
    engine.Release();
  }
}

TEST_F(OpenCLSelection, MissingEntryPointsFailTheirStep) {
  driver.Set({"ARM Mali"}, {kGpu});
  ScratchDir dir;
  ASSERT_TRUE(dir.Write("k.cl", "__kernel void k() {}\n"));
  ASSERT_TRUE(dir.Write("k.bin", "binary"));

  // Binds the entry points without an engine. It has to succeed although many symbols are absent:
  // each of those leaves a null pointer, and the step that needs it fails later.
  ASSERT_TRUE(InitCLFuncs("libOpenCL.so"));
  // Bound: what the driver has; null: what it lacks.
  EXPECT_NE(f_clGetPlatformIDs, nullptr);
  EXPECT_NE(f_clCreateCommandQueue, nullptr);
  EXPECT_EQ(f_clCreateImage, nullptr);
  EXPECT_EQ(f_clBuildProgram, nullptr);
  EXPECT_EQ(f_clSetKernelArg, nullptr);
#if defined(EXPOFUSE_BUILD)
  EXPECT_EQ(f_clCreateKernel, nullptr);
  EXPECT_EQ(f_clEnqueueReadBuffer, nullptr);
#endif
  // The f_ pointers are shared globals, so this binding is undone before the engine makes its own.
  ReleaseCLFuncs();

  OpenCLEngine engine;
  ASSERT_TRUE(engine.Init(3)) << engine.GetErrorText();
  // Init succeeds because selection needs nothing the driver lacks. The source file exists and is
  // readable, so the failure comes from creating the program and not from opening the file.
  EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{dir.File("k.cl")}, ""));
  EXPECT_EQ(engine.GetErrorText(), "Create Programe With Source error!");
  EXPECT_FALSE(engine.LoadBin(dir.File("k.bin")));
  EXPECT_EQ(engine.GetErrorText(), "Create Programe With Binary error!");
  EXPECT_EQ(engine.FindKernel("k"), nullptr);

  CaptureStdout();
  engine.PrintDeviceInfos();
  std::string out = GetCapturedStdout();
  EXPECT_THAT(out, ::testing::HasSubstr("CL_DEVICE_NAME: Recorded GPU\n"));
  // The driver refuses this property, so the sizes print as zeros.
  EXPECT_THAT(out, ::testing::HasSubstr("CL_DEVICE_MAX_WORK_ITEM_SIZES: 0, 0, 0\n"));
  // The driver confirms image support but has no entry point for listing image formats, so the
  // line appears with 0.
  EXPECT_THAT(out, ::testing::HasSubstr("CL Image supported: 0\n"));
  engine.Release();
}

TEST_F(OpenCLSelection, GlobalsThroughTheRecordedDriver) {
  driver.Set({"ARM Mali"}, {kGpu});
  ScratchDir dir;
  ASSERT_TRUE(dir.Write("k.bin", "binary"));
#if defined(EXPOFUSE_BUILD)
  ASSERT_TRUE(dir.MakeDir("clKernel"));
  ASSERT_TRUE(dir.Write("clKernel/k.cl", "__kernel void k() {}\n"));
  // InitCL looks for clKernel relative to the working directory in this build, so the directory
  // must be current before the call.
  ScopedChdir cd(dir.path());
#endif
  CaptureStdout();
  // The context and queue are created before the program step fails, which leaves InitCL half
  // done: the flag is false while the queue is set. ReleaseCL has to clean up from that state.
  EXPECT_FALSE(InitCL(dir.File("k.bin"), 3));
  std::string out = GetCapturedStdout();
#if defined(EXPOFUSE_BUILD)
  EXPECT_THAT(out, ::testing::HasSubstr("Error: Create Programe With Source error!\n"));
#else
  EXPECT_THAT(out, ::testing::HasSubstr("Error: Create Programe With Binary error!\n"));
#endif
  EXPECT_FALSE(_bOpenCLInitilized);
  EXPECT_NE(_queue, nullptr);  // set before the program step failed
  // No kernel was loaded, so the name lookup must end the launch before the argument or the sizes
  // matter.
  EXPECT_EQ(LaunchKernel("k", {{4, "abc"}}, dim3{{1, 1, 1}}, dim3{{1, 1, 1}}, dim3{{0, 0, 0}}, 0,
                         nullptr, nullptr),
            CL_INVALID_KERNEL);

  // Releasing twice closes the engine's reference once: the test's own
  // reference keeps the driver loaded.
  EXPECT_TRUE(ReleaseCL());
  EXPECT_TRUE(ReleaseCL());
  EXPECT_EQ(_queue, nullptr);
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so it tests for presence
  // without loading anything. A handle it does return counts as a reference and has to be closed
  // again.
  void* still = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(still, nullptr);
  dlclose(still);
  // Still 2 after two calls to ReleaseCL: the second must not release the queue and context again.
  EXPECT_EQ(driver.Released(), 2);
}

}  // namespace
