// The multi-frame filter's keys: registration order, defaults, the two
// sub-filter blocks, and the file and string readers on its block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "tests/cfa/temp_dir.h"
#include "tests/memory/pool_environment.h"

namespace {

// Set up during static initialisation, before a test builds a filter; 16 << 20 is 16777216 bytes.
const testing::Environment* const kPool = fuse_test::UsePool(16ul << 20);

// Returns what SaveParamToFile writes, by way of a temporary file. The length is the file position
// after the save, so it must be read before rewind. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::string Saved(CFilter& f) {
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_TRUE(f.SaveParamToFile(file));
  std::string text;
  long n = ftell(file);
  text.resize(n);
  rewind(file);
  EXPECT_EQ(fread(&text[0], 1, n, file), (size_t)n);
  fclose(file);
  return text;
}

// Splits at newlines and keeps empty lines, which the header check relies on. A final newline adds
// no empty entry, and a last line without one is still returned: "\na\n" gives "" and "a".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// One registered key with its expected range and defaults. A scalar stands for one saved item, a
// vector key for as many items as it has defaults, all sharing the same range.
struct Key {
  const char* name;
  int min, max;
  std::vector<int> defaults;  // one value: scalar key
};

// The 56 keys in registration order.
const std::vector<Key> kKeys = {
    {"bDumpDebugFile", 0, 1, {1}},
    {"nNoiseHCoef", 0, 64, {8}},
    {"nNoiseYLevelCoef", 0, 1024, {16, 16, 16, 16, 16}},
    {"nNoiseUVLevelCoef", 0, 1024, {16, 16, 16, 16}},
    {"bAddBackLocalGainEnable", 0, 1, {0}},
    {"nAddBackYLevelCoef", 0, 16, {0, 0, 0, 0, 0}},
    {"nAddBackUVLevelCoef", 0, 16, {0, 0, 0, 0}},
    {"bPre2DEnable", 0, 1, {1}},
    {"bFastPre2DEnable", 0, 4, {1}},
    {"bAftFusionFast2DEnable", 0, 3, {0, 0, 0, 0}},
    {"nPre2DAddBackYCoef", 0, 16, {0, 0, 0, 0, 0}},
    {"nAlpha", 0, 128, {64, 32, 16, 8, 4}},
    {"nMinNoiseLevelCoef", 0, 16, {0, 0, 0, 0, 0}},
    {"nCurveGainList", 0, 2047, {255, 255, 255, 192, 128, 128, 64, 8, 1}},
    {"nDirCoef", 0, 64, {16, 4, 0}},
    {"nDirThreCoef", 0, 16, {4, 4, 4, 4, 4}},
    {"nUVWCoef", 0, 16, {8, 8, 8, 8}},
    {"bUVDNSEnable", 0, 1, {1}},
    {"nOffsetInitLevel", 4, 7, {6}},
    {"nInitOffsetRange", 1, 8, {2}},
    {"nUpdateOffsetRange", 1, 2, {1}},
    {"bFeatureMatchEnable", 0, 1, {1}},
    {"nFeatureDetectLevel", 0, 3, {2}},
    {"nMaxFeatureNum", 1024, 4096, {4096}},
    {"nMinFeatureNum", 1, 1024, {100}},
    {"nInitMatchLevel", 3, 4, {4}},
    {"nInitSearchRange", 1, 4, {2}},
    {"nRefineMatchThre", 1, 4, {4}},
    {"nRANSACMaxIt", 0, 65536, {1000}},
    {"nRANSACThre", 0, 65536, {640, 80}},
    {"bGhostNoiseOption", 0, 1, {0}},
    {"nCombineThreCoef", 0, 256, {4, 4, 4, 4, 4}},
    {"nPrevCombineWCoef", 1, 16, {12, 12, 12, 12}},
    {"nFusionWinW", 1, 4, {4}},
    {"nFusionMask1D", 0, 256, {1, 2, 2, 2, 2}},
    {"nAftFusionYNoiseCoef", 0, 256, {16, 16, 16, 16, 16}},
    {"bRadiusGainEnable", 0, 1, {0}},
    {"nRadiusT", 0, 2147483647, {0, 0}},
    {"nRadiusGainSlope", 0, 2147483647, {0, 0, 0}},
    {"nR2Shift", 0, 32, {0}},
    {"nGhostAddBackYCoef", 0, 16, {0, 0, 0, 0, 0}},
    {"nGhostAddBackUVCoef", 0, 16, {0, 0, 0, 0}},
    {"bPreImageWeightEnable", 0, 1, {0}},
    {"bFastAlignEnable", 0, 1, {1}},
    {"bFastMappingEnable", 0, 1, {1}},
    {"bGroupingEnable", 0, 1, {1}},
    {"bAutoBoostEnable", 0, 1, {1}},
    {"nAutoBoostMeanYThre", 0, 255, {48}},
    {"nAutoBoostMeanYTarget", 1, 255, {80}},
    {"bHDREnable", 0, 1, {1}},
    {"bNormalizeHDREnable", 0, 1, {1}},
    {"bAutoGammaEnable", 0, 1, {1}},
    {"nGammaTarget", 1, 255, {64}},
    {"bColorKillEnable", 0, 1, {1}},
    {"nKillColorYList", 0, 255, {4, 8, 16, 32}},
    {"nKillColorCoef", 0, 256, {0, 64, 192, 256}},
};

// Every item name of the block, "%s_%d" for vector keys.
std::vector<std::string> ExpectedLines() {
  std::vector<std::string> out;
  // Vector keys are those with more than one default, plus none other: every
  // scalar key above has exactly one default.
  for (const Key& k : kKeys) {
    // The number of defaults alone decides whether names get an index, so a vector key with a
    // single element would be listed here as a scalar.
    const bool vector = k.defaults.size() > 1;
    for (size_t i = 0; i < k.defaults.size(); ++i) {
      std::string name = vector ? std::string(k.name) + "_" + std::to_string(i) : k.name;
      // The third element of nAlpha, for example, becomes "nAlpha_2=16;", a tab and
      // "range=[0,128]".
      out.push_back(name + "=" + std::to_string(k.defaults[i]) + ";\trange=[" +
                    std::to_string(k.min) + "," + std::to_string(k.max) + "]");
    }
  }
  return out;
}

// Initialize registers the keys and sets their defaults, so a test holding one of these starts
// from a complete list. Each object has its own filter, and changes made by one reader case do not
// reach the next.
struct Built {
  CMultiFrameYUVDNSFilterOpt f;
  Built() { f.Initialize(); }
};

TEST(MultiFrameParams, SavedBlockListsEveryItemInOrderThenTheSubFilters) {
  Built b;
  std::vector<std::string> lines = Lines(Saved(b.f));
  std::vector<std::string> want = ExpectedLines();
  ASSERT_EQ(kKeys.size(), 56u);
  ASSERT_EQ(want.size(), 134u);
  ASSERT_GE(lines.size(), 2 + want.size());
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "CMultiFrameYUVDNSFilter");
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[2 + i], want[i]) << i;
  // Then the blocks of the two sub-filters, in list order.
  std::string rest;
  // Lines dropped the newlines, so they are put back before the comparison with the raw text of
  // the sub-filters.
  for (size_t i = 2 + want.size(); i < lines.size(); ++i) rest += lines[i] + "\n";
  std::string sub = Saved(b.f.FeatureDetector) + Saved(b.f.HomographMapper);
  // Only the beginning is compared: the two blocks must follow directly and in this order, while
  // text after them is not checked.
  EXPECT_EQ(rest.substr(0, sub.size()), sub);
  EXPECT_EQ(b.f.GetFilterCount(), 2);
  EXPECT_STREQ(b.f.GetFilterHead()->pFilter->GetFilterName(), "CFeaturePointDetection");
  EXPECT_STREQ(b.f.GetFilterHead()->pNext->pFilter->GetFilterName(), "CHomographMappingFilter");
  // The unregistered half of the fusion window keeps its defaults.
  EXPECT_EQ(b.f.nFusionMask1D[5], 2);
  EXPECT_EQ(b.f.nFusionMask1D[8], 1);
  EXPECT_EQ(b.f.nFusionMode, 0);
  EXPECT_FALSE(b.f.bApplyGamma);
  EXPECT_FALSE(b.f.bExitRequest.load());
}

TEST(MultiFrameParams, SecondRegistrationAddsEveryItemAgain) {
  Built b;
  b.f.InitParamList();
  // Initialize had already registered the 134 items, so a second call gives 2 * 134 = 268:
  // registration does not look for duplicates.
  EXPECT_EQ(b.f.GetParameterList()->Count(), 268);
}

// Replaces the value of one saved line ("name=value;...") in the text.
std::string WithValue(std::string text, const std::string& name, const std::string& value) {
  // The leading newline and the "=" make the whole name match at the start of a line. The first
  // item can be found too, since the filter name stands on the line above it.
  size_t at = text.find("\n" + name + "=");
  EXPECT_NE(at, std::string::npos) << name;
  // Skips the newline, the name and the "=". The value ends at the semicolon, so the printed range
  // after it is kept.
  size_t start = at + name.size() + 2;
  size_t end = text.find(';', start);
  return text.replace(start, end - start, value);
}

TEST(MultiFrameParams, ReadersClampOrRefuseAndKnowOnlyRegisteredItems) {
  Built saved;
  const std::string text = Saved(saved.f);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("night.txt");
  // Each call overwrites the same file, and closing it flushes the text before a reader opens it.
  // An ASSERT that fails in here leaves only the lambda.
  auto write = [&](const std::string& t) {
    FILE* file = fopen(path.c_str(), "wt");
    ASSERT_NE(file, nullptr);
    fputs(t.c_str(), file);
    fclose(file);
  };

  // File form: an out-of-range value is clamped and the load goes on.
  {
    Built b;
    // 3 is below the minimum of 4 and must be raised to it; 77 lies within 0 to 128 and must
    // arrive unchanged.
    write(WithValue(WithValue(text, "nOffsetInitLevel", "3"), "nAlpha_2", "77"));
    EXPECT_TRUE(b.f.LoadParameterFile(path.c_str()));
    EXPECT_EQ(b.f.nOffsetInitLevel, 4);
    EXPECT_EQ(b.f.nAlpha[2], 77);
  }
  // String form: the same value is refused.
  {
    Built b;
    std::string t = WithValue(text, "nOffsetInitLevel", "3");
    // The + 1 steps over the newline that opens the saved text, so the string starts with the
    // filter name. The file form above gets the text with that newline.
    EXPECT_FALSE(b.f.LoadParameterFromString(t.c_str() + 1, nullptr));
    // An edit within the range goes through the same reader, which shows that the refusal came
    // from the value and not from the form of the text.
    std::string ok = WithValue(text, "nFusionMask1D_0", "3");
    EXPECT_TRUE(b.f.LoadParameterFromString(ok.c_str() + 1, nullptr));
    EXPECT_EQ(b.f.nFusionMask1D[0], 3);
  }
  // Item 5 of the window is not a key.
  {
    Built b;
    std::string t = text;
    size_t at = t.find("nFusionMask1D_4=");
    // The 15 characters are the name without its "=", so value and range stay valid and only the
    // name is unknown. The array does have an element 5, but no item is registered for it. Unlike
    // a value out of range, this makes the file form fail as well.
    t.replace(at, 15, "nFusionMask1D_5");
    write(t);
    EXPECT_FALSE(b.f.LoadParameterFile(path.c_str()));
    EXPECT_FALSE(b.f.LoadParameterFromString(t.c_str() + 1, nullptr));
  }
}

}  // namespace
