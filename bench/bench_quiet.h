// Keeps what a benchmarked stage prints on standard output out of the report.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class Quiet {
 public:
  Quiet() {
    fflush(stdout);
    saved_ = dup(1);
    FILE* n = fopen("/dev/null", "w");
    if (n != nullptr) {
      dup2(fileno(n), 1);
      fclose(n);
    }
  }
  ~Quiet() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_;
};

// Standard output into a scratch file while it lives, for benchmarks that
// read the stage times a run prints; Text() and Lines() end the capture and
// give back what was printed (each line with its newline).
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(1);
    if (file_ != nullptr) dup2(fileno(file_), 1);
  }
  ~StdoutCapture() {
    Restore();
    if (file_ != nullptr) fclose(file_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Text() {
    Restore();
    std::string s;
    if (file_ == nullptr) return s;
    rewind(file_);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;) s.append(buf, n);
    return s;
  }
  std::vector<std::string> Lines() {
    const std::string text = Text();
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      out.emplace_back(text, at, end - at);
      at = end;
    }
    return out;
  }

 private:
  void Restore() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
    }
  }
  FILE* file_ = nullptr;
  int saved_ = -1;
};
