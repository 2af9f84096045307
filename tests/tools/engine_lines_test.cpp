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
  std::string why;
  EXPECT_TRUE(engine_lines::HdrFellBack("Match Pair=37, MinMatchPair=128\nPyramid Match 0 with 1 fail\n", &why));
  EXPECT_EQ(why, "the alignment of exposures 0 and 1 failed (37 feature matches where the alignment needs 128)");
  EXPECT_TRUE(engine_lines::HdrFellBack("Pyramid Match 1 with 2 fail\n", &why));
  EXPECT_EQ(why, "the alignment of exposures 1 and 2 failed");
  EXPECT_FALSE(engine_lines::HdrFellBack("Match Pair=300, MinMatchPair=128\nGlobal Alignement Done\n", &why));
}

}  // namespace
