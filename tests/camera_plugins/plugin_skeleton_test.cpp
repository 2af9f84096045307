// The plug-in road through the host library, on a small plug-in built on the
// common skeleton: loading and factories, the one object under concurrent
// first calls, slots, the init pattern's switches, the gate, the timing line.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "camera_plugins/common/plugin_common.h"
#include "platform/camhal/plugin_host.h"
#include "platform/outside/paramcore.h"
#include "tests/camera_plugins/plugin_test_util.h"
#include "tests/camera_plugins/probe_interface.h"

namespace {

using plugin_test::LogScope;
using plugin_test::Plain;
using Lines = std::vector<std::string>;

// Texts filters the capture by this tag, so it must stay equal to kTag in probe_plugin.cpp, which
// both probe classes log under.
const char kTag[] = "TSL/ProbeImpl";
// Factories are looked up by mangled name: the ending "Ev" means no argument, "Ei" one int.
// Renaming an interface or changing a factory's parameters changes its symbol, and Create then
// fails at run time, not at compile time.
const char kShared[] = "_ZN10IProbeImpl14createInstanceEv";
const char kOwned[] = "_ZN15IProbeOwnedImpl14createInstanceEi";

class Probe : public ::testing::Test {
 protected:
  // An ASSERT that fails here leaves SetUp at once and the test body is skipped, so the bodies may
  // use script_, calls_ and probe_ unchecked. The closing uninit clears m_bInited, so a test
  // starts uninitialised even if the library stayed loaded with its object from before.
  void SetUp() override {
    ASSERT_TRUE(lib_.Open(PROBE_PLUGIN_PATH)) << lib_.error();
    script_ = lib_.Function<ProbeScriptFn>("probe_script");
    calls_ = lib_.Function<ProbeCallsFn>("probe_engine_calls");
    ASSERT_TRUE(script_ && calls_);
    Script({0, 0, 0});
    ASSERT_TRUE(probe_.Create(lib_, kShared)) << lib_.error();
    probe_.Call([](IProbeImpl& p) { return p.uninit(); });
  }
  void TearDown() override {
    // ConcurrentFirstCallsBuildOneObjectOnce closes lib_ itself; script_ would then point into
    // unloaded code, hence the check.
    if (lib_.is_open()) Script({0, 0, 0});
  }
  // Passing the address of the by-value parameter is enough, since probe_script copies the struct
  // before it returns.
  void Script(ProbeEngineScript s) { script_(&s); }

  // Members are destroyed in reverse order, so probe_ goes before the library that holds its code.
  // Keep lib_ declared first.
  camhal::PluginLibrary lib_;
  camhal::SharedPlugin<IProbeImpl> probe_;
  ProbeScriptFn script_ = nullptr;
  ProbeCallsFn calls_ = nullptr;
  TSLImage out_ = {};
};

TEST(PluginHost, ReportsAMissingLibraryAndAMissingFactory) {
  camhal::PluginLibrary lib;
  EXPECT_FALSE(lib.Open("/nonexistent/libnothing.so"));
  EXPECT_NE(lib.error().find("cannot load /nonexistent/libnothing.so"), std::string::npos);
  ASSERT_TRUE(lib.Open(PROBE_PLUGIN_PATH));
  camhal::SharedPlugin<IProbeImpl> p;
  EXPECT_FALSE(p.Create(lib, "_ZN11IMissedImpl14createInstanceEv"));
  EXPECT_NE(lib.error().find("missing symbol _ZN11IMissedImpl14createInstanceEv"), std::string::npos);
  EXPECT_EQ(p.get(), nullptr);
  p.Release();  // nothing to release
}

TEST_F(Probe, ConcurrentFirstCallsBuildOneObjectOnce) {
  // A fresh load of the library, so that the first calls race for real.
  lib_.Close();
  camhal::PluginLibrary lib;
  // The capture has to start before the factory is called, or the constructor's line would be
  // missed.
  LogScope log;
  ASSERT_TRUE(lib.Open(PROBE_PLUGIN_PATH));
  auto make = lib.Function<IProbeImpl* (*)()>(kShared);
  ASSERT_NE(make, nullptr);
  std::vector<IProbeImpl*> got(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread gets its own copy of i and writes its own element of got, so the vector needs no
  // lock. The joins below make the results visible to this thread.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = make(); });
  for (auto& t : threads) t.join();
  // One distinct pointer shows that the eight callers share an object; the single construct line
  // after it shows that no second one was built and thrown away.
  EXPECT_EQ(std::set<IProbeImpl*>(got.begin(), got.end()).size(), 1u);
  EXPECT_EQ(log.Texts(kTag), (Lines{"[ProbeImpl] ProbeImpl construct!"}));
  lib.Close();  // unloading ends the object once
  // Texts empties the capture, so this second reading holds just what the unload printed.
  EXPECT_EQ(log.Texts(kTag), (Lines{"[~ProbeImpl] ProbeImpl destruct~"}));
}

TEST_F(Probe, DestroyKeepsTheSharedObjectAndItsState) {
  LogScope log;
  IProbeImpl* first = probe_.get();
  ASSERT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), 0);
  // ProbeImpl's destoryInstance has an empty body, so releasing drops the host's pointer and
  // leaves the object with m_bInited still true.
  probe_.Release();
  EXPECT_EQ(probe_.get(), nullptr);
  ASSERT_TRUE(probe_.Create(lib_, kShared));
  EXPECT_EQ(probe_.get(), first);
  // A Process on an uninitialised object returns -1, so a result of 0 here proves that the init
  // made before the release still holds.
  EXPECT_EQ(probe_.Call([this](IProbeImpl& p) { return p.Process(&out_); }), 0);  // still initialised
  for (const auto& l : log.Take()) EXPECT_EQ(l.text.find("destruct"), std::string::npos) << l.text;
}

TEST_F(Probe, PerCallObjectsAreNewAndEndedByDestroy) {
  LogScope log;
  camhal::OwnedPlugin<IProbeOwnedImpl> a, b;
  ASSERT_TRUE(a.Create(lib_, kOwned, 0));
  ASSERT_TRUE(b.Create(lib_, kOwned, 1));
  EXPECT_NE(a.get(), b.get());
  a.Release();
  a.Release();  // a null object: nothing
  // ProbeOwnedImpl deletes itself in destoryInstance. Two releases of a give one destruct line,
  // and b is still held when the log is read, so nothing is printed for it.
  EXPECT_EQ(log.Texts(kTag), (Lines{"[ProbeOwnedImpl] ProbeOwnedImpl construct! mode 0",
                                    "[ProbeOwnedImpl] ProbeOwnedImpl construct! mode 1",
                                    "[~ProbeOwnedImpl] ProbeOwnedImpl destruct~"}));
}

TEST_F(Probe, SlotsHoldTheExportedMembersInOrder) {
  // A virtual destructor takes two slots in this ABI, the complete one (D1) and the deleting one
  // (D0), and the rest follow in declaration order. destoryInstance is therefore slot 2 and
  // getLock slot 7. A virtual method added in the middle of IProbeImpl would shift the later ones;
  // the static createInstance takes no slot.
  const char* shared[] = {"_ZN9ProbeImplD1Ev", "_ZN9ProbeImplD0Ev", "_ZN9ProbeImpl15destoryInstanceEv",
                          "_ZN9ProbeImpl4initEv", "_ZN9ProbeImpl6uninitEv", "_ZN9ProbeImpl7ProcessEP8TSLImage",
                          "_ZN9ProbeImpl10ExitNotifyEv", "_ZN9ProbeImpl7getLockEv"};
  for (int i = 0; i < 8; ++i) {
    void* want = lib_.Symbol(shared[i]);
    ASSERT_NE(want, nullptr) << lib_.error();
    EXPECT_EQ(camhal::VirtualSlot(probe_.get(), i), want) << shared[i];
  }
}

TEST_F(Probe, InitSwitchesFromProperties) {
  struct Case {
    const char* log_enable;  // nullptr: unset
    const char* disable;
    int result;
    Lines lines;
    int engine_calls;
  };
  // An unset log switch counts as on and an unset disable switch as off. The entry line is printed
  // before the disable check, so the disabled rows still show it. The version line does not depend
  // on the log switch. Any non-zero number switches on, so "-3" disables just as "1" does.
  const Case cases[] = {
      {nullptr, nullptr, 0, {"[init] E", "[init] Probe version: 1.0", "[init] X"}, 1},
      {"0", nullptr, 0, {"[init] Probe version: 1.0"}, 1},
      {"abc", nullptr, 0, {"[init] Probe version: 1.0"}, 1},   // not a number: off
      {nullptr, "abc", 0, {"[init] E", "[init] Probe version: 1.0", "[init] X"}, 1},  // enabled
      {nullptr, "1", -1, {"[init] E"}, 0},
      {"7", "-3", -1, {"[init] E"}, 0},
  };
  for (const Case& c : cases) {
    // A new scope for each row clears the property table, so a value set by one row does not reach
    // the next.
    LogScope log;
    if (c.log_enable) android_host::SetProperty("persist.probe.log.enable", c.log_enable);
    if (c.disable) android_host::SetProperty("persist.probe.algo.disable", c.disable);
    // The engine's counter runs on for as long as the library is loaded, and the uninit at the end
    // of a row may add to it, so the row compares a difference.
    const int before = calls_();
    EXPECT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), c.result);
    EXPECT_EQ(log.Texts(kTag), c.lines) << (c.log_enable ? c.log_enable : "-") << "/" << (c.disable ? c.disable : "-");
    EXPECT_EQ(calls_() - before, c.engine_calls);
    probe_.Call([](IProbeImpl& p) { return p.uninit(); });
  }
}

TEST_F(Probe, FailedInitMapsToMinusOneAndClearsTheState) {
  LogScope log;
  ASSERT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), 0);
  // The script is changed after a good init, so the next init fails on an object that is already
  // initialised and has to take that state back.
  Script({5, 0, 0});
  log.Take();
  EXPECT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), -1);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 3u);
  // 6 is Android's ERROR priority. The failure is the third line, after the entry and version
  // lines, and its text keeps the engine's own 5 while the caller gets -1.
  EXPECT_EQ(lines[2].priority, 6);
  std::string err = lines[2].text;
  EXPECT_TRUE(plugin_test::CutSuffix(err, "init", "probe_plugin.cpp")) << lines[2].text;
  EXPECT_EQ(err, "[init] Probe Init fails!!! ret = 5");
  EXPECT_EQ(probe_.Call([this](IProbeImpl& p) { return p.Process(&out_); }), -1);
  EXPECT_EQ(Plain(log.Texts(kTag), "probe_plugin.cpp"), (Lines{"[Process] E", "[Process] TSL_DEBUG Probe not inited!"}));
}

TEST_F(Probe, LinesTakeTheirPriorityByLetterAndAskTheGate) {
  LogScope log;
  ASSERT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), 0);
  log.Take();
  camhal::StartGateRecord();
  Script({0, 3, 0});
  // Process hands the engine's result through unchanged, so 3 stays 3, whereas init turns a
  // failure into -1.
  EXPECT_EQ(probe_.Call([this](IProbeImpl& p) { return p.Process(&out_); }), 3);
  // The two records are taken one by one because LogScope::Take would throw the gate's calls away.
  const auto gate = camhal::TakeGateCalls();
  const auto lines = android_host::TakeCapture();
  std::string letters;
  for (const auto& g : gate) {
    EXPECT_EQ(g.tag, kTag);
    letters += g.level;
  }
  EXPECT_EQ(letters, "DDEID");  // entry, descriptor, failure, timing, exit
  ASSERT_EQ(lines.size(), 5u);
  const int want[] = {3, 3, 6, 4, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i].priority, want[i]) << lines[i].text;
  std::string err = lines[2].text;
  EXPECT_TRUE(plugin_test::CutSuffix(err, "Process", "probe_plugin.cpp")) << err;
  EXPECT_EQ(err, "[Process] Probe render fails!!!\n");
}

TEST_F(Probe, AClosedGatePrintsNothingAndChangesNoResult) {
  LogScope log;
  // Level 0 stands for all levels at once, as the empty capture below shows.
  camhal::SetGateLevel(0, false);
  EXPECT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), 0);
  Script({0, -2, 0});
  EXPECT_EQ(probe_.Call([this](IProbeImpl& p) { return p.Process(&out_); }), -2);
  EXPECT_EQ(probe_.Call([](IProbeImpl& p) { return p.uninit(); }), 0);
  EXPECT_TRUE(log.Take().empty());
  // One level closed drops only its lines.
  camhal::OpenGate();
  camhal::SetGateLevel('D', false);
  EXPECT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), 0);
  EXPECT_EQ(log.Texts(kTag), (Lines{"[init] Probe version: 1.0"}));
}

TEST_F(Probe, AFailedRenderStillPrintsItsTiming) {
  LogScope log;
  ASSERT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), 0);
  // The render waits 30 steps of 1 ms and then returns -1, so the failure comes after a delay that
  // the timing line must include.
  Script({0, -1, 30});
  log.Take();
  EXPECT_EQ(probe_.Call([this](IProbeImpl& p) { return p.Process(&out_); }), -1);
  const Lines lines = Plain(log.Texts(kTag), "probe_plugin.cpp");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "[Process] Probe render fails!!!\n");
  long ms = -1;
  ASSERT_EQ(std::sscanf(lines[3].c_str(), "[Process] algo used %ld ms", &ms), 1) << lines[3];
  // There is only a lower bound, because a sleep may last longer than asked but not shorter.
  EXPECT_GE(ms, 30);
  EXPECT_EQ(lines[4], "[Process]  X");
}

TEST_F(Probe, UnlockedCallsReachTheObjectWhileALockedCallRuns) {
  ASSERT_EQ(probe_.Call([](IProbeImpl& p) { return p.init(); }), 0);
  // The scripted result is 0 and the delay about five seconds, so the -1 expected below can come
  // only from the exit request.
  Script({0, 0, 5000});
  std::atomic<bool> started{false};
  int result = 0;
  std::thread render([&] {
    result = probe_.Call([&](IProbeImpl& p) {
      // Set from inside the locked call, so once the main thread sees it the render thread already
      // holds the lock.
      started = true;
      return p.Process(&out_);
    });
  });
  while (!started) std::this_thread::yield();
  // The render holds the object's lock; the exit request does not wait for it.
  EXPECT_FALSE(probe_.get()->getLock().try_lock());
  // Even if this runs before the engine's loop starts, the request is kept in a flag that the
  // loop's first step finds.
  EXPECT_EQ(probe_.Unlocked([](IProbeImpl& p) { return p.ExitNotify(); }), 0);
  render.join();
  EXPECT_EQ(result, -1);
  ASSERT_TRUE(probe_.get()->getLock().try_lock());
  probe_.get()->getLock().unlock();
}

TEST(PluginTiming, MillisecondsTruncateTowardZero) {
  struct Case {
    timeval a, b;
    long ms;
  };
  // Seconds count 1000 each and the microsecond part is cut toward zero, also when negative. From
  // 10.999999 to 11.0 that is 1000 + (-999999 / 1000) = 1000 - 999 = 1.
  const Case cases[] = {
      {{10, 0}, {10, 999}, 0},      {{10, 0}, {10, 1000}, 1},   {{10, 999999}, {11, 0}, 1},
      {{10, 500000}, {11, 499}, 501}, {{5, 0}, {7, 250999}, 2250},
  };
  // The microsecond difference is divided on its own: 0.5005 s counts 501 ms.
  for (const Case& c : cases) EXPECT_EQ(plugin::ElapsedMs(c.a, c.b), c.ms) << c.ms;
}

TEST(DeviceRoot, EmptyByDefaultAndPrefixedWhenSet) {
  EXPECT_EQ(camhal::DeviceRoot(), "");
  EXPECT_EQ(camhal::DevicePath("/vendor/etc/a.cfg"), "/vendor/etc/a.cfg");
  camhal::SetDeviceRoot("/tmp/root");
  // The root is put in front as it stands with no separator added, so device paths must begin with
  // a slash.
  EXPECT_EQ(camhal::DevicePath("/vendor/etc/a.cfg"), "/tmp/root/vendor/etc/a.cfg");
  // The root is process-wide, so it is put back for the tests that follow.
  camhal::SetDeviceRoot("");
}

TEST(ParamStore, OneObjectWithTheOpenIdAtByte58) {
  TSLBokehParam* p = TSLBokehParam::createInstance();
  EXPECT_EQ(TSLBokehParam::createInstance(), p);
  // 255 is the largest value the one-byte field can hold.
  for (int id : {0, 1, 255}) {
    p->SetCameraOpenId(static_cast<uint8_t>(id));
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(p)[58], id);
  }
  p->SetCameraOpenId(0);
}

}  // namespace
