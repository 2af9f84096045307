// The enrolment side of the service that the identification shares: the
// candidate list (the active group's templates unpacked into the matcher).
#pragma once

#include <stdint.h>

// Rebuilds the candidate list from the active group's database entries
// (nothing to do when the matcher already holds them): 0, -509 when the
// group has no fingerprint, or the database's or the matcher's code.
int32_t fp_get_all_templates_and_unpack(void);
