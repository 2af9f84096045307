// What the night pipeline prints and logs on its way and when it fails, the
// exposure count at its threshold, the sharpness pre-weights it hands to the
// denoiser, and its three stage switches at 0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/android/host.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/pipeline_util.h"

namespace {

using night_test::Road;
using night_test::RoadNamed;

const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);

class PipelineMessages : public night_test::LoggedPipelineTest {
 protected:
  static bool Logged(const std::string& text) {
    for (const auto& l : android_host::TakeCapture())
      if (l.tag == "Tessaline" && l.text == text) return true;
    return false;
  }
  static bool Has(const std::string& out, const std::string& line) {
    return out.find(line) != std::string::npos;
  }
};

// Renders and returns what went to standard output.
template <class Engine>
std::string Printed(Engine* e, const Road& r, bool* ok, int frames = -1, int exposures = -1,
                    int margin = 0) {
  testing::internal::CaptureStdout();
  *ok = e->ProcessImage(e->m_FrameImages, &e->m_FrameImages[0], frames < 0 ? r.frames : frames,
                        r.exposure, r.iso, margin, margin, margin, margin,
                        exposures < 0 ? r.exposures : exposures);
  return testing::internal::GetCapturedStdout();
}

template <class Engine>
std::unique_ptr<Engine> Loaded(const Road& r, const fixtures::Burst& b) {
  auto e = night_test::EngineFor<Engine>(r);
  night_test::LoadBurst(e.get(), b);
  return e;
}

// Every failure line at its cause: no base frame (the parallel pipeline logs
// it, the plain one prints it), a sharpness rectangle the margins leave too
// small, a main intake without memory, and a burst fusion that is asked to
// stop.
TEST_F(PipelineMessages, FailureLines) {
  const Road r = RoadNamed("full");
  const fixtures::Burst b = night_test::BurstOf(r);
  bool ok = true;
  {
    auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
    Printed(e.get(), r, &ok, 4, 5);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Logged("Too few images for DNS\n"));
    auto plain = Loaded<CYUVDNSSharpenProcessFlow>(r, b);
    const std::string out = Printed(plain.get(), r, &ok, 4, 5);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Has(out, "Too few images for DNS\n")) << out;
    EXPECT_FALSE(Logged("Too few images for DNS\n"));
  }
  {
    auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
    e->bCheckSharpnessEnable = 1;
    const std::string out = Printed(e.get(), r, &ok, -1, -1, 100);  // 64 x 64 left
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Has(out, "CheckSharpness Fail!!!\n")) << out;
  }
  {
    auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
    e->bCheckSharpnessEnable = 0;
    std::string out;
    {
      hdrtest::ExhaustPool empty;
      out = Printed(e.get(), r, &ok);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Has(out, "Add Main Image Fail!!!\n")) << out;
  }
  {
    auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
    e->m_MultiFrameDNSFilter.bExitRequest = true;  // read only by the full fusion
    const std::string out = Printed(e.get(), r, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Has(out, "Fusion3DImage...\n")) << out;
    EXPECT_TRUE(Has(out, "Fusion3DImage Fail!!!\n")) << out;
    EXPECT_FALSE(Has(out, "Add Main Image Fail!!!")) << out;
  }
}

// Frames with exactly `count[k]` luma samples of 255 (the rest at most 254).
void SetSaturated(CYUV420Image* f, int count) {
  const int n = f->m_nWidth * f->m_nHeight;
  for (int i = 0; i < n; ++i) f->m_pY[i] = std::min<unsigned char>(f->m_pY[i], 254);
  for (int i = 0; i < count; ++i) f->m_pY[(i * 7919) % n] = 255;
}

// The exposure count: the threshold is nSaturatedPsThre x w x h / 65536
// (16 x 264 x 264 / 65536 = 17.01, so 17); a frame with exactly that many
// saturated samples does not stop the count, the first with fewer does.
// The render is cancelled right after the count (checkpoint 248).
TEST_F(PipelineMessages, ExposureCountStopsBelowTheThreshold) {
  const Road r = RoadNamed("exposures_four_base");  // frames 3 to 6 are counted
  const fixtures::Burst b = night_test::BurstOf(r);
  struct Case {
    int counts[4];  // frames 3, 4, 5, 6
    int exposures;
  } cases[] = {
      {{17, 17, 16, 0}, 3},
      {{16, 17, 17, 17}, 1},
      {{17, 17, 17, 17}, 4},  // none below: the count stays
      {{18, 0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exposures);
    auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
    e->bAutoExpNumEnable = 1;
    for (int k = 0; k < 4; ++k) SetSaturated(&e->m_FrameImages[3 + k], c.counts[k]);
    fuse_night::testing::g_raiseExitAt = 248;
    bool ok = true;
    const std::string out = Printed(e.get(), r, &ok);
    fuse_night::testing::g_raiseExitAt = 0;
    EXPECT_FALSE(ok);
    std::string want = "SaturatedThre=17\n";
    for (int k = 0; k < 4; ++k) {
      want += "EV" + std::to_string(3 + k) + " SaturatedPixelNum=" + std::to_string(c.counts[k]) +
              "\n";
      if (c.counts[k] < 17) break;
    }
    want += "SameExp FrameNum=4 ExpNum=" + std::to_string(c.exposures) + "\n";
    EXPECT_TRUE(Has(out, want)) << out;
  }
}

// The pre-weights from the measured sharpness s of each frame, r = s(ref) /
// s(main): full and grouped min(128, trunc(r r 128 + 0.5)), the weighted
// simple average trunc(r r 16) within 1..16; the groups' sharpness is the
// mean of their frames'.
TEST_F(PipelineMessages, PreWeightsFollowTheMeasuredSharpness) {
  for (const char* name : {"full", "grouped", "weighted"}) {
    SCOPED_TRACE(name);
    const Road r = RoadNamed(name);
    const fixtures::Burst b = night_test::BurstOf(r);
    auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
    e->bCheckSharpnessEnable = 1;
    const int blur[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i) night_test::Blur(e->m_FrameImages[i], blur[i]);
    // The sharpness the pipeline will measure, on copies (the render
    // consumes the references); its noise argument is the Y noise level.
    const fuse_night::IsoSettings iso = fuse_night::SettingsFromISO(
        r.iso, e->nISONum, e->nISOList, e->nYNoiseList, e->nUNoiseList, e->nVNoiseList,
        e->nMaxFrameNumList, e->nSharpenGainList);
    double s[4];
    for (int i = 0; i < 4; ++i) {
      CYUV420Image copy;
      ASSERT_TRUE(copy.Copy(&e->m_FrameImages[i]));
      ASSERT_TRUE(e->m_CheckSharpnessFilter.CheckSharpnessImage(&copy, (int)iso.fYUVNoise[0], s[i],
                                                                0, 0, 0, 0));
    }
    bool ok = false;
    const std::string out = Printed(e.get(), r, &ok);
    ASSERT_TRUE(ok) << out;
    const int n = e->nMaxFrameNum;
    ASSERT_EQ(n, 4);
    const int* id = e->m_nImageID;
    const auto& m = e->m_MultiFrameDNSFilter;
    bool below = false;
    const int refs = std::string(name) == "grouped" ? m.nGroupSize : n;
    for (int j = 1; j < refs; ++j) {
      const double q = s[id[j]] / s[id[0]];
      int want;
      if (std::string(name) == "weighted") {
        want = std::min(16, std::max(1, (int)(q * q * 16)));
      } else {
        want = std::min(128, (int)std::floor(q * q * 128 + 0.5));
      }
      below = below || want < (std::string(name) == "weighted" ? 16 : 128);
      EXPECT_EQ(m.nRefPreWeight[j - 1], want) << j;
    }
    EXPECT_TRUE(below);  // the blurred references weigh less than the main frame
    if (std::string(name) != "grouped") continue;
    const int G = m.nGroupSize;
    ASSERT_EQ(m.nGroupNum, 2);
    double group[2] = {};
    for (int g = 0; g < 2; ++g) {
      for (int k = 0; k < G; ++k) group[g] += s[id[g * G + k]];
      group[g] /= G;
      char line[64];
      std::snprintf(line, sizeof line, "Group%d Sharpness=%f\n", g, group[g]);
      EXPECT_TRUE(Has(out, line)) << line << out;
    }
    const double q = group[1] / group[0];
    EXPECT_EQ(m.nGroupPreWeight[0], std::min(128, (int)std::floor(q * q * 128 + 0.5)));
  }
}

// Unmeasured frames all have sharpness 16: each group's too.
TEST_F(PipelineMessages, UnmeasuredGroupsHaveSharpnessSixteen) {
  const Road r = RoadNamed("grouped");
  const fixtures::Burst b = night_test::BurstOf(r);
  auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
  e->bCheckSharpnessEnable = 0;
  bool ok = false;
  const std::string out = Printed(e.get(), r, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(Has(out, "Group0 Sharpness=16.000000\nGroup1 Sharpness=16.000000\n")) << out;
}

// The several-exposure stages that the switches skip print nothing and
// leave the frame as it is without them; their timer lines stay.
TEST_F(PipelineMessages, StageSwitchesAtZeroSkipTheirStages) {
  const Road r = RoadNamed("exposures_one_base");
  const fixtures::Burst b = night_test::BurstOf(r);
  struct Case {
    const char* key;
    int CYUVDNSSharpenProcessFlow::*member;
    std::vector<const char*> gone;    // printed only with the switch on
    std::vector<const char*> labels;  // printed either way
  } cases[] = {
      {"bNormalizeSatHDREnable", &CYUVDNSSharpenProcessFlow::bNormalizeSatHDREnable,
       {"Normalize done\n"}, {"==== NormalizeFusionImage"}},
      {"bContrastEnable", &CYUVDNSSharpenProcessFlow::bContrastEnable, {"LocalCurve done\n"},
       {"==== m_LocalCurveFilter.ProcessOpt"}},
      {"bGhostProcEnable", &CYUVDNSSharpenProcessFlow::bGhostProcEnable,
       {"ghostmap process done done\n", "Ghost modified Weight map done\n"},
       {"==== ==== ==== BuildWeightnExpNum"}},
  };
  Timer::enable(true);
  std::vector<uint8_t> frames[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    for (int on = 1; on >= 0; --on) {
      auto e = Loaded<CYUVDNSSharpenProcessFlowOpt>(r, b);
      e.get()->*c.member = on;
      e->bClipExtendEnable = 0;  // fused luma above 511, for the normalisation to act on
      bool ok = false;
      const std::string out = Printed(e.get(), r, &ok);
      ASSERT_TRUE(ok);
      for (const char* line : c.gone) EXPECT_EQ(Has(out, line), on == 1) << line;
      for (const char* label : c.labels)
        if (on == 0 || std::string(c.key) != "bGhostProcEnable") EXPECT_TRUE(Has(out, label));
      frames[on] = night_test::FrameBytes(e->m_FrameImages[0]);
    }
    EXPECT_FALSE(frames[0] == frames[1]);
  }
}

}  // namespace
