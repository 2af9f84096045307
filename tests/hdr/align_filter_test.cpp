/*
 * Checks how the alignment filter's parameters are written as text, read back and brought into
 * range. A fresh filter is saved through a scratch file, and its lines are compared with the
 * expected keys, defaults and block order. The same text, edited by key inside a named block, is
 * then loaded to see which members take the new values. The Opt class and its base each have their
 * own sub-filters under the same names, so that test looks at one object through both types.
 */
#include "hdr/alignment/align_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cfa/temp_dir.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/memory/pool_environment.h"

namespace {

// Initialised before main runs, so the pool environment is registered ahead of the first test.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

std::string SavedText(CFilter& filter) {
  TempDir dir;
  char* path = dir.File("params.txt");
  // A failed save is only recorded, because the fatal ASSERT form cannot be used in a function
  // that returns a value. The text is copied out before the scratch directory goes away.
  EXPECT_TRUE(filter.SaveParameterFile(path));
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A leading newline yields an empty first line, while a final newline adds no line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(AlignFilter, FreshObjectWritesTheKeysInOrderWithDefaultsThenBothSubFilterBlocks) {
  CMultipleImagesAlignFilterOpt filter;
  const std::vector<std::string> lines = Lines(SavedText(filter));
  const char* expected[] = {
      "", "CMultipleImagesAlignFilter",
      "bDumpDebug=1;\trange=[0,1]",
      "nFeatureMatchLevel=3;\trange=[0,8]",
      "nHistogramMatchingLevel=0;\trange=[0,8]",
      "nMaxSearchX=20;\trange=[1,256]",
      "nMaxSearchY=20;\trange=[0,256]",
      "nInitMatchThreX=2;\trange=[1,8]",
      "nInitMatchThreY=2;\trange=[1,8]",
      "nMinFeatureNum=128;\trange=[8,1024]",
      "bRefineMatchEnable=1;\trange=[0,1]",
      "nRefineMatchThreX=4;\trange=[1,32]",
      "nRefineMatchThreY=4;\trange=[1,32]",
      "nMatchLevel=3;\trange=[0,8]",
      "nRANSACMaxIt=100;\trange=[1,1000]",
      "nRANSACThre_0=4;\trange=[1,16]",
      "nRANSACThre_1=4;\trange=[1,16]",
      "nRANSACPsThre_0=90;\trange=[0,100]",
      "nRANSACPsThre_1=95;\trange=[0,100]",
      "bAlignPyramidFilter=0;\trange=[0,1]",
      "bAlignPyramidDither=0;\trange=[0,1]",
      "", "CFeaturePointDetection"};
  const size_t n = sizeof(expected) / sizeof(expected[0]);
  // Guards the indexing in the loop below.
  ASSERT_GT(lines.size(), n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  // Array parameters count once per element, so the two RANSAC pairs contribute four of the 19.
  EXPECT_EQ(filter.m_ParamList.Count(), 19);
  // The warp filter's block follows the detector's, and nothing else.
  int blocks = 0;
  // Every block opens with an empty line, so three of them mean the filter itself, the detector
  // and the warp filter. The last line is left out of the count.
  for (size_t i = 0; i + 1 < lines.size(); ++i) blocks += lines[i].empty();
  EXPECT_EQ(blocks, 3);
  size_t warp = 0;
  for (size_t i = n; i < lines.size(); ++i)
    if (lines[i] == "CHomographMappingFilter") warp = i;
  // The start value 0 doubles as "not found" and fails this check.
  EXPECT_GT(warp, n);
  EXPECT_TRUE(lines[warp - 1].empty());
  // The pair homographies are 3x3 from the start.
  for (CMatrix& m : filter.m_Homography) {
    EXPECT_EQ(m.GetRowSize(), 3);
    EXPECT_EQ(m.GetColSize(), 3);
  }
}

// Replaces the value of the first line starting with "key=" after `from`.
void SetValue(std::string& text, const std::string& block, const std::string& key,
              const std::string& value) {
  // Starting from the block's heading keeps the edit out of an earlier block that may hold the
  // same key.
  const size_t start = text.find("\n" + block + "\n");
  ASSERT_NE(start, std::string::npos) << block;
  const size_t at = text.find("\n" + key + "=", start);
  ASSERT_NE(at, std::string::npos) << key;
  // Skips the newline, the key and the equals sign; the text up to the semicolon is replaced, so
  // "95" becomes "77" and the range note stays.
  const size_t v = at + key.size() + 2;
  text.replace(v, text.find(';', v) - v, value);
}

TEST(AlignFilter, LoadedSubFilterBlocksFillTheBaseMembersAndLeaveTheOptOnesAtDefaults) {
  CMultipleImagesAlignFilterOpt filter;
  CMultipleImagesAlignFilter& base = filter;
  std::string text = SavedText(filter);
  const int thre = filter.m_FeaturePointDetection.nThre;
  SetValue(text, "CMultipleImagesAlignFilter", "bDumpDebug", "0");
  SetValue(text, "CMultipleImagesAlignFilter", "nRANSACPsThre_1", "77");
  // Picks a value that is sure to differ from the default: one less, or 1 when the default is 0.
  SetValue(text, "CFeaturePointDetection", "nThre", std::to_string(thre == 0 ? 1 : thre - 1));
  SetValue(text, "CHomographMappingFilter", "bBicubicEnable", "0");
  ASSERT_TRUE(filter.LoadParameterFromString(text.c_str(), nullptr));
  EXPECT_EQ(filter.bDumpDebug, 0);
  EXPECT_EQ(filter.nRANSACPsThre[1], 77);
  // Member names resolve by the static type, so base reaches the base's detector, which took the
  // loaded value, while filter reaches the Opt one, still at its default.
  EXPECT_EQ(base.m_FeaturePointDetection.nThre, thre == 0 ? 1 : thre - 1);
  EXPECT_EQ(base.m_HomographMappingFilter.bBicubicEnable, 0);
  EXPECT_EQ(filter.m_FeaturePointDetection.nThre, thre);
  EXPECT_EQ(filter.m_HomographMappingFilter.bBicubicEnable, 1);
  EXPECT_STREQ(filter.m_FeaturePointDetection.GetFilterName(), "CFeaturePointDetection");
  EXPECT_STREQ(filter.m_HomographMappingFilter.GetFilterName(), "CHomographMappingFilter");
}

TEST(AlignFilter, UpdateInternalParamKeepsTheHistogramLevelWithinThePyramid) {
  struct Case {
    int histogram, feature, expected;
  } cases[] = {{5, 3, 3}, {2, 3, 2}, {3, 3, 3}, {8, 0, 0}};
  for (const Case& c : cases) {
    CMultipleImagesAlignFilter filter;
    filter.nHistogramMatchingLevel = c.histogram;
    filter.nFeatureMatchLevel = c.feature;
    // The histogram level is lowered to the feature level when it exceeds it: 5 with 3 gives 3, 2
    // with 3 stays 2. The feature level itself does not move.
    EXPECT_TRUE(filter.UpdateInternalParam());
    EXPECT_EQ(filter.nHistogramMatchingLevel, c.expected) << c.histogram << "/" << c.feature;
    EXPECT_EQ(filter.nFeatureMatchLevel, c.feature);
  }
}

}  // namespace
