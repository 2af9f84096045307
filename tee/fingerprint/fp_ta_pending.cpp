// Handlers whose commands are not built yet. Each answers
// TEE_ERROR_NOT_IMPLEMENTED, a result no built command gives, and writes
// nothing; a handler leaves this file when its command is built.
#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_ta_handlers.h"

namespace {
constexpr int32_t kPending = static_cast<int32_t>(TEE_ERROR_NOT_IMPLEMENTED);
}  // namespace

// Enrolment
int32_t process_start_enroll(const void*, void*, uint32_t*) { return kPending; }
int32_t process_enroll_img(const void*, void*, uint32_t*) { return kPending; }
int32_t process_end_enroll(const void*, void*, uint32_t*) { return kPending; }
