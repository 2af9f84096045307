#include "tools/camera-host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "platform/files/whole_file.h"

namespace console {

namespace {

int g_terminal = -1;        // the terminal's standard output, kept
FILE* g_say = nullptr;      // Say() writes here
FILE* g_reader = nullptr;   // reads the log back
bool g_verbose = false;
std::string g_pending;      // log text not yet taken
// The log under its temporary name until End() puts it in place.
std::unique_ptr<fuse_files::WholeFileWriter> g_log;

// Reads what the log gained since the last read; shows it when verbose.
void Pump() {
  std::fflush(stdout);
  if (g_reader == nullptr) return;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, g_reader)) > 0) {
    g_pending.append(buf, n);
    if (g_verbose) std::fwrite(buf, 1, n, g_say);
  }
  std::clearerr(g_reader);
  if (g_verbose) std::fflush(g_say);
}

}  // namespace

bool Begin(const std::string& log_path, bool verbose) {
  auto writer = std::make_unique<fuse_files::WholeFileWriter>(log_path.c_str(), "wb", 0644);
  if (writer->get() == nullptr) return false;
  const int log = fileno(writer->get());
  // The reader follows the same file, whatever name it has.
  const int again = open(("/proc/self/fd/" + std::to_string(log)).c_str(), O_RDONLY | O_CLOEXEC);
  FILE* reader = again >= 0 ? fdopen(again, "rb") : nullptr;
  const int terminal = dup(STDOUT_FILENO);
  FILE* say = terminal >= 0 ? fdopen(terminal, "w") : nullptr;
  if (reader == nullptr || say == nullptr) {
    if (reader != nullptr) std::fclose(reader);
    else if (again >= 0) close(again);
    if (say != nullptr) std::fclose(say);
    else if (terminal >= 0) close(terminal);
    return false;
  }
  std::fflush(stdout);
  dup2(log, STDOUT_FILENO);
  g_log = std::move(writer);
  g_terminal = terminal;
  g_say = say;
  g_reader = reader;
  g_verbose = verbose;
  return true;
}

bool End() {
  if (g_say == nullptr) return false;
  Pump();
  // Every line the process printed went through standard output: a write
  // that failed (a full disk) shows there.
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  dup2(g_terminal, STDOUT_FILENO);
  std::fclose(g_say);
  std::fclose(g_reader);
  g_say = nullptr;
  g_reader = nullptr;
  g_terminal = -1;
  const bool ok = written && g_log->Commit();
  g_log.reset();
  return ok;
}

void Say(const char* fmt, ...) {
  Pump();
  va_list args;
  va_start(args, fmt);
  char line[2048];
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  FILE* to = g_say != nullptr ? g_say : stdout;
  std::fprintf(to, "%s\n", line);
  std::fflush(to);
  // The log carries the summary line too, at its place among the engines'
  // lines; read past it so that it is neither shown twice nor taken.
  if (g_say != nullptr) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    const bool verbose = g_verbose;
    g_verbose = false;
    const size_t before = g_pending.size();
    Pump();
    g_pending.resize(before);
    g_verbose = verbose;
  }
}

std::string Take() {
  Pump();
  std::string s;
  s.swap(g_pending);
  return s;
}

}  // namespace console
