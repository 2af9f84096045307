// The overlap limit the matcher adapter hands the matcher core for the next
// enrolment touch (configuration word 7): after n accepted touches of the N
// an enrolment asks for, with r "same area" answers since the last accepted
// one and the chip's enrolment overlay o. The core answers "same area" for
// a touch more of which than this percentage it has already enrolled; 100
// asks for no test. Header-only so that tools enrolling as the service does
// follow the very same rule.
#pragma once

inline int fp_enroll_overlay(int n, int nn, int r, int o) {
  if (4 * nn / 10 <= n && n <= nn - nn / 5) return (r > 2 || (n & 1) != 0) ? 100 : o;
  if (n == nn / 5 && r <= 2) return o - 20 > 10 ? o - 20 : 10;
  return 100;
}
