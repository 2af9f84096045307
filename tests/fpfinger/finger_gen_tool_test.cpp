// finger-gen as a person runs it: the pictures and the ground truth it
// writes. Its options, help and output directory are in the table of
// tests/tools/tool_options_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/tool_run.h"

namespace {

using TempDir = tooltest::ScratchDir;
using tooltest::ReadAll;

// Runs the tool; returns its exit status, standard error in *err.
int RunTool(const TempDir& dir, const std::vector<std::string>& args, std::string* err) {
  const tooltest::Outcome r = tooltest::RunTool(dir, FUSE_FINGER_GEN, args);
  *err = r.err;
  return r.status;
}

TEST(FingerGenTool, WritesPicturesAndGroundTruth) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string err;
  ASSERT_EQ(RunTool(dir, {"--seed", "7", "--masters", "2", "--impressions", "2", "--size", "56x64",
                      "--class", "whorl", "--nonfinger", "--out", dir.path()},
                &err),
            0)
      << err;
  for (const char* name : {"master_7_impression_1.pgm", "master_8_impression_2.pgm", "air.pgm",
                           "flat_object.pgm", "noise_touch.pgm"}) {
    std::string pgm = ReadAll(dir.path() + "/" + name);
    const std::string header = "P5\n56 64\n255\n";
    ASSERT_EQ(pgm.size(), header.size() + 56 * 64) << name;
    EXPECT_EQ(pgm.substr(0, header.size()), header) << name;
  }
  std::string master = ReadAll(dir.path() + "/master_7.pgm");
  EXPECT_EQ(master.substr(0, 15), "P5\n224 288\n255\n");
  EXPECT_EQ(master.size(), 15u + 224 * 288);
  std::string truth = ReadAll(dir.path() + "/master_8.txt");
  EXPECT_EQ(truth.rfind("master 8 class whorl size 224x288\n", 0), 0u) << truth;
  EXPECT_NE(truth.find("core "), std::string::npos);
  EXPECT_NE(truth.find("delta "), std::string::npos);
  EXPECT_NE(truth.find("minutia "), std::string::npos);
  EXPECT_NE(truth.find("impression 2 master point"), std::string::npos);
  // The same seed writes the same pictures.
  TempDir again;
  ASSERT_EQ(RunTool(again, {"--seed", "7", "--masters", "1", "--impressions", "1", "--size", "56x64",
                        "--class", "whorl", "--out", again.path()},
                &err),
            0);
  EXPECT_EQ(ReadAll(again.path() + "/master_7_impression_1.pgm"),
            ReadAll(dir.path() + "/master_7_impression_1.pgm"));
}

}  // namespace
