// Keeps what a benchmarked stage prints on standard output out of the report.
#pragma once

#include <unistd.h>

#include <cstdio>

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
