// Fusion of a burst on the full and the simple roads: the result against
// the fixture's clean scene, the refusals, the noise coefficients and the
// noise update, the choice of average, and every exit checkpoint (the
// flag is raised from inside the fusion, at its n-th heap allocation).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <omp.h>

#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"
#include "platform/android/host.h"
#include "platform/android/log.h"
#include "platform/omp/omp_team.h"
#include "fixtures/burst.h"
#include "tests/memory/pool_environment.h"
#include "tests/multiframe/burst_frames.h"

namespace {

std::atomic<long> gAllocations{0};
std::atomic<long> gRaiseAt{-1};
std::atomic<std::atomic<bool>*> gFlag{nullptr};

void* Counted(std::size_t n) {
  const long k = ++gAllocations;
  if (k == gRaiseAt.load())
    if (std::atomic<bool>* flag = gFlag.load()) flag->store(true);
  return std::malloc(n ? n : 1);
}

}  // namespace

// Every heap allocation of the program is counted (see the exit sweep).
void* operator new(std::size_t n) {
  if (void* p = Counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(200ul << 20);

enum class Road { kFull, kGroup, kSimple, kSimpleW };

const char* Name(Road r) {
  switch (r) {
    case Road::kFull: return "full";
    case Road::kGroup: return "grouped";
    case Road::kSimple: return "simple";
    default: return "weighted simple";
  }
}

std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Fresh() {
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  f->bAutoGammaEnable = 0;
  f->nMinFeatureNum = 8;
  return f;
}

fixtures::Burst Small(int frames) {
  fixtures::BurstOptions o;
  o.frames = frames;
  o.width = o.height = 128;
  o.patch = 24;
  o.patch_x = o.patch_y = 40;
  o.patch_dx = 10;
  o.patch_dy = 6;
  return fixtures::MakeBurst(o);
}

// Takes the burst in on the road; false when an intake fails.
bool TakeIn(CMultiFrameYUVDNSFilterOpt& f, const fixtures::Burst& b, Road road, float* sigma) {
  const int n = (int)b.frames.size();
  CYUV420Image main;
  mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
  bool ok = true;
  switch (road) {
    case Road::kFull: ok = f.AddMainImage(&main, sigma); break;
    case Road::kGroup:
      f.bGroupingEnable = 1;
      ok = f.AllowGrouping(n) && f.AddMainImage_Group(&main, sigma);
      break;
    case Road::kSimple: ok = f.AddMainImage_Simple(&main, sigma); break;
    case Road::kSimpleW: ok = f.AddMainImage_SimpleW(&main, sigma); break;
  }
  for (int k = 1; ok && k < n; ++k) {
    CYUV420Image ref;
    mf_test::LoadFrame(ref, b.frames[k].yuv, b.width, b.height);
    switch (road) {
      case Road::kFull: ok = f.AddReferenceImage(&ref); break;
      case Road::kGroup: ok = f.AddReferenceImage_Group(&ref); break;
      case Road::kSimple: ok = f.AddReferenceImage_Simple(&ref); break;
      case Road::kSimpleW: ok = f.AddReferenceImage_SimpleW(&ref, 16); break;
    }
  }
  return ok;
}

bool Fuse(CMultiFrameYUVDNSFilterOpt& f, Road road, CYUV420Image* out) {
  switch (road) {
    case Road::kFull: return f.Fusion3DImage(out);
    case Road::kGroup: return f.Fusion3DImage_Group(out);
    case Road::kSimple: return f.Fusion3DImage_Simple(out);
    default: return f.Fusion3DImage_SimpleW(out);
  }
}

double Psnr(double rms) { return 20 * std::log10(255.0 / rms); }

// Every road beats the main frame against the clean scene; the roads that
// fuse across frames leave no ghost where the patch moved.
TEST(BurstFusion, EveryRoadIsCloserToTheCleanSceneThanTheMainFrame) {
  fixtures::BurstOptions o;
  o.frames = 4;
  o.seed = 5;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  const fixtures::Plane mainY = fixtures::LumaOf(b.frames[0].yuv, b.width, b.height);
  const double mainRms = fixtures::LumaRms(mainY, b.cleanY, b.moved, true);
  const double mainPatchRms = fixtures::LumaRms(mainY, b.cleanY, b.moved);
  for (Road road : {Road::kFull, Road::kGroup, Road::kSimple, Road::kSimpleW}) {
    for (int pre : {0, 1}) {
      SCOPED_TRACE(std::string(Name(road)) + (pre ? ", pre-denoised" : ""));
      auto f = Fresh();
      f->bPre2DEnable = pre;
      float sigma[3] = {8, 4, 4};
      CaptureStdout();
      Timer::enable(false);
      const bool in = TakeIn(*f, b, road, sigma);
      CYUV420Image out;
      const bool ok = in && Fuse(*f, road, &out);
      Timer::enable(true);
      GetCapturedStdout();
      ASSERT_TRUE(in);
      ASSERT_TRUE(ok);
      ASSERT_EQ(out.m_nWidth, b.width);
      const fixtures::Plane y = mf_test::PlaneOf([&] {
        CGrayImage g;
        out.ExtractYImage(&g);
        return g;
      }());
      const double rms = fixtures::LumaRms(y, b.cleanY, b.moved, true);
      EXPECT_GE(Psnr(rms) - Psnr(mainRms), 3.0) << rms << " vs " << mainRms;
      if (road == Road::kFull || road == Road::kGroup)
        EXPECT_LT(fixtures::LumaRms(y, b.cleanY, b.moved), mainPatchRms);
      EXPECT_EQ(f->nFrameNum, road == Road::kFull ? 0 : (road == Road::kGroup ? 4 : 4));
    }
  }
}

TEST(BurstFusion, CoefficientsAndTheMirroredWindow) {
  const fixtures::Burst b = Small(4);
  struct Case {
    int preWeights;  // bPreImageWeightEnable
    int coef;
  };
  for (const Case& c : {Case{0, 32}, Case{1, 33}}) {
    auto f = Fresh();
    f->bPre2DEnable = 0;
    f->bPreImageWeightEnable = c.preWeights;
    f->nRefPreWeight[0] = f->nRefPreWeight[1] = 128;
    f->nRefPreWeight[2] = 64;  // 128 x 53248 / 448^2
    f->nFusionWinW = 4;
    f->nFusionMask1D[0] = 3;
    float sigma[3] = {8, 4, 4};
    CaptureStdout();
    ASSERT_TRUE(TakeIn(*f, b, Road::kFull, sigma));
    CYUV420Image out;
    const bool ok = f->Fusion3DImage(&out);
    const std::string text = GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(f->NLMFilter.nMinNoiseCoef, c.coef);
    EXPECT_NE(text.find("MinNoiseCoef=" + std::to_string(c.coef) + "\n"), std::string::npos);
    EXPECT_EQ(text.find("Ref2 PreWeight=64\n") != std::string::npos, c.preWeights == 1);
    EXPECT_EQ(f->NLMFilter.bPreImageWeightEnable, c.preWeights == 1);
    EXPECT_EQ(f->nFusionMask1D[8], 3);  // entry 8 mirrors entry 0
    EXPECT_EQ(f->nFusionMask1D[5], f->nFusionMask1D[3]);
    EXPECT_EQ(f->pFeaturePoints, nullptr);
    EXPECT_EQ(f->MainPyramid[0].m_pData, nullptr);
    EXPECT_EQ(f->RefPyramid[0].m_pData, nullptr);
    EXPECT_EQ(f->nFrameNum, 0);
  }
}

TEST(BurstFusion, RefusesABurstOfOneFrameAndAnExitBeforeItStarts) {
  const fixtures::Burst b = Small(1);
  auto f = Fresh();
  f->bPre2DEnable = 0;
  float sigma[3] = {8, 4, 4};
  CaptureStdout();
  ASSERT_TRUE(TakeIn(*f, b, Road::kFull, sigma));
  CYUV420Image out;
  ASSERT_TRUE(out.Create(16, 16));
  std::fill(out.m_pBuffer, out.m_pBuffer + 16 * 16 * 3 / 2, 9);
  EXPECT_FALSE(f->Fusion3DImage(&out));
  GetCapturedStdout();
  EXPECT_EQ(out.m_nWidth, 16);
  EXPECT_EQ(out.m_pBuffer[0], 9);
  EXPECT_EQ(f->nFrameNum, 1);

  const struct {
    Road road;
    std::string line;
  } entries[] = {
      {Road::kFull, "ExitPoint:bool CMultiFrameYUVDNSFilter::Fusion3DImage(CYUV420Image*) 1361"},
      {Road::kSimple,
       "ExitPoint:bool CMultiFrameYUVDNSFilter::Fusion3DImage_Simple(CYUV420Image*) 2446"},
      {Road::kSimpleW,
       "ExitPoint:bool CMultiFrameYUVDNSFilter::Fusion3DImage_SimpleW(CYUV420Image*) 2835"},
  };
  for (const auto& e : entries) {
    f->bExitRequest = true;
    android_host::StartCapture();
    EXPECT_FALSE(Fuse(*f, e.road, &out));
    const std::vector<android_host::LogLine> log = android_host::TakeCapture();
    android_host::StopCapture();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, e.line);
    EXPECT_EQ(log[0].tag, "Tessaline");
    EXPECT_EQ(log[0].priority, ANDROID_LOG_INFO);
    EXPECT_EQ(out.m_pBuffer[0], 9);
  }
}

// The exit flag raised at every heap allocation of a fusion in turn: the
// checkpoints that report it. Nothing is checked inside (standard output
// is captured there); the caller checks what comes back.
struct Sweep {
  bool intakes = true;   // every intake succeeded
  bool plain = false;    // the fusion succeeds without the flag
  int silent = 0;        // runs that failed without reporting an exit
  std::set<int> points;  // checkpoints that reported the exit
};

// With `stopAt` the sweep ends at the first run that reports that
// checkpoint and hands over the filter and the output as that run left them.
Sweep SweepExits(const fixtures::Burst& b, Road road, bool boost, int hdr = 1, int stopAt = 0,
                 std::unique_ptr<CMultiFrameYUVDNSFilterOpt>* kept = nullptr,
                 CYUV420Image* keptOut = nullptr) {
  Sweep s;
  auto prepare = [&]() {
    auto f = Fresh();
    f->bHDREnable = hdr;
    f->bPre2DEnable = 0;
    f->bFeatureMatchEnable = 0;
    f->nAutoBoostMeanYThre = boost ? 255 : 0;
    f->nAutoBoostMeanYTarget = 255;
    float sigma[3] = {8, 4, 4};
    s.intakes = TakeIn(*f, b, road, sigma) && s.intakes;
    return f;
  };
  CaptureStdout();
  Timer::enable(false);
  auto f = prepare();
  CYUV420Image out;
  gAllocations = 0;
  s.plain = Fuse(*f, road, &out);
  const long total = gAllocations.load();
  for (long n = 1; n <= total; ++n) {
    f = prepare();
    gFlag = &f->bExitRequest;
    android_host::StartCapture();
    gAllocations = 0;
    gRaiseAt = n;
    CYUV420Image o;
    // A flag raised after the last checkpoint lets the fusion finish.
    const bool ok = Fuse(*f, road, &o);
    gRaiseAt = -1;
    gFlag = nullptr;
    const std::vector<android_host::LogLine> log = android_host::TakeCapture();
    android_host::StopCapture();
    if (!ok && log.size() != 1) ++s.silent;
    for (const android_host::LogLine& l : log)
      s.points.insert(std::atoi(l.text.substr(l.text.rfind(' ') + 1).c_str()));
    if (stopAt != 0 && s.points.count(stopAt)) {
      keptOut->Copy(&o);
      *kept = std::move(f);
      break;
    }
  }
  Timer::enable(true);
  GetCapturedStdout();
  return s;
}

TEST(BurstFusion, ExitRequestReachesEveryCheckpoint) {
  fuse::ScopedTeamSize team(1);
  const fixtures::Burst b = Small(3);
  const struct {
    Road road;
    bool boost;  // above 1.0: the long and short merge
    std::set<int> points;
  } cases[] = {
      {Road::kFull, false, {1418, 1440, 1443, 1446, 1449, 1472}},
      {Road::kSimple, true, {2458, 2480, 2498, 2512, 2560, 2565, 2568, 2571, 2574}},
      {Road::kSimpleW, true, {2857, 2869, 2887, 2901, 2922, 2954, 2957, 2960, 2971}},
      {Road::kSimple, false, {2560, 2565, 2568, 2571, 2574}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.road)) + (c.boost ? ", merged" : ""));
    const Sweep s = SweepExits(b, c.road, c.boost);
    EXPECT_TRUE(s.intakes);
    EXPECT_TRUE(s.plain);
    EXPECT_EQ(s.silent, 0);
    EXPECT_EQ(s.points, c.points);
  }
}

// Without the merge the frame is the plain average at a gain of 1.0 and
// the saturation-aware one above it, also when the merge is switched off.
TEST(BurstFusion, AverageChosenByTheBoostGain) {
  const fixtures::Burst b = Small(3);
  const struct {
    Road road;
    bool boost;
    int hdr;
    bool saturated;  // expected: the saturation-aware average
    int point;       // where the frame is taken: before the 2-D denoise
  } cases[] = {{Road::kSimple, false, 1, false, 2560},
               {Road::kSimple, true, 0, true, 2560},
               {Road::kSimpleW, true, 0, true, 2922},
               {Road::kSimpleW, false, 0, false, 2922}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.road)) + (c.boost ? ", boosted" : ""));
    std::unique_ptr<CMultiFrameYUVDNSFilterOpt> f;
    CYUV420Image out;
    SweepExits(b, c.road, c.boost, c.hdr, c.point, &f, &out);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nAutoBoostGain > 128, c.boost);
    CYUV420Image expected;
    const bool w = c.road == Road::kSimpleW;
    ASSERT_TRUE(c.saturated ? (w ? f->AvgYUVImageSatW(&expected) : f->AvgYUVImageSat(&expected))
                            : (w ? f->AvgYUVImageW(&expected) : f->AvgYUVImage(&expected)));
    ASSERT_EQ(out.m_nWidth, expected.m_nWidth);
    EXPECT_TRUE(std::equal(out.m_pBuffer, out.m_pBuffer + b.width * b.height * 3 / 2,
                           expected.m_pBuffer));
  }
}

// The averaged frame's noise: (n / 2 + N g / 128) / n, at least 1.
TEST(BurstFusion, NoiseUpdateOfTheAveragedFrame) {
  const fixtures::Burst b = Small(4);
  auto f = Fresh();
  f->bPre2DEnable = 0;
  f->bFeatureMatchEnable = 0;
  f->nAutoBoostMeanYThre = 0;  // boost gain 128
  f->nNoiseYLevelCoef[1] = 160;
  f->nNoiseUVLevelCoef[0] = 32;
  f->nMinNoiseLevelCoef[1] = 16;
  float sigma[3] = {2, 1, 1};  // entry 0: Y 40, U and V 2
  CaptureStdout();
  const bool in = TakeIn(*f, b, Road::kSimple, sigma);
  const int y0 = f->nYUVNoiseLevel[0][0], u0 = f->nYUVNoiseLevel[0][1];
  CYUV420Image out;
  const bool ok = in && f->Fusion3DImage_Simple(&out);
  GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_EQ(y0, 40);
  EXPECT_EQ(u0, 2);
  EXPECT_EQ(f->nYUVNoiseLevel[0][0], 10);
  EXPECT_EQ(f->nYUVNoiseLevel[0][1], 1);
  EXPECT_EQ(f->nMinYNoiseLevel[0], 10);  // (10 x 16 + 8) >> 4
  EXPECT_EQ(f->nFrameNum, 4);            // the simple roads keep the count
}

// Noise values near the int range saturate instead of wrapping.
TEST(BurstFusion, NoiseUpdateSaturates) {
  const fixtures::Burst b = Small(2);
  auto f = Fresh();
  f->bPre2DEnable = 0;
  f->bFeatureMatchEnable = 0;
  f->nAutoBoostMeanYThre = 255;
  f->nAutoBoostMeanYTarget = 255;  // boosted: g above 128
  f->bHDREnable = 0;
  f->nNoiseYLevelCoef[1] = 1024;
  float sigma[3] = {1e5f, 1, 1};  // Y noise saturated to the int range
  CaptureStdout();
  const bool in = TakeIn(*f, b, Road::kSimple, sigma);
  const int y0 = f->nYUVNoiseLevel[0][0];
  CYUV420Image out;
  const bool ok = in && f->Fusion3DImage_Simple(&out);
  GetCapturedStdout();
  ASSERT_TRUE(in);
  EXPECT_EQ(y0, 2147483647);
  EXPECT_GT(f->nAutoBoostGain, 128);
  // (1 + INT_MAX) / 2 after the product saturates, not a wrapped value.
  EXPECT_EQ(f->nYUVNoiseLevel[0][0], 1073741824);
  EXPECT_TRUE(ok);
}

// The fused frame does not depend on the team size.
TEST(BurstFusion, SameResultOnEveryTeamSize) {
  const fixtures::Burst b = Small(3);
  for (Road road : {Road::kFull, Road::kSimple, Road::kSimpleW}) {
    SCOPED_TRACE(Name(road));
    std::vector<uint8_t> first;
    for (int threads : {1, 2, 4, omp_get_num_procs()}) {
      fuse::ScopedTeamSize team(threads);
      auto f = Fresh();
      f->bPre2DEnable = 0;
      float sigma[3] = {8, 4, 4};
      CaptureStdout();
      Timer::enable(false);
      const bool in = TakeIn(*f, b, road, sigma);
      CYUV420Image out;
      const bool ok = in && Fuse(*f, road, &out);
      Timer::enable(true);
      GetCapturedStdout();
      ASSERT_TRUE(ok) << threads;
      std::vector<uint8_t> bytes(out.m_pBuffer, out.m_pBuffer + b.width * b.height * 3 / 2);
      if (first.empty())
        first = bytes;
      else
        EXPECT_EQ(bytes, first) << threads;
    }
  }
}

}  // namespace
