// The OpenCL engine against the machine's real driver (the ICD loader with
// PoCL's CPU device): platform and device selection, building sources,
// saving and loading program binaries, finding kernels and launching one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/opencl/opencl_engine.h"
#include "tests/opencl/opencl_test_util.h"

namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// out(x, y) = in[y * width + x] + k, written to the first channel.
const char kAddSource[] =
    "__kernel void add_const(__global const int* in, __write_only image2d_t out, int k) {\n"
    "  int x = get_global_id(0);\n"
    "  int y = get_global_id(1);\n"
    "  int w = get_global_size(0) + get_global_offset(0);\n"
    "  write_imageui(out, (int2)(x, y), (uint4)((uint)(in[y * w + x] + k), 0u, 0u, 0u));\n"
    "}\n";
// A second kernel in a file of its own, so tests can count kernels and look them up by name across
// several sources.
const char kScaleSource[] =
    "__kernel void scale(__global int* data, int factor) {\n"
    "  size_t i = get_global_id(0);\n"
    "  data[i] *= factor;\n"
    "}\n";

// Finds a row by its property id, so the tests don't depend on the table's order. The pointer
// leads into the engine's static table, whose values Init fills in; an id without a row gives
// null.
const OpenCLEngine::tagDeviceInfo* InfoRow(cl_device_info id) {
  for (const auto& row : OpenCLEngine::_device_infos)
    if (row.id == id) return &row;
  return nullptr;
}

// Before Init the entry points may be null, so each step has to refuse by itself. The engine here
// has never been initialised, and LaunchKernel works on the global one, which has no kernels
// either.
TEST(OpenCLEngine, StepsBeforeInitFail) {
  OpenCLEngine engine;
  CaptureStdout();
  // The file doesn't exist, yet the error expected is the missing initialisation, so that check
  // has to come before any file is opened.
  EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{"a.cl"}, ""));
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out, "Start Compiling OpenCL kernels:\n");
  EXPECT_EQ(engine.GetErrorText(), "OpenCLEngine not initialized!");

  CaptureStdout();
  EXPECT_FALSE(engine.LoadBin("/nonexistent.bin"));
  // The path is printed before the initialisation check, so the line appears even though the call
  // fails.
  EXPECT_EQ(GetCapturedStdout(), "OpenCL bin file: /nonexistent.bin\n");
  EXPECT_EQ(engine.GetErrorText(), "OpenCLEngine not initialized!");
  EXPECT_EQ(engine.FindKernel("scale"), nullptr);
  EXPECT_EQ(LaunchKernel("scale", {}, dim3{{1, 1, 1}}, dim3{{1, 1, 1}}, dim3{{0, 0, 0}}, 0,
                         nullptr, nullptr),
            CL_INVALID_KERNEL);
}

TEST(OpenCLEngine, InitTakesTheFirstPlatformForAnyVendor) {
  OpenCLEngine engine;
  CaptureStdout();
  bool ok = engine.Init(0);
  std::string out = GetCapturedStdout();
  ASSERT_TRUE(ok) << engine.GetErrorText();
#if defined(EXPOFUSE_BUILD)
  EXPECT_THAT(out, HasSubstr("Platform Num: "));
#else
  // Outside the EXPOFUSE_BUILD variant a successful Init must print nothing.
  EXPECT_EQ(out, "");
#endif
  EXPECT_TRUE(engine.m_bInitialized);
  EXPECT_EQ(engine.m_nVendor, 0);
  EXPECT_NE(engine.m_platform, nullptr);
  EXPECT_NE(engine.m_device, nullptr);
  EXPECT_NE(engine.m_context, nullptr);
  EXPECT_NE(engine.m_queue, nullptr);
  EXPECT_NE(f_clGetPlatformIDs, nullptr);
  EXPECT_NE(f_clCreateImage, nullptr);

  // The property table now holds the device's answers.
  const auto* name = InfoRow(CL_DEVICE_NAME);
  ASSERT_NE(name, nullptr);
  EXPECT_NE(name->value[0], 0);
  // Starts at zero and is as wide as cl_device_type, a 64-bit mask. memcpy is used because the
  // row's value is raw bytes with no promised alignment.
  cl_ulong type = 0;
  std::memcpy(&type, InfoRow(CL_DEVICE_TYPE)->value, sizeof(type));
  EXPECT_NE(type & (CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR), 0u);
  cl_ulong platform = 0;
  std::memcpy(&platform, InfoRow(CL_DEVICE_PLATFORM)->value, sizeof(platform));
  // The row holds the platform handle as bytes. The pointer goes through uintptr_t to become an
  // integer before it is widened to 64 bits for the comparison.
  EXPECT_EQ(platform, (cl_ulong)(uintptr_t)engine.m_platform);

  CaptureStdout();
  engine.PrintDeviceInfos();
  out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr(std::string("CL_DEVICE_NAME: ") +
                             reinterpret_cast<const char*>(name->value) + "\n"));
  EXPECT_THAT(out, HasSubstr("CL_DEVICE_MAX_WORK_ITEM_SIZES: "));
  // Image support depends on the device, so either form of the output is accepted. If images are
  // supported, the list must include the format that LaunchTest uses.
  if (out.find("CL Image supported: ") != std::string::npos) {
    EXPECT_THAT(out, HasSubstr("(CL_RGBA, CL_UNSIGNED_INT32)\n"));
  } else {
    EXPECT_THAT(out, HasSubstr("CL Image not supported\n"));
  }
  EXPECT_TRUE(engine.Release());
  EXPECT_FALSE(engine.m_bInitialized);
  EXPECT_EQ(engine.m_context, nullptr);
  // Release also clears the shared entry points, so an f_ call after it would go through a null
  // pointer.
  EXPECT_EQ(f_clGetPlatformIDs, nullptr);
}

TEST(OpenCLEngine, NoGpuVendorPlatformOnThisDriver) {
  // The CPU driver's platform name holds none of the vendor names.
  for (int vendor = 1; vendor <= 7; ++vendor) {
    // A new engine for each code, so no state from a failed Init carries over to the next.
    OpenCLEngine engine;
    EXPECT_FALSE(engine.Init(vendor)) << vendor;
    EXPECT_EQ(engine.GetErrorText(), "Can not detect OpenCL platform!");
    EXPECT_FALSE(engine.m_bInitialized);
    engine.Release();
  }
}

// Only names ending in ".cl" may be picked up. The two decoys hold text that is not OpenCL C, so
// the build would fail if either were compiled.
TEST(OpenCLEngine, CompilesTheClFilesOfADirectoryAndSavesTheBinary) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(dir.Write("a.cl", kAddSource));
  ASSERT_TRUE(dir.Write("x.cl", kScaleSource));
  ASSERT_TRUE(dir.Write("b.cl.bak", "this is not OpenCL C"));
  // Catches a filter that compares just the last two letters and forgets the dot.
  ASSERT_TRUE(dir.Write("cl", "nor is this"));

  OpenCLEngine engine;
  ASSERT_TRUE(engine.Init(0)) << engine.GetErrorText();
  const std::string bin = dir.File("kernels.bin");
  CaptureStdout();
  // The second argument doesn't narrow the search: both sources are compiled although neither has
  // anything to do with "ignored".
  bool ok = engine.CompileSource(dir.path(), "ignored", bin);
  std::string out = GetCapturedStdout();
  ASSERT_TRUE(ok) << engine.GetErrorText();
  EXPECT_THAT(out, HasSubstr("a.cl\n"));
  EXPECT_THAT(out, HasSubstr("x.cl\n"));
  EXPECT_THAT(out, HasSubstr("Start Compiling OpenCL kernels:\n"));
  EXPECT_EQ(out.find("b.cl.bak"), std::string::npos);
  // One kernel from each of the two files: the sources are built together into one program.
  EXPECT_EQ(engine.m_kernels.size(), 2u);
  EXPECT_NE(engine.FindKernel("add_const"), nullptr);
  EXPECT_NE(engine.FindKernel("scale"), nullptr);
  EXPECT_NE(engine.FindKernel("add_const"), engine.FindKernel("scale"));
  // Names must match in full, so neither a prefix of "scale" nor a longer name that starts with it
  // finds the kernel.
  EXPECT_EQ(engine.FindKernel("scal"), nullptr);
  EXPECT_EQ(engine.FindKernel("scale2"), nullptr);
  EXPECT_TRUE(engine.m_kernelTable.empty());  // only a loaded binary fills it
  EXPECT_GT(FileSize(bin), 0);

  // A directory without sources.
  EXPECT_FALSE(engine.CompileSource(dir.File("nowhere"), "cl", ""));
  // A directory that doesn't exist counts as one without sources and gets the same error.
  EXPECT_EQ(engine.GetErrorText(), "No OpenCL source file!");
  engine.Release();
}

// One engine goes through every failure in turn, so the test also shows that a failed step leaves
// it usable for the next, and that the error text is replaced each time.
TEST(OpenCLEngine, SourceErrors) {
  ScratchDir dir;
  // The right-hand side of the assignment is missing, so the file opens and the program is
  // created, but the build fails.
  ASSERT_TRUE(dir.Write("broken.cl", "__kernel void broken(__global int* p) { p[0] = ; }\n"));
  OpenCLEngine engine;
  ASSERT_TRUE(engine.Init(0)) << engine.GetErrorText();

  const std::string missing = dir.File("missing.cl");
  EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{missing}, ""));
  EXPECT_EQ(engine.GetErrorText(), "Open file " + missing + "error!");

  CaptureStdout();
  EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{dir.File("broken.cl")}, ""));
  std::string out = GetCapturedStdout();
  const std::string& text = engine.GetErrorText();
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the whole text.
  ASSERT_EQ(text.rfind("Build Programe Error!\n", 0), 0u) << text;
  EXPECT_GT(text.size(), std::strlen("Build Programe Error!\n"));  // the build log follows
#if defined(EXPOFUSE_BUILD)
  EXPECT_THAT(out, HasSubstr("Create Program success\nBuild Program Error\n"));
#endif

  // Binary paths that cannot be written: a missing directory, and a device
  // whose write fails only when the bytes are flushed.
  ASSERT_TRUE(dir.Write("scale.cl", kScaleSource));
  // The source itself is valid and builds, so the error has to come from saving the binary.
  // CompileSource must return false in that case even though the kernels compiled.
  for (const std::string& badBin : {dir.File("no/such/dir/k.bin"), std::string("/dev/full")}) {
    EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{dir.File("scale.cl")}, badBin));
    EXPECT_EQ(engine.GetErrorText(), "Save bin to " + badBin + " error!");
  }

  // Binaries and sources that are missing or not regular files (a directory;
  // a FIFO without a writer, which must not hang the read).
  const std::string subdir = dir.File("sub.cl");
  const std::string fifo = dir.File("fifo.cl");
  ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Both readers get the same three paths. The messages are compared whole and differ in one
  // place: LoadBin's has a space before "error!" and CompileSource's has none.
  for (const std::string& p : {dir.File("none.bin"), subdir, fifo}) {
    EXPECT_FALSE(engine.LoadBin(p));
    EXPECT_EQ(engine.GetErrorText(), "Open file " + p + " error!");
    EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{p}, ""));
    EXPECT_EQ(engine.GetErrorText(), "Open file " + p + "error!");
  }
  rmdir(subdir.c_str());
  unlink(fifo.c_str());
  // A regular, readable file, so LoadBin gets past opening it and fails when the driver is given
  // the bytes.
  ASSERT_TRUE(dir.Write("junk.bin", "not a program binary"));
  EXPECT_FALSE(engine.LoadBin(dir.File("junk.bin")));
  EXPECT_EQ(engine.GetErrorText(), "Create Programe With Binary error!");
  engine.Release();
}

// Runs each test on the global engine, loaded from a binary that SetUp builds first. Tests create
// memory objects through Buffer and Image, which the fixture owns and TearDown releases, so a test
// must not release them itself.
class LaunchTest : public ::testing::Test {
 protected:
  // Every image, read region and expected index is computed from these two. They differ so that
  // swapping x and y would show.
  static constexpr int kWidth = 4;
  static constexpr int kHeight = 3;

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(dir_.Write("add.cl", kAddSource));
    ASSERT_TRUE(dir_.Write("scale.cl", kScaleSource));
    bin_ = dir_.File("program.bin");
    {
      // Build once and save the binary, then start over from the binary.
      // (The driver and its entry points are shared by every engine: this
      // one must be gone before the global engine opens the driver again.)
      OpenCLEngine builder;
      ASSERT_TRUE(builder.Init(0)) << builder.GetErrorText();
      // Both sources go into one binary, which is why the tests expect two kernels in the table
      // after InitCL.
      ASSERT_TRUE(builder.CompileSource(
          std::vector<std::string>{dir_.File("add.cl"), dir_.File("scale.cl")}, bin_))
          << builder.GetErrorText();
    }
#if defined(EXPOFUSE_BUILD)
    // This library's InitCL builds the sources of ./clKernel first.
    ASSERT_TRUE(dir_.MakeDir("clKernel"));
    ASSERT_TRUE(dir_.Write("clKernel/add.cl", kAddSource));
    ASSERT_TRUE(dir_.Write("clKernel/scale.cl", kScaleSource));
    // Declared in SetUp's own scope, so the directory stays current while InitCL runs below.
    ScopedChdir cd(dir_.path());
    ASSERT_TRUE(cd.ok());
#endif
    CaptureStdout();
    // Vendor 0 takes the first platform with its default device, as the builder did. A program
    // binary is tied to the device it was built for, so the two must select the same one.
    bool ok = InitCL(bin_, 0);
    std::string out = GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
#if defined(EXPOFUSE_BUILD)
    EXPECT_THAT(out, HasSubstr("Build OpenCL Source Success!\n"));
#endif
    EXPECT_THAT(out, HasSubstr("OpenCL bin file: " + bin_ + "\n"));
    ASSERT_TRUE(_bOpenCLInitilized);
    // The globals are copies of the engine's handles. The helpers below use them, so they must
    // agree with the engine once InitCL returns.
    ASSERT_EQ(_queue, _cl_engine.m_queue);
    ASSERT_EQ(_context, _cl_engine.m_context);
    ASSERT_EQ(_device, _cl_engine.m_device);
  }
  void TearDown() override {
    // Has to come before ReleaseCL, which clears the entry points: afterwards f_clReleaseMemObject
    // could no longer be called. If SetUp failed early the list is empty and the loop does
    // nothing.
    for (cl_mem m : mems_) f_clReleaseMemObject(m);
    EXPECT_TRUE(ReleaseCL());
    EXPECT_FALSE(_bOpenCLInitilized);
  }

  cl_mem Buffer(std::vector<int>& data) {
    cl_int status = 0;
    // CL_MEM_COPY_HOST_PTR copies the data during the call, so the vector may change or go away
    // afterwards. The size is in bytes: 12 ints of 4 bytes make 48.
    cl_mem m = f_clCreateBuffer(_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                data.size() * sizeof(int), data.data(), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    mems_.push_back(m);
    return m;
  }
  // An RGBA 32-bit unsigned image, every channel of every pixel `fill`.
  cl_mem Image(unsigned fill) {
    // Four channels per pixel: 4 * 3 * 4 gives 48 values.
    std::vector<unsigned> pixels(kWidth * kHeight * 4, fill);
    cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT32};
    cl_image_desc desc;
    // The fields not set below must be zero. A row pitch of 0 tells the driver that the rows are
    // packed without gaps, as they are in pixels.
    std::memset(&desc, 0, sizeof(desc));
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = kWidth;
    desc.image_height = kHeight;
    cl_int status = 0;
    cl_mem m = f_clCreateImage(_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &format, &desc,
                               pixels.data(), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    // Recorded so that TearDown releases it, even when the test stops at a failed assertion.
    mems_.push_back(m);
    return m;
  }
  // add_const from the buffer src into the image dst over `global` work
  // items from `offset`, finished before it returns.
  void AddConst(cl_mem src, cl_mem dst, int k, dim3 global, dim3 offset) {
    // Each argument is a size and an address, in the order of the kernel's parameters: in, out, k.
    // A memory object is passed as the address of its handle, not the handle itself.
    ASSERT_EQ(LaunchKernel("add_const",
                           {{sizeof(cl_mem), &src}, {sizeof(cl_mem), &dst}, {sizeof(int), &k}},
                           global, dim3{{1, 1, 1}}, offset, 0, nullptr, nullptr),
              CL_SUCCESS);
    // The enqueue returns before the kernel has run, so without this wait a failure during
    // execution would go unnoticed.
    ASSERT_EQ(f_clFinish(_queue), CL_SUCCESS);
  }
  std::vector<unsigned> ReadImage(cl_mem image) {
    // Filled with a marker that the tests never expect, so a read that leaves pixels untouched
    // shows up as a wrong value and not as a plausible zero.
    std::vector<unsigned> pixels(kWidth * kHeight * 4, 0xdeadu);
    size_t origin[3] = {0, 0, 0};
    // A 2D image is read with a depth of 1; a zero here would be an invalid region.
    size_t region[3] = {kWidth, kHeight, 1};
    // CL_TRUE makes the read block until the pixels have arrived, so the vector can be returned at
    // once.
    EXPECT_EQ(f_clEnqueueReadImage(_queue, image, CL_TRUE, origin, region, 0, 0, pixels.data(), 0,
                                   nullptr, nullptr),
              CL_SUCCESS);
    return pixels;
  }

  ScratchDir dir_;
  std::string bin_;
  std::vector<cl_mem> mems_;
};

TEST_F(LaunchTest, LoadedBinaryFillsTheKernelTable) {
  ASSERT_EQ(_cl_engine.m_kernelTable.size(), 2u);
  // The table must hold the same kernel objects that FindKernel returns, not second copies.
  EXPECT_EQ(_cl_engine.m_kernelTable.at("add_const"), _cl_engine.FindKernel("add_const"));
  EXPECT_EQ(_cl_engine.m_kernelTable.at("scale"), _cl_engine.FindKernel("scale"));

  // Building sources replaces the kernels; the table must not keep the
  // released ones.
  ASSERT_TRUE(_cl_engine.CompileSource(std::vector<std::string>{dir_.File("scale.cl")}, ""))
      << _cl_engine.GetErrorText();
  EXPECT_EQ(_cl_engine.m_kernels.size(), 1u);
  // CompileSource empties the table without refilling it, so FindKernel has to work from the
  // kernel list as well.
  EXPECT_TRUE(_cl_engine.m_kernelTable.empty());
  EXPECT_EQ(_cl_engine.FindKernel("add_const"), nullptr);
  // Loading the saved binary again replaces the single kernel with both and fills the table anew.
  ASSERT_TRUE(_cl_engine.LoadBin(bin_)) << _cl_engine.GetErrorText();
  EXPECT_EQ(_cl_engine.m_kernelTable.size(), 2u);
  EXPECT_NE(_cl_engine.FindKernel("add_const"), nullptr);
}

TEST_F(LaunchTest, LaunchesAKernelAndReadsItsResult) {
  std::vector<int> in(kWidth * kHeight);
  // A different value for each element, so a pixel written to the wrong place can't pass by
  // chance.
  for (int i = 0; i < (int)in.size(); ++i) in[i] = 3 * i;
  cl_mem src = Buffer(in);
  cl_mem dst = Image(0);
  // An ASSERT inside AddConst returns from the helper only; this wrapper makes the test stop as
  // well.
  ASSERT_NO_FATAL_FAILURE(AddConst(src, dst, 100, dim3{{kWidth, kHeight, 1}}, dim3{{0, 0, 0}}));
  std::vector<unsigned> out = ReadImage(dst);
  // The kernel writes its sum to the first of four channels, hence i * 4. Pixel 5 is at index 20
  // and must hold 3 * 5 + 100 = 115.
  for (int i = 0; i < kWidth * kHeight; ++i) EXPECT_EQ(out[i * 4], (unsigned)(3 * i + 100)) << i;

  // A launch over part of the range starts at the offset.
  cl_mem dst2 = Image(7);
  // Two columns from offset 2 cover x = 2 and 3. The kernel adds size and offset, 2 + 2 = 4, to
  // recover the full width; with the size alone it would read from the wrong rows.
  ASSERT_NO_FATAL_FAILURE(
      AddConst(src, dst2, 100, dim3{{kWidth - 2, kHeight, 1}}, dim3{{2, 0, 0}}));
  out = ReadImage(dst2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int i = y * kWidth + x;
      // Columns 0 and 1 were not launched and keep the fill value 7. Pixel (2, 1) has i = 6 and
      // must hold 118.
      EXPECT_EQ(out[i * 4], x < 2 ? 7u : (unsigned)(3 * i + 100)) << x << "," << y;
    }
  }
}

TEST_F(LaunchTest, FailingArgumentStopsBeforeTheEnqueue) {
  std::vector<int> in(kWidth * kHeight, 1);
  cl_mem src = Buffer(in);
  cl_mem dst = Image(5);
  int k = 1;
  // The second argument has the wrong size for a memory object.
  cl_int status = LaunchKernel("add_const",
                               {{sizeof(cl_mem), &src}, {1, &dst}, {sizeof(int), &k}},
                               dim3{{kWidth, kHeight, 1}}, dim3{{1, 1, 1}}, dim3{{0, 0, 0}}, 0,
                               nullptr, nullptr);
  // The driver's own error code has to come back unchanged from the launch.
  EXPECT_EQ(status, CL_INVALID_ARG_SIZE);
  ASSERT_EQ(f_clFinish(_queue), CL_SUCCESS);
  // Every input is 1 and k is 1, so a kernel that ran would have left 2 and three zeros in each
  // pixel it wrote. All channels still being 5 shows that nothing was enqueued.
  for (unsigned v : ReadImage(dst)) EXPECT_EQ(v, 5u);

  // An unknown name is refused even on a working engine, before the empty argument list matters.
  EXPECT_EQ(LaunchKernel("no_such_kernel", {}, dim3{{1, 1, 1}}, dim3{{1, 1, 1}},
                         dim3{{0, 0, 0}}, 0, nullptr, nullptr),
            CL_INVALID_KERNEL);
}

TEST(OpenCLGlobals, InitCLReportsItsFailure) {
  ScratchDir dir;
  ScopedChdir cd(dir.path());  // no ./clKernel here either
  CaptureStdout();
  // The two builds fail at different steps: one looks for sources in ./clKernel first, the other
  // goes straight to the binary, so the expected messages differ.
  EXPECT_FALSE(InitCL(dir.File("missing.bin"), 0));
  std::string out = GetCapturedStdout();
#if defined(EXPOFUSE_BUILD)
  EXPECT_THAT(out, HasSubstr("Error: No OpenCL source file!\n"));
#else
  EXPECT_THAT(out, HasSubstr("Error: Open file " + dir.File("missing.bin") + " error!\n"));
#endif
  EXPECT_FALSE(_bOpenCLInitilized);
  EXPECT_TRUE(ReleaseCL());
  EXPECT_TRUE(ReleaseCL());  // a second release closes nothing
  EXPECT_EQ(f_clGetPlatformIDs, nullptr);
  EXPECT_EQ(_queue, nullptr);
  // Both calls must report success even after the engine has been released, when no context or
  // queue exists.
  EXPECT_TRUE(InitCLMem(4, 4));
  EXPECT_TRUE(ReleaseCLMem());
}

TEST(OpenCLGlobals, ModulePathIsTheExecutablesDirectory) {
  OpenCLEngine engine;
  char buf[512];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  ASSERT_GT(n, 0);
  // readlink doesn't add a terminating NUL, so the string is built from the returned length.
  std::string exe(buf, (size_t)n);
  // Adding 1 to the last slash's position keeps the slash: "/a/bin/test" gives "/a/bin/". Callers
  // can append a file name directly.
  EXPECT_EQ(engine.GetModulePath(), exe.substr(0, exe.rfind('/') + 1));
}

}  // namespace
