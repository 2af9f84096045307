// Running a tool as a person runs it from a test: a scratch directory that
// goes with everything under it, and the tool started there (its working
// directory) with its standard output and error caught in files there; and a
// table of such runs, each with what it must print, its exit status and what
// it may write.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tooltest {

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/tool_test_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
           FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Outcome {
  int status = -1;  // exit status, -1 when the tool did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out, err;
};

// The files the runner itself keeps in the scratch directory.
constexpr const char* kStdout = "stdout.txt";
constexpr const char* kStderr = "stderr.txt";

// Runs `tool` with `args` in `dir`; its outputs go to files there.
inline Outcome RunTool(const ScratchDir& dir, const std::string& tool, const std::vector<std::string>& args) {
  const std::string out = dir.path() + "/" + kStdout, err = dir.path() + "/" + kStderr;
  std::vector<std::string> all = {tool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  Outcome r;
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

// How a run meets a full disk: no file may grow beyond `bytes`. With
// kWriteFails a write past it fails (EFBIG) and the tool goes on; with
// kKilled the system kills the tool (SIGXFSZ) at that write, as a kill at
// the moment of writing would.
enum class AtLimit { kWriteFails, kKilled };

// Runs `tool` with `args` as RunTool does, its files limited to `bytes`
// (its standard output and error, files in `dir`, are written by the test
// before the limit is set, so they are never cut).
inline Outcome RunToolLimited(const ScratchDir& dir, const std::string& tool, const std::vector<std::string>& args,
                              long bytes, AtLimit at) {
  const std::string out = dir.path() + "/stdout.txt", err = dir.path() + "/stderr.txt";
  std::vector<std::string> all = {tool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Outcome r;
  const pid_t pid = o >= 0 && e >= 0 ? fork() : -1;
  if (pid == 0) {
    dup2(o, 1);
    dup2(e, 2);
    // The captured outputs are not limited: only files that grow past the
    // limit are, and these start empty and stay small.
    struct rlimit lim = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &lim);
    signal(SIGXFSZ, at == AtLimit::kWriteFails ? SIG_IGN : SIG_DFL);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  if (pid > 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  }
  if (o >= 0) close(o);
  if (e >= 0) close(e);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

// Every path under `dir` (directories too, relative, sorted) but the
// runner's own files.
inline std::set<std::string> Listing(const ScratchDir& dir) {
  static std::set<std::string>* found;
  static size_t root;
  std::set<std::string> names;
  found = &names;
  root = dir.path().size() + 1;
  nftw(
      dir.path().c_str(),
      [](const char* p, const struct stat*, int, FTW*) {
        const std::string s = p;
        if (s.size() > root) found->insert(s.substr(root));
        return 0;
      },
      8, FTW_PHYS);
  names.erase(kStdout);
  names.erase(kStderr);
  return names;
}

// One run of a tool in a table of cases. The tool runs in a fresh scratch
// directory; `prepare` puts its input files there first (paths in `args`
// may use the directory through Case::At).
struct Case {
  const char* what;
  std::string tool;  // path of the binary
  std::vector<std::string> args;
  int status = 0;
  std::vector<std::string> out_has;  // pieces standard output holds
  std::vector<std::string> err_has;  // pieces standard error holds
  // One line on standard error (a refusal); otherwise standard error may
  // hold anything the pieces allow, and nothing when there are none.
  bool one_error_line = false;
  // Paths (relative to the directory) the run must leave; with none listed
  // the run may write nothing at all.
  std::vector<std::string> writes;
  std::function<void(const ScratchDir&)> prepare;
  std::function<void(const ScratchDir&, const Outcome&)> check;  // further checks of what it wrote

  // A path in the scratch directory, for `args`: "@name" stands for it.
  static std::string At(const ScratchDir& dir, const std::string& arg) {
    return arg.size() > 1 && arg[0] == '@' ? dir.path() + "/" + arg.substr(1) : arg;
  }
  // In the pieces of the outputs "@/" stands for the directory and a slash.
  static std::string Piece(const ScratchDir& dir, std::string piece) {
    for (size_t at = piece.find("@/"); at != std::string::npos; at = piece.find("@/", at + dir.path().size()))
      piece.replace(at, 1, dir.path());
    return piece;
  }
};

// Runs `tool` in `dir` with "@name" arguments standing for paths there.
inline Outcome RunAt(const ScratchDir& dir, const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> real;
  for (const auto& a : args) real.push_back(Case::At(dir, a));
  return RunTool(dir, tool, real);
}

// Runs one case and checks it.
inline void RunCase(const Case& c) {
  SCOPED_TRACE(c.what);
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  if (c.prepare) c.prepare(dir);
  const std::set<std::string> before = Listing(dir);
  const Outcome r = RunAt(dir, c.tool, c.args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const auto& p : c.out_has) {
    const std::string piece = Case::Piece(dir, p);
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece << " in\n" << r.out;
  }
  for (const auto& p : c.err_has) {
    const std::string piece = Case::Piece(dir, p);
    EXPECT_NE(r.err.find(piece), std::string::npos) << piece << " in\n" << r.err;
  }
  if (c.one_error_line) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  } else if (c.err_has.empty()) {
    EXPECT_EQ(r.err, "");
  }
  const std::set<std::string> after = Listing(dir);
  if (c.writes.empty()) {
    EXPECT_EQ(after, before) << "the run wrote files";
  } else {
    for (const auto& w : c.writes) EXPECT_EQ(after.count(w), 1u) << w << " was not written";
  }
  if (c.check) c.check(dir, r);
}

}  // namespace tooltest
