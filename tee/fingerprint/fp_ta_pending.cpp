// Handlers whose commands are not built yet. Each answers
// TEE_ERROR_NOT_IMPLEMENTED, a result no built command gives, and writes
// nothing; a handler leaves this file when its command is built.
#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_ta_handlers.h"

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

// Template storage and database
int32_t process_set_active_group(const void*, void*, uint32_t*) { return kPending; }
int32_t process_remove(const void*, void*, uint32_t*) { return kPending; }
int32_t process_store_db(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_enroll_fids(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_template_ids(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_template_database_id(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_template_size(const void*, void*, uint32_t*) { return kPending; }
int32_t process_load_db(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_template_count(const void*, void*, uint32_t*) { return kPending; }
int32_t process_send_block_to_ta(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_ree_fs_operation(const void*, void*, uint32_t*) { return kPending; }
int32_t process_ree_fs_finger_write(const void*, void*, uint32_t*) { return kPending; }
int32_t process_ree_fs_finger_read(const void*, void*, uint32_t*) { return kPending; }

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

uint32_t IFAA_GetFpLastIdentifiedId(uint8_t*, uint32_t*) { return TEE_ERROR_NOT_IMPLEMENTED; }
uint32_t IFAA_GetAuthenticatorVersion(uint8_t*) { return TEE_ERROR_NOT_IMPLEMENTED; }
uint32_t IFAA_GetFPIdList(uint8_t*, uint32_t*) { return TEE_ERROR_NOT_IMPLEMENTED; }
