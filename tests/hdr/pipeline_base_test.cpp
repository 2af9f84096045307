/*
 * Renders small synthetic brackets through the base HDR flow along its three paths: YUV input at
 * half resolution, YUV input at full resolution, and BGR input. Stage labels printed to stdout
 * show which stages ran and in what order, while the global ready and exit flags show whether the
 * thread hand-over was used and how it ended. Further tests take away pool memory or image
 * texture, to see a render fail as a whole or fall back to the reference exposure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "hdr/pipeline/pipeline_steps.h"
#include "hdr/pipeline/pipeline_worker.h"
#include "fixtures/bracket.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/hdr/pipeline_test_util.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);

using pipetest::Labels;
using pipetest::RenderOnce;
using Strings = std::vector<std::string>;

const fixtures::Bracket& Small() {
  // Built on the first call and then shared, so a test that changes the bracket has to work on a
  // copy.
  static const fixtures::Bracket b = [] {
    fixtures::BracketOptions o;
    o.width = 320;
    o.height = 240;
    o.seed = 3;
    return fixtures::MakeBracket(o);
  }();
  return b;
}

// The base class as an engine would set it up, without the alignment.
std::unique_ptr<CMultiExposureHDRProcessFlow> Base(const fixtures::Bracket& b) {
  std::unique_ptr<CMultiExposureHDRProcessFlow> f = pipetest::Engine(b);
  f->nGlobalAlignEnable = 0;
  return f;
}

size_t Count(const std::string& out, const std::string& what) {
  size_t n = 0;
  for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
  return n;
}

TEST(HdrBaseProcess, HalfResolutionPathRunsBothThreadsOnItsOwnFlags) {
  const fixtures::Bracket& b = Small();
  pipetest::Render threaded;
  // The threaded render goes first because the other one is compared with its saved frame.
  for (bool threads : {true, false}) {
    auto f = Base(b);
    // 5 in the other flow's flags is a marker: reading it back below shows the base class did not
    // use them.
    for (auto& r : indexReadyOpt) r.store(5);
    fuse::PipelineWorker::FailStartsForTesting(!threads);
    const pipetest::Render r = RenderOnce(f.get(), b);
    // The switch is not tied to this flow, so it is put back before an assertion can leave the
    // test and make later renders run without threads.
    fuse::PipelineWorker::FailStartsForTesting(false);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.width, b.width);
    EXPECT_EQ(r.height, b.height);
    EXPECT_EQ(Labels(r.out),
              (Strings{"==== ==== Binarize Done", "==== ==== DetectGhost Done",
                       "==== ==== GhostEmbeddingIntoWeight Done", "==== ==== PyramidFusion Done",
                       "==== ==== Stretch Done", "==== ==== m_LocalCurveFilter.Process Done",
                       "==== ==== UpScaleImage AddEdge Done", "====@@@@@ HDR  Process Done"}));
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(indexReady[k].load(), k < 3 ? -1 : 0) << k;
      EXPECT_EQ(indexReadyOpt[k].load(), 5) << k;
    }
    EXPECT_FALSE(forceThreadExit.load());
    if (threads)
      threaded = r;
    else
      EXPECT_EQ(r.frame, threaded.frame);
  }
}

TEST(HdrBaseProcess, FullResolutionPathRunsEveryStageOnTheCallingThread) {
  const fixtures::Bracket& b = Small();
  auto f = Base(b);
  f->bBGRProcessEnable = 1;
  f->bGhostProcessEnable = 0;
  // Marker value: this path must build its weights without the thread hand-over, so the slots
  // still hold 5 afterwards.
  for (auto& r : indexReady) r.store(5);
  const pipetest::Render r = RenderOnce(f.get(), b);
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(r.width, b.width);
  EXPECT_EQ(r.height, b.height);
  EXPECT_EQ(Labels(r.out), Strings{"====@@@@@ HDR  Process Done"});
  for (auto& ready : indexReady) EXPECT_EQ(ready.load(), 5);
  // The weights are built at the frames' own size.
  EXPECT_NE(r.out.find("Level0 size=[320x240]"), std::string::npos) << r.out;
  // Without ghost processing the map is cleared at exposure 0's size.
  ASSERT_EQ(f->m_GhostImage.m_nWidth, b.width);
  ASSERT_EQ(f->m_GhostImage.m_nHeight, b.height);
  const unsigned char* g = f->m_GhostImage.m_pData;
  EXPECT_TRUE(std::all_of(g, g + b.width * b.height, [](unsigned char v) { return v == 0; }));

  // With ghosts and re-linearisation but no ghost region the weights are
  // built once: nothing moved them, so the exposures stay as they are.
  auto again = Base(b);
  again->bBGRProcessEnable = 1;
  const pipetest::Render once = RenderOnce(again.get(), b);
  ASSERT_TRUE(once.ok);
  // The single build expected below depends on the bracket producing no ghost pixels, so that is
  // checked first.
  ASSERT_NE(once.out.find("GhostArea=0 pixels"), std::string::npos) << once.out;
  EXPECT_EQ(Count(once.out, "Build Weight Pyramid: Level0 "), 1u) << once.out;
}

// Exposures already in B, G, R: timed ghost detection and later stages, the
// weights built once whatever bGhostRelinearizeEnable says, no closing line.
TEST(HdrBaseProcess, BGRInputBuildsTheWeightsOnce) {
  const fixtures::Bracket& b = Small();
  // Ghost processing on and off must print the same stages, so one label list serves both runs.
  for (int ghosts : {1, 0}) {
    auto f = Base(b);
    f->bGhostRelinearizeEnable = 1;
    f->bGhostProcessEnable = ghosts;
    std::vector<CBGRImage> e(3);
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(e[k].Create(b.width, b.height));
      std::memcpy(e[k].m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
    }
    CYUV420Image result;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f->Process(e.data(), &result, 3, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.m_nWidth, b.width);
    EXPECT_EQ(result.m_nHeight, b.height);
    EXPECT_EQ(Labels(out), (Strings{"==== ==== DetectGhost Done", "==== ==== Stretch Done",
                                    "==== ==== m_LocalCurveFilter.Process Done",
                                    "==== ==== BGR2YCbCr Done"}))
        << out;
    EXPECT_EQ(Count(out, "Build Weight Pyramid: Level0 "), 1u) << out;
  }
}

// Without memory the BGR form fails instead of reporting a frame it does
// not have; the YUV forms likewise.
TEST(HdrBaseProcess, RendersWithoutMemoryFail) {
  const fixtures::Bracket& b = Small();
  auto f = Base(b);
  std::vector<CBGRImage> e(3);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(e[k].Create(b.width, b.height));
    std::memcpy(e[k].m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
  }
  // Everything the renders read is allocated now; inside the loop the pool is exhausted and a
  // failed load would hide a failed render.
  pipetest::Load(f->m_YUVImages, b);
  for (int path : {0, 1, 2}) {
    f->bBGRProcessEnable = path == 1;
    CYUV420Image result;
    bool ok;
    testing::internal::CaptureStdout();
    {
      hdrtest::ExhaustPool full;
      ok = path < 2 ? f->Process(f->m_YUVImages, &result, 3, 1) : f->Process(e.data(), &result, 3, 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << path;
    // A failed render must not leave an exit request behind, or the next thread to start could
    // quit at once.
    EXPECT_FALSE(forceThreadExit.load());
  }
  EXPECT_TRUE(RenderOnce(f.get(), b).ok);
}

// Nothing to match: every base path gives the reference exposure alone.
TEST(HdrBaseProcess, AlignmentFailureGivesTheReferenceExposure) {
  fixtures::Bracket b = Small();
  for (size_t k = 0; k < b.frames.size(); ++k) {
    std::vector<uint8_t>& yuv = b.frames[k].yuv;
    // Flat brightness of 60, 120 and 180 with one chroma value leaves no structure to align on.
    // The first width * height bytes are the brightness plane.
    std::fill(yuv.begin(), yuv.begin() + b.width * b.height, uint8_t(60 + 60 * k));
    std::fill(yuv.begin() + b.width * b.height, yuv.end(), uint8_t(128));
  }
  CYUV420Image slots[3], want;
  pipetest::Load(slots, b);
  CBGRImage reference;
  ASSERT_TRUE(fuse::ToBGR(&slots[1], &reference));
  CBGRImage curved;
  ASSERT_TRUE(curved.Copy(&reference));
  testing::internal::CaptureStdout();
  // The expected frame is exposure 1 passed through the curve filter alone, with settings from the
  // same Engine helper as the tested flows.
  pipetest::Engine(b)->m_LocalCurveFilter.Process(&curved);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fuse::FromBGR(&curved, &want));

  for (int path : {0, 1, 2}) {  // half resolution, full resolution, BGR input
    // Engine is used directly, because Base would switch off the alignment whose failure is wanted
    // here.
    std::unique_ptr<CMultiExposureHDRProcessFlow> f = pipetest::Engine(b);
    f->bBGRProcessEnable = path == 1;
    CYUV420Image result;
    bool ok;
    testing::internal::CaptureStdout();
    if (path < 2) {
      pipetest::Load(f->m_YUVImages, b);
      ok = f->Process(f->m_YUVImages, &result, 3, 1);
    } else {
      std::vector<CBGRImage> e(3);
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(fuse::ToBGR(&slots[k], &e[k]));
      ok = f->Process(e.data(), &result, 3, 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << path;
    EXPECT_EQ(pipetest::Bytes(result), pipetest::Bytes(want)) << path;
    // Binarize is the first stage label of a normal half-resolution render, so its absence shows
    // that the ghost stages were not entered.
    EXPECT_EQ(out.find("Binarize"), std::string::npos) << path;
    EXPECT_FALSE(forceThreadExit.load());
  }
}

}  // namespace
