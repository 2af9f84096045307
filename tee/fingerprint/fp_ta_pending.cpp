// Handlers whose commands are not built yet. Each answers
// TEE_ERROR_NOT_IMPLEMENTED, a result no built command gives, and writes
// nothing; a handler leaves this file when its command is built. Also the
// placeholders of the calls declared in fp_ta_pending.h.
#include <stddef.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_pending.h"

namespace {
constexpr int32_t kPending = static_cast<int32_t>(TEE_ERROR_NOT_IMPLEMENTED);
}  // namespace

// Enrolment
int32_t process_pre_enroll(const void*, void*, uint32_t*) { return kPending; }
int32_t process_wait_for_finger(const void*, void*, uint32_t*) { return kPending; }
int32_t process_check_finger_present(const void*, void*, uint32_t*) { return kPending; }
int32_t process_capture_img(const void*, void*, uint32_t*) { return kPending; }
int32_t process_start_enroll(const void*, void*, uint32_t*) { return kPending; }
int32_t process_enroll_img(const void*, void*, uint32_t*) { return kPending; }
int32_t process_authorize_enrol(const void*, void*, uint32_t*) { return kPending; }
int32_t process_end_enroll(const void*, void*, uint32_t*) { return kPending; }

// Authentication
int32_t process_begin_authenticate(const void*, void*, uint32_t*) { return kPending; }
int32_t process_authenticate(const void*, void*, uint32_t*) { return kPending; }
int32_t process_end_authenticate(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_last_identify_id(const void*, void*, uint32_t*) { return kPending; }
int32_t process_update_template(const void*, void*, uint32_t*) { return kPending; }


// Calls into modules not built yet (fp_ta_pending.h): no work, success.
void fp_delete_candidate_templates(void) {}
int32_t algoGetTemplateId(uint32_t*, int32_t) { return 0; }
void fp_algo_set_block(uint8_t* block, uint32_t) { fp_tee_free(block); }
int32_t fp_clear_match_fifo(void) { return 0; }
int32_t fp_clear_check_queue(void) { return 0; }
