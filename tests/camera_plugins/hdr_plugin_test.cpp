// The HDR plug-in as a camera HAL drives it: loaded afresh for each test,
// every call under the object's lock, over the real HDR engine, whose pool
// and version record are the witness.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "hdr/hdr_api.h"
#include "platform/camhal/hdr_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/outside/paramcore.h"
#include "tests/camera_plugins/engine_plugin_util.h"
#include "tests/camera_plugins/plugin_test_util.h"

namespace {

using plugin_test::DeviceTree;
using plugin_test::EngineLibrary;
using plugin_test::InputLine;
using plugin_test::LogScope;
using plugin_test::OutputLine;
using Lines = std::vector<std::string>;

const char kTag[] = "TSL/TslHdrImpl";
const char kSource[] = "hdr_impl.cpp";
constexpr int kW = 320, kH = 240, kPad = 8;

// Mirrors the first bytes of the plug-in's object: the vtable pointer, then two flags. Members
// reads the live object through this layout, so it must change together with the class in the
// plug-in, or the flag checks read other bytes.
struct HdrMembers {
  void* vptr;
  bool inited;
  bool log_enable;
};

// The bracket is built once, at first use. SetUp copies it, so what a test does to its frames does
// not reach the next test.
const std::vector<fixtures::PaddedFrame>& SmallBracket() {
  static const auto bracket = fixtures::HdrShotFrames(kW, kH, 5, kPad);
  return bracket;
}

// Takes the engine's functions out of the loaded library by name; the header's declarations supply
// just the types. DirectShot therefore runs in the same engine copy, with the same pool, as the
// plug-in.
struct HdrApi {
  explicit HdrApi(const EngineLibrary& e)
      : init(e.Fn<decltype(&tslHdrInit)>("tslHdrInit")),
        add(e.Fn<decltype(&tslHdrAddFrame)>("tslHdrAddFrame")),
        render(e.Fn<decltype(&tslHdrRender)>("tslHdrRender")),
        uninit(e.Fn<decltype(&tslHdrUninit)>("tslHdrUninit")),
        version(e.Fn<decltype(&tslHdrGetVersion)>("tslHdrGetVersion")) {}
  // A name the library does not export leaves its pointer null, which is caught here before a call
  // goes through it.
  bool ok() const { return init && add && render && uninit && version; }
  decltype(&tslHdrInit) init;
  decltype(&tslHdrAddFrame) add;
  decltype(&tslHdrRender) render;
  decltype(&tslHdrUninit) uninit;
  decltype(&tslHdrGetVersion) version;
};

// Drives one shared plug-in object over the real engine. Init, Add, Process and Uninit go through
// Call, while engine_ reads the pool counters and api_ calls the engine directly. The camera id is
// process-wide state, so it is set to 0 at both ends of a test.
class Hdr : public ::testing::Test {
 protected:
  void SetUp() override {
    TSLBokehParam::createInstance()->SetCameraOpenId(0);
    ASSERT_TRUE(lib_.Open(EXPOPLUG_PATH)) << lib_.error();
    // Opened after the plug-in, so that dlopen returns the engine copy the plug-in already loaded
    // and the counters read are the ones it changes.
    engine_ = std::make_unique<EngineLibrary>(EXPOFUSE_PATH);
    ASSERT_TRUE(engine_->ok());
    api_ = std::make_unique<HdrApi>(*engine_);
    ASSERT_TRUE(api_->ok());
    ASSERT_TRUE(hdr_.Create(lib_, camhal::kHdrFactory)) << lib_.error();
    frames_ = SmallBracket();
    // The descriptors point into the planes of frames_, so they are made after the copy, and
    // frames_ must not be replaced while they are in use.
    images_ = plugin_test::Descriptors(frames_);
  }
  void TearDown() override {
    // Release does not shut the engine down, because the shared object lives on in the library.
    // Uninit has to come first.
    if (hdr_.get() != nullptr) Uninit();
    hdr_.Release();
    // Closes an engine that is still up after the plug-in's own uninit. api_ is created after
    // engine_, so a non-null api_ means engine_ can be read too.
    if (api_ && engine_->PoolRefs() > 0) api_->uninit();
    api_.reset();
    engine_.reset();
    lib_.Close();
    TSLBokehParam::createInstance()->SetCameraOpenId(0);
  }

  const HdrMembers& Members() const { return *reinterpret_cast<const HdrMembers*>(hdr_.get()); }
  int Init() { return hdr_.Call([](IHdrImpl& h) { return h.init(); }); }
  int Uninit() { return hdr_.Call([](IHdrImpl& h) { return h.uninit(); }); }
  int Add(TSLImage* image, int index) {
    return hdr_.Call([&](IHdrImpl& h) { return h.AddFrame(image, index); });
  }
  int Process(TSLImage* out) {
    return hdr_.Call([&](IHdrImpl& h) { return h.Process(out); });
  }
  // Adds the three exposures in index order and returns the first non-zero result, leaving the
  // rest out.
  int AddFrames() {
    for (int i = 0; i < 3; ++i)
      if (const int r = Add(&images_[i], i)) return r;
    return 0;
  }
  int Shot(fixtures::PaddedFrame& out) {
    TSLImage d = fixtures::Descriptor(out);
    int r = Init();
    if (r == 0) r = AddFrames();
    if (r == 0) r = Process(&d);
    // Runs after a failure too, so the next shot starts without an engine; its result is dropped
    // and r keeps the first error.
    Uninit();
    return r;
  }
  // The same shot without the plug-in, as the reference. It uses the back file, which matches
  // camera id 0, and the engine's add takes the index first where the plug-in's AddFrame takes the
  // image first.
  int DirectShot(fixtures::PaddedFrame& out) {
    const std::string path = root_.Path(plugin_test::kHdrBackConfig);
    TSLInitConfig config = {};
    config.pConfigPath = path.c_str();
    int r = api_->init(&config);
    for (int i = 0; i < 3 && r == 0; ++i) r = api_->add(i, &images_[i]);
    TSLImage d = fixtures::Descriptor(out);
    if (r == 0) r = api_->render(&d);
    api_->uninit();
    return r;
  }
  Lines Plain(LogScope& log) { return plugin_test::Plain(log.Texts(kTag), kSource); }
  std::string VersionLine() {
    const TSLVersionInfo* v = api_->version();
    return std::string("[init] HDR version: ") + v->pVersion + ", Build Date: " + v->pBuildDate;
  }
  std::string PathLine(const char* file, int id) {
    return "[init] pConfigPath = " + root_.Path(file) + ", openid = " + std::to_string(id);
  }

  // Declared first, the scratch root is destroyed after the other members, so the parameter files
  // outlast the plug-in and the engine.
  DeviceTree root_;
  camhal::PluginLibrary lib_;
  std::unique_ptr<EngineLibrary> engine_;
  std::unique_ptr<HdrApi> api_;
  camhal::SharedPlugin<IHdrImpl> hdr_;
  std::vector<fixtures::PaddedFrame> frames_;
  std::vector<TSLImage> images_;
};

TEST_F(Hdr, SlotsHoldTheExportedMembers) {
  // As in any Itanium vtable the destructor fills slots 0 and 1; the interface's own methods
  // follow, up to getLock in slot 7.
  const char* names[] = {"_ZN7HdrImplD1Ev",          "_ZN7HdrImplD0Ev",
                         "_ZN7HdrImpl15destoryInstanceEv", "_ZN7HdrImpl4initEv",
                         "_ZN7HdrImpl6uninitEv",     "_ZN7HdrImpl8AddFrameEP8TSLImagei",
                         "_ZN7HdrImpl7ProcessEP8TSLImage", "_ZN7HdrImpl7getLockEv"};
  for (int i = 0; i < 8; ++i) {
    void* want = lib_.Symbol(names[i]);
    ASSERT_NE(want, nullptr) << lib_.error();
    EXPECT_EQ(camhal::VirtualSlot(hdr_.get(), i), want) << names[i];
  }
  auto* started = reinterpret_cast<bool*>(lib_.Symbol("_ZN7HdrImpl15mHdrAlgoStartedE"));
  ASSERT_NE(started, nullptr) << lib_.error();
  EXPECT_FALSE(*started);
  EXPECT_FALSE(Members().inited);
  EXPECT_FALSE(Members().log_enable);
}

// Walks one object through its states in order: before init, switched off, unusable file, running,
// replaced, and shut down. At each stop the return value, the log and the engine's pool count must
// agree.
TEST_F(Hdr, OperationsByState) {
  fixtures::PaddedFrame out = fixtures::BlankFrame(kW, kH, kPad);
  TSLImage out_d = fixtures::Descriptor(out);
  LogScope log;

  EXPECT_EQ(Add(&images_[0], 0), -1);
  EXPECT_EQ(Process(&out_d), -1);
  EXPECT_EQ(Uninit(), 0);
  // No entry traces appear yet, as the log switch is still false before the first init. After the
  // refused init below, the same AddFrame prints its "E" line.
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] TSL_DEBUG Hdr not inited!", "[Process] TSL_DEBUG Hdr not inited!"}));
  EXPECT_EQ(engine_->PoolRefs(), 0);

  android_host::SetProperty("persist.hdr.algo.disable", "1");
  // The disable switch makes init fail with -1 after its entry trace, and the pool count stays 0.
  EXPECT_EQ(Init(), -1);
  EXPECT_EQ(Plain(log), (Lines{"[init] E"}));
  android_host::ClearProperty("persist.hdr.algo.disable");
  EXPECT_EQ(Add(&images_[0], 0), -1);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] E", "[AddFrame] TSL_DEBUG Hdr not inited!"}));
  EXPECT_EQ(engine_->PoolRefs(), 0);

  // A missing and a rejected file: no version line, no engine left.
  const std::pair<const char*, bool> files[] = {{"", false}, {"no such key = 1;\n", true}};
  for (const auto& f : files) {
    if (f.second)
      root_.Write(plugin_test::kHdrBackConfig, f.first);
    else
      root_.Remove(plugin_test::kHdrBackConfig);
    EXPECT_EQ(Init(), -1) << f.first;
    const auto lines = log.Take(kTag);
    ASSERT_FALSE(lines.empty());
    std::string last = lines.back().text;
    // Android log priorities: 6 is error, and further down 3 is debug and 4 is info.
    EXPECT_EQ(lines.back().priority, 6);
    // The error line carries a suffix built from the function and source names. CutSuffix removes
    // it from last, so the next check sees the bare message.
    EXPECT_TRUE(plugin_test::CutSuffix(last, "init", kSource)) << last;
    EXPECT_EQ(last, "[init] TSL HDR Init fails!!! ret = -1\n");
    EXPECT_EQ(lines.size(), 2u);  // the entry line and the error
    EXPECT_FALSE(Members().inited);
    EXPECT_EQ(engine_->PoolRefs(), 0);
  }
  root_.Copy(HDR_SAMPLE_CFG, plugin_test::kHdrBackConfig);

  ASSERT_EQ(Init(), 0);
  const auto init_lines = log.Take(kTag);
  const Lines init_texts = {"[init] E", VersionLine(), PathLine(plugin_test::kHdrBackConfig, 0), "[init] X"};
  const int priorities[] = {3, 4, 4, 3};
  ASSERT_EQ(init_lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(init_lines[i].text, init_texts[i]);
    EXPECT_EQ(init_lines[i].priority, priorities[i]) << i;
  }
  EXPECT_EQ(std::string(api_->version()->pVersion), "1.0.4.0");
  EXPECT_EQ(engine_->PoolRefs(), 1);
  EXPECT_EQ(engine_->Team(), 8);
  EXPECT_EQ(Add(&images_[0], 0), 0);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] E", InputLine(0, images_[0]), "[AddFrame]  X"}));

  // A second init replaces the engine: 0, one pool; with a missing file it
  // fails and leaves no engine, and the object follows.
  EXPECT_EQ(Init(), 0);
  // The count stays 1 and does not reach 2, so the second init gave up the first engine.
  EXPECT_EQ(engine_->PoolRefs(), 1);
  EXPECT_TRUE(Members().inited);
  root_.Remove(plugin_test::kHdrBackConfig);
  // The old engine is gone before the new file is found missing, so a failed second init leaves
  // nothing to fall back on and the flag must turn false.
  EXPECT_EQ(Init(), -1);
  EXPECT_EQ(engine_->PoolRefs(), 0);
  EXPECT_FALSE(Members().inited);
  root_.Copy(HDR_SAMPLE_CFG, plugin_test::kHdrBackConfig);

  ASSERT_EQ(Init(), 0);
  log.Take();
  EXPECT_EQ(Uninit(), 0);
  EXPECT_EQ(Plain(log), (Lines{"[uninit]  E", "[uninit]  X"}));
  EXPECT_EQ(engine_->PoolRefs(), 0);
  EXPECT_EQ(Uninit(), 0);
  EXPECT_EQ(Process(&out_d), -1);
}

TEST_F(Hdr, SwitchesAndTheGate) {
  struct Case {
    const char* key;
    const char* value;
    int init;
    bool traces;
  };
  // Text that is not a number acts as 0 for both keys: "abc" turns the traces off, and as a
  // disable value it leaves the algorithm on.
  const Case cases[] = {{"persist.hdr.log.enable", "abc", 0, false},
                        {"persist.hdr.log.enable", "0", 0, false},
                        {"persist.hdr.algo.disable", "abc", 0, true},
                        {"persist.hdr.algo.disable", "1", -1, true}};
  for (const Case& c : cases) {
    LogScope log;
    android_host::SetProperty(c.key, c.value);
    EXPECT_EQ(Init(), c.init) << c.key << "=" << c.value;
    Uninit();
    // Builds the expected lines from the case. The version and path lines depend on init
    // succeeding, not on the traces; disable = 1 leaves the init entry line and the two uninit
    // lines.
    Lines want;
    if (c.traces) want.push_back("[init] E");
    if (c.init == 0) {
      want.push_back(VersionLine());
      want.push_back(PathLine(plugin_test::kHdrBackConfig, 0));
      if (c.traces) want.push_back("[init] X");
    }
    if (c.traces) want.insert(want.end(), {"[uninit]  E", "[uninit]  X"});
    EXPECT_EQ(Plain(log), want) << c.key << "=" << c.value;
  }

  fixtures::PaddedFrame open_out = fixtures::BlankFrame(kW, kH, kPad);
  fixtures::PaddedFrame closed_out = fixtures::BlankFrame(kW, kH, kPad);
  ASSERT_EQ(Shot(open_out), 0);
  LogScope log;
  // With the gate shut even the "not inited" message of the refused AddFrame is silent, while the
  // picture stays the same byte for byte.
  camhal::SetGateLevel(0, false);
  EXPECT_EQ(Shot(closed_out), 0);
  EXPECT_EQ(Add(&images_[0], 0), -1);
  EXPECT_TRUE(log.Texts(kTag).empty());
  EXPECT_TRUE(plugin_test::SameBytes(open_out, closed_out));
}

TEST_F(Hdr, OneObjectUnderConcurrentFirstCallsThatOutlivesDestroy) {
  // SetUp has already made the object, so it is released and the library closed; otherwise the
  // eight threads would find a finished object and there would be no first call to race.
  hdr_.Release();
  lib_.Close();
  LogScope log;
  const auto objects = plugin_test::FirstCallsFromThreads<IHdrImpl>(lib_, EXPOPLUG_PATH, camhal::kHdrFactory);
  ASSERT_EQ(objects.size(), 1u) << lib_.error();
  EXPECT_EQ(log.Texts(kTag), (Lines{"[HdrImpl] HdrImpl construct!"}));

  ASSERT_TRUE(hdr_.Create(lib_, camhal::kHdrFactory));
  ASSERT_EQ(Init(), 0);
  hdr_.Release();
  ASSERT_TRUE(hdr_.Create(lib_, camhal::kHdrFactory));
  // The same address, still initialised, shows that releasing the holder did not destroy the
  // object. It ends when the library is closed, as the destructor line at the end shows.
  EXPECT_EQ(hdr_.get(), *objects.begin());
  EXPECT_TRUE(Members().inited);
  EXPECT_EQ(Add(&images_[0], 0), 0);
  EXPECT_EQ(Uninit(), 0);
  EXPECT_EQ(engine_->PoolRefs(), 0);
  log.Take();
  hdr_.Release();
  lib_.Close();
  EXPECT_EQ(log.Texts(kTag), (Lines{"[~HdrImpl] HdrImpl destruct~"}));
}

TEST_F(Hdr, OpenIdPicksTheFileAtEveryInit) {
  struct Case {
    int id;
    bool front_file;
    int init;
    const char* file;
  };
  // Id 0 takes the back file and ids 1 and 255 the front one. Without the front file those two
  // fail and do not fall back to the back file. A null file marks the cases that print no path
  // line.
  const Case cases[] = {{0, true, 0, plugin_test::kHdrBackConfig},   {1, true, 0, plugin_test::kHdrFrontConfig},
                        {255, true, 0, plugin_test::kHdrFrontConfig}, {0, false, 0, plugin_test::kHdrBackConfig},
                        {1, false, -1, nullptr},                      {255, false, -1, nullptr}};
  LogScope log;
  for (const Case& c : cases) {
    if (c.front_file)
      root_.Copy(HDR_SAMPLE_CFG, plugin_test::kHdrFrontConfig);
    else
      root_.Remove(plugin_test::kHdrFrontConfig);
    TSLBokehParam::createInstance()->SetCameraOpenId(static_cast<uint8_t>(c.id));
    // No uninit comes between the cases: each init replaces the engine and reads the id afresh.
    EXPECT_EQ(Init(), c.init) << c.id;
    const Lines lines = Plain(log);
    if (c.file != nullptr) {
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[2], PathLine(c.file, c.id));
    } else {
      EXPECT_EQ(lines.back(), "[init] TSL HDR Init fails!!! ret = -1\n");
    }
  }
}

TEST_F(Hdr, BadExposuresAndOutputsAreRefused) {
  ASSERT_EQ(Init(), 0);
  struct Case {
    const char* what;
    int index;
    void (*spoil)(TSLImage&);
  };
  const Case cases[] = {
      {"format 0", 0, [](TSLImage& d) { d.nFormat = 0; }},
      {"format 2", 0, [](TSLImage& d) { d.nFormat = 2; }},
      {"index past the slots", 8, [](TSLImage&) {}},
      {"negative index", -1, [](TSLImage&) {}},
      {"odd width", 0, [](TSLImage& d) { d.nWidth -= 1; }},
      {"zero height", 0, [](TSLImage& d) { d.nHeight = 0; }},
      {"luma pitch below the width", 0, [](TSLImage& d) { d.nRowPitch[0] = d.nWidth - 2; }},
      {"null luma plane", 0, [](TSLImage& d) { d.pPlanePtr[0] = nullptr; }},
  };
  LogScope log;
  for (const Case& c : cases) {
    // Spoils a copy, so images_[0] stays good for the later steps.
    TSLImage d = images_[0];
    c.spoil(d);
    EXPECT_EQ(Add(&d, c.index), -1) << c.what;
    // The descriptor is printed with its spoiled values, such as width 319 or pitch 318, before
    // the engine refuses it, and the exit line still follows.
    EXPECT_EQ(Plain(log), (Lines{"[AddFrame] E", InputLine(c.index, d), "[AddFrame] TSL HDR tslHdrAddFrame fails!!!\n",
                                 "[AddFrame]  X"}))
        << c.what;
    EXPECT_TRUE(Members().inited) << c.what;
  }
  // A null image has no fields to print, so the descriptor line is missing here.
  EXPECT_EQ(Add(nullptr, 0), -1);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] E", "[AddFrame] TSL HDR tslHdrAddFrame fails!!!\n", "[AddFrame]  X"}));

  // Renders the engine refuses: exposures missing, of two sizes, an output
  // larger than them, no output. Each prints its error and then the timing
  // line, and leaves the output untouched.
  fixtures::PaddedFrame out = fixtures::BlankFrame(kW, kH, kPad);
  TSLImage out_d = fixtures::Descriptor(out);
  const fixtures::PaddedFrame blank = out;
  ASSERT_EQ(Add(&images_[0], 0), 0);
  EXPECT_EQ(Process(&out_d), -1);
  Lines lines = Plain(log);
  ASSERT_EQ(lines.size(), 8u);  // AddFrame's three lines, then Process's five
  EXPECT_EQ(lines[3], "[Process] E");
  EXPECT_EQ(lines[4], OutputLine(out_d));
  EXPECT_EQ(lines[5], "[Process] TSL HDR tslHdrRender fails!!!\n");
  EXPECT_EQ(lines[6].rfind("[Process] algo used ", 0), 0u) << lines[6];
  EXPECT_EQ(lines[7], "[Process]  X");
  EXPECT_TRUE(plugin_test::SameBytes(out, blank));

  TSLImage smaller = images_[1];
  // 304 pixels still fit the unchanged pitch, so AddFrame accepts the frame; the mismatch with the
  // 320-wide exposures shows up at the render.
  smaller.nWidth -= 16;
  ASSERT_EQ(Add(&smaller, 1), 0);
  ASSERT_EQ(Add(&images_[2], 2), 0);
  EXPECT_EQ(Process(&out_d), -1);
  EXPECT_TRUE(plugin_test::SameBytes(out, blank));
  // Adding index 1 again replaces the narrow frame. The exposures now agree, so the next refusal
  // is due to the 336-wide output alone.
  ASSERT_EQ(Add(&images_[1], 1), 0);
  fixtures::PaddedFrame big = fixtures::BlankFrame(kW + 16, kH, kPad);
  TSLImage big_d = fixtures::Descriptor(big);
  EXPECT_EQ(Process(&big_d), -1);
  EXPECT_TRUE(plugin_test::SameBytes(big, fixtures::BlankFrame(kW + 16, kH, kPad)));
  log.Take();
  EXPECT_EQ(Process(nullptr), -1);
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", "[Process] TSL HDR tslHdrRender fails!!!\n", "[Process]  X"}));
  EXPECT_TRUE(Members().inited);
  // Succeeds without new AddFrame calls: the refused renders did not use up the exposures.
  EXPECT_EQ(Process(&out_d), 0);
  EXPECT_TRUE(out.PadIntact());
}

TEST_F(Hdr, ShotEqualsTheEngineOwnOutput) {
  fixtures::PaddedFrame plug = fixtures::BlankFrame(kW, kH, kPad);
  fixtures::PaddedFrame direct = fixtures::BlankFrame(kW, kH, kPad);
  ASSERT_EQ(Shot(plug), 0);
  // Shot has ended with uninit, so the direct run starts its own engine from the same file and
  // frames.
  ASSERT_EQ(DirectShot(direct), 0);
  EXPECT_TRUE(plugin_test::SameBytes(plug, direct));
  EXPECT_TRUE(plug.PadIntact());
  // Guards against an empty success: if the output were a plain copy of exposure 1, both runs
  // could agree without any merging.
  EXPECT_FALSE(plugin_test::SamePicture(plug, frames_[1]));
}

}  // namespace
