// The camera host's reading of the engines' console lines: the outermost
// stage timers, the night engine's exposure count, the HDR fallback.
#include "tools/camera-host/engine_lines.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineLines, OuterStagesAreTheShallowestTimers) {
  const std::string log =
      "nMaxFrameNum=4\n"
      "==== ==== EstimateGamma                                       8 ms\n"
      "==== AddMainImage_Group                                      89 ms\n"
      "==== ==== ==== IWTBlockImage_Level0                           0 ms\n"
      "==== Fusion3DImage_Group                                   1204 ms\n"
      "==== not a timer line\n";
  EXPECT_EQ(engine_lines::OuterStages(log),
            (std::vector<std::string>{"AddMainImage_Group 89 ms", "Fusion3DImage_Group 1204 ms"}));
  EXPECT_EQ(engine_lines::StageLine("==== ==== A Done   3 ms\n==== ==== B  12 ms\n"), "A Done 3 ms, B 12 ms");
  EXPECT_EQ(engine_lines::StageLine("no timers\n"), "none printed");
}

TEST(EngineLines, NightRoadFromTheExposureCount) {
  EXPECT_EQ(engine_lines::NightRoad("x\nSameExp FrameNum=4 ExpNum=3\n"),
            "several exposures (4 frames of the main exposure, 3 exposures)");
  EXPECT_EQ(engine_lines::NightRoad("SameExp FrameNum=7 ExpNum=1\n"), "one exposure (7 frames)");
  EXPECT_EQ(engine_lines::NightRoad("nothing\n"), "");
}

TEST(EngineLines, HdrFallbackAndItsReason) {
  const struct {
    const char* log;
    int min_matches;
    const char* why;  // empty: no fallback
  } cases[] = {
      {"Match Pair=37, MinMatchPair=128\nPyramid Match 0 with 1 fail\n", 12,
       "the alignment of exposures 0 and 1 failed (37 feature matches where the alignment needs 128)"},
      {" image: 210 Feature points found\nFindInitMatchPair _Exp1_2: 40\nInit Match Pair=40 \n"
       "Refine: nMatchPair=9, MinFeatureNum=12\nPyramid Match 1 with 2 fail\n",
       12, "the alignment of exposures 1 and 2 failed (9 feature matches where the alignment needs 12)"},
      // Small frames: no feature point, so no match count printed.
      {" image: 0 Feature points found\nPyramid Match 0 with 1 fail\n", 12,
       "the alignment of exposures 0 and 1 failed (0 feature points found, so 0 feature matches where the "
       "alignment needs 12)"},
      {" image: 5 Feature points found\nPyramid Match 0 with 1 fail\n", 12,
       "the alignment of exposures 0 and 1 failed (5 feature points found, fewer than 12 of them matched, which "
       "the alignment needs)"},
      {" image: 300 Feature points found\nFindInitMatchPair _Exp0_1: 80\nFinal Match Pair=60\n"
       "Too few match in RANSAC\nPyramid Match 0 with 1 fail\n",
       12, "the alignment of exposures 0 and 1 failed (60 feature matches, too few of them agreeing on one motion)"},
      {"Detecting Feature points fail, 1-th\nPyramid Match 1 with 2 fail\n", 12,
       "the alignment of exposures 1 and 2 failed (the feature detection failed)"},
      // What an earlier pair printed says nothing about the failing one.
      {" image: 0 Feature points found\nBestNum=90 Homograph Matrix:\nPyramid Match 1 with 2 fail\n", 12,
       "the alignment of exposures 1 and 2 failed"},
      {"Match Pair=300, MinMatchPair=128\nPyramid Match 1 with 2 fail\n", 12, "the alignment of exposures 1 and 2 failed"},
      {"Pyramid Match 1 with 2 fail\n", 0, "the alignment of exposures 1 and 2 failed"},
      {"Match Pair=300, MinMatchPair=128\nGlobal Alignement Done\n", 12, ""},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(engine_lines::HdrFellBack(c.log, c.min_matches, &why), c.why[0] != 0) << c.log;
    EXPECT_EQ(why, c.why) << c.log;
  }
}

}  // namespace
