// The camera host's reading of the engines' console lines: the outermost
// stage timers, the night engine's exposure count, the HDR fallback.
#include "tools/camera-host/engine_lines.h"

#include <gtest/gtest.h>

namespace {

// The number of ==== groups before a name is its nesting depth, and the smallest depth found in
// the log decides which timers are kept. Here the depths are 2, 1, 3 and 1, so the two timers at
// depth 1 are returned in printed order.
TEST(EngineLines, OuterStagesAreTheShallowestTimers) {
  const std::string log =
      "nMaxFrameNum=4\n"
      "==== ==== EstimateGamma                                       8 ms\n"
      "==== AddMainImage_Group                                      89 ms\n"
      "==== ==== ==== IWTBlockImage_Level0                           0 ms\n"
      "==== Fusion3DImage_Group                                   1204 ms\n"
      "==== not a timer line\n";
  // EstimateGamma is printed first but sits one level deeper, so it is left out. The last log line
  // has a single marker too, yet no milliseconds after it, so it must not count as a stage. The
  // column padding shrinks to one space.
  EXPECT_EQ(engine_lines::OuterStages(log),
            (std::vector<std::string>{"AddMainImage_Group 89 ms", "Fusion3DImage_Group 1204 ms"}));
  // The shallowest depth is relative to the log: nothing is at depth 1 here, so both timers at
  // depth 2 qualify.
  EXPECT_EQ(engine_lines::StageLine("==== ==== A Done   3 ms\n==== ==== B  12 ms\n"), "A Done 3 ms, B 12 ms");
  EXPECT_EQ(engine_lines::StageLine("no timers\n"), "none printed");
}

// ExpNum alone picks the wording: 3 gives several exposures, 1 gives one, and a log without it
// gives an empty string.
TEST(EngineLines, NightRoadFromTheExposureCount) {
  EXPECT_EQ(engine_lines::NightRoad("nMaxFrameNum=4\nx\nSameExp FrameNum=4 ExpNum=3\n"),
            "several exposures (3 of them, 4 frames of the main exposure)");
  // nMaxFrameNum=1 and FrameNum=4 disagree here, and neither may change the answer.
  EXPECT_EQ(engine_lines::NightRoad("nMaxFrameNum=1\nSameExp FrameNum=4 ExpNum=1\n"), "one exposure");
  EXPECT_EQ(engine_lines::NightRoad("nothing\n"), "");
}

// Engine lines of the night renders the summary reads (as the engine prints
// them, Android log lines indented), and what it must say of each.
TEST(EngineLines, NightSummarySaysWhatTheEngineDid) {
  // Both lines start every case's log. The main exposure is frames 0 to 3, and the highest frame
  // number is 6. With no exposure count that leaves frames 4, 5 and 6 as darker exposures. With
  // ExpNum=3 only 3 - 1 = 2 of them count, frames 4 and 5.
  const std::string init = "    I Tessaline: Ref frame Num 6\n    I Tessaline: Frames for DNS:4\n";
  struct Case {
    const char* name;
    // In the first case the expected frame is the one on the ImageID line, 0, although Frame#01
    // prints the larger Sharpenss. When one frame is taken from several exposures no line names
    // it, and the last of the main four, 4 - 1 = 3, is expected.
    std::string log;
    // Selects the reason given when a single frame is used: 100 and 640 lie below the 800 passed
    // in the loop, while 1000 does not, so there the parameter file's own frame count is the
    // reason.
    int iso;
    std::vector<std::string> lines;
  } cases[] = {
      {"one exposure below the file's lowest ISO: the sharpest frame as it was",
       init + "nMaxFrameNum=1 fYUVNoise=[5.0,0.8,0.8] SharpenGain=80\nSameExp FrameNum=4 ExpNum=1\n"
              "Frame#00 Sharpenss=3.0\nFrame#01 Sharpenss=4.0\nFrame#00 ImageID=0 Sharpenss=3.0\n",
       100,
       {"returned frame 0 as it was, no denoise and no sharpening (ISO 100 is below ISO 800, the lowest noise "
        "level of the parameter file)",
        "the night frame is registered to frame 0"}},
      {"one exposure, four frames fused onto the sharpest",
       init + "nMaxFrameNum=4 fYUVNoise=[10.7,3.0,3.0] SharpenGain=200\nSameExp FrameNum=4 ExpNum=1\n"
              "Frame#00 ImageID=2 Sharpenss=9.0\nAddMainImage Id=2...\nAddRefImage1 3...\nAddRefImage2 0...\n"
              "AddRefImage3 1...\nFusion3DImage...\n",
       3200,
       {"fused 4 frames of the one exposure (frames 2, 3, 0 and 1, frame 2 first)",
        "the night frame is registered to frame 2"}},
      {"several exposures, one base frame: the last of the main exposure, not denoised",
       init + "nMaxFrameNum=1 fYUVNoise=[5.0,0.8,0.8] SharpenGain=80\nSameExp FrameNum=4 ExpNum=3\n", 640,
       {"took frame 3 alone from the main exposure, not denoised (ISO 640 is below ISO 800, the lowest noise level "
        "of the parameter file)",
        "blended 2 darker exposures (frames 4 and 5) into it", "the night frame is registered to frame 3"}},
      {"several exposures, grouped fusion",
       init + "nMaxFrameNum=4 fYUVNoise=[10.7,3.0,3.0] SharpenGain=200\nSameExp FrameNum=4 ExpNum=4\n"
              "AddMainImage 3...\nAddRefImage1 2...\nAddRefImage2 1...\nAddRefImage3 0...\n",
       3200,
       {"fused 4 frames of the main exposure (frames 3, 2, 1 and 0, frame 3 first)",
        "blended 3 darker exposures (frames 4, 5 and 6) into it", "the night frame is registered to frame 3"}},
      {"no exposure count (the file turns it off): every frame after the main exposure is one",
       init + "nMaxFrameNum=1 fYUVNoise=[5.0,0.8,0.8] SharpenGain=80\n", 1000,
       {"took frame 3 alone from the main exposure, not denoised (the parameter file fuses one frame at ISO 1000)",
        "blended 3 darker exposures (frames 4, 5 and 6) into it", "the night frame is registered to frame 3"}},
      {"stopped before the render", init, 3200, {"the engine printed no frame count: it stopped before its render"}},
  };
  // The whole list is compared, so a missing, extra or reordered sentence fails the case.
  for (const Case& c : cases)
    EXPECT_EQ(engine_lines::NightSummary(engine_lines::ReadNightRun(c.log), c.iso, 800), c.lines) << c.name;
  // The 1 that opens the range on the same line must not be taken for an ISO level.
  EXPECT_EQ(engine_lines::LowestNightIso("nISONum=8;\nnISOList_0=800;\trange=[1,2147483647]\nnISOList_1=1200;\n"),
            800);
  // The number of levels is not a level: without a list entry the result is 0.
  EXPECT_EQ(engine_lines::LowestNightIso("nISONum=8;\n"), 0);
}

TEST(EngineLines, HdrFallbackAndItsReason) {
  const struct {
    // When several counts are printed for the failing pair, the latest one is reported: the second
    // case goes from 40 initial matches to 9 after refinement, and 9 is named.
    const char* log;
    // Used when the log prints no minimum of its own. The first case passes 12 but prints
    // MinMatchPair=128, so the sentence says 128.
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
    // Starts empty for each case, so the last one also shows that no reason is written when there
    // was no fallback.
    std::string why;
    EXPECT_EQ(engine_lines::HdrFellBack(c.log, c.min_matches, &why), c.why[0] != 0) << c.log;
    EXPECT_EQ(why, c.why) << c.log;
  }
}

}  // namespace
