// The 3D-denoise plug-in as a camera HAL drives it: loaded afresh for each
// test (a new one-per-process object), every call under its lock, the
// stand-in engine's records as witness.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/camhal/plugin_host.h"
#include "platform/camhal/tdn_interface.h"
#include "platform/outside/paramcore.h"
#include "platform/outside/tdncore.h"
#include "tests/camera_plugins/plugin_test_util.h"
#include "fixtures/plugin_frames.h"

namespace {

using plugin_test::Descriptor;
using plugin_test::LogScope;
using plugin_test::Names;
using Lines = std::vector<std::string>;

const char kTag[] = "TSL/Tsl3ddnsImpl";
// Error lines end in their source file; Plain cuts that suffix only when the file name ends in
// this text.
const char kSource[] = "tsl3ddns_impl.cpp";

// The object's members in declaration order (the layout the plug-in's
// object has on LP64), to read what no operation reports.
struct TdnMembers {
  // On LP64 the pointer fills bytes 0 to 7, the two flags sit at 8 and 9, and after two bytes of
  // padding ref_frame_num starts at 12 and strength at 32. The struct mirrors memory it does not
  // own, so a member added to or moved in the plug-in's class must be changed here too.
  void* vptr;
  bool inited;
  bool log_enable;
  int ref_frame_num;
  int iso;
  int expo;
  int gain;
  int ref_mode;
  float strength[3];
};

class Tdn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's records and the open id live outside the plug-in library and outlast a reload,
    // so they are put back by hand before each test.
    tdncore::Reset();
    TSLBokehParam::createInstance()->SetCameraOpenId(0);
    ASSERT_TRUE(lib_.Open(TDNPLUG_PATH)) << lib_.error();
    ASSERT_TRUE(tdn_.Create(lib_, camhal::kTdnFactory)) << lib_.error();
  }
  void TearDown() override {
    tdn_.Call([](ITsl3ddnsImpl& t) { return t.uninit(); });
    // The order matters: uninit needs the object, and the object has to be let go before its code
    // is unloaded. Closing the library is what gives the next test a new object with default
    // members.
    tdn_.Release();
    lib_.Close();
    tdncore::Reset();
    camhal::SetDeviceRoot("");
  }
  // Reads the live object through a cast without taking its lock, which holds up because the tests
  // in this file call the plug-in from one thread.
  const TdnMembers& Members() { return *reinterpret_cast<const TdnMembers*>(tdn_.get()); }
  int Init() { return tdn_.Call([](ITsl3ddnsImpl& t) { return t.init(); }); }
  int Add(TSLImage* image, int index, BPOINT p = {0, 0}) {
    return tdn_.Call([&](ITsl3ddnsImpl& t) { return t.AddFrame(image, index, p); });
  }
  int Process(TSLImage* out) {
    return tdn_.Call([&](ITsl3ddnsImpl& t) { return t.Process(out); });
  }
  // Empties the capture as it reads, so each check sees just the lines printed since the one
  // before.
  Lines Plain(LogScope& log) { return plugin_test::Plain(log.Texts(kTag), kSource); }

  camhal::PluginLibrary lib_;
  camhal::SharedPlugin<ITsl3ddnsImpl> tdn_;
};

TEST_F(Tdn, SlotsHoldTheExportedMembers) {
  // The first two entries are the two forms of the one virtual destructor; the others follow in
  // the interface's order. The endings spell the parameter types, for instance "tt" for two
  // unsigned shorts, so a changed signature shows up as a missing symbol.
  const char* names[] = {"_ZN12Tsl3ddnsImplD1Ev",
                         "_ZN12Tsl3ddnsImplD0Ev",
                         "_ZN12Tsl3ddnsImpl15destoryInstanceEv",
                         "_ZN12Tsl3ddnsImpl4initEv",
                         "_ZN12Tsl3ddnsImpl6uninitEv",
                         "_ZN12Tsl3ddnsImpl8AddFrameEP8TSLImagei6BPOINT",
                         "_ZN12Tsl3ddnsImpl7ProcessEP8TSLImage",
                         "_ZN12Tsl3ddnsImpl14SetRefFrameNumEi",
                         "_ZN12Tsl3ddnsImpl13SetImageParamEtt",
                         "_ZN12Tsl3ddnsImpl7getLockEv"};
  for (int i = 0; i < 10; ++i) {
    void* want = lib_.Symbol(names[i]);
    ASSERT_NE(want, nullptr) << lib_.error();
    EXPECT_EQ(camhal::VirtualSlot(tdn_.get(), i), want) << names[i];
  }
  // A static data member, looked up by its exported name like a function and read through a bool
  // pointer.
  auto* started = static_cast<bool*>(lib_.Symbol("_ZN12Tsl3ddnsImpl17m3ddnsAlgoStartedE"));
  ASSERT_NE(started, nullptr);
  EXPECT_FALSE(*started);
  const TdnMembers& m = Members();
  // The member holds the frame count less one, so the default of 3 stands for a shot of four
  // frames.
  EXPECT_EQ(m.ref_frame_num, 3);
  EXPECT_EQ(m.gain, 16);
  EXPECT_EQ(m.ref_mode, 3);
  for (float f : m.strength) EXPECT_EQ(f, 16.0f);
}

TEST_F(Tdn, GainFollowsTheIsoTable) {
  // The gain stays at 16 up to ISO 400, then doubles over each 400 ISO up to 512 at 2400, where it
  // stops. Between those points it runs in a straight line and drops the fraction: 600 gives 16 +
  // 200 * 16 / 400 = 24, and 799 gives 31.96, so 31. The rows next to the corners (401, 799, 1199,
  // 2399) pin down the rounding.
  const int table[][2] = {{0, 16},     {400, 16},   {401, 16},   {600, 24},   {799, 31},
                          {800, 32},   {1000, 48},  {1199, 63},  {1400, 96},  {1600, 128},
                          {1800, 192}, {2200, 384}, {2399, 511}, {2400, 512}, {65535, 512}};
  LogScope log;
  for (const auto& row : table) {
    tdn_.Call([&](ITsl3ddnsImpl& t) {
      t.SetImageParam(static_cast<unsigned short>(row[0]), 33);
      return 0;
    });
    EXPECT_EQ(Members().gain, row[1]) << "ISO " << row[0];
    EXPECT_EQ(Members().iso, row[0]);
    EXPECT_EQ(Members().expo, 33);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 4);
    EXPECT_EQ(lines[0].text, "[SetImageParam] input iso " + std::to_string(row[0]) + " expo 33");
  }
  // The setter stores values in the object and makes no engine call.
  EXPECT_TRUE(tdncore::TakeCalls().empty());
}

TEST_F(Tdn, ReferenceFrameCountReachesInit) {
  struct Case {
    int n;
    int ref, mode;
    int init;
  };
  // The count is stored less one, so 3 becomes 2 and 17 becomes 16. INT_MIN stays as it is, since
  // one less does not fit in an int. The mode is 2 for a count of 3 and 3 in the other rows.
  const Case cases[] = {{3, 2, 2, 0}, {4, 3, 3, 0}, {0, -1, 3, -1}, {INT_MIN, INT_MIN, 3, -1}, {17, 16, 3, -1}};
  for (const Case& c : cases) {
    LogScope log;
    tdn_.Call([&](ITsl3ddnsImpl& t) {
      t.SetRefFrameNum(c.n);
      return 0;
    });
    EXPECT_EQ(Members().ref_frame_num, c.ref) << c.n;
    EXPECT_EQ(Members().ref_mode, c.mode) << c.n;
    EXPECT_EQ(Init(), c.init) << c.n;
    const auto calls = tdncore::TakeCalls();
    // The setter accepts a bad count without complaint; init passes it on, and it is the engine's
    // refusal that becomes -1.
    ASSERT_EQ(Names(calls), (Lines{"tsl3DDNSGetVersion", "tsl3DDNSInit"}));
    EXPECT_EQ(calls[1].args[0], c.ref);
    const Lines lines = Plain(log);
    if (c.init != 0) {
      EXPECT_EQ(lines.back(), "[init] TSL 3DDNS Init fails!!! ret = -1");
      EXPECT_EQ(Process(nullptr), -1);  // not initialised
    }
  }
}

TEST_F(Tdn, InitWithoutSettersAndTheRecordItPasses) {
  LogScope log;
  ASSERT_EQ(Init(), 0);
  // This direct call is recorded by the same engine, which is why three calls are expected below
  // and the plug-in's Init is at index 1.
  const TSLVersionInfo* v = tsl3DDNSGetVersion();
  EXPECT_EQ(Plain(log), (Lines{"[init] E",
                               std::string("[init] TSL 3DDNS version: ") + v->pVersion + ", Build Date: " + v->pBuildDate,
                               "[init] pConfigPath = /vendor/etc/tsl_3ddns_back_64.cfg,m_nRefFrameNum = 3,m_nISO = 0, "
                               "m_nExpo = 0",
                               "[init] X"}));
  const auto calls = tdncore::TakeCalls();
  ASSERT_EQ(calls.size(), 3u);  // the test's own GetVersion last
  const auto& rec = calls[1].records[0];
  ASSERT_EQ(rec.size(), sizeof(TSLInitConfig));
  TSLInitConfig config;
  // The record is kept as raw bytes, so it is copied into a real struct before its fields are
  // read.
  std::memcpy(&config, rec.data(), sizeof config);
  EXPECT_EQ(calls[1].texts[0], "/vendor/etc/tsl_3ddns_back_64.cfg");
  EXPECT_EQ(config.pReserved, nullptr);
  EXPECT_EQ(config.nConfigType, 0);
  // The rest of the record, padding included, must be zero, so the plug-in has to clear the whole
  // struct before filling it in.
  for (size_t i = offsetof(TSLInitConfig, nConfigType) + 4; i < sizeof config; ++i) EXPECT_EQ(rec[i], 0) << i;
  EXPECT_EQ(calls[1].args[0], 3);
}

TEST_F(Tdn, OpenIdPicksTheFileAtEveryInit) {
  // Id 0 picks the back file and the two non-zero ids the front one. The last row returns to 0 to
  // show that the id is read again at each init and not remembered from the first.
  const std::pair<int, const char*> cases[] = {{0, "/vendor/etc/tsl_3ddns_back_64.cfg"},
                                               {1, "/vendor/etc/tsl_3ddns_front_64.cfg"},
                                               {255, "/vendor/etc/tsl_3ddns_front_64.cfg"},
                                               {0, "/vendor/etc/tsl_3ddns_back_64.cfg"}};
  for (const auto& c : cases) {
    TSLBokehParam::createInstance()->SetCameraOpenId(static_cast<uint8_t>(c.first));
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(tdncore::TakeCalls()[1].texts[0], c.second) << c.first;
  }
  // The root applies to the path given to the engine; TearDown clears it again.
  camhal::SetDeviceRoot("/tmp/device");
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(tdncore::TakeCalls()[1].texts[0], "/tmp/device/vendor/etc/tsl_3ddns_back_64.cfg");
}

TEST_F(Tdn, OperationsByState) {
  fixtures::PaddedFrame f = fixtures::BlankFrame(16, 8, 4);
  TSLImage img = Descriptor(f);
  // The expected pitch of 20 is the width of 16 plus 4 bytes of padding per row.
  const std::string in_line =
      "[AddFrame] inputImage[0] info pPlanePtr[0]=" + plugin_test::Ptr(f.y.data()) +
      ",pPlanePtr[1]=" + plugin_test::Ptr(f.uv.data()) + ",nWidth=16,nHeight=8,nFormat=1,nRowPitch[0]=20,nRowPitch[1]=20";
  LogScope log;
  // Not initialised: frame calls refuse without the engine; the log switch
  // is off until init reads it, so only the error lines show.
  EXPECT_EQ(Add(&img, 0), -1);
  EXPECT_EQ(Process(&img), -1);
  // An uninit before any init is accepted and returns 0 without reaching the engine.
  EXPECT_EQ(tdn_.Call([](ITsl3ddnsImpl& t) { return t.uninit(); }), 0);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] TSL_DEBUG 3ddns not inited!", "[Process] TSL_DEBUG 3ddns not inited!"}));
  EXPECT_TRUE(tdncore::TakeCalls().empty());

  // Disabled: only the entry line.
  android_host::SetProperty("persist.3ddns.algo.disable", "1");
  EXPECT_EQ(Init(), -1);
  EXPECT_EQ(Plain(log), (Lines{"[init] E"}));
  EXPECT_TRUE(tdncore::TakeCalls().empty());
  android_host::ClearProperty("persist.3ddns.algo.disable");
  EXPECT_EQ(Process(&img), -1);
  // The entry line now appears although init refused, because init reads the log switch before it
  // checks the disable property.
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", "[Process] TSL_DEBUG 3ddns not inited!"}));

  // Initialised: a frame, an engine refusal (index past the shot), a null
  // descriptor (no engine call), the object stays initialised.
  ASSERT_EQ(Init(), 0);
  log.Take();
  tdncore::TakeCalls();
  EXPECT_EQ(Add(&img, 0), 0);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] E", in_line, "[AddFrame]  X"}));
  EXPECT_EQ(Add(&img, 9), -1);
  // Index 2 is the error line, after the entry and descriptor lines. With a null image there is no
  // descriptor line, so the error moves up to second place.
  EXPECT_EQ(Plain(log)[2], "[AddFrame] TSL 3ddns tsl3DDNSAddFrame fails!!!\n");
  EXPECT_EQ(Add(nullptr, 1), -1);
  EXPECT_EQ(Plain(log), (Lines{"[AddFrame] E", "[AddFrame] TSL 3ddns tsl3DDNSAddFrame fails!!!\n", "[AddFrame]  X"}));
  EXPECT_EQ(Process(nullptr), -1);
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", "[Process] TSL 3ddns tsl3DDNSRender fails!!!\n", "[Process]  X"}));
  // The two calls are those for index 0 and index 9; the null image and the null output were
  // turned down before the engine.
  EXPECT_EQ(Names(tdncore::TakeCalls()), (Lines{"tsl3DDNSAddFrame", "tsl3DDNSAddFrame"}));

  // A render that fails: its result, after the timing and exit lines.
  tdncore::ScriptNext("tsl3DDNSRender", -7);
  EXPECT_EQ(Process(&img), -7);
  Lines lines = Plain(log);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "[Process] TSL 3ddns tsl3DDNSRender fails!!!\n");
  // The number of milliseconds varies from run to run, so only the start of the line is compared.
  EXPECT_EQ(lines[3].rfind("[Process] algo used ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "[Process]  X");

  // Second init: the engine starts over and the object stays initialised.
  EXPECT_EQ(Init(), 0);
  EXPECT_TRUE(tdncore::Ready());
  // A failed Init clears the state.
  tdncore::ScriptNext("tsl3DDNSInit", 5);
  EXPECT_EQ(Init(), -1);
  // The log shows the engine's 5, while the caller sees -1.
  EXPECT_EQ(Plain(log).back(), "[init] TSL 3DDNS Init fails!!! ret = 5");
  EXPECT_EQ(Add(&img, 0), -1);
  EXPECT_EQ(Plain(log).back(), "[AddFrame] TSL_DEBUG 3ddns not inited!");

  // After uninit: the engine is released and frame calls refuse.
  ASSERT_EQ(Init(), 0);
  tdncore::TakeCalls();
  EXPECT_EQ(tdn_.Call([](ITsl3ddnsImpl& t) { return t.uninit(); }), 0);
  EXPECT_EQ(tdn_.Call([](ITsl3ddnsImpl& t) { return t.uninit(); }), 0);
  // Two uninits lead to one engine call, because the first clears the initialised state.
  EXPECT_EQ(Names(tdncore::TakeCalls()), (Lines{"tsl3DDNSUninit"}));
  EXPECT_FALSE(tdncore::Ready());
  EXPECT_EQ(Process(&img), -1);
}

TEST_F(Tdn, SettersAfterInitReachNoEngine) {
  ASSERT_EQ(Init(), 0);
  tdncore::TakeCalls();
  tdn_.Call([](ITsl3ddnsImpl& t) {
    // The object now stores 1, but the engine keeps the 3 it got from init, so indexes 0 to 3 are
    // all accepted below.
    t.SetRefFrameNum(2);
    t.SetImageParam(1600, 20);
    return 0;
  });
  EXPECT_TRUE(tdncore::TakeCalls().empty());
  // The shot still takes the four frames Init was given.
  auto seq = fixtures::NoisyShiftedSequence(3, 32, 16, 4, 4.0, true, 8);
  for (int i = 0; i < 4; ++i) {
    TSLImage d = Descriptor(seq.frames[i]);
    ASSERT_EQ(Add(&d, i), 0) << i;
  }
  fixtures::PaddedFrame out = fixtures::BlankFrame(32, 16, 8);
  TSLImage od = Descriptor(out);
  EXPECT_EQ(Process(&od), 0);
}

TEST_F(Tdn, MeanOfAShotCutsTheNoise) {
  const int n = 8;
  tdn_.Call([&](ITsl3ddnsImpl& t) {
    t.SetRefFrameNum(n);
    return 0;
  });
  ASSERT_EQ(Init(), 0);
  const double sigma = 10.0;
  auto seq = fixtures::NoisyShiftedSequence(11, 96, 64, n, sigma, true, 12);
  for (int i = 0; i < n; ++i) {
    TSLImage d = Descriptor(seq.frames[i]);
    ASSERT_EQ(Add(&d, i, {seq.dx[i], seq.dy[i]}), 0);
  }
  fixtures::PaddedFrame out = fixtures::BlankFrame(96, 64, 12);
  TSLImage od = Descriptor(out);
  ASSERT_EQ(Process(&od), 0);
  // The render must stay within the width of each row and leave the padding bytes untouched.
  EXPECT_TRUE(out.PadIntact());
  // Over the pixels every frame covers (shifts are at most 4 pixels).
  double in = 0, res = 0;
  int count = 0;
  // A border of 4 pixels is left out on every side, so 88 by 56 pixels are measured. The scene is
  // a flat 128, so the distance from 128 is the noise itself.
  for (int y = 4; y < 60; ++y)
    for (int x = 4; x < 92; ++x, ++count) {
      in += std::pow(seq.frames[0].Y(x, y) - 128.0, 2);
      res += std::pow(out.Y(x, y) - 128.0, 2);
    }
  const double in_rms = std::sqrt(in / count), out_rms = std::sqrt(res / count);
  // Makes sure the input really is noisy; otherwise the comparison below would say little.
  EXPECT_GT(in_rms, 0.8 * sigma);
  // The mean of n independent frames cuts the noise by the square root of n, about 2.83 for 8
  // frames. The factor 0.9 leaves some room: with an input of 10 the output may be up to 10 / (0.9
  // * 2.83), about 3.9, where theory gives 3.5.
  EXPECT_LE(out_rms * 0.9 * std::sqrt(static_cast<double>(n)), in_rms) << in_rms << " -> " << out_rms;
}

TEST_F(Tdn, ShiftedFramesAreAlignedBeforeTheMean) {
  const int n = 4;
  tdn_.Call([&](ITsl3ddnsImpl& t) {
    t.SetRefFrameNum(n);
    return 0;
  });
  ASSERT_EQ(Init(), 0);
  // With no noise, a difference in the output can come only from the alignment or the averaging.
  auto seq = fixtures::NoisyShiftedSequence(5, 64, 48, n, 0.0, false, 4);
  for (int i = 0; i < n; ++i) {
    TSLImage d = Descriptor(seq.frames[i]);
    ASSERT_EQ(Add(&d, i, {seq.dx[i], seq.dy[i]}), 0);
  }
  fixtures::PaddedFrame out = fixtures::BlankFrame(64, 48, 4);
  TSLImage od = Descriptor(out);
  ASSERT_EQ(Process(&od), 0);
  // Noise-free shifted copies of one scene: the aligned mean is frame 0.
  EXPECT_EQ(out.y, seq.clean.y);
  EXPECT_EQ(out.uv, seq.clean.uv);
}

}  // namespace
