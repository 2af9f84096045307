// The client fixtures reset the scripted matcher's script before each test;
// these tests run the matcher core itself, which has no script.
#include "tee/fingerprint/testing/fp_matcher_double.h"

void fp_matcher_double_reset(void) {}
