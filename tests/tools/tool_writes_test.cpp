// The tools' pictures and files on a full disk and under a kill at the
// moment of writing: the file under its final name is the complete one that
// was there before (or the complete new one), never a part of the new one;
// a failure says so on standard error and in the exit status.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

using tooltest::AtLimit;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What a run may leave beside the files it writes: when killed, the
// temporary file it was writing ("<final name>.<7 hex digits>").
bool IsTemporaryOf(const std::string& name, const std::set<std::string>& finals) {
  for (const auto& f : finals)
    if (name.size() == f.size() + 8 && name.compare(0, f.size() + 1, f + ".") == 0 &&
        name.find_first_not_of("0123456789abcdef", f.size() + 1) == std::string::npos)
      return true;
  return false;
}

// Every file of `dir`: the files named in `previous` hold exactly their
// earlier bytes, the others are temporaries of them (only allowed when the
// writer was killed) or listed in `fresh`.
void ExpectPreviousFiles(const std::string& dir, const std::map<std::string, std::string>& previous,
                         const std::set<std::string>& fresh, bool killed, const std::string& what) {
  std::set<std::string> finals = fresh;
  for (const auto& p : previous) {
    finals.insert(p.first);
    EXPECT_TRUE(tooltest::ReadAll(dir + "/" + p.first) == p.second) << what << ": " << p.first << " changed";
  }
  for (const auto& name : Names(dir)) {
    if (finals.count(name) != 0) continue;
    EXPECT_TRUE(killed && IsTemporaryOf(name, finals)) << what << ": left " << name;
  }
}

// tools::WriteFile in a child process whose files may not grow past 64 KiB,
// over a complete earlier file of 100 KiB: the new 256 KiB fail (the
// earlier file stays, no temporary is left, the reason names the path and
// the error) or the child is killed in the middle of its write (the earlier
// file stays); 32 KiB go through and replace it.
TEST(ToolWrites, WriteFileLeavesTheEarlierFileOrTheNewOneWhole) {
  const struct {
    AtLimit at;
    size_t size;
    bool fits;
  } cases[] = {{AtLimit::kWriteFails, 256 << 10, false}, {AtLimit::kKilled, 256 << 10, false},
               {AtLimit::kWriteFails, 32 << 10, true}};
  for (const auto& c : cases) {
    tooltest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/picture.bmp", why_path = dir.path() + "/why.txt";
    const std::string earlier(100 << 10, 'A');
    Put(path, earlier);
    const std::vector<uint8_t> bytes(c.size, 'B');
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string why;
      FILE* w = std::fopen(why_path.c_str(), "w");
      struct rlimit lim = {64 << 10, 64 << 10};
      setrlimit(RLIMIT_FSIZE, &lim);
      signal(SIGXFSZ, c.at == AtLimit::kWriteFails ? SIG_IGN : SIG_DFL);
      const bool ok = tools::WriteFile(path, bytes, &why);
      std::fputs(why.c_str(), w);
      std::fclose(w);
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    const std::string what = std::to_string(c.size) + (c.at == AtLimit::kKilled ? " killed" : " write fails");
    if (c.fits) {
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << what;
      ExpectPreviousFiles(dir.path(), {{"picture.bmp", std::string(bytes.begin(), bytes.end())}}, {"why.txt"},
                          false, what);
    } else if (c.at == AtLimit::kKilled) {
      ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGXFSZ) << what;
      ExpectPreviousFiles(dir.path(), {{"picture.bmp", earlier}}, {"why.txt"}, true, what);
    } else {
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << what;
      EXPECT_EQ(tooltest::ReadAll(why_path), path + ": " + std::strerror(EFBIG)) << what;
      ExpectPreviousFiles(dir.path(), {{"picture.bmp", earlier}}, {"why.txt"}, false, what);
    }
  }
}

// A tool run twice into one directory: once as usual, then with no room for
// its pictures (each larger than the limit, its log and small files not),
// written through or killed at the first picture's write.
struct ToolCase {
  const char* what;
  std::string tool;
  std::vector<std::string> args;        // "@" stands for the directory
  std::vector<std::string> pictures;    // the files larger than the limit
  std::string log;                      // its log (small)
  std::string failure;                  // the standard error line of the first picture, after "<dir>/"
  long limit;
};

std::vector<std::string> Expand(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> out;
  for (std::string a : args) {
    for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir);
    out.push_back(a);
  }
  return out;
}

TEST(ToolWrites, PicturesSurviveAFullDiskAndAKillWhole) {
  const ToolCase cases[] = {
      {"camera-host", FUSE_CAMERA_HOST, {"--shot", "tdn", "--out", "@/out"},
       {"tdn_input_frame0.bmp", "tdn_output.bmp"}, "camera-host.log",
       "camera-host: cannot write @/out/tdn_input_frame0.bmp: ", 256 << 10},
      {"pano-run", FUSE_PANO_RUN, {"@/out/pano.bmp", "--direction", "0", "--sweep-frames", "3"}, {"pano.bmp"},
       "pano-run.log", "pano-run: cannot write @/out/pano.bmp: ", 64 << 10},
  };
  for (const ToolCase& c : cases) {
    tooltest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir.path() + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::vector<std::string> args = Expand(c.args, dir.path());
    const tooltest::Outcome first = tooltest::RunTool(dir, c.tool, args);
    ASSERT_EQ(first.status, 0) << c.what << first.out << first.err;
    std::map<std::string, std::string> pictures;
    for (const auto& p : c.pictures) {
      pictures[p] = tooltest::ReadAll(out + "/" + p);
      ASSERT_GT(pictures[p].size(), static_cast<size_t>(c.limit)) << c.what << " " << p;
    }
    const std::string log = tooltest::ReadAll(out + "/" + c.log);
    ASSERT_FALSE(log.empty()) << c.what;

    // A full disk: the first picture fails, the tool says so and fails; its
    // pictures are the earlier ones and its new log is in place whole.
    tooltest::Outcome full = tooltest::RunToolLimited(dir, c.tool, args, c.limit, AtLimit::kWriteFails);
    EXPECT_EQ(full.status, 1) << c.what << full.out << full.err;
    const std::string line = Expand({c.failure}, dir.path())[0] + std::strerror(EFBIG);
    EXPECT_NE(full.err.find(line), std::string::npos) << c.what << ": " << full.err;
    ExpectPreviousFiles(out, pictures, {c.log}, false, std::string(c.what) + " full disk");
    EXPECT_NE(tooltest::ReadAll(out + "/" + c.log).find(c.what == std::string("camera-host") ? "the engines'"
                                                                                              : "finish:"),
              std::string::npos)
        << c.what;

    // Killed while writing the first picture: every file under its own name
    // is the earlier one, the log included.
    const tooltest::Outcome killed = tooltest::RunToolLimited(dir, c.tool, args, c.limit, AtLimit::kKilled);
    EXPECT_EQ(killed.signal, SIGXFSZ) << c.what << killed.out << killed.err;
    std::map<std::string, std::string> all = pictures;
    all[c.log] = tooltest::ReadAll(out + "/" + c.log);
    ExpectPreviousFiles(out, all, {}, true, std::string(c.what) + " killed");
  }
}

}  // namespace
