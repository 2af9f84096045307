#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "hdr/pipeline/pipeline_steps.h"
#include "hdr/pipeline/pipeline_worker.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_team.h"
#include "tests/cfa/temp_dir.h"
#include "fixtures/bracket.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/hdr/pipeline_test_util.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);

using pipetest::Engine;
using pipetest::Labels;
using pipetest::RenderOnce;

fixtures::Bracket SmallBracket(int w, int h, uint64_t seed = 3) {
  fixtures::BracketOptions o;
  o.width = w;
  o.height = h;
  o.seed = seed;
  return fixtures::MakeBracket(o);
}

// A small bracket, rendered without the alignment (which needs larger
// frames to match).
const fixtures::Bracket& Small() {
  static const fixtures::Bracket b = SmallBracket(320, 240);
  return b;
}

std::unique_ptr<CMultiExposureHDRProcessFlowOpt> Unaligned(const fixtures::Bracket& b) {
  auto f = Engine(b);
  f->nGlobalAlignEnable = 0;
  return f;
}

TEST(HdrProcess, RenderPrintsItsStagesInOrderAtFullSize) {
  const fixtures::Bracket& b = Small();
  auto f = Engine(b);
  f->nGlobalAlignEnable = 0;
  const size_t timers = Timer::_time_stack.size();
  const pipetest::Render r = RenderOnce(f.get(), b);
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(r.width, b.width);
  EXPECT_EQ(r.height, b.height);
  const std::vector<std::string> want = {
      "==== ==== Binarize Done",
      "==== ==== DetectGhost Done",
      "==== ==== GhostEmbeddingIntoWeight Done",
      "==== ==== PyramidFusion Done",
      "==== ==== Stretch Done",
      "==== ==== m_LocalCurveFilter.Process Done",
      "==== ==== BGR2YCbCr",
      "==== ==== UpScaleImage AddEdge Done",
      "====@@@@@ HDR  Process Done"};
  EXPECT_EQ(Labels(r.out), want) << r.out;
  EXPECT_EQ(Timer::_time_stack.size(), timers);
  // Without the alignment the exposures are used as added.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pipetest::Bytes(f->m_YUVImages[k]), b.frames[k].yuv) << k;
  // The weight thread took every exposure and cleared nothing else.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(indexReadyOpt[k].load(), k < 3 ? -1 : 0) << k;
  EXPECT_FALSE(forceThreadExitOpt.load());
}


TEST(HdrProcess, SameFrameAtEveryTeamSizeAndWithoutWorkerThreads) {
  const fixtures::Bracket& b = Small();
  pipetest::Render base;
  {
    fuse::ScopedTeamSize team(1);
    base = RenderOnce(Unaligned(b).get(), b);
  }
  ASSERT_TRUE(base.ok);
  for (int threads : {2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    const pipetest::Render r = RenderOnce(Unaligned(b).get(), b);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.frame, base.frame) << threads;
  }
  // No thread to be had: both jobs run on the calling thread at their joins.
  fuse::PipelineWorker::FailStartsForTesting(true);
  const pipetest::Render r = RenderOnce(Unaligned(b).get(), b);
  fuse::PipelineWorker::FailStartsForTesting(false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.frame, base.frame);
  EXPECT_FALSE(forceThreadExitOpt.load());
}

// A flat 4:2:0 frame (luma y, both chroma c) taken to B, G, R and back, as
// the fixed-point conversions define it: B, G, R from 256 Y + 454 u, 256 Y -
// 88 u - 183 v, 256 Y + 359 v (u = v = c - 128), each colour's remainder
// carried from pixel to pixel in raster order; Y, Cb, Cr per pixel from B, G,
// R; each chroma sample the mean of its 2 x 2 block, the remainder carried
// from block to block.
std::vector<uint8_t> FlatThroughBGR(int w, int h, int y, int c) {
  const int u = c - 128;
  const int t[3] = {256 * y + 454 * u, 256 * y - 88 * u - 183 * u, 256 * y + 359 * u};
  std::vector<int> B(size_t(w) * h), G(B.size()), R(B.size());
  int acc[3] = {};
  for (size_t i = 0; i < B.size(); ++i) {
    int* out[3] = {&B[i], &G[i], &R[i]};
    for (int k = 0; k < 3; ++k) {
      acc[k] += std::max(t[k], 0);
      *out[k] = std::min(acc[k] >> 8, 255);
      acc[k] &= 255;
    }
  }
  std::vector<uint8_t> yuv(size_t(w) * h * 3 / 2);
  std::vector<int> Cb(B.size()), Cr(B.size());
  for (size_t i = 0; i < B.size(); ++i) {
    yuv[i] = uint8_t((29 * B[i] + 150 * G[i] + 77 * R[i] + 128) >> 8);
    Cb[i] = (128 * B[i] - 85 * G[i] - 43 * R[i]) / 256 + 128;
    Cr[i] = std::min((128 * R[i] - 107 * G[i] - 21 * B[i]) / 256 + 128, 255);
  }
  int carryU = 0, carryV = 0;
  for (int j = 0; j < h / 2; ++j)
    for (int k = 0; k < w / 2; ++k) {
      const size_t a = size_t(2 * j) * w + 2 * k, b = a + w;
      const int su = Cb[a] + Cb[a + 1] + Cb[b] + Cb[b + 1] + carryU;
      const int sv = Cr[a] + Cr[a + 1] + Cr[b] + Cr[b + 1] + carryV;
      yuv[size_t(w) * h + size_t(j) * w + 2 * k] = uint8_t(su >> 2);
      yuv[size_t(w) * h + size_t(j) * w + 2 * k + 1] = uint8_t(sv >> 2);
      carryU = su & 3;
      carryV = sv & 3;
    }
  return yuv;
}

// Flat frames: nothing to match, so the frame is the reference exposure
// alone (luma 120, chroma 132), through the local curves when they are on.
TEST(HdrProcess, FeaturelessBracketGivesTheReferenceExposure) {
  fixtures::Bracket b = SmallBracket(320, 240);
  for (size_t k = 0; k < b.frames.size(); ++k) {
    std::vector<uint8_t>& yuv = b.frames[k].yuv;
    std::fill(yuv.begin(), yuv.begin() + b.width * b.height, uint8_t(60 + 60 * k));
    std::fill(yuv.begin() + b.width * b.height, yuv.end(), uint8_t(128 + 4 * k));
  }
  for (int contrast : {1, 0}) {
    for (bool threads : {true, false}) {
      auto f = Engine(b);
      f->bContrastEnable = contrast;
      fuse::PipelineWorker::FailStartsForTesting(!threads);
      const size_t timers = Timer::_time_stack.size();
      const pipetest::Render r = RenderOnce(f.get(), b);
      fuse::PipelineWorker::FailStartsForTesting(false);
      ASSERT_TRUE(r.ok) << r.out;
      EXPECT_EQ(Labels(r.out), (std::vector<std::string>{"==== ==== AlignImages Done",
                                                          "====@@@@@ HDR  Process Done"}));
      EXPECT_EQ(Timer::_time_stack.size(), timers);
      EXPECT_FALSE(forceThreadExitOpt.load());
      if (!contrast) {
        EXPECT_EQ(r.frame, FlatThroughBGR(b.width, b.height, 120, 132)) << threads;
        continue;
      }
      // The reference through the same conversions, with its own curves.
      CYUV420Image slots[3], want;
      pipetest::Load(slots, b);
      CBGRImage bgr;
      ASSERT_TRUE(fuse::ToBGR(&slots[1], &bgr));
      testing::internal::CaptureStdout();
      Engine(b)->m_LocalCurveFilter.Process(&bgr);
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(fuse::FromBGR(&bgr, &want));
      EXPECT_EQ(r.frame, pipetest::Bytes(want)) << threads;
    }
  }
}


// A bracket of flat, bluish exposures with a one-pixel luma checkerboard of
// the same phase in each, rendered without the alignment: the half-size
// stages see flat frames (the six-tap reduction averages a checkerboard
// away), so the checkerboard of the result can only come from the fused
// full-size detail, added with its sign; and the blue (Cb above 128, Cr
// below) survives both chroma hand-overs, into the half-size exposures and
// back out of the stretched frame.
TEST(HdrProcess, FineDetailAndChromaReachTheResultTheRightWayRound) {
  fixtures::Bracket b = SmallBracket(160, 120);
  const int lo[3] = {30, 90, 170}, hi[3] = {50, 130, 230};
  const int w = b.width, h = b.height;
  for (size_t k = 0; k < b.frames.size(); ++k) {
    std::vector<uint8_t>& yuv = b.frames[k].yuv;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) yuv[y * w + x] = uint8_t((x + y) % 2 == 0 ? hi[k] : lo[k]);
    for (int i = w * h; i < int(yuv.size()); i += 2) {
      yuv[i] = 150;      // Cb
      yuv[i + 1] = 110;  // Cr
    }
  }
  for (int contrast : {0, 1}) {
    SCOPED_TRACE(contrast);
    auto f = Unaligned(b);
    f->bContrastEnable = contrast;
    const pipetest::Render r = RenderOnce(f.get(), b);
    ASSERT_TRUE(r.ok) << r.out;
    ASSERT_EQ(r.width, w);
    ASSERT_EQ(r.height, h);
    // Interior luma: each pixel of the bright phase above its right-hand
    // neighbour by at least the darkest exposure's step.
    long long sum = 0, count = 0;
    for (int y = 12; y < h - 12; ++y)
      for (int x = 12; x < w - 12; ++x) {
        const int step = r.frame[y * w + x] - r.frame[y * w + x + 1];
        const int signedStep = (x + y) % 2 == 0 ? step : -step;
        ASSERT_GE(signedStep, 2 * (hi[0] - lo[0]) / 2) << x << "," << y;
        sum += signedStep;
        ++count;
      }
    RecordProperty("mean_checkerboard_step", int(sum / count));
    for (int y = 6; y < h / 2 - 6; ++y)
      for (int x = 6; x < w / 2 - 6; ++x) {
        const uint8_t* uv = &r.frame[w * h + y * w + 2 * x];
        ASSERT_GT(uv[0], 128 + 8) << x << "," << y;
        ASSERT_LT(uv[1], 128 - 8) << x << "," << y;
      }
  }
}

// The pool running out part of the way through a render (the budgets reach
// the conversion, the weight thread, the ghost stages and the pyramid
// fusion) either leaves a whole frame, the fresh engine's,
// or fails the render with the result as it was; both threads are joined,
// every timer closed, and the next render is a fresh engine's.
TEST(HdrProcess, RenderRunningOutOfMemoryFailsAndTheEngineStaysUsable) {
  const fixtures::Bracket& b = Small();
  const pipetest::Render fresh = RenderOnce(Unaligned(b).get(), b);
  ASSERT_TRUE(fresh.ok);
  auto f = Unaligned(b);
  const size_t timers = Timer::_time_stack.size();
  int failed = 0;
  std::vector<unsigned long> budgets = {0, 64ul << 20};
  for (unsigned long k = 1; k <= 14; ++k) budgets.push_back(k << 18);  // 256 KiB steps
  for (unsigned long budget : budgets) {
    for (bool threads : {true, false}) {
      if (!threads && budget % (1ul << 20) != 0) continue;
      pipetest::Load(f->m_YUVImages, b);
      CYUV420Image result;
      ASSERT_TRUE(result.Create(4, 2));
      std::memset(result.m_pBuffer, 7, 12);
      fuse::PipelineWorker::FailStartsForTesting(!threads);
      bool ok;
      testing::internal::CaptureStdout();
      {
        hdrtest::ExhaustPool limited(budget);
        ok = f->Process(f->m_YUVImages, &result, 3, 1);
      }
      const std::string out = testing::internal::GetCapturedStdout();
      fuse::PipelineWorker::FailStartsForTesting(false);
      EXPECT_EQ(Timer::_time_stack.size(), timers) << budget;
      EXPECT_FALSE(forceThreadExitOpt.load()) << budget;
      if (ok) {
        EXPECT_EQ(pipetest::Bytes(result), fresh.frame) << budget;
      } else {
        ++failed;
        EXPECT_EQ(pipetest::Bytes(result), std::vector<unsigned char>(12, 7)) << budget;
        EXPECT_EQ(out.find("HDR  Process Done"), std::string::npos) << budget;
      }
    }
  }
  EXPECT_GE(failed, 10);
  const pipetest::Render again = RenderOnce(f.get(), b);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.frame, fresh.frame);
}

TEST(HdrProcess, BadArgumentsAreRefusedBeforeAnyStage) {
  const fixtures::Bracket& b = Small();
  auto f = Unaligned(b);
  pipetest::Load(f->m_YUVImages, b);
  CYUV420Image mixed[3];
  pipetest::Load(mixed, b);
  ASSERT_TRUE(mixed[2].Create(b.width - 2, b.height));
  CYUV420Image result;
  struct Case {
    CYUV420Image* exposures;
    CYUV420Image* result;
    int n, ref;
  } cases[] = {{nullptr, &result, 3, 1},       {f->m_YUVImages, nullptr, 3, 1},
               {f->m_YUVImages, &result, 0, 0}, {f->m_YUVImages, &result, 9, 1},
               {f->m_YUVImages, &result, 3, 3}, {f->m_YUVImages, &result, 3, -1},
               {f->m_YUVImages, &result, 4, 1}, {mixed, &result, 3, 1}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f->Process(c.exposures, c.result, c.n, c.ref));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result.m_pBuffer, nullptr);
  }
}

TEST(HdrProcess, SaturationMaskMarksWhatClipsInAllThreeColours) {
  struct Case {
    unsigned char b, g, r;
    int threshold, mask;
  } cases[] = {{250, 250, 250, 8, 11}, {246, 255, 255, 8, 0},  {255, 250, 255, 8, 11},
               {255, 255, 255, 8, 16}, {247, 247, 247, 8, 8},  {240, 240, 240, 0, 1},
               {239, 255, 255, 0, 0},  {10, 20, 30, 0, 0},     {255, 255, 255, 16, 16}};
  CBGRImage image;
  ASSERT_TRUE(image.Create(int(sizeof cases / sizeof cases[0]), 1));
  for (const Case& c : cases) {
    const int x = int(&c - cases);
    image.m_pData[3 * x] = c.b;
    image.m_pData[3 * x + 1] = c.g;
    image.m_pData[3 * x + 2] = c.r;
  }
  for (int threshold : {0, 8, 16}) {
    CGrayImage mask;
    ASSERT_TRUE(fuse::SaturationMask(&image, threshold, &mask));
    for (const Case& c : cases) {
      if (c.threshold != threshold) continue;
      EXPECT_EQ(mask.m_pData[&c - cases], c.mask) << (&c - cases);
    }
  }
}

// The mask is built (and dumped) only with the saturation check on.
TEST(HdrProcess, SaturationMaskDumpFollowsTheCheck) {
  const fixtures::Bracket& b = Small();
  for (int check : {1, 0}) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("Dump"), 0700), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.File("")), 0);
    auto f = Unaligned(b);
    f->bDebugDumpEnable = 1;
    f->bCheckSatuEnable = check;
    const pipetest::Render r = RenderOnce(f.get(), b);
    CGrayImage dumped;
    const bool there = dumped.LoadBitmapFile((char*)"Dump/SatuMask.bmp");
    ASSERT_EQ(chdir(here), 0);
    unlink(dir.File("Dump/SatuMask.bmp"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(there, check == 1);
    if (there) {
      EXPECT_EQ(dumped.m_nWidth, b.width / 2);
      EXPECT_EQ(dumped.m_nHeight, b.height / 2);
    }
  }
}

// Key variants that change the path render at the frames' size, each with
// a frame of its own; the ghost detection and embedding are skipped as a
// whole without ghost processing (their lines stay, the kept ghost map too).
TEST(HdrProcess, KeyVariantsRenderAtFullSize) {
  const fixtures::Bracket& b = Small();
  const pipetest::Render base = RenderOnce(Unaligned(b).get(), b);
  ASSERT_TRUE(base.ok);
  struct Variant {
    const char* name;
    int CMultiExposureHDRProcessFlow::*key;
    int value;
    bool changes;  // the darkest exposure has no clipped pixel to limit the stretch
  } variants[] = {
      // No ghost region in this bracket: the ghost stages and the
      // re-linearisation leave the picture as it is.
      {"no ghosts", &CMultiExposureHDRProcessFlow::bGhostProcessEnable, 0, false},
      {"no saturation check", &CMultiExposureHDRProcessFlow::bCheckSatuEnable, 0, false},
      {"five taps", &CMultiExposureHDRProcessFlow::bPyramidFilter, 1, true},
      {"no local curves", &CMultiExposureHDRProcessFlow::bContrastEnable, 0, true},
      {"no re-linearisation", &CMultiExposureHDRProcessFlow::bGhostRelinearizeEnable, 0, false}};
  for (const Variant& v : variants) {
    auto f = Unaligned(b);
    f.get()->*v.key = v.value;
    ASSERT_TRUE(f->m_GhostImage.Create(6, 4));
    std::memset(f->m_GhostImage.m_pData, 77, 24);
    const pipetest::Render r = RenderOnce(f.get(), b);
    ASSERT_TRUE(r.ok) << v.name;
    EXPECT_EQ(r.width, b.width);
    EXPECT_EQ(r.height, b.height);
    EXPECT_EQ(r.frame != base.frame, v.changes) << v.name;
    EXPECT_EQ(Labels(r.out), Labels(base.out)) << v.name;
    const bool kept = f->m_GhostImage.m_nWidth == 6 && f->m_GhostImage.m_pData[23] == 77;
    EXPECT_EQ(kept, v.key == &CMultiExposureHDRProcessFlow::bGhostProcessEnable) << v.name;
    if (v.key == &CMultiExposureHDRProcessFlow::bGhostProcessEnable) {
      EXPECT_EQ(r.out.find("GhostArea="), std::string::npos);
    }
  }
  // Odd half sizes (321 x 241) still give the frame's size.
  const fixtures::Bracket odd = SmallBracket(642, 482);
  const pipetest::Render r = RenderOnce(Unaligned(odd).get(), odd);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.width, 642);
  EXPECT_EQ(r.height, 482);
}


// A white patch in every exposure: the darkest one clips there, so the
// saturation check shapes the stretch.
fixtures::Bracket WithClippedPatch(fixtures::Bracket b) {
  for (fixtures::BracketFrame& fr : b.frames) {
    for (int y = 20; y < 80; ++y)
      for (int x = 20; x < 100; ++x) {
        fr.yuv[size_t(y) * b.width + x] = 255;
        fr.yuv[size_t(b.width) * b.height + size_t(y / 2) * b.width + (x & ~1)] = 128;
        fr.yuv[size_t(b.width) * b.height + size_t(y / 2) * b.width + (x | 1)] = 128;
      }
  }
  return b;
}

int GhostArea(const std::string& out, int* threshold) {
  const size_t at = out.find("GhostArea=");
  if (at == std::string::npos) return -1;
  int area = -1;
  std::sscanf(out.c_str() + at, "GhostArea=%d pixels, Th=%d", &area, threshold);
  return area;
}

// A shot whose ghosts cover too much of the picture turns the saturation
// limit off for itself only: the next shot equals a fresh engine's.
TEST(HdrProcess, GhostHeavyShotLeavesTheNextShotAsAFreshEngineRendersIt) {
  fixtures::BracketOptions o;
  o.width = 320;
  o.height = 240;
  o.object_size = 0.6;
  o.object_x = 0.2;
  o.object_y = 0.1;
  o.object_dx = 60;
  o.object_dy = 40;
  const fixtures::Bracket heavy = fixtures::MakeBracket(o);
  const fixtures::Bracket clean = WithClippedPatch(SmallBracket(320, 240, 5));

  auto fresh = Unaligned(clean);
  const pipetest::Render want = RenderOnce(fresh.get(), clean);
  ASSERT_TRUE(want.ok);
  auto unchecked = Unaligned(clean);
  unchecked->bCheckSatuEnable = 0;
  ASSERT_NE(RenderOnce(unchecked.get(), clean).frame, want.frame)
      << "the clean shot must depend on the saturation check";

  auto f = Unaligned(heavy);
  const pipetest::Render first = RenderOnce(f.get(), heavy);
  ASSERT_TRUE(first.ok);
  int th = 0;
  const int area = GhostArea(first.out, &th);
  ASSERT_GT(area, th) << first.out;
  EXPECT_EQ(f->bCheckSatuEnable, 1);
  const pipetest::Render next = RenderOnce(f.get(), clean);
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(next.frame, want.frame);

  // Also after the embedding was run on its own, outside a render.
  f->m_nLoadedCheckSatuEnable = 1;
  f->bCheckSatuEnable = 0;
  EXPECT_EQ(RenderOnce(f.get(), clean).frame, want.frame);
  EXPECT_EQ(f->m_nLoadedCheckSatuEnable, -1);
}

}  // namespace
