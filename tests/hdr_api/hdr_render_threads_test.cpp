// tslHdrRender on one thread while another tears the engine down or builds
// it anew (Uninit, or a second Init without Uninit): the API lock lets a
// render run whole or not at all, and its result goes back to the pool
// before an Uninit can release the pool. Run under ThreadSanitizer in the
// tsan tree.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/bracket.h"
#include "tests/hdr_api/hdr_api_client.h"

namespace {

using hdrapi_test::CallerFrame;
using hdrapi_test::HdrApi;
using hdrapi_test::Lib;

class HdrRenderThreads : public HdrApi {
 protected:
  void SetUp() override {
    HdrApi::SetUp();
    fixtures::BracketOptions o;
    o.width = 256;
    o.height = 192;
    bracket_ = fixtures::MakeBracket(o);
    // Only the API's own locking is under test here: no alignment, and no
    // ghost detection, whose pairs run in parallel on the block pool.
    text_ = SampleWith("nGlobalAlignEnable=1;", "nGlobalAlignEnable=0;");
    text_.replace(text_.find("bGhostProcessEnable=1;"), 22, "bGhostProcessEnable=0;");
    config_.nConfigType = 0;
  }
  void InitAndAdd() {
    ASSERT_EQ(InitWith(text_), 0);
    for (int k = 0; k < 3; ++k) {
      CallerFrame frame(bracket_.width, bracket_.height, bracket_.frames[k].yuv);
      ASSERT_EQ(Lib().addFrame(k, &frame.image), 0);
    }
  }
  fixtures::Bracket bracket_;
  std::string text_;
  TSLInitConfig config_{};
};

TEST_F(HdrRenderThreads, RenderAgainstUninitAndSecondInit) {
  ASSERT_NE(Lib().render, nullptr);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    InitAndAdd();
    const std::string path = path_;
    std::vector<int> results;
    testing::internal::CaptureStdout();
    std::thread renderer([&] {
      CallerFrame out(bracket_.width, bracket_.height, 0);
      for (int i = 0; i < 3; ++i) results.push_back(Lib().render(&out.image));
    });
    std::thread other([&, round] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 15));
      TSLInitConfig config{};
      config.pConfigPath = path.c_str();
      if (round % 2 == 0) Lib().uninit();
      EXPECT_EQ(Lib().init(&config), 0);  // a second Init when the engine is still there
    });
    renderer.join();
    other.join();
    testing::internal::GetCapturedStdout();
    for (int rc : results) EXPECT_TRUE(rc == 0 || rc == -1) << rc;
    // Once the other thread is done, one engine, one pool reference, and
    // its empty slots refuse a render.
    ASSERT_NE(Lib().Engine(), nullptr);
    EXPECT_EQ(*Lib().poolRefs, 1);
    CallerFrame out(bracket_.width, bracket_.height, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lib().render(&out.image), -1);
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
