/*
 * Checks the parameters, the starting state and the parameter file of the HDR flow. A fresh flow
 * is saved and its lines are compared, by position, with a table of keys, defaults and ranges;
 * after them the blocks of the three member filters are looked up by name. Curves and derived
 * members are read straight after construction. Finally a changed flow is saved, loaded into a
 * second one and saved again, and both texts must be equal.
 */
#include "hdr/fusion/hdr_flow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cfa/temp_dir.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// Saves the filter into the test's directory and returns the file line by line. A failed save is
// recorded but does not stop the test, which then compares whatever could be read. Blank lines are
// kept as empty strings, and the search for blocks relies on them.
std::vector<std::string> SavedLines(CFilter& filter, TempDir& dir, const char* name) {
  char* path = dir.File(name);
  EXPECT_TRUE(filter.SaveParameterFile(path));
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Key {
  const char* name;
  std::vector<int> values;  // one per item; a single value for a vector key is repeated
  int lo, hi;
  bool vector;
};

// The flow's keys in registration order with their defaults and ranges.
const std::vector<Key>& FlowKeys() {
  // The static table is built once, so the returned reference stays valid. Its order is part of
  // the test: a key registered elsewhere in the flow shifts all later lines, and the entry here
  // has to move with it.
  static const std::vector<Key> keys = {
      {"bDebugDumpEnable", {0}, 0, 1, false},
      {"bLogoEnable", {1}, 0, 1, false},
      {"bBGRProcessEnable", {0}, 0, 1, false},
      {"nGlobalAlignEnable", {1}, 0, 1, false},
      {"bCheckSatuEnable", {1}, 0, 1, false},
      {"bGhostProcessEnable", {1}, 0, 1, false},
      {"bGhostRelinearizeEnable", {1}, 0, 1, false},
      {"bContrastEnable", {1}, 0, 1, false},
      {"nFusionWeightSelect", {1}, 0, 2, false},
      {"bConstantBrightnessTargetEnable", {1}, 0, 1, false},
      {"nGoodBrightnessTarget", {176, 128, 80, 128, 128, 128, 128, 128}, 0, 255, true},
      {"bRefDifferentWeightEnable", {1}, 0, 1, false},
      {"pBrightnessDiffList", {256, 1024, 2304, 4096, 6400, 9216, 12544, 16384}, 0, 65535, true},
      {"pBrightnessWList", {128, 80, 64, 32, 16, 8, 4, 1}, 0, 128, true},
      {"pBrightnessDiffListRef", {256, 1024, 2304, 4096, 6400, 9216, 12544, 16384}, 0, 65535, true},
      {"pBrightnessWListRef", {128, 128, 128, 128, 96, 80, 32, 1}, 0, 128, true},
      {"bMax2ExpWeightEnable", {1}, 0, 1, false},
      {"bNormalizeWeightEnable", {1}, 0, 1, false},
      {"nDominateWTh", {80}, 0, 255, false},
      {"nTopLevel", {1}, 0, 10, false},
      {"nMinDeghostLevel", {0}, 0, 16, false},
      {"nMaxDeghostLevel", {4}, 0, 16, false},
      {"nStartDeghostLevel", {3}, 0, 16, false},
      {"nMaxGhostRegionNum", {32}, 0, 128, false},
      {"nGhostBinaryThresh", {64}, 0, 255, false},
      {"nMinConnectAreaPer", {50}, 0, 16384, false},
      {"nGhostLimitPerTh", {5000}, 0, 16384, false},
      {"bSaturationMethod", {0}, 0, 1, false},
      {"nSatuValueTh", {240}, 0, 255, false},
      {"nRegionEdgeWeightW", {0}, 0, 16, false},
      {"bMaxMeanWeightFill", {1}, 0, 1, false},
      {"nMaxDecrease", {1}, 0, 10, false},
      {"nGhostRegionSaturatePerTh", {5700}, 0, 16384, false},
      {"nGhostEdgeSaturatePerTh", {3200}, 0, 16384, false},
      {"DeGhostStrength", {256}, 0, 256, false},
      {"bKeepHighLightDetailEnable", {1}, 0, 1, false},
      {"bKeepDarkDetailEnable", {1}, 0, 1, false},
      {"nMaxHighLevel", {287}, 0, 512, false},
      {"nMinHighLevel", {224}, 0, 512, false},
      {"nMinLowLevel", {-32}, -255, 255, false},
      {"nMaxLowLevel", {32}, -255, 255, false},
      {"nHLPercetage", {256}, 0, 65536, false},
      {"nDarkPercetage", {256}, 0, 65536, false},
      {"nHistStatType", {0}, 0, 4, false},
      {"nLowLevelStep", {16}, 0, 16, false},
      {"nHighLevelStep", {16}, 0, 16, false},
      {"nSaturatePsThre", {16}, 1, 128, false},
      {"nSaturateThre", {8}, 0, 16, false},
      {"bShadowDetailEnhanceEnable", {1}, 0, 1, false},
      {"nSharpenYThList", {16, 32, 48, 64, 80, 96, 112, 128}, 0, 255, true},
      {"nSharpenYWList", {32, 29, 26, 24, 21, 18, 16, 16}, 0, 128, true},
      {"nLevelSharpen", {16, 16, 12, 8, 4, 2, 0, 0}, 0, 16, true},
      {"bExtendHL", {1}, 0, 1, false},
      {"nExtendHLSatuThre", {224}, 0, 255, true},
      {"nExtendHLSlope", {64}, 0, 1024, true},
      {"nRatio", {32}, 16, 256, true},
      {"bEdgeCompensateEnable", {1}, 0, 1, false},
      {"nMaxCompensateGain", {160}, 128, 160, false},
      {"nGhostSmoothIter", {2}, 0, 16, false},
      {"bUseDilatedGhost", {1}, 0, 1, false},
      {"bPyramidFilter", {0}, 0, 1, false},
      {"bUpScaleImageDither", {0}, 0, 1, false},
      {"bDownScaleImageDither", {0}, 0, 1, false},
      {"bDownScaleOtherDither", {0}, 0, 1, false},
      {"bUpScaleOtherDither", {0}, 0, 1, false},
  };
  return keys;
}

TEST(HdrFlow, FreshEngineWritesTheTableItemsBeforeTheMemberBlocks) {
  CMultiExposureHDRProcessFlowOpt flow;
  // The Opt class reports the plain class name, so its saved block carries that name too.
  EXPECT_STREQ(flow.GetFilterName(), "CMultiExposureHDRProcessFlow");
  EXPECT_STREQ(flow.GetStrCFgVersion(), "0.0.0.0");
  EXPECT_EQ(flow.m_ConnectionCheck.nConnectivity, 8);
  ASSERT_EQ(FlowKeys().size(), 65u);

  // The file opens with a blank line and the filter's name, and the items follow.
  std::vector<std::string> expected = {"", "CMultiExposureHDRProcessFlow"};
  for (const Key& k : FlowKeys()) {
    const int items = k.vector ? 8 : 1;
    for (int i = 0; i < items; ++i) {
      std::ostringstream s;
      s << k.name;
      if (k.vector) s << "_" << i;
      // A vector key is written as eight numbered lines, for example "nRatio_5=32;" followed by a
      // tab and "range=[16,256]". A key listed with one value uses it for all eight items.
      s << "=" << k.values[k.values.size() == 1 ? 0 : i] << ";\trange=[" << k.lo << "," << k.hi << "]";
      expected.push_back(s.str());
    }
  }
  // The 65 keys are 54 single ones and 11 vectors of eight, so 54 + 88 = 142 item lines come after
  // the two header lines.
  ASSERT_EQ(expected.size(), 2u + 142u);
  TempDir dir;
  const std::vector<std::string> lines = SavedLines(flow, dir, "params.txt");
  // Stopping here on a short file keeps the indexed comparison below inside the vector.
  ASSERT_GT(lines.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  // The member blocks follow in list order.
  std::vector<std::string> blocks;
  // A blank line announces a block and the line after it holds the name; the bound on i + 1 keeps
  // that second read valid.
  for (size_t i = expected.size(); i + 1 < lines.size(); ++i)
    if (lines[i].empty()) blocks.push_back(lines[i + 1]);
  const std::vector<std::string> names = {"CMultipleImagesAlignFilter", "CGhostProcessFilter",
                                          "CLocalAutoCurveFilter"};
  std::vector<std::string> members;
  // Blocks with other names may lie between the three, so only these are kept for the order check.
  // The first and last blocks of the file are then checked separately.
  for (const std::string& b : blocks)
    if (b == names[0] || b == names[1] || b == names[2]) members.push_back(b);
  EXPECT_EQ(members, names);
  EXPECT_EQ(blocks.front(), names[0]);
  EXPECT_EQ(blocks.back(), names[2]);
}

TEST(HdrFlow, ToneCurvesAndDerivedMembers) {
  CMultiExposureHDRProcessFlow flow;
  const int gamma[34] = {0,   16,  32,  56,  76,  93,  106, 118, 129, 139, 150, 158,
                         166, 174, 181, 188, 192, 197, 202, 207, 210, 214, 218, 222,
                         225, 229, 232, 236, 239, 242, 246, 249, 252, 255};
  for (int i = 0; i < 34; ++i) {
    // After 0 and 4 the levels rise in steps of 8: i = 2 gives 8 and i = 32 gives 248. The last
    // point is 255 instead of 256.
    const int linear = i == 0 ? 0 : i == 1 ? 4 : i == 33 ? 255 : 8 * (i - 1);
    EXPECT_EQ(flow.m_nLinearLevelList[i], linear) << i;
    // The extended list equals the linear one except at its last point, where it ends at 1023.
    EXPECT_EQ(flow.m_nLinearLevelListExt[i], i == 33 ? 1023 : linear) << i;
    EXPECT_EQ(flow.m_nGammaLevelList[i], gamma[i]) << i;
  }
  EXPECT_EQ(flow.m_nLowLevel, 0);
  EXPECT_EQ(flow.m_nHighLevel, 255);
  EXPECT_EQ(flow.m_nMinWeight, 1);
  EXPECT_EQ(flow.m_nMaxWeight, 128);
  EXPECT_EQ(flow.m_nExposureNum, 0);
  EXPECT_EQ(flow.m_nWeightLevels, 0);
  // The reference keeps each row an array; a copy would decay to a pointer, and the inner loop
  // could not run over it.
  for (auto& row : flow.nRatioMatrix)
    for (int v : row) EXPECT_EQ(v, 0);
  // The count agrees with the three member blocks found in the saved file.
  EXPECT_EQ(flow.GetFilterCount(), 3);
}

TEST(HdrFlow, SaveLoadSaveKeepsTheText) {
  TempDir dir;
  CMultiExposureHDRProcessFlowOpt first;
  // The flow's own values differ from their defaults of 1, -32 and 32 and lie inside their ranges,
  // so a load that did nothing would be noticed. They cover a plain key, a negative value and one
  // item of a vector, and the next one belongs to a member filter.
  first.nTopLevel = 3;
  first.nMinLowLevel = -200;
  first.nRatio[5] = 48;
  first.m_GhostFilter.nMinGhostLevel = 1;
  const std::vector<std::string> saved = SavedLines(first, dir, "a.txt");
  CMultiExposureHDRProcessFlowOpt second;
  ASSERT_TRUE(second.LoadParameterFile(dir.File("a.txt")));
  EXPECT_EQ(second.nTopLevel, 3);
  EXPECT_EQ(second.nMinLowLevel, -200);
  EXPECT_EQ(second.nRatio[5], 48);
  EXPECT_EQ(second.m_GhostFilter.nMinGhostLevel, 1);
  // The second save uses another file name, and comparing the full text also covers the keys that
  // are not checked one by one above.
  EXPECT_EQ(SavedLines(second, dir, "b.txt"), saved);
}

}  // namespace
