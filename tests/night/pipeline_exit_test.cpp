// Exit checkpoints of the parallel night pipeline and of its weight thread:
// a cancel raised exactly at each numbered checkpoint ends the render with
// false and the checkpoint's log line; one raised while the weight thread
// runs ends it at the thread's checkpoint and then at the pipeline's first
// check after the join. The plain pipeline never stops.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/host.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/pipeline_util.h"

namespace {

using night_test::Road;
using night_test::RoadNamed;

const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);

const char kPipeline[] =
    "bool CYUVDNSSharpenProcessFlowOpt::ProcessImage(CYUV420Image*, CYUV420Image*, int, int, "
    "int, int, int, int, int, int)";
const char kThread[] =
    "void hdrThread(CYUVDNSSharpenProcessFlowOpt*, CYUV420Image*, int, CImageDataArray_BYTE*, "
    "CImageDataArray_BYTE*, int)";


std::vector<std::string> ExitLines() {
  std::vector<std::string> out;
  for (const auto& l : android_host::TakeCapture())
    if (l.text.rfind("ExitPoint:", 0) == 0) out.push_back(l.text);
  return out;
}

std::string Line(const char* sig, int n) {
  return std::string("ExitPoint:") + sig + " " + std::to_string(n);
}

struct Case {
  const char* road;
  int point;
  std::vector<std::string> lines;  // the exit lines, in order
};

class PipelineExits : public night_test::LoggedPipelineTest {};

TEST_F(PipelineExits, EveryCheckpointEndsTheRender) {
  std::vector<Case> cases;
  auto P = [](int n) { return Line(kPipeline, n); };
  auto T = [](int n) { return Line(kThread, n); };
  for (int n : {147, 203, 248, 336, 599, 647, 690, 703, 717, 1115, 1127, 1134, 1166, 1178, 1191,
                1204})
    cases.push_back({"exposures_four_base", n, {P(n)}});
  const std::vector<std::pair<const char*, std::vector<int>>> variants = {
      {"full", {384, 397, 411}},
      {"grouped", {455, 468, 482}},
      {"weighted", {508, 521, 535}},
      {"simple", {549, 562, 576}},
      {"exposures_grouped", {756, 798, 809, 823}},
      {"exposures_weighted", {844, 884, 901}},
      {"exposures_simple", {924, 961, 974}},
      {"exposures_one_base", {995}},
  };
  for (const auto& v : variants)
    for (int n : v.second) cases.push_back({v.first, n, {P(n)}});
  // The weight thread's checkpoints; the pipeline stops at its first check
  // after the join (full road: 717; the simple roads: 1115).
  for (int n : {10, 45, 78, 92, 116})
    cases.push_back({"exposures_four_base", n, {T(n), P(717)}});
  cases.push_back({"exposures_four_base", 18, {T(18), T(45), P(717)}});
  cases.push_back({"exposures_weighted", 116, {T(116), P(1115)}});

  std::string loaded;
  fixtures::Burst b;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.road) + " " + std::to_string(c.point));
    const Road r = RoadNamed(c.road);
    if (loaded != c.road) {
      b = night_test::BurstOf(r);
      loaded = c.road;
    }
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    night_test::LoadBurst(e.get(), b);
    ExitLines();
    fuse_night::testing::g_raiseExitAt = c.point;
    EXPECT_FALSE(night_test::Render(e.get(), r));
    fuse_night::testing::g_raiseExitAt = 0;
    EXPECT_EQ(ExitLines(), c.lines);
    // Once raised, the flag stays: the next render stops at its entry.
    EXPECT_FALSE(night_test::Render(e.get(), r));
    EXPECT_EQ(ExitLines(), std::vector<std::string>{P(147)});
  }
}

TEST_F(PipelineExits, PlainPipelineIgnoresTheFlag) {
  const Road r = RoadNamed("exposures_four_base");
  const fixtures::Burst b = night_test::BurstOf(r);
  auto want = night_test::EngineFor<CYUVDNSSharpenProcessFlow>(r);
  night_test::LoadBurst(want.get(), b);
  ASSERT_TRUE(night_test::Render(want.get(), r));
  auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
  night_test::LoadBurst(e.get(), b);
  e->SetForceExit(true);
  ASSERT_TRUE(night_test::Render(static_cast<CYUVDNSSharpenProcessFlow*>(e.get()), r));
  EXPECT_TRUE(night_test::FrameBytes(e->m_FrameImages[0]) ==
              night_test::FrameBytes(want->m_FrameImages[0]));
  EXPECT_TRUE(ExitLines().empty());
}

// The weight thread's function on its own: the half-size weights of the K
// exposures, or nothing when the engine is already cancelled (checkpoint 10).
TEST_F(PipelineExits, WeightThreadFunctionDeliversHalfSizeWeights) {
  const Road r = RoadNamed("exposures_four_base");
  const fixtures::Burst b = night_test::BurstOf(r);
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    night_test::LoadBurst(e.get(), b);
    e->m_nImageID[0] = 3;
    e->SetForceExit(cancelled);
    ExitLines();
    CImageDataArray<unsigned char> W, Ws;
    hdrThread(e.get(), e->m_FrameImages, 4, &W, &Ws, 4);
    if (cancelled) {
      EXPECT_EQ(W.m_pData, nullptr);
      EXPECT_EQ(ExitLines(), std::vector<std::string>{Line(kThread, 10)});
      continue;
    }
    for (auto* m : {&W, &Ws}) {
      EXPECT_EQ(m->m_nWidth, b.width / 2);
      EXPECT_EQ(m->m_nHeight, b.height / 2);
      EXPECT_EQ(m->m_nChannels, 4);
    }
    EXPECT_TRUE(ExitLines().empty());
  }
}

// A cancel from another thread at any moment of a render with the weight
// thread: the render ends with false and a checkpoint line, or (raised too
// late) finishes; either way no thread is left behind.
TEST(PipelineThreads, CancelFromAnotherThreadAtAnyMoment) {
  Timer::enable(false);
  const Road r = RoadNamed("exposures_four_base");
  const fixtures::Burst b = night_test::BurstOf(r);
  for (int delayMs : {0, 30, 120}) {
    SCOPED_TRACE(delayMs);
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    night_test::LoadBurst(e.get(), b);
    android_host::StartCapture();
    std::thread notify([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      e->SetForceExit(true);
      e->m_MultiFrameDNSFilter.bExitRequest = true;
    });
    const bool done = night_test::Render(e.get(), r);
    notify.join();
    const std::vector<std::string> lines = ExitLines();
    android_host::StopCapture();
    if (!done) EXPECT_FALSE(lines.empty());
  }
  Timer::enable(true);
}

}  // namespace
