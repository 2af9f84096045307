// The outside-engine stand-ins on their own: what they refuse (non-zero, no
// change, no crash), what they record, and their scripted results.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>

#include "platform/outside/bokehcore.h"
#include "platform/outside/facecore.h"
#include "platform/outside/tdncore.h"
#include "tests/camera_plugins/plugin_test_util.h"
#include "fixtures/plugin_frames.h"

namespace {

using plugin_test::Descriptor;

// The record keeps the caller's pointer, so path has to outlive it; the tests pass string
// literals, or null for the missing-path case.
TSLInitConfig Config(const char* path) {
  TSLInitConfig c = {};
  c.pConfigPath = path;
  return c;
}

// The steps build on each other: refused calls sit between accepted ones, so each later success
// also shows that the refusals before it left the state alone.
TEST(TdnCore, RefusesWhatItCannotServe) {
  tdncore::Reset();
  fixtures::PaddedFrame f = fixtures::BlankFrame(16, 8, 0), small = fixtures::BlankFrame(8, 8, 0);
  TSLImage good = Descriptor(f), other = Descriptor(small);
  // Each copy gets a single defect, so a refusal can be put down to that one field. The copies
  // still point at the planes of f.
  TSLImage null_plane = good, short_pitch = good, odd = good, planar = good;
  null_plane.pPlanePtr[1] = nullptr;
  // One byte short of the 16-pixel width, on the second plane only.
  short_pitch.nRowPitch[1] = 15;
  // The pitches stay 16 and still cover 15 pixels, so only the odd width is wrong.
  odd.nWidth = 15;
  planar.nFormat = 2;
  const TSLInitConfig config = Config("/p.cfg"), no_path = Config(nullptr);
  // Outside Init..Uninit.
  EXPECT_NE(tsl3DDNSAddFrame(0, &good, {0, 0}), 0);
  EXPECT_NE(tsl3DDNSRender(&good), 0);
  EXPECT_NE(tsl3DDNSUninit(), 0);
  // Bad Init arguments.
  for (int n : {-1, 16, 1 << 30}) EXPECT_NE(tsl3DDNSInit(&config, n), 0) << n;
  EXPECT_NE(tsl3DDNSInit(nullptr, 2), 0);
  EXPECT_NE(tsl3DDNSInit(&no_path, 2), 0);
  EXPECT_FALSE(tdncore::Ready());
  // The count leaves out frame 0: with 1, indices 0 and 1 are taken, 2 is refused, and a render
  // needs both frames.
  ASSERT_EQ(tsl3DDNSInit(&config, 1), 0);
  // The cast gives the list one element type; a bare nullptr beside TSLImage pointers would not
  // compile.
  for (TSLImage* bad : {static_cast<TSLImage*>(nullptr), &null_plane, &short_pitch, &odd, &planar})
    EXPECT_NE(tsl3DDNSAddFrame(0, bad, {0, 0}), 0);
  EXPECT_NE(tsl3DDNSAddFrame(-1, &good, {0, 0}), 0);
  EXPECT_NE(tsl3DDNSAddFrame(2, &good, {0, 0}), 0);
  ASSERT_EQ(tsl3DDNSAddFrame(0, &good, {0, 0}), 0);
  EXPECT_NE(tsl3DDNSAddFrame(1, &other, {0, 0}), 0);  // another size than frame 0
  EXPECT_NE(tsl3DDNSRender(&good), 0);                // frame 1 missing
  // Shifts of a whole frame or more, up to the extremes of the record, are
  // refused; one pixel less is taken.
  for (BPOINT far : {BPOINT{16, 0}, BPOINT{-16, 0}, BPOINT{0, 8}, BPOINT{0, -8}, BPOINT{1 << 30, -(1 << 30)},
                     BPOINT{INT_MIN, 0}, BPOINT{0, INT_MIN}, BPOINT{INT_MAX, INT_MAX}})
    EXPECT_NE(tsl3DDNSAddFrame(1, &good, far), 0) << far.x << "," << far.y;
  EXPECT_NE(tsl3DDNSRender(&good), 0);  // frame 1 still missing
  // Both parts lie just inside the 16x8 frame: 15 is below 16 and 7 is below 8.
  ASSERT_EQ(tsl3DDNSAddFrame(1, &good, {-15, 7}), 0);
  EXPECT_NE(tsl3DDNSRender(&other), 0);
  EXPECT_NE(tsl3DDNSRender(nullptr), 0);
  // The two refused renders used up nothing, so the same pair of frames still renders.
  EXPECT_EQ(tsl3DDNSRender(&good), 0);
  // A second Init while ready starts over: refused, it leaves the engine not ready.
  EXPECT_NE(tsl3DDNSInit(&config, -1), 0);
  EXPECT_FALSE(tdncore::Ready());
  const auto calls = tdncore::TakeCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().name, "tsl3DDNSInit");
  // Refused calls are recorded too, with the count as the first argument and the config path as
  // the first text.
  EXPECT_EQ(calls.back().args[0], -1);
  EXPECT_EQ(calls.back().texts[0], "/p.cfg");
  EXPECT_NE(calls.back().result, 0);
}

TEST(TdnCore, ScriptedResultsAndDelays) {
  tdncore::Reset();
  const TSLInitConfig config = Config("/p.cfg");
  // The script covers one call only: the same Init further down returns 0.
  tdncore::ScriptNext("tsl3DDNSInit", 9);
  EXPECT_EQ(tsl3DDNSInit(&config, 1), 9);
  EXPECT_FALSE(tdncore::Ready());  // a scripted failure has no effect
  tdncore::ScriptDelay("tsl3DDNSInit", 30);
  // Only a lower bound is checked, on a clock that never steps back, so a slow machine cannot fail
  // the test.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tsl3DDNSInit(&config, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  EXPECT_TRUE(tdncore::Ready());
  const auto calls = tdncore::TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].result, 9);
  EXPECT_EQ(calls[1].result, 0);
  // Passing through: 0 at once, unrecorded, the state untouched.
  tdncore::SetPassThrough(true);
  // Index 99 and a null image would both be refused normally; 0 shows that the argument checks are
  // skipped as well.
  EXPECT_EQ(tsl3DDNSAddFrame(99, nullptr, {0, 0}), 0);
  EXPECT_EQ(tsl3DDNSUninit(), 0);
  tdncore::SetPassThrough(false);
  EXPECT_TRUE(tdncore::Ready());
  EXPECT_TRUE(tdncore::TakeCalls().empty());
  tdncore::Reset();
}

TEST(FaceCore, RefusesWhatItCannotServe) {
  facecore::Reset();
  fixtures::PaddedFrame f = fixtures::BlankFrame(16, 8, 0);
  // make_unique value-initialises the records, so fields not set below, such as nFaceNum, do not
  // hold leftover memory.
  auto in = std::make_unique<TSLBeautyFrame>();
  auto out = std::make_unique<TSLBeautyFrame>();
  in->nWidth = out->nWidth = 16;
  in->nHeight = out->nHeight = 8;
  // Input and output share the buffers of f, which makes the accepted call near the end an
  // in-place one.
  in->pYBuf = out->pYBuf = f.y.data();
  in->pChromaBuf = out->pChromaBuf = f.uv.data();
  in->nYStride = in->nChromaStride = out->nYStride = out->nChromaStride = 16;
  const TSLInitConfig config = Config("/p.cfg");
  EXPECT_NE(tslBeautyProcess(0, in.get(), out.get(), nullptr), 0);  // mode not ready
  EXPECT_NE(tslBeautyExit(0), 0);
  EXPECT_NE(tslBeautyInit(0, nullptr, nullptr), 0);
  ASSERT_EQ(tslBeautyInit(0, &config, nullptr), 0);
  // Unlike a refused tsl3DDNSInit, this refusal leaves the mode ready.
  EXPECT_NE(tslBeautyInit(0, &config, nullptr), 0);  // already ready: nothing changes
  EXPECT_TRUE(facecore::Ready(0));
  EXPECT_FALSE(facecore::Ready(1));
  // Readiness belongs to one mode: mode 0 being ready does not serve mode 1.
  EXPECT_NE(tslBeautyProcess(1, in.get(), out.get(), nullptr), 0);
  EXPECT_NE(tslBeautyProcess(0, nullptr, out.get(), nullptr), 0);
  const std::function<void(TSLBeautyFrame&)> spoil[] = {
      [](TSLBeautyFrame& r) { r.pYBuf = nullptr; },    [](TSLBeautyFrame& r) { r.pChromaBuf = nullptr; },
      [](TSLBeautyFrame& r) { r.nYStride = 15; },      [](TSLBeautyFrame& r) { r.nWidth = -16; },
      [](TSLBeautyFrame& r) { r.nHeight = 7; },        [](TSLBeautyFrame& r) { r.nFaceNum = 351; },
      [](TSLBeautyFrame& r) { r.nFaceNum = -1; },
  };
  for (const auto& s : spoil) {
    // A fresh copy each round keeps the defects from adding up.
    TSLBeautyFrame bad = *in;
    s(bad);
    EXPECT_NE(tslBeautyProcess(0, &bad, out.get(), nullptr), 0);
  }
  TSLBeautyFrame wide = *out;
  // The stride of 16 still covers 8 pixels, so the size mismatch is the only reason to refuse.
  wide.nWidth = 8;  // another size than the input
  EXPECT_NE(tslBeautyProcess(0, in.get(), &wide, nullptr), 0);
  EXPECT_EQ(tslBeautyProcess(0, in.get(), out.get(), nullptr), 0);  // in place
  EXPECT_EQ(tslBeautyExit(0), 0);
  EXPECT_FALSE(facecore::Ready(0));
  facecore::Reset();
}

TEST(BokehCore, HandlesArePerInitAndRefusedWhenUnknown) {
  bokehcore::Reset();
  fixtures::PaddedFrame f = fixtures::BlankFrame(16, 8, 0), g = fixtures::BlankFrame(16, 8, 0);
  TSLImage in = Descriptor(f), out = Descriptor(g);
  TSLAIBokehInitParam p = {};
  p.pConfigPath = "/c.cfg";
  p.pModelPath = "/m";
  TSLAIBokehHandle a = 0, b = 0;
  // No Init has run yet, so 1 is not a known handle.
  EXPECT_NE(TSLAIBokehPrepare(1, &in, nullptr), 0);
  EXPECT_NE(TSLAIBokehInit(nullptr, &a), 0);
  EXPECT_NE(TSLAIBokehInit(&p, nullptr), 0);
  ASSERT_EQ(TSLAIBokehInit(&p, &a), 0);
  ASSERT_EQ(TSLAIBokehInit(&p, &b), 0);
  EXPECT_NE(a, b);
  // The focus {8, 4} is inside the frame and the images are good, so only the missing Prepare can
  // cause the refusal.
  EXPECT_NE(TSLAIBokehRender(a, &in, nullptr, {8, 4}, &out, 2.0f), 0);  // not prepared
  ASSERT_EQ(TSLAIBokehPrepare(a, &in, nullptr), 0);
  TSLImage other = in;
  // Size and format stay equal; a different luma pointer alone makes it another input.
  other.pPlanePtr[0] = g.y.data();
  EXPECT_NE(TSLAIBokehRender(a, &other, nullptr, {8, 4}, &out, 2.0f), 0);  // not the prepared input
  EXPECT_NE(TSLAIBokehRender(b, &in, nullptr, {8, 4}, &out, 2.0f), 0);     // prepared on another handle
  EXPECT_NE(TSLAIBokehRender(a, &in, nullptr, {8, 4}, nullptr, 2.0f), 0);
  // A focus outside the frame, up to the extremes of the record, is refused.
  for (BPOINT far : {BPOINT{-1, 0}, BPOINT{0, -1}, BPOINT{16, 0}, BPOINT{0, 8}, BPOINT{INT_MIN, INT_MIN},
                     BPOINT{INT_MAX, INT_MAX}, BPOINT{INT_MIN, INT_MAX}})
    EXPECT_NE(TSLAIBokehRender(a, &in, nullptr, far, &out, 2.0f), 0) << far.x << "," << far.y;
  // The last pixel of the 16x8 frame is the furthest focus taken.
  EXPECT_EQ(TSLAIBokehRender(a, &in, nullptr, {15, 7}, &out, 2.0f), 0);
  // One Prepare serves more than one render.
  EXPECT_EQ(TSLAIBokehRender(a, &in, nullptr, {8, 4}, &out, 2.0f), 0);
  EXPECT_EQ(TSLAIBokehUninit(a), 0);
  // An ended handle is refused like one that was never given out.
  EXPECT_NE(TSLAIBokehUninit(a), 0);
  EXPECT_NE(TSLAIBokehPrepare(a, &in, nullptr), 0);
  EXPECT_NE(TSLAIBokehUninit(12345), 0);
  // Two Inits succeeded and one handle has ended; the refused Inits left no handle behind, and b
  // outlives a.
  EXPECT_EQ(bokehcore::LiveHandles(), 1);
  EXPECT_EQ(TSLAIBokehUninit(b), 0);
  // Blur radius grows with the value; not-a-number and negatives blur least.
  EXPECT_EQ(bokehcore::BlurRadius(std::nanf("")), 1);
  EXPECT_EQ(bokehcore::BlurRadius(-3.0f), 1);
  EXPECT_LT(bokehcore::BlurRadius(1.0f), bokehcore::BlurRadius(6.0f));
  // The radius stops at 15 even for a value far beyond the range of an int.
  EXPECT_EQ(bokehcore::BlurRadius(1e30f), 15);
  bokehcore::Reset();
}

}  // namespace
