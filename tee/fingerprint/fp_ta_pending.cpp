// Handlers whose commands are not built yet. Each answers
// TEE_ERROR_NOT_IMPLEMENTED, a result no built command gives, and writes
// nothing; a handler leaves this file when its command is built. Also the
// placeholders of the calls declared in fp_ta_pending.h.
#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_pending.h"

namespace {
constexpr int32_t kPending = static_cast<int32_t>(TEE_ERROR_NOT_IMPLEMENTED);
}  // namespace

// TA initialisation and exit
int32_t fp_ta_init(const void*, void*, uint32_t*) { return kPending; }
int32_t fp_ta_exit(const void*, void*, uint32_t*) { return kPending; }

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

// Properties, versions and diagnostics
int32_t process_get_rel_coords(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_image_quality(const void*, void*, uint32_t*) { return kPending; }
int32_t process_set_property(const void*, void*, uint32_t*) { return kPending; }
int32_t process_cmd_reserved(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_image_dimention(const void*, void*, uint32_t*) { return kPending; }
int32_t process_check_board_test(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_version(const void*, void*, uint32_t*) { return kPending; }
int32_t process_wakeup(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_authenticator_ver(const void*, void*, uint32_t*) { return kPending; }
int32_t process_read_reg(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_tee_info(const void*, void*, uint32_t*) { return kPending; }
int32_t process_inject(const void*, void*, uint32_t*) { return kPending; }
int32_t process_set_auth_token_key(const void*, void*, uint32_t*) { return kPending; }
int32_t process_store_split_bmp(const void*, void*, uint32_t*) { return kPending; }
int32_t process_config_ta_feature(const void*, void*, uint32_t*) { return kPending; }
int32_t process_retrive_image(const void*, void*, uint32_t*) { return kPending; }
int32_t process_debug_finger_detect(const void*, void*, uint32_t*) { return kPending; }
int32_t process_deep_sleep(const void*, void*, uint32_t*) { return kPending; }
int32_t process_dbg_finger_status_verficate(const void*, void*, uint32_t*) { return kPending; }
int32_t process_unsupport_cmd(const void*, void*, uint32_t*) { return kPending; }


// Calls into modules not built yet (fp_ta_pending.h): no work, success.
void fp_delete_candidate_templates(void) {}
int32_t algoGetTemplateId(uint32_t*, int32_t) { return 0; }
void fp_algo_set_block(uint8_t* block, uint32_t) { fp_tee_free(block); }
int32_t fp_clear_match_fifo(void) { return 0; }
int32_t fp_clear_check_queue(void) { return 0; }
