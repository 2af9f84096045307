// The fingerprint demo as a person runs it: a chip the TA cannot drive, and
// options it cannot take.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"

namespace {

using TempDir = tooltest::ScratchDir;

tooltest::Outcome Demo(const TempDir& dir, const std::vector<std::string>& args) {
  return tooltest::RunTool(dir, FUSE_FP_DEMO, args);
}

TEST(FpDemo, AChipTheTaCannotDriveEndsWithStatusOne) {
  TempDir dir;
  const tooltest::Outcome r = Demo(dir, {"--chip", "4D31", "--out", dir.path() + "/out"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("INIT failed: -601"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED"), std::string::npos) << r.out;
}

TEST(FpDemo, OptionsItCannotTakeEndWithOneLineStatusTwoAndNothingWritten) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const struct {
    std::vector<std::string> args;
    const char* says;  // a piece of the one line
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"extra"}, "unknown option 'extra'"},
      {{"--chip"}, "--chip needs a value"},
      {{"--chip", "sensor"}, "--chip takes a hardware id"},
      {{"--chip", "0"}, "--chip takes a hardware id"},
      {{"--chip", "-4E36"}, "--chip takes a hardware id"},
      {{"--chip", "14E36"}, "--chip takes a hardware id"},
      {{"--chip", "4E37"}, "no simulated chip has the hardware id 0x4E37"},
      {{"--chip", "4E36", "--out"}, "--out needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const std::string out = dir.path() + "/out";
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const tooltest::Outcome r = Demo(dir, args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "the output directory was made";
  }
  const tooltest::Outcome help = Demo(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--chip HWID"), std::string::npos) << help.out;
}

}  // namespace
