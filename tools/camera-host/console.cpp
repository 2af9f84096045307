#include "tools/camera-host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace console {

namespace {

int g_terminal = -1;        // the terminal's standard output, kept
FILE* g_say = nullptr;      // Say() writes here
FILE* g_reader = nullptr;   // reads the log back
bool g_verbose = false;
std::string g_pending;      // log text not yet taken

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
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return false;
  FILE* reader = std::fopen(log_path.c_str(), "rb");
  const int terminal = dup(STDOUT_FILENO);
  FILE* say = terminal >= 0 ? fdopen(terminal, "w") : nullptr;
  if (reader == nullptr || say == nullptr) {
    if (reader != nullptr) std::fclose(reader);
    if (say != nullptr) std::fclose(say);
    else if (terminal >= 0) close(terminal);
    close(log);
    return false;
  }
  std::fflush(stdout);
  dup2(log, STDOUT_FILENO);
  close(log);
  g_terminal = terminal;
  g_say = say;
  g_reader = reader;
  g_verbose = verbose;
  return true;
}

void End() {
  if (g_say == nullptr) return;
  Pump();
  std::fflush(stdout);
  dup2(g_terminal, STDOUT_FILENO);
  std::fclose(g_say);
  std::fclose(g_reader);
  g_say = nullptr;
  g_reader = nullptr;
  g_terminal = -1;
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
