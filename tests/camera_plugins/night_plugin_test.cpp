// The night plug-in as a camera HAL drives it: loaded afresh for each test,
// every call under the object's lock (ExitNotify without it), over the real
// night engine, whose pool and version record are the witness.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "night/night_api.h"
#include "platform/camhal/night_interface.h"
#include "platform/camhal/plugin_host.h"
#include "tests/camera_plugins/engine_plugin_util.h"
#include "tests/camera_plugins/plugin_test_util.h"

namespace {

using plugin_test::DeviceTree;
using plugin_test::EngineLibrary;
using plugin_test::InputLine;
using plugin_test::LogScope;
using plugin_test::OutputLine;
using Lines = std::vector<std::string>;

const char kTag[] = "TSL/TslYuvnightImpl";
const char kSource[] = "yuvnight_impl.cpp";
constexpr int kW = 264, kH = 264, kPad = 8;

// The object's members in declaration order (LP64 layout).
struct NightMembers {
  void* vptr;
  bool inited;
  bool log_enable;
};

const std::vector<fixtures::PaddedFrame>& SmallBurst() {
  static const auto burst = fixtures::NightShotFrames(kW, kH, 7, kPad);
  return burst;
}

// The night engine's exported functions, called directly.
struct NightApi {
  explicit NightApi(const EngineLibrary& e)
      : init(e.Fn<decltype(&tslYUVNIGHTDNSInit)>("tslYUVNIGHTDNSInit")),
        add(e.Fn<decltype(&tslYUVNIGHTDNSAddFrame)>("tslYUVNIGHTDNSAddFrame")),
        render(e.Fn<decltype(&tslYUVNIGHTDNSRender)>("tslYUVNIGHTDNSRender")),
        uninit(e.Fn<decltype(&tslYUVNIGHTDNSUninit)>("tslYUVNIGHTDNSUninit")),
        version(e.Fn<decltype(&tslYUVNIGHTDNSGetVersion)>("tslYUVNIGHTDNSGetVersion")) {}
  bool ok() const { return init && add && render && uninit && version; }
  decltype(&tslYUVNIGHTDNSInit) init;
  decltype(&tslYUVNIGHTDNSAddFrame) add;
  decltype(&tslYUVNIGHTDNSRender) render;
  decltype(&tslYUVNIGHTDNSUninit) uninit;
  decltype(&tslYUVNIGHTDNSGetVersion) version;
};

class Night : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.Open(NIGHTPLUG_PATH)) << lib_.error();
    engine_ = std::make_unique<EngineLibrary>(NIGHTFUSE_PATH);
    ASSERT_TRUE(engine_->ok());
    api_ = std::make_unique<NightApi>(*engine_);
    ASSERT_TRUE(api_->ok());
    ASSERT_TRUE(night_.Create(lib_, camhal::kNightFactory)) << lib_.error();
    frames_ = SmallBurst();
    images_ = plugin_test::Descriptors(frames_, 3200, 40);
  }
  void TearDown() override {
    if (night_.get() != nullptr) Uninit();
    night_.Release();
    // Ends an engine a test built directly and a pending exit request.
    if (api_) api_->uninit();
    api_.reset();
    engine_.reset();
    lib_.Close();
  }

  const NightMembers& Members() const { return *reinterpret_cast<const NightMembers*>(night_.get()); }
  int Init() { return night_.Call([](IYuvnightImpl& n) { return n.init(); }); }
  int Uninit() { return night_.Call([](IYuvnightImpl& n) { return n.uninit(); }); }
  int Add(TSLImage* image, int index) {
    return night_.Call([&](IYuvnightImpl& n) { return n.AddFrame(image, index); });
  }
  int Process(TSLImage* out) {
    return night_.Call([&](IYuvnightImpl& n) { return n.Process(out); });
  }
  int Exit() { return night_.Unlocked([](IYuvnightImpl& n) { return n.ExitNotify(); }); }
  // Frames first..6; the first non-zero result, else 0.
  int AddFrames(int first = 0) {
    for (int i = first; i < 7; ++i)
      if (const int r = Add(&images_[i], i)) return r;
    return 0;
  }
  // A whole shot through the plug-in into out.
  int Shot(fixtures::PaddedFrame& out) {
    TSLImage d = fixtures::Descriptor(out);
    int r = Init();
    if (r == 0) r = AddFrames();
    if (r == 0) r = Process(&d);
    Uninit();
    return r;
  }
  // The same shot through the engine's own functions.
  int DirectShot(fixtures::PaddedFrame& out) {
    const std::string path = root_.Path(plugin_test::kNightConfig);
    TSLInitConfig config = {};
    config.pConfigPath = path.c_str();
    int r = api_->init(&config, 6, 4);
    for (int i = 0; i < 7 && r == 0; ++i) r = api_->add(i, &images_[i]);
    TSLImage d = fixtures::Descriptor(out);
    if (r == 0) r = api_->render(&d);
    api_->uninit();
    return r;
  }
  Lines Plain(LogScope& log) { return plugin_test::Plain(log.Texts(kTag), kSource); }
  std::string VersionLine() {
    const TSLVersionInfo* v = api_->version();
    return std::string("[init] yuvnight version: ") + v->pVersion + ", Build Date: " + v->pBuildDate +
           ", TSL_YUVNIGHT_CAP_NUM = 7";
  }
  std::string PathLine() { return "[init] pConfigPath = " + root_.Path(plugin_test::kNightConfig); }

  DeviceTree root_;
  camhal::PluginLibrary lib_;
  std::unique_ptr<EngineLibrary> engine_;
  std::unique_ptr<NightApi> api_;
  camhal::SharedPlugin<IYuvnightImpl> night_;
  std::vector<fixtures::PaddedFrame> frames_;
  std::vector<TSLImage> images_;
};

TEST_F(Night, SlotsHoldTheExportedMembers) {
  const char* names[] = {"_ZN12YuvnightImplD1Ev",
                         "_ZN12YuvnightImplD0Ev",
                         "_ZN12YuvnightImpl15destoryInstanceEv",
                         "_ZN12YuvnightImpl4initEv",
                         "_ZN12YuvnightImpl6uninitEv",
                         "_ZN12YuvnightImpl10ExitNotifyEv",
                         "_ZN12YuvnightImpl8AddFrameEP8TSLImagei",
                         "_ZN12YuvnightImpl7ProcessEP8TSLImage",
                         "_ZN12YuvnightImpl7getLockEv"};
  for (int i = 0; i < 9; ++i) {
    void* want = lib_.Symbol(names[i]);
    ASSERT_NE(want, nullptr) << lib_.error();
    EXPECT_EQ(camhal::VirtualSlot(night_.get(), i), want) << names[i];
  }
  auto* started = reinterpret_cast<bool*>(lib_.Symbol("_ZN12YuvnightImpl20mYuvnightAlgoStartedE"));
  ASSERT_NE(started, nullptr) << lib_.error();
  EXPECT_FALSE(*started);
  EXPECT_FALSE(Members().inited);
  EXPECT_FALSE(Members().log_enable);
}

TEST_F(Night, OperationsByState) {
  fixtures::PaddedFrame out = fixtures::BlankFrame(kW, kH, kPad);
  TSLImage out_d = fixtures::Descriptor(out);
  LogScope log;

  // Not initialised: frame calls refuse without the engine; the log switch
  // is off until init reads it.
  EXPECT_EQ(Add(&images_[0], 0), -1);
  EXPECT_EQ(Process(&out_d), -1);
  EXPECT_EQ(Uninit(), 0);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] TSL_DEBUG Yuvnight not inited!", "[Process] TSL_DEBUG Yuvnight not inited!"}));
  EXPECT_EQ(engine_->PoolRefs(), 0);

  // Disabled: the entry line only, no version query, no engine.
  android_host::SetProperty("persist.yuvnight.algo.disable", "1");
  EXPECT_EQ(Init(), -1);
  EXPECT_EQ(Plain(log), (Lines{"[init] E"}));
  android_host::ClearProperty("persist.yuvnight.algo.disable");
  EXPECT_EQ(Process(&out_d), -1);
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", "[Process] TSL_DEBUG Yuvnight not inited!"}));
  EXPECT_EQ(engine_->PoolRefs(), 0);

  // A missing and a rejected parameter file: the engine releases what it
  // built, the object stays not initialised.
  const std::pair<const char*, bool> files[] = {{"", false}, {"no such key = 1;\n", true}};
  for (const auto& f : files) {
    if (f.second)
      root_.Write(plugin_test::kNightConfig, f.first);
    else
      root_.Remove(plugin_test::kNightConfig);
    EXPECT_EQ(Init(), -1) << f.first;
    EXPECT_EQ(Plain(log), (Lines{"[init] E", VersionLine(), PathLine(), "[init] TSL yuvnight Init fails!!! ret = -1\n"}));
    EXPECT_FALSE(Members().inited);
    EXPECT_EQ(engine_->PoolRefs(), 0);
    EXPECT_EQ(Add(&images_[0], 0), -1);
    EXPECT_EQ(Plain(log), (Lines{"[AddFrame] TSL_DEBUG Yuvnight not inited!"}));
  }
  root_.Copy(NIGHT_SAMPLE_CFG, plugin_test::kNightConfig);

  // Initialised: lines with their priorities, the engine's pool and version.
  ASSERT_EQ(Init(), 0);
  const auto init_lines = log.Take(kTag);
  ASSERT_EQ(init_lines.size(), 4u);
  const Lines init_texts = {"[init] E", VersionLine(), PathLine(), "[init] X"};
  const int priorities[] = {3, 4, 4, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(init_lines[i].tag, kTag);
    EXPECT_EQ(init_lines[i].text, init_texts[i]);
    EXPECT_EQ(init_lines[i].priority, priorities[i]) << i;
  }
  EXPECT_EQ(std::string(api_->version()->pVersion), "1.0.1.5");
  EXPECT_EQ(engine_->PoolRefs(), 1);
  EXPECT_EQ(engine_->Team(), 4);
  const int pool_at_init = engine_->PoolSum();
  EXPECT_EQ(Add(&images_[0], 0), 0);
  EXPECT_EQ(Plain(log), (Lines{InputLine(0, images_[0])}));
  EXPECT_GT(engine_->PoolSum(), pool_at_init);

  // A second init: the engine refuses and keeps its engine and frames; the
  // object stays initialised, so the shot goes on and uninit reaches it.
  EXPECT_EQ(Init(), -1);
  const auto again = log.Take(kTag);
  ASSERT_FALSE(again.empty());
  std::string last = again.back().text;
  EXPECT_EQ(again.back().priority, 6);
  EXPECT_TRUE(plugin_test::CutSuffix(last, "init", kSource)) << last;
  EXPECT_EQ(last, "[init] TSL yuvnight Init fails!!! ret = -1\n");
  EXPECT_TRUE(Members().inited);
  EXPECT_EQ(engine_->PoolRefs(), 1);
  EXPECT_EQ(AddFrames(1), 0);
  EXPECT_EQ(Process(&out_d), 0);
  EXPECT_TRUE(out.PadIntact());

  // After uninit: engine and pool gone, frame calls refuse, and the object
  // may be initialised again.
  log.Take();
  EXPECT_EQ(Uninit(), 0);
  EXPECT_EQ(Plain(log), (Lines{"[uninit]  E", "[uninit]  X"}));
  EXPECT_EQ(engine_->PoolRefs(), 0);
  EXPECT_EQ(engine_->PoolSum(), 0);
  EXPECT_EQ(Uninit(), 0);
  EXPECT_EQ(Add(&images_[0], 0), -1);
  EXPECT_EQ(Init(), 0);
  EXPECT_EQ(engine_->PoolRefs(), 1);
}

TEST_F(Night, SwitchesAndTheGate) {
  struct Case {
    const char* key;
    const char* value;
    int init;
    bool traces;
  };
  const Case cases[] = {{"persist.yuvnight.log.enable", "abc", 0, false},
                        {"persist.yuvnight.log.enable", "0", 0, false},
                        {"persist.yuvnight.log.enable", "7", 0, true},
                        {"persist.yuvnight.algo.disable", "abc", 0, true},
                        {"persist.yuvnight.algo.disable", "1", -1, true}};
  for (const Case& c : cases) {
    LogScope log;
    android_host::SetProperty(c.key, c.value);
    EXPECT_EQ(Init(), c.init) << c.key << "=" << c.value;
    EXPECT_EQ(Exit(), 0);
    Uninit();
    api_->uninit();  // drops the exit request made without an engine
    Lines want;
    if (c.traces) want.push_back("[init] E");
    if (c.init == 0) {
      want.push_back(VersionLine());
      want.push_back(PathLine());
      if (c.traces)
        want.insert(want.end(), {"[init] X", "[ExitNotify]  E", "[ExitNotify]  Exec ExitNotify", "[ExitNotify]  X",
                                 "[uninit]  E", "[uninit]  X"});
    } else {
      want.insert(want.end(), {"[ExitNotify]  E", "[ExitNotify]  Exec ExitNotify", "[ExitNotify]  X", "[uninit]  E",
                               "[uninit]  X"});
    }
    EXPECT_EQ(Plain(log), want) << c.key << "=" << c.value;
  }

  // A closed gate prints nothing and changes no result.
  fixtures::PaddedFrame open_out = fixtures::BlankFrame(kW, kH, kPad);
  fixtures::PaddedFrame closed_out = fixtures::BlankFrame(kW, kH, kPad);
  ASSERT_EQ(Shot(open_out), 0);
  LogScope log;
  camhal::SetGateLevel(0, false);
  EXPECT_EQ(Shot(closed_out), 0);
  EXPECT_EQ(Add(&images_[0], 0), -1);
  EXPECT_TRUE(log.Texts(kTag).empty());
  EXPECT_TRUE(plugin_test::SameBytes(open_out, closed_out));
}

TEST_F(Night, OneObjectUnderConcurrentFirstCallsThatOutlivesDestroy) {
  night_.Release();
  lib_.Close();
  LogScope log;
  const auto objects = plugin_test::FirstCallsFromThreads<IYuvnightImpl>(lib_, NIGHTPLUG_PATH, camhal::kNightFactory);
  ASSERT_EQ(objects.size(), 1u) << lib_.error();
  EXPECT_EQ(log.Texts(kTag), (Lines{"[YuvnightImpl] YuvnightImpl construct!"}));

  // destoryInstance leaves the object and its state.
  ASSERT_TRUE(night_.Create(lib_, camhal::kNightFactory));
  ASSERT_EQ(Init(), 0);
  night_.Release();
  ASSERT_TRUE(night_.Create(lib_, camhal::kNightFactory));
  EXPECT_EQ(night_.get(), *objects.begin());
  EXPECT_TRUE(Members().inited);
  EXPECT_EQ(Add(&images_[0], 0), 0);
  EXPECT_EQ(Uninit(), 0);
  EXPECT_EQ(engine_->PoolRefs(), 0);
  log.Take();
  night_.Release();
  lib_.Close();  // unloading ends the object once
  EXPECT_EQ(log.Texts(kTag), (Lines{"[~YuvnightImpl] YuvnightImpl destruct~"}));
}

TEST_F(Night, ExitNotifyBeforeInitCancelsTheNextRender) {
  // Without the logo a cancelled render hands back frame 0 as it came.
  ASSERT_TRUE(root_.Edit(plugin_test::kNightConfig, "bLogoEnable=1;", "bLogoEnable=0;"));
  fixtures::PaddedFrame out = fixtures::BlankFrame(kW, kH, kPad);
  TSLImage d = fixtures::Descriptor(out);
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(engine_->PoolRefs(), 0);
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(AddFrames(), 0);
  LogScope log;
  EXPECT_EQ(Process(&d), -1);
  const Lines lines = Plain(log);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "[Process] TSL tslYuvnightRender fails!!!\n");
  // The render stopped before its first stage: the output is frame 0.
  EXPECT_TRUE(plugin_test::SamePicture(out, frames_[0]));
  EXPECT_TRUE(out.PadIntact());

  // The next shot is whole again.
  fixtures::PaddedFrame again = fixtures::BlankFrame(kW, kH, kPad);
  fixtures::PaddedFrame direct = fixtures::BlankFrame(kW, kH, kPad);
  Uninit();
  EXPECT_EQ(Shot(again), 0);
  EXPECT_EQ(DirectShot(direct), 0);
  EXPECT_TRUE(plugin_test::SameBytes(again, direct));
}

TEST_F(Night, FailedRendersAndMissingDescriptors) {
  fixtures::PaddedFrame out = fixtures::BlankFrame(kW, kH, kPad);
  TSLImage d = fixtures::Descriptor(out);
  ASSERT_EQ(Init(), 0);
  LogScope log;
  // Six frames of seven: the engine refuses the render, which still prints
  // its error and then its timing line; the output stays untouched.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Add(&images_[i], i), 0);
  log.Take();
  EXPECT_EQ(Process(&d), -1);
  Lines lines = Plain(log);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[Process] E");
  EXPECT_EQ(lines[1], OutputLine(d));
  EXPECT_EQ(lines[2], "[Process] TSL tslYuvnightRender fails!!!\n");
  EXPECT_EQ(lines[3].rfind("[Process] algo used ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "[Process]  X");
  EXPECT_TRUE(plugin_test::SameBytes(out, fixtures::BlankFrame(kW, kH, kPad)));

  // No descriptor: the failure line, no descriptor line, no engine call
  // (the frame count is unchanged: the seventh frame completes the shot).
  EXPECT_EQ(Add(nullptr, 6), -1);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] TSL yuvnight tslYuvnightAddFrame fails!!!\n"}));
  EXPECT_EQ(Process(nullptr), -1);
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", "[Process] TSL tslYuvnightRender fails!!!\n", "[Process]  X"}));
  EXPECT_EQ(Add(&images_[6], 6), 0);
  EXPECT_EQ(Process(&d), 0);
  EXPECT_TRUE(Members().inited);
}

TEST_F(Night, BadFramesAreRefusedWithoutCounting) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(Add(&images_[0], 0), 0);
  struct Case {
    const char* what;
    int index;
    void (*spoil)(TSLImage&);
  };
  const Case cases[] = {
      {"index past the shot", 7, [](TSLImage&) {}},
      {"negative index", -1, [](TSLImage&) {}},
      {"format 2", 1, [](TSLImage& d) { d.nFormat = 2; }},
      {"odd width", 1, [](TSLImage& d) { d.nWidth -= 1; }},
      {"odd height", 1, [](TSLImage& d) { d.nHeight -= 1; }},
      {"zero height", 1, [](TSLImage& d) { d.nHeight = 0; }},
      {"luma pitch below the width", 1, [](TSLImage& d) { d.nRowPitch[0] = d.nWidth - 2; }},
      {"chroma pitch below the width", 1, [](TSLImage& d) { d.nRowPitch[1] = d.nWidth - 2; }},
      {"null chroma plane", 1, [](TSLImage& d) { d.pPlanePtr[1] = nullptr; }},
      {"another size than frame 0", 1, [](TSLImage& d) { d.nWidth -= 8; }},
  };
  LogScope log;
  for (const Case& c : cases) {
    TSLImage d = images_[1];
    c.spoil(d);
    EXPECT_EQ(Add(&d, c.index), -1) << c.what;
    EXPECT_EQ(Plain(log), (Lines{InputLine(c.index, d), "[AddFrame] TSL yuvnight tslYuvnightAddFrame fails!!!\n"}))
        << c.what;
    EXPECT_TRUE(Members().inited) << c.what;
  }
  // Nothing was counted: the six good frames make the shot.
  fixtures::PaddedFrame out = fixtures::BlankFrame(kW, kH, kPad);
  TSLImage out_d = fixtures::Descriptor(out);
  EXPECT_EQ(AddFrames(1), 0);
  // An output larger than the frames is refused before the render runs.
  fixtures::PaddedFrame big = fixtures::BlankFrame(kW + 32, kH, kPad);
  TSLImage big_d = fixtures::Descriptor(big);
  EXPECT_EQ(Process(&big_d), -1);
  EXPECT_TRUE(plugin_test::SameBytes(big, fixtures::BlankFrame(kW + 32, kH, kPad)));
  EXPECT_EQ(Process(&out_d), 0);
}

TEST_F(Night, ShotEqualsTheEngineOwnOutput) {
  fixtures::PaddedFrame plug = fixtures::BlankFrame(kW, kH, kPad);
  fixtures::PaddedFrame direct = fixtures::BlankFrame(kW, kH, kPad);
  ASSERT_EQ(Shot(plug), 0);
  ASSERT_EQ(DirectShot(direct), 0);
  EXPECT_TRUE(plugin_test::SameBytes(plug, direct));
  EXPECT_TRUE(plug.PadIntact());
  EXPECT_FALSE(plugin_test::SamePicture(plug, frames_[0]));
}

// ExitNotify reads the log switch that init writes, without the lock.
TEST_F(Night, ExitNotifyWhileInitRuns) {
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    while (!stop.load()) Exit();
  });
  for (int i = 0; i < 20; ++i) {
    android_host::SetProperty("persist.yuvnight.log.enable", i % 2 ? "1" : "0");
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(Uninit(), 0);
  }
  stop = true;
  notifier.join();
  android_host::ClearProperties();
}

// ExitNotify from another thread while Process holds the object's lock,
// sent once the output descriptor line is out: the render stops with -1,
// failure and timing lines, the output as the cancelled render leaves it
// (frame 0, or untouched when the pipeline had taken frame 0 in).
TEST_F(Night, ExitNotifyDuringProcessCancelsTheRender) {
#if defined(PLUGIN_TEST_SMALL_CANCEL)
  // The thread tree checks the same road on the small burst (its checker
  // makes a 1080p frame copy take minutes).
  constexpr int kBigW = kW, kBigH = kH;
#else
  constexpr int kBigW = 1920, kBigH = 1080;
#endif
  ASSERT_TRUE(root_.Edit(plugin_test::kNightConfig, "bLogoEnable=1;", "bLogoEnable=0;"));
  std::vector<fixtures::PaddedFrame> big = fixtures::TileFrames(frames_, kBigW, kBigH, kPad);
  std::vector<TSLImage> big_d = plugin_test::Descriptors(big, 3200, 40);
  fixtures::PaddedFrame out = fixtures::BlankFrame(kBigW, kBigH, kPad);
  TSLImage out_d = fixtures::Descriptor(out);
  ASSERT_EQ(Init(), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Add(&big_d[i], i), 0);

  LogScope log;
  std::atomic<bool> done{false};
  std::atomic<bool> sent{false};
  std::thread canceller([&] {
    // The second debug line of the tag in Process is the output descriptor.
    int debug_lines = 0;
    while (!done.load()) {
      for (const auto& c : camhal::TakeGateCalls())
        if (c.tag == kTag && c.level == 'D') ++debug_lines;
      if (debug_lines >= 2) {
        Exit();
        sent = true;
        return;
      }
      std::this_thread::yield();
    }
  });
  const int r = Process(&out_d);
  done = true;
  canceller.join();
  ASSERT_TRUE(sent.load());
  EXPECT_EQ(r, -1);
  // The two threads' lines, each in its own order.
  Lines process, exits;
  for (const auto& l : Plain(log)) (l.rfind("[ExitNotify]", 0) == 0 ? exits : process).push_back(l);
  EXPECT_EQ(exits, (Lines{"[ExitNotify]  E", "[ExitNotify]  Exec ExitNotify", "[ExitNotify]  X"}));
  ASSERT_EQ(process.size(), 5u);
  EXPECT_EQ(process[1], OutputLine(out_d));
  EXPECT_EQ(process[2], "[Process] TSL tslYuvnightRender fails!!!\n");
  EXPECT_EQ(process[3].rfind("[Process] algo used ", 0), 0u) << process[3];
  EXPECT_TRUE(plugin_test::SamePicture(out, big[0]) ||
              plugin_test::SameBytes(out, fixtures::BlankFrame(kBigW, kBigH, kPad)));
  EXPECT_TRUE(out.PadIntact());
}

// A render cancelled while the engine exists: after uninit and init the
// next shot is whole.
TEST_F(Night, NextShotAfterACancelledRenderIsWhole) {
  fixtures::PaddedFrame out = fixtures::BlankFrame(kW, kH, kPad);
  TSLImage d = fixtures::Descriptor(out);
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(AddFrames(), 0);
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Process(&d), -1);
  EXPECT_EQ(Uninit(), 0);
  fixtures::PaddedFrame again = fixtures::BlankFrame(kW, kH, kPad);
  fixtures::PaddedFrame direct = fixtures::BlankFrame(kW, kH, kPad);
  EXPECT_EQ(Shot(again), 0);
  EXPECT_EQ(DirectShot(direct), 0);
  EXPECT_TRUE(plugin_test::SameBytes(again, direct));
}

}  // namespace
