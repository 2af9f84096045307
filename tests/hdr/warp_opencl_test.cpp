// The OpenCL bilinear warp against the machine's driver, and its failure
// paths without an engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/opencl/opencl_engine.h"
#include "imaging/registration/homograph_mapping.h"
#include "fixtures/scene.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Ends the running capture, so each call needs its own CaptureStdout before it.
std::string Captured() {
  std::fflush(stdout);
  return GetCapturedStdout();
}

CMatrix Tilt() {
  CMatrix m(3, 3);
  const double h[9] = {0.998, -0.03, 2.4, 0.03, 0.998, -1.7, 1e-5, -2e-5, 1};
  for (int i = 0; i < 9; ++i) m.m_pData[i] = h[i];
  return m;
}

TEST(WarpOpenCL, WithoutAnEngineNothingIsCalled) {
  CHomographMappingFilter f;
  std::vector<unsigned char> src(64 * 48, 9), dst(64 * 48, 5);
  CMatrix m = Tilt();
  CaptureStdout();
  f.BilinearMappingImage_CL(src.data(), 64, 48, dst.data(), 64, 48, 1, m);
  const std::string out = Captured();
  EXPECT_NE(out.find("Couldn't create read queue\n"), std::string::npos) << out;
  // A search from position 0 matches only at the very start, so the matrix has to be printed
  // before the queue error.
  EXPECT_EQ(out.rfind("0.998000 -0.030000 2.400000 \n", 0), 0u) << out;
  EXPECT_EQ(dst, std::vector<unsigned char>(64 * 48, 5));
  const unsigned long global[2] = {4, 4};
  CaptureStdout();
  // The exact match below also proves that nothing is printed after the failed lookup by name.
  EXPECT_NE(LaunchKernel2D("HomographMappingFilterBilinear", {}, nullptr, global, nullptr, 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(Captured(), "Can not find kernel!!!\n");
}

class WarpOpenCLDriver : public testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and the test body does not run, but TearDown still does, so
    // Release also follows a failed Init.
    if (!_cl_engine.Init(0)) GTEST_SKIP() << "no OpenCL driver: " << _cl_engine.GetErrorText();
    ASSERT_TRUE(_cl_engine.CompileSource(std::vector<std::string>{FUSE_WARP_KERNEL}, ""))
        << _cl_engine.GetErrorText();
    _context = _cl_engine.m_context;
    _queue = _cl_engine.m_queue;
  }
  void TearDown() override {
    _cl_engine.Release();
    // Clears the copies made in SetUp, which would otherwise still name the released engine's
    // handles in a later test.
    _context = nullptr;
    _queue = nullptr;
  }
};

TEST_F(WarpOpenCLDriver, MatchesTheBilinearKernels) {
  const int W = 96, H = 64;
  CYUV420Image src, cl, ref;
  ASSERT_TRUE(src.Create(W, H));
  fixtures::Rng rng(4);
  // 96 * 64 * 3 / 2 = 9216 bytes: 6144 of luma, then 3072 of chroma.
  for (int i = 0; i < W * H * 3 / 2; ++i) src.m_pBuffer[i] = (unsigned char)rng.Int(0, 255);
  ASSERT_TRUE(cl.Create(W, H));
  ASSERT_TRUE(ref.Create(W, H));
  CHomographMappingFilter f;
  CMatrix m = Tilt();
  CaptureStdout();
  f.ProcessImage_CL(&src, &cl, m);
  Captured();
  f.ProcessImage(&src, &ref, m);
  // Chroma through the same parallel kernel: exact.
  EXPECT_TRUE(std::equal(ref.m_pUV, ref.m_pUV + W * H / 2, cl.m_pUV));
  // Luma within one code value of the 8-bit bilinear kernel.
  std::vector<unsigned char> plain(W * H);
  f.BilinearMappingImage(src.m_pY, W, H, plain.data(), W, H, 1, m);
  // Both bytes promote to int, so 3 - 4 gives -1 and not 255.
  for (int i = 0; i < W * H; ++i) ASSERT_LE(std::abs(cl.m_pY[i] - plain[i]), 1) << i;
}

TEST_F(WarpOpenCLDriver, MissingKernelAndLaunchHelper) {
  // Context and queue stay set, so the warp gets past its queue and stops at the kernel.
  _cl_engine.ReleaseKernels();
  CHomographMappingFilter f;
  std::vector<unsigned char> src(32 * 16, 1), dst(32 * 16, 5);
  CMatrix m = Tilt();
  CaptureStdout();
  f.BilinearMappingImage_CL(src.data(), 32, 16, dst.data(), 32, 16, 1, m);
  EXPECT_NE(Captured().find("Failed to create kernel\n"), std::string::npos);
  EXPECT_EQ(dst, std::vector<unsigned char>(32 * 16, 5));
}

}  // namespace
