// Engines and bursts for the night pipeline tests.
#pragma once

#include <gtest/gtest.h>

#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/memory/timer.h"
#include "platform/android/host.h"
#include "night/flow/night_flow.h"
#include "night/pipeline/pipeline_testing.h"
#include "fixtures/burst.h"
#include "tests/multiframe/burst_frames.h"

namespace night_test {

// A test that reads the engine's log lines: the timers off (their lines would
// crowd the log), the log captured, and no exit point left armed afterwards.
class LoggedPipelineTest : public testing::Test {
 protected:
  void SetUp() override {
    Timer::enable(false);
    android_host::StartCapture();
  }
  void TearDown() override {
    fuse_night::testing::g_raiseExitAt = 0;
    android_host::StopCapture();
    Timer::enable(true);
  }
};

// One of the pipeline's roads: the burst and the engine settings that lead
// there.
struct Road {
  const char* name;
  int frames;       // burst length
  int exposures;    // nExpNum
  int iso;
  int exposure;     // nExposure of frame 0
  bool grouping;    // the denoiser's bGroupingEnable
  bool weighted;    // bSimpleAvgSharpnessEnable
  double brightness;
};

// Full, grouped, weighted simple and simple average with one exposure;
// several exposures with one base frame, and with four on each variant.
inline std::vector<Road> Roads() {
  return {
      {"full", 4, 1, 3200, 10, false, true, 1.0},
      {"grouped", 4, 1, 3200, 10, true, true, 1.0},
      {"weighted", 4, 1, 6400, 100, false, true, 0.12},
      {"simple", 4, 1, 6400, 100, false, false, 0.12},
      {"exposures_one_base", 4, 4, 400, 10, false, true, 1.6},
      {"exposures_four_base", 7, 4, 3200, 10, false, true, 1.6},
      {"exposures_grouped", 7, 4, 3200, 10, true, true, 1.6},
      {"exposures_weighted", 7, 4, 6400, 100, false, true, 0.08},
      {"exposures_simple", 7, 4, 6400, 100, false, false, 0.08},
  };
}

inline Road RoadNamed(const std::string& name) {
  for (const Road& r : Roads())
    if (name == r.name) return r;
  ADD_FAILURE() << "no road " << name;
  return Roads().front();
}

// A small burst of the road: base frames, then (several exposures) one
// frame per further exposure, each 4 times darker, with lights that clip in
// every frame but the darkest.
inline fixtures::Burst BurstOf(const Road& r, uint64_t seed = 3) {
  fixtures::BurstOptions o;
  o.width = 264;
  o.height = 264;
  o.frames = r.frames;
  o.seed = seed;
  o.brightness = r.brightness;
  o.shot_noise = 0.5;
  o.moving = {};
  if (r.exposures > 1) {
    for (int k = r.frames - r.exposures + 1; k < r.frames; ++k) o.dark.push_back(k);
    o.dark_chain = true;
    o.lights = 4;
  }
  return fixtures::MakeBurst(o);
}

// An engine as Init leaves it with the shipped sample parameters (dumps
// off, noise lists for the fixture burst), and the road's settings.
template <class Engine>
std::unique_ptr<Engine> EngineFor(const Road& r) {
  auto e = std::make_unique<Engine>();
  EXPECT_TRUE(e->LoadParameterFile(NIGHT_SAMPLE_CFG));
  e->m_bDebugDumpEnable = 0;
  e->m_MultiFrameDNSFilter.bDumpDebugFile = 0;
  e->m_LocalCurveFilter.bDumpDebugFile = 0;
  e->m_SharpenFilter.bDebugDumpFile = 0;
  e->m_MultiFrameDNSFilter.bGroupingEnable = r.grouping ? 1 : 0;
  e->bSimpleAvgSharpnessEnable = r.weighted ? 1 : 0;
  e->bAutoExpNumEnable = 0;
  return e;
}

inline void LoadBurst(CYUVDNSSharpenProcessFlow* e, const fixtures::Burst& b) {
  for (size_t i = 0; i < b.frames.size(); ++i)
    mf_test::LoadFrame(e->m_FrameImages[i], b.frames[i].yuv, b.width, b.height);
}

inline std::vector<uint8_t> FrameBytes(const CYUV420Image& f) {
  if (f.m_pBuffer == nullptr) return {};
  return std::vector<uint8_t>(f.m_pBuffer, f.m_pBuffer + (size_t)f.m_nWidth * f.m_nHeight * 3 / 2);
}

// Renders as the API does: the result into slot 0.
template <class Engine>
bool Render(Engine* e, const Road& r, int frames = -1) {
  return e->ProcessImage(e->m_FrameImages, &e->m_FrameImages[0], frames < 0 ? r.frames : frames,
                         r.exposure, r.iso, 0, 0, 0, 0, r.exposures);
}

// Box-blurs the luma of a 4:2:0 frame `times` times (3x3, edges kept), so
// that frames measure different sharpness.
inline void Blur(CYUV420Image& f, int times) {
  const int w = f.m_nWidth, h = f.m_nHeight;
  std::vector<uint8_t> src(f.m_pY, f.m_pY + (size_t)w * h);
  for (int t = 0; t < times; ++t) {
    for (int y = 1; y + 1 < h; ++y)
      for (int x = 1; x + 1 < w; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += src[(size_t)(y + dy) * w + x + dx];
        f.m_pY[(size_t)y * w + x] = (uint8_t)((sum + 4) / 9);
      }
    src.assign(f.m_pY, f.m_pY + (size_t)w * h);
  }
}

}  // namespace night_test
