// The AI-bokeh plug-in as a camera HAL drives it: a new object per use, the
// stand-in engine's records as witness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/camhal/bokeh_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/outside/bokehcore.h"
#include "tests/camera_plugins/plugin_test_util.h"
#include "fixtures/plugin_frames.h"

namespace {

using plugin_test::Descriptor;
using plugin_test::LogScope;
using plugin_test::Names;
using Lines = std::vector<std::string>;

const char kTag[] = "TslAibokehImpl";
const char kSource[] = "tsl_aibokeh_impl.cpp";

class Bokeh : public ::testing::Test {
 protected:
  void SetUp() override {
    bokehcore::Reset();
    ASSERT_TRUE(lib_.Open(BOKEHPLUG_PATH)) << lib_.error();
  }
  void TearDown() override { bokehcore::Reset(); }
  // The int parameter lets a test pass a mode by number. The check is an EXPECT because gtest's
  // ASSERT macros return void and cannot stand in a function that returns a value, so after a
  // failed Create the caller still gets the holder.
  camhal::OwnedPlugin<ITslAibokehImpl> Make(int mode = 3) {
    camhal::OwnedPlugin<ITslAibokehImpl> p;
    EXPECT_TRUE(p.Create(lib_, camhal::kBokehFactory, static_cast<TSLBokehMode>(mode))) << lib_.error();
    return p;
  }
  // Reading uses the lines up: a second call gives what was printed after the first, which the
  // tests rely on when they compare step by step.
  Lines Plain(LogScope& log) { return plugin_test::Plain(log.Texts(kTag), kSource); }

  // The objects are locals of the test bodies, so they end before this member closes the library
  // that holds their code.
  camhal::PluginLibrary lib_;
  // 32 pixels and 4 pad bytes make the row pitch of 36 that the descriptor lines print.
  fixtures::PaddedFrame src_ = fixtures::BlankFrame(32, 16, 4), dst_ = fixtures::BlankFrame(32, 16, 4);
  // The descriptors point into the planes of the two frames, so they must be declared after them.
  TSLImage in_ = Descriptor(src_), out_ = Descriptor(dst_);
};

TEST_F(Bokeh, SlotsHoldTheExportedMembers) {
  auto p = Make();
  // The array order is the vtable order. Under the Itanium C++ ABI a virtual destructor takes two
  // slots, D1 (complete object) and D0 (deleting), so destoryInstance is slot 2 and Process slot
  // 5. A host calls by slot number, so a virtual method inserted or moved in the interface would
  // make it call the wrong one.
  const char* names[] = {"_ZN14TslAibokehImplD1Ev",       "_ZN14TslAibokehImplD0Ev",
                         "_ZN14TslAibokehImpl15destoryInstanceEv", "_ZN14TslAibokehImpl4initEv",
                         "_ZN14TslAibokehImpl6uninitEv", "_ZN14TslAibokehImpl7ProcessEP8TSLImageS1_6BPOINTfPv"};
  for (int i = 0; i < 6; ++i) {
    void* want = lib_.Symbol(names[i]);
    ASSERT_NE(want, nullptr) << lib_.error();
    EXPECT_EQ(camhal::VirtualSlot(p.get(), i), want) << names[i];
  }
}

TEST_F(Bokeh, SwitchesAreReadAtConstruction) {
  {
    LogScope log;
    // Declared after the log, this object is destroyed first, so its destructor line goes to the
    // inner log and not to the one opened below.
    auto p = Make(3);
    EXPECT_EQ(log.Texts(kTag), (Lines{"[TslAibokehImpl] TslAibokehImpl construct!",
                                      "[TslAibokehImpl] m_eMode = 3, m_AlgoEnable = 1, m_LogEnable = 1"}));
  }
  LogScope log;
  android_host::SetProperty("persist.tsl.aibokeh.algo.enable", "0");
  // The property is 0 just for the length of the constructor. That init below still reports
  // m_AlgoEnable = 0 proves the value was stored in the object.
  auto p = Make(1);
  android_host::ClearProperty("persist.tsl.aibokeh.algo.enable");  // too late for this object
  log.Take();
  // With the algorithm switched off init returns 0 without making an engine, so 0 does not mean
  // ready: Process then answers -1.
  EXPECT_EQ(p->init(), 0);
  EXPECT_EQ(Plain(log), (Lines{"[init] E", "[init] m_AlgoEnable = 0, return 0 without init"}));
  EXPECT_EQ(p->Process(&in_, &out_, {1, 1}, 1.0f, nullptr), -1);
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", "[Process] TSL_DEBUG Aibokeh not inited!"}));
  EXPECT_TRUE(bokehcore::TakeCalls().empty());
  // Ending the object here, while the log is open, makes its destructor line readable.
  p.Release();
  EXPECT_EQ(log.Texts(kTag), (Lines{"[~TslAibokehImpl] TslAibokehImpl destruct~"}));
}

TEST_F(Bokeh, InitRecordAndVersionHandle) {
  LogScope log;
  auto p = Make(7);
  log.Take();
  ASSERT_EQ(p->init(), 0);
  const auto calls = bokehcore::TakeCalls();
  ASSERT_EQ(Names(calls), (Lines{"TSLAIBokehGetVersion", "TSLAIBokehInit"}));
  EXPECT_EQ(calls[0].args[0], 0);  // no handle yet
  EXPECT_EQ(calls[1].texts, (Lines{"/vendor/etc/aibokeh_64.cfg", "/vendor/etc/TSLAI_AIBOKEH_64"}));
  const auto& rec = calls[1].records[0];
  ASSERT_EQ(rec.size(), 64u);
  TSLAIBokehInitParam param;
  // The record is raw bytes, so it is copied into a typed struct and not read through a cast
  // pointer.
  std::memcpy(&param, rec.data(), sizeof param);
  EXPECT_EQ(param.eMode, 7);
  // The length leaves out the terminating zero: 12 characters of "/vendor/etc/" and 16 of the file
  // name give 28.
  EXPECT_EQ(param.nModelPathLen, 28);
  // Every byte but the mode, the two paths and the length is 0.
  for (size_t i = 0; i < 64; ++i) {
    // The fields take 4 bytes at 0, 8 at 16 and 12 at 32, with 8-byte pointers, so 24 of the 64
    // bytes may be set. The other 40, padding included, must be 0, which fails if init passes a
    // struct it did not clear.
    const bool set = i < 4 || (i >= 16 && i < 24) || (i >= 32 && i < 44);
    if (!set) {
      EXPECT_EQ(rec[i], 0) << "byte " << i;
    }
  }
  const TSLVersionInfo* v = TSLAIBokehGetVersion(0);
  EXPECT_EQ(Plain(log), (Lines{"[init] E",
                               std::string("[init] TSL Aibokeh version: ") + v->pVersion + ", Build Date: " + v->pBuildDate,
                               "[init] pConfigPath = /vendor/etc/aibokeh_64.cfg,module path: /vendor/etc/TSLAI_AIBOKEH_64\n",
                               "[init] X"}));
  // The path line needs the gate only; the traces need the log switch.
  android_host::SetProperty("persist.tsl.aibokeh.log.enable", "abc");
  // The text "abc" turns the traces off for an object constructed after it is set. Of init's four
  // lines, the E and X traces go and the version and path lines stay.
  auto quiet = Make(7);
  log.Take();
  ASSERT_EQ(quiet->init(), 0);
  const Lines lines = Plain(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[init] pConfigPath = /vendor/etc/aibokeh_64.cfg,module path: /vendor/etc/TSLAI_AIBOKEH_64\n");
}

TEST_F(Bokeh, HandlesAcrossInitAndUninit) {
  auto p = Make();
  // A failed Init leaves the object as it was: not initialised here.
  bokehcore::ScriptNext("TSLAIBokehInit", 3);
  LogScope log;
  EXPECT_EQ(p->init(), -1);
  EXPECT_EQ(Plain(log).back(), "[init] TSL Aibokeh Init fail, ret = 3");
  // After the failed init there is no handle, so Process refuses before it reaches the engine.
  EXPECT_EQ(p->Process(&in_, &out_, {0, 0}, 1.0f, nullptr), -1);
  ASSERT_EQ(p->init(), 0);
  bokehcore::TakeCalls();
  // A failed second Init keeps the live handle working.
  bokehcore::ScriptNext("TSLAIBokehInit", 4);
  EXPECT_EQ(p->init(), -1);
  EXPECT_EQ(p->Process(&in_, &out_, {0, 0}, 1.0f, nullptr), 0);
  auto calls = bokehcore::TakeCalls();
  // The last call recorded is the render, whose first argument is the handle in use. It is kept to
  // recognise the old handle after the next init.
  const long long first = calls.back().args[0];
  EXPECT_NE(first, 0);
  // A successful second Init releases the old handle, no handle is lost.
  ASSERT_EQ(p->init(), 0);
  calls = bokehcore::TakeCalls();
  // The new handle is made before the old one is released. This order is what lets a failed second
  // Init leave the old handle working.
  ASSERT_EQ(Names(calls), (Lines{"TSLAIBokehGetVersion", "TSLAIBokehInit", "TSLAIBokehUninit"}));
  // The version query comes first and still gets the old handle, as the new one does not exist
  // yet.
  EXPECT_EQ(calls[0].args[0], first);
  EXPECT_EQ(calls[2].args[0], first);
  EXPECT_EQ(bokehcore::LiveHandles(), 1);
  // uninit releases it once and forgets it.
  EXPECT_EQ(p->uninit(), 0);
  EXPECT_EQ(p->uninit(), 0);
  EXPECT_EQ(bokehcore::LiveHandles(), 0);
  // Two uninit calls both return 0, yet the engine sees a single release.
  EXPECT_EQ(Names(bokehcore::TakeCalls()), (Lines{"TSLAIBokehUninit"}));
  EXPECT_EQ(p->Process(&in_, &out_, {0, 0}, 1.0f, nullptr), -1);
  ASSERT_EQ(p->init(), 0);
  // The version query gets 0 again, so uninit cleared the stored handle and did not just release
  // it.
  EXPECT_EQ(bokehcore::TakeCalls()[0].args[0], 0);
}

// An object the host ends without uninit gives its engine handle back; one
// ended after uninit or never initialised has none to give.
TEST_F(Bokeh, AnObjectEndedWithoutUninitReleasesItsHandle) {
  auto p = Make();
  ASSERT_EQ(p->init(), 0);
  // Here the last call is the Init itself, and its last recorded argument is the handle it gave
  // out.
  const long long handle = bokehcore::TakeCalls().back().args.back();
  ASSERT_EQ(bokehcore::LiveHandles(), 1);
  p.Release();
  const auto calls = bokehcore::TakeCalls();
  ASSERT_EQ(Names(calls), (Lines{"TSLAIBokehUninit"}));
  EXPECT_EQ(calls[0].args[0], handle);
  EXPECT_EQ(bokehcore::LiveHandles(), 0);
  auto q = Make();
  ASSERT_EQ(q->init(), 0);
  EXPECT_EQ(q->uninit(), 0);
  auto never = Make();
  // Drops the records of the init and uninit above, so that a call made by either Release would
  // stand alone in the list.
  bokehcore::TakeCalls();
  q.Release();
  never.Release();
  EXPECT_TRUE(bokehcore::TakeCalls().empty());
}

TEST_F(Bokeh, ProcessLinesAndFailures) {
  auto p = Make();
  ASSERT_EQ(p->init(), 0);
  bokehcore::TakeCalls();
  LogScope log;
  const std::string in_line = "[Process] pPlanePtr[0]=" + plugin_test::Ptr(src_.y.data()) +
                              ",pPlanePtr[1]=" + plugin_test::Ptr(src_.uv.data()) +
                              ",nWidth=32,nHeight=16,nFormat=1,nRowPitch[0]=36,nRowPitch[1]=36";
  const std::string out_line = "[Process] outputImage info pPlanePtr[0]=" + plugin_test::Ptr(dst_.y.data()) +
                               ",pPlanePtr[1]=" + plugin_test::Ptr(dst_.uv.data()) +
                               ",nWidth=32,nHeight=16,nFormat=1,nRowPitch[0]=36,nRowPitch[1]=36";
  // The value 0x1 is no valid address. It shows that Process neither follows the reserved pointer
  // nor hands it on: the render below records 0.
  EXPECT_EQ(p->Process(&in_, &out_, {16, 8}, 2.5f, reinterpret_cast<void*>(0x1)), 0);
  Lines lines = Plain(log);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], in_line);
  EXPECT_EQ(lines[2], out_line);
  // rfind with position 0 is a prefix test. The time that follows differs from run to run.
  EXPECT_EQ(lines[3].rfind("[Process] algo used ", 0), 0u);
  EXPECT_EQ(lines[4], "[Process]  X");
  auto calls = bokehcore::TakeCalls();
  ASSERT_EQ(Names(calls), (Lines{"TSLAIBokehPrepare", "TSLAIBokehRender"}));
  EXPECT_EQ(calls[1].args[1], 0);  // no reserved pointer
  EXPECT_EQ(calls[1].args[2], 16);
  EXPECT_EQ(calls[1].args[3], 8);
  EXPECT_EQ(calls[1].reals[0], 2.5f);

  // A failing Prepare: -1, no render and no timing.
  bokehcore::ScriptNext("TSLAIBokehPrepare", 6);
  EXPECT_EQ(p->Process(&in_, &out_, {16, 8}, 2.5f, nullptr), -1);
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", in_line, "[Process] TSLAIBokehPrepare fail! ret = 6"}));
  EXPECT_EQ(Names(bokehcore::TakeCalls()), (Lines{"TSLAIBokehPrepare"}));
  // A failing Render: its result after the timing and exit lines.
  bokehcore::ScriptNext("TSLAIBokehRender", 9);
  // The two engine failures are reported differently: a failed Prepare becomes -1, a failed Render
  // returns the engine's own code, here 9.
  EXPECT_EQ(p->Process(&in_, &out_, {16, 8}, 2.5f, nullptr), 9);
  lines = Plain(log);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "[Process] TSLAIBokehRender fail! ret = 9");
  EXPECT_EQ(lines[4].rfind("[Process] algo used ", 0), 0u);
  EXPECT_EQ(lines[5], "[Process]  X");
  // Null descriptors: the failure line of the call that would take them.
  bokehcore::TakeCalls();
  EXPECT_EQ(p->Process(nullptr, &out_, {16, 8}, 2.5f, nullptr), -1);
  EXPECT_EQ(p->Process(&in_, nullptr, {16, 8}, 2.5f, nullptr), -1);
  // A null output is caught before the input's descriptor line and before Prepare, so its failure
  // line names the render though no engine call was made. Unlike a render that fails in the
  // engine, it prints no timing or exit line.
  EXPECT_EQ(Plain(log), (Lines{"[Process] E", "[Process] TSLAIBokehPrepare fail! ret = -1", "[Process] E",
                               "[Process] TSLAIBokehRender fail! ret = -1"}));
  EXPECT_TRUE(bokehcore::TakeCalls().empty());
}

// Renders one scene at 1.0 and at 6.0 with the same handle. Luma inside the focus disc and all
// chroma must come back unchanged, and the luma outside must lose contrast at the larger value.
TEST_F(Bokeh, TheFocusDiscStaysSharp) {
  fixtures::SubjectFrame s = fixtures::NearSubjectFrame(4, 96, 64, 8);
  auto p = Make();
  ASSERT_EQ(p->init(), 0);
  TSLImage in = Descriptor(s.frame);
  double spread[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    fixtures::PaddedFrame out = fixtures::BlankFrame(96, 64, 8);
    TSLImage od = Descriptor(out);
    ASSERT_EQ(p->Process(&in, &od, {s.focus_x, s.focus_y}, k == 0 ? 1.0f : 6.0f, nullptr), 0);
    EXPECT_TRUE(out.PadIntact());
    EXPECT_EQ(out.uv, s.frame.uv);
    const int r = bokehcore::FocusRadius(96, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) {
        const int dx = x - s.focus_x, dy = y - s.focus_y;
        // Comparing squares keeps the test in integers, and pixels exactly on the radius count as
        // sharp.
        if (dx * dx + dy * dy <= r * r) {
          ASSERT_EQ(out.Y(x, y), s.frame.Y(x, y)) << x << "," << y;
        } else if (x > 0 && x < 95) {
          // Sums the luma step between the left and right neighbours, so columns 0 and 95 are left
          // out. Neighbours of 40 and 200 add 160; blurred to 100 and 140 they add 40, so more
          // blur gives a smaller sum.
          spread[k] += std::abs(out.Y(x + 1, y) - out.Y(x - 1, y));
        }
      }
  }
  EXPECT_LT(spread[1], spread[0]);  // a larger value blurs more
}

}  // namespace
