// The night and HDR plug-ins in one process, as a camera HAL holds them:
// each engine library keeps its own pool and team, and shots interleaved or
// on two threads give what each gives alone, whatever else in the process
// draws from rand() meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/camhal/hdr_interface.h"
#include "platform/camhal/night_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/outside/paramcore.h"
#include "fixtures/burst.h"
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
    night_frames_ = NightFrames();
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

  virtual std::vector<PaddedFrame> NightFrames() const {
    return fixtures::NightShotFrames(kNightW, kNightH, 3, kPad);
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
  PaddedFrame NightOut() const {
    return fixtures::BlankFrame(night_frames_[0].width, night_frames_[0].height, kPad);
  }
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

namespace {

// Shots whose alignment fits sample pairs at random: a night burst whose
// reference frames show a patch moved away from where the shake puts it
// (the pairs on it are outliers of the frame's homography, so RANSAC
// iterates), and the HDR bracket with its moving object. Their pictures
// depend on the samples drawn.
class DrawingShots : public BothPlugins {
 protected:
  void SetUp() override {
    BothPlugins::SetUp();
    // Few samples per fit, so that which ones are drawn shows in the model.
    ASSERT_TRUE(root_.Edit(plugin_test::kNightConfig, "nRANSACMaxIt=1000;", "nRANSACMaxIt=20;"));
  }
  std::vector<PaddedFrame> NightFrames() const override {
    fixtures::BurstOptions o;
    o.width = 640;
    o.height = 480;
    o.frames = 7;
    o.seed = 11;
    o.shot_noise = 0.5;
    o.brightness = 1.5;
    o.dark = {4, 5, 6};
    o.shake = 2.5;
    o.roll = 0.006;
    o.patch = 96;
    o.patch_x = 64;
    o.patch_y = 64;
    o.moving = {1, 2, 3};
    o.aligned = false;
    const fixtures::Burst b = fixtures::MakeBurst(o);
    std::vector<PaddedFrame> out;
    for (const auto& f : b.frames) out.push_back(fixtures::PadFrame(f.yuv, b.width, b.height, kPad));
    return out;
  }
};

// Draws from the process's rand() as other code of a camera HAL process may.
void Disturb(unsigned seed) {
  std::srand(seed);
  for (int i = 0; i < 1000; ++i) (void)std::rand();
}

TEST_F(DrawingShots, RepeatWhateverElseDrawsFromRand) {
  PaddedFrame night_alone = NightOut(), hdr_alone = HdrOut();
  testing::internal::CaptureStdout();
  ASSERT_EQ(NightShot(night_alone), 0);
  ASSERT_EQ(HdrShot(hdr_alone), 0);
  const std::string lines = testing::internal::GetCapturedStdout();
  // Both engines' fits iterated: the night one stored models after the
  // initial one, the HDR one drew all its samples for a pair.
  ASSERT_NE(lines.find("RANSCA"), std::string::npos);
  ASSERT_NE(lines.find("RANSAC Iteration=100\n"), std::string::npos);
  for (unsigned seed : {1u, 7u, 455u}) {
    Disturb(seed);
    PaddedFrame night = NightOut(), hdr = HdrOut();
    ASSERT_EQ(NightShot(night), 0);
    Disturb(seed + 1);
    ASSERT_EQ(HdrShot(hdr), 0);
    EXPECT_TRUE(plugin_test::SameBytes(night, night_alone)) << seed;
    EXPECT_TRUE(plugin_test::SameBytes(hdr, hdr_alone)) << seed;
  }
}

#ifndef PLUGIN_TEST_TWO_THREAD_ROUNDS
#define PLUGIN_TEST_TWO_THREAD_ROUNDS 6
#endif

// Night and HDR shots on two threads at once, round after round, while a
// third thread keeps seeding and drawing from rand(): every picture is the
// one each engine gives alone.
TEST_F(DrawingShots, OnTwoThreadsBesideRandGiveTheirSingleRunBytes) {
  PaddedFrame night_alone = NightOut(), hdr_alone = HdrOut();
  ASSERT_EQ(NightShot(night_alone), 0);
  ASSERT_EQ(HdrShot(hdr_alone), 0);
  for (int round = 0; round < PLUGIN_TEST_TWO_THREAD_ROUNDS; ++round) {
    PaddedFrame night = NightOut(), hdr = HdrOut();
    int night_r = -2, hdr_r = -2;
    std::atomic<int> running{2};
    std::thread disturber([&] {
      for (unsigned k = 0; running.load() > 0; ++k) {
        std::srand(k);
        for (int i = 0; i < 64; ++i) (void)std::rand();
      }
    });
    std::thread a([&] {
      night_r = NightShot(night);
      --running;
    });
    std::thread b([&] {
      hdr_r = HdrShot(hdr);
      --running;
    });
    a.join();
    b.join();
    disturber.join();
    EXPECT_EQ(night_r, 0) << round;
    EXPECT_EQ(hdr_r, 0) << round;
    EXPECT_TRUE(plugin_test::SameBytes(night, night_alone)) << round;
    EXPECT_TRUE(plugin_test::SameBytes(hdr, hdr_alone)) << round;
  }
}

}  // namespace
