// The night pipeline on small fixture bursts: the parallel pipeline against
// the plain one on every road, what the denoise and the exposure fusion
// gain over frame 0, and the refusals of unusable bursts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "denoise/multiframe/level_maps.h"
#include "platform/omp/omp_team.h"
#include "tests/cfa/temp_dir.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/night_stage_util.h"
#include "tests/night/pipeline_util.h"

namespace {

using night_test::Road;


const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);

class Quiet : public testing::Test {
 protected:
  void SetUp() override { Timer::enable(false); }
  void TearDown() override { Timer::enable(true); }
};

using PipelineTwins = Quiet;

// The parallel pipeline (bSelectSharpRef 0) gives the plain pipeline's frame
// at every team size, on every road.
TEST_F(PipelineTwins, OptEqualsPlainOnEveryRoad) {
  for (const Road& r : night_test::Roads()) {
    SCOPED_TRACE(r.name);
    const fixtures::Burst b = night_test::BurstOf(r);
    auto plain = night_test::EngineFor<CYUVDNSSharpenProcessFlow>(r);
    night_test::LoadBurst(plain.get(), b);
    ASSERT_TRUE(night_test::Render(plain.get(), r));
    const std::vector<uint8_t> want = night_test::FrameBytes(plain->m_FrameImages[0]);
    ASSERT_EQ(want.size(), size_t(b.width) * b.height * 3 / 2);
    for (int t : night_test::TeamSizes()) {
      SCOPED_TRACE(t);
      fuse::ScopedTeamSize team(t);
      auto opt = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
      night_test::LoadBurst(opt.get(), b);
      ASSERT_TRUE(night_test::Render(opt.get(), r));
      EXPECT_TRUE(night_test::FrameBytes(opt->m_FrameImages[0]) == want);
    }
  }
}

// Without a thread for the weights, the parallel pipeline builds them after
// the fusion on its own thread, to the same frame.
TEST_F(PipelineTwins, WeightsWithoutTheirThreadGiveTheSameFrame) {
  const Road r = night_test::RoadNamed("exposures_four_base");
  const fixtures::Burst b = night_test::BurstOf(r);
  std::vector<uint8_t> frames[2];
  for (int fail = 0; fail < 2; ++fail) {
    fuse_night::testing::g_failWeightThreadStart = fail == 1;
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    night_test::LoadBurst(e.get(), b);
    EXPECT_TRUE(night_test::Render(e.get(), r));
    frames[fail] = night_test::FrameBytes(e->m_FrameImages[0]);
  }
  fuse_night::testing::g_failWeightThreadStart = false;
  ASSERT_FALSE(frames[0].empty());
  EXPECT_TRUE(frames[0] == frames[1]);
}

using PipelineResult = Quiet;

double LumaPsnr(const fixtures::Plane& a, const fixtures::Plane& b) {
  return 20.0 * std::log10(255.0 / fixtures::LumaRms(a, b));
}

// One exposure, sharpening off: the fused frame is much closer to the clean
// scene than frame 0 on the full and the grouped road.
TEST_F(PipelineResult, BurstDenoiseBeatsFrameZero) {
  for (const Road& r : night_test::Roads()) {
    if (r.exposures != 1 || r.brightness != 1.0) continue;
    SCOPED_TRACE(r.name);
    const fixtures::Burst b = night_test::BurstOf(r);
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    e->bSharpenEnable = 0;
    e->bCheckSharpnessEnable = 0;  // frame 0 is the main frame
    night_test::LoadBurst(e.get(), b);
    ASSERT_TRUE(night_test::Render(e.get(), r));
    const double before = LumaPsnr(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height), b.cleanY);
    const double after =
        LumaPsnr(fixtures::LumaOf(night_test::FrameBytes(e->m_FrameImages[0]), b.width, b.height),
                 b.cleanY);
    EXPECT_GE(after, before + 3.0) << before << " dB -> " << after << " dB";
    RecordProperty(std::string(r.name) + "_psnr_frame0_x100", (int)(100 * before));
    RecordProperty(std::string(r.name) + "_psnr_fused_x100", (int)(100 * after));
  }
}

long long Clipped(const std::vector<uint8_t>& yuv, int w, int h) {
  long long n = 0;
  for (int i = 0; i < w * h; ++i) n += yuv[i] == 255;
  return n;
}

// Several exposures: the lights that clip in every frame but the darkest
// come back from the darker frames.
TEST_F(PipelineResult, ExposureFusionRecoversClippedLights) {
  for (const Road& r : night_test::Roads()) {
    if (r.exposures == 1 || r.brightness < 1) continue;
    SCOPED_TRACE(r.name);
    const fixtures::Burst b = night_test::BurstOf(r);
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    night_test::LoadBurst(e.get(), b);
    ASSERT_TRUE(night_test::Render(e.get(), r));
    const long long before = Clipped(b.frames[0].yuv, b.width, b.height);
    const long long darkest = Clipped(b.frames.back().yuv, b.width, b.height);
    const long long after = Clipped(night_test::FrameBytes(e->m_FrameImages[0]), b.width, b.height);
    ASSERT_GT(before, 500);
    EXPECT_LT(darkest, before / 10);
    EXPECT_LT(after, before / 2) << before << " clipped in frame 0, " << after << " after";
    RecordProperty(std::string(r.name) + "_clipped_frame0", (int)before);
    RecordProperty(std::string(r.name) + "_clipped_fused", (int)after);
  }
}

// The exposure count: with lights clipping in all but the darkest frame
// every exposure stays; without them the last base frame is below the
// threshold and the burst renders as its base frames alone.
TEST_F(PipelineResult, ExposureCountDropsUnneededExposures) {
  Road r = night_test::RoadNamed("exposures_four_base");
  for (int lights : {4, 0}) {
    SCOPED_TRACE(lights);
    fixtures::BurstOptions o;
    o.width = o.height = 264;
    o.frames = 7;
    o.seed = 5;
    o.moving = {};
    o.dark = {4, 5, 6};
    o.dark_chain = true;
    o.lights = lights;
    const fixtures::Burst b = fixtures::MakeBurst(o);
    auto counted = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    counted->bAutoExpNumEnable = 1;
    night_test::LoadBurst(counted.get(), b);
    ASSERT_TRUE(night_test::Render(counted.get(), r));

    Road same = r;
    if (lights == 0) same.frames = 4, same.exposures = 1;
    auto fixed = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(same);
    night_test::LoadBurst(fixed.get(), b);
    ASSERT_TRUE(night_test::Render(fixed.get(), same));
    EXPECT_TRUE(night_test::FrameBytes(counted->m_FrameImages[0]) ==
                night_test::FrameBytes(fixed->m_FrameImages[0]));
  }
}

// One base frame and one exposure: the main frame is the result, untouched.
TEST_F(PipelineResult, SingleFrameIsCopiedUnchanged) {
  Road r = night_test::Roads().front();
  r.frames = 2;
  r.iso = 100;  // below the first ISO: one frame
  const fixtures::Burst b = night_test::BurstOf(r);
  auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
  e->bCheckSharpnessEnable = 0;
  night_test::LoadBurst(e.get(), b);
  CYUV420Image out;
  ASSERT_TRUE(e->ProcessImage(e->m_FrameImages, &out, 2, r.exposure, r.iso, 0, 0, 0, 0, 1));
  EXPECT_TRUE(night_test::FrameBytes(out) == b.frames[0].yuv);
  EXPECT_EQ(e->nMaxFrameNum, 1);
}

// One exposure with sharpness selection: the three frames the ISO allows
// are ordered sharpest first, and the sharpest frame beyond them is not
// taken.
TEST_F(PipelineResult, SharpestOfTheUsedFramesBecomesMain) {
  Road r = night_test::RoadNamed("full");
  r.iso = 1000;  // three frames
  const fixtures::Burst b = night_test::BurstOf(r);
  auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
  e->bCheckSharpnessEnable = 1;
  night_test::LoadBurst(e.get(), b);
  const int blur[4] = {3, 1, 2, 0};  // frame 3 is the sharpest of all
  for (int i = 0; i < 4; ++i) night_test::Blur(e->m_FrameImages[i], blur[i]);
  ASSERT_TRUE(night_test::Render(e.get(), r));
  EXPECT_EQ(e->nMaxFrameNum, 3);
  EXPECT_EQ(std::vector<int>(e->m_nImageID, e->m_nImageID + 3), (std::vector<int>{1, 2, 0}));
}

// Several exposures without sharpness selection: the main frame is the last
// base frame and the references go back in time from it.
TEST_F(PipelineResult, SeveralExposuresTakeTheLastBaseFrameAsMain) {
  const Road r = night_test::RoadNamed("exposures_four_base");
  const fixtures::Burst b = night_test::BurstOf(r);
  auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlow>(r);
  e->bSelectSharpRef = 1;  // the plain pipeline does not read it
  night_test::LoadBurst(e.get(), b);
  ASSERT_TRUE(night_test::Render(e.get(), r));
  EXPECT_EQ(e->nMaxFrameNum, 4);
  EXPECT_EQ(std::vector<int>(e->m_nImageID, e->m_nImageID + 4), (std::vector<int>{3, 2, 1, 0}));
}

// Pipeline dumps follow the engine's dump key.
TEST_F(PipelineResult, DumpsOnlyWhenEnabled) {
  const Road r = night_test::RoadNamed("exposures_four_base");
  const fixtures::Burst b = night_test::BurstOf(r);
  for (int dump : {0, 1}) {
    SCOPED_TRACE(dump);
    mf_test::DumpFolder upper("Dump");
    ASSERT_TRUE(upper.ok());
    ASSERT_EQ(mkdir("dump", 0700), 0);
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    e->m_bDebugDumpEnable = dump;
    night_test::LoadBurst(e.get(), b);
    EXPECT_TRUE(night_test::Render(e.get(), r));
    std::vector<std::string> lower = mf_test::Files("dump");
    for (const std::string& n : lower) unlink(("dump/" + n).c_str());
    rmdir("dump");
    if (dump == 0) {
      EXPECT_TRUE(upper.Files().empty());
      EXPECT_TRUE(lower.empty());
      continue;
    }
    const std::vector<std::string> upperFiles = upper.Files();
    const std::set<std::string> up(upperFiles.begin(), upperFiles.end());
    const std::set<std::string> low(lower.begin(), lower.end());
    for (const char* n : {"AIm_0.bmp", "AIm_3.bmp", "FusionY.bmp", "FusionYN.bmp", "FusionYS.bmp"})
      EXPECT_TRUE(up.count(n)) << n;
    for (const char* n : {"Ghost.bmp", "GhostSmooth.bmp", "Weightm_3.bmp", "WeightDS_0.bmp",
                          "WeightDSSmooth_3.bmp", "Res.bmp"})
      EXPECT_TRUE(low.count(n)) << n;
  }
}

// The timer lines of a render, label and milliseconds, in print order.
std::vector<std::pair<std::string, int>> TimerLines(const std::string& out) {
  std::vector<std::pair<std::string, int>> lines;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t ms = line.rfind(" ms");
    if (line.compare(0, 5, "==== ") != 0 || ms == std::string::npos || ms + 3 != line.size())
      continue;
    const size_t num = line.find_last_not_of("0123456789", ms - 1);
    std::string label = line.substr(0, num + 1);
    label.erase(label.find_last_not_of(' ') + 1);
    lines.emplace_back(label, std::stoi(line.substr(num + 1, ms - num - 1)));
  }
  return lines;
}

int IndexOf(const std::vector<std::pair<std::string, int>>& lines, const std::string& label) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].first == label) return static_cast<int>(i);
  return -1;
}

// The weight build's timer labels on the parallel pipeline's own thread (one
// base frame) and in the plain pipeline, with and without the ghost map: each
// label once, in the order of the stages, and the whole build ("==== HDR
// Done") timed from before the first alignment.
TEST(PipelineTimers, WeightBuildLabels) {
  struct Case {
    const char* road;
    bool opt;
    int ghost;
    std::vector<std::string> labels;  // in this order
    std::vector<std::string> absent;
  } cases[] = {
      {"exposures_one_base", true, 0,
       {"==== ==== BuildReferenceFeature_NOTHREAD", "==== ==== BuildReferenceFeature 1-nExpNum-1",
        "==== ==== ==== BuildWeightnExpNum", "==== ==== ==== SmoothBYTEImage",
        "==== ==== BuildWeight", "==== ==== SmoothBYTEImage", "==== HDR Done"},
       {"==== BuildWeight", "==== SmoothBYTEImage"}},
      {"exposures_one_base", true, 1,
       {"==== ==== BuildReferenceFeature_NOTHREAD", "==== ==== BuildReferenceFeature 1-nExpNum-1",
        "==== ==== BuildWeight", "==== ==== SmoothBYTEImage", "==== HDR Done"},
       {"==== ==== ==== BuildWeightnExpNum", "==== ==== ==== SmoothBYTEImage"}},
      {"exposures_four_base", false, 0,
       {"==== BuildReferenceFeature", "==== BuildReferenceFeature 1-nExpNum-1", "==== BuildWeight",
        "==== SmoothBYTEImage"},
       {"==== HDR Done", "==== ==== BuildWeight", "==== ==== ==== BuildWeightnExpNum",
        "==== ==== ==== SmoothBYTEImage"}},
      {"exposures_four_base", false, 1,
       {"==== BuildReferenceFeature", "==== BuildReferenceFeature 1-nExpNum-1", "==== BuildWeight",
        "==== SmoothBYTEImage"},
       {"==== HDR Done", "==== ==== BuildWeight"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.road) + (c.opt ? " opt" : " plain") + " ghost " +
                 std::to_string(c.ghost));
    const Road r = night_test::RoadNamed(c.road);
    const fixtures::Burst b = night_test::BurstOf(r);
    auto render = [&](auto e) {
      e->bGhostProcEnable = c.ghost;
      night_test::LoadBurst(e.get(), b);
      testing::internal::CaptureStdout();
      const bool ok = night_test::Render(e.get(), r);
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_TRUE(ok);
      return printed;
    };
    const std::string out = c.opt ? render(night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r))
                                  : render(night_test::EngineFor<CYUVDNSSharpenProcessFlow>(r));
    const auto lines = TimerLines(out);
    int last = -1;
    for (const std::string& l : c.labels) {
      const int at = IndexOf(lines, l);
      EXPECT_GT(at, last) << l << "\n" << out;
      last = std::max(last, at);
    }
    for (const std::string& l : c.absent) EXPECT_EQ(IndexOf(lines, l), -1) << l;
    const int done = IndexOf(lines, "==== HDR Done");
    if (done >= 0) {
      // Each inner line's milliseconds are truncated: the sum of five may
      // exceed the outer time by up to five.
      int inner = 0;
      for (const char* l : {"==== ==== BuildReferenceFeature_NOTHREAD",
                            "==== ==== BuildReferenceFeature 1-nExpNum-1",
                            "==== ==== BuildWeight", "==== ==== SmoothBYTEImage"})
        inner += lines[IndexOf(lines, l)].second;
      EXPECT_GE(lines[done].second + 5, inner) << out;
    }
  }
}

// Sets every key of the filter and of its sub-filters, the dump switches
// excepted, to its largest (or smallest) allowed value.
void SetEveryKey(CFilter* f, bool largest, bool keepIsoLadder) {
  for (tagFilterParameterItem* k = f->GetParameterList()->Head(); k != nullptr; k = k->pNext) {
    const std::string name = k->szName;
    if (name.find("Dump") != std::string::npos) continue;
    if (keepIsoLadder && name.rfind("nISOList_", 0) == 0) continue;
    *k->pValue = largest ? k->nMax : k->nMin;
  }
  if (auto* flow = dynamic_cast<CMultiFilterProcessFlow*>(f))
    for (tagFilterNode* n = flow->GetFilterHead(); n != nullptr; n = n->pNext)
      SetEveryKey(n->pFilter, largest, keepIsoLadder);
}

using PipelineKeys = Quiet;

// A parameter file with every key at the end of its range (the noise lists
// at 2147483647, the frame counts at 16, the gains, thresholds and ratios at
// their largest or smallest) renders every road without overflowing: the
// sanitizer tree fails on any signed overflow or division by zero.
TEST_F(PipelineKeys, KeysAtTheEndsOfTheirRangesRender) {
  TempDir dir;
  // With the ISO ladder at its largest, and with every frame count at 1,
  // one frame is taken: one road of each exposure count covers them.
  struct Case {
    const char* name;
    bool largest, keepIsoLadder, everyRoad;
  } cases[] = {
      {"largest, ISO ladder kept", true, true, true},
      {"largest", true, false, false},
      {"smallest, ISO ladder kept", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* path = dir.File("keys.cfg");
    {
      CYUVDNSSharpenProcessFlowOpt writer;
      SetEveryKey(&writer, c.largest, c.keepIsoLadder);
      ASSERT_TRUE(writer.SaveParameterFile(path));
    }
    for (const Road& r : night_test::Roads()) {
      if (!c.everyRoad && std::string(r.name) != "full" &&
          std::string(r.name) != "exposures_four_base")
        continue;
      SCOPED_TRACE(r.name);
      const fixtures::Burst b = night_test::BurstOf(r);
      auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
      ASSERT_TRUE(e->LoadParameterFile(path));
      EXPECT_EQ(e->nYNoiseList[7], c.largest ? 2147483647 : 1);
      e->m_MultiFrameDNSFilter.bGroupingEnable = r.grouping ? 1 : 0;
      e->bSimpleAvgSharpnessEnable = r.weighted ? 1 : 0;
      night_test::LoadBurst(e.get(), b);
      if (night_test::Render(e.get(), r)) {
        EXPECT_EQ(e->m_FrameImages[0].m_nWidth, b.width);
        EXPECT_EQ(e->m_FrameImages[0].m_nHeight, b.height);
      }
    }
  }
}

using PipelineRefusals = Quiet;

// Bursts the pipeline cannot use end with false before anything runs.
TEST_F(PipelineRefusals, UnusableBurstsFail) {
  const Road r = night_test::Roads().front();
  const fixtures::Burst b = night_test::BurstOf(r);
  struct Case {
    const char* name;
    int frames, exposures;
    bool nullOut;
    int emptySlot;  // -1: none
    int shortSlot;  // a frame two rows shorter; -1: none
  };
  const Case cases[] = {
      {"no base frame", 4, 5, false, -1, -1},
      {"nine exposures", 4, 9, false, -1, -1},
      {"no exposure", 4, 0, false, -1, -1},
      {"seventeen frames", 17, 1, false, -1, -1},
      {"null output", 4, 1, true, -1, -1},
      {"empty reference", 4, 1, false, 2, -1},
      {"empty main frame", 4, 1, false, 0, -1},
      {"frame of another size", 4, 1, false, -1, 3},
  };
  CYUV420Image slots[17];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    for (int i = 0; i < 17; ++i) mf_test::LoadFrame(slots[i], b.frames[i % 4].yuv, b.width, b.height);
    if (c.emptySlot >= 0) fuse_mf::Release(slots[c.emptySlot]);
    if (c.shortSlot >= 0) slots[c.shortSlot].Create(b.width, b.height - 2);
    CYUV420Image out;
    EXPECT_FALSE(e->ProcessImage(slots, c.nullOut ? nullptr : &out, c.frames, r.exposure, r.iso,
                                 0, 0, 0, 0, c.exposures));
  }
}

// A second render of a burst whose references the first one consumed fails
// cleanly, and leaves the first result in place.
TEST_F(PipelineRefusals, SecondRenderOfAConsumedBurstFails) {
  const Road r = night_test::Roads().front();
  const fixtures::Burst b = night_test::BurstOf(r);
  auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
  night_test::LoadBurst(e.get(), b);
  ASSERT_TRUE(night_test::Render(e.get(), r));
  const std::vector<uint8_t> first = night_test::FrameBytes(e->m_FrameImages[0]);
  EXPECT_FALSE(night_test::Render(e.get(), r));
  EXPECT_TRUE(night_test::FrameBytes(e->m_FrameImages[0]) == first);
}

}  // namespace
