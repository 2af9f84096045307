// The night and HDR plug-ins in one process, as a camera HAL holds them:
// each engine library keeps its own pool and team, and shots interleaved or
// on two threads give what each gives alone.
#include <gtest/gtest.h>

#include <thread>

#include "platform/camhal/hdr_interface.h"
#include "platform/camhal/night_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/outside/paramcore.h"
#include "tests/camera_plugins/engine_plugin_util.h"

namespace {

using plugin_test::DeviceTree;
using plugin_test::EngineLibrary;
using fixtures::PaddedFrame;

constexpr int kNightW = 264, kNightH = 264, kHdrW = 320, kHdrH = 240, kPad = 8;

class BothPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    TSLBokehParam::createInstance()->SetCameraOpenId(0);
    ASSERT_TRUE(night_lib_.Open(NIGHTPLUG_PATH)) << night_lib_.error();
    ASSERT_TRUE(hdr_lib_.Open(EXPOPLUG_PATH)) << hdr_lib_.error();
    ASSERT_TRUE(night_.Create(night_lib_, camhal::kNightFactory));
    ASSERT_TRUE(hdr_.Create(hdr_lib_, camhal::kHdrFactory));
    ASSERT_TRUE(night_engine_.ok() && hdr_engine_.ok());
    night_frames_ = fixtures::NightShotFrames(kNightW, kNightH, 3, kPad);
    hdr_frames_ = fixtures::HdrShotFrames(kHdrW, kHdrH, 4, kPad);
    night_in_ = plugin_test::Descriptors(night_frames_, 3200, 40);
    hdr_in_ = plugin_test::Descriptors(hdr_frames_);
  }
  void TearDown() override {
    if (night_.get() != nullptr) night_.Call([](IYuvnightImpl& n) { return n.uninit(); });
    if (hdr_.get() != nullptr) hdr_.Call([](IHdrImpl& h) { return h.uninit(); });
    night_.Release();
    hdr_.Release();
  }

  int NightInit() { return night_.Call([](IYuvnightImpl& n) { return n.init(); }); }
  int HdrInit() { return hdr_.Call([](IHdrImpl& h) { return h.init(); }); }
  int NightAdd(int i) {
    return night_.Call([&](IYuvnightImpl& n) { return n.AddFrame(&night_in_[i], i); });
  }
  int HdrAdd(int i) {
    return hdr_.Call([&](IHdrImpl& h) { return h.AddFrame(&hdr_in_[i], i); });
  }
  int NightProcess(PaddedFrame& out) {
    TSLImage d = fixtures::Descriptor(out);
    return night_.Call([&](IYuvnightImpl& n) { return n.Process(&d); });
  }
  int HdrProcess(PaddedFrame& out) {
    TSLImage d = fixtures::Descriptor(out);
    return hdr_.Call([&](IHdrImpl& h) { return h.Process(&d); });
  }
  int NightUninit() { return night_.Call([](IYuvnightImpl& n) { return n.uninit(); }); }
  int HdrUninit() { return hdr_.Call([](IHdrImpl& h) { return h.uninit(); }); }
  int NightShot(PaddedFrame& out) {
    int r = NightInit();
    for (int i = 0; i < 7 && r == 0; ++i) r = NightAdd(i);
    if (r == 0) r = NightProcess(out);
    NightUninit();
    return r;
  }
  int HdrShot(PaddedFrame& out) {
    int r = HdrInit();
    for (int i = 0; i < 3 && r == 0; ++i) r = HdrAdd(i);
    if (r == 0) r = HdrProcess(out);
    HdrUninit();
    return r;
  }
  PaddedFrame NightOut() const { return fixtures::BlankFrame(kNightW, kNightH, kPad); }
  PaddedFrame HdrOut() const { return fixtures::BlankFrame(kHdrW, kHdrH, kPad); }

  DeviceTree root_;
  camhal::PluginLibrary night_lib_, hdr_lib_;
  EngineLibrary night_engine_{NIGHTFUSE_PATH};
  EngineLibrary hdr_engine_{EXPOFUSE_PATH};
  camhal::SharedPlugin<IYuvnightImpl> night_;
  camhal::SharedPlugin<IHdrImpl> hdr_;
  std::vector<PaddedFrame> night_frames_, hdr_frames_;
  std::vector<TSLImage> night_in_, hdr_in_;
};

TEST_F(BothPlugins, EachEngineKeepsItsOwnPoolAndTeam) {
  ASSERT_NE(night_engine_.Data("nMemPoolsum"), hdr_engine_.Data("nMemPoolsum"));
  ASSERT_EQ(NightInit(), 0);
  ASSERT_EQ(HdrInit(), 0);
  EXPECT_EQ(night_engine_.PoolRefs(), 1);
  EXPECT_EQ(hdr_engine_.PoolRefs(), 1);
  EXPECT_EQ(night_engine_.Team(), 4);
  EXPECT_EQ(hdr_engine_.Team(), 8);
  ASSERT_EQ(NightAdd(0), 0);
  const int hdr_sum = hdr_engine_.PoolSum();
  EXPECT_GT(night_engine_.PoolSum(), 0);
  ASSERT_EQ(HdrAdd(0), 0);
  EXPECT_EQ(NightUninit(), 0);
  EXPECT_EQ(night_engine_.PoolRefs(), 0);
  EXPECT_EQ(hdr_engine_.PoolRefs(), 1);
  EXPECT_GE(hdr_engine_.PoolSum(), hdr_sum);
  // The HDR shot goes on whole.
  ASSERT_EQ(HdrAdd(1), 0);
  ASSERT_EQ(HdrAdd(2), 0);
  PaddedFrame out = HdrOut();
  EXPECT_EQ(HdrProcess(out), 0);
  PaddedFrame alone = HdrOut();
  HdrUninit();
  ASSERT_EQ(HdrShot(alone), 0);
  EXPECT_TRUE(plugin_test::SameBytes(out, alone));
}

TEST_F(BothPlugins, InterleavedAndParallelShotsEqualSeparateRuns) {
  PaddedFrame night_alone = NightOut(), hdr_alone = HdrOut();
  ASSERT_EQ(NightShot(night_alone), 0);
  ASSERT_EQ(HdrShot(hdr_alone), 0);

  // Interleaved on one thread.
  PaddedFrame night_out = NightOut(), hdr_out = HdrOut();
  ASSERT_EQ(NightInit(), 0);
  ASSERT_EQ(HdrInit(), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(NightAdd(i), 0);
  ASSERT_EQ(HdrAdd(0), 0);
  for (int i = 4; i < 7; ++i) ASSERT_EQ(NightAdd(i), 0);
  ASSERT_EQ(HdrAdd(1), 0);
  ASSERT_EQ(HdrAdd(2), 0);
  EXPECT_EQ(HdrProcess(hdr_out), 0);
  EXPECT_EQ(NightProcess(night_out), 0);
  NightUninit();
  HdrUninit();
  EXPECT_TRUE(plugin_test::SameBytes(night_out, night_alone));
  EXPECT_TRUE(plugin_test::SameBytes(hdr_out, hdr_alone));

  // On two threads at once.
  PaddedFrame night_par = NightOut(), hdr_par = HdrOut();
  int night_r = -2, hdr_r = -2;
  std::thread a([&] { night_r = NightShot(night_par); });
  std::thread b([&] { hdr_r = HdrShot(hdr_par); });
  a.join();
  b.join();
  EXPECT_EQ(night_r, 0);
  EXPECT_EQ(hdr_r, 0);
  EXPECT_TRUE(plugin_test::SameBytes(night_par, night_alone));
  EXPECT_TRUE(plugin_test::SameBytes(hdr_par, hdr_alone));
}

}  // namespace
